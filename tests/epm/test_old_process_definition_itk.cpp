// The exported functions over the legacy process definitions, seen from a caller: a call
// that is refused is journalled to its end like one that succeeds; the site's current
// file loaded, locked, saved and let go, and brought up to date when another process
// stored a revision; processes found by name and the status names of release procedures.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/journal.h"
#include "platform/control/store.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libobjstore/child_process.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;

// First in this file: no definition file has been loaded in this process yet.
TEST(LegacyDefinitionFunctions, ARefusedCallStillRecordsItsResultAndEndsItsRoutine) {
    control::reset_world();
    control::set_journalling(true);
    tag_t found = 4711;
    char status[33] = "junk";
    int loaded = 7;
    const struct {
        const char* routine;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"EPM_find_process_def", [&] { return EPM_find_process_def("Change Order", &found); },
         EPM_no_definition_file},
        {"EPM_find_process_def", [&] { return EPM_find_process_def("Change Order", nullptr); }, EPM_invalid_argument},
        {"CR_ask_process_def_status_name", [&] { return CR_ask_process_def_status_name(4711, status); },
         EPM_invalid_tag},
        {"CR_ask_process_def_status_name", [&] { return CR_ask_process_def_status_name(4711, nullptr); },
         EPM_invalid_argument},
        {"EPM_is_process_def_file_loaded", [&] { return EPM_is_process_def_file_loaded(&loaded); }, 0},
        {"EPM_save_process_def_file", [] { return EPM_save_process_def_file(); }, EPM_no_definition_file},
        {"EPM_save_proc_def_file", [] { return EPM_save_proc_def_file(true); }, EPM_no_definition_file},
        {"EPM_unlock_process_def_file", [] { return EPM_unlock_process_def_file(); }, EPM_no_definition_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        control::clear_journal();
        EXPECT_EQ(c.call(), c.code);
        const auto& records = control::journal_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().routine, c.routine);
        EXPECT_TRUE(records.front().ended);
        bool resultRecorded = false;
        for (const auto& item : records.front().items)
            if (item.event == Event::kReturnValue) resultRecorded = item.value == std::to_string(c.code);
        EXPECT_TRUE(resultRecorded);
    }
    EXPECT_EQ(found, tag_t{0});
    EXPECT_STREQ(status, "");
    EXPECT_EQ(loaded, 0);
    control::set_journalling(false);
}

// The current file's definition of that name, as an object.
EPMTaskDefinition* definition(const char* name, tag_t* tag = nullptr) {
    tag_t found = 0;
    EXPECT_EQ(EPM_find_process_def(name, &found), 0) << name;
    if (tag != nullptr) *tag = found;
    EIMObject* object = nullptr;
    if (found == 0 || PROP_ask_object(found, &object) != 0) return nullptr;
    return dynamic_cast<EPMTaskDefinition*>(object);
}

int is_loaded() {
    int loaded = -1;
    EXPECT_EQ(EPM_is_process_def_file_loaded(&loaded), 0);
    return loaded;
}

int stored_revision() {
    NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
    int number = -1;
    if (anchor != nullptr) {
        EXPECT_TRUE(anchor->revisionNumber(&number).ok());
    }
    return number;
}

int compiles() {
    const std::string log = control::system_log();
    int n = 0;
    for (auto at = log.find("compiling procedure definition file"); at != std::string::npos;
         at = log.find("compiling procedure definition file", at + 1))
        ++n;
    return n;
}

