// The task inbox as a class: the kind and stored name each owner gives a new inbox, the
// display strings, the folder's owning user and group, the viewer, sub-folders made late
// and filled with what was assigned before, who may destroy an inbox and what goes with
// it, and the runtime properties.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/control/texts.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libzelkcore/aom.h"

namespace {

namespace control = platform::control;
using epm_test::Names;

// Checks how task inboxes are named, owned, filled, shown and destroyed, against the real class
// and a simulated platform. The tests get an inbox in two ways: made() calls the class directly
// and always yields a fresh one, while the fixture's inboxOf() goes from the owner to its inbox.
// State is then read back by tag through the store rather than through the object, so that results
// can be checked after a destroy. Who is logged in matters to ownership, viewer and permission, so
// tests switch the login before the step they examine. Expected error codes are compared as whole
// lists, which is why errors are reset just beforehand.
class TaskInboxTest : public epm_test::InboxTest {
protected:
    // A new inbox of `owner` made by the class itself, saved and released.
    static TaskInbox* made(tag_t owner, tag_t type = 0) {
        // Failures here are only recorded, since a function that returns a value cannot use
        // ASSERT. A caller that goes on to use the pointer has to deal with the null itself.
        TaskInbox* inbox = nullptr;
        EXPECT_TRUE(TaskInbox::createInstance(owner, type, &inbox).ok()) << owner;
        if (inbox == nullptr) return nullptr;
        EXPECT_TRUE(inbox->save().ok());
        EXPECT_TRUE(inbox->unlock().ok());
        return inbox;
    }

    static std::string display(const TaskInbox* inbox) {
        // The text belongs to the caller, so it is copied into a string before SM_free. A null is
        // turned into "<null>", which gives a readable mismatch instead of building a string from
        // a null pointer.
        char* text = inbox->objectString();
        const std::string out = text != nullptr ? text : "<null>";
        SM_free(text);
        return out;
    }

    static tag_t storedOwningUser(tag_t object) { return stored(object, "owning_user"); }
    static tag_t storedOwningGroup(tag_t object) { return stored(object, "owning_group"); }
    // Reads the attribute straight from the stored object, past any accessor of the class. The
    // attribute is looked up on the inbox class, so the tag has to be that of an inbox or one of
    // its sub-folders.
    static tag_t stored(tag_t object, const char* attr) {
        tag_t value = 0;
        EXPECT_EQ(POM_ask_attr_tag(object, epm_test::attr_of(TaskInbox::kClassName, attr), &value), 0) << attr;
        return value;
    }

    // Searches the class extent instead of loading the object, so a tag whose object is gone
    // simply gives false. Sub-folders are instances of the same class and are found the same way.
    static bool exists(tag_t object) {
        TagList all;
        EXPECT_TRUE(POMObject::extent(TaskInbox::kClassName, all).ok());
        return all.contains(object);
    }

    tag_t group(const char* name) {
        tag_t found = 0;
        EXPECT_EQ(SA_find_group(name, &found), 0) << name;
        return found;
    }
};

// ---- kinds and names ----

TEST_F(TaskInboxTest, EachOwnerGivesItsKindAndStoredName) {
    // With id u24 the text "Abcdefghijklmnopqr (u24)" is 18 + 3 + 3 = 24 characters, and " Inbox"
    // brings it to 30. One more letter makes 25 and the suffix is dropped whole, not cut. The
    // third user's text is 40 characters long; its first 31 end in the middle of the id, at
    // "(user-".
    const tag_t u24 = control::create_user({"u24", "Abcdefghijklmnopqr"});
    const tag_t u25 = control::create_user({"u25", "Abcdefghijklmnopqrs"});
    const tag_t u40 = control::create_user({"user-forty-id", "Abcdefghijklmnopqrstuvwx"});
    const struct {
        tag_t owner;
        taskinbox_type_e kind;
        const char* name;
    } cases[] = {
        // Room for the suffix up to a name and id of 24 characters; then the name alone,
        // cut after 31 characters.
        {u24, TASKINBOX_user, "Abcdefghijklmnopqr (u24) Inbox"},
        {u25, TASKINBOX_user, "Abcdefghijklmnopqrs (u25)"},
        {u40, TASKINBOX_user, "Abcdefghijklmnopqrstuvwx (user-"},
        {pool(eng, designer), TASKINBOX_pool_group_and_role, "eng/designer Inbox"},
        {pool(0, designer), TASKINBOX_pool_role, "*/designer Inbox"},
        {pool(eng, 0), TASKINBOX_pool_group, "eng/* Inbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskInbox* inbox = made(c.owner);
        ASSERT_NE(inbox, nullptr);
        EXPECT_EQ(inbox->kind(), c.kind);
        EXPECT_STREQ(inbox->name(), c.name);
        // The owner is read back through one call for users and pools alike, so a caller need not
        // know the kind first.
        tag_t owner = 0;
        ASSERT_TRUE(inbox->getOwner(owner).ok());
        EXPECT_EQ(owner, c.owner);
    }
    // Shortening a long name counts as normal: not even the 40-character case leaves an error on
    // the stack.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TaskInboxTest, OnlyUsersAndPoolsOwnInboxes) {
    const int before = instancesOf(TaskInbox::kClassName);
    for (const tag_t owner : {tag_t{0}, eng}) {
        SCOPED_TRACE(owner);
        control::reset_errors();
        // Starts as a non-null dummy, so the null check below proves that a failed creation clears
        // the caller's pointer. It must not be dereferenced.
        TaskInbox* inbox = reinterpret_cast<TaskInbox*>(1);
        EXPECT_FALSE(TaskInbox::createInstance(owner, 0, &inbox).ok());
        EXPECT_EQ(inbox, nullptr);
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_argument});
    }
    // A refused creation must not leave a half-made instance behind.
    EXPECT_EQ(instancesOf(TaskInbox::kClassName), before);
}

