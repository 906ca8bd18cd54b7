// The exported functions over the action handlers, business rules and rule handlers of
// legacy task definitions, seen from a caller: quorums of new rules, lists by action,
// handlers and rules detached and attached elsewhere, copies, the protection handler,
// names and arguments, the legacy registries, the journal, and the refusals of tags the
// functions cannot use.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"
#include "sm_blocks.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

using epm_test::take_tags;
using epm_test::take_texts;

// These two functions only lend their addresses to the registration calls in
// OnlyTheLegacyRegistriesAreListed, which take them as const void*. No test here runs them, so
// their results play no part in what is checked.
EPM_decision_e rule_handler_function(EPM_rule_message_s) { return EPM_go; }
int action_handler_function(EPM_action_message_s) { return 0; }

// A process "P" with the tasks "A" and "B", built in memory as the compiler builds the
// nodes of a definition file.
class LegacyRuleFunctions : public ::testing::Test {
protected:
    // The world is reset before the nodes are built, so the definitions and their tags belong to
    // the current test alone. adoptSubtask hangs A and B under P, and from then on deleting P is
    // what frees them.
    void SetUp() override {
        control::reset_world();
        process = new EPMTaskDefinition(0, "P", "", 1);
        a = new EPMTaskDefinition(0, "A", "", 2);
        b = new EPMTaskDefinition(0, "B", "", 3);
        process->adoptSubtask(a);
        process->adoptSubtask(b);
    }
    void TearDown() override {
        // Every handler and rule still attached goes with its definition, once.
        delete process;
        // Some tests leave the journal switched on, and a failed ASSERT can leave a test before
        // its own switch-off. Turning it off here keeps the setting from reaching the next test.
        control::set_journalling(false);
    }

    // The exported functions name objects by tag, while the fixture holds pointers. The helpers
    // below convert with this, so a test can pass a or b directly and compare the tags that come
    // back.
    static tag_t tag_of(const EPMTaskDefinition* d) { return d->objectTag(); }

    // A new rule of the action holding one rule handler of that name; the handler's tag
    // in `handler` when asked for.
    static tag_t create_rule(const EPMTaskDefinition* d, int action, const char* name, tag_t* handler = nullptr) {
        // The helpers use EXPECT because an ASSERT needs a function returning void. When the call
        // fails, the test is marked as failed and the caller goes on with whatever the outputs
        // hold, which is 0 if nothing was written.
        tag_t made = 0;
        tag_t rule = 0;
        EXPECT_EQ(OLD_EPM_create_rule(tag_of(d), action, name, 0, nullptr, &made, &rule), 0);
        if (handler != nullptr) *handler = made;
        return rule;
    }
    // The quorum is passed on unchanged, also when it is out of range, because several tests look
    // at how the function adjusts it. The handler is created without arguments.
    static tag_t create_rule_handler(tag_t rule, int quorum, const char* name) {
        tag_t made = 0;
        EXPECT_EQ(OLD_EPM_create_rule_handler(rule, quorum, name, 0, nullptr, &made), 0);
        return made;
    }
    static tag_t create_action_handler(const EPMTaskDefinition* d, int action, const char* name,
                                       const std::vector<const char*>& arguments = {}) {
        tag_t made = 0;
        // The count and the array come from the same vector, so they agree. With the default empty
        // vector the count is 0 and data() may be null, which makes this the "no arguments" form
        // of the call.
        EXPECT_EQ(OLD_EPM_create_action_handler(tag_of(d), action, name, static_cast<int>(arguments.size()),
                                                arguments.data(), &made),
                  0);
        return made;
    }

    // The list that `ask` (a call with the count and array outputs) hands out.
    template <class Ask>
    static Tags listed(Ask&& ask) {
        // The count starts at -1, a value no list can have, so a call that reports success without
        // writing its count can be told from one that found an empty list.
        int n = -1;
        tag_t* block = nullptr;
        EXPECT_EQ(ask(&n, &block), 0);
        return take_tags(n, block);
    }
    // Action 0 asks for the rules of every action. RulesAreCopiedDetachedAndAttachedAgain shows
    // it: a start rule and a skip rule both come back, in the order they were attached.
    static Tags rules(const EPMTaskDefinition* d, int action = 0) {
        return listed([&](int* n, tag_t** block) { return OLD_EPM_ask_rules(tag_of(d), action, n, block); });
    }
    static Tags rule_handlers(tag_t rule) {
        return listed([&](int* n, tag_t** block) { return OLD_EPM_ask_rule_handlers(rule, n, block); });
    }
    static Tags action_handlers(const EPMTaskDefinition* d, int action = 0) {
        return listed([&](int* n, tag_t** block) { return OLD_EPM_ask_action_handlers(tag_of(d), action, n, block); });
    }
    static int quorum(tag_t rule) {
        // The -7 here and in the other single-value reads is no quorum or action that the tests
        // expect. If the function fails or forgets its output, the comparison in the test fails
        // too instead of matching by chance.
        int q = -7;
        EXPECT_EQ(EPM_ask_rule_quorum(rule, &q), 0);
        return q;
    }
    static int action_of(tag_t handler) {
        int action = -7;
        EXPECT_EQ(EPM_ask_handler_action(handler, &action), 0);
        return action;
    }
    static std::string name_of(tag_t handler) {
        char name[EPM_HANDLER_NAME_BUFFER_SIZE] = "";
        // The function writes into a buffer of the caller, so the array must have the published
        // size. It starts as an empty string, which keeps the returned std::string well defined if
        // the call fails.
        EXPECT_EQ(EPM_ask_handler_name(handler, name), 0);
        return name;
    }
    static Texts arguments_of(tag_t handler) {
        int n = -1;
        char** block = nullptr;
        EXPECT_EQ(OLD_EPM_ask_handler_arguments(handler, &n, &block), 0);
        // A handler without arguments must give a null array along with the count 0. This is
        // checked before take_texts turns both into a vector, because an empty vector would no
        // longer show the difference.
        if (n == 0) {
            EXPECT_EQ(block, nullptr);
        }
        return take_texts(n, block);
    }

