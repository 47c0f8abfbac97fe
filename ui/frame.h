// A frame: a captioned box that groups controls placed inside it.
#pragma once

#include <QGroupBox>
#include <QString>

namespace quondel {

// The places of controls inside a frame assume its caption sits on the
// frame's top line; the frame is drawn in the style that draws it so.
QGroupBox* makeFrame(const QString& caption, QWidget* parent);

}  // namespace quondel
