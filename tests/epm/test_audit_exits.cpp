// The audit-log exits: the name and value pairs the engine gives the audit service for
// task events (a notification, an assignment, any other action), for change events and
// for check-out events.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_audit_exits.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

using Exit = int (*)(const AUDIT_message_s*, void*, void*, va_list);

// The audit service's call: the message, two unused arguments, the outputs in a list.
int call_exit(Exit exit, const AUDIT_message_s* message, ...) {
    va_list list;
    va_start(list, message);
    const int result = exit(message, nullptr, nullptr, list);
    va_end(list);
    return result;
}

struct Logged {
    int result = -1;
    int count = -1;
    Pairs pairs;  // a null text reads "<null>"
};

// Runs the exit for an event on the object and takes back (and frees) what it handed out;
// a null event stands for an event type the event service does not know.
Logged log_event(Exit exit, tag_t object, const char* event) {
    AUDIT_message_s message{};
    message.object = object;
    if (event != nullptr) {
        EXPECT_EQ(ZELKEVENTTYPE_find_eventtype(event, &message.event_type), 0) << event;
    }
    int count = -1;
    char** names = nullptr;
    char** values = nullptr;
    Logged logged;
    logged.result = call_exit(exit, &message, &count, &names, &values);
    logged.count = count;
    for (int i = 0; i < count; ++i) {
        logged.pairs.emplace_back(names[i] != nullptr ? names[i] : "<null>", values[i] != nullptr ? values[i] : "<null>");
        SM_free(names[i]);
        SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
    return logged;
}

// proc: "holder", started and held at its completion.
class AuditExitTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("holder", proc->tag()), EPM_complete_action, "test-hold");
        process_ = createProcess(proc, "audited");
        ASSERT_NE(process_, tag_t{0});
        task_ = tasksOf(process_).at("holder");
        bob_ = control::create_user({"bob", "Bob Builder"});
        ASSERT_NE(control::add_member("bob", "eng", "designer", true), tag_t{0});
        control::reset_errors();
    }

    // Leaves a notification's record and literal recipients on the task, as the notify
    // handler does before it posts "__Notify".
    void notify(char* comment, char* subject, bool targets, bool final, std::vector<std::string>& recipients) {
        mail_attributes_s mail{};
        mail.comments = comment;
        mail.subject = subject;
        mail.attach_targets = targets;
        mail.list_expanded = final;
        texts_.clear();
        for (std::string& r : recipients) texts_.push_back(r.data());
        EPMTask* task = loadTask(task_);
        task->setMailAttributes(mail);
        task->setRecipients({static_cast<int>(texts_.size()), texts_.data()});
    }

    // Performs on the task for `actor` with the comment: the action's target and comment
    // stay on the task.
    void perform(tag_t actor, const char* comment) {
#if WF_RELEASE9
        ASSERT_TRUE(loadTask(task_)->performAction(EPM_perform_action, actor, comment, false).ok());
#else
        ASSERT_TRUE(loadTask(task_)->performAction(EPM_perform_action, actor, comment, false, false).ok());
#endif
    }

    tag_t process_ = 0;
    tag_t task_ = 0;
    tag_t bob_ = 0;
    std::vector<char*> texts_;
};