    // The lists of A and B as the definition text would show them, read from the nodes
    // themselves: whatever a call changed shows here.
    std::string lists() const {
        // Tests take this text before and after a call and compare the two. It covers the order,
        // names and actions of the handlers, the protection handler, and the action and quorum of
        // each rule. An action handler "notify" of the start action, whose number is 2, appears as
        // " notify@2". Detached objects hang on neither A nor B, so they are not in the text.
        std::string text;
        for (const EPMTaskDefinition* d : {a, b}) {
            text += std::string(d->EIMObject::name()) + ":";
            for (const OLD_EPMHandler* h = d->firstActionHandler(); h != nullptr; h = h->next())
                text += " " + std::string(h->name()) + "@" + std::to_string(h->action());
            // The protection handler is read through its own pointer, apart from the list.
            // Printing it separately shows a change to that pointer even when the handlers listed
            // stay the same.
            if (const OLD_EPMHandler* protection = d->protectionHandler())
                text += " protected by " + std::string(protection->name());
            for (const OLD_EPMBusinessRule* r = d->firstRule(); r != nullptr; r = r->next()) {
                text += " rule@" + std::to_string(r->action()) + "/" + std::to_string(r->quorum()) + "[";
                for (const OLD_EPMHandler* h = r->firstHandler(); h != nullptr; h = h->next())
                    text += std::string(h->name()) + "@" + std::to_string(h->action()) + " ";
                text += "]";
            }
            text += "\n";
        }
        return text;
    }

    // The only owning pointer of the fixture: TearDown deletes it, and the tree goes with it.
    EPMTaskDefinition* process = nullptr;
    // Borrowed from the tree under process. Neither A nor B may be deleted on its own, and both
    // pointers are dead once TearDown has run.
    EPMTaskDefinition* a = nullptr;
    EPMTaskDefinition* b = nullptr;
};

TEST_F(LegacyRuleFunctions, ANewRuleAsksItsOneHandlerAndANewRuleHandlerSetsTheQuorum) {
    tag_t first = 0;
    const tag_t rule = create_rule(a, EPM_complete_action, "check-first", &first);
    // A rule is created together with its one handler, so 1 is the only quorum that asks all of
    // it. Later additions start from this value.
    EXPECT_EQ(quorum(rule), 1);
    int action = -7;
    EXPECT_EQ(EPM_ask_rule_action(rule, &action), 0);
    EXPECT_EQ(action, EPM_complete_action);
    EXPECT_EQ(rule_handlers(rule), (Tags{first}));
    EXPECT_EQ(action_of(first), EPM_complete_action);

    // The second handler of a rule of quorum 1: the quorum given when it is 1 or 2, else
    // every handler.
    const struct {
        // Each case adds a second handler to a fresh rule, so the stored quorum must lie between 1
        // and 2. Given 1 stays 1, while 0, 5 and -1 are outside that range and become 2, the
        // number of handlers.
        int given;
        int stored;
    } cases[] = {{0, 2}, {1, 1}, {5, 2}, {-1, 2}};
    // The first rule opens the list of expected tags and the loop appends each new one. The
    // comparisons after the loop therefore also check that rules are listed in the order of their
    // creation.
    Tags made{rule};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const tag_t fresh = create_rule(a, EPM_complete_action, "check-first");
        const tag_t second = create_rule_handler(fresh, c.given, "check-second");
        EXPECT_EQ(quorum(fresh), c.stored);
        EXPECT_EQ(action_of(second), EPM_complete_action);
        // A new handler goes to the end of its rule's list. It takes the action from the rule,
        // since the call that creates it has no action parameter.
        EXPECT_EQ(rule_handlers(fresh).back(), second);
        made.push_back(fresh);
    }
    EXPECT_EQ(rules(a, EPM_complete_action), made);
    EXPECT_EQ(rules(a), made);
    // The filter is by exact action, and a rule belongs to one definition only. Neither the start
    // action of A nor definition B shows the five rules made for completion.
    EXPECT_EQ(rules(a, EPM_start_action), Tags{});
    EXPECT_EQ(rules(b), Tags{});

    ASSERT_EQ(OLD_EPM_set_rule_quorum(rule, 1), 0);
    EXPECT_EQ(quorum(rule), 1);
    // made[1] is the rule from the first case and holds two handlers with quorum 2. Lowering it to
    // 1 is accepted as given, but 3 is more than the rule has handlers and is stored as 2.
    ASSERT_EQ(OLD_EPM_set_rule_quorum(made[1], 1), 0);
    EXPECT_EQ(quorum(made[1]), 1);
    ASSERT_EQ(OLD_EPM_set_rule_quorum(made[1], 3), 0);
    EXPECT_EQ(quorum(made[1]), 2);
}

