// A call that may write, made by a session whose loaded copies another process has changed
// since, decides from what is committed: it answers, and leaves the store, as the same
// calls run one after another in the order they were made would. Several OS processes on
// one file store: the team of an open review level that another process moved back to its
// profiles, took a reviewer off, or brought in line itself while this session (and a third
// process) held the team as it was; a step of a template this session holds open, whose
// rules another process edited; a user's inbox another process made; a signoff another
// process took off a process whose signoffs this session lets go of.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/org.h"
#include "platform/control/recorders.h"
#include "platform/control/types.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "reader_state_fixture.h"

namespace {

using epm_test::ChildProcess;
namespace control = platform::control;
namespace codes = platform::codes;

// The calls that hand out the reviewers (or the valid signoffs) of a level, each bringing
// an open team in line with its profiles first.
struct TeamCall {
    const char* name;
    int (*ask)(tag_t job, tag_t level, int* n, tag_t** found);
};

const TeamCall kTeamCalls[] = {
    {"CR_ask_reviewers",
     [](tag_t job, tag_t, int* n, tag_t** found) { return CR_ask_reviewers(job, "review", n, found); }},
    {"CR_ask_profile_reviewers",
     [](tag_t job, tag_t, int* n, tag_t** found) { return CR_ask_profile_reviewers(job, "review", n, found); }},
    {"EPM_ask_profile_reviewers",
     [](tag_t job, tag_t level, int* n, tag_t** found) { return EPM_ask_profile_reviewers(job, level, n, found); }},
    {"CR__ask_valid_signoffs",
     [](tag_t job, tag_t level, int* n, tag_t** found) { return CR__ask_valid_signoffs(job, level, n, found); }},
};

// No row changed.
const std::vector<std::string> kNone;

// A call made on copies another process has changed: `call` answers as text, `answer` is
// what it answers from the committed state, and `left` checks what it leaves there.
struct Stale {
    std::function<std::string()> call;
    std::string answer;
    std::function<void()> left = [] {};
};

struct History {
    const char* name;
    std::function<Stale()> arrange;
};

class MayWriteDecidesFromCommittedTest : public epm_test::ReaderStateTest {
protected:
    void SetUp() override {
        ReaderStateTest::SetUp();
        if (HasFatalFailure()) return;
        for (const auto& [name, member] : members) who_[member] = name;
    }

    static tag_t team(const Level& level) { return level.tasks.at("select-signoff-team"); }

    // A profile signoff of the reviewer on the level's team.
    tag_t profileSignoff(const Level& level, const char* reviewer, tag_t profile) {
        tag_t made = 0;
        EXPECT_EQ(EPM_create_profile_signoff(team(level), members.at(reviewer), profile, &made), 0) << reviewer;
        who_[made] = reviewer;
        return made;
    }

    // Who the tags stand for, in their order, as one text.
    std::string whoAre(int n, const tag_t* tags) const {
        std::string text;
        for (int i = 0; i < n; ++i) {
            const auto found = who_.find(tags[i]);
            text += (text.empty() ? "" : " ") + (found != who_.end() ? found->second : std::to_string(tags[i]));
        }
        return text;
    }

    // The answer of a team call: its code, then who each tag it handed out stands for.
    std::string answer(const TeamCall& call, const Level& level) const {
        int n = 0;
        tag_t* found = nullptr;
        const int code = call.ask(level.job, level.tasks.at("review"), &n, &found);
        const std::string handedOut = whoAre(n, found);
        SM_free(found);
        return std::to_string(code) + (handedOut.empty() ? "" : " " + handedOut);
    }

    // The team as a client lists it: its signoffs and the profile of each, which the session
    // then holds copies of. The first failing code, or 0.
    static int readTeam(tag_t team) {
        int n = 0;
        tag_t* held = nullptr;
        int code = EPM_ask_attachments(team, EPM_signoff_attachment, &n, &held);
        for (int i = 0; code == 0 && i < n; ++i) {
            tag_t origin = 0;
            code = EPM_ask_signoff_origin_profile(held[i], &origin);
        }
        SM_free(held);
        return code;
    }

