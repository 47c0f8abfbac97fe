#include "form4.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>

#include "controls.h"
#include "twips.h"

namespace quondel {

namespace {

const QColor kSilver(192, 192, 192);

void paintBackground(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QColor& colour, QWidget* frame) {
    auto* label = new QLabel(text, frame);
    setTextColour(label, colour);
    label->setAutoFillBackground(false);  // transparent: the frame shows through
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A label as wide as its text needs, when its box is narrower than that and
// the frame has the room; text is never cut short while it fits the frame.
void fitToText(QLabel* label) {
    const int room = label->parentWidget()->width() - label->x();
    const int needed = std::min(label->sizeHint().width(), room);
    if (needed > label->width()) label->resize(needed, label->height());
}

}  // namespace

Form4::Form4()
    : infoFrame(named(makeFrame(QStringLiteral("このプログラムの情報"), this), "Frame1")),
      nameLabel(named(makeLabel(QStringLiteral("プログラム名　：　Ｑｕｏｎｄｅｌ"),
                                QColor(0, 0, 128), infoFrame),
                      "Label1")),
      versionLabel(named(
          makeLabel(QStringLiteral("バージョン　　 ：　１．０"), QColor(0, 0, 128), infoFrame),
          "Label2")),
      descriptionLabel(named(
          makeLabel(QStringLiteral("テキストファイルの変換と抽出"), QColor(0, 0, 192), infoFrame),
          "Label3")),
      noticeFrame(named(makeFrame(QStringLiteral("注意です。"), this), "Frame2")),
      noticeHeadingLabel(named(
          makeLabel(QStringLiteral("ご使用の前にお読みください。"), QColor(0, 0, 255), noticeFrame),
          "Label4")),
      // Broken between phrases: a label wraps Japanese between any two
      // characters, words too.
      noticeLabel(
          named(makeLabel(QStringLiteral("同じ名前の出力ファイルは\n予告なく上書きされます。"),
                          QColor(0, 0, 255), noticeFrame),
                "Label5")) {
    setWindowTitle(QStringLiteral("このプログラムについて"));
    // Wide enough for the caption in a window manager's title bar and for the
    // labels at the default font, with room to spare.
    resize(twipsSize(3705, 3000));
    paintBackground(this, kSilver);

    infoFrame->setGeometry(twipsRect(120, 120, 3465, 1335));
    setTextColour(infoFrame, QColor(0, 0, 128));
    paintBackground(infoFrame, kSilver);
    nameLabel->setGeometry(twipsRect(120, 360, 2640, 255));
    versionLabel->setGeometry(twipsRect(120, 600, 2085, 255));
    descriptionLabel->setGeometry(twipsRect(120, 960, 2915, 255));
    descriptionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel* label : {nameLabel, versionLabel, descriptionLabel}) fitToText(label);

    noticeFrame->setGeometry(twipsRect(120, 1560, 3465, 1335));
    setTextColour(noticeFrame, QColor(0, 0, 255));
    paintBackground(noticeFrame, QApplication::palette().color(QPalette::Button));
    noticeHeadingLabel->setGeometry(twipsRect(120, 360, 3190, 255));
    noticeLabel->setGeometry(twipsRect(120, 600, 3190, 495));
    noticeLabel->setWordWrap(true);
    fitToText(noticeHeadingLabel);

    setFocusPolicy(Qt::NoFocus);
}

}  // namespace quondel
