// "EPM-auto-check-in-out": checks the targets of the process out to the task's first
// reviewer or its responsible party, or back in, under the bypass privilege; with
// "include_type" also the structure view revisions of the revisions that own dataset
// targets of one type (checked out with them, never attached).

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcheckout/res.h"
#include "platform/libcustomhooks/tag_lists.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kCheckOutReason = "Automatic Check Out through a Handler";

int stored(const Failure& failed, int code) { return EPM__store_step_failure(failed(code)); }

int store_code(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// Hands the object's check-out to `user`; 0 or the code stored.
int transfer(tag_t object, tag_t user) {
    const Failure failed(EPM__error_depth());
    if (const int code = RES_transfer_checkout(object, user, 0)) return stored(failed, code);
    return 0;
}

// Makes `user` the holder of the object's check-out: a check-out of the user stays, one
// of the login user is handed over, one of a third user is left alone; an object not
// checked out is checked out and handed over. 0, or the code stored at severity 3.
int epm_check_out_for_user(tag_t object, tag_t user) {
    const Failure failed(EPM__error_depth());
    char* loginName = nullptr;
    tag_t login = 0;
    const int asked = POM_get_user(&loginName, &login);
    SM_free(loginName);
    if (asked != 0) return stored(failed, asked);
    char* id = nullptr;
    const int idRead = WSOM_ask_object_id_string(object, &id);
    SM_free(id);
    if (idRead != 0) return stored(failed, idRead);
    bool checkedOut = false;
    if (const int code = RES_is_checked_out(object, &checkedOut)) return stored(failed, code);

    if (checkedOut) {
        tag_t holder = 0;
        tag_t group = 0;
        if (const int code = RES_who_checked_object_out(object, &holder, &group)) return stored(failed, code);
        if (holder == user) return 0;
        if (holder == login) return transfer(object, user);
        // Another user's check-out is theirs to give back.
        char* person = nullptr;
        const int named = SA_ask_user_person_name(holder, &person);
        SM_free(person);
        return named != 0 ? stored(failed, named) : 0;
    }
    if (const int code = RES_checkout(object, kCheckOutReason, "", "", 2)) return stored(failed, code);
    return login != user ? transfer(object, user) : 0;
}

// What one run was told by its arguments.
struct Settings {
    std::string user;
    std::string action;
    std::string includeType;
    bool haveUser = false;
    bool haveAction = false;
    bool haveIncludeType = false;
};

// Reads the arguments: 0, or the code stored.
int read_settings(ZELK_argument_list_s* list, Settings& s, const Failure& failed) {
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        char* name = nullptr;
        char* value = nullptr;
        const int code = ITK_ask_argument_named_value(text, &name, &value);
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (code != 0) return stored(failed, code);
        const char* n = name != nullptr ? name : "";
        const auto is = [&](const char* lower, const char* capital) {
            return std::strcmp(n, lower) == 0 || std::strcmp(n, capital) == 0;
        };
        const int which = is("user", "User") ? 1 : is("action", "Action") ? 2 : is("include_type", "Include_type") ? 3 : 0;
        if (which == 0) continue;
        if (value == nullptr || *value == '\0') return store_code(EPM_rule_argument_unknown);
        if (which == 1) {
            if (std::strcmp(value, "reviewer") != 0 && std::strcmp(value, "responsible_party") != 0)
                return store_code(EPM_rule_argument_unknown);
            s.user = value;
            s.haveUser = true;
        } else if (which == 2) {
            const char* comma = std::strchr(value, ',');
            s.action = comma != nullptr ? std::string(static_cast<const char*>(value), comma) : std::string(value);
            s.haveAction = true;
        } else {
            s.includeType = value;
            s.haveIncludeType = true;
        }
    }
    return 0;
}

// The user who is to hold the check-outs: 0 with `user` 0 when the task has no reviewer.
int chosen_user(tag_t task, const Settings& s, tag_t* user, const Failure& failed) {
    *user = 0;
    if (s.user == "responsible_party") {
        if (const int code = EPM_ask_responsible_party(task, user)) return stored(failed, code);
        return 0;
    }
    int n = 0;
    tag_t* members = nullptr;
    if (const int code = CR_ask_task_reviewers_group_member(task, &n, &members)) return stored(failed, code);
    const SmFree freeMembers(members);
    if (n == 0) return 0;
    if (const int code = SA_ask_groupmember_user(members[0], user)) return stored(failed, code);
    return 0;
}

