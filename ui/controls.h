// The program's frames and command buttons.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QString>

namespace quondel {

// Gives a control its name, the one the window's code knows it by, so that
// tools and tests find it as it is, without reaching into the window.
template <class Control>
Control* named(Control* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

// The places of controls inside a frame assume its caption sits on the
// frame's top line; the frame is drawn in the style that draws it so.
QGroupBox* makeFrame(const QString& caption, QWidget* parent);

// A command button that is no window's default button: Enter and Escape
// press nothing.
QPushButton* makeButton(const QString& caption, QWidget* parent);

}  // namespace quondel
