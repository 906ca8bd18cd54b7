// Business rules: the quorum evaluation, the handler list, parents, copy and destroy.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "business_rule_fixture.h"
#include "error_stack_reads.h"
#include "template_fixture.h"
#include "reader_session.h"
#include "epm/include/epm_errors.h"
#include "platform/control/control.h"

namespace {

namespace control = platform::control;
using epm_test::BusinessRuleTest;
using epm_test::kGo;
using epm_test::kNogo;
using epm_test::kNogoReason;
using epm_test::kSeven;
using epm_test::kUndecided;
using epm_test::Voter;

// Something the caller had stored before it asked the rule.
constexpr int kEarlier = 919000;
// The code that injected faults fail with. Finding it on the error stack shows that the reason for
// the failure reached the caller.
constexpr int kInjected = 915001;
constexpr int kHandlerAlreadyInRule = 33074;

// Gives the expected stack when the store was not emptied: the caller's own entry comes first,
// then what the handlers stored. An empty list becomes just kEarlier.
std::vector<int> with_earlier(std::vector<int> stored) {
    stored.insert(stored.begin(), kEarlier);
    return stored;
}

// ---- quorum ----

struct QuorumCase {
    const char* what;
    // -1 means that all handlers are needed. 0 and -2 ask nobody and pass, and a positive number
    // is the count of agreeing answers wanted, which may exceed the number of handlers.
    int quorum;
    std::vector<Voter> voters;
    EPM_decision_e result;
    // Labels in the order of the calls, h1 being the first voter. A handler whose name is not
    // registered is missing here, as no function of its own runs.
    std::vector<std::string> asked;
    // The handlers whose answer counted as no-go, after negation: a negated go is listed, a
    // negated no-go is not.
    std::vector<std::string> nogo;
    // Codes the asked handlers store, in order.
    std::vector<int> stored;
    // The rule passed with a quorum below its handler count: libwfengine empties the store.
    bool empties;
};

// Handlers are asked in list order until the outcome is settled. With quorum 1, a no-go from h1 is
// listed, then the go from h2 reaches 1 and the rule passes. With quorum 5 of three, three gos
// fall short, so the result is no-go with an empty no-go list. A go from an override handler
// settles it at once, even after a no-go, while its no-go settles nothing. Negation comes first: a
// negated no-go from an override handler is a go and ends the walk at h1.
const QuorumCase kQuorumCases[] = {
    {"no handlers", -1, {}, EPM_go, {}, {}, {}, false},
    {"quorum 0 asks nobody", 0, {{kNogo}, {kNogo}}, EPM_go, {}, {}, {}, true},
    {"quorum -2 asks nobody", -2, {{kNogo}, {kNogo}}, EPM_go, {}, {}, {}, true},
    {"all of go, no-go, go", -1, {{kGo}, {kNogo}, {kGo}}, EPM_nogo, {"h1", "h2", "h3"}, {"h2"}, {kNogoReason}, false},
    {"quorum 1 after a no-go", 1, {{kNogo}, {kGo}}, EPM_go, {"h1", "h2"}, {"h1"}, {kNogoReason}, true},
    {"quorum 1 stops at the first go", 1, {{kGo}, {kNogo}}, EPM_go, {"h1"}, {}, {}, true},
    {"undecided reaches quorum 2", 2, {{kUndecided}, {kUndecided}, {kUndecided}}, EPM_undecided,
     {"h1", "h2", "h3"}, {}, {}, false},
    {"quorum 5 of three", 5, {{kGo}, {kGo}, {kGo}}, EPM_nogo, {"h1", "h2", "h3"}, {}, {}, false},
    {"quorum 5 of three with an override", 5, {{kGo}, {kGo, false, true}, {kGo}}, EPM_go, {"h1", "h2"}, {}, {},
     false},
    {"override after a no-go, all needed", -1, {{kNogo}, {kGo, false, true}, {kGo}}, EPM_go, {"h1", "h2"}, {"h1"},
     {kNogoReason}, false},
    {"an override's no-go decides nothing", -1, {{kNogo, false, true}, {kGo}}, EPM_nogo, {"h1", "h2"}, {"h1"},
     {kNogoReason}, false},
    {"no-go and undecided, all needed", -1, {{kNogo}, {kUndecided}}, EPM_nogo, {"h1", "h2"}, {"h1"}, {kNogoReason},
     false},
    {"negated override no-go decides at once", -1, {{kNogo, true, true}, {kNogo}}, EPM_go, {"h1"}, {},
     {kNogoReason}, false},
    {"negated go counts as no-go", -1, {{kGo, true}, {kGo}}, EPM_nogo, {"h1", "h2"}, {"h1"}, {}, false},
    {"negated undecided stays undecided", 1, {{kUndecided, true}}, EPM_undecided, {"h1"}, {}, {}, false},
    {"seven counts nowhere, negated or not", 1, {{kSeven}, {kSeven, true}}, EPM_nogo, {"h1", "h2"}, {}, {}, false},
    {"unregistered name is an outvoted no-go", 1, {{"not-registered"}, {kGo}}, EPM_go, {"h2"}, {"h1"}, {33061},
     true},
};

// Each case builds its own rule and puts kEarlier on the stack first, so the test sees both what
// the handlers add and whether the caller's earlier entry survives.
TEST_F(BusinessRuleTest, QuorumTable) {
    for (const QuorumCase& c : kQuorumCases) {
        SCOPED_TRACE(c.what);
        EPMBusinessRule* rule = storedRule(c.quorum, c.voters);
        ASSERT_NE(rule, nullptr);
        control::reset_errors();
        epm_test::asked().clear();
        (void)ERROR_store(ERROR_SEVERITY_WARNING, kEarlier);
        // Counted after kEarlier is stored. When the no-go list has been freed further down, the
        // count must be back at this value.
        const long liveBefore = control::live_blocks();

        // Outputs that must not survive the call.
        int nNogo = 99;
        // Any non-null address will do. The call must overwrite it and must not free it or write
        // through it.
        tag_t* nogo = reinterpret_cast<tag_t*>(&nNogo);
        const EPM_decision_e result = rule->checkIfRuleHandlersMetQuorum(1, EPM_complete_action, 0, &nNogo, &nogo);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(epm_test::asked(), c.asked);
        EXPECT_EQ(labels(nNogo, nogo), c.nogo);
        // Without a no-go the output is a null pointer, not a block of length zero.
        if (c.nogo.empty()) {
            EXPECT_EQ(nogo, nullptr);
        }
#if WF_RELEASE9
        // In this build the store is left alone, so the empties column has no effect and the
        // caller's entry stays in each case.
        EXPECT_EQ(control::error_codes(), with_earlier(c.stored));
#else
        // Emptying removes the caller's entry as well as the handlers' own. For quorum 1 after a
        // no-go, both kEarlier and kNogoReason are gone, so nothing at all is expected.
        EXPECT_EQ(control::error_codes(), c.empties ? std::vector<int>{} : with_earlier(c.stored));
#endif
        // The list belongs to the caller, who frees it with SM_free.
        SM_free(nogo);
        EXPECT_EQ(control::live_blocks(), liveBefore);
    }
}

// A handler that cannot be loaded: the first one leaves the rule unchecked (no-go); a
// later one ends the walk, and the answers so far decide.
TEST_F(BusinessRuleTest, UnreachableHandler) {
    struct Case {
        const char* what;
        int quorum;
        std::vector<Voter> voters;
        // Index into the rule's handlers, counted from 0.
        int unreachable;
        EPM_decision_e result;
        std::vector<std::string> asked;
    };
    // In the second case h1 answers undecided, which does not stop the walk although the quorum is
    // 1. The walk then fails to load h2, and the single undecided is enough for quorum 1, so the
    // result is undecided instead of no-go.
    const Case cases[] = {
        {"first handler", -1, {{kGo}, {kGo}}, 0, EPM_nogo, {}},
        {"second handler after an undecided", 1, {{kUndecided}, {kGo}}, 1, EPM_undecided, {"h1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EPMBRHandler*> handlers;
        EPMBusinessRule* rule = storedRule(c.quorum, c.voters, &handlers);
        ASSERT_NE(rule, nullptr);
        // Forces the walk to load this handler again, so that the load fault below hits it and not
        // another one that is still in memory. The old pointer must not be used from here on.
        ASSERT_TRUE(Tag(handlers[c.unreachable]->tag()).unload().ok());
        control::reset_errors();
        epm_test::asked().clear();
        (void)ERROR_store(ERROR_SEVERITY_WARNING, kEarlier);
        control::fail_next_calls("load", 1, kInjected);

        int nNogo = 0;
        tag_t* nogo = nullptr;
        EXPECT_EQ(rule->checkIfRuleHandlersMetQuorum(1, EPM_complete_action, 0, &nNogo, &nogo), c.result);
        EXPECT_EQ(epm_test::asked(), c.asked);
        // A handler that could not be loaded gave no answer, so it is not reported as a no-go,
        // even where the rule as a whole refuses.
        EXPECT_EQ(nNogo, 0);
        EXPECT_EQ(nogo, nullptr);
        // The reason stays for the caller, and nothing empties it.
        EXPECT_EQ(control::error_codes(), (std::vector<int>{kEarlier, kInjected}));
        control::clear_faults();
    }
}

// A rule whose handler list or quorum cannot be read has not been checked: no-go before
// any handler is asked, the reason left on the stack and nothing emptied, also where a
// passing rule would have emptied the store.
TEST_F(BusinessRuleTest, UnreadableListOrQuorumRefuses) {
    struct Case {
        const char* what;
        int readsBefore;  // value reads that succeed before the one that fails
    };
    // The order of the reads matters: the handler list is read first and the quorum second, so 0
    // reads before the fault hits the list and 1 hits the quorum.
    const Case cases[] = {{"handler list", 0}, {"quorum", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EPMBusinessRule* rule = storedRule(1, {{kGo}, {kGo}});
        ASSERT_NE(rule, nullptr);
        control::reset_errors();
        epm_test::asked().clear();
        (void)ERROR_store(ERROR_SEVERITY_WARNING, kEarlier);
        const long liveBefore = control::live_blocks();
        control::fail_calls_after("read", c.readsBefore, 1, kInjected);

        // Junk in both outputs again: they must be cleared even though the walk does not begin.
        int nNogo = 99;
        tag_t* nogo = reinterpret_cast<tag_t*>(&nNogo);
        EXPECT_EQ(rule->checkIfRuleHandlersMetQuorum(1, EPM_complete_action, 0, &nNogo, &nogo), EPM_nogo);
        EXPECT_TRUE(epm_test::asked().empty());
        EXPECT_EQ(nNogo, 0);
        EXPECT_EQ(nogo, nullptr);
        EXPECT_EQ(control::error_codes(), (std::vector<int>{kEarlier, kInjected}));
        EXPECT_EQ(control::live_blocks(), liveBefore);
        control::clear_faults();
    }
}

// A list that holds one handler more than once is asked at each place and still ends;
// the no-go list never outgrows the list.
TEST_F(BusinessRuleTest, HandlerListedTwice) {
    // The walk has to go by position. Searching for the place after a given handler would find the
    // first copy each time, and a list such as go, go would never end.
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kNogo}, {kGo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    const tag_t nogoTag = handlers[0]->tag();
    const tag_t goTag = handlers[1]->tag();
    struct Case {
        std::vector<tag_t> list;
        EPM_decision_e result;
        std::vector<std::string> asked;
        std::vector<std::string> nogo;
    };
    // In the second case the list is go, go, no-go: h2 is asked twice, then h1, and the no-go list
    // holds h1 once. In the first case the same handler refuses three times and is listed three
    // times, which is as long as the list can get.
    const Case cases[] = {
        {{nogoTag, nogoTag, nogoTag}, EPM_nogo, {"h1", "h1", "h1"}, {"h1", "h1", "h1"}},
        {{goTag, goTag, nogoTag}, EPM_nogo, {"h2", "h2", "h1"}, {"h1"}},
        {{goTag, goTag}, EPM_go, {"h2", "h2"}, {}},
    };
    for (const Case& c : cases) {
        // Replaces the whole list of the same rule for each case. This setter accepts repeated
        // handlers, unlike insertBRHandler(), which refuses one that is already listed.
        ASSERT_TRUE(rule->setBRHandlers(static_cast<int>(c.list.size()), c.list.data()).ok());
        epm_test::asked().clear();
        int nNogo = 0;
        tag_t* nogo = nullptr;
        EXPECT_EQ(rule->checkIfRuleHandlersMetQuorum(1, EPM_complete_action, 0, &nNogo, &nogo), c.result);
        EXPECT_EQ(epm_test::asked(), c.asked);
        EXPECT_EQ(labels(nNogo, nogo), c.nogo);
        EXPECT_LE(nNogo, static_cast<int>(c.list.size()));
        SM_free(nogo);
    }
}

// ---- the handler list ----

TEST_F(BusinessRuleTest, MoveHandler) {
    struct Case {
        int handler;  // 0 X, 1 Y, 2 Z
        int offset;
        std::vector<std::string> order;
    };
    // An offset that leads outside the list stops at its end: the first of three handlers moved by
    // 100 lands last, and the third moved by -100 lands first. The INT_MAX and INT_MIN cases start
    // at index 1, where a plain index + INT_MAX would overflow, so the offset has to be limited
    // before it is added.
    const Case cases[] = {
        {0, 1, {"h2", "h1", "h3"}},         {1, 1, {"h1", "h3", "h2"}},        {2, -2, {"h3", "h1", "h2"}},
        {2, 0, {"h1", "h2", "h3"}},         {0, 2, {"h2", "h3", "h1"}},        {0, 100, {"h2", "h3", "h1"}},
        {2, -100, {"h3", "h1", "h2"}},      {1, INT_MAX, {"h1", "h3", "h2"}},  {1, INT_MIN, {"h2", "h1", "h3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handler " << c.handler << " by " << c.offset);
        std::vector<EPMBRHandler*> handlers;
        EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kGo}, {kGo}}, &handlers);
        ASSERT_NE(rule, nullptr);
        EXPECT_TRUE(rule->moveBRHandler(handlers[c.handler], c.offset).ok());
        TagList tags;
        ASSERT_TRUE(rule->getBRHandlers(tags).ok());
        // The order is checked twice, in the rule object and in what is stored, because a move
        // must also be saved.
        EXPECT_EQ(labels(tags), c.order);
        EXPECT_EQ(labels(storedRuleHandlers(rule)), c.order);
    }
}

// A foreign handler is an error that changes neither the list nor the lock state, while a null
// handler counts as nothing to move and succeeds.
TEST_F(BusinessRuleTest, MoveHandlerOfAnotherRuleIsRefused) {
    std::vector<EPMBRHandler*> mine;
    std::vector<EPMBRHandler*> other;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kGo}}, &mine);
    ASSERT_NE(storedRule(-1, {{kGo}}, &other), nullptr);
    control::reset_errors();

    EXPECT_FALSE(rule->moveBRHandler(other[0], 1).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
    TagList tags;
    ASSERT_TRUE(rule->getBRHandlers(tags).ok());
    EXPECT_EQ(tags.tags(), (std::vector<tag_t>{mine[0]->tag(), mine[1]->tag()}));
    EXPECT_FALSE(rule->isLocked());
    EXPECT_TRUE(rule->moveBRHandler(nullptr, 1).ok());
}

