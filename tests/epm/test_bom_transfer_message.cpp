// The BOM-transfer message sent over SOAP to a peer on the loopback interface: what goes on
// the wire, a request id cut to its width, markup and absent texts, no endpoint, a refused
// connection, a binding without its context, the context a binding owns, the messages'
// ownership, and a peer that hangs up early. The earlier release has no SOAP client.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdsoap2.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "epm/code/bom_transfer_soap_client.h"
#include "epm/include/epm_bom_transfer.h"
#include "loopback_peer.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"

namespace {

namespace control = platform::control;

constexpr std::time_t kNow = 1700000000;

using epm_test::LoopbackPeer;
using epm_test::LoopbackSocket;

// The part of a request between the body's tags.
std::string body_of(const std::string& request) {
    const std::string open = "<SOAP-ENV:Body>";
    const size_t from = request.find(open);
    const size_t to = request.find("</SOAP-ENV:Body>");
    if (from == std::string::npos || to == std::string::npos) return "<no body>";
    return request.substr(from + open.size(), to - from - open.size());
}

class BomTransferMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::fix_clock(kNow);
    }
};

TEST_F(BomTransferMessageTest, OneRequestGoesOutAsAOneWayPost) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.ready());
    const std::string endpoint = peer.endpoint();

    EXPECT_EQ(EPM_duravo_send_soap_message(endpoint.c_str(), "assembly-export", "PRT-100/A", "site-one", "site-two",
                                           "level=2"),
              0);

    const std::string& request = peer.received();
    EXPECT_EQ(request.rfind("POST /transfer/in HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nSOAPAction: \"bom-transfer-op\"\r\n"), std::string::npos) << request;
    EXPECT_EQ(body_of(request),
              "<ns3:BOM-transfer-request>"
              "<ns3:request-id>1700000000_assem</ns3:request-id>"
              "<ns3:operation type=\"BOMTransfer\" subtype=\"Extract\">"
              "<ns3:identifier>PRT-100/A</ns3:identifier>"
              "<ns3:source>site-one</ns3:source>"
              "<ns3:destination>site-two</ns3:destination>"
              "<ns3:user-data></ns3:user-data>"
              "<ns3:operation-data>level=2</ns3:operation-data>"
              "</ns3:operation>"
              "</ns3:BOM-transfer-request>");
}

TEST_F(BomTransferMessageTest, RequestIdIsTheTimeAndTheNameCutTo16Characters) {
    const struct {
        const char* name;
        const char* requestId;
    } cases[] = {
        {"abcdefghijklmnopqrst", "1700000000_abcde"},
        {"ab", "1700000000_ab"},
        {"", "1700000000_"},
        {nullptr, "1700000000_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        LoopbackPeer peer;
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(EPM_duravo_send_soap_message(peer.endpoint().c_str(), c.name, "i", "s", "d", "o"), 0);
        const std::string expected = std::string("<ns3:request-id>") + c.requestId + "</ns3:request-id>";
        EXPECT_NE(body_of(peer.received()).find(expected), std::string::npos) << body_of(peer.received());
    }
}

TEST_F(BomTransferMessageTest, MarkupArrivesEscapedAndAbsentTextsArriveEmpty) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.ready());

    EXPECT_EQ(EPM_duravo_send_soap_message(peer.endpoint().c_str(), "n", "a<b>&\"c'", nullptr, nullptr,
                                           "</ns3:operation-data><evil/>"),
              0);

    EXPECT_EQ(body_of(peer.received()),
              "<ns3:BOM-transfer-request>"
              "<ns3:request-id>1700000000_n</ns3:request-id>"
              "<ns3:operation type=\"BOMTransfer\" subtype=\"Extract\">"
              "<ns3:identifier>a&lt;b&gt;&amp;\"c'</ns3:identifier>"
              "<ns3:source></ns3:source>"
              "<ns3:destination></ns3:destination>"
              "<ns3:user-data></ns3:user-data>"
              "<ns3:operation-data>&lt;/ns3:operation-data&gt;&lt;evil/&gt;</ns3:operation-data>"
              "</ns3:operation>"
              "</ns3:BOM-transfer-request>");
}

TEST_F(BomTransferMessageTest, AttributeValuesArriveEscaped) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.ready());
    const std::string endpoint = peer.endpoint();
    BOMTransferSoapBinding binding;
    binding.endpoint = endpoint.c_str();
    _ns3__operation operation;
    operation.type = "a\"b<c&d";
    _ns3__BOM_transfer_request request;
    request.operation = &operation;

    EXPECT_EQ(binding.bom_transfer_op(&request), 0);

    // Without a subtype no attribute of that name is written, not even an empty one.
    EXPECT_NE(body_of(peer.received()).find("<ns3:operation type=\"a&quot;b&lt;c&amp;d\">"), std::string::npos)
        << body_of(peer.received());
}

