// Calls that read in most states and write in some: each in the state that makes it write
// answers as it always did (the rule left without rule handlers dropped, the signoffs the
// session holds saved and let go of, the surplus signoff of an open team removed, the
// pool or the sub-folders of a main inbox made on first use),
// and as one unit of the store: failing at its end, or refused by the engine after it
// wrote, it keeps nothing, not even a lock it lets go of, which another process is still
// refused. In a state where such a call writes nothing it takes no write lock: another
// process commits while it is under way. One that comes to write after such a commit runs
// again, and nothing of its first attempt stays.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_access_control.h"
#include "epm/include/epm_assignment_list_itk.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/epmresourcelist.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epm_process_definition_itk_defs.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/taskinbox.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/control/types.h"
#include "platform/libadmin/user.h"
#include "platform/libattrdesc/prop.h"
#include "platform/control/journal.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "reader_session.h"
#include "reader_state_fixture.h"

namespace {

using epm_test::ReaderStateTest;
namespace codes = platform::codes;

// A call in the state that makes it write: `call` answers its code and checks what it
// hands out; `answered` checks what it did once it succeeded; `held` is what the session
// holds that the call lets go of, and `kept` checks what the session has in memory, both
// as before after a call that failed.
struct Writing {
    std::function<int()> call;
    std::function<void()> answered = [] {};
    std::vector<tag_t> held = {};
    std::function<void()> kept = [] {};
};

struct Row {
    const char* name;
    std::function<Writing()> arrange;
};

class ReadersThatMayWriteTest : public ReaderStateTest {
protected:
    // Each call, in its state, keeps nothing when its commit is refused, and then answers
    // as it always did.
    void answerAndKeepNothing(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Writing writing = row.arrange();
            if (HasFatalFailure()) return;
            const std::vector<std::string> before = committed();
            platform::control::reset_errors();
            platform::control::fail_next_calls("commit", 1, codes::kStoreFailure);
            const int refused = writing.call();
            platform::control::clear_faults();
            EXPECT_EQ(refused, codes::kStoreFailure) << stack();
            EXPECT_EQ(committed(), before);
            for (const tag_t held : writing.held)
                EXPECT_EQ(lockAnswerElsewhere(held), codes::kLockedByOther) << "let go of " << held;
            writing.kept();

            platform::control::reset_errors();
            EXPECT_EQ(writing.call(), 0) << stack();
            writing.answered();
            EXPECT_NE(committed(), before);
        }
    }

    // A root template the session holds, its start action holding a rule without rule
    // handlers: answers the rule.
    tag_t heldRootWithEmptyRule(const char* name, tag_t* root) {
        *root = writeTemplate(name)->tag();
        EXPECT_EQ(AOM_lock(*root), 0);
        return emptyRule(*root);
    }

    // A started level whose team holds bob's profile signoff, which the session holds,
    // changed in memory when `unsaved`: answers the level and the signoff.
    std::pair<Level, tag_t> heldSignoff(const char* name, bool unsaved) {
        const Level level = startLevel(name, 1);
        tag_t signoff = 0;
        EXPECT_EQ(EPM_create_profile_signoff(level.tasks.at("select-signoff-team"), members.at("bob"), level.profile,
                                             &signoff),
                  0);
        hold(signoff, "Signoff", "comments", unsaved ? "not saved" : nullptr);
        return {level, signoff};
    }

    // The signoff's comments as stored.
    static std::string storedComments(tag_t signoff) {
        return epm_test::as_reader([&] { return inMemory(signoff, "Signoff", "comments"); });
    }

    // A level whose team holds a signoff more than its profile wants.
    Level surplus(const char* name) {
        const Level level = startLevel(name, 1);
        (void)surplusTeam(level.tasks.at("select-signoff-team"), level.profile);
        return level;
    }

