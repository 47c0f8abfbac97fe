#include "form1.h"

#include <QEvent>

#include "controls.h"
#include "engine/runner.h"
#include "program.h"
#include "script_run.h"
#include "twips.h"

namespace quondel {

Form1::Form1(Program& program)
    : Frame3(named(makeFrame(QStringLiteral("処理ディレクトリ名"), this), "Frame3")),
      Text4(named(new QLineEdit(Frame3), "Text4")),
      Frame5(named(makeFrame(QStringLiteral("処理スクリプト名"), this), "Frame5")),
      Text8(named(new QLineEdit(Frame5), "Text8")),
      Command1(named(makeButton(QStringLiteral("スクリプト実行"), this), "Command1")),
      Command3(named(makeButton(QStringLiteral("終　了"), this), "Command3")),
      Command2(named(makeButton(QStringLiteral("このプログラムについて"), this), "Command2")),
      Text1(named(new QLineEdit(QString::fromUtf8(kStatusWaiting), this), "Text1")),
      program_(program) {
    setWindowTitle(QStringLiteral("Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール"));
    resize(twipsSize(7065, 2085));

    Frame3->setGeometry(twipsRect(120, 120, 6735, 615));
    Text4->setGeometry(twipsRect(120, 240, 6495, 270));
    Frame5->setGeometry(twipsRect(120, 840, 6735, 615));
    Text8->setGeometry(twipsRect(120, 240, 6495, 270));
    Command1->setGeometry(twipsRect(3720, 1560, 1455, 375));
    Command3->setGeometry(twipsRect(5400, 1560, 1455, 375));
    Command2->setGeometry(twipsRect(1200, 1560, 2295, 375));
    Text1->setGeometry(twipsRect(120, 1680, 735, 270));

    setTabOrder(Text4, Text8);
    setTabOrder(Text8, Command1);
    setTabOrder(Command1, Command3);
    setTabOrder(Command3, Command2);
    setTabOrder(Command2, Text1);
    Text4->setFocus();

    Text4->installEventFilter(this);
    Text8->installEventFilter(this);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
}

QString Form1::processingDirectory() const { return Text4->text(); }

void Form1::setProcessingDirectory(const QString& folder) { Text4->setText(folder); }

QString Form1::scriptFileName() const { return Text8->text(); }

void Form1::setScriptFileName(const QString& name) { Text8->setText(name); }

void Form1::setStatus(const QString& text) {
    Text1->setText(text);
    Text1->repaint();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == Text4) Text4_DblClick();
        if (watched == Text8) Text8_DblClick();
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::Command1_Click() { ScriptRun(program_, *this).exec(); }

void Form1::Command2_Click() { program_.showForm4(); }

void Form1::Command3_Click() { close(); }

void Form1::Text4_DblClick() { program_.showForm2(); }

void Form1::Text8_DblClick() { program_.showForm3(); }

}  // namespace quondel