// ---- display strings ----

TEST_F(TaskInboxTest, DisplayStringsDifferFromStoredNames) {
    // Replaces the display texts with ones that differ from the stored English names, so that a
    // display string taken from the stored name cannot pass by accident. The sub-folder stored as
    // "Tasks to Track" gets its text from the key tasks_to_review.
    control::set_text("tasks_inbox", "Postfach");
    control::set_text("tasks_to_perform", "Zu erledigen");
    control::set_text("tasks_to_review", "Zu verfolgen");
    // A group whose own name is not its full name.
    ASSERT_NE(control::create_group("qa.ops"), tag_t{0});
    // The stored inbox name uses the group's own name, "qa", while the display string uses the
    // full "qa.ops". A group with equal names would not show the difference.
    const tag_t qa = group("qa.ops");
    TaskInbox* bob = inboxOf(users["bob"]);
    const struct {
        TaskInbox* inbox;
        const char* stored;
        const char* shown;
        const char* shownEarlier;
    } cases[] = {
        {bob, "bob (bob) Inbox", "bob (bob) Postfach", "bob (bob) Inbox"},
        {performFolder(users["bob"]), "Tasks to Perform", "Zu erledigen", "Tasks to Perform"},
        {trackFolder(users["bob"]), "Tasks to Track", "Zu verfolgen", "Tasks to Track"},
        {inboxOf(pool(qa, designer)), "qa/designer Inbox", "qa.ops/designer Postfach", "qa/designer Inbox"},
        {inboxOf(pool(0, designer)), "*/designer Inbox", "*/designer Postfach", "*/designer Inbox"},
        {inboxOf(pool(qa, 0)), "qa/* Inbox", "qa.ops/* Postfach", "qa/* Inbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_NE(c.inbox, nullptr);
        EXPECT_STREQ(c.inbox->name(), c.stored);
#if WF_RELEASE9
        // With WF_RELEASE9 set the display string equals the stored name in all six cases: neither
        // the replaced texts nor the full group name appear.
        EXPECT_EQ(display(c.inbox), c.shownEarlier);
#else
        EXPECT_EQ(display(c.inbox), c.shown);
#endif
    }
}

TEST_F(TaskInboxTest, AFailedTypeChangeLeavesTheCallersLockAlone) {
    TaskInbox* inbox = made(users["bob"]);
    // Both starting states are needed. With the caller's lock held, a failing setType must not
    // release it; without one, it must not leave a lock of its own behind.
    for (const bool callerLocks : {true, false}) {
        SCOPED_TRACE(callerLocks);
        if (callerLocks) {
            ASSERT_TRUE(inbox->lock(0).ok());
        }
        // A group is no business type.
        EXPECT_FALSE(inbox->setType(eng).ok());
        EXPECT_EQ(inbox->isLocked(), callerLocks);
        String type;
        ASSERT_TRUE(inbox->askTypeName(type).ok());
        // The refused change must also leave the old type in place.
        EXPECT_STREQ(type.c_str(), "TaskInbox");
        if (callerLocks) {
            ASSERT_TRUE(inbox->unlock().ok());
        }
    }
}

// ---- owning user and group, viewer ----

TEST_F(TaskInboxTest, APoolsInboxBelongsToAMemberOfItsGroupOrToItsMaker) {
    // carl's login group is ops, so an inbox wrongly given to its maker would show up in the two
    // eng cases.
    ASSERT_EQ(control::log_in_as("carl"), 0);
    const tag_t ops = group("ops");
    const struct {
        const char* pool;
        tag_t group;
        tag_t role;
        tag_t user;
        tag_t owningGroup;
    } cases[] = {
        // The first member of the pool's group that has a user: ann joined eng first.
        {"eng/designer", eng, designer, ann_, eng},
        {"eng/*", eng, 0, ann_, eng},
        // Without a group: whoever made it, with the login group.
        {"*/designer", 0, designer, users["carl"], ops},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool);
        TaskInbox* inbox = inboxOf(pool(c.group, c.role));
        ASSERT_NE(inbox, nullptr);
        EXPECT_EQ(storedOwningUser(inbox->tag()), c.user);
        EXPECT_EQ(storedOwningGroup(inbox->tag()), c.owningGroup);
    }
    // A user's inbox belongs to that user even with carl logged in: the owning group is eng, not
    // carl's ops.
    TaskInbox* own = inboxOf(users["bob"]);
    EXPECT_EQ(storedOwningUser(own->tag()), users["bob"]);
    EXPECT_EQ(storedOwningGroup(own->tag()), eng);
}

