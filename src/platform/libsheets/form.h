#pragma once
// Forms, as far as the workflow sees them: workspace objects of the stored class "Form"
// (declared by the engine's schema functions) that processes carry as attachments.

#include "platform/libzelkcore/workspace_object.h"

class Form : public WorkspaceObject {
public:
    static const char* pomClassName() { return "Form"; }
};
