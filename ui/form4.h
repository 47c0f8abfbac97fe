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
    // Each control keeps its own name as its object name (see the
    // constructor), the one tools and tests find it by.
    QGroupBox* const infoFrame;
    QLabel* const nameLabel;
    QLabel* const versionLabel;
    QLabel* const descriptionLabel;  // what the program does
    QGroupBox* const noticeFrame;
    QLabel* const noticeHeadingLabel;
    QLabel* const noticeLabel;
};

}  // namespace quondel