    // The answer of a reader of the team's members, which hands out one of them.
    template <class Ask>
    static int oneMember(Ask ask) {
        int n = 4711;
        tag_t* found = nullptr;
        const int code = ask(&n, &found);
        SM_free(found);
        if (code == 0) {
            EXPECT_EQ(n, 1);
        }
        return code;
    }

#if !WF_RELEASE9
    // A started level whose released process template has `count` assignment lists, each
    // giving its work to bob: answers the level and the lists, in the order the process's
    // lists are handed out.
    std::pair<Level, std::vector<tag_t>> assignmentLists(const char* name, int count) {
        defineEPMResourceList();
        defineEPMAssignmentList();
        EXPECT_EQ(EPMResourceList::initializeClass(), 0);
        EXPECT_EQ(EPMAssignmentList::initializeClass(), 0);
        const Level level = startLevel(name, 1);
        epm_test::change_stored(level.root->tag(), [](POMObject& object) {
            const tag_t tag = object.tag();
            ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
        });
        for (int i = 0; i < count; ++i) {
            tag_t resources[] = {users.at("bob")};
            int actions[] = {0};
            EPM_resource_list_s record{1, resources, nullptr, actions, 0, 0};
            tag_t templates[] = {level.work->tag()};
            tag_t list = 0;
            const std::string listName = std::string(name) + " " + std::to_string(i);
            EXPECT_EQ(EPM_assignment_list_create(listName.c_str(), 0, nullptr, level.root->tag(), false, 1, templates,
                                                 &record, &list),
                      0);
        }
        std::vector<tag_t> lists;
        EXPECT_EQ(listsOf(level.job, &lists), 0);
        EXPECT_EQ(lists.size(), static_cast<std::size_t>(count));
        return {level, lists};
    }

    // The answer of the process's assignment lists; what they handed out, freed, in
    // `lists` (in the order of the three kinds of owner).
    static int listsOf(tag_t job, std::vector<tag_t>* lists) {
        int n[3] = {4711, 4711, 4711};
        tag_t* found[3] = {nullptr, nullptr, nullptr};
        const int code = EPM_get_assignmentlists_by_job(job, &n[0], &found[0], &n[1], &found[1], &n[2], &found[2]);
        lists->clear();
        for (int i = 0; i < 3; ++i) {
            lists->insert(lists->end(), found[i], found[i] + n[i]);
            SM_free(found[i]);
        }
        return code;
    }
#endif

    // Another process on the store: logged in as ann, it makes `prepare`'s moves, then runs
    // `call` (its report) with a pause at the `pauseAt` store call, during which this
    // process commits a change to an item of its own. The child's report.
    std::string withACommitMeanwhile(const std::function<void()>& prepare, const std::function<std::string()>& call,
                                     const char* pauseAt) {
        const tag_t written = item(("WRITTEN " + std::to_string(++written_)).c_str());
        epm_test::ChildProcess other;
        other.start(
            [prepare] {
                if (platform::control::reopen_store() != 0 || platform::control::log_in_as("ann") != 0) ::_exit(3);
                prepare();
                platform::control::reset_errors();
            },
            call, pauseAt);
        EXPECT_TRUE(other.waitPaused());
        EXPECT_EQ(AOM_set_value_string(written, "object_desc", "written meanwhile"), 0) << stack();
        other.go();
        const std::string report = other.finish();
        EXPECT_EQ(epm_test::as_reader([&] { return inMemory(written, "Item", "object_desc"); }), "written meanwhile");
        return report;
    }

    int written_ = 0;
};

