#pragma once
// Relations: a stored object of the class "ZelkRelation" that ties a primary object to a
// secondary one under a relation type, with an optional user-data object. Being stored,
// relations roll back with markpoints and survive a reopen of a file world. Duplicates are
// allowed: whoever must avoid them asks first. Every listing is in relation creation order.
//
// Fault switch (platform::control::fail_next_calls):
//   "find_relation_type"  findRelationType, GRM_find_relation_type: answers as for a name
//                         no relation type has (OK / 0 and tag 0) and stores nothing; the
//                         armed code is not used. Callers give a missing type codes of
//                         their own, so a database without the type is what a test needs
//                         to reach, not a failing lookup.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelkcore/aom_object.h"

class ZelkRelation : public ZelkObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ZelkRelation"; }

    ZelkRelation();
    const char* className() const override { return "ZelkRelation"; }
    const int* classId() const override { return &object_class_id; }
    using ZelkObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override { return id == &object_class_id || ZelkObject::areYouA(id); }

    tag_t primary() const;
    tag_t secondary() const;
    tag_t relationType() const;
    tag_t userData() const;

    // The relation type of that name, 0 when there is none.
    [[nodiscard]] static status_t findRelationType(const char* name, tag_t* type);
    using ZelkObject::create;  // the persistence layer's create(), beside the static one
    // A new relation, in memory and locked by this session until it is saved and unlocked.
    [[nodiscard]] static status_t create(tag_t primary, tag_t secondary, tag_t type, tag_t userData,
                                         ZelkRelation** relation);
    // The first relation between the two objects under the type (0 for any type), or null.
    [[nodiscard]] static status_t findRelation(tag_t primary, tag_t secondary, tag_t type, ZelkRelation** relation);
    // The relations whose primary is the object, under the type (0 for any type).
    [[nodiscard]] static status_t listPrimaryRelations(tag_t primary, tag_t type, TagList& relations);
    // The relations that match; 0 in any position matches any value.
    [[nodiscard]] static status_t list(tag_t primary, tag_t secondary, tag_t type, tag_t userData,
                                       TagList& relations);
    // Deletes the relation, taking its lock when this session does not hold it.
    [[nodiscard]] status_t destroy() override;

private:
    POMTag primary_;
    POMTag secondary_;
    POMTag type_;
    POMTag user_data_;
};

// One relation as the primary-object listing hands it out.
struct GRM_relation_t {
    tag_t the_relation;
    tag_t primary;
    tag_t secondary;
    tag_t relation_type;
    tag_t user_data;
};

// The C forms: 0 or a stored code; arrays are new SM blocks (null when empty), one SM_free.
// The relation type of that name; 0 and tag 0 when there is none.
int GRM_find_relation_type(const char* name, tag_t* type);
// A new relation in memory, locked; GRM_save_relation writes it and releases the lock.
int GRM_create_relation(tag_t primary, tag_t secondary, tag_t type, tag_t userData, tag_t* relation);
int GRM_save_relation(tag_t relation);
// The first relation between the two objects under the type; 0 and tag 0 when none.
int GRM_find_relation(tag_t primary, tag_t secondary, tag_t type, tag_t* relation);
int GRM_delete_relation(tag_t relation);
// Relations that match; 0 in any position matches any value.
int GRM_list_relations(tag_t primary, tag_t secondary, tag_t type, tag_t userData, int* n, tag_t** relations);
// The secondary objects of the primary's relations under the type (0 for any type).
int GRM_list_secondary_objects_only(tag_t primary, tag_t type, int* n, tag_t** secondaries);
// The relations in which the object is secondary, under the type (0 for any type).
int GRM_list_primary_objects(tag_t secondary, tag_t type, int* n, GRM_relation_t** relations);
int GRM_list_primary_objects_only(tag_t secondary, tag_t type, int* n, tag_t** primaries);
