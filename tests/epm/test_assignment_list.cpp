// Assignment lists: creation with the name rule and all or nothing, editing the entries,
// the process template of a list, taking resources out of lists, and what happens when a
// process template goes away (attachments to OBSOLETE templates deleted, the entries
// re-mapped to the template that stays, or the list deleted). The earlier release has no
// assignment lists.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmassignmentlist.h"
#include "error_stack_reads.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "reader_session.h"
#include "stored_objects.h"
#include "template_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Ints = std::vector<int>;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

// Plain integer values of a template's "stage" attribute. The tests write them into stored
// templates and read them back through attachedStages(), so a row such as {0, 2} means an obsolete
// template attached first and a ready one second.
constexpr int kObsolete = 0;
constexpr int kUnderConstruction = 1;
constexpr int kReady = 2;

// A failed lookup is recorded as a test failure naming class and attribute, but it does not stop
// the test. The caller then goes on with 0 unless the lookup wrote something else.
int attr_of(const char* attr, const char* cls) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    return id;
}

using epm_test::stored_instance;

// Asks the store by tag instead of going through an object pointer, so it can be called after the
// instance was deleted.
bool exists(tag_t tag) {
    bool live = false;
    EXPECT_EQ(POM_instance_exists(tag, &live), 0);
    return live;
}

// Base fixture around one stored list. Tests with a table of cases call SetUp() again for each
// row, so whatever SetUp() prepares has to be assigned afresh there and must not lean on the
// previous row.
class AssignmentListTest : public ::testing::Test {
protected:
    // The order matters: the world is reset first, the classes are defined before they are
    // initialized, and the relation type is looked up before a template can be attached. The error
    // stack is cleared last, so that codes a test finds there come from the test itself.
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        ASSERT_EQ(EPMTaskTemplate::initializeClass(), 0);
        defineEPMSignoffProfile();
        defineEPMResourceList();
        defineEPMAssignmentList();
        ASSERT_EQ(EPMResourceList::initializeClass(), 0);
        ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
        ASSERT_EQ(GRM_find_relation_type("EPM_resource_attachments", &attachment), 0);
        ASSERT_NE(attachment, tag_t{0});
        list = storedList();
        control::reset_errors();
    }

    // A stored, unlocked list holding the given resource lists.
    static tag_t storedList(const std::vector<tag_t>& resourceLists = {}) {
        // The instance comes straight from the store helper and not from createAssignmentList, so
        // it has no entries until some are added. Without resource lists it is returned as it is.
        const tag_t tag = stored_instance("EPMAssignmentList");
        if (resourceLists.empty()) return tag;
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(&object).ok());
        EXPECT_TRUE(object->lock(0).ok());
        // The attribute's holder is filled directly, between lock and save. Only "resources" gets
        // values here; "task_templates" is left alone, which is enough for tests that look at
        // deletion and not at entries.
        auto* resources = dynamic_cast<POMTagList*>(object->holderFor(attr_of("resources", "EPMAssignmentList")));
        EXPECT_NE(resources, nullptr);
        for (const tag_t resourceList : resourceLists) EXPECT_TRUE(resources->append(resourceList).ok());
        EXPECT_TRUE(object->save().ok());
        EXPECT_TRUE(object->unlock().ok());
        return tag;
    }

    // A stored template of the stage, with the list attached to it.
    tag_t attachedTemplate(int stage) {
        // Attaches to the member `list` as it stands at the time of the call. A test that wants
        // another list attached has to assign the member first.
        const tag_t tmpl = stored_instance("EPMTaskTemplate");
        EXPECT_EQ(POM_refresh_instances(1, &tmpl, 0, 1), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tmpl, attr_of("stage", "EPMTaskTemplate"), stage), 0);
        EXPECT_EQ(POM_save_instances(1, &tmpl, 0), 0);
        tag_t relation = 0;
        // The template is the primary object of the relation and the list the secondary one;
        // attachedStages() searches from the list in that direction. Creating the relation does
        // not store it, hence the separate save.
        EXPECT_EQ(GRM_create_relation(tmpl, list, attachment, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        return tmpl;
    }

    // The stages of the templates the list is still attached to, in attachment order.
    std::vector<int> attachedStages() const {
        // Goes from the list to the primary objects of its attachments and reads the stage of each
        // one. A stage that cannot be read stays -1, which equals none of the three stage values
        // and so fails the comparison. The relations array belongs to the caller and is freed
        // here.
        int n = 0;
        GRM_relation_t* relations = nullptr;
        EXPECT_EQ(GRM_list_primary_objects(list, attachment, &n, &relations), 0);
        std::vector<int> stages;
        for (int i = 0; i < n; ++i) {
            int stage = -1;
            EXPECT_EQ(POM_ask_attr_int(relations[i].primary, attr_of("stage", "EPMTaskTemplate"), &stage), 0);
            stages.push_back(stage);
        }
        SM_free(relations);
        return stages;
    }

    // Loads whatever `list` names at the moment of the call, so a test may reassign the member
    // beforehand.
    EPMAssignmentList* loaded() const {
        EPMAssignmentList* object = nullptr;
        EXPECT_TRUE(EPMAssignmentList::loadByTag(list, object).ok());
        return object;
    }

    // Tag of the "EPM_resource_attachments" relation type, looked up again in each SetUp().
    tag_t attachment = 0;
    // The list under test, which attachedTemplate(), attachedStages() and loaded() work on. Some
    // tests below declare a local pointer of the same name that hides it.
    tag_t list = 0;
};