#if !WF_RELEASE9
TEST_F(TaskInboxTest, TheViewerIsTheOwningUserOrWhoeverLooksIntoAPoolsInbox) {
    TaskInbox* bobs = inboxOf(users["bob"]);
    TaskInbox* pools = inboxOf(pool(eng, designer));
    // Two logins are needed to tell the rules apart: the viewer of bob's inbox stays bob both
    // times, while that of the pool's inbox changes with the login.
    for (const char* login : {"ann", "cat"}) {
        SCOPED_TRACE(login);
        ASSERT_EQ(control::log_in_as(login), 0);
        tag_t viewer = 0;
        ASSERT_TRUE(bobs->getViewerTag(&viewer).ok());
        EXPECT_EQ(viewer, users["bob"]);
        ASSERT_TRUE(pools->getViewerTag(&viewer).ok());
        EXPECT_EQ(viewer, users[login]);
    }
}
#endif

// ---- sub-folders ----

TEST_F(TaskInboxTest, SubFoldersMadeLateHoldWhatWasAssignedBefore) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag());
    addRule(work, EPM_complete_action, "test-wait");
    ASSERT_NE(createProcess(proc), tag_t{0});
    // Confirms that the task is waiting in ann's folder before the folders go; without it the
    // later check for refilling would prove nothing.
    ASSERT_EQ(toPerform(ann_), Names{"work"});
    // ann's sub-folders go; the next demand makes new ones, filled at once.
    TaskInbox* inbox = inboxOf(ann_);
    // Both folders are looked up before the loop body first runs. Looking up the second after
    // destroying the first could make the missing one again, because asking for one folder makes
    // both.
    for (TaskInbox* folder : {performFolder(ann_), trackFolder(ann_)}) ASSERT_TRUE(folder->destroy().ok());
    const int before = instancesOf(TaskInbox::kClassName);
    TaskInbox* track = nullptr;
    ASSERT_TRUE(inbox->getTasksToTrackFolder(&track).ok());
    // Only the track folder was asked for, yet two instances appear: the sub-folders are made as a
    // pair.
    EXPECT_EQ(instancesOf(TaskInbox::kClassName), before + 2);
    EXPECT_EQ(toPerform(ann_), Names{"work"});
    EXPECT_EQ(namesIn(track), Names{});
    // Asking for the other folder now finds it there, so the count stays at before + 2.
    ASSERT_TRUE(inbox->getTasksToPerformFolder(&track).ok());
    EXPECT_EQ(instancesOf(TaskInbox::kClassName), before + 2);
}

// ---- destruction ----

