#pragma once
// EPMAssignmentList: for the task templates of one process template, whom to assign to
// the tasks made from them (entry i pairs task_templates[i] with the resource list
// resources[i]). A list is attached to its process template by a relation
// "EPM_resource_attachments" (template primary, list secondary). The earlier release
// has no assignment lists.
//
// Built so far: the stored definition, loading by tag, and what the template side needs
// when a process template goes away (detachFromProcTemplate). Creating and editing lists
// come with the inbox subsystem.

#if !WF_RELEASE9

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class EPMAssignmentList : public EPMPersistentClass<EPMAssignmentList, POMAppObject> {
    using Pattern = EPMPersistentClass<EPMAssignmentList, POMAppObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMAssignmentList";
    static constexpr const char* kSourceUnit = "epmassignmentlist";

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "EPMAssignmentList" is not declared.
    using Pattern::initializeClass;
    // The list of `tag`, loaded; NOT_OK with a null list when the tag is no assignment
    // list or cannot be loaded.
    using Pattern::loadByTag;

    // Called for each list attached to a process template that is being destroyed; the
    // template passed is not consulted, the list works from its own attachments. Deletes
    // every attachment of this list to an OBSOLETE template. When it deleted any and no
    // READY template, else no UNDER_CONSTRUCTION template, still holds the list, the list
    // is deleted. NOT_OK when an attachment cannot be found or deleted, or the list
    // cannot be deleted; the deletions that worked stay done.
    [[nodiscard]] status_t detachFromProcTemplate(tag_t processTemplate);

    // Deletes the list when nothing but its own attachments refers to it: 33244 when the
    // deletion fails.
    [[nodiscard]] virtual status_t deleteInstance();

    // All or nothing: every relation in which the list is secondary, the list itself,
    // then its resource lists.
    [[nodiscard]] status_t destroy() override;

protected:
    EPMAssignmentList() { (void)bindPomDefinition(); }

private:
    // The destroy cascade of the class pattern: the relations that name the list go first.
    [[nodiscard]] status_t destroyMembers();

    POMString list_name_{32};
    POMStringList list_desc_{240};
    POMTagList task_templates_;
    POMTagList resources_;
    POMLogical shared_;

    static constexpr EPMAttributeBinding<EPMAssignmentList> kAttributes[] = {
        {"list_name", &EPM_holder<&EPMAssignmentList::list_name_>},
        {"list_desc", &EPM_holder<&EPMAssignmentList::list_desc_>},
        {"task_templates", &EPM_holder<&EPMAssignmentList::task_templates_>},
        {"resources", &EPM_holder<&EPMAssignmentList::resources_>},
        {"shared", &EPM_holder<&EPMAssignmentList::shared_>},
    };
};

// EPMResourceList: the resources, actions, profiles and quorums of one task template in
// an assignment list, in a unit of its own (epmresourcelist). Built so far: the class
// initialisation that the engine's start-up runs for every class.
class EPMResourceList {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};

#endif  // !WF_RELEASE9
