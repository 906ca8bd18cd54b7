// The exported functions over release procedures and release levels, seen from a caller:
// the settings kept as handler arguments, levels created from "Review Task" and placed,
// and the review team of a level written and read back.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/rlmaccessdefinition.h"
#include "definition_text_fixture.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "legacy_itk_reads.h"
#include "legacy_store_fixture.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"
#include "sm_blocks.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;
using namespace epm_test::legacy_itk_reads;

// The site's shipped base file loaded as the current file, and a release procedure "RP"
// copied from "Review Process" with the levels "L1" and "L2" (copies of "Review Task")
// and a plain task "Plain".
class LegacyReleaseLevels : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::open_current_file(site, file);
        if (HasFatalFailure()) return;
        ASSERT_EQ(CR_create_process_def("RP", "", "Released", "", &procedure), 0);
        EPMTaskDefinition* rp = object_of(procedure);
        ASSERT_NE(rp, nullptr);
        EPMTaskDefinition* reviewTask = file->lookupProcess("Review Task");
        ASSERT_NE(reviewTask, nullptr);
        for (const char* name : {"L1", "L2"}) {
            EPMTaskDefinition* level = reviewTask->copy();
            ASSERT_NE(level, nullptr);
            (void)level->name(name);
            rp->adoptSubtask(level);
        }
        rp->adoptSubtask(new EPMTaskDefinition(0, "Plain", "", 0));
        l1 = rp->subTask("L1")->objectTag();
        l2 = rp->subTask("L2")->objectTag();
        plain = rp->subTask("Plain")->objectTag();
        control::reset_errors();
    }
    void TearDown() override {
        control::set_journalling(false);
        (void)EPM_unlock_process_def_file();
        control::reset_errors();
    }

    static Tags subtasks(tag_t d) {
        int n = -1;
        tag_t* block = nullptr;
        EXPECT_EQ(CR_ask_process_def_release_levels(d, &n, &block), 0);
        return epm_test::take_tags(n, block);
    }
    static tag_t subtask_named(tag_t d, const char* name) {
        EPMTaskDefinition* definition = object_of(d);
        EPMTaskDefinition* found = definition != nullptr ? definition->subTask(name) : nullptr;
        return found != nullptr ? found->objectTag() : tag_t{0};
    }

    std::unique_ptr<epm_test::LegacySite> site;
    OLD_EPMFile* file = nullptr;
    tag_t procedure = 0;
    tag_t l1 = 0;
    tag_t l2 = 0;
    tag_t plain = 0;
};

TEST_F(LegacyReleaseLevels, TheQuorumIsThatOfThePerformSignoffsSubtask) {
    int quorum = 0;
    EXPECT_EQ(CR_ask_rl_def_quorum(l1, &quorum), 0);
    EXPECT_EQ(quorum, 1);
    EXPECT_EQ(CR_set_rl_def_quorum(l1, 3), 0);
    EXPECT_EQ(CR_ask_rl_def_quorum(l1, &quorum), 0);
    EXPECT_EQ(quorum, 3);
    EXPECT_EQ(CR_ask_rl_def_quorum(l2, &quorum), 0);
    EXPECT_EQ(quorum, 1) << "the other level keeps its own";

    // A level without "perform-signoffs": nothing to ask or to set.
    EXPECT_EQ(CR_set_rl_def_quorum(plain, 5), 0);
    quorum = 7;
    EXPECT_EQ(CR_ask_rl_def_quorum(plain, &quorum), 0);
    EXPECT_EQ(quorum, -1);
    EXPECT_TRUE(control::error_codes().empty());

    // A tag that yields nothing passes on the object layer's code, without 38041.
    tag_t gone = 0;
    ASSERT_EQ(EPM_copy_task_def(l2, &gone), 0);
    ASSERT_EQ(EPM_delete_task_def(gone), 0);
    control::reset_errors();
    quorum = 7;
    const int asked = CR_ask_rl_def_quorum(gone, &quorum);
    EXPECT_NE(asked, 0);
    EXPECT_NE(asked, EPM_invalid_tag);
    EXPECT_EQ(quorum, -1);
    const int set = CR_set_rl_def_quorum(gone, 2);
    EXPECT_EQ(set, asked);
    for (int code : control::error_codes()) EXPECT_NE(code, EPM_invalid_tag);
    EXPECT_EQ(CR_ask_rl_def_quorum(l1, nullptr), EPM_invalid_argument);
}

