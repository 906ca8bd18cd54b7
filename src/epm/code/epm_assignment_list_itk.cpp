// The exported functions over assignment lists and resource lists, on the frame of the
// exported functions: journal, outputs cleared first, tags loaded with their class
// check, one failure code.

#include "epm/include/epm_assignment_list_itk.h"

#if !WF_RELEASE9

#include <string_view>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epmassignmentlist_internal.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmresourcelist.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"

namespace {

// Named once here because the owner enquiries, the id lookup, the search by name and the extent
// all have to address the same persistent class.
constexpr const char* kListClass = EPMAssignmentList::kClassName;

// A failure these functions report is stored again at severity 3, unless its layer left
// it as the last entry already.
int stored(int code) {
    // The check on the last entry keeps one failure from being listed twice: a code the lower
    // layer stored last is left alone, a code with other errors stored after it is stored again so
    // that it ends the list. Zero passes through without touching the store.
    if (code != 0 && ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// The record of a resource-list content given as arrays: profiles 0 where none are
// given. The vector keeps the profiles the record points to.
EPM_resource_list_s record_of(int count, tag_t* resources, tag_t* profiles, int* actions, int revQuorum,
                              int ackQuorum, std::vector<tag_t>& profileStore) {
    // The store is sized first, so a count of 3 without profiles gives three zero tags, and a
    // count of 0 or below gives an empty store. The count itself goes into the record unchanged.
    profileStore.assign(count > 0 ? static_cast<size_t>(count) : 0, tag_t{0});
    // The length comes from the store as sized above, so a negative count reads nothing from the
    // caller's array.
    if (profiles != nullptr) profileStore.assign(profiles, profiles + profileStore.size());
    // The record borrows: resources and actions remain the caller's arrays and profiles points
    // into profileStore, so the store must outlive the record and must not be resized while the
    // record is in use.
    return {count, resources, profileStore.data(), actions, revQuorum, ackQuorum};
}

// Meant for records filled by EPMResourceList::describe, whose arrays are SM blocks owned by the
// receiver. A record from record_of must not come here, since it points at the caller's arrays and
// at vector memory.
void free_record(EPM_resource_list_s& record) {
    SM_free(record.resources);
    SM_free(record.profiles);
    SM_free(record.actions);
    // Clearing the record drops the freed pointers and the count together, so nothing can follow
    // them afterwards.
    record = {};
}

// ---- lists by owner ----

// The lists split by owner, built up by the functions that split.
struct OwnerSplit {
    // A list lands in one of the three: own when the login user owns it, whatever its group; group
    // when another user owns it within the login group; other when neither matches.
    std::vector<tag_t> own;
    std::vector<tag_t> group;
    std::vector<tag_t> other;
};

// Hands the three splits to the caller's outputs.
int give_split(const OwnerSplit& split, int* nOwn, tag_t** own, int* nGroup, tag_t** group, int* nOther,
               tag_t** other) {
    // Pairs each vector with its count and array output, so that the three are handed over by one
    // loop in a fixed order: own, group, other.
    const std::pair<const std::vector<tag_t>*, std::pair<int*, tag_t**>> outputs[] = {
        {&split.own, {nOwn, own}}, {&split.group, {nGroup, group}}, {&split.other, {nOther, other}}};
    for (const auto& [tags, out] : outputs) {
        const int n = static_cast<int>(tags->size());
        // The count is written after its array has been given, so a failure here leaves that count
        // as it was. Splits handed over earlier in the loop stay with the caller.
        if (const int code = epm_itk::give_array(n, tags->data(), out.second)) return code;
        *out.first = n;
    }
    return 0;
}

// All six pointers are dereferenced without a check, so callers test them for null before they
// come here.
void journal_split(int* nOwn, tag_t** own, int* nGroup, tag_t** group, int* nOther, tag_t** other) {
    JOURNAL_integer_out("n_own_lists", *nOwn);
    JOURNAL_tag_array_out("own_lists", *nOwn, *own);
    JOURNAL_integer_out("n_group_lists", *nGroup);
    JOURNAL_tag_array_out("group_lists", *nGroup, *group);
    JOURNAL_integer_out("n_other_lists", *nOther);
    JOURNAL_tag_array_out("other_lists", *nOther, *other);
}

// One owner enquiry: one or two conditions on the owning user and group, joined by and.
struct OwnerCondition {
    // The name of this condition inside its enquiry, by which the joined expression and the where
    // clause refer to it.
    const char* expr;
    const char* attr;  // "owning_user" or "owning_group"
    // POM_enquiry_equal or POM_enquiry_not_equal. The value to compare with is not kept here,
    // because it is the login user or group at the time of the call.
    int op;
};
// One row describes one enquiry as constant data; build_owner_enquiry turns it into the calls, and
// the name is also the handle for running and deleting it.
struct OwnerEnquiry {
    const char* name;
    OwnerCondition conditions[2];
    // How many entries of conditions are in use. With 1 the second entry stays empty and joined is
    // null.
    int count;
    const char* joined;  // the and of both, when there are two
};
// The order matters: EPM_get_all_assignment_lists matches these by index to own, group and other.
// For user U in group G, a list of U in group H meets the first, a list of V in G the second, and
// a list of V in H the third. The not-equal conditions on the user keep the results from
// overlapping.
constexpr OwnerEnquiry kOwnerEnquiries[] = {
    {"EPMAssignmentList:owning_lists", {{"auniqueExprId_1", "owning_user", POM_enquiry_equal}}, 1, nullptr},
    {"EPMAssignmentList:group_lists",
     {{"auniqueExprId_2", "owning_group", POM_enquiry_equal}, {"auniqueExprId_3", "owning_user", POM_enquiry_not_equal}},
     2,
     "auniqueExprId_4"},
    {"EPMAssignmentList:other_lists",
     {{"auniqueExprId_5", "owning_group", POM_enquiry_not_equal},
      {"auniqueExprId_6", "owning_user", POM_enquiry_not_equal}},
     2,
     "auniqueExprId_7"},
};

// Builds the enquiry; 0 or the persistence layer's code (stored by it).
int build_owner_enquiry(const OwnerEnquiry& enquiry, tag_t user, tag_t group) {
    // Selecting the puid makes the instance tag the first column of the report, which tags_of_rows
    // relies on.
    static const char* const kSelect[] = {"puid"};
    int code = POM_enquiry_create(enquiry.name);
    if (code == 0) code = POM_enquiry_add_select_attrs(enquiry.name, kListClass, 1, kSelect);
    // Each step runs on a zero code alone, so the first failure ends the building and is what the
    // caller gets. The enquiry may then exist half built, and the caller deletes it by name.
    for (int i = 0; code == 0 && i < enquiry.count; ++i) {
        const OwnerCondition& c = enquiry.conditions[i];
        // Compared by content through string_view, since comparing the two char pointers would
        // depend on where the literals are placed.
        const tag_t value = std::string_view(c.attr) == "owning_user" ? user : group;
        code = POM_enquiry_set_tag_expr(enquiry.name, c.expr, kListClass, c.attr, c.op, value);
    }
    // The expression that stands for the whole condition. The owning_lists enquiry has one
    // condition and uses auniqueExprId_1 itself; group_lists joins expressions 2 and 3 into
    // auniqueExprId_4 and uses that.
    const char* where = enquiry.count == 2 ? enquiry.joined : enquiry.conditions[0].expr;
    if (code == 0 && enquiry.count == 2)
        code = POM_enquiry_set_expr(enquiry.name, where, enquiry.conditions[0].expr, POM_enquiry_and,
                                    enquiry.conditions[1].expr);
    if (code == 0) code = POM_enquiry_set_where_expr(enquiry.name, where);
    return code;
}

// The first column of every row.
void tags_of_rows(int rows, void*** report, std::vector<tag_t>& out) {
    // A cell holds a pointer to its value, so the tag is copied out here and the report can be
    // freed afterwards. The caller has checked that there is at least one column.
    for (int r = 0; r < rows; ++r) out.push_back(*static_cast<const tag_t*>(report[r][0]));
}

// Deletes a named enquiry; a failure to do so is not the caller's news.
void drop_enquiry(const char* name) {
    (void)EPM__quietly([&] { return POM_enquiry_delete(name); });
}

// ---- the resource-list enquiry ----

// The class ids of the two list classes and of their "resources" attributes, looked up
// once for the process. They go through the undo buffer before they are set, so a
// rollback past that moment finds them again.
struct ListIds {
    // Also serves as the marker for the whole set: zero means that the ids have not been looked up
    // yet.
    int resourceListClass = 0;
    int resourceListResources = 0;
    int assignmentListClass = 0;
    int assignmentListResources = 0;
};
// Shared by all calls in the process. It is filled by list_ids, which has to succeed before any of
// the four ids is used.
ListIds g_list_ids;

// A step of EPM_find_assignment_lists that failed: noted with the call's text, its code
// passed on (the layer stored it).
int noted(int code, const char* call, int line) {
    if (code != 0)
        ERROR_note(__FILE__, line, "Failed to execute the function %s at line %d in file %s with error %d. \n", call,
                   line, __FILE__, code);
    return code;
}
// A macro rather than a function because it needs the source text of the call and the line on
// which it is written.
#define EPM_NOTED(call) noted((call), #call, __LINE__)

// The ids are gathered in a local and published together after all four lookups succeed. A failure
// at the third, for instance, leaves the global at zero, and the next call starts again from the
// first.
int list_ids() {
    if (g_list_ids.resourceListClass != 0) return 0;
    ListIds found;
    int code = EPM_NOTED(POM_class_id_of_class(EPMResourceList::kClassName, &found.resourceListClass));
    if (code == 0) code = EPM_NOTED(POM_class_id_of_class(kListClass, &found.assignmentListClass));
    if (code == 0)
        code = EPM_NOTED(POM_attr_id_of_attr("resources", EPMResourceList::kClassName, &found.resourceListResources));
    if (code == 0) code = EPM_NOTED(POM_attr_id_of_attr("resources", kListClass, &found.assignmentListResources));
    if (code != 0) return code;
    // Has to come before the assignment: the bytes saved are the old zeros, and a rollback that
    // restores them makes the next call look the ids up again.
    UNDO_save_bytes(&g_list_ids, sizeof g_list_ids);
    g_list_ids = found;
    return 0;
}

// ---- the two forms of creating and editing ----
//
// Each is exported twice, once with records to make the resource lists from and once
// with resource lists that exist; they differ only in that argument.

template <class Lists>
int create_list(const char* name, int desc_count, char** desc, tag_t process_template, EPM_logical_t shared,
                int count, tag_t* task_templates, Lists* lists, tag_t* new_list) {
    const epm_itk::Outputs outputs(new_list);
    return stored(epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure& failed) {
        // Tested inside the frame, so that a null output is reported as a failure code like others
        // and the exported function still closes its journal entry.
        if (new_list == nullptr) return epm_itk::internal_failure();
        EPMAssignmentList* made = nullptr;
        // The type of lists decides what this call receives: records when it comes from
        // EPM_assignment_list_create, tags of existing resource lists when it comes from
        // EPM__assignment_list_create.
        if (!EPMAssignmentList::createAssignmentList(name, desc_count, desc, process_template, count, task_templates,
                                                     lists, shared != 0, &made)
                 .ok())
            return failed();
        // A success that made no object is turned into a failure here, because the next line
        // dereferences the pointer.
        if (made == nullptr) return epm_itk::internal_failure();
        *new_list = made->tag();
        return 0;
    }));
}

// Exactly one of `resource_lists` and `records` is given.
int edit_list(tag_t list, const char* name, int desc_count, char** desc, tag_t process_template,
              EPM_logical_t shared, int count, tag_t* task_templates, tag_t* resource_lists,
              EPM_resource_list_s* records) {
    return stored(epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMAssignmentList* loaded = nullptr;
        // Loading with the class check turns a tag of another class into a failure before anything
        // is modified.
        if (!epm_itk::load_as(list, loaded).ok()) return failed();
        // Both forms of the lists are passed on, one of them null; the null one tells
        // modifyInstance which form the caller used.
        return loaded->modifyInstance(name, desc_count, desc, process_template, shared != 0, count, task_templates,
                                      resource_lists, records)
                       .ok()
                   ? 0
                   : failed();
    }));
}

}  // namespace

