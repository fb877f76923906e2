#include "app/window/CommandLock.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "core/StopSignals.h"

namespace window {

namespace {

// The events by which the user acts on a control.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::InputMethod: return true;
        default: return false;
    }
}

bool Within(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

}  // namespace

CommandLock::CommandLock(QWidget* window) : QObject(window), window_(window) {}

CommandLock::~CommandLock() {
    // qApp is null once the application object is gone.
    if (depth_ > 0 && qApp) qApp->removeEventFilter(this);
}

void CommandLock::begin() {
    if (depth_++ > 0) return;
    cancelled_ = false;
    closing_ = false;
    sincePoll_.start();
    qApp->installEventFilter(this);
}

void CommandLock::end() {
    if (depth_ == 0 || --depth_ > 0) return;
    qApp->removeEventFilter(this);
}

bool CommandLock::poll() {
    // A stop signal is answered at once: the window's watcher of the signal pipe
    // runs in the event loop.
    const bool signalled = core::StopSignals::stopRequested() && !cancelled_;
    if (locked() && (signalled || sincePoll_.elapsed() >= 50)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sincePoll_.restart();
    }
    return cancelled_;
}

bool CommandLock::eventFilter(QObject* watched, QEvent* event) {
    // False lets the event go on to its widget, true swallows it.
    if (!locked() || !IsUserInput(event->type()) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Boxes and dialogs the command opens are windows of their own.
    if (!window_ || widget->window() != window_) return false;
    if (allowed_ && Within(widget, allowed_)) return false;
    // Escape asks for the cancel and is still swallowed.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) requestCancel();
    return true;
}

}  // namespace window
