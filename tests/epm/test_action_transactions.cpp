// An action is one transaction of the store: when the store fails anywhere in it (a lock,
// a save, a load, a re-read, a markpoint or an allocation), the call fails with the store's code, the
// store is row for row as before, nothing stays locked, no markpoint stays open and the
// login holds no privilege the call took; the same call again then gives the result of a
// clean run.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/include/epmjob.h"
#include "failed_call_fixture.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "synced_review_fixture.h"

namespace {

namespace control = platform::control;
using States = std::map<std::string, int>;

constexpr int kStoreCode = platform::codes::kStoreFailure;

class ActionTransactionTest : public epm_test::SyncedReviewTest {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        addTemplateType("EPMDoTaskTemplate");
        // proc - review (select-signoff-team, perform-signoffs), one approval completes it.
        proc_ = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc_);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
        // Join - A, B, C: A and B started with the process and held until the test lets
        // them go; C starts (and completes) after both.
        join_ = writeTemplate("Join");
        std::vector<EPMTaskTemplate*> held;
        for (const char* name : {"A", "B"}) {
            held.push_back(writeTemplate(name, join_->tag(), "EPMDoTaskTemplate"));
            addRule(held.back(), EPM_complete_action, "test-hold");
        }
        precede(writeTemplate("C", join_->tag(), "EPMDoTaskTemplate"), held);
        // Rel - work: its completion makes a status and gives it to the targets.
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        rel_ = writeTemplate("Rel");
        EPMTaskTemplate* work = writeTemplate("work", rel_->tag(), "EPMDoTaskTemplate");
        addRule(work, EPM_complete_action, "test-hold");
        addHandler(work, EPM_complete_action, "create-status", {"Released"});
        addHandler(work, EPM_complete_action, "add-status");
        // Later - L: L's start is held, so the process waits for somebody to start it.
        later_ = writeTemplate("Later");
        EPMTaskTemplate* waiting = writeTemplate("L", later_->tag(), "EPMDoTaskTemplate");
        addRule(waiting, EPM_start_action, "test-hold");
        item_ = item("ITEM-1");
        control::reset_errors();
    }

    // The states of a process's tasks by name, and its target count; and the accessors the
    // store holds, which an access check makes on first use.
    States summary(tag_t process) const {
        States out{{"stored accessors", file_.committedInstances("AM_accessor")}};
        bool exists = false;
        EXPECT_EQ(POM_instance_exists(process, &exists), 0);
        if (!exists) {
            out["deleted"] = 1;
            return out;
        }
        for (const auto& [name, task] : tasksOf(process)) {
            if (name == "process") continue;
            out[name] = loadTask(task)->getState();
            out[name + " locked"] = lockedByAnyone(task) ? 1 : 0;
        }
        const auto tasks = tasksOf(process);
        auto root = tasks.find("Join");
        if (root == tasks.end()) root = tasks.find("proc");
        if (root == tasks.end()) root = tasks.find("Rel");
        if (root == tasks.end()) root = tasks.find("Later");
        if (root == tasks.end()) root = tasks.find("Fresh");
        int n = 0;
        tag_t* targets = nullptr;
        if (root != tasks.end() && EPM_ask_attachments(root->second, EPM_target_attachment, &n, &targets) == 0)
            SM_free(targets);
        out["targets"] = n;
        // The sub-tasks the session sees under the root task.
        int children = -1;
        tag_t* subTasks = nullptr;
        if (root != tasks.end() && EPM_ask_sub_tasks(root->second, &children, &subTasks) == 0) SM_free(subTasks);
        out["sub-tasks"] = children;
        return out;
    }

    // Whether the session still has a markpoint open: no other session can start then.
    static bool markpointOpen() {
        const int here = control::current_session();
        const int other = control::start_session("probe");
        if (other == 0) return true;
        EXPECT_TRUE(control::switch_session(here));
        EXPECT_TRUE(control::end_session(other));
        return false;
    }

    // One process operation: `prepare` makes what it acts on (its process, 0 for none),
    // `act` is the exported call. The fault a run aims at is armed by arm(), right before
    // the exported call: the test's own look-ups allocate too.
    struct Operation {
        const char* label = "";
        std::function<tag_t()> prepare;
        std::function<int(tag_t)> act;
    };

    void arm() {
        if (!arm_) return;
        arm_();
        arm_ = nullptr;
    }

    std::vector<Operation> operations() {
        // The task of that name, the fault armed once it is found.
        const auto task = [this](tag_t process, const char* name) {
            const tag_t found = tasksOf(process).at(name);
            arm();
            return found;
        };
        return {
            {"create", [] { return tag_t{0}; },
             [this](tag_t) {
                 tag_t made = 0;
                 const int types[] = {EPM_target_attachment};
                 arm();
                 const int code = EPM_create_process("made", "", join_->tag(), 1, &item_, types, &made);
                 created_ = made;
                 return code;
             }},
            {"create job",
             [this] {
                 // Found by name as a released process template.
                 EXPECT_TRUE(join_->setStage(READY).ok());
                 EXPECT_TRUE(join_->setTemplateClassification(PROCESS_TEMPLATES).ok());
                 return tag_t{0};
             },
             [this](tag_t) {
                 tag_t made = 0;
                 arm();
                 const int code = EPM__create_job("made", "", "Join", &made);
                 created_ = made;
                 return code;
             }},
            {"start", [this] { return createProcess(later_); },
             [=](tag_t p) { return EPM_trigger_action(task(p, "L"), EPM_start_action, ""); }},
            {"complete", [this] { return createProcess(join_); },
             [=](tag_t p) { return EPM_trigger_action(task(p, "A"), EPM_complete_action, ""); }},
            {"complete afresh",
             [this] {
                 // A tree of its own, which the act drops from memory with the process.
                 EPMTaskTemplate* root = writeTemplate("Fresh");
                 fresh_ = {root->tag()};
                 std::vector<EPMTaskTemplate*> held;
                 for (const char* name : {"A", "B"}) {
                     held.push_back(writeTemplate(name, root->tag(), "EPMDoTaskTemplate"));
                     addRule(held.back(), EPM_complete_action, "test-hold");
                     fresh_.push_back(held.back()->tag());
                 }
                 EPMTaskTemplate* last = writeTemplate("C", root->tag(), "EPMDoTaskTemplate");
                 precede(last, held);
                 fresh_.push_back(last->tag());
                 return createProcess(root);
             },
             [=, this](tag_t p) {
                 // As a session that has not read the process and its templates yet.
                 std::vector<tag_t> unloaded = fresh_;
                 for (const auto& [name, loaded] : tasksOf(p)) unloaded.push_back(loaded);
                 EXPECT_EQ(POM_unload_instances(static_cast<int>(unloaded.size()), unloaded.data()), 0);
                 return EPM_trigger_action(task(p, "A"), EPM_complete_action, "");
             }},
            {"complete the last sibling",
             [=, this] {
                 const tag_t p = createProcess(join_);
                 epm_test::hold_released() = true;
                 EXPECT_EQ(EPM_trigger_action(task(p, "A"), EPM_complete_action, ""), 0);
                 return p;
             },
             [=](tag_t p) { return EPM_trigger_action(task(p, "B"), EPM_complete_action, ""); }},
            {"perform", [this] { return createProcess(join_); },
             [=](tag_t p) { return EPM_trigger_action(task(p, "A"), EPM_perform_action, ""); }},
            {"decide", [this] { return createProcess(proc_); },
             [=, this](tag_t p) {
                 return EPM_set_decision(task(p, "perform-signoffs"), members.at("bob"), 'Y', "", true);
             }},
            {"assign", [this] { return createProcess(join_); },
             [=, this](tag_t p) { return EPM_assign_responsible_party(task(p, "A"), members.at("bob")); }},
            {"attach",
             [this] {
                 // A target of one process at a time: each run attaches an item of its own.
                 item_ = freshItem();
                 return createProcess(join_);
             },
             [=, this](tag_t p) {
                 const int types[] = {EPM_target_attachment};
                 return EPM_add_attachments(task(p, "Join"), 1, &item_, types);
             }},
            {"remove",
             [=, this] {
                 item_ = freshItem();
                 const tag_t p = createProcess(join_);
                 const int types[] = {EPM_target_attachment};
                 EXPECT_EQ(EPM_add_attachments(task(p, "Join"), 1, &item_, types), 0);
                 return p;
             },
             [=, this](tag_t p) { return EPM_remove_attachments(task(p, "Join"), 1, &item_); }},
            {"delete",
             [this] {
                 // A released template stays when its processes go.
                 EXPECT_TRUE(join_->setStage(READY).ok());
                 return createProcess(join_);
             },
             [this](tag_t p) {
                 arm();
                 return AOM_delete(p);
             }},
            {"delete before the first access check",
             [this] {
                 EXPECT_TRUE(join_->setStage(READY).ok());
                 const tag_t process = createProcess(join_);
                 // The deletion's access check finds no World accessor and makes it.
                 tag_t world = 0;
                 EXPECT_EQ(AM_find_accessor("World", nullptr, &world), 0);
                 EXPECT_EQ(AM_delete_accessor(world), 0);
                 EXPECT_TRUE(Tag(world).destroy().ok());
                 return process;
             },
             [this](tag_t p) {
                 arm();
                 return AOM_delete(p);
             }},
            {"release status",
             [this] {
                 const tag_t items[] = {freshItem(), freshItem()};
                 return createProcess(rel_, "rel",
                                      {{items[0], EPM_target_attachment}, {items[1], EPM_target_attachment}});
             },
             [=](tag_t p) { return EPM_trigger_action(task(p, "work"), EPM_complete_action, ""); }},
        };
    }

    Operation operationNamed(const char* label);
    // Makes what the operation acts on, its held tasks staying started until it acts.
    tag_t prepare(const Operation& operation);
    // The operation run once with nothing in the way: what it leaves.
    States cleanRun(const Operation& operation);
    // Runs the operation once with the store failing at call skip + 1 of `store` (or
    // allocation skip + 1 for "allocation") and checks what the failure leaves. False when
    // the operation succeeded: it ran out of calls of that kind before the aim.
    bool failAt(const Operation& operation, const char* store, int skip, const States& clean);
    void failEverywhere(const char* label);

    EPMTaskTemplate* rel_ = nullptr;
    EPMTaskTemplate* later_ = nullptr;

    tag_t freshItem() { return item(("ITEM-" + std::to_string(++items_)).c_str()); }
    int items_ = 1;

    EPMTaskTemplate* proc_ = nullptr;
    EPMTaskTemplate* join_ = nullptr;
    tag_t item_ = 0;
    tag_t created_ = 0;
    std::vector<tag_t> fresh_;
    std::function<void()> arm_;
    epm_test::StoreFile file_;
};

