/*
 * Lays out the main window and turns its buttons, double-clicks and drops into script loads, runs,
 * dry runs and undos. The folder and script boxes are the shared state: drops write them through
 * setProcessingDirectory and loadScriptFile, as the dialogs do, and the undo code reads the folder
 * back as bytes. A change to either box clears a finished run's message, and a change to the
 * folder also decides anew whether undo is offered. A real run goes through ScriptRun and is
 * followed by refreshUndo.
 */
#include "form1.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <cstdlib>
#include <exception>

#include "controls.h"
#include "engine/host/run_host.h"
#include "engine/script/runner.h"
#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "file_names.h"
#include "preview_window.h"
#include "program.h"
#include "script_run.h"
#include "twips.h"

namespace quondel {

namespace {

constexpr const char* kBackupKey = "run/backup";

// The desktop program's remembered settings (~/.config/quondel/quondel.conf).
QSettings settings() { return QSettings(QStringLiteral("quondel"), QStringLiteral("quondel")); }

// The backups QUONDEL_BACKUP asks for, when it is set to a value it may have.
bool backupFromEnvironment(BackupMode& mode) {
    const char* v = std::getenv("QUONDEL_BACKUP");
    return v && parseBackupMode(v, mode);
}

}  // namespace

// The environment wins over the stored checkbox; a value that parseBackupMode refuses counts as
// unset. The checkbox can choose only between None and Simple.
BackupMode backupSetting() {
    BackupMode mode = BackupMode::None;
    if (backupFromEnvironment(mode)) return mode;
    return settings().value(QLatin1String(kBackupKey), false).toBool() ? BackupMode::Simple
                                                                       : BackupMode::None;
}

// Members are built in the order the class declares them, so each frame must be declared before
// the box that takes it as parent.
Form1::Form1(Program& program)
    : folderFrame(named(makeFrame(QStringLiteral("処理ディレクトリ名"), this), "Frame3")),
      folderBox(named(new NameBox(folderFrame), "Text4")),
      scriptFrame(named(makeFrame(QStringLiteral("処理スクリプト名"), this), "Frame5")),
      scriptBox(named(new NameBox(scriptFrame), "Text8")),
      runButton(named(makeButton(QStringLiteral("スクリプト実行"), this), "Command1")),
      dryRunButton(named(makeButton(QStringLiteral("試し実行"), this), "Command4")),
      quitButton(named(makeButton(QStringLiteral("終　了"), this), "Command3")),
      aboutButton(named(makeButton(QStringLiteral("このプログラムについて"), this), "Command2")),
      backupCheckBox(named(new QCheckBox(QStringLiteral("バックアップを残す"), this), "Check1")),
      undoButton(named(makeButton(QStringLiteral("元に戻す"), this), "Command5")),
      statusBox(named(new QLineEdit(QString::fromUtf8(kStatusWaiting), this), "Text1")),
      program_(program) {
    setWindowTitle(QStringLiteral("Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール"));
    // The status has a row of its own below the buttons, wide enough for
    // what a finished run tells.
    resize(twipsSize(7065, 2910));

    folderFrame->setGeometry(twipsRect(120, 120, 6735, 615));
    folderBox->setGeometry(twipsRect(120, 240, 6495, 270));
    scriptFrame->setGeometry(twipsRect(120, 840, 6735, 615));
    scriptBox->setGeometry(twipsRect(120, 240, 6495, 270));
    runButton->setGeometry(twipsRect(3720, 1560, 1455, 375));
    quitButton->setGeometry(twipsRect(5400, 1560, 1455, 375));
    // The dry run stands beside the run, in room the About button gives up.
    dryRunButton->setGeometry(twipsRect(2400, 1560, 1095, 375));
    aboutButton->setGeometry(twipsRect(120, 1560, 2175, 375));
    // A row of its own for what is kept of a run: backups and undo.
    backupCheckBox->setGeometry(twipsRect(120, 2040, 3375, 375));
    undoButton->setGeometry(twipsRect(3720, 2040, 1455, 375));
    statusBox->setGeometry(twipsRect(120, 2520, 6735, 270));
    undoButton->setToolTip(
        QStringLiteral("処理ディレクトリでの最後の実行を元に戻します（一度だけ）"));
    backupCheckBox->setToolTip(
        QStringLiteral("置き換えるファイルと削除するファイルを「名前~」として残します"));
    BackupMode fromEnvironment;
    if (backupFromEnvironment(fromEnvironment)) {
        // The environment decides; the box shows what it says.
        backupCheckBox->setChecked(fromEnvironment != BackupMode::None);
        backupCheckBox->setEnabled(false);
        backupCheckBox->setToolTip(QStringLiteral("環境変数 QUONDEL_BACKUP で指定されています"));
    } else {
        backupCheckBox->setChecked(settings().value(QLatin1String(kBackupKey), false).toBool());
    }
    // Connected after the initial setChecked, so opening the window does not write the setting
    // back, least of all a value that came from the environment.
    connect(backupCheckBox, &QCheckBox::toggled, this,
            [](bool on) { settings().setValue(QLatin1String(kBackupKey), on); });
    folderBox->setToolTip(QStringLiteral("ダブルクリックで処理するフォルダーを選べます"));
    scriptBox->setToolTip(QStringLiteral("ダブルクリックでスクリプトファイルを選べます"));
    dryRunButton->setToolTip(
        QStringLiteral("ファイルを何も変更せずにスクリプトを実行し、結果を確かめます"));

    setTabOrder(folderBox, scriptBox);
    setTabOrder(scriptBox, runButton);
    setTabOrder(runButton, dryRunButton);
    setTabOrder(dryRunButton, quitButton);
    setTabOrder(quitButton, aboutButton);
    setTabOrder(aboutButton, backupCheckBox);
    setTabOrder(backupCheckBox, undoButton);
    setTabOrder(undoButton, statusBox);
    folderBox->setFocus();

    // What a finished run did no longer answers to the boxes once either
    // changes.
    for (NameBox* box : {folderBox, scriptBox}) {
        // The flag limits this to a finished run's message; any other status text survives an
        // edit.
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (runFinishedShown_) setStatus(QString::fromUtf8(kStatusWaiting));
        });
    }
    // Runs on every edit, so the button follows the folder while it is being typed.
    connect(folderBox, &QLineEdit::textChanged, this, &Form1::refreshUndo);
    refreshUndo();

    folderBox->installEventFilter(this);
    scriptBox->installEventFilter(this);
    connect(runButton, &QPushButton::clicked, this, &Form1::runScript);
    connect(aboutButton, &QPushButton::clicked, this, &Form1::showAbout);
    connect(quitButton, &QPushButton::clicked, this, &Form1::quit);
    connect(dryRunButton, &QPushButton::clicked, this, &Form1::dryRun);
    connect(undoButton, &QPushButton::clicked, this, &Form1::undo);
}

