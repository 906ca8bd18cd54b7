// The exported handler functions: tag inputs of every handler, rule, profile and
// dependency function, creating action handlers, deleting and cutting handlers, handler
// arguments and copies, the registered names, and the journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "itk_handlers_fixture.h"
#include "platform/libapikit/mem.h"
#include "platform/libstoreclasses/tag.h"

namespace {

namespace control = platform::control;
using epm_test::kInvalidTag;
using epm_test::kUnknownTag;

// Expected on the error stack with warning severity while the call itself answers 0. It is
// compared only in builds where WF_RELEASE9 is off.
constexpr int kSubProcessLoop = 33272;

// Gives a test one template T whose start action holds exactly one action handler, "notify", and
// one rule with exactly one rule handler, "check-signoff". Several tests compare whole lists with
// these objects, so adding another handler or rule here breaks their expectations.
class ItkHandlersTest : public epm_test::ItkHandlersTest {
protected:
    // Runs before a test as usual, but CreateActionHandlerIsAllOrNothing also calls it directly to
    // get a fresh template in the middle of a test. It therefore has to stay repeatable: each run
    // points the fields at newly written objects.
    void SetUp() override {
        epm_test::ItkHandlersTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the code below would go on building on a half-made fixture.
        if (HasFatalFailure()) return;
        tmpl = writeRoot("T");
        start = addAction(tmpl, EPM_start_action);
        handler = addHandler(start, "notify");
        // Needed for repeated runs: ruleHandlers[0] has to be the handler of the rule made just
        // below, not one left from an earlier run.
        ruleHandlers.clear();
        rule = addRule(start, {"check-signoff"}, &ruleHandlers);
        // Done last, so that whatever building the objects put on the stack is gone. Some tests
        // expect an empty stack or an exact number of entries.
        control::reset_errors();
    }

