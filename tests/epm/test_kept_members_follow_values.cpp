// What a session keeps of an object follows its values, the members the engine works out
// from them included. Several OS processes on one file store: this session holds copies of
// a review's signoffs, of a running process and its tasks, of a template, of a pool;
// another process changes what such a member was worked out from and commits; this
// session's next call that writes decides from the new value, and commits what the same
// call commits when made by a session that opened the store afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "epm/include/aliaslist.h"
#include "epm/include/distributionlist.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/resourcepool.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/org.h"
#include "platform/control/preferences.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "reader_state_fixture.h"

namespace {

namespace control = platform::control;

class KeptMembersTest : public epm_test::ReaderStateTest {
protected:
    void SetUp() override {
        ReaderStateTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(TaskInbox::initializeClass(), 0);
        designers_ = pool(eng, designer);
        parties_ = {{"bob", users.at("bob")}, {"cat", users.at("cat")}, {"dan", users.at("dan")}, {"pool", designers_}};
        // Every party's inboxes are there before anything runs: the readers in other
        // processes only read them.
        for (const auto& [name, party] : parties_) {
            ASSERT_NE(inboxOf(party, true), nullptr) << name;
            POMObject* object = nullptr;
            UserInbox* own = nullptr;
            ASSERT_TRUE(Tag(party).object(&object).ok());
            if (auto* user = dynamic_cast<User*>(object)) {
                ASSERT_TRUE(user->userInbox(own, true).ok()) << name;
            }
        }
        who_[designers_] = "pool";
        for (const auto& [name, member] : members) who_[member] = name;
        control::reset_errors();
    }

    // A running review: its team wants two designers; S, the signoff of `first` (the pool or
    // a membership), and S2, cat's, wait on the perform step.
    struct Review {
        tag_t job = 0;
        tag_t team = 0;
        tag_t perform = 0;
        tag_t s = 0;
        tag_t s2 = 0;
    };
    Review review(tag_t first) {
        const Level level = startLevel(("review " + std::to_string(++reviews_)).c_str(), 2);
        Review r;
        r.job = level.job;
        r.team = level.tasks.at("select-signoff-team");
        r.perform = level.tasks.at("perform-signoffs");
        EXPECT_EQ(EPM_create_profile_signoff(r.team, first, level.profile, &r.s), 0);
        EXPECT_EQ(EPM_create_profile_signoff(r.team, members.at("cat"), level.profile, &r.s2), 0);
        EXPECT_EQ(EPM_trigger_action(r.team, EPM_complete_action, ""), 0) << stack();
        EXPECT_EQ(loadTask(r.perform)->getState(), EPM_started);
        return r;
    }

    // The main inbox of a user or a pool.
    static TaskInbox* inboxOf(tag_t party, bool make = false) {
        POMObject* object = nullptr;
        if (!Tag(party).object(&object).ok()) return nullptr;
        TaskInbox* inbox = nullptr;
        if (auto* user = dynamic_cast<User*>(object)) {
            if (!user->taskInbox(inbox, make).ok()) return nullptr;
        } else if (auto* group = dynamic_cast<ResourcePool*>(object)) {
            if (!group->taskInbox(inbox, make).ok()) return nullptr;
        }
        return inbox;
    }

    // The user's count of new tasks (the earlier release keeps it on the user inbox).
    static int newTasks(tag_t user) {
        int count = -1;
#if WF_RELEASE9
        POMObject* object = nullptr;
        UserInbox* inbox = nullptr;
        if (Tag(user).object(&object).ok() && dynamic_cast<User*>(object)->userInbox(inbox, false).ok() &&
            inbox != nullptr)
            (void)inbox->getNewTasks(&count);
#else
        if (TaskInbox* inbox = inboxOf(user)) (void)inbox->getNewTasks(&count);
#endif
        return count;
    }

