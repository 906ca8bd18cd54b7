// Templates leaving their tree or the database: destroy (all or nothing, with actions,
// profiles, relations and every predecessor entry naming what goes), removal of
// sub-templates, cut, the destruction of a whole tree under the bypass privilege, and
// the tree's save and refresh.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "platform/libzelk/login_user.h"
#include "removal_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The code that injected faults return. The destroy test compares the last stored error with it,
// so an unrelated failure on the way cannot pass for the one that was set up.
constexpr int kInjected = 919191;

// Adds to the shared removal fixture one scene of templates with their actions, profile and
// relations, and static helpers that ask POM for single attributes instead of going through the
// template and action objects.
class TemplateRemovalTest : public epm_test::RemovalTest {
protected:
    // R (root) with a and b; a1 under a. R has a complete action; a a perform action and a
    // user action; b a signoff profile and a start predecessor a. X (another root) names
    // a1 as start and a as complete predecessor; Y names a1 complete, then start. R is
    // the source of C and a copy of S.
    struct Scene {
        // These pointers belong to the world they were built in. A test that calls freshWorld for
        // each case therefore builds a new Scene each time and carries none over.
        EPMTaskTemplate *R, *a, *b, *a1, *X, *Y, *C, *S;
        EPMAction *rComplete, *aPerform, *aUser;
        tag_t bProfile = 0;
        tag_t list = 0;  // later release: an assignment list attached to R
        Tags templates() const {
            return {R->tag(), a->tag(), b->tag(), a1->tag(), X->tag(), Y->tag(), C->tag(), S->tag()};
        }
        // What the scene holds besides templates, given to snapshot as its second list. The
        // assignment list joins only when its tag is not 0; under WF_RELEASE9 it is never created
        // and stays 0.
        Tags others() const {
            Tags o{rComplete->tag(), aPerform->tag(), aUser->tag(), bProfile};
            if (list != 0) o.push_back(list);
            return o;
        }
    };

    // Builds every object before linking them, since a predecessor or relation needs the tags of
    // both its ends. The stage applies to R alone; the assignment list cases pass OBSOLETE to get
    // the other outcome.
    Scene buildScene(int rootStage = UNDER_CONSTRUCTION) {
        // The empty braces null all pointers and leave bProfile and list at 0, which others()
        // relies on when no list is made.
        Scene s{};
        s.R = root("R", rootStage);
        s.a = writeTemplate("a", s.R->tag());
        s.b = writeTemplate("b", s.R->tag());
        // Sits two levels below R, so destroying R has to reach past its direct children, and
        // destroying a has to take a1 along.
        s.a1 = writeTemplate("a1", s.a->tag());
        s.X = root("X");
        s.Y = root("Y");
        s.C = root("C");
        s.S = root("S");
        s.rComplete = addAction(s.R, 4);
        s.aPerform = addAction(s.a, 100);
        s.aUser = addAction(s.a, 1000);
        s.bProfile = addProfile(s.b);
        addStart(s.b, s.a);
        addStart(s.X, s.a1);
        addComplete(s.X, s.a);
        // Y gets two entries for the same template, complete first and start second, the reverse
        // of X's order of kinds. Code that stops at the first match, or expects start entries
        // first, would leave one behind.
        addComplete(s.Y, s.a1);
        addStart(s.Y, s.a1);
        // R is the primary end of this relation and the secondary end of the next. A destroy that
        // searched in one direction only would leave one of the two in place.
        relate(s.R->tag(), s.C->tag(), "EPM_template_based_on");
        relate(s.S->tag(), s.R->tag(), "EPM_template_based_on");
#if !WF_RELEASE9
        s.list = assignmentListOf(s.R);
#endif
        // Drops whatever building the scene put on the error stack, so codes read later come from
        // the call under test.
        control::reset_errors();
        return s;
    }

#if !WF_RELEASE9
    // A stored list attached to the template.
    static tag_t assignmentListOf(EPMTaskTemplate* t) {
        int classId = 0;
        tag_t list = 0;
        // EXPECT and not ASSERT: the gtest ASSERT macros return without a value, which does not
        // compile in a function returning a tag. A failed step is recorded and the function
        // carries on.
        EXPECT_EQ(POM_class_id_of_class("EPMAssignmentList", &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &list), 0);
        EXPECT_EQ(POM_save_instances(1, &list, 0), 0);
        relate(t->tag(), list, "EPM_resource_attachments");
        return list;
    }
#endif

