#include "program.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QTranslator>
#include <algorithm>

#include "engine/text/error_texts.h"
#include "file_names.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "script_editor.h"
#include "script_run.h"
#include "start_arguments.h"

static void initResources() { Q_INIT_RESOURCE(quondel); }

namespace quondel {

namespace {

// Places a window that is about to open for the first time centred over
// `over`, kept on that window's screen; with `over` not shown, the window
// system places it.
void placeOver(QWidget* window, const QWidget* over) {
    if (window->isVisible() || !over->isVisible() || over->isMinimized()) return;
    // The window's frame is not known before it shows: it is taken to be
    // as thick as the other window's.
    const QSize frame = window->size() + (over->frameGeometry().size() - over->size());
    QRect placed(QPoint(0, 0), frame);
    placed.moveCenter(over->frameGeometry().center());
    if (const QScreen* screen = over->screen()) {
        const QRect room = screen->availableGeometry();
        placed.moveLeft(
            std::max(room.left(), std::min(placed.left(), room.right() + 1 - frame.width())));
        placed.moveTop(
            std::max(room.top(), std::min(placed.top(), room.bottom() + 1 - frame.height())));
    }
    window->move(placed.topLeft());
}

}  // namespace

Program::Program() : form1_(std::make_unique<Form1>(*this)) {
#if QT_CONFIG(sessionmanager)
    // The session is ending (a logout): a run is stopped and the program
    // ends; with no run there is nothing to keep.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            if (run_) requestQuit(0);
        });
    }
#endif
}

void Program::requestQuit(int exitCode) {
    if (run_) {
        run_->endProgram(exitCode);
    } else {
        QCoreApplication::exit(exitCode);
    }
}

Program::~Program() {
    for (QPointer<QWidget>& window : made_) delete window.data();
}

void Program::openAtStart(const StartArguments& start) {
    if (!start.folder.isEmpty()) {
        if (entryKind(start.folder) == EntryKind::Folder) {
            form1_->setProcessingDirectory(start.folder);
        } else {
            QMessageBox::critical(
                form1_.get(), QStringLiteral("エラー"),
                QStringLiteral("%1\nフォルダー：%2")
                    .arg(QString::fromUtf8(texts::kPathNotFound), shownPath(start.folder)));
        }
    }
    // By its full name, as the script-file dialog names it.
    if (!start.script.isEmpty())
        form1_->loadScriptFile(cleanAbsolutePath(start.script), form1_.get());
}

Form2* Program::form2() const { return form2_; }
Form3* Program::form3() const { return form3_; }
Form4* Program::form4() const { return form4_; }

void Program::bringToFront(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void Program::track(QWidget* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->installEventFilter(this);
    made_.emplace_back(window);
}

bool Program::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // A closed window is discarded: the next showing starts afresh.
        if (watched == form2_) form2_ = nullptr;
        if (watched == form3_) form3_ = nullptr;
        if (watched == form4_) form4_ = nullptr;
    }
    return QObject::eventFilter(watched, event);
}

Form2* Program::showForm2() {
    if (!form2_) {
        form2_ = new Form2(*this);
        track(form2_);
    }
    placeOver(form2_, form1_.get());
    bringToFront(form2_);
    return form2_;
}

Form3* Program::ensureForm3() {
    if (!form3_) {
        form3_ = new Form3(*this);
        track(form3_);
    }
    return form3_;
}

Form3* Program::showForm3() {
    placeOver(ensureForm3(), form1_.get());
    bringToFront(form3_);
    return form3_;
}

Form4* Program::showForm4() {
    if (!form4_) {
        form4_ = new Form4;
        track(form4_);
    }
    bringToFront(form4_);
    return form4_;
}

ScriptEditor* Program::openScriptEditor(const QByteArray& script, const QByteArray& folder,
                                        QWidget* reportOver) {
    if (!script.isEmpty()) {
        for (const QPointer<QWidget>& window : made_) {
            auto* open = qobject_cast<ScriptEditor*>(window.data());
            if (open && open->isVisible() && open->path() == script) {
                bringToFront(open);
                return open;
            }
        }
    }
    auto* editor = new ScriptEditor(*this, folder);
    QString error;
    if (!script.isEmpty() && !editor->openFile(script, error)) {
        delete editor;
        QMessageBox::critical(reportOver, QStringLiteral("エラー"), error);
        return nullptr;
    }
    track(editor);
    placeOver(editor, reportOver);
    bringToFront(editor);
    return editor;
}

void initApplication() {
    initResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/quondel-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QApplication::setApplicationName(QStringLiteral("quondel"));
    // The desktop entry's name, so that a desktop shows the entry's icon and
    // name for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUONDEL_APP_ID));
    // Qt's own texts (message box buttons, a text box's context menu) in
    // Japanese too, whatever the system's language.
    static QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
}

}  // namespace quondel
