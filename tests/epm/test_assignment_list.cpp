// Assignment lists when a process template goes away: the attachments to OBSOLETE
// templates are deleted, and a list that no released or edited template keeps is
// deleted with them. The earlier release has no assignment lists.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmassignmentlist.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

constexpr int kObsolete = 0;
constexpr int kUnderConstruction = 1;
constexpr int kReady = 2;

// The stored classes as the inbox subsystem declares them: resource lists (only their
// existence matters here) and assignment lists.
void declare_assignment_list_classes() {
    POMClass* resourceList = definePOMClass("EPMResourceList", "POM_application_object", 0x80000000, "VELORATEV200");
    ASSERT_NE(resourceList, nullptr);
    ASSERT_TRUE(savePOMClass(resourceList).ok());

    POMClass* cls = definePOMClass("EPMAssignmentList", "POM_application_object", 0x80000000, "VELORATEV200");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(definePOMString("list_name", cls, 32, 0), nullptr);
    ASSERT_NE(definePOMStringList("list_desc", cls, 240, 64), nullptr);
    ASSERT_NE(definePOMTagList("task_templates", cls, 2009, POM_find_class("EPMTaskTemplate")->pomId(), 0x1000), nullptr);
    ASSERT_NE(definePOMTagList("resources", cls, 2009, resourceList->pomId(), 0x1000), nullptr);
    ASSERT_NE(definePOMLogical("shared", cls, 64), nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
}

int attr_of(const char* attr, const char* cls) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    return id;
}

tag_t stored_instance(const char* cls) {
    int classId = 0;
    tag_t tag = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0);
    EXPECT_EQ(POM_create_instance(classId, &tag), 0);
    EXPECT_EQ(POM_save_instances(1, &tag, 0), 0);
    return tag;
}

bool exists(tag_t tag) {
    bool live = false;
    EXPECT_EQ(POM_instance_exists(tag, &live), 0);
    return live;
}

class AssignmentListTest : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        declare_assignment_list_classes();
        ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
        ASSERT_EQ(GRM_find_relation_type("EPM_resource_attachments", &attachment), 0);
        ASSERT_NE(attachment, tag_t{0});
        list = storedList();
        control::reset_errors();
    }

    // A stored, unlocked list holding the given resource lists.
    static tag_t storedList(const std::vector<tag_t>& resourceLists = {}) {
        const tag_t tag = stored_instance("EPMAssignmentList");
        if (resourceLists.empty()) return tag;
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(&object).ok());
        EXPECT_TRUE(object->lock(0).ok());
        auto* resources = dynamic_cast<POMTagList*>(object->holderFor(attr_of("resources", "EPMAssignmentList")));
        EXPECT_NE(resources, nullptr);
        for (const tag_t resourceList : resourceLists) EXPECT_TRUE(resources->append(resourceList).ok());
        EXPECT_TRUE(object->save().ok());
        EXPECT_TRUE(object->unlock().ok());
        return tag;
    }

    // A stored template of the stage, with the list attached to it.
    tag_t attachedTemplate(int stage) {
        const tag_t tmpl = stored_instance("EPMTaskTemplate");
        EXPECT_EQ(POM_refresh_instances(1, &tmpl, 0, 1), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tmpl, attr_of("stage", "EPMTaskTemplate"), stage), 0);
        EXPECT_EQ(POM_save_instances(1, &tmpl, 0), 0);
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(tmpl, list, attachment, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        return tmpl;
    }

    // The stages of the templates the list is still attached to, in attachment order.
    std::vector<int> attachedStages() const {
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

    EPMAssignmentList* loaded() const {
        EPMAssignmentList* object = nullptr;
        EXPECT_TRUE(EPMAssignmentList::loadByTag(list, object).ok());
        return object;
    }

    tag_t attachment = 0;
    tag_t list = 0;
};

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
        SetUp();
        for (const int stage : c.stages) attachedTemplate(stage);

        EXPECT_TRUE(loaded()->detachFromProcTemplate(0).ok());

        EXPECT_EQ(exists(list), c.listKept);
        if (c.listKept) {
            EXPECT_EQ(attachedStages(), c.stagesLeft);
        }
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(AssignmentListTest, DeletedListTakesItsResourceListsAlong) {
    const tag_t resourceList = stored_instance("EPMResourceList");
    list = storedList({resourceList});
    attachedTemplate(kObsolete);

    EXPECT_TRUE(loaded()->detachFromProcTemplate(0).ok());

    EXPECT_FALSE(exists(list));
    EXPECT_FALSE(exists(resourceList));
}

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
        control::fail_next_calls(c.operation, 1, kInjected);

        EXPECT_FALSE(loaded()->detachFromProcTemplate(0).ok());

        EXPECT_TRUE(exists(list));
        EXPECT_EQ(attachedStages(), c.stagesLeft);
        const std::vector<int> codes = control::error_codes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), kInjected);
    }
}

}  // namespace

#endif  // !WF_RELEASE9
