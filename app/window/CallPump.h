#pragma once
// Keeps the window alive while a database call waits: the call runs on a thread
// of its own (one, kept for the window's life) while the window's thread goes on
// handling events, so that 取消, Escape and the close button are seen and can
// cancel the call (db::CancelWatcher). The command lock (CommandLock) holds every
// other input back as it does between records, and the tables do not change
// while the call runs: the command that made it waits for it.
//
// A call that is back within a few milliseconds costs no event handling at all.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class QEventLoop;

namespace window {

class CallPump {
public:
    CallPump();
    ~CallPump();
    CallPump(const CallPump&) = delete;
    CallPump& operator=(const CallPump&) = delete;

    // Runs `call` on the pump's thread and returns when it has; events are
    // handled meanwhile. A call made while one runs (from an event handler) runs
    // on the calling thread.
    void run(const std::function<void()>& call);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    std::exception_ptr failure_;
    bool done_ = false;
    bool busy_ = false;
    bool quit_ = false;
    QEventLoop* loop_ = nullptr;
    std::thread worker_;
};

}  // namespace window