TEST_F(ReadersThatMayWriteTest, RulesOfARootTemplateBeingEdited) {
    // A root template the session holds, with a rule left without rule handlers, and a
    // listing that drops the rule: `list` answers its code and how many it listed.
    const auto dropsTheEmptyRule = [&](const char* name, std::function<int(tag_t root, tag_t rule, int* n)> list) {
        return [this, name, list] {
            tag_t root = 0;
            const tag_t rule = heldRootWithEmptyRule(name, &root);
            return Writing{[root, rule, list] {
                               int n = 4711;
                               const int code = list(root, rule, &n);
                               if (code == 0) {
                                   EXPECT_EQ(n, 0);
                               }
                               return code;
                           },
                           [this, rule] { EXPECT_FALSE(exists(rule)); },
                           {root}};
        };
    };
    // A property of tags asked through its message.
    const auto tagsProperty = [](const char* property, bool ofTheAction) {
        return [property, ofTheAction](tag_t root, tag_t rule, int* n) {
            tag_t object = root;
            if (ofTheAction && AOM_ask_value_tag(rule, "action", &object) != 0) return -1;
            tag_t* tags = nullptr;
            const int code =
                platform::control::invoke_property_message(object, property, "PROP_ask_value_tags", n, &tags);
            SM_free(tags);
            return code;
        };
    };
    answerAndKeepNothing({
        {"the rules of an action", dropsTheEmptyRule("rules asked", [](tag_t root, tag_t, int* n) {
             tag_t* rules = nullptr;
             const int code = EPM_ask_rules(root, EPM_start_action, n, &rules);
             EXPECT_EQ(rules, nullptr);
             SM_free(rules);
             return code;
         })},
        {"a rule handler found",
         [&] {
             tag_t root = 0;
             (void)heldRootWithEmptyRule("handler found", &root);
             return Writing{[root] {
                                tag_t handler = 4711;
                                const int code = EPM_find_handler(root, 2, EPM_start_action, "r-x", &handler);
                                EXPECT_EQ(handler, tag_t{0});
                                return code;
                            },
                            [] {},
                            {root}};
         }},
        {"the action's rules property", dropsTheEmptyRule("rules property", tagsProperty("rules", true))},
        {"the rules of a template's action as a property",
         dropsTheEmptyRule("template's rules", tagsProperty("start_action_rules", false))},
        {"the flow line conditions of a template", dropsTheEmptyRule("conditions", [](tag_t root, tag_t, int* n) {
             tag_t property = 0;
             bool* conditions = nullptr;
             int code = PROP_ask_property_by_name(root, "flowline_conditions", &property);
             if (code == 0) code = PROP_ask_value_logicals(property, n, &conditions);
             SM_free(conditions);
             return code;
         })},
        {"the flow line predecessors of a template",
         dropsTheEmptyRule("flow predecessors", tagsProperty("flowline_pred_tasks", false))},
        {"the arguments of a rule handler of a running task",
         [&] {
             const Level level = startLevel("arguments", 1);
             const tag_t root = level.root->tag();
             EXPECT_EQ(AOM_lock(root), 0);
             const tag_t rule = emptyRule(level.work->tag(), EPM_complete_action);
             return Writing{[work = level.tasks.at("work")] {
                                ZELK_argument_list_s* arguments = nullptr;
                                const int code =
                                    EPM_ask_rule_handler_arguments(work, EPM_complete_action, "test-hold", &arguments);
                                SM_free(arguments);
                                return code;
                            },
                            [this, rule] { EXPECT_FALSE(exists(rule)); },
                            {root}};
         }},
        {"the next rule of a rule",
         [&] {
             // A rule with a rule handler before the one left without.
             tag_t root = writeTemplate("next rule")->tag();
             EXPECT_EQ(AOM_lock(root), 0);
             tag_t handler = 0;
             tag_t first = 0;
             EXPECT_EQ(EPM_create_rule(root, EPM_start_action, "test-hold", 0, nullptr, &handler, &first), 0);
             const tag_t empty = emptyRule(root);
             return Writing{[first] {
                                tag_t next = 4711;
                                const int code = AOM_ask_value_tag(first, "next_rule", &next);
                                if (code == 0) {
                                    EXPECT_EQ(next, tag_t{0});
                                }
                                return code;
                            },
                            [this, empty] { EXPECT_FALSE(exists(empty)); },
                            {root}};
         }},
    });
}

