// "EPM-mark-archive": of the revisions of each item-revision target's item that carry a
// release status named in the arguments, the last few keep their datasets and the
// datasets of the earlier ones are marked for archiving. Datasets held by an excluded
// relation or of an excluded dataset type, and datasets without files, stay.
//
// Marking cannot be taken back by the action's rollback, so a dataset is marked only when
// everything about it was decided: a relation or type that cannot be read ends the
// handler before the dataset is marked.

#include "epm/include/epm_handlers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libvault/objio.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::SmFree;

constexpr const char* kComment = "Marked for archive from handler EPM-mark-archive";
constexpr int kObjectGone = 515177;
constexpr int kOneLevel = 1;
constexpr int kReferencersScope = 9002;

// Stores a code decided in this unit and hands the same code back, so that a refusal fits in one
// return statement. Codes that come out of a called service go through EPM__store_step_failure
// instead.
int store(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// Owns the comma-separated pieces of a text: the array and each string in it, all freed when it
// goes. Copying is deleted because two owners would free the same strings twice. Whoever keeps a
// piece longer than this object must copy it.
struct Parts {
    int count = 0;
    char** parts = nullptr;
    explicit Parts(const std::string& text) { EPM__parse_input_string(text.c_str(), ",", &count, &parts); }
    ~Parts() {
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
};

// An excluded relation, with the one dataset type it excludes (empty: every type).
struct ExcludedRelation {
    // Not 0 once read_exclusions has filled it in, since a relation name that finds no type is
    // refused there.
    tag_t type;
    std::string datasetType;
};

// What is held back from archiving. should_mark asks the relations first and falls back on the
// dataset types only when none of the relations holds the dataset.
struct Exclusions {
    std::vector<ExcludedRelation> relations;
    std::vector<std::string> datasetTypes;  // every dataset type named, with or without relation
};

// The entries "rel", "rel::dstype" and "::dstype", each name checked to exist.
int read_exclusions(const std::string& value, Exclusions& out) {
    const Parts entries(value);
    for (int i = 0; i < entries.count; ++i) {
        const std::string entry = entries.parts[i];
        // Without "::" the split is npos and the whole entry is the relation. "rel::" gives an
        // empty dataset type and so excludes like "rel" alone; "::Text" gives an empty relation
        // and adds to the type list only.
        const std::size_t split = entry.find("::");
        const std::string relation = entry.substr(0, split);
        const std::string datasetType = split == std::string::npos ? "" : entry.substr(split + 2);
        if (!datasetType.empty()) {
            tag_t type = 0;
            if (const int code = AE_find_datasettype(datasetType.c_str(), &type)) return EPM__store_step_failure(code);
            if (type == 0) return store(EPM_no_such_dataset_type);
            // The type also joins the general list when a relation stands before it. With
            // "rel::Text", a Text dataset attached by some other relation therefore stays as well,
            // through the type test at the end of should_mark.
            out.datasetTypes.push_back(datasetType);
        }
        if (relation.empty()) continue;
        tag_t type = 0;
        if (const int code = GRM_find_relation_type(relation.c_str(), &type)) return EPM__store_step_failure(code);
        if (type == 0) return store(EPM_relation_type_missing);
        out.relations.push_back({type, datasetType});
    }
    return 0;
}

// "status::count": the count is required and must not be negative.
int read_keep_entry(const std::string& entry, std::string& status, long& count) {
    // Split at the first "::": "Released::2" gives the status "Released" and the count 2.
    // "Released", "Released::", "Released::2x" and "Released::-1" are all refused with the same
    // code.
    const std::size_t split = entry.find("::");
    if (split == std::string::npos) return store(EPM_unknown_data_token);
    status = entry.substr(0, split);
    const std::string number = entry.substr(split + 2);
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    count = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno != 0 || count < 0) return store(EPM_unknown_data_token);
    return 0;
}

// Reads the direct referencers of the dataset and frees both lists unread: the answer is only
// whether the read succeeded. mark_revision_datasets calls it before deciding about the dataset,
// so a failure here ends the handler with that dataset unmarked.
int epm_list_dataset_referencers(tag_t dataset) {
    int n = 0;
    tag_t* instances = nullptr;
    int classes = 0;
    int* classIds = nullptr;
    const int code =
        POM_referencers_of_instance(dataset, kOneLevel, kReferencersScope, &n, &instances, &classes, &classIds);
    SM_free(instances);
    SM_free(classIds);
    return code;
}

// The business type name of the dataset (a buffer of 33). 0 or the code stored.
int dataset_type_name(tag_t dataset, char name[33]) {
    tag_t type = 0;
    // The type asked for here is the object's business type, not its POM class, because the
    // exclusions name dataset types.
    if (const int code = ZELKTYPE_ask_object_type(dataset, &type)) return EPM__store_step_failure(code);
    if (const int code = ZELKTYPE_ask_name(type, name)) return EPM__store_step_failure(code);
    return 0;
}

// Whether the dataset is to be marked: the first excluded relation that holds it decides,
// else its type. 0, or the code of a read that failed (stored): nothing is marked then.
int should_mark(tag_t revision, tag_t dataset, const Exclusions& exclusions, bool* mark) {
    *mark = false;
    char type[33] = "";
    // The order of the entries matters. With "rel::Text,rel", a dataset of type Image held by rel
    // meets the first entry, is not Text and is marked; the second entry is not reached.
    for (const ExcludedRelation& excluded : exclusions.relations) {
        tag_t relation = 0;
        if (const int code = GRM_find_relation(revision, dataset, excluded.type, &relation))
            return EPM__store_step_failure(code);
        if (relation == 0) continue;
        // A relation excluded without a type holds back whatever it attaches, so the type name
        // need not be read.
        if (excluded.datasetType.empty()) return 0;
        if (const int code = dataset_type_name(dataset, type)) return code;
        *mark = excluded.datasetType != type;
        return 0;
    }
    if (exclusions.datasetTypes.empty()) {
        *mark = true;
        return 0;
    }
    if (const int code = dataset_type_name(dataset, type)) return code;
    for (const std::string& excluded : exclusions.datasetTypes)
        if (excluded == type) return 0;
    *mark = true;
    return 0;
}

// Takes the datasets of one revision in turn and stops at the first failure. Those marked before
// it stay marked.
int mark_revision_datasets(tag_t revision, const Exclusions& exclusions) {
    int n = 0;
    epm_rev_dataset_s* datasets = nullptr;
    if (const int code = epm_list_rev_datasets(revision, &n, &datasets)) return EPM__store_step_failure(code);
    const SmFree freeDatasets(datasets);
    for (int i = 0; i < n; ++i) {
        const tag_t dataset = datasets[i].dataset;
        if (const int code = epm_list_dataset_referencers(dataset)) return EPM__store_step_failure(code);
        bool mark = false;
        if (const int code = should_mark(revision, dataset, exclusions, &mark)) return code;
        if (!mark) continue;
        int files = 0;
        if (const int code = AE_ask_dataset_ref_count(dataset, &files)) return EPM__store_step_failure(code);
        if (files == 0) continue;
        const int code = OBJIO_AR_mark_for_archive(1, &dataset, kComment);
        // A dataset can come up twice in one run, for instance when its revision is among the
        // earlier ones of two statuses, so an existing mark counts as done.
        if (code != 0 && code != OBJIO_already_marked_for_archive) return code;
    }
    return 0;
}

// The item's revisions that carry the status, in the item's order.
int revisions_with_status(int n, const tag_t* revisions, const std::string& status, std::vector<tag_t>& matched) {
    for (int i = 0; i < n; ++i) {
        int count = 0;
        WSOM_status_t* statuses = nullptr;
        if (const int code = WSOM_ask_status(revisions[i], &count, &statuses)) return EPM__store_step_failure(code);
        const SmFree freeStatuses(statuses);
        for (int s = 0; s < count; ++s) {
            if (status == statuses[s].status_name) {
                matched.push_back(revisions[i]);
                // A revision enters the list once even if it carries the status twice; a double
                // entry would shift which revisions count as the last ones.
                break;
            }
        }
    }
    return 0;
}

// Works on the whole item of the target revision, so the target itself may be among the revisions
// whose datasets are marked. Two targets of one item send the item through here twice.
int mark_item(tag_t revision, const Parts& keep, const Exclusions& exclusions) {
    tag_t item = 0;
    if (const int code = ITEM_ask_item_of_rev(revision, &item)) return EPM__store_step_failure(code);
    int n = 0;
    tag_t* revisions = nullptr;
    if (const int code = ITEM_list_all_revs(item, &n, &revisions)) return EPM__store_step_failure(code);
    const SmFree freeRevisions(revisions);
    // The entries are applied independently of each other: a revision kept as one of the last of
    // one status is still marked when it is an earlier one of another.
    for (int k = 0; k < keep.count; ++k) {
        std::string status;
        long count = 0;
        if (const int code = read_keep_entry(keep.parts[k], status, count)) return code;
        std::vector<tag_t> matched;
        if (const int code = revisions_with_status(n, revisions, status, matched)) return code;
        // With 5 matching revisions and a count of 2 this is 3, so indexes 0 to 2 are marked and
        // the last two stay. With 1 match and a count of 2 it is -1 and the loop does not run; the
        // signed type is needed for that. A count of 0 marks all matches.
        const long earlier = static_cast<long>(matched.size()) - count;
        for (long i = 0; i < earlier; ++i) {
            if (const int code = mark_revision_datasets(matched[static_cast<std::size_t>(i)], exclusions)) return code;
        }
    }
    return 0;
}

}  // namespace