TEST(LegacyDefinitionLookups, ProcessesAreFoundByNameAndReleaseProceduresGiveTheirStatus) {
    epm_test::LegacySite::resetWorld();
    const epm_test::LegacySite site;
    ASSERT_EQ(EPM_load_process_def_file(), 0);
    // The first use in this database left its notice.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_default_definitions_created});

    tag_t unknown = 4711;
    EXPECT_EQ(EPM_find_process_def("No such process", &unknown), 0);
    EXPECT_EQ(unknown, tag_t{0});
    EXPECT_EQ(EPM_find_process_def("Review Process ", &unknown), 0);
    EXPECT_EQ(unknown, tag_t{0});

    tag_t procedure = 0;
    EPMTaskDefinition* found = definition("Review Process", &procedure);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->askType(), EPMTaskDefinition::processDefinitionTypeTag);
    char status[33] = "junk";
    ASSERT_EQ(CR_ask_process_def_status_name(procedure, status), 0);
    EXPECT_STREQ(status, "Released");
    // A process without a "create-status" handler has no status name.
    tag_t plain = 0;
    ASSERT_NE(definition("Process", &plain), nullptr);
    ASSERT_EQ(CR_ask_process_def_status_name(plain, status), 0);
    EXPECT_STREQ(status, "");
    // A legacy object of another class is no procedure.
    const OLD_EPMHandler* handler = found->findActionHandler(EPM_start_action, "create-status");
    ASSERT_NE(handler, nullptr);
    control::reset_errors();
    EXPECT_EQ(CR_ask_process_def_status_name(handler->objectTag(), status), EPM_invalid_tag);
    EXPECT_EQ(control::error_stack().back().severity, ERROR_SEVERITY_ERROR);
    EXPECT_STREQ(status, "");

    // Release levels are found among the processes that may be instantiated.
    EPMTaskDefinition* level = EPMTaskDefinition::findNamedReleaseLevel("Review Task");
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->rootTask()->EIMObject::name(), "release-procedure-template");
    (void)site.data().write("uninstantiable_templates.dat", "release-procedure-template\n");
    EXPECT_EQ(EPMTaskDefinition::findNamedReleaseLevel("Review Task"), nullptr);
    EXPECT_EQ(EPMTaskDefinition::findNamedReleaseLevel("No such level"), nullptr);
}

