// The handlers that change the owners of a process's targets, protect the process object
// against the world, and put the process on and off its targets' process stage. Each runs
// under the bypass privilege it takes only when the login does not hold it, and the login
// keeps what it held on every way out. One expectation for both libraries.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "platform/control/types.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// A new id for each stored object, so that the cases of a table do not meet.
std::string fresh(const char* stem) {
    // One count serves all stems and outlives a single test, so no two ids repeat within a run:
    // fresh("r1") then fresh("i3") as the first calls give "r1-1" and "i3-2".
    static int next = 0;
    return std::string(stem) + "-" + std::to_string(++next);
}

// A failing query is recorded as a test failure here, so callers can compare the answer directly.
bool bypass_held() {
    bool held = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    return held;
}

// Owner and group of an object as stored.
struct Ownership {
    tag_t owner = 0;
    tag_t group = 0;
    bool operator==(const Ownership&) const = default;
};

// A test first makes its objects, then calls run() to attach them to a new process, then
// handler(), which looks up the task that run() collected.
class OwnershipTest : public ReviewTest {
protected:
    // proc (root) - work. Users: ann, bob, cat, dan of eng; carl and eve of ops.
    void SetUp() override {
        ReviewTest::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so without this
        // check the set-up would go on with a half-made fixture.
        if (HasFatalFailure()) return;
        users["eve"] = control::create_user({"eve", "eve"});
        members["eve"] = control::add_member("eve", "ops", "clerk", true);
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        proc_ = writeTemplate("proc");
        (void)writeTemplate("work", proc_->tag());
        // Codes stored during the set-up are dropped, since the tests compare the whole error
        // stack.
        control::reset_errors();
    }

    // Can be called again within a test: process_ and tasks_ are replaced, and handler() then
    // works on the newest process. The objects must exist already, as they are attached when the
    // process is made.
    void run(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        process_ = createProcess(proc_, "process", attachments);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        // Making the process may store codes too; they must not be counted as the handler's.
        control::reset_errors();
    }

    // Runs on the sub-task "work" unless told otherwise. run() must come first, because at()
    // throws for a task name that is not in tasks_. The arguments are held in a local so that they
    // last until the handler has returned.
    HandlerRun handler(const char* name, const std::vector<const char*>& texts, const char* on = "work") {
        Arguments arguments(texts);
        return run_action_handler(name, action_message(tasks_.at(on), EPM_complete_action, arguments.get()));
    }

    // A stored object given its owner and group.
    static tag_t owned(tag_t object, tag_t owner, tag_t group) {
        // The object is locked for the change, saved, and only then unlocked, so later steps find
        // the new owners stored and the object free. The same tag is returned, which lets a call
        // stand inside an initializer list.
        EXPECT_EQ(AOM_refresh(object, 1), 0);
        EXPECT_EQ(AOM_set_ownership(object, owner, group), 0);
        EXPECT_EQ(AOM_save(object), 0);
        EXPECT_EQ(AOM_refresh(object, 0), 0);
        return object;
    }
    // A stored revision (and its item), both of the owner and group.
    struct Revision {
        tag_t item = 0;
        tag_t revision = 0;
    };
    // Item and revision keep separate owners, so each is set on its own. That is what lets a test
    // tell whether a handler changed the revision, its item or both.
    static Revision revision(const char* id, tag_t owner, tag_t group) {
        Revision made;
        const std::string unique = fresh(id);
        EXPECT_EQ(ITEM_create_item(unique.c_str(), unique.c_str(), nullptr, nullptr, &made.item, &made.revision), 0);
        EXPECT_EQ(ITEM_save_item(made.item), 0);
        owned(made.item, owner, group);
        owned(made.revision, owner, group);
        return made;
    }
    static Ownership ownership(tag_t object) {
        Ownership read;
        EXPECT_EQ(AOM_ask_owner(object, &read.owner), 0);
        EXPECT_EQ(AOM_ask_group(object, &read.group), 0);
        return read;
    }
    // The tasks on the object's process stage.
    static std::vector<tag_t> stageOf(tag_t object) {
        POMObject* loaded = nullptr;
        EXPECT_TRUE(Tag(object).object(&loaded).ok());
        // The cast gives null for an object that is no workspace object, and also when nothing was
        // loaded; the list then stays empty instead of a null pointer being used.
        auto* wso = dynamic_cast<WorkspaceObject*>(loaded);
        TagList tasks;
        if (wso != nullptr) {
            EXPECT_TRUE(wso->listMyTasks(tasks).ok());
        }
        return std::vector<tag_t>(tasks.tags().begin(), tasks.tags().end());
    }

