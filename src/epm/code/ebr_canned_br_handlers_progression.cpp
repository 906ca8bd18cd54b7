// The status-progression rule ("EPM-check-status-progression") and the routines it
// shares with the assembly rule: the status about to be applied, a type's progression
// list read from "ProgressionPath.prodxml" in the data directory, and the comparison of
// two positions in it. For item revisions the compared status is that of a revision the
// "rev" argument chooses, for structure revisions that of the chosen revision's first
// structure revision; for datasets that of the chosen version of the dataset's chain.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/releasestatus.h"
#include "epm/include/wfhimport.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// The data directory is held in a buffer of this many characters with the terminator.
constexpr std::size_t kDataDirectoryBuffer = 256;

// The one name under which the enquiry is built, given new values, run and, after a failure,
// deleted.
constexpr const char* kLatestReleased = "wf-anyr-release-status";

// ZELK_DATA, read once per process. Unset or too long for its buffer, no path is built
// from it: a truncated directory would read some other file.
struct DataDirectory {
    bool usable = false;
    std::string path;
};

// The directory is worked out on the first call and kept, so a later change of the variable has no
// effect. A value that is not accepted is kept as usable = false, and read_progression_list then
// reports the file as unreadable.
const DataDirectory& data_directory() {
    static const DataDirectory directory = [] {
        DataDirectory read;
        const char* value = ZELK_getenv("ZELK_DATA");
        // The strict comparison leaves room for the terminator: 255 characters are accepted and
        // 256 are not. An empty value counts as unset, since it would turn the path into one at
        // the file system root.
        if (value != nullptr && *value != '\0' && std::strlen(value) < kDataDirectoryBuffer) {
            read.usable = true;
            read.path = value;
        }
        return read;
    }();
    return directory;
}

// An object of the item model loaded as its class; NOT_OK (cause stored) when it is not one.
template <class T>
status_t load_model(tag_t tag, T*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!epm_itk::load_object(tag, T::pomClassName(), object).ok()) return status_t::NOT_OK;
    out = dynamic_cast<T*>(object);
    return out != nullptr ? status_t::OK : status_t::NOT_OK;
}

// Whether the object is a dataset: 0 with *dataset (an object that is none, or gone, is
// not one), or the store's code when the store failed to load it.
int dataset_test(tag_t object, bool* dataset) {
    // An object of another class is an ordinary answer here, not an error. The return code comes
    // from storeFailure, which tells "not a dataset" apart from "could not be read".
    const EPMDroppedErrors dropped;
    POMObject* loaded = nullptr;
    *dataset = epm_itk::load_object(object, Dataset::pomClassName(), loaded).ok() && loaded->areYouA("Dataset");
    return dropped.storeFailure();
}

// The first position of the name in the list, compared without case; -1 when absent.
int position_of(const char* name, int count, char** list, int from = 0) {
    // With the list Draft, Review, Released the name "review" gives 1, and the same name searched
    // from 2 gives -1. Null entries are passed over.
    for (int i = from; i < count; ++i) {
        if (list[i] != nullptr && ::strcasecmp(list[i], name) == 0) return i;
    }
    return -1;
}


// The kept enquiry's one-time flag, registered with the undo service before it is set so
// that a rollback past the build makes the next call build it again.
bool g_latest_released_built = false;

