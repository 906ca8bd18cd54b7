// One text message over a fresh TCP connection to a peer on the loopback interface: the
// exact bytes, a refused connection, a reply read in part, a large message to a slow
// reader, a peer that hangs up early, and the store left free while the peer is waited for.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "loopback_peer.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"

namespace {

namespace control = platform::control;
using epm_test::LoopbackPeer;
using epm_test::LoopbackSocket;

class SocketMessage : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::reset_errors();
    }
};

TEST_F(SocketMessage, TheTextGoesOutAsItIs) {
    const std::string texts[] = {"", "one line", std::string("no NUL\nno line end added\t<&>")};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(send_socket_message(text.c_str(), peer.designation().c_str(), 0), 0);
        EXPECT_EQ(peer.received(), text);
        EXPECT_TRUE(peer.endSeen());
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(SocketMessage, ARefusedConnectionIs33122AndTheConnectionErrorGoes) {
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 919001);

    EXPECT_EQ(send_socket_message("x", closed.designation().c_str(), 1), 33122);

    EXPECT_EQ(control::error_codes(), (std::vector<int>{919001, 33122}));
}

// With the reply asked for, the connection stays until the peer answers or ends: a long
// answer is read in part, and a peer that closes without a word is no failure.
TEST_F(SocketMessage, AReplyIsAwaitedAndReadInPart) {
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {{"600 bytes", std::string(600, 'r')}, {"no answer", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer::Options options;
        options.reply = LoopbackPeer::Reply{c.reply, 5};
        LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd, options);
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(send_socket_message("hello", peer.designation().c_str(), 1), 0);
        EXPECT_EQ(peer.received(), "hello");
        EXPECT_FALSE(peer.endBeforeReply());
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(SocketMessage, ALargeMessageArrivesWholeAtASlowReader) {
    std::string text(4 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>('a' + (i / 4096) % 26);
    LoopbackPeer::Options options;
    options.slowReader = true;
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd, options);
    ASSERT_TRUE(peer.ready());

    EXPECT_EQ(send_socket_message(text.c_str(), peer.designation().c_str(), 0), 0);

    EXPECT_EQ(peer.received().size(), text.size());
    EXPECT_TRUE(peer.received() == text);
}

TEST_F(SocketMessage, APeerThatHangsUpEarlyIs33123AndNoSignal) {
    LoopbackPeer peer(LoopbackPeer::Mode::kHangUp);
    ASSERT_TRUE(peer.ready());
    // More than the sockets can hold, so that the sender is still writing after the reset.
    const std::string text(16 * 1024 * 1024, 'x');

    EXPECT_EQ(send_socket_message(text.c_str(), peer.designation().c_str(), 0), 33123);

    ASSERT_FALSE(control::error_stack().empty());
    EXPECT_EQ(control::error_stack().back().code, 33123);
}

// The sender waits for the peer with the engine's frames committed: meanwhile another
// process can write to the store.
TEST_F(SocketMessage, ThePeerIsWaitedForWithTheStoreFree) {
    char pattern[] = "/tmp/wf_socket_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/store.db";
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    std::string seen = "not connected";
    LoopbackPeer::Options options;
    // The sender waits for the answer, which comes only after the look at the store.
    options.reply = LoopbackPeer::Reply{"ok", 11};
    options.onAccept = [&] {
        sqlite3* other = nullptr;
        const bool free = sqlite3_open(file.c_str(), &other) == SQLITE_OK &&
                          sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(other);
        seen = free ? "free" : "held";
    };
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd, options);
    ASSERT_TRUE(peer.ready());
    int mark = 0;
    ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);

    EXPECT_EQ(send_socket_message("to the peer", peer.designation().c_str(), 1), 0);

    EXPECT_EQ(peer.received(), "to the peer");
    EXPECT_EQ(seen, "free");
    bool changed = false;
    EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    control::reset_world();
    std::filesystem::remove_all(pattern);
}

}  // namespace
