#pragma once
// ZelkWSO: a tag seen as a workspace object, for callers that hold tags of several kinds
// (the named references of a dataset hold files and workspace objects alike). The view
// keeps only the tag; the object is the landed WorkspaceObject, loaded when asked.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libzelkcore/aom_object.h"

class WorkspaceObject;

class ZelkWSO : public ZelkObject {
public:
    explicit ZelkWSO(tag_t viewed) : viewed_(viewed) {}
    ZelkWSO(const ZelkWSO&) = delete;
    ZelkWSO& operator=(const ZelkWSO&) = delete;

    tag_t viewed() const { return viewed_; }
    // 0 when the tag's object is a workspace object; else the code stored by the load
    // (kNotAWorkspaceObject for an object of another class, such as a file).
    [[nodiscard]] int isValid() const override;
    // The type name of the viewed object (POMObject::askTypeName of the object itself);
    // NOT_OK, code stored, when it is no workspace object.
    [[nodiscard]] status_t askTypeName(String& out) const;

private:
    [[nodiscard]] int loaded(WorkspaceObject** object) const;
    tag_t viewed_;
};