// ---- creating, editing and describing ----

int EPM_assignment_list_create(const char* name, int desc_count, char** desc, tag_t process_template,
                               EPM_logical_t shared, int count, tag_t* task_templates, EPM_resource_list_s* lists,
                               tag_t* new_list) {
    // The entry lists the task templates but not the records, so the resources, actions and
    // quorums given here do not show in the journal.
    epm_itk::CallJournal journal("EPM_assignment_list_create", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_array_in(desc_count, desc);
        JOURNAL_tag_in(process_template);
        JOURNAL_logical_in(shared != 0);
        JOURNAL_tag_array_in(count, task_templates);
    });
    const int result =
        create_list(name, desc_count, desc, process_template, shared, count, task_templates, lists, new_list);
    // The guard is needed because a null new_list arrives here too, with a failure as its result.
    return journal.end(result, [&] { JOURNAL_tag_out("newAlObjTag", new_list != nullptr ? *new_list : tag_t{0}); });
}

// Takes one existing resource list for each task template: entry i of resource_lists belongs to
// entry i of task_templates, and count is the length of both.
int EPM__assignment_list_create(const char* name, int desc_count, char** desc, tag_t process_template,
                                EPM_logical_t shared, int count, tag_t* task_templates, tag_t* resource_lists,
                                tag_t* new_list) {
    epm_itk::CallJournal journal("EPM__assignment_list_create", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_array_in(desc_count, desc);
        JOURNAL_tag_in(process_template);
        JOURNAL_logical_in(shared != 0);
        JOURNAL_tag_array_in(count, task_templates);
        JOURNAL_tag_array_in(count, resource_lists);
    });
    const int result =
        create_list(name, desc_count, desc, process_template, shared, count, task_templates, resource_lists, new_list);
    return journal.end(result, [&] { JOURNAL_tag_out("newAlObjTag", new_list != nullptr ? *new_list : tag_t{0}); });
}

