// The program's frames and command buttons.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QString>

namespace quondel {

// The places of controls inside a frame assume its caption sits on the
// frame's top line; the frame is drawn in the style that draws it so.
QGroupBox* makeFrame(const QString& caption, QWidget* parent);

// A command button that is no window's default button: Enter and Escape
// press nothing.
QPushButton* makeButton(const QString& caption, QWidget* parent);

}  // namespace quondel
