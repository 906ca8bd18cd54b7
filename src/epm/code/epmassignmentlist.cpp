// Assignment lists: creation (with the name rule), the attachment to a process template
// and the enquiry that finds it again, the process template of a list, detaching from a
// template that goes away with the re-mapping to the template that stays, destruction.
// Entries and attributes: epmassignmentlist_entries.

#include "epm/include/epmassignmentlist.h"

#if !WF_RELEASE9

#include <strings.h>

#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epmassignmentlist_internal.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtasktemplate.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"

namespace {

using epm_assignment_list::fail_with;
using epm_assignment_list::kAttachmentRelation;
using epm_assignment_list::layer_failed;


// The attachments of one list to templates of one stage, in relation creation order.
struct Attachments {
    std::vector<tag_t> relations;
    std::vector<tag_t> templates;
    bool empty() const { return relations.empty(); }
};

// A named enquiry of the persistence layer, deleted on every way out.
class NamedEnquiry {
public:
    explicit NamedEnquiry(const char* name) : name_(name), code_(POM_enquiry_create(name)) {}
    ~NamedEnquiry() {
        // Deleting a definition that was made cannot fail for a reason the caller must
        // hear of; what it stores would only bury the real answer.
        if (code_ == 0) (void)EPM__quietly([&] { return POM_enquiry_delete(name_); });
    }
    NamedEnquiry(const NamedEnquiry&) = delete;
    NamedEnquiry& operator=(const NamedEnquiry&) = delete;

    const char* name() const { return name_; }
    // 0 while every step so far worked, else the first step's code (stored by the layer).
    int code() const { return code_; }
    // Runs one building step unless an earlier one failed.
    template <class Step>
    void step(Step&& build) {
        if (code_ == 0) code_ = build();
    }

private:
    const char* name_;
    int code_;
};

// The templates of `stage` to which the list is attached, and the attaching relations:
// the relations "EPM_resource_attachments" whose secondary is the list and whose primary
// is a template of that stage. Only stored objects count. NOT_OK with the code stored
// when the relation type is missing (33246) or the enquiry cannot run.
status_t list_template_attachments(tag_t list, int stage, Attachments& out) {
    out = {};
    tag_t type = 0;
    const EPMFailureScope scope;
    if (!EPM__find_relation_type(kAttachmentRelation, &type).ok()) {
        if (!scope.storedSince()) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_assignment_list_relation);
        return status_t::NOT_OK;
    }

    static const char* const kRelationColumns[] = {"puid", "primary_object"};
    static const char* const kTemplateColumns[] = {"puid"};
    NamedEnquiry query("AssnLists:main_query");
    const char* q = query.name();
    constexpr const char* kSub = "primary_object_query";
    query.step([&] { return POM_enquiry_add_select_attrs(q, "ZelkRelation", 2, kRelationColumns); });
    query.step([&] {
        return POM_enquiry_set_tag_expr(q, "auniqueExprId_3", "ZelkRelation", "secondary_object", POM_enquiry_equal,
                                        list);
    });
    query.step([&] {
        return POM_enquiry_set_tag_expr(q, "auniqueExprId_1", "ZelkRelation", "relation_type", POM_enquiry_equal, type);
    });
    // The templates of the stage, as a sub-enquiry the primary object must be in.
    query.step([&] { return POM_enquiry_set_sub_enquiry(q, kSub); });
    query.step([&] { return POM_enquiry_add_select_attrs(kSub, "EPMTaskTemplate", 1, kTemplateColumns); });
    query.step([&] { return POM_enquiry_set_int_value(kSub, "stage_val", 1, &stage, 0); });
    query.step([&] {
        return POM_enquiry_set_attr_expr(kSub, "auniqueExprId_5", "EPMTaskTemplate", "stage", POM_enquiry_equal,
                                         "stage_val");
    });
    query.step([&] { return POM_enquiry_set_where_expr(kSub, "auniqueExprId_5"); });
    query.step([&] {
        return POM_enquiry_set_attr_expr(q, "auniqueExprId_4", "ZelkRelation", "primary_object", POM_enquiry_in, kSub);
    });
    query.step([&] { return POM_enquiry_set_expr(q, "auniqueExprId_6", "auniqueExprId_1", POM_enquiry_and, "auniqueExprId_3"); });
    query.step([&] { return POM_enquiry_set_expr(q, "auniqueExprId_7", "auniqueExprId_6", POM_enquiry_and, "auniqueExprId_4"); });
    query.step([&] { return POM_enquiry_set_where_expr(q, "auniqueExprId_7"); });

    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    query.step([&] { return POM_enquiry_execute(q, &rows, &cols, &report); });
    if (query.code() != 0) return status_t::NOT_OK;
    if (cols == 2) {
        for (int r = 0; r < rows; ++r) {
            out.relations.push_back(*static_cast<const tag_t*>(report[r][0]));
            out.templates.push_back(*static_cast<const tag_t*>(report[r][1]));
        }
    }
    SM_free(report);
    return status_t::OK;
}

}  // namespace

