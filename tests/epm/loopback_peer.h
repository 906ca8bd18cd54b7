#pragma once
// A peer on the loopback interface for the tests of the engine's network clients: a
// socket bound to a port the system picks, and a peer that takes one connection and
// keeps what it receives (an HTTP request up to the length its headers announce, or
// everything until the sender ends its side), or hangs up at once. A bound socket that
// does not listen refuses every connection. Each step waits at most a few seconds, so a
// client that never comes cannot hold the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace epm_test {

// A socket bound to a free port of the loopback interface; `port` 0 when none could be had.
struct LoopbackSocket {
    int fd = -1;
    int port = 0;

    LoopbackSocket() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/transfer/in"; }
    // The "host:port" designation of the port.
    std::string designation() const { return "127.0.0.1:" + std::to_string(port); }
};

class LoopbackPeer {
public:
    enum class Mode {
        kHttpRequest,  // keeps one HTTP request: headers and the body they announce
        kUntilEnd,     // keeps everything until the sender shuts its side down
        kHangUp,       // ends its side at once and resets the connection once the sender writes
    };

    // `onAccept` runs on the peer's side as soon as the client has connected. A peer that
    // hangs up does so for `connections` connections in turn, and refuses any after them.
    explicit LoopbackPeer(Mode mode = Mode::kHttpRequest, std::function<void()> onAccept = {}, int connections = 1)
        : onAccept_(std::move(onAccept)) {
        if (socket_.port == 0 || ::listen(socket_.fd, 1) != 0) return;
        worker_ = std::thread([this, mode, connections] {
            if (mode != Mode::kHangUp) {
                (void)serve(mode);
                return;
            }
            // Only connections count: a test that takes a while to reach this peer (a
            // loaded machine) must not find it refusing after waits that met nobody.
            for (int served = 0, idle = 0; served < connections && idle < kIdleWaits;) {
                if (serve(mode))
                    ++served;
                else
                    ++idle;
            }
            socket_.close();
        });
    }
    ~LoopbackPeer() { finish(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool ready() const { return worker_.joinable(); }
    std::string endpoint() const { return socket_.endpoint(); }
    std::string designation() const { return socket_.designation(); }
    // What arrived, once the peer is done.
    const std::string& received() {
        finish();
        return received_;
    }
    // Whether the sender ended its side (kUntilEnd), once the peer is done.
    bool endSeen() {
        finish();
        return endSeen_;
    }

private:
    // How many waits of a hanging-up peer may pass without a connection before it stops.
    static constexpr int kIdleWaits = 6;

    static bool waitReadable(int fd) {
        pollfd one{fd, POLLIN, 0};
        return ::poll(&one, 1, 5000) == 1;
    }
    // Whether a connection came.
    bool serve(Mode mode) {
        if (!waitReadable(socket_.fd)) return false;
        const int connection = ::accept(socket_.fd, nullptr, nullptr);
        if (connection < 0) return false;
        if (onAccept_) onAccept_();
        if (mode == Mode::kHangUp) {
            // The end of the peer's side first, then, once the sender writes, a reset: the
            // sender's next write meets a broken pipe, which raises SIGPIPE unless the
            // sender asked not to.
            (void)::shutdown(connection, SHUT_WR);
            (void)waitReadable(connection);
            linger reset{1, 0};
            (void)::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection);
            return true;
        }
        char buffer[4096];
        while (waitReadable(connection)) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n == 0) endSeen_ = true;
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
            if (mode == Mode::kHttpRequest && complete()) break;
        }
        ::close(connection);
        return true;
    }
    // The headers and as many body bytes as they announce.
    bool complete() const {
        const size_t end = received_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const size_t length = received_.find("Content-Length: ");
        if (length == std::string::npos || length > end) return false;
        return received_.size() >= end + 4 + std::strtoul(received_.c_str() + length + 16, nullptr, 10);
    }
    void finish() {
        if (worker_.joinable()) worker_.join();
    }

    std::function<void()> onAccept_;
    LoopbackSocket socket_;
    std::thread worker_;
    std::string received_;
    bool endSeen_ = false;
};

}  // namespace epm_test
