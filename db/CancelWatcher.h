#pragma once
// Stopping a statement that runs or waits (a row another program holds, a link
// to the server that went silent) when the user asks to stop: 取消, Escape, the
// first Ctrl+C or SIGTERM.
//
// A command asks whether to stop only between its records or batches; a client
// call in between can wait for as long as the server lets it. The watcher is a
// thread of its own that sleeps on two pipes, its own (requestCancel(), from any
// thread) and core::StopSignals' second one (never the signal handler itself
// calls the client). While a stop is asked and a call of the connection runs,
// it ends the call with fb_cancel_operation(fb_cancel_raise) (the call fails with
// "operation was cancelled"; a lock wait ends within a second or two, embedded
// too); a call still running kAbortAfter later is abandoned (fb_cancel_abort:
// the link is closed, the call fails with "與資料庫的連線沒有回應" and the next
// statement connects anew). A call that has not come back after kUnresponsive,
// stop asked or not, is abandoned the same way: no statement of this program
// waits that long on a healthy server (lock waits end after
// Connection::kLockTimeoutSeconds).
#include <atomic>
#include <chrono>
#include <thread>

namespace db {

class Connection;

class CancelWatcher {
public:
    static constexpr std::chrono::milliseconds kAbortAfter{1000};
    static constexpr std::chrono::seconds kUnresponsive{30};

    // Starts the thread; `connection` must outlive the watcher.
    explicit CancelWatcher(Connection& connection);
    // Stops and joins the thread.
    ~CancelWatcher();
    CancelWatcher(const CancelWatcher&) = delete;
    CancelWatcher& operator=(const CancelWatcher&) = delete;

    // A stop is asked: from now on every call of the connection is cancelled,
    // until reset(). Thread-safe.
    void requestCancel();
    // A new command starts: an earlier request is forgotten (a caught signal is
    // not: it ends the program).
    void reset();
    // Whether a stop is asked (here or by a signal).
    bool cancelRequested() const;
    // Whether the watcher cancelled or abandoned a call since the last reset().
    bool cancelledACall() const { return cancelled_.load(); }
    // The time after which a call is abandoned without a stop asked (tests).
    void setUnresponsiveAfter(std::chrono::milliseconds after) { unresponsive_ = after; }

private:
    void watch();
    void wake();

    Connection& connection_;
    int pipe_[2] = {-1, -1};
    std::atomic<bool> requested_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::chrono::milliseconds> unresponsive_{kUnresponsive};
    std::thread thread_;
};

}  // namespace db
