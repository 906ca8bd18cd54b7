// A process that dies in the middle of an action: the approval that completes a review
// (the step, the review and the process complete with it), the completion of a last
// sibling, a process creation and a deletion are cut off before their transaction, inside
// it and at its commit. Opened again, the store holds the process exactly as before the
// action or exactly as after it, its audit file with it, and the action given again
// reaches the state of a clean run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/aom.h"
#include "synced_review_fixture.h"

namespace {

namespace control = platform::control;

// Where a child is cut off in an action. Past its first mark every store call of these
// actions falls inside their one transaction, so a cut at one of them leaves the store as
// a cut at any other does; the cuts stand where what the action did so far differs: at its
// first mark, before the transaction begins (a deletion holds the process's lock by then);
// at its first lock and its first save; and at each commit until it runs through. At the
// first commit every object, lock row and audit record of the action is written and none
// is kept yet; a second commit, were an action to make one, would find the first one's
// work kept alone.
struct Cut {
    const char* store;
    int nth;
};
constexpr Cut kCuts[] = {{"markpoint", 1}, {"lock", 1}, {"save", 1}, {"commit", 1}, {"commit", 2}, {"commit", 3}};

bool isCommit(const Cut& cut) { return std::string(cut.store) == "commit"; }
std::string label(const Cut& cut) { return std::string(cut.store) + " call " + std::to_string(cut.nth); }

class ActionCrashTest : public epm_test::SyncedReviewTest {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        proc_ = proc->tag();
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
        control::reset_errors();
    }

    // The states of the process's tasks and the reviewer's decision, as stored.
    std::vector<int> stored(const std::map<std::string, tag_t>& tasks) {
        std::vector<int> out;
        for (const char* name : {"proc", "review", "select-signoff-team", "perform-signoffs"})
            out.push_back(loadTask(tasks.at(name))->getState());
        for (const tag_t held : signoffsOf(tasks.at("perform-signoffs"))) out.push_back(signoff(held)->decision());
        return out;
    }

    static int approve(const std::map<std::string, tag_t>& tasks, tag_t member) {
        return EPM_set_decision(tasks.at("perform-signoffs"), member, 'Y', "", true);
    }

    // A new process of the template; by tag, since the store is opened again between runs.
    tag_t newProcess(const char* name) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(proc_).object(EPMTaskTemplate::kClassName, &object).ok());
        return createProcess(dynamic_cast<EPMTaskTemplate*>(object), name);
    }

    // The stored processes.
    static std::vector<tag_t> jobs() {
        TagList found;
        EXPECT_TRUE(POMObject::extent(EPMJob::kClassName, found).ok());
        return found.tags();
    }

    // What a process looks like from outside: its tasks' states by name and the actions
    // its audit file records.
    static std::pair<std::map<std::string, int>, std::vector<std::string>> shape(tag_t process) {
        return {statesOf(tasksOf(process)), auditRecords(process)};
    }

    // Runs `act` in a child that dies at the cut, as a killed process does (no clean-up),
    // or does `atCall` there; then opens the store again here. "finished" when the action
    // ran to its end first.
    static std::string cutOff(const Cut& cut, const std::function<int()>& act,
                              const std::function<void()>& atCall = [] { ::_exit(0); }) {
        epm_test::ChildProcess child;
        child.start(
            [] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
            },
            [&] {
                control::at_store_call(cut.store, cut.nth, atCall);
                const int code = act();
                return code == 0 ? std::string("finished") : "answered " + std::to_string(code);
            });
        const std::string report = child.finish();
        EXPECT_EQ(control::reopen_store(), 0);
        EXPECT_EQ(control::log_in_as("ann"), 0);
        control::reset_errors();
        return report;
    }

    tag_t proc_ = 0;
    epm_test::StoreFile file_;
};

