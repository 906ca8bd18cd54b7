#include "epm/include/epmassignmentlist.h"

#if !WF_RELEASE9

#include <vector>

#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"

namespace {

// The relation type that attaches a list to its process template (template primary,
// list secondary).
constexpr const char* kAttachmentRelation = "EPM_resource_attachments";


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
        if (code_ == 0 && POM_enquiry_delete(name_) != 0) ERROR_store_forget_last_error();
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
    if (remaining.templates.size() == 1) {
        // PLACEHOLDER(epmassignmentlist): re-map the entries to the task templates of the
        // one template left (by name ignoring case, and type); entries only exist once
        // lists can be created, so there is nothing to bring in line yet.
    }
    return result;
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
    if (POM_place_markpoint(&mark) != 0) return status_t::NOT_OK;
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