TEST_F(TaskInboxTest, WhoMayDestroyAnInbox) {
    ASSERT_NE(control::create_group("dba"), tag_t{0});
    ASSERT_NE(control::create_user({"root", "root"}), tag_t{0});
    ASSERT_NE(control::add_member("root", "dba", "designer", true), tag_t{0});
    control::set_system_administration_group("dba");
    ASSERT_NE(control::create_user({"boss", "boss"}), tag_t{0});
    // boss joins eng as a clerk, so his right to the eng/designer pool's inbox cannot come from
    // holding the designer role.
    ASSERT_NE(control::add_member("boss", "eng", "clerk", true, true), tag_t{0});
    const tag_t designers = pool(eng, designer);
    // The pool of the role auditor in any group, not of the clerk role that boss holds.
    const tag_t clerks = pool(0, control::create_role("auditor"));
    const struct {
        const char* login;
        const char* owner;
        tag_t pool;
        bool allowed;
    } cases[] = {
        {"root", "bob", 0, true},
        {"bob", "bob", 0, true},
        {"cat", "bob", 0, false},
        {"boss", nullptr, designers, true},
        {"cat", nullptr, designers, true},
        // A pool with both a group and a role asks the membership too.
        {"carl", nullptr, designers, false},
        {"carl", nullptr, clerks, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " on " + (c.owner != nullptr ? c.owner : "a pool"));
        // ann makes every inbox, so no case is allowed merely because the one destroying it also
        // made it. Each case needs a fresh inbox, as the allowed ones destroy theirs.
        ASSERT_EQ(control::log_in_as("ann"), 0);
        TaskInbox* inbox = made(c.owner != nullptr ? users[c.owner] : c.pool);
        ASSERT_NE(inbox, nullptr);
        TaskInbox* perform = nullptr;
        TaskInbox* track = nullptr;
        ASSERT_TRUE(inbox->getTasksToPerformFolder(&perform).ok());
        ASSERT_TRUE(inbox->getTasksToTrackFolder(&track).ok());
        // Tags are collected before the destroy so that existence can be asked by tag afterwards.
        // The three must go or stay together.
        const std::vector<tag_t> three{inbox->tag(), perform->tag(), track->tag()};
        ASSERT_EQ(control::log_in_as(c.login), 0);
        control::reset_errors();
        EXPECT_EQ(inbox->destroy().ok(), c.allowed);
        for (const tag_t folder : three) EXPECT_EQ(exists(folder), !c.allowed) << folder;
        EXPECT_EQ(control::error_codes(), c.allowed ? std::vector<int>{} : std::vector<int>{EPM_privilege_denied});
        // Starts as true, so a query that failed to write its answer would be caught. The bypass
        // privilege must be gone after a refusal as well as after a success.
        bool privileged = true;
        ASSERT_EQ(loginUser::isByPassPrivilege(&privileged), 0);
        EXPECT_FALSE(privileged);
    }
}

TEST_F(TaskInboxTest, AFailedSubFolderDestructionLeavesAllThree) {
    TaskInbox* inbox = made(users["bob"]);
    TaskInbox* perform = nullptr;
    // Asking for one sub-folder makes both, hence the two entries expected in the contents.
    ASSERT_TRUE(inbox->getTasksToPerformFolder(&perform).ok());
    TagList before;
    ASSERT_TRUE(inbox->inboxContents(before).ok());
    ASSERT_EQ(before.size(), 2);
    ASSERT_EQ(control::log_in_as("bob"), 0);
    control::reset_errors();
    // The inbox itself goes; its first sub-folder does not.
    control::fail_calls_after("destroy", 1, 1, 919300);
    EXPECT_FALSE(inbox->destroy().ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::last_code(), 919300);
    EXPECT_TRUE(exists(inbox->tag()));
    for (const tag_t folder : before.tags()) EXPECT_TRUE(exists(folder)) << folder;
    TagList after;
    ASSERT_TRUE(inbox->inboxContents(after).ok());
    // Compares the tags in order, so the inbox must still refer to the same two folders and not to
    // replacements.
    EXPECT_EQ(after.tags(), before.tags());
    EXPECT_FALSE(inbox->isLocked());
    // And it can go whole later.
    EXPECT_TRUE(inbox->destroy().ok());
    EXPECT_FALSE(exists(inbox->tag()));
}

// ---- the bypass privilege ----

// The store of these tests is a file, which a connection of its own reads as committed.
class TaskInboxOnAFile : public TaskInboxTest {
protected:
    // As a member it is built before gtest calls SetUp and destroyed after TearDown, so it spans
    // the whole life of each test.
    epm_test::StoreFile file_;
};