TEST_F(ActionCrashTest, AnApprovalCutOffAnywhereLeavesTheProcessBeforeOrAfter) {
    // The clean run, to compare with.
    const auto reference = tasksOf(newProcess("reference"));
    const std::vector<int> before = stored(reference);
    ASSERT_EQ(approve(reference, members.at("bob")), 0);
    const std::vector<int> after = stored(reference);
    ASSERT_NE(before, after);
    ASSERT_EQ(after[0], EPM_completed);
    const std::vector<std::string> recordsAfter = auditRecords(reference.at("process"));

    int cutBefore = 0;
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(label(cut));
        const auto tasks = tasksOf(newProcess("cut"));
        ASSERT_EQ(stored(tasks), before);
        const std::vector<std::string> recordsBefore = auditRecords(tasks.at("process"));
        const tag_t bob = members.at("bob");
        const std::string report = cutOff(cut, [&] { return approve(tasks, bob); });
        const std::vector<int> now = stored(tasks);
        if (report == "finished") {
            // The action has fewer calls of this kind.
            EXPECT_EQ(now, after);
            if (isCommit(cut)) break;
            continue;
        }
        EXPECT_EQ(report, "");
        EXPECT_TRUE(now == before || now == after) << "half way";
        // The audit file holds exactly the records of what was kept.
        EXPECT_EQ(auditRecords(tasks.at("process")), now == before ? recordsBefore : recordsAfter);
        if (now != before) continue;
        ++cutBefore;
        control::reset_errors();
        // Given again, the approval ends as a clean run does.
        EXPECT_EQ(approve(tasks, bob), 0);
        EXPECT_EQ(stored(tasks), after);
    }
    EXPECT_GT(cutBefore, 2);
}

// The completion of the last sibling (the parent completes with it), cut off the same way.
TEST_F(ActionCrashTest, TheLastSiblingCutOffAnywhereLeavesTheParentBeforeOrAfter) {
    addTemplateType("EPMDoTaskTemplate");
    EPMTaskTemplate* join = writeTemplate("Join");
    for (const char* name : {"A", "B"}) {
        addRule(writeTemplate(name, join->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
    }
    const tag_t joinTag = join->tag();
    // A process whose A is complete and whose B waits to be completed.
    const auto prepared = [&](const char* name) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(joinTag).object(EPMTaskTemplate::kClassName, &object).ok());
        epm_test::hold_released() = false;
        const auto tasks = tasksOf(createProcess(dynamic_cast<EPMTaskTemplate*>(object), name));
        epm_test::hold_released() = true;
        EXPECT_EQ(EPM_trigger_action(tasks.at("A"), EPM_complete_action, ""), 0);
        return tasks;
    };
    const auto states = [](const std::map<std::string, tag_t>& tasks) {
        std::vector<int> out;
        for (const char* name : {"Join", "A", "B"}) out.push_back(loadTask(tasks.at(name))->getState());
        return out;
    };
    const auto completeB = [](const std::map<std::string, tag_t>& tasks) {
        return EPM_trigger_action(tasks.at("B"), EPM_complete_action, "");
    };
    const auto reference = prepared("reference");
    const std::vector<int> before = states(reference);
    ASSERT_EQ(completeB(reference), 0);
    const std::vector<int> after = states(reference);
    ASSERT_EQ(after, (std::vector<int>{EPM_completed, EPM_completed, EPM_completed}));

    int cutBefore = 0;
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(label(cut));
        const auto tasks = prepared("cut");
        ASSERT_EQ(states(tasks), before);
        const std::string report = cutOff(cut, [&] { return completeB(tasks); });
        const std::vector<int> now = states(tasks);
        if (report == "finished") {
            EXPECT_EQ(now, after);
            if (isCommit(cut)) break;
            continue;
        }
        EXPECT_EQ(report, "");
        EXPECT_TRUE(now == before || now == after) << "half way";
        if (now != before) continue;
        ++cutBefore;
        control::reset_errors();
        EXPECT_EQ(completeB(tasks), 0);
        EXPECT_EQ(states(tasks), after);
    }
    EXPECT_GT(cutBefore, 2);
}

// Killed after the approval committed, before its records reached the audit file: the
// records the store kept for the file are written at the next open, once each.
TEST_F(ActionCrashTest, AuditRecordsOfACommittedActionReachTheFileAfterACrash) {
    const auto reference = tasksOf(newProcess("reference"));
    ASSERT_EQ(approve(reference, members.at("bob")), 0);
    const auto clean = shape(reference.at("process"));

    const auto tasks = tasksOf(newProcess("cut"));
    const tag_t bob = members.at("bob");
    // The first mark is the action's transaction; once it is open, the child arranges to
    // die as the first thing after its commit.
    const std::string report = cutOff(
        {"markpoint", 2}, [&] { return approve(tasks, bob); },
        [] { platform::store::after_commit([] { ::_exit(0); }); });
    EXPECT_EQ(report, "");
    EXPECT_EQ(shape(tasks.at("process")), clean);
}

