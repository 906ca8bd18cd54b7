// The assembly status-progression rule ("EPM-check-assembly-status-progression"): the
// first-level components of an assembly target must stand at least as far in their own
// type's release progression as the status about to be applied to the assembly, or, with
// "-check_component_status=", carry exactly one given status. The structure is read
// through a BOM window, configured by an optional revision rule and saved variant rule.
// Unlike the single-object rule, status names compare with case here.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "platform/codes.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kRuleName = "EPM-check-assembly-status-progression";

struct AssemblyArguments {
    std::string revRule;
    std::string savedVariantRule;
    std::string status;
    std::string componentStatus;
    bool statusGiven = false;
    bool componentStatusGiven = false;
    bool checkUnconfigured = false;
};

struct ChildLines {
    int count = 0;
    tag_t* lines = nullptr;
    ~ChildLines() { SM_free(lines); }
};

// The first-level lines below the top line: 0 or the code stored.
int child_lines(tag_t top, ChildLines& children) {
    const Failure failed(EPM__error_depth());
    BOMLine* line = epm_bom_line(top);
    if (line == nullptr || !line->askChildLines(&children.count, &children.lines).ok()) return failed();
    return 0;
}

// The revision a line shows (0 when unconfigured): 0 or the code stored.
int line_revision(tag_t lineTag, tag_t* revision) {
    *revision = 0;
    const Failure failed(EPM__error_depth());
    BOMLine* line = epm_bom_line(lineTag);
    if (line == nullptr) return failed();
    *revision = line->askItemRevision();
    return 0;
}

// The revision as the structure code sees it; null with the cause stored.
ZelkItemRev* load_revision(tag_t revision) {
    POMObject* object = nullptr;
    if (!epm_itk::load_object(revision, ZelkItemRev::pomClassName(), object).ok()) return nullptr;
    return dynamic_cast<ZelkItemRev*>(object);
}

struct Statuses {
    int count = 0;
    WSO_status_s* records = nullptr;
    ~Statuses() { SM_free(records); }
    // The current status: the last record's name; null without statuses.
    const char* current() const { return count > 0 ? records[count - 1].name : nullptr; }
};

int statuses_of(const ZelkItemRev& revision, Statuses& statuses) {
    const Failure failed(EPM__error_depth());
    if (!revision.askStatus(&statuses.count, &statuses.records).ok()) return failed();
    return 0;
}

// The first position of the name in the list (with case); -1 when absent.
int position_with_case(const EPMProgressionList& list, const char* name) {
    for (int i = 0; i < list.count; ++i) {
        if (std::strcmp(list.names[i], name) == 0) return i;
    }
    return -1;
}

// The progression list of the revision's type (its class as second name). A list that
// cannot be had sets `missing` and stores the code again with the type name.
int type_progression(const ZelkItemRev& revision, EPMProgressionList& list, std::string& typeName, bool* missing) {
    const Failure failed(EPM__error_depth());
    String type;
    if (!revision.askTypeName(type).ok()) return failed();
    typeName = type.c_str();
    const int code = read_progression_list(typeName.c_str(), ZelkItemRev::pomClassName(), &list.count, &list.names);
    if (code == 0 && list.count > 0) return 0;
    *missing = true;
    const int stored = code != 0 ? code : EPM_progression_list_missing;
    EMH_store_error_s1(ERROR_SEVERITY_ERROR, stored, typeName.c_str());
    return stored;
}

