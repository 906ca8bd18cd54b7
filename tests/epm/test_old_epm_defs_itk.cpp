// The exported functions over the legacy process and task definitions, seen from a
// caller: definitions created as copies of the base roots of the site's file, found,
// listed and navigated, copied, moved, destroyed, renamed and described, and the tags the
// functions cannot use.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "legacy_itk_reads.h"
#include "legacy_store_fixture.h"
#include "process_fixture.h"
#include "platform/control/control.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libsysbase/sm.h"
#include "sm_blocks.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

using epm_test::take_tags;
using namespace epm_test::legacy_itk_reads;

// The site's shipped base file loaded as the current file, and a process "P" with the
// tasks "A", "B" (whose start waits for A) and "C" added to it as the compiler builds
// them. B carries the layout handler that new tasks have.
class LegacyProcessAndTaskDefs : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::open_current_file(site, file);
        if (HasFatalFailure()) return;
        p = new EPMTaskDefinition(0, "P", "The process", 100);
        a = new EPMTaskDefinition(0, "A", "", 101);
        b = new EPMTaskDefinition(0, "B", "", 102);
        c = new EPMTaskDefinition(0, "C", "", 103);
        for (EPMTaskDefinition* task : {a, b, c}) p->adoptSubtask(task);
        ASSERT_TRUE(file->addProcess(p).ok());
        const tag_t predecessor = a->objectTag();
        ASSERT_TRUE(b->addDependencies(1, &predecessor).ok());
        const char* layout[] = {"40", "50", "0", "0", "0", "0", "", ""};
        b->appendHandler(new OLD_EPMHandler(EPM_start_action, "UI-properties", 8, const_cast<char**>(layout)));
        control::reset_errors();
    }
    void TearDown() override {
        control::set_journalling(false);
        (void)EPM_unlock_process_def_file();
        control::reset_errors();
    }

    static tag_t tag_of(const EPMTaskDefinition* d) { return d->objectTag(); }

    template <class Ask>
    static Tags listed(Ask&& ask) {
        int n = -1;
        tag_t* block = nullptr;
        EXPECT_EQ(ask(&n, &block), 0);
        if (n == 0) {
            EXPECT_EQ(block, nullptr);
        }
        return take_tags(n, block);
    }
    static Tags subtasks(tag_t d) {
        return listed([&](int* n, tag_t** block) { return EPM_ask_subtask_defs(d, n, block); });
    }
    static Tags predecessors(tag_t d) {
        return listed([&](int* n, tag_t** block) { return EPM_ask_predecessor_task_defs(d, n, block); });
    }
    static Tags roots(bool all) {
        return listed([&](int* n, tag_t** block) { return EPM_extent_process_def(all, n, block); });
    }
    static std::string description_of(tag_t d) {
        char text[EPM_TASK_DEF_DESCRIPTION_BUFFER_SIZE] = "junk";
        EXPECT_EQ(EPM_ask_task_def_description(d, text), 0);
        return text;
    }
    static tag_t parent_of(tag_t d) {
        tag_t parent = 4711;
        EXPECT_EQ(EPM_ask_parent_task_def(d, &parent), 0);
        return parent;
    }
    // The names of the current file's roots, in file order.
    Texts rootNames() const {
        Texts names;
        for (const EPMTaskDefinition* root = file->firstProcess(); root != nullptr; root = root->next())
            names.emplace_back(root->EIMObject::name());
        return names;
    }

    std::unique_ptr<epm_test::LegacySite> site;
    OLD_EPMFile* file = nullptr;
    EPMTaskDefinition* p = nullptr;
    EPMTaskDefinition* a = nullptr;
    EPMTaskDefinition* b = nullptr;
    EPMTaskDefinition* c = nullptr;
};