status_t EPMAssignmentList::detachFromProcTemplate(tag_t /*processTemplate*/) {
    Attachments obsolete;
    if (!list_template_attachments(tag(), OBSOLETE, obsolete).ok()) return status_t::NOT_OK;
    // Every attachment is tried; one that cannot be deleted fails the whole call.
    status_t result = status_t::OK;
    for (const tag_t relation : obsolete.relations)
        if (GRM_delete_relation(relation) != 0) result = status_t::NOT_OK;
    if (obsolete.empty()) return result;

    // The template that keeps the list: a released one, else one being edited.
    Attachments remaining;
    if (!list_template_attachments(tag(), READY, remaining).ok()) return status_t::NOT_OK;
    if (remaining.empty() && !list_template_attachments(tag(), UNDER_CONSTRUCTION, remaining).ok())
        return status_t::NOT_OK;

    if (remaining.empty()) {
        if (!deleteInstance().ok()) return status_t::NOT_OK;
        return result;
    }
    if (remaining.templates.size() != 1) return result;
    // The one template left keeps the list: the entries follow its task templates.
    EPMTaskTemplate* kept = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(remaining.templates.front(), kept).ok()) return status_t::NOT_OK;
    Collection taskTemplates(32);
    if (!kept->getDescendentTaskTemplates(&taskTemplates).ok()) return status_t::NOT_OK;
    if (!updateForTemplate(taskTemplates).ok()) return status_t::NOT_OK;
    return result;
}

status_t EPMAssignmentList::updateForTemplate(Collection& taskTemplates) {
    const EPMFailureScope scope;
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    const auto failed = [&] {
        if (tookLock) EPM__release_after_failed_change(*this);
        return layer_failed(scope);
    };
    std::vector<tag_t> templates;
    std::vector<tag_t> resourceLists;
    if (taskTemplates.size() > 0) {
        TagList oldTemplates;
        TagList oldResourceLists;
        if (!task_templates_.getValues(oldTemplates).ok() || !resources_.getValues(oldResourceLists).ok())
            return failed();
        for (int i = 0; i < oldTemplates.size(); ++i) {
            EPMTaskTemplate* old = nullptr;
            if (!EPMTaskTemplate::loadTaskTemplate(oldTemplates.at(i), old).ok()) return failed();
            String name;
            tag_t type = 0;
            if (!old->getName(name).ok() || !old->askType(&type).ok()) return failed();
            // The first task template of the same name, ignoring case, and of the same type.
            for (int j = 0; j < taskTemplates.size(); ++j) {
                auto* candidate = dynamic_cast<EPMTaskTemplate*>(taskTemplates.at(j));
                String candidateName;
                tag_t candidateType = 0;
                if (candidate == nullptr || !candidate->getName(candidateName).ok() ||
                    !candidate->askType(&candidateType).ok())
                    return failed();
                if (candidateType != type || strcasecmp(candidateName.c_str(), name.c_str()) != 0) continue;
                templates.push_back(candidate->tag());
                resourceLists.push_back(oldResourceLists.at(i));
                break;
            }
        }
    }
    status_t result = task_templates_.clear();
    if (result.ok()) result = resources_.clear();
    if (result.ok()) result = setTaskTemplatesAttr(static_cast<int>(templates.size()), templates.data());
    if (result.ok()) result = setResourcesAttr(static_cast<int>(resourceLists.size()), resourceLists.data());
    if (result.ok()) result = save();
    if (!result.ok()) return failed();
    return tookLock ? unlock() : status_t::OK;
}