    EPMTaskTemplate* proc_ = nullptr;
    tag_t process_ = 0;
    tag_t ops = 0;
    std::map<std::string, tag_t> tasks_;
};

// The handler reaches the item through its revision: only the items behind revision targets change
// group, and their owners stay. A refused argument shows in the result alone, with nothing on the
// error stack.
TEST_F(OwnershipTest, ChangeGroupOwnerGivesTheRevisionsItemsTheGroup) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        bool changed;
    } cases[] = {
        {"group first", {"-group=ops"}, 0, true},
        {"group second", {"-anything=1", "-group=ops"}, 0, true},
        {"access arguments read", {"-group=ops", "w:read,copy", "Group:write"}, 0, true},
        {"access of another letter", {"-group=ops", "x:read"}, EPM_ownership_argument_invalid, false},
        {"access without words", {"-group=ops", "u"}, EPM_ownership_argument_invalid, false},
        {"second not the group", {"-anything=1", "-owner=ops"}, EPM_ownership_argument_invalid, false},
        {"no arguments", {}, EPM_ownership_arguments_missing, false},
        {"unknown group", {"-group=nogroup"}, EPM_ownership_argument_invalid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // New objects for each row, because a row that succeeds leaves its items in ops and the
        // next one expects to start from eng.
        const Revision first = revision("r1", users["bob"], eng);
        const Revision second = revision("r2", users["cat"], eng);
        const tag_t other = owned(item(fresh("i3").c_str()), users["dan"], eng);
        const tag_t data = owned(dataset("d4"), users["dan"], eng);
        // An item stands between the two revisions and a dataset after them, so the change to the
        // second revision's item shows that the walk passes over other kinds of target.
        run({first.revision, other, second.revision, data});
        const HandlerRun done = handler("CR-change-group-owner", c.arguments);
        EXPECT_EQ(done.result, c.result);
        EXPECT_EQ(done.stack, Stack{});
        // For "-group=ops" the first item goes from bob and eng to bob and ops; in a refused row
        // it must still read bob and eng.
        const tag_t changedGroup = c.changed ? ops : eng;
        EXPECT_EQ(ownership(first.item), (Ownership{users["bob"], changedGroup}));
        EXPECT_EQ(ownership(second.item), (Ownership{users["cat"], changedGroup}));
        // The targets themselves keep theirs.
        EXPECT_EQ(ownership(first.revision), (Ownership{users["bob"], eng}));
        EXPECT_EQ(ownership(other), (Ownership{users["dan"], eng}));
        EXPECT_EQ(ownership(data), (Ownership{users["dan"], eng}));
    }
}

TEST_F(OwnershipTest, ChangeTargetGroupOwnerChecksMembership) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        // Owner and group of each of the three targets afterwards.
        std::vector<std::pair<const char*, const char*>> after;
    } cases[] = {
        // eve belongs to ops, bob does not: the walk ends at bob, eve's second target
        // stays as it was.
        {"group only", {"-group=ops"}, EPM_ownership_argument_invalid,
         {{"eve", "ops"}, {"bob", "eng"}, {"eve", "eng"}}},
        {"owner only", {"-owner=cat"}, 0, {{"cat", "eng"}, {"cat", "eng"}, {"cat", "eng"}}},
        {"both", {"-owner=carl", "-group=ops"}, 0, {{"carl", "ops"}, {"carl", "ops"}, {"carl", "ops"}}},
        {"a later one replaces", {"-owner=bob", "-owner=carl", "-group=ops"}, 0,
         {{"carl", "ops"}, {"carl", "ops"}, {"carl", "ops"}}},
        {"another name", {"-role=ops"}, EPM_ownership_argument_invalid,
         {{"eve", "eng"}, {"bob", "eng"}, {"eve", "eng"}}},
        {"no arguments", {}, EPM_ownership_arguments_missing, {{"eve", "eng"}, {"bob", "eng"}, {"eve", "eng"}}},
        // A name nobody has changes nothing rather than leaving a target without owner.
        {"unknown owner", {"-owner=nobody"}, EPM_ownership_argument_invalid,
         {{"eve", "eng"}, {"bob", "eng"}, {"eve", "eng"}}},
        {"unknown group", {"-group=nogroup"}, EPM_ownership_argument_invalid,
         {{"eve", "eng"}, {"bob", "eng"}, {"eve", "eng"}}},
    };
    // The table names users and groups by text; this map turns the group names into tags when the
    // rows are checked.
    const std::map<std::string, tag_t> groups = {{"eng", eng}, {"ops", ops}};
    // eve is also of eng, so that her targets may start there.
    ASSERT_NE(control::add_member("eve", "eng", "designer"), tag_t{0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The order matters to the "group only" row: eve's item passes, bob's ends the walk, and
        // eve's dataset behind it shows that nothing further was touched. With "-owner=carl"
        // added, bob's target passes as well, since the new owner is the one who must belong to
        // ops.
        const std::vector<tag_t> targets = {owned(item(fresh("t1").c_str()), users["eve"], eng),
                                            owned(item(fresh("t2").c_str()), users["bob"], eng),
                                            owned(dataset("t3"), users["eve"], eng)};
        run(targets);
        const HandlerRun done = handler("CR-change-target-group-owner", c.arguments);
        EXPECT_EQ(done.result, c.result);
        EXPECT_EQ(done.stack, Stack{});
        for (std::size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(ownership(targets[i]), (Ownership{users.at(c.after[i].first), groups.at(c.after[i].second)}))
                << i;
        }
    }
}

