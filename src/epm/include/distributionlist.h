#pragma once
// DistributionList: a named workspace object holding an ordered list of other objects
// (users, groups, group members, further distribution lists) that mail goes to. The
// notification handlers find a list by the name a recipient argument gives and expand
// its members; the suite's clients make and edit lists through the MAIL_ functions.
//
// The engine never saves a list: changes need a new or locked list, and the caller saves.

#include <cstdio>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libzelkcore/workspace_object.h"

class DistributionList : public EPMPersistentClass<DistributionList, WorkspaceObject> {
    using Pattern = EPMPersistentClass<DistributionList, WorkspaceObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "DistributionList";
    static constexpr const char* kSourceUnit = "distributionlist";
    // Save, refresh and destroy are the workspace object's own.
    static constexpr bool kInheritsLifecycle = true;

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "DistributionList" is not declared.
    using Pattern::initializeClass;

    ~DistributionList() override;
    DistributionList(const DistributionList&) = delete;
    DistributionList& operator=(const DistributionList&) = delete;

    // The first stored list (creation order) whose name is exactly `name`; 0 and OK when
    // none has it. NOT_OK (the cause on the error stack) when the lookup cannot run;
    // `list` is 0 then.
    [[nodiscard]] static status_t find(const char* name, tag_t* list);
    // A new, empty list, not saved. NOT_OK with `list` null and nothing left behind when
    // it cannot be made.
    [[nodiscard]] static status_t createInstance(const char* name, const char* description, DistributionList** list);

    // Names and describes the list, sets its type (the class's display text) and
    // application (the mail label, "Mail" without one) and empties it.
    [[nodiscard]] status_t initialize(const char* name, const char* description) override;

    // The number of members.
    int length() const;
    // The member tags in the order they were added: a new SM array the caller frees; null
    // when there are none or the stored list cannot be read (the code is stored).
    tag_t* entries() const;
    // The members that load, in order, looked up at the call (loaded again where they
    // were unloaded), in a collection of the list's (not owning the objects) valid until
    // the next call; members that cannot be loaded are left out. Null only when no
    // collection can be had.
    OrderedCollection* members() const;

    // Adds the member's tag at the end, or removes it.
    [[nodiscard]] status_t append(POMObject* member);
    [[nodiscard]] status_t remove(POMObject* member);

    // "DistributionList  '<name>': ", the members, and an empty line.
    void printSelf(FILE* file) const override;
    // The number of members that load and one line for each, with its user, group or list
    // name by its class.
    void printContents(FILE* file) const;

protected:
    DistributionList() { (void)bindPomDefinition(); }

private:
    POMTagList list_of_members_;
    // What members() hands out, filled at each call; it does not own the objects.
    mutable OrderedCollection* members_ = nullptr;

    static constexpr EPMAttributeBinding<DistributionList> kAttributes[] = {
        {"listOfMembers", &EPM_holder<&DistributionList::list_of_members_>},
    };
};