TEST_F(BomTransferMessageTest, NoEndpointSendsNothingAndAnswers0) {
    for (const char* endpoint : {"", static_cast<const char*>(nullptr)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(EPM_duravo_send_soap_message(endpoint, "n", "i", "s", "d", "o"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(BomTransferMessageTest, RefusedConnectionAnswersTheRuntimeErrorAndLeavesTheErrorStackAlone) {
    // A bound port nobody listens on refuses the connection.
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 919001);
    const std::vector<int> before = control::error_codes();

    testing::internal::CaptureStderr();
    EXPECT_EQ(EPM_duravo_send_soap_message(closed.endpoint().c_str(), "n", "i", "s", "d", "o"), SOAP_TCP_ERROR);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_NE(printed.find("SOAP"), std::string::npos) << printed;
    EXPECT_NE(printed.find("onnect"), std::string::npos) << printed;
    EXPECT_EQ(control::error_codes(), before);
}

TEST_F(BomTransferMessageTest, BindingWithoutContextAnswers15AndSendsNothing) {
    BOMTransferSoapBinding binding;
    soap* own = binding.context;
    ASSERT_NE(own, nullptr);
    // As a binding whose runtime could not make a context.
    binding.context = nullptr;
    _ns3__operation operation;
    _ns3__BOM_transfer_request request;
    request.operation = &operation;

    EXPECT_EQ(binding.bom_transfer_op(&request), 15);

    binding.context = own;
}

// Hooks a counter into the context as a plug-in, the way the runtime's registration does:
// the runtime calls its delete hook when it finishes the context, and frees the record.
void count_finishes(soap* context, int* counter) {
    auto* plugin = static_cast<soap_plugin*>(std::malloc(sizeof(soap_plugin)));
    ASSERT_NE(plugin, nullptr);
    plugin->next = context->plugins;
    plugin->id = "wf-finish-counter";
    plugin->data = counter;
    plugin->fcopy = nullptr;
    plugin->fdelete = [](soap*, soap_plugin* self) { ++*static_cast<int*>(self->data); };
    context->plugins = plugin;
}

TEST_F(BomTransferMessageTest, ABindingOwnsOneContextFromConstructionToDeletion) {
    int finished = 0;
    auto* binding = new BOMTransferSoapBinding;
    ASSERT_NE(binding->context, nullptr);
    EXPECT_NE(binding->context->namespaces, nullptr);
    EXPECT_STREQ(binding->endpoint, "http://localhost:7001/hubgate/controller/write-to-jms");
    ASSERT_NO_FATAL_FAILURE(count_finishes(binding->context, &finished));

    delete binding;

    // Finished once and freed (a second release or a leak would show under the sanitizers).
    EXPECT_EQ(finished, 1);
}

// A request and its operation are values the caller fills: destroying either leaves
// alone what it points at, which the caller still owns.
TEST_F(BomTransferMessageTest, DestroyingTheMessagesLeavesTheCallersObjectsAlone) {
    struct Case {
        const char* name;
        bool optionalTexts;
    };
    for (const Case c : {Case{"null optional texts", false}, Case{"optional texts of the caller", true}}) {
        SCOPED_TRACE(c.name);
        std::string userData = "user data";
        std::string operationData = "operation data";
        auto* operation = new _ns3__operation;
        EXPECT_EQ(operation->type_id(), 8);
        EXPECT_TRUE(operation->destination.empty());
        EXPECT_EQ(operation->user_data, nullptr);
        EXPECT_EQ(operation->operation_data, nullptr);
        if (c.optionalTexts) {
            operation->user_data = &userData;
            operation->operation_data = &operationData;
        }
        auto* request = new _ns3__BOM_transfer_request;
        EXPECT_EQ(request->type_id(), 7);
        EXPECT_TRUE(request->request_id.empty());
        request->operation = operation;

        delete request;
        EXPECT_TRUE(operation->destination.empty());
        delete operation;

        EXPECT_EQ(userData, "user data");
        EXPECT_EQ(operationData, "operation data");
    }
}

TEST_F(BomTransferMessageTest, APeerThatHangsUpEarlyFailsTheSendAndNotTheProcess) {
    LoopbackPeer peer(LoopbackPeer::Mode::kHangUp);
    ASSERT_TRUE(peer.ready());
    // More than the sockets can hold, so that the client is still writing after the reset.
    const std::string data(16 * 1024 * 1024, 'x');

    testing::internal::CaptureStderr();
    const int result = EPM_duravo_send_soap_message(peer.endpoint().c_str(), "n", "i", "s", "d", data.c_str());
    (void)testing::internal::GetCapturedStderr();

    EXPECT_NE(result, 0);
}

// The sender waits for the peer: while it waits, another process can write to the store
// when only the engine's frames are open (they commit before the send), and cannot when a
// caller's markpoint is open, whose rollback still undoes everything since it.
TEST_F(BomTransferMessageTest, ThePeerIsReachedWithTheEnginesFramesCommittedAndACallersMarkKept) {
    struct Case {
        const char* name;
        bool frame;
        const char* storeSeenByPeer;
    };
    const Case cases[] = {{"the engine's frame", true, "free"}, {"a caller's markpoint", false, "held"}};
    char pattern[] = "/tmp/wf_transfer_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + (c.frame ? "frame" : "mark") + ".db";
        ASSERT_EQ(control::open_store(file.c_str()), 0);
        std::string seen = "not connected";
        // Another connection on the file stands for another process wanting to write.
        LoopbackPeer peer(LoopbackPeer::Mode::kHttpRequest, [&] {
            sqlite3* other = nullptr;
            const bool free = sqlite3_open(file.c_str(), &other) == SQLITE_OK &&
                              sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(other);
            seen = free ? "free" : "held";
        });
        ASSERT_TRUE(peer.ready());
        int mark = 0;
        ASSERT_EQ(c.frame ? POM_place_frame_markpoint(&mark) : POM_place_markpoint(&mark), 0);
        // More than the sockets hold, so that the send is still waiting for the peer to
        // read while the peer looks at the store.
        const std::string data(8 * 1024 * 1024, 'x');
        EXPECT_EQ(EPM_duravo_send_soap_message(peer.endpoint().c_str(), "n", "i", "s", "d", data.c_str()), 0);
        (void)peer.received();
        EXPECT_EQ(seen, c.storeSeenByPeer);
        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        control::reset_world();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

#endif  // !WF_RELEASE9