TEST_F(BusinessRuleTest, InsertAndStep) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kNogo}}, &handlers);
    std::vector<EPMBRHandler*> other;
    ASSERT_NE(storedRule(-1, {{kGo}}, &other), nullptr);
    control::reset_errors();

    // A handler the rule lists already.
    EXPECT_FALSE(rule->insertBRHandler(0, handlers[1]).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{kHandlerAlreadyInRule});
    TagList tags;
    ASSERT_TRUE(rule->getBRHandlers(tags).ok());
    EXPECT_EQ(labels(tags), (std::vector<std::string>{"h1", "h2"}));
    control::reset_errors();

    // A position past the end is the list holder's to handle: it appends.
    EPMBRHandler* third = newHandler({kGo}, "h3");
    // labels() and the checks below turn tags into names through this map, so a handler made by
    // hand has to be entered here.
    labels_[third->tag()] = "h3";
    ASSERT_TRUE(third->save().ok());
    ASSERT_TRUE(third->unlock().ok());
    EXPECT_TRUE(rule->insertBRHandler(99, third).ok());
    EXPECT_TRUE(rule->insertBRHandler(0, nullptr).ok());
    // Position 99 in a list of two puts h3 in third place, and the null handler inserted after it
    // added nothing.
    EXPECT_EQ(labels(storedRuleHandlers(rule)), (std::vector<std::string>{"h1", "h2", "h3"}));
    EPMBusinessRule* parent = nullptr;
    // Inserting also makes the rule known as the handler's parent.
    ASSERT_TRUE(third->getParentRule(&parent).ok());
    EXPECT_EQ(parent, rule);

    // Stepping through the list.
    struct Step {
        EPMBRHandler* from;
        bool ok;
        const char* next;  // null: none
    };
    // Null asks for the first handler. The last one has no successor, which is a success with a
    // null result; a handler of another rule gives null as well, but as a failure with an error
    // code.
    const Step steps[] = {{nullptr, true, "h1"}, {handlers[0], true, "h2"}, {third, true, nullptr},
                          {other[0], false, nullptr}};
    for (const Step& s : steps) {
        control::reset_errors();
        // Preset to a real handler, so that a null result must have been written by the call.
        EPMBRHandler* next = handlers[0];
        EXPECT_EQ(rule->getNextBRHandler(s.from, next).ok(), s.ok);
        if (s.next == nullptr) {
            EXPECT_EQ(next, nullptr);
        } else {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(labels_[next->tag()], s.next);
        }
        EXPECT_EQ(control::error_codes(), s.ok ? std::vector<int>{} : std::vector<int>{EPM_internal_error});
    }
}

