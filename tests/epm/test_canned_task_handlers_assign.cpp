// The handlers that make a party responsible for tasks: "auto-assign-rest" (the first
// listed party that accepts, for the task and every unassigned task below it),
// "auto-assign" (one typed party for the task, or its direct sub-tasks and itself) and
// "CR-assign-team-selector" (the select-signoff-team step of every review under the root).
// Each is reached by its registered name, against both libraries.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmhandler_registry.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/preferences.h"
#include "platform/libadmin/sa.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kRefused = 990461;

// The first text of the code on top of the error stack.
std::string last_text() {
    const auto error = last_error();
    return error.texts.empty() ? "" : error.texts.front();
}

// The party "test-refuse-party" refuses at the assign action; 0 refuses nobody.
std::vector<tag_t>& refused_parties() {
    static std::vector<tag_t> parties;
    return parties;
}
EPM_decision_e refuse_party(EPM_rule_message_s message) {
    const auto& refused = refused_parties();
    if (std::find(refused.begin(), refused.end(), message.tag) == refused.end()) return EPM_go;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, kRefused);
    return EPM_nogo;
}

class PartyAssignmentTest : public ReviewTest {
protected:
    // proc - work (deep, deeper under it), review (select-signoff-team, perform-signoffs),
    // each task refusing the parties of refused_parties() at its assign action.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        const int registered =
            EPM_register_rule_handler("test-refuse-party", "test", reinterpret_cast<const void*>(&refuse_party));
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        refused_parties().clear();
        proc_ = writeTemplate("proc");
        EPMTaskTemplate* work = writeTemplate("work", proc_->tag());
        EPMTaskTemplate* deep = writeTemplate("deep", work->tag());
        EPMTaskTemplate* deeper = writeTemplate("deeper", work->tag());
        const ReviewTemplates level = reviewLevel(proc_);
        for (EPMTaskTemplate* t : {proc_, work, deep, deeper, level.review, level.select, level.perform})
            addRule(t, EPM_assign_action, "test-refuse-party");
        control::reset_errors();
    }
    void TearDown() override {
        refused_parties().clear();
        ReviewTest::TearDown();
    }

    // A new process of the tree, with `attachments` as targets; its named tasks are set to
    // the states given (others stay as made) and get dan as their party, so that a party
    // the handler gives shows.
    void run(const std::map<std::string, int>& states, const std::vector<tag_t>& targets = {}) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        process_ = createProcess(proc_, "process", attachments);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        for (const auto& [name, state] : states) {
            setState(task(name), state);
            setParty(name, users["dan"]);
        }
        control::reset_errors();
    }

    tag_t task(const std::string& name) const { return tasks_.at(name); }
    tag_t party(const std::string& name) const { return loadTask(task(name))->responsiblePartyTag(); }
    int state(const std::string& name) const { return loadTask(task(name))->getState(); }

    // Gives a task a party directly, as stored.
    void setParty(const std::string& name, tag_t user) {
        EPMTask* loaded = loadTask(task(name));
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_TRUE(loaded->assignResponsibility(user).ok());
        ASSERT_TRUE(loaded->save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    HandlerRun handler(const char* name, const std::string& on, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler(name, action_message(task(on), EPM_complete_action, arguments.get()));
    }

    // A stored item revision owned by the user and group.
    static tag_t revisionOwnedBy(const char* id, tag_t owner, tag_t group) {
        tag_t item = 0;
        tag_t revision = 0;
        EXPECT_EQ(ITEM_create_item(id, id, nullptr, nullptr, &item, &revision), 0);
        EXPECT_EQ(ITEM_save_item(item), 0);
        EXPECT_EQ(AOM_refresh(revision, 1), 0);
        EXPECT_EQ(AOM_set_ownership(revision, owner, group), 0);
        EXPECT_EQ(AOM_save(revision), 0);
        EXPECT_EQ(AOM_refresh(revision, 0), 0);
        return revision;
    }

    tag_t group(const char* name) const {
        tag_t found = 0;
        EXPECT_EQ(SA_find_group(name, &found), 0);
        return found;
    }

    EPMTaskTemplate* proc_ = nullptr;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- auto-assign-rest ----

TEST_F(PartyAssignmentTest, AutoAssignRestTakesTheFirstPartyThatAccepts) {
    refused_parties() = {users["bob"]};
    run({{"work", EPM_unassigned}, {"deep", EPM_unassigned}});
    const HandlerRun done = handler("auto-assign-rest", "proc", {"bob", "cat"});
    EXPECT_EQ(done.result, 0);
    // bob's refusals are answered by cat, not reported.
    EXPECT_EQ(done.stack, Stack{});
    EXPECT_EQ(party("work"), users["cat"]);
    EXPECT_EQ(party("deep"), users["cat"]);
    EXPECT_EQ(state("work"), EPM_pending);
}

TEST_F(PartyAssignmentTest, AutoAssignRestFallsBackOnTheRootTaskOnly) {
    refused_parties() = {users["bob"], users["cat"]};
    const struct {
        const char* label;
        bool rootHasParty;
        const char* on;
        tag_t expected;
    } cases[] = {
#if WF_RELEASE9
        // The earlier release always falls back on the login user.
        {"root with a party", true, "proc", users["ann"]},
#else
        {"root with a party", true, "proc", users["carl"]},
#endif
        {"root without a party", false, "proc", users["ann"]},
        // Below the root the assign action gets no party: the task is left without one.
        {"below the root: nobody", true, "work", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        run({{"work", EPM_unassigned}, {"deep", EPM_unassigned}});
        if (c.rootHasParty) setParty("proc", users["carl"]);
        const HandlerRun done = handler("auto-assign-rest", c.on, {"bob", "cat"});
        EXPECT_EQ(done.result, 0);
        EXPECT_EQ(done.stack, Stack{});
        EXPECT_EQ(party("deep"), c.expected);
    }
}

TEST_F(PartyAssignmentTest, AutoAssignRestWalksBelowTasksItLeavesAlone) {
    run({{"work", EPM_started}, {"deep", EPM_unassigned}, {"deeper", EPM_pending}});
    setParty("work", users["dan"]);
    setParty("deeper", users["dan"]);
    const HandlerRun done = handler("auto-assign-rest", "proc", {"bob"});
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(party("work"), users["dan"]);
    EXPECT_EQ(state("work"), EPM_started);
    EXPECT_EQ(party("deeper"), users["dan"]);
    EXPECT_EQ(party("deep"), users["bob"]);
}

TEST_F(PartyAssignmentTest, AutoAssignRestPrefersAListedFallback) {
    // bob would accept, but the fallback is listed and wins.
    run({{"work", EPM_unassigned}});
    setParty("proc", users["ann"]);
    const HandlerRun done = handler("auto-assign-rest", "proc", {"bob", "ann"});
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(party("work"), users["ann"]);
}

TEST_F(PartyAssignmentTest, AutoAssignRestCutsListsAtTheSeparator) {
    const tag_t ops = group("ops");
    const struct {
        const char* label;
        std::vector<std::string> separator;  // empty: the preference is not defined
        const char* argument;
        std::vector<tag_t> targets;
        tag_t expected;
    } cases[] = {
        {"owners cut at the site's separator", {";"}, "$TARGETOWNERS", {revisionOwnedBy("r1", users["bob"], eng),
                                                                       revisionOwnedBy("r2", users["cat"], eng)},
         users["bob"]},
        {"groups with a role: the first group", {}, "$TARGETGROUPS::clerk",
         {revisionOwnedBy("r3", users["carl"], ops), revisionOwnedBy("r4", users["bob"], eng)},
         pool(ops, [] {
             tag_t role = 0;
             EXPECT_EQ(SA_find_role("clerk", &role), 0);
             return role;
         }())},
        {"a cut text that names its role keeps it", {}, "eng::designer,ops::clerk", {}, pool(eng, designer)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_preferences();
        if (!c.separator.empty())
            control::define_preference(control::kSiteLayer, "EPM_ARG_target_user_group_list_separator", c.separator);
        run({{"work", EPM_unassigned}}, c.targets);
        const HandlerRun done = handler("auto-assign-rest", "proc", {c.argument});
        EXPECT_EQ(done.result, 0);
        EXPECT_EQ(party("work"), c.expected);
    }
}

TEST_F(PartyAssignmentTest, AutoAssignRestReadsAtMost255Parties) {
    // 255 refused parties fill the list; cat, the 256th, is not read, and the root's
    // fallback (the login user) takes the task.
    refused_parties() = {users["bob"]};
    std::vector<const char*> texts(255, "bob");
    texts.push_back("cat");
    run({{"work", EPM_unassigned}});
    const HandlerRun done = handler("auto-assign-rest", "proc", texts);
    EXPECT_EQ(done.result, 0);
    EXPECT_NE(done.log.find("Too many parties listed."), std::string::npos);
    EXPECT_EQ(party("work"), users["ann"]);
}

// ---- auto-assign ----

TEST_F(PartyAssignmentTest, AutoAssignTable) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        std::vector<std::pair<int, int>> stack;
        // The parties of work, deep and deeper afterwards ("": dan's as before).
        std::vector<std::string> parties;
        const char* text = nullptr;  // the text of the handler's own code
    } cases[] = {
        {"unknown user", {"-user=nobody"}, EPM_user_not_found, {{EPM_user_not_found, 3}}, {"", "", ""}, "nobody"},
        {"person without user", {"-person=Nobody"}, EPM_person_without_user, {{EPM_person_without_user, 3}},
         {"", "", ""}, "Nobody"},
        {"a person's user", {"-person=bob"}, 0, {}, {"bob", "", ""}},
        {"sub-tasks and the task", {"subtasks", "-owner"}, 0, {}, {"ann", "ann", "ann"}},
        {"party first", {"-user=cat", "subtasks"}, 0, {}, {"cat", "cat", "cat"}},
        {"three arguments", {"-owner", "subtasks", "-user=bob"}, EPM_handler_argument_missing,
         {{EPM_handler_argument_missing, 3}}, {"", "", ""}, "one or two"},
        {"the word alone", {"subtasks"}, EPM_handler_argument_missing, {{EPM_handler_argument_missing, 3}},
         {"", "", ""}, "one or two"},
        {"another name", {"-bogus=1"}, EPM_invalid_handler_argument, {{EPM_invalid_handler_argument, 3}},
         {"", "", ""}, "-bogus=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // deeper is running already: it gets the party without the assign action.
        run({{"work", EPM_unassigned}, {"deep", EPM_unassigned}, {"deeper", EPM_started}});
        const HandlerRun done = handler("auto-assign", "work", c.arguments);
        EXPECT_EQ(done.result, c.result);
        EXPECT_EQ(done.stack, c.stack);
        if (c.text != nullptr) {
            EXPECT_EQ(last_text(), std::string(c.text));
        }
        const std::vector<std::string> names = {"work", "deep", "deeper"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(party(names[i]), users.at(c.parties[i].empty() ? "dan" : c.parties[i])) << names[i];
        }
        if (std::string(c.label) == "another name") {
            EXPECT_NE(done.log.find("auto-assign: Invalid argument [bogus]\n"), std::string::npos);
        }
        if (std::string(c.label) == "sub-tasks and the task") {
            EXPECT_EQ(state("work"), EPM_pending);
            EXPECT_EQ(state("deeper"), EPM_started);
        }
    }
}

TEST_F(PartyAssignmentTest, AutoAssignTakesTheSeparatorOfOneValue) {
    const struct {
        const char* label;
        std::vector<std::string> values;
        tag_t expected;  // 0: the text is no user id (22113), the party stays dan
    } cases[] = {
        {"one value", {";"}, users["bob"]},
#if WF_RELEASE9
        // The earlier release takes the first value whatever follows it.
        {"two values", {";", "|"}, users["bob"]},
#else
        {"two values", {";", "|"}, 0},
#endif
        {"not defined", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_preferences();
        if (!c.values.empty())
            control::define_preference(control::kSiteLayer, "EPM_ARG_target_user_group_list_separator", c.values);
        run({{"work", EPM_unassigned}});
        const HandlerRun done = handler("auto-assign", "work", {"-user=bob;cat"});
        EXPECT_EQ(done.result, c.expected != 0 ? 0 : EPM_user_not_found);
        EXPECT_EQ(party("work"), c.expected != 0 ? c.expected : users["dan"]);
    }
}

// ---- the team selector ----

TEST_F(PartyAssignmentTest, TeamSelectorAssignsEveryReviewsTeamStep) {
    run({{"select-signoff-team", EPM_unassigned}});
    const HandlerRun done = handler("CR-assign-team-selector", "proc", {"-user=cat"});
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.stack, Stack{});
    EXPECT_EQ(party("select-signoff-team"), users["cat"]);
}

TEST_F(PartyAssignmentTest, TeamSelectorFailuresEndIn22115) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        bool refuse;
        Stack stack;
    } cases[] = {
        {"another name", {"-bogus=1"}, false, {{EPM_invalid_handler_argument, 3}, {EPM_handler_failed_silently, 3}}},
        {"no argument", {}, false, {{EPM_handler_argument_missing, 3}, {EPM_handler_failed_silently, 3}}},
        {"unknown user", {"-user=nobody"}, false, {{EPM_user_not_found, 3}, {EPM_handler_failed_silently, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        run({{"select-signoff-team", EPM_unassigned}});
        const HandlerRun done = handler("CR-assign-team-selector", "proc", c.arguments);
        EXPECT_EQ(done.result, EPM_handler_failed_silently);
        EXPECT_EQ(done.stack, c.stack);
        EXPECT_EQ(last_text(), std::string("CR-assign-team-selector"));
        EXPECT_EQ(party("select-signoff-team"), users["dan"]);
    }
    // A refused assignment stored its code already: it is not stored a second time.
    refused_parties() = {users["cat"]};
    run({{"select-signoff-team", EPM_unassigned}});
    const HandlerRun done = handler("CR-assign-team-selector", "proc", {"-user=cat"});
    EXPECT_EQ(done.result, EPM_handler_failed_silently);
    EXPECT_EQ(std::count(done.stack.begin(), done.stack.end(), std::make_pair(kRefused, 3)), 1);
    EXPECT_EQ(done.stack.back(), std::make_pair(int{EPM_handler_failed_silently}, 3));
}

}  // namespace