// Detaching with 0 names no particular template, so the stages alone decide. With {2, 0, 2} the
// middle attachment goes and {2, 2} is left; with {0, 0} both go, no template is left, and the
// list is deleted too.
TEST_F(AssignmentListTest, DetachDeletesObsoleteAttachmentsAndAListNothingElseKeeps) {
    const struct {
        const char* label;
        std::vector<int> stages;
        std::vector<int> stagesLeft;
        bool listKept;
    } cases[] = {
        {"obsolete and ready", {kObsolete, kReady}, {kReady}, true},
        {"obsolete and under construction", {kUnderConstruction, kObsolete}, {kUnderConstruction}, true},
        {"obsolete and two ready", {kReady, kObsolete, kReady}, {kReady, kReady}, true},
        {"obsolete only", {kObsolete, kObsolete}, {}, false},
        // Nothing was detached: the list is left as it is, even with no template left.
        {"ready only", {kReady}, {kReady}, true},
        {"none", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Gives each row a fresh world and a fresh list, since the row before may have deleted its
        // list or left templates attached.
        SetUp();
        for (const int stage : c.stages) attachedTemplate(stage);

        EXPECT_TRUE(loaded()->detachFromProcTemplate(0).ok());

        EXPECT_EQ(exists(list), c.listKept);
        // A deleted list cannot be asked for its attachments, so the stages are compared only when
        // the list is expected to stay.
        if (c.listKept) {
            EXPECT_EQ(attachedStages(), c.stagesLeft);
        }
        // Success has to leave the error stack empty as well, including in the rows where the list
        // itself is deleted.
        EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    }
}

TEST_F(AssignmentListTest, DeletedListTakesItsResourceListsAlong) {
    const tag_t resourceList = stored_instance("EPMResourceList");
    // The member is replaced before the template is attached, because attachedTemplate() links to
    // the list the member names. The single obsolete template then makes detaching delete this
    // list.
    list = storedList({resourceList});
    attachedTemplate(kObsolete);

    EXPECT_TRUE(loaded()->detachFromProcTemplate(0).ok());

    EXPECT_FALSE(exists(list));
    EXPECT_FALSE(exists(resourceList));
}

// In the first row the first deletion fails and the second succeeds, so of {0, 0} one 0 is left
// and the list is still attached. In the second row the search fails before anything is deleted,
// so both attachments remain.
TEST_F(AssignmentListTest, FailedDeletionOrLookupFailsAndKeepsTheList) {
    const struct {
        const char* label;
        const char* operation;
        std::vector<int> stagesLeft;
    } cases[] = {
        // The second attachment still goes; the first holds the list, which stays.
        {"an attachment cannot be deleted", "destroy", {kObsolete}},
        {"the attachments cannot be found", "enquiry_execute", {kObsolete, kObsolete}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        attachedTemplate(kObsolete);
        attachedTemplate(kObsolete);
        // Armed after the templates are attached, so the setup does not use the failure up. It
        // covers one call, which leaves the enquiry in attachedStages() below working again.
        control::fail_next_calls(c.operation, 1, kInjected);

        EXPECT_FALSE(loaded()->detachFromProcTemplate(0).ok());

        EXPECT_TRUE(exists(list));
        EXPECT_EQ(attachedStages(), c.stagesLeft);
        const std::vector<int> codes = control::error_codes();
        ASSERT_FALSE(codes.empty());
        // The cause stands first on the stack. Codes added by the layers above may follow it and
        // are not checked here.
        EXPECT_EQ(codes.front(), kInjected);
    }
}

// ---- lists made and edited by the class ----

// A record over vectors the test keeps.
struct Entries {
    // The two vectors run in parallel, one action for each resource. The record takes its count
    // from the resources, so `actions` must not be shorter.
    Tags resources;
    Ints actions;
    // The record points into the vectors and owns nothing. It is valid only while this object
    // lives and its vectors are not resized, so records are built once the entries are complete.
    EPM_resource_list_s record() {
        return {static_cast<int>(resources.size()), resources.data(), nullptr, actions.data(), 0, 0};
    }
};

// A READY process template "proc" with the task templates "one", "two" and "three", and
// three users for the resource lists.
class AssignmentListEditTest : public AssignmentListTest {
protected:
    void SetUp() override {
        AssignmentListTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function only; without this check
        // the templates would be written into a half-built world.
        if (HasFatalFailure()) return;
        // The root has to exist before its children, which are given its tag as parent.
        proc_ = root("proc", kReady);
        for (const char* name : {"one", "two", "three"}) t_.push_back(child(name, proc_));
        for (const char* id : {"ann", "bob", "cyd"}) users_.push_back(control::create_user({id}));
        control::reset_errors();
    }

    // A root template of the stage, written while new: a refresh would have it keep its
    // (still empty) list of children.
    static tag_t root(const char* name, int stage) {
        // The template is still held for writing at this point: the stage is set through its tag,
        // then the object is saved and unlocked. The qualified call runs the save of POMObject
        // itself and bypasses any override in the template class.
        EPMTaskTemplate* made = epm_test::write_template(name, 0, nullptr, true);
        const tag_t tag = made->tag();
        EXPECT_EQ(POM_set_attr_int(1, &tag, attr_of("stage", "EPMTaskTemplate"), stage), 0);
        EXPECT_TRUE(made->POMObject::save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return tag;
    }
    // The type is handed on to write_template, so that a test can make two children with the same
    // name and different types. Null leaves the type to that helper.
    static tag_t child(const char* name, tag_t parent, const char* type = nullptr) {
        return epm_test::write_template(name, parent, type, false)->tag();
    }

    // A list made from one record per task template (each naming the user of the same
    // place); null when the creation failed.
    EPMAssignmentList* create(const char* name, const Tags& templates, tag_t processTemplate = 0) {
        // Template i gets user i modulo the number of users, with action 0: "one" goes with ann,
        // "two" with bob, "three" with cyd, and a fourth would get ann again.
        std::vector<Entries> entries;
        for (size_t i = 0; i < templates.size(); ++i) entries.push_back({{users_[i % users_.size()]}, {0}});
        return create(name, templates, entries, processTemplate);
    }
    // The entries are taken by reference because the records point into them and they must outlive
    // the call. A process template of 0 stands for proc_.
    EPMAssignmentList* create(const char* name, Tags templates, std::vector<Entries>& entries,
                              tag_t processTemplate = 0) {
        std::vector<EPM_resource_list_s> records;
        for (Entries& e : entries) records.push_back(e.record());
        // The description is passed as an array of writable strings, so the text is a local array
        // and not a literal.
        char line[] = "first line";
        char* desc[] = {line};
        EPMAssignmentList* made = nullptr;
        const status_t result = EPMAssignmentList::createAssignmentList(
            name, 1, desc, processTemplate != 0 ? processTemplate : proc_, static_cast<int>(templates.size()),
            templates.data(), records.data(), false, &made);
        // The result and the returned pointer must agree, which lets callers check for null alone.
        EXPECT_EQ(result.ok(), made != nullptr);
        return made;
    }

    // The attributes "task_templates" and "resources" are parallel: the same place in both makes
    // up one entry. The tests compare them place by place to see that the two stay in step.
    static Tags stored(tag_t list, const char* attr) {
        return epm_test::stored_tags(list, EPMAssignmentList::kClassName, attr);
    }
    static Tags resourcesOf(tag_t resourceList) {
        return epm_test::stored_tags(resourceList, EPMResourceList::kClassName, "resources");
    }
    // Counts the instances of a class. Taken before and after a refused creation, an equal number
    // shows that nothing was left over.
    static int instancesOf(const char* cls) {
        TagList all;
        EXPECT_TRUE(POMObject::extent(cls, all).ok());
        return all.size();
    }

    tag_t proc_ = 0;
    // Task templates in the order "one", "two", "three", so t_[1] is "two".
    Tags t_;
    // Users in the order ann, bob, cyd, so users_[2] is cyd.
    Tags users_;
};

TEST_F(AssignmentListEditTest, CreatedListHoldsItsEntriesAndIsAttachedToItsTemplate) {
    // Each template is paired with the user of the same place, so the first resource list must
    // hold ann and the second bob.
    EPMAssignmentList* made = create("release", {t_[0], t_[1]});
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isLocked());

    char* name = nullptr;
    int descCount = 0;
    char** desc = nullptr;
    // Starts as true so that the false expected below has to come from the call.
    bool shared = true;
    tag_t processTemplate = 0;
    int count = 0;
    tag_t* templates = nullptr;
    tag_t* resourceLists = nullptr;
    ASSERT_TRUE(made->describe(&name, &descCount, &desc, &shared, &processTemplate, &count, &templates, &resourceLists)
                    .ok());
    EXPECT_STREQ(name, "release");
    ASSERT_EQ(descCount, 1);
    EXPECT_STREQ(desc[0], "first line");
    EXPECT_FALSE(shared);
    EXPECT_EQ(processTemplate, proc_);
    EXPECT_EQ(Tags(templates, templates + count), (Tags{t_[0], t_[1]}));
    // Stops the test before the resource lists are indexed at places 0 and 1.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(resourcesOf(resourceLists[0]), (Tags{users_[0]}));
    EXPECT_EQ(resourcesOf(resourceLists[1]), (Tags{users_[1]}));
    for (void* block : {static_cast<void*>(name), static_cast<void*>(desc), static_cast<void*>(templates),
                        static_cast<void*>(resourceLists)})
        SM_free(block);
}

// A refused creation leaves neither a list nor a resource list made for it.
TEST_F(AssignmentListEditTest, RefusedCreationLeavesNothingBehind) {
    // Made before the counts below are taken, so this list is part of the number both before and
    // after each refusal.
    ASSERT_NE(create("taken", {t_[0]}), nullptr);
    control::reset_errors();
    control::clear_system_log();
    // The first record is good and the second names a null resource. A refusal therefore also has
    // to take back whatever was already made for the first one.
    std::vector<Entries> oneBad{{{users_[0]}, {0}}, {{0}, {0}}};
    const struct {
        const char* label;
        const char* name;
        tag_t processTemplate;  // 0: proc
        bool badRecord;
        // The complete error stack in order: the cause first, then a code from each layer that
        // gave up because of it.
        Ints codes;
        // A piece of text the system log must contain, or null when the log is not checked.
        const char* logged;
    } cases[] = {
        {"taken name", "taken", 0, false, {EPM_assignment_list_name_taken, EPM_assignment_list_not_created}, nullptr},
        {"empty name", "", 0, false, {EPM_assignment_list_not_created}, "Null value for Name"},
        {"no template", "fresh", 0x7fffffff, false, {EPM_assignment_list_not_created},
         "Null value for Name or Process Template"},
        {"bad second record", "fresh", 0, true,
         {EPM_resource_list_null_entry, EPM_resource_list_not_created, EPM_assignment_list_not_created},
         "Failed to create EPMResourceList"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        control::clear_system_log();
        const int lists = instancesOf(EPMAssignmentList::kClassName);
        const int resourceLists = instancesOf(EPMResourceList::kClassName);
        std::vector<Entries> good{{{users_[0]}, {0}}, {{users_[1]}, {0}}};
        std::vector<Entries>& entries = c.badRecord ? oneBad : good;
        std::vector<EPM_resource_list_s> records;
        for (Entries& e : entries) records.push_back(e.record());
        Tags templates{t_[0], t_[1]};
        // Starts as a pointer that is not null, so the check below shows that a refused creation
        // sets it to null itself.
        EPMAssignmentList* made = reinterpret_cast<EPMAssignmentList*>(0x1);

        EXPECT_FALSE(EPMAssignmentList::createAssignmentList(c.name, 0, nullptr,
                                                             c.processTemplate == 0x7fffffff ? 0 : proc_, 2,
                                                             templates.data(), records.data(), false, &made)
                         .ok());

        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(control::error_codes(), c.codes);
        if (c.codes.front() == EPM_assignment_list_name_taken) {
            // The name that was refused travels with the error as its text.
            EXPECT_EQ(epm_test::first_error().texts, (std::vector<std::string>{"taken"}));
        }
        if (c.logged != nullptr) {
            EXPECT_NE(control::system_log().find(c.logged), std::string::npos) << control::system_log();
        }
        EXPECT_EQ(instancesOf(EPMAssignmentList::kClassName), lists);
        EXPECT_EQ(instancesOf(EPMResourceList::kClassName), resourceLists);
    }
}

// The list starts with "one" for ann and "two" for bob and is edited to "two" for cyd and "three"
// for ann and bob. "one" drops out, "two" moves to the first place with its old resource list
// refilled, and "three" gets a new resource list at the end.
TEST_F(AssignmentListEditTest, EditingKeepsGivenEntriesAppendsNewOnesAndDropsTheRest) {
    EPMAssignmentList* list = create("edited", {t_[0], t_[1]});
    ASSERT_NE(list, nullptr);
    const Tags before = stored(list->tag(), "resources");
    std::vector<Entries> entries{{{users_[2]}, {1}}, {{users_[0], users_[1]}, {0, 1}}};
    std::vector<EPM_resource_list_s> records;
    for (Entries& e : entries) records.push_back(e.record());
    Tags templates{t_[1], t_[2]};

    ASSERT_TRUE(list->modifyInstance("renamed", 0, nullptr, 0, true, 2, templates.data(), nullptr, records.data()).ok());

    EXPECT_FALSE(list->isLocked());
    EXPECT_EQ(stored(list->tag(), "task_templates"), (Tags{t_[1], t_[2]}));
    const Tags after = stored(list->tag(), "resources");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[1]) << "two keeps its resource list";
    EXPECT_EQ(resourcesOf(after[0]), (Tags{users_[2]})) << "with the record's content";
    EXPECT_EQ(resourcesOf(after[1]), (Tags{users_[0], users_[1]}));
    EXPECT_EQ(resourcesOf(before[0]), (Tags{users_[0]})) << "one's resource list stays in the database";

    // Existing resource lists: an entry already there keeps its own.
    Tags again{t_[2]};
    // This resource list is offered for "three", which already has one. The entry keeps after[1],
    // so the offer has no effect.
    tag_t offered[] = {before[0]};
    ASSERT_TRUE(list->modifyInstance("renamed", 0, nullptr, 0, true, 1, again.data(), offered, nullptr).ok());
    EXPECT_EQ(stored(list->tag(), "resources"), (Tags{after[1]}));
}

// Editing is all or nothing; the unique index refuses a name another list has.
TEST_F(AssignmentListEditTest, FailedEditChangesNothing) {
    ASSERT_NE(create("other", {t_[0]}), nullptr);
    // The edit tried on this list would also drop "two". The row therefore shows that the entries
    // survive along with the name when the save is refused.
    EPMAssignmentList* list = create("mine", {t_[0], t_[1]});
    ASSERT_NE(list, nullptr);
    const Tags resources = stored(list->tag(), "resources");
    // Stored lists out of step: "resources" lacks the place of "two", so removing the
    // entry of "two" cannot take both places.
    EPMAssignmentList* broken = create("broken", {t_[0]});
    ASSERT_NE(broken, nullptr);
    ASSERT_TRUE(broken->lock().ok());
    auto* brokenTemplates =
        dynamic_cast<POMTagList*>(broken->holderFor(attr_of("task_templates", EPMAssignmentList::kClassName)));
    // The list now has two places in "task_templates" and one in "resources". The save goes
    // through POMObject, so the class's own editing is not involved in storing this state.
    ASSERT_TRUE(brokenTemplates->append(t_[1]).ok());
    ASSERT_TRUE(broken->POMObject::save().ok());
    ASSERT_TRUE(broken->unlock().ok());

    const struct {
        const char* label;
        EPMAssignmentList* list;
        const char* name;
        Tags templates;
        // This code may stand anywhere on the stack; the last one is checked separately, because
        // each failed edit ends with EPM_assignment_list_not_modified.
        int code;
    } cases[] = {
        {"taken name", list, "other", {t_[0]}, platform::codes::kUniqueValueTaken},
        {"removal out of step", broken, "broken", {t_[0]}, EPM_assignment_list_not_modified},
    };
    // Each row is copied because modifyInstance takes a pointer to templates that are not const.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        const Tags templatesBefore = stored(c.list->tag(), "task_templates");
        const Tags resourcesBefore = stored(c.list->tag(), "resources");
        Tags offered = resources;
        tag_t* existing = offered.data();

        EXPECT_FALSE(c.list->modifyInstance(c.name, 0, nullptr, 0, false, static_cast<int>(c.templates.size()),
                                            c.templates.data(), existing, nullptr)
                         .ok());

        const Ints codes = control::error_codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << testing::PrintToString(codes);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), EPM_assignment_list_not_modified);
        EXPECT_FALSE(c.list->isLocked());
        EXPECT_EQ(stored(c.list->tag(), "task_templates"), templatesBefore);
        EXPECT_EQ(stored(c.list->tag(), "resources"), resourcesBefore);
    }
    // The loaded object must show its old name as well, not the "other" it was given in the failed
    // edit.
    char* name = nullptr;
    ASSERT_TRUE(list->askNameAttr(&name).ok());
    EXPECT_STREQ(name, "mine");
    SM_free(name);
}

