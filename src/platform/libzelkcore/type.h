#pragma once
// The business-type service. A business type has a name (at most 32 characters, unique),
// the name of the class its objects belong to, and a parent type whose methods and
// properties it inherits.
//
// Every world has, without making anything: a type for each class of its schema (named
// like the class, under the type of the parent class, also for a class declared later),
// the engine's task, template and inbox types, "CR Job", "ProxyLink" and the relation
// types. Their tags are fixed, so they mean the same after a reopen. Types made at run
// time are stored objects of the class "ZelkType": markpoints cover them and a file world
// keeps them.
//
// The type service also keeps the client update lists: the tags whose objects changed or
// went since the client last looked. While the list is suspended, entries are held and
// published together when it is resumed.
//
// Fault switch (platform::control::fail_next_calls):
//   "object_type"  ZELKTYPE_ask_object_type fails with the armed code, stored, and tag 0:
//                  an object whose type cannot be read, which no stored object of a
//                  sound store is otherwise.

#include <string>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class PropertyDescriptor;

class ZelkType : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ZelkType"; }

    ZelkType();
    const char* className() const override { return "ZelkType"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override;

    // Gives a new type its name, class and parent (the type must be new or locked).
    [[nodiscard]] status_t initialize(const char* name, const char* cls, tag_t parent);
    std::string typeName() const;
    std::string typeClassName() const;
    tag_t parentType() const;

    // The type of that name, 0 when none. With a class name, only a type whose class is that
    // class or one below it counts (following the class schema and the type's parents).
    [[nodiscard]] static status_t findType(const char* name, const char* cls, tag_t* type);
    // The tag of a type every world has at a fixed tag (the engine's task, template and
    // inbox types, the relation types), 0 for any other name: a tag that means the same in
    // every world, so it may be kept for the process and compared instead of a name.
    static tag_t fixedType(const char* name);
    // A new SM text; NOT_OK (kUnknownType) when the tag is no type.
    [[nodiscard]] static status_t askName(tag_t type, char** name);
    [[nodiscard]] static status_t askName(tag_t type, std::string& name);
    // The type's property descriptors: the stored attributes of its class in class order,
    // then the properties registered for it and its parents, each name once with the
    // descriptor nearest to the type. Initialises the type first (its first use).
    [[nodiscard]] static status_t describe(tag_t type, std::vector<PropertyDescriptor*>& descriptors);

    // Client update lists. `prop` names the changed property, or null for the object.
    // A tag is listed once per property; entries made while suspended are held.
    static status_t addToChangedTagList(tag_t tag, const char* prop = nullptr);
    static status_t addToDeletedTagList(tag_t tag);
    // Drops from the changed list (published and held) every tag of the deleted list.
    static status_t removeDeletedFromChangedList();
    // True when this call suspended the list (it was not suspended before); only the caller
    // that suspended it resumes it. file and line name the caller, for the record.
    static bool suspendClientServerUpdateList(const char* file, int line);
    // Publishes the held entries and ends the suspension; nothing when not suspended.
    static status_t resumeClientServerUpdateList(const char* file, int line);

private:
    POMString type_name_;
    POMString type_class_;
    POMTag parent_type_;
};

// The C forms. Each returns 0 or a code it stored.
// The type of that name, 0 and tag 0 when none.
int ZELKTYPE_ask_type(const char* name, tag_t* type);
// As ZelkType::findType; cls null means any class. 0 and tag 0 when none.
int ZELKTYPE_find_type(const char* name, const char* cls, tag_t* type);
// The object's type: a workspace object's "object_type", an in-memory object's type tag,
// else the type named like the object's class.
int ZELKTYPE_ask_object_type(tag_t object, tag_t* type);
// The types whose class is exactly cls: the class's own type, the fixed types, then types
// made at run time in creation order; n 0 and a null array when none. One SM_free.
int ZELKTYPE_find_types_for_class(const char* cls, int* n, tag_t** types);
// The name into a buffer of 33, or as a new SM text.
int ZELKTYPE_ask_name(tag_t type, char* name);
int ZELKTYPE_ask_name(tag_t type, char** name);
// The name of the type's class into a buffer of 33, or as a new SM text.
int ZELKTYPE_ask_class_name(tag_t type, char* name);
int ZELKTYPE_ask_class_name(tag_t type, char** name);
// A type for a class that lives in memory only. Its parent is the type named like the
// class, when there is one. Asking again for the same name and class gives the same type.
// The types of an in-memory class (one the store does not declare) are known by name and
// class: a name a type of another class has gives a second type of that name, which
// ZELKTYPE_find_type finds with the class and ZELKTYPE_ask_type does not (it answers the
// type made first). For a stored class a name taken by a type of another class stores
// kTypeNameTaken.
int ZELKTYPE_create_for_runtime_class(const char* typeName, const char* cls, tag_t* type);
int ZELKTYPE_create(const char* typeName, const char* cls, tag_t* type);
// A runtime property of the type with that value type (2 date, 5 int, 6 logical, 8 string,
// 10 tag), single-valued and read-only until its descriptor says otherwise. Adding a name
// the type already has gives the existing property. `reserved` is 0.
int ZELKTYPE_add_runtime_property(tag_t type, const char* name, int valueType, int reserved, tag_t* property);
// True unless the control API turned client updates off. The engine asks it before it
// adds to the client lists; the lists themselves record whatever they are given.
bool ZELKTYPE_is_client_update_enabled();