// One site on one file database: this process and another one (this program again, as a
// child) take turns on the site's definitions. Each step names who acts, what it calls,
// the answer, and whether this process's file is then up to date.
TEST(LegacyCurrentFile, LoadLockSaveAndUnlockFollowTheStoredRevisions) {
    epm_test::StoreFile store;
    epm_test::LegacySite::resetWorld();
    const epm_test::LegacySite site;

    tag_t taskTag = 0;
    // Another process (this program again, on the same database) makes the calls named
    // in order and checks their answers; true when all were as expected.
    const auto inAnotherProcess = [&](const char* callsAndAnswers) {
        ChildProcess child("LegacyDefinitionsChild.Run",
                           {{"WF_LEGACY_CHILD_STORE", store.path()}, {"WF_LEGACY_CHILD_CALLS", callsAndAnswers}});
        return child.finish() == 0;
    };
    const auto anotherProcessSaves = [&] { return inAnotherProcess("lock=0 save=0") ? 0 : -1; };
    struct Step {
        const char* what;
        std::function<int()> call;
        int code;
        int loaded;  // EPM_is_process_def_file_loaded afterwards
        int revision;
    };
    int compilesBefore = 0;
    const Step steps[] = {
        {"first use seeds the site", [] { return EPM_load_process_def_file(); }, 0, 1, 1},
        {"a load with nothing new compiles nothing",
         [&] {
             compilesBefore = compiles();
             const int code = EPM_load_process_def_file();
             return compiles() == compilesBefore ? code : -1;
         },
         0, 1, 1},
        {"another process saves a revision",
         [&] {
             (void)definition("Task", &taskTag);
             return anotherProcessSaves();
         },
         0, 0, 2},
        {"the next load compiles it and releases the old definitions",
         [&] {
             const int code = EPM_load_process_def_file();
             EIMObject* old = nullptr;
             EXPECT_NE(PROP_ask_object(taskTag, &old), 0);
             return code;
         },
         0, 1, 2},
        {"a save without the lock", [] { return EPM_save_process_def_file(); }, platform::codes::kNotLockedForModify,
         1, 2},
        {"an ending save without the lock", [] { return EPM_save_proc_def_file(true); },
         platform::codes::kNotLockedForModify, 1, 2},
        {"a lock by a user who is no system administrator",
         [] {
             EXPECT_EQ(control::log_in_as("bob"), 0);
             const int code = EPM_lock_proc_def_file();
             EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_definition_file_not_locked});
             EXPECT_EQ(control::error_stack().back().severity, ERROR_SEVERITY_WARNING);
             EXPECT_EQ(control::log_in_as("ann"), 0);
             return code;
         },
         EPM_definition_file_not_locked, 1, 2},
        {"a lock by a system administrator", [] { return EPM_lock_proc_def_file(); }, 0, 1, 2},
        {"meanwhile another process cannot lock, and is told so by a warning",
         [&] { return inAnotherProcess("lock=33053/2") ? 0 : -1; }, 0, 1, 2},
        {"a save that goes on editing counts as up to date",
         [&] {
             compilesBefore = compiles();
             const int code = EPM_save_process_def_file();
             EXPECT_EQ(EPM_load_process_def_file(), 0);
             return compiles() == compilesBefore ? code : -1;
         },
         0, 1, 3},
        {"an unlock drops the changes",
         [] {
             definition("Task")->description("changed and dropped");
             return EPM_unlock_process_def_file();
         },
         0, 0, 3},
        {"without a file nothing is saved", [] { return EPM_save_process_def_file(); }, EPM_no_definition_file, 0,
         3},
        {"the next load reads the stored text",
         [] {
             const int code = EPM_load_process_def_file();
             EXPECT_STREQ(definition("Task")->description(), "A task");
             return code;
         },
         0, 1, 3},
        {"an ending save without saving stores nothing",
         [] {
             EXPECT_EQ(EPM_lock_proc_def_file(), 0);
             return EPM_save_proc_def_file(false);
         },
         0, 0, 3},
        {"the lock went with it: another process saves", anotherProcessSaves, 0, 0, 4},
        {"a newest revision that holds no process gives no file",
         [&] {
             const std::string empty = site.data().write("empty.txt", "/* nothing */\n");
             EXPECT_EQ(OLD_EPMFile::append(empty.c_str()), 0);
             control::reset_errors();
             return EPM_load_process_def_file();
         },
         EPM_internal_error, 0, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), step.code);
        EXPECT_EQ(is_loaded(), step.loaded);
        EXPECT_EQ(stored_revision(), step.revision);
        control::reset_errors();
    }
    tag_t none = 4711;
    EXPECT_EQ(EPM_find_process_def("Task", &none), EPM_no_definition_file);
}

// The other process of the test above: opens the store, logs in as ann and makes the
// calls of WF_LEGACY_CHILD_CALLS ("lock=0 save=0": the call and the answer it must give;
// "lock=33053/2": and the stack, cleared before the call, holds that code alone at that
// severity after it).
TEST(LegacyDefinitionsChild, Run) {
    const char* path = child_arg("WF_LEGACY_CHILD_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the other process of a test";
    ASSERT_EQ(control::open_store(path), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);
    const std::map<std::string, std::function<int()>> calls{
        {"lock", EPM_lock_proc_def_file},
        {"save", [] { return EPM_save_proc_def_file(true); }},
    };
    std::istringstream orders(child_arg("WF_LEGACY_CHILD_CALLS"));
    for (std::string order; orders >> order;) {
        const std::string call = order.substr(0, order.find('='));
        const std::string answer = order.substr(order.find('=') + 1);
        const int code = std::stoi(answer);
        control::reset_errors();
        EXPECT_EQ(calls.at(call)(), code) << call;
        if (const auto slash = answer.find('/'); slash != std::string::npos) {
            const std::vector<control::StoredError> stack = control::error_stack();
            ASSERT_EQ(stack.size(), 1u) << call;
            EXPECT_EQ(stack.front().code, code) << call;
            EXPECT_EQ(stack.front().severity, std::stoi(answer.substr(slash + 1))) << call;
        }
    }
}

}  // namespace