TEST_F(AssignmentListEditTest, RemovingTheLastEntryDestroysTheList) {
    EPMAssignmentList* list = create("shrinking", {t_[0], t_[1]});
    ASSERT_NE(list, nullptr);
    // The tag is kept apart because the object is gone after the last removal, while the store is
    // still asked about it.
    const tag_t tag = list->tag();
    const Tags resources = stored(tag, "resources");

    // Naming something the list does not hold counts as success and changes nothing.
    ASSERT_TRUE(list->removeResource(users_[0]).ok());  // no resource list of the list
    EXPECT_EQ(stored(tag, "resources"), resources);
    ASSERT_TRUE(list->removeResource(resources[0]).ok());
    EXPECT_EQ(stored(tag, "task_templates"), (Tags{t_[1]}));
    EXPECT_EQ(stored(tag, "resources"), (Tags{resources[1]}));
    ASSERT_TRUE(list->removeResource(resources[1]).ok());

    EXPECT_FALSE(exists(tag));
    EXPECT_TRUE(exists(resources[0])) << "removed entries leave their resource lists";
}

// Withdrawing a resource from several lists: emptied resource lists go, with their
// entries, and a list left without entries goes too. A tag that is no list fails the call
// after every list was handled.
TEST_F(AssignmentListEditTest, WithdrawnResourceEmptiesAndDeletesWhatItLeaves) {
    const tag_t ann = users_[0];
    const tag_t bob = users_[1];
    // Withdrawing ann from {ann, bob} leaves {bob}, so that entry stays. Withdrawing her from
    // {ann} empties the resource list, which goes with its entry; in the second list that was the
    // only entry, so the list goes too.
    std::vector<Entries> first{{{ann, bob}, {0, 1}}, {{ann}, {1}}};
    std::vector<Entries> second{{{ann}, {0}}};
    EPMAssignmentList* a = create("first", {t_[0], t_[1]}, first);
    EPMAssignmentList* b = create("second", {t_[2]}, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const Tags aLists = stored(a->tag(), "resources");
    const tag_t bList = stored(b->tag(), "resources").front();
    // The tag that is no list stands first, so the results for the other two show that the loop
    // goes on after a failure.
    Tags lists{users_[2], a->tag(), b->tag()};

    // A new resource of 0 means that ann is withdrawn without a replacement.
    EXPECT_FALSE(EPMAssignmentList::replaceResource(3, lists.data(), ann, 0).ok());

    EXPECT_FALSE(control::error_codes().empty());
    EXPECT_EQ(stored(a->tag(), "task_templates"), (Tags{t_[0]}));
    EXPECT_EQ(stored(a->tag(), "resources"), (Tags{aLists[0]}));
    EXPECT_EQ(resourcesOf(aLists[0]), (Tags{bob}));
    EXPECT_FALSE(exists(aLists[1]));
    EXPECT_FALSE(exists(b->tag()));
    EXPECT_FALSE(exists(bList));

    // A new resource takes the old one's places.
    control::reset_errors();
    Tags remaining{a->tag()};
    ASSERT_TRUE(EPMAssignmentList::replaceResource(1, remaining.data(), bob, users_[2]).ok());
    EXPECT_EQ(resourcesOf(aLists[0]), (Tags{users_[2]}));
}

// In the first row the ready template was attached second and is still chosen, so the stage
// decides and not the order of attachment.
TEST_F(AssignmentListEditTest, ProcessTemplateIsTheReadyOneElseUnderConstructionElseObsolete) {
    const struct {
        const char* label;
        std::vector<int> stages;
        int expected;  // index into the templates made, -1: none
    } cases[] = {
        {"obsolete and ready", {kObsolete, kReady}, 1},
        {"under construction and obsolete", {kUnderConstruction, kObsolete}, 0},
        {"obsolete only", {kObsolete}, 0},
        {"none", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        Tags templates;
        for (const int stage : c.stages) templates.push_back(attachedTemplate(stage));
        // Starts as a value other than 0, so the row without templates shows that a failed call
        // resets it.
        tag_t found = 99;

        const bool ok = loaded()->getProcessTemplate(&found).ok();

        EXPECT_EQ(ok, c.expected >= 0);
        EXPECT_EQ(found, c.expected >= 0 ? templates[c.expected] : tag_t{0});
        if (!ok) {
            EXPECT_EQ(control::error_codes(), (Ints{EPM_assignment_list_without_template}));
        }
    }
}

// The template that stays takes the entries whose task templates it has by name, in any
// case, and of the same type.
TEST_F(AssignmentListEditTest, DetachReMapsEntriesToTheTemplateThatStays) {
    // "Review" finds "review" of the same type despite the different case. "Do" has a namesake of
    // another type and "Gone" has none, so of three entries one is left, pointing to the new
    // "review" with its old resource list.
    const tag_t old = root("old", kObsolete);
    const Tags oldTasks{child("Review", old, "EPMReviewTaskTemplate"), child("Do", old), child("Gone", old)};
    EPMAssignmentList* made = create("kept", oldTasks, old);
    ASSERT_NE(made, nullptr);
    const Tags resources = stored(made->tag(), "resources");
    const tag_t kept = root("new", kReady);
    const tag_t review = child("review", kept, "EPMReviewTaskTemplate");
    (void)child("Do", kept, "EPMReviewTaskTemplate");
    tag_t relation = 0;
    // Creating the list attached it to the old template only; the one that stays is attached by
    // hand before the old one is detached.
    ASSERT_EQ(GRM_create_relation(kept, made->tag(), attachment, 0, &relation), 0);
    ASSERT_EQ(GRM_save_relation(relation), 0);
    // attachedStages() reads the member, so it has to name the list made here and not the one from
    // SetUp().
    list = made->tag();

    ASSERT_TRUE(made->detachFromProcTemplate(old).ok());

    EXPECT_EQ(attachedStages(), (std::vector<int>{kReady}));
    EXPECT_EQ(stored(list, "task_templates"), (Tags{review}));
    EXPECT_EQ(stored(list, "resources"), (Tags{resources[0]}));
    EXPECT_FALSE(made->isLocked());
    EXPECT_TRUE(exists(resources[1])) << "dropped entries leave their resource lists";
}

}  // namespace

#endif  // !WF_RELEASE9