    // What is committed of the review, as another process reads it: who holds S, and where
    // its process's tasks lie in each party's folders.
    std::string committedReview(const Review& r) const {
        return inAnotherProcess([this, r] {
            tag_t member = 0;
            int type = 0;
            std::string text = "S: ";
            text += EPM_ask_signoff_member(r.s, &member, &type) == 0 ? whoIs(member) : "unread";
            for (const auto& [name, party] : parties_) {
                TaskInbox* inbox = inboxOf(party);
                TaskInbox* folders[2] = {nullptr, nullptr};
                if (inbox == nullptr || !inbox->getTasksToPerformFolder(&folders[0]).ok() ||
                    !inbox->getTasksToTrackFolder(&folders[1]).ok())
                    return text + "; " + name + " unread";
                for (int f = 0; f < 2; ++f) {
                    TagList contents;
                    if (!folders[f]->inboxContents(contents).ok()) return text + "; " + name + " unread";
                    std::string held;
                    for (const tag_t task : contents.tags()) {
                        tag_t job = 0;
                        if (EPM_ask_job(task, &job) == 0 && job == r.job)
                            held += std::string(" ") + loadTask(task)->name();
                    }
                    if (!held.empty()) text += "; " + name + (f == 0 ? " performs" : " tracks") + held;
                }
            }
            return text;
        });
    }

    // Each user's count of new tasks as committed, in the order of the parties.
    std::vector<int> committedCounts() const {
        const std::string counts = inAnotherProcess([this] {
            std::string text;
            for (const auto& [name, party] : parties_)
                if (name != "pool") text += std::to_string(newTasks(party)) + " ";
            return text;
        });
        std::vector<int> out(3, -1);
        EXPECT_EQ(std::sscanf(counts.c_str(), "%d %d %d", &out[0], &out[1], &out[2]), 3) << counts;
        return out;
    }

    // How each user's count moved since `before`, as "bob +1 cat +0 dan +0".
    std::string countsMoved(const std::vector<int>& before) const {
        const std::vector<int> now = committedCounts();
        std::string text;
        const char* const names[] = {"bob", "cat", "dan"};
        for (int i = 0; i < 3; ++i) {
            const int moved = now[i] - before[i];
            text += std::string(i == 0 ? "" : " ") + names[i] + (moved < 0 ? " " : " +") + std::to_string(moved);
        }
        return text;
    }

    template <class Loaded>
    static Loaded* loadedAs(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(Loaded::kClassName, &object).ok()) << tag;
        return dynamic_cast<Loaded*>(object);
    }

    // The names of a list's kept members (texts, or objects by their names), in order.
    static std::string memberNames(const OrderedCollection* kept) {
        std::string names;
        for (int i = 0; kept != nullptr && i < kept->size(); ++i) {
            const EIMObject* member = kept->at(i);
            const auto* text = dynamic_cast<const CollectibleChars*>(member);
            names += (i == 0 ? "" : " ") + std::string(text != nullptr ? text->asCharPointer() : member->name());
        }
        return names;
    }

    // Another process changes the list under its lock and commits: its report, empty when
    // all went well.
    static std::string changedList(tag_t list, const std::function<int()>& change) {
        return inAnotherProcess([list, change] {
            const int codes[] = {AOM_refresh(list, 1), change(), AOM_save(list), AOM_refresh(list, 0)};
            std::string failed;
            for (const int code : codes)
                if (code != 0) failed += std::to_string(code) + " ";
            return failed;
        });
    }

    static std::string templateName(tag_t t) {
        EPMTaskTemplate* loaded = nullptr;
        return EPMTaskTemplate::loadTaskTemplate(t, loaded).ok() && loaded != nullptr ? loaded->name() : "";
    }

    std::string whoIs(tag_t tag) const {
        const auto found = who_.find(tag);
        return found != who_.end() ? found->second : std::to_string(tag);
    }

    std::map<std::string, tag_t> parties_;
    std::map<tag_t, std::string> who_;
    tag_t designers_ = 0;
    int reviews_ = 0;
};

