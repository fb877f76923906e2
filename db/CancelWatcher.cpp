/*
 * Runs one background thread that samples the connection's running call and decides whether to end
 * it. Other threads only set atomic flags and write a byte to the pipe; the byte carries no
 * meaning beyond cutting the poll short. The loop tells calls apart by their start time, so each
 * step is taken at most once per call.
 */
#include "db/CancelWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/StopSignals.h"
#include "db/Connection.h"

namespace db {

namespace {

// How often the watcher looks at the running call while it waits on the pipes.
constexpr int kLookEveryMs = 100;

// Ends when a read returns nothing, so the descriptor must be non-blocking or the watcher would
// hang here.
void Drain(int fd) {
    if (fd < 0) return;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
}

// Same clock as the stamp in Connection::InCall, so the two can be subtracted.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CancelWatcher::CancelWatcher(Connection& connection) : connection_(connection) {
    // With -1 poll skips the entry, and requests are still noticed at the next timeout.
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    thread_ = std::thread([this] { watch(); });
}

CancelWatcher::~CancelWatcher() {
    // The flag goes up before the byte, and the pipe closes only after the join, while nobody
    // polls it.
    quit_ = true;
    wake();
    thread_.join();
    for (const int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void CancelWatcher::wake() {
    const char byte = 1;
    if (pipe_[1] >= 0) [[maybe_unused]]
        const ssize_t n = ::write(pipe_[1], &byte, 1);
}

void CancelWatcher::requestCancel() {
    requested_ = true;
    wake();
}

void CancelWatcher::reset() {
    requested_ = false;
    cancelled_ = false;
}

bool CancelWatcher::cancelRequested() const { return requested_.load() || core::StopSignals::stopRequested(); }

void CancelWatcher::watch() {
    std::int64_t raisedFor = 0;     // the call (its start) cancelled last
    std::int64_t raisedAt = 0;      // when
    std::int64_t abandonedFor = 0;  // the call abandoned last
    while (!quit_) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {core::StopSignals::watchPipeReadEnd(), POLLIN, 0}};
        const nfds_t n = fds[1].fd >= 0 ? 2 : 1;
        ::poll(fds, n, kLookEveryMs);
        // Emptied before the flags are read: a request arriving later leaves its byte for the next
        // poll.
        Drain(fds[0].fd);
        if (n == 2) Drain(fds[1].fd);
        if (quit_) break;

        const std::int64_t since = connection_.callSince();
        if (since == 0) continue;
        const std::int64_t now = NowNs();
        if (cancelRequested()) {
            // First pass raises; with passes about 100 ms apart, the abort follows on the first
            // one at least 1000 ms later.
            if (raisedFor != since) {
                raisedFor = since;
                raisedAt = now;
                if (connection_.raiseCancel()) cancelled_ = true;
            } else if (abandonedFor != since &&
                       now - raisedAt >= std::chrono::duration_cast<std::chrono::nanoseconds>(kAbortAfter).count()) {
                abandonedFor = since;
                if (connection_.abandon()) cancelled_ = true;
            }
        }
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(unresponsive_.load()).count();
        if (abandonedFor != since && now - since >= limit) {
            abandonedFor = since;
            connection_.abandon();
        }
    }
}

}  // namespace db
