// The object-property rule: attachments of a type must carry the listed properties,
// filled or holding the expected values; numbers compared by value, logicals by their
// words.

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/store.h"
#include "platform/control/types.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libmodeler/method.h"
#include "platform/libzelkcore/type.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "store_reads_that_fail.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

#if WF_RELEASE9
// Decides which answers NumbersAndLogicals expects, since the two builds treat logicals
// differently: "yes" against a true logical is refused when this is true and accepted when it is
// false.
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

// Values of the runtime number and logical properties, by object and property name.
std::map<std::pair<tag_t, std::string>, double> g_numbers;
// Both maps are globals because the property methods are plain functions with no fixture to reach.
// A test fills them before it runs the rule, and SetUp empties them.
std::map<std::pair<tag_t, std::string>, bool> g_logicals;

// The variable arguments arrive in a fixed order, the property's tag and then the address for the
// value, so the tag has to be read off first even though it is not used. An object without an
// entry in g_numbers still gets 0 as the return code, and the caller's value is left as it was.
int ask_number(METHOD_message_s* message, va_list args, const char* name) {
    (void)va_arg(args, tag_t);
    auto* out = va_arg(args, double*);
    const auto it = g_numbers.find({message->object_tag, name});
    if (it != g_numbers.end()) *out = it->second;
    return 0;
}
// The name that forms half of the key is fixed here, one small function for each property, so a
// method must be registered under the same name it looks up.
int ask_weight(METHOD_message_s* m, va_list a) { return ask_number(m, a, "weight"); }
int ask_ratio(METHOD_message_s* m, va_list a) { return ask_number(m, a, "ratio"); }
// Follows the same argument order as ask_number, but the address is that of a bool. Reading it as
// a double's address would make the write below overrun the caller's variable.
int ask_approved(METHOD_message_s* message, va_list args) {
    (void)va_arg(args, tag_t);
    auto* out = va_arg(args, bool*);
    const auto it = g_logicals.find({message->object_tag, "approved"});
    if (it != g_logicals.end()) *out = it->second;
    return 0;
}

// A test first calls start, which makes a process and fills tasks, and then check, which runs the
// rule directly on the "work" task. The rule under test is not part of the template, so what it
// answers is seen without completing anything.
class ObjectPropertyRuleTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // A fatal assertion leaves only the function it stands in, so a failure in the base class
        // has to be looked for here before more is built on it.
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        tag_t document = 0;
        ASSERT_EQ(control::create_type("Document", "Item", nullptr, &document), 0);
        (void)control::create_type("Drawing", "Item", nullptr);
        // A double, a float and a logical, answered by methods.
        int id = 0;
        (void)METHOD_register_prop_method("Document", "weight", "PROP_ask_value_double", ask_weight, nullptr, &id);
        (void)METHOD_register_prop_method("Document", "ratio", "PROP_ask_value_double", ask_ratio, nullptr, &id);
        (void)METHOD_register_prop_method("Document", "approved", "PROP_ask_value_logical", ask_approved, nullptr,
                                          &id);
        tag_t property = 0;
        // The numbers 3, 4 and 6 are the value types of the double, the float and the logical. The
        // float is registered above for the same message as the double, so ask_ratio also writes a
        // double.
        ASSERT_EQ(ZELKTYPE_add_runtime_property(document, "weight", 3, 0, &property), 0);
        ASSERT_EQ(ZELKTYPE_add_runtime_property(document, "ratio", 4, 0, &property), 0);
        ASSERT_EQ(ZELKTYPE_add_runtime_property(document, "approved", 6, 0, &property), 0);
        // A value left by an earlier test would otherwise be answered for an object that happens
        // to have the same tag.
        g_numbers.clear();
        g_logicals.clear();
        control::reset_errors();
    }

    // The default description is empty, which is what makes object_desc an unfilled property in
    // the tests below. The id serves as both object_name and item_id, so a reported "D-2" can be
    // traced to its document.
    static tag_t document(const char* id, const char* description = "", const char* type = "Document") {
        return stored_instance("Item",
                               {{"object_name", id}, {"item_id", id}, {"object_type", type}, {"object_desc", description}});
    }

    void start(const std::vector<std::pair<tag_t, int>>& attachments) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    // Needs an earlier start: without a "work" entry, tasks.at throws. The Arguments object is a
    // local so that the list handed to the message lives until the handler has returned.
    HandlerRun check(const std::vector<const char*>& texts, int action = EPM_complete_action) {
        Arguments arguments(texts);
        return run_rule_handler("EPM-check-object-properties",
                                rule_message(tasks.at("work"), action, arguments.get()));
    }

    // Keeps the order of the stack and drops the severities, so a comparison with the result also
    // proves that no further code was stored.
    static std::vector<int> codes(const HandlerRun& run) {
        std::vector<int> out;
        for (const auto& [code, severity] : run.stack) out.push_back(code);
        return out;
    }

    // A saved request form of that priority, and its stored instance.
    static std::pair<tag_t, tag_t> requestForm(const char* priority) {
        tag_t form = 0;
        EXPECT_EQ(FORM_create("F-1", "", "Request", &form), 0);
        EXPECT_EQ(AOM_save(form), 0);
        tag_t instance = 0;
        EXPECT_EQ(FORM_ask_pom_instance(form, &instance), 0);
        // The priority is set on the instance and not on the form, so the instance is the object
        // locked, changed and saved. A rule given the form has to go on to its instance to find
        // the value.
        EXPECT_EQ(AOM_lock(instance), 0);
        EXPECT_EQ(AOM_set_value_string(instance, "priority", priority), 0);
        EXPECT_EQ(AOM_save(instance), 0);
        return {form, instance};
    }

    // The tasks of the latest process by name; each start replaces them, so check works on the
    // newest process.
    std::map<std::string, tag_t> tasks;
};