// The form with records. It passes null for the existing resource lists, which keeps to the rule
// of edit_list that one of the two is given.
int EPM_assignment_list_edit(tag_t list, const char* name, int desc_count, char** desc, tag_t process_template,
                             EPM_logical_t shared, int count, tag_t* task_templates, EPM_resource_list_s* lists) {
    epm_itk::CallJournal journal("EPM_assignment_list_edit", [&] {
        JOURNAL_tag_in(list);
        JOURNAL_string_in(name);
        JOURNAL_string_array_in(desc_count, desc);
        JOURNAL_tag_in(process_template);
        JOURNAL_logical_in(shared != 0);
        JOURNAL_tag_array_in(count, task_templates);
    });
    const int result =
        edit_list(list, name, desc_count, desc, process_template, shared, count, task_templates, nullptr, lists);
    return journal.end(result);
}

// The form with tags of existing resource lists, the counterpart of EPM_assignment_list_edit; here
// the records are the null argument.
int EPM__assignment_list_edit(tag_t list, const char* name, int desc_count, char** desc, tag_t process_template,
                              EPM_logical_t shared, int count, tag_t* task_templates, tag_t* resource_lists) {
    epm_itk::CallJournal journal("EPM__assignment_list_edit", [&] {
        JOURNAL_tag_in(list);
        JOURNAL_string_in(name);
        JOURNAL_string_array_in(desc_count, desc);
        JOURNAL_tag_in(process_template);
        JOURNAL_logical_in(shared != 0);
        JOURNAL_tag_array_in(count, task_templates);
        JOURNAL_tag_array_in(count, resource_lists);
    });
    const int result = edit_list(list, name, desc_count, desc, process_template, shared, count, task_templates,
                                 resource_lists, nullptr);
    return journal.end(result);
}

