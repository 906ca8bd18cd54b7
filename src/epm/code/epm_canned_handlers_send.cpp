// One text message to an outside service over a fresh TCP connection (see
// epm_canned_handlers.h). The whole text goes out however the peer reads it, and a failure
// midway is a failure: a message cut short must not pass for sent.

#include "epm/code/epm_canned_handlers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "epm/code/epm_socket_send.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/sockets.h"
#include "platform/libzelk/connect.h"

namespace {

constexpr int kNoConnection = 33122;
constexpr int kSendFailed = 33123;
// What the connection function stores when it cannot connect; 33122 says it for us.
constexpr int kConnectFailed = 91055;
// The reply is read once into a buffer of this size, its last byte kept for the NUL.
constexpr std::size_t kReplySize = 512;

int send_failed(int error) { return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, kSendFailed, std::strerror(error)); }

// One reply of the peer, or its end; the content is not kept. 0 or the error number.
int await_reply(int socket) {
    char reply[kReplySize] = {};
    while (::recv(socket, reply, kReplySize - 1, 0) < 0) {
        if (errno != EINTR) return WSAGetLastError();
    }
    return 0;
}

int exchange(const char* message, const char* endpoint, char reply) {
    int socket = -1;
    if (connectToServer(endpoint, &socket) != 0 || socket < 0) {
        if (ERROR_store_ask_last_ifail() == kConnectFailed) ERROR_store_forget_last_error(kConnectFailed);
        if (socket >= 0) ::close(socket);
        return ERROR_store(ERROR_SEVERITY_ERROR, kNoConnection);
    }
    if (const int error = epm_send_all(socket, message); error != 0) {
        ::close(socket);
        return send_failed(error);
    }
    int result = 0;
    if (reply != 0) {
        if (const int error = await_reply(socket); error != 0) result = send_failed(error);
    }
    (void)::shutdown(socket, SHUT_WR);
    ::close(socket);
    return result;
}

}  // namespace

int send_socket_message(const char* message, const char* endpoint, char reply) {
    // The peer is waited for: no write lock of the store is held meanwhile, and a store
    // that cannot keep the action's work for the wait sends nothing.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) return wait.code();
    const int result = exchange(message != nullptr ? message : "", endpoint, reply);
    // A take-up that fails outweighs how the send went: the action's work is gone, and
    // nothing the caller does next may stand on it. The send's own code, if any, stays
    // beneath the store's on the stack.
    if (const int code = wait.resume(); code != 0) return code;
    return result;
}
