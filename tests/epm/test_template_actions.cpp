// A template's actions and what hangs on them: the action of a code, the listings and
// searches over one action or all of them, the forwarding edits with nothing to forward
// to, the signoff type tests and the signoff profiles related to the template.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelkcore/relation.h"
#include "template_editing_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;
using epm_test::Names;

// Builds small templates through the fixture, with actions, handlers, rules and signoff profiles,
// and checks what the template's calls return, what reaches the store and which error codes stay
// behind. The static helpers reduce arrays of objects to tags or names, so one comparison covers
// both membership and order. Injected faults, the error stack and the lists of changed and deleted
// tags live in the control layer and outlast a call. The tests that read them inside a loop
// therefore reset them after their setup and just before the call under test.
class TemplateActionsTest : public epm_test::TemplateEditingTest {
protected:
    // Takes over the array and frees it, though not the handlers in it, so a caller must not touch
    // or free the array afterwards.
    static Names handlerNames(int n, EPMHandler** handlers) {
        Names out;
        for (int i = 0; i < n; ++i) {
            String name;
            EXPECT_TRUE(handlers[i]->getName(name).ok());
            out.emplace_back(name.c_str());
        }
        SM_free(handlers);
        return out;
    }
    // Leaves the array with the caller, unlike handlerNames, so a listing passed here still has to
    // go to SM_free.
    static std::vector<tag_t> tagsOf(int n, POMObject* const* objects) {
        std::vector<tag_t> out;
        for (int i = 0; i < n; ++i) out.push_back(objects[i]->tag());
        return out;
    }
    static std::vector<tag_t> profilesOf(const EPMTaskTemplate* t) {
        TagList profiles;
        EXPECT_TRUE(t->getAllSignoffProfiles(profiles).ok());
        return profiles.tags();
    }
    // The profile is saved and then unlocked: the tests relate and delete it by tag, and one of
    // them has a second user lock it, which a lock kept by this session would prevent. Gives 0
    // when creation fails.
    static tag_t storedProfile(int numberOfSignoffs) {
        EPMSignoffProfile* profile = nullptr;
        EXPECT_TRUE(EPMSignoffProfile::createInstance(0, 0, 0, false, numberOfSignoffs, -1, &profile).ok());
        if (profile == nullptr) return 0;
        EXPECT_TRUE(profile->save().ok());
        EXPECT_TRUE(profile->unlock().ok());
        return profile->tag();
    }
    // Finds out by trying to load the object. A miss is an expected answer here, so the errors it
    // leaves are wiped; that wipes earlier errors too, and error codes must be checked before this
    // is called.
    static bool exists(tag_t object) {
        POMObject* loaded = nullptr;
        const bool found = Tag(object).object(&loaded).ok();
        control::reset_errors();
        return found;
    }
};

// ---- the action of a code ----

