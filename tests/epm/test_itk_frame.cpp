// The frame every exported function shares, seen from a caller: the engine's classes
// initialised in their order, a tag of the wrong class refused with the object layer's
// code and nothing else done, the journal of an early failure, a failure that stored
// nothing, the obsolete notice, registrations, the error function and the procedure
// names.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/distributionlist.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "error_stack_reads.h"
#include "platform/libbaseclasses/error_store.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;

// First in this file: the classes' initialisation is once per process.
TEST(InitClasses, AFailingClassEndsTheRunAndASecondRunFinishesIt) {
    // Only the distribution list, task and job classes are declared before the first run. Leaving
    // out "Signoff" makes the run stop part way, so the test sees both what came before the
    // failure and what was never reached.
    control::reset_world();
    defineDistributionList();
    defineEPMTask();
    defineEPMJob();
    control::reset_errors();
    // "Signoff" is not declared: its class cannot be set up, nor any class after it.
    EXPECT_EQ(EPM__init_classes(), platform::codes::kClassCannotInit);
    // Classes set up before the failing one keep their definitions, because the failed run takes
    // nothing back. The null pointers below show that the run stopped at "Signoff" and did not
    // skip it and go on with the later classes.
    EXPECT_NE(EPMTask::pomClassDefinition, nullptr);
    EXPECT_NE(EPMJob::pomClassDefinition, nullptr);
    EXPECT_EQ(Signoff::pomClassDefinition, nullptr);
    EXPECT_EQ(ResourcePool::pomClassDefinition, nullptr);
    EXPECT_EQ(EPMTaskTemplate::pomClassDefinition, nullptr);
    EXPECT_EQ(EPMAction::pomClassDefinition, nullptr);

    // The three classes declared at the top are left out of this list, since they are still
    // declared. A class added to the initialisation has to be declared here or above, or the
    // second run would fail as the first one did.
    for (auto define : {defineReleaseStatus, defineSignoff, defineTaskInbox, defineResourcePool, defineUserInBox,
                        defineEPMHandler, defineEPMBRHandler, defineEPMBusinessRule, defineEPMAction,
                        defineEPMTaskTemplate, defineEPMSignoffProfile}) {
        define();
    }
#if !WF_RELEASE9
    defineEPMResourceList();
    defineEPMAssignmentList();
#endif
    // The second run meets classes that already have their definitions and must still answer 0, so
    // a run after a failure needs no reset in between.
    EXPECT_EQ(EPM__init_classes(), 0);
    EXPECT_NE(Signoff::pomClassDefinition, nullptr);
    EXPECT_NE(ResourcePool::pomClassDefinition, nullptr);
    EXPECT_NE(EPMTaskTemplate::pomClassDefinition, nullptr);
    EXPECT_NE(EPMAction::pomClassDefinition, nullptr);
#if !WF_RELEASE9
    EXPECT_NE(EPMAssignmentList::pomClassDefinition, nullptr);
#endif
}

// Holds one running process for each test and the tags of its tasks by name. The tests need "work"
// to be a started task that stays where it is, so that a call which wrongly took effect would show
// as a changed state.
class FrameTest : public epm_test::StateMachineTest {
protected:
    // proc - work; the process runs with "work" held at its completion.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* work = writeTemplate("work", proc->tag());
        // Without this rule nothing would hold "work" at its completion, and the later check that
        // it is still EPM_started would prove nothing about the refused calls.
        addRule(work, EPM_complete_action, "test-wait");
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        // Several tests compare the whole error stack or its size, so entries left by building the
        // process must be gone before they begin.
        control::reset_errors();
    }

    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// A task function given a process, and a process function given a task: the object
