// The users who have viewed a task: each once, passed on to the steps that stand for the
// task in an inbox, counted off the new tasks of the viewer's own inbox only, written
// without touching the task's last-modified date, and cleared again when the task comes
// back to someone (assigned, taken over by a surrogate, delegated, resumed, demoted).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inbox_fixture.h"
#include "platform/control/clock.h"
#include "platform/control/types.h"
#include "platform/libobjstore/objstore.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

Tags viewers_of(EPMTask* task) {
    TagList list;
    EXPECT_TRUE(task->getViewedBy(list).ok());
    return list.tags();
}

int maintenance() {
    int on = -1;
    char* text = nullptr;
    EXPECT_EQ(POM_ask_env_info(POM_env_last_mod_date, &on, &text), 0);
    SM_free(text);
    return on;
}

date_s stored_date(EPMTask* task) {
    EXPECT_TRUE(task->refresh(0, 0).ok());
    date_s date{};
    EXPECT_TRUE(task->askDateLastModified(&date).ok());
    return date;
}

class ViewedByTest : public epm_test::InboxTest {
protected:
    // A step of a review level by the level's name.
    EPMTask* step(const char* level, const char* kind) { return task(level)->subTask(kind); }

    // proc - work, whose completion waits: started and ann's to perform.
    void heldWork() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        run(proc);
    }

    // proc - review, its team chosen at once (bob and cat, perform step started) or left
    // open for a profile nobody fills (team step started).
    void review(bool teamChosen) {
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        if (teamChosen)
            addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
        else
            waitForAReviewer(level.select);
        run(proc);
    }

    // proc - route - (review, acknowledge), each a review level; the route waits.
    void route() {
        addTemplateType("EPMRouteTaskTemplate");
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* r = writeTemplate("route", proc->tag(), "EPMRouteTaskTemplate");
        addRule(r, EPM_start_action, "test-hold");
        (void)reviewLevel(r, "review");
        (void)reviewLevel(r, "acknowledge", "EPMAcknowledgeTaskTemplate");
        run(proc);
    }

    void run(EPMTaskTemplate* root) {
        const tag_t process = createProcess(root);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

    static void setViewers(EPMTask* task, Tags viewers) {
        ASSERT_TRUE(task->setViewedBy(static_cast<int>(viewers.size()), viewers.data()).ok());
    }

    // The login's "viewed_by_me" set as a client sets it.
    static status_t property(EPMTask* task, int viewed) {
        const int code = control::invoke_property_message(task->tag(), "viewed_by_me", "PROP_set_value_logical", viewed);
        return code == 0 ? status_t::OK : status_t::NOT_OK;
    }

    // A change of the task as its callers make it: locked, changed, saved, released.
    static status_t underLock(EPMTask* task, const std::function<status_t()>& change) {
        if (!task->lock(0).ok()) return status_t::NOT_OK;
        status_t result = change();
        if (result.ok()) result = task->save();
        return result.ok() ? task->unlock() : result;
    }

};

// Viewing a task counts it off the viewer's new tasks once, however often it is viewed,
// and leaves the counts of everybody else holding it; removing the viewer counts it again.
TEST_F(ViewedByTest, AViewerCountsOnlyInTheirOwnInbox) {
    heldWork();
    const tag_t bob = users["bob"];
    ASSERT_GE(performFolder(bob)->insertWrapped(tasks_.at("work")), 0);
#if !WF_RELEASE9
    // A pool's folder is viewed by whoever is logged in, ann here, and keeps no count.
    ASSERT_GE(performFolder(pool(eng, designer))->insertWrapped(tasks_.at("work")), 0);
#endif
    const int annBefore = newTasks(ann_);
    const int bobBefore = newTasks(bob);
    EPMTask* work = task("work");

    const struct {
        const char* label;
        bool add;
        Tags viewers;
        int annCount;
    } steps[] = {
        {"viewed", true, {ann_}, annBefore - 1},
        {"viewed again", true, {ann_}, annBefore - 1},
        {"no longer viewed", false, {}, annBefore},
        {"removed again", false, {}, annBefore},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE((s.add ? work->addViewedBy(ann_) : work->removeViewedBy(ann_)).ok());
        EXPECT_EQ(viewers_of(work), s.viewers);
        bool viewed = !s.add;
        EXPECT_TRUE(work->isViewedByMe(ann_, &viewed).ok());
        EXPECT_EQ(viewed, s.add);
        EXPECT_EQ(newTasks(ann_), s.annCount);
        EXPECT_EQ(newTasks(bob), bobBefore);
    }
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
}

// A route is viewed with its levels and their team steps, whatever state those are in.
TEST_F(ViewedByTest, ARouteIsViewedWithItsLevelsAndTheirTeamSteps) {
    route();
    const tag_t bob = users["bob"];
    ASSERT_TRUE(task("route")->addViewedBy(bob).ok());
    for (const char* level : {"review", "acknowledge"}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(viewers_of(task(level)), Tags{bob});
        EXPECT_EQ(viewers_of(step(level, "select-signoff-team")), Tags{bob});
        EXPECT_EQ(viewers_of(step(level, "perform-signoffs")), Tags{});
    }
    EXPECT_EQ(viewers_of(task("proc")), Tags{});
}

