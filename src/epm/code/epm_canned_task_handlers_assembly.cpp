// Product structures read through BOM windows: the saved-variant-rule search and the walk
// that gathers the component revisions below a line, shared by the assembly rules, the
// assembly-components handler and batch meshing; and "EPM-attach-assembly-components".

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_itk_frame.hxx"
#if WF_RELEASE9
#include "epm/release9/epm_canned_task_handlers_routines.h"
#endif
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/codes.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/librevrules/cfm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_search.h"

int epm_is_released(tag_t revisionTag, bool* released) {
    *released = false;
    const epm_itk::Failure failed(EPM__error_depth());
    POMObject* object = nullptr;
    if (!epm_itk::load_object(revisionTag, ZelkItemRev::pomClassName(), object).ok()) return failed();
    const auto* revision = dynamic_cast<const ZelkItemRev*>(object);
    if (revision == nullptr) return failed();
    int count = 0;
    WSO_status_s* statuses = nullptr;
    const bool read = revision->askStatus(&count, &statuses).ok();
    SM_free(statuses);
    if (!read) return failed();
    *released = count > 0;
    return 0;
}

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

struct Walk {
    bool allLevels;
    bool excludeReleased;
    bool traverseReleased;
    TagList& collection;
    TagList& released;
    // The revisions from the walk's start down to the current line: a structure that
    // holds itself further down is not entered a second time, or the walk would not end.
    std::vector<tag_t> path;

    int below(tag_t lineTag) {
        const Failure failed(EPM__error_depth());
        BOMLine* line = epm_bom_line(lineTag);
        int count = 0;
        tag_t* children = nullptr;
        if (line == nullptr || !line->askChildLines(&count, &children).ok()) return failed();
        const SmFree freeChildren(children);
        for (int i = 0; i < count; ++i) {
            BOMLine* child = epm_bom_line(children[i]);
            if (child == nullptr) return failed();
            const tag_t revision = child->askItemRevision();
            if (revision == 0) continue;
            bool isReleased = false;
            const int code = epm_is_released(revision, &isReleased);
            if (excludeReleased && isReleased) {
                released.add(revision);
            } else {
                collection.add(revision);
            }
            if (code != 0) return code;
            if (!allLevels || (isReleased && excludeReleased && !traverseReleased)) continue;
            if (std::find(path.begin(), path.end(), revision) != path.end()) continue;
            path.push_back(revision);
            const int deeper = below(children[i]);
            path.pop_back();
            if (deeper != 0) return deeper;
        }
        return 0;
    }
};

}  // namespace

BOMLine* epm_bom_line(tag_t tag) {
    void* pointer = nullptr;
    if (TAG_ask_pointer_of_tag_checked(tag, &pointer) != 0) return nullptr;
    auto* line = dynamic_cast<BOMLine*>(static_cast<EIMObject*>(pointer));
    if (line == nullptr) EMH_store_error(ERROR_SEVERITY_ERROR, platform::codes::kNotABomWindow);
    return line;
}

int epm_apply_saved_variant_rule(tag_t window, const char* name) {
    WSOM_search_criteria_t criteria;
    int code = WSOM_clear_search_criteria(&criteria);
    if (code == 0) {
        std::snprintf(criteria.class_name, sizeof criteria.class_name, "%s", "VariantRule");
        std::snprintf(criteria.name, sizeof criteria.name, "%s", name);
    }
    int count = 0;
    tag_t* found = nullptr;
    if (code == 0) code = WSOM_search(&criteria, &count, &found);
    const SmFree freeFound(found);
    if (code != 0 || count == 0) {
        // A rule that is not there leaves the structure as the revision rule shows it.
        ERROR_note(__FILE__, __LINE__, "Failed to find the Variant Rule - %s \n", name);
        return code;
    }
    return BOM_window_apply_full_vrule(window, found[0]);
}

int epm_collect_assembly_components(bool all_levels, tag_t line, TagList& collection, TagList& released,
                                    bool exclude_released, bool traverse_released) {
    const Failure failed(EPM__error_depth());
    const BOMLine* top = epm_bom_line(line);
    if (top == nullptr) return failed();
    Walk walk{all_levels, exclude_released, traverse_released, collection, released, {}};
    if (top->askItemRevision() != 0) walk.path.push_back(top->askItemRevision());
    return walk.below(line);
}

