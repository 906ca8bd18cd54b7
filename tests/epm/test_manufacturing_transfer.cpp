// "EPM-send-to-oramfg": the publish request on the wire of a bridge on the loopback
// interface (escaped in the later release, as written in the earlier one), the exchange
// file of "-export", the transfer form marked, the bridge's address when it is not
// "host:port", a long transfer mode, a process without targets or without references; and
// a failed export, a counter held by another login, a form that cannot be saved (given
// back unlocked) and an unreachable bridge, after which nothing is marked or sent and the
// failure is the result.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "handler_message.h"
#include "loopback_peer.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/preferences.h"
#include "platform/control/recorders.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 919006;
#if WF_RELEASE9
constexpr bool kRelease9 = true;
constexpr int kNoReferences = 33131;
#else
constexpr bool kRelease9 = false;
constexpr int kNoReferences = 33135;
#endif

// The request as the template makes it, each placeholder given as the request carries it.
std::string request(const std::string& host, const std::string& port, const std::string& proxy,
                    const std::string& site, const std::string& item, const std::string& data) {
    const std::string hats = kRelease9 ? "^^" : "%5E%5E";
    return "POST http://" + host + ":" + port + "/" + proxy +
           "/controller/publish?publisher=test&type=bomExtract&class=test&source_attr_names=sourceSid" + hats +
           "itemId" + hats + "additionalArgs&source_attr_values=" + site + hats + item + hats + data +
           "&output=xml HTTP/1.1\nHost: " + host + "\nConnection: keep-Alive\nCache-Control: no-cache\n\n";
}

// "127.0.0.1" as the later release carries it.
std::string carried_host() { return kRelease9 ? "127.0.0.1" : "127%2E0%2E0%2E1"; }

// Letters and digits stay, a blank is "+", any other byte an escape; what does not fit
// whole into the buffer is dropped.
TEST(UrlEscape, KeepsLettersAndDigitsAndCutsAtAWholeEscape) {
    const struct {
        std::string text;
        std::size_t size;
        std::string escaped;
    } cases[] = {
        {"Latest Working", 100, "Latest+Working"},
        {"a.b/c=d,e^f", 100, "a%2Eb%2Fc%3Dd%2Ce%5Ef"},
        {"\xE9\x01", 100, "%E9%01"},
        {std::string(150, 'x'), 100, std::string(99, 'x')},
        {std::string(96, 'x') + ".", 100, std::string(96, 'x') + "%2E"},
        {std::string(97, 'x') + ".y", 100, std::string(97, 'x')},
        {"ab", 2, "a"},
        {"", 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[100];
        std::memset(buffer, '#', sizeof buffer);
        url_escape(c.text.c_str(), buffer, c.size);
        EXPECT_EQ(std::string(buffer), c.escaped);
    }
}

class ManufacturingTransferTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        defineForm();
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_create("OraMfgTransferInfo", "Form", &type), 0);
        POMClass* storage = definePOMClass("OraMfgTransferInfoStorage", "POM_application_object", 0, "TEST");
        ASSERT_NE(storage, nullptr);
        ASSERT_NE(definePOMString("OverallTransferStatus", storage, 32, 0), nullptr);
        ASSERT_NE(definePOMString("TransactionId", storage, 32, 0), nullptr);
        ASSERT_TRUE(savePOMClass(storage).ok());
        ASSERT_NE(control::create_site(7, "North Site"), tag_t{0});
        control::set_site_id(7);
        ASSERT_EQ(PIE_create_transfer_mode_instance("Default", "default", "CTX_D", &mode_), 0);
        ASSERT_NE(control::define_revision_rule("Latest Working", "the latest working revision"), tag_t{0});
        part_ = stored_item("4711", {"A", "B"});
        site("vzint_proxy_name", "bridge");
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        discard_deferred_error_list(&deferred_errors);
        StateMachineTest::TearDown();
    }

    static void site(const char* name, const std::string& value) {
        control::define_preference(control::kSiteLayer, name, {value});
    }

    static tag_t form() {
        tag_t made = 0;
        EXPECT_EQ(FORM_create("transfer", "", "OraMfgTransferInfo", &made), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        return made;
    }
    static std::string value(tag_t form, const char* property) {
        char* text = nullptr;
        EXPECT_EQ(AOM_UIF_ask_value(form, property, &text), 0);
        std::string out = text != nullptr ? text : "<null>";
        SM_free(text);
        return out;
    }

    void start(const std::vector<tag_t>& targets, const std::vector<tag_t>& references) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        for (const tag_t reference : references) attachments.emplace_back(reference, EPM_reference_attachment);
        WaitingProcess started;
        ASSERT_NO_FATAL_FAILURE(startWaitingProcess("ECO-5", attachments, &started));
        work_ = started.work;
    }

    HandlerRun run(const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler("EPM-send-to-oramfg", action_message(work_, EPM_complete_action, arguments.get()));
    }

    // A bridge's address where nobody listens: a request sent there fails.
    void closedBridge() {
        ASSERT_NE(closed_.port, 0);
        site("PRODXML_vzint_host_port", closed_.designation());
    }

    tag_t mode_ = 0;
    StoredItem part_;
    tag_t work_ = 0;
    LoopbackSocket closed_;
};