// Reads the arguments; false with the reason stored for one that cannot be read or whose
// value is longer than its field.
bool read_arguments(ZELK_argument_list_s* list, AssemblyArguments& a) {
    const EPMArgumentCursor kept(list);
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        if (*text == '\0') continue;
        char* name = nullptr;
        char* value = nullptr;
        if (const int code = ITK_ask_argument_named_value(text, &name, &value)) {
            SM_free(name);
            SM_free(value);
            EMH_store_error(ERROR_SEVERITY_ERROR, code);
            return false;
        }
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (name == nullptr) continue;
        const auto is = [&](const char* wanted) { return ::strcasecmp(name, wanted) == 0; };
        std::string* field = nullptr;
        if (is("rev_rule")) {
            field = &a.revRule;
        } else if (is("saved_var_rule")) {
            field = &a.savedVariantRule;
        } else if (is("status")) {
            field = &a.status;
            a.statusGiven = true;
        } else if (is("check_component_status")) {
            field = &a.componentStatus;
            a.componentStatusGiven = true;
#if !WF_RELEASE9
        } else if (is("check_unconfigured")) {
            a.checkUnconfigured = true;
#endif
        }
        if (field == nullptr) continue;
        const char* given = value != nullptr ? value : "";
        // The values live in fixed fields; a longer one is refused, never cut short.
        if (std::strlen(given) > EPM__rule_argument_field) {
            EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_too_long, name);
            return false;
        }
        *field = given;
    }
    return true;
}

// Configures the window by the named revision rule; 0 or the code stored. A name that
// finds no rule is refused in the rule's own words, not passed over.
int configure_window(tag_t window, const std::string& ruleName) {
    const Failure failed(EPM__error_depth());
    tag_t rule = 0;
    const int code = CFM_find(ruleName.c_str(), &rule);
    if ((code == 0 || code == platform::codes::kUnknownRevisionRule) && rule == 0) {
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_names_nothing, "rev_rule");
        return EPM_rule_argument_names_nothing;
    }
    if (code != 0) {
        EMH_store_error(ERROR_SEVERITY_ERROR, code);
        return code;
    }
    if (const int set = BOM_set_window_config_rule(window, rule)) return failed(set);
    return 0;
}

// A first-level line without revision: skipped (0), or with the check an error (33273
// stored).
int unconfigured_line(bool check_unconfigured) {
    if (!check_unconfigured) return 0;
    EMH_store_error(ERROR_SEVERITY_ERROR, EPM_unconfigured_structure_line);
    return EPM_unconfigured_structure_line;
}

// Closes the window on every way out of the rule.
struct WindowCloser {
    tag_t window = 0;
    ~WindowCloser() {
        if (window != 0) (void)BOM_close_window(window);
    }
};

}  // namespace

int check_component_statuses(const char* required, tag_t top_line, bool check_unconfigured, bool* all_carry) {
    *all_carry = true;
    ChildLines children;
    if (const int code = child_lines(top_line, children)) return code;
    for (int i = 0; i < children.count; ++i) {
        tag_t revisionTag = 0;
        if (const int code = line_revision(children.lines[i], &revisionTag)) return code;
        if (revisionTag == 0) {
            if (const int code = unconfigured_line(check_unconfigured)) return code;
            continue;
        }
        const Failure failed(EPM__error_depth());
        const ZelkItemRev* revision = load_revision(revisionTag);
        if (revision == nullptr) return failed();
        Statuses statuses;
        if (const int code = statuses_of(*revision, statuses)) return code;
        if (statuses.current() == nullptr || std::strcmp(statuses.current(), required) != 0) {
            *all_carry = false;
            return 0;
        }
    }
    return 0;
}