// The outputs are cleared before anything can fail, then checked, and then filled directly by the
// loaded list's describe.
int EPM_assignment_list_describe(tag_t list, char** name, int* desc_count, char*** desc, EPM_logical_t* shared,
                                 tag_t* process_template, int* count, tag_t** task_templates,
                                 tag_t** resource_lists) {
    epm_itk::CallJournal journal("EPM_assignment_list_describe", [&] { JOURNAL_tag_in(list); });
    epm_itk::clear(name, desc_count, desc, shared, process_template, count, task_templates, resource_lists);
    const int result = stored(epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        // All eight outputs are required. One null pointer ends the call before the list is
        // loaded.
        if (name == nullptr || desc_count == nullptr || desc == nullptr || shared == nullptr ||
            process_template == nullptr || count == nullptr || task_templates == nullptr || resource_lists == nullptr)
            return epm_itk::internal_failure();
        EPMAssignmentList* loaded = nullptr;
        if (!epm_itk::load_as(list, loaded).ok()) return failed();
        // A local is needed because describe writes a bool while the caller's output is an
        // EPM_logical_t; passing the output itself would mix two types.
        bool isShared = false;
        const status_t described = loaded->describe(name, desc_count, desc, &isShared, process_template, count,
                                                    task_templates, resource_lists);
        *shared = isShared;
        return described.ok() ? 0 : failed();
    }));
    // Runs on failure as well, possibly with null outputs, so each pointer is tested before it is
    // read and an absent count is journalled as 0.
    return journal.end(result, [&] {
        JOURNAL_string_out("name", name != nullptr ? *name : nullptr);
        JOURNAL_string_array_out("desc", desc_count != nullptr ? *desc_count : 0, desc != nullptr ? *desc : nullptr);
        JOURNAL_tag_array_out("taskTemplates", count != nullptr ? *count : 0,
                              task_templates != nullptr ? *task_templates : nullptr);
    });
}

// ---- resource lists ----

int EPM_resource_list_create(int count, tag_t* resources, tag_t* profiles, int* actions, int rev_quorum,
                             int ack_quorum, tag_t* resource_list) {
    epm_itk::CallJournal journal("EPM_resource_list_create", [&] {
        JOURNAL_tag_array_in(count, resources);
        JOURNAL_integer_array_in(count, actions);
        // Profiles are optional while count still describes the other arrays, so the length is put
        // to 0 here when there are none.
        JOURNAL_tag_array_in(profiles != nullptr ? count : 0, profiles);
    });
    const epm_itk::Outputs outputs(resource_list);
    const int result = stored(epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure& failed) {
        if (resource_list == nullptr) return epm_itk::internal_failure();
        // Declared outside the call expression so that the profiles the record points to live
        // until createInstance has returned.
        std::vector<tag_t> profileStore;
        EPMResourceList* made = nullptr;
        if (!EPMResourceList::createInstance(
                 record_of(count, resources, profiles, actions, rev_quorum, ack_quorum, profileStore), &made)
                 .ok())
            return failed();
        *resource_list = made->tag();
        return 0;
    }));
    return journal.end(result,
                       [&] { JOURNAL_tag_out("resource_list", resource_list != nullptr ? *resource_list : tag_t{0}); });
}