    // Reads the privilege through loginUser, while the test sets it with ITK_set_bypass, so the
    // answer does not depend on the value the test itself keeps.
    static bool bypassHeld() {
        bool on = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    }

    static date_s lastModified(tag_t object) {
        int attr = 0;
        date_s date{};
        // The date attribute is looked up on POM_application_object, the class it is declared on,
        // so the same lookup serves any template passed in.
        EXPECT_EQ(POM_attr_id_of_attr("last_mod_date", "POM_application_object", &attr), 0);
        EXPECT_EQ(POM_ask_attr_date(object, attr, &date), 0);
        return date;
    }

    // Asks POM for the attribute instead of calling getActionType on the object, whose answer may
    // be a value set in memory that no save has written.
    static int storedActionType(tag_t action) {
        int attr = 0;
        int value = 0;
        EXPECT_EQ(POM_attr_id_of_attr("action_type", "EPMAction", &attr), 0);
        EXPECT_EQ(POM_ask_attr_int(action, attr, &value), 0);
        return value;
    }
};

TEST_F(TemplateRemovalTest, DestroyingARootTakesItsTreeAndEverythingItOwns) {
    const Scene s = buildScene();
    const Tags gone{s.R->tag(), s.a->tag(), s.b->tag(), s.a1->tag(), s.rComplete->tag(),
                    s.aPerform->tag(), s.aUser->tag(), s.bProfile};
    const tag_t rootTag = s.R->tag();

    ASSERT_TRUE(s.R->destroy().ok()) << testing::PrintToString(control::error_codes());

    for (const tag_t t : gone) EXPECT_FALSE(exists(t)) << t;
    // The user action went with the template that owned it.
    EXPECT_FALSE(exists(s.aUser->tag()));
    // The based-on relations went in both directions; the templates at their other end stay.
    EXPECT_TRUE(relations(0, 0, "EPM_template_based_on").empty());
    EXPECT_TRUE(exists(s.C->tag()));
    EXPECT_TRUE(exists(s.S->tag()));
    EXPECT_TRUE(relations(0, 0, "EPM_signoff_profile").empty());
    // No template elsewhere names a destroyed one.
    EXPECT_EQ(predecessorsOf(s.X), Tags{});
    // X and Y are roots of their own, so this holds only if destroy looks for entries naming a or
    // a1 beyond the tree it is removing.
    EXPECT_EQ(predecessorsOf(s.Y), Tags{});
    // Destroy must also report the removed root on the client's list of deleted tags. Only the
    // root is looked for, so the list may hold others as well.
    const std::vector<tag_t> deleted = control::client_deleted_tags();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), rootTag), deleted.end());
#if !WF_RELEASE9
    // A root being edited keeps no attachment to a list, which survives: it may serve others.
    EXPECT_TRUE(relations(0, 0, "EPM_resource_attachments").empty());
    EXPECT_TRUE(exists(s.list));
#endif
}