TEST_F(ObjectPropertyRuleTest, ArgumentsAndPlainProperties) {
    // A target may be in one process only: each case makes its own ("named" D-1 with a
    // description, "bare" D-2 without).
    enum Kind { named, bare };
    struct Case {
        const char* label;
        std::vector<Kind> targets;
        std::vector<const char*> arguments;
        int action;
        int decision;
        std::vector<int> stored;
        std::vector<std::string> texts;  // of the last entry, when given
    };
    // The values pair with the properties by position. With "-values=D-9" against D-2, object_name
    // differs, item_id has no expected value and is filled, and object_desc is empty, so the first
    // and third are reported on separate lines. An empty "-props=" is refused and the reading goes
    // on to report a missing argument too, while an unknown type leaves one code. That same
    // unknown type passes under the add-attachment action, where the arguments are not looked at.
    const Case cases[] = {
        {"another action reads nothing", {bare}, {"-type=Nothing"}, EPM_add_attachment_action, EPM_go, {}, {}},
        {"no attachment of the type", {bare}, {"-type=Drawing", "-props=object_desc"}, EPM_complete_action, EPM_go,
         {}, {}},
        {"first exact, the others filled", {named}, {"-TYPE=Document", "-Props=object_name,item_id,object_desc",
                                                     "-values=D-1"},
         EPM_complete_action, EPM_go, {}, {}},
        {"an empty value list is ignored", {named}, {"-type=Document", "-props=object_desc", "-values="},
         EPM_approve_action, EPM_go, {}, {}},
        {"the first differs, the third is empty", {bare},
         {"-type=Document", "-props=object_name,item_id,object_desc", "-values=D-9"}, EPM_complete_action, EPM_nogo,
         {EPM_required_property_missing}, {"D-2", "object_name\nobject_desc"}},
        {"empty props then more", {bare}, {"-type=Document", "-props=", "-values=x"}, EPM_complete_action, EPM_nogo,
         {EPM_rule_argument_value_invalid, EPM_rule_argument_missing}, {}},
        {"an unknown type stops the reading", {bare}, {"-type=Nothing", "-props=object_name"}, EPM_complete_action,
         EPM_nogo, {EPM_rule_argument_value_invalid}, {"type"}},
        {"type alone", {bare}, {"-type=Document"}, EPM_complete_action, EPM_nogo, {EPM_rule_argument_missing}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<tag_t, int>> attachments;
        for (const Kind k : c.targets)
            attachments.emplace_back(k == named ? document("D-1", "described") : document("D-2"), EPM_target_attachment);
        start(attachments);
        const HandlerRun run = check(c.arguments, c.action);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(codes(run), c.stored);
        if (!c.texts.empty()) {
            EXPECT_EQ(last_error().texts, c.texts);
        }
    }
}

// The first property is filled and passes, so the one code on the stack comes from the second. A
// property the type does not have is thus told apart from one that is merely empty, which would
// give EPM_required_property_missing.
TEST_F(ObjectPropertyRuleTest, AMissingPropertyEndsTheCheckWithTheServicesCode) {
    start({{document("D-1", "x"), EPM_target_attachment}});
    const HandlerRun run = check({"-type=Document", "-props=object_desc,no_such_property"});
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{38015}));
}