    // Moves a signoff to another profile as a client does; the first failing code, or 0.
    static int moveToProfile(tag_t signoff, tag_t profile) {
        const int steps[] = {AOM_refresh(signoff, 1), SIGNOFF_set_origin_profile(signoff, profile), AOM_save(signoff),
                             AOM_refresh(signoff, 0)};
        for (const int code : steps)
            if (code != 0) return code;
        return 0;
    }

    // The team as another process reads it afterwards.
    std::string teamAsCommitted(tag_t team) const {
        return inAnotherProcess([this, team] {
            int n = 0;
            tag_t* held = nullptr;
            const int code = EPM_ask_attachments(team, EPM_signoff_attachment, &n, &held);
            const std::string text = code == 0 ? whoAre(n, held) : "failed " + std::to_string(code);
            SM_free(held);
            return text;
        });
    }

    // What another process sees changed since `before` (committed()): each row gone ("-")
    // and each row new ("+").
    std::vector<std::string> changedSince(const std::vector<std::string>& before) const {
        const std::vector<std::string> now = committed();
        const std::multiset<std::string> was(before.begin(), before.end());
        const std::multiset<std::string> is(now.begin(), now.end());
        std::vector<std::string> changes;
        for (const std::string& row : was)
            if (is.count(row) < was.count(row)) changes.push_back("- " + row);
        for (const std::string& row : is)
            if (was.count(row) < is.count(row)) changes.push_back("+ " + row);
        return changes;
    }

    // Whether the object is stored, as committed.
    bool storedNow(tag_t tag) const {
        return file_.committed("SELECT tag FROM object WHERE state = 0 AND tag = " + std::to_string(tag)).size() == 1;
    }

    // Another process that opens the store and reads the team, then waits at the first mark
    // of `call` (before the call reads anything) until it is let go.
    static std::unique_ptr<ChildProcess> waitingWithTeam(tag_t team, const std::function<std::string()>& call) {
        auto other = std::make_unique<ChildProcess>();
        other->start(
            [team] {
                control::clear_faults();
                platform::faults::set_call_observer(nullptr);
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                if (readTeam(team) != 0) ::_exit(4);
                control::reset_errors();
            },
            call, "markpoint");
        EXPECT_TRUE(other->waitPaused());
        return other;
    }

    // The text of a code and a tag, as the calls below answer.
    static std::string codeAnd(int code, tag_t tag) { return std::to_string(code) + " " + std::to_string(tag); }

    // A new user, with no inbox yet, whose user object this session has read.
    static tag_t userWithoutInbox(const char* id) {
        const tag_t user = control::create_user({id, id});
        EXPECT_NE(user, tag_t{0}) << id;
        EXPECT_NE(control::add_member(id, "eng", "designer", true), tag_t{0}) << id;
        EXPECT_EQ(inboxOf(user), tag_t{0});
        return user;
    }
    // The user's inbox as this session holds it.
    static tag_t inboxOf(tag_t user) {
        tag_t inbox = 0;
        bool isNull = false;
        EXPECT_EQ(POM_ask_attr_tag(user, epm_test::attr_of("User", "user_inbox"), &inbox, &isNull), 0);
        return inbox;
    }

    // The user, in another process, makes the inbox by `make` (its code); answers the inbox.
    static tag_t inboxMadeElsewhere(const char* id, tag_t user, const std::function<int()>& make) {
        const std::string made = inAnotherProcess(
            [user, make] {
                const int code = make();
                return codeAnd(code, inboxOf(user));
            },
            id);
        unsigned long long inbox = 0;
        EXPECT_EQ(std::sscanf(made.c_str(), "0 %llu", &inbox), 1) << made;
        EXPECT_NE(inbox, 0u) << made;
        return static_cast<tag_t>(inbox);
    }

    // The check of a user's inbox that another process made: the user keeps it, and no
    // other inbox was made.
    std::function<void()> keepsTheInbox(tag_t user, tag_t inbox) const {
        const int inboxes = file_.committedInstances("User_Inbox");
        return [this, user, inbox, inboxes] {
            EXPECT_EQ(inAnotherProcess([user] { return std::to_string(inboxOf(user)); }), std::to_string(inbox));
            EXPECT_EQ(file_.committedInstances("User_Inbox"), inboxes);
        };
    }