TEST_F(LegacyReleaseLevels, SettingsAreTheArgumentsOfTheirHandlers) {
    tag_t plainProcess = 0;
    ASSERT_EQ(EPM_create_process_def("Plain process", "", &plainProcess), 0);
    char status[33] = "junk";
    char followUp[CR_FOLLOW_UP_BUFFER_SIZE] = "junk";

    EXPECT_EQ(CR_ask_process_def_status_name(procedure, status), 0);
    EXPECT_STREQ(status, "Released");
    // An empty name leaves the handler without argument, which reads as "".
    EXPECT_EQ(CR_set_process_def_status_name(procedure, ""), 0);
    EXPECT_EQ(arguments_of(procedure, EPM_action_handler_type, EPM_start_action, "create-status"), Texts{});
    EXPECT_EQ(CR_ask_process_def_status_name(procedure, status), 0);
    EXPECT_STREQ(status, "");
    // A status name is cut to 32 characters.
    const std::string longName(40, 's');
    EXPECT_EQ(CR_set_process_def_status_name(procedure, longName.c_str()), 0);
    EXPECT_EQ(CR_ask_process_def_status_name(procedure, status), 0);
    EXPECT_EQ(std::string(status), longName.substr(0, 32));
    // Without the handler: "" to ask, and a set makes none.
    std::strcpy(status, "junk");
    EXPECT_EQ(CR_ask_process_def_status_name(plainProcess, status), 0);
    EXPECT_STREQ(status, "");
    EXPECT_EQ(CR_set_process_def_status_name(plainProcess, "Approved"), 0);
    EXPECT_EQ(arguments_of(plainProcess, EPM_action_handler_type, EPM_start_action, "create-status"),
              Texts{"<none>"});

    // Follow-ups of the procedure and of a level: the base's handlers have no argument.
    const struct {
        tag_t definition;
        int (*ask)(tag_t, char*);
        int (*set)(tag_t, const char*);
    } followUps[] = {
        {procedure, CR_ask_process_def_follow_up, CR_set_process_def_follow_up},
        {l1, CR_ask_rl_def_follow_up, CR_set_rl_def_follow_up},
    };
    const std::string longFollowUp(600, 'f');
    for (const auto& f : followUps) {
        SCOPED_TRACE(name_of(f.definition));
        EXPECT_EQ(f.ask(f.definition, followUp), 0);
        EXPECT_STREQ(followUp, "");
        EXPECT_EQ(f.set(f.definition, "Archive"), 0);
        EXPECT_EQ(f.ask(f.definition, followUp), 0);
        EXPECT_STREQ(followUp, "Archive");
        EXPECT_EQ(f.set(f.definition, longFollowUp.c_str()), 0);
        EXPECT_EQ(f.ask(f.definition, followUp), 0);
        EXPECT_EQ(std::string(followUp), longFollowUp.substr(0, CR_FOLLOW_UP_BUFFER_SIZE - 1));
        EXPECT_EQ(f.set(f.definition, nullptr), 0);
        EXPECT_EQ(arguments_of(f.definition, EPM_action_handler_type, EPM_complete_action, "execute-follow-up"),
                  Texts{});
    }
    std::strcpy(followUp, "junk");
    EXPECT_EQ(CR_ask_rl_def_follow_up(plain, followUp), 0);
    EXPECT_STREQ(followUp, "");
    EXPECT_EQ(CR_set_rl_def_follow_up(plain, "Archive"), 0);
    EXPECT_EQ(arguments_of(plain, EPM_action_handler_type, EPM_complete_action, "execute-follow-up"),
              Texts{"<none>"});
    EXPECT_TRUE(control::error_codes().empty());

    // Only a tag that names no definition fails.
    EXPECT_EQ(CR_ask_process_def_follow_up(0, followUp), EPM_invalid_tag);
    EXPECT_EQ(CR_set_rl_def_follow_up(0, "x"), EPM_invalid_tag);
    EXPECT_EQ(CR_set_process_def_status_name(0, "x"), EPM_invalid_tag);
    EXPECT_EQ(CR_ask_rl_def_follow_up(l1, nullptr), EPM_invalid_argument);
}