TEST_F(ObjectPropertyRuleTest, NumbersAndLogicals) {
    struct Case {
        const char* label;
        const char* props;
        const char* values;
        bool approved;
        int decision;
    };
    const Case cases[] = {
        // Read at full precision: one tenth matches a stored double and a stored float.
        {"double one tenth", "weight", "0.1", false, EPM_go},
        {"float one tenth", "ratio", "0.1", false, EPM_go},
        {"double differs", "weight", "0.2", false, EPM_nogo},
        {"logical without a value", "approved", nullptr, false, EPM_go},
        {"logical yes while N", "approved", "yes", false, kEarlierRelease ? EPM_nogo : EPM_nogo},
        {"logical yes while Y", "approved", "yes", true, kEarlierRelease ? EPM_nogo : EPM_go},
        {"logical Y while Y", "approved", "y", true, EPM_go},
        {"logical maybe", "approved", "maybe", false, kEarlierRelease ? EPM_nogo : EPM_go},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t target = document("D-1");
        g_numbers[{target, "weight"}] = 0.1;
        // One tenth as a float widens to about 0.1000000015, which is not equal to the double 0.1
        // stored for weight. The argument "0.1" has to match both, so the rule cannot simply
        // compare the parsed text with the widened float.
        g_numbers[{target, "ratio"}] = static_cast<double>(0.1f);
        g_logicals[{target, "approved"}] = c.approved;
        start({{target, EPM_target_attachment}});
        const std::string props = std::string("-props=") + c.props;
        // A case without a value still passes "-values=", the empty list that the rule ignores.
        // The logical is then only asked to be filled, and a false one counts as filled.
        const std::string values = std::string("-values=") + (c.values != nullptr ? c.values : "");
        const HandlerRun run = check({"-type=Document", props.c_str(), values.c_str()});
        EXPECT_EQ(run.result, c.decision) << codes(run).size();
        // The output is compared whole, trailing space included, so any other printing by the rule
        // fails the test as well. For a true logical the text ends in "Y: ".
        if (!kEarlierRelease && std::string(c.props) == "approved" && c.values != nullptr) {
            EXPECT_EQ(run.out, std::string("The value of value is is ") + (c.approved ? "Y" : "N") + ": ");
        }
    }
}

// Both documents lack a description, so the name in the error tells which was examined first. The
// reference is attached first, which means that attachment order alone would report R-1. A single
// code shows that the check stops at the first failing object.
TEST_F(ObjectPropertyRuleTest, BothExaminesTargetsBeforeReferences) {
    const tag_t target = document("T-1");
    const tag_t reference = document("R-1");
    start({{reference, EPM_reference_attachment}, {target, EPM_target_attachment}});
    for (const char* selection : {"-att_type=BOTH", "-attachtype=both"}) {
        control::reset_errors();
        const HandlerRun run = check({"-type=Document", "-props=object_desc", selection});
        EXPECT_EQ(run.result, EPM_nogo);
        ASSERT_EQ(codes(run), (std::vector<int>{EPM_required_property_missing}));
        EXPECT_EQ(last_error().texts, (std::vector<std::string>{"T-1", "object_desc"}));
    }
    // T-1 would fail too, so R-1 being named shows that targets are left out of this selection.
    const HandlerRun references = check({"-type=Document", "-props=object_desc", "-att_type=Reference"});
    ASSERT_EQ(codes(references), (std::vector<int>{EPM_required_property_missing}));
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"R-1", "object_desc"}));
}

TEST_F(ObjectPropertyRuleTest, AFormPropertyIsFoundOnTheStoredInstance) {
    ASSERT_NO_FATAL_FAILURE(define_request_forms());
    if (HasFatalFailure()) return;
    for (const char* priority : {"high", ""}) {
        SCOPED_TRACE(priority);
        // Only the form is attached. The empty priority shows that finding the property on the
        // instance is not enough: its value must be filled there.
        const tag_t form = requestForm(priority).first;
        start({{form, EPM_target_attachment}});
        const HandlerRun run = check({"-type=Request", "-props=priority"});
        EXPECT_EQ(run.result, priority[0] != '\0' ? EPM_go : EPM_nogo);
        EXPECT_EQ(codes(run), priority[0] != '\0' ? std::vector<int>{}
                                                  : std::vector<int>{EPM_required_property_missing});
    }
}

