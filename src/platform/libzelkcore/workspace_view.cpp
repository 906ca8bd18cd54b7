#include "platform/libzelkcore/workspace_view.h"

#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_object.h"

int ZelkWSO::loaded(WorkspaceObject** object) const { return platform::workspace::load(viewed_, object); }

int ZelkWSO::isValid() const {
    WorkspaceObject* object = nullptr;
    return loaded(&object);
}

status_t ZelkWSO::askTypeName(String& out) const {
    WorkspaceObject* object = nullptr;
    if (loaded(&object) != 0) return status_t::NOT_OK;
    return object->askTypeName(out);
}
