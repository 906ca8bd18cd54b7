// The template action record: creation, the names of action codes, code changes, the
// template that lists an action, and the text utilities of the check-condition code.
// Template records are written through the store: the template class is another unit's.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// Takes the class first and the attribute second, the reverse of POM_attr_id_of_attr. A failed
// lookup is reported as "class.attribute" but does not stop the test.
int attr_id(const char* cls, const char* attr) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    return id;
}

// Writes a template's "actions" list and stores it.
void list_actions(tag_t taskTemplate, const std::vector<tag_t>& actions) {
    POMObject* object = nullptr;
    // A failed ASSERT here leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(Tag(taskTemplate).object(&object).ok());
    // A template just made by stored_template is still new and needs no lock. One listed again
    // later in a test is already stored, so it has to be locked before its list is changed.
    if (!object->isNew() && !object->isLocked()) {
        ASSERT_TRUE(object->lock(0).ok());
    }
    // holderFor answers a general attribute holder; the cast gives null when "actions" is not held
    // as a tag list.
    auto* list = dynamic_cast<POMTagList*>(object->holderFor(attr_id("EPMTaskTemplate", "actions")));
    ASSERT_NE(list, nullptr);
    // The whole list is replaced, not added to, so an empty vector takes all actions off the
    // template.
    ASSERT_TRUE(list->reset(static_cast<int>(actions.size()), actions.data()).ok());
    ASSERT_EQ(POM_save_instances(1, &taskTemplate, 0), 0);
}

// A stored template record listing `actions`.
tag_t stored_template(const std::vector<tag_t>& actions = {}) {
    int classId = 0;
    tag_t taskTemplate = 0;
    EXPECT_EQ(POM_class_id_of_class("EPMTaskTemplate", &classId), 0);
    EXPECT_EQ(POM_create_instance(classId, &taskTemplate), 0);
    // The save happens inside list_actions, so it is called for an empty list too; without it the
    // template would exist only as a new instance.
    list_actions(taskTemplate, actions);
    return taskTemplate;
}

bool contains(const std::vector<tag_t>& tags, tag_t tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

// Every test starts in a fresh world with only the action class initialized; a test that needs
// typed templates initializes EPMTaskTemplate itself. Helpers that return a pointer can't use
// ASSERT, so they answer null on failure and the tests check for it.
class ActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first: the action class is initialized against the classes declared in
        // the new world.
        epm_test::reset_world_with_template_classes();
        ASSERT_EQ(EPMAction::initializeClass(), 0);
    }
    // A test may end with a fault still armed, as ParentTemplateEnquiryRunsOnce does when its
    // enquiry is rightly never made; it must not reach the next test.
    void TearDown() override { control::clear_faults(); }

    // A stored, unlocked action. Saving one that knows no template already asks the store
    // for it (clients of the template hear of the save).
    static EPMAction* storedAction(int code, tag_t parentTemplate = 0) {
        EPMAction* action = nullptr;
        EXPECT_TRUE(EPMAction::createInstance(code, parentTemplate, &action).ok());
        if (action == nullptr) return nullptr;
        // Save comes before unlock: saving an unlocked action succeeds but writes nothing.
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        return action;
    }

    // The action as a later reader gets it from the database: nothing transient known.
    static EPMAction* reloaded(tag_t tag) {
        // Unloading drops the parent template remembered from creation or from the first save.
        // Callers go on with the returned pointer, not with the one they had before.
        EXPECT_TRUE(Tag(tag).unload().ok());
        EPMAction* action = nullptr;
        EXPECT_TRUE(EPMAction::loadAction(tag, action).ok());
        return action;
    }
};

// ---- creation and the action code ----