// Takes the same arrays as EPM_resource_list_create and passes them as one record to the loaded
// list. Nothing is returned but the code, so there are no outputs to clear.
int EPM_resource_list_edit(tag_t resource_list, int count, tag_t* resources, tag_t* profiles, int* actions,
                           int rev_quorum, int ack_quorum) {
    epm_itk::CallJournal journal("EPM_resource_list_edit", [&] {
        JOURNAL_tag_in(resource_list);
        JOURNAL_integer_in(rev_quorum);
        JOURNAL_integer_in(ack_quorum);
        JOURNAL_tag_array_in(count, resources);
        JOURNAL_integer_array_in(count, actions);
        JOURNAL_tag_array_in(profiles != nullptr ? count : 0, profiles);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMResourceList* loaded = nullptr;
        if (!epm_itk::load_as(resource_list, loaded).ok()) return failed();
        // Keeps the record's profiles alive until modifyInstance has returned.
        std::vector<tag_t> profileStore;
        return loaded
                       ->modifyInstance(
                           record_of(count, resources, profiles, actions, rev_quorum, ack_quorum, profileStore))
                       .ok()
                   ? 0
                   : failed();
    });
    return journal.end(result);
}

int EPM_resource_list_describe(tag_t resource_list, int* rev_quorum, int* ack_quorum, int* count, tag_t** resources,
                               tag_t** profiles, int** actions) {
    epm_itk::CallJournal journal("EPM_resource_list_describe", [&] { JOURNAL_tag_in(resource_list); });
    epm_itk::clear(rev_quorum, ack_quorum, count, resources, profiles, actions);
    const int result = stored(epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (rev_quorum == nullptr || ack_quorum == nullptr || count == nullptr || resources == nullptr ||
            profiles == nullptr || actions == nullptr)
            return epm_itk::internal_failure();
        EPMResourceList* loaded = nullptr;
        if (!epm_itk::load_as(resource_list, loaded).ok()) return failed();
        // Starts empty, and is copied to the outputs after describe has succeeded, so on failure
        // the caller sees the cleared values and not a part of a record.
        EPM_resource_list_s record{};
        if (!loaded->describe(&record).ok()) return failed();
        // The record's arrays are new SM blocks already: they become the caller's.
        *rev_quorum = record.rev_quorum;
        *ack_quorum = record.ack_quorum;
        *count = record.count;
        *resources = record.resources;
        *profiles = record.profiles;
        *actions = record.actions;
        // The record is deliberately not passed to free_record: the caller now holds its three
        // arrays and frees them.
        return 0;
    }));
    return journal.end(result);
}

// ---- finding lists ----

int EPM_find_assignment_lists(tag_t resource, int* count, tag_t** lists) {
    // Works in two linked enquiries. If resource R is in resource list L and assignment list A
    // refers to L, the first finds L, the second finds A, and A is returned.
    epm_itk::CallJournal journal("EPM_find_assignment_lists", [&] { JOURNAL_tag_in(resource); });
    epm_itk::clear(count, lists);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (count == nullptr || lists == nullptr) return epm_itk::internal_failure();
        // The enquiries below take numeric class and attribute ids rather than names, so the ids
        // have to be there first.
        if (const int code = list_ids()) return code;
        // The resource lists that hold the resource, then the lists that refer to one.
        int holding = 0;
        // Zero stands for an enquiry that was not made; the clean-up below counts on it.
        int referring = 0;
        // This enquiry is not executed by itself. Its handle is passed to the next one, which uses
        // it as a condition.
        int code = EPM_NOTED(POM_create_enquiry_on_tags(g_list_ids.resourceListClass, g_list_ids.resourceListResources,
                                                        POM_contains, 0, 1, &resource, &holding));
        if (code == 0)
            code = EPM_NOTED(POM_create_enquiry_on_ref(g_list_ids.assignmentListClass,
                                                       g_list_ids.assignmentListResources, POM_has_reference_to,
                                                       holding, &referring));
        int n = 0;
        tag_t* found = nullptr;
        if (code == 0) code = EPM_NOTED(POM_execute_enquiry(referring, &n, &found));
        // Loads what can be loaded of the lists found, so count may be smaller than n. With no
        // hits the call is skipped and the outputs keep their cleared values, which is a success
        // with an empty answer.
        if (code == 0 && n > 0) code = EPM_NOTED(POM_load_instances_possible(n, found, count, lists));
        // found holds the raw hits of the enquiry; the caller gets the separate array from the
        // load.
        SM_free(found);
        const int enquiries[] = {holding, referring};
        // The second enquiry is made after the first has succeeded, so those that exist stand at
        // the front of the array. If the second could not be made, made is 1 and just holding is
        // deleted.
        const int made = (holding != 0) + (referring != 0);
        if (made > 0) {
            // Reached after a failure as well, so that the enquiries do not outlive the call.
            const int dropped = EPM_NOTED(POM_delete_enquiries(made, enquiries));
            // An earlier failure has priority; a failed deletion becomes the result when all else
            // went well.
            if (code == 0) code = dropped;
        }
        return code;
    });
    return journal.end(result);
}