TEST_F(BusinessRuleTest, RemoveHandler) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kGo}, {kGo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    const tag_t kept = handlers[0]->tag();
    const tag_t destroyed = handlers[1]->tag();

    // Released: stored, but no rule holds it any more.
    ASSERT_TRUE(rule->removeBRHandler(handlers[0], false).ok());
    // isValid() returns a status, so 0 means that the object still exists with this class.
    EXPECT_EQ(Tag(kept).isValid("EPMBRHandler"), 0);
    // Preset to the old parent: null afterwards shows that the link was cleared and the output
    // written.
    EPMBusinessRule* parent = rule;
    ASSERT_TRUE(handlers[0]->getParentRule(&parent).ok());
    EXPECT_EQ(parent, nullptr);

    // Destroyed after the rule was stored without it.
    ASSERT_TRUE(rule->removeBRHandler(handlers[1], true).ok());
    // From here on handlers[1] points to a destroyed object; the checks work with the tag saved
    // before.
    EXPECT_NE(Tag(destroyed).isValid("EPMBRHandler"), 0);
    EXPECT_EQ(storedRuleHandlers(rule), std::vector<tag_t>{handlers[2]->tag()});
    EXPECT_FALSE(rule->isLocked());

    // Not in the list, or none: nothing changes.
    EXPECT_TRUE(rule->removeBRHandler(handlers[0], true).ok());
    EXPECT_TRUE(rule->removeBRHandler(nullptr, true).ok());
    // The handler released earlier outlives a second removal that asks for its destruction,
    // because the rule no longer lists it. The destroy flag works just on handlers found in the
    // list.
    EXPECT_EQ(Tag(kept).isValid("EPMBRHandler"), 0);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(BusinessRuleTest, FindHandlersByName) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kNogo}, {kGo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    const long liveBefore = control::live_blocks();
    struct Case {
        const char* name;
        std::vector<std::string> found;
    };
    const Case cases[] = {{kGo, {"h1", "h3"}}, {kNogo, {"h2"}}, {"Test-go", {}}, {"missing", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to a count that no search returns, so that finding nothing must still write 0.
        int n = -1;
        EPMBRHandler** found = nullptr;
        ASSERT_TRUE(rule->findBRHandlers(String(c.name), &n, &found).ok());
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(labels_[found[i]->tag()]);
        EXPECT_EQ(names, c.found);
        if (c.found.empty()) {
            EXPECT_EQ(found, nullptr);
        }
        // Frees the array alone. The handlers in it are shared objects that the rule still lists.
        SM_free(found);

        // The two searches differ when nothing matches: findBRHandlers() sets its output to null,
        // while findFirstBRHandler() leaves it as it was. That is why a missing name is expected
        // to give h2, the handler preset here.
        EPMBRHandler* first = handlers[1];
        ASSERT_TRUE(rule->findFirstBRHandler(String(c.name), &first).ok());
        EXPECT_EQ(labels_[first->tag()], c.found.empty() ? "h2" : c.found.front());
    }
    EXPECT_EQ(control::live_blocks(), liveBefore);
}

// A name that cannot be read ends the search: what was found before it comes out with
// the failure, in a block the caller frees as on success.
TEST_F(BusinessRuleTest, FindHandlersFailingHalfWayHandsOutWhatItFound) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kGo}, {kGo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    // Warm up what the process keeps for good before counting blocks.
    int n = 0;
    EPMBRHandler** found = nullptr;
    ASSERT_TRUE(rule->findBRHandlers(String(kGo), &n, &found).ok());
    ASSERT_EQ(n, 3);
    SM_free(found);
    control::reset_errors();
    const long liveBefore = control::live_blocks();
    // The list read and the first name read succeed; the second name read fails.
    control::fail_calls_after("read", 2, 1, kInjected);

    n = -1;
    found = nullptr;
    EXPECT_FALSE(rule->findBRHandlers(String(kGo), &n, &found).ok());
    // The first name was read and matched, so the count is 1. The second read failed, and the
    // third handler, which would also match, is not reached.
    ASSERT_EQ(n, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[0], handlers[0]);
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
    SM_free(found);
    EXPECT_EQ(control::live_blocks(), liveBefore);
    control::clear_faults();
}

