#pragma once
// While a long command runs (the conversion, the check, the write) the window
// takes no other action, but it stays alive: the command asks
// Prompts::cancelRequested() between records, and there the lock lets the event
// loop run now and then (painting, the close button, the cancel button and
// Escape). Everything else the user does to the window meanwhile is swallowed:
// clicks and keys on the grids, the lists, the path box, Ctrl+Delete. Boxes the
// command opens are other windows and get their input as always.
//
// One thread, on purpose: the grid models read the tables while they paint, so the
// command must not change a table while an event is handled, which holds only when
// events are handled at the command's own stopping points.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "core/Prompts.h"

class QWidget;

namespace window {

class CommandLock : public QObject {
    Q_OBJECT

public:
    // `window`: the main window whose input is held back while locked.
    explicit CommandLock(QWidget* window);
    ~CommandLock() override;

    // Locks for the life of the returned object; a new run starts uncancelled.
    class Held {
    public:
        explicit Held(CommandLock& lock) : lock_(lock) { lock_.begin(); }
        ~Held() { lock_.end(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        CommandLock& lock_;
    };

    bool locked() const { return depth_ > 0; }
    // The one control that answers while locked (the cancel button).
    void allow(QWidget* widget) { allowed_ = widget; }
    void requestCancel() {
        cancelled_ = locked();
        if (cancelled_ && onCancel_) onCancel_();
    }
    // Called by every cancel asked while locked (it cancels a database statement
    // that runs or waits meanwhile).
    void setOnCancel(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }
    bool cancelled() const { return cancelled_; }
    // The window closes once the run has stopped (a signal, or Yes to closing):
    // the run is cancelled, and what it would still say in a box goes to
    // `sayWhileClosing` instead, with no box left for anybody to answer.
    void requestClose() {
        closing_ = locked();
        requestCancel();
    }
    bool closing() const { return closing_; }
    void sayWhileClosing(const std::string& message) const {
        if (sayWhileClosing_) sayWhileClosing_(message);
    }
    void setSayWhileClosing(std::function<void(const std::string&)> say) { sayWhileClosing_ = std::move(say); }
    // Lets the event loop run when it last ran more than a twentieth of a second
    // ago (so a write of small steps does not spend its time on it); then whether
    // the user asked to stop.
    bool poll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin();
    void end();

    QPointer<QWidget> window_;
    QPointer<QWidget> allowed_;
    int depth_ = 0;
    bool cancelled_ = false;
    bool closing_ = false;
    std::function<void(const std::string&)> sayWhileClosing_;
    std::function<void()> onCancel_;
    QElapsedTimer sincePoll_;
};

// The commands' prompts while the lock is held: everything goes to `inner`, and a
// cancel is asked of both (the lock's Escape or cancel button, or `inner`'s own).
class LockedPrompts : public core::Prompts {
public:
    LockedPrompts(core::Prompts& inner, CommandLock& lock) : inner_(inner), lock_(lock) {}

    // Once the window is closing, no box is shown: messages go to the lock's
    // sayWhileClosing, questions are answered No (or Cancel), dialogs cancelled.
    std::optional<std::string> openFileName(const core::FileDialogOptions& o) override {
        if (lock_.closing()) return std::nullopt;
        return inner_.openFileName(o);
    }
    std::optional<std::string> saveFileName(const core::FileDialogOptions& o) override {
        if (lock_.closing()) return std::nullopt;
        return inner_.saveFileName(o);
    }
    void warning(const std::string& m) override { lock_.closing() ? lock_.sayWhileClosing(m) : inner_.warning(m); }
    bool confirm(const std::string& m) override { return !lock_.closing() && inner_.confirm(m); }
    Choice confirmOrCancel(const std::string& m) override {
        return lock_.closing() ? Choice::Cancel : inner_.confirmOrCancel(m);
    }
    bool confirmDefaultNo(const std::string& m) override { return !lock_.closing() && inner_.confirmDefaultNo(m); }
    void status(const std::string& m) override { inner_.status(m); }
    void information(const std::string& m) override {
        lock_.closing() ? lock_.sayWhileClosing(m) : inner_.information(m);
    }
    void errorBox(const std::string& m) override {
        lock_.closing() ? lock_.sayWhileClosing(core::ErrorBoxText(m)) : inner_.errorBox(m);
    }
    void setProgressMaximum(int maximum) override { inner_.setProgressMaximum(maximum); }
    void setProgressPosition(int position) override { inner_.setProgressPosition(position); }
    void stepProgress() override { inner_.stepProgress(); }
    void progressPhase(const std::string& phase) override { inner_.progressPhase(phase); }
    void setBusy(bool busy) override { inner_.setBusy(busy); }
    bool cancelRequested() override {
        const bool asked = inner_.cancelRequested();
        return lock_.poll() || asked;
    }

private:
    core::Prompts& inner_;
    CommandLock& lock_;
};

}  // namespace window
