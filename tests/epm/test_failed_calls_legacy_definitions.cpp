// The exported functions over the legacy process definitions keep nothing when they fail
// at their end, like every other exported function: a save of the site's definitions that
// fails stores no revision and leaves the file as current as it was, and a definition
// made or copied by a call that fails is in no file and handed out to nobody, and one
// renamed or placed under a parent by a call that fails is as it was.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epm_process_definition_itk_rules.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "failed_call_fixture.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/objstore.h"

namespace {

using epm_test::Call;

// The review world of the failed calls with the site's shipped definitions loaded as the
// current file and locked for editing by ann, a system administrator.
class FailedLegacyCallsTest : public epm_test::FailedCallTest {
protected:
    void SetUp() override {
        FailedCallTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(epm_test::open_site_for_admin(site_));
        ASSERT_EQ(EPM_load_process_def_file(), 0);
        ASSERT_EQ(EPM_lock_proc_def_file(), 0);
        platform::control::reset_errors();
    }
    void TearDown() override {
        (void)EPM_unlock_process_def_file();
        site_.reset();
        FailedCallTest::TearDown();
    }

    static int loaded() {
        int loaded = -1;
        EXPECT_EQ(EPM_is_process_def_file_loaded(&loaded), 0);
        return loaded;
    }

    // The names of the current file's roots, in order.
    static std::vector<std::string> rootNames() {
        std::vector<std::string> names;
        OLD_EPMFile* file = OLD_EPM__current_file();
        for (const EPMTaskDefinition* root = file != nullptr ? file->firstProcess() : nullptr; root != nullptr;
             root = root->next())
            names.emplace_back(root->EIMObject::name());
        return names;
    }

    // Runs the call inside a markpoint of the caller's, rolled back after the call
    // succeeded: the way such a call fails, since it writes no row and its empty commit
    // cannot fail.
    static void takenBackByTheCaller(const std::function<int()>& call) {
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        EXPECT_EQ(call(), 0) << stack();
        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    }

