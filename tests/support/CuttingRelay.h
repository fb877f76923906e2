#pragma once
// A TCP relay on 127.0.0.1 in front of the database server that can lose an
// answer: armed, it passes the client's next message on, waits for the server's
// answer to it, drops that answer and cuts the connection, as a network that
// fails between a commit and its reply does. Connections made afterwards are
// relayed as usual. Frozen, it passes nothing at all. The traffic is passed on
// as it comes (it is encrypted; the relay never reads it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

class CuttingRelay {
public:
    explicit CuttingRelay(int targetPort) : target_(targetPort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CuttingRelay() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        std::lock_guard<std::mutex> lock(m_);
        for (auto& t : pipes_) t.join();
    }
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    int port() const { return port_; }
    // The client's next message goes through; the answer to it is lost.
    void loseNextAnswer() { armed_ = true; }
    // How many answers were lost.
    int cuts() const { return cuts_; }
    // From now on nothing passes either way and the connections stay open: a
    // link that went silent (a cable pulled, a router gone) without a reset.
    void freeze() { frozen_ = true; }

private:
    void relay(int client, int server) {
        bool cutOnAnswer = false;
        char buf[65536];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (;;) {
            if (frozen_) {
                if (stop_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (poll(fds, 2, 200) < 0 || stop_) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (armed_.exchange(false)) cutOnAnswer = true;
                if (!sendAll(server, buf, static_cast<std::size_t>(n))) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (cutOnAnswer) {
                    ++cuts_;
                    break;
                }
                if (!sendAll(client, buf, static_cast<std::size_t>(n))) break;
            }
        }
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        close(client);
        close(server);
    }
    static bool sendAll(int to, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = send(to, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void acceptLoop() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(target_));
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(server);
                continue;
            }
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(m_);
            pipes_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<int> cuts_{0};
    std::mutex m_;
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

}  // namespace testing_support