TEST_F(OwnershipTest, AFailedChangeEndsTheWalkAndKeepsWhatWasDone) {
    // No markpoint of the handler's own: the first target keeps its new owner (the
    // caller's step can take it back), the one whose save failed is as stored and
    // unlocked, the last one is not reached.
    constexpr int kInjected = 990462;
    // All three start with bob, so cat as owner marks exactly the targets whose change was stored.
    const std::vector<tag_t> targets = {owned(item(fresh("t1").c_str()), users["bob"], eng),
                                        owned(item(fresh("t2").c_str()), users["bob"], eng),
                                        owned(item(fresh("t3").c_str()), users["bob"], eng)};
    run(targets);
    // The first save goes through and the second fails with the injected code, which places the
    // failure on the middle target.
    control::fail_calls_after("save", 1, 1, kInjected);
    const HandlerRun done = handler("CR-change-target-group-owner", {"-owner=cat"});
    // Cleared at once, so that the fault cannot reach a save made after the handler.
    control::clear_faults();
    EXPECT_EQ(done.result, kInjected);
    // Fatal, because back() on an empty stack would be undefined.
    ASSERT_FALSE(done.stack.empty());
    EXPECT_EQ(done.stack.back(), std::make_pair(kInjected, 3));
    EXPECT_EQ(ownership(targets[0]), (Ownership{users["cat"], eng}));
    EXPECT_EQ(ownership(targets[1]), (Ownership{users["bob"], eng}));
    EXPECT_EQ(ownership(targets[2]), (Ownership{users["bob"], eng}));
    for (const tag_t target : targets) {
        // Starts at -1, so a lock state that was not filled in cannot pass for unlocked.
        int locked = -1;
        EXPECT_EQ(POM_ask_instance_lock(target, &locked), 0);
        EXPECT_EQ(locked, 0);
    }
    // The privilege must be given back on the failing way out too.
    EXPECT_FALSE(bypass_held());
}

TEST_F(OwnershipTest, SetJobProtectionLeavesTheWorldReadAndCopy) {
    // No targets are needed, as the handler works on the process object itself.
    run({});
    tag_t world = 0;
    ASSERT_EQ(AM_find_named_tag("World", &world), 0);
    // The opposite first, so that every privilege must change.
    ASSERT_EQ(AOM_refresh(process_, 1), 0);
    ASSERT_EQ(AM_revoke_privilege(process_, world, AM_read_priv), 0);
    ASSERT_EQ(AM_revoke_privilege(process_, world, AM_copy_priv), 0);
    ASSERT_EQ(AM_grant_privilege(process_, world, AM_write_priv), 0);
    ASSERT_EQ(AM_grant_privilege(process_, world, AM_delete_priv), 0);
    // The changed access list is saved while the process is still locked; the handler then starts
    // from a stored list that is wrong in all four privileges.
    ASSERT_EQ(AM_save_acl(process_), 0);
    ASSERT_EQ(AOM_refresh(process_, 0), 0);
    const HandlerRun done = handler("EPM-set-job-protection", {});
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.stack, Stack{});
    for (const auto& [privilege, held] :
         std::vector<std::pair<const char*, int>>{{"READ", 1}, {"COPY", 1}, {"WRITE", 0}, {"DELETE", 0}}) {
        // -1 is neither granted nor denied, so a verdict left unset fails for every row.
        int verdict = -1;
        EXPECT_EQ(AM_check_accessors_privilege(1, &world, process_, privilege, &verdict), 0);
        EXPECT_EQ(verdict, held) << privilege;
    }
    // Nothing stays locked behind it.
    int locked = -1;
    EXPECT_EQ(POM_ask_instance_lock(process_, &locked), 0);
    EXPECT_EQ(locked, 0);
}

