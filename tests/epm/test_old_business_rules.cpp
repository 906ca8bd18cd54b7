// Legacy business rules and rule handlers: the runtime types and their properties
// (first, in the world where the types are made), the quorum decision of a rule and of
// a rule list, the quorum clamp, editing a rule's handler list and the rule list, and
// the legacy rule registry the handlers decide through.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// What the rule functions were asked: their name and the action code they received.
struct Asked {
    // Both fields take part in the comparison, so a test can pin down which function was called
    // and the action code it was given.
    std::string name;
    int action;
    bool operator==(const Asked&) const = default;
};
// Shared by the whole file and filled by the scripted functions in call order. SetUp empties it
// for each test, and a test that loops over cases must also clear it per case or the calls would
// add up.
std::vector<Asked> asked;

// The answer is a template argument because the registry takes a bare function pointer, which can
// carry no state. Each answer therefore gets a function of its own.
template <EPM_decision_e answer>
EPM_decision_e scripted(EPM_rule_message_s message) {
    // Indexed by the decision's enum value, so the order of the names must follow the enum: nogo,
    // then undecided, then go.
    static const char* const kNames[] = {"nogo", "undecided", "go"};
    asked.push_back({kNames[answer], message.proposed_action});
    return answer;
}

// The three rule functions, registered once per process under the name of their answer.
void register_rule_functions() {
    const struct {
        const char* name;
        EPM_rule_handler_t function;
    } functions[] = {
        {"go", &scripted<EPM_go>}, {"nogo", &scripted<EPM_nogo>}, {"undecided", &scripted<EPM_undecided>}};
    for (const auto& f : functions) {
        const int result = OLD_EPM__register_rule_handler(f.name, reinterpret_cast<const void*>(f.function));
        // A name that is already registered counts as success, so running the suite again in the
        // same process does not fail here. The assertion returns from this helper alone and not
        // from its caller.
        ASSERT_TRUE(result == 0 || result == EPM_handler_already_registered) << f.name;
    }
}

// A rule handler spelled as in the definition text: "NOT", "OVERRIDE" or both before the
// name.
struct Spelled {
    // Written as an aggregate in the tests: {"nogo", true} is a negated handler, {"go", false,
    // true} an overriding one.
    const char* name;
    bool negate = false;
    bool override = false;
};

// The arguments are taken by value because the constructor wants writable char pointers. Both
// vectors die on return, so the handler must hold its own copies of the texts; the property test
// reads "-a" back long after this call.
OLD_EPMBRHandler* rule_handler(const Spelled& s, std::vector<std::string> arguments = {}) {
    std::vector<char*> argv;
    for (std::string& text : arguments) argv.push_back(text.data());
    // The caller owns the result until it is put into a rule.
    return new OLD_EPMBRHandler(0, s.name, static_cast<int>(argv.size()), argv.data(), s.negate, s.override);
}

// A rule whose quorum decision a test may ask for alone.
struct CheckedRule : OLD_EPMBusinessRule {
    using OLD_EPMBusinessRule::OLD_EPMBusinessRule;
    using OLD_EPMBusinessRule::doCheck;
};

// A rule of the action over the handlers with the quorum set afterwards, as the builders
// of rules set it.
template <class Rule = OLD_EPMBusinessRule>
Rule* rule_of(int action, int quorum, const std::vector<Spelled>& handlers) {
    // The handlers must go in before the quorum. On an empty rule a quorum of 2 would be clamped
    // to 0, and the first handler appended would then raise it to 1, so the 2 would be lost.
    auto* rule = new Rule(action, 0, nullptr);
    for (const Spelled& s : handlers) rule->appendHandler(rule_handler(s));
    // A quorum of 0 given here ends up as the number of handlers, so 0 over three handlers asks
    // for all three.
    rule->quorum(quorum);
    return rule;
}

// Walks the list from its head, so the result shows the order of the links as well as the members.
Names handler_names(const OLD_EPMBusinessRule& rule) {
    Names names;
    for (const OLD_EPMHandler* h = rule.firstHandler(); h != nullptr; h = h->next()) names.push_back(h->name());
    return names;
}

std::vector<const OLD_EPMBusinessRule*> rule_list(const EPMTaskDefinition& d) {
    std::vector<const OLD_EPMBusinessRule*> rules;
    // Bounded: a list that ran in a circle would show as too long.
    for (const OLD_EPMBusinessRule* r = d.firstRule(); r != nullptr && rules.size() < 10; r = r->next())
        rules.push_back(r);
    return rules;
}

