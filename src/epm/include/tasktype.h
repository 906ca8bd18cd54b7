#pragma once
// TaskType: a status type, the persistent definition behind the name of a release
// status: a name with a description, a follow-up action and a form name. Release
// statuses find the type of their own name; release procedures create and find types
// by name.

#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

class TaskType : public EPMPersistentClass<TaskType, POMAppObject> {
    using Pattern = EPMPersistentClass<TaskType, POMAppObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "TaskType";
    static constexpr const char* kSourceUnit = "tasktype";
    // Save, refresh and destroy are the persistent object's own.
    static constexpr bool kInheritsLifecycle = true;

    // Registers the factory and restores the stored definition; 0 once done (also on a
    // second call), 26003 when "TaskType" is not declared.
    using Pattern::initializeClass;

    // A new status type of that name, not saved (the caller saves it); on failure
    // nothing is left behind and `type` is null.
    [[nodiscard]] static status_t createInstance(const char* name, TaskType** type);
    // Names the type and sets its description, follow-up action and form name to "empty".
    [[nodiscard]] status_t initialize(const char* name);

    // The status type named exactly `name` (case counts): found and its tag, or not
    // found and 0. NOT_OK with the persistence layer's code when the search fails.
    [[nodiscard]] static status_t find(const char* name, bool* found, tag_t* tag);
    // Every status type, ordered by name.
    [[nodiscard]] static status_t extent(TagList& list);

    // The stored "tasktype_name" ("" when it cannot be read); valid until the next call.
    const char* taskTypeName() const;
    const char* name() const override { return taskTypeName(); }
    // Stores the name; the name, or null when the attribute refuses it.
    const char* name(const char* name);

protected:
    TaskType() { (void)bindPomDefinition(); }

private:
    POMString tasktype_name_{32};
    POMString description_{240};
    POMString followup_action_{240};
    POMString form_name_{32};

    mutable std::string name_text_;

    static constexpr EPMAttributeBinding<TaskType> kAttributes[] = {
        {"tasktype_name", &EPM_holder<&TaskType::tasktype_name_>},
        {"description", &EPM_holder<&TaskType::description_>},
        {"followup_action", &EPM_holder<&TaskType::followup_action_>},
        {"form_name", &EPM_holder<&TaskType::form_name_>},
    };
};
