// A named counter is held no longer than its draw, also by an action that then waits for
// a peer: "EPM-send-to-oramfg" draws the transaction number and sends to the bridge. Two
// such actions of two processes on one store, the second while the first waits, both
// succeed with numbers of their own, and the bridge receives exactly their messages; a
// number drawn by an action that then fails is never handed out again. A counter that
// another login holds is refused with its name, and one that cannot be looked up fails the
// draw rather than making a second counter.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "loopback_peer.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr const char* kCounter = "VZOMFG1";
constexpr int kInjected = 919006;

// A handler after the send that fails until the test lets it pass.
bool& refusing() {
    static bool refuse = false;
    return refuse;
}
int test_refuse_after_sending(EPM_action_message_s) { return refusing() ? kInjected : 0; }

// A pipe from one process to another, for short texts: the test and its forked child each
// hold the end they use. A wait for a text is bounded by what a loaded machine may need.
class Pipe {
public:
    Pipe() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void send(const std::string& text) { (void)!::write(fds_[1], text.data(), text.size()); }
    // What came, at most one write's worth; empty when nothing came within two minutes or
    // the writers are gone.
    std::string receive() {
        pollfd p{fds_[0], POLLIN, 0};
        char buffer[256];
        const ssize_t n = ::poll(&p, 1, 120000) == 1 ? ::read(fds_[0], buffer, sizeof buffer) : 0;
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // The receiver lets go of the sending end, so that a sender that ends is seen at once.
    void receiveOnly() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

class CounterDrawDuringWaitTest : public StateMachineTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        static const bool registered =
            EPM_register_action_handler("test-refuse-after-sending", "test",
                                        reinterpret_cast<const void*>(&test_refuse_after_sending)) == 0;
        ASSERT_TRUE(registered);
        refusing() = false;
        addTemplateType("EPMDoTaskTemplate");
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
        tag_t mode = 0;
        ASSERT_EQ(PIE_create_transfer_mode_instance("Default", "default", "CTX_D", &mode), 0);
        ASSERT_NE(control::define_revision_rule("Latest Working", "the latest working revision"), tag_t{0});
        site("vzint_proxy_name", "bridge");
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        StateMachineTest::TearDown();
        ::unsetenv("WF_STORE_SYNC");
    }

    static void site(const char* name, const std::string& value) {
        control::define_preference(control::kSiteLayer, name, {value});
    }

    // The task "work" of a new process whose target is a revision of item `id` and whose
    // reference is a transfer form of its own; "work" completes by sending to the bridge
    // (and then by `after`, if given) once the test triggers it.
    struct Transfer {
        tag_t work = 0;
        tag_t form = 0;
    };
    Transfer transfer(const char* id, const char* after = nullptr) {
        Transfer made;
        EXPECT_EQ(FORM_create("transfer", "", "OraMfgTransferInfo", &made.form), 0);
        EXPECT_EQ(AOM_save(made.form), 0);
        EXPECT_EQ(AOM_unlock(made.form), 0);
        EPMTaskTemplate* root = writeTemplate(id);
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        addRule(work, EPM_complete_action, "test-hold");
        addHandler(work, EPM_complete_action, "EPM-send-to-oramfg");
        if (after != nullptr) addHandler(work, EPM_complete_action, after);
        hold_released() = false;
        const tag_t process = createProcess(root, id,
                                            {{stored_item(id, {"A"}).revisions[0], EPM_target_attachment},
                                             {made.form, EPM_reference_attachment}});
        hold_released() = true;
        EXPECT_NE(process, tag_t{0});
        if (process != 0) made.work = tasksOf(process).at("work");
        control::reset_errors();
        return made;
    }

    // The form's transaction id as committed (a form keeps its values in an object of its
    // own, which it refers to).
    std::string transactionId(tag_t form) const {
        const std::string tag = std::to_string(form);
        const std::vector<std::string> rows = file_.committed(
            "SELECT v.sval FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'TransactionId' AND (v.tag = " +
            tag + " OR v.tag IN (SELECT tval FROM value WHERE tag = " + tag + "))");
        return rows.size() == 1 ? rows.front().substr(0, rows.front().size() - 1) : "<none>";
    }
    // The counters of the name, as committed: their numbers.
    std::vector<std::string> counters() const {
        return file_.committed(
            "SELECT n.ival FROM value v JOIN attr a ON a.id = v.attr_id JOIN value n ON n.tag = v.tag JOIN attr b "
            "ON b.id = n.attr_id AND b.name = 'next_id' JOIN object o ON o.tag = v.tag WHERE a.name = 'name' AND "
            "v.sval = '" + std::string(kCounter) + "' AND o.state = 0");
    }
    static std::string draw() {
        char* text = nullptr;
        const int code = next_counter_value("1,1,999999", kCounter, &text);
        const std::string drawn = std::to_string(code) + " " + (text != nullptr ? text : "<null>");
        SM_free(text);
        return drawn;
    }
    // Which of the items each message names, in the order they came.
    static std::vector<std::string> itemsOf(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& items) {
        std::vector<std::string> named;
        for (const std::string& message : messages)
            for (const std::string& item : items)
                if (message.find("^" + item + "^") != std::string::npos ||
                    message.find("%5E" + item + "%5E") != std::string::npos)
                    named.push_back(item);
        return named;
    }

    StoreFile file_;
};