// One world for the file: the runtime types are made once per process.
class LegacyRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The world is reset before the types are made and not again between tests, because a
        // later reset would come after the one time the types are initialised. Objects, types and
        // registered functions therefore carry over from test to test.
        control::reset_world();
        ASSERT_EQ(OLD_EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(OLD_EPMBRHandler::initializeClass(), 0);
        register_rule_functions();
    }
    // Only the recorded errors and the list of asked functions start fresh for each test.
    // Registrations made by an earlier test are still there.
    void SetUp() override {
        control::reset_errors();
        asked.clear();
    }
};

// ---- runtime types and properties ----

TEST_F(LegacyRules, PropertiesThroughTheFramework) {
    const struct {
        const char* type;
        const char* cls;
    } types[] = {
        {"OLD_EPMBusinessRule", "OLD_EPMBusinessRule"},
#if WF_RELEASE9
        // The earlier release makes the rule handler's type for the current class.
        {"OLD_EPMBRHandler", "EPMBRHandler"},
#else
        {"OLD_EPMBRHandler", "OLD_EPMBRHandler"},
#endif
    };
    // The lookups are fatal assertions because the class name is asked with the tag they deliver.
    for (const auto& t : types) {
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_ask_type(t.type, &type), 0) << t.type;
        ASSERT_NE(type, tag_t{0}) << t.type;
        char cls[33] = "";
        ASSERT_EQ(ZELKTYPE_ask_class_name(type, cls), 0);
        EXPECT_STREQ(cls, t.cls);
    }

    EPMTaskDefinition task(0, "task", "", 1);
    OLD_EPMBusinessRule* rule = rule_of(EPM_complete_action, 0, {{"go"}});
    task.appendRule(rule);
    OLD_EPMBRHandler* h = rule_handler({"check", false, true}, {"-a"});
    // This handler joins after the quorum was settled. The 0 given for one handler became 1, and
    // appending a second leaves it there, which is why the table below expects quorum 1 with two
    // handlers in the list.
    rule->appendHandler(h);
    const tag_t handler = h->objectTag();

    const struct {
        tag_t object;
        const char* property;
        int value;
    } numbers[] = {
        {handler, "the_purpose", EPM_complete_action},
        {handler, "handler_type", 0},
        {handler, "override", 1},
        {rule->objectTag(), "quorum", 1},
        {rule->objectTag(), "the_purpose", EPM_complete_action},
    };
    for (const auto& c : numbers) {
        // No expected value is -7, so a getter that reports success without writing its result is
        // caught.
        int value = -7;
        EXPECT_EQ(control::invoke_property_message(c.object, c.property, "PROP_ask_value_int", &value), 0) << c.property;
        EXPECT_EQ(value, c.value) << c.property;
    }
    const struct {
        tag_t object;
        const char* property;
        tag_t value;
    } tags[] = {
        {handler, "parent_taskdefinition", task.objectTag()},
        {handler, "parent_rule", rule->objectTag()},
        {rule->objectTag(), "parent_taskdefinition", task.objectTag()},
        {rule->objectTag(), "next_rule", 0},
    };
    for (const auto& c : tags) {
        // Set to something other than 0 because next_rule is expected to be 0; an untouched
        // variable would otherwise pass for an answer.
        tag_t value = 99;
        EXPECT_EQ(control::invoke_property_message(c.object, c.property, "PROP_ask_value_tag", &value), 0) << c.property;
        EXPECT_EQ(value, c.value) << c.property;
    }
    int n = 0;
    char** texts = nullptr;
    ASSERT_EQ(control::invoke_property_message(handler, "handler_arguments", "PROP_ask_value_strings", &n, &texts), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(texts[0], "-a");
    // The caller owns each text as well as the array, so the texts go first. The array of tags
    // further down has nothing inside it to free.
    SM_free(texts[0]);
    SM_free(texts);
    tag_t* members = nullptr;
    ASSERT_EQ(control::invoke_property_message(rule->objectTag(), "rule_handlers", "PROP_ask_value_tags", &n, &members),
              0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(members[1], handler);
    SM_free(members);

    // The action set on the rule is its handlers' too.
    ASSERT_EQ(control::invoke_property_message(rule->objectTag(), "the_purpose", "PROP_set_value_int", EPM_perform_action),
              0);
    EXPECT_EQ(h->action(), EPM_perform_action);
    ASSERT_EQ(control::invoke_property_message(rule->objectTag(), "object_name", "PROP_set_value_string", "gate"), 0);
    EXPECT_STREQ(rule->name(), "gate");

    // Moved through parent_rule, the handler leaves its rule's list first: both lists
    // stay whole.
    OLD_EPMBusinessRule* other = rule_of(EPM_start_action, 0, {{"nogo"}});
    task.appendRule(other);
    ASSERT_EQ(control::invoke_property_message(handler, "parent_rule", "PROP_set_value_tag", other->objectTag()), 0);
    EXPECT_EQ(handler_names(*rule), Names{"go"});
    EXPECT_EQ(handler_names(*other), (Names{"nogo", "check"}));
    EXPECT_EQ(h->parentRule(), other);
    EXPECT_EQ(h->action(), EPM_start_action);

    // A detached rule handler has no action to tell, and keeps that as its own.
    other->removeHandler(h, false);
    int purpose = 0;
    // The property is read before action() on purpose, since the read is what stores the -1. A
    // handler detached through rule_handlers and not read this way still shows action 0, as b does
    // in HandlerListSetThroughItsProperty.
    ASSERT_EQ(control::invoke_property_message(handler, "the_purpose", "PROP_ask_value_int", &purpose), 0);
    EXPECT_EQ(purpose, -1);
    EXPECT_EQ(h->action(), -1);
    tag_t parentRule = 99;
    ASSERT_EQ(control::invoke_property_message(handler, "parent_rule", "PROP_ask_value_tag", &parentRule), 0);
    EXPECT_EQ(parentRule, tag_t{0});
    delete h;

    // A tag of another class is refused and changes nothing.
    EXPECT_EQ(control::invoke_property_message(rule->objectTag(), "next_rule", "PROP_set_value_tag", task.objectTag()),
              EPM_internal_error);
    // The second appendRule made other the successor, and the refused call must not have cleared
    // that link on its way out.
    EXPECT_EQ(rule->next(), other);
}

// ---- deciding ----

TEST_F(LegacyRules, QuorumDecisionTable) {
    // Handlers are asked in list order and a negated answer is turned round before it counts.
    // Asking stops once the go answers reach the quorum or an overriding handler comes out as go.
    // Otherwise go and undecided are added up: reaching the quorum gives undecided, falling short
    // gives no-go. In the second case one go and one undecided make 2, so the rule is undecided;
    // in the third, one go and no undecided make 1, so it is a no-go.
    const struct {
        const char* label;
        int quorum;
        std::vector<Spelled> handlers;
        EPM_decision_e expected;
        // Holds the functions expected to be called, which is what proves an early stop; the
        // decision alone would not show that a third handler was spared.
        Names askedNames;
    } cases[] = {
        {"quorum 2: two go answers, the third not asked", 2, {{"go"}, {"go"}, {"nogo"}}, EPM_go, {"go", "go"}},
        {"go and undecided make up quorum 2", 2, {{"go"}, {"undecided"}, {"nogo"}}, EPM_undecided,
         {"go", "undecided", "nogo"}},
        {"too few go and undecided", 2, {{"go"}, {"nogo"}, {"nogo"}}, EPM_nogo, {"go", "nogo", "nogo"}},
        {"a negated no-go counts as go", 1, {{"nogo", true}}, EPM_go, {"nogo"}},
        {"a negated go counts as no-go", 1, {{"go", true}}, EPM_nogo, {"go"}},
        {"a negated undecided stays undecided", 1, {{"undecided", true}}, EPM_undecided, {"undecided"}},
        {"an override go decides below the quorum", 3, {{"go", false, true}, {"nogo"}, {"nogo"}}, EPM_go, {"go"}},
        {"a negated override no-go decides too", 3, {{"nogo", true, true}, {"nogo"}, {"nogo"}}, EPM_go, {"nogo"}},
        {"an override no-go decides nothing", 2, {{"nogo", false, true}, {"go"}}, EPM_nogo, {"nogo", "go"}},
        {"no handlers: go without asking", 0, {}, EPM_go, {}},
    };
    for (const auto& c : cases) {
        asked.clear();
        CheckedRule* rule = rule_of<CheckedRule>(EPM_complete_action, c.quorum, c.handlers);
        // Starts as null because a rule without handlers must leave it so; EXPECT_STREQ accepts
        // null on both sides.
        char* last = nullptr;
        EXPECT_EQ(rule->doCheck(7, EPM_complete_action, 9, &last), c.expected) << c.label;
        Names names;
        for (const Asked& a : asked) names.push_back(a.name);
        EXPECT_EQ(names, c.askedNames) << c.label;
        // The name handed out is the last handler asked.
        EXPECT_STREQ(last, c.askedNames.empty() ? nullptr : c.askedNames.back().c_str()) << c.label;
        // The name handed out belongs to the caller and is released per case.
        SM_free(last);
        delete rule;
    }
}

TEST_F(LegacyRules, UnregisteredRuleHandlerIsANoGoEachTime) {
    // Registered only in the current engine's registry: unknown to the legacy one.
    ASSERT_EQ(EPM__register_rule_handler("current-only", reinterpret_cast<const void*>(&scripted<EPM_go>)), 0);
    OLD_EPMBRHandler h(0, "current-only", 0, nullptr, 0, 0);
    // Asked twice because the failure is not remembered as handled: each call must answer no-go,
    // store the error and write the log line again.
    for (int call = 1; call <= 2; ++call) EXPECT_EQ(h.decide(1, EPM_complete_action, 0), EPM_nogo) << call;
    EXPECT_EQ(control::error_codes(),
              (std::vector<int>{EPM_rule_handler_not_registered, EPM_rule_handler_not_registered}));
    const std::string log = control::system_log();
    const std::string line = "BR handler <current-only> not registered";
    ASSERT_NE(log.find(line), std::string::npos);
    // The search resumes one character past the first hit, so it succeeds only if the line was
    // logged a second time.
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos);
    EXPECT_TRUE(asked.empty());

    // Negated, the missing check counts as a go.
    control::reset_errors();
    // The unregistered handler answers no-go, the negation makes it a go, and one go meets the
    // quorum of 1. The error is recorded all the same, so a rule can pass and still leave an error
    // behind.
    CheckedRule* rule = rule_of<CheckedRule>(EPM_complete_action, 1, {{"current-only", true}});
    EXPECT_EQ(rule->doCheck(1, EPM_complete_action, 0, nullptr), EPM_go);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_rule_handler_not_registered});
    delete rule;

    // Rule handlers are asked, never performed.
    EXPECT_EQ(h.perform(1), EPM_unexplained_failure);
}

