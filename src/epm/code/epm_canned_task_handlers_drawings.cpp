// Images and drawings of the part datasets among a process's targets: "EPM-generate-image"
// has images made of the part files, "EPM-generate-nqcgm-drawing" has CGM drawings made
// for the datasets of the listed types under each item revision that holds them, and
// "EPM-delete-nqcgm-markup" makes those drawings targets and deletes the markups that were
// made on the same drawings of the item's other revisions.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/nq_services.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr int kWarning = 4;
constexpr int kNothingToConvert = 5;
constexpr const char* kMasterType = "NQMASTER";
constexpr const char* kDrawingRelation = "ZELK_Drawing";
constexpr const char* kMarkupRelation = "DMI_markup";

int store(int code, int severity = ERROR_SEVERITY_ERROR) {
    ERROR_store(severity, code);
    return code;
}

// The dataset types the drawing handlers convert: the one argument "-type=<list>"
// (keywords substituted, names other than the four part-dataset types dropped), or
// "NQPART" without argument or value.
int epm_nqcgm_read_types(const EPM_action_message_s& message, std::vector<std::string>& types) {
    types.clear();
    const int count = message.arguments != nullptr ? message.arguments->count : 0;
    if (count == 0) {
        types.emplace_back("NQPART");
        return 0;
    }
    if (count > 1) return store(EPM_too_many_rule_arguments, kWarning);
    char* name = nullptr;
    char* value = nullptr;
    const int code = ITK_ask_argument_named_value(EPM__next_argument(message.arguments), &name, &value);
    const SmFree freeName(name);
    const SmFree freeValue(value);
    if (code != 0) return EPM__store_step_failure(code);
    if (name == nullptr || std::strcmp(name, "type") != 0) return store(EPM_unknown_data_token, kWarning);
    if (value == nullptr || value[0] == '\0') {
        types.emplace_back("NQPART");
        return 0;
    }
    char* substituted = nullptr;
    if (const int failed = EPM_substitute_keyword(value, &substituted)) return failed;
    const SmFree freeSubstituted(substituted);
    int n = 0;
    char** parts = nullptr;
    EPM__parse_input_string(substituted != nullptr ? substituted : value, ",", &n, &parts);
    static const char* const kKnown[] = {"NQMASTER", "NQPART", "NQALTREP", "NQSCENARIO"};
    for (int i = 0; i < n; ++i) {
        for (const char* known : kKnown)
            if (std::strcmp(parts[i], known) == 0) types.emplace_back(parts[i]);
        SM_free(parts[i]);
    }
    SM_free(parts);
    return 0;
}

bool listed(const std::vector<std::string>& types, const char* type) {
    for (const std::string& t : types)
        if (t == type) return true;
    return false;
}

// The types to convert, the process's targets and the class id of item revisions; a
// failure answers its code.
struct DrawingRun {
    std::vector<std::string> types;
    tag_t job = 0;
    std::vector<tag_t> targets;
    int revisionClass = 0;
};

int start_run(const EPM_action_message_s& message, const Failure& failed, DrawingRun& run) {
    if (const int code = epm_nqcgm_read_types(message, run.types)) return code;
    if (const int code = EPM_ask_job(message.task, &run.job)) return failed(code);
    int n = 0;
    tag_t* targets = nullptr;
    if (const int code = EPM__ask_target_objects(run.job, &n, &targets)) return failed(code);
    const SmFree freeTargets(targets);
    run.targets.assign(targets, targets + n);
    if (const int code = POM_class_id_of_class("ItemRevision", &run.revisionClass)) return failed(code);
    return 0;
}

// One item revision that holds a dataset, with the relation it holds it through.
struct Holder {
    tag_t revision;
    std::string relation;
};

// A target dataset of a listed type: its name, type and the item revisions one level up.
struct ListedDataset {
    std::string name;
    std::string type;
    std::vector<Holder> holders;
};