// The steps run as a chain: the first code that is not 0 skips what follows and is returned. A
// failure can leave a partly built enquiry behind, which is why the caller deletes it by name.
int build_latest_released_enquiry() {
    const char* puid[] = {"puid"};
    const tag_t noTag = 0;
    const int zero = 0;
    int code = POM_enquiry_create(kLatestReleased);
    if (code == 0) code = POM_enquiry_add_select_attrs(kLatestReleased, "itemrevision", 1, puid);
    // Both values are placeholders for the expressions to refer to; get_latest_released_revision
    // sets them again before it executes.
    if (code == 0) code = POM_enquiry_set_tag_value(kLatestReleased, "val1", 1, &noTag, 0);
    if (code == 0) code = POM_enquiry_set_int_value(kLatestReleased, "val2", 1, &zero, 0);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kLatestReleased, "expr1", "itemrevision", "items_tag", POM_enquiry_equal, "val1");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kLatestReleased, "expr2", "itemrevision", "release_status_list",
                                         POM_enquiry_length_greater_than, "val2");
    // Both conditions must hold: the revision belongs to the item in val1, and its status list is
    // longer than val2, which is 0, so it has at least one status.
    if (code == 0) code = POM_enquiry_set_expr(kLatestReleased, "complete enquiry", "expr1", POM_enquiry_and, "expr2");
    // Newest release date first, so the caller can take row 0 as the latest released revision.
    // Without this order row 0 could be some other released revision.
    if (code == 0)
        code = POM_enquiry_add_order_attr(kLatestReleased, "itemrevision", "date_released", POM_enquiry_desc_order);
    if (code == 0) code = POM_enquiry_set_where_expr(kLatestReleased, "complete enquiry");
    return code;
}

// The structure revision's first owning revision; 43007 stored when the tag is no
// structure revision, or nothing carries it; the store's code when it failed to read them.
int owning_revision(tag_t viewRevision, tag_t* owner) {
    *owner = 0;
    {
        const EPMDroppedErrors dropped;
        PSBOMViewRevision* view = nullptr;
        int n = 0;
        tag_t* owners = nullptr;
        if (load_model(viewRevision, view).ok() && view->owningItemRevs(&n, &owners).ok() && n > 0)
            *owner = owners[0];
        SM_free(owners);
        // A store failure is returned before the owner is looked at; otherwise an unread structure
        // revision would be reported as one that nothing carries.
        if (const int code = dropped.storeFailure()) return code;
    }
    if (*owner != 0) return 0;
    EMH_store_error(ERROR_SEVERITY_ERROR, EPM_bom_view_revision_unresolved);
    return EPM_bom_view_revision_unresolved;
}

// The first structure revision the revision carries; `fallback` when it carries none.
int first_view_revision(tag_t revisionTag, tag_t fallback, tag_t* view) {
    *view = 0;
    const Failure failed(EPM__error_depth());
    ItemRevision* revision = nullptr;
    if (!load_model(revisionTag, revision).ok()) return failed();
    // An empty list is not an error. The rule passes the target itself as fallback, so when the
    // chosen revision has no structure revision the target is compared through its own status.
    TagList views;
    if (!revision->bomViewRevisions(views).ok()) return failed();
    *view = views.size() > 0 ? views.at(0) : fallback;
    return 0;
}

}  // namespace

// The rule lets read_progression_list fill count and names directly, so this object owns the
// strings and the array. count has to match the array, because the loop frees that many entries.
EPMProgressionList::~EPMProgressionList() {
    for (int i = 0; i < count; ++i) SM_free(names[i]);
    SM_free(names);
}

// Looks the list up under the type's name and a second name (the rule passes the class name) and
// splits the comma-separated answer. On success the count is at least 1 and the caller owns the
// strings and the array; on failure the count is 0 and a code is returned.
int read_progression_list(const char* type_name, const char* second_name, int* count, char*** list) {
    *count = 0;
    *list = nullptr;
    const DataDirectory& directory = data_directory();
    if (!directory.usable) {
        EMH_store_error(ERROR_SEVERITY_ERROR, EPM_progression_file_unreadable);
        return EPM_progression_file_unreadable;
    }
    const std::string path = directory.path + "/ProgressionPath.prodxml";
    const Failure failed(EPM__error_depth());
    const char* texts[] = {path.c_str(), type_name, second_name != nullptr ? second_name : ""};
    char* found = WFHImport::import(3, texts);
    if (found == nullptr) return failed();
    const SmFree freeFound(found);
    if (*found != '\0') EPM__parse_input_string(found, ",", count, list);
    if (*count == 0) {
        // An entry with an empty list would refuse everything without a word.
        SM_free(*list);
        *list = nullptr;
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_progression_list_missing, type_name);
        return EPM_progression_list_missing;
    }
    return 0;
}

