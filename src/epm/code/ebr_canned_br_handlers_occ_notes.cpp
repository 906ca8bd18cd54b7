// "EPM-check-occ-notes": every occurrence in the default-view structure of each target
// revision must carry text for each note type of "-note_types=". The first occurrence
// that lacks some is reported with its child's id and the missing types, one per line,
// so that the user sees what to fill in before the action can go. A note the store fails
// to read is no missing note: the rule fails with the read's code.

#include "epm/include/epm_handlers.h"

#include <string>
#include <strings.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// An occurrence lacks note text of a required type (stored with the child's id and the
// missing type names, one per line).
constexpr int kOccurrenceNotesMissing = 33117;
// The rule was given no arguments.
constexpr int kNoArguments = 33031;

// The counted parts of a parsed list, freed with their array.
struct Parts {
    int count = 0;
    char** texts = nullptr;
    ~Parts() {
        for (int i = 0; i < count; ++i) SM_free(texts[i]);
        SM_free(texts);
    }
};

// The value of the first "note_types" argument; false with the reason stored when the
// arguments are missing, name something else or leave the list empty.
bool read_note_types(ZELK_argument_list_s* list, std::string& noteTypes) {
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        if (*text == '\0') continue;
        char* name = nullptr;
        char* value = nullptr;
        const int code = ITK_ask_argument_named_value(text, &name, &value);
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (code != 0) {
            (void)EPM__store_step_failure(code);
            return false;
        }
        if (name == nullptr || ::strcasecmp(name, "note_types") != 0) {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_unknown);
            return false;
        }
        if (value == nullptr || *value == '\0') {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_value_invalid);
            return false;
        }
        noteTypes = value;
        return true;
    }
    // Only empty texts, or none at all: the list the rule needs was not given.
    ERROR_store(ERROR_SEVERITY_ERROR, kNoArguments);
    return false;
}

// The name of a view type.
int view_type_name(tag_t viewType, std::string& name) {
    char* text = nullptr;
    const int code = PS_ask_view_type_name(viewType, &text);
    const SmFree freeText(text);
    if (code == 0) name = text != nullptr ? text : "";
    return code;
}

// The revision's structure revision of the default view type: the last one that matches
// when there are several; 0 when none does.
int epm_ask_default_view_structure_revision(tag_t revision, tag_t* structureRevision) {
    *structureRevision = 0;
    const Failure failed(EPM__error_depth());
    tag_t defaultType = 0;
    std::string defaultName;
    if (const int code = PS_ask_default_view_type(&defaultType)) return failed(code);
    if (const int code = view_type_name(defaultType, defaultName)) return failed(code);

    int n = 0;
    tag_t* viewRevisions = nullptr;
    const int listed = ITEM_rev_list_bom_view_revs(revision, &n, &viewRevisions);
    const SmFree freeViewRevisions(viewRevisions);
    if (listed != 0) return failed(listed);
    for (int i = 0; i < n; ++i) {
        tag_t view = 0;
        tag_t type = 0;
        std::string name;
        if (const int code = PS_ask_bom_view_of_bvr(viewRevisions[i], &view)) return failed(code);
        if (const int code = PS_ask_bom_view_type(view, &type)) return failed(code);
        if (const int code = view_type_name(type, name)) return failed(code);
        if (name == defaultName) *structureRevision = viewRevisions[i];
    }
    return 0;
}

int epm_list_structure_occurrences(tag_t structureRevision, int* count, tag_t** occurrences) {
    const Failure failed(EPM__error_depth());
    if (const int code = PS_list_occurrences_of_bvr(structureRevision, count, occurrences)) return failed(code);
    return 0;
}

// Whether the occurrence has a non-empty note text of the named type. A type that is not
// defined, or a note the occurrence does not hold, is none; a note whose text cannot be
// read is no answer: the read's code (stored).
int epm_occurrence_has_note_text(const char* noteType, tag_t structureRevision, tag_t occurrence, bool* has) {
    *has = false;
    const int depth = EPM__error_depth();
    const Failure failed(depth);
    tag_t type = 0;
    if (const int code = PS_find_note_type(noteType, &type)) return failed(code);
    if (type == 0) return 0;
    char* text = nullptr;
    const int code = PS_ask_occurrence_note_text(structureRevision, occurrence, type, &text);
    const SmFree freeText(text);
    if (code == kNoOccurrenceNote && EPM__drop_expected_alone(depth, kNoOccurrenceNote)) return 0;
    if (code != 0) return failed(code);
    *has = text != nullptr && *text != '\0';
    return 0;
}