status_t EPMAssignmentList::getProcessTemplate(tag_t* processTemplate) {
    *processTemplate = 0;
    // A released template first, then one being edited, then a retired one.
    for (const int stage : {READY, UNDER_CONSTRUCTION, OBSOLETE}) {
        Attachments found;
        if (!list_template_attachments(tag(), stage, found).ok()) return status_t::NOT_OK;
        if (found.empty()) continue;
        *processTemplate = found.templates.front();
        return status_t::OK;
    }
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_assignment_list_without_template);
    return status_t::NOT_OK;
}

status_t EPMAssignmentList::attachToProcTemplate(tag_t processTemplate) {
    tag_t type = 0;
    if (!EPM__find_relation_type(kAttachmentRelation, &type).ok() || type == 0) {
        ERROR_note(__FILE__, __LINE__, "Error in ZelkRelation::findRelationType");
        return status_t::NOT_OK;
    }
    ZelkRelation* relation = nullptr;
    if (!ZelkRelation::create(processTemplate, tag(), type, 0, &relation).ok())
        return fail_with(EPM_assignment_list_not_attached, "Failed to create relation ");
    if (!relation->save().ok()) return fail_with(EPM_assignment_list_not_attached, "Failed to save the new relation ");
    if (!relation->unlock().ok())
        return fail_with(EPM_assignment_list_not_attached, "Failed to unlock the new relation ");
    return status_t::OK;
}

// ---- creation ----

status_t EPMAssignmentList::findByName(const char* name) {
    // Kept for the life of the process and given each name in turn; never destroyed, as
    // the enquiry service may be gone before it at exit.
    static Enquiry* const byName = new Enquiry();
    static bool built = false;
    bool ready = false;
    if (built) {
        ready = byName->testValue(name).ok();
    } else {
        // Made on the name holder of a list that is never stored.
        const EPMAssignmentList probe;
        ready = built = byName->create(probe.list_name_, POM_is_equal_to, name).ok();
    }
    if (!ready) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNameEnquiryFailed);
        ERROR_note(__FILE__, __LINE__, "Failed to find assignment list by name");
        return status_t::NOT_OK;
    }
    TagList found;
    if (!byName->execute(found).ok()) return status_t::NOT_OK;
    if (found.size() == 0) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_assignment_list_name_taken, name);
    ERROR_note(__FILE__, __LINE__, "Violating unique value for list_name");
    return status_t::NOT_OK;
}

