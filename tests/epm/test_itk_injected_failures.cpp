// Every exported template function once, with its main engine step failing at its first
// call: the call never answers 0, the code it answers is the last on the error stack, the
// injected failure is there below it, and the outputs are cleared.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "itk_templates_fixture.h"
#include "platform/libapikit/mem.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;

// Builds the scene the rows of the table work on. SetUp fills the members and the test body calls
// it again before a row runs, so a member holds the objects of the latest run and nothing should
// be kept from an earlier one. The members are public because the lambdas in the test body reach
// them through a reference to this class, and C++ refuses a derived class protected access through
// a base reference.
class ItkInjectedFailureTest : public ItkTemplatesTest {
protected:
    // Runs once through gtest and then again for a row of the table, so each step here must
    // tolerate repetition within one test. The templates come first, since the actions, handlers,
    // rules, profiles and process below hang on their tags.
    void SetUp() override {
        ItkTemplatesTest::SetUp();
        // An ASSERT in the base SetUp returns from that function alone, so without this check the
        // scene would be built on a base that failed.
        if (HasFatalFailure()) return;
        // A ready root with one step below it. The find rows look it up by the name "Process", and
        // the release list further down names it too.
        ASSERT_NE(writeTemplate("step", writeRoot("Process", READY)->tag()), nullptr);
        ASSERT_NE(writeRoot("Released", READY), nullptr);
        // The template that most editing rows work on is under construction, unlike the two ready
        // roots above.
        tmpl = writeRoot("T", UNDER_CONSTRUCTION);
        // Gives tmpl a subtask, so that there is something to list below it, a parent to climb to
        // and a member to remove.
        child = writeTemplate("child", tmpl->tag());
        next = writeRoot("Next", UNDER_CONSTRUCTION);
        // Linked to no other template in the scene, so it can be added as a subtask, added as a
        // predecessor, locked or deleted without another link getting in the way.
        loose = writeRoot("Loose", UNDER_CONSTRUCTION);
        // The handler and the rule below hang on this one action, which is why the rows pass
        // EPM_start_action when they look for them.
        start = addAction(tmpl, EPM_start_action);
        handler = addHandler(start, "notify");
        // Emptied first, so that ruleHandlers[0], which a row removes, cannot be a pointer left
        // from an earlier run of SetUp.
        ruleHandlers.clear();
        rule = addRule(start, {"check-signoff"}, &ruleHandlers);
        const char* texts[] = {"-recipient=a"};
        // Stores one argument, so that asking for the arguments has text to return and setting
        // them to "-recipient=b" is a real change.
        ASSERT_EQ(EPM_set_handler_arguments(handler->tag(), 1, texts), 0);
        // The functions below take an array of tags. A named local gives the single tag an
        // address, and with a count of 1 it serves as that array.
        const tag_t t = tmpl->tag();
        // Makes tmpl a predecessor of next, the link that the dependency rows ask for and remove.
        ASSERT_EQ(EPM_add_predecessor_task_templates(next->tag(), 1, &t, EPM_start_action), 0);
        group = control::create_group("Design");
        role = control::create_role("Reviewer");
        // Tag 0 stands for no object, so a group or role that was not made stops the set-up here
        // and not as a puzzling failure in a row.
        ASSERT_NE(group, tag_t{0});
        ASSERT_NE(role, tag_t{0});
        // The role, group, allow and reviewer inputs are parallel arrays with one entry apiece:
        // index 0 of the four together describes one profile.
        const EPM_logical_t allow[] = {false};
        const int reviewers[] = {1};
        tag_t* profiles = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(t, 1, 1, &role, &group, allow, reviewers, &profiles), 0);
        // The returned array belongs to the caller. The scene needs the stored profiles, not their
        // tags, so the array is released at once.
        SM_free(profiles);
        // Ties the group "Design" and the type "ItemRevision" to the two ready roots by name, the
        // same pair that the EPM_ask_assigned_templates row asks about.
        control::set_group_type_release_procs("Design", "ItemRevision", {"Process", "Released"});
        // A stored process whose process_template refers to tmpl, so that EPM_ask_process_template
        // has a reference to read.
        process = stored_instance("EPMJob", {{"process_template", nullptr, t}});
        // A registered name to list; the registry lives for the process.
        const int registered = EPM__register_action_handler("injected-failure-test",
                                                            reinterpret_cast<const void*>(&EPM_adhoc_signoffs));
        // A repeated SetUp finds the name already there, so that code counts as success as well.
        // Any other code means there may be no name to list.
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        // Members that belong to nothing yet, for the functions that add one.
        ASSERT_TRUE(EPMHandler::createInstance(0, String("notify"), 0, nullptr, &freeHandler).ok());
        // The && keeps the order: unlock is tried after a save that succeeded. The handler is then
        // stored and unlocked when a row hands it to EPM_add_action_handler.
        ASSERT_TRUE(freeHandler->save().ok() && freeHandler->unlock().ok());
        ASSERT_TRUE(
            EPMBRHandler::createInstance(0, String("check-signoff"), 0, nullptr, false, false, &freeRuleHandler).ok());
        ASSERT_TRUE(freeRuleHandler->save().ok() && freeRuleHandler->unlock().ok());
        // This handler fills freeRule so that the rule is not empty. It stays a local because no
        // row needs to name it.
        EPMBRHandler* held = nullptr;
        ASSERT_TRUE(EPMBRHandler::createInstance(0, String("check-signoff"), 0, nullptr, false, false, &held).ok());
        ASSERT_TRUE(EPMBusinessRule::createInstance(0, -1, &freeRule).ok());
        // Appended before the rule is saved, so that the save covers a rule that already has its
        // handler. The handler gets no save of its own here, just an unlock at the end of the next
        // line.
        ASSERT_TRUE(freeRule->appendBRHandler(held).ok());
        ASSERT_TRUE(freeRule->save().ok() && freeRule->unlock().ok() && held->unlock().ok());
        // Drops whatever building the scene left on the error stack, for instance from registering
        // a name a second time.
        control::reset_errors();
    }

