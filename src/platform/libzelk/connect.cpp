/*
 * Turns a "host:port" text into a connected stream socket. The text is split and checked first,
 * then the host is resolved to a list of addresses, which are tried in order until one accepts.
 * Failures of format, lookup and connection all go through refused(), so they share one code and
 * differ in their second text.
 */
#include "platform/libzelk/connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

namespace {

int refused(const char* designation, const char* why) {
    return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kConnectFailed, designation, why);
}

}  // namespace

int connectToServer(const char* designation, int* socket) {
    if (socket == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    *socket = -1;
    const std::string text = designation != nullptr ? designation : "";
    int code = 0;
    if (platform::faults::take("connect", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code, text.c_str());
    // The last colon splits the text, so a bare IPv6 host works: "::1:7001" gives host "::1" and
    // port "7001".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return refused(text.c_str(), "not host:port");
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos) return refused(text.c_str(), "not host:port");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0)
        return refused(text.c_str(), ::gai_strerror(failed));
    // Reported when no address was tried; otherwise the failure of the last address tried replaces
    // it.
    int error = ECONNREFUSED;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            *socket = fd;
            return 0;
        }
        // Saved before close, which may change errno.
        error = errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return refused(text.c_str(), std::strerror(error));
}