TEST_F(LegacyReleaseLevels, NewLevelsAreCopiesOfReviewTaskPlacedAfterTheirPredecessor) {
    const int highest = EPM_next_release_level_id();
    tag_t first = 0;
    ASSERT_EQ(CR_create_release_level_def(procedure, 0, "First", "The first look", "Archive", &first), 0);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"First", "L1", "L2", "Plain"}));
    EPMTaskDefinition* made = object_of(first);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->releaseLevelId(), highest + 1);
    EXPECT_STREQ(made->description(), "The first look");
    EXPECT_TRUE(made->isReleaseLevel());
    EXPECT_EQ(arguments_of(first, EPM_action_handler_type, EPM_complete_action, "execute-follow-up"),
              Texts{"Archive"});

    tag_t third = 0;
    ASSERT_EQ(CR_create_release_level_def(procedure, l1, "Third", "", "", &third), 0);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"First", "L1", "Third", "L2", "Plain"}));
    EXPECT_EQ(object_of(third)->releaseLevelId(), highest + 2);
    EXPECT_EQ(arguments_of(third, EPM_action_handler_type, EPM_complete_action, "execute-follow-up"), Texts{});

    // An after tag that names nothing fails the call, which keeps nothing (all or nothing,
    // where the new level used to stay at the end).
    tag_t last = 0;
    EXPECT_EQ(CR_create_release_level_def(procedure, 987654, "Last", "", "", &last), EPM_invalid_tag);
    EXPECT_EQ(last, tag_t{0});
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"First", "L1", "Third", "L2", "Plain"}));
}

TEST_F(LegacyReleaseLevels, LevelsAreAddedCopiedTakenOutAndDestroyed) {
    tag_t other = 0;
    ASSERT_EQ(CR_create_process_def("Other", "", "", "", &other), 0);
    tag_t foreign = 0;
    ASSERT_EQ(CR_create_release_level_def(other, 0, "Foreign", "", "", &foreign), 0);

    tag_t copy = 0;
    ASSERT_EQ(CR_copy_release_level_def(l1, &copy), 0);
    ASSERT_NE(copy, tag_t{0});
    EXPECT_EQ(object_of(copy)->parent(), nullptr);
    ASSERT_EQ(EPM_set_task_def_name(copy, "Copy"), 0);
    // After a level of another procedure: first.
    ASSERT_EQ(CR_add_release_level_def(procedure, copy, foreign), 0);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"Copy", "L1", "L2", "Plain"}));
    // A level that is already held is refused, and nothing moves.
    EXPECT_EQ(CR_add_release_level_def(procedure, foreign, l2), EPM_invalid_tag);
    EXPECT_EQ(names_of(subtasks(other)), Texts{"Foreign"});

    ASSERT_EQ(CR_remove_release_level_def(l1), 0);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"Copy", "L2", "Plain"}));
    ASSERT_NE(object_of(l1), nullptr);
    ASSERT_EQ(CR_add_release_level_def(procedure, l1, l2), 0);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"Copy", "L2", "L1", "Plain"}));
    ASSERT_EQ(CR_delete_release_level_def(copy), 0);
    EXPECT_EQ(object_of(copy), nullptr);
    EXPECT_EQ(names_of(subtasks(procedure)), (Texts{"L2", "L1", "Plain"}));
}