int check_bom_line_progression(tag_t top_line, const char* to_apply, bool check_unconfigured, bool* passed,
                               bool* list_missing) {
    *passed = false;
    *list_missing = false;
    const Failure failed(EPM__error_depth());
    tag_t topRevision = 0;
    if (const int code = line_revision(top_line, &topRevision)) return code;
    if (topRevision == 0) return unconfigured_line(check_unconfigured);
    const ZelkItemRev* assembly = load_revision(topRevision);
    if (assembly == nullptr) return failed();
    EPMProgressionList assemblyList;
    std::string assemblyType;
    if (const int code = type_progression(*assembly, assemblyList, assemblyType, list_missing)) return code;
    if (position_with_case(assemblyList, to_apply) < 0) {
        *list_missing = true;
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_status_not_in_progression, to_apply);
        return EPM_status_not_in_progression;
    }

    ChildLines children;
    if (const int code = child_lines(top_line, children)) return code;
    if (children.count == 0) {
        *passed = true;
        ERROR_lprintf("NOTE: %s handler: \n", kRuleName);
        ERROR_lprintf("Target is not an assembly, bypass the rule checks \n");
        return 0;
    }
    for (int i = 0; i < children.count; ++i) {
        tag_t revisionTag = 0;
        if (const int code = line_revision(children.lines[i], &revisionTag)) return code;
        if (revisionTag == 0) {
            if (const int code = unconfigured_line(check_unconfigured)) return code;
            continue;
        }
        const ZelkItemRev* component = load_revision(revisionTag);
        if (component == nullptr) return failed();
        EPMProgressionList list;
        std::string typeName;
        if (const int code = type_progression(*component, list, typeName, list_missing)) return code;
        const int applied = position_with_case(list, to_apply);
        if (applied < 0) {
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_status_not_in_component_progression, to_apply,
                               typeName.c_str());
            return EPM_status_not_in_component_progression;
        }
        Statuses statuses;
        if (const int code = statuses_of(*component, statuses)) return code;
        int current = -1;
        if (statuses.current() != nullptr) {
            current = position_with_case(list, statuses.current());
            if (current < 0) {
                EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_component_status_not_in_progression, statuses.current(),
                                   typeName.c_str());
                return EPM_component_status_not_in_progression;
            }
        }
        // A component without status stands before every status.
        if (current < applied) {
            EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_component_status_behind, to_apply);
            return EPM_component_status_behind;
        }
        *passed = true;
    }
    return 0;
}

EPM_decision_e EPM_check_assembly_status_progression(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        AssemblyArguments a;
        if (!read_arguments(message.arguments, a)) return EPM_nogo;

        const Failure failed(EPM__error_depth());
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM__refuse(failed);
        std::string status = a.status;
        if (!a.statusGiven && !status_from_process(*task, status)) return EPM_nogo;
        if (status.empty()) {
            EMH_store_error(ERROR_SEVERITY_ERROR, EPM_no_status_to_apply);
            return EPM_nogo;
        }

        WindowCloser window;
        if (BOM_create_window(&window.window) != 0) return EPM__refuse(failed);
        if (!a.revRule.empty() && configure_window(window.window, a.revRule) != 0) return EPM_nogo;
        if (!a.savedVariantRule.empty()) {
            if (const int code = epm_apply_saved_variant_rule(window.window, a.savedVariantRule.c_str())) {
                EMH_store_error(ERROR_SEVERITY_ERROR, code);
                return EPM_nogo;
            }
        }

        int n = 0;
        tag_t* targets = nullptr;
        if (!root_task_targets(*task, &n, &targets)) return EPM__refuse(failed);
        const SmFree freeTargets(targets);

        for (int i = 0; i < n; ++i) {
            POMObject* loaded = nullptr;
            if (!epm_itk::load_object(targets[i], ZelkWSO::pomClassName(), loaded).ok()) return EPM__refuse(failed);
            const auto* object = dynamic_cast<ZelkWSO*>(loaded);
            if (object == nullptr || !object->areYouA("ZelkItemRevP")) continue;

            tag_t top = 0;
            if (const int code = BOM_set_window_top_line(window.window, 0, targets[i], 0, &top)) {
                EMH_store_error(ERROR_SEVERITY_ERROR, failed(code));
                return EPM_nogo;
            }
            if (const int code = BOM_window_hide_unconfigured(window.window)) {
                EMH_store_error(ERROR_SEVERITY_ERROR, failed(code));
                return EPM_nogo;
            }
            if (a.componentStatusGiven) {
                bool allCarry = true;
                if (check_component_statuses(a.componentStatus.c_str(), top, a.checkUnconfigured, &allCarry) != 0)
                    return EPM_nogo;
                if (!allCarry) {
                    EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_component_lacks_status, a.componentStatus.c_str());
                    return EPM_nogo;
                }
                continue;
            }
            bool passed = false;
            bool listMissing = false;
            const int code =
                check_bom_line_progression(top, status.c_str(), a.checkUnconfigured, &passed, &listMissing);
            if (code != 0 || !passed || listMissing) return EPM_nogo;
        }
        return EPM_go;
    });
}