    EPMTaskTemplate* tmpl = nullptr;
    EPMAction* start = nullptr;
    EPMHandler* handler = nullptr;
    EPMBusinessRule* rule = nullptr;
    // Filled by addRule in the order of the names given, so index 0 is the "check-signoff"
    // handler.
    std::vector<EPMBRHandler*> ruleHandlers;
};

// ---- tag inputs ----

// Outputs start as garbage; each row says whether its function set them to 0 or null.
template <class T>
T* garbage() {
    // The address is there to be compared with null and must not be read or freed. A function that
    // leaves its output alone still shows 0x10 afterwards, which an output started as null could
    // not reveal.
    return reinterpret_cast<T*>(0x10);
}

// Runs a table of calls, one row per tag position. A function taking several tags has several
// rows, and the positions not under test get good tags, so the bad one is the reason for the
// failure. Each row is tried with three kinds of bad tag, and at the end the stored objects must
// be as they were.
TEST_F(ItkHandlersTest, BadTagInputsFailWithOutputsCleared) {
    struct Row {
        const char* function;
        bool fetched;  // the function fetches its object: 38041 whatever the tag
        // Calls the function with `bad` in one tag position and tells whether the
        // outputs were cleared.
        std::function<int(tag_t bad, bool& cleared)> call;
    };
    // These four tags have two uses: the rows capture them by value as the good inputs, and the
    // checks after the loop use them as the expected contents of the lists.
    const tag_t t = tmpl->tag();
    const tag_t r = rule->tag();
    const tag_t h = handler->tag();
    const tag_t rh = ruleHandlers[0]->tag();
    const Row rows[] = {
        {"EPM_ask_action_handlers", false,
         [](tag_t bad, bool& cleared) {
             // The 5 does for a count what garbage() does for a pointer: it differs from 0, so an
             // output that was not written is noticed.
             int n = 5;
             tag_t* tags = garbage<tag_t>();
             const int code = EPM_ask_action_handlers(bad, EPM_start_action, &n, &tags);
             cleared = n == 0 && tags == nullptr;
             return code;
         }},
        {"EPM_ask_rules", false,
         [](tag_t bad, bool& cleared) {
             int n = 5;
             tag_t* tags = garbage<tag_t>();
             const int code = EPM_ask_rules(bad, EPM_start_action, &n, &tags);
             cleared = n == 0 && tags == nullptr;
             return code;
         }},
        {"EPM_find_handler", false,
         [](tag_t bad, bool& cleared) {
             tag_t found = 5;
             const int code = EPM_find_handler(bad, EPM_action_handler_type, EPM_start_action, "notify", &found);
             cleared = found == 0;
             return code;
         }},
        {"EPM_add_action_handler (template)", false,
         [h](tag_t bad, bool& cleared) {
             // The function has no outputs, so the row reports them as cleared and the check in
             // the loop has nothing to find.
             cleared = true;
             return EPM_add_action_handler(bad, EPM_start_action, h);
         }},
        {"EPM_add_action_handler (handler)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_action_handler(t, EPM_start_action, bad);
         }},
        {"EPM_remove_action_handler (template)", false,
         [h](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_action_handler(bad, EPM_start_action, h, true);
         }},
        {"EPM_remove_action_handler (handler)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_action_handler(t, EPM_start_action, bad, true);
         }},
        {"EPM_add_rule (template)", false,
         [r](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_rule(bad, EPM_start_action, r);
         }},
        {"EPM_add_rule (rule)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_rule(t, EPM_start_action, bad);
         }},
        {"EPM_remove_rule (template)", false,
         [r](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_rule(bad, r);
         }},
        {"EPM_remove_rule (rule)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_rule(t, bad);
         }},
        {"EPM_create_action_handler", false,
         [](tag_t bad, bool& cleared) {
             tag_t made = 5;
             const int code = EPM_create_action_handler(bad, EPM_start_action, "notify", 0, nullptr, &made);
             cleared = made == 0;
             return code;
         }},
        {"EPM_create_rule", true,
         [](tag_t bad, bool& cleared) {
             tag_t made = 5;
             tag_t madeRule = 5;
             const int code = EPM_create_rule(bad, EPM_start_action, "check-signoff", 0, nullptr, &made, &madeRule);
             // Both outputs have to be 0: the rule and the rule handler are handed out by the same
             // call, and a failure may leave neither of them set.
             cleared = made == 0 && madeRule == 0;
             return code;
         }},
        {"EPM_create_rule_handler", false,
         [](tag_t bad, bool& cleared) {
             tag_t made = 5;
             const int code = EPM_create_rule_handler(bad, 1, "check-signoff", 0, nullptr, false, false, &made);
             cleared = made == 0;
             return code;
         }},
        {"EPM_ask_rule_handlers", false,
         [](tag_t bad, bool& cleared) {
             int n = 5;
             tag_t* tags = garbage<tag_t>();
             const int code = EPM_ask_rule_handlers(bad, &n, &tags);
             cleared = n == 0 && tags == nullptr;
             return code;
         }},
        {"EPM_add_rule_handler (rule)", false,
         [rh](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_rule_handler(bad, rh);
         }},
        {"EPM_add_rule_handler (rule handler)", false,
         [r](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_rule_handler(r, bad);
         }},
        {"EPM_remove_rule_handler (template)", false,
         [r, rh](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_rule_handler(bad, r, rh, true);
         }},
        {"EPM_remove_rule_handler (rule)", false,
         [t, rh](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_rule_handler(t, bad, rh, true);
         }},
        {"EPM_remove_rule_handler (rule handler)", false,
         [t, r](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_rule_handler(t, r, bad, true);
         }},
        {"EPM_set_rule_quorum", false,
         [](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_set_rule_quorum(bad, 1);
         }},
        {"EPM_delete_handler", false,
         [](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_delete_handler(bad);
         }},
        {"EPM_cut_handler", false,
         [](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_cut_handler(bad);
         }},
        {"EPM_ask_handler_arguments", true,
         [](tag_t bad, bool& cleared) {
             int n = 5;
             char** texts = garbage<char*>();
             const int code = EPM_ask_handler_arguments(bad, &n, &texts);
             cleared = n == 0 && texts == nullptr;
             return code;
         }},
        {"EPM_set_handler_arguments", true,
         [](tag_t bad, bool& cleared) {
             cleared = true;
             const char* texts[] = {"-x=1"};
             return EPM_set_handler_arguments(bad, 1, texts);
         }},
        {"EPM_copy_handler", true,
         [](tag_t bad, bool& cleared) {
             tag_t copy = 5;
             const int code = EPM_copy_handler(bad, &copy);
             cleared = copy == 0;
             return code;
         }},
        {"EPM_ask_signoff_profiles", false,
         [](tag_t bad, bool& cleared) {
             int quorum = 5;
             int n = 5;
             tag_t* roles = garbage<tag_t>();
             tag_t* groups = garbage<tag_t>();
             EPM_logical_t* allow = garbage<EPM_logical_t>();
             int* numbers = garbage<int>();
             const int code = EPM_ask_signoff_profiles(bad, &quorum, &n, &roles, &groups, &allow, &numbers);
             // All six outputs count. One array pointer left as it came in would make a caller
             // free or read a wild address after a failure.
             cleared = quorum == 0 && n == 0 && roles == nullptr && groups == nullptr && allow == nullptr &&
                       numbers == nullptr;
             return code;
         }},
        {"EPM_create_signoff_profiles", false,
         [](tag_t bad, bool& cleared) {
             tag_t* profiles = garbage<tag_t>();
             // A count of 0 goes with the null arrays, so the template tag is the only wrong
             // input. The same call with a good template answers 0 in
             // AFailedAllocationNeverPassesForSuccess.
             const int code = EPM_create_signoff_profiles(bad, 1, 0, nullptr, nullptr, nullptr, nullptr, &profiles);
             cleared = profiles == nullptr;
             return code;
         }},
        {"EPM_ask_predecessor_task_templates", false,
         [](tag_t bad, bool& cleared) {
             int n = 5;
             tag_t* tags = garbage<tag_t>();
             const int code = EPM_ask_predecessor_task_templates(bad, EPM_start_action, &n, &tags);
             cleared = n == 0 && tags == nullptr;
             return code;
         }},
        {"EPM_add_predecessor_task_templates (template)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_add_predecessor_task_templates(bad, 1, &t, EPM_start_action);
         }},
        {"EPM_add_predecessor_task_templates (predecessor)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             // The address of the lambda's own parameter serves as an array of one tag; it stays
             // valid for the length of the call.
             return EPM_add_predecessor_task_templates(t, 1, &bad, EPM_complete_action);
         }},
        {"EPM_remove_predecessor_task_templates (template)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_predecessor_task_templates(bad, 1, &t, EPM_start_action);
         }},
        {"EPM_remove_predecessor_task_templates (predecessor)", false,
         [t](tag_t bad, bool& cleared) {
             cleared = true;
             return EPM_remove_predecessor_task_templates(t, 1, &bad, EPM_complete_action);
         }},
    };
    // A tag of the wrong class: a handler where a template or rule is wanted, the
    // template where a handler or rule is wanted.
    const auto wrongClassFor = [&](const std::string& function) {
        // The choice rests on the text of the row's name, so a new row has to follow the same
        // naming. "EPM_add_rule (template)" matches and gets the handler h, while "EPM_add_rule
        // (rule)" matches nothing and gets the template t. The last names are compared whole
        // because "EPM_create_rule" is also the beginning of "EPM_create_rule_handler", which
        // wants a rule and must get t.
        const bool wantsTemplate = function.find("(template)") != std::string::npos ||
                                   function.find("(predecessor)") != std::string::npos ||
                                   function.find("predecessor_task_templates") != std::string::npos ||
                                   function.find("signoff_profiles") != std::string::npos ||
                                   function == "EPM_ask_action_handlers" || function == "EPM_ask_rules" ||
                                   function == "EPM_find_handler" || function == "EPM_create_action_handler" ||
                                   function == "EPM_create_rule";
        return wantsTemplate ? h : t;
    };
    // Taken before any row runs and compared once after all of them, so a handler made or deleted
    // by a failing call shows up even when that call cleared its outputs.
    const int handlersBefore = storedCount("EPMHandler");
    const int ruleHandlersBefore = storedCount("EPMBRHandler");
    for (const Row& row : rows) {
        // The three kinds are no tag at all, a tag that belongs to no object, and a tag of a
        // stored object of the wrong class. The last one gets past a mere check for existence.
        for (const tag_t bad : {tag_t{0}, kUnknownTag, wrongClassFor(row.function)}) {
            SCOPED_TRACE(std::string(row.function) + " with tag " + std::to_string(bad));
            // Reset for each call, or the code looked up on the stack below could be a leftover
            // from the previous row.
            control::reset_errors();
            bool cleared = false;
            const int code = row.call(bad, cleared);
            EXPECT_NE(code, 0);
            EXPECT_TRUE(cleared);
            // Rows that fetch their object are held to one exact code, for the wrong class too.
            // The other rows need only some code other than 0.
            if (row.fetched) {
                EXPECT_EQ(code, kInvalidTag);
            }
            // The answer may sit anywhere on the stack, since other entries may have been pushed
            // before or after it.
            const std::vector<int> stack = control::error_codes();
            EXPECT_NE(std::find(stack.begin(), stack.end(), code), stack.end()) << "the result is on the stack";
        }
    }
    // Nothing was made, moved or deleted by any of them.
    EXPECT_EQ(storedCount("EPMHandler"), handlersBefore);
    EXPECT_EQ(storedCount("EPMBRHandler"), ruleHandlersBefore);
    // Comparing the complete lists catches a handler added twice or moved as well as one removed,
    // which the counts above would miss.
    EXPECT_EQ(handlersOf(start->tag()), std::vector<tag_t>{h});
    EXPECT_EQ(rulesOf(start->tag()), std::vector<tag_t>{r});
    EXPECT_EQ(ruleHandlersOf(r), std::vector<tag_t>{rh});
}