// Positions in the list stand for progress: a status may stay where it is or move forward. With
// Draft, Review, Released and a current status of Review, applying Review (1 >= 1) or Released (2
// >= 1) is allowed, while Draft (0 < 1) is refused with an error.
int check_progression_order(const char* to_apply, const char* current, char** list, int count, bool* allowed) {
    // Without a current status there is nothing to fall behind, so the answer is yes before the
    // list is searched, even if the status to apply is not in it.
    if (current == nullptr || *current == '\0') {
        *allowed = true;
        return 0;
    }
    const int applied = position_of(to_apply, count, list);
    const int now = position_of(current, count, list);
    // *allowed is not written on this path, so the returned code is what tells the caller.
    // EPM_check_status_progression tests the code first and starts with allowed = false.
    if (applied < 0 || now < 0) {
        ERROR_note(__FILE__, __LINE__,
                   "Either to be applied status or previous status of the object could not be found in Progression "
                   "Path...\n");
        EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_status_not_in_progression, to_apply, current);
        return EPM_status_not_in_progression;
    }
    if (applied >= now) {
        *allowed = true;
        return 0;
    }
    *allowed = false;
    EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_status_progression_backwards, to_apply, current);
    return EPM_status_progression_backwards;
}

// The earlier release does not look for the status in the process.
#if !WF_RELEASE9
int get_status_to_apply(EPMTask& task, char** status) {
    *status = nullptr;
    const Failure failed(EPM__error_depth());
    EPMTask* root = task.rootTask();
    if (root == nullptr) return failed();
    // The name comes from one of two places. For the root task it is the argument of the
    // create-status handler on the start action in the process template; for another task it is
    // the last release status attached to the root task.
    if (root->tag() == task.tag()) {
        tag_t process = 0;
        if (!task.parentProcess(&process).ok()) return failed();
        tag_t processTemplate = 0;
        tag_t rootTemplate = 0;
        tag_t handler = 0;
        if (const int code = EPM_ask_process_template(process, &processTemplate)) return failed(code);
        if (const int code = EPM_ask_root_task_template(processTemplate, &rootTemplate)) return failed(code);
        if (const int code = EPM_find_handler(rootTemplate, 1, EPM_start_action, "create-status", &handler))
            return failed(code);
        // No such handler is a success with a null status, which status_from_process turns into
        // EPM_no_status_to_apply. The same holds below for a handler that has no argument or more
        // than one.
        if (handler == 0) return 0;
        int n = 0;
        char** arguments = nullptr;
        if (const int code = EPM_ask_handler_arguments(handler, &n, &arguments)) return failed(code);
        if (n == 1 && arguments[0] != nullptr) *status = SM_string_copy(arguments[0]);
        for (int i = 0; i < n; ++i) SM_free(arguments[i]);
        SM_free(arguments);
        if (n == 1 && *status == nullptr) return EPM__out_of_memory();
        return 0;
    }
    int n = 0;
    tag_t* statuses = nullptr;
    if (!root->attachedObjects(EPM_release_status_attachment, &n, &statuses).ok()) return failed();
    const SmFree freeStatuses(statuses);
    if (n == 0) return 0;
    ReleaseStatus* last = nullptr;
    // The last entry decides: with three statuses attached, index 2 is read. Its name is copied,
    // and the caller frees the copy.
    if (!epm_itk::load_as(statuses[n - 1], last).ok() || last == nullptr) return failed();
    *status = SM_string_copy(last->name());
    if (*status == nullptr) return EPM__out_of_memory();
    return 0;
}
#endif

// Returns false in two ways: a failed lookup returns straight away, while a lookup that finds
// nothing stores EPM_no_status_to_apply first. With WF_RELEASE9 set there is no lookup, so a rule
// without a "status" argument ends in that error.
bool status_from_process(EPMTask& task, std::string& status) {
#if !WF_RELEASE9
    char* found = nullptr;
    const int code = get_status_to_apply(task, &found);
    const SmFree freeFound(found);
    if (code != 0) return false;
    if (found != nullptr) {
        status = found;
        return true;
    }
#else
    (void)task;
    (void)status;
#endif
    EMH_store_error(ERROR_SEVERITY_ERROR, EPM_no_status_to_apply);
    return false;
}

