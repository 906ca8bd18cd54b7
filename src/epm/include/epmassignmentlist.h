#pragma once
// EPMAssignmentList: for the task templates of one process template, whom to assign to
// the tasks made from them (entry i pairs task_templates[i] with the resource list
// resources[i]). A list has a name no other list has, optional description lines and a
// shared flag, and is attached to its process template by a relation
// "EPM_resource_attachments" (template primary, list secondary). Resource lists belong to
// the one entry that names them: destroying a list deletes its resource lists. The
// earlier release has no assignment lists.

#if !WF_RELEASE9

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epmresourcelist.h"
#include "platform/libbaseclasses/collections.h"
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

    // A new list for the process template: one new resource list per record, then the
    // list pairing them with the task templates, attached to the template. All or
    // nothing: on failure no list and no resource list remain and `list` is null (33237,
    // after 33240 for a taken name).
    [[nodiscard]] static status_t createAssignmentList(const char* name, int descCount, char** desc,
                                                       tag_t processTemplate, int count, tag_t* taskTemplates,
                                                       EPM_resource_list_s* records, bool shared,
                                                       EPMAssignmentList** list);
    // The same with existing resource lists, one per task template.
    [[nodiscard]] static status_t createAssignmentList(const char* name, int descCount, char** desc,
                                                       tag_t processTemplate, int count, tag_t* taskTemplates,
                                                       tag_t* resourceLists, bool shared, EPMAssignmentList** list);

    // Writes every attribute of a locked list (33248 on failure).
    [[nodiscard]] status_t initialize(const char* name, int descCount, char** desc, int count, tag_t* taskTemplates,
                                      tag_t* resourceLists, bool shared);
    // Sets name, description and shared, and makes the entries those of the given task
    // templates: an entry whose task template is given stays (with records, its resource
    // list takes the record's content), a new task template is appended with the given
    // resource list or a new one from its record, an entry whose task template is not
    // given goes (its resource list stays in the database). Exactly one of
    // `resourceLists` and `records` is given. The process template is not used. All or
    // nothing: 33241 on failure; a name another list has fails through the unique index.
    [[nodiscard]] status_t modifyInstance(const char* name, int descCount, char** desc, tag_t processTemplate,
                                          bool shared, int count, tag_t* taskTemplates, tag_t* resourceLists,
                                          EPM_resource_list_s* records);
    // Everything, the process template included; arrays and texts are new SM blocks.
    [[nodiscard]] status_t describe(char** name, int* descCount, char*** desc, bool* shared, tag_t* processTemplate,
                                    int* count, tag_t** taskTemplates, tag_t** resourceLists);
    // The two parallel lists.
    [[nodiscard]] status_t getDetails(int* count, tag_t** taskTemplates, tag_t** resourceLists);
    // The process template the list is attached to: a READY one, else one UNDER
    // CONSTRUCTION, else an OBSOLETE one. 33247 (and 0) when it is attached to none.
    [[nodiscard]] status_t getProcessTemplate(tag_t* processTemplate);

    // Called for each list attached to a process template that is being destroyed; the
    // template passed is not consulted, the list works from its own attachments. Deletes
    // every attachment of this list to an OBSOLETE template. When it deleted any and no
    // READY template, else no UNDER_CONSTRUCTION template, still holds the list, the list
    // is deleted. NOT_OK when an attachment cannot be found or deleted, or the list
    // cannot be deleted; the deletions that worked stay done.
    // When exactly one READY (else UNDER_CONSTRUCTION) template keeps the list, the
    // entries are re-mapped to that template's task templates (updateForTemplate).
    [[nodiscard]] status_t detachFromProcTemplate(tag_t processTemplate);
    // Re-maps every entry to the task template of the collection that has its task
    // template's name (ignoring case) and type; entries without one are dropped (their
    // resource lists stay in the database). An empty collection empties the list.
    [[nodiscard]] status_t updateForTemplate(Collection& taskTemplates);
    // Removes the entry holding the resource list (none: OK, nothing changed); a list
    // left without entries is destroyed. All or nothing.
    [[nodiscard]] status_t removeResource(tag_t resourceList);
    // In the resource lists of every given assignment list, puts `newResource` in place
    // of `oldResource`, or with a new resource of 0 removes it: a resource list left
    // empty is taken out of its assignment list and deleted, an assignment list left
    // empty is destroyed. Each assignment list on its own; NOT_OK, after every list was
    // tried, when any could not be handled (its code stored, else 33001).
    [[nodiscard]] static status_t replaceResource(int count, tag_t* lists, tag_t oldResource, tag_t newResource);

    // One attribute each; arrays and texts are new SM blocks. A missing or empty name
    // and a failed read store 33243 with the attribute's name.
    [[nodiscard]] status_t askNameAttr(char** name) const;
    [[nodiscard]] status_t askDescAttr(int* count, char*** desc) const;
    [[nodiscard]] status_t askTaskTemplatesAttr(int* count, tag_t** taskTemplates) const;
    [[nodiscard]] status_t askResourcesAttr(int* count, tag_t** resourceLists) const;
    [[nodiscard]] status_t askSharedAttr(bool* shared) const;

    // Deletes the list when nothing but its own attachments refers to it: 33244 when the
    // deletion fails.
    [[nodiscard]] virtual status_t deleteInstance();

    // All or nothing: every relation in which the list is secondary, the list itself,
    // then its resource lists.
    [[nodiscard]] status_t destroy() override;

protected:
    EPMAssignmentList() { (void)bindPomDefinition(); }

    // The creation proper, after the inputs were checked again: created, filled, saved,
    // released and attached in one markpoint.
    [[nodiscard]] static status_t createInstance(const char* name, int descCount, char** desc, tag_t processTemplate,
                                                 int count, tag_t* taskTemplates, tag_t* resourceLists, bool shared,
                                                 EPMAssignmentList** list);
    // A name, a template and every entry's task template and resource list are needed,
    // and the name must be free.
    [[nodiscard]] static status_t validateInputs(const char* name, tag_t processTemplate, int count,
                                                 tag_t* taskTemplates, tag_t* resourceLists);
    // Fails with 33240 (and the name) when a list of that name exists; 515009 when the
    // name enquiry cannot be prepared.
    [[nodiscard]] static status_t findByName(const char* name);
    // The relation "EPM_resource_attachments" from the process template to the list.
    [[nodiscard]] status_t attachToProcTemplate(tag_t processTemplate);

    // One attribute each; a failure stores 33242 with the attribute's name. The two tag
    // lists are appended to, not replaced.
    [[nodiscard]] status_t setNameAttr(const char* name);
    [[nodiscard]] status_t setDescAttr(int count, char** desc);
    [[nodiscard]] status_t setTaskTemplatesAttr(int count, const tag_t* taskTemplates);
    [[nodiscard]] status_t setResourcesAttr(int count, const tag_t* resourceLists);
    [[nodiscard]] status_t setSharedAttr(bool shared);
    // Inserts at `position`, -1 appends; the record form creates the resource list first.
    [[nodiscard]] status_t appendTaskTemplatesAttr(int position, tag_t taskTemplate);
    [[nodiscard]] status_t appendResourcesAttr(int position, tag_t resourceList);
    [[nodiscard]] status_t appendResourcesAttr(int position, EPM_resource_list_s record);

private:
    // The steps of modifyInstance after the simple attributes: the entries.
    [[nodiscard]] status_t modifyEntries(int count, tag_t* taskTemplates, tag_t* resourceLists,
                                         EPM_resource_list_s* records);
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

#endif  // !WF_RELEASE9