TEST_F(AuditExitTest, NotificationGivesCommentAttachmentsSubjectAndRecipientLines) {
    const std::string seventy(70, 'r');
    const std::string line1 = seventy + ", " + seventy + ", " + seventy;
    char comment[] = "see the drawing";
    char subject[] = "release";
    const struct {
        const char* label;
        char* comment;
        char* subject;
        bool targets;
        bool final;
        std::vector<std::string> recipients;
        Pairs expected;
    } cases[] = {
        {"nothing set", nullptr, nullptr, false, true, {}, {{"Attachments", "No"}}},
        {"four texts of 70", comment, subject, true, true, {seventy, seventy, seventy, seventy},
         {{"Comments", "see the drawing"},
          {"Attachments", "Yes"},
          {"E-mail subject", "release"},
          {"Distribution list", line1},
          {"Distribution list", seventy}}},
        {"user ids", nullptr, nullptr, false, false, {"ann", "bob"},
         {{"Attachments", "No"}, {"Distribution list", "Ann Example( ann ), Bob Builder( bob )"}}},
        {"an id that names no user", nullptr, nullptr, false, false, {"ann", "nobody"}, {}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        notify(c.comment, c.subject, c.targets, c.final, c.recipients);

        const Logged logged = log_event(USER_get_additional_log_info, task_, "__Notify");

        EXPECT_EQ(logged.result, 0);
        EXPECT_EQ(logged.pairs, c.expected);
    }
}

// However many and however long the recipients, every line is there and none is longer
// than a line may be.
TEST_F(AuditExitTest, ManyLongRecipientsStayWithinTheirLines) {
    std::vector<std::string> recipients(10, std::string(200, 'x'));
    recipients.push_back(std::string(300, 'y'));
    notify(nullptr, nullptr, false, true, recipients);

    const Logged logged = log_event(USER_get_additional_log_info, task_, "__Notify");

    ASSERT_EQ(logged.count, 12);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(logged.pairs[i].second, std::string(200, 'x'));
    EXPECT_EQ(logged.pairs[11].second, std::string(240, 'y'));
}

TEST_F(AuditExitTest, AssignmentAndOtherEventsGiveTheActionsComment) {
    tag_t group = 0;
    tag_t role = 0;
    ASSERT_EQ(SA_find_group("eng", &group), 0);
    ASSERT_EQ(SA_find_role("designer", &role), 0);
    ResourcePool* pool = nullptr;
    ASSERT_TRUE(ResourcePool::get(group, role, false, pool).ok());
    const struct {
        const char* label;
        tag_t actor;
        const char* comment;
        const char* event;
        Pairs expected;
    } cases[] = {
        {"assigned without comment", bob_, "", "__Assign", {}},
        {"assigned to a user", bob_, "please", "__Assign", {{"Comments", "Assigned to: bob, please"}}},
        {"no assignee", 0, "please", "__Assign", {{"Comments", ", please"}}},
#if WF_RELEASE9
        // A pool is no workspace object: it has no name to give, and so no pair.
        {"assigned to a pool", pool->tag(), "please", "__Assign", {}},
#else
        {"assigned to a pool", pool->tag(), "please", "__Assign", {{"Comments", "Assigned to: eng/designer, please"}}},
#endif
        {"another event", bob_, "noted", "__Perform", {{"Comments", "noted"}}},
        {"another event without comment", bob_, "", "__Complete", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        perform(c.actor, c.comment);

        const Logged logged = log_event(USER_get_additional_log_info, task_, c.event);

        EXPECT_EQ(logged.result, 0);
        EXPECT_EQ(logged.pairs, c.expected);
    }

    // The assignee label holds at most 83 characters, whatever the text server says.
    control::set_text("k_assigned_to", std::string(100, 'a').c_str());
    perform(bob_, "please");
    const Logged longLabel = log_event(USER_get_additional_log_info, task_, "__Assign");
    ASSERT_EQ(longLabel.count, 1);
    EXPECT_EQ(longLabel.pairs[0].second, std::string(83, 'a') + ", please");

    // An object that is no task.
    const Logged process = log_event(USER_get_additional_log_info, process_, "__Perform");
    EXPECT_EQ(process.result, 0);
    EXPECT_EQ(process.count, 0);
}

TEST_F(AuditExitTest, ChangeEventsGiveTheChangeTypeAndContents) {
    ASSERT_EQ(control::create_type("EngChange Revision", "ItemRevision", nullptr), 0);
    const tag_t change = epm_test::stored_instance("ItemRevision", {{"object_type", "EngChange Revision"}});
    const tag_t part = item("P-100");
    control::set_ec(change, "ECN", {"Problems", "Solutions"});
    control::set_ec_contents(change, "Solutions", {part});
    const tag_t structure = item("S-1");
    const tag_t supersedure = epm_test::stored_instance("Supercedure", {{"affected_bvr", nullptr, structure}});
    control::set_ec_of_supercedure(supersedure, change);
    char* changeUid = nullptr;
    char* structureUid = nullptr;
    ASSERT_EQ(POM_tag_to_uid(change, &changeUid), 0);
    ASSERT_EQ(POM_tag_to_uid(structure, &structureUid), 0);
    const struct {
        const char* label;
        tag_t object;
        const char* event;
        Pairs expected;
    } cases[] = {
        {"deleted change", change, "__Delete", {{"Change type", "ECN"}}},
        {"modified change", change, "__Modify", {{"Change type", "ECN"}, {"Solutions", "P-100"}}},
        {"started change", change, "__Start", {}},
        {"modified supersedure", supersedure, "__Modify",
         {{"Change revision", changeUid}, {"Affected structure revision", structureUid}}},
        {"released supersedure", supersedure, "__Attained_Release_Status", {}},
        {"another object", part, "__Delete", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Logged logged = log_event(USER_get_ecm_log, c.object, c.event);
        EXPECT_EQ(logged.result, 0);
        EXPECT_EQ(logged.pairs, c.expected);
    }
    SM_free(changeUid);
    SM_free(structureUid);
}

TEST_F(AuditExitTest, CheckOutEventsGiveTheChangeIdAndTheReason) {
    const tag_t part = item("P-200");
    control::set_checked_out(part, {bob_, 0, "ECO-7", "rework"});
    const struct {
        const char* event;
        Pairs expected;
    } cases[] = {
        {"__Check_In", {{"Change ID", "ECO-7"}, {"Reason", ""}}},
        {"__Check_Out", {{"Change ID", "ECO-7"}, {"Reason", "rework"}}},
        {"__Transfer_Check_Out", {{"Change ID", "ECO-7"}, {"Reason", "Transfer: Bob Builder (bob)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const Logged logged = log_event(CICO_audithandler, part, c.event);
        EXPECT_EQ(logged.result, 0);
        EXPECT_EQ(logged.pairs, c.expected);
    }

    // A reason holds at most 247 characters.
    control::set_checked_out(part, {bob_, 0, "ECO-7", std::string(300, 'w')});
    const Logged longReason = log_event(CICO_audithandler, part, "__Check_Out");
    ASSERT_EQ(longReason.count, 2);
    EXPECT_EQ(longReason.pairs[1].second, std::string(247, 'w'));

    // Two pairs whatever happens: those that could not be formed are null.
    const Logged unknown = log_event(CICO_audithandler, part, nullptr);
    EXPECT_EQ(unknown.result, platform::codes::kUnknownEventType);
    EXPECT_EQ(unknown.pairs, (Pairs{{"<null>", "<null>"}, {"<null>", "<null>"}}));
}

}  // namespace