    std::unique_ptr<epm_test::LegacySite> site_;
};

// A call that writes no row, only definitions in memory, does not fail at its commit: it
// has none to make. The failure waits for the next commit that writes.
TEST_F(FailedLegacyCallsTest, ACallThatWritesNoRowDoesNotFailAtItsCommit) {
    tag_t made = 0;
    platform::control::fail_next_calls("commit", 1, platform::codes::kStoreFailure);
    EXPECT_EQ(EPM_create_process_def("Unfailed", "", &made), 0) << stack();
    EXPECT_NE(made, tag_t{0});
    EXPECT_EQ(EPM_set_task_def_name(made, "Renamed once"), 0) << stack();
    EXPECT_EQ(rootNames().back(), "Renamed once");
    // A save of the file writes: it meets the failure.
    EXPECT_EQ(EPM_save_proc_def_file(true), platform::codes::kStoreFailure);
    platform::control::clear_faults();
}

// The saves store the next revision of the site's definitions, or nothing: the file stays
// the current one, up to date and, for the save that goes on editing, locked.
TEST_F(FailedLegacyCallsTest, SavesOfTheDefinitionsKeepNothingWhenTheyFail) {
    const std::vector<std::string> roots = rootNames();
    const auto stillCurrent = [roots](int code) {
        if (code == 0) return;
        EXPECT_NE(OLD_EPM__current_file(), nullptr);
        EXPECT_EQ(loaded(), 1);
        EXPECT_EQ(rootNames(), roots);
    };
    ASSERT_NO_FATAL_FAILURE(keepsNothingWhenItFails(Call{[stillCurrent] {
        const int code = EPM_save_process_def_file();
        stillCurrent(code);
        return code;
    }}));
    ASSERT_NO_FATAL_FAILURE(keepsNothingWhenItFails(Call{[stillCurrent] {
        const int code = EPM_save_proc_def_file(true);
        stillCurrent(code);
        return code;
    }}));
}

// A definition made or copied lives in memory until the file is saved: a call taken back
// (a markpoint of the caller's rolled back) leaves none in the file or in a procedure, so
// that the next save stores nothing of it; then the same call makes it once.
TEST_F(FailedLegacyCallsTest, DefinitionsMadeOrCopiedByACallThatFailsAreNowhere) {
    tag_t task = 0;
    ASSERT_EQ(EPM_find_process_def("Task", &task), 0);
    tag_t procedure = 0;
    ASSERT_EQ(CR_create_process_def("Levelled", "", "Released", "", &procedure), 0);
    // The roots of the file, and the levels of the procedure.
    const auto shape = [procedure] {
        std::vector<std::string> names = rootNames();
        EIMObject* object = nullptr;
        EXPECT_EQ(PROP_ask_object(procedure, &object), 0);
        for (const EPMTaskDefinition* level = dynamic_cast<EPMTaskDefinition*>(object)->firstSubtask();
             level != nullptr; level = level->next())
            names.push_back(std::string("level ") + level->EIMObject::name());
        return names;
    };
    const struct {
        const char* name;
        std::function<int(tag_t*)> make;
        std::size_t added;  // roots or levels the call adds
    } calls[] = {
        {"a process definition made", [](tag_t* made) { return EPM_create_process_def("Made", "", made); }, 1},
        {"a release procedure made",
         [](tag_t* made) { return CR_create_process_def("Procedure", "", "Released", "", made); }, 1},
        {"a release level made in a procedure",
         [procedure](tag_t* made) { return CR_create_release_level_def(procedure, 0, "Level", "", "", made); }, 1},
        {"a task definition copied", [task](tag_t* copy) { return EPM_copy_task_def(task, copy); }, 0},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = shape();
        tag_t made = 4711;
        platform::control::reset_errors();
        ASSERT_NO_FATAL_FAILURE(takenBackByTheCaller([&] { return c.make(&made); }));
        EXPECT_EQ(shape(), before);

        platform::control::reset_errors();
        ASSERT_EQ(c.make(&made), 0) << stack();
        EXPECT_NE(made, tag_t{0});
        EXPECT_EQ(shape().size(), before.size() + c.added);
    }

    // A name the file has already: the copy made for it goes, and none is handed out.
    const std::vector<std::string> before = shape();
    tag_t duplicate = 4711;
    EXPECT_EQ(EPM_create_process_def("Made", "again", &duplicate), EPM_definition_name_taken);
    EXPECT_EQ(duplicate, tag_t{0});
    EXPECT_EQ(shape(), before);
}

// A rename or a move of a definition lives in memory until the file is saved: a call
// taken back (a markpoint of the caller's rolled back) leaves the file's definitions as
// they were (the references to a renamed one included), so that the next save stores
// nothing of it; then the same call succeeds, and renames or places once.
TEST_F(FailedLegacyCallsTest, RenamesAndMovesThatFailLeaveTheDefinitionsAsTheyWere) {
    tag_t procedure = 0;
    ASSERT_EQ(CR_create_process_def("Moves", "", "Released", "", &procedure), 0);
    tag_t first = 0;
    tag_t second = 0;
    ASSERT_EQ(CR_create_release_level_def(procedure, 0, "Earlier", "", "", &first), 0);
    ASSERT_EQ(CR_create_release_level_def(procedure, first, "Later", "", "", &second), 0);
    // The later level's start waits for the earlier one by name.
    ASSERT_EQ(EPM_add_predecessor_task_defs(second, 1, &first), 0);
    // Definitions that no file or parent holds, for the moves to place.
    tag_t task = 0;
    ASSERT_EQ(EPM_find_process_def("Task", &task), 0);
    tag_t loose = 0;
    ASSERT_EQ(EPM_copy_task_def(task, &loose), 0);
    ASSERT_EQ(EPM_set_task_def_name(loose, "Loose"), 0);
    tag_t level = 0;
    ASSERT_EQ(EPM_copy_task_def(second, &level), 0);
    ASSERT_EQ(EPM_set_task_def_name(level, "Placed"), 0);
    // What the file's next save writes.
    const auto file = [] { return epm_test::printed_roots(OLD_EPM__current_file()->firstProcess()); };
    const auto count = [](const std::string& text, const std::string& word) {
        int n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
        return n;
    };
    // The follow-up of the procedure, to be renamed to a protection handler's name.
    tag_t followUp = 0;
    ASSERT_EQ(OLD_EPM_find_handler(procedure, EPM_action_handler_type, EPM_complete_action, "execute-follow-up",
                                   &followUp),
              0);
    ASSERT_NE(followUp, tag_t{0});
    // The procedure's protection handler, which the file does not show.
    const auto protection = [procedure] {
        EIMObject* object = nullptr;
        EXPECT_EQ(PROP_ask_object(procedure, &object), 0);
        const OLD_EPMHandler* handler = dynamic_cast<EPMTaskDefinition&>(*object).protectionHandler();
        return handler != nullptr ? handler->objectTag() : tag_t{0};
    };
    const struct {
        const char* name;
        std::function<int()> call;
        const char* gone;   // a word the call takes out of the file
        const char* added;  // the word the call writes as often as `gone` was there, or once
        std::function<tag_t()> unseen = nullptr;  // what else the call changes, read from the definitions
    } calls[] = {
        {"a release level renamed, with the later level that waits for it",
         [first] { return EPM_set_task_def_name(first, "Renamed"); }, "Earlier", "Renamed"},
        {"an action handler renamed, which makes it its definition's protection",
         [followUp] { return EPM_set_handler_name(followUp, "set-protection"); }, nullptr, "set-protection",
         protection},
        {"a task definition placed under a procedure", [=] { return EPM_add_subtask(procedure, loose); }, nullptr,
         "Loose"},
        {"a release level placed after another", [=] { return CR_add_release_level_def(procedure, level, first); },
         nullptr, "Placed"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const std::string before = file();
        ASSERT_EQ(count(before, c.added), 0);
        const tag_t unseenBefore = c.unseen ? c.unseen() : 0;
        platform::control::reset_errors();
        ASSERT_NO_FATAL_FAILURE(takenBackByTheCaller(c.call));
        EXPECT_EQ(file(), before);
        if (c.unseen) {
            EXPECT_EQ(c.unseen(), unseenBefore);
        }

        platform::control::reset_errors();
        ASSERT_EQ(c.call(), 0) << stack();
        const std::string after = file();
        const int renamed = c.gone != nullptr ? count(before, c.gone) : 1;
        EXPECT_GT(renamed, c.gone != nullptr ? 1 : 0) << "the name and the references to it";
        EXPECT_EQ(count(after, c.added), renamed);
        if (c.gone != nullptr) {
            EXPECT_EQ(count(after, c.gone), 0);
        }
        if (c.unseen) {
            EXPECT_NE(c.unseen(), unseenBefore);
        }
    }
}

}  // namespace