// The setter sequence on the quorum: who saves and who unlocks.
TEST_F(BusinessRuleTest, SetQuorumLockDiscipline) {
    struct Case {
        const char* what;
        bool callerLocked;
        bool saveFails;
        bool ok;
        int stored;
        int inMemory;
        bool lockedAfter;
    };
    // Under the caller's lock the quorum is 3 in memory and still -1 in the database, and the lock
    // stays. Without a lock the setter locks, saves and unlocks by itself, so both are 3. If that
    // save fails, the value in memory goes back to -1 and the setter's own lock is released.
    const Case cases[] = {
        {"caller holds the lock", true, false, true, -1, 3, true},
        {"unlocked", false, false, true, 3, 3, false},
        {"unlocked, save fails", false, true, false, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EPMBusinessRule* rule = storedRule(-1, {{kGo}});
        ASSERT_NE(rule, nullptr);
        if (c.callerLocked) {
            ASSERT_TRUE(rule->lock(0).ok());
        }
        control::reset_errors();
        if (c.saveFails) control::fail_next_calls("save", 1, kInjected);

        EXPECT_EQ(rule->setRuleQuorum(3).ok(), c.ok);
        int quorum = 0;
        ASSERT_TRUE(rule->getRuleQuorum(&quorum).ok());
        EXPECT_EQ(quorum, c.inMemory);
        EXPECT_EQ(rule->isLocked(), c.lockedAfter);
        // Reads the attribute as another session, so it sees the stored value and not a change
        // that is waiting in memory.
        const int stored = epm_test::as_reader([&] {
            int value = 0;
            EXPECT_EQ(POM_ask_attr_int(rule->tag(), epm_test::attr_id("EPMBusinessRule", "rule_quorum"), &value), 0);
            return value;
        });
        EXPECT_EQ(stored, c.stored);
        if (c.saveFails) {
            EXPECT_EQ(epm_test::last_code(), kInjected);
        }
        // Applies where the caller took the lock: the setter left it in place, so the test has to
        // give it back.
        if (rule->isLocked()) {
            ASSERT_TRUE(rule->unlock().ok());
        }
        control::clear_faults();
    }
}

// ---- parents, copy and destroy ----

TEST_F(BusinessRuleTest, ParentActionThroughItsRules) {
    EPMBusinessRule* rule = storedRule(-1, {{kGo}});
    ASSERT_NE(rule, nullptr);
    // A tag other than 0, so that the lookup has to clear it when the rule has no parent.
    Tag parent(77);
    ASSERT_TRUE(rule->getParentAction(parent).ok());
    EXPECT_EQ(parent.tag(), 0u);

    EPMAction* action = nullptr;
    ASSERT_TRUE(EPMAction::createInstance(EPM_start_action, 0, &action).ok());
    ASSERT_TRUE(action->save().ok());
    ASSERT_TRUE(action->unlock().ok());
    // Writes the action's list directly, without telling the rule object, which therefore has to
    // find its parent by looking it up.
    epm_test::write_list(action->tag(), "EPMAction", "rules", {rule->tag()});

    // A rule read from the database does not know its action yet.
    const tag_t ruleTag = rule->tag();
    // Drops the rule object together with anything it remembers from the lookup above. The rule
    // pointer is not used again, just the tag.
    ASSERT_TRUE(Tag(ruleTag).unload().ok());
    EPMBusinessRule* loaded = nullptr;
    ASSERT_TRUE(EPMBusinessRule::loadRule(ruleTag, loaded).ok());
    EPMAction* found = nullptr;
    ASSERT_TRUE(loaded->getParentAction(&found).ok());
    EXPECT_EQ(found, action);
    ASSERT_TRUE(loaded->getParentAction(parent).ok());
    EXPECT_EQ(parent.tag(), action->tag());

    // A new rule has no parent until one is given, and asks nobody.
    EPMBusinessRule* fresh = nullptr;
    ASSERT_TRUE(EPMBusinessRule::createInstance(0, 1, &fresh).ok());
    ASSERT_TRUE(fresh->getParentAction(&found).ok());
    EXPECT_EQ(found, nullptr);
    ASSERT_TRUE(fresh->setParentAction(action).ok());
    ASSERT_TRUE(fresh->getParentAction(&found).ok());
    EXPECT_EQ(found, action);
}

TEST_F(BusinessRuleTest, CopyRule) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(2, {{kGo, true, false}, {kNogo, false, true}}, &handlers);
    ASSERT_NE(rule, nullptr);
    EPMAction* target = nullptr;
    // The target is neither saved nor unlocked: copyRule() needs it just as the parent of the new
    // rule.
    ASSERT_TRUE(EPMAction::createInstance(EPM_complete_action, 0, &target).ok());

    EPMBusinessRule* copy = nullptr;
    ASSERT_TRUE(rule->copyRule(target, &copy).ok());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->tag(), rule->tag());
    int quorum = 0;
    ASSERT_TRUE(copy->getRuleQuorum(&quorum).ok());
    EXPECT_EQ(quorum, 2);
    Tag parent;
    ASSERT_TRUE(copy->getParentAction(parent).ok());
    EXPECT_EQ(parent.tag(), target->tag());

    int n = 0;
    EPMBRHandler** copies = nullptr;
    // The array is the caller's to free, the handlers in it are not.
    ASSERT_TRUE(copy->getBRHandlers(&n, &copies).ok());
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // The copy is a deep one: each handler is a new object with the same name, flags and
        // argument, so changing the copy does not touch the original.
        EXPECT_NE(copies[i]->tag(), handlers[i]->tag());
        String name;
        String original;
        ASSERT_TRUE(copies[i]->getName(name).ok());
        ASSERT_TRUE(handlers[i]->getName(original).ok());
        EXPECT_EQ(name, original);
        EXPECT_EQ(copies[i]->getNegated(), handlers[i]->getNegated());
        EXPECT_EQ(copies[i]->getOverride(), handlers[i]->getOverride());
        int argc = 0;
        char** argv = nullptr;
        ASSERT_TRUE(copies[i]->getArguments(argc, argv).ok());
        ASSERT_EQ(argc, 1);
        EXPECT_STREQ(argv[0], i == 0 ? "h1" : "h2");
        // The caller owns each argument string as well as the array, and the strings must go
        // first.
        for (int a = 0; a < argc; ++a) SM_free(argv[a]);
        SM_free(argv);
        EPMBusinessRule* owner = nullptr;
        ASSERT_TRUE(copies[i]->getParentRule(&owner).ok());
        // The copied handlers must name the new rule as their parent, not the one they were copied
        // from.
        EXPECT_EQ(owner, copy);
    }
    SM_free(copies);
    // The original keeps its own handlers.
    TagList tags;
    ASSERT_TRUE(rule->getBRHandlers(tags).ok());
    EXPECT_EQ(tags.tags(), (std::vector<tag_t>{handlers[0]->tag(), handlers[1]->tag()}));

    control::reset_errors();
    // A null action is refused, and the output keeps what it held before the call, so a caller
    // must check the status before using it.
    EPMBusinessRule* untouched = rule;
    EXPECT_FALSE(rule->copyRule(nullptr, &untouched).ok());
    EXPECT_EQ(untouched, rule);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
}