TEST_F(ManufacturingTransferTest, TheRequestGoesToTheBridgeAndTheFormIsMarked) {
    const tag_t transfer = form();
    const tag_t second = form();
    ASSERT_NO_FATAL_FAILURE(start({part_.revisions[1], part_.item}, {part_.revisions[0], transfer, second}));
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
    ASSERT_TRUE(peer.ready());
    site("PRODXML_vzint_host_port", peer.designation());

    const HandlerRun result = run({"-export", "-TransferMode=Default", "-revrule=Latest Working", "-Mode=x"});

    EXPECT_EQ(result.result, 0) << result.log;
    // The undocumented argument, in lower case, and nothing else.
    EXPECT_EQ(result.stack, (Stack{{33020, 1}}));
    EXPECT_NE(result.log.find("Argument -mode=x  is not documented supported  \n"), std::string::npos);
    const std::string portText = peer.designation().substr(peer.designation().rfind(':') + 1);
    const std::string data = kRelease9 ? "transfermode=Default,revId=B,revRule=Latest Working"
                                       : "transfermode%3DDefault%2CrevId%3DB%2CrevRule%3DLatest+Working";
    const std::string sent =
        request(carried_host(), portText, "bridge", kRelease9 ? "North Site" : "North+Site", "4711", data);
    EXPECT_EQ(peer.received(), sent);
    EXPECT_EQ(result.out, kRelease9 ? "" : "\nMSG = <" + sent + ">\n");
    // The targets went into the exchange file named by the process.
    ASSERT_EQ(control::exports().size(), 1u);
    const std::string file = std::string(std::getenv("ZELK_TMP_DIR")) + "/ECO-5.prodxml";
    EXPECT_EQ(control::exports()[0].file, file);
    EXPECT_EQ(control::exports()[0].transferMode, "Default");
    EXPECT_EQ(control::exports()[0].revisionRule, "Latest Working");
    EXPECT_EQ(control::exports()[0].objects, (std::vector<tag_t>{part_.revisions[1], part_.item}));
    EXPECT_NE(result.log.find("+++INFO.Export filename is " + file + " \n"), std::string::npos);
    // Only the first transfer form is marked.
    EXPECT_EQ(value(transfer, "OverallTransferStatus"), "InProgress");
    EXPECT_EQ(value(transfer, "TransactionId"), "ORAMFG000001");
    EXPECT_EQ(value(second, "OverallTransferStatus"), "");
    EXPECT_EQ(value(second, "TransactionId"), "");
}

