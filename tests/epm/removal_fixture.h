#pragma once
// Shared by the removal and purge tests: a world with the template classes, their actions
// and signoff profiles, assignment lists (later release) and processes declared, and small
// builders for trees, actions, predecessors, profiles and relations. A snapshot of the
// stored state tells whether a failed call left anything behind.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "stored_objects.h"
#include "template_fixture.h"
#if !WF_RELEASE9
#include "epm/include/epmassignmentlist.h"
#endif

namespace epm_test {

class RemovalTest : public TemplateTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(freshWorld()); }

    // Everything from scratch: a table of cases can start each row in a world of its own.
    void freshWorld() {
        ASSERT_NO_FATAL_FAILURE(TemplateTest::SetUp());
        defineEPMSignoffProfile();
        // A process refers to its root task by type, so the task class comes first.
        defineEPMTask();
        defineEPMJob();
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
#if !WF_RELEASE9
        ASSERT_NO_FATAL_FAILURE(declareAssignmentLists());
        ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
#endif
        platform::control::reset_errors();
    }

#if !WF_RELEASE9
    // The stored shape of an assignment list, as the inbox subsystem will declare it.
    static void declareAssignmentLists() {
        if (classDefined("EPMAssignmentList")) return;
        POMClass* cls = definePOMClass("EPMAssignmentList", "POM_application_object", 0, "VELORATEV200");
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(definePOMString("list_name", cls, 32, 0), nullptr);
        ASSERT_NE(definePOMStringList("list_desc", cls, 240, 0), nullptr);
        ASSERT_NE(definePOMTagList("task_templates", cls, POM_untyped_reference, 0, 0), nullptr);
        ASSERT_NE(definePOMTagList("resources", cls, POM_untyped_reference, 0, 0), nullptr);
        ASSERT_NE(definePOMLogical("shared", cls, 0), nullptr);
        ASSERT_TRUE(savePOMClass(cls).ok());
    }