public:
    // The scene each row works on.
    EPMTaskTemplate* tmpl = nullptr;
    // Subtask of tmpl, used where a row needs a template that has a parent.
    EPMTaskTemplate* child = nullptr;
    EPMTaskTemplate* next = nullptr;
    EPMTaskTemplate* loose = nullptr;
    EPMAction* start = nullptr;
    EPMHandler* handler = nullptr;
    EPMBusinessRule* rule = nullptr;
    // Filled by addRule with the handlers of rule. SetUp passes one name, "check-signoff", so
    // index 0 is the valid one.
    std::vector<EPMBRHandler*> ruleHandlers;
    tag_t group = 0;
    tag_t role = 0;
    // Kept as a tag, like group and role, because the rows just pass it on and call no method on
    // it.
    tag_t process = 0;
    EPMHandler* freeHandler = nullptr;
    EPMBRHandler* freeRuleHandler = nullptr;
    EPMBusinessRule* freeRule = nullptr;
};

// A marker for the table and not the name of a fault switch: the loop compares against it and then
// uses the allocation fault instead of fail_calls_after.
constexpr const char* kAllocation = "allocation";

// Outputs start as garbage, so that a call that does not clear them shows.
template <class T>
T* garbage() {
    // The pointer is not null but refers to no usable memory, so it may be compared but not read
    // or freed. A call that leaves it in place fails the null check.
    return reinterpret_cast<T*>(0x10);
}

// A list output: cleared when the count is 0 and the array null.
template <class T>
bool cleared_list(int n, T* list) {
    // Both halves matter. The rows start with a count of 5 and a garbage pointer, so a call that
    // resets just one of them, leaving say n == 0 with the old pointer, is reported as not
    // cleared.
    return n == 0 && list == nullptr;
}