// layer's code, and the outputs as the function zeroed them.
TEST_F(FrameTest, WrongClassGivesTheObjectLayersCodeAndChangesNothing) {
    // "work" serves as the wrong object for the functions that want a process or a signoff, and
    // process_ as the wrong object for those that want a task.
    const tag_t task = tasks_.at("work");
    const std::vector<std::string> auditBefore = auditLines(process_);
    // A value that is neither zero nor the tag expected back. An output equal to it was left alone
    // and an output of 0 was cleared, which the cases below tell apart function by function.
    constexpr tag_t kJunk = 4711;
    tag_t out = kJunk;
    int n = 99;
    // A pointer that is not null and is only compared, never followed. EPM_ask_sub_tasks must
    // leave it as it is while it sets the count to 0; the other functions given it must set it to
    // null.
    tag_t* tags = reinterpret_cast<tag_t*>(&out);
    // Unlike tags, types and arguments are not given their starting values again in the loop. That
    // is enough while a single case reads each of them; a second case using either one would start
    // from the null the first left behind.
    int* types = &n;
    EPM_logical_t done = true;
    EPM_decision_e decision = EPM_go;
    ZELK_argument_list_s* arguments = reinterpret_cast<ZELK_argument_list_s*>(&out);
    char text[EPM_DISPLAY_TEXT_SIZE] = "";
    int decided = -1;
    date_s when{};
    // The lambdas capture the locals by reference, so each call and its check see the values the
    // loop sets just before. Where a function has no outputs, "zeroed" simply answers true; where
    // a function leaves its output alone on this failure, as EPM_ask_parent_task does, it checks
    // that the old value is still there.
    const struct {
        const char* function;
        std::function<int()> call;
        std::function<bool()> zeroed;  // the outputs the function clears first
    } cases[] = {
        {"EPM_ask_sub_task", [&] { return EPM_ask_sub_task(process_, "work", &out); }, [&] { return out == 0; }},
        {"EPM_ask_parent_task", [&] { return EPM_ask_parent_task(process_, &out); }, [&] { return out == kJunk; }},
        {"EPM_search_task_in_job", [&] { return EPM_search_task_in_job(process_, "work", &out); },
         [&] { return out == 0; }},
        {"EPM_trigger_secure_action",
         [&] { return EPM_trigger_secure_action(process_, EPM_complete_action, "", "secret"); }, [] { return true; }},
        {"EPM_trigger_action_on_sub_tasks", [&] { return EPM_trigger_action_on_sub_tasks(process_, 4); },
         [] { return true; }},
        {"EPM_ask_task_dependencies", [&] { return EPM_ask_task_dependencies(process_, &n, &tags); },
         [&] { return n == 0 && tags == nullptr; }},
        {"EPM_check_rule", [&] { return EPM_check_rule(process_, EPM_complete_action, &decision); },
         [&] { return decision == EPM_go; }},
        {"EPM_ask_rule_handler_arguments",
         [&] { return EPM_ask_rule_handler_arguments(process_, EPM_complete_action, "test-wait", &arguments); },
         [&] { return arguments == nullptr; }},
        {"EPM_remove_task_hold", [&] { return EPM_remove_task_hold(process_); }, [] { return true; }},
        {"EPM_get_adhoc_signoff_selection_done",
         [&] { return EPM_get_adhoc_signoff_selection_done(process_, &done); }, [&] { return !done; }},
        {"EPM_set_condition_task_result", [&] { return EPM_set_condition_task_result(process_, 7); },
         [] { return true; }},
        {"EPM_ask_task_forms", [&] { return EPM_ask_task_forms(process_, &n, &tags); },
         [&] { return n == 0 && tags == nullptr; }},
        {"EPM_clear_process_stage", [&] { return EPM_clear_process_stage(process_); }, [] { return true; }},
        {"EPM_ask_all_attachments", [&] { return EPM_ask_all_attachments(process_, &n, &tags, &types); },
         [&] { return n == 0 && tags == nullptr && types == nullptr; }},
        {"EPM_add_attachments",
         [&] {
             // The object is made only when this case runs, so that the attachment itself is a
             // real one and the process given as the task is what is wrong with the call.
             const tag_t object = item("X");
             const int type = EPM_reference_attachment;
             return EPM_add_attachments(process_, 1, &object, &type);
         },
         [] { return true; }},
        {"EPM_remove_attachments", [&] { return EPM_remove_attachments(process_, 1, &task); }, [] { return true; }},
        {"EPM_refresh_entire_job", [&] { return EPM_refresh_entire_job(task); }, [] { return true; }},
        {"EPM_ask_audit_file", [&] { return EPM_ask_audit_file(task, &out); }, [&] { return out == kJunk; }},
        {"EPM_ask_tasks", [&] { return EPM_ask_tasks(task, EPM_started, &n, &tags); },
         [&] { return n == 0 && tags == nullptr; }},
        {"EPM_initialize_job", [&] { return EPM_initialize_job(task, "again", "", "proc"); }, [] { return true; }},
        {"EPM_trigger_action", [&] { return EPM_trigger_action(process_, EPM_complete_action, ""); },
         [] { return true; }},
        {"EPM_assign_responsible_party", [&] { return EPM_assign_responsible_party(process_, ann_); },
         [] { return true; }},
        {"EPM_ask_responsible_party", [&] { return EPM_ask_responsible_party(process_, &out); },
         [&] { return out == 0; }},
        {"EPM_ask_job", [&] { return EPM_ask_job(process_, &out); }, [&] { return out == kJunk; }},
        {"EPM_ask_name", [&] { return EPM_ask_name(process_, text); }, [&] { return std::string(text) == "as given"; }},
        {"EPM_ask_description", [&] { return EPM_ask_description(process_, text); },
         [&] { return std::string(text) == "as given"; }},
        {"EPM_ask_sub_tasks", [&] { return EPM_ask_sub_tasks(process_, &n, &tags); },
         [&] { return n == 0 && tags == reinterpret_cast<tag_t*>(&out); }},
        {"EPM_ask_attachments", [&] { return EPM_ask_attachments(process_, EPM_target_attachment, &n, &tags); },
         [&] { return n == 0 && tags == nullptr; }},
        {"EPM_set_adhoc_signoff_selection_done",
         [&] { return EPM_set_adhoc_signoff_selection_done(process_, true); }, [] { return true; }},
        {"EPM_promote_task", [&] { return EPM_promote_task(process_, ""); }, [] { return true; }},
        {"EPM_demote_task", [&] { return EPM_demote_task(process_, ""); }, [] { return true; }},
        {"CR_ask_signoff_decision", [&] { return CR_ask_signoff_decision(task, &decided, text, &when); },
         [&] { return decided == 0 && text[0] == '\0' && when == POM_null_date(); }},
#if !WF_RELEASE9
        {"EPM_attach_sub_processes", [&] { return EPM_attach_sub_processes(task, 1, &process_); },
         [] { return true; }},
        {"EPM_ask_sub_processes", [&] { return EPM_ask_sub_processes(task, &n, &tags); },
         [&] { return n == 0 && tags == nullptr; }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // The stack is emptied for each case, so that the code compared below was stored by this
        // call and not by the one before it.
        control::reset_errors();
        out = kJunk;
        n = 99;
        done = true;
        decision = EPM_go;
        // An earlier case may have set tags to null. Without this line the next check for null
        // would pass even if its function had not touched the pointer.
        tags = reinterpret_cast<tag_t*>(&out);
        std::strcpy(text, "as given");
        decided = -1;
        // A date other than the null date, so that CR_ask_signoff_decision can be seen to clear
        // it.
        when = date_s{2001, 1, 1};
        const int code = c.call();
        EXPECT_NE(code, 0);
        ASSERT_FALSE(control::error_codes().empty());
        // The exact code is not named here, only that the function answers the same code that was
        // stored last. A function that translated the object layer's code on its way out would
        // fail this.
        EXPECT_EQ(code, epm_test::last_code());
        EXPECT_TRUE(c.zeroed());
    }
    // These checks cover the whole table at once: no refused call wrote to the audit file, and
    // none of the trigger, promote and demote calls moved the task.
    EXPECT_EQ(auditLines(process_), auditBefore);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    int result = 0;
    ASSERT_TRUE(loadTask(task)->getResult(result).ok());
    // 7 is the result that the EPM_set_condition_task_result case tried to set.
    EXPECT_NE(result, 7);
#if !WF_RELEASE9
    // Starting from -1 shows that the 0 below was written by the call. The process must have no
    // sub-processes after the refused attach.
    int links = -1;
    tag_t* linked = nullptr;
    ASSERT_EQ(EPM_ask_sub_processes(process_, &links, &linked), 0);
    EXPECT_EQ(links, 0);
#endif
}

// Every journal style records the result and ends the routine of a call that failed at
// its first step; outputs come before the result, except where the function says.
TEST_F(FrameTest, EarlyFailureStillRecordsTheResultAndEndsTheRoutine) {
    // Switched on after SetUp, so building the process is not what these cases look at. The
    // expected lists are exact sequences: EPM_ask_audit_file records its result before its output,
    // EPM_ask_sub_task the other way round, and EPM_ask_tasks records no output when it fails this
    // early.
    control::set_journalling(true);
    tag_t out = 0;
    int n = 0;
    tag_t* tags = nullptr;
    const struct {
        const char* routine;
        std::function<int()> call;
        std::vector<Event> events;
    } cases[] = {
        {"EPM_ask_sub_task", [&] { return EPM_ask_sub_task(process_, "work", &out); },
         {Event::kInput, Event::kInput, Event::kCall, Event::kOutput, Event::kReturnValue}},
        {"EPM_ask_audit_file", [&] { return EPM_ask_audit_file(tasks_.at("work"), &out); },
         {Event::kInput, Event::kCall, Event::kReturnValue, Event::kOutput}},
        {"EPM__initiate", [&] { return EPM__initiate(0); }, {Event::kInput, Event::kCall, Event::kReturnValue}},
        {"EPM_ask_tasks", [&] { return EPM_ask_tasks(tasks_.at("work"), 4, &n, &tags); },
         {Event::kInput, Event::kCall, Event::kReturnValue}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        // With the journal emptied for each case, the first record is the exported routine's own.
        // Records after it are not looked at.
        control::clear_journal();
        const int code = c.call();
        ASSERT_NE(code, 0);
        const auto& records = control::journal_records();
        ASSERT_FALSE(records.empty());
        const auto& record = records.front();
        EXPECT_EQ(record.routine, c.routine);
        EXPECT_TRUE(record.ended);
        std::vector<Event> events;
        for (const auto& item : record.items) {
            events.push_back(item.event);
            // The journal keeps values as text, so the code the caller got is turned into text
            // before the two are compared.
            if (item.event == Event::kReturnValue) {
                EXPECT_EQ(item.value, std::to_string(code));
            }
        }
        EXPECT_EQ(events, c.events);
    }
}

// A failure whose layer stored nothing is never reported as success.
TEST_F(FrameTest, FailureWithNothingStoredAnswers33001) {
    // A task whose name is empty has no name to give.
    const tag_t work = tasks_.at("work");
    // The name is emptied in the stored object, so that EPM_ask_name reaches a valid task of the
    // right class and fails only on the missing name.
    epm_test::change_stored(work, [](POMObject& object) {
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(object).setName("").ok());
    });
    char name[EPM_NAME_BUFFER_SIZE] = "as given";
    const struct {
        const char* function;
        std::function<int()> call;
    } cases[] = {
        {"EPM_ask_name", [&] { return EPM_ask_name(work, name); }},
#if !WF_RELEASE9
        {"EPM_attach_sub_processes",
         [&] {
             // The count says one process but its tag is null, so the attach has nothing to link
             // and fails with no code of a lower layer to pass on.
             const tag_t none = 0;
             return EPM_attach_sub_processes(process_, 1, &none);
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        control::reset_errors();
        // With nothing stored below it, the function must both answer EPM_internal_error and store
        // it, as the only entry. Without the reset above, the second case would find the first
        // one's entry too.
        EXPECT_EQ(c.call(), EPM_internal_error);
        const auto stack = control::error_stack();
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].code, EPM_internal_error);
        EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_ERROR);
    }
    // The buffer keeps its text from before the call, so a caller must go by the code and not by
    // an emptied name.
    EXPECT_STREQ(name, "as given");
}

