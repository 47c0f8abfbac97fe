// Window and control places are designed in twips (1440 to the inch);
// Qt places widgets in device-independent pixels (96 to the inch).
#pragma once

#include <QRect>
#include <QSize>

namespace quondel {

constexpr int twips(int t) { return (t + 7) / 15; }

inline QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

inline QSize twipsSize(int width, int height) { return QSize(twips(width), twips(height)); }

}  // namespace quondel