// ---- "EPM-attach-assembly-components" ----

namespace {

// The rule names are held as object names are: a longer one can name no rule.
constexpr std::size_t kRuleNameSize = 32;

struct Settings {
    std::string revRule;
    std::string savedVariantRule;
    bool allLevels = false;
    bool ownedByInitiator = false;
    bool ownedByInitiatorGroup = false;
    bool writeAccess = false;
    bool excludeReleased = false;
    bool traverseReleased = false;
    bool excludeTypesGiven = false;
    bool includeTypesGiven = false;
    std::vector<std::string> excludeTypes;
    std::vector<std::string> includeTypes;
    bool addExcludedAsReference = false;
    bool includeInProcessTargets = false;
};

std::vector<std::string> type_list(const char* value) {
    int n = 0;
    char** parts = nullptr;
    EPM__parse_input_string(value, ",", &n, &parts);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(parts[i] != nullptr ? parts[i] : "");
        SM_free(parts[i]);
    }
    SM_free(parts);
    return out;
}

// Reads the arguments: 0, or 33020 stored for a rule name no rule can carry.
int read_settings(ZELK_argument_list_s* list, Settings& s) {
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        if (*text == '\0') continue;
        char* name = nullptr;
        char* value = nullptr;
        (void)ITK_ask_argument_named_value(text, &name, &value);
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (name == nullptr) continue;
        const char* v = value != nullptr ? value : "";
        const auto is = [&](const char* wanted) { return ::strcasecmp(name, wanted) == 0; };
        if (is("rev_rule") || is("saved_var_rule")) {
            if (*v == '\0') continue;
            if (std::strlen(v) > kRuleNameSize) {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_too_long, name);
                return EPM_rule_argument_too_long;
            }
            (is("rev_rule") ? s.revRule : s.savedVariantRule) = v;
        } else if (is("depth")) {
            s.allLevels = ::strcasecmp(v, "all") == 0;
        } else if (is("owned_by_initiator")) {
            s.ownedByInitiator = true;
        } else if (is("owned_by_initiator_group")) {
            s.ownedByInitiatorGroup = true;
        } else if (is("initiator_has_write_prev")) {
            s.writeAccess = true;
        } else if (is("exclude_released")) {
            s.excludeReleased = true;
        } else if (is("traverse_released_component")) {
            s.traverseReleased = true;
        } else if (is("exclude_types")) {
            s.excludeTypesGiven = true;
            s.excludeTypes = type_list(v);
        } else if (is("include_types")) {
            s.includeTypesGiven = true;
            s.includeTypes = type_list(v);
        } else if (is("add_excluded_as_ref")) {
            s.addExcludedAsReference = true;
        } else if (is("include_in_process_targets")) {
            s.includeInProcessTargets = true;
        }
    }
    return 0;
}

// Whether the preference that lets an object be a target of several processes has a
// value; a preference that cannot be read counts as unset.
bool multiple_process_targets_allowed() {
    const EPMDroppedErrors dropped;
    if (PREF_initialize() != 0) return false;
    int saved = 0;
    const bool haveScope = PREF_ask_search_scope(&saved) == 0;
    (void)PREF_set_search_scope(4);
    char* value = nullptr;
    const bool read = PREF_ask_char_value("EPM_multiple_processes_targets", 0, &value) == 0;
    const bool allowed = read && value != nullptr && *value != '\0';
    SM_free(value);
    if (haveScope) (void)PREF_set_search_scope(saved);
    return allowed;
}

struct Window {
    tag_t tag = 0;
    ~Window() {
        if (tag != 0) (void)BOM_close_window(tag);
    }
};

// Keeps the objects whose tag property `name` equals the task's (when any object does).
// An object whose property cannot be read does not match; the first failing read's code
// is answered.
int keep_matching_property(tag_t task, const char* name, TagList& collection) {
    tag_t wanted = 0;
    if (const int code = epm_ask_property_tag(task, name, &wanted)) return code;
    int result = 0;
    TagList matches;
    for (const tag_t object : collection.tags()) {
        tag_t value = 0;
        if (const int code = epm_ask_property_tag(object, name, &value)) {
            if (result == 0) result = code;
            continue;
        }
        if (value == wanted) matches.add(object);
    }
    if (matches.size() > 0) collection.intersect(matches);
    return result;
}