TEST_F(TemplateActionsTest, CodesAboveOneHundredAreServedByThePerformAction) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMAction* perform = addAction(t, EPM_perform_action);
    // Of two actions for one code the first listed is the one found.
    ASSERT_NE(addAction(t, EPM_perform_action), nullptr);
    struct Case {
        int code;
        EPMAction* expected;
    };
    // Approve, reject and 1000 have no action of their own and fall to the perform action.
    // Complete has none either but is not served by perform: it answers null, and the status is
    // still ok.
    const Case cases[] = {
        {EPM_start_action, start}, {EPM_perform_action, perform}, {EPM_approve_action, perform},
        {EPM_reject_action, perform}, {1000, perform}, {EPM_complete_action, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EPMAction* found = nullptr;
        ASSERT_TRUE(t->getAction(c.code, &found).ok());
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(TemplateActionsTest, SetActionsAppendsAndEmptiesOnlyForACountOfZero) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* c = addAction(t, EPM_complete_action);
    // This action already belongs to another template, which does not stop it from being listed
    // here as well.
    EPMAction* a = addAction(writeTemplate("elsewhere"), EPM_start_action);
    // A new action is saved on the way in.
    EPMAction* b = nullptr;
    ASSERT_TRUE(EPMAction::createInstance(EPM_perform_action, t->tag(), &b).ok());
    // The null in the middle is passed over and counts as no error: three entries given, two
    // stored. They land behind the complete action already there, so the stored order is c, a, b.
    EPMAction* const given[] = {a, nullptr, b};
    ASSERT_TRUE(t->setActions(3, given).ok());
    EXPECT_FALSE(b->isNew());
    EXPECT_EQ(storedTags(t->tag(), "EPMTaskTemplate", "actions"), (std::vector<tag_t>{c->tag(), a->tag(), b->tag()}));
    // The template was not locked before the call, and the lock needed for the change is not left
    // on it.
    EXPECT_FALSE(t->isLocked());

    // Appending nothing is a successful no-op, so the three actions stay; setting nothing, two
    // lines on, empties the list.
    ASSERT_TRUE(t->appendActions(0, nullptr).ok());
    EXPECT_EQ(storedTags(t->tag(), "EPMTaskTemplate", "actions").size(), 3u);
    ASSERT_TRUE(t->setActions(0, nullptr).ok());
    EXPECT_TRUE(storedTags(t->tag(), "EPMTaskTemplate", "actions").empty());
    // Starts at -1 so that the 0 below must have been written by the call. An empty listing hands
    // out a null array, leaving nothing to free.
    int n = -1;
    EPMAction** actions = nullptr;
    ASSERT_TRUE(t->getActions(&n, &actions).ok());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(actions, nullptr);
}

// ---- listings and searches ----

TEST_F(TemplateActionsTest, ListingsOverAllActionsGiveASharedMemberOnce) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMAction* complete = addAction(t, EPM_complete_action);
    EPMHandler* shared = addHandler(start, "notify");
    EPMHandler* own = addHandler(complete, "set-status");
    // The start action now lists notify, and the complete action lists set-status, then notify.
    ASSERT_TRUE(complete->appendActionHandler(shared).ok());

    int n = 0;
    EPMHandler** handlers = nullptr;
    // A null action means all of them, taken in the order the template lists them. The shared
    // handler is met first under start and is not repeated under complete, which gives shared,
    // own.
    ASSERT_TRUE(t->getActionHandlers(nullptr, &n, &handlers).ok());
    EXPECT_EQ(tagsOf(n, reinterpret_cast<POMObject* const*>(handlers)), (std::vector<tag_t>{shared->tag(), own->tag()}));
    SM_free(handlers);
    // With one action named, its own order holds, so set-status comes before the shared notify.
    ASSERT_TRUE(t->getActionHandlers(complete, &n, &handlers).ok());
    EXPECT_EQ(handlerNames(n, handlers), (Names{"set-status", "notify"}));
    // The search by name drops repeats too: notify hangs on both actions but comes back once.
    ASSERT_TRUE(t->findActionHandlers(nullptr, "notify", &n, &handlers).ok());
    EXPECT_EQ(handlerNames(n, handlers), (Names{"notify"}));
}

TEST_F(TemplateActionsTest, RuleHandlerSearchesByRuleActionOrTemplate) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMAction* perform = addAction(t, EPM_perform_action);
    std::vector<EPMBRHandler*> first, second, third;
    // The extra handler "other" sits in the same rule as a "check", so a search that ignored the
    // name would return one object too many.
    EPMBusinessRule* ruleA = addRule(start, {"check", "other"}, &first);
    addRule(start, {"check"}, &second);
    addRule(perform, {"check"}, &third);

    struct Case {
        const char* title;
        EPMAction* action;
        EPMBusinessRule* rule;
        std::vector<tag_t> expected;
    };
    // Each of the three rules holds one "check". Naming the rule finds 1, leaving the rule null
    // widens the search to the two rules of start and finds 2, and leaving the action null as well
    // finds all 3.
    const Case cases[] = {
        {"of one rule", start, ruleA, {first[0]->tag()}},
        {"of one action, in rule order", start, nullptr, {first[0]->tag(), second[0]->tag()}},
        {"of every action", nullptr, nullptr, {first[0]->tag(), second[0]->tag(), third[0]->tag()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        int n = 0;
        EPMBRHandler** found = nullptr;
        ASSERT_TRUE(t->findBRHandlers(c.action, c.rule, "check", &n, &found).ok());
        // The array of derived pointers is read as an array of base pointers, which needs the
        // POMObject part to lie at the start of each handler object.
        EXPECT_EQ(tagsOf(n, reinterpret_cast<POMObject* const*>(found)), c.expected);
        SM_free(found);
    }
}

TEST_F(TemplateActionsTest, FirstOfASearchThatFindsNothing) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMHandler* handler = addHandler(start, "notify");

    // The handler search leaves the caller's value; the rule-handler search clears it.
    EPMHandler* firstHandler = handler;
    // Finding nothing still answers ok, so the status alone does not tell a hit from a miss. A
    // caller of this search has to set its pointer to null beforehand.
    ASSERT_TRUE(t->findFirstActionHandler(nullptr, "missing", &firstHandler).ok());
    EXPECT_EQ(firstHandler, handler);
    std::vector<EPMBRHandler*> ruleHandlers;
    addRule(start, {"other"}, &ruleHandlers);
    // Starts at a real handler so that the null expected below proves the search wrote to it.
    EPMBRHandler* firstRuleHandler = ruleHandlers[0];
    ASSERT_TRUE(t->findFirstBRHandler(nullptr, nullptr, "missing", &firstRuleHandler).ok());
    EXPECT_EQ(firstRuleHandler, nullptr);
}

