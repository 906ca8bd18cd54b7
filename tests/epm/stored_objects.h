#pragma once
// Stored objects written straight through the store, the way data looks whoever wrote
// it, for the classes whose engine units are not built yet (processes, alias lists,
// resource pools), for the suite's item model (items, revisions, structure views) and
// for plain stand-ins.

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"

namespace epm_test {

// One attribute value of a stored instance: a text, or a tag (0: left unset).
struct StoredValue {
    const char* attr;
    const char* text = nullptr;
    tag_t tag = 0;
};

// A saved instance of the class holding the given values.
inline tag_t stored_instance(const char* cls, std::initializer_list<StoredValue> values = {}) {
    int classId = 0;
    tag_t object = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0) << cls;
    EXPECT_EQ(POM_create_instance(classId, &object), 0) << cls;
    for (const StoredValue& v : values) {
        if (v.text == nullptr && v.tag == 0) continue;
        int attr = 0;
        EXPECT_EQ(POM_attr_id_of_attr(v.attr, cls, &attr), 0) << cls << "." << v.attr;
        if (v.text != nullptr) {
            EXPECT_EQ(POM_set_attr_string(1, &object, attr, v.text), 0) << v.attr;
        }
        if (v.tag != 0) {
            EXPECT_EQ(POM_set_attr_tag(1, &object, attr, v.tag), 0) << v.attr;
        }
    }
    EXPECT_EQ(POM_save_instances(1, &object, 0), 0) << cls;
    return object;
}

// Appends tags to a stored tag-list attribute and saves the object again.
inline void append_stored_tags(tag_t object, const char* cls, const char* attr, const std::vector<tag_t>& tags) {
    int id = 0;
    ASSERT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(object).object(&loaded).ok());
    ASSERT_TRUE(loaded->lock(0).ok());
    auto* list = dynamic_cast<POMTagList*>(loaded->holderFor(id));
    ASSERT_NE(list, nullptr) << attr;
    for (const tag_t tag : tags) ASSERT_TRUE(list->append(tag).ok());
    ASSERT_TRUE(loaded->POMObject::save().ok());
    ASSERT_TRUE(loaded->unlock().ok());
}

// A saved item with saved revisions of the ids given, in the item's order.
struct StoredItem {
    tag_t item = 0;
    std::vector<tag_t> revisions;
};
inline StoredItem stored_item(const char* id, std::initializer_list<const char*> revisionIds) {
    StoredItem made;
    made.item = stored_instance("Item", {{"object_name", id}, {"item_id", id}});
    for (const char* revisionId : revisionIds) {
        made.revisions.push_back(stored_instance(
            "ItemRevision",
            {{"object_name", revisionId}, {"items_tag", nullptr, made.item}, {"item_revision_id", revisionId}}));
    }
    append_stored_tags(made.item, "Item", "revision_list", made.revisions);
    return made;
}

// A structure view of the item, of that view type, with a revision that `revision`
// carries; the view revision.
inline tag_t stored_bom_view_revision(tag_t item, tag_t revision, const char* viewType) {
    const tag_t view = stored_instance("PSBOMView", {{"object_name", viewType}, {"view_type", viewType}});
    append_stored_tags(item, "Item", "bom_view_tags", {view});
    const tag_t viewRevision =
        stored_instance("PSBOMViewRevision", {{"object_name", viewType}, {"bom_view", nullptr, view}});
    append_stored_tags(revision, "ItemRevision", "structure_revisions", {viewRevision});
    return viewRevision;
}

// The alias-list class as the inbox subsystem declares it.
inline void declare_alias_list_class() {
    POMClass* cls = definePOMClass("ZelkAliasList", "POM_application_object", 0, "VELORATEV200");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(definePOMString("alName", cls, 32, 0), nullptr);
    ASSERT_NE(definePOMStringList("listOfMembers", cls, 240, 0), nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
}

inline tag_t stored_alias_list(const char* name) { return stored_instance("ZelkAliasList", {{"alName", name}}); }

// The stored pool of a group and role (0: not set).
inline tag_t stored_pool(tag_t group, tag_t role) {
    return stored_instance("ResourcePool", {{"group", nullptr, group}, {"role", nullptr, role}});
}

}  // namespace epm_test
