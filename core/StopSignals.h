#pragma once
// SIGINT (Ctrl+C) and SIGTERM (a logout, `kill`) as a request to stop: the
// program catches them, and a running command ends at its next record or batch
// as if the user had pressed "取消"; then the program ends. A second signal ends
// the program at once, the system's way.
//
// The handler only records the signal and writes one byte into a pipe (the
// self-pipe): the window watches its read end with the event loop, the console
// program asks stopRequested() where a command may stop; a second pipe wakes the
// database's cancel watcher, which stops a statement that runs or waits.
//
// The database client installs handlers of its own for both signals when it is
// loaded and attaches (they shut its engine down and leave the program running).
// Every attachment therefore runs under HeldAround, which holds the two signals
// back and puts ours in front again once a program has called install();
// programs that never call it (most tests) keep the default handling.
#include <csignal>

namespace core {

class StopSignals {
public:
    // Installs the handlers for SIGINT and SIGTERM (again, when called again) and
    // makes the pipe on the first call.
    static void install();
    // Whether install() was called.
    static bool installed();
    // The read end of the pipe (non-blocking), -1 before install().
    static int pipeReadEnd();
    // A second pipe the handler writes to, for the database's cancel watcher
    // (db::CancelWatcher), which drains it itself; -1 before install().
    static int watchPipeReadEnd();
    // Empties the pipe (after its read end was reported readable).
    static void drainPipe();
    // The signal caught (SIGINT or SIGTERM), 0 when none was.
    static int received();
    static bool stopRequested() { return received() != 0; }
    // Forgets a caught signal (the tests).
    static void reset();

    // Held while the database client attaches: SIGINT and SIGTERM wait (blocked in
    // this thread, and so in every thread the client starts meanwhile) until our
    // handlers are back in front of the client's; then a signal that came is
    // delivered to ours. Does nothing when install() was never called.
    class HeldAround {
    public:
        HeldAround();
        ~HeldAround();
        HeldAround(const HeldAround&) = delete;
        HeldAround& operator=(const HeldAround&) = delete;

    private:
        bool held_ = false;
        sigset_t previous_{};
    };
};

}  // namespace core