// The names of the listed note types the occurrence lacks, in list order, one per line;
// 0, or the code (stored) of the first note that could not be read, which ends the walk.
int epm_collect_missing_occurrence_notes(tag_t structureRevision, tag_t occurrence, const char* noteTypes,
                                         std::string& missing, bool* allPresent) {
    missing.clear();
    *allPresent = true;
    Parts types;
    EPM__parse_input_string(noteTypes, ",", &types.count, &types.texts);
    for (int i = 0; i < types.count; ++i) {
        bool has = false;
        if (const int code = epm_occurrence_has_note_text(types.texts[i], structureRevision, occurrence, &has))
            return code;
        if (has) continue;
        if (!missing.empty()) missing += '\n';
        missing += types.texts[i];
        *allPresent = false;
    }
    return 0;
}

// The id text of the occurrence's child, or of the target revision when the child has
// none (an occurrence that names no child, or a child without id); 0, or the code
// (stored) of a read that failed: the report never names the wrong object.
int reported_id(tag_t occurrence, tag_t revision, std::string& reported) {
    const Failure failed(EPM__error_depth());
    tag_t child = 0;
    if (const int code = PS_ask_occurrence_child(occurrence, &child)) return failed(code);
    if (child != 0) {
        char* id = nullptr;
        const int code = WSOM_ask_object_id_string(child, &id);
        const SmFree freeId(id);
        if (code != 0) return failed(code);
        if (id != nullptr && *id != '\0') {
            reported = id;
            return 0;
        }
    }
    char* id = nullptr;
    const int code = WSOM_ask_object_id_string(revision, &id);
    const SmFree freeId(id);
    if (code != 0) return failed(code);
    reported = id != nullptr ? id : "";
    return 0;
}

// Whether every occurrence of the revision's default-view structure carries the notes;
// false with the reason stored otherwise.
bool revision_passes(tag_t revision, const char* noteTypes) {
    tag_t structure = 0;
    if (const int code = epm_ask_default_view_structure_revision(revision, &structure)) {
        (void)EPM__store_step_failure(code);
        return false;
    }
    if (structure == 0) return true;
    int n = 0;
    tag_t* occurrences = nullptr;
    const int listed = epm_list_structure_occurrences(structure, &n, &occurrences);
    const SmFree freeOccurrences(occurrences);
    if (listed != 0) return false;
    for (int i = 0; i < n; ++i) {
        std::string missing;
        bool allPresent = true;
        // A note that cannot be read is the rule's failure with the read's code, never a
        // note the user is told to fill in.
        if (epm_collect_missing_occurrence_notes(structure, occurrences[i], noteTypes, missing, &allPresent) != 0)
            return false;
        if (allPresent) continue;
        std::string id;
        if (reported_id(occurrences[i], revision, id) != 0) return false;
        EMH_store_error_s2(ERROR_SEVERITY_ERROR, kOccurrenceNotesMissing, id.c_str(), missing.c_str());
        return false;
    }
    return true;
}

}  // namespace

EPM_decision_e EPM_check_occ_notes(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        std::string noteTypes;
        if (!read_note_types(message.arguments, noteTypes)) return EPM_nogo;

        const Failure failed(EPM__error_depth());
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM__refuse(failed);
        int n = 0;
        tag_t* targets = nullptr;
        if (!root_task_targets(*task, &n, &targets)) return EPM__refuse(failed);
        const SmFree freeTargets(targets);

        for (int i = 0; i < n; ++i) {
            POMObject* loaded = nullptr;
            if (!epm_itk::load_any(targets[i], loaded).ok()) return EPM__refuse(failed);
            const auto* object = dynamic_cast<const ZelkWSO*>(loaded);
            if (object == nullptr || !object->areYouA("ZelkItemRevP")) continue;
            if (!revision_passes(targets[i], noteTypes.c_str())) return EPM_nogo;
        }
        return EPM_go;
    });
}