TEST_F(ItkHandlersTest, FetchedHandlerTagGivesInvalidTagWithEmptyText) {
    tag_t copy = 0;
    EXPECT_EQ(EPM_copy_handler(kUnknownTag, &copy), kInvalidTag);
    const std::vector<control::StoredError> stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().code, kInvalidTag);
    EXPECT_EQ(stack.back().severity, ERROR_SEVERITY_ERROR);
    // Also passes when the error carries no texts at all; what it rules out is a text with
    // something in it.
    for (const std::string& text : stack.back().texts) EXPECT_EQ(text, "");
}

// ---- creating action handlers ----

TEST_F(ItkHandlersTest, CreateActionHandlerAppendsToTheActionOrCreatesIt) {
    // The cases run on the same template and build on each other. The start action is there
    // already, the second case makes the complete action and the third the perform action, which
    // gives the three actions counted at the end of the test.
    struct Case {
        const char* what;
        int action;
        int storedCode;  // the code of the action that holds the handler
    };
    const Case cases[] = {
        {"an existing action", EPM_start_action, EPM_start_action},
        {"a missing action", EPM_complete_action, EPM_complete_action},
        // Codes above 100 live on the perform action, where every lookup finds them.
        {"a code above 100", EPM_approve_action, EPM_perform_action},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* texts[] = {"-recipient=a", "-subject=b"};
        tag_t made = 0;
        ASSERT_EQ(EPM_create_action_handler(tmpl->tag(), c.action, "notify", 2, texts, &made), 0);
        ASSERT_NE(made, 0u);
        // Looked up with the code the caller used, not the stored one. For EPM_approve_action the
        // lookup has to lead to the action stored as EPM_perform_action, which the next check
        // confirms.
        const tag_t holder = actionTag(tmpl, c.action);
        ASSERT_NE(holder, 0u);
        EXPECT_EQ(storedActionCode(holder), c.storedCode);
        // The new handler has to come last. The start action already holds "notify", so a handler
        // put in front would be caught in the first case.
        EXPECT_EQ(handlersOf(holder).back(), made);
        EXPECT_FALSE(lockedByAnyone(holder));
        EXPECT_FALSE(lockedByAnyone(made));

        int n = 0;
        char** arguments = nullptr;
        ASSERT_EQ(EPM_ask_handler_arguments(made, &n, &arguments), 0);
        ASSERT_EQ(n, 2);
        EXPECT_STREQ(arguments[0], "-recipient=a");
        EXPECT_STREQ(arguments[1], "-subject=b");
        // Each text is a block of its own and is freed before the array that points to it. The
        // registered names further down come as a single block instead.
        for (int i = 0; i < n; ++i) MEM_free(arguments[i]);
        MEM_free(arguments);
    }
    // A second handler for 104 joins the same perform action instead of making another.
    tag_t again = 0;
    ASSERT_EQ(EPM_create_action_handler(tmpl->tag(), EPM_reject_action, "notify", 0, nullptr, &again), 0);
    // The two are the handler made for EPM_approve_action in the last case and the one just made
    // for EPM_reject_action.
    EXPECT_EQ(handlersOf(actionTag(tmpl, EPM_perform_action)).size(), 2u);
    int actions = 0;
    EPMAction** listed = nullptr;
    ASSERT_TRUE(tmpl->getActions(&actions, &listed).ok());
    // Frees the array only; the actions it lists still belong to the template.
    SM_free(listed);
    EXPECT_EQ(actions, 3);
}