bool listed(const std::vector<std::string>& names, const char* type) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return ::strcasecmp(name.c_str(), type) == 0; });
}

// The type filters: "exclude_types" moves the objects of the listed types to
// `typeExcluded` and out of the collection, "include_types" keeps only those of the
// listed types (when any object is). A type that cannot be read does not match; the
// first such failure's code is answered.
int filter_types(const Settings& s, TagList& collection, TagList& typeExcluded) {
    const Failure failed(EPM__error_depth());
    int result = 0;
    TagList matches;
    const std::vector<std::string>& names = s.excludeTypesGiven ? s.excludeTypes : s.includeTypes;
    for (const tag_t object : collection.tags()) {
        String type;
        POMObject* loaded = nullptr;
        if (!epm_itk::load_object(object, WorkspaceObject::pomClassName(), loaded).ok() ||
            !loaded->askTypeName(type).ok()) {
            if (result == 0) result = failed();
            continue;
        }
        if (listed(names, type.c_str())) matches.add(object);
    }
    if (s.excludeTypesGiven) {
        typeExcluded.append(matches);
        if (typeExcluded.size() > 0) collection.remove(typeExcluded);
    } else if (matches.size() > 0) {
        collection.intersect(matches);
    }
    return result;
}

// Keeps the objects the login user may write (when any is).
int filter_write_access(TagList& collection) {
    int result = 0;
    TagList matches;
    for (const tag_t object : collection.tags()) {
        bool granted = false;
        if (const int code = AM_check_privilege(object, "WRITE", &granted)) {
            if (result == 0) result = code;
            continue;
        }
        if (granted) matches.add(object);
    }
    if (matches.size() > 0) collection.intersect(matches);
    return result;
}

#if !WF_RELEASE9
// Moves the objects owned by another site from the collection to `foreign` (the removal
// only when `remove`). 0, or the last stored code of a failing question.
int set_foreign_aside(TagList& collection, TagList& foreign, bool remove) {
    TagList moved;
    for (const tag_t object : collection.tags()) {
        POMObject* loaded = nullptr;
        bool local = true;
        if (!epm_itk::load_any(object, loaded).ok() || !loaded->isLocal(&local).ok())
            return ERROR_store_ask_last_ifail();
        if (!local) moved.add(object);
    }
    foreign.append(moved);
    if (remove) collection.remove(moved);
    return 0;
}
#endif

// One target's structure added to the run's lists; the current result in and out.
struct Run {
    const Settings& s;
    tag_t task;
    tag_t root;
    Window& window;
    TagList collection;
    TagList released;
    TagList typeExcluded;
    TagList foreign;
    int result = 0;

    void take(int code) {
        if (code != 0) result = code;
    }

    // 0 to go on with the next target; else the code that ends the walk of the targets.
    int target(tag_t targetTag) {
        POMObject* object = nullptr;
        {
            const EPMDroppedErrors dropped;
            if (epm_itk::load_object(targetTag, WorkspaceObject::pomClassName(), object).ok() && object != nullptr &&
                !object->areYouA("ZelkItemRevP"))
                return 0;
        }
        tag_t line = 0;
        if (const int code = BOM_set_window_top_line(window.tag, 0, targetTag, 0, &line)) return code;
        if (const int code = BOM_window_hide_unconfigured(window.tag)) return code;
        collection.add(targetTag);
#if WF_RELEASE9
        take(epm_collect_assembly_components(s.allLevels, line, collection, released, false, false));
#else
        take(epm_collect_assembly_components(s.allLevels, line, collection, released, s.excludeReleased,
                                             s.traverseReleased));
#endif
        if (s.ownedByInitiator) take(keep_matching_property(task, "owning_user", collection));
        if (s.ownedByInitiatorGroup) take(keep_matching_property(task, "owning_group", collection));
#if WF_RELEASE9
        if (result == 0 && s.excludeReleased) {
            TagList found;
            take(collect_released_revisions(collection, found));
            if (result == 0) {
                released.append(found);
                collection.remove(found);
            }
        }
#endif
        if (result == 0 && (s.excludeTypesGiven || s.includeTypesGiven))
            take(filter_types(s, collection, typeExcluded));
        if (result == 0 && s.writeAccess) take(filter_write_access(collection));
        if (result == 0) collection.removeDuplicates();
#if WF_RELEASE9
        // The target stays attached; it is only not attached a second time.
        if (result == 0) collection.remove(TagList(1, &targetTag));
#else
        if (const int code = set_foreign_aside(collection, foreign, result == 0)) return code;
        if (result == 0) {
            if (const int code = EPM__remove_target_objects(root, 1, &targetTag)) return code;
        }
#endif
        return result;
    }
};