TEST_F(LegacyRules, RuleFunctionsGetTheirArgumentsAndTheActionOfTheCall) {
    EPM_rule_message_s seen{};
    // A lambda can become a plain function pointer only if it captures nothing, so it reaches the
    // local message through this static pointer. The function stays registered after the test, but
    // it may be called only while that local is alive; no other test should use this name.
    static EPM_rule_message_s* into = nullptr;
    into = &seen;
    // The unary plus turns the lambda into a function pointer, which the cast needs.
    ASSERT_EQ(OLD_EPM__register_rule_handler("arguments-seen", reinterpret_cast<const void*>(+[](EPM_rule_message_s m) {
                                                 *into = m;
                                                 return EPM_go;
                                             })),
              0);
    // The refused function answers no-go while the first one answers go, so the decision below
    // tells which of them is in the registry.
    EXPECT_EQ(OLD_EPM__register_rule_handler("arguments-seen", reinterpret_cast<const void*>(&scripted<EPM_nogo>)),
              EPM_handler_already_registered);
    EXPECT_EQ(OLD_EPM__register_rule_handler(nullptr, reinterpret_cast<const void*>(&scripted<EPM_nogo>)),
              EPM_internal_error);
    EXPECT_TRUE(control::error_codes().empty()) << "registration answers, it stores nothing";

    OLD_EPMBRHandler* h = rule_handler({"arguments-seen"}, {"-x=1", "y"});
    EXPECT_EQ(h->decide(11, EPM_approve_action, 13), EPM_go) << "the first function registered stays";
    EXPECT_EQ(seen.task, tag_t{11});
    EXPECT_EQ(seen.proposed_action, EPM_approve_action);
    EXPECT_EQ(seen.tag, tag_t{13});
    // The message was copied member by member, so this points at the argument list of the call
    // itself. It is read before the handler is deleted.
    ASSERT_NE(seen.arguments, nullptr);
    EXPECT_EQ(seen.arguments->count, 2);
    EXPECT_EQ(seen.arguments->cursor, 0);
    delete h;

    int n = 0;
    char** names = nullptr;
    ASSERT_TRUE(OLD_EPMBRHandler::handlerNames(&n, &names).ok());
    Names listed(names, names + n);
    // Only the array is freed here, unlike the texts of the handler_arguments property, which the
    // caller frees one by one. The names are copied into the vector beforehand.
    SM_free(names);
    // Sorted so that the check does not depend on the order in which the registry lists its names.
    std::sort(listed.begin(), listed.end());
    // The suite's three names and this test's one. The list is exact, so another legacy
    // registration made by an earlier test would have to be added here. "current-only" is absent
    // whether or not its test has run, as it went to the other registry.
    EXPECT_EQ(listed, (Names{"arguments-seen", "go", "nogo", "undecided"}));
    // The action handlers' legacy registry is another collection.
    ASSERT_TRUE(OLD_EPMHandler::handlerNames(&n, &names).ok());
    EXPECT_EQ(n, 0);
    SM_free(names);
}