TEST_F(ItkHandlersTest, CreateActionHandlerKeepsTheCallersLockOnTheAction) {
    // The lock is taken before the call, so the function finds the action locked already. It has
    // to tell such a lock from one it took itself and release only its own; the first test of this
    // group checks that release.
    ASSERT_TRUE(start->lock(0).ok());
    tag_t made = 0;
    ASSERT_EQ(EPM_create_action_handler(tmpl->tag(), EPM_start_action, "notify", 0, nullptr, &made), 0);
    EXPECT_TRUE(start->isLocked());
    EXPECT_EQ(handlersOf(start->tag()).back(), made);
}

TEST_F(ItkHandlersTest, CreateActionHandlerFailureReleasesTheActionItLocked) {
    // The first save inside the call fails. The action was not locked beforehand, so a lock found
    // afterwards would be one the function took and forgot on its way out.
    control::fail_next_calls("save", 1, epm_test::kInjected);
    tag_t made = 5;
    EXPECT_EQ(EPM_create_action_handler(tmpl->tag(), EPM_start_action, "notify", 0, nullptr, &made),
              epm_test::kInjected);
    EXPECT_EQ(made, 0u);
    EXPECT_FALSE(lockedByAnyone(start->tag()));
    EXPECT_EQ(handlersOf(start->tag()), std::vector<tag_t>{handler->tag()});
}

// A failure at any step, whatever fails after it, leaves nothing of the call: no new
// action or handler, the lists as they were, no lock, no tag handed out. Both with the
// action there and with the action still to be made.
TEST_F(ItkHandlersTest, CreateActionHandlerIsAllOrNothing) {
    for (const int code : {EPM_start_action, EPM_complete_action}) {
        for (const char* operation : {"save", "lock", "create"}) {
            // Starts each operation on a fresh template. The round that ends the inner loop
            // succeeds and leaves its handler, and for EPM_complete_action also the new action, so
            // without this the next operation would find the action there and no longer test
            // making it.
            SetUp();
            // Moves the first failing call one step further each round until the function gets
            // through. If it saved three times, skips 0, 1 and 2 would fail at the first, second
            // and third save, and skip 3 would succeed and end the loop.
            for (int skip = 0;; ++skip) {
                SCOPED_TRACE(testing::Message() << "action " << code << ", every " << operation << " after "
                                                << skip << " fails");
                // Keeps a function that goes on failing, whatever the skip, from looping forever.
                ASSERT_LT(skip, 50);
                // Read before the faults are armed. The lists and counts are taken anew in each
                // round, so a round is compared with the state just before its own call.
                const std::vector<tag_t> actions = storedTags(tmpl->tag(), "EPMTaskTemplate", "actions");
                const std::vector<tag_t> handlers = handlersOf(start->tag());
                const int actionCount = storedCount("EPMAction");
                const int handlerCount = storedCount("EPMHandler");
                control::reset_errors();
                // After the skipped calls the next 1000 fail, not just one. The clean-up after the
                // first failure therefore meets failures of the same operation too and still has
                // to leave nothing behind.
                control::fail_calls_after(operation, skip, 1000, epm_test::kInjected);
                tag_t made = 5;
                const int result = EPM_create_action_handler(tmpl->tag(), code, "notify", 0, nullptr, &made);
                // The faults end before anything is checked, so only the call under test meets
                // them and not the reads made for the comparisons.
                control::clear_faults();
                // Success means no call of this operation was left to fail, so every earlier step
                // has had its turn.
                if (result == 0) {
                    EXPECT_NE(made, 0u);
                    break;
                }
                EXPECT_EQ(result, epm_test::kInjected);
                EXPECT_EQ(made, 0u);
                EXPECT_EQ(storedTags(tmpl->tag(), "EPMTaskTemplate", "actions"), actions);
                EXPECT_EQ(handlersOf(start->tag()), handlers);
                EXPECT_EQ(storedCount("EPMAction"), actionCount);
                EXPECT_EQ(storedCount("EPMHandler"), handlerCount);
                EXPECT_FALSE(lockedByAnyone(tmpl->tag()));
                EXPECT_FALSE(lockedByAnyone(start->tag()));
                // Holds for both codes: a fresh template has no complete action, and a failed
                // attempt to make one must not leave it to be found.
                EXPECT_EQ(actionTag(tmpl, EPM_complete_action), 0u);
            }
        }
    }
}