TEST_F(LegacyProcessAndTaskDefs, ProcessesAreCopiedFromTheirBaseAndAddedAsTheLastRoot) {
    const Texts before = rootNames();
    tag_t made = 0;
    ASSERT_EQ(EPM_create_process_def("Q", "A new process", &made), 0);
    EXPECT_EQ(rootNames().back(), "Q");
    tag_t found = 0;
    ASSERT_EQ(EPM_find_process_def("Q", &found), 0);
    EXPECT_EQ(found, made);
    EXPECT_EQ(description_of(made), "A new process");
    EXPECT_EQ(parent_of(made), tag_t{0});

    // A taken name fails the call, which keeps nothing: no copy is handed out (all or
    // nothing, where the copy used to stay with the caller).
    tag_t duplicate = 4711;
    EXPECT_EQ(EPM_create_process_def("P", "again", &duplicate), EPM_definition_name_taken);
    EXPECT_EQ(duplicate, tag_t{0});
    EXPECT_EQ(rootNames().size(), before.size() + 1);
    ASSERT_EQ(EPM_find_process_def("P", &found), 0);
    EXPECT_EQ(found, tag_of(p));

    // A template names the root to copy: "Task" has the base's description.
    tag_t task = 0;
    ASSERT_EQ(EPM_find_process_def("Task", &task), 0);
    tag_t fromTask = 0;
    ASSERT_EQ(EPM_create_process_def_from_template("From task", "copied", task, &fromTask), 0);
    EXPECT_EQ(rootNames().back(), "From task");
    EXPECT_EQ(description_of(fromTask), "copied");

    // Release procedures carry their status and follow-up; an empty text leaves none.
    const struct {
        const char* name;
        const char* status;
        const char* followUp;
        Texts statusArguments;
        Texts followUpArguments;
    } procedures[] = {
        {"R1", "Approved", "Archive", {"Approved"}, {"Archive"}},
        {"R2", "Approved", "", {"Approved"}, {}},
        {"R3", nullptr, nullptr, {}, {}},
    };
    for (const auto& r : procedures) {
        SCOPED_TRACE(r.name);
        tag_t procedure = 0;
        ASSERT_EQ(CR_create_process_def(r.name, "procedure", r.status, r.followUp, &procedure), 0);
        EXPECT_EQ(rootNames().back(), r.name);
        EXPECT_EQ(arguments_of(procedure, EPM_action_handler_type, EPM_start_action, "create-status"),
                  r.statusArguments);
        EXPECT_EQ(arguments_of(procedure, EPM_action_handler_type, EPM_complete_action, "execute-follow-up"),
                  r.followUpArguments);
    }
}

TEST_F(LegacyProcessAndTaskDefs, TasksAreCopiedFromTheirBaseUnattachedOrAsTheLastSubtask) {
    tag_t loose = 0;
    ASSERT_EQ(EPM_create_task_def(0, "Loose", "A loose task", &loose), 0);
    EXPECT_EQ(parent_of(loose), tag_t{0});
    EXPECT_EQ(name_of(loose), "Loose");
    EXPECT_EQ(description_of(loose), "A loose task");
    ASSERT_NE(object_of(loose), nullptr);
    EXPECT_EQ(object_of(loose)->askType(), EPMTaskDefinition::taskDefinitionTypeTag);
    EXPECT_EQ(rootNames().back(), "P");

    tag_t d = 0;
    ASSERT_EQ(EPM_create_task_def(tag_of(p), nullptr, nullptr, &d), 0);
    EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(a), tag_of(b), tag_of(c), d}));
    EXPECT_EQ(name_of(d), "");
    EXPECT_EQ(description_of(d), "");
    EXPECT_EQ(parent_of(d), tag_of(p));

    // A template that no root is named after: both names in the message.
    tag_t none = 4711;
    control::reset_errors();
    EXPECT_EQ(EPM_create_taskdef_from_templ(0, "X", "", tag_of(a), &none), EPM_no_base_template);
    EXPECT_EQ(none, tag_t{0});
    const ZelkFile* latest = OLD_EPMFile::latestZelkFile();
    ASSERT_NE(latest, nullptr);
    const auto stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().code, EPM_no_base_template);
    EXPECT_EQ(stack.back().severity, ERROR_SEVERITY_ERROR);
    EXPECT_EQ(stack.back().texts, (Texts{"A", latest->fileName()}));

    // A parent or template whose tag names nothing loaded.
    ASSERT_EQ(EPM_delete_task_def(loose), 0);
    const std::pair<tag_t, tag_t> unloaded[] = {{loose, 0}, {0, loose}};
    for (const auto& [parent, templ] : unloaded) {
        control::reset_errors();
        EXPECT_EQ(EPM_create_taskdef_from_templ(parent, "X", "", templ, &none), EPM_invalid_tag);
        EXPECT_EQ(control::error_stack().back().texts, (Texts{"Invalid tag passed in"}));
        EXPECT_EQ(none, tag_t{0});
    }
    EXPECT_EQ(subtasks(tag_of(p)).size(), 4u);
}