TEST_F(LegacyRules, CheckActionAsksTheRulesOfTheAction) {
    EPMTaskDefinition task(0, "task", "", 1);
    // The start and complete rules would answer no-go, so a check that asked a rule of the wrong
    // action would show in the result.
    task.appendRule(rule_of(EPM_start_action, 1, {{"nogo"}}));
    task.appendRule(rule_of(EPM_perform_action, 1, {{"go"}}));
    task.appendRule(rule_of(EPM_complete_action, 1, {{"nogo"}}));
    task.appendRule(rule_of(EPM_perform_action, 1, {{"undecided"}}));
    // Comes after the undecided rule of the same action and must not be reached; if it were,
    // "nogo" would appear among the functions asked.
    task.appendRule(rule_of(EPM_perform_action, 1, {{"nogo"}}));

    const struct {
        int action;
        EPM_decision_e expected;
        std::vector<Asked> asked;
        const char* last;
    } cases[] = {
        // Codes above 100 take the perform rules; their handlers see the code asked for.
        {EPM_approve_action, EPM_undecided, {{"go", EPM_approve_action}, {"undecided", EPM_approve_action}},
         "undecided"},
        {EPM_perform_action, EPM_undecided, {{"go", EPM_perform_action}, {"undecided", EPM_perform_action}},
         "undecided"},
        {EPM_start_action, EPM_nogo, {{"nogo", EPM_start_action}}, "nogo"},
        // No rule of the action: nothing objects.
        {EPM_suspend_action, EPM_go, {}, nullptr},
    };
    for (const auto& c : cases) {
        asked.clear();
        char* last = nullptr;
        // The walk starts at the head and passes over rules of other actions. A rule that says go
        // lets it continue, and the first one that does not ends it with its decision. For the
        // approve action the first perform rule says go, the second undecided, and the third is
        // never asked.
        EXPECT_EQ(task.firstRule()->checkAction(c.action, 5, 0, &last), c.expected) << c.action;
        EXPECT_EQ(asked, c.asked) << c.action;
        EXPECT_STREQ(last, c.last) << c.action;
        SM_free(last);
    }
}