// The functions that hand a call on record their own routine around the one they call.
TEST_F(LegacyReleaseLevels, ForwardingFunctionsAreJournalledAroundTheirCallee) {
    tag_t copy = 0;
    int n = 0;
    tag_t* levels = nullptr;
    const struct {
        const char* routine;
        const char* callee;
        std::function<int()> call;
    } cases[] = {
        {"CR_ask_process_def_release_levels", "EPM_ask_subtask_defs",
         [&] { return CR_ask_process_def_release_levels(procedure, &n, &levels); }},
        {"CR_copy_release_level_def", "EPM_copy_task_def", [&] { return CR_copy_release_level_def(l1, &copy); }},
        {"CR_remove_release_level_def", "EPM_remove_task_def", [&] { return CR_remove_release_level_def(copy); }},
        {"CR_delete_release_level_def", "EPM_delete_task_def", [&] { return CR_delete_release_level_def(copy); }},
    };
    control::set_journalling(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        control::clear_journal();
        EXPECT_EQ(c.call(), 0);
        const auto& records = control::journal_records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].routine, c.routine);
        EXPECT_EQ(records[1].routine, c.callee);
        EXPECT_EQ(records[1].depth, records[0].depth + 1);
        EXPECT_TRUE(records[0].ended);
    }
    control::set_journalling(false);
    SM_free(levels);
    EXPECT_EQ(n, 3);
}

TEST_F(LegacyReleaseLevels, ALevelThatCannotBeMadeSaysWhy) {
    // Without "Review Task": 33028 with the base name and the newest stored file's name.
    EPMTaskDefinition* base = file->lookupProcess("Review Task");
    ASSERT_NE(base, nullptr);
    (void)base->name("Renamed");
    const ZelkFile* latest = OLD_EPMFile::latestZelkFile();
    ASSERT_NE(latest, nullptr);
    const std::string latestName = latest->fileName();
    control::reset_errors();
    tag_t level = 4711;
    EXPECT_EQ(CR_create_release_level_def(procedure, 0, "N", "", "", &level), EPM_no_base_template);
    EXPECT_EQ(level, tag_t{0});
    const auto missing = epm_test::last_error();
    EXPECT_EQ(missing.texts, (Texts{"Review Task", latestName}));
    (void)base->name("Review Task");

    // Without a current file: 33049; the procedure's definitions stay valid.
    ASSERT_EQ(EPM_save_proc_def_file(false), 0);
    EXPECT_EQ(CR_create_release_level_def(procedure, 0, "N", "", "", &level), EPM_no_definition_file);
    EXPECT_EQ(level, tag_t{0});
    EXPECT_EQ(CR_create_release_level_def(0, 0, "N", "", "", &level), EPM_invalid_tag);
}

// The release-level numbers of a process end once: the fresh process keeps that from the
// others.
TEST_F(LegacyReleaseLevels, ALevelWithoutANumberIsNotMade) {
    epm_test::in_fresh_process(nullptr, [&](epm_test::FreshRun& run) {
        (void)epm_test::compile_in_memory("PROCESS \"B\" { ACTION START \"set-protection\" (2147483647) }");
        control::reset_errors();
        tag_t level = 4711;
        run.expect(CR_create_release_level_def(procedure, 0, "N", "", "", &level) == EPM_internal_error, "not 33001");
        // All or nothing: the copy is handed out to nobody, where it stayed unattached.
        run.expect(level == 0, "a copy is handed out");
        run.expect(names_of(subtasks(procedure)) == Texts{"L1", "L2", "Plain"}, "the procedure changed");
    });
}

// The levels' review teams in the organisation of the site: "designer" in "eng" (with
// sub-groups) owing two signoffs with read and write, and "dba" owing none with read.
class LegacyReviewDefinitions : public LegacyReleaseLevels {
protected:
    void SetUp() override {
        LegacyReleaseLevels::SetUp();
        if (HasFatalFailure()) return;
        // The sub-groups an entry allows are kept in the store beside its named list.
        defineEPMInheritance();
        ASSERT_EQ(SA_find_role("designer", &designer), 0);
        ASSERT_EQ(SA_find_group("eng", &eng), 0);
        ASSERT_EQ(SA_find_group("dba", &dba), 0);
        control::reset_errors();
    }