// The first action draws and waits for the bridge (held at its connection, in a process of
// its own); the second, started meanwhile, draws, sends and completes; then the first goes
// on. Both complete with numbers of their own, one counter stands, and the bridge received
// both messages. The first round's action makes the counter, the second's finds it.
TEST_F(CounterDrawDuringWaitTest, TwoActionsDrawingOneCounterWhileOneWaitsBothSucceed) {
    for (const bool counterStood : {false, true}) {
        SCOPED_TRACE(counterStood ? "the counter stood" : "no counter yet");
        const std::string first = counterStood ? "FIRSTB" : "FIRSTA";
        const std::string second = counterStood ? "SECONDB" : "SECONDA";
        const Transfer waiting = transfer(first.c_str());
        const Transfer meanwhile = transfer(second.c_str());
        // The first action, in a child that learns the bridge's address once it runs and
        // pauses as it connects to the bridge. The bridge is made after the fork: a child
        // forked while the bridge's thread runs may inherit a lock that thread held.
        Pipe address, paused, go;
        ChildProcess child;
        child.start(
            [&] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                site("PRODXML_vzint_host_port", address.receive());
                control::at_store_call("connect", 1, [&] {
                    paused.send("p");
                    (void)go.receive();
                });
            },
            [&] { return std::to_string(EPM_trigger_action(waiting.work, EPM_complete_action, "")); });
        paused.receiveOnly();
        LoopbackPeer bridge(LoopbackPeer::Mode::kUntilEnd, {}, 2);
        ASSERT_TRUE(bridge.ready());
        site("PRODXML_vzint_host_port", bridge.designation());
        address.send(bridge.designation());
        ASSERT_EQ(paused.receive(), "p") << child.finish();
        const int answer = EPM_trigger_action(meanwhile.work, EPM_complete_action, "");
        go.send("g");
        EXPECT_EQ(child.finish(), "0");
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());

        const int base = counterStood ? 2 : 0;
        char expected[2][16];
        std::snprintf(expected[0], sizeof expected[0], "ORAMFG%06d", base + 1);
        std::snprintf(expected[1], sizeof expected[1], "ORAMFG%06d", base + 2);
        EXPECT_EQ(transactionId(waiting.form), expected[0]);
        EXPECT_EQ(transactionId(meanwhile.form), expected[1]);
        EXPECT_EQ(counters(), std::vector<std::string>{std::to_string(base + 2) + "|"});
        EXPECT_EQ(itemsOf(bridge.messages(), {first, second}), (std::vector<std::string>{second, first}));
    }
}

// An action that drew and sent fails afterwards: nothing of it is kept but its number, which
// the action given again does not draw a second time.
TEST_F(CounterDrawDuringWaitTest, ANumberDrawnByAnActionThatFailedAfterItsWaitIsNeverHandedOutAgain) {
    const Transfer failing = transfer("ITEM", "test-refuse-after-sending");
    LoopbackPeer bridge(LoopbackPeer::Mode::kUntilEnd, {}, 2);
    ASSERT_TRUE(bridge.ready());
    site("PRODXML_vzint_host_port", bridge.designation());
    refusing() = true;

    EXPECT_NE(EPM_trigger_action(failing.work, EPM_complete_action, ""), 0);
    EXPECT_EQ(transactionId(failing.form), "<none>");
    EXPECT_EQ(counters(), std::vector<std::string>{"1|"});

    refusing() = false;
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(failing.work, EPM_complete_action, ""), 0);
    EXPECT_EQ(transactionId(failing.form), "ORAMFG000002");
    EXPECT_EQ(draw(), "0 000003");
    EXPECT_EQ(bridge.messages().size(), 2u);
}

// Another login holds the counter: the draw is refused with the counter's uid, which the
// message names.
TEST_F(CounterDrawDuringWaitTest, ACounterHeldByAnotherLoginIsRefusedByName) {
    ASSERT_EQ(draw(), "0 000001");
    int classId = 0;
    int count = 0;
    tag_t* all = nullptr;
    ASSERT_EQ(POM_class_id_of_class("ZelkNextId", &classId), 0);
    ASSERT_EQ(POM_instances_of_class(classId, 0, &count, &all), 0);
    ASSERT_EQ(count, 1);
    const tag_t counter = all[0];
    SM_free(all);
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_uid(counter, &uid), 0);
    const std::string name = uid;
    SM_free(uid);
    const int mine = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);
    ASSERT_EQ(POM_refresh_instances_any_class(1, &counter, 1), 0);
    ASSERT_TRUE(control::switch_session(mine));
    control::reset_errors();

    EXPECT_EQ(draw(), std::to_string(platform::codes::kLockedByOther) + " 000000");

    const std::vector<control::StoredError> stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, platform::codes::kLockedByOther);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{name});
    char* message = nullptr;
    ASSERT_EQ(EMH_ask_error_text(platform::codes::kLockedByOther, &message), 0);
    EXPECT_NE(std::string(message).find(name), std::string::npos) << message;
    SM_free(message);
    ASSERT_TRUE(control::end_session(other));
}

// A lookup of the counters that fails is the draw's failure: no second counter is made,
// and the counter stands where it stood.
TEST_F(CounterDrawDuringWaitTest, ACounterThatCannotBeLookedUpFailsTheDraw) {
    ASSERT_EQ(draw(), "0 000001");
    for (const char* operation : {"refresh", "read"}) {
        SCOPED_TRACE(operation);
        control::reset_errors();
        control::fail_next_calls(operation, 1, kInjected);

        EXPECT_EQ(draw(), std::to_string(kInjected) + " 000000");

        control::clear_faults();
        EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
        EXPECT_EQ(counters(), std::vector<std::string>{"1|"});
    }
    EXPECT_EQ(draw(), "0 000002");
}

}  // namespace