// Whether the target is of a listed type (`listed` false otherwise); the dataset's name
// and holders when it is. 0 or the code of the failing lookup.
int read_listed_dataset(tag_t target, const std::vector<std::string>& types, int revisionClass,
                        const Failure& failed, bool* isListed, ListedDataset& out) {
    *isListed = false;
    tag_t type = 0;
    if (const int code = ZELKTYPE_ask_object_type(target, &type)) return failed(code);
    char typeName[33] = "";
    if (const int code = WSOM_ask_object_type(target, typeName)) return failed(code);
    if (!listed(types, typeName)) return 0;
    *isListed = true;
    char name[33] = "";
    if (const int code = WSOM_ask_name(target, name)) return failed(code);
    out.name = name;
    out.type = typeName;
    int n = 0;
    int* levels = nullptr;
    tag_t* referrers = nullptr;
    char** relations = nullptr;
    if (const int code = WSOM_where_referenced(target, 1, &n, &levels, &referrers, &relations)) return failed(code);
    const SmFree freeLevels(levels);
    const SmFree freeReferrers(referrers);
    const SmFree freeRelations(relations);
    for (int i = 0; i < n; ++i) {
        int cls = 0;
        if (const int code = POM_class_of_instance(referrers[i], &cls)) return failed(code);
        if (cls == revisionClass) out.holders.push_back({referrers[i], relations[i]});
    }
    return 0;
}

// The secondary objects of `primary` under the relation type.
int secondaries(tag_t primary, tag_t relationType, const Failure& failed, std::vector<tag_t>& out) {
    int n = 0;
    tag_t* objects = nullptr;
    if (const int code = GRM_list_secondary_objects_only(primary, relationType, &n, &objects)) return failed(code);
    out.assign(objects, objects + n);
    SM_free(objects);
    return 0;
}

// Deletes one markup and its relation to the drawing. The markups belong to whoever drew
// them, so the bypass privilege is needed; a caller that holds it keeps it, and one that
// does not gets it back off on every way out.
int delete_markup(tag_t drawing, tag_t markup, tag_t markupRelation, const Failure& failed) {
    tag_t relation = 0;
    if (const int code = GRM_find_relation(drawing, markup, markupRelation, &relation)) return failed(code);
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return failed(code);
    int result = 0;
    if (relation != 0) result = failed(GRM_delete_relation(relation));
    if (result == 0) result = failed(AOM_delete(markup));
    return privilege.releaseInto(result);
}

// Removes the markups of the drawings named like `drawing` of the dataset's twins (same
// type and, but for master datasets, same name) in the item's other revisions.
int epm_nqcgm_delete_markups(tag_t item, tag_t current, const std::string& datasetType,
                             const std::string& datasetName, tag_t drawing, tag_t markupRelation,
                             tag_t drawingRelation, const Failure& failed) {
    char drawingName[33] = "";
    if (const int code = WSOM_ask_name(drawing, drawingName)) return failed(code);
    int nRevisions = 0;
    tag_t* revisions = nullptr;
    if (const int code = ITEM_list_all_revs(item, &nRevisions, &revisions)) return failed(code);
    const SmFree freeRevisions(revisions);
    for (int r = 0; r < nRevisions; ++r) {
        if (revisions[r] == current) continue;
        int nAttached = 0;
        ITEM_attached_object_t* attached = nullptr;
        if (const int code = ITEM_list_all_rev_attachments(revisions[r], &nAttached, &attached)) return failed(code);
        const SmFree freeAttached(attached);
        for (int a = 0; a < nAttached; ++a) {
            const tag_t twin = attached[a].attachment;
            char type[33] = "";
            char name[33] = "";
            if (const int code = WSOM_ask_object_type(twin, type)) return failed(code);
            if (const int code = WSOM_ask_name(twin, name)) return failed(code);
            if (datasetType != type || (datasetType != kMasterType && datasetName != name)) continue;
            std::vector<tag_t> drawings;
            if (const int code = secondaries(twin, drawingRelation, failed, drawings)) return code;
            for (const tag_t old : drawings) {
                char oldName[33] = "";
                if (const int code = WSOM_ask_name(old, oldName)) return failed(code);
                if (std::strcmp(oldName, drawingName) != 0) continue;
                std::vector<tag_t> markups;
                if (const int code = secondaries(old, markupRelation, failed, markups)) return code;
                for (const tag_t markup : markups) {
                    if (const int code = delete_markup(old, markup, markupRelation, failed)) return code;
                }
            }
        }
    }
    return 0;
}

}  // namespace

// The errors stored since the handler began, for a handler told to pass over them; the
// caller's entries below stay.
class OwnErrors {
public:
    OwnErrors() : depth_(EPM__error_depth()) { (void)ERROR_store_set_protect_mark(&mark_, __FILE__, __LINE__); }
    ~OwnErrors() { ERROR_store_clear_protect_mark(mark_); }
    OwnErrors(const OwnErrors&) = delete;
    OwnErrors& operator=(const OwnErrors&) = delete;
    // A failure of the store is passed over by nobody: it stays.
    void clear() { EPM__drop_errors_since(depth_); }

private:
    int mark_ = 0;
    int depth_ = 0;
};