TEST_F(TemplateActionsTest, AListingThatCannotLoadAMemberGivesNothing) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    addHandler(start, "notify");
    // Only the tag is kept, because the object itself is unloaded before the listing runs.
    const tag_t second = addHandler(start, "set-status")->tag();
    // The second handler must come from the store, where the load fails.
    ASSERT_EQ(POM_unload_instances(1, &second), 0);
    // The fault is good for a single load. The first handler was not unloaded, so the failure
    // falls on the second, after one member has already been gathered.
    control::fail_next_calls("load", 1, kInjected);
    int n = -1;
    // The out pointer starts at a local array, so the null checked below shows that the call
    // replaced it. The count goes from -1 to 0 in the same way: the one handler that could be had
    // is not handed out as a partial list.
    EPMHandler* callers[1] = {nullptr};
    EPMHandler** handlers = callers;
    EXPECT_EQ(t->getActionHandlers(nullptr, &n, &handlers), status_t::NOT_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(handlers, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
}

TEST_F(TemplateActionsTest, RuleHandlersOfNoActionAreRefused) {
    EPMTaskTemplate* t = writeTemplate("t");
    TagList list;
    // The list starts with an entry of its own, to show that a refused call neither clears it nor
    // adds to it.
    list.append(7);
    EXPECT_EQ(t->getBRHandlersForAction("check", nullptr, list), status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
    EXPECT_EQ(list.tags(), (std::vector<tag_t>{7}));
}

// ---- forwarding ----

TEST_F(TemplateActionsTest, ForwardingWithNothingToForwardTo) {
    EPMTaskTemplate* t = writeTemplate("t");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMHandler* handler = addHandler(start, "notify");
    std::vector<EPMBRHandler*> ruleHandlers;
    EPMBusinessRule* rule = addRule(start, {"check"}, &ruleHandlers);
    EPMBRHandler* ruleHandler = ruleHandlers[0];
    // The template stands as its own predecessor only to give the call a non-empty array.
    const EPMTaskTemplate* predecessors[] = {t};

    struct Case {
        const char* operation;
        std::function<status_t()> call;
        int code;          // what is left on the stack: 0 for nothing
        bool noticed;      // clients hear that the template changed
    };
    // Every row passes a null action. Of the edits, removeBRHandler alone fails and announces
    // nothing; the others answer ok and announce the template as changed although nothing was
    // edited. The three lookups at the end answer ok and announce nothing.
    const Case cases[] = {
        {"removeActionHandler", [&] { return t->removeActionHandler(nullptr, handler, true); }, 0, true},
        {"removeRule", [&] { return t->removeRule(nullptr, nullptr, true); }, 0, true},
        {"removeBRHandler", [&] { return t->removeBRHandler(nullptr, ruleHandler, true); }, EPM_internal_error, false},
        {"appendActionHandler", [&] { return t->appendActionHandler(nullptr, handler); }, 0, true},
        {"appendRule", [&] { return t->appendRule(nullptr, nullptr); }, 0, true},
        {"insertActionHandler", [&] { return t->insertActionHandler(nullptr, 0, handler); }, 0, true},
        {"insertRule", [&] { return t->insertRule(nullptr, 0, nullptr); }, 0, true},
        {"insertBRHandler", [&] { return t->insertBRHandler(nullptr, 0, ruleHandler); }, 0, true},
        {"removeAllActionHandlers", [&] { return t->removeAllActionHandlers(nullptr); }, 0, true},
        {"removeAllRules", [&] { return t->removeAllRules(nullptr); }, 0, true},
        {"addCheckConditionHandlers", [&] { return t->addCheckConditionHandlers(nullptr, 1, predecessors); }, 0,
         true},
        {"updateCheckConditionHandler", [&] { return t->updateCheckConditionHandler(nullptr, "a", "b"); }, 0, true},
        {"removeCheckConditionHandler", [&] { return t->removeCheckConditionHandler(nullptr, "a"); }, 0, true},
        {"getFirstActionHandler",
         [&] {
             // Starts non-null so that the clearing by the call can be seen.
             EPMHandler* first = handler;
             const status_t result = t->getFirstActionHandler(nullptr, &first);
             EXPECT_EQ(first, nullptr);
             return result;
         },
         0, false},
        {"getFirstRule",
         [&] {
             EPMBusinessRule* first = rule;
             const status_t result = t->getFirstRule(nullptr, &first);
             EXPECT_EQ(first, nullptr);
             return result;
         },
         0, false},
        {"findCheckConditionHandler",
         [&] {
             // This lookup leaves the caller's pointer alone, whereas the two getFirst calls above
             // set it to null.
             EPMBRHandler* found = ruleHandler;
             const status_t result = t->findCheckConditionHandler(nullptr, "a", &found);
             EXPECT_EQ(found, ruleHandler);
             return result;
         },
         0, false},
    };
    // Taken once for all rows, since no row may change these lists. The template has just this one
    // action, so an edit that wrongly fell back to it would show here.
    const std::vector<tag_t> handlersBefore = storedTags(start->tag(), "EPMAction", "action_handlers");
    const std::vector<tag_t> rulesBefore = storedTags(start->tag(), "EPMAction", "rules");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The setup and the earlier rows worked on the same template. Their errors and change
        // notices must be gone, or a row could pass or fail on what another one did.
        control::reset_errors();
        control::reset_types();
        const status_t result = c.call();
        EXPECT_EQ(result.ok(), c.code == 0);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
        const std::vector<tag_t> changed = control::client_changed_tags();
        EXPECT_EQ(std::find(changed.begin(), changed.end(), t->tag()) != changed.end(), c.noticed);
        EXPECT_EQ(storedTags(start->tag(), "EPMAction", "action_handlers"), handlersBefore);
        EXPECT_EQ(storedTags(start->tag(), "EPMAction", "rules"), rulesBefore);
    }
}

// ---- signoff task types ----

TEST_F(TemplateActionsTest, SignoffTypesAreMatchedExactly) {
    // One extra type differs from the real name in case alone and the other by one added
    // character, so a comparison that ignores case or looks only at the beginning would be caught.
    ASSERT_EQ(control::create_type("epmselectsignofftasktemplate", "EPMTaskTemplate", nullptr), 0);
    ASSERT_EQ(control::create_type("EPMSelectSignoffTaskTemplate2", "EPMTaskTemplate", nullptr), 0);
    struct Case {
        const char* type;
        bool select;
        bool perform;
    };
    const Case cases[] = {
        {"EPMSelectSignoffTaskTemplate", true, false},  {"EPMPerformSignoffTaskTemplate", false, true},
        {"EPMTaskTemplate", false, false},              {"epmselectsignofftasktemplate", false, false},
        {"EPMSelectSignoffTaskTemplate2", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EPMTaskTemplate* t = writeTemplate("t", 0, c.type);
        EXPECT_EQ(t->isSelectSignoffTask() != 0, c.select);
        EXPECT_EQ(t->isPerformSignoffTask() != 0, c.perform);
    }
}

// ---- signoff profiles ----

TEST_F(TemplateActionsTest, ProfilesAreAddedAndListedInOrder) {
    EPMTaskTemplate* t = writeTemplate("t");
    const tag_t first = storedProfile(1);
    const tag_t second = storedProfile(2);
    // A null tag is accepted and relates nothing, so the list is still empty afterwards.
    ASSERT_TRUE(t->addSignoffProfile(0).ok());
    EXPECT_TRUE(profilesOf(t).empty());
    ASSERT_TRUE(t->addSignoffProfile(first).ok());
    ASSERT_TRUE(t->addSignoffProfile(second).ok());
    EXPECT_EQ(profilesOf(t), (std::vector<tag_t>{first, second}));
}

// A removal that fails keeps every profile and relation: a profile another user holds
// refuses it; a commit that fails answers its own code alone, with no "no such markpoint"
// of a rollback asked for the mark the failed commit took away.
TEST_F(TemplateActionsTest, RemovingEveryProfileIsAllOrNothing) {
    enum class Fault { kNone, kSecondHeldByOther, kCommitFails };
    const struct {
        const char* label;
        Fault fault;
    } cases[] = {
        {"all can go", Fault::kNone},
        {"the second profile is locked by another user", Fault::kSecondHeldByOther},
        {"the commit fails", Fault::kCommitFails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row works on a new template with new profiles, because the first row deletes its
        // own.
        EPMTaskTemplate* t = writeTemplate("t");
        const tag_t first = storedProfile(1);
        const tag_t second = storedProfile(2);
        ASSERT_TRUE(t->addSignoffProfile(first).ok());
        ASSERT_TRUE(t->addSignoffProfile(second).ok());
        int other = 0;
        if (c.fault == Fault::kSecondHeldByOther) {
            // The lock is taken in a second session, which stays open after the lambda so that the
            // lock still stands during the removal. Its number is kept to end it at the bottom of
            // the loop.
            other = asOtherUser([&] {
                POMObject* held = nullptr;
                ASSERT_TRUE(Tag(second).object(&held).ok());
                ASSERT_TRUE(held->lock(0).ok());
            });
        }
        control::reset_errors();
        control::reset_types();
        // Armed only after the setup, whose own saves could otherwise use up the single failure.
        if (c.fault == Fault::kCommitFails) control::fail_next_calls("commit", 1, platform::codes::kStoreFailure);

        // A count of -1 with no array asks for every related profile.
        const status_t result = t->removeSignoffProfile(-1, nullptr);
        // Cleared before the checks, which read the store themselves and must not meet a fault
        // that was not used up.
        control::clear_faults();

        if (c.fault == Fault::kNone) {
            ASSERT_TRUE(result.ok());
            EXPECT_TRUE(profilesOf(t).empty());
            EXPECT_FALSE(exists(first));
            EXPECT_FALSE(exists(second));
            // Clients must hear of the deleted profiles themselves, beyond the relations going
            // away.
            const std::vector<tag_t> deleted = control::client_deleted_tags();
            EXPECT_NE(std::find(deleted.begin(), deleted.end(), first), deleted.end());
            EXPECT_NE(std::find(deleted.begin(), deleted.end(), second), deleted.end());
            continue;
        }
        EXPECT_EQ(result, status_t::NOT_OK);
        if (c.fault == Fault::kCommitFails) {
            // The whole stack is compared, so any second code added while cleaning up fails the
            // row. It is read before exists(), which empties the stack.
            EXPECT_EQ(control::error_codes(), std::vector<int>{platform::codes::kStoreFailure});
        } else {
            EXPECT_NE(ERROR_store_ask_last_ifail(), 0);
        }
        // In the locked row the first profile could have been deleted on its own; its survival, in
        // the same place, shows that the removal was undone or never begun.
        EXPECT_EQ(profilesOf(t), (std::vector<tag_t>{first, second}));
        EXPECT_TRUE(exists(first));
        EXPECT_TRUE(exists(second));
        if (other != 0) {
            EXPECT_TRUE(control::end_session(other));
        }
    }
}

TEST_F(TemplateActionsTest, RemovingGivenProfilesKeepsTheOthers) {
    EPMTaskTemplate* t = writeTemplate("t");
    const tag_t first = storedProfile(1);
    const tag_t second = storedProfile(2);
    ASSERT_TRUE(t->addSignoffProfile(first).ok());
    ASSERT_TRUE(t->addSignoffProfile(second).ok());
    // Here the count is that of the given tags, so a single tag is passed by its address. The
    // profile itself is deleted along with its relation.
    ASSERT_TRUE(t->removeSignoffProfile(1, &second).ok());
    EXPECT_EQ(profilesOf(t), (std::vector<tag_t>{first}));
    EXPECT_FALSE(exists(second));
}

}  // namespace