ActionTransactionTest::Operation ActionTransactionTest::operationNamed(const char* label) {
    for (Operation& candidate : operations()) {
        if (std::string(candidate.label) == label) return candidate;
    }
    ADD_FAILURE() << "no operation " << label;
    return {};
}

tag_t ActionTransactionTest::prepare(const Operation& operation) {
    epm_test::hold_released() = false;
    const tag_t process = operation.prepare();
    epm_test::hold_released() = true;
    return process;
}

States ActionTransactionTest::cleanRun(const Operation& operation) {
    created_ = 0;
    const tag_t reference = prepare(operation);
    control::reset_errors();
    EXPECT_EQ(operation.act(reference), 0) << control::error_codes().size();
    return summary(reference != 0 ? reference : created_);
}

bool ActionTransactionTest::failAt(const Operation& operation, const char* store, int skip, const States& clean) {
    const bool allocation = std::string(store) == "allocation";
    const std::vector<int> expected = allocation
                                          ? std::vector<int>{platform::codes::kNoMemory, platform::codes::kAllocationFailed}
                                          : std::vector<int>{kStoreCode};
    created_ = 0;
    const tag_t process = prepare(operation);
    const std::vector<std::string> before = file_.committedRows();
    const States prior = process != 0 ? summary(process) : States{};
    bool bypassBefore = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&bypassBefore), 0);
    control::reset_errors();
    arm_ = [&] {
        if (allocation) {
            control::fail_nth_allocation(skip + 1);
        } else {
            control::fail_calls_after(store, skip, 1, kStoreCode);
        }
    };
    const int code = operation.act(process);
    control::clear_faults();
    arm_ = nullptr;
    if (code == 0) {
        // The operation ran out of calls of this kind before the aim.
        EXPECT_EQ(summary(process != 0 ? process : created_), clean);
        return false;
    }
    // The store's code is the answer, or the code the operation reports it under, with
    // the store's beneath it.
    const std::vector<int> stack = control::error_codes();
    EXPECT_NE(std::find_first_of(stack.begin(), stack.end(), expected.begin(), expected.end()), stack.end());
    EXPECT_NE(std::find(stack.begin(), stack.end(), code), stack.end());
    EXPECT_EQ(file_.committedRows(), before);
    // What this session has loaded follows the store back.
    if (process != 0) {
        EXPECT_EQ(summary(process), prior);
    }
    EXPECT_FALSE(markpointOpen());
    EXPECT_EQ(created_, tag_t{0});
    // Nor does the login keep a privilege the call took.
    bool bypassAfter = !bypassBefore;
    EXPECT_EQ(loginUser::isByPassPrivilege(&bypassAfter), 0);
    EXPECT_EQ(bypassAfter, bypassBefore);
    if (process != 0) {
        for (const auto& [name, task] : tasksOf(process)) {
            EXPECT_FALSE(lockedByAnyone(task)) << name;
            if (name == "process") continue;
            for (const tag_t held : signoffsOf(task)) EXPECT_FALSE(lockedByAnyone(held)) << name;
        }
    }
    // Again, with nothing in the way.
    control::reset_errors();
    EXPECT_EQ(operation.act(process), 0);
    EXPECT_EQ(summary(process != 0 ? process : created_), clean);
    return true;
}

