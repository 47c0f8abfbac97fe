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
    : Frame1(named(makeFrame(QStringLiteral("このプログラムの情報"), this), "Frame1")),
      Label1(named(
          makeLabel(QStringLiteral("プログラム名　：　Ｑｕｏｎｄｅｌ"), QColor(0, 0, 128), Frame1),
          "Label1")),
      Label2(
          named(makeLabel(QStringLiteral("バージョン　　 ：　１．０"), QColor(0, 0, 128), Frame1),
                "Label2")),
      Label3(named(
          makeLabel(QStringLiteral("テキストファイルの変換と抽出"), QColor(0, 0, 192), Frame1),
          "Label3")),
      Frame2(named(makeFrame(QStringLiteral("注意です。"), this), "Frame2")),
      Label4(named(
          makeLabel(QStringLiteral("ご使用の前にお読みください。"), QColor(0, 0, 255), Frame2),
          "Label4")),
      // Broken between phrases: a label wraps Japanese between any two
      // characters, words too.
      Label5(named(makeLabel(QStringLiteral("同じ名前の出力ファイルは\n予告なく上書きされます。"),
                             QColor(0, 0, 255), Frame2),
                   "Label5")) {
    setWindowTitle(QStringLiteral("このプログラムについて"));
    // Wide enough for the caption in a window manager's title bar and for the
    // labels at the default font, with room to spare.
    resize(twipsSize(3705, 3000));
    paintBackground(this, kSilver);

    Frame1->setGeometry(twipsRect(120, 120, 3465, 1335));
    setTextColour(Frame1, QColor(0, 0, 128));
    paintBackground(Frame1, kSilver);
    Label1->setGeometry(twipsRect(120, 360, 2640, 255));
    Label2->setGeometry(twipsRect(120, 600, 2085, 255));
    Label3->setGeometry(twipsRect(120, 960, 2915, 255));
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel* label : {Label1, Label2, Label3}) fitToText(label);

    Frame2->setGeometry(twipsRect(120, 1560, 3465, 1335));
    setTextColour(Frame2, QColor(0, 0, 255));
    paintBackground(Frame2, QApplication::palette().color(QPalette::Button));
    Label4->setGeometry(twipsRect(120, 360, 3190, 255));
    Label5->setGeometry(twipsRect(120, 600, 3190, 495));
    Label5->setWordWrap(true);
    fitToText(Label4);

    setFocusPolicy(Qt::NoFocus);
}

}  // namespace quondel