int attach_components(const EPM_action_message_s& message) {
    Settings s;
    if (const int code = read_settings(message.arguments, s)) return code;
    if (s.excludeTypesGiven && s.includeTypesGiven) {
        EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_arguments_exclusive, "-exclude_types", "-include_types");
        return EPM_arguments_exclusive;
    }
    if (!s.excludeReleased) s.traverseReleased = false;
    if (s.includeInProcessTargets && !multiple_process_targets_allowed()) s.includeInProcessTargets = false;

    Window window;
    if (const int code = BOM_create_window(&window.tag)) return code;
    if (!s.revRule.empty()) {
        tag_t rule = 0;
        if (const int code = CFM_find(s.revRule.c_str(), &rule)) return code;
        if (const int code = BOM_set_window_config_rule(window.tag, rule)) return code;
    }
    if (!s.savedVariantRule.empty()) {
        if (const int code = epm_apply_saved_variant_rule(window.tag, s.savedVariantRule.c_str())) return code;
    }

    EPMTask* task = EPMTask::loadTask(message.task);
    EPMTask* root = task != nullptr ? task->rootTask() : nullptr;
    int nTargets = 0;
    tag_t* targets = nullptr;
    // A message without a task names no process to attach to.
    if (message.task == 0) return epm_itk::invalid_tag();
    if (root == nullptr || !root->attachedObjects(EPM_target_attachment, &nTargets, &targets).ok())
        return ERROR_store_ask_last_ifail();
    const SmFree freeTargets(targets);

    // Targets are detached before the collection is attached: the run is one unit, so
    // that a failure on the way gives the process its targets back and attaches nothing.
    EPMMarkpoint mark;
    if (const int code = mark.place()) return code;
    Run run{s, message.task, root->tag(), window, {}, {}, {}, {}, 0};
    for (int i = 0; i < nTargets && run.result == 0; ++i) run.take(run.target(targets[i]));
    (void)BOM_close_window(window.tag);
    window.tag = 0;
    if (run.result != 0) return run.result;

    if (!s.includeInProcessTargets) {
        TagList inProcess;
        for (const tag_t object : run.collection.tags()) {
            int n = 0;
            tag_t* jobs = nullptr;
            if (const int code = CR_ask_job(object, &n, &jobs)) return code;
            SM_free(jobs);
            if (n > 0) inProcess.add(object);
        }
        run.collection.remove(inProcess);
        run.released.append(inProcess);
    }
    {
        const std::vector<tag_t>& attach = run.collection.tags();
        if (const int code = EPM__add_target_objects(root->tag(), static_cast<int>(attach.size()), attach.data()))
            return code;
    }
    if (s.excludeReleased && s.addExcludedAsReference) {
        run.released.append(run.typeExcluded);
        run.released.removeDuplicates();
        const std::vector<tag_t>& attach = run.released.tags();
        if (const int code = EPM__add_reference_objects(root->tag(), static_cast<int>(attach.size()), attach.data()))
            return code;
    }
#if !WF_RELEASE9
    if (run.foreign.size() > 0) {
        run.foreign.removeDuplicates();
        const std::vector<tag_t>& attach = run.foreign.tags();
        if (const int code = EPM__add_reference_objects(root->tag(), static_cast<int>(attach.size()), attach.data()))
            return code;
        ERROR_store(ERROR_SEVERITY_WARNING, EPM_foreign_objects_as_references);
    }
#endif
    return mark.keep();
}

}  // namespace

int EPM_attach_assembly_components(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int { return attach_components(message); });
}