TEST_F(LegacyRuleFunctions, HandlersAreListedAndFoundByActionAndName) {
    // K, with another action, is created between the two start handlers. The filtered list must
    // skip it and still go on to H2, while the unfiltered list keeps the order of creation.
    const tag_t h1 = create_action_handler(a, EPM_start_action, "H1");
    const tag_t k = create_action_handler(a, EPM_complete_action, "K");
    const tag_t h2 = create_action_handler(a, EPM_start_action, "H2");
    tag_t checked = 0;
    (void)create_rule(a, EPM_complete_action, "check-K", &checked);

    EXPECT_EQ(action_handlers(a), (Tags{h1, k, h2}));
    EXPECT_EQ(action_handlers(a, EPM_start_action), (Tags{h1, h2}));
    // An action no handler has: no count and no array.
    EXPECT_EQ(action_handlers(a, EPM_skip_action), Tags{});
    EXPECT_EQ(action_handlers(b), Tags{});
    EXPECT_EQ(name_of(k), "K");

    // The table pairs a kind and an action with a name. Action 0 matches any action, and a kind
    // that is not the action handler type, such as 7, searches the rule handlers. A right name
    // under the wrong action or kind gives tag 0, as for H2 at completion or K among the rule
    // handlers.
    const struct {
        int kind;
        int action;
        const char* name;
        tag_t found;
    } cases[] = {
        {EPM_action_handler_type, EPM_start_action, "H2", h2},
        {EPM_action_handler_type, 0, "K", k},
        {EPM_action_handler_type, EPM_complete_action, "H2", 0},
        {EPM_rule_handler_type, EPM_complete_action, "check-K", checked},
        {7, 0, "check-K", checked},
        {EPM_rule_handler_type, EPM_start_action, "check-K", 0},
        {EPM_rule_handler_type, EPM_complete_action, "K", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.action) + " " + c.name);
        // Starting from 4711 shows that the function itself writes 0 when it finds nothing.
        // Finding nothing is no error: the call still returns 0, so callers have to look at the
        // tag.
        tag_t found = 4711;
        EXPECT_EQ(OLD_EPM_find_handler(tag_of(a), c.kind, c.action, c.name, &found), 0);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(LegacyRuleFunctions, ARuleHandlerTakenOutOfOneRuleJoinsAnotherAlone) {
    tag_t kept = 0;
    // Three handlers are put into the first rule so that the one taken out has a neighbour on each
    // side. The list must close over the gap, and the handler must not carry its old successor
    // along.
    const tag_t from = create_rule(a, EPM_start_action, "kept", &kept);
    const tag_t moved = create_rule_handler(from, 0, "moved");
    const tag_t after = create_rule_handler(from, 0, "after");
    tag_t there = 0;
    const tag_t to = create_rule(b, EPM_complete_action, "there", &there);

    ASSERT_EQ(EPM_remove_handler(moved), 0);
    EXPECT_EQ(rule_handlers(from), (Tags{kept, after}));
    // Detaching clears the action, because a handler gets it from the place where it is attached.
    // The object and its name live on under the same tag.
    EXPECT_EQ(action_of(moved), 0);
    EXPECT_EQ(name_of(moved), "moved");

    ASSERT_EQ(OLD_EPM_add_rule_handler(to, moved), 0);
    // Listed once, by the second rule only, without the handler that followed it.
    EXPECT_EQ(rule_handlers(to), (Tags{there, moved}));
    EXPECT_EQ(rule_handlers(from), (Tags{kept, after}));
    // The moved handler started under a start rule and now reports completion, the action of the
    // rule it joined.
    EXPECT_EQ(action_of(moved), EPM_complete_action);
    // The search by definition has to follow the move: B finds the handler and A no longer does.
    // found still holds the tag from the first search, so the 0 at the end must have been written
    // by the second.
    tag_t found = 0;
    EXPECT_EQ(OLD_EPM_find_handler(tag_of(b), EPM_rule_handler_type, 0, "moved", &found), 0);
    EXPECT_EQ(found, moved);
    EXPECT_EQ(OLD_EPM_find_handler(tag_of(a), EPM_rule_handler_type, 0, "moved", &found), 0);
    EXPECT_EQ(found, tag_t{0});

    // An action handler detached from one definition joins another alone as well.
    const tag_t first = create_action_handler(a, EPM_start_action, "first");
    // A second handler is placed behind the first, so that detaching the first one leaves a link
    // to cut. If it stayed, B would list both handlers after the add.
    const tag_t second = create_action_handler(a, EPM_start_action, "second");
    ASSERT_EQ(EPM_remove_handler(first), 0);
    EXPECT_EQ(action_handlers(a), (Tags{second}));
    // For action handlers the caller names the action when attaching. The assign action given here
    // replaces the start action the handler was created with.
    ASSERT_EQ(OLD_EPM_add_action_handler(tag_of(b), EPM_assign_action, first), 0);
    EXPECT_EQ(action_handlers(b), (Tags{first}));
    EXPECT_EQ(action_of(first), EPM_assign_action);

    // Destroyed, the handler's tag no longer names anything.
    ASSERT_EQ(OLD_EPM_delete_handler(after), 0);
    EXPECT_EQ(rule_handlers(from), (Tags{kept}));
    int action = -7;
    // The refused call leaves its output alone, so the variable keeps -7. Callers cannot rely on a
    // single value being cleared on failure.
    EXPECT_EQ(EPM_ask_handler_action(after, &action), EPM_invalid_tag);
    EXPECT_EQ(action, -7);
}

TEST_F(LegacyRuleFunctions, RulesAreCopiedDetachedAndAttachedAgain) {
    tag_t first = 0;
    // The original gets two handlers, a quorum of 2 and arguments on the second one. The copy can
    // then be compared at each level: rule, handlers and texts.
    const tag_t original = create_rule(a, EPM_start_action, "first", &first);
    const tag_t second = create_rule_handler(original, 2, "second");
    const char* texts[] = {"-x=1", "-y"};
    ASSERT_EQ(OLD_EPM_set_handler_arguments(second, 2, texts), 0);

    tag_t copy = 0;
    ASSERT_EQ(EPM_copy_rule(original, &copy), 0);
    ASSERT_NE(copy, tag_t{0});
    // The copy is attached to nothing, so A still lists the original alone. It needs a definition
    // before the test ends, because the fixture frees only what hangs on its tree.
    EXPECT_EQ(rules(a), (Tags{original}));
    EXPECT_EQ(quorum(copy), 2);
    const Tags copied = rule_handlers(copy);
    // The size is asserted, not just expected, because the lines below index both elements.
    ASSERT_EQ(copied.size(), 2u);
    // The handlers are copied as well, with tags of their own. Without that, deleting the original
    // rule further down would take the copy's handlers away.
    EXPECT_NE(copied[0], first);
    EXPECT_EQ(name_of(copied[1]), "second");
    EXPECT_EQ(arguments_of(copied[1]), (Texts{"-x=1", "-y"}));

    ASSERT_EQ(OLD_EPM_add_rule(tag_of(b), EPM_complete_action, copy), 0);
    EXPECT_EQ(rules(b, EPM_complete_action), (Tags{copy}));
    // Attaching a rule gives the action to its handlers too: the copied handler came from a start
    // rule and now reports completion.
    EXPECT_EQ(action_of(copied[0]), EPM_complete_action);

    // Removing a rule only detaches it. Its tag stays valid and its action falls back to 0, so the
    // same rule can be attached to A under a new action a few lines later.
    ASSERT_EQ(OLD_EPM_remove_rule(tag_of(b), copy), 0);
    EXPECT_EQ(rules(b), Tags{});
    int action = -7;
    EXPECT_EQ(EPM_ask_rule_action(copy, &action), 0);
    EXPECT_EQ(action, 0);
    ASSERT_EQ(OLD_EPM_add_rule(tag_of(a), EPM_skip_action, copy), 0);
    EXPECT_EQ(rules(a), (Tags{original, copy}));

    // Unlike removal, this destroys the rule together with its handlers, which is why the tags of
    // both the rule and its first handler are refused afterwards.
    ASSERT_EQ(EPM_delete_rule(tag_of(a), original), 0);
    EXPECT_EQ(rules(a), (Tags{copy}));
    int q = -7;
    EXPECT_EQ(EPM_ask_rule_quorum(original, &q), EPM_invalid_tag);
    EXPECT_EQ(EPM_ask_handler_action(first, &action), EPM_invalid_tag);

    // A copied handler keeps its kind: a rule handler joins a rule, an action handler a
    // definition.
    tag_t ruleHandlerCopy = 0;
    // Copying one handler takes its arguments along but leaves the copy outside any rule. When it
    // is added, it takes the skip action of its new rule.
    ASSERT_EQ(OLD_EPM_copy_handler(copied[1], &ruleHandlerCopy), 0);
    EXPECT_EQ(arguments_of(ruleHandlerCopy), (Texts{"-x=1", "-y"}));
    ASSERT_EQ(OLD_EPM_add_rule_handler(copy, ruleHandlerCopy), 0);
    EXPECT_EQ(rule_handlers(copy).back(), ruleHandlerCopy);
    EXPECT_EQ(action_of(ruleHandlerCopy), EPM_skip_action);

    const tag_t notify = create_action_handler(a, EPM_start_action, "notify", {"-to=owner"});
    tag_t actionCopy = 0;
    ASSERT_EQ(OLD_EPM_copy_handler(notify, &actionCopy), 0);
    // Both definitions are candidates for a wrong automatic attachment, and B being empty here
    // shows that the tag appearing there afterwards is due to the add.
    EXPECT_EQ(action_handlers(b), Tags{});
    ASSERT_EQ(OLD_EPM_add_action_handler(tag_of(b), EPM_complete_action, actionCopy), 0);
    EXPECT_EQ(action_handlers(b), (Tags{actionCopy}));
    EXPECT_EQ(name_of(actionCopy), "notify");
    EXPECT_EQ(arguments_of(actionCopy), (Texts{"-to=owner"}));
}

TEST_F(LegacyRuleFunctions, TakingOutTheRuleBasedProtectionHandlerLeavesNoProtectionHandler) {
    // Both routines take the handler out of its definition, but only the first leaves it alive.
    // kept records that difference and selects the expectations on the name and on attaching it
    // again.
    const struct {
        const char* routine;
        int (*takeOut)(tag_t);
        bool kept;
    } cases[] = {{"EPM_remove_handler", &EPM_remove_handler, true},
                 {"OLD_EPM_delete_handler", &OLD_EPM_delete_handler, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        const tag_t other = create_action_handler(a, EPM_start_action, "other");
        const tag_t protection =
            create_action_handler(a, EPM_start_action, "EPM-set-rule-based-protection", {"release-acl"});
        // The protection handler is recognised by its name when it is created. The pointer is
        // asserted first because the next line reads through it.
        ASSERT_NE(a->protectionHandler(), nullptr);
        EXPECT_EQ(a->protectionHandler()->objectTag(), protection);

        ASSERT_EQ(c.takeOut(protection), 0);
        EXPECT_EQ(a->protectionHandler(), nullptr);
        // Clearing the protection must not disturb the rest of the list, so the ordinary handler
        // created before it has to remain.
        EXPECT_EQ(action_handlers(a), (Tags{other}));
        char name[EPM_HANDLER_NAME_BUFFER_SIZE] = "unchanged";
        // A detached handler still answers with its name. A deleted one gives EPM_invalid_tag and
        // leaves the buffer at "unchanged".
        EXPECT_EQ(EPM_ask_handler_name(protection, name), c.kept ? 0 : static_cast<int>(EPM_invalid_tag));
        EXPECT_STREQ(name, c.kept ? "EPM-set-rule-based-protection" : "unchanged");
        // Attached again, the detached handler protects its new definition.
        if (c.kept) {
            // Besides checking the protection of B, this gives the detached handler an owner
            // again, so that it is freed with the tree.
            ASSERT_EQ(OLD_EPM_add_action_handler(tag_of(b), EPM_start_action, protection), 0);
            EXPECT_EQ(b->protectionHandler()->objectTag(), protection);
        }
        // Both rounds use the same definition A. If "other" from the first round stayed, the
        // second round would find two handlers where its comparison expects one.
        ASSERT_EQ(OLD_EPM_delete_handler(other), 0);
    }
}

TEST_F(LegacyRuleFunctions, NamesAndArgumentsOfHandlers) {
    const tag_t handler = create_action_handler(a, EPM_start_action, "notify", {"one", "two"});
    EXPECT_EQ(arguments_of(handler), (Texts{"one", "two"}));

    // One argument that is empty or only blanks is none; so is a missing array.
    const char* blanks[] = {"   "};
    const char* empty[] = {""};
    const char* two[] = {"-a", ""};
    // An empty text counts as no argument only when it stands alone: {"-a", ""} keeps both
    // entries, while a single "" or "   " leaves none. The two-entry case sits between the two
    // single ones, so each of these has stored arguments to replace. A missing array and a
    // negative count also leave an empty list.
    const struct {
        int count;
        const char* const* texts;
        Texts kept;
    } cases[] = {
        {1, blanks, {}}, {2, two, {"-a", ""}}, {1, empty, {}}, {2, nullptr, {}}, {-1, two, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(OLD_EPM_set_handler_arguments(handler, c.count, c.texts), 0);
        EXPECT_EQ(arguments_of(handler), c.kept);
    }

    // A name is kept to 64 characters, and the published buffer holds it whole.
    const std::string longName(70, 'n');
    ASSERT_EQ(EPM_set_handler_name(handler, longName.c_str()), 0);
    // The array is one character longer than the published size and filled with '#'. The extra
    // last character works as a guard: it must still be '#' after the call, or the function wrote
    // past the size callers are told to provide.
    char buffer[EPM_HANDLER_NAME_BUFFER_SIZE + 1];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_EQ(EPM_ask_handler_name(handler, buffer), 0);
    // From the 70 characters set, the first 64 come back, followed by the terminating zero that
    // fills the last place of the published size.
    EXPECT_EQ(std::string(buffer), longName.substr(0, EPM_HANDLER_NAME_BUFFER_SIZE - 1));
    EXPECT_EQ(buffer[EPM_HANDLER_NAME_BUFFER_SIZE], '#');

    // Renamed to the rule-based protection, an attached action handler protects its
    // definition.
    ASSERT_EQ(EPM_set_handler_name(handler, "EPM-set-rule-based-protection"), 0);
    ASSERT_NE(a->protectionHandler(), nullptr);
    EXPECT_EQ(a->protectionHandler()->objectTag(), handler);
}

TEST_F(LegacyRuleFunctions, OnlyTheLegacyRegistriesAreListed) {
    // A name may already be registered when the tests are repeated in one process, so that result
    // is accepted as well. Either way the name is in the registry afterwards.
    const auto registered = [](int result) { return result == 0 || result == EPM_handler_already_registered; };
    ASSERT_TRUE(registered(
        OLD_EPM__register_action_handler("legacy-action-x", reinterpret_cast<const void*>(&action_handler_function))));
    ASSERT_TRUE(registered(
        OLD_EPM__register_rule_handler("legacy-rule-x", reinterpret_cast<const void*>(&rule_handler_function))));
    // The current registries get names of their own, so that their absence from the lists below
    // means something. Without these entries, a function reading the wrong registry could go
    // unnoticed.
    ASSERT_TRUE(registered(
        EPM__register_action_handler("current-action-x", reinterpret_cast<const void*>(&action_handler_function))));
    ASSERT_TRUE(registered(
        EPM__register_rule_handler("current-rule-x", reinterpret_cast<const void*>(&rule_handler_function))));

    // This local function hides the fixture's template of the same name. It reads names instead of
    // tags and is used with the journal off and later with it on.
    const auto listed = [](int kind) {
        int n = -1;
        char** names = nullptr;
        EXPECT_EQ(OLD_EPM_extent_handler_names_registered(kind, &n, &names), 0);
        return take_texts(n, names);
    };
    // The tests look for single names instead of comparing whole lists, because other code in the
    // process may have registered handlers too.
    const auto has = [](const Texts& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const Texts actions = listed(EPM_action_handler_type);
    EXPECT_TRUE(has(actions, "legacy-action-x"));
    EXPECT_FALSE(has(actions, "legacy-rule-x"));
    EXPECT_FALSE(has(actions, "current-action-x"));
    // Kind 7 stands for any value that is not the action handler type. It lists the rule handlers,
    // the same choice that OLD_EPM_find_handler makes.
    for (int kind : {static_cast<int>(EPM_rule_handler_type), 7}) {
        const Texts rulesListed = listed(kind);
        EXPECT_TRUE(has(rulesListed, "legacy-rule-x")) << kind;
        EXPECT_FALSE(has(rulesListed, "legacy-action-x")) << kind;
        EXPECT_FALSE(has(rulesListed, "current-rule-x")) << kind;
    }

    // Journalled under the name of the template function, without inputs.
    control::set_journalling(true);
    control::clear_journal();
    const Texts journalled = listed(EPM_action_handler_type);
    const auto& records = control::journal_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().routine, "EPM_extent_handler_names_registered");
    EXPECT_TRUE(records.front().ended);
    // An input item would show up as "input" and break the comparison. The two empty names are the
    // items for the call and the return value, which enclose the two named outputs.
    Texts items;
    for (const auto& item : records.front().items)
        items.push_back(item.event == Event::kInput ? "input" : item.name);
    EXPECT_EQ(items, (Texts{"", "no_of_handlers", "handler_names", ""}));
}

TEST_F(LegacyRuleFunctions, TheJournalRecordsInputsOutputsAndResult) {
    control::set_journalling(true);
    control::clear_journal();
    const char* texts[] = {"-x"};
    tag_t handler = 0;
    tag_t rule = 0;
    ASSERT_EQ(OLD_EPM_create_rule(tag_of(a), EPM_start_action, "check", 1, texts, &handler, &rule), 0);
    ASSERT_EQ(OLD_EPM_set_handler_arguments(handler, 1, texts), 0);
    const auto& records = control::journal_records();
    ASSERT_EQ(records.size(), 2u);

    // The record is turned into a list of short texts so that one comparison covers the kind,
    // order and value of each item. An event of another kind becomes "other" and cannot match by
    // accident.
    const auto shape = [](const platform::journal::Record& record) {
        Texts items;
        for (const auto& item : record.items) {
            switch (item.event) {
                case Event::kInput: items.push_back("in " + item.value); break;
                case Event::kCall: items.push_back("call"); break;
                case Event::kOutput: items.push_back(item.name + " " + item.value); break;
                case Event::kReturnValue: items.push_back("result " + item.value); break;
                default: items.push_back("other"); break;
            }
        }
        return items;
    };
    EXPECT_EQ(records[0].routine, "OLD_EPM_create_rule");
    // The inputs come in the order of the parameters, with 2 as the number of the start action and
    // the argument array written as [-x]. The outputs follow the call item, handler before rule,
    // and the result comes last.
    EXPECT_EQ(shape(records[0]), (Texts{"in " + std::to_string(tag_of(a)), "in 2", "in check", "in 1", "in [-x]",
                                        "call", "rule_handler_definition " + std::to_string(handler),
                                        "rule_definition " + std::to_string(rule), "result 0"}));
    // Only the arguments are recorded, not the handler.
    EXPECT_EQ(records[1].routine, "OLD_EPM_set_handler_arguments");
    EXPECT_EQ(shape(records[1]), (Texts{"in 1", "in [-x]", "call", "result 0"}));
    EXPECT_TRUE(records[1].ended);
}

// Tags a call cannot use: one that names nothing, one of another class than the argument
// asks for, a handler attached to nothing where it is to be taken out, an object still
// attached where it is to be attached. Each gives 38041 with an empty text, changes
// nothing and records nothing after the inputs.
TEST_F(LegacyRuleFunctions, TagsTheCallCannotUseAreRefusedAndChangeNothing) {
    // The setup makes one object for each way of being unusable: attached rules and handlers,
    // detached ones of both kinds, a detached rule and a deleted handler. Handler and rule
    // creation always attaches, so the loose ones are made by removing or copying.
    tag_t ruleHandler = 0;
    const tag_t rule = create_rule(a, EPM_start_action, "check", &ruleHandler);
    const tag_t actionHandler = create_action_handler(a, EPM_start_action, "notify", {"-to=owner"});
    const tag_t looseAction = create_action_handler(b, EPM_start_action, "loose");
    ASSERT_EQ(EPM_remove_handler(looseAction), 0);
    const tag_t looseRuleHandler = create_rule_handler(rule, 0, "loose-check");
    ASSERT_EQ(EPM_remove_handler(looseRuleHandler), 0);
    tag_t looseRule = 0;
    ASSERT_EQ(EPM_copy_rule(rule, &looseRule), 0);
    // This tag did name a handler once, so it stands for a stale tag a caller might still hold.
    // The deletion makes it invalid for each class of object, not just for handlers.
    const tag_t gone = create_action_handler(b, EPM_complete_action, "gone");
    ASSERT_EQ(OLD_EPM_delete_handler(gone), 0);
    const tag_t defA = tag_of(a);
    const tag_t defB = tag_of(b);
    // The snapshot is taken after the last setup step, so a difference found later can only come
    // from one of the refused calls.
    const std::string before = lists();

    // The outputs are shared by all the cases and start with values that no refused call produces.
    // They are not set again between the cases, so a wrong write stays visible in the checks that
    // follow.
    int n = -7;
    int value = -7;
    tag_t out = 4711;
    tag_t out2 = 4711;
    tag_t* tags = nullptr;
    char** texts = nullptr;
    char name[EPM_HANDLER_NAME_BUFFER_SIZE] = "as before";
    const char* arguments[] = {"-x"};
    // The calls are stored as functions and run one by one in the loop below, where the errors and
    // the journal are cleared first. They capture by reference, so they write to the variables
    // declared above.
    const struct {
        const char* routine;
        const char* why;
        std::function<int()> call;
    } cases[] = {
        // A tag that names nothing, in each function.
        {"OLD_EPM_ask_rules", "gone", [&] { return OLD_EPM_ask_rules(gone, 0, &n, &tags); }},
        {"EPM_ask_rule_action", "gone", [&] { return EPM_ask_rule_action(gone, &value); }},
        {"EPM_ask_rule_quorum", "gone", [&] { return EPM_ask_rule_quorum(gone, &value); }},
        {"OLD_EPM_ask_rule_handlers", "gone", [&] { return OLD_EPM_ask_rule_handlers(gone, &n, &tags); }},
        {"OLD_EPM_ask_action_handlers", "gone", [&] { return OLD_EPM_ask_action_handlers(gone, 0, &n, &tags); }},
        {"OLD_EPM_find_handler", "gone", [&] { return OLD_EPM_find_handler(gone, 1, 0, "notify", &out); }},
        {"EPM_ask_handler_action", "gone", [&] { return EPM_ask_handler_action(gone, &value); }},
        {"EPM_ask_handler_name", "gone", [&] { return EPM_ask_handler_name(gone, name); }},
        {"OLD_EPM_ask_handler_arguments", "gone", [&] { return OLD_EPM_ask_handler_arguments(gone, &n, &texts); }},
        {"OLD_EPM_create_rule", "gone",
         [&] { return OLD_EPM_create_rule(gone, EPM_start_action, "x", 1, arguments, &out, &out2); }},
        {"OLD_EPM_create_rule_handler", "gone",
         [&] { return OLD_EPM_create_rule_handler(gone, 0, "x", 1, arguments, &out); }},
        {"OLD_EPM_create_action_handler", "gone",
         [&] { return OLD_EPM_create_action_handler(gone, EPM_start_action, "x", 1, arguments, &out); }},
        {"EPM_copy_rule", "gone", [&] { return EPM_copy_rule(gone, &out); }},
        {"OLD_EPM_copy_handler", "gone", [&] { return OLD_EPM_copy_handler(gone, &out); }},
        {"OLD_EPM_add_rule", "gone definition", [&] { return OLD_EPM_add_rule(gone, EPM_start_action, looseRule); }},
        {"OLD_EPM_add_rule", "gone rule", [&] { return OLD_EPM_add_rule(defB, EPM_start_action, gone); }},
        {"OLD_EPM_remove_rule", "gone", [&] { return OLD_EPM_remove_rule(defA, gone); }},
        {"EPM_delete_rule", "gone", [&] { return EPM_delete_rule(gone, rule); }},
        {"OLD_EPM_add_rule_handler", "gone", [&] { return OLD_EPM_add_rule_handler(rule, gone); }},
        {"OLD_EPM_add_action_handler", "gone",
         [&] { return OLD_EPM_add_action_handler(gone, EPM_start_action, looseAction); }},
        {"EPM_remove_handler", "gone", [&] { return EPM_remove_handler(gone); }},
        {"OLD_EPM_delete_handler", "gone", [&] { return OLD_EPM_delete_handler(gone); }},
        {"OLD_EPM_set_rule_quorum", "gone", [&] { return OLD_EPM_set_rule_quorum(gone, 1); }},
        {"EPM_set_handler_name", "gone", [&] { return EPM_set_handler_name(gone, "x"); }},
        {"OLD_EPM_set_handler_arguments", "gone", [&] { return OLD_EPM_set_handler_arguments(gone, 1, arguments); }},
        {"OLD_EPM_ask_rules", "tag 0", [&] { return OLD_EPM_ask_rules(0, 0, &n, &tags); }},
        // An object of another class than the argument asks for.
        {"OLD_EPM_ask_rules", "a rule as definition", [&] { return OLD_EPM_ask_rules(rule, 0, &n, &tags); }},
        {"EPM_ask_rule_quorum", "a definition as rule", [&] { return EPM_ask_rule_quorum(defA, &value); }},
        {"EPM_ask_handler_name", "a rule as handler", [&] { return EPM_ask_handler_name(rule, name); }},
        {"OLD_EPM_create_rule_handler", "a definition as rule",
         [&] { return OLD_EPM_create_rule_handler(defA, 0, "x", 0, nullptr, &out); }},
        {"OLD_EPM_create_action_handler", "a rule as definition",
         [&] { return OLD_EPM_create_action_handler(rule, EPM_start_action, "x", 0, nullptr, &out); }},
        {"OLD_EPM_add_rule", "a handler as rule",
         [&] { return OLD_EPM_add_rule(defB, EPM_start_action, looseAction); }},
        {"OLD_EPM_add_rule_handler", "an action handler into a rule",
         [&] { return OLD_EPM_add_rule_handler(rule, looseAction); }},
        {"OLD_EPM_add_action_handler", "a rule handler into the action handlers",
         [&] { return OLD_EPM_add_action_handler(defB, EPM_start_action, looseRuleHandler); }},
        {"EPM_delete_rule", "a handler as rule", [&] { return EPM_delete_rule(defA, ruleHandler); }},
        {"OLD_EPM_delete_handler", "a rule as handler", [&] { return OLD_EPM_delete_handler(rule); }},
        // A handler attached to nothing cannot be taken out of its list.
        {"EPM_remove_handler", "a detached action handler", [&] { return EPM_remove_handler(looseAction); }},
        {"OLD_EPM_delete_handler", "a detached action handler", [&] { return OLD_EPM_delete_handler(looseAction); }},
        {"EPM_remove_handler", "a detached rule handler", [&] { return EPM_remove_handler(looseRuleHandler); }},
        {"OLD_EPM_delete_handler", "a detached rule handler",
         [&] { return OLD_EPM_delete_handler(looseRuleHandler); }},
        // Nor a rule from a definition that does not hold it.
        {"OLD_EPM_remove_rule", "a rule of another definition", [&] { return OLD_EPM_remove_rule(defB, rule); }},
        {"EPM_delete_rule", "a detached rule", [&] { return EPM_delete_rule(defA, looseRule); }},
        // An attached object is not attached a second time.
        {"OLD_EPM_add_rule", "an attached rule", [&] { return OLD_EPM_add_rule(defB, EPM_start_action, rule); }},
        {"OLD_EPM_add_rule_handler", "an attached rule handler",
         [&] { return OLD_EPM_add_rule_handler(rule, ruleHandler); }},
        {"OLD_EPM_add_action_handler", "an attached action handler",
         [&] { return OLD_EPM_add_action_handler(defA, EPM_complete_action, actionHandler); }},
    };
    // The journal starts only now, which keeps the setup calls out of it. With the clearing at the
    // start of each round, a case has exactly one record to look at.
    control::set_journalling(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + ": " + c.why);
        control::reset_errors();
        control::clear_journal();
        EXPECT_EQ(c.call(), EPM_invalid_tag);
        const auto stack = control::error_stack();
        // The stack must hold an entry before back() is read, hence the ASSERT. The same holds for
        // the records and their items further down.
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().code, EPM_invalid_tag);
        EXPECT_EQ(stack.back().severity, 3);
        EXPECT_EQ(stack.back().texts, (Texts{""}));
        EXPECT_EQ(lists(), before);

        const auto& records = control::journal_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().routine, c.routine);
        // A refused call returns before its outputs and result are recorded. The record therefore
        // stays open, and its last item is the call itself, right after the inputs.
        EXPECT_FALSE(records.front().ended);
        ASSERT_FALSE(records.front().items.empty());
        EXPECT_EQ(records.front().items.back().event, Event::kCall);

        // Lists and tags are cleared; the single values are written only on success.
        EXPECT_TRUE(n == 0 || n == -7);
        EXPECT_EQ(tags, nullptr);
        EXPECT_EQ(texts, nullptr);
        EXPECT_TRUE(out == 0 || out == 4711);
        EXPECT_EQ(value, -7);
        EXPECT_STREQ(name, "as before");
    }
    control::set_journalling(false);
    control::clear_journal();

    // The loose objects are attached again, so that their definitions take them along.
    ASSERT_EQ(OLD_EPM_add_action_handler(defB, EPM_start_action, looseAction), 0);
    ASSERT_EQ(OLD_EPM_add_rule_handler(looseRule, looseRuleHandler), 0);
    ASSERT_EQ(OLD_EPM_add_rule(defB, EPM_complete_action, looseRule), 0);
    EXPECT_EQ(rule_handlers(looseRule).back(), looseRuleHandler);
    EXPECT_EQ(action_handlers(b), (Tags{looseAction}));
}

