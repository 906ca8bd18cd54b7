#pragma once
// The root of the suite's object classes: anything the engine can name by a tag.
// Persistent objects take their tag from the store; a plain in-memory object gets a
// transient tag (from a range the store never uses) the first time it is asked, valid
// until the object is destroyed.
//
// Fault switch (platform::control::fail_next_calls):
//   "name"     name(const char*): the in-memory name stays as it was

#include <cstdio>
#include <string>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"

class EIMObject {
public:
    static int object_class_id;

    EIMObject() = default;
    EIMObject(const EIMObject& other);
    EIMObject& operator=(const EIMObject& other);
    virtual ~EIMObject();

    // Virtual because a persistent class keeps its name in a stored attribute and the
    // in-memory name follows it; whoever holds an EIMObject must reach that version.
    virtual const char* name() const { return name_.c_str(); }
    // Not virtual: the engine's classes rename through setters of their own, with their
    // own results, and call this one to keep the in-memory name in step.
    [[nodiscard]] status_t name(const char* text);
    void setTypeTag(tag_t type) { type_tag_ = type; }
    tag_t askType() const { return type_tag_; }

    virtual tag_t objectTag() const;
    virtual const char* className() const { return "EIMObject"; }
    virtual const int* classId() const { return &object_class_id; }
    // The text that identifies the object to a user: its name, unless a class knows a
    // better one. The result tells whether the text could be had.
    [[nodiscard]] virtual status_t idString(String& out) { return out.assign(name()); }
    virtual bool areYouA(const int* id) const { return id == &object_class_id; }
    virtual bool areYouA(const char* cls) const;
    virtual void printSelf(FILE* stream) const;

private:
    std::string name_;
    tag_t type_tag_ = 0;
    mutable tag_t transient_tag_ = 0;
};

// The object behind a transient tag, or null.
EIMObject* EIM_transient_object(tag_t tag);