TEST_F(LegacyProcessAndTaskDefs, ACreatorWithoutItsBaseMakesNothing) {
    // A base the definition text cannot carry cannot be copied: the copy's code, no
    // output, and nothing attached.
    file->lookupProcess("Task")->description("a \"quoted\" description");
    tag_t made = 4711;
    control::reset_errors();
    EXPECT_EQ(EPM_create_task_def(tag_of(p), "D", "", &made), EPM_internal_error);
    EXPECT_EQ(made, tag_t{0});
    EXPECT_EQ(subtasks(tag_of(p)).size(), 3u);

    // Without a current file the creators load none, and find finds nothing.
    (void)EPM_unlock_process_def_file();
    ASSERT_EQ(OLD_EPM__current_file(), nullptr);
    control::set_journalling(true);
    const struct {
        const char* routine;
        std::function<int()> call;
    } cases[] = {
        {"EPM_create_process_def", [&] { return EPM_create_process_def("Q", "", &made); }},
        {"CR_create_process_def", [&] { return CR_create_process_def("Q", "", "s", "f", &made); }},
        {"EPM_create_task_def", [&] { return EPM_create_task_def(0, "T", "", &made); }},
    };
    for (const auto& creator : cases) {
        SCOPED_TRACE(creator.routine);
        control::clear_journal();
        control::reset_errors();
        made = 4711;
        EXPECT_EQ(creator.call(), EPM_no_definition_file);
        EXPECT_EQ(made, tag_t{0});
        const auto& records = control::journal_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().routine, creator.routine);
        EXPECT_FALSE(records.front().ended);
    }
    control::set_journalling(false);
    tag_t found = 4711;
    EXPECT_EQ(EPM_find_process_def("Process", &found), EPM_no_definition_file);
    EXPECT_EQ(found, tag_t{0});
    p = a = b = c = nullptr;
}

TEST_F(LegacyProcessAndTaskDefs, DefinitionsAreFoundListedAndNavigated) {
    tag_t found = 4711;
    EXPECT_EQ(EPM_find_process_def("No such process", &found), 0);
    EXPECT_EQ(found, tag_t{0});
    ASSERT_EQ(EPM_find_process_def("P", &found), 0);
    EXPECT_EQ(found, tag_of(p));
    EXPECT_EQ(p->askType(), EPMTaskDefinition::processDefinitionTypeTag);

    Texts all = epm_test::shipped_root_names();
    all.push_back("P");
    EXPECT_EQ(names_of(roots(true)), all);
    // Those that may be instantiated come by name, without the listed ones.
    (void)site->data().write("uninstantiable_templates.dat", "# not for users\nTask\nP\n");
    EXPECT_EQ(names_of(roots(false)), (Texts{"Process", "Review Process", "Review Task", "release-level-template",
                                             "release-procedure-template"}));

    EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(a), tag_of(b), tag_of(c)}));
    EXPECT_EQ(subtasks(tag_of(c)), Tags{});
    EXPECT_EQ(parent_of(tag_of(b)), tag_of(p));
    EXPECT_EQ(parent_of(tag_of(p)), tag_t{0});
    tag_t root = 0;
    ASSERT_EQ(EPM_ask_root_task_def(tag_of(b), &root), 0);
    EXPECT_EQ(root, tag_of(p));
    EXPECT_EQ(predecessors(tag_of(b)), (Tags{tag_of(a)}));
    EXPECT_EQ(predecessors(tag_of(a)), Tags{});

    // Descriptions keep 255 characters; a name longer than the published buffer is cut
    // to fit it.
    ASSERT_EQ(EPM_set_task_def_description(tag_of(c), std::string(300, 'd').c_str()), 0);
    EXPECT_EQ(description_of(tag_of(c)), std::string(255, 'd'));
    const std::string longName(600, 'n');
    ASSERT_EQ(EPM_set_task_def_name(tag_of(c), longName.c_str()), 0);
    char buffer[EPM_TASK_DEF_NAME_BUFFER_SIZE + 1];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_EQ(EPM_ask_task_def_name(tag_of(c), buffer), 0);
    EXPECT_EQ(std::string(buffer), longName.substr(0, EPM_TASK_DEF_NAME_BUFFER_SIZE - 1));
    EXPECT_EQ(buffer[EPM_TASK_DEF_NAME_BUFFER_SIZE], '#');
}