#undef EPM_NOTED

// The whole set goes to replaceResource in one call. The journal shows how many lists there were
// and the two resources, not the tags of the lists.
int EPM_replace_resource_in_lists(int count, tag_t* lists, tag_t old_resource, tag_t new_resource) {
    epm_itk::CallJournal journal("EPM_replace_resource_in_lists", [&] {
        JOURNAL_integer_in(count);
        JOURNAL_tag_in(old_resource);
        JOURNAL_tag_in(new_resource);
    });
    const int result = stored(epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        return EPMAssignmentList::replaceResource(count, lists, old_resource, new_resource).ok() ? 0 : failed();
    }));
    return journal.end(result);
}

int EPM_get_assignment_list(const char* name, tag_t* list) {
    // The enquiry stays in the session under this name between calls, and later calls set a new
    // value and run it again.
    static constexpr const char* kByName = "assignment_list_by_name";
    static constexpr const char* kNameValue = "name_string";
    // Built once per login: the session drops it, and clears the flag, when it drops its
    // caches.
    static bool built = false;
    epm_itk::CallJournal journal("EPM_get_assignment_list", [&] { JOURNAL_string_in(name); });
    epm_itk::clear(list);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (list == nullptr) return epm_itk::internal_failure();
        static const char* const kSelect[] = {"puid"};
        int code = 0;
        if (!built) {
            code = POM_enquiry_create(kByName);
            if (code == 0) code = POM_enquiry_add_select_attrs(kByName, kListClass, 1, kSelect);
            // Compares with a named value instead of a fixed string. That lets the enquiry be
            // built once and used for any list name.
            if (code == 0)
                code = POM_enquiry_set_attr_expr(kByName, "auniqueExprId_1", kListClass, "list_name",
                                                 POM_enquiry_equal, kNameValue);
            if (code == 0) code = POM_enquiry_set_where_expr(kByName, "auniqueExprId_1");
            // Gives the session the address of the flag, which is why built must be static: the
            // session clears it long after this call has returned.
            if (code == 0) code = POM_cache_for_session(&built);
            // Set after all steps have succeeded, so a failed build is not taken for a finished
            // one on the next call.
            built = code == 0;
        }
        // The bind below needs a string pointer, so a null name is replaced by a literal.
        const char* value = name != nullptr ? name : "";
        if (code == 0) code = POM_enquiry_set_string_value(kByName, kNameValue, 1, &value, 1);
        int rows = 0;
        int columns = 0;
        void*** report = nullptr;
        if (code == 0) code = POM_enquiry_execute(kByName, &rows, &columns, &report);
        // Takes the first row. If several lists bear the name, the row order decides, as the
        // enquiry sets none. If no list bears it, the output stays as cleared and the call still
        // succeeds, so callers must look at the tag as well as the code.
        if (code == 0 && rows > 0 && columns > 0) *list = *static_cast<const tag_t*>(report[0][0]);
        SM_free(report);
        return stored(code);
    });
    return journal.end(result);
}

// Returns the lists of the class regardless of owner; EPM_get_all_assignment_lists is the one that
// sorts them by owner.
int EPM_assignment_list_extent(int* count, tag_t** lists) {
    epm_itk::CallJournal journal("EPM_assignment_list_extent");
    epm_itk::clear(count, lists);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (count == nullptr || lists == nullptr) return epm_itk::internal_failure();
        TagList all;
        // The second half runs after the extent has succeeded, and hands the collected tags to the
        // caller as a count and an array.
        if (!POMObject::extent(kListClass, all).ok() || !all.list(count, lists).ok()) return failed();
        return 0;
    });
    return journal.endResultFirst(result, [&] { epm_itk::journal_tags_out("n_instances", "instances", count, lists); });
}

