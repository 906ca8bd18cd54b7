#pragma once
// The complete send of a text on a connected stream socket, shared by every handler that
// hands a message to a peer: a send may take only part of the text, so the rest is sent
// until none is left. MSG_NOSIGNAL keeps a peer that closed early from ending the process
// with SIGPIPE; an interrupted send is made again.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/libossvc/sockets.h"

// 0 once every character of `message` (without its NUL) was handed to the socket, else the
// system's error number.
inline int epm_send_all(int socket, const char* message) {
    std::size_t left = std::strlen(message);
    while (left > 0) {
        const ssize_t sent = ::send(socket, message, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return WSAGetLastError();
        }
        message += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return 0;
}