TEST_F(LegacyProcessAndTaskDefs, DefinitionsAreCopiedMovedDestroyedAndRenamed) {
    // A copy stands alone at the origin, without the start predecessors of the original.
    tag_t copy = 0;
    ASSERT_EQ(EPM_copy_task_def(tag_of(b), &copy), 0);
    ASSERT_NE(copy, tag_t{0});
    EXPECT_EQ(parent_of(copy), tag_t{0});
    EXPECT_EQ(name_of(copy), "B");
    EXPECT_EQ(predecessors(copy), Tags{});
    EXPECT_EQ(arguments_of(copy, EPM_rule_handler_type, EPM_start_action, "check-completion"), (Texts{"<none>"}));
    char* location = nullptr;
    ASSERT_EQ(object_of(copy)->getXYLocation(0, 1, &location), 0);
    EXPECT_STREQ(location, "0, 0");
    SM_free(location);
    EXPECT_EQ(predecessors(tag_of(b)), (Tags{tag_of(a)}));
    EXPECT_EQ(subtasks(tag_of(p)).size(), 3u);

    // The copy joins P; an attached definition, or one above its new parent, does not.
    ASSERT_EQ(EPM_add_subtask(tag_of(p), copy), 0);
    EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(a), tag_of(b), tag_of(c), copy}));
    control::reset_errors();
    EXPECT_EQ(EPM_add_subtask(tag_of(a), tag_of(b)), EPM_invalid_tag);
    EXPECT_EQ(EPM_add_subtask(tag_of(a), tag_of(p)), EPM_invalid_tag);
    tag_t process = 0;
    ASSERT_EQ(EPM_find_process_def("Process", &process), 0);
    EXPECT_EQ(EPM_add_subtask(tag_of(a), process), EPM_invalid_tag);
    EXPECT_EQ(subtasks(tag_of(p)).size(), 4u);
    EXPECT_EQ(subtasks(tag_of(a)), Tags{});

    // Taken out, C keeps its tag and moves under A.
    ASSERT_EQ(EPM_remove_task_def(tag_of(c)), 0);
    EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(a), tag_of(b), copy}));
    EXPECT_EQ(parent_of(tag_of(c)), tag_t{0});
    ASSERT_EQ(EPM_add_subtask(tag_of(a), tag_of(c)), 0);
    EXPECT_EQ(subtasks(tag_of(a)), (Tags{tag_of(c)}));
    EXPECT_EQ(parent_of(tag_of(c)), tag_of(a));

    // Renaming A rewrites what B waits for.
    ASSERT_EQ(EPM_set_task_def_name(tag_of(a), "First"), 0);
    EXPECT_EQ(name_of(tag_of(a)), "First");
    EXPECT_EQ(arguments_of(tag_of(b), EPM_rule_handler_type, EPM_start_action, "check-completion"),
              (Texts{"First"}));
    EXPECT_EQ(predecessors(tag_of(b)), (Tags{tag_of(a)}));

    // Destroyed, A and C under it no longer resolve, and B waits for nothing.
    const tag_t gone = tag_of(a);
    const tag_t goneChild = tag_of(c);
    ASSERT_EQ(EPM_delete_task_def(gone), 0);
    a = c = nullptr;
    EXPECT_EQ(object_of(gone), nullptr);
    EXPECT_EQ(object_of(goneChild), nullptr);
    EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(b), copy}));
    EXPECT_EQ(predecessors(tag_of(b)), Tags{});

    // Predecessors added and removed through the functions (predecessors are named, so
    // the copy takes a name of its own first).
    ASSERT_EQ(EPM_set_task_def_name(copy, "B2"), 0);
    ASSERT_EQ(EPM_add_predecessor_task_defs(tag_of(b), 1, &copy), 0);
    EXPECT_EQ(predecessors(tag_of(b)), (Tags{copy}));
    ASSERT_EQ(EPM_remove_predecessor_task_defs(tag_of(b), 1, &copy), 0);
    EXPECT_EQ(predecessors(tag_of(b)), Tags{});
}