// An action whose code cannot be read is not taken for a missing one: the call fails
// instead of making a second action of the code.
TEST_F(ItkHandlersTest, CreateActionHandlerDoesNotMakeASecondActionOfACode) {
    const std::vector<tag_t> actions = storedTags(tmpl->tag(), "EPMTaskTemplate", "actions");
    // The template's action list is read; the start action's code is not.
    control::fail_calls_after("read", 1, 1, epm_test::kInjected);
    tag_t made = 5;
    EXPECT_EQ(EPM_create_action_handler(tmpl->tag(), EPM_start_action, "notify", 0, nullptr, &made),
              epm_test::kInjected);
    // Cleared before the stored lists are read below, since a read fault still pending would hit
    // the test's own checks.
    control::clear_faults();
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(storedTags(tmpl->tag(), "EPMTaskTemplate", "actions"), actions);
    EXPECT_EQ(handlersOf(start->tag()), std::vector<tag_t>{handler->tag()});
}

TEST_F(ItkHandlersTest, SubProcessHandlerThatLoopsIsKeptWithAWarning) {
    // The template of the handler is itself named T, so the sub-process would start the template
    // it belongs to.
    const char* texts[] = {"-template=T"};
    tag_t made = 0;
    // A loop is no failure: the call answers 0 and hands out the handler. A caller that looks only
    // at the result does not learn of the warning, which is why the stack is examined separately.
    ASSERT_EQ(EPM_create_action_handler(tmpl->tag(), EPM_start_action, "EPM-create-sub-process", 1, texts, &made),
              0);
    EXPECT_NE(made, 0u);
    EXPECT_EQ(handlersOf(start->tag()).back(), made);
    const std::vector<control::StoredError> stack = control::error_stack();
#if WF_RELEASE9
    // The earlier release makes no loop check here.
    EXPECT_TRUE(stack.empty());
#else
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, kSubProcessLoop);
    EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_WARNING);
#endif
    // A sub-process handler that leads elsewhere is not warned of.
    control::reset_errors();
    // Both templates are written before the call, so that "-template=Other" names a template that
    // exists and does not lead back to Caller.
    EPMTaskTemplate* caller = writeRoot("Caller");
    writeRoot("Other");
    const char* elsewhere[] = {"-template=Other"};
    ASSERT_EQ(EPM_create_action_handler(caller->tag(), EPM_start_action, "EPM-create-sub-process", 1, elsewhere,
                                        &made),
              0);
    EXPECT_TRUE(control::error_stack().empty());
}

// ---- deleting and cutting ----

