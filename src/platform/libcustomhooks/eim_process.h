#pragma once
// Starting a process from a template by name, for a site's follow-up processes. The
// process service registers the starter; without one nothing can be started.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class EIMProcess {
public:
    // The starter gets the template name and the state text, and gives the new process.
    using Starter = int (*)(const char* templateName, const char* state, tag_t* process);
    static void setStarter(Starter starter);
    // NOT_OK (kNoProcessStarter, or the starter's code) when no process was started.
    [[nodiscard]] static status_t startProcess(const char* templateName, tag_t* process, const char* state);
};