// Tags the functions cannot use: one that names nothing, one of another class. Each gives
// 38041 with an empty text, changes nothing and records nothing after the inputs; a copy
// of a tag that names nothing passes on the object layer's own code.
TEST_F(LegacyProcessAndTaskDefs, TagsTheFunctionsCannotUseAreRefused) {
    tag_t gone = 0;
    ASSERT_EQ(EPM_create_task_def(0, "gone", "", &gone), 0);
    ASSERT_EQ(EPM_delete_task_def(gone), 0);
    const OLD_EPMHandler* layout = b->findActionHandler(EPM_start_action, "UI-properties");
    ASSERT_NE(layout, nullptr);
    const tag_t handler = layout->objectTag();
    const tag_t defB = tag_of(b);

    int n = -7;
    tag_t out = 4711;
    tag_t* tags = nullptr;
    char text[EPM_TASK_DEF_NAME_BUFFER_SIZE] = "as before";
    struct Case {
        const char* routine;
        std::function<int(tag_t)> call;
    };
    const Case cases[] = {
        {"EPM_ask_root_task_def", [&](tag_t t) { return EPM_ask_root_task_def(t, &out); }},
        {"EPM_ask_parent_task_def", [&](tag_t t) { return EPM_ask_parent_task_def(t, &out); }},
        {"EPM_ask_subtask_defs", [&](tag_t t) { return EPM_ask_subtask_defs(t, &n, &tags); }},
        {"EPM_ask_predecessor_task_defs", [&](tag_t t) { return EPM_ask_predecessor_task_defs(t, &n, &tags); }},
        {"EPM_ask_task_def_name", [&](tag_t t) { return EPM_ask_task_def_name(t, text); }},
        {"EPM_ask_task_def_description", [&](tag_t t) { return EPM_ask_task_def_description(t, text); }},
        {"EPM_add_predecessor_task_defs", [&](tag_t t) { return EPM_add_predecessor_task_defs(t, 1, &defB); }},
        {"EPM_remove_predecessor_task_defs",
         [&](tag_t t) { return EPM_remove_predecessor_task_defs(t, 1, &defB); }},
        {"EPM_add_subtask", [&](tag_t t) { return EPM_add_subtask(t, defB); }},
        {"EPM_add_subtask", [&](tag_t t) { return EPM_add_subtask(defB, t); }},
        {"EPM_remove_task_def", [&](tag_t t) { return EPM_remove_task_def(t); }},
        {"EPM_delete_task_def", [&](tag_t t) { return EPM_delete_task_def(t); }},
        {"EPM_set_task_def_name", [&](tag_t t) { return EPM_set_task_def_name(t, "x"); }},
        {"EPM_set_task_def_description", [&](tag_t t) { return EPM_set_task_def_description(t, "x"); }},
        {"EPM_copy_task_def", [&](tag_t t) { return EPM_copy_task_def(t, &out); }},
    };
    control::set_journalling(true);
    const std::pair<const char*, tag_t> unusable[] = {{"a tag that names nothing", gone},
                                                       {"a handler's tag", handler}};
    for (const auto& [why, tag] : unusable) {
        for (const Case& refused : cases) {
            SCOPED_TRACE(std::string(refused.routine) + ": " + why);
            control::reset_errors();
            control::clear_journal();
            const int code = refused.call(tag);
            const bool ownCode = tag == gone && std::string(refused.routine) == "EPM_copy_task_def";
            if (ownCode) {
                EXPECT_NE(code, 0);
            } else {
                EXPECT_EQ(code, EPM_invalid_tag);
                const auto stack = control::error_stack();
                ASSERT_FALSE(stack.empty());
                EXPECT_EQ(stack.back().code, EPM_invalid_tag);
                EXPECT_EQ(stack.back().severity, ERROR_SEVERITY_ERROR);
                EXPECT_EQ(stack.back().texts, (Texts{""}));
            }
            const auto& records = control::journal_records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records.front().routine, refused.routine);
            EXPECT_FALSE(records.front().ended);
            ASSERT_FALSE(records.front().items.empty());
            EXPECT_EQ(records.front().items.back().event, Event::kCall);

            EXPECT_TRUE(n == 0 || n == -7);
            EXPECT_EQ(tags, nullptr);
            EXPECT_EQ(out, tag_t{0});
            EXPECT_TRUE(std::string(text).empty() || std::string(text) == "as before");
            EXPECT_EQ(p->EIMObject::name(), std::string("P"));
            EXPECT_EQ(subtasks(tag_of(p)), (Tags{tag_of(a), tag_of(b), tag_of(c)}));
            EXPECT_EQ(predecessors(defB), (Tags{tag_of(a)}));
        }
    }
    control::set_journalling(false);
    // The single outputs of the predecessor lookup are written only on success.
    n = -7;
    EXPECT_EQ(EPM_ask_predecessor_task_defs(gone, &n, &tags), EPM_invalid_tag);
    EXPECT_EQ(n, -7);
}

