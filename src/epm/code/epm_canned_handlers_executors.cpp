// What the site-command result clauses have done on their behalf: release status changes
// of a process, occurrence notes, mail to a list of users and default variant conditions.
// Each checks its calls under the label it is given (check_call), so that a failure is
// deferred as the label's step failure before its code is answered.

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_site_scope.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/releasestatus_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libassembly/assembly.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libvariantcheck/kmx.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"

namespace {

// The statuses of the list that carry `name`.
template <class Each>
void for_each_named(int* status, const char* label, int debug, int count, const tag_t* statuses, const char* name,
                    Each&& each) {
    for (int i = 0; i < count && *status == 0; ++i) {
        char type[33] = "";
        guarded_call(status, label, debug, [&] { return CR_ask_release_status_type(statuses[i], type); });
        if (*status == 0 && std::strcmp(type, name) == 0) each(statuses[i]);
    }
}

// The object of a tag string; 0 for a text that names none. A text that names nothing is
// bad input, which the caller answers: what the conversion stored is dropped.
tag_t object_of_text(const char* text) {
    tag_t object = 0;
    if (EPM__quietly_on_failure([&] { return POM_string_to_tag(text, &object); }) != 0) return 0;
    return object;
}

// The text without the blanks and tabs at its ends.
std::string trimmed(const char* text) {
    const std::string whole = text;
    const std::size_t first = whole.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return whole.substr(first, whole.find_last_not_of(" \t") - first + 1);
}

// An occurrence note holds at most this many characters.
constexpr std::size_t kNoteTextSize = 160;

// A variant condition the clause cannot use: said in the system log whatever the debug
// level, deferred under the label with its 33020, and the set-default-variant mode off
// for the process's later runs.
int refuse_variant_condition(int debug, const char* label, const char* message) {
    ERROR_lprintf("%s: %s. \n", label, message);
    defer_handler_error(label, debug, kHandlerStepFailed, {label, message});
    defer_handler_error(label, debug, 3, kHandlerBadInput, 0, nullptr);
    clear_site_command_set_default_variant_mode();
    return kHandlerBadInput;
}

// The fields of a variant condition: separated by any of the delimiters, empty fields
// skipped.
std::vector<std::string> condition_fields(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> fields;
    std::size_t at = text.find_first_not_of(delimiters);
    while (at != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return fields;
}

constexpr const char* kDefaultConditionPreference = "KMX_default_variant_condition";
// The scope the default condition is read at.
constexpr int kDefaultConditionScope = 1;

}  // namespace

int change_release_status(int debug, const char* label, tag_t job, int count, const tag_t* statuses,
                          const char* oldName, const char* newName) {
    if (job == 0 || (count > 0 && statuses == nullptr) || oldName == nullptr || newName == nullptr)
        return kHandlerBadInput;
    int status = 0;
    if (*newName == '\0' && *oldName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return CR_remove_release_status(job, named); });
        });
    } else if (*newName != '\0' && *oldName == '\0') {
        tag_t created = 0;
        guarded_call(&status, label, debug, [&] { return CR_create_release_status(newName, &created); });
        guarded_call(&status, label, debug, [&] { return AOM_save(created); });
        guarded_call(&status, label, debug, [&] { return CR_add_release_status(job, created); });
    } else if (*newName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return AOM_lock(named); });
            guarded_call(&status, label, debug, [&] { return CR_set_release_status_type(named, newName); });
            guarded_call(&status, label, debug, [&] { return AOM_save(named); });
            // A lock taken is given back whatever failed after it.
            if (status != 0) (void)AOM_unlock(named);
            guarded_call(&status, label, debug, [&] { return AOM_unlock(named); });
        });
    }
    return status;
}

int mail_to_recipients(int debug, const char* label, const char* recipients, tag_t envelope) {
    if (envelope == 0 || recipients == nullptr) return 0;
    int status = 0;
    const std::string text = recipients;
    std::size_t at = 0;
    while (status == 0) {
        at = text.find_first_not_of(", ", at);
        if (at == std::string::npos) break;
        const std::size_t end = text.find_first_of(", ", at);
        const std::string id = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        if (debug != 0) ERROR_lprintf("processing recipient %s\n", id.c_str());
        tag_t user = 0;
        guarded_call(&status, label, debug, [&] { return SA_find_user(id.c_str(), &user); });
        guarded_call(&status, label, debug, [&] { return MAIL_add_envelope_receiver(envelope, user); });
    }
    guarded_call(&status, label, debug, [&] { return MAIL_send_envelope(envelope); });
    return status;
}