    // A template open for editing here, whose step's start action holds a rule left without
    // rule handlers that this session has listed. Another process then edits the step: its
    // save drops that rule for good, and it leaves a new rule without rule handlers there.
    // Answers the step; `rules` gets both rules.
    static tag_t heldWithARuleAddedElsewhere(const char* name, std::vector<tag_t>* rules) {
        const tag_t root = writeTemplate(name)->tag();
        const tag_t step = writeTemplate("step", root, "EPMDoTaskTemplate")->tag();
        EXPECT_EQ(AOM_lock(step), 0);
        rules->push_back(emptyRule(step));
        (void)AOM_unlock(step);
        int n = 0;
        tag_t* listed = nullptr;
        EXPECT_EQ(EPM_ask_rules(step, EPM_start_action, &n, &listed), 0);
        EXPECT_EQ(n, 1);
        SM_free(listed);
        EXPECT_EQ(AOM_lock(root), 0);
        const std::string added = inAnotherProcess([step] {
            if (const int code = AOM_lock(step)) return codeAnd(code, 0);
            tag_t handler = 0;
            tag_t rule = 0;
            int code = EPM_create_rule(step, EPM_start_action, "r-x", 0, nullptr, &handler, &rule);
            if (code == 0) code = EPM_remove_rule_handler(step, rule, handler, true);
            const int unlocked = AOM_unlock(step);
            return codeAnd(code != 0 ? code : unlocked, rule);
        });
        unsigned long long rule = 0;
        EXPECT_EQ(std::sscanf(added.c_str(), "0 %llu", &rule), 1) << added;
        rules->push_back(static_cast<tag_t>(rule));
        return step;
    }

    // A row over a listing of the rules: `list` answers as text. The session holds the
    // template open, so the listing drops the rule left without rule handlers that the
    // action holds as committed, and hands out no rule.
    History rulesListed(const char* name, std::function<std::string(tag_t step)> list, std::string answer) {
        return {name, [this, list, answer] {
                    std::vector<tag_t> rules;
                    const std::string templateName = "rules " + std::to_string(++templates_);
                    const tag_t step = heldWithARuleAddedElsewhere(templateName.c_str(), &rules);
                    return Stale{[list, step] { return list(step); }, answer, [this, rules] {
                                     for (const tag_t rule : rules) EXPECT_FALSE(storedNow(rule)) << rule;
                                 }};
                }};
    }