TEST_F(ReadersThatMayWriteTest, ProcessesReadAgainLetGoOfHeldSignoffs) {
    const auto entireJob = [&](const char* name, bool unsaved) {
        return [this, name, unsaved] {
            const auto made = heldSignoff(name, unsaved);
            const tag_t signoff = made.second;
            return Writing{[job = made.first.job] { return EPM_refresh_entire_job(job); },
                           [this, signoff, unsaved] {
                               EXPECT_FALSE(lockedByAnyone(signoff));
                               // The change the session had made is saved.
                               EXPECT_EQ(storedComments(signoff), unsaved ? "not saved" : "");
                           },
                           {signoff},
                           [signoff, unsaved] {
                               EXPECT_EQ(inMemory(signoff, "Signoff", "comments"), unsaved ? "not saved" : "");
                           }};
        };
    };
    const auto job = [&](const char* name, bool unsaved) {
        return [this, name, unsaved] {
            const auto made = heldSignoff(name, unsaved);
            const tag_t signoff = made.second;
            return Writing{[job = made.first.job] { return EPM__refresh_job(job); },
                           [this, signoff] {
                               EXPECT_FALSE(lockedByAnyone(signoff));
                               // The change the session had made is dropped.
                               EXPECT_EQ(inMemory(signoff, "Signoff", "comments"), "");
                               EXPECT_EQ(storedComments(signoff), "");
                           },
                           {signoff},
                           [signoff, unsaved] {
                               EXPECT_EQ(inMemory(signoff, "Signoff", "comments"), unsaved ? "not saved" : "");
                           }};
        };
    };
    answerAndKeepNothing({
        {"the entire process read again", entireJob("entire", false)},
        {"the entire process read again, the signoff changed", entireJob("entire changed", true)},
        {"the process read again", job("job", false)},
        {"the process read again, the signoff changed", job("job changed", true)},
    });
}

// The release levels of a process, one of which another process suspended: the call decides
// from the level as committed, as it does inside a caller's mark, whose transaction reads
// the level again before the call looks at it. The signoff the session holds stays as the
// session left it, and nothing is written.
TEST_F(ReadersThatMayWriteTest, ReleaseLevelsAfterASuspensionElsewhereDecideFromWhatIsCommitted) {
    for (const bool insideMark : {false, true}) {
        SCOPED_TRACE(insideMark ? "inside a caller's mark" : "on its own");
        const auto made = heldSignoff(insideMark ? "levels in a mark" : "levels", true);
        const tag_t signoff = made.second;
        const Level& level = made.first;
        (void)loadTask(level.tasks.at("select-signoff-team"));
        const tag_t review = level.tasks.at("review");
        ASSERT_EQ(inAnotherProcess([review] {
                      return std::to_string(EPM_trigger_action(review, EPM_suspend_action, ""));
                  }),
                  "0");
        const std::vector<std::string> before = committed();
        platform::control::reset_errors();
        int mark = 0;
        if (insideMark) {
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
        }
        int n = 4711;
        char** names = nullptr;
        EXPECT_EQ(CR_ask_release_levels(level.job, &n, &names), 0) << stack();
        EXPECT_EQ(n, 1);
        SM_free(names);
        if (insideMark) {
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
        }
        EXPECT_EQ(committed(), before);
        EXPECT_EQ(lockAnswerElsewhere(signoff), codes::kLockedByOther);
        EXPECT_EQ(inMemory(signoff, "Signoff", "comments"), "not saved");
    }
}

#if !WF_RELEASE9
TEST_F(ReadersThatMayWriteTest, AssignmentListsOfAProcessLetGoOfAHeldList) {
    answerAndKeepNothing({
        {"the assignment lists of a process",
         [&] {
             const auto [level, lists] = assignmentLists("listed", 1);
             const tag_t list = lists.at(0);
             hold(list);
             return Writing{[job = level.job] {
                                std::vector<tag_t> listed;
                                const int code = listsOf(job, &listed);
                                EXPECT_EQ(listed.size(), code == 0 ? 1u : 0u);
                                return code;
                            },
                            [this, list] { EXPECT_FALSE(lockedByAnyone(list)); },
                            {list}};
         }},
    });
}
#endif