// B delegates S and commits while this session holds the review as it was, S's member
// read; then this session makes a call on the review. What it commits is what the same call
// commits when another process, which opened the store after B's commit, makes it.
TEST_F(KeptMembersTest, ASignoffDelegatedElsewhereIsDecidedOnAsCommitted) {
    date_s since{};
    since.year = 2000;
    struct Call {
        const char* name;
        // Before this session reads S's member.
        std::function<void(const Review&)> arrange = [](const Review&) {};
        // In other processes, after the delegation.
        std::function<void()> elsewhere = [] {};
        std::function<int(const Review&)> call;
        std::function<void()> tidy = [] {};
        // What the call commits after S went from the pool to bob, when it decides from it.
        std::vector<std::string> commits;
    };
    const Call calls[] = {
        {"the perform step resumed, bob out of office with dan for him",
         [](const Review& r) { ASSERT_EQ(EPM_trigger_action(r.perform, EPM_suspend_action, ""), 0) << stack(); },
         [this, since] {
             const tag_t bob = users.at("bob");
             const tag_t dan = users.at("dan");
             const auto away = [=] { return std::to_string(EPM_set_out_of_office(bob, dan, since, date_s{})); };
             ASSERT_EQ(inAnotherProcess(away, "bob"), "0");
         },
         [](const Review& r) { return EPM_trigger_action(r.perform, EPM_resume_action, ""); },
         [this] {
             const tag_t bob = users.at("bob");
             ASSERT_EQ(inAnotherProcess([=] { return std::to_string(EPM_set_out_of_office_delegate(bob, 0)); }, "bob"),
                       "0");
         },
         {"S: dan", "dan performs perform-signoffs"}},
        {"cat's approval, bob the perform step's responsible party",
         [this](const Review& r) { ASSERT_EQ(EPM_assign_responsible_party(r.perform, users.at("bob")), 0) << stack(); },
         [] {},
         [this](const Review& r) { return EPM_set_decision(r.perform, members.at("cat"), 'Y', "", true); },
         [] {},
#if WF_RELEASE9
         {"bob performs perform-signoffs; "}},
#else
         {"bob performs perform-signoffs; ", "new tasks bob +1"}},
#endif
        {"S delegated to cat", [](const Review&) {}, [] {},
         [this](const Review& r) { return CR_delegate_signoff(r.s, members.at("cat"), false); }, [] {},
         {"answer 0", "S: cat"}},
    };
    struct Move {
        const char* name;
        std::string from, to;
    };
    const Move moves[] = {{"from the pool to bob", "pool", "bob"}, {"from bob to the pool", "bob", "pool"}};
    const std::map<std::string, tag_t> assignees = {{"pool", designers_}, {"bob", members.at("bob")}};
    for (const Move& move : moves) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.name) + ", S " + move.name);
            // The same review and history twice: the call made by this session, which holds
            // its copies, then by another process.
            std::string outcome[2];
            for (const bool here : {true, false}) {
                const Review r = review(assignees.at(move.from));
                if (HasFatalFailure()) return;
                const std::vector<int> counts = committedCounts();
                call.arrange(r);
                tag_t member = 0;
                int type = 0;
                ASSERT_EQ(EPM_ask_signoff_member(r.s, &member, &type), 0);
                ASSERT_EQ(whoIs(member), move.from);
                const tag_t to = assignees.at(move.to);
                ASSERT_EQ(inAnotherProcess([&] { return std::to_string(CR_delegate_signoff(r.s, to, false)); }), "0");
                call.elsewhere();
                control::reset_errors();
                const auto made = [&] { return std::to_string(call.call(r)); };
                const int answer = here ? call.call(r) : std::atoi(inAnotherProcess(made).c_str());
                outcome[here ? 0 : 1] = "answer " + std::to_string(answer) + "; " + committedReview(r) +
                                        "; new tasks " + countsMoved(counts);
                call.tidy();
            }
            EXPECT_EQ(outcome[0], outcome[1]);
            if (move.from != "pool") continue;
            for (const std::string& part : call.commits)
                EXPECT_NE(outcome[0].find(part), std::string::npos) << part << " in " << outcome[0];
        }
    }
}

