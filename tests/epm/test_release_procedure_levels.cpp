// Release procedures by name: those of a group, the levels of a procedure and of a
// running process, the protections procedures do not keep; removing targets from a whole
// process; and status types made, found and read.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "platform/control/faults.h"
#include "platform/control/recorders.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;
using Tags = std::vector<tag_t>;

constexpr int kInjected = 919201;

// Copies the names and leaves the array to the caller to free. A count of 0, or the -1 that
// callers start from, gives an empty list without touching the array.
Names names_of(int n, char** names) {
    Names out;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
    return out;
}

class ProcedureLevelTest : public epm_test::ReviewTest {
protected:
    // A fatal assertion in a called function returns from that function alone, so the flag is
    // checked after each step. The closing reset lets the tests demand an empty error store
    // whatever the set-up stored.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        control::reset_errors();
    }

    // A root template of that stage (classification 0) with the sub-templates.
    static EPMTaskTemplate* procedure(const char* name, int stage, const Names& levels) {
        EPMTaskTemplate* root = writeTemplate(name, 0, nullptr, true);
        const tag_t tag = root->tag();
        EXPECT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), stage), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("template_classification"), 0), 0);
        // The qualified name calls POMObject's save and passes by any override in a derived class.
        // It comes after both attributes are set and before the unlock; the sub-templates are then
        // written under the root's tag.
        EXPECT_TRUE(root->POMObject::save().ok());
        EXPECT_TRUE(root->unlock().ok());
        for (const std::string& level : levels) writeTemplate(level.c_str(), tag);
        return root;
    }

    // A caller that does not pass result loses the code, so a failing call and a procedure without
    // levels look alike there: both give an empty list.
    static Names levelsOf(const char* name, int* result = nullptr) {
        int n = -1;
        char** names = nullptr;
        const int code = CR_ask_procedure_release_levels(name, &n, &names);
        if (result != nullptr) *result = code;
        Names out = names_of(n, names);
        SM_free(names);
        return out;
    }
};