TEST_F(ActionTest, NamesOfActionCodes) {
    struct Case {
        int code;
        const char* name;
    };
    // Codes without a name of their own fall back to EPM_user_action: -1 below the range, 50 in
    // the gap and 111 just past 110 answer the same as 3 and 103.
    const Case cases[] = {
        {3, "EPM_user_action"},     {103, "EPM_user_action"},    {0, "EPM_user_action"},
        {-1, "EPM_user_action"},    {50, "EPM_user_action"},     {111, "EPM_user_action"},
        {100, "EPM_perform_action"}, {104, "EPM_approve_action"}, {2, "EPM_start_action"},
        {110, "EPM_notify_action"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EPMAction* stored = storedAction(c.code);
        ASSERT_NE(stored, nullptr);
        // Read back from the store, so the code checked is the one written and not one left in the
        // object's memory.
        EPMAction* action = reloaded(stored->tag());
        ASSERT_NE(action, nullptr);
        // A value that is in none of the cases, so a getter that leaves its output alone is
        // noticed.
        int code = 12345;
        EXPECT_TRUE(action->getActionType(&code).ok());
        EXPECT_EQ(code, c.code);  // stored as given: 104 is not folded into 100
        // The two ways to the name, the plain pointer and the String output, have to agree for
        // every code.
        EXPECT_STREQ(action->name(), c.name);
        String name;
        EXPECT_TRUE(action->getName(name).ok());
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(ActionTest, CreationGivesANewLockedActionThatKnowsItsTemplate) {
    const tag_t taskTemplate = stored_template();  // lists nothing yet
    // Journalling starts after the template is stored, so the journal holds nothing but the
    // creation.
    control::set_journalling(true);
    control::clear_journal();

    EPMAction* action = nullptr;
    ASSERT_TRUE(EPMAction::createInstance(EPM_start_action, taskTemplate, &action).ok());
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isNew());
    EXPECT_TRUE(action->isLocked());
    // The template given at creation is known without asking the store.
    EXPECT_EQ(action->getParentTaskTemplate(), taskTemplate);
    EXPECT_TRUE(control::error_codes().empty());

    ASSERT_EQ(control::journal_records().size(), 1u);
    const auto& record = control::journal_records()[0];
    EXPECT_EQ(record.routine, "EPMAction::createInstance");
    // Each item is flattened to "name=value", so an argument without a name starts with "=":
    // EPM_start_action, code 2, becomes "=2". The tag of the new action is the fourth item, after
    // the arguments.
    std::vector<std::string> items;
    for (const auto& item : record.items) items.push_back(item.name + "=" + item.value);
    EXPECT_EQ(items, (std::vector<std::string>{"=2", "=" + std::to_string(taskTemplate), "=",
                                               "newAction=" + std::to_string(action->tag()), "=0"}));

    // Both lists are stored empty.
    ASSERT_TRUE(action->save().ok());
    ASSERT_TRUE(action->unlock().ok());
    for (const char* list : {"action_handlers", "rules"}) {
        // Starts at -1 so that a length which was never written can't pass for an empty list.
        int length = -1;
        EXPECT_EQ(POM_length_of_attr(action->tag(), attr_id("EPMAction", list), &length), 0);
        EXPECT_EQ(length, 0) << list;
    }
}

TEST_F(ActionTest, FailedCreationLeavesNoAction) {
    control::fail_next_calls("create", 1, codes::kStoreFailure);
    // A non-null marker that is never dereferenced: creation has to overwrite it with null when it
    // fails, so a caller can't pick up a stale pointer.
    EPMAction* action = reinterpret_cast<EPMAction*>(0x1);
    EXPECT_EQ(EPMAction::createInstance(EPM_start_action, 0, &action), status_t::NOT_OK);
    EXPECT_EQ(action, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
}

TEST_F(ActionTest, SetActionTypeFollowsTheSetterSequence) {
    // `inMemory` is the code right after the call, `stored` the code after a refresh. The two
    // differ only where the caller holds the lock and the save is left to the caller.
    struct Case {
        const char* name;
        bool callerLocks;
        bool failSave;
        bool ok;
        bool lockedAfter;
        bool unsavedAfter;
        int inMemory;
        int stored;
    };
    // Each action starts with code 2 (EPM_start_action) and is set to 4 (EPM_complete_action). In
    // the last row the setter has to put 2 back in memory after the failed save.
    const Case cases[] = {
        {"caller-locked: changed in memory only", true, false, true, true, true, 4, 2},
        {"unlocked: saved and unlocked", false, false, true, false, false, 4, 4},
        {"save fails: unlocked, nothing changed", false, true, false, false, false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so errors are cleared here and faults at the end of the
        // loop; otherwise one row's failure would show in the next.
        control::reset_errors();
        EPMAction* action = storedAction(EPM_start_action);
        ASSERT_NE(action, nullptr);
        if (c.callerLocks) {
            ASSERT_TRUE(action->lock(0).ok());
        }
        // Armed only now: storedAction saves as well and would use up the single failure.
        if (c.failSave) control::fail_next_calls("save", 1, codes::kStoreFailure);

        // The setter takes and gives back the lock only when the caller does not hold it already.
        EXPECT_EQ(action->setActionType(EPM_complete_action).ok(), c.ok);

        if (!c.ok) {
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
        }
        EXPECT_EQ(action->isLocked(), c.lockedAfter);
        bool modified = false;
        ASSERT_TRUE(action->isModified(modified).ok());
        EXPECT_EQ(modified, c.unsavedAfter);
        int code = 0;
        ASSERT_TRUE(action->getActionType(&code).ok());
        EXPECT_EQ(code, c.inMemory);
        // A re-read drops what is only in memory.
        ASSERT_TRUE(action->refresh(0).ok());
        // In the first row the 4 in memory falls back to 2, since nothing was saved; in the second
        // row 4 stays.
        ASSERT_TRUE(action->getActionType(&code).ok());
        EXPECT_EQ(code, c.stored);
        control::clear_faults();
    }
}

// A code that cannot be read is a failure, not code 0: a lookup by code would otherwise
// miss the action.
TEST_F(ActionTest, UnreadableActionTypeIsAFailure) {
    EPMAction* action = storedAction(EPM_start_action);
    ASSERT_NE(action, nullptr);
    control::reset_errors();
    control::fail_next_calls("read", 1, codes::kStoreFailure);

    // The output is set to 0 even on failure, and 0 can also be a stored code, so only the status
    // tells the two apart.
    int code = 99;
    EXPECT_EQ(action->getActionType(&code), status_t::NOT_OK);
    EXPECT_EQ(code, 0);
    // Exactly one code: the getter adds none of its own on top of the store's.
    EXPECT_EQ(control::error_codes(), std::vector<int>{codes::kStoreFailure});
}

// ---- the parent template ----

TEST_F(ActionTest, ParentTemplateEnquiryRunsOnce) {
    const tag_t other = stored_template();
    EPMAction* stored = storedAction(EPM_perform_action);
    ASSERT_NE(stored, nullptr);
    const tag_t taskTemplate = stored_template({stored->tag()});
    // The reload makes the next call ask the store; the parent is then remembered in the object.
    EPMAction* action = reloaded(stored->tag());
    ASSERT_NE(action, nullptr);

    control::reset_errors();
    EXPECT_EQ(action->getParentTaskTemplate(), taskTemplate);

    // A second enquiry would fail, or would find the template that lists it now.
    list_actions(taskTemplate, {});
    list_actions(other, {action->tag()});
    // This fault is meant to stay unused: if the enquiry ran again, it would answer no parent and
    // leave a code.
    control::fail_next_calls("enquiry_execute", 1, codes::kStoreFailure);
    // The remembered tag wins over the store, where `other` is now the template that lists the
    // action.
    EXPECT_EQ(action->getParentTaskTemplate(), taskTemplate);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ActionTest, ActionThatNoTemplateListsHasNoParent) {
    EPMAction* stored = storedAction(EPM_start_action);
    ASSERT_NE(stored, nullptr);
    // Gives the store a template that lists some other action, so the enquiry has to match the
    // list's content and not just find any template.
    EPMAction* another = storedAction(EPM_start_action);
    ASSERT_NE(another, nullptr);
    (void)stored_template({another->tag()});
    EPMAction* action = reloaded(stored->tag());
    ASSERT_NE(action, nullptr);
    control::reset_errors();

    // No template is an answer: nothing is stored for it.
    EXPECT_EQ(action->getParentTaskTemplate(), tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());

    // Nothing was remembered of the miss: once a template lists the action, it is found.
    const tag_t taskTemplate = stored_template({action->tag()});
    EXPECT_EQ(action->getParentTaskTemplate(), taskTemplate);
}

TEST_F(ActionTest, ParentEnquiryFailureGivesNoParent) {
    EPMAction* action = storedAction(EPM_start_action);
    ASSERT_NE(action, nullptr);
    // Without the reload a parent could be answered from memory; the fault is armed afterwards so
    // that only the parent enquiry meets it.
    action = reloaded(action->tag());
    ASSERT_NE(action, nullptr);
    control::fail_next_calls("enquiry_execute", 1, codes::kStoreFailure);

    // Tag 0 stands for "no template" as well as for a failed enquiry; the code on the error stack
    // is the only difference.
    EXPECT_EQ(action->getParentTaskTemplate(), tag_t{0});
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
}

TEST_F(ActionTest, SetParentTaskTemplateWithoutATemplateFindsTheStoredOwnerAgain) {
    const tag_t given = stored_template();
    EPMAction* action = storedAction(EPM_start_action, given);
    ASSERT_NE(action, nullptr);
    // From here two templates claim the action: `given` only in memory, `owner` by its stored
    // list. The one in memory is answered until it is dropped.
    const tag_t owner = stored_template({action->tag()});
    ASSERT_EQ(action->getParentTaskTemplate(), given);  // transient, as given at creation
    // Clears the client notices recorded so far, so those read below come from dropping the parent
    // and not from the saves above.
    control::reset_types();

    EXPECT_TRUE(action->setParentTaskTemplate(nullptr).ok());

    EXPECT_EQ(action->getParentTaskTemplate(), owner);
    const std::vector<tag_t> changed = control::client_changed_tags();
    EXPECT_TRUE(contains(changed, action->tag()));
    EXPECT_TRUE(contains(changed, owner));
    // The template that was dropped hears nothing; the notice goes to the owner found in the
    // store.
    EXPECT_FALSE(contains(changed, given));
}

TEST_F(ActionTest, SaveAndDestroyTellTheTemplatesClients) {
    const tag_t taskTemplate = stored_template();
    EPMAction* action = storedAction(EPM_start_action, taskTemplate);
    ASSERT_NE(action, nullptr);
    // Kept in a local because the action object must not be used once it has been destroyed.
    const tag_t own = action->tag();

    // Unlocked, the action is not written, and nobody hears of a change.
    control::reset_types();
    ASSERT_TRUE(action->save().ok());
    EXPECT_TRUE(control::client_changed_tags().empty());

    control::reset_types();
    ASSERT_TRUE(action->lock(0).ok());
    ASSERT_TRUE(action->save().ok());
    // The order counts in this comparison: the action itself is told first, then its template.
    EXPECT_EQ(control::client_changed_tags(), (std::vector<tag_t>{own, taskTemplate}));

    control::reset_types();
    ASSERT_TRUE(action->destroy().ok());
    EXPECT_EQ(control::client_deleted_tags(), std::vector<tag_t>{own});
    // For the template the loss of an action is a change, not a deletion.
    EXPECT_EQ(control::client_changed_tags(), std::vector<tag_t>{taskTemplate});
}

TEST_F(ActionTest, TypedParentTemplate) {
    // The typed lookup hands out an EPMTaskTemplate object, so that class has to be initialized
    // too; the other tests work with template tags only.
    ASSERT_EQ(EPMTaskTemplate::initializeClass(), 0);
    const tag_t taskTemplate = stored_template();
    EPMAction* listed = storedAction(EPM_start_action, taskTemplate);
    // Given the template at creation but never put in its list, so after the reload nothing links
    // the two.
    EPMAction* orphan = storedAction(EPM_start_action, taskTemplate);
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(orphan, nullptr);
    list_actions(taskTemplate, {listed->tag()});
    listed = reloaded(listed->tag());
    orphan = reloaded(orphan->tag());
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(orphan, nullptr);
    // The template is put out of memory so that isLoaded() below shows the lookup itself loaded
    // it.
    ASSERT_TRUE(Tag(taskTemplate).unload().ok());
    control::reset_errors();
    control::set_journalling(true);
    control::clear_journal();

    EPMTaskTemplate* parent = nullptr;
    ASSERT_TRUE(listed->getParentTaskTemplate(&parent).ok());
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->tag(), taskTemplate);
    EXPECT_TRUE(parent->isLoaded());
    ASSERT_FALSE(control::journal_records().empty());
    const auto& record = control::journal_records()[0];
    EXPECT_EQ(record.routine, "EPMAction::getParentTaskTemplate");
    // Guards the index below: size() is unsigned, so size() - 2 would wrap around on a shorter
    // record.
    ASSERT_GE(record.items.size(), 2u);
    // The output sits just before the last item, as "newAction" does among the five items of
    // createInstance.
    EXPECT_EQ(record.items[record.items.size() - 2].name, "ParentTaskTemplate");
    EXPECT_EQ(record.items[record.items.size() - 2].value, std::to_string(taskTemplate));

    // None found: OK with no template, and nothing stored.
    parent = reinterpret_cast<EPMTaskTemplate*>(0x1);
    // Success alone does not mean a template was found: the caller has to check the pointer, which
    // is reset to null here.
    EXPECT_TRUE(orphan->getParentTaskTemplate(&parent).ok());
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(control::error_codes().empty());

    // Given a template, the orphan knows it without asking the store.
    control::reset_errors();
    EPMTaskTemplate* loaded = nullptr;
    ASSERT_TRUE(EPMTaskTemplate::loadTaskTemplate(taskTemplate, loaded).ok());
    EXPECT_TRUE(orphan->setParentTaskTemplate(loaded).ok());
    EXPECT_EQ(orphan->getParentTaskTemplate(), taskTemplate);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- text utilities ----

TEST_F(ActionTest, TextUtilities) {
    // The numeric value shows in the trace of a failing case: "2: abc" is kStrrev on "abc".
    enum Utility { kTrim, kExtractNodeName, kStrrev, kStrlwr };
    struct Case {
        Utility utility;
        const char* text;
        const char* expected;  // null: no text
    };
    // extractNodeName cuts at the first "=" and trims what is before it: "a=b=c" gives "a", and
    // "=value" gives an empty text, while a text without "=" gives null. One expected text is
    // split into "z\x80\xff" "a" because the "a" would otherwise be read as another digit of the
    // hex escape.
    const Case cases[] = {
        {kTrim, "", ""},
        {kTrim, "   ", ""},
        {kTrim, "  two words  ", "two words"},
        {kTrim, "plain", "plain"},
        {kTrim, "\tleading tab ", "\tleading tab"},
        {kTrim, " \xa0nbsp\xa0 ", "\xa0nbsp\xa0"},  // only the space is a blank
        {kTrim, nullptr, nullptr},
        {kExtractNodeName, "no equals sign", nullptr},
        {kExtractNodeName, "  node name  = value", "node name"},
        {kExtractNodeName, "a=b=c", "a"},
        {kExtractNodeName, "=value", ""},
        {kExtractNodeName, " \xc3\xa9t\xc3\xa9 =x", "\xc3\xa9t\xc3\xa9"},
        {kExtractNodeName, nullptr, nullptr},
        {kStrrev, "abc", "cba"},
        {kStrrev, "", ""},
        {kStrrev, "a\xff\x80z", "z\x80\xff" "a"},
        {kStrrev, nullptr, nullptr},
        {kStrlwr, "MiXeD-Case 42", "mixed-case 42"},
        {kStrlwr, "\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},  // bytes above 127 are kept
        {kStrlwr, "\xff\x80Q", "\xff\x80q"},
        {kStrlwr, nullptr, nullptr},
    };
    // Counted before the first call, so a working copy that a utility forgets to free shows up at
    // the end as well as an unfreed result.
    const long blocksBefore = control::live_blocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.utility) + ": " + (c.text != nullptr ? c.text : "(null)"));
        char* result = nullptr;
        switch (c.utility) {
            case kTrim: result = EPMAction::trim(c.text); break;
            case kExtractNodeName: result = EPMAction::extractNodeName(c.text); break;
            case kStrrev: result = EPMAction::strrev(c.text); break;
            case kStrlwr: result = EPMAction::strlwr(c.text); break;
        }
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            // Compared as std::string, by content; comparing the pointers would only compare
            // addresses.
            EXPECT_EQ(std::string(result), c.expected);
            // Never the caller's text: a new block of its own.
            EXPECT_NE(result, c.text);
        }
        // Each result belongs to the caller and is given back with SM_free; this runs for the null
        // results too.
        SM_free(result);
    }
    EXPECT_EQ(control::live_blocks(), blocksBefore);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ActionTest, TextUtilityWithoutMemoryLeavesACode) {
    control::fail_nth_allocation(1);
    EXPECT_EQ(EPMAction::extractNodeName("name = value"), nullptr);
    // Null is also the normal answer for a text without "=", so the code is what tells a caller
    // that memory ran out.
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNoMemory);
}

}  // namespace
