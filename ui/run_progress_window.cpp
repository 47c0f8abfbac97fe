#include "run_progress_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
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
      stop(named(new QPushButton(QStringLiteral("中止"), this), "stop")) {
    setWindowTitle(QStringLiteral("スクリプト実行"));
    file->setTextInteractionFlags(Qt::NoTextInteraction);
    file->setMinimumWidth(360);
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    stop->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status);
    layout->addWidget(record);
    layout->addWidget(file);
    layout->addWidget(bar);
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
        record->setText(QStringLiteral("スクリプト %1 行目：%2")
                            .arg(progress.scriptLine)
                            .arg(QString::fromStdString(progress.keyword)));
    } else {
        record->setText(QStringLiteral("スクリプト：―"));
    }
    const QString name = QString::fromStdString(progress.file);
    const QString line =
        QStringLiteral("入力ファイル：%1").arg(name.isEmpty() ? QStringLiteral("―") : name);
    file->setText(file->fontMetrics().elidedText(line, Qt::ElideMiddle, file->width()));
    file->setToolTip(name);
    if (progress.total > 0) {
        bar->setRange(0, 1000);
        const auto done = std::min(progress.done, progress.total);
        bar->setValue(static_cast<int>(done * 1000 / progress.total));
    } else if (!name.isEmpty()) {
        bar->setRange(0, 0);  // size unknown: a busy bar
    } else {
        bar->setRange(0, 1000);
        bar->setValue(0);
    }
}

void RunProgressWindow::closeEvent(QCloseEvent* event) {
    // The window goes when the run is over; closing it asks the run to stop.
    event->ignore();
    if (stop->isEnabled()) stop->click();
}

}  // namespace quondel