TEST_F(TemplateRemovalTest, DestroyingASubTemplateLeavesItsParentAndSiblings) {
    const Scene s = buildScene();

    ASSERT_TRUE(s.a->destroy().ok()) << testing::PrintToString(control::error_codes());

    EXPECT_FALSE(exists(s.a->tag()));
    EXPECT_FALSE(exists(s.a1->tag()));
    EXPECT_FALSE(exists(s.aUser->tag()));
    EXPECT_TRUE(exists(s.R->tag()));
    EXPECT_EQ(childrenOf(s.R), (Tags{s.b->tag()}));
    // Entries naming the sub-template or its descendant are gone everywhere, whatever the
    // order of their kinds.
    EXPECT_EQ(predecessorsOf(s.b), Tags{});
    // X named a1 as start and a as complete predecessor. Both entries go although destroy was
    // called on a alone, because a1 falls with it.
    EXPECT_EQ(predecessorsOf(s.X), Tags{});
    EXPECT_EQ(predecessorsOf(s.Y), Tags{});
    // The root's relations are not the sub-template's business.
    EXPECT_EQ(relations(0, 0, "EPM_template_based_on").size(), 2u);
    EXPECT_TRUE(exists(s.bProfile));
#if !WF_RELEASE9
    EXPECT_EQ(relations(s.R->tag(), s.list, "EPM_resource_attachments").size(), 1u);
#endif
}

// A template that waited for a destroyed condition template must not keep waiting for
// it: its check-condition handler goes with the entry, while one naming a condition that
// survives stays.
TEST_F(TemplateRemovalTest, DestroyingAConditionTemplateTakesItsConditionFromWhoWaitedForIt) {
    // The handler classes are initialised before any predecessor is added, because adding a
    // condition template as predecessor is what leaves the check-condition handlers read below.
    ASSERT_EQ(EPMHandler::initializeClass(), 0);
    ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
    ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
    constexpr const char* kCondition = "EPMConditionTaskTemplate";
    EPMTaskTemplate* r = root("R");
    EPMTaskTemplate* gone = writeTemplate("gone", r->tag(), kCondition);
    EPMTaskTemplate* kept = writeTemplate("kept", r->tag(), kCondition);
    EPMTaskTemplate* x = root("X");
    EPMTaskTemplate* y = root("Y");
    ASSERT_NO_FATAL_FAILURE(addStart(x, gone));
    ASSERT_NO_FATAL_FAILURE(addStart(x, kept));
    // A complete predecessor this time, yet its condition is read from y's start action just like
    // those of x. Removal must find it there whatever the kind of the entry.
    ASSERT_NO_FATAL_FAILURE(addComplete(y, gone));
    // Lists the first argument of each check-condition handler on the template's start action,
    // such as "gone=true". A template without a start action gives an empty list, the same as one
    // without such handlers.
    const auto conditions = [](EPMTaskTemplate* t) {
        EPMAction* start = nullptr;
        EXPECT_TRUE(t->getAction(EPM_start_action, &start).ok());
        std::vector<std::string> out;
        if (start == nullptr) return out;
        int n = 0;
        EPMBRHandler** handlers = nullptr;
        EXPECT_TRUE(t->findBRHandlers(start, nullptr, "check-condition", &n, &handlers).ok());
        for (int i = 0; i < n; ++i) {
            String argument;
            EXPECT_TRUE(handlers[i]->getFirstArgument(argument).ok());
            out.emplace_back(argument.c_str());
        }
        // Frees the array that findBRHandlers allocated, not the handlers it points to.
        SM_free(handlers);
        return out;
    };
    // Proves that the conditions exist beforehand. Without this the empty list expected for y at
    // the end would also pass if no handler had ever been created.
    ASSERT_EQ(conditions(x), (std::vector<std::string>{"gone=true", "kept=true"}));
    ASSERT_EQ(conditions(y), (std::vector<std::string>{"gone=true"}));

    ASSERT_TRUE(gone->destroy().ok()) << testing::PrintToString(control::error_codes());

    EXPECT_EQ(predecessorsOf(x), (Tags{kept->tag()}));
    EXPECT_EQ(predecessorsOf(y), Tags{});
    EXPECT_EQ(conditions(x), (std::vector<std::string>{"kept=true"}));
    EXPECT_EQ(conditions(y), std::vector<std::string>{});
}