// Runs the operation of `label` with the store failing at one call after another of
// each store operation, and then with one allocation after another giving null: the
// first few, then more sparsely, until the operation runs out of calls of that kind and
// succeeds.
void ActionTransactionTest::failEverywhere(const char* label) {
    const std::vector<int> storeAims = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55};
    // An action allocates far more often than it calls the store.
    const std::vector<int> allocationAims = {0, 1, 3, 7, 31, 127, 511, 2047, 8191};
    const Operation operation = operationNamed(label);
    ASSERT_TRUE(operation.act) << label;
    const States clean = cleanRun(operation);
    int hits = 0;
    for (const char* store : {"lock", "save", "load", "refresh", "markpoint", "allocation"}) {
        const bool allocation = std::string(store) == "allocation";
        for (const int skip : allocation ? allocationAims : storeAims) {
            SCOPED_TRACE(std::string(store) + " call " + std::to_string(skip + 1));
            if (!failAt(operation, store, skip, clean)) break;
            ++hits;
        }
    }
    EXPECT_GT(hits, 3) << "the failures must reach the operation";
}

TEST_F(ActionTransactionTest, CreateIsAllOrNothing) { failEverywhere("create"); }
TEST_F(ActionTransactionTest, StartIsAllOrNothing) { failEverywhere("start"); }
TEST_F(ActionTransactionTest, CompleteIsAllOrNothing) { failEverywhere("complete"); }
TEST_F(ActionTransactionTest, CompletingTheLastSiblingIsAllOrNothing) { failEverywhere("complete the last sibling"); }
TEST_F(ActionTransactionTest, PerformIsAllOrNothing) { failEverywhere("perform"); }
TEST_F(ActionTransactionTest, DecideIsAllOrNothing) { failEverywhere("decide"); }
TEST_F(ActionTransactionTest, AssignIsAllOrNothing) { failEverywhere("assign"); }
TEST_F(ActionTransactionTest, AttachIsAllOrNothing) { failEverywhere("attach"); }
TEST_F(ActionTransactionTest, RemoveIsAllOrNothing) { failEverywhere("remove"); }
TEST_F(ActionTransactionTest, DeleteIsAllOrNothing) { failEverywhere("delete"); }
TEST_F(ActionTransactionTest, DeleteBeforeTheFirstAccessCheckIsAllOrNothing) {
    failEverywhere("delete before the first access check");
}
TEST_F(ActionTransactionTest, TheReleaseStatusHandlersAreAllOrNothing) { failEverywhere("release status"); }