// "<dataset type>::<view type>" (any run of colons between): the two names, the second
// possibly empty.
void split_include_type(const std::string& value, std::string& datasetType, std::string& viewType) {
    const std::size_t colon = value.find(':');
    datasetType = value.substr(0, colon);
    viewType.clear();
    if (colon == std::string::npos) return;
    const std::size_t start = value.find_first_not_of(':', colon);
    if (start == std::string::npos) return;
    const std::size_t end = value.find(':', start);
    viewType = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The item revisions that refer to the dataset one level up, in the listed order; a
// referrer whose class cannot be read ends the list there.
int referring_revisions(tag_t dataset, std::vector<tag_t>& revisions) {
    int n = 0;
    int* levels = nullptr;
    tag_t* referrers = nullptr;
    char** relations = nullptr;
    const int code = WSOM_where_referenced(dataset, 1, &n, &levels, &referrers, &relations);
    const SmFree freeLevels(levels);
    const SmFree freeReferrers(referrers);
    const SmFree freeRelations(relations);
    if (code != 0) return code;
    for (int i = 0; i < n; ++i) {
        int classId = 0;
        char* className = nullptr;
        if (POM_class_of_instance(referrers[i], &classId) != 0 || POM_name_of_class(classId, &className) != 0) {
            SM_free(className);
            break;
        }
        const bool revision = std::strcmp(className, "ItemRevision") == 0;
        SM_free(className);
        if (revision) revisions.push_back(referrers[i]);
    }
    return 0;
}

// Appends to `objects` the view revisions (of a type beginning with `viewType`) of the
// revision that owns the dataset. 0, or the code of a failure that ends the collecting.
int add_structure_views(tag_t dataset, const std::string& viewType, std::vector<tag_t>& objects) {
    std::vector<tag_t> revisions;
    if (const int code = referring_revisions(dataset, revisions)) return code;
    tag_t chosen = 0;
    if (revisions.size() < 2) {
        if (!revisions.empty()) chosen = revisions.front();
    } else {
        // Of several owners, the last one that takes part in the run.
        for (const tag_t revision : revisions)
            if (EPM__ask_if_target(revision, objects.data(), static_cast<int>(objects.size())) != 0) chosen = revision;
    }
    if (chosen == 0) return 0;
    int n = 0;
    tag_t* views = nullptr;
    if (const int code = ITEM_rev_list_bom_view_revs(chosen, &n, &views)) return code;
    const SmFree freeViews(views);
    if (viewType.empty()) return 0;
    for (int i = 0; i < n; ++i) {
        char type[33] = "";
        if (WSOM_ask_object_type(views[i], type) != 0) break;
        if (std::strncmp(type, viewType.c_str(), viewType.size()) != 0) continue;
        if (EPM__ask_if_target(views[i], objects.data(), static_cast<int>(objects.size())) == 0)
            objects.push_back(views[i]);
    }
    return 0;
}

// The action on one object under the bypass privilege: 0, or the code stored.
int act_on(tag_t object, const Settings& s, tag_t user, const Failure& failed) {
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return stored(failed, code);
    int result = 0;
    if (s.action == "check-out") {
        result = epm_check_out_for_user(object, user);
    } else if (s.action == "check-in") {
        bool checkedOut = false;
        result = RES_is_checked_out(object, &checkedOut);
        if (result == 0 && checkedOut) {
            result = RES_checkin(object);
            if (result == platform::codes::kCheckinNotCheckedOut) {
                // Checked in meanwhile: what was wanted.
                ERROR_store_forget_last_error(result);
                result = 0;
            }
        }
        if (result != 0) result = stored(failed, result);
    }
    if (const int code = privilege.releaseInto(result)) return result != 0 ? result : stored(failed, code);
    return 0;
}

int check_in_out(const EPM_action_message_s& message) {
    const Failure failed(EPM__error_depth());
    tag_t job = 0;
    if (const int code = EPM_ask_job(message.task, &job)) return stored(failed, code);
    tag_t root = 0;
    if (const int code = EPM_ask_root_task(job, &root)) return stored(failed, code);
    int nTargets = 0;
    tag_t* targets = nullptr;
    if (const int code = EPM__ask_target_objects(job, &nTargets, &targets)) return stored(failed, code);
    const SmFree freeTargets(targets);
    if (nTargets == 0) return 0;

    const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
    if (argumentCount < 2) return store_code(EPM_too_many_rule_arguments);
    Settings s;
    if (const int code = read_settings(message.arguments, s, failed)) return code;
    if (!s.haveUser || !s.haveAction) return store_code(EPM_rule_argument_unknown);

    tag_t user = 0;
    if (const int code = chosen_user(message.task, s, &user, failed)) return code;
    if (user == 0) return 0;

    std::string datasetType;
    std::string viewType;
    if (s.haveIncludeType) {
        split_include_type(s.includeType, datasetType, viewType);
        tag_t type = 0;
        if (AE_find_datasettype(datasetType.c_str(), &type) != 0) return store_code(EPM_rule_argument_unknown);
        if (type == 0) return store_code(EPM_no_such_dataset_type);
        if (const int code = ITEM_init_module()) return stored(failed, code);
    }

    // The list grows while it is walked: the structure views found for a dataset are
    // checked in or out with the targets.
    std::vector<tag_t> objects(targets, targets + nTargets);
    int collecting = 0;
    for (std::size_t i = 0; i < objects.size() && collecting == 0; ++i) {
        char type[33] = "";
        if (const int code = WSOM_ask_object_type(objects[i], type)) {
            collecting = stored(failed, code);
        } else if (s.haveIncludeType && datasetType == type) {
            if (const int code = add_structure_views(objects[i], viewType, objects)) collecting = stored(failed, code);
        }
    }

    int result = 0;
    for (std::size_t i = 0; i < objects.size() && result == 0; ++i) result = act_on(objects[i], s, user, failed);
    // What could be gathered was acted on; a failure to gather the rest is still one.
    return collecting != 0 ? collecting : result;
}

}  // namespace

int EPM_auto_check_in_out(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int { return check_in_out(message); });
}