    std::map<tag_t, std::string> who_;
    int templates_ = 0;
};

// Two profiles each want one reviewer. This session adds cat under the second and moves bob
// there too, then lists the team; another process moves bob back to the first profile. As
// committed, each profile has its reviewer: the call hands out both and deletes nothing.
TEST_F(MayWriteDecidesFromCommittedTest, ATeamMovedBackToItsProfilesElsewhereStaysWhole) {
    for (const TeamCall& call : kTeamCalls) {
        SCOPED_TRACE(call.name);
        const Level level = startLevel(call.name, {1, 1});
        const tag_t first = level.profiles.at(0);
        const tag_t second = level.profiles.at(1);
        const tag_t bob = profileSignoff(level, "bob", first);
        const tag_t cat = profileSignoff(level, "cat", second);
        ASSERT_EQ(moveToProfile(bob, second), 0) << stack();
        ASSERT_EQ(readTeam(team(level)), 0);
        ASSERT_EQ(inAnotherProcess([bob, first] { return std::to_string(moveToProfile(bob, first)); }), "0");

        const std::vector<std::string> before = committed();
        EXPECT_EQ(answer(call, level), "0 bob cat") << stack();
        EXPECT_EQ(changedSince(before), kNone);
        EXPECT_TRUE(storedNow(cat));
    }
}

// A team of bob, cat and dan under a profile wanting two, read by this session and by
// another process B before anything changes: a third process takes a reviewer off the team,
// or this session's call itself takes off the surplus; then this session asks, then B. Each
// answers as it would in that order one after the other: no signoff deleted from an old copy
// of the team, none deleted handed out, and no "instance gone".
TEST_F(MayWriteDecidesFromCommittedTest, ATeamChangedByAnotherProcessIsAnsweredAsCommitted) {
    struct Change {
        const char* name;
        const char* takenOff;  // by the third process; none: this session's call brings the team in line
        const char* answer;    // of this session's call, and of B's after it
        const char* team;      // at the end
        const char* deleted;   // the signoff gone at the end, if any
    };
    const Change changes[] = {
        {"bob taken off elsewhere", "bob", "0 cat dan", "cat dan", nullptr},
        {"dan, the surplus, taken off elsewhere", "dan", "0 bob cat", "bob cat", nullptr},
        {"the surplus deleted by this session's call", nullptr, "0 bob cat", "bob cat", "dan"},
    };
    int levels = 0;
    for (const TeamCall& call : kTeamCalls) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(call.name) + ": " + change.name);
            const Level level = startLevel(("team " + std::to_string(++levels)).c_str(), 2);
            std::map<std::string, tag_t> signoffs;
            for (const char* reviewer : {"bob", "cat", "dan"})
                signoffs[reviewer] = profileSignoff(level, reviewer, level.profile);
            const tag_t held = team(level);
            ASSERT_EQ(readTeam(held), 0);
            const std::unique_ptr<ChildProcess> b =
                waitingWithTeam(held, [this, &call, level] { return answer(call, level); });
            if (change.takenOff != nullptr) {
                const tag_t off = signoffs.at(change.takenOff);
                const std::unique_ptr<ChildProcess> c = waitingWithTeam(
                    held, [held, off] { return std::to_string(EPM_remove_attachments(held, 1, &off)); });
                c->go();
                ASSERT_EQ(c->finish(), "0");
            }
            const std::vector<std::string> beforeThisSession = committed();
            EXPECT_EQ(answer(call, level), change.answer) << stack();
            if (change.deleted == nullptr) {
                EXPECT_EQ(changedSince(beforeThisSession), kNone);
            }
            const std::vector<std::string> beforeB = committed();
            b->go();
            EXPECT_EQ(b->finish(), change.answer);
            EXPECT_EQ(changedSince(beforeB), kNone);
            EXPECT_EQ(teamAsCommitted(held), change.team);
            for (const auto& [reviewer, signoff] : signoffs)
                EXPECT_EQ(storedNow(signoff), change.deleted == nullptr || reviewer != change.deleted) << reviewer;
        }
    }
}

