/*
 * Exercises workspace objects and the C forms over them: statuses and release dates, tasks,
 * ownership, names and types, checkout, references and deletion. Each test starts in the fixture's
 * reset world with ann logged in, a fixed clock and one object whose lock is kept. Statuses are
 * created straight in the store, attached to objects by tag and read back as a list of names, so
 * checks see both order and duplicates. Calls that change an object need its lock, and a refused
 * call leaves its code in the error store. One table-driven test repeats the status and checkout
 * calls with each underlying read failing in turn.
 */
#include "platform/libzelkcore/workspace_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_fixture.h"
#include "platform/libzelkcore/workspace_where_ref.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

// Release statuses are the engine's class; a stand-in with the attributes the workspace
// services read ("name", "date_released").
tag_t make_status(const char* name) {
    // The first call defines the class; later calls find it, since a test may make several
    // statuses and a class is defined once.
    if (!classDefined("TestStatus")) {
        POMClass* cls = definePOMClass("TestStatus", "POM_object", 0, "TEST");
        definePOMString("name", cls, 32, 0);
        definePOMDate("date_released", cls, 0);
    }
    // These checks are EXPECT because gtest's ASSERT returns without a value and cannot be used in
    // a function that returns one. A failed step is recorded and the tag is returned all the same,
    // 0 if none was set.
    int cls = 0, attr = 0;
    EXPECT_EQ(POM_class_id_of_class("TestStatus", &cls), 0);
    EXPECT_EQ(POM_attr_id_of_attr("name", "TestStatus", &attr), 0);
    tag_t status = 0;
    EXPECT_EQ(POM_create_instance(cls, &status), 0);
    EXPECT_EQ(POM_set_attr_string(1, &status, attr, name), 0);
    // Saved here so that the status is in the store before an object refers to it. Its
    // date_released is not set.
    EXPECT_EQ(POM_save_instances(1, &status, 0), 0);
    return status;
}

// Keeps the list's order and its duplicates, so a comparison with the result also pins where each
// status stands. It reads every name again, so a fault still armed could hit it.
std::vector<std::string> status_names(const WorkspaceObject* object) {
    TagList statuses;
    EXPECT_TRUE(object->listMyStatuses(statuses).ok());
    std::vector<std::string> names;
    for (tag_t s : statuses.tags()) {
        std::string name;
        EXPECT_TRUE(WSOM_status_name(s, name).ok());
        names.push_back(name);
    }
    return names;
}

class WorkspaceObjectTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        // The base goes first: it resets the world and logs ann in, and object_ has to be made in
        // that world.
        WorkspaceFixture::SetUp();
        platform::control::fix_clock(static_cast<std::time_t>(1700000000));
        // The lock is kept because the tests change this object straight away.
        object_ = make<WorkspaceObject>("part", true);
    }
    // make registers the object with CXPOM, and no test here deletes it.
    WorkspaceObject* object_ = nullptr;
};

TEST_F(WorkspaceObjectTest, AddStatusStampsTheReleaseDateUnlessRetained) {
    tag_t released = make_status("Released");
    // With true as the second argument the status is added but the release date stays unset, as
    // the zero date below shows.
    ASSERT_TRUE(object_->addStatus(released, true).ok());
    date_s date{};
    ASSERT_TRUE(object_->releaseDate(&date).ok());
    EXPECT_EQ(date, date_s{});

    ASSERT_TRUE(object_->addStatus(make_status("Approved"), false).ok());
    ASSERT_TRUE(object_->releaseDate(&date).ok());
    // The clock is fixed, so Date() here gives the moment addStatus stamped; with a running clock
    // the two could differ by a second.
    EXPECT_EQ(Date(date).asString(), Date().asString());
    // A status already there is not listed twice.
    ASSERT_TRUE(object_->addStatus(released, true).ok());
    EXPECT_EQ(status_names(object_), (std::vector<std::string>{"Released", "Approved"}));
}

TEST_F(WorkspaceObjectTest, RemoveStatusTakesEveryStatusOfTheName) {
    // Each pass makes a new status, so the two called "Released" are different instances. Removal
    // goes by name and takes both, leaving only "Approved".
    for (const char* name : {"Released", "Approved", "Released"}) {
        ASSERT_TRUE(object_->addStatus(make_status(name), false).ok());
    }
    ASSERT_TRUE(object_->removeStatus("Released", false).ok());
    EXPECT_EQ(status_names(object_), std::vector<std::string>{"Approved"});
    // A name that no status carries is a success, unlike removeTask, which fails for a task not in
    // the list.
    ASSERT_TRUE(object_->removeStatus("Unknown", false).ok());
    ASSERT_TRUE(object_->removeAllStatus().ok());
    EXPECT_TRUE(status_names(object_).empty());
    date_s date{};
    ASSERT_TRUE(object_->releaseDate(&date).ok());
    // The adds above stamped a release date; once the last status is gone it is back to the zero
    // date.
    EXPECT_EQ(date, date_s{});
}