// Single faults that an operation once answered with success, or with a failure after it
// had committed: each now fails the call and leaves nothing of it.
TEST_F(ActionTransactionTest, SingleFaultsThatOnceSlippedThroughFailTheCall) {
    struct Row {
        const char* operation;
        const char* store;
        int skip;
        const char* where;
    };
    const Row rows[] = {
        // The decided step's placement in the decider's folders, and the sub-tasks that a
        // placement asks of a parent the session reads for the first time. The earlier
        // release keeps no count of new tasks in the folders.
#if WF_RELEASE9
        {"decide", "lock", 1, "the step's insertion into the tasks to track"},
        {"complete afresh", "lock", 2, "the parent's sub-task templates"},
#else
        {"decide", "lock", 1, "the new-task count as the step leaves the tasks to perform"},
        {"decide", "lock", 2, "the step's insertion into the tasks to track"},
        {"decide", "lock", 3, "the new-task count after the insertion"},
        {"complete afresh", "lock", 3, "the parent's sub-task templates"},
#endif
        {"remove", "read", 1, "whether the object leaving is a target"},
        {"delete before the first access check", "revoke_bypass", 0,
         "the privilege given back, after the access check made the World accessor"},
        {"delete", "revoke_bypass", 0, "the privilege given back at the end"},
        {"create job", "commit", 0, "the commit of the new process"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.operation << ", " << row.store << " call " << row.skip + 1 << ": "
                                        << row.where);
        const Operation operation = operationNamed(row.operation);
        const States clean = cleanRun(operation);
        EXPECT_TRUE(failAt(operation, row.store, row.skip, clean)) << "answered 0";
    }
}