// ---- the quorum ----

TEST_F(LegacyRules, QuorumIsClampedToTheHandlers) {
    // A quorum from 1 up to the number of handlers is kept; anything else becomes that number.
    // With three handlers 2 stays 2, while -1, 0 and 5 all become 3. With none the result is 0
    // whatever is given.
    const struct {
        int handlers;
        int given;
        int kept;
    } cases[] = {
        {3, -1, 3}, {3, 0, 3}, {3, 5, 3}, {3, 2, 2}, {3, 1, 1}, {0, -1, 0}, {0, 0, 0}, {0, 2, 0},
    };
    for (const auto& c : cases) {
        OLD_EPMBusinessRule rule(EPM_start_action, 0, nullptr);
        for (int i = 0; i < c.handlers; ++i) rule.appendHandler(rule_handler({"go"}));
        rule.quorum(c.given);
        EXPECT_EQ(rule.quorum(), c.kept) << c.handlers << " handlers, quorum " << c.given;
    }
}

TEST_F(LegacyRules, TheFirstHandlerOfAnEmptyRuleIsAsked) {
    // Otherwise the rule would keep quorum 0 and answer go without asking its handler.
    for (bool throughProperty : {false, true}) {
        asked.clear();
        auto* rule = new CheckedRule(EPM_complete_action, 0, nullptr);
        OLD_EPMBRHandler* h = rule_handler({"nogo"});
        // The two ways of filling a rule are checked separately, because each has to raise the
        // quorum of an empty rule from 0 to 1.
        if (throughProperty) {
            const tag_t members[] = {h->objectTag()};
            ASSERT_EQ(control::invoke_property_message(rule->objectTag(), "rule_handlers", "PROP_set_value_tags", 1,
                                                       members),
                      0);
        } else {
            rule->appendHandler(h);
        }
        EXPECT_EQ(rule->quorum(), 1) << throughProperty;
        // One no-go gives no go answers against a quorum of 1. Had the quorum stayed 0, the rule
        // would pass with nobody asked.
        EXPECT_EQ(rule->doCheck(1, EPM_complete_action, 0, nullptr), EPM_nogo) << throughProperty;
        EXPECT_EQ(asked.size(), 1u) << throughProperty;
        delete rule;
    }

    // A rule copied keeps the quorum it had.
    OLD_EPMBusinessRule* rule = rule_of(EPM_complete_action, 2, {{"go"}, {"nogo"}, {"go"}});
    OLD_EPMBusinessRule* copied = rule->copy();
    EXPECT_EQ(copied->quorum(), 2);
    delete copied;
    delete rule;
}