// Running tasks of a process started from the site's stored file, as stored data looks:
// the process names the file object and the process definition, each task the id of its
// definition.
class LegacyRunningTaskDefinition : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        (void)EPM_unlock_process_def_file();
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::declare_release_level();
        ASSERT_EQ(EPM_load_process_def_file(), 0);
        control::reset_errors();
    }
    void TearDown() override {
        // The file compiled for the process leaves the registry with its definitions, so
        // that no later world finds it under the same name.
        epm_test::release_legacy_file(compiled);
        (void)EPM_unlock_process_def_file();
        RunningProcessTest::TearDown();
    }

    // A stored task of the process whose definition has that id.
    static tag_t storedTask(tag_t job, int id) {
        const tag_t task = epm_test::stored_instance(EPMTask::kClassName, {{"parent_process", nullptr, job}});
        epm_test::change_stored(task, [&](POMObject& object) {
            const tag_t stored = object.tag();
            ASSERT_EQ(POM_set_attr_int(1, &stored, epm_test::attr_of(EPMTask::kClassName, "sub_process_id"), id), 0);
        });
        return task;
    }

    epm_test::LegacySite site;
    OLD_EPMFile* compiled = nullptr;
};

TEST_F(LegacyRunningTaskDefinition, ARunningTaskFindsItsDefinitionInTheFileItWasStartedFrom) {
    ZelkFile* stored = OLD_EPMFile::latestZelkFile();
    ASSERT_NE(stored, nullptr);
    compiled = OLD_EPMFile::load(stored->tag());
    ASSERT_NE(compiled, nullptr);
    EPMTaskDefinition* level = compiled->lookupProcess("Review Task");
    ASSERT_NE(level, nullptr);
    EPMTaskDefinition* signoffs = level->subTask("perform-signoffs");
    ASSERT_NE(signoffs, nullptr);
    const tag_t job = epm_test::stored_instance(
        EPMJob::kClassName,
        {{"object_name", "job"}, {"definition_name", "Review Task"}, {"def_file_tag", nullptr, stored->tag()}});

    tag_t definition = 4711;
    ASSERT_EQ(EPM_ask_task_definition(storedTask(job, signoffs->id()), &definition), 0);
    EXPECT_EQ(definition, signoffs->objectTag());

    // A task whose definition the file no longer has: the lookup's code, no definition.
    control::reset_errors();
    definition = 4711;
    EXPECT_EQ(EPM_ask_task_definition(storedTask(job, 9999), &definition), EPM_task_definition_missing);
    EXPECT_EQ(definition, tag_t{0});

    // A definition's tag is no running task.
    control::reset_errors();
    EXPECT_NE(EPM_ask_task_definition(signoffs->objectTag(), &definition), 0);
    EXPECT_EQ(definition, tag_t{0});
}

}  // namespace