// Goes from the revision to its item and lists that item's revisions, so the tag must be that of
// an item revision; another kind of object fails at the first load.
int get_item_revisions(tag_t object, TagList& revisions) {
    const Failure failed(EPM__error_depth());
    ItemRevision* revision = nullptr;
    if (!load_model(object, revision).ok()) return failed();
    Item* item = nullptr;
    if (!load_model(revision->item(), item).ok()) return failed();
    if (!item->revisions(revisions).ok()) return failed();
    return 0;
}

int get_previous_revision(tag_t object, tag_t* previous) {
    *previous = 0;
    bool dataset = false;
    if (const int code = dataset_test(object, &dataset)) return code;
    if (dataset) {
        const int code = AE_ask_dataset_prev_rev(object, previous);
        if (code == platform::codes::kNoEarlierVersion) {
            // The first version is compared with itself.
            ERROR_store_forget_last_error(code);
            *previous = object;
            return 0;
        }
        return code;
    }
    TagList revisions;
    if (const int code = get_item_revisions(object, revisions)) return code;
    // The position in the item's list decides, not a date: with revisions A, B, C the call gives B
    // for C, and A for both B and A.
    for (int i = 0; i < revisions.size(); ++i) {
        if (revisions.at(i) != object) continue;
        // The first revision has none before it and is compared with itself.
        *previous = revisions.at(i == 0 ? 0 : i - 1);
        return 0;
    }
    // The object was not in its item's list. The code is 0 but *previous stays 0, so callers must
    // test the tag as well; the rule refuses in that case.
    return 0;
}

int get_greatest_released_revision(tag_t object, char** list, int count, tag_t* greatest) {
    *greatest = 0;
    TagList revisions;
    if (const int code = get_item_revisions(object, revisions)) return code;
    int best = -1;
    for (int i = 0; i < revisions.size(); ++i) {
        char* name = nullptr;
        const int code = get_latest_status_name(revisions.at(i), &name);
        const SmFree freeName(name);
        if (code != 0) return code;
        if (name == nullptr) continue;
        // Searching from best + 1 finds higher positions and nothing else. With Draft, Review,
        // Released and revisions in Review, Draft, Released, best goes to 1, Draft is not found
        // from 2 on, and Released gives 2, so the third revision is returned. A status missing
        // from the list gives -1 and is ignored.
        const int at = position_of(name, count, list, best + 1);
        if (at > best) {
            best = at;
            *greatest = revisions.at(i);
        }
    }
    // No revision had a status found in the list, so the object stands for itself.
    if (*greatest == 0) *greatest = object;
    return 0;
}

int get_latest_released_dataset(tag_t object, tag_t* latest) {
    *latest = 0;
    tag_t version = 0;
    if (const int code = AE_ask_dataset_latest_rev(object, &version)) return code;
    // Walks back from the latest version and stops at the first that has a status. With four
    // versions and a status on the second alone, it visits 4, 3 and 2 and returns 2, whichever
    // version was passed in.
    while (version != 0) {
        char* name = nullptr;
        const int code = get_latest_status_name(version, &name);
        const bool released = name != nullptr;
        SM_free(name);
        if (code != 0) return code;
        if (released) break;
        tag_t previous = 0;
        const int stepped = AE_ask_dataset_prev_rev(version, &previous);
        if (stepped == platform::codes::kNoEarlierVersion) {
            // No version has a status: the first one stands for the chain.
            ERROR_store_forget_last_error(stepped);
            break;
        }
        if (stepped != 0) return stepped;
        version = previous;
    }
    *latest = version != 0 ? version : object;
    return 0;
}