    int write(tag_t level, int quorum, int count) {
        const tag_t roles[] = {designer, 0};
        const tag_t groups[] = {eng, dba};
        const EPM_logical_t allow[] = {1, 0};
        const int reviews[] = {2, 0};
        const char access[] = {ZELK_read_access | ZELK_write_access, ZELK_read_access};
        return EPM_create_review_definitions(level, quorum, count, roles, groups, allow, reviews, access);
    }
    // What the level's team reads back as: one text per entry.
    static Texts read(tag_t level, int& quorum, int& result) {
        int n = -1;
        tag_t* roles = nullptr;
        tag_t* groups = nullptr;
        EPM_logical_t* allow = nullptr;
        int* reviews = nullptr;
        char* access = nullptr;
        result = EPM_ask_review_definitions(level, &quorum, &n, &roles, &groups, &allow, &reviews, &access);
        Texts entries;
        for (int i = 0; i < n; ++i)
            entries.push_back(std::to_string(roles[i]) + "/" + std::to_string(groups[i]) + "/" +
                              std::to_string(allow[i]) + "/" + std::to_string(reviews[i]) + "/" +
                              std::to_string(static_cast<unsigned char>(access[i])));
        for (void* block : {static_cast<void*>(roles), static_cast<void*>(groups), static_cast<void*>(allow),
                            static_cast<void*>(reviews), static_cast<void*>(access)})
            SM_free(block);
        return entries;
    }
    static std::string entry(tag_t role, tag_t group, int allow, int reviews, int access) {
        return std::to_string(role) + "/" + std::to_string(group) + "/" + std::to_string(allow) + "/" +
               std::to_string(reviews) + "/" + std::to_string(access);
    }
    static bool acl_exists(const std::string& name) {
        tag_t acl = 0;
        return AM_find_acl(name.c_str(), &acl) == 0 && acl != 0;
    }
    // "RP_<level>_Start" and the revision the definitions are saved as next.
    static std::string acl_name(const char* level) {
        return std::string("RP_") + level + "_Start" + std::to_string(OLD_EPM__revision_of(OLD_EPMFile::anchor()) + 1);
    }

    tag_t designer = 0;
    tag_t eng = 0;
    tag_t dba = 0;
};