TEST_F(ItkHandlersTest, DeleteAndCutTakeHandlersOutOfTheirParent) {
    // The three flags give eight cases: rule handler or action handler, in a parent or not,
    // deleted or cut. Each case makes its own victim, so no case depends on what an earlier one
    // left.
    struct Case {
        const char* what;
        bool ruleHandler;
        bool withParent;
        bool destroy;  // EPM_delete_handler, else EPM_cut_handler
    };
    const Case cases[] = {
        {"delete a rule handler of a rule", true, true, true},
        {"delete a rule handler without a rule", true, false, true},
        {"delete an action handler of an action", false, true, true},
        {"delete an action handler without an action", false, false, true},
        {"cut a rule handler of a rule", true, true, false},
        {"cut a rule handler without a rule", true, false, false},
        {"cut an action handler of an action", false, true, false},
        {"cut an action handler without an action", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tag_t victim = 0;
        tag_t parent = 0;
        if (c.ruleHandler) {
            std::vector<EPMBRHandler*> made;
            // The victim is the second of two handlers, so the rule still has a list with a
            // neighbour in it when the victim is taken out.
            EPMBusinessRule* holder = addRule(start, {"kept", "victim"}, &made);
            parent = holder->tag();
            victim = made[1]->tag();
            if (!c.withParent) {
                // The false takes the handler out of the rule without deleting it; the cut case
                // below still expects it to exist.
                ASSERT_TRUE(holder->removeBRHandler(made[1], false).ok());
                // Unloaded so that the function under test has to load the handler from its tag.
                // From here on only the tag is used, not the pointer in made.
                ASSERT_TRUE(Tag(victim).unload().ok());
            }
        } else {
            victim = addHandler(start, "victim")->tag();
            parent = start->tag();
            if (!c.withParent) {
                // Only the tag was kept from addHandler, and removeActionHandler wants the object,
                // so it is loaded for the removal and unloaded again after it.
                EPMHandler* loaded = nullptr;
                ASSERT_TRUE(EPMHandler::loadHandler(victim, loaded).ok());
                ASSERT_TRUE(start->removeActionHandler(loaded, false).ok());
                ASSERT_TRUE(Tag(victim).unload().ok());
            }
        }
        // Taken after a parentless victim has been removed from its list. In those cases the list
        // must be the same after the call, which shows that the former parent was left alone.
        const std::vector<tag_t> listedBefore = c.ruleHandler ? ruleHandlersOf(parent) : handlersOf(parent);
        control::reset_errors();

        const int code = c.destroy ? EPM_delete_handler(victim) : EPM_cut_handler(victim);
        EXPECT_EQ(code, 0);
        // This is the difference between the two functions: a deleted handler is gone from the
        // store, a cut one is still there.
        EXPECT_EQ(exists(victim), !c.destroy);
        const std::vector<tag_t> listed = c.ruleHandler ? ruleHandlersOf(parent) : handlersOf(parent);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), victim), 0);
        if (!c.withParent) {
            EXPECT_EQ(listed, listedBefore);
        }
        // The lock check is made only for a handler cut out of a parent. A deleted one no longer
        // exists, and the parentless cases stop here.
        if (c.destroy || !c.withParent) continue;
        // A cut handler lives on unlocked, without a parent.
        EXPECT_FALSE(lockedByAnyone(victim));
    }
}

TEST_F(ItkHandlersTest, DeleteAndCutRefuseWhatIsNoHandler) {
    // Both functions take a tag and return a code, so one loop can go through their addresses. The
    // reset keeps the first function's error out of the exact stack expected of the second.
    for (const auto& call : {&EPM_delete_handler, &EPM_cut_handler}) {
        control::reset_errors();
        // The template loads without a class check, but it is no handler: nothing is
        // done and the call fails rather than answering 0.
        EXPECT_EQ(call(tmpl->tag()), EPM_internal_error);
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
        EXPECT_TRUE(exists(tmpl->tag()));
    }
}

// ---- arguments and copies ----