TEST_F(LegacyRules, AQuorumAboveTheHandlersLeftAsksThemAll) {
    CheckedRule* rule = rule_of<CheckedRule>(EPM_complete_action, 3, {{"go"}, {"go"}, {"nogo"}});
    // The list is linked through the base class, while removal takes the rule handler type, hence
    // the cast. Passing true hands the handler over for deletion, so it must not be touched
    // afterwards.
    rule->removeHandler(static_cast<OLD_EPMBRHandler*>(rule->firstHandler()->next()->next()), true);
    ASSERT_EQ(rule->quorum(), 3) << "removing a handler leaves the quorum as it was";
    // Two go answers are enough although the stored quorum is still 3, so the decision has to cap
    // the quorum at the handlers present. Comparing with the bare 3 would make this rule
    // impossible to satisfy.
    EXPECT_EQ(rule->doCheck(1, EPM_complete_action, 0, nullptr), EPM_go);
    EXPECT_EQ(asked.size(), 2u);

    // With none left, the rule is go without asking, as a rule that never had any.
    asked.clear();
    while (rule->firstHandler() != nullptr) rule->removeHandler(rule->firstBRHandler(), true);
    EXPECT_EQ(rule->doCheck(1, EPM_complete_action, 0, nullptr), EPM_go);
    EXPECT_TRUE(asked.empty());
    delete rule;
}

// ---- editing ----

TEST_F(LegacyRules, InsertingAHandlerByPosition) {
    // Positions count from 0. With two handlers, 2 is the end of the list and 3 is still taken as
    // the end; 4 and anything negative are refused.
    const struct {
        int position;
        Names expected;  // empty: refused with 33025
    } cases[] = {
        {0, {"X", "A", "B"}}, {1, {"A", "X", "B"}}, {2, {"A", "B", "X"}}, {3, {"A", "B", "X"}}, {4, {}}, {-1, {}},
    };
    for (const auto& c : cases) {
        // The refused cases compare the whole list of errors, so each case must start with none.
        control::reset_errors();
        OLD_EPMBusinessRule* rule = rule_of(EPM_perform_action, 0, {{"A"}, {"B"}});
        OLD_EPMBRHandler* x = rule_handler({"X"});
        const status_t result = rule->insertBRHandler(c.position, x);
        // The handler is the rule's whether it was linked or not.
        EXPECT_EQ(x->parentRule(), rule) << c.position;
        EXPECT_EQ(x->action(), EPM_perform_action) << c.position;
        if (c.expected.empty()) {
            EXPECT_FALSE(result.ok()) << c.position;
            EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_position_out_of_range}) << c.position;
            EXPECT_EQ(handler_names(*rule), (Names{"A", "B"})) << c.position;
            // A refused handler is in no list, though it names the rule as its parent. The test
            // deletes it here, while that rule still exists.
            delete x;
        } else {
            EXPECT_TRUE(result.ok()) << c.position;
            EXPECT_EQ(handler_names(*rule), c.expected) << c.position;
        }
        delete rule;
    }
}