TEST_F(WorkspaceObjectTest, StatusChangesNeedTheLock) {
    tag_t status = make_status("Released");
    // Saves and then gives up the lock SetUp kept, so the add below is refused and the list stays
    // empty.
    ASSERT_TRUE(object_->save().ok());
    ASSERT_TRUE(object_->unlock().ok());
    EXPECT_FALSE(object_->addStatus(status, false).ok());
    EXPECT_NE(top_code(), 0);
    EXPECT_TRUE(status_names(object_).empty());
}

// Renaming must not edit the status instance, because other objects may hold the same one. The
// object gets a different status with the new name in the old one's place: "Draft", "Approved"
// becomes "Released", "Approved", while the other object still shows "Draft".
TEST_F(WorkspaceObjectTest, RenameLeavesAStatusSharedWithAnotherObjectAlone) {
    tag_t shared = make_status("Draft");
    WorkspaceObject* other = make<WorkspaceObject>("other", true);
    ASSERT_TRUE(object_->addStatus(shared, false).ok());
    ASSERT_TRUE(object_->addStatus(make_status("Approved"), false).ok());
    ASSERT_TRUE(other->addStatus(shared, false).ok());

    bool changed = false;
    int n = 0;
    tag_t* renamed = nullptr;
    date_s when = Date().value();
    ASSERT_TRUE(object_->renameStatus("Draft", "Released", false, &changed, &n, &renamed, when).ok());
    EXPECT_TRUE(changed);
    // Only the status that took the new name is returned, not the whole list. The array is the
    // caller's to free.
    ASSERT_EQ(n, 1);
    EXPECT_NE(renamed[0], shared);
    EXPECT_EQ(status_names(object_), (std::vector<std::string>{"Released", "Approved"}));
    EXPECT_EQ(status_names(other), std::vector<std::string>{"Draft"});
    SM_free(renamed);

    // changed, n and renamed still hold the first call's results, the last an address already
    // freed. The checks below show that a rename finding nothing resets all three and still
    // succeeds.
    ASSERT_TRUE(object_->renameStatus("Missing", "X", false, &changed, &n, &renamed, when).ok());
    EXPECT_FALSE(changed);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(renamed, nullptr);
}