std::string Form1::processingDirectory() const { return folderBox->name().toStdString(); }

void Form1::setProcessingDirectory(const QByteArray& folder) { folderBox->setName(folder); }

// Puts the name in the box first, then loads from the box, so what is shown and what is opened
// agree. An empty `failure` marks success, and only then does loadedScript_ change; after a failed
// load it still names the last script that loaded.
bool Form1::loadScriptFile(const QByteArray& script, QWidget* reportOver) {
    const NameBox::Held before = scriptBox->held();
    scriptBox->setName(script);
    QString failure;
    try {
        // The loader opens the name as the box now holds it.
        loadScript(program_.module(), scriptBox->name().toStdString(),
                   runOptionsFromEnvironment().maxRecordBytes);
    } catch (const ScriptError& e) {
        failure = QString::fromStdString(e.report());
    } catch (const std::exception& e) {
        failure = QStringLiteral("スクリプトを読み込めません（%1）").arg(e.what());
    }
    if (failure.isEmpty()) {
        loadedScript_ = scriptBox->name();
        return true;
    }
    QMessageBox::critical(reportOver, QStringLiteral("エラー"), failure);
    // Restored after the modal message closes, so the failed name stays in the box while the error
    // is shown.
    scriptBox->restore(before);
    return false;
}

void Form1::setStatus(const QString& text) {
    // Any new status ends the finished-run state, which is why showRunFinished raises the flag
    // after calling this.
    runFinishedShown_ = false;
    statusBox->setText(text);
    // Draws at once, since a busy caller may not return to the event loop for a while.
    statusBox->repaint();
}