TEST_F(ProcedureLevelTest, TheProceduresOfAGroupAreCutToTheirWidth) {
    // These are 32 letters and 8 more characters, 40 in all; the name expected back is the first
    // 32.
    const std::string longName = std::string(32, 'L') + "and more";
    control::set_group_release_procs("eng", {"Fast Track", longName});
    int n = -1;
    char** names = nullptr;
    ASSERT_EQ(CR_ask_group_release_procedures("eng", &n, &names), 0);
    EXPECT_EQ(names_of(n, names), (Names{"Fast Track", std::string(32, 'L')}));
    SM_free(names);
    ASSERT_EQ(CR_ask_group_release_procedures("ops", &n, &names), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(names, nullptr);
}

// The released procedure is the one; without it, the one under construction.
TEST_F(ProcedureLevelTest, TheLevelsOfAProcedure) {
    const std::string widest(32, 'W');
    procedure("Change", UNDER_CONSTRUCTION, {"review", widest});
    EXPECT_EQ(levelsOf("Change"), (Names{"review", widest}));
    procedure("Release", UNDER_CONSTRUCTION, {"draft"});
    // Both roots bear the name "Release". The answer is the levels of the READY one alone, with
    // "draft" not mixed in.
    procedure("Release", READY, {"check", "approve"});
    EXPECT_EQ(levelsOf("Release"), (Names{"check", "approve"}));
    int result = -1;
    EXPECT_TRUE(levelsOf("Nothing", &result).empty());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ProcedureLevelTest, ProceduresKeepNoProtections) {
    // The fixture's address serves as a non-null marker that is compared but never followed. It
    // tells the two functions apart: the first leaves its output as it was, the second clears its
    // count and its three arrays, although both answer the same code.
    ZELK_access_control_list_s* untouched = reinterpret_cast<ZELK_access_control_list_s*>(this);
    EXPECT_EQ(CR_ask_protections("Change", "review", &untouched), CR_protections_not_kept);
    EXPECT_EQ(untouched, reinterpret_cast<ZELK_access_control_list_s*>(this));
    int n = -1;
    char** groups = reinterpret_cast<char**>(this);
    char** roles = reinterpret_cast<char**>(this);
    int* codes = reinterpret_cast<int*>(this);
    EXPECT_EQ(CR_ask_procedure_access("Change", "review", &n, &groups, &roles, &codes), CR_protections_not_kept);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(roles, nullptr);
    EXPECT_EQ(codes, nullptr);
    EXPECT_TRUE(control::error_codes().empty());
}

// Of a plain task and two review levels, the review levels are the process's levels.
TEST_F(ProcedureLevelTest, TheReviewLevelsOfAProcess) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    reviewLevel(proc, "first");
    reviewLevel(proc, "second");
    const tag_t part = item("part");
    const tag_t other = item("other");
    const tag_t process =
        createProcess(proc, "process", {{part, EPM_target_attachment}, {other, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    control::reset_errors();
    int n = -1;
    char** names = nullptr;
    // "work" is a sub-task of the same root, yet must be missing here; the two review levels come
    // in the order they were written.
    ASSERT_EQ(CR_ask_release_levels(process, &n, &names), 0);
    EXPECT_EQ(names_of(n, names), (Names{"first", "second"}));
    SM_free(names);

    // A target leaves the process; the last one stays.
    const auto tasks = tasksOf(process);
    ASSERT_EQ(CR__remove_target_objects(tasks.at("proc"), 1, &part), 0);
    // This is now the sole target, so its removal is refused; the attachments are then read back
    // to show that the refusal left it in place.
    EXPECT_EQ(CR__remove_target_objects(tasks.at("proc"), 1, &other), EPM_last_target);
    int count = 0;
    tag_t* targets = nullptr;
    ASSERT_EQ(EPM_ask_attachments(tasks.at("proc"), EPM_target_attachment, &count, &targets), 0);
    EXPECT_EQ(Tags(targets, targets + count), Tags{other});
    SM_free(targets);
}

TEST_F(ProcedureLevelTest, StatusTypesAreMadeFoundAndRead) {
    tag_t made = 0;
    ASSERT_EQ(CR_create_status_type("Approved", &made), 0);
    ASSERT_NE(made, tag_t{0});
    EXPECT_FALSE(lockedByAnyone(made));
    tag_t found = 0;
    ASSERT_EQ(CR_find_status_type("Approved", &found), 0);
    EXPECT_EQ(found, made);
    // One byte larger than the buffer the function may fill. The widest name takes indexes 0 to 32
    // with its terminator, so the '#' at index 33 survives unless the function writes too far.
    char name[EPM_NAME_BUFFER_SIZE + 1];
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(CR__ask_status_type(made, name), 0);
    EXPECT_STREQ(name, "Approved");
    // The widest name fills the caller's 33 bytes and not one more.
    const std::string widest(32, 'W');
    ASSERT_EQ(CR_create_status_type(widest.c_str(), &made), 0);
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(CR__ask_status_type(made, name), 0);
    EXPECT_EQ(name, widest);
    EXPECT_EQ(name[EPM_NAME_BUFFER_SIZE], '#');

    // A leftover value, so that the zero below shows that a failed search clears its output.
    found = 4711;
    EXPECT_EQ(CR__find_status_type("Rejected", &found), CR_status_type_not_found);
    EXPECT_EQ(found, tag_t{0});
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, CR_status_type_not_found);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"Rejected"});
    EXPECT_TRUE(stack[0].chain_start);
}

// A save that fails leaves no type in memory or in the store, and answers the save's code.
TEST_F(ProcedureLevelTest, AStatusTypeThatCannotBeSavedIsGone) {
    // Arms the fault for one call, so the next save fails and later ones go through.
    control::fail_next_calls("save", 1, kInjected);
    tag_t made = 4711;
    EXPECT_EQ(CR__create_status_type("Approved", &made), kInjected);
    EXPECT_EQ(made, tag_t{0});
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
    EXPECT_EQ(instancesOf(TaskType::kClassName), 0);
    TagList loaded;
    // Asserted, since a failed query could also leave the list empty and pass for a store without
    // types.
    ASSERT_TRUE(POMObject::extent(TaskType::kClassName, loaded).ok());
    EXPECT_EQ(loaded.size(), 0);
}

TEST_F(ProcedureLevelTest, TheReleaseDateOfAStatus) {
    ReleaseStatus* status = epm_test::saved_status("Released");
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->lock(0).ok());
    ASSERT_TRUE(status->dateReleased(Date(epm_test::day("2031/05/06"))).ok());
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->unlock().ok());
    // Zeroed, so a call that answered 0 without writing the date could not match 2031/05/06.
    date_s date{};
    ASSERT_EQ(CR__ask_status_release_date(status->tag(), &date), 0);
    EXPECT_EQ(Date(date), Date(epm_test::day("2031/05/06")));
}

}  // namespace