// Each read of a call on an object's statuses failing in turn, a value read or a
// statement of the store (the statuses are not in memory: the class of each is read from
// the store before its name), and the checkout service failing: the call fails with the
// failing read's code and the object keeps its statuses. A status name taken for "" would
// let a removal pass its status over, and a description show a released object as
// unreleased or a checked-out one as free.
TEST_F(WorkspaceObjectTest, StatusCallsFailWithTheReadThatFailed) {
    constexpr int kFailure = platform::codes::kStoreFailure;
    const std::vector<std::string> kept{"Released", "Approved"};
    const std::vector<const char*> reads{"read", "read_statement"};
    const std::vector<const char*> checkout{"RES_is_checked_out"};
    // Each entry reduces its call to a bool, so methods returning a status object and C forms
    // returning an int share one loop. WSOM_describe is listed twice because it depends on both
    // the store's reads and the checkout service.
    const struct {
        const char* label;
        std::vector<const char*> operations;  // the fault switches, each failing in turn
        std::function<bool(WorkspaceObject*)> call;  // true when it succeeded
    } calls[] = {
        {"removeStatus", reads, [](WorkspaceObject* o) { return o->removeStatus("Approved", false).ok(); }},
        {"renameStatus", reads,
         [](WorkspaceObject* o) {
             bool changed = false;
             int n = 0;
             tag_t* made = nullptr;
             const bool ok = o->renameStatus("Approved", "Final", false, &changed, &n, &made, Date().value()).ok();
             SM_free(made);
             return ok;
         }},
        {"askStatus", reads,
         [](WorkspaceObject* o) {
             int n = 0;
             WSO_status_s* records = nullptr;
             const bool ok = o->askStatus(&n, &records).ok();
             SM_free(records);
             return ok;
         }},
        {"WSOM_ask_status", reads,
         [](WorkspaceObject* o) {
             int n = 0;
             WSOM_status_t* records = nullptr;
             const bool ok = WSOM_ask_status(o->tag(), &n, &records) == 0;
             SM_free(records);
             return ok;
         }},
        {"WSOM_describe", reads,
         [](WorkspaceObject* o) {
             WSOM_description_t d{};
             return WSOM_describe(o->tag(), &d) == 0;
         }},
        {"WSOM_describe", checkout,
         [](WorkspaceObject* o) {
             WSOM_description_t d{};
             return WSOM_describe(o->tag(), &d) == 0;
         }},
        {"isReserved", checkout,
         [](WorkspaceObject* o) {
             bool reserved = false;
             return o->isReserved(&reserved).ok();
         }},
    };
    // Static, so the observer lambda can use both without a capture.
    static const char* operation = nullptr;
    static int calls_made = 0;
    for (const auto& c : calls) {
        for (const char* failing : c.operations) {
            SCOPED_TRACE(std::string(c.label) + ", " + failing);
            // Counts the positions at which a failure was really met. The check after the loop
            // needs at least one; otherwise a switch the call never reaches would pass unnoticed.
            int met = 0;
            // Each round lets skip calls through and fails the next. If a call makes three reads,
            // rounds 0, 1 and 2 fail one each; in round 3 calls_made is 3, not above skip, so no
            // fault was met, the call must succeed and the loop ends. The 500 only bounds the
            // loop.
            for (int skip = 0; skip < 500; ++skip) {
                // A new object and new statuses each round, so nothing an earlier round loaded or
                // changed alters the number of reads.
                WorkspaceObject* object = make<WorkspaceObject>("part", true);
                std::vector<tag_t> statuses;
                for (const std::string& name : kept) statuses.push_back(make_status(name.c_str()));
                for (const tag_t status : statuses) ASSERT_TRUE(object->addStatus(status, false).ok());
                // As a session that has not loaded the statuses finds them.
                ASSERT_EQ(POM_unload_instances(static_cast<int>(statuses.size()), statuses.data()), 0);
                // Without this, a code left by the round before could pass for this round's
                // failure.
                ERROR_store_clear();
                operation = failing;
                calls_made = 0;
                platform::faults::set_call_observer([](const char* op) {
                    if (std::strcmp(op, operation) == 0) ++calls_made;
                });
                // Armed only after the setup above, so that neither the count nor the fault falls
                // on the reads that setup makes.
                platform::control::fail_calls_after(failing, skip, 1, kFailure);
                const bool succeeded = c.call(object);
                // Both switches go off before the checks, since status_names reads the statuses
                // again and the observer must not outlast the call it counts.
                platform::control::clear_faults();
                platform::faults::set_call_observer(nullptr);
                if (calls_made <= skip) {
                    EXPECT_TRUE(succeeded) << top_code();
                    break;
                }
                ++met;
                SCOPED_TRACE("call " + std::to_string(skip + 1) + " failing");
                EXPECT_FALSE(succeeded);
                EXPECT_EQ(top_code(), kFailure);
                EXPECT_EQ(status_names(object), kept);
            }
            EXPECT_GE(met, 1);
        }
    }
}

TEST_F(WorkspaceObjectTest, TaskListAddsOnceAndRemovesWith7006WhenAbsent) {
    tag_t task = make<WorkspaceObject>("task")->tag();
    ASSERT_TRUE(object_->addTask(task).ok());
    // A second add of the same task succeeds but adds no second entry.
    ASSERT_TRUE(object_->addTask(task).ok());
    TagList tasks;
    ASSERT_TRUE(object_->listMyTasks(tasks).ok());
    EXPECT_EQ(tasks.tags(), std::vector<tag_t>{task});
    ASSERT_TRUE(object_->removeTask(task).ok());
    // The first removal emptied the list, so the same call now fails with the code for an absent
    // entry.
    EXPECT_FALSE(object_->removeTask(task).ok());
    EXPECT_EQ(top_code(), platform::codes::kNotInList);
}

TEST_F(WorkspaceObjectTest, SetOwnerChangesTheUserAloneAndNeedsTheLock) {
    // Made without its lock, unlike object_, so that the first setOwner meets the refusal.
    WorkspaceObject* object = make<WorkspaceObject>("owned");
    // Reads the group from the stored attribute rather than through the object's own methods, so
    // the comparison at the end does not depend on them.
    const auto stored_group = [&] {
        int attr = 0;
        EXPECT_EQ(POM_attr_id_of_attr("owning_group", "POM_application_object", &attr), 0);
        tag_t value = 0;
        EXPECT_EQ(POM_ask_attr_tag(object->tag(), attr, &value), 0);
        return value;
    };
    const tag_t group = stored_group();
    // Without this check, a group that was never set would equal itself at the end and prove
    // nothing.
    ASSERT_NE(group, tag_t{0});
    EXPECT_FALSE(object->setOwner(bob_).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNotLockedForModify);

    // The order a change needs: lock, change, save, unlock.
    ASSERT_TRUE(object->lock(0).ok());
    ASSERT_TRUE(object->setOwner(bob_).ok());
    ASSERT_TRUE(object->save().ok());
    ASSERT_TRUE(object->unlock().ok());
    tag_t owner = 0;
    ASSERT_TRUE(object->askOwner(&owner).ok());
    EXPECT_EQ(owner, bob_);
    EXPECT_EQ(stored_group(), group);
}