// The frame of an action keeps nothing after a store failure that no step handled,
// however the steps answered, a question that went on past it included; a refusal of the
// engine, dropped or not, and a lock conflict that a question asked about on purpose leave
// the work to be kept.
TEST_F(ActionTransactionTest, AFrameKeepsNothingAfterAStoreFailureNobodyHandled) {
    struct Row {
        const char* left;
        int code;
        bool dropped;
        int answer;
    };
    const Row rows[] = {
        {"a lock conflict", platform::codes::kLockedByOther, false, platform::codes::kLockedByOther},
        {"a failed write", kStoreCode, false, kStoreCode},
        {"a failed read a question went on past", kStoreCode, true, kStoreCode},
        {"a lock conflict a question went on past", platform::codes::kLockedByOther, true,
         platform::codes::kLockedByOther},
        {"a refusal", EPM_not_attached, false, 0},
        {"a refusal a question dropped", EPM_not_attached, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left);
        control::reset_errors();
        EPMActionTransaction transaction;
        ASSERT_EQ(transaction.open(), 0);
        const tag_t made = freshItem();
        // A step that goes on past the failure and answers success.
        const auto step = [&] { return ERROR_store(ERROR_SEVERITY_ERROR, row.code); };
        if (row.dropped) {
            (void)EPM__quietly(step);
        } else {
            (void)step();
        }
        EXPECT_EQ(transaction.finish(0), row.answer);
        EXPECT_EQ(exists(made), row.answer == 0);
        if (row.answer != 0) {
            ASSERT_FALSE(control::error_codes().empty());
            EXPECT_EQ(control::error_codes().back(), row.answer);
        }
        EXPECT_FALSE(markpointOpen());
    }
}

// Of several failures of the store the first is the cause: the frame answers it and puts it
// back on top of the stack, whatever came after it and whatever the body answers, a later
// store failure included; the later ones stay beneath it.
TEST_F(ActionTransactionTest, TheFirstStoreFailureIsTheAnswerAndTheTopOfTheStack) {
    constexpr int kLocked = platform::codes::kLockedByOther;
    struct Row {
        const char* what;
        std::vector<int> stored;
        int answered;
        int cause;
    };
    const Row rows[] = {
        {"a write failed, then a lock conflict answered", {kStoreCode, kLocked}, kLocked, kStoreCode},
        {"a lock conflict, then a write of its own failed", {kLocked, kStoreCode}, kStoreCode, kLocked},
        {"a write failed, then a refusal answered", {kStoreCode, EPM_not_attached}, EPM_not_attached, kStoreCode},
        {"two failures nobody handled, success answered", {kLocked, kStoreCode}, 0, kLocked},
    };
    for (const EPMActionTransaction::Kind kind :
         {EPMActionTransaction::Kind::kAllOrNothing, EPMActionTransaction::Kind::kCascade}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            control::reset_errors();
            EPMActionTransaction transaction(kind);
            ASSERT_EQ(transaction.open(), 0);
            const tag_t made = freshItem();
            for (const int code : row.stored) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            EXPECT_EQ(transaction.finish(row.answered), row.cause);
            EXPECT_FALSE(exists(made));
            const std::vector<int> codes = control::error_codes();
            ASSERT_EQ(codes.size(), row.stored.size());
            EXPECT_EQ(codes.back(), row.cause);
            EXPECT_FALSE(markpointOpen());
        }
    }
}

