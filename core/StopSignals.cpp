#include "core/StopSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace core {

namespace {

// Written by the handler, read by the program: lock-free atomics are safe there.
std::atomic<int> gReceived{0};
std::atomic<int> gCaught{0};
int gPipe[2] = {-1, -1};
// The second pipe: the database's cancel watcher waits on it, apart from the
// window's (each reader drains its own).
int gWatchPipe[2] = {-1, -1};
bool gInstalled = false;

extern "C" void OnStopSignal(int signo) {
    const int saved = errno;
    if (gCaught.fetch_add(1) > 0) {
        // Asked again while the first request is still being honoured: end now.
        std::signal(signo, SIG_DFL);
        std::raise(signo);
        return;
    }
    gReceived.store(signo);
    const char byte = 1;
    for (const int fd : {gPipe[1], gWatchPipe[1]}) {
        // A full pipe already says "stop"; nothing to do when the write fails.
        if (fd >= 0) [[maybe_unused]]
            const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void SetHandler(int signo) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
}

}  // namespace

void StopSignals::install() {
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) gPipe[0] = gPipe[1] = -1;
    if (gWatchPipe[0] < 0 && ::pipe2(gWatchPipe, O_NONBLOCK | O_CLOEXEC) != 0) gWatchPipe[0] = gWatchPipe[1] = -1;
    SetHandler(SIGINT);
    SetHandler(SIGTERM);
    if (!gInstalled) {
        // A mask inherited blocked (a parent that started us from a thread with
        // the two blocked, as the database client leaves its caller's) would
        // keep them from us for good.
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
    }
    gInstalled = true;
}

bool StopSignals::installed() { return gInstalled; }

int StopSignals::pipeReadEnd() { return gPipe[0]; }

int StopSignals::watchPipeReadEnd() { return gWatchPipe[0]; }

void StopSignals::drainPipe() {
    if (gPipe[0] < 0) return;
    char buffer[64];
    while (::read(gPipe[0], buffer, sizeof buffer) > 0) {}
}

int StopSignals::received() { return gReceived.load(); }

StopSignals::HeldAround::HeldAround() {
    if (!gInstalled) return;
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    held_ = pthread_sigmask(SIG_BLOCK, &both, &previous_) == 0;
}

StopSignals::HeldAround::~HeldAround() {
    if (!held_) return;  // held only once installed
    install();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::reset() {
    gReceived.store(0);
    gCaught.store(0);
    drainPipe();
}

}  // namespace core
