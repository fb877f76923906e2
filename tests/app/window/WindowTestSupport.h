#pragma once
// Helpers for driving real widgets on the offscreen platform: answering the next
// modal box from inside its event loop, and reading the texts of a box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/Cp950.h"

namespace window_test {

// The UTF-8 bytes of a QString, for comparisons and failure messages.
inline std::string U8(const QString& s) { return s.toStdString(); }
// A QString from a UTF-8 literal of the test's source.
inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
// The program's text (CP950) of a UTF-8 literal.
inline std::string B5(const char* utf8) { return core::Big5(utf8); }

// Calls `answer` with the next modal dialog of type T once it runs its event
// loop. When none appears within the time limit, the test fails and whatever
// modal widget is open gets closed, so a missing answer cannot hang the run.
template <class T>
class OnNextModal {
public:
    explicit OnNextModal(std::function<void(T*)> answer, int timeoutMs = 5000)
        : answer_(std::move(answer)), timeoutMs_(timeoutMs) {
        clock_.start();
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(5);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
        timer_->start();
    }
    ~OnNextModal() {
        timer_->stop();
        if (!seen_ && !timedOut_) ADD_FAILURE() << "no modal dialog was shown";
    }
    OnNextModal(const OnNextModal&) = delete;
    OnNextModal& operator=(const OnNextModal&) = delete;

    bool seen() const { return seen_; }

private:
    void poll() {
        if (seen_) return;
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            seen_ = true;
            timer_->stop();
            answer_(w);
            return;
        }
        if (clock_.elapsed() > timeoutMs_) {
            timedOut_ = true;
            timer_->stop();
            ADD_FAILURE() << "timed out waiting for a modal dialog";
            if (QWidget* open = QApplication::activeModalWidget()) open->close();
        }
    }

    std::function<void(T*)> answer_;
    int timeoutMs_;
    QElapsedTimer clock_;
    std::unique_ptr<QTimer> timer_;
    bool seen_ = false;
    bool timedOut_ = false;
};

// What a message box showed, read while it is open.
struct BoxSeen {
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;  // in the order they were added
    std::string defaultButton;
    std::string escapeButton;
};

inline BoxSeen Inspect(QMessageBox* box) {
    BoxSeen s;
    s.title = U8(box->windowTitle());
    s.text = U8(box->text());
    s.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) s.buttons.push_back(U8(b->text()));
    if (box->defaultButton()) s.defaultButton = U8(box->defaultButton()->text());
    if (box->escapeButton()) s.escapeButton = U8(box->escapeButton()->text());
    return s;
}

// Presses the button captioned `text` of the open box.
inline void Press(QMessageBox* box, const std::string& text) {
    for (QAbstractButton* b : box->buttons())
        if (U8(b->text()) == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text;
    box->close();
}

}  // namespace window_test