TEST_F(LegacyRuleFunctions, MissingOutputsAreRefused) {
    const tag_t rule = create_rule(a, EPM_start_action, "check");
    // The count is kept because one case is a creating call with a missing output. It has to be
    // refused before anything is made, or A would end up with a second rule whose tag nobody
    // received.
    const size_t before = rules(a).size();
    tag_t out = 0;
    const struct {
        const char* routine;
        std::function<int()> call;
    } cases[] = {
        {"OLD_EPM_ask_rules", [&] { return OLD_EPM_ask_rules(tag_of(a), 0, nullptr, nullptr); }},
        {"EPM_ask_rule_quorum", [&] { return EPM_ask_rule_quorum(rule, nullptr); }},
        {"EPM_ask_handler_name", [&] { return EPM_ask_handler_name(rule, nullptr); }},
        {"OLD_EPM_create_rule", [&] { return OLD_EPM_create_rule(tag_of(a), 2, "x", 0, nullptr, &out, nullptr); }},
        {"OLD_EPM_extent_handler_names_registered",
         [&] { return OLD_EPM_extent_handler_names_registered(1, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        // A missing output is noticed before the tag is looked at: the name case passes a rule
        // where a handler belongs, and still gives EPM_invalid_argument, not EPM_invalid_tag.
        EXPECT_EQ(c.call(), EPM_invalid_argument);
    }
    EXPECT_EQ(rules(a).size(), before);
    // The creating call was given a valid place for the handler tag and lacked only the one for
    // the rule. Nothing may be handed out through the valid one either, so it stays 0.
    EXPECT_EQ(out, tag_t{0});
}

}  // namespace
