#pragma once
// Making a new workspace object of a known class.

#include "platform/libstoreclasses/pom_object.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace platform::workspace {

// A new object of class T, made and registered, locked by its maker; null when the store
// refuses it (the store's code is stored).
template <class T>
T* made() {
    initialize_classes();
    auto* object = new T;
    if (!object->create().ok()) {
        delete object;
        return nullptr;
    }
    CXPOM::registerObject(object);
    return object;
}

}  // namespace platform::workspace