// Another login takes a signoff off its team step; this login, which found that step for
// the signoff before, unloads it and asks for the signoff's current task: it answers what
// it answers without the unload, and reads no freed step.
TEST_F(KeptMembersTest, ASignoffsStepUnloadedAfterAnotherLoginTookTheSignoffOff) {
    std::string answers[2];
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "the step unloaded" : "the step kept");
        const Level level = startLevel(unload ? "unloaded" : "kept", 2);
        const tag_t team = level.tasks.at("select-signoff-team");
        tag_t s = 0;
        ASSERT_EQ(EPM_create_profile_signoff(team, members.at("bob"), level.profile, &s), 0);
        tag_t current = 0;
        ASSERT_EQ(EPM_ask_signoff_current_task(s, &current), 0);
        ASSERT_EQ(current, team);
        ASSERT_EQ(inAnotherProcess([team, s] { return std::to_string(EPM_remove_attachments(team, 1, &s)); }), "0");
        if (unload) {
            ASSERT_EQ(POM_unload_instances(1, &team), 0);
        }
        control::reset_errors();
        current = 0;
        const int code = EPM_ask_signoff_current_task(s, &current);
        answers[unload ? 1 : 0] =
            std::to_string(code) + (current == team ? " the team" : " " + std::to_string(current));
    }
    EXPECT_EQ(answers[1], answers[0]);
}

