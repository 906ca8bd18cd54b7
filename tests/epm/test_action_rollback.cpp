// The enquiry that finds an action's template is built once per process and forgotten
// when a markpoint placed before its build is rolled back. It needs a process in which
// nothing has built it yet, hence a file of its own.
//
// The store numbers enquiry handles in creation order and never reuses one, so the
// enquiries a call builds show as the gap between two probes made around it.

#include <gtest/gtest.h>

#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "platform/control/control.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;

// A template record, written through the store.
tag_t stored_template() {
    int classId = 0;
    tag_t taskTemplate = 0;
    EXPECT_EQ(POM_class_id_of_class("EPMTaskTemplate", &classId), 0);
    EXPECT_EQ(POM_create_instance(classId, &taskTemplate), 0);
    EXPECT_EQ(POM_save_instances(1, &taskTemplate, 0), 0);
    return taskTemplate;
}

void list_action(tag_t taskTemplate, tag_t action) {
    int actionsId = 0;
    EXPECT_EQ(POM_attr_id_of_attr("actions", "EPMTaskTemplate", &actionsId), 0);
    POMObject* object = nullptr;
    EXPECT_TRUE(Tag(taskTemplate).object(&object).ok());
    EXPECT_TRUE(object != nullptr && object->lock(0).ok());
    auto* actions = object != nullptr ? dynamic_cast<POMTagList*>(object->holderFor(actionsId)) : nullptr;
    EXPECT_NE(actions, nullptr);
    if (actions != nullptr) {
        EXPECT_TRUE(actions->append(action).ok());
    }
    EXPECT_EQ(POM_save_instances(1, &taskTemplate, 0), 0);
}

// A stored action of the template, as a later reader loads it: its template not known
// yet. Made the way a template makes its actions, so that nothing asks for its template
// before the test does.
EPMAction* stored_action(tag_t taskTemplate) {
    EPMAction* action = nullptr;
    EXPECT_TRUE(EPMAction::createInstance(EPM_start_action, taskTemplate, &action).ok());
    if (action == nullptr) return nullptr;
    const tag_t tag = action->tag();
    EXPECT_TRUE(action->save().ok());
    EXPECT_TRUE(action->unlock().ok());
    list_action(taskTemplate, tag);
    EXPECT_TRUE(Tag(tag).unload().ok());
    EXPECT_TRUE(EPMAction::loadAction(tag, action).ok());
    return action;
}

int probe_enquiry() {
    const tag_t none = 0;
    int handle = 0;
    EXPECT_EQ(POM_create_enquiry_on_ids(1, &none, &handle), 0);
    EXPECT_EQ(POM_delete_enquiries(1, &handle), 0);
    return handle;
}

// The parent the action finds, and the number of enquiries built while finding it.
struct Lookup {
    tag_t parent;
    int built;
};
Lookup look_up_parent(const EPMAction& action) {
    const int before = probe_enquiry();
    const tag_t parent = action.getParentTaskTemplate();
    return {parent, probe_enquiry() - before - 1};
}

TEST(ActionParentEnquiry, RollingBackItsMarkpointMakesTheNextLookupBuildItAgain) {
    epm_test::reset_world_with_template_classes();
    ASSERT_EQ(EPMAction::initializeClass(), 0);
    std::vector<EPMAction*> actions;
    std::vector<tag_t> templates;
    for (int i = 0; i < 3; ++i) {
        templates.push_back(stored_template());
        actions.push_back(stored_action(templates.back()));
        ASSERT_NE(actions.back(), nullptr);
    }

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    const Lookup first = look_up_parent(*actions[0]);
    EXPECT_EQ(first.parent, templates[0]);
    EXPECT_EQ(first.built, 1);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    const Lookup afterRollback = look_up_parent(*actions[1]);
    EXPECT_EQ(afterRollback.parent, templates[1]);
    EXPECT_EQ(afterRollback.built, 1);

    const Lookup later = look_up_parent(*actions[2]);
    EXPECT_EQ(later.parent, templates[2]);
    EXPECT_EQ(later.built, 0);
}

}  // namespace
