#pragma once
// The suite's application objects as the object services hand them out: lock, save and
// unlock come from the persistence layer; this class names the family.

#include "platform/libstoreclasses/pom_object.h"

class ZelkObject : public POMAppObject {
public:
    static int object_class_id;
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override { return id == &object_class_id || POMAppObject::areYouA(id); }

    // 0 when the object stands for what its class says; else a code, stored. An object
    // of the family is that by being one; views over other tags say otherwise.
    [[nodiscard]] virtual int isValid() const { return 0; }
};