// The other members the engine keeps beside an object's values: another process changes
// what each is worked out from and commits; this session's next call that writes decides
// from the new value.
TEST_F(KeptMembersTest, KeptMembersFollowWhatAnotherProcessCommits) {
    struct Row {
        const char* name;
        // Builds what the session holds, has another process change it, and gives the
        // session's next call, whose answer reads as text.
        std::function<std::function<std::string()>()> arrange;
        std::string answer;
    };
    const Row rows[] = {
        {"a process's tasks and a task's sub-tasks, a step added elsewhere",
         [this] {
             // A process whose step "kept" waits; this session has listed its tasks and the
             // root's sub-tasks. Another process adds the step "added", which follows
             // "kept", through an edited copy of the template: the update saves the process
             // and its tasks.
             control::define_preference(control::kSiteLayer, "WORKFLOW_adhoc_process", {"0"});
             EPMTaskTemplate* proc = writeTemplate("growing");
             addRule(writeTemplate("kept", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
             const std::map<std::string, tag_t> tasks = waiting(proc);
             const tag_t job = tasks.at("process");
             EXPECT_EQ(tasksOf(job).size(), 3u);
             Collection* below = loadTask(tasks.at("growing"))->subTasks();
             EXPECT_TRUE(below != nullptr && below->size() == 1);
             EXPECT_EQ(inAnotherProcess([job] {
                           EPMJob* running = loadJob(job);
                           tag_t copy = 0;
                           EPMTaskTemplate* added = nullptr;
                           if (!running->getOwnProcessTemplate(&copy).ok() ||
                               !EPMTaskTemplate::createInstance(String("added"), String(""), copy, PROCESS_TEMPLATES,
                                                                0, &added)
                                    .ok() ||
                               !added->save().ok() || !added->unlock().ok())
                               return std::string("not added");
                           int n = 0;
                           tag_t* steps = nullptr;
                           tag_t kept = 0;
                           if (EPM_ask_subtask_templates(copy, &n, &steps) != 0) return std::string("not listed");
                           for (int i = 0; i < n; ++i)
                               if (templateName(steps[i]) == "kept") kept = steps[i];
                           SM_free(steps);
                           if (EPM_add_predecessor_task_templates(added->tag(), 1, &kept, EPM_start_action) != 0)
                               return std::string("not after kept");
                           return running->updateOnTemplateChanges().ok() ? std::string() : std::string("not updated");
                       }),
                       "");
             return [job, kept = tasks.at("kept")] {
                 epm_test::hold_released() = true;
                 std::string text = std::to_string(EPM_trigger_action(kept, EPM_complete_action, ""));
                 for (const auto& [name, task] : tasksOf(job)) {
                     if (name == "process") continue;
                     const int state = loadTask(task)->getState();
                     text += " " + name + (state == EPM_completed ? " completed" : " in " + std::to_string(state));
                 }
                 return text;
             };
         },
         "0 added completed growing completed kept completed"},
        {"a template's sub-templates, one added elsewhere with the template changed",
         [this] {
             // This session has listed the template's steps; another process adds a step
             // and, in the same edit, describes the template anew.
             EPMTaskTemplate* proc = writeTemplate("stepwise");
             (void)writeTemplate("first", proc->tag(), "EPMDoTaskTemplate");
             const tag_t root = proc->tag();
             int n = 0;
             tag_t* steps = nullptr;
             EXPECT_EQ(EPM_ask_subtask_templates(root, &n, &steps), 0);
             EXPECT_EQ(n, 1);
             SM_free(steps);
             EXPECT_EQ(inAnotherProcess([root] {
                           EPMTaskTemplate* second = nullptr;
                           EPMTaskTemplate* edited = nullptr;
                           if (!EPMTaskTemplate::createInstance(String("second"), String(""), root, PROCESS_TEMPLATES,
                                                                0, &second)
                                    .ok() ||
                               !second->save().ok() || !second->unlock().ok() ||
                               !EPMTaskTemplate::loadTaskTemplate(root, edited).ok() ||
                               !edited->setDescription(String("two steps")).ok())
                               return std::string("not added");
                           return std::string();
                       }),
                       "");
             return [root] {
                 tag_t made = 0;
                 std::string text = std::to_string(EPM_create_process("run", "", root, 0, nullptr, nullptr, &made));
                 for (const auto& [name, task] : tasksOf(made))
                     if (name != "process") text += " " + name;
                 return text;
             };
         },
         "0 first second stepwise"},
        {"a pool's profile, its group renamed elsewhere",
         [this] {
             EXPECT_NE(control::create_group("lab"), tag_t{0});
             tag_t lab = 0;
             EXPECT_EQ(SA_find_group("lab", &lab), 0);
             ResourcePool* labs = nullptr;
             EXPECT_TRUE(ResourcePool::get(lab, designer, false, labs).ok());
             char* text = labs->profile();
             EXPECT_STREQ(text, "lab::designer");
             SM_free(text);
             EXPECT_EQ(inAnotherProcess([lab] {
                           const int name = epm_test::attr_of("Group", "name");
                           const int steps[] = {AOM_refresh(lab, 1), POM_set_attr_string(1, &lab, name, "bench"),
                                                AOM_save(lab), AOM_refresh(lab, 0)};
                           for (const int code : steps)
                               if (code != 0) return std::to_string(code);
                           return std::string();
                       }),
                       "");
             return [labs] {
                 int mark = 0;
                 if (POM_place_frame_markpoint(&mark) != 0) return std::string("no mark");
                 char* now = labs->profile();
                 std::string answer = now != nullptr ? now : "none";
                 SM_free(now);
                 return POM_forget_markpoint(mark) == 0 ? answer : "not committed";
             };
         },
         "bench::designer"},
        {"an alias list's members, a text added elsewhere and the list read again",
         [] {
             char* texts[] = {const_cast<char*>("bob"), const_cast<char*>("cat")};
             tag_t list = 0;
             EXPECT_EQ(MAIL_create_alias_list("team", 2, texts, &list), 0);
             EXPECT_EQ(AOM_save(list), 0);
             EXPECT_EQ(AOM_unlock(list), 0);
             AliasList* held = loadedAs<AliasList>(list);
             EXPECT_EQ(memberNames(held->members()), "bob cat");
             EXPECT_EQ(changedList(list, [list] { return MAIL_add_alias_list_member(list, const_cast<char*>("dan")); }),
                       "");
             return [list, held] {
                 const int refreshed = AOM_refresh(list, 0);
                 return std::to_string(refreshed) + " " + memberNames(held->members());
             };
         },
         "0 bob cat dan"},
        {"a distribution list's members, one added elsewhere and the list read again",
         [this] {
             defineDistributionList();
             tag_t list = 0;
             EXPECT_EQ(MAIL_create_distribution_list("reviewers", "", &list), 0);
             EXPECT_EQ(MAIL_add_dist_list_member(list, users.at("bob")), 0);
             EXPECT_EQ(AOM_save(list), 0);
             EXPECT_EQ(AOM_unlock(list), 0);
             DistributionList* held = loadedAs<DistributionList>(list);
             EXPECT_EQ(memberNames(held->members()), "bob");
             const tag_t cat = users.at("cat");
             EXPECT_EQ(changedList(list, [list, cat] { return MAIL_add_dist_list_member(list, cat); }), "");
             return [list, held] {
                 const int refreshed = AOM_refresh(list, 0);
                 return std::to_string(refreshed) + " " + memberNames(held->members());
             };
         },
         "0 bob cat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::function<std::string()> call = row.arrange();
        if (HasFatalFailure()) return;
        control::reset_errors();
        EXPECT_EQ(call(), row.answer) << stack();
    }
}

}  // namespace