// Lists the datasets attached to a revision, each with its relation type. The outputs are set only
// at the end, so a failure or a revision without datasets leaves a count of 0 and a null array.
// The caller frees the array with SM_free.
int epm_list_rev_datasets(tag_t revision, int* count, epm_rev_dataset_s** datasets) {
    *count = 0;
    *datasets = nullptr;
    int datasetClass = 0;
    if (const int code = POM_class_id_of_class("Dataset", &datasetClass)) return code;
    int n = 0;
    ITEM_attached_object_t* attached = nullptr;
    if (const int code = ITEM_list_all_rev_attachments(revision, &n, &attached)) return code;
    const SmFree freeAttached(attached);
    std::vector<epm_rev_dataset_s> found;
    for (int i = 0; i < n; ++i) {
        const tag_t object = attached[i].attachment;
        // The refresh comes before the class is asked, so that an attachment that no longer exists
        // is noticed here. It is passed over and its error taken off the store, since it must not
        // stand as the cause of a later failure.
        if (const int code = POM_refresh_instances(1, &object, 0, 0)) {
            if (code == kObjectGone) {
                ERROR_store_forget_last_error(kObjectGone);
                continue;
            }
            return EPM__store_step_failure(code);
        }
        int cls = 0;
        if (const int code = POM_class_of_instance(object, &cls)) return EPM__store_step_failure(code);
        // Only the class Dataset itself matches, not classes below it.
        if (cls == datasetClass) found.push_back({object, attached[i].relation_type});
    }
    if (found.empty()) return 0;
    auto* out = static_cast<epm_rev_dataset_s*>(SM_alloc(found.size() * sizeof(epm_rev_dataset_s)));
    if (out == nullptr) return store(platform::codes::kNoMemory);
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    *count = static_cast<int>(found.size());
    *datasets = out;
    return 0;
}