TEST_F(LegacyReviewDefinitions, ATeamIsWrittenIntoTheLevelsHandlersAndReadBack) {
    ASSERT_EQ(write(l1, 1, 2), 0);
    const std::string name = acl_name("L1");
    EXPECT_TRUE(acl_exists(name));
    EXPECT_EQ(arguments_of(l1, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              Texts{name});
    const tag_t select = subtask_named(l1, "select-signoff-team");
    const tag_t signoffs = subtask_named(l1, "perform-signoffs");
    const Texts reviewers = {"eng++::designer", "eng++::designer"};
    EXPECT_EQ(arguments_of(select, EPM_rule_handler_type, EPM_complete_action, "check-signoff-team"), reviewers);
    EXPECT_EQ(arguments_of(select, EPM_action_handler_type, EPM_perform_action, "signoff-team-selector"), reviewers);
    EXPECT_EQ(arguments_of(signoffs, EPM_rule_handler_type, EPM_complete_action, "check-signoff"),
              (Texts{"QUORUM=1", "eng++::designer", "eng++::designer"}));

    int quorum = -1;
    int result = -1;
    EXPECT_EQ(read(l1, quorum, result),
              (Texts{entry(designer, eng, 1, 2, ZELK_read_access | ZELK_write_access),
                     entry(0, dba, 0, 0, ZELK_read_access)}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(quorum, 1);

    // A second team of the level gets a list of its own.
    ASSERT_EQ(write(l1, 2, 1), 0);
    EXPECT_EQ(arguments_of(l1, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              Texts{name + "_0"});
    EXPECT_EQ(read(l1, quorum, result), Texts{entry(designer, eng, 1, 2, ZELK_read_access | ZELK_write_access)});
    EXPECT_EQ(quorum, 2);
}

TEST_F(LegacyReviewDefinitions, ATaskWithoutTeamGetsItsSubtasksAndHandlersMade) {
    ASSERT_EQ(write(plain, 1, 1), 0);
    const tag_t select = subtask_named(plain, "select-signoff-team");
    const tag_t signoffs = subtask_named(plain, "perform-signoffs");
    ASSERT_NE(select, tag_t{0});
    ASSERT_NE(signoffs, tag_t{0});
    EXPECT_EQ(arguments_of(plain, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              Texts{acl_name("Plain")});
    EXPECT_EQ(arguments_of(select, EPM_rule_handler_type, EPM_complete_action, "check-signoff-team"),
              (Texts{"eng++::designer", "eng++::designer"}));
    EXPECT_EQ(arguments_of(select, EPM_action_handler_type, EPM_perform_action, "signoff-team-selector"),
              (Texts{"eng++::designer", "eng++::designer"}));
    EXPECT_EQ(arguments_of(signoffs, EPM_rule_handler_type, EPM_complete_action, "check-signoff"),
              (Texts{"QUORUM=1", "eng++::designer", "eng++::designer"}));
    int quorum = -1;
    int result = -1;
    EXPECT_EQ(read(plain, quorum, result), Texts{entry(designer, eng, 1, 2, ZELK_read_access | ZELK_write_access)});
    EXPECT_EQ(quorum, 1);
}

TEST_F(LegacyReviewDefinitions, NoEntriesMakeNoListAndNoReleaseLevelHasNoTeam) {
    ASSERT_EQ(write(l2, 1, 0), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_FALSE(acl_exists(acl_name("L2")));
    control::reset_errors();
    EXPECT_EQ(arguments_of(l2, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              Texts{});
    const tag_t select = subtask_named(l2, "select-signoff-team");
    EXPECT_EQ(arguments_of(select, EPM_rule_handler_type, EPM_complete_action, "check-signoff-team"), Texts{});
    EXPECT_EQ(arguments_of(subtask_named(l2, "perform-signoffs"), EPM_rule_handler_type, EPM_complete_action,
                           "check-signoff"),
              Texts{});
    int quorum = -1;
    int result = -1;
    EXPECT_EQ(read(l2, quorum, result), Texts{});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(quorum, 0);

    // The procedure is no release level.
    EXPECT_EQ(read(procedure, quorum, result), Texts{});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(quorum, 0);
    EXPECT_TRUE(control::error_codes().empty());

    // A role that cannot be named ends the call with its lookup's code, stored again at
    // severity 3; the sub-tasks made before go with it (all or nothing, where they stayed).
    control::reset_errors();
    const tag_t notARole = eng;
    const tag_t noGroup = 0;
    const EPM_logical_t no = 0;
    const int one = 1;
    const char readOnly = ZELK_read_access;
    const int failed = EPM_create_review_definitions(plain, 1, 1, &notARole, &noGroup, &no, &one, &readOnly);
    EXPECT_NE(failed, 0);
    EXPECT_EQ(epm_test::last_error().code, failed);
    EXPECT_EQ(epm_test::last_error().severity, 3);
    EXPECT_EQ(subtask_named(plain, "perform-signoffs"), tag_t{0});
    EXPECT_EQ(arguments_of(plain, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              Texts{"<none>"});

    EXPECT_EQ(write(987654, 1, 0), EPM_invalid_tag);
    EXPECT_EQ(read(987654, quorum, result), Texts{});
    EXPECT_EQ(result, EPM_invalid_tag);
}

// A failure to store the list leaves none of it behind, and the protection handler keeps
// the entries it was given rather than naming a list that does not exist.
TEST_F(LegacyReviewDefinitions, AListThatCannotBeStoredLeavesNothingBehind) {
    control::fail_next_calls("save", 1, 919101);
    EXPECT_EQ(write(l1, 1, 2), 919101);
    EXPECT_FALSE(acl_exists(acl_name("L1")));
    EXPECT_EQ(arguments_of(l1, EPM_action_handler_type, EPM_start_action, "EPM-set-rule-based-protection"),
              (Texts{"eng++::designer:read,write", "dba:::read"}));
}

}  // namespace
