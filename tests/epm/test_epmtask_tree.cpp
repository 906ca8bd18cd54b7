// The task tree of one process: job and root, parent, children in template order,
// siblings, children by name or kind, sub-tasks by type, the route task, start
// dependencies and successors, the database's view of the children, and the template
// link.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "process_fixture.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// route (a route task)
//   review: perform (stored first), select
//   seqA; seqB (starts after seqA)
//   orTask (starts after seqA, or after d3 of another branch)
//   d1 - d2 (its only child; starts after seqA) - d3
class TaskTreeTest : public epm_test::ProcessTest {
protected:
    // Builds the template tree from the top down, because each child is written with its parent's
    // tag, then makes one process from it. The tests load their tasks from that process by name.
    void SetUp() override {
        ProcessTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the templates would be written on a half-made fixture.
        if (HasFatalFailure()) return;
        addTemplateType("EPMRouteTaskTemplate");
        EPMTaskTemplate* route = writeTemplate("route", 0, "EPMRouteTaskTemplate");
        EPMTaskTemplate* review = writeTemplate("review", route->tag(), "EPMReviewTaskTemplate");
        writeTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
        writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
        EPMTaskTemplate* seqA = writeTemplate("seqA", route->tag());
        EPMTaskTemplate* seqB = writeTemplate("seqB", route->tag());
        EPMTaskTemplate* orTask = writeTemplate("orTask", route->tag(), "EPMOrTaskTemplate");
        EPMTaskTemplate* d1 = writeTemplate("d1", route->tag());
        EPMTaskTemplate* d2 = writeTemplate("d2", d1->tag());
        EPMTaskTemplate* d3 = writeTemplate("d3", d2->tag());
        setStartPredecessors(seqB, {seqA});
        // d3 must already be written to be named here. It is no sibling of orTask, which gives the
        // dependency test a predecessor from another branch.
        setStartPredecessors(orTask, {seqA, d3});
        setStartPredecessors(d2, {seqA});
        // The map holds the process itself under "process" besides the tasks, so loops over tags
        // cover the job object too.
        tags = makeProcess(route);
        for (const auto& [name, tag] : tags) byTag[tag] = name;
        // Tag 0 stands in dependency arrays for a task outside the siblings. Without this entry
        // byTag.at(0) in namesOf would throw.
        byTag[0] = "-";
    }

    // An unknown name makes at() throw, so a misspelt task ends the test instead of loading tag 0.
    EPMTask* task(const char* name) { return loadTask(tags.at(name)); }

    // A null collection gives one entry "(null)", so it cannot pass for an empty collection, which
    // gives no entries.
    Names namesOf(const Collection* tasks) {
        Names out;
        if (tasks == nullptr) return {"(null)"};
        for (int i = 0; i < tasks->size(); ++i) out.push_back(static_cast<EPMTask*>(tasks->at(i))->name());
        return out;
    }
    // Takes over the array and frees it with SM_free, so the caller must not touch it afterwards.
    // A tag that is neither in the process nor 0 makes at() throw.
    Names namesOf(int n, tag_t* tasks) {
        Names out;
        for (int i = 0; i < n; ++i) out.push_back(byTag.at(tasks[i]));
        SM_free(tasks);
        return out;
    }
    static std::string nameOf(EPMTask* task) { return task != nullptr ? task->name() : "(none)"; }

    std::map<std::string, tag_t> tags;
    std::map<tag_t, std::string> byTag;
};

TEST_F(TaskTreeTest, ParentsAndRootOfEveryTask) {
    const struct {
        const char* task;
        const char* parent;
    } cases[] = {{"route", "(none)"}, {"review", "route"}, {"perform", "review"}, {"d3", "d2"}};
    // d3 lies three levels below the root, so its row shows that rootTask climbs the whole way
    // while parentTask stops at d2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        EPMTask* t = task(c.task);
        EXPECT_EQ(nameOf(t->parentTask()), c.parent);
        EXPECT_EQ(nameOf(t->rootTask()), "route");
        ASSERT_NE(t->parentProcess(), nullptr);
        EXPECT_EQ(t->parentProcess()->tag(), tags.at("process"));
        EXPECT_STREQ(t->jobId(), "process");
    }
    EXPECT_TRUE(control::error_codes().empty());
}

