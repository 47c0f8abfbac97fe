#include "controls.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace quondel {

namespace {

QStyle* frameStyle() {
    // Owned by the application; shared by every frame.
    static QStyle* style = [] {
        QStyle* s = QStyleFactory::create(QStringLiteral("Windows"));
        if (s) s->setParent(qApp);
        return s;
    }();
    return style;
}

}  // namespace

QGroupBox* makeFrame(const QString& caption, QWidget* parent) {
    auto* frame = new QGroupBox(caption, parent);
    if (QStyle* style = frameStyle()) frame->setStyle(style);
    return frame;
}

QPushButton* makeButton(const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace quondel