int get_latest_released_revision(tag_t object, tag_t* latest) {
    *latest = 0;
    const Failure failed(EPM__error_depth());
    ItemRevision* revision = nullptr;
    if (!load_model(object, revision).ok()) return failed();
    if (!g_latest_released_built) {
        if (const int code = build_latest_released_enquiry()) {
            // The code is taken before the delete, so the clean-up cannot change what is returned,
            // and it is stored again afterwards as the initial error.
            const int stored = failed(code);
            (void)POM_enquiry_delete(kLatestReleased);
            EMH_store_initial_error(ERROR_SEVERITY_ERROR, stored);
            return stored;
        }
        UNDO_save_bytes(&g_latest_released_built, sizeof g_latest_released_built);
        g_latest_released_built = true;
    }
    const tag_t item = revision->item();
    const int zero = 0;
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    // The kept enquiry still holds the values of the previous call; if val1 were not set again, it
    // would answer for another item.
    int code = POM_enquiry_set_tag_value(kLatestReleased, "val1", 1, &item, 0);
    if (code == 0) code = POM_enquiry_set_int_value(kLatestReleased, "val2", 1, &zero, 0);
    if (code == 0) code = POM_enquiry_execute(kLatestReleased, &rows, &cols, &report);
    if (code != 0) {
        // A failed run throws the enquiry away and clears the flag, so the next call starts from a
        // fresh build. The flag's old bytes are saved first, as they were when it was set.
        const int stored = failed(code);
        (void)POM_enquiry_delete(kLatestReleased);
        UNDO_save_bytes(&g_latest_released_built, sizeof g_latest_released_built);
        g_latest_released_built = false;
        EMH_store_initial_error(ERROR_SEVERITY_ERROR, stored);
        return stored;
    }
    *latest = rows > 0 ? *static_cast<tag_t*>(report[0][0]) : object;
    // The tag is copied out of row 0 before the report is freed. With no rows, no revision of the
    // item has a status and the object stands for itself.
    SM_free(report);
    return 0;
}