int set_occurrence_note(int debug, const char* label, const char* viewRevisionText, const char* occurrenceText,
                        const char* typeName, const char* noteText) {
    if (viewRevisionText == nullptr || occurrenceText == nullptr || typeName == nullptr || noteText == nullptr)
        return kHandlerBadInput;
    tag_t type = 0;
    if (const int code = PS_find_note_type(typeName, &type)) return code;
    const tag_t viewRevision = object_of_text(viewRevisionText);
    const tag_t occurrence = object_of_text(occurrenceText);
    if (type == 0 || viewRevision == 0 || occurrence == 0) return kHandlerBadInput;
    std::string text = trimmed(noteText);
    if (text.size() > kNoteTextSize) text.resize(kNoteTextSize);

    // No note of the type is an answer, not a failure: nothing of it stays stored.
    char* held = nullptr;
    int status = EPM__forgiving(kNoOccurrenceNote,
                                [&] { return PS_ask_occurrence_note_text(viewRevision, occurrence, type, &held); });
    if (status != 0) return status;
    const std::string current = held != nullptr ? held : "";
    const bool exists = held != nullptr;
    SM_free(held);
    const auto set = [&] {
        guarded_call(&status, label, debug,
                     [&] { return PS_set_occurrence_note_text(viewRevision, occurrence, type, text.c_str()); });
    };
    if (!exists) {
        if (text.empty()) return 0;
        if (debug != 0) ERROR_lprintf("%s: OccurrenceNoteType %s will be set to \"%s\"\n", label, typeName, text.c_str());
        set();
    } else if (text.empty()) {
        if (debug != 0)
            ERROR_lprintf("%s: Warning: OccurrenceNoteType %s=\"%s\" will be deleted\n", label, typeName, current.c_str());
        guarded_call(&status, label, debug, [&] { return PS_delete_occurrence_note(viewRevision, occurrence, type); });
    } else if (text != current) {
        if (debug != 0)
            ERROR_lprintf("%s: Warning: OccurrenceNoteType %s=\"%s\" will be set to \"%s\"\n", label, typeName,
                          current.c_str(), text.c_str());
        set();
    }
    return status;
}

int set_default_variant_condition(int debug, const char* label, const char* viewRevisionText,
                                  const char* occurrenceText, const char* condition, const char* delimiters) {
    int status = 0;
    std::string text = condition != nullptr ? condition : "";
    if (condition == nullptr) {
        char* value = nullptr;
        {
            const EPMSiteScope scope(kDefaultConditionScope);
            guarded_call(&status, label, debug, [&] { return scope.code(); });
            guarded_call(&status, label, debug, [&] { return ask_optional_preference(kDefaultConditionPreference, &value); });
        }
        if (value != nullptr) text = value;
        SM_free(value);
        if (status != 0 || text.empty()) return refuse_variant_condition(debug, label, "Variant condition not specified");
    }
    const std::vector<std::string> fields = condition_fields(text, delimiters != nullptr ? delimiters : ":");
    tag_t item = 0;
    if (!fields.empty()) guarded_call(&status, label, debug, [&] { return ITEM_find_item(fields[0].c_str(), &item); });
    if (fields.size() < 3 || item == 0)
        return refuse_variant_condition(debug, label, "Invalid variant condition specified");

    if (viewRevisionText == nullptr || occurrenceText == nullptr) return kHandlerBadInput;
    const tag_t viewRevision = object_of_text(viewRevisionText);
    const tag_t occurrence = object_of_text(occurrenceText);
    if (viewRevision == 0 || occurrence == 0) return kHandlerBadInput;

#if !WF_RELEASE9
    // The login may not own the structure it changes for the site's command.
    EPMBypassPrivilege privilege;
#endif
    char* data = nullptr;
    guarded_call(&status, label, debug, [&] {
        return KMX_set_option_values(fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), &data);
    });
    // Both locked, both saved, both given back; after a failure a lock taken is given
    // back and what was not saved is read again.
    const tag_t objects[] = {occurrence, viewRevision};
    int locked = 0;
    for (const tag_t object : objects) {
        guarded_call(&status, label, debug, [&] { return AOM_refresh(object, 1); });
        if (status == 0) ++locked;
    }
    guarded_call(&status, label, debug, [&] { return PS_set_variant_data(viewRevision, occurrence, data); });
    guarded_call(&status, label, debug, [&] { return BOM_update_for_variants_on_occ(viewRevision, occurrence); });
    for (const tag_t object : objects) guarded_call(&status, label, debug, [&] { return AOM_save(object); });
    if (status != 0) {
        for (int i = 0; i < locked; ++i) (void)AOM_refresh(objects[i], 0);
    }
    for (const tag_t object : objects) guarded_call(&status, label, debug, [&] { return AOM_refresh(object, 0); });
    SM_free(data);
    return status;
}
