#pragma once
// AliasList: a named list of mail recipient texts (user ids, names of other alias lists,
// or addresses the mailer understands), stored as "ZelkAliasList". Templates name alias
// lists among their late-notification recipients and ad-hoc signoff lists, and look them
// up by name and read its members. Only the stored definition, the lookup by name and
// the reading of the members are built so far; the exported editing functions come with
// the inbox subsystem.

#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class AliasList : public EPMPersistentClass<AliasList, POMAppObject> {
    using Pattern = EPMPersistentClass<AliasList, POMAppObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "ZelkAliasList";
    static constexpr const char* kSourceUnit = "aliaslist";

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "ZelkAliasList" is not declared.
    using Pattern::initializeClass;

    // The first stored list (creation order) whose name is exactly `name`; 0 and OK when
    // none has it. NOT_OK (the cause on the error stack) when the lookup cannot run;
    // `list` is 0 then.
    [[nodiscard]] static status_t find(const char* name, tag_t* list);

    // The member texts in the order they were added: `count` and a new SM array of new SM
    // texts (null when there are none), each text and the array the caller's. NOT_OK
    // (the cause on the error stack) when the stored list cannot be read.
    [[nodiscard]] status_t entries(int* count, char*** texts) const;

    // The stored name ("" when it has none or cannot be read); valid until the next
    // call on this list.
    const char* name() const override;
    using POMAppObject::name;

protected:
    AliasList() { (void)bindPomDefinition(); }

private:
    POMString al_name_{32};
    POMStringList list_of_members_{240};
    mutable std::string name_text_;

    static constexpr EPMAttributeBinding<AliasList> kAttributes[] = {
        {"alName", &EPM_holder<&AliasList::al_name_>},
        {"listOfMembers", &EPM_holder<&AliasList::list_of_members_>},
    };
};