TEST_F(WorkspaceObjectTest, NamesTypesAndIdsThroughTheCForms) {
    auto* item = make<Item>("bracket", true);
    ASSERT_TRUE(item->setItemId("000123").ok());
    ASSERT_TRUE(item->save().ok());
    auto* rev = make<ItemRevision>("bracket A", true);
    ASSERT_TRUE(rev->setItem(item->tag()).ok());
    ASSERT_TRUE(rev->setRevisionId("A").ok());
    ASSERT_TRUE(rev->save().ok());
    // Far longer than the 33-byte buffer used for WSOM_ask_name below, which returns the first 32
    // characters and a terminator.
    ASSERT_TRUE(object_->setName(std::string(200, 'n').c_str()).ok());

    struct Case {
        tag_t object;
        const char* id;
        const char* type;
    };
    // A revision's id joins its item's id and its own: "000123" and "A" give "000123/A". A null id
    // means the call has to succeed but its text is not checked.
    const Case cases[] = {
        {item->tag(), "000123", "Item"},
        {rev->tag(), "000123/A", "ItemRevision"},
        {object_->tag(), nullptr, "WorkspaceObject"},
    };
    for (const Case& c : cases) {
        char* id = nullptr;
        ASSERT_EQ(WSOM_ask_object_id_string(c.object, &id), 0);
        if (c.id != nullptr) {
            EXPECT_STREQ(id, c.id);
        }
        SM_free(id);
        char type[33];
        ASSERT_EQ(WSOM_ask_object_type(c.object, type), 0);
        EXPECT_STREQ(type, c.type);
    }
    // A type that cannot be read is a failure with its code, and the buffer is left alone.
    platform::control::fail_next_calls("read", 1, 4711);
    char type[33] = "untouched";
    EXPECT_EQ(WSOM_ask_object_type(object_->tag(), type), 4711);
    EXPECT_STREQ(type, "untouched");
    char name[33];
    ASSERT_EQ(WSOM_ask_name(object_->tag(), name), 0);
    EXPECT_EQ(std::string(name), std::string(32, 'n'));
    // areYouA answers to more than the object's own type: a revision reports the type
    // "ItemRevision" yet also answers to these two names, while an item does not answer to the
    // first.
    EXPECT_TRUE(rev->areYouA("ZelkItemRevP"));
    EXPECT_TRUE(rev->areYouA("WorkspaceObject"));
    EXPECT_FALSE(item->areYouA("ZelkItemRevP"));
}

TEST_F(WorkspaceObjectTest, DescribeGivesTypeAndReleaseStatusText) {
    // A type set here is what the description shows; an object without one reports its class, as
    // object_ does in the C forms test.
    ASSERT_TRUE(object_->objectType("Part").ok());
    ASSERT_TRUE(object_->addStatus(make_status("Released"), false).ok());
    ASSERT_TRUE(object_->addStatus(make_status("Approved"), false).ok());
    ASSERT_TRUE(object_->save().ok());
    WSOM_description_t d{};
    ASSERT_EQ(WSOM_describe(object_->tag(), &d), 0);
    EXPECT_STREQ(d.type, "Part");
    // Status names are joined by a comma without a space, in the order they were added.
    EXPECT_STREQ(d.release_status, "Released,Approved");
    EXPECT_STREQ(d.name, "part");
    // The owner is given as the user's id "ann", not the display name "Ann".
    EXPECT_STREQ(d.owner, "ann");
    EXPECT_STREQ(d.owning_group, "eng");
    EXPECT_EQ(d.is_reserved, 0);

    ASSERT_EQ(WSOM_describe(0, &d), platform::codes::kInstanceGone);
}

TEST_F(WorkspaceObjectTest, DatasetVersionZeroIsTheAnchorOrItself) {
    auto* v0 = make<Dataset>("data");
    auto* v1 = make<Dataset>("data", true);
    ASSERT_TRUE(v1->setVersion0(v0->tag()).ok());
    // A dataset with no version 0 set answers with itself, so callers need not test for a missing
    // anchor. The comparisons are of pointers: v1 must return the very object in memory.
    EXPECT_EQ(v0->version0(), v0);
    EXPECT_EQ(v1->version0(), v0);
    EXPECT_TRUE(v1->prepareForSave().ok());
    EXPECT_TRUE(v1->save(1).ok());
}