// Runs the three enquiries of kOwnerEnquiries one after another, gathers their tags in an
// OwnerSplit, and hands all three parts over at the end.
int EPM_get_all_assignment_lists(int* n_own, tag_t** own, int* n_group, tag_t** group, int* n_other,
                                 tag_t** other) {
    epm_itk::CallJournal journal("EPM_get_all_assignment_lists");
    epm_itk::clear(n_own, own, n_group, group, n_other, other);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (n_own == nullptr || own == nullptr || n_group == nullptr || group == nullptr || n_other == nullptr ||
            other == nullptr)
            return epm_itk::internal_failure();
        // User and group are read once before the loop, so that the three enquiries sort by the
        // same login.
        const tag_t user = loginUser::currentUserTag();
        const tag_t userGroup = loginUser::currentGroupTag();
        OwnerSplit split;
        // In the order of kOwnerEnquiries, since both are indexed by i below. A change of order in
        // one has to be made in the other.
        std::vector<tag_t>* parts[] = {&split.own, &split.group, &split.other};
        // Every split is tried: one that cannot run gives no lists, and the first such
        // failure is the answer.
        int firstFailure = 0;
        for (int i = 0; i < 3; ++i) {
            const OwnerEnquiry& enquiry = kOwnerEnquiries[i];
            // A build failure, unlike a failed execution, ends the loop: the splits gathered so
            // far are handed over and the later enquiries are not run.
            if (const int code = build_owner_enquiry(enquiry, user, userGroup)) {
                // The enquiry may have been created before a later step failed; left in place, its
                // name would still be taken at the next call.
                drop_enquiry(enquiry.name);
                (void)give_split(split, n_own, own, n_group, group, n_other, other);
                return stored(code);
            }
            int rows = 0;
            int columns = 0;
            void*** report = nullptr;
            const int code = POM_enquiry_execute(enquiry.name, &rows, &columns, &report);
            // The tags are copied out before the report is freed on the next line.
            if (code == 0 && columns > 0) tags_of_rows(rows, report, *parts[i]);
            SM_free(report);
            // Keeps the first failure and goes on. If the group enquiry fails, own and other are
            // still filled and the group code is returned at the end.
            if (code != 0 && firstFailure == 0) firstFailure = code;
            // Dropped each time, because the next call creates an enquiry of the same name with
            // the user and group of that moment.
            drop_enquiry(enquiry.name);
        }
        // The lists are handed over even when firstFailure is set, so a caller can receive lists
        // together with a failure code.
        if (const int code = give_split(split, n_own, own, n_group, group, n_other, other)) return code;
        return stored(firstFailure);
    });
    return journal.endResultFirst(result, [&] {
        if (n_own != nullptr && own != nullptr && n_group != nullptr && group != nullptr && n_other != nullptr &&
            other != nullptr)
            journal_split(n_own, own, n_group, group, n_other, other);
    });
}

// Goes from the job to its process template, and from there to the lists attached by the
// attachment relation. The split is then made list by list in memory, not by enquiry.
int EPM_get_assignmentlists_by_job(tag_t job, int* n_own, tag_t** own, int* n_group, tag_t** group, int* n_other,
                                   tag_t** other) {
    epm_itk::CallJournal journal("EPM_get_assignment_lists_by_job", [&] { JOURNAL_tag_in(job); });
    const epm_itk::Outputs outputs(n_own, own, n_group, group, n_other, other);
    // Each list is read again, which lets go of one the session holds.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure& failed) {
        if (n_own == nullptr || own == nullptr || n_group == nullptr || group == nullptr || n_other == nullptr ||
            other == nullptr)
            return epm_itk::internal_failure();
        OwnerSplit split;
        // What was split before a failure stays with the caller.
        const auto answer = [&](int code) {
            // An error from the work itself goes before one from handing over the arrays, so the
            // caller learns the first cause.
            const int given = give_split(split, n_own, own, n_group, group, n_other, other);
            return stored(code != 0 ? code : given);
        };
        tag_t processTemplate = 0;
        if (const int code = EPM_ask_process_template(job, &processTemplate)) return answer(code);
        tag_t type = 0;
        // A lookup that succeeds but finds no such relation type is also a failure, as there would
        // be nothing to follow from the template.
        if (!EPM__find_relation_type(epm_assignment_list::kAttachmentRelation, &type).ok() || type == 0)
            return answer(failed());
        int n = 0;
        tag_t* lists = nullptr;
        if (const int code = GRM_list_secondary_objects_only(processTemplate, type, &n, &lists)) return answer(code);
        // Frees the array on each of the returns below, including those inside the loop. The split
        // holds copies of the tags.
        const epm_itk::SmFree freeLists(lists);
        const tag_t user = loginUser::currentUserTag();
        const tag_t userGroup = loginUser::currentGroupTag();
        for (int i = 0; i < n; ++i) {
            tag_t owner = 0;
            tag_t owningGroup = 0;
            // Refreshes without a lock, so that the owner and group read next are the stored ones
            // and not what the session had before.
            int code = AOM_refresh(lists[i], 0);
            if (code == 0) code = AOM_get_value_tag(lists[i], "owning_user", &owner);
            if (code == 0) code = AOM_get_value_tag(lists[i], "owning_group", &owningGroup);
            // The first list that cannot be read ends the loop. If that is the third of five, the
            // first two are handed over with the code and the last two are not looked at.
            if (code != 0) return answer(code);
            // The user is tested before the group, so a list owned by the login user in the login
            // group counts as own. This matches the split made by kOwnerEnquiries.
            if (owner == user)
                split.own.push_back(lists[i]);
            else if (owningGroup == userGroup)
                split.group.push_back(lists[i]);
            else
                split.other.push_back(lists[i]);
        }
        return answer(0);
    });
    return journal.endResultFirst(result, [&] {
        if (n_own != nullptr && own != nullptr && n_group != nullptr && group != nullptr && n_other != nullptr &&
            other != nullptr)
            journal_split(n_own, own, n_group, group, n_other, other);
    });
}