void Form1::showRunFinished(const QString& text) {
    setStatus(text);
    runFinishedShown_ = true;
}

// Used for enter, move and drop alike, so what the drag signals matches what the drop accepts. Two
// URLs, a remote address, or a file over the folder box all give an empty result.
QByteArray Form1::droppable(QObject* box, const QDropEvent* event) const {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QByteArray path = localPathOf(data->urls().first());
    const EntryKind wanted = box == folderBox ? EntryKind::Folder : EntryKind::File;
    if (path.isEmpty() || entryKind(path) != wanted) return {};
    return path;
}

// Returning true keeps an event from the box itself. Drag-enter, drag-move and drop end here
// whether accepted or not; a double-click goes on to the box after the dialog is asked for.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != folderBox && watched != scriptBox) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            if (watched == folderBox) chooseFolder();
            if (watched == scriptBox) chooseScript();
            break;
        // The boxes take a dropped folder or script, and nothing else: no
        // dragged text is put into them.
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // A QDragEnterEvent is also a QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppable(watched, drag).isEmpty()) {
                drag->ignore();
            } else {
                // Copy, not move, so the source application is not told to remove the original.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QByteArray path = droppable(watched, drop);
            if (path.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (watched == folderBox) {
                // As the folder dialog gives it: the folder and "/".
                QByteArray folder = path;
                while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
                // A dropped "/data/in/" is trimmed to "/data/in" and gets one "/" back. The root
                // is not trimmed below "/", so it becomes "//".
                setProcessingDirectory(folder + '/');
            } else {
                loadScriptFile(path, this);
            }
            return true;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::runScript() {
    ScriptRun(program_, *this).exec();
    // The run may have left a new undo record, so the button is checked again.
    refreshUndo();
}

void Form1::refreshUndo() { undoButton->setEnabled(hasUndoRecord(processingDirectory())); }

void Form1::undo() {
    // Taken once, so the check, the question and the undo all concern the same folder.
    const std::string dir = processingDirectory();
    try {
        const UndoPlan plan = checkUndo(dir);
        QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                        QStringLiteral("最後の実行を元に戻します（%1 個のファイル）。"
                                       "よろしいですか？")
                            .arg(plan.count()),
                        QMessageBox::Yes | QMessageBox::No, this);
        // Enter and Escape both answer No, so undoing takes a deliberate choice.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (box.exec() == QMessageBox::Yes) {
            // The plan returned by the undo itself, not the one shown in the question, supplies
            // the list of unavailable files and the final count.
            const UndoPlan done = undoLastRun(dir);
            if (!done.unavailable.empty()) {
                QStringList names;
                for (const auto& f : done.unavailable) names << QString::fromStdString(f);
                QMessageBox::warning(this, QStringLiteral("警告"),
                                     QString::fromUtf8(texts::kUndoUnavailableForFile) +
                                         QStringLiteral("：\n") + names.join('\n'));
            }
            showRunFinished(QStringLiteral("元に戻しました（%1 個のファイル）").arg(done.count()));
        }
    } catch (const ScriptError& e) {
        QMessageBox::critical(this, QStringLiteral("エラー"), QString::fromStdString(e.what()));
    }
    // Reached after an undo, a No or a ScriptError alike.
    refreshUndo();
}

void Form1::dryRun() {
    // Kept as a named object because its outcome is read after exec returns.
    ScriptRun run(program_, *this, ScriptRun::Mode::DryRun);
    run.exec();
    const RunWorker::Outcome* outcome = run.outcome();
    if (!outcome) return;  // stopped, or the program is ending
    // Owned by this window through the parent; the Qt::Window flag below still makes it a separate
    // top-level window.
    auto* preview = new PreviewWindow(*outcome, folderBox->text(), scriptBox->text(), this);
    preview->setWindowFlag(Qt::Window);
    // A run asked for in the preview takes the Run button's path, undo refresh included.
    connect(preview, &PreviewWindow::runRequested, this, &Form1::runScript);
    Program::bringToFront(preview);
}

void Form1::showAbout() { program_.showForm4(); }

void Form1::quit() { close(); }

void Form1::chooseFolder() { program_.showForm2(); }

void Form1::chooseScript() { program_.showForm3(); }

}  // namespace quondel