// Reads and checks the argument names and the exclusions before the first target is touched, then
// handles the targets one by one. The first failure ends the run, and marks already made remain.
int EPM_mark_archive(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        tag_t job = 0;
        if (const int code = EPM_ask_job(message.task, &job)) return EPM__store_step_failure(code);
        int nTargets = 0;
        tag_t* targets = nullptr;
        if (const int code = EPM__ask_target_objects(job, &nTargets, &targets)) return EPM__store_step_failure(code);
        const SmFree freeTargets(targets);
        if (message.arguments == nullptr || message.arguments->count == 0) return store(EPM_too_many_rule_arguments);

        std::string keepValue;
        std::string excludeValue;
        bool haveKeep = false;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            char* name = nullptr;
            char* value = nullptr;
            const int code = ITK_ask_argument_named_value(text, &name, &value);
            const SmFree freeName(name);
            const SmFree freeValue(value);
            if (code != 0) return EPM__store_step_failure(code);
            const std::string n = name != nullptr ? name : "";
            const std::string v = value != nullptr ? value : "";
            // An empty value is refused before the name is looked at, so even "exclude_related="
            // is an error and not a way to exclude nothing.
            if (v.empty()) return store(EPM_unknown_data_token);
            if (n == "status_to_keep" || n == "Status_to_keep") {
                // When the argument is given more than once, the last value replaces the earlier
                // ones; the lists are not joined.
                keepValue = v;
                haveKeep = true;
            } else if (n == "exclude_related" || n == "Exclude_related") {
                excludeValue = v;
            } else {
                return store(EPM_unknown_data_token);
            }
        }
        if (!haveKeep) return store(EPM_too_many_rule_arguments);

        Exclusions exclusions;
        if (!excludeValue.empty()) {
            if (const int code = read_exclusions(excludeValue, exclusions)) return code;
        }
        const Parts keep(keepValue);

        for (int t = 0; t < nTargets; ++t) {
            int cls = 0;
            char* className = nullptr;
            int code = POM_class_of_instance(targets[t], &cls);
            if (code == 0) code = POM_name_of_class(cls, &className);
            // The guard stands before the code is tested so that the name is freed on each way out
            // of the loop body, including the skip of other classes.
            const SmFree freeClassName(className);
            if (code != 0) return EPM__store_step_failure(code);
            // The name is compared exactly, so a target of a class derived from ItemRevision is
            // passed over without an error.
            if (std::strcmp(className, "ItemRevision") != 0) continue;
            if (const int failed = mark_item(targets[t], keep, exclusions)) return failed;
        }
        return 0;
    });
}