// ---- applying lists to processes ----

int EPM_assign_assignment_list(tag_t job, tag_t list) {
    epm_itk::CallJournal journal("EPM_assign_assignment_list", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(list);
    });
    const int result = stored(epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMJob* process = nullptr;
        EPMAssignmentList* loaded = nullptr;
        // The list is not loaded if the job cannot be, so the failure reported is that of the job.
        if (!epm_itk::load_as(job, process).ok() || !epm_itk::load_as(list, loaded).ok()) return failed();
        int count = 0;
        tag_t* templates = nullptr;
        tag_t* resourceLists = nullptr;
        // The status is kept and tested after the two guards below, so that arrays handed out by a
        // failing call are freed too. The guards have to come after the call, as they take the
        // pointer values it sets.
        const status_t read = loaded->getDetails(&count, &templates, &resourceLists);
        const epm_itk::SmFree freeTemplates(templates);
        const epm_itk::SmFree freeResourceLists(resourceLists);
        if (!read.ok()) return failed();
        // A list without entries is a success that leaves the process as it is.
        if (count <= 0) return 0;
        // Every resource list is read before anything is applied.
        std::vector<EPM_resource_list_s> records(static_cast<size_t>(count));
        status_t result = status_t::OK;
        // Stops at the first failure. With three lists and a failure at the second, the third is
        // not read, nothing is assigned, and all three records go through free_record.
        for (int i = 0; i < count && result.ok(); ++i) {
            EPMResourceList* resourceList = nullptr;
            result = EPMResourceList::loadByTag(resourceLists[i], resourceList);
            if (result.ok()) result = resourceList->describe(&records[i]);
        }
        // templates and records run in parallel: records[i] holds the content of the resource list
        // that belongs to templates[i].
        if (result.ok()) result = process->assignAllTasks(count, templates, records.data());
        const int code = result.ok() ? 0 : failed();
        // Comes after assignAllTasks, which works on these arrays, and is reached on success and
        // failure alike.
        for (EPM_resource_list_s& record : records) free_record(record);
        return code;
    }));
    return journal.end(result);
}

// The one-template form of EPM_assign_assignment_list: the content comes from the caller's arrays,
// so no stored assignment list is involved.
int EPM__assign_by_template(tag_t job, tag_t task_template, int count, tag_t* profiles, tag_t* resources,
                            int* actions, int rev_quorum, int ack_quorum) {
    epm_itk::CallJournal journal("EPM__assign_by_template", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(rev_quorum);
        JOURNAL_integer_in(ack_quorum);
        JOURNAL_tag_array_in(profiles != nullptr ? count : 0, profiles);
        JOURNAL_tag_array_in(count, resources);
        JOURNAL_integer_array_in(count, actions);
    });
    const int result = stored(epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        // Tested after the load, so an invalid job is a failure even when there is nothing to
        // assign.
        if (count <= 0) return 0;
        std::vector<tag_t> profileStore;
        // Borrows the caller's arrays and profileStore, so unlike the records in
        // EPM_assign_assignment_list it is not passed to free_record.
        EPM_resource_list_s record =
            record_of(count, resources, profiles, actions, rev_quorum, ack_quorum, profileStore);
        // assignAllTasks expects arrays, so the single template becomes an array of one, matched
        // by the single record.
        tag_t templates[] = {task_template};
        return process->assignAllTasks(1, templates, &record).ok() ? 0 : failed();
    }));
    return journal.end(result);
}

int EPM_assnlist_get_proc_template(tag_t list, tag_t* process_template) {
    epm_itk::CallJournal journal("EPM_assnlist_get_proc_template", [&] { JOURNAL_tag_in(list); });
    epm_itk::clear(process_template);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (process_template == nullptr) return epm_itk::internal_failure();
        EPMAssignmentList* loaded = nullptr;
        if (!epm_itk::load_as(list, loaded).ok()) return failed();
        // Writes straight into the caller's output, which was cleared above and checked for null.
        return loaded->getProcessTemplate(process_template).ok() ? 0 : failed();
    });
    return journal.end(result);
}

#endif  // !WF_RELEASE9