TEST_F(WorkspaceObjectTest, CheckedOutObjectIsReserved) {
    // Starts true so that the call has to write false; the second call then has to write true.
    bool reserved = true;
    ASSERT_TRUE(object_->isReserved(&reserved).ok());
    EXPECT_FALSE(reserved);
    // Only the checkout service is told; the object itself is neither changed nor saved. The
    // holder is bob while ann is the one asking.
    platform::control::set_checked_out(object_->tag(), {bob_, 0, "ECN-1", "fix"});
    ASSERT_TRUE(object_->isReserved(&reserved).ok());
    EXPECT_TRUE(reserved);
}

// Each folder holds the other, so a walk that did not stop at an object already met would never
// end. From first, second is the only child, and first is not listed again beneath it.
TEST_F(WorkspaceObjectTest, WhereReferencedEndsOnObjectsThatReferToEachOther) {
    auto* first = make<Folder>("first", true);
    auto* second = make<Folder>("second", true);
    ASSERT_EQ(first->insert(second->tag(), 0, Folder::kEnd), 0);
    ASSERT_EQ(second->insert(first->tag(), 0, Folder::kEnd), 0);
    ASSERT_TRUE(first->save().ok());
    ASSERT_TRUE(second->save().ok());

    WSOWhereRefEntry root(first->tag(), "first");
    ASSERT_TRUE(first->whereReferenced(0, -1, &root, false).ok());
    ASSERT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0)->tag(), second->tag());
    EXPECT_STREQ(root.child(0)->label(), "second");
    EXPECT_EQ(root.child(0)->childCount(), 0);

    WSOWhereRefEntry limited(first->tag(), "first");
    // With 1 and 0 as the leading arguments the walk still succeeds but adds no child, although
    // second does refer to first.
    ASSERT_TRUE(first->whereReferenced(1, 0, &limited, false).ok());
    EXPECT_EQ(limited.childCount(), 0);
}

// Whether the login may delete an object is its own question (the DELETE privilege, or
// the bypass privilege); whether others still name it is the store's, which AOM_delete
// asks after it.
TEST_F(WorkspaceObjectTest, DeletionAsksThePrivilegeThenTheReferences) {
    auto* kept = make<WorkspaceObject>("kept");
    auto* held = make<WorkspaceObject>("held");
    auto* folder = make<Folder>("folder", true);
    ASSERT_EQ(folder->insert(held->tag(), 0, Folder::kEnd), 0);
    ASSERT_TRUE(folder->save().ok());
    tag_t ann = 0;
    ASSERT_EQ(AM_find_accessor("User", "ann", &ann), 0);
    // Only ann's delete privilege on kept is taken away; held keeps its own, so each object is
    // refused for a different reason.
    ASSERT_EQ(AM_revoke_privilege(kept->tag(), ann, AM_delete_priv), 0);
    ASSERT_EQ(AM_save_acl(kept->tag()), 0);
    // Tags are taken while both objects exist, because kept is deleted below and its pointer must
    // not be used after that.
    const tag_t keptTag = kept->tag();
    const tag_t heldTag = held->tag();

    EXPECT_FALSE(kept->okToDelete().ok());
    EXPECT_EQ(top_code(), platform::codes::kNoDeleteAccess);
    EXPECT_EQ(AOM_delete(keptTag), platform::codes::kNoDeleteAccess);
    EXPECT_TRUE(held->okToDelete().ok()) << "a folder holding it is no question of privilege";
    // ann has the privilege here, so the refusal comes from the saved folder's reference and
    // carries another code than kept's.
    EXPECT_EQ(AOM_delete(heldTag), platform::codes::kNotOkToDelete);

    // The bypass outweighs the revoked privilege. Nothing refers to kept, so its deletion now goes
    // through.
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    EXPECT_TRUE(kept->okToDelete().ok());
    EXPECT_EQ(AOM_delete(keptTag), 0);
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    // Starts true so that the deleted object's answer has to be written; held's answer must then
    // turn it back, showing that the refused delete left held in the store.
    bool exists = true;
    ASSERT_EQ(POM_instance_exists(keptTag, &exists), 0);
    EXPECT_FALSE(exists);
    ASSERT_EQ(POM_instance_exists(heldTag, &exists), 0);
    EXPECT_TRUE(exists);
}

}  // namespace