TEST_F(ItkHandlersTest, HandlerArgumentsReadBackAsStored) {
    // The arguments given and the ones expected back are separate because they can differ: the
    // last case gives three and reads two.
    struct Case {
        const char* what;
        std::vector<const char*> given;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"two", {"-a=1", "-b=two words"}, {"-a=1", "-b=two words"}},
        // The stored form drops empty arguments.
        {"an empty one", {"-a=1", "", "-c=3"}, {"-a=1", "-c=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting replaces what was stored. The last case runs after two arguments were stored and
        // reads back two, not four, so the cases can share one handler.
        ASSERT_EQ(EPM_set_handler_arguments(handler->tag(), static_cast<int>(c.given.size()), c.given.data()), 0);
        int n = -1;
        char** texts = garbage<char*>();
        ASSERT_EQ(EPM_ask_handler_arguments(handler->tag(), &n, &texts), 0);
        std::vector<std::string> read;
        for (int i = 0; i < n; ++i) read.emplace_back(texts[i]);
        EXPECT_EQ(read, c.read);
        // No arguments means a null array, not an empty block, so the garbage pointer has to have
        // been overwritten here as well.
        if (n == 0) {
            EXPECT_EQ(texts, nullptr);
        }
        for (int i = 0; i < n; ++i) SM_free(texts[i]);
        SM_free(texts);
    }
}

TEST_F(ItkHandlersTest, HandlerArgumentsWorkOnRuleHandlersToo) {
    const char* texts[] = {"-role=Checker"};
    // The same function takes the tag of an EPMBRHandler as well as of an EPMHandler; callers need
    // not know which of the two they hold.
    ASSERT_EQ(EPM_set_handler_arguments(ruleHandlers[0]->tag(), 1, texts), 0);
    int n = 0;
    char** read = nullptr;
    ASSERT_EQ(EPM_ask_handler_arguments(ruleHandlers[0]->tag(), &n, &read), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(read[0], "-role=Checker");
    SM_free(read[0]);
    SM_free(read);
}

TEST_F(ItkHandlersTest, CopyHandlerMakesAStoredCopyWithoutParent) {
    const char* texts[] = {"-x=1"};
    ASSERT_EQ(EPM_set_handler_arguments(handler->tag(), 1, texts), 0);
    tag_t copy = 0;
    ASSERT_EQ(EPM_copy_handler(handler->tag(), &copy), 0);
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, handler->tag());
    EXPECT_TRUE(exists(copy));
    // The action still lists the original alone. The caller gets a copy that no action holds and
    // has to add it to one, for instance with EPM_add_action_handler.
    EXPECT_EQ(handlersOf(start->tag()), std::vector<tag_t>{handler->tag()});
    int n = 0;
    char** read = nullptr;
    ASSERT_EQ(EPM_ask_handler_arguments(copy, &n, &read), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(read[0], "-x=1");
    SM_free(read[0]);
    SM_free(read);
}

// ---- failures nobody explains ----

// Each allocation of a query failing in turn: the call either fails, with the code it
// answers on top of the stack (33001 when the failing layer explained nothing) and its
// outputs cleared, or it gives the whole answer. A partial answer never passes for one.
TEST_F(ItkHandlersTest, AFailedAllocationNeverPassesForSuccess) {
    using Answer = std::vector<std::string>;
    // Turns a list of tags into comparable text and frees it. The rows work out `cleared` before
    // calling this, while the pointer is still good. A count without a list gives an empty answer,
    // which then differs from a whole one that has entries.
    const auto tags = [](int n, tag_t* list) {
        Answer out;
        for (int i = 0; i < n && list != nullptr; ++i) out.push_back(std::to_string(list[i]));
        SM_free(list);
        return out;
    };
    EPMTaskTemplate* next = writeRoot("Next");
    const tag_t t = tmpl->tag();
    const tag_t n = next->tag();
    // Makes T a predecessor of Next for the start action, so that the predecessor query has
    // something to answer and a lost entry can be told from none.
    ASSERT_EQ(EPM_add_predecessor_task_templates(n, 1, &t, EPM_start_action), 0);
    const char* texts[] = {"-recipient=a", "-subject=b"};
    ASSERT_EQ(EPM_set_handler_arguments(handler->tag(), 2, texts), 0);
    const tag_t h = handler->tag();
    const tag_t r = rule->tag();

    struct Row {
        const char* function;
        // Calls the function; `cleared` tells whether every output is 0 or null.
        std::function<int(Answer& answer, bool& cleared)> call;
    };
    const Row rows[] = {
        {"EPM_ask_action_handlers",
         [&](Answer& answer, bool& cleared) {
             int count = 5;
             // Starts as null and not as garbage, unlike in the tag input test, because tags()
             // frees the pointer whatever the call answered.
             tag_t* list = nullptr;
             const int code = EPM_ask_action_handlers(t, EPM_start_action, &count, &list);
             cleared = count == 0 && list == nullptr;
             answer = tags(count, list);
             return code;
         }},
        {"EPM_ask_rules",
         [&](Answer& answer, bool& cleared) {
             int count = 5;
             tag_t* list = nullptr;
             const int code = EPM_ask_rules(t, EPM_start_action, &count, &list);
             cleared = count == 0 && list == nullptr;
             answer = tags(count, list);
             return code;
         }},
        {"EPM_ask_rule_handlers",
         [&](Answer& answer, bool& cleared) {
             int count = 5;
             tag_t* list = nullptr;
             const int code = EPM_ask_rule_handlers(r, &count, &list);
             cleared = count == 0 && list == nullptr;
             answer = tags(count, list);
             return code;
         }},
        {"EPM_ask_predecessor_task_templates",
         [&](Answer& answer, bool& cleared) {
             int count = 5;
             tag_t* list = nullptr;
             const int code = EPM_ask_predecessor_task_templates(n, EPM_start_action, &count, &list);
             cleared = count == 0 && list == nullptr;
             answer = tags(count, list);
             return code;
         }},
        {"EPM_ask_handler_arguments",
         [&](Answer& answer, bool& cleared) {
             int count = 5;
             char** list = nullptr;
             const int code = EPM_ask_handler_arguments(h, &count, &list);
             cleared = count == 0 && list == nullptr;
             answer.clear();
             for (int i = 0; i < count && list != nullptr; ++i) {
                 // A null text inside the array becomes a visible entry. If the copy of the second
                 // argument were lost, the answer would be "-recipient=a", "<null>" and would not
                 // match the whole one, instead of crashing the test.
                 answer.emplace_back(list[i] != nullptr ? list[i] : "<null>");
                 MEM_free(list[i]);
             }
             MEM_free(list);
             return code;
         }},
        {"EPM_create_signoff_profiles (none)",
         [&](Answer& answer, bool& cleared) {
             tag_t* profiles = nullptr;
             const int code = EPM_create_signoff_profiles(t, 1, 0, nullptr, nullptr, nullptr, nullptr, &profiles);
             // The array stays the caller's after a later failure, like the profiles made.
             cleared = true;
             // No profiles are asked for, so the answer is just whether an array came back. A
             // success without the array that the undisturbed call gives then counts as a partial
             // answer.
             answer = {profiles != nullptr ? "allocated" : "none"};
             SM_free(profiles);
             return code;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        Answer whole;
        bool cleared = false;
        // The first run has no fault and supplies the whole answer that every successful run below
        // is compared with.
        ASSERT_EQ(row.call(whole, cleared), 0);
        bool backstopSeen = false;
        // Fails one allocation per round. Once nth is larger than the number of allocations a call
        // makes, the fault does not strike and the call has to answer as in the first run. If a
        // call made six, rounds 7 to 40 would be such plain runs.
        for (long nth = 1; nth <= 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
            control::reset_errors();
            control::fail_nth_allocation(nth);
            Answer answer;
            const int code = row.call(answer, cleared);
            // Disarms a fault that did not strike, so that it cannot hit the checks or the next
            // round.
            control::fail_nth_allocation(0);
            if (code == 0) {
                EXPECT_EQ(answer, whole);
                continue;
            }
            EXPECT_TRUE(cleared);
            const std::vector<int> stack = control::error_codes();
            ASSERT_FALSE(stack.empty());
            // Stricter than the tag input test, which accepts the code anywhere: here it has to be
            // the last one pushed.
            EXPECT_EQ(stack.back(), code);
            backstopSeen = backstopSeen || code == 33001;
        }
        // At least one round must have ended with 33001. Without this a row would also pass if no
        // fault had ever reached the function.
        EXPECT_TRUE(backstopSeen) << "no allocation of the call ended it with 33001";
    }
}

// ---- registered names ----

TEST_F(ItkHandlersTest, RegisteredNamesOfEachKind) {
    // The same address is registered under both names and is never called through them here. The
    // lists below can therefore be told apart only by the kind each name was registered for.
    ASSERT_EQ(EPM__register_action_handler("itk-test-action", reinterpret_cast<const void*>(&EPM_adhoc_signoffs)), 0);
    ASSERT_EQ(EPM__register_rule_handler("itk-test-rule", reinterpret_cast<const void*>(&EPM_adhoc_signoffs)), 0);
    struct Case {
        int kind;
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {EPM_action_handler_type, "itk-test-action", "itk-test-rule"},
        {EPM_rule_handler_type, "itk-test-rule", "itk-test-action"},
        {7, "itk-test-rule", "itk-test-action"},  // any other kind: the rule handlers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        int n = 0;
        char** names = nullptr;
        ASSERT_EQ(EPM_extent_handler_names_registered(c.kind, &n, &names), 0);
        // Copies the texts while the block is alive. They lie in the same block as the pointers,
        // so they are gone after the single MEM_free and must not be freed one by one.
        const std::vector<std::string> listed(names, names + n);
        MEM_free(names);  // one block
        // Looks for the two test names only, since other handlers may be registered as well. The
        // absent name shows that the kinds are kept apart.
        EXPECT_NE(std::find(listed.begin(), listed.end(), c.present), listed.end());
        EXPECT_EQ(std::find(listed.begin(), listed.end(), c.absent), listed.end());
    }
}

// ---- journal ----

TEST_F(ItkHandlersTest, JournalRecordsBothFormsWithTheirNamedOutputs) {
    // Cleared before journalling goes on and switched off again after the two calls, so that the
    // records looked at below come from those calls alone.
    control::clear_journal();
    control::set_journalling(true);
    int n = 0;
    char** texts = nullptr;
    ASSERT_EQ(EPM_ask_handler_arguments(handler->tag(), &n, &texts), 0);
    // The false takes the handler out of the action but keeps it stored. The last call of this
    // test asks for its arguments again and expects 0.
    ASSERT_EQ(EPM_remove_action_handler(tmpl->tag(), EPM_start_action, handler->tag(), false), 0);
    control::set_journalling(false);

    // A reference, and the iterators below point into it, so the journal may be cleared again only
    // after the last check on them.
    const auto& records = control::journal_records();
    // Finds the outermost record of a routine. Depth 0 leaves out records made when one exported
    // function is called from inside another.
    const auto routine = [&](const char* name) {
        return std::find_if(records.begin(), records.end(),
                            [&](const platform::journal::Record& r) { return r.routine == name && r.depth == 0; });
    };
    const auto asked = routine("EPM_ask_handler_arguments");
    ASSERT_NE(asked, records.end());
    EXPECT_TRUE(asked->ended);
    std::vector<std::string> outputs;
    for (const auto& item : asked->items) {
        if (item.event == platform::journal::Event::kOutput) outputs.push_back(item.name);
    }
    // Names and order both count: the outputs are recorded under these names, the count before the
    // array.
    EXPECT_EQ(outputs, (std::vector<std::string>{"argument_count", "arguments"}));
    EXPECT_EQ(asked->items.back().event, platform::journal::Event::kReturnValue);

    const auto removed = routine("EPM_remove_action_handler");
    ASSERT_NE(removed, records.end());
    EXPECT_EQ(removed->module, 12);
    EXPECT_TRUE(removed->ended);
    // Template, action type, handler and the logical, in argument order.
    int inputs = 0;
    // The comparison adds 1 for an input and 0 for any other item.
    for (const auto& item : removed->items) inputs += item.event == platform::journal::Event::kInput;
    EXPECT_EQ(inputs, 4);

    // Nothing is recorded in the call form while journalling is off.
    control::clear_journal();
    ASSERT_EQ(EPM_ask_handler_arguments(handler->tag(), &n, &texts), 0);
    EXPECT_TRUE(control::journal_records().empty());
}

}  // namespace