TEST_F(OwnershipTest, ChangeTargetGroupGivesTheLoginsGroup) {
    tag_t relation = 0;
    ASSERT_EQ(control::create_relation_type("TestDrawingLink", &relation), 0);
    const Revision rev = revision("r1", users["bob"], eng);
    const tag_t firstAttached = owned(dataset("drawing"), users["dan"], eng);
    const tag_t secondAttached = owned(dataset("more"), users["dan"], eng);
    // The order of this loop counts: the dataset related first is the one expected to take the
    // group along with the revision.
    for (const tag_t attached : {firstAttached, secondAttached}) {
        tag_t made = 0;
        ASSERT_EQ(GRM_create_relation(rev.revision, attached, relation, 0, &made), 0);
        ASSERT_EQ(GRM_save_relation(made), 0);
    }
    const tag_t other = owned(item(fresh("i2").c_str()), users["cat"], eng);
    run({rev.revision, other});
    // Logged in only after the objects and the process are made, so the targets are in eng while
    // the login's group is ops, and a change can be seen.
    ASSERT_EQ(control::log_in_as("carl", "ops"), 0);
    const HandlerRun done = handler("CR-change-target-group", {});
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.stack, Stack{});
    EXPECT_EQ(ownership(rev.revision), (Ownership{users["bob"], ops}));
    EXPECT_EQ(ownership(firstAttached), (Ownership{users["dan"], ops}));
    // Just the first related dataset follows its revision; the second keeps eng. Owners stay the
    // same throughout.
    EXPECT_EQ(ownership(secondAttached), (Ownership{users["dan"], eng}));
    EXPECT_EQ(ownership(other), (Ownership{users["cat"], ops}));
    // The revision's item is no target.
    EXPECT_EQ(ownership(rev.item), (Ownership{users["bob"], eng}));
}

TEST_F(OwnershipTest, TheProcessStageGoesOnAndOffEveryTarget) {
    const tag_t first = item(fresh("i1").c_str());
    const tag_t data = dataset("d2");
    run({first, data});
    const tag_t work = tasks_.at("work");
    // Making the process has not put "work" on the stage, so the count of 1 further down comes
    // from the call under test.
    for (const tag_t target : {first, data}) {
        const auto stage = stageOf(target);
        ASSERT_EQ(std::count(stage.begin(), stage.end(), work), 0);
    }
    EXPECT_EQ(EPM_add_task_to_targets(work), 0);
    for (const tag_t target : {first, data}) {
        const auto stage = stageOf(target);
        // Exactly one entry: a task listed twice would fail here.
        EXPECT_EQ(std::count(stage.begin(), stage.end(), work), 1);
    }
    // Runs on "work" by default, the same task that was just added.
    const HandlerRun removed = handler("EPM-remove-task-from-targets", {});
    EXPECT_EQ(removed.result, 0);
    for (const tag_t target : {first, data}) {
        const auto stage = stageOf(target);
        EXPECT_EQ(std::count(stage.begin(), stage.end(), work), 0);
    }
}

// The rows cover successes, refused arguments and missing ones, since each way out has to restore
// the privilege. Every row runs once without it and once with it held beforehand.
TEST_F(OwnershipTest, TheLoginKeepsWhatItHeldOfTheBypassPrivilege) {
    const struct {
        const char* handler;
        std::vector<const char*> arguments;
    } rows[] = {
        {"CR-change-group-owner", {"-group=ops"}},
        {"CR-change-group-owner", {"-group=ops", "x:read"}},
        {"CR-change-group-owner", {"-group=nosuchgroup"}},
        {"CR-change-target-group-owner", {"-group=ops"}},
        {"CR-change-target-group-owner", {}},
        {"CR-change-target-group", {}},
        {"EPM-set-job-protection", {}},
    };
    for (const bool heldBefore : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.handler << " held " << heldBefore);
            // bob is not of ops, so the "CR-change-target-group-owner" row with "-group=ops" fails
            // at the target itself, after its arguments were accepted.
            run({owned(item(fresh("i1").c_str()), users["bob"], eng)});
            if (heldBefore) {
                ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
            }
            (void)handler(row.handler, row.arguments);
            // Held before means still held after, and not held means not left behind; the
            // handler's own result does not matter here.
            EXPECT_EQ(bypass_held(), heldBefore);
            if (heldBefore) {
                // Taken back so that the next row starts from a login without it.
                ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
            }
        }
    }
    // The process-stage function too.
    for (const bool heldBefore : {false, true}) {
        // A new item and process for each round, so the task is not on the target's stage from the
        // round before.
        run({item(fresh("i2").c_str())});
        if (heldBefore) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        EXPECT_EQ(EPM_add_task_to_targets(tasks_.at("work")), 0);
        EXPECT_EQ(bypass_held(), heldBefore);
        if (heldBefore) {
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }
}

}  // namespace