// A step of a task is all or nothing by the frame around it: when the second handler of a
// completion fails, the status the first one made and gave to the targets goes too, and
// the task stays started, in the store and in this session alike; the failure is the
// handler's.
TEST_F(ActionTransactionTest, AFailingHandlerTakesBackWhatTheHandlersBeforeItDid) {
    EPMTaskTemplate* root = writeTemplate("Failing");
    EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
    addRule(work, EPM_complete_action, "test-hold");
    addHandler(work, EPM_complete_action, "create-status", {"Released"});
    addHandler(work, EPM_complete_action, "add-status");
    addHandler(work, EPM_complete_action, "test-store");
    const tag_t target = freshItem();
    epm_test::hold_released() = false;
    const tag_t process = createProcess(root, "failing", {{target, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    epm_test::hold_released() = true;
    const tag_t task = tasksOf(process).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), EPM_handler_left_errors);
    const std::vector<int> stack = control::error_codes();
    EXPECT_NE(std::find(stack.begin(), stack.end(), epm_test::kHandlerCode), stack.end());
    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    int n = 0;
    tag_t* statuses = nullptr;
    ASSERT_EQ(EPM_ask_attachments(tasksOf(process).at("Failing"), EPM_release_status_attachment, &n, &statuses), 0);
    SM_free(statuses);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(lockedByAnyone(task));
    EXPECT_FALSE(markpointOpen());
}

// Another session holding the lock of the parent refuses the completion of the last
// sibling half way: the whole action is taken back (the sibling stays started, the task
// after it unstarted) and answers the lock's code; once the lock is let go, the same call
// does all of it.
TEST_F(ActionTransactionTest, ALockOfAnotherSessionTakesTheActionBackAndTheRetryDoesItAll) {
    const tag_t process = createProcess(join_);
    ASSERT_NE(process, tag_t{0});
    const auto tasks = tasksOf(process);
    epm_test::hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(tasks.at("A"), EPM_complete_action, ""), 0);
    const std::vector<std::string> rows = file_.committedRows();

    const int mine = control::current_session();
    const int other = control::start_session("other");
    ASSERT_NE(other, 0);
    ASSERT_TRUE(loadTask(tasks.at("Join"))->lock(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    const States before = summary(process);
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(tasks.at("B"), EPM_complete_action, ""), platform::codes::kLockedByOther);
    EXPECT_EQ(file_.committedRows(), rows);
    EXPECT_EQ(summary(process), before);
    EXPECT_FALSE(markpointOpen());

    ASSERT_TRUE(control::end_session(other));
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(tasks.at("B"), EPM_complete_action, ""), 0);
    for (const char* name : {"A", "B", "C", "Join"})
        EXPECT_EQ(loadTask(tasks.at(name))->getState(), EPM_completed) << name;
}