TEST_F(FrameTest, ObsoleteFunctionsPrintTheirNoticeAlsoWhenTheyFail) {
    // Not zero at the start, so that the last check shows EPM_create_job clearing its output even
    // though the template was not found.
    tag_t job = 4711;
    const struct {
        const char* function;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"EPM_create_job", [&] { return EPM_create_job("p", "", "no such template", &job); }, EPM_no_process_template},
        {"EPM_initialize_job", [] { return EPM_initialize_job(0, "p", "", "proc"); }, EPM_no_process_given},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // Cleared for each case, so that a notice found below was printed by this very call.
        control::clear_system_log();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_NE(control::system_log().find(std::string("NOTICE: ") + c.function +
                                             " is obsolete since V9.1 and will be removed in V11.0; use "
                                             "EPM_create_process instead."),
                  std::string::npos);
    }
    EXPECT_EQ(job, tag_t{0});
}

TEST_F(FrameTest, RegisteringATakenNameLeavesTheErrorStackAlone) {
    (void)ERROR_store(ERROR_SEVERITY_WARNING, 4242);
    // The address only has to be something to register. Both names are taken, so it never replaces
    // the handlers registered under them.
    const auto site = reinterpret_cast<const void*>(&epm_test::test_record);
    EXPECT_EQ(EPM_register_action_handler("notify", "built in", site), EPM_handler_already_registered);
    EXPECT_EQ(EPM_register_rule_handler("test-wait", "registered before", site), EPM_handler_already_registered);
    // The entry stored beforehand makes both mistakes visible: an added error would give two
    // entries and a cleared stack none. The refusal is told by the returned code alone.
    EXPECT_EQ(control::error_codes(), std::vector<int>{4242});
}