TEST_F(TemplateRemovalTest, AFailureAtAnyStepOfDestroyChangesNothing) {
    struct Case {
        const char* label;
        // A pointer to a member, because each case builds its own Scene: the row can say which
        // template to destroy before that template exists.
        EPMTaskTemplate* Scene::*target;
        const char* operation;  // the first call of it fails; null: `arrange` makes the failure
        // Empty in the rows that name an operation, since a std::function made from nullptr tests
        // false and is skipped.
        std::function<void(const Scene&)> arrange;
        const char* note = nullptr;  // written to the system log on the way
    };
    // The fault hits the first call of an operation, so the target decides which step fails. For
    // "destroy" that is a relation for R, an action for a, which has no relations, a profile for
    // b, which has no actions, and the template itself for a1, which has none of these.
    const Case cases[] = {
        {"the delete lock", &Scene::R, "lock", nullptr},
        {"the markpoint", &Scene::R, "markpoint", nullptr},
        {"a based-on relation", &Scene::R, "destroy", nullptr},
        {"an entry in another tree", &Scene::R, "save", nullptr},
        {"cutting a sub-template", &Scene::a, "save", nullptr},
        {"an action", &Scene::a, "destroy", nullptr},
        {"a signoff profile", &Scene::b, "destroy", nullptr},
        {"the last template", &Scene::a1, "destroy", nullptr},
        {"a template naming it is locked by another user", &Scene::a1, nullptr,
         [](const Scene& s) { lockAsOtherUser(s.X->tag()); }},
#if !WF_RELEASE9
        {"detaching an assignment list", &Scene::R, "enquiry_create", nullptr,
         "Failed to detach Assignment Lists from Process Template "},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(freshWorld());
        const Scene s = buildScene();
        // Arranged before the snapshot, so a lock held by the other user is part of the state that
        // must come out unchanged.
        if (c.arrange) { ASSERT_NO_FATAL_FAILURE(c.arrange(s)); }
        const Snapshot before = snapshot(s.templates(), s.others());
        const Tags children = childrenOf(s.R);
        // Armed last. The snapshot and the child list are taken first so that they cannot use up
        // the single failure meant for destroy.
        if (c.operation != nullptr) control::fail_next_calls(c.operation, 1, kInjected);

        EXPECT_FALSE((s.*c.target)->destroy().ok());

        // Lifts a fault that destroy may not have reached, which would otherwise strike the calls
        // that check the result.
        control::clear_faults();
        const int last = ERROR_store_ask_last_ifail();
        if (c.operation != nullptr) {
            EXPECT_EQ(last, kInjected);
        } else {
            // The lock conflict is a real failure with a code of its own, so only its presence is
            // checked, not its value.
            EXPECT_NE(last, 0);
        }
        // Compares templates, actions, profile and list together: a destroy that fails late must
        // also undo the steps that had succeeded before it.
        EXPECT_EQ(snapshot(s.templates(), s.others()), before);
        EXPECT_EQ(childrenOf(s.R), children);
        EXPECT_EQ(childrenOf(s.a), (Tags{s.a1->tag()}));
        if (c.note != nullptr) { EXPECT_NE(control::system_log().find(c.note), std::string::npos); }
    }
}