// Everything, the process object included, leaves memory first. Loading d3 alone must then bring
// back all of it, other branches as well.
TEST_F(TaskTreeTest, LoadingOneTaskLoadsItsWholeProcess) {
    std::vector<tag_t> all;
    for (const auto& [name, tag] : tags) all.push_back(tag);
    ASSERT_EQ(POM_unload_instances(static_cast<int>(all.size()), all.data()), 0);
    // Clears what was recorded up to here, so the check for an empty error list at the end
    // concerns the loading alone.
    control::reset_errors();

    EPMTask* d3 = task("d3");
    ASSERT_NE(d3, nullptr);
    for (const auto& [name, tag] : tags) {
        SCOPED_TRACE(name);
        bool loaded = false;
        ASSERT_EQ(POM_is_loaded(tag, &loaded), 0);
        EXPECT_TRUE(loaded);
    }
    // The process may leave memory while its tasks stay: they find it again.
    const tag_t process = tags.at("process");
    ASSERT_EQ(POM_unload_instances(1, &process), 0);
    // d3 is the same pointer as before the unloading of the process. Both the root and the job id
    // must still be reachable from it.
    EXPECT_EQ(nameOf(d3->rootTask()), "route");
    EXPECT_STREQ(d3->jobId(), "process");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TaskTreeTest, ChildrenComeInTemplateOrder) {
    const struct {
        const char* task;
        Names children;
    } cases[] = {
        {"route", {"review", "seqA", "seqB", "orTask", "d1"}},
        // The select-signoff child comes first although the perform-signoff one was made first.
        {"review", {"select", "perform"}},
        {"d2", {"d3"}},
        {"d3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        EPMTask* t = task(c.task);
        EXPECT_EQ(namesOf(t->subTasks()), c.children);
        EXPECT_EQ(t->isALeaf(), c.children.empty());
    }
    EXPECT_EQ(task("review")->isReleaseLevel(), 1);
    EXPECT_EQ(task("route")->isReleaseLevel(), 0);

    // A task is not among its own siblings: route has five children and seqA gets the other four.
    Collection siblings;
    ASSERT_TRUE(task("seqA")->getSiblingTasks(siblings).ok());
    EXPECT_EQ(namesOf(&siblings), (Names{"review", "seqB", "orTask", "d1"}));
    // The collection still holds four names from the call above, so an empty result shows that the
    // call clears it even for a root without siblings.
    ASSERT_TRUE(task("route")->getSiblingTasks(siblings).ok());
    EXPECT_EQ(namesOf(&siblings), Names{});
}

TEST_F(TaskTreeTest, ChildrenByNameKindOrType) {
    EPMTask* review = task("review");
    const struct {
        const char* name;
        const char* found;
    } byName[] = {
        {"perform-signoffs", "perform"}, {"select-signoff-team", "select"}, {"perform", "perform"},
        {"Perform", "(none)"},           {"EPMPerformSignoffTask", "(none)"},
    };
    // subTask takes either the kind, such as "perform-signoffs", or the exact object name. Case
    // matters, and a type name finds nothing.
    for (const auto& c : byName) EXPECT_EQ(nameOf(review->subTask(c.name)), c.found) << c.name;

    const struct {
        const char* task;
        const char* type;
        const char* found;
    } byType[] = {
        {"review", "EPMSelectSignoffTask", "select"},
        {"review", "EPMPerformSignoffTask", "perform"},
        {"review", "perform-signoffs", "(none)"},
        {"seqA", "EPMSelectSignoffTask", "(none)"},
    };
    for (const auto& c : byType) {
        // The invalid pointer proves that the output is written: a search that finds nothing must
        // still set it to null, and it succeeds all the same.
        EPMTask* found = reinterpret_cast<EPMTask*>(0x1);
        EXPECT_TRUE(task(c.task)->getSubTask(c.type, &found).ok()) << c.type;
        EXPECT_EQ(nameOf(found), c.found) << c.task << " " << c.type;
    }
    EXPECT_TRUE(control::error_codes().empty());
}

// perform reaches route in two steps, through review, and d2 through d1. d3 would need three steps
// (d2, d1, route), so it gets none, although route is its root.
TEST_F(TaskTreeTest, RouteTaskIsLookedForTwoLevelsUpAtMost) {
    const struct {
        const char* task;
        const char* route;
    } cases[] = {{"route", "route"}, {"review", "route"}, {"perform", "route"}, {"d2", "route"}, {"d3", "(none)"}};
    for (const auto& c : cases) EXPECT_EQ(nameOf(task(c.task)->getRouteTask()), c.route) << c.task;
    EXPECT_TRUE(task("route")->isRouteTask());
    EXPECT_FALSE(task("review")->isRouteTask());
}

TEST_F(TaskTreeTest, StartDependenciesAmongSiblings) {
    const struct {
        const char* task;
        Names predecessors;
        Names successors;
    } cases[] = {
        // A predecessor outside the siblings holds 0 at its place, a successor likewise.
        {"orTask", {"seqA", "-"}, {}},
        {"seqA", {}, {"seqB", "orTask", "-"}},
        {"seqB", {"seqA"}, {}},
        // The only child of its parent waits for nobody.
        {"d2", {}, {}},
        {"route", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        EPMTask* t = task(c.task);
        // Values no call would return, so that a count of 0 and a null array can come from nothing
        // but the call itself.
        int n = -1;
        tag_t* found = reinterpret_cast<tag_t*>(0x1);
        ASSERT_TRUE(t->askDependencies(&n, &found).ok());
        // No predecessor: no array at all.
        if (c.predecessors.empty()) {
            EXPECT_EQ(found, nullptr);
        }
        // namesOf frees the array here, which leaves found free for the successors below. With a
        // count of 0 it reads no element.
        EXPECT_EQ(namesOf(n, found), c.predecessors);

        n = -1;
        // Null this time, because the call is expected to put an array here even for a count of 0.
        found = nullptr;
        ASSERT_TRUE(t->getSuccessors(&n, &found).ok());
        // The successors come in an array even when there are none.
        EXPECT_NE(found, nullptr);
        // For seqA the third entry is d2: it starts after seqA but is a child of d1, so its place
        // holds 0 and reads "-".
        EXPECT_EQ(namesOf(n, found), c.successors);
    }
    EXPECT_EQ(nameOf(task("seqB")->previousTask()), "seqA");
    EXPECT_EQ(nameOf(task("seqA")->previousTask()), "(none)");
    // nextTask gives null although getSuccessors has just listed three entries for seqA, so the
    // two cannot stand in for one another.
    EXPECT_EQ(task("seqA")->nextTask(), nullptr);

    int result = -1;
    ASSERT_TRUE(EPMTask::askTaskResultDependency(tags.at("seqB"), tags.at("seqA"), &result).ok());
    EXPECT_EQ(result, 2);
    result = -1;
    // seqB does not depend on d1. The call still succeeds and result reads -1 as before, so
    // success alone does not tell that a dependency exists.
    ASSERT_TRUE(EPMTask::askTaskResultDependency(tags.at("seqB"), tags.at("d1"), &result).ok());
    EXPECT_EQ(result, -1);
}

TEST_F(TaskTreeTest, DatabaseSeesChildrenAddedAfterTheyWereKept) {
    EPMTask* route = task("route");
    // This first call makes route keep its five children. It has to come before the new task is
    // stored, or the kept list would contain that one too.
    ASSERT_EQ(namesOf(route->subTasks()).size(), 5u);
    // Stored straight as a record with a name and a parent link, without telling the loaded route
    // object.
    const tag_t late = epm_test::stored_instance(EPMTask::kClassName,
                                                 {{"object_name", "late"}, {"parent_task", nullptr, tags.at("route")}});
    // The kept children stay as they were found.
    EXPECT_EQ(namesOf(route->subTasks()).size(), 5u);
    Collection* fromDatabase = nullptr;
    // The collection belongs to the caller, who deletes it. The late task comes after the five
    // made from templates.
    ASSERT_TRUE(route->taskInBoxGetSubTasks(fromDatabase).ok());
    ASSERT_NE(fromDatabase, nullptr);
    EXPECT_EQ(namesOf(fromDatabase), (Names{"review", "seqA", "seqB", "orTask", "d1", "late"}));
    delete fromDatabase;
    ASSERT_TRUE(task("d3")->taskInBoxGetSubTasks(fromDatabase).ok());
    // A leaf gets an empty collection and not a null pointer, and that one has to be deleted as
    // well.
    EXPECT_EQ(fromDatabase->size(), 0);
    delete fromDatabase;
    (void)late;
}

TEST_F(TaskTreeTest, TemplateLinkAndParentRestoredFromTheTemplates) {
    EPMTask* d3 = task("d3");
    EPMTaskTemplate* made = nullptr;
    ASSERT_TRUE(d3->getTaskTemplate(made).ok());
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name(), "d3");
    Tag madeTag;
    // The overload for a Tag must name the same template as the one that hands out the loaded
    // object.
    ASSERT_TRUE(d3->getTaskTemplate(madeTag).ok());
    EXPECT_EQ(madeTag, made->tag());

    Collection templates;
    ASSERT_TRUE(task("review")->getSubTaskTemplates(templates).ok());
    EXPECT_EQ(names(templates), (Names{"select", "perform"}));

    // A lost parent link is found again through the templates.
    ASSERT_TRUE(d3->lock(0).ok());
    // With an argument parentTask sets the link, without one it reads it. The change is made
    // between lock and unlock and is not saved in this test.
    ASSERT_TRUE(d3->parentTask(tag_t{0}).ok());
    EXPECT_EQ(d3->parentTask(), nullptr);
    // The template of d3 has the template of d2 as its parent, which is enough to lead back to the
    // task d2.
    ASSERT_TRUE(d3->restoreParentTask().ok());
    EXPECT_EQ(nameOf(d3->parentTask()), "d2");
    ASSERT_TRUE(d3->unlock().ok());
}

TEST_F(TaskTreeTest, TaskWithoutTemplateBreaksTheProcessLookup) {
    // A task whose template is gone from its record: the process cannot tell its tasks.
    EPMTask* seqA = task("seqA");
    ASSERT_TRUE(seqA->lock(0).ok());
    ASSERT_TRUE(seqA->setTaskTemplate(0).ok());
    ASSERT_TRUE(seqA->save().ok());
    ASSERT_TRUE(seqA->unlock().ok());
    // The process leaves memory so that the lookup below starts from the stored records, where
    // seqA now has no template.
    epm_test::drop_from_memory({tags.at("process")});
    control::reset_errors();
    control::reset_journal();
    control::set_journalling(true);
    EPMTask* found = reinterpret_cast<EPMTask*>(0x1);
    EPMTaskTemplate* d1Template = nullptr;
    // The task looked for is d1, whose own template is intact. The lookup fails all the same,
    // because one task without a template spoils it for the whole process.
    ASSERT_TRUE(task("d1")->getTaskTemplate(d1Template).ok());
    EXPECT_FALSE(loadJob(tags.at("process"))->task(d1Template->tag(), found).ok());
    control::set_journalling(false);
    // The failed lookup must overwrite the invalid pointer with null, so a caller never sees a
    // stale value.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(epm_test::last_code(), EPM_internal_error);
    EXPECT_EQ(journalled("EPMJob::task", "taskName"), "NO_NAME");
    EXPECT_EQ(journalled("EPMJob::task"), "33001");
}

}  // namespace
