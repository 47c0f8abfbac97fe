// The About window: the program's name and version and a short notice.
// Nothing in it reacts to the user; it is closed with its close button.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace quondel {

class Form4 : public QWidget {
    Q_OBJECT

public:
    Form4();

private:
    QGroupBox* const Frame1;
    QLabel* const Label1;  // name
    QLabel* const Label2;  // version
    QLabel* const Label3;  // what the program does
    QGroupBox* const Frame2;
    QLabel* const Label4;  // notice heading
    QLabel* const Label5;  // notice
};

}  // namespace quondel
