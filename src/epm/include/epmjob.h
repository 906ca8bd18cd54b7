#pragma once
// EPMJob: a running process. Declared here so far with the module start-up that the
// class owns, its registration as a persistent class, and the template a process was
// made from; the rest of the class comes with the process subsystem.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libzelkcore/workspace_object.h"

class EPMJob : public EPMPersistentClass<EPMJob, WorkspaceObject> {
    using Pattern = EPMPersistentClass<EPMJob, WorkspaceObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMJob";
    static constexpr const char* kSourceUnit = "epmjob";

    // Once per process: prepares the release-level enquiries, then registers the
    // built-in handlers. 0 at once after a completed start-up; otherwise the first
    // non-zero code, with nothing marked done, so that the next call starts over.
    static int initializeModule();

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "EPMJob" is not declared.
    using Pattern::initializeClass;

    // The root template the process was made from, as stored (0 when none).
    [[nodiscard]] status_t getProcessTemplate(tag_t& processTemplate) const;

    // The root template of the process `process`: 0 first; OK with the template (0 when
    // the process names none); NOT_OK with 0 when `process` is no process or yields no
    // object, or its template cannot be read (the cause stays on the error stack).
    [[nodiscard]] static status_t askProcessTemplate(tag_t process, tag_t* processTemplate);

protected:
    EPMJob() { (void)bindPomDefinition(); }

private:
    // 2 once start-up has completed; 0 before. Only initializeModule sets it.
    static int module_state;

    POMTag process_template_;

    static constexpr EPMAttributeBinding<EPMJob> kAttributes[] = {
        {"process_template", &EPM_holder<&EPMJob::process_template_>},
    };
};