TEST_F(ReadersThatMayWriteTest, TeamsBroughtInLineWithTheirProfiles) {
    const auto team = [&](const char* name, std::function<int(const Level&)> ask) {
        return [this, name, ask] {
            const Level level = surplus(name);
            return Writing{[level, ask] { return ask(level); },
                           [level] { EXPECT_EQ(signoffsOf(level.tasks.at("select-signoff-team")).size(), 1u); }};
        };
    };
    answerAndKeepNothing({
        {"the reviewers of a level", team("reviewers",
                                          [](const Level& level) {
                                              return oneMember([&](int* n, tag_t** found) {
                                                  return CR_ask_reviewers(level.job, "review", n, found);
                                              });
                                          })},
        {"the profile reviewers of a level by name", team("profile reviewers",
                                                          [](const Level& level) {
                                                              return oneMember([&](int* n, tag_t** found) {
                                                                  return CR_ask_profile_reviewers(level.job, "review",
                                                                                                  n, found);
                                                              });
                                                          })},
        {"the profile reviewers of a level", team("level's profile reviewers",
                                                  [](const Level& level) {
                                                      return oneMember([&](int* n, tag_t** found) {
                                                          return EPM_ask_profile_reviewers(
                                                              level.job, level.tasks.at("review"), n, found);
                                                      });
                                                  })},
        {"the valid signoffs of a level", team("valid signoffs",
                                               [](const Level& level) {
                                                   return oneMember([&](int* n, tag_t** found) {
                                                       return CR__ask_valid_signoffs(
                                                           level.job, level.tasks.at("review"), n, found);
                                                   });
                                               })},
    });
}

// An access check on a site where nobody was checked yet, which has no accessor of everybody,
// writes nothing: no entry can name that accessor before it is made, so the check makes
// none. It answers with nothing committed, though its commit would be refused.
TEST_F(ReadersThatMayWriteTest, AnAccessCheckWhereNobodyWasCheckedYetWritesNothing) {
    EPMTaskTemplate* proc = writeTemplate("checked");
    addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
    const tag_t task = waiting(proc, {{item("CHECKED"), EPM_target_attachment}}).at("work");
    tag_t world = 0;
    ASSERT_EQ(AM_find_accessor("World", "", &world), 0);
    ASSERT_EQ(AM_delete_accessor(world), 0);
    ASSERT_EQ(AOM_delete(world), 0);
    const std::vector<std::string> before = committed();
    platform::control::reset_errors();
    platform::control::fail_next_calls("commit", 1, codes::kStoreFailure);
    EXPECT_EQ(CR_check_access(task, "PROMOTE"), 0) << stack();
    platform::control::clear_faults();
    EXPECT_EQ(committed(), before);
}

// A user's main inbox is made bare; the first look into it makes its two sub-folders, as
// one unit: the second of its saves failing, or its commit refused, keeps neither. A look
// that finds them writes nothing.
TEST_F(ReadersThatMayWriteTest, TheFirstLookIntoABareMainInbox) {
    POMObject* carl = nullptr;
    ASSERT_TRUE(Tag(users.at("carl")).object(&carl).ok());
    TaskInbox* made = nullptr;
    ASSERT_TRUE(dynamic_cast<User&>(*carl).taskInbox(made, true).ok());
    ASSERT_NE(made, nullptr);
    const auto look = [inbox = made->tag()](int* n) {
        tag_t* contents = nullptr;
        const int code =
            platform::control::invoke_property_message(inbox, "contents", "PROP_ask_value_tags", n, &contents);
        EXPECT_EQ(code == 0, contents != nullptr) << code;
        SM_free(contents);
        return code;
    };
    const std::vector<std::string> before = committed();
    for (const char* fault : {"save", "commit"}) {
        SCOPED_TRACE(fault);
        platform::control::reset_errors();
        platform::control::fail_calls_after(fault, std::string(fault) == "save" ? 1 : 0, 1, codes::kStoreFailure);
        int n = 4711;
        EXPECT_EQ(look(&n), codes::kStoreFailure) << stack();
        platform::control::clear_faults();
        EXPECT_EQ(n, 0);
        EXPECT_EQ(committed(), before);
    }
    platform::control::reset_errors();
    int n = 0;
    ASSERT_EQ(look(&n), 0) << stack();
    EXPECT_EQ(n, 2);
    const std::vector<std::string> folders = committed();
    EXPECT_NE(folders, before);

    const epm_test::CommitWatch store(file_.path());
    const epm_test::CommitWatch locks(file_.path() + "-locks");
    const long long storeVersion = store.version();
    const long long lockVersion = locks.version();
    EXPECT_EQ(look(&n), 0) << stack();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(committed(), folders);
    EXPECT_EQ(store.version(), storeVersion);
    EXPECT_EQ(locks.version(), lockVersion);
}