// AOM_delete of another user's inbox is refused and commits nothing: neither the deletion
// nor anything of the access check it asked (which makes no accessor of its own for the
// login), the store as it was before the call.
TEST_F(TaskInboxOnAFile, ARefusedDeletionOfAnotherUsersInboxCommitsNothing) {
    const struct {
        const char* name;
        // A function rather than a pointer, so that the inbox is obtained inside the loop, once
        // ann is logged in. The two cases are refused with different codes: the inbox that bob's
        // user refers to gives kNotOkToDelete, the one that is merely made for him gives
        // EPM_privilege_denied.
        std::function<TaskInbox*()> inbox;
        int refusal;
    } cases[] = {
        {"bob's inbox, which his user names", [&] { return inboxOf(users["bob"]); }, platform::codes::kNotOkToDelete},
        {"an inbox made for bob", [&] { return made(users["bob"]); }, EPM_privilege_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        TaskInbox* inbox = c.inbox();
        ASSERT_NE(inbox, nullptr);
        const tag_t tag = inbox->tag();
        ASSERT_EQ(control::log_in_as("cat"), 0);
        // Taken after cat's login, so that anything the login itself commits is not blamed on the
        // deletion.
        const std::vector<std::string> before = file_.committedRows();
        control::reset_errors();
        EXPECT_EQ(AOM_delete(tag), c.refusal);
        EXPECT_EQ(file_.committedRows(), before);
        EXPECT_TRUE(exists(tag));
    }
}

TEST_F(TaskInboxTest, ThePrivilegeIsGivenBackOnlyWhenTaken) {
    ASSERT_EQ(control::log_in_as("bob"), 0);
    const tag_t bob = users["bob"];
    const struct {
        const char* what;
        // Returns true when the operation ended as expected, which for the insertion of a null
        // object means a negative result. That entry covers giving the privilege back on a failing
        // path.
        std::function<bool()> run;
    } operations[] = {
        {"sub-folders", [&] {
             TaskInbox* folder = nullptr;
             return inboxOf(bob)->getTasksToTrackFolder(&folder).ok();
         }},
        {"contents", [&] {
             TagList contents;
             return inboxOf(bob)->inboxContents(contents).ok();
         }},
        {"insertion", [&] { return performFolder(bob)->insertWrapped(static_cast<WorkspaceObject*>(nullptr)) < 0; }},
        {"pool", [&] {
             ResourcePool* found = nullptr;
             return ResourcePool::get(eng, designer, false, found).ok() && found->taskInbox(true) != nullptr;
         }},
        {"destruction", [&] { return made(bob)->destroy().ok(); }},
#if !WF_RELEASE9
        {"count", [&] { return performFolder(bob)->updateNewTasks(1).ok(); }},
#endif
    };
    // Operations must leave the privilege as they found it: not still held when the caller had
    // none, and not revoked when the caller held it already.
    for (const bool heldBefore : {false, true}) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(op.what) + (heldBefore ? " (held)" : ""));
            if (heldBefore) {
                ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
            }
            EXPECT_TRUE(op.run());
            // Starts as the opposite of the expected value, so an answer that is never written
            // fails the comparison.
            bool held = !heldBefore;
            ASSERT_EQ(loginUser::isByPassPrivilege(&held), 0);
            EXPECT_EQ(held, heldBefore);
            if (heldBefore) {
                // Pairs with the grant above within the same pass, so no grant carries over into
                // the next operation.
                ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
            }
        }
    }
}

// ---- runtime properties ----

TEST_F(TaskInboxTest, RuntimeProperties) {
    TaskInbox* inbox = made(users["bob"]);
    // The flags match the conditional block below: contents is there in either build, the two
    // new_tasks properties only without WF_RELEASE9.
    epm_test::expect_rows_of_build(inbox->tag(),
                                   {{"contents", true}, {"new_tasks_count", false}, {"new_tasks_flag", false}});
    // A client looking into a bare main inbox finds its two sub-folders made.
    int n = 0;
    tag_t* contents = nullptr;
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "contents", "PROP_ask_value_tags", &n, &contents), 0);
    EXPECT_EQ(n, 2);
    TagList folders;
    ASSERT_TRUE(inbox->inboxContents(folders).ok());
    // The property and inboxContents must agree on tags and order. The array is copied into a
    // vector here and remains the test's to free.
    EXPECT_EQ(std::vector<tag_t>(contents, contents + n), folders.tags());
    SM_free(contents);
#if !WF_RELEASE9
    // Both start at values other than the expected 0 and false, so a property that writes nothing
    // is noticed.
    int count = -1;
    bool flag = true;
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks_count", "PROP_ask_value_int", &count), 0);
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks_flag", "PROP_ask_value_logical", &flag), 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(flag);
    // Only the count is set; the flag follows from it, false at 0 and true at 3.
    ASSERT_TRUE(inbox->setNewTasks(3).ok());
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks_count", "PROP_ask_value_int", &count), 0);
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks_flag", "PROP_ask_value_logical", &flag), 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(flag);
#endif
}

}  // namespace