int EPM_generate_image(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        const Failure failed(EPM__error_depth());
        OwnErrors own;
        const char* first = EPM__next_argument(message.arguments);
        if (first == nullptr) return store(EPM_unknown_data_token);
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        EPMTask* root = task->rootTask();
        if (root == nullptr) return 0;
        int n = 0;
        tag_t* targets = nullptr;
        if (!root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return failed();
        const SmFree freeTargets(targets);

        std::vector<tag_t> parts;
        bool scanEnded = false;
        for (int i = 0; i < n && !scanEnded; ++i) {
            POMObject* loaded = nullptr;
            if (!Tag(targets[i]).object(WorkspaceObject::pomClassName(), &loaded).ok()) {
                scanEnded = true;
                break;
            }
            int kind = 0;
            tag_t file = 0;
            if (AE_ask_dataset_named_ref(targets[i], "NQPART", &kind, &file) == 0) parts.push_back(targets[i]);
        }
        if (parts.empty()) {
            store(EPM_unknown_data_token);
            return failed();
        }
        const int code = NQSM_create_nq_image(parts.data(), static_cast<int>(parts.size()));
        if (code != 0) {
            if (std::strcmp(first, "continue") != 0) return failed(code);
            own.clear();
            return 0;
        }
        return scanEnded ? failed() : 0;
    });
}

int EPM_generate_nqcgm_drawing(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        const Failure failed(EPM__error_depth());
        DrawingRun run;
        if (const int code = start_run(message, failed, run)) return code;
        for (const tag_t target : run.targets) {
            bool isListed = false;
            ListedDataset dataset;
            if (const int code = read_listed_dataset(target, run.types, run.revisionClass, failed, &isListed, dataset))
                return code;
            for (const Holder& holder : dataset.holders) {
                const int code = NQCGM_conversion(holder.revision, holder.relation.c_str(), dataset.name.c_str(),
                                                  dataset.type.c_str());
                if (code != 0 && code != kNothingToConvert) return failed(code);
            }
        }
        return 0;
    });
}

int EPM_delete_nqcgm_markup(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        const Failure failed(EPM__error_depth());
        DrawingRun run;
        if (const int code = start_run(message, failed, run)) return code;
        tag_t drawingRelation = 0;
        tag_t markupRelation = 0;
        if (const int code = GRM_find_relation_type(kDrawingRelation, &drawingRelation)) return failed(code);
        if (const int code = GRM_find_relation_type(kMarkupRelation, &markupRelation)) return failed(code);
        if (drawingRelation == 0 || markupRelation == 0) return 0;

        int result = 0;
        // The process's targets, with the drawings added on the way.
        std::vector<tag_t> held = run.targets;
        for (const tag_t target : run.targets) {
            bool isListed = false;
            ListedDataset dataset;
            if (const int code = read_listed_dataset(target, run.types, run.revisionClass, failed, &isListed, dataset))
                return code;
            for (const Holder& holder : dataset.holders) {
                char revisionId[ITEM_rev_id_size_c + 1] = "";
                char itemId[ITEM_id_size_c + 1] = "";
                tag_t item = 0;
                if (const int code = ITEM_ask_rev_id(holder.revision, revisionId)) return failed(code);
                if (const int code = ITEM_ask_item_of_rev(holder.revision, &item)) return failed(code);
                if (const int code = ITEM_ask_id(item, itemId)) return failed(code);
                std::vector<tag_t> drawings;
                if (const int code = secondaries(target, drawingRelation, failed, drawings)) return code;
                for (const tag_t drawing : drawings) {
                    // A drawing the process holds already (a dataset of two revisions) is
                    // no failure: a target stays as it is, another attachment refuses it
                    // as a duplicate.
                    if (std::find(held.begin(), held.end(), drawing) == held.end()) {
                        if (const int code = EPM__add_target_objects(run.job, 1, &drawing)) {
                            if (code != EPM_already_attached) return failed(code);
                            ERROR_store_forget_last_error(EPM_already_attached);
                        } else {
                            held.push_back(drawing);
                        }
                    }
                    result = epm_nqcgm_delete_markups(item, holder.revision, dataset.type, dataset.name, drawing,
                                                      markupRelation, drawingRelation, failed);
                }
            }
        }
        return result;
    });
}