TEST_F(ReadersThatMayWriteTest, APoolMadeOnFirstUse) {
    answerAndKeepNothing({
        {"a pool of a group and role without one",
         [&] {
             const int pools = file_.committedInstances("ResourcePool");
             return Writing{[] {
                                tag_t pool = 4711;
                                const int code = EPM_parse_resource_pool("ops::clerk", &pool);
                                EXPECT_EQ(code == 0, pool != 0) << pool;
                                return code;
                            },
                            [this, pools] { EXPECT_EQ(file_.committedInstances("ResourcePool"), pools + 1); }};
         }},
    });
}

// A call that may write, in a state where it writes nothing, takes no write lock: paused
// at a read inside it, it leaves this process free to commit meanwhile. So does a task's
// legacy definition read in on first use, which is compiled into memory only.
TEST_F(ReadersThatMayWriteTest, ACallThatWritesNothingLeavesTheStoreToWriters) {
    EPMTaskTemplate* root = writeTemplate("read meanwhile");
    addRule(root, EPM_start_action, "test-hold");
    const tag_t ruled = root->tag();
    EXPECT_EQ(withACommitMeanwhile([] {},
                                   [ruled] {
                                       int n = 0;
                                       tag_t* rules = nullptr;
                                       const int code = EPM_ask_rules(ruled, EPM_start_action, &n, &rules);
                                       SM_free(rules);
                                       return std::to_string(code) + " " + std::to_string(n);
                                   },
                                   "load"),
              "0 1");

    std::unique_ptr<epm_test::LegacySite> site;
    ASSERT_NO_FATAL_FAILURE(epm_test::open_site_for_admin(site));
    ASSERT_EQ(EPM_load_process_def_file(), 0);
    const tag_t file = OLD_EPMFile::latestZelkFile()->tag();
    const tag_t job = epm_test::stored_instance(
        EPMJob::kClassName,
        {{"object_name", "legacy"}, {"definition_name", "Review Task"}, {"def_file_tag", nullptr, file}});
    const tag_t task = epm_test::stored_instance(EPMTask::kClassName, {{"parent_process", nullptr, job}});
    // The other process compiles the file, which nobody asked for in this one: the pause
    // falls while it does.
    EXPECT_EQ(withACommitMeanwhile([] {},
                                   [task] {
                                       tag_t definition = 0;
                                       const int code = EPM_ask_task_definition(task, &definition);
                                       return std::to_string(code) + (definition != 0 ? " found" : " none");
                                   },
                                   "tempfile.name"),
              "0 found");
}

// A call that comes to write after another process committed since it began reading cannot
// build on what it read: it runs again from its start as one unit, and does its work once.
// Nothing of the attempt put back stays: what it stored on the error stack, what it handed
// out (the process's assignment lists hand out what they split before a refused letting go
// of a list the session holds).
TEST_F(ReadersThatMayWriteTest, ACallThatComesToWriteAfterAnotherCommittedRunsAgain) {
    const tag_t root = writeTemplate("edited elsewhere")->tag();
    (void)emptyRule(root);
    (void)AOM_unlock(root);
    EXPECT_EQ(withACommitMeanwhile([root] {
                                       if (AOM_lock(root) != 0) ::_exit(4);
                                   },
                                   [root] {
                                       int n = 4711;
                                       tag_t* rules = nullptr;
                                       platform::control::set_journalling(true);
                                       const int code = EPM_ask_rules(root, EPM_start_action, &n, &rules);
                                       platform::control::set_journalling(false);
                                       SM_free(rules);
                                       // The journal shows the call once, as it ran: nothing
                                       // of the attempt put back.
                                       const std::string journal = platform::control::journal_text();
                                       int calls = 0;
                                       for (size_t at = journal.find("routine EPM_ask_rules"); at != std::string::npos;
                                            at = journal.find("routine EPM_ask_rules", at + 1))
                                           ++calls;
                                       const bool refusal = journal.find(std::to_string(codes::kWriteWhileReading)) !=
                                                            std::string::npos;
                                       return std::to_string(code) + " " + std::to_string(n) + " " + stack() +
                                              " journalled " + std::to_string(calls) +
                                              (refusal ? " with the refusal" : "");
                                   },
                                   "load"),
              "0 0 {} journalled 1");
    EXPECT_EQ(epm_test::as_reader([root] {
                  int n = 4711;
                  tag_t* rules = nullptr;
                  EXPECT_EQ(EPM_ask_rules(root, EPM_start_action, &n, &rules), 0);
                  SM_free(rules);
                  return n;
              }),
              0);

#if !WF_RELEASE9
    const auto [level, lists] = assignmentLists("split", 2);
    EXPECT_EQ(withACommitMeanwhile(
                  [job = level.job, second = lists.at(1)] {
                      // Once before, so that what the session keeps of the lists is there
                      // before the blocks are counted.
                      std::vector<tag_t> listed;
                      if (listsOf(job, &listed) != 0 || AOM_lock(second) != 0) ::_exit(4);
                  },
                  [job = level.job] {
                      const long blocks = platform::control::live_blocks();
                      std::vector<tag_t> listed;
                      const int code = listsOf(job, &listed);
                      return std::to_string(code) + " " + std::to_string(listed.size()) + " " +
                             std::to_string(platform::control::live_blocks() - blocks) + " " + stack();
                  },
                  "refresh"),
              "0 2 0 {}");
    EXPECT_FALSE(lockedByAnyone(lists.at(1)));
#endif
}