#if !WF_RELEASE9
TEST_F(TemplateRemovalTest, DestroyingARootDetachesItsAssignmentLists) {
    struct Case {
        const char* label;
        int rootStage;
        bool otherUser;  // another template being edited uses the list too
        bool listStays;
    };
    // The list is deleted only when the root is obsolete and no other template holds it. Sharing
    // it, or having R under construction, is enough to keep it; in the last row it stays although
    // nothing refers to it any more.
    const Case cases[] = {
        {"obsolete root, only user", OBSOLETE, false, false},
        {"obsolete root, shared list", OBSOLETE, true, true},
        {"root being edited, only user", UNDER_CONSTRUCTION, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(freshWorld());
        const Scene s = buildScene(c.rootStage);
        // Z exists in every case but is tied to the list only where otherUser is set, so the other
        // rows also show that an unrelated template has no effect.
        EPMTaskTemplate* other = root("Z");
        if (c.otherUser) relate(other->tag(), s.list, "EPM_resource_attachments");

        ASSERT_TRUE(s.R->destroy().ok()) << testing::PrintToString(control::error_codes());

        EXPECT_EQ(exists(s.list), c.listStays);
        // R's own attachment must be gone in all three cases, so the only holder that can remain
        // is Z.
        const Tags expected = c.otherUser ? Tags{other->tag()} : Tags{};
        Tags holders;
        // Zero for both ends matches any object, so this walks every attachment left in the
        // database, not just those of R or Z.
        for (const tag_t relation : relations(0, 0, "EPM_resource_attachments")) {
            tag_t primary = 0;
            ZelkRelation* r = nullptr;
            POMObject* object = nullptr;
            ASSERT_TRUE(Tag(relation).object(&object).ok());
            r = dynamic_cast<ZelkRelation*>(object);
            ASSERT_NE(r, nullptr);
            primary = r->primary();
            holders.push_back(primary);
        }
        EXPECT_EQ(holders, expected);
    }
}
#endif

TEST_F(TemplateRemovalTest, RemovingSubTemplatesDetachesOnlyDirectChildren) {
    // R with a (a1 under it) and b. b names a complete, then start; a1 names a; a waits for b.
    EPMTaskTemplate* R = root("R");
    EPMTaskTemplate* a = writeTemplate("a", R->tag());
    EPMTaskTemplate* b = writeTemplate("b", R->tag());
    EPMTaskTemplate* a1 = writeTemplate("a1", a->tag());
    EPMTaskTemplate* stranger = root("stranger");
    addComplete(b, a);
    addStart(b, a);
    addStart(a1, a);
    addStart(a, b);
    const Tags templates{R->tag(), a->tag(), b->tag(), a1->tag(), stranger->tag()};
    control::reset_errors();

    // One is a grandchild of R and the other a root of its own. Both are ignored: the call reports
    // success and changes nothing, so success alone does not tell that something was detached.
    for (EPMTaskTemplate* notAChild : {a1, stranger}) {
        const Snapshot before = snapshot(templates, {});
        const tag_t tag = notAChild->tag();
        EXPECT_TRUE(R->removeSubTaskTemplates(1, &tag).ok());
        EXPECT_EQ(snapshot(templates, {}), before);
    }

    const tag_t child = a->tag();
    ASSERT_TRUE(R->removeSubTaskTemplates(1, &child).ok()) << testing::PrintToString(control::error_codes());
    EXPECT_EQ(childrenOf(R), (Tags{b->tag()}));
    // A detached template stores tag 0 as its parent, which is what makes it a root.
    EXPECT_EQ(storedTags(a->tag(), "parent_task_template"), Tags{0});
    EXPECT_EQ(predecessorsOf(a), Tags{});  // its start predecessors went
    EXPECT_EQ(predecessorsOf(b), Tags{});  // both entries, whatever their order
    // The detached subtree is left as it was: it is not deleted, only moved out.
    EXPECT_EQ(childrenOf(a), (Tags{a1->tag()}));
    // This entry survives because both its ends moved out together. The entries between a and b
    // joined the two sides of the split and went.
    EXPECT_EQ(predecessorsOf(a1), (Tags{a->tag()}));
    EXPECT_TRUE(exists(a->tag()));
}

TEST_F(TemplateRemovalTest, CutMakesASubTemplateARootAndRefusesARoot) {
    EPMTaskTemplate* R = root("R");
    EPMTaskTemplate* a = writeTemplate("a", R->tag());
    EPMTaskTemplate* a1 = writeTemplate("a1", a->tag());
    EPMTaskTemplate* b = writeTemplate("b", R->tag());
    addStart(b, a);
    const Tags templates{R->tag(), a->tag(), a1->tag(), b->tag()};
    control::reset_errors();

    // The refusal must come before any change: the snapshot taken here has to match after the
    // failed cut.
    const Snapshot before = snapshot(templates, {});
    EXPECT_FALSE(R->cut().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
    EXPECT_EQ(snapshot(templates, {}), before);

    control::reset_errors();
    ASSERT_TRUE(a->cut().ok()) << testing::PrintToString(control::error_codes());
    EXPECT_EQ(childrenOf(R), (Tags{b->tag()}));
    EXPECT_EQ(childrenOf(a), (Tags{a1->tag()}));
    EXPECT_EQ(predecessorsOf(b), Tags{});
    // The root is asked of a1, which was not touched itself, to show that the whole subtree now
    // hangs under a and no longer under R.
    tag_t rootOfA1 = 0;
    EXPECT_TRUE(a1->getRootTaskTemplate(rootOfA1).ok());
    EXPECT_EQ(rootOfA1, a->tag());
}

TEST_F(TemplateRemovalTest, SaveWritesOnlyWhatThisSessionHoldsTheLockOf) {
    struct Case {
        const char* label;
        bool lockRoot;
        bool lockChild;
        bool rootWritten;
        bool childWritten;
    };
    // Save is called on the root in every row. The last one shows that it goes down the tree and
    // decides template by template: R is left unwritten while its locked child is written.
    const Case cases[] = {
        {"nothing locked", false, false, false, false},
        {"root locked", true, false, true, false},
        {"a locked child of the root", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(freshWorld());
        // The clock stands still from here, so a modification date can differ later only because
        // the test moved the clock and a write followed.
        control::fix_clock(std::time_t{1700000000});
        EPMTaskTemplate* R = root("R");
        EPMTaskTemplate* child = writeTemplate("child", R->tag());
        EPMAction* action = addAction(R, 4);
        if (c.lockRoot) { ASSERT_TRUE(R->lock(0).ok()); }
        if (c.lockChild) { ASSERT_TRUE(child->lock(0).ok()); }
        // The action is changed in memory under its own lock; the save must write it.
        ASSERT_TRUE(action->lock(0).ok());
        // Changes the action from 4 to 7 in memory only. The save must write it in every row, even
        // where R is not locked, because the action holds its own lock.
        ASSERT_TRUE(action->setActionType(7).ok());
        const date_s rootBefore = lastModified(R->tag());
        const date_s childBefore = lastModified(child->tag());
        // Comes after the dates are read and before the save. Without this step a written template
        // would get the same date as before and look untouched.
        control::advance_clock(60);

        ASSERT_TRUE(R->save().ok()) << testing::PrintToString(control::error_codes());

        EXPECT_EQ(storedActionType(action->tag()), 7);
        int compared = 0;
        ASSERT_EQ(POM_compare_dates(lastModified(R->tag()), rootBefore, &compared), 0);
        // POM_compare_dates gives 0 for equal dates, so anything else means that the template was
        // written.
        EXPECT_EQ(compared != 0, c.rootWritten);
        ASSERT_EQ(POM_compare_dates(lastModified(child->tag()), childBefore, &compared), 0);
        EXPECT_EQ(compared != 0, c.childWritten);
        // Save unlocks nothing.
        EXPECT_EQ(R->isLocked(), c.lockRoot);
        EXPECT_TRUE(action->isLocked());
    }
}

TEST_F(TemplateRemovalTest, RefreshWithALockLocksTheRootFirst) {
    EPMTaskTemplate* R = root("R");
    EPMTaskTemplate* child = writeTemplate("child", R->tag());
    // The lock is asked for through the child only, yet R must end up locked too.
    ASSERT_TRUE(child->refresh(1).ok()) << testing::PrintToString(control::error_codes());
    EXPECT_TRUE(R->isLocked());
    EXPECT_TRUE(child->isLocked());
}

TEST_F(TemplateRemovalTest, RefreshWithoutALockRereadsEachTemplatesOwnActions) {
    struct Case {
        const char* label;
        bool refreshRoot;  // else the child
        int rootActionAfter;
        int childActionAfter;
    };
    // Both actions are stored with their codes and then changed to 7 in memory.
    const Case cases[] = {
        {"the root refreshes the whole tree", true, 4, 2},
        {"a child leaves its root's actions alone", false, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(freshWorld());
        EPMTaskTemplate* R = root("R");
        EPMTaskTemplate* child = writeTemplate("child", R->tag());
        EPMAction* rootAction = addAction(R, 4);
        EPMAction* childAction = addAction(child, 2);
        // The changes are never saved. A getter that answers 7 afterwards therefore shows an
        // action that was not reread, and 4 or 2 one that was.
        for (EPMAction* action : {rootAction, childAction}) {
            ASSERT_TRUE(action->lock(0).ok());
            ASSERT_TRUE(action->setActionType(7).ok());
        }

        ASSERT_TRUE((c.refreshRoot ? R : child)->refresh(0).ok()) << testing::PrintToString(control::error_codes());

        int type = 0;
        (void)rootAction->getActionType(&type);
        EXPECT_EQ(type, c.rootActionAfter);
        (void)childAction->getActionType(&type);
        EXPECT_EQ(type, c.childActionAfter);
    }
}

TEST_F(TemplateRemovalTest, DestroyingAHierarchyLeavesTheBypassPrivilegeAsFound) {
    enum class Failure { none, save, lockedByOther };
    struct Case {
        const char* label;
        bool heldBefore;
        Failure failure;
    };
    // The privilege is tried both held and not held, because a call that simply switched it off at
    // the end would pass the rows that start without it.
    const Case cases[] = {
        {"not held, all goes", false, Failure::none},
        {"held, all goes", true, Failure::none},
        {"not held, a save fails", false, Failure::save},
        {"held, a save fails", true, Failure::save},
        {"not held, a template locked by another user", false, Failure::lockedByOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(freshWorld());
        EPMTaskTemplate* R = root("R");
        EPMTaskTemplate* a = writeTemplate("a", R->tag());
        EPMTaskTemplate* a1 = writeTemplate("a1", a->tag());
        EPMTaskTemplate* b = writeTemplate("b", R->tag());
        // The two entries cross the branches, b waiting for a and a1 for b. Whichever branch is
        // destroyed first is still named by the other.
        addStart(b, a);
        addComplete(a1, b);
        const Tags templates{R->tag(), a->tag(), a1->tag(), b->tag()};
        if (c.failure == Failure::lockedByOther) { ASSERT_NO_FATAL_FAILURE(lockAsOtherUser(b->tag())); }
        control::reset_errors();
        // Set after the tree is built, just before the call, so this is the state that must be
        // found again afterwards.
        ASSERT_EQ(ITK_set_bypass(c.heldBefore ? 1 : 0), 0);
        if (c.failure == Failure::save) control::fail_next_calls("save", 1, kInjected);

        // A failed lock is reported on standard output, so the output is captured around this one
        // call and searched below.
        testing::internal::CaptureStdout();
        // Called on the deepest template, yet the whole tree is expected to go: the call works
        // from the root, wherever in the tree it starts.
        const status_t result = a1->destroyProcessTemplateHierarchy();
        const std::string out = testing::internal::GetCapturedStdout();

        control::clear_faults();
        // Checked in every row, failures included, so each way out of the call has to restore the
        // privilege.
        EXPECT_EQ(bypassHeld(), c.heldBefore);
        EXPECT_EQ(result.ok(), c.failure == Failure::none) << testing::PrintToString(control::error_codes());
        // What remains after a failure is not checked; all or nothing is asked of destroy, not of
        // this call.
        if (c.failure == Failure::none) {
            for (const tag_t t : templates) EXPECT_FALSE(exists(t)) << t;
        }
        if (c.failure == Failure::save) { EXPECT_TRUE(control::error_codes().size() > 0); }
        // Must match the printed text letter for letter, including its spelling. Changing one side
        // alone breaks the locked case.
        const std::string lockLine = "Lockng: " + std::to_string(b->tag()) + " failed!\n";
        // Compares two truths, so the line has to appear when b is locked and must be absent in
        // all other rows.
        EXPECT_EQ(out.find(lockLine) != std::string::npos, c.failure == Failure::lockedByOther) << out;
    }
}

}  // namespace