TEST_F(BusinessRuleTest, DestroyTakesItsHandlers) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kNogo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    // The tags are saved first, since neither the rule nor its handlers may be read once the rule
    // is destroyed.
    const tag_t ruleTag = rule->tag();
    const std::vector<tag_t> handlerTags = {handlers[0]->tag(), handlers[1]->tag()};

    ASSERT_TRUE(rule->destroy().ok());
    EXPECT_NE(Tag(ruleTag).isValid("EPMBusinessRule"), 0);
    for (const tag_t handler : handlerTags) EXPECT_NE(Tag(handler).isValid("EPMBRHandler"), 0);
    const std::vector<tag_t> deleted = control::client_deleted_tags();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), ruleTag), deleted.end());
}

// The template's clients hear of a rule's save only when the rule itself was written,
// and of its destruction only through the deleted tags.
TEST_F(BusinessRuleTest, ClientsHearOfWhatTheRuleWrote) {
    EPMTaskTemplate* owner = epm_test::write_template("owner", 0, nullptr, false);
    ASSERT_NE(owner, nullptr);
    EPMAction* action = nullptr;
    ASSERT_TRUE(EPMAction::createInstance(EPM_start_action, owner->tag(), &action).ok());
    ASSERT_TRUE(action->save().ok());
    ASSERT_TRUE(action->unlock().ok());
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    // Links the rule to the template by way of the action, which was created with the template's
    // tag. This is the path by which a save of the rule reaches the template.
    ASSERT_TRUE(rule->setParentAction(action).ok());
    const tag_t own = rule->tag();
    const tag_t handlerTag = handlers[0]->tag();
    const auto heard = [](tag_t tag) {
        const std::vector<tag_t> changed = control::client_changed_tags();
        return std::find(changed.begin(), changed.end(), tag) != changed.end();
    };

    // Repeated before each step, so that the tags checked afterwards come from that step alone.
    control::reset_types();
    // Without a lock the save succeeds but writes nothing, so neither the rule nor the template is
    // reported as changed.
    ASSERT_TRUE(rule->save().ok());
    EXPECT_FALSE(heard(own));
    EXPECT_FALSE(heard(owner->tag()));

    control::reset_types();
    // The lock is what makes the difference: no value is altered, yet saving under a lock writes
    // the rule, and the template is reported with it.
    ASSERT_TRUE(rule->lock(0).ok());
    ASSERT_TRUE(rule->save().ok());
    EXPECT_TRUE(heard(own));
    EXPECT_TRUE(heard(owner->tag()));

    control::reset_types();
    ASSERT_TRUE(rule->destroy().ok());
    // Compares the exact order: the handler goes before the rule that held it.
    EXPECT_EQ(control::client_deleted_tags(), (std::vector<tag_t>{handlerTag, own}));
    EXPECT_FALSE(heard(owner->tag()));
}

// A destroy that fails on the way leaves what it did, and no lock of its own behind.
TEST_F(BusinessRuleTest, FailedDestroyReleasesItsLock) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kNogo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    control::reset_errors();
    // Hits the first object to be destroyed, which is a handler, because the rule itself goes
    // last.
    control::fail_next_calls("destroy", 1, kInjected);

    EXPECT_FALSE(rule->destroy().ok());
    EXPECT_EQ(epm_test::last_code(), kInjected);
    EXPECT_FALSE(rule->isLocked());
    // The rule is still stored, now with an empty list, so a failed destroy is not rolled back.
    EXPECT_EQ(Tag(rule->tag()).isValid("EPMBusinessRule"), 0);
    // The rule was stored without its handlers before the first of them was to go.
    EXPECT_TRUE(storedRuleHandlers(rule).empty());
    // The handler whose destruction failed also still exists, although no list of this rule names
    // it any more.
    EXPECT_EQ(Tag(handlers[0]->tag()).isValid("EPMBRHandler"), 0);
    control::clear_faults();
}

}  // namespace