// Each read of the store failing in turn while a form's properties are checked, one kept
// on the form and one on its stored instance (both read as a new session finds them): the
// rule refuses with the store's code, and never calls a property it could not read missing.
TEST_F(ObjectPropertyRuleTest, AReadTheStoreFailsIsTheRulesFailure) {
    ASSERT_NO_FATAL_FAILURE(define_request_forms());
    if (HasFatalFailure()) return;
    const auto [form, instance] = requestForm("high");
    start({{form, EPM_target_attachment}});
    // Reduces a decision to one number: 0 for go, otherwise the code on top of the stack. A
    // refusal that stored nothing becomes -1, so it cannot pass for success or for the store's
    // code.
    const auto decide = [&] {
        const HandlerRun run = check({"-type=Request", "-props=object_name,priority"});
        if (run.result == EPM_go) return 0;
        return run.stack.empty() ? -1 : run.stack.back().first;
    };
    for (const FailingRead read : {kValueRead, kStatementRead}) {
        SCOPED_TRACE(read.operation);
        int met = 0;
        // Both objects are dropped from memory beforehand, since values still loaded would spare
        // the rule the very reads that are meant to fail.
        const int answer = answer_after_each_read_failing([&] { drop_from_memory({form, instance}); }, decide,
                                                          nothing_committed, 0, &met, read);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        // Guards against an empty success: if hardly any read had been made to fail, the answer
        // would be 0 without proving anything.
        EXPECT_GE(met, 2);
    }
}

// The rule on a file store, where another process may change the stored types.
class ObjectPropertyRuleOnAFileTest : public ObjectPropertyRuleTest {
protected:
    // The check inside a transaction, as an action runs its rules: there the store tells
    // at once what other processes committed. The transaction is rolled back after.
    HandlerRun checkInATransaction(const std::vector<const char*>& texts) {
        int mark = 0;
        // The checks here are EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(POM_place_markpoint(&mark), 0);
        const HandlerRun run = check(texts);
        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        return run;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it spans
    // everything the fixture creates.
    StoreFile file_;
};

// Another process makes a type, so the rule's lookup of its type reads the stored types
// again, and the load of the new one fails there: the rule refuses with the store's code,
// never calling the type argument invalid. Read again, the types are whole.
TEST_F(ObjectPropertyRuleOnAFileTest, ATypeLookupThatFailsIsTheRulesFailure) {
    start({{document("D-1", "described"), EPM_target_attachment}});
    ChildProcess other;
    other.start([] {
        // The child opens the store for itself and logs in before it changes anything. On failure
        // it leaves through _exit, which skips the exit handlers and static destructors of the
        // test program.
        if (control::reopen_store() != 0 || control::log_in_as("bob") != 0) ::_exit(3);
    },
                [] {
                    const int code = control::create_type("Changed", "Item", nullptr);
                    return code == 0 ? std::string() : "the type answered " + std::to_string(code);
                });
    // The child must have finished before the rule runs, or the new type might not be committed
    // when the lookup takes place. An empty text means that the type was made.
    ASSERT_EQ(other.finish(), "");
    control::reset_errors();
    // Set only now, so that the single failing load is not used up by the setup above.
    control::fail_next_calls("load", 1, platform::codes::kStoreFailure);
    const HandlerRun failed = checkInATransaction({"-type=Document", "-props=object_desc"});
    control::clear_faults();
    EXPECT_EQ(failed.result, EPM_nogo);
    EXPECT_EQ(codes(failed), (std::vector<int>{platform::codes::kStoreFailure}));

    control::reset_errors();
    // The arguments and the target are the same as before, and the description is filled, so only
    // the injected failure can explain the earlier refusal. It also shows that the failed reading
    // left no incomplete set of types behind.
    const HandlerRun again = checkInATransaction({"-type=Document", "-props=object_desc"});
    EXPECT_EQ(again.result, EPM_go);
    EXPECT_EQ(codes(again), std::vector<int>{});
}

}  // namespace
