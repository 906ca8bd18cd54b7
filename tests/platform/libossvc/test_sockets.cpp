// The sockets doors: the connection function against a listener on the loopback
// interface, the start and end of the sockets layer with their fault switches, and the
// pause that tests record instead of waiting.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "epm/loopback_peer.h"
#include "platform/control/control.h"
#include "platform/libossvc/sockets.h"
#include "platform/libzelk/connect.h"

namespace {

namespace control = platform::control;
// Each test starts from a reset control world and then checks returned codes against what the
// error store or the sleep recorder holds. connectToServer gets a listening peer for the good path
// and a refusing socket for failures, and it stores the code it returns. The sockets layer
// differs: its injected codes are returned but not stored.
constexpr int kInjected = 990136;

TEST(ConnectToServer, ConnectsOrSaysWhyWithTheSocketLeftUnset) {
    control::reset_world();
    epm_test::LoopbackPeer peer(epm_test::LoopbackPeer::Mode::kUntilEnd);
    ASSERT_TRUE(peer.ready());
    int socket = -1;
    ASSERT_EQ(connectToServer(peer.designation().c_str(), &socket), 0);
    ASSERT_GE(socket, 0);
    // MSG_NOSIGNAL turns a write to a closed connection into a failed return, where SIGPIPE would
    // end the whole test program.
    ASSERT_EQ(::send(socket, "job", 3, MSG_NOSIGNAL), 3);
    // Closing the sending side marks the end of the stream after the three bytes.
    ASSERT_EQ(::shutdown(socket, SHUT_WR), 0);
    ::close(socket);
    EXPECT_EQ(peer.received(), "job");
    EXPECT_TRUE(control::error_codes().empty());

    epm_test::LoopbackSocket refusing;
    // The table rows keep pointers into this string, so it has to outlive them.
    const std::string refused = refusing.designation();
    const struct {
        const char* label;
        const char* designation;
        const char* fault;
        int code;
    } cases[] = {
        {"refused", refused.c_str(), nullptr, 91055},
        {"no port", "127.0.0.1", nullptr, 91055},
        {"port not a number", "127.0.0.1:http", nullptr, 91055},
        {"empty", "", nullptr, 91055},
        {"null", nullptr, nullptr, 91055},
        {"fault switch", refused.c_str(), "connect", kInjected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        // Any value other than -1 would do here: it shows that the function itself resets the
        // socket on failure.
        socket = 7;
        EXPECT_EQ(connectToServer(c.designation, &socket), c.code);
        EXPECT_EQ(socket, -1);
        // The whole list is compared, so a failure must store its code exactly once.
        EXPECT_EQ(control::error_codes(), std::vector<int>{c.code});
    }
}

TEST(SocketsLayer, StartsAndEndsUnlessTheSwitchSaysOtherwise) {
    control::reset_world();
    EXPECT_EQ(WSAStartup(2, nullptr), 0);
    EXPECT_EQ(WSACleanup(), 0);
    control::fail_next_calls("sockets.start", 1, kInjected);
    control::fail_next_calls("sockets.cleanup", 1, kInjected);
    EXPECT_EQ(WSAStartup(2, nullptr), kInjected);
    EXPECT_EQ(WSACleanup(), kInjected);
    // Each switch covered one call, so the layer starts normally again.
    EXPECT_EQ(WSAStartup(2, nullptr), 0);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST(Pause, RecordedPausesReturnAtOnce) {
    control::reset_world();
    // Recording has to be on before the first pause, or the 3600 below would hold the test for an
    // hour.
    control::record_sleeps(true);
    EXPECT_EQ(POSIX_sleep(5), 0);
    EXPECT_EQ(POSIX_sleep(3600), 0);
    EXPECT_EQ(control::recorded_sleeps(), (std::vector<unsigned>{5, 3600}));
    control::reset_world();
    EXPECT_TRUE(control::recorded_sleeps().empty());
    EXPECT_EQ(POSIX_sleep(0), 0);
}

}  // namespace
