// The main window: the processing directory, the script file, the status,
// and the buttons that run the script, show the About window and close.
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace quondel {

class Program;

class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(Program& program);

    // The processing directory box: what a run joins the script's names to.
    QString processingDirectory() const;
    void setProcessingDirectory(const QString& folder);
    // The script file box: the name the script-file dialog loads.
    QString scriptFileName() const;
    void setScriptFileName(const QString& name);
    // Sets the status box and repaints it at once.
    void setStatus(const QString& text);

    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Text4_DblClick();
    void Text8_DblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* const Frame3;
    QLineEdit* const Text4;  // processing directory
    QGroupBox* const Frame5;
    QLineEdit* const Text8;       // script file
    QPushButton* const Command1;  // run script
    QPushButton* const Command3;  // exit
    QPushButton* const Command2;  // about
    QLineEdit* const Text1;       // status

    Program& program_;
};

}  // namespace quondel