TEST_F(LegacyRules, CopiesArePlainHandlersWithTheSameNamesAndArguments) {
    // Each handler has a different mix of negation and override, so losing either flag in the copy
    // can be seen. The copy may therefore decide differently: the negated "go" counts as no-go in
    // the original and as go in the copy.
    auto* rule = new OLD_EPMBusinessRule(EPM_complete_action, 0, nullptr);
    rule->appendHandler(rule_handler({"go", true, false}, {"-a=1"}));
    rule->appendHandler(rule_handler({"nogo", false, true}));
    rule->appendHandler(rule_handler({"undecided", true, true}, {"x", "y"}));
    rule->quorum(2);

    OLD_EPMBusinessRule* copied = rule->copy();
    EXPECT_EQ(copied->action(), EPM_complete_action);
    EXPECT_EQ(copied->quorum(), 2);
    EXPECT_EQ(copied->parentTask(), nullptr);
    EXPECT_EQ(copied->next(), nullptr);
    EXPECT_EQ(handler_names(*copied), (Names{"go", "nogo", "undecided"}));
    const OLD_EPMHandler* original = rule->firstHandler();
    // Both lists are walked in step, pairing each copied handler with its original.
    for (const OLD_EPMHandler* h = copied->firstHandler(); h != nullptr; h = h->next(), original = original->next()) {
        const auto* ruleHandler = static_cast<const OLD_EPMBRHandler*>(h);
        EXPECT_EQ(ruleHandler->negate(), 0) << h->name();
        EXPECT_EQ(ruleHandler->isOverrider(), 0) << h->name();
        EXPECT_EQ(ruleHandler->parentRule(), copied) << h->name();
        // Fatal on a mismatch, because the loop below indexes the original's arguments by the
        // copy's count.
        ASSERT_EQ(h->numberOfArguments(), original->numberOfArguments()) << h->name();
        for (int i = 0; i < h->numberOfArguments(); ++i) {
            EXPECT_STREQ(h->arguments()[i], original->arguments()[i]);
            EXPECT_NE(h->arguments()[i], original->arguments()[i]) << "own copies";
        }
    }
    delete copied;
    delete rule;

    OLD_EPMBRHandler h(0, "go", 0, nullptr, 0, 0);
    // The answer is for the exact class: the name of the base class is refused although the
    // handler derives from it.
    EXPECT_TRUE(h.areYouA("OLD_EPMBRHandler"));
    EXPECT_FALSE(h.areYouA("OLD_EPMHandler"));
}

TEST_F(LegacyRules, HandlerListSetThroughItsProperty) {
    auto* rule = new OLD_EPMBusinessRule(EPM_complete_action, 0, nullptr);
    OLD_EPMBRHandler* a = rule_handler({"A"});
    OLD_EPMBRHandler* b = rule_handler({"B"});
    OLD_EPMBRHandler* c = rule_handler({"C"});
    OLD_EPMBRHandler* d = rule_handler({"D"});
    for (OLD_EPMBRHandler* h : {a, b, c}) rule->appendHandler(h);
    // Sends the handlers' tags as the complete new content of the list, so a handler left out of
    // the call is a handler taken away.
    auto set = [&](std::vector<OLD_EPMBRHandler*> members) {
        std::vector<tag_t> tags;
        for (OLD_EPMBRHandler* h : members) tags.push_back(h->objectTag());
        return control::invoke_property_message(rule->objectTag(), "rule_handlers", "PROP_set_value_tags",
                                                static_cast<int>(tags.size()), tags.data());
    };

    // The handlers that stay keep their order, whatever the order given.
    ASSERT_EQ(set({c, b, a}), 0);
    // The call gave C, B, A. Membership did not change, so neither did the order.
    EXPECT_EQ(handler_names(*rule), (Names{"A", "B", "C"}));

    // One left out is detached, not deleted; one new joins at its index.
    ASSERT_EQ(set({a, d, c}), 0);
    // With B gone the list is A, C; D was given at index 1 and so lands between them.
    EXPECT_EQ(handler_names(*rule), (Names{"A", "D", "C"}));
    // Parent, action and link must all be cleared, or the detached handler would still lead back
    // into the rule it left.
    EXPECT_EQ(b->parentRule(), nullptr);
    EXPECT_EQ(b->action(), 0);
    EXPECT_EQ(b->next(), nullptr);

    // A handler of another rule leaves that rule first: neither list shares the other's
    // tail.
    OLD_EPMBusinessRule* other = rule_of(EPM_start_action, 0, {{"E"}, {"F"}});
    OLD_EPMBRHandler* e = other->firstBRHandler();
    ASSERT_EQ(set({a, d, c, e}), 0);
    EXPECT_EQ(handler_names(*rule), (Names{"A", "D", "C", "E"}));
    EXPECT_EQ(handler_names(*other), Names{"F"});
    // The handler came from a start rule and takes over the action of the rule it joins.
    EXPECT_EQ(e->action(), EPM_complete_action);

    // A tag of no rule handler changes nothing.
    const tag_t foreign[] = {a->objectTag(), other->objectTag()};
    EXPECT_EQ(control::invoke_property_message(rule->objectTag(), "rule_handlers", "PROP_set_value_tags", 2, foreign),
              EPM_internal_error);
    EXPECT_EQ(handler_names(*rule), (Names{"A", "D", "C", "E"}));

    // Detached above and in neither list, so deleting the two rules does not reach it.
    delete b;
    delete other;
    delete rule;
}