status_t EPMAssignmentList::validateInputs(const char* name, tag_t processTemplate, int count, tag_t* taskTemplates,
                                           tag_t* resourceLists) {
    if (name == nullptr || processTemplate == 0 || (count > 0 && (taskTemplates == nullptr || resourceLists == nullptr))) {
        ERROR_internal(__FILE__, __LINE__, "Null value for Name or Process Template");
        return status_t::NOT_OK;
    }
    if (*name == '\0') {
        ERROR_internal(__FILE__, __LINE__, "Null value for Name");
        return status_t::NOT_OK;
    }
    if (!findByName(name).ok()) return status_t::NOT_OK;
    for (int i = 0; i < count; ++i) {
        if (taskTemplates[i] != 0 && resourceLists[i] != 0) continue;
        ERROR_internal(__FILE__, __LINE__, "Null values for task_templates or resource lists");
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t EPMAssignmentList::createInstance(const char* name, int descCount, char** desc, tag_t processTemplate,
                                           int count, tag_t* taskTemplates, tag_t* resourceLists, bool shared,
                                           EPMAssignmentList** list) {
    *list = nullptr;
    if (!validateInputs(name, processTemplate, count, taskTemplates, resourceLists).ok())
        return fail_with(EPM_assignment_list_not_created, "Could not validate inputs for Assignment List creation");
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    EPMAssignmentList* made = nullptr;
    bool created = false;
    const status_t initialized = createWith(&made, [&](EPMAssignmentList& object) {
        created = true;
        if (object.initialize(name, descCount, desc, count, taskTemplates, resourceLists, shared).ok())
            return status_t::OK;
        return fail_with(EPM_assignment_list_not_created, "(*newEPMAssignmentList)->initialize failed");
    });
    if (!initialized.ok()) {
        if (!created)
            (void)fail_with(EPM_assignment_list_not_created, "Failed in create the instance of EPMAssignmentList");
        return status_t::NOT_OK;
    }
    // Whatever fails from here on goes with the markpoint, the new list included.
    if (!made->save().ok()) return fail_with(EPM_assignment_list_not_created, "(*newEPMAssignmentList)->save failed");
    if (!made->unlock().ok())
        return fail_with(EPM_assignment_list_not_created, "Failed to unlock the newly saved object");
    if (!made->attachToProcTemplate(processTemplate).ok()) {
        ERROR_internal(__FILE__, __LINE__, "Failed to attach to Process Template");
        return status_t::NOT_OK;
    }
    if (mark.keep() != 0) return status_t::NOT_OK;
    *list = made;
    return status_t::OK;
}

status_t EPMAssignmentList::createAssignmentList(const char* name, int descCount, char** desc, tag_t processTemplate,
                                                 int count, tag_t* taskTemplates, tag_t* resourceLists, bool shared,
                                                 EPMAssignmentList** list) {
    *list = nullptr;
    if (!validateInputs(name, processTemplate, count, taskTemplates, resourceLists).ok())
        return fail_with(EPM_assignment_list_not_created, "Could not validate inputs for Assignment List creation");
    return createInstance(name, descCount, desc, processTemplate, count, taskTemplates, resourceLists, shared, list);
}

status_t EPMAssignmentList::createAssignmentList(const char* name, int descCount, char** desc, tag_t processTemplate,
                                                 int count, tag_t* taskTemplates, EPM_resource_list_s* records,
                                                 bool shared, EPMAssignmentList** list) {
    const EPMFailureScope scope;
    *list = nullptr;
    // One markpoint for the resource lists and the list: a creation that fails at any
    // step leaves no resource list behind that nothing refers to.
    EPMMarkpoint mark;
    if (mark.place() != 0) return layer_failed(scope);
    std::vector<tag_t> resourceLists(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        EPMResourceList* made = nullptr;
        if (records != nullptr && EPMResourceList::createInstance(records[i], &made).ok()) {
            resourceLists[i] = made->tag();
            continue;
        }
        ERROR_internal(__FILE__, __LINE__, "Failed to create EPMResourceList");
        (void)layer_failed(scope);
        return fail_with(EPM_assignment_list_not_created, "Failed in create the instance of EPMResourceList");
    }
    if (!createInstance(name, descCount, desc, processTemplate, count, taskTemplates, resourceLists.data(), shared,
                        list)
             .ok())
        return status_t::NOT_OK;
    if (mark.keep() == 0) return status_t::OK;
    *list = nullptr;
    return layer_failed(scope);
}

status_t EPMAssignmentList::deleteInstance() {
    if (!okToDelete().ok()) return status_t::NOT_OK;
    if (destroy().ok()) return status_t::OK;
    ERROR_note(__FILE_NAME__, __LINE__, "deleteInstance failed ");
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_assignment_list_delete_failed);
    return status_t::NOT_OK;
}

status_t EPMAssignmentList::destroyMembers() {
    int n = 0;
    tag_t* relations = nullptr;
    if (GRM_list_relations(0, tag(), 0, 0, &n, &relations) != 0) {
        ERROR_internal(__FILE_NAME__, __LINE__, "Failed to get primary objects of AssignmentList");
        return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    for (int i = 0; i < n && result.ok(); ++i) {
        if (GRM_delete_relation(relations[i]) == 0) continue;
        ERROR_internal(__FILE_NAME__, __LINE__, "Failed to detach from Process Template");
        result = status_t::NOT_OK;
    }
    SM_free(relations);
    return result;
}

status_t EPMAssignmentList::destroy() {
    int mark = 0;
    if (POM_place_frame_markpoint(&mark) != 0) return status_t::NOT_OK;
    // The resource lists are read before the list goes and deleted after it, while
    // nothing names them any more.
    TagList resourceLists;
    status_t result = resources_.getValues(resourceLists);
    if (result.ok() && !isLocked() && !isNew()) result = lockForDelete();
    if (result.ok()) result = Pattern::destroy();
    for (int i = 0; i < resourceLists.size() && result.ok(); ++i)
        if (AOM_delete(resourceLists.at(i)) != 0) result = status_t::NOT_OK;
    bool changed = false;
    const int closed = result.ok() ? POM_forget_markpoint(mark) : POM_roll_to_markpoint(mark, &changed);
    if (closed != 0) return status_t::NOT_OK;
    return result;
}

#endif  // !WF_RELEASE9
