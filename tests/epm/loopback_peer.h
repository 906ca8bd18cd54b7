#pragma once
// A peer on the loopback interface for the tests of the engine's network clients: a
// socket bound to a port the system picks, and a peer that takes connections one after
// another and keeps what each brings (an HTTP request up to the length its headers
// announce, or everything until the sender ends its side), or hangs up at once. It may
// answer each message once it is in, and may read slowly, in small pieces through a small
// receive buffer. A bound socket that does not listen refuses every connection. The
// peer listens before the test goes on, and waits for its client as long as the test runs,
// however late a loaded machine lets the client come; once the test asks what arrived
// (the client is done), each step waits at most a few seconds more, so a client that
// never comes cannot hold the test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

    // The answer to each message, sent once `after` bytes are in (0: once an HTTP request is
    // complete). An empty text answers nothing: the peer closes the connection instead.
    struct Reply {
        std::string text;
        std::size_t after = 0;
    };

    struct Options {
        // Runs on the peer's side as soon as a client has connected.
        std::function<void()> onAccept;
        // Connections taken in turn; any after them are refused.
        int connections = 1;
        std::optional<Reply> reply;
        bool slowReader = false;
    };

    explicit LoopbackPeer(Mode mode = Mode::kHttpRequest, std::function<void()> onAccept = {}, int connections = 1)
        : LoopbackPeer(mode, Options{std::move(onAccept), connections, std::nullopt, false}) {}

    LoopbackPeer(Mode mode, Options options) : options_(std::move(options)) {
        if (socket_.port == 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        if (options_.slowReader) {
            // Accepted connections inherit the small buffer, so the sender waits on the
            // peer's reading instead of filling the kernel's buffers at once.
            const int small = 4096;
            (void)::setsockopt(socket_.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (::listen(socket_.fd, 1) != 0) return;
        worker_ = std::thread([this, mode] {
            // No timer ends the peer while the test runs: a test that takes a while to
            // reach it (a loaded machine) must not find it refusing.
            for (int served = 0; served < options_.connections && serve(mode); ++served) {
            }
            socket_.close();
        });
    }
    ~LoopbackPeer() {
        finish();
        for (const int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool ready() const { return worker_.joinable(); }
    std::string endpoint() const { return socket_.endpoint(); }
    std::string designation() const { return socket_.designation(); }
    // What arrived on all connections, once the peer is done.
    std::string received() {
        finish();
        std::string all;
        for (const std::string& one : messages_) all += one;
        return all;
    }
    // What arrived on each connection taken, in turn, once the peer is done.
    const std::vector<std::string>& messages() {
        finish();
        return messages_;
    }
    // Whether the sender ended its side (kUntilEnd), once the peer is done.
    bool endSeen() {
        finish();
        return endSeen_;
    }
    // Whether a sender ended its side before the peer answered, once the peer is done.
    bool endBeforeReply() {
        finish();
        return endBeforeReply_;
    }

private:
    // How long a step waits once the test asked what arrived: the client is done by then,
    // so what it sent is in the kernel's hands; only a client that never comes meets it.
    static constexpr int kAfterTheTestMs = 5000;

    static bool waitReadable(int fd, int milliseconds) {
        pollfd one{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&one, 1, milliseconds)) < 0 && errno == EINTR) {
        }
        return ready == 1;
    }
    // Whether `fd` has something to read (a connection, data or the sender's end): waits
    // for it until the test asks what arrived, then a few seconds more at most.
    bool awaitReadable(int fd) const {
        pollfd both[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int ready = 0;
        while ((ready = ::poll(both, 2, -1)) < 0 && errno == EINTR) {
        }
        if (ready > 0 && both[0].revents != 0) return true;
        return waitReadable(fd, kAfterTheTestMs);
    }
    // Whether a connection came.
    bool serve(Mode mode) {
        if (!awaitReadable(socket_.fd)) return false;
        const int connection = ::accept(socket_.fd, nullptr, nullptr);
        if (connection < 0) return false;
        if (options_.onAccept) options_.onAccept();
        if (mode == Mode::kHangUp) {
            // The end of the peer's side first, then, once the sender writes, a reset: the
            // sender's next write meets a broken pipe, which raises SIGPIPE unless the
            // sender asked not to.
            (void)::shutdown(connection, SHUT_WR);
            (void)awaitReadable(connection);
            linger reset{1, 0};
            (void)::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection);
            messages_.emplace_back();
            return true;
        }
        std::string received;
        bool answered = false;
        char buffer[4096];
        const std::size_t piece = options_.slowReader ? 256 : sizeof buffer;
        while (awaitReadable(connection)) {
            const ssize_t n = ::recv(connection, buffer, piece, 0);
            if (n == 0) endSeen_ = true;
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            if (options_.reply && !answered && messageIn(received)) {
                answered = true;
                if (options_.reply->text.empty()) break;
                endBeforeReply_ = endBeforeReply_ || endPending(connection);
                (void)::send(connection, options_.reply->text.data(), options_.reply->text.size(), MSG_NOSIGNAL);
                if (mode == Mode::kHttpRequest) continue;
            }
            if (mode == Mode::kHttpRequest && !options_.reply && complete(received)) break;
        }
        ::close(connection);
        messages_.push_back(std::move(received));
        return true;
    }
    bool messageIn(const std::string& received) const {
        return options_.reply->after > 0 ? received.size() >= options_.reply->after : complete(received);
    }
    // Whether the sender's end is waiting to be read, without waiting for it.
    static bool endPending(int connection) {
        char one = 0;
        return waitReadable(connection, 0) && ::recv(connection, &one, 1, MSG_PEEK) == 0;
    }
    // The headers (ended by an empty line, with either line end) and as many body bytes as
    // they announce; the length's name in any case.
    static bool complete(const std::string& received) {
        std::size_t end = received.find("\r\n\r\n");
        std::size_t skip = 4;
        if (end == std::string::npos) {
            end = received.find("\n\n");
            skip = 2;
        }
        if (end == std::string::npos) return false;
        static const std::string kLength = "content-length: ";
        for (std::size_t at = 0; at + kLength.size() <= end; ++at) {
            if (::strncasecmp(received.c_str() + at, kLength.c_str(), kLength.size()) != 0) continue;
            return received.size() >= end + skip + std::strtoul(received.c_str() + at + kLength.size(), nullptr, 10);
        }
        return false;
    }
    // Tells the peer that the test is done with its clients, and waits for its end.
    void finish() {
        if (!worker_.joinable()) return;
        const char stop = 's';
        (void)!::write(stop_[1], &stop, 1);
        worker_.join();
    }

    Options options_;
    LoopbackSocket socket_;
    // Written once the test asks what arrived; never read, so it stays readable.
    int stop_[2] = {-1, -1};
    std::thread worker_;
    std::vector<std::string> messages_;
    bool endSeen_ = false;
    bool endBeforeReply_ = false;
};

}  // namespace epm_test