TEST_F(FrameTest, StoredErrorCarriesTheCallersText) {
    // The function answers the code it was given, so a caller can store and return in one
    // statement. SetUp left the stack empty, which is why exactly one entry is expected.
    EXPECT_EQ(EPM__store_error(919191, "what went wrong"), 919191);
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_ERROR);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"what went wrong"});
}

// The released process templates by name, journalled under the routine's old name with
// the result first; two released templates of one name give two names and a count of
// two.
TEST_F(FrameTest, ProcedureNamesComeSortedWithTheirCount) {
    // Written out of order and with one name twice, so that the expected "Alpha", "Alpha", "Zeta"
    // shows both the sorting and that equal names are not merged.
    for (const char* name : {"Zeta", "Alpha", "Alpha"}) {
        EPMTaskTemplate* root = writeTemplate(name, 0, nullptr, true);
        const tag_t tag = root->tag();
        // The stage and the classification together make these templates count. The fixture's own
        // "proc" and "work" are not given them here, and the expected count of three shows that
        // they are not listed.
        ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
        ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("template_classification"), PROCESS_TEMPLATES), 0);
        // The qualified name calls the base class's save directly, passing over any override in a
        // derived class, so just the attributes set above are stored.
        ASSERT_TRUE(root->POMObject::save().ok());
        ASSERT_TRUE(root->unlock().ok());
    }
    // Switched on only once the templates are written, so that the first record below belongs to
    // the query.
    control::set_journalling(true);
    int n = -1;
    char** names = nullptr;
    ASSERT_EQ(EPM_ask_all_procedure_names(&n, &names), 0);
    ASSERT_EQ(n, 3);
    // The names are copied into strings here, before the array is freed.
    EXPECT_EQ(std::vector<std::string>(names, names + n), (std::vector<std::string>{"Alpha", "Alpha", "Zeta"}));
    SM_free(names);

    const auto& record = control::journal_records().front();
    EXPECT_EQ(record.routine, "EPM_ask_procedure_names");
    // Inputs and nested calls are left out, so this compares only the order of the result and the
    // two outputs.
    std::vector<std::string> after;
    for (const auto& item : record.items) {
        if (item.event == Event::kReturnValue) after.push_back("result");
        if (item.event == Event::kOutput) after.push_back(item.name);
    }
    EXPECT_EQ(after, (std::vector<std::string>{"result", "number_of_procedures", "procedure_names"}));
}

// The earlier release has no assigned processes, sub-processes, typed attachments or
// object creation by business type; the functions both have carry their plain names in each.
TEST(ExportedNames, WhatOnlyTheLaterReleaseHas) {
    // Looking the names up at run time lets one source build for both releases, since a direct
    // call to a function that one release lacks would not link there. The lookup takes the
    // unmangled name, so a function exported with C++ linkage would count as absent.
    for (const char* name : {"EPM_create_assigned_process", "EPM_attach_sub_processes", "EPM_remove_sub_processes",
                             "EPM_ask_sub_processes", "EPM_ask_typed_attachments", "EPM_create_container_relation",
                             "EPM_create_wsobject", "EPM__get_property_display_value"}) {
#if WF_RELEASE9
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
#else
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
#endif
    }
    // The counterpart for both releases: were the lookup unable to see exported functions at all,
    // the null results above would mean nothing, and this loop would fail.
    for (const char* name : {"EPM_create_process", "EPM_add_attachments", "EPM_ask_name", "EPM_ask_state_string",
                             "EPM_set_adhoc_signoff_selection_done", "CR_ask_signoff_decision"}) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

}  // namespace