// A call that wrote and is then refused by the engine, not by the store, keeps nothing and
// hands nothing out: the rule left without rule handlers that it dropped is there again,
// and the list it let go of is still the session's.
TEST_F(ReadersThatMayWriteTest, ACallThatWroteAndIsThenRefusedKeepsNothing) {
    const struct {
        const char* name;
        // Builds the state, and gives the call, which checks what it handed out, and what
        // the session still holds.
        std::function<std::pair<std::function<int()>, tag_t>()> arrange;
        int refusal;
    } rows[] = {
        {"the arguments of a rule handler the task does not have",
         [&] {
             const Level level = startLevel("no such handler", 1);
             EXPECT_EQ(AOM_lock(level.root->tag()), 0);
             const tag_t rule = emptyRule(level.work->tag(), EPM_complete_action);
             return std::make_pair(std::function<int()>([this, rule, work = level.tasks.at("work")] {
                                       ZELK_argument_list_s* arguments = nullptr;
                                       const int code = EPM_ask_rule_handler_arguments(work, EPM_complete_action,
                                                                                       "no-such-handler", &arguments);
                                       EXPECT_EQ(arguments, nullptr);
                                       SM_free(arguments);
                                       EXPECT_TRUE(exists(rule));
                                       return code;
                                   }),
                                   level.root->tag());
         },
         EPM_rule_handler_not_registered},
#if !WF_RELEASE9
        {"the assignment lists of a process, the second one gone",
         [&] {
             const auto [level, lists] = assignmentLists("gone", 2);
             // The reads of the lists, counted: the last one is the second list's.
             static int refreshes = 0;
             refreshes = 0;
             platform::faults::set_call_observer([](const char* operation) {
                 if (std::strcmp(operation, "refresh") == 0) ++refreshes;
             });
             std::vector<tag_t> listed;
             EXPECT_EQ(listsOf(level.job, &listed), 0);
             platform::faults::set_call_observer(nullptr);
             hold(lists.at(0));
             return std::make_pair(std::function<int()>([job = level.job] {
                                       platform::control::fail_calls_after("refresh", refreshes - 1, 1,
                                                                           codes::kInstanceGone);
                                       std::vector<tag_t> listed;
                                       const int code = listsOf(job, &listed);
                                       platform::control::clear_faults();
                                       EXPECT_EQ(listed, std::vector<tag_t>{});
                                       return code;
                                   }),
                                   lists.at(0));
         },
         codes::kInstanceGone},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [call, held] = row.arrange();
        if (HasFatalFailure()) return;
        const std::vector<std::string> before = committed();
        platform::control::reset_errors();
        EXPECT_EQ(call(), row.refusal) << stack();
        EXPECT_EQ(committed(), before);
        EXPECT_EQ(lockAnswerElsewhere(held), codes::kLockedByOther);
    }
}

}  // namespace