TEST_F(LegacyRules, NextRuleSetThroughItsPropertyNeverMakesACircle) {
    EPMTaskDefinition task(0, "task", "", 1);
    EPMTaskDefinition elsewhere(0, "elsewhere", "", 2);
    OLD_EPMBusinessRule* r1 = rule_of(EPM_start_action, 0, {{"go"}});
    OLD_EPMBusinessRule* r2 = rule_of(EPM_complete_action, 0, {{"go"}});
    OLD_EPMBusinessRule* r3 = rule_of(EPM_complete_action, 0, {{"go"}});
    OLD_EPMBusinessRule* s1 = rule_of(EPM_perform_action, 0, {{"nogo"}});
    for (OLD_EPMBusinessRule* r : {r1, r2, r3}) task.appendRule(r);
    elsewhere.appendRule(s1);
    // Makes the second rule the successor of the first. The second is the one that moves; the
    // first keeps its place.
    auto set_next = [](OLD_EPMBusinessRule* rule, OLD_EPMBusinessRule* next) {
        return control::invoke_property_message(rule->objectTag(), "next_rule", "PROP_set_value_tag",
                                                next->objectTag());
    };

    // Given itself, nothing changes.
    ASSERT_EQ(set_next(r2, r2), 0);
    // Unlinking the rule and hanging it behind itself would lose it or close a circle, so this
    // case has to be a no-op.
    EXPECT_EQ(rule_list(task), (std::vector<const OLD_EPMBusinessRule*>{r1, r2, r3}));

    // The head of the list moves behind the last rule; the walk still ends.
    ASSERT_EQ(set_next(r3, r1), 0);
    // The first rule is unlinked before it is hung behind r3. The definition's head must move on
    // to r2, and r1 must drop its old link to r2, or the walk would go round r2, r3, r1 without
    // end.
    EXPECT_EQ(rule_list(task), (std::vector<const OLD_EPMBusinessRule*>{r2, r3, r1}));
    EXPECT_EQ(r1->action(), EPM_complete_action) << "it takes the action of the rule it follows";

    // A rule of another definition leaves that one and joins this one.
    ASSERT_EQ(set_next(r2, s1), 0);
    // The rule goes in directly behind r2, and r3 with the rest of the list follows it.
    EXPECT_EQ(rule_list(task), (std::vector<const OLD_EPMBusinessRule*>{r2, s1, r3, r1}));
    EXPECT_TRUE(rule_list(elsewhere).empty());
    EXPECT_EQ(s1->parentTask(), &task);
    EXPECT_EQ(s1->action(), EPM_complete_action);
    // The new action has to reach the rule's handlers too, not just the rule.
    EXPECT_EQ(s1->firstHandler()->action(), EPM_complete_action);

    // Set as a definition's rule, a rule of another list moves with its action.
    ASSERT_EQ(control::invoke_property_message(r2->objectTag(), "parent_taskdefinition", "PROP_set_value_tag",
                                               elsewhere.objectTag()),
              0);
    // The rule moved was the head of its list, so s1 becomes the new first rule.
    EXPECT_EQ(rule_list(task), (std::vector<const OLD_EPMBusinessRule*>{s1, r3, r1}));
    EXPECT_EQ(rule_list(elsewhere), std::vector<const OLD_EPMBusinessRule*>{r2});
    // Joining by definition keeps the rule's own action, whereas joining through next_rule takes
    // the action of the rule in front.
    EXPECT_EQ(r2->action(), EPM_complete_action);
}

}  // namespace
