#pragma once
// ReleaseStatus: a named status that a process puts on the objects it releases,
// recording the process (its job reference, stored as "authorization") under which it
// was made. The same name names the status wherever it is listed on an object.
//
// Built so far: the stored name and job reference, as processes read and clear them when
// they are deleted. Creation, effectivities, the status type and the text form come with
// the release-status subsystem.

#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class ReleaseStatus : public EPMPersistentClass<ReleaseStatus, POMObject> {
    using Pattern = EPMPersistentClass<ReleaseStatus, POMObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "ReleaseStatus";
    static constexpr const char* kSourceUnit = "releasestatus";
    // Save, refresh and destroy are the persistent object's own.
    static constexpr bool kInheritsLifecycle = true;

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "ReleaseStatus" is not declared.
    using Pattern::initializeClass;

    // The stored status name ("" when it cannot be read); valid until the next call.
    using POMObject::name;
    const char* name() const override;
    // The process the status was made under; 0 when none.
    tag_t jobTag() const;
    // Stores the job reference (0: none) as given; the caller locks, saves and unlocks.
    [[nodiscard]] status_t jobTag(tag_t job);

protected:
    ReleaseStatus() { (void)bindPomDefinition(); }

private:
    POMString name_{32};
    POMTag authorization_;

    mutable std::string name_text_;

    static constexpr EPMAttributeBinding<ReleaseStatus> kAttributes[] = {
        {"name", &EPM_holder<&ReleaseStatus::name_>},
        {"authorization", &EPM_holder<&ReleaseStatus::authorization_>},
    };
};
