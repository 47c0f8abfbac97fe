#include "run_progress_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "controls.h"

namespace quondel {

RunProgressWindow::RunProgressWindow(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      status(named(new QLabel(QString::fromUtf8(kStatusRunning), this), "status")),
      record(named(new QLabel(this), "record")),
      file(named(new QLabel(this), "file")),
      bar(named(new QProgressBar(this), "bar")),
      whole(named(new QLabel(this), "whole")),
      wholeBar(named(new QProgressBar(this), "wholeBar")),
      stop(named(new QPushButton(QStringLiteral("中止"), this), "stop")) {
    setWindowTitle(QStringLiteral("スクリプト実行"));
    file->setTextInteractionFlags(Qt::NoTextInteraction);
    file->setMinimumWidth(360);
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    wholeBar->setRange(0, 1000);
    wholeBar->setTextVisible(false);
    stop->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status);
    layout->addWidget(record);
    layout->addWidget(file);
    layout->addWidget(bar);
    layout->addWidget(whole);
    layout->addWidget(wholeBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop);
    layout->addLayout(buttons);

    connect(stop, &QPushButton::clicked, this, [this] {
        stop->setEnabled(false);
        emit stopRequested();
    });
    showProgress(RunProgress{});
}

void RunProgressWindow::showProgress(const RunProgress& progress) {
    if (progress.scriptLine > 0) {
        QString text = QStringLiteral("スクリプト %1 行目：%2")
                           .arg(progress.scriptLine)
                           .arg(QString::fromStdString(progress.keyword));
        // A record whose InFile is a pattern goes through its files in turn.
        if (progress.fileCount > 0)
            text += QStringLiteral("（%1 / %2 ファイル）")
                        .arg(progress.fileIndex)
                        .arg(progress.fileCount);
        record->setText(text);
    } else {
        record->setText(QStringLiteral("スクリプト：―"));
    }
    const QString name = QString::fromStdString(progress.file);
    const QString line =
        QStringLiteral("入力ファイル：%1").arg(name.isEmpty() ? QStringLiteral("―") : name);
    file->setText(file->fontMetrics().elidedText(line, Qt::ElideMiddle, file->width()));
    file->setToolTip(name);
    int passPermille = 0;
    if (progress.total > 0) {
        bar->setRange(0, 1000);
        const auto done = std::min(progress.done, progress.total);
        passPermille = static_cast<int>(done * 1000 / progress.total);
        bar->setValue(passPermille);
    } else if (!name.isEmpty()) {
        bar->setRange(0, 0);  // size unknown: a busy bar
    } else {
        bar->setRange(0, 1000);
        bar->setValue(0);
    }
    // A script of many passes goes on from record to record: the whole
    // bar stands for the records before this one and the part of this pass
    // that is done (of a pattern's record, the files before this one and
    // the part of this file).
    if (progress.fileCount > 0 && progress.fileIndex > 0) {
        const long long before = std::min(progress.fileIndex, progress.fileCount) - 1;
        passPermille = static_cast<int>((before * 1000 + passPermille) / progress.fileCount);
    }
    if (progress.recordCount > 0 && progress.record > 0) {
        whole->setText(QStringLiteral("全体：レコード %1 / %2")
                           .arg(progress.record)
                           .arg(progress.recordCount));
        const long long before = std::min(progress.record, progress.recordCount) - 1;
        wholeBar->setValue(static_cast<int>((before * 1000 + passPermille) / progress.recordCount));
    } else {
        whole->setText(QStringLiteral("全体：―"));
        wholeBar->setValue(0);
    }
}

void RunProgressWindow::keyPressEvent(QKeyEvent* event) {
    // Escape stops the run, as the button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (stop->isEnabled()) stop->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RunProgressWindow::closeEvent(QCloseEvent* event) {
    // The window goes when the run is over; closing it asks the run to stop.
    event->ignore();
    if (stop->isEnabled()) stop->click();
}

}  // namespace quondel