#endif

    // ---- builders ----

    static void setStoredInt(EPMTaskTemplate* t, const char* attr, int value) {
        const tag_t tag = t->tag();
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_EQ(POM_set_attr_int(1, &tag, template_attr(attr), value), 0);
        ASSERT_TRUE(t->POMObject::save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }

    // A root of that stage and classification.
    EPMTaskTemplate* root(const char* name, int stage = UNDER_CONSTRUCTION, int classification = PROCESS_TEMPLATES) {
        EPMTaskTemplate* t = writeTemplate(name);
        EXPECT_NE(t, nullptr);
        if (t == nullptr) return nullptr;
        setStoredInt(t, "stage", stage);
        setStoredInt(t, "template_classification", classification);
        return t;
    }

    // A stored, unlocked action of that code, appended to the template's actions.
    static EPMAction* addAction(EPMTaskTemplate* t, int code) {
        EPMAction* action = nullptr;
        EXPECT_TRUE(EPMAction::createInstance(code, t->tag(), &action).ok());
        if (action == nullptr) return nullptr;
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        EPMAction* const one[] = {action};
        EXPECT_TRUE(t->appendActions(1, one).ok());
        return action;
    }

    static void addStart(EPMTaskTemplate* t, EPMTaskTemplate* predecessor) {
        const EPMTaskTemplate* const one[] = {predecessor};
        ASSERT_TRUE(t->addStartPredecessors(1, one).ok());
    }
    static void addComplete(EPMTaskTemplate* t, EPMTaskTemplate* predecessor) {
        const EPMTaskTemplate* const one[] = {predecessor};
        ASSERT_TRUE(t->addCompletePredecessors(1, one).ok());
    }

    // A stored profile attached to the template.
    static tag_t addProfile(EPMTaskTemplate* t) {
        EPMSignoffProfile* profile = nullptr;
        EXPECT_TRUE(EPMSignoffProfile::createInstance(t->tag(), 0, 0, false, 1, -1, &profile).ok());
        if (profile == nullptr) return 0;
        EXPECT_TRUE(profile->save().ok());
        EXPECT_TRUE(profile->unlock().ok());
        EXPECT_TRUE(t->addSignoffProfile(profile->tag()).ok());
        return profile->tag();
    }

    static tag_t relationType(const char* name) {
        tag_t type = 0;
        EXPECT_EQ(GRM_find_relation_type(name, &type), 0);
        EXPECT_NE(type, tag_t{0}) << name;
        return type;
    }

    static tag_t relate(tag_t primary, tag_t secondary, const char* type) {
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(primary, secondary, relationType(type), 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        return relation;
    }

    // A stored process made from the template.
    static tag_t processFrom(tag_t processTemplate) {
        return epm_test::stored_instance("EPMJob", {{"process_template", nullptr, processTemplate}});
    }

    // Session 2 takes the object's lock; session 1 is current again afterwards.
    static void lockAsOtherUser(tag_t object) {
        const int other = platform::control::start_session("other");
        ASSERT_NE(other, 0);
        ASSERT_EQ(AOM_lock(object), 0);
        ASSERT_TRUE(platform::control::switch_session(1));
        platform::control::reset_errors();
    }

    // ---- what is stored ----

    static std::vector<tag_t> storedTags(tag_t t, const char* attr) {
        int n = 0;
        tag_t* values = nullptr;
        EXPECT_EQ(POM_ask_attr_tags(t, template_attr(attr), &n, &values), 0);
        std::vector<tag_t> out(values, values + n);
        SM_free(values);
        return out;
    }
    static std::vector<tag_t> predecessorsOf(const EPMTaskTemplate* t) {
        return storedTags(t->tag(), "dependency_task_templates");
    }

    static std::vector<tag_t> relations(tag_t primary, tag_t secondary, const char* type) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(GRM_list_relations(primary, secondary, relationType(type), 0, &n, &found), 0);
        std::vector<tag_t> out(found, found + n);
        SM_free(found);
        return out;
    }

    static std::vector<tag_t> childrenOf(EPMTaskTemplate* t) {
        Collection children;
        EXPECT_TRUE(t->getSubTaskTemplates(children).ok());
        std::vector<tag_t> out;
        for (int i = 0; i < children.size(); ++i) out.push_back(static_cast<EPMTaskTemplate*>(children.at(i))->tag());
        return out;
    }

    // Whether the object exists and, when it does, whether anyone holds its lock.
    static std::vector<tag_t> stateOf(tag_t object) {
        if (!exists(object)) return {0};
        int locked = 0;
        EXPECT_EQ(POM_ask_instance_lock(object, &locked), 0);
        return {1, static_cast<tag_t>(locked)};
    }

    // Per object: whether it exists, whether anyone holds its lock and, for a template, its
    // stored parent, actions and predecessors; and every relation of the world.
    struct Snapshot {
        std::map<tag_t, std::vector<tag_t>> objects;
        std::vector<tag_t> relations;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot snapshot(const std::vector<tag_t>& templates, const std::vector<tag_t>& others) {
        Snapshot s;
        for (const tag_t t : templates) {
            std::vector<tag_t>& row = s.objects[t];
            row = stateOf(t);
            if (!exists(t)) continue;
            for (const char* attr : {"parent_task_template", "actions", "dependency_task_templates"}) {
                const std::vector<tag_t> values = storedTags(t, attr);
                row.push_back(static_cast<tag_t>(values.size()));
                row.insert(row.end(), values.begin(), values.end());
            }
        }
        for (const tag_t o : others) s.objects[o] = stateOf(o);
        int n = 0;
        tag_t* all = nullptr;
        EXPECT_EQ(GRM_list_relations(0, 0, 0, 0, &n, &all), 0);
        s.relations.assign(all, all + n);
        SM_free(all);
        return s;
    }
};

}  // namespace epm_test