// Drives the table below. For a row it rebuilds the scene, empties the error stack, arms one
// fault, makes the call, disarms the fault and then compares the returned code, the outputs and
// the stack. To cover another function, add a row with the step to break, the number of calls to
// let through and a lambda that starts its outputs as garbage.
TEST_F(ItkInjectedFailureTest, AFailedMainStepIsNeverSuccess) {
    // The function name serves the trace message alone; what is called is decided by the lambda,
    // so the two must be kept in step by hand.
    struct Row {
        const char* function;
        // The fault switch of the function's main engine step (kAllocation: the memory
        // service), and how many calls of it pass before the one that fails.
        const char* operation;
        // With 0 the first call of the operation fails; with 1 the first passes and the second
        // fails, which hits a function after it has begun its work.
        int skip;
        // Calls the function on the scene and tells whether every output is 0 or null.
        std::function<int(ItkInjectedFailureTest& s, bool& cleared)> call;
    };
    // The table is built once while SetUp replaces the objects for later rows. This works because
    // the lambdas capture nothing and read the members through s at the moment of the call.
    const Row rows[] = {
        // ---- registered names ----
        {"EPM_extent_handler_names_registered", kAllocation, 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             // A nonzero count that no cleared output could show, matching the garbage pointer on
             // the next line.
             int n = 5;
             char** names = garbage<char*>();
             const int code = EPM_extent_handler_names_registered(EPM_action_handler_type, &n, &names);
             cleared = cleared_list(n, names);
             return code;
         }},
        // ---- queries ----
        {"EPM_ask_all_process_templates", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_all_process_templates(READY, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_ask_assigned_templates", "enquiry_execute", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_assigned_templates(true, type_named("ItemRevision"), s.group, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_find_process_template", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             // A single tag output starts at a nonzero value for the same reason as the lists: 0
             // afterwards proves that the call wrote it.
             tag_t out = 5;
             const int code = EPM_find_process_template("Process", &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_ask_process_template", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_ask_process_template(s.process, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_find_template", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_find_template("Process", PROCESS_TEMPLATES, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_extent_template", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_extent_template(READY, PROCESS_TEMPLATES, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_extent_template_and_stage", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             int* stages = garbage<int>();
             tag_t* list = garbage<tag_t>();
             const int code = EPM_extent_template_and_stage(2, &n, &stages, &list);
             // The two arrays share the count n, so one count check is enough, but both pointers
             // must be null.
             cleared = cleared_list(n, list) && stages == nullptr;
             return code;
         }},
        {"EPM_extent_ready_template_and_stage", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             int* stages = garbage<int>();
             tag_t* list = garbage<tag_t>();
             const int code = EPM_extent_ready_template_and_stage(true, &n, &stages, &list);
             cleared = cleared_list(n, list) && stages == nullptr;
             return code;
         }},
        {"EPM_extent_locked_templates", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_extent_locked_templates(&n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_extent_modifiable_templates", "enquiry_execute", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_extent_modifiable_templates(&n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_ask_subtask_templates", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // tmpl has a subtask here, so an empty result comes from the failed read and not from
             // a template without children.
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_subtask_templates(s.tmpl->tag(), &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
#if !WF_RELEASE9
        {"EPM_ask_root_task_template", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // Starts from the child, whose root is a different template. The row drops out
             // together with the function when WF_RELEASE9 is nonzero.
             tag_t out = 5;
             const int code = EPM_ask_root_task_template(s.child->tag(), &out);
             cleared = out == 0;
             return code;
         }},
#endif
        // ---- creation, copy, modification and removal ----
        {"EPM_create_task_template", "create", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_create_task_template("new", "", s.tmpl->tag(), 0, 0, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_create_task_template_from_template", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The step that fails is the save, not the create of the row above, so the output
             // must be 0 even though the failure comes later in the work.
             tag_t out = 5;
             const int code = EPM_create_task_template_from_template("new", "", s.tmpl->tag(), 0, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_create_process_template", "create", 0,
         [](ItkInjectedFailureTest&, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_create_process_template("new", "", &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_create_process_template_from_template", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_create_process_template_from_template("new", "", s.tmpl->tag(), &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_add_subtask_template", "lock", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The function has no output to check, so the flag is set by hand and the row rests
             // on the returned code and the error stack. Other rows without outputs do the same.
             cleared = true;
             return EPM_add_subtask_template(s.tmpl->tag(), s.loose->tag());
         }},
        {"EPM_copy_task_template", "create", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_copy_task_template(s.tmpl->tag(), &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_modify_task_template", "create", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_modify_task_template(s.tmpl->tag(), false, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_unlock_modified_templates", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // The fault is already armed at this point, but it is set on "save", so this lock
             // still passes. EXPECT is used because ASSERT returns no value and cannot stand in a
             // lambda that returns int.
             EXPECT_TRUE(s.loose->lock(0).ok());
             const tag_t t = s.loose->tag();
             return EPM_unlock_modified_templates(1, &t);
         }},
        {"EPM_delete_task_template", "destroy", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // Uses loose because no other template of the scene refers to it, which leaves the
             // failing destroy as the reason for the refusal.
             return EPM_delete_task_template(s.loose->tag());
         }},
        {"EPM_remove_task_template", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_remove_task_template(s.child->tag());
         }},
        // ---- handlers, rules and rule handlers ----
        {"EPM_ask_action_handlers", "read", 1,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // One read passes before the failing one, so the count and the list must come back
             // cleared even though the function had got past its first step.
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_action_handlers(s.tmpl->tag(), EPM_start_action, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_ask_rules", "read", 1,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_rules(s.tmpl->tag(), EPM_start_action, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_find_handler", "read", 1,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The name, the handler type and the action match the handler that SetUp added, so
             // the lookup would succeed without the fault.
             tag_t out = 5;
             const int code =
                 EPM_find_handler(s.tmpl->tag(), EPM_action_handler_type, EPM_start_action, "notify", &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_add_action_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // freeHandler sits on no action yet, so adding it is a legal request and the save is
             // what stops it.
             return EPM_add_action_handler(s.tmpl->tag(), EPM_start_action, s.freeHandler->tag());
         }},
        {"EPM_remove_action_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_remove_action_handler(s.tmpl->tag(), EPM_start_action, s.handler->tag(), true);
         }},
        {"EPM_add_rule", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_add_rule(s.tmpl->tag(), EPM_start_action, s.freeRule->tag());
         }},
        {"EPM_remove_rule", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_remove_rule(s.tmpl->tag(), s.rule->tag());
         }},
        {"EPM_create_action_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_create_action_handler(s.tmpl->tag(), EPM_start_action, "notify", 0, nullptr, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_create_rule", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The function returns a handler and a rule. Both start nonzero, because a failed
             // call that cleared just one would leave the caller holding the tag of the other.
             tag_t madeHandler = 5;
             tag_t madeRule = 5;
             const int code = EPM_create_rule(s.tmpl->tag(), EPM_start_action, "check-signoff", 0, nullptr,
                                              &madeHandler, &madeRule);
             cleared = madeHandler == 0 && madeRule == 0;
             return code;
         }},
        {"EPM_create_rule_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code =
                 EPM_create_rule_handler(s.rule->tag(), 1, "check-signoff", 0, nullptr, false, false, &out);
             cleared = out == 0;
             return code;
         }},
        {"EPM_ask_rule_handlers", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_rule_handlers(s.rule->tag(), &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_add_rule_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_add_rule_handler(s.rule->tag(), s.freeRuleHandler->tag());
         }},
        {"EPM_remove_rule_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_remove_rule_handler(s.tmpl->tag(), s.rule->tag(), s.ruleHandlers[0]->tag(), true);
         }},
        {"EPM_set_rule_quorum", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_set_rule_quorum(s.rule->tag(), 1);
         }},
        {"EPM_delete_handler", "destroy", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_delete_handler(s.handler->tag());
         }},
        {"EPM_cut_handler", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             return EPM_cut_handler(s.handler->tag());
         }},
        {"EPM_ask_handler_arguments", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             int n = 5;
             char** list = garbage<char*>();
             const int code = EPM_ask_handler_arguments(s.handler->tag(), &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_set_handler_arguments", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // Differs from the "-recipient=a" stored by SetUp, so there is a change that needs
             // the save.
             const char* texts[] = {"-recipient=b"};
             return EPM_set_handler_arguments(s.handler->tag(), 1, texts);
         }},
        {"EPM_copy_handler", "create", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             tag_t out = 5;
             const int code = EPM_copy_handler(s.handler->tag(), &out);
             cleared = out == 0;
             return code;
         }},
        // ---- signoff profiles ----
        {"EPM_ask_signoff_profiles", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The quorum is a separate number, while n is the shared length of the four arrays.
             // The check therefore covers the two numbers and the four pointers.
             int quorum = 5;
             int n = 5;
             tag_t* roles = garbage<tag_t>();
             tag_t* groups = garbage<tag_t>();
             EPM_logical_t* allow = garbage<EPM_logical_t>();
             int* numbers = garbage<int>();
             const int code =
                 EPM_ask_signoff_profiles(s.tmpl->tag(), &quorum, &n, &roles, &groups, &allow, &numbers);
             cleared = quorum == 0 && cleared_list(n, roles) && groups == nullptr && allow == nullptr &&
                       numbers == nullptr;
             return code;
         }},
        {"EPM_create_signoff_profiles", "create", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             // The profile goes onto loose, which has none from SetUp, so no existing profile
             // takes part in the result.
             const EPM_logical_t allow[] = {true};
             const int reviewers[] = {2};
             tag_t* profiles = garbage<tag_t>();
             const int code =
                 EPM_create_signoff_profiles(s.loose->tag(), 1, 1, &s.role, &s.group, allow, reviewers, &profiles);
             // The array is the caller's also after a failure, holding 0 where no profile
             // was made.
             cleared = profiles != nullptr && profiles[0] == 0;
             // Released after profiles[0] has been read, since the check above still needs the
             // memory.
             SM_free(profiles);
             return code;
         }},
        // ---- dependencies ----
        {"EPM_ask_predecessor_task_templates", "read", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             int n = 5;
             tag_t* list = garbage<tag_t>();
             const int code = EPM_ask_predecessor_task_templates(s.next->tag(), EPM_start_action, &n, &list);
             cleared = cleared_list(n, list);
             return code;
         }},
        {"EPM_add_predecessor_task_templates", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // loose is not yet a predecessor of next, whereas tmpl already is, so this asks for a
             // link that has to be saved.
             const tag_t predecessor = s.loose->tag();
             return EPM_add_predecessor_task_templates(s.next->tag(), 1, &predecessor, EPM_start_action);
         }},
        {"EPM_remove_predecessor_task_templates", "save", 0,
         [](ItkInjectedFailureTest& s, bool& cleared) {
             cleared = true;
             // tmpl is the predecessor that SetUp linked to next for the same action, so there is
             // a link to remove.
             const tag_t predecessor = s.tmpl->tag();
             return EPM_remove_predecessor_task_templates(s.next->tag(), 1, &predecessor, EPM_start_action);
         }},
    };
    for (const Row& row : rows) {
        // The trace lasts until the end of the iteration, so a failure inside SetUp below is
        // labelled with the row as well.
        SCOPED_TRACE(testing::Message() << row.function << ": " << row.operation << " after " << row.skip);
        // Gives the row a scene of its own, since earlier rows delete, cut or lock objects or stop
        // halfway through a change. It must run before a fault is armed, or the fault would strike
        // the set-up.
        SetUp();
        // From here on the stack holds just what the call under test adds, which the comparison
        // with its last entry relies on.
        control::reset_errors();
        // Wrapping one side in std::string compares the characters. Two const char pointers would
        // be compared by address.
        const bool allocation = std::string(row.operation) == kAllocation;
        // The two switches count differently: fail_nth_allocation names the failing call itself,
        // fail_calls_after the calls that pass before it. A skip of 0 therefore becomes allocation
        // number 1.
        if (allocation)
            control::fail_nth_allocation(row.skip + 1);
        else
            control::fail_calls_after(row.operation, row.skip, 1, kInjected);
        // Starts as false, so a lambda that forgets to report on its outputs fails the row.
        bool cleared = false;
        const int code = row.call(*this, cleared);
        // Disarmed straight after the call. A fault that the function did not reach would
        // otherwise stay armed and break the SetUp of the next row.
        control::clear_faults();
        EXPECT_NE(code, 0);
        EXPECT_TRUE(cleared);
        const std::vector<int> stack = control::error_codes();
        // An ASSERT, because back() on an empty vector is undefined. It ends the test, so later
        // rows do not run, whereas the EXPECT checks let the loop go on.
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back(), code);
        // Memory that runs out says so through the service that needed it.
        if (!allocation) {
            // Searches the whole stack because a function may put its own code on top of the
            // cause. With kInjected below a code X, the call must answer X; a stack holding X
            // alone means the cause was lost.
            EXPECT_NE(std::find(stack.begin(), stack.end(), kInjected), stack.end()) << "the injected failure";
        }
    }
}

}  // namespace