// The other calls that may write, each in a state that makes it write, on a copy another
// process changed: each answers and leaves the store as it would from the committed state.
// The team calls are the tests above. The rest decide from what they read again first (the
// whole process read again, the release levels, the assignment lists) or from an enquiry
// of the store (a pool made on first use, the stored definitions); the other listings of
// rules go the way of those below.
TEST_F(MayWriteDecidesFromCommittedTest, CallsOnCopiesChangedElsewhereDecideAsCommitted) {
    const auto outOfOffice = [&] {
        const tag_t user = userWithoutInbox("ooo");
        const tag_t bob = members.at("bob");
        date_s since{};
        since.year = 2000;
        const tag_t inbox = inboxMadeElsewhere("ooo", user, [user, bob, since] {
            return EPM_set_out_of_office(user, bob, since, date_s{});
        });
        return Stale{[user] {
                         tag_t delegate = 0;
                         date_s start{};
                         date_s end{};
                         const int code = EPM_ask_out_of_office(user, &delegate, &start, &end);
                         return codeAnd(code, delegate);
                     },
                     codeAnd(0, bob), keepsTheInbox(user, inbox)};
    };
    const auto subscribedPools = [&] {
        // Only the user herself asks for her pools: the login's own inbox, made elsewhere.
        const tag_t user = ann_;
        EXPECT_EQ(inboxOf(user), tag_t{0});
        const tag_t designers = pool(eng, designer);
        tag_t subscribed = designers;
        const tag_t inbox = inboxMadeElsewhere("ann", user, [user, subscribed]() mutable {
            return EPM_add_subscribed_resource_pools(user, 1, &subscribed);
        });
        return Stale{[user] {
                         int n = 0;
                         tag_t* pools = nullptr;
                         const int code = EPM_ask_subscribed_resource_pools(user, &n, &pools);
                         const tag_t first = n > 0 ? pools[0] : 0;
                         SM_free(pools);
                         return codeAnd(code, first) + " of " + std::to_string(n);
                     },
                     codeAnd(0, designers) + " of 1", keepsTheInbox(user, inbox)};
    };
#if !WF_RELEASE9
    // A user another process subscribed to a remote site's inbox; `ask` answers as text.
    const auto remoteSite = [&](const char* id, int siteId, std::function<std::string(tag_t user, tag_t site)> ask,
                                std::function<std::string(tag_t site)> answer) {
        return [this, id, siteId, ask, answer] {
            const std::string name = std::string("site-") + id;
            const std::string guid = "guid-" + name;
            tag_t site = control::create_site(siteId, name.c_str());
            control::register_remote_site(siteId, guid.c_str(), name.c_str());
            control::set_remote_inbox(guid.c_str(), id, 1);
            const tag_t user = userWithoutInbox(id);
            const tag_t inbox = inboxMadeElsewhere(
                id, user, [user, site]() mutable { return EPM_set_subscribed_remote_inboxes(user, 1, &site); });
            return Stale{[user, site, ask] { return ask(user, site); }, answer(site), keepsTheInbox(user, inbox)};
        };
    };
#endif
    // This session holds bob's signoff on a team that another process took it off: it is no
    // signoff of the process any more, and reading the process again leaves it held.
    const auto signoffTakenOff = [&] {
        const Level level = startLevel("taken off", 2);
        const tag_t bob = profileSignoff(level, "bob", level.profile);
        (void)profileSignoff(level, "cat", level.profile);
        const tag_t held = team(level);
        EXPECT_EQ(readTeam(held), 0);
        hold(bob);
        EXPECT_EQ(inAnotherProcess([held, bob] { return std::to_string(EPM_remove_attachments(held, 1, &bob)); }), "0");
        const std::vector<std::string> before = committed();
        return Stale{[job = level.job] { return std::to_string(EPM__refresh_job(job)); }, "0", [this, before, bob] {
                         EXPECT_EQ(changedSince(before), kNone);
                         EXPECT_EQ(lockAnswerElsewhere(bob), codes::kLockedByOther);
                     }};
    };
    const History histories[] = {
        rulesListed(
            "the rules of an action",
            [](tag_t step) {
                int n = 4711;
                tag_t* rules = nullptr;
                const int code = EPM_ask_rules(step, EPM_start_action, &n, &rules);
                SM_free(rules);
                return std::to_string(code) + " " + std::to_string(n);
            },
            "0 0"),
        rulesListed(
            "a rule handler found",
            [](tag_t step) {
                tag_t handler = 4711;
                const int code = EPM_find_handler(step, 2, EPM_start_action, "r-x", &handler);
                return codeAnd(code, handler);
            },
            "0 0"),
        rulesListed(
            "the rules of a template's action as a property",
            [](tag_t step) {
                int n = 4711;
                tag_t* rules = nullptr;
                const int code =
                    control::invoke_property_message(step, "start_action_rules", "PROP_ask_value_tags", &n, &rules);
                SM_free(rules);
                return std::to_string(code) + " " + std::to_string(n);
            },
            "0 0"),
        {"out of office, the inbox made elsewhere", outOfOffice},
        {"the subscribed pools, the inbox made elsewhere", subscribedPools},
#if !WF_RELEASE9
        {"the subscribed remote inboxes, the inbox made elsewhere",
         remoteSite(
             "remotes", 11,
             [](tag_t user, tag_t) {
                 int n = 0;
                 tag_t* sites = nullptr;
                 const int code = EPM_ask_subscribed_remote_inboxes(user, &n, &sites);
                 const tag_t first = n > 0 ? sites[0] : 0;
                 SM_free(sites);
                 return codeAnd(code, first) + " of " + std::to_string(n);
             },
             [](tag_t site) { return codeAnd(0, site) + " of 1"; })},
        {"a remote inbox, the inbox made elsewhere",
         remoteSite(
             "remote", 12,
             [](tag_t user, tag_t site) {
                 tag_t link = 0;
                 const int code = EPM_ask_remote_inbox(user, site, &link);
                 return std::to_string(code) + (link != 0 ? " linked" : " none");
             },
             [](tag_t) { return std::string("0 linked"); })},
#endif
        {"the process read again, a held signoff taken off elsewhere", signoffTakenOff},
    };
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        const Stale stale = history.arrange();
        if (HasFatalFailure()) return;
        control::reset_errors();
        EXPECT_EQ(stale.call(), stale.answer) << stack();
        stale.left();
    }
}

}  // namespace
