/*
 * Hands one call at a time from the window's thread to a kept worker thread, and runs an event
 * loop if the wait grows long. run() posts the call in job_; work() executes it unlocked and
 * answers through done_ and failure_. One condition variable serves both directions, so each wait
 * tests its own predicate.
 */
#include "app/window/CallPump.h"

#include <QEventLoop>
#include <QMetaObject>
#include <chrono>

namespace window {

namespace {

// How long a call may take before the window handles events while it waits.
constexpr std::chrono::milliseconds kQuickCall{15};

}  // namespace

// worker_ is declared last, so the mutex and flags exist before the thread starts using them.
CallPump::CallPump() : worker_([this] { work(); }) {}

CallPump::~CallPump() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void CallPump::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || job_; });
        if (quit_) return;
        const std::function<void()>* job = job_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job)();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        job_ = nullptr;
        failure_ = failure;
        done_ = true;
        // Queued, so a quit posted before exec() starts is still delivered inside it. Posting
        // under the mutex keeps the loop alive meanwhile.
        if (loop_) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        wake_.notify_all();
    }
}

void CallPump::run(const std::function<void()>& call) {
    std::unique_lock lock(mutex_);
    if (busy_) {
        lock.unlock();
        call();
        return;
    }
    busy_ = true;
    done_ = false;
    // Only the address is kept; it stays valid because run() waits for done_.
    job_ = &call;
    wake_.notify_all();
    if (!wake_.wait_for(lock, kQuickCall, [this] { return done_; })) {
        QEventLoop loop;
        loop_ = &loop;
        lock.unlock();
        loop.exec();
        lock.lock();
        loop_ = nullptr;
        // A quit may come from elsewhere (a nested loop's end): wait for the call.
        wake_.wait(lock, [this] { return done_; });
    }
    busy_ = false;
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace window