// Another login, in a process of its own, holds locked what an action must change: the
// parent of the last sibling to complete, or the target a handler gives a status to. The
// store fails the action's statements one after another: a run that met the other's lock
// before the store's failure answers the lock, on top of the stack, the code a caller waits
// on and tries again; the store's failure after it, and what the engine stored over both on
// the way out, is no news of its own. No run keeps anything, and once the other lets go the
// action does its work.
TEST_F(ActionTransactionTest, ALockOfAnotherLoginStaysTheAnswerOverAStoreFailureAfterIt) {
    namespace codes = platform::codes;
    // The only target of a process.
    const auto target = [](tag_t process) {
        int n = 0;
        tag_t* targets = nullptr;
        EXPECT_EQ(EPM_ask_attachments(tasksOf(process).at("Rel"), EPM_target_attachment, &n, &targets), 0);
        const tag_t found = n == 1 ? targets[0] : 0;
        SM_free(targets);
        return found;
    };
    const struct {
        const char* name;
        std::function<tag_t()> prepare;       // the process
        const char* acting;                   // its task that completes
        std::function<tag_t(tag_t)> held;     // what the other login holds of the process
    } cases[] = {
        {"the parent",
         [&] {
             const tag_t process = createProcess(join_);
             epm_test::hold_released() = true;
             EXPECT_EQ(EPM_trigger_action(tasksOf(process).at("A"), EPM_complete_action, ""), 0);
             return process;
         },
         "B", [](tag_t process) { return tasksOf(process).at("Join"); }},
        {"a target given a status", [&] { return createProcess(rel_, "rel", {{freshItem(), EPM_target_attachment}}); },
         "work", target},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        epm_test::hold_released() = false;
        const tag_t process = c.prepare();
        ASSERT_NE(process, tag_t{0});
        epm_test::hold_released() = true;
        const tag_t acting = tasksOf(process).at(c.acting);
        const tag_t held = c.held(process);
        ASSERT_NE(held, tag_t{0});
        const std::vector<std::string> rows = file_.committedRows();

        // The other login locks the object, then stops at its next markpoint until let go.
        epm_test::ChildProcess holder;
        holder.start(
            [held] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                POMObject* object = nullptr;
                if (!Tag(held).object(&object).ok() || !object->lock(0).ok()) ::_exit(4);
            },
            [held] {
                int mark = 0;
                if (POM_place_markpoint(&mark) != 0) return std::string("no markpoint");
                bool changed = false;
                (void)POM_roll_to_markpoint(mark, &changed);
                POMObject* object = nullptr;
                return Tag(held).object(&object).ok() && object->unlock().ok() ? std::string()
                                                                                : std::string("kept the lock");
            },
            "markpoint");
        ASSERT_TRUE(holder.waitPaused());

        int lockFirst = 0;
        for (int skip = 0;; ++skip) {
            ASSERT_LT(skip, 5000) << "the statements never ran out";
            control::reset_errors();
            epm_test::g_fault = "statement";
            epm_test::g_faulted = 0;
            // Whether the lock had been refused when the statement failed: the order in
            // time, which the stack no longer shows once the cause is put back on top.
            static int failingStatement = 0;
            static bool lockBeforeFailure = false;
            failingStatement = skip + 1;
            lockBeforeFailure = false;
            platform::faults::set_call_observer([](const char* operation) {
                epm_test::count_fault(operation);
                if (std::strcmp(operation, "statement") != 0 || epm_test::g_faulted != failingStatement) return;
                lockBeforeFailure = ERROR_store_ask_had_error(codes::kLockedByOther);
            });
            control::fail_calls_after("statement", skip, 1, SQLITE_IOERR);
            const int answer = EPM_trigger_action(acting, EPM_complete_action, "");
            control::clear_faults();
            platform::faults::set_call_observer(nullptr);
            const std::vector<int> stack = control::error_codes();
            SCOPED_TRACE("statement " + std::to_string(skip + 1) + " failing: " + testing::PrintToString(stack));
            EXPECT_TRUE(!stack.empty() && stack.back() == answer) << answer;
            EXPECT_EQ(file_.committedRows(), rows);
            if (epm_test::g_faulted <= skip) {
                EXPECT_EQ(answer, codes::kLockedByOther);
                break;
            }
            // A statement whose failure the store passes over (the object's uid for the
            // lock's text, a rollback that ends the work all the same) stores nothing: the
            // lock is the one failure then.
            const bool failureStored =
                std::find(stack.begin(), stack.end(), codes::kStoreFailure) != stack.end();
            if (failureStored && !lockBeforeFailure) {
                EXPECT_EQ(answer, codes::kStoreFailure);
                continue;
            }
            EXPECT_EQ(answer, codes::kLockedByOther);
            if (failureStored) ++lockFirst;
        }
        EXPECT_GE(lockFirst, 1) << "no store failure came after the lock";

        holder.go();
        EXPECT_EQ(holder.finish(), "");
        control::reset_errors();
        EXPECT_EQ(EPM_trigger_action(acting, EPM_complete_action, ""), 0);
        EXPECT_EQ(loadTask(acting)->getState(), EPM_completed);
    }
}

}  // namespace