// A creation cut off anywhere leaves no process at all (the store row for row as before,
// and no audit file on disk), or a whole one as a clean creation makes it.
TEST_F(ActionCrashTest, ACreationCutOffAnywhereLeavesNoProcessOrAWholeOne) {
    const tag_t processTemplate = proc_;
    const auto create = [processTemplate] {
        tag_t made = 0;
        return EPM_create_process("cut", "", processTemplate, 0, nullptr, nullptr, &made);
    };
    const tag_t reference = newProcess("reference");
    const auto clean = shape(reference);

    int cutBefore = 0;
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(label(cut));
        const std::vector<tag_t> known = jobs();
        const std::vector<std::string> rows = file_.committedRows();
        const std::vector<std::string> onDisk = files();
        const std::string report = cutOff(cut, create);
        std::vector<tag_t> made;
        for (const tag_t job : jobs()) {
            if (std::find(known.begin(), known.end(), job) == known.end()) made.push_back(job);
        }
        if (report == "finished") {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(shape(made[0]), clean);
            if (isCommit(cut)) break;
            continue;
        }
        EXPECT_EQ(report, "");
        if (!made.empty()) {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(shape(made[0]), clean);
            continue;
        }
        ++cutBefore;
        EXPECT_EQ(file_.committedRows(), rows);
        EXPECT_EQ(files(), onDisk) << "an audit file without its process";
        // Made again, the process is what a clean creation makes.
        ASSERT_EQ(create(), 0);
        made.clear();
        for (const tag_t job : jobs()) {
            if (std::find(known.begin(), known.end(), job) == known.end()) made.push_back(job);
        }
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(shape(made[0]), clean);
    }
    EXPECT_GT(cutBefore, 2);
}

// A deletion cut off anywhere leaves the whole process (row for row, audit file included)
// or nothing of it; deleted again, nothing of it stays.
TEST_F(ActionCrashTest, ADeletionCutOffAnywhereLeavesTheWholeProcessOrNothingOfIt) {
    // How many processes, tasks, signoffs and files the store holds.
    const auto counts = [this] {
        std::vector<int> out;
        for (const char* cls : {EPMJob::kClassName, EPMTask::kClassName, Signoff::kClassName, "ZelkFile"})
            out.push_back(instancesOf(cls));
        return out;
    };
    // A released template stays when its processes go.
    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(proc_).object(EPMTaskTemplate::kClassName, &loaded).ok());
    ASSERT_TRUE(dynamic_cast<EPMTaskTemplate*>(loaded)->setStage(READY).ok());
    const std::vector<int> countsWithout = counts();
    const std::vector<std::string> filesWithout = files();
    const tag_t reference = newProcess("reference");
    ASSERT_NE(files(), filesWithout);
    ASSERT_EQ(AOM_delete(reference), 0);
    ASSERT_EQ(counts(), countsWithout);
    ASSERT_EQ(files(), filesWithout);

    int cutBefore = 0;
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(label(cut));
        const tag_t process = newProcess("cut");
        std::vector<tag_t> parts;
        for (const auto& [name, tag] : tasksOf(process)) parts.push_back(tag);
        const std::vector<std::string> rowsWith = file_.committedRows();
        const std::vector<std::string> filesWith = files();
        const std::string report = cutOff(cut, [process] { return AOM_delete(process); });
        if (report != "finished") {
            EXPECT_EQ(report, "");
        }
        if (file_.committedRows() == rowsWith) {
            EXPECT_NE(report, "finished");
            EXPECT_EQ(files(), filesWith);
            ++cutBefore;
            // Also when the dead child held the process's lock.
            ASSERT_EQ(AOM_delete(process), 0);
        }
        EXPECT_EQ(counts(), countsWithout) << "half way";
        EXPECT_EQ(files(), filesWithout);
        for (const tag_t part : parts) {
            bool exists = true;
            ASSERT_EQ(POM_instance_exists(part, &exists), 0);
            EXPECT_FALSE(exists) << part;
        }
        if (report == "finished" && isCommit(cut)) break;
    }
    EXPECT_GT(cutBefore, 2);
}

}  // namespace