// Stops at the first target that is refused; an empty target list gives EPM_go. The arguments are
// read to the end first, because "status" decides whether the process is searched and "rev"
// applies to all targets.
EPM_decision_e EPM_check_status_progression(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        const Failure failed(EPM__error_depth());
        std::string status;
        bool statusGiven = false;
        std::string rev;
        const EPMArgumentCursor kept(message.arguments);
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            char* name = nullptr;
            char* value = nullptr;
            // An argument that cannot be split into name and value is ignored. Both pointers are
            // freed by hand because their guards are built further down.
            if (ITK_ask_argument_named_value(text, &name, &value) != 0) {
                SM_free(name);
                SM_free(value);
                continue;
            }
            const SmFree freeName(name);
            const SmFree freeValue(value);
            if (name == nullptr) continue;
            // Names are compared without case, but the values of "rev" are later compared exactly.
            // "Current_Rev" is therefore not recognised and, like an absent "rev", gets the
            // default, the latest released one.
            const bool isStatus = ::strcasecmp(name, "status") == 0;
            const bool isRev = ::strcasecmp(name, "rev") == 0;
            if (!isStatus && !isRev) continue;
            const char* given = value != nullptr ? value : "";
            // The values live in fixed fields; a longer one is refused, never cut short.
            if (std::strlen(given) > EPM__rule_argument_field) {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_too_long, name);
                return EPM_nogo;
            }
            // A later argument replaces an earlier one. An empty "status" value still sets
            // statusGiven, so the process is then not asked.
            if (isStatus) {
                status = given;
                statusGiven = true;
            } else {
                rev = given;
            }
        }

        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM__refuse(failed);
        if (!statusGiven && !status_from_process(*task, status)) return EPM_nogo;

        int n = 0;
        tag_t* targets = nullptr;
        if (!root_task_targets(*task, &n, &targets)) return EPM__refuse(failed);
        const SmFree freeTargets(targets);

        for (int i = 0; i < n; ++i) {
            WorkspaceObject* object = nullptr;
            {
                // A target that is no workspace object has no status to compare; one the
                // store failed to load is compared by nobody.
                const EPMDroppedErrors dropped;
                POMObject* loaded = nullptr;
                const bool read = epm_itk::load_object(targets[i], WorkspaceObject::pomClassName(), loaded).ok();
                if (dropped.storeFailure() != 0) return EPM__refuse(failed);
                if (!read) continue;
                object = dynamic_cast<WorkspaceObject*>(loaded);
                if (object == nullptr) continue;
            }
            tag_t type = 0;
            char typeName[33] = "";
            char className[33] = "";
            if (ZELKTYPE_ask_object_type(targets[i], &type) != 0 || ZELKTYPE_ask_name(type, typeName) != 0 ||
                ZELKTYPE_ask_class_name(type, className) != 0)
                return EPM__refuse(failed);
            EPMProgressionList list;
            // The list is read before the current status is known, so a target whose type has no
            // list is refused even if it has no status. get_greatest_released_revision also needs
            // the list to rank the revisions.
            if (const int code = read_progression_list(typeName, className, &list.count, &list.names)) {
                EMH_store_error(ERROR_SEVERITY_ERROR, code);
                return EPM_nogo;
            }

            // The target itself is the default. It stays so for a structure revision with
            // "current_rev" and for objects that none of the branches below cover.
            tag_t compared = targets[i];
            if (object->areYouA("PSBOMViewRevision") && rev != "current_rev") {
                // A structure revision is compared through the revision that carries it:
                // the chosen revision's first structure revision stands for it.
                tag_t owner = 0;
                int code = owning_revision(targets[i], &owner);
                tag_t chosen = 0;
                if (code == 0) {
                    if (rev == "previous_rev") {
                        code = get_previous_revision(owner, &chosen);
                    } else if (rev == "greatest_released_rev") {
                        code = get_greatest_released_revision(owner, list.names, list.count, &chosen);
                    } else {
                        code = get_latest_released_revision(owner, &chosen);
                    }
                }
                if (code == 0 && chosen != 0) code = first_view_revision(chosen, targets[i], &compared);
                // A zero chosen with code 0 means that the search found no revision; it is refused
                // like a failure, so tag 0 is never compared.
                if (code != 0 || chosen == 0) {
                    EMH_store_error(ERROR_SEVERITY_ERROR, code != 0 ? code : failed());
                    return EPM_nogo;
                }
            } else if (object->areYouA("Dataset")) {
                // Datasets have no greatest-released choice: "greatest_released_rev" falls into
                // the last branch and is handled as the latest released version.
                int code = 0;
                if (rev == "current_rev") {
                    compared = targets[i];
                } else if (rev == "previous_rev") {
                    code = get_previous_revision(targets[i], &compared);
                } else {
                    code = get_latest_released_dataset(targets[i], &compared);
                }
                if (code != 0 || compared == 0) {
                    EMH_store_error(ERROR_SEVERITY_ERROR, code != 0 ? code : failed());
                    return EPM_nogo;
                }
            } else if (object->areYouA("ZelkItemRevP")) {
                int code = 0;
                if (rev == "current_rev") {
                    compared = targets[i];
                } else if (rev == "previous_rev") {
                    code = get_previous_revision(targets[i], &compared);
                } else if (rev == "greatest_released_rev") {
                    code = get_greatest_released_revision(targets[i], list.names, list.count, &compared);
                } else {
                    code = get_latest_released_revision(targets[i], &compared);
                }
                if (code != 0 || compared == 0) {
                    EMH_store_error(ERROR_SEVERITY_ERROR, code != 0 ? code : failed());
                    return EPM_nogo;
                }
            }

            char* current = nullptr;
            const int code = get_latest_status_name(compared, &current);
            const SmFree freeCurrent(current);
            if (code != 0) return EPM_nogo;
            // A compared object without a status passes, whatever the status to apply.
            if (current == nullptr) continue;
            bool allowed = false;
            if (check_progression_order(status.c_str(), current, list.names, list.count, &allowed) != 0 || !allowed)
                return EPM_nogo;
        }
        return EPM_go;
    });
}