// What the request carries of the first target, the mode and the rule, without "-export"
// (nothing is written then).
TEST_F(ManufacturingTransferTest, TheRequestNamesTheFirstTargetAndTheOptions) {
    const std::string longMode(150, 'm');
    const std::string longArgument = "-transfermode=" + longMode;
    site("ZELK_config_rule_name", "Site Rule");
    const struct {
        const char* name;
        std::vector<tag_t> targets;
        std::vector<const char*> arguments;
        std::string item;
        std::string data;
    } cases[] = {
        {"an item, the site's rule",
         {part_.item},
         {"-transfermode=Default"},
         "4711",
         kRelease9 ? "transfermode=Default,revRule=Site Rule" : "transfermode%3DDefault%2CrevRule%3DSite+Rule"},
        {"no targets, an empty rule", {}, {"-revrule="}, "", kRelease9 ? "transfermode=" : "transfermode%3D"},
        {"a long mode, cut to what fits",
         {part_.revisions[0]},
         {longArgument.c_str(), "-revrule="},
         "4711",
         kRelease9 ? "transfermode=" + longMode + ",revId=A"
                   : "transfermode%3D" + std::string(99, 'm') + "%2CrevId%3DA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.targets, {form()}));
        LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
        ASSERT_TRUE(peer.ready());
        site("PRODXML_vzint_host_port", peer.designation());

        const HandlerRun result = run(c.arguments);

        EXPECT_EQ(result.result, 0) << result.log;
        const std::string port = peer.designation().substr(peer.designation().rfind(':') + 1);
        EXPECT_EQ(peer.received(),
                  request(carried_host(), port, "bridge", kRelease9 ? "North Site" : "North+Site", c.item, c.data));
    }
    EXPECT_TRUE(control::exports().empty());
}

// A bridge's address that is not "host:port" leaves the host and the port out of the
// request; the request still cannot reach anybody, and that is the result.
TEST_F(ManufacturingTransferTest, AnAddressWithoutHostOrPortIsNoted) {
    const tag_t transfer = form();
    ASSERT_NO_FATAL_FAILURE(start({part_.revisions[0]}, {transfer}));
    for (const char* address : {":7001", "host"}) {
        SCOPED_TRACE(address);
        site("PRODXML_vzint_host_port", address);

        const HandlerRun result = run({});

        EXPECT_EQ(result.result, 33122);
        EXPECT_EQ(result.stack, (Stack{{33122, 3}}));
        EXPECT_NE(result.log.find("Preference PRODXML_vzint_host_port is not defined properly.\n"), std::string::npos);
        if (!kRelease9) {
            EXPECT_NE(result.out.find("POST http://PROXYHOST:PROXYPORT/bridge/"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("\nHost: VZINTHOST\n"), std::string::npos);
        }
        // The form was marked before the request left.
        EXPECT_EQ(value(transfer, "OverallTransferStatus"), "InProgress");
    }
}

TEST_F(ManufacturingTransferTest, WithoutReferencesNothingIsMarkedOrSent) {
    ASSERT_NO_FATAL_FAILURE(start({part_.revisions[0]}, {}));
    ASSERT_NO_FATAL_FAILURE(closedBridge());

    const HandlerRun result = run({});

    EXPECT_EQ(result.result, kNoReferences);
    EXPECT_EQ(result.stack, Stack{});
}

// After a failed step the number is not drawn, the form not marked and nothing sent: the
// first failure is the result.
TEST_F(ManufacturingTransferTest, AfterAFailureNothingIsMarkedOrSent) {
    const struct {
        const char* name;
        const char* operation;  // a fault switch, or null for a counter held by another login
        int result;
    } cases[] = {
        {"a failed export", "PIE_session_export_objects", kInjected},
        {"a held counter", nullptr, platform::codes::kLockedByOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        discard_deferred_error_list(&deferred_errors);
        const tag_t transfer = form();
        // A target of its own: the earlier case's process still holds its targets.
        ASSERT_NO_FATAL_FAILURE(start({stored_item(c.name, {"A"}).revisions[0]}, {transfer}));
        ASSERT_NO_FATAL_FAILURE(closedBridge());
        tag_t counter = 0;
        int other = 0;
        const int mine = control::current_session();
        if (c.operation != nullptr) {
            control::fail_next_calls(c.operation, 1, kInjected);
        } else {
            char* first = nullptr;
            ASSERT_EQ(next_counter_value("1,1,999999", "VZOMFG1", &first), 0);
            SM_free(first);
            int classId = 0;
            int count = 0;
            tag_t* all = nullptr;
            ASSERT_EQ(POM_class_id_of_class("ZelkNextId", &classId), 0);
            ASSERT_EQ(POM_instances_of_class(classId, 0, &count, &all), 0);
            ASSERT_EQ(count, 1);
            counter = all[0];
            SM_free(all);
            other = control::start_session("bob");
            ASSERT_NE(other, 0);
            ASSERT_EQ(POM_refresh_instances_any_class(1, &counter, 1), 0);
            ASSERT_TRUE(control::switch_session(mine));
        }

        const HandlerRun result = run({"-export"});

        if (other != 0) {
            ASSERT_TRUE(control::end_session(other));
        }
        control::clear_faults();
        EXPECT_EQ(result.result, c.result);
        for (const auto& [code, severity] : result.stack) EXPECT_NE(code, 33122);
        EXPECT_EQ(value(transfer, "OverallTransferStatus"), "");
        ASSERT_NE(deferred_errors, nullptr);
        const auto* record = static_cast<EPM_deferred_error_s*>(vector_at(deferred_errors, 0));
        EXPECT_EQ(record->error_code, 22100);
        EXPECT_STREQ(record->strings[0], "EPM_send_to_oramfg");
    }
}

// A transfer form whose own save fails keeps nothing of the marking and is not left locked:
// another login can lock it at once. Nothing is sent: the failure is the result.
TEST_F(ManufacturingTransferTest, AFormThatCannotBeSavedIsNotLeftLocked) {
    const tag_t transfer = form();
    ASSERT_NO_FATAL_FAILURE(start({part_.revisions[0]}, {transfer}));
    // A request sent would fail with a code of its own.
    ASSERT_NO_FATAL_FAILURE(closedBridge());
    // The counter exists already: the run saves it once, then the form.
    char* number = nullptr;
    ASSERT_EQ(next_counter_value("1,1,999999", "VZOMFG1", &number), 0);
    SM_free(number);
    control::fail_calls_after("save", 1, 1, kInjected);

    const HandlerRun result = run({});

    control::clear_faults();
    EXPECT_EQ(result.result, kInjected);
    EXPECT_EQ(result.stack, (Stack{{kInjected, 3}}));
    // The run drew its number: what failed was the form's save.
    ASSERT_EQ(next_counter_value("1,1,999999", "VZOMFG1", &number), 0);
    EXPECT_STREQ(number, "000003");
    SM_free(number);
    EXPECT_EQ(value(transfer, "OverallTransferStatus"), "");
    const int mine = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);
    EXPECT_EQ(AOM_refresh(transfer, 1), 0);
    EXPECT_EQ(AOM_refresh(transfer, 0), 0);
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));
}

// A bridge that does not take the request is the result; the form is marked already.
TEST_F(ManufacturingTransferTest, AnUnreachableBridgeIsTheResult) {
    const tag_t transfer = form();
    ASSERT_NO_FATAL_FAILURE(start({part_.revisions[0]}, {transfer}));
    ASSERT_NO_FATAL_FAILURE(closedBridge());

    const HandlerRun result = run({});

    EXPECT_EQ(result.result, 33122);
    EXPECT_EQ(result.stack, (Stack{{33122, 3}}));
    EXPECT_EQ(value(transfer, "OverallTransferStatus"), "InProgress");
    EXPECT_EQ(value(transfer, "TransactionId"), "ORAMFG000001");
}

}  // namespace