// Outside a route, a review passes its viewer to the step that is under way: the team
// step while the team is chosen, the perform step once it is.
TEST_F(ViewedByTest, AReviewPassesItsViewerToTheStepUnderWay) {
    const struct {
        const char* label;
        bool teamChosen;
        const char* viewed;
        const char* notViewed;
    } cases[] = {
        {"team open", false, "select-signoff-team", "perform-signoffs"},
        {"team chosen", true, "perform-signoffs", "select-signoff-team"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        review(c.teamChosen);
        ASSERT_TRUE(task("review")->addViewedBy(ann_).ok());
        EXPECT_EQ(viewers_of(step("review", c.viewed)), Tags{ann_});
        EXPECT_EQ(viewers_of(step("review", c.notViewed)), Tags{});
    }
}

// Viewing is no change of the task: its date stays, and so does the maintenance switch,
// whichever way it was set, the steps viewed with it included.
TEST_F(ViewedByTest, ViewingKeepsTheLastModifiedDates) {
    route();
    for (const int maintained : {1, 0}) {
        SCOPED_TRACE(maintained);
        const tag_t viewer = users[maintained == 1 ? "bob" : "cat"];
        control::fix_clock(1'700'000'000 + maintained * 86'400);
        const date_s routeBefore = stored_date(task("route"));
        const date_s stepBefore = stored_date(step("review", "select-signoff-team"));
        control::advance_clock(3600);
        ASSERT_EQ(POM_set_env_info(POM_env_last_mod_date, maintained), 0);
        ASSERT_TRUE(task("route")->addViewedBy(viewer).ok());
        ASSERT_TRUE(task("route")->removeViewedBy(viewer).ok());
        EXPECT_EQ(maintenance(), maintained);
        ASSERT_EQ(POM_set_env_info(POM_env_last_mod_date, 1), 0);
        EXPECT_EQ(stored_date(task("route")), routeBefore);
        EXPECT_EQ(stored_date(step("review", "select-signoff-team")), stepBefore);
        bool viewed = false;
        EXPECT_TRUE(step("review", "select-signoff-team")->isViewedByMe(viewer, &viewed).ok());
        EXPECT_TRUE(viewed) << "stored";
    }
}

#if !WF_RELEASE9
TEST_F(ViewedByTest, ClearingTheRootClearsEveryTask) {
    route();
    TagList all;
    ASSERT_TRUE(loadJob(tasks_.at("process"))->allTasks(all).ok());
    ASSERT_GT(all.size(), 5);
    for (const tag_t each : all.tags()) setViewers(loadTask(each), {ann_, users["bob"]});
    ASSERT_TRUE(task("proc")->clearViewedByForSubTasks().ok());
    for (const tag_t each : all.tags()) EXPECT_EQ(viewers_of(loadTask(each)), Tags{}) << loadTask(each)->name();
}
#endif

// The operations that give a task back to someone take that someone's mark (or every
// mark), so that it counts as new again; performing it marks the performer, and a client
// marks or unmarks the login through "viewed_by_me".
TEST_F(ViewedByTest, MarksFollowWhoTheTaskIsFor) {
    const struct {
        const char* label;
        std::function<status_t(EPMTask*)> operation;
        std::vector<const char*> before;
        std::vector<const char*> after;
    } cases[] = {
        {"performed by ann",
         [](EPMTask* t) {
             return EPM_trigger_action(t->tag(), EPM_perform_action, "") == 0 ? status_t::OK : status_t::NOT_OK;
         },
         {"bob"},
         {"bob", "ann"}},
        {"marked viewed by the login",
         [](EPMTask* t) { return property(t, 1); },
         {"bob"},
         {"bob", "ann"}},
        {"marked unviewed by the login", [](EPMTask* t) { return property(t, 0); }, {"ann", "bob"}, {"bob"}},
        {"assigned to bob",
         [this](EPMTask* t) { return underLock(t, [&] { return t->assignResponsibility(users["bob"]); }); },
         {"ann", "bob"},
         {"ann"}},
#if !WF_RELEASE9
        {"bob its surrogate",
         [this](EPMTask* t) { return underLock(t, [&] { return t->assignActiveSurrogate(users["bob"]); }); },
         {"ann", "bob"},
         {"ann"}},
#endif
        {"bob's signoff delegated to dan",
         [this](EPMTask* t) {
             return t->updateDelegatedSignoffTaskPlacement(SIGNOFF_group_member, users["bob"], SIGNOFF_group_member,
                                                           users["dan"]);
         },
         {"dan", "cat"},
         {"cat"}},
        {"suspended and resumed",
         [](EPMTask* t) {
             const bool done = EPM_trigger_action(t->tag(), EPM_suspend_action, "") == 0 &&
                               EPM_trigger_action(t->tag(), EPM_resume_action, "") == 0;
             return done ? status_t::OK : status_t::NOT_OK;
         },
         {"ann", "bob"},
         {}},
        {"demoted", [](EPMTask* t) { return t->demote(EPM_started, "again"); }, {"ann", "bob"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        review(true);
        EPMTask* perform = step("review", "perform-signoffs");
        ASSERT_EQ(perform->getState(), EPM_started);
        Tags before;
        for (const char* user : c.before) before.push_back(users[user]);
        setViewers(perform, before);
        ASSERT_TRUE(c.operation(perform).ok()) << testing::PrintToString(control::error_codes());
        Tags after;
        for (const char* user : c.after) after.push_back(users[user]);
        EXPECT_EQ(viewers_of(perform), after);
    }
}

}  // namespace
