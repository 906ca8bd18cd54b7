// What the site-command result clauses have done on their behalf: release status changes
// of a process, occurrence notes, mail to a list of users and default variant conditions.
// Each checks its calls under the label it is given (check_call), so that a failure is
// deferred as the label's step failure before its code is answered. A clause makes each
// call only while nothing failed before it; a loop over its input still runs to its end,
// making no call.

#include <cstring>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_site_scope.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/releasestatus_itk.h"
#include "epm/include/rlm.h"
#include "platform/libadmin/sa.h"
#include "platform/libassembly/assembly.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libvariantcheck/kmx.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"

namespace {

// The statuses of the list that carry `name`, every one of them; after a failure the
// names are no longer read.
template <class Each>
void for_each_named(int* status, const char* label, int debug, int count, const tag_t* statuses, const char* name,
                    Each&& each) {
    for (int i = 0; i < count; ++i) {
        char type[33] = "";
        guarded_call(status, label, debug, [&] { return CR_ask_release_status_type(statuses[i], type); });
        if (*status == 0 && std::strcmp(type, name) == 0) each(statuses[i]);
    }
}

// A copy of the text by `copy` (an SM allocator) into *out: 0, or when the heap gives
// none the failure's code, 33001 stored when nothing else was.
int copy_text(char* (*copy)(const char*), const char* text, char** out) {
    const int depth = EPM__error_depth();
    *out = copy(text);
    return *out != nullptr ? 0 : EPM__failure_code(depth);
}

// The objects a clause is given by name or tag string: `lookups` finds them and answers
// the code of its last lookup, cleared when a benign code is on the stack. A text that
// names nothing is the command's mistake, answered as kHandlerBadInput with what the
// lookups stored of it dropped; a failure of the store itself always stays.
template <class Lookups>
int find_clause_objects(std::initializer_list<const tag_t*> found, Lookups&& lookups) {
    EPMDroppedErrors dropped;
    const int depth = EPM__error_depth();
    int status = lookups();
    ignore_benign_errors(&status);
    bool all = true;
    for (const tag_t* object : found) all = all && *object != 0;
    if (all || EPM__store_failure_since(depth) != 0) dropped.keep();
    return all ? status : kHandlerBadInput;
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

constexpr const char* kDefaultConditionPreference = "KMX_default_variant_condition";
// The scope the default condition is read at: the user's own layer.
constexpr int kDefaultConditionScope = 1;

}  // namespace

char* trim_blanks(char* text) {
    if (text == nullptr || *text == '\0') return text;
    char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) *--end = '\0';
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

int change_release_status(int debug, const char* label, tag_t job, int count, const tag_t* statuses,
                          const char* oldName, const char* newName) {
    if (job == 0 || (count > 0 && statuses == nullptr) || oldName == nullptr || newName == nullptr)
        return kHandlerBadInput;
    // All or nothing: a status that could not be added is not kept, saved or attached as
    // far as it got, and a rename or removal that failed for one status of the name takes
    // back what it did to the others.
    EPMMarkpoint mark;
    int status = 0;
    guarded_call(&status, label, debug, [&] { return mark.place(); });
    if (*newName == '\0' && *oldName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return CR_remove_release_status(job, named); });
        });
    } else if (*newName != '\0' && *oldName == '\0') {
        // One new status, however many the process holds: the list names what to rename
        // or remove, not how often to add.
        tag_t created = 0;
        guarded_call(&status, label, debug, [&] { return CR_create_release_status(newName, &created); });
        guarded_call(&status, label, debug, [&] { return AOM_save(created); });
        guarded_call(&status, label, debug, [&] { return CR_add_release_status(job, created); });
    } else if (*newName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return AOM_lock(named); });
            if (status != 0) return;
            guarded_call(&status, label, debug, [&] { return CR_set_release_status_type(named, newName); });
            guarded_call(&status, label, debug, [&] { return AOM_save(named); });
            // A status locked here is never left locked: after a failure it is read
            // again, its unsaved name dropped, and the failure stays the answer.
            if (status != 0) {
                (void)AOM_refresh(named, 0);
                return;
            }
            guarded_call(&status, label, debug, [&] { return AOM_refresh(named, 0); });
        });
    }
    guarded_call(&status, label, debug, [&] { return mark.keep(); });
    return status;
}

int mail_to_recipients(int debug, const char* label, const char* recipients, tag_t envelope) {
    if (envelope == 0 || recipients == nullptr) return 0;
    int status = 0;
    char* copy = nullptr;
    guarded_call(&status, label, debug, [&] { return copy_text(SM_string_copy, recipients, &copy); });
    char* rest = nullptr;
    for (char* id = copy != nullptr ? strtok_r(copy, ", ", &rest) : nullptr; id != nullptr;
         id = strtok_r(nullptr, ", ", &rest)) {
        if (debug != 0) ERROR_lprintf("processing recipient %s\n", id);
        // An id that names no user is passed over: the others still get the mail.
        tag_t user = 0;
        guarded_call(&status, label, debug, [&] { return SA_find_user(id, &user); });
        if (user != 0) guarded_call(&status, label, debug, [&] { return MAIL_add_envelope_receiver(envelope, user); });
    }
    SM_free(copy);
    // All or nothing: a recipient that failed keeps the mail from everyone.
    guarded_call(&status, label, debug, [&] { return MAIL_send_envelope(envelope); });
    return status;
}

int set_occurrence_note(int debug, const char* label, const char* viewRevisionText, const char* occurrenceText,
                        const char* typeName, const char* noteText) {
    if (viewRevisionText == nullptr || occurrenceText == nullptr || typeName == nullptr || noteText == nullptr)
        return kHandlerBadInput;
    tag_t type = 0;
    tag_t viewRevision = 0;
    tag_t occurrence = 0;
    int status = find_clause_objects({&type, &viewRevision, &occurrence}, [&] {
        (void)PS_find_note_type(typeName, &type);
        (void)POM_string_to_tag(viewRevisionText, &viewRevision);
        return POM_string_to_tag(occurrenceText, &occurrence);
    });
    if (status != 0) return status;

    char* copy = nullptr;
    guarded_call(&status, label, debug, [&] { return copy_text(SM_string_copy_persistent, noteText, &copy); });
    if (status != 0) return status;
    char* text = trim_blanks(copy);
    if (std::strlen(text) > kNoteTextSize) text[kNoteTextSize] = '\0';

    char* current = nullptr;
    status = PS_ask_occurrence_note_text(viewRevision, occurrence, type, &current);
    ignore_benign_errors(&status);
    const auto set = [&] {
        guarded_call(&status, label, debug,
                     [&] { return PS_set_occurrence_note_text(viewRevision, occurrence, type, text); });
    };
    if (status == kNoOccurrenceNote) {
        // No note of the type is an answer, not a failure: it leaves nothing stored.
        status = 0;
        guarded_call(&status, label, debug, [&] { return EMH_clear_last_error(kNoOccurrenceNote); });
        if (status == 0 && *text != '\0') {
            if (debug != 0) ERROR_lprintf("%s: OccurrenceNoteType %s will be set to \"%s\"\n", label, typeName, text);
            set();
        }
    } else if (status == 0) {
        const char* held = current != nullptr ? current : "";
        if (*text == '\0') {
            if (debug != 0)
                ERROR_lprintf("%s: Warning: OccurrenceNoteType %s=\"%s\" will be deleted\n", label, typeName, held);
            guarded_call(&status, label, debug,
                         [&] { return PS_delete_occurrence_note(viewRevision, occurrence, type); });
        } else if (std::strcmp(text, held) != 0) {
            if (debug != 0)
                ERROR_lprintf("%s: Warning: OccurrenceNoteType %s=\"%s\" will be set to \"%s\"\n", label, typeName,
                              held, text);
            set();
        }
    }
    SM_free(current);
    SM_free(copy);
    return status;
}

int set_default_variant_condition(int debug, const char* label, const char* viewRevisionText,
                                  const char* occurrenceText, const char* condition, const char* delimiters) {
    int status = 0;
    char* preferred = nullptr;
    if (condition == nullptr) {
        guarded_call(&status, label, debug, [] { return PREF_initialize(); });
        {
            // The user's own default; the caller's search scope is back after the read.
            const EPMSiteScope scope(kDefaultConditionScope);
            guarded_call(&status, label, debug, [&] { return scope.code(); });
            guarded_call(&status, label, debug,
                         [&] { return ask_optional_preference(kDefaultConditionPreference, &preferred); });
        }
        if (status != 0 || preferred == nullptr || *preferred == '\0') {
            SM_free(preferred);
            return refuse_variant_condition(debug, label, "Variant condition not specified");
        }
        condition = preferred;
    }
    char* copy = nullptr;
    guarded_call(&status, label, debug, [&] { return copy_text(SM_string_copy, condition, &copy); });
    SM_free(preferred);
    if (status != 0) return status;

    // Item id, option and value; empty fields are skipped and a fourth is ignored.
    const char* fields[3] = {};
    char* rest = nullptr;
    char* from = copy;
    for (const char*& field : fields) {
        field = strtok_r(from, delimiters != nullptr ? delimiters : ":", &rest);
        from = nullptr;
        if (field == nullptr) break;
    }
    tag_t item = 0;
    if (fields[0] != nullptr) guarded_call(&status, label, debug, [&] { return ITEM_find_item(fields[0], &item); });
    if (item == 0 || fields[2] == nullptr) {
        SM_free(copy);
        return refuse_variant_condition(debug, label, "Invalid variant condition specified");
    }

    tag_t viewRevision = 0;
    tag_t occurrence = 0;
    if (viewRevisionText == nullptr || occurrenceText == nullptr) status = kHandlerBadInput;
    else
        status = find_clause_objects({&viewRevision, &occurrence}, [&] {
            (void)POM_string_to_tag(viewRevisionText, &viewRevision);
            return POM_string_to_tag(occurrenceText, &occurrence);
        });
    if (status != 0) {
        SM_free(copy);
        return status;
    }

#if !WF_RELEASE9
    // The login may not own the structure it changes for the site's command.
    EPMBypassPrivilege privilege;
    guarded_call(&status, label, debug, [&] { return privilege.grantCode(); });
#endif
    char* data = nullptr;
    guarded_call(&status, label, debug, [&] { return KMX_set_option_values(fields[0], fields[1], fields[2], &data); });
    // Both locked, both saved, both given back; after a failure a lock taken here is given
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
#if !WF_RELEASE9
    if (privilege.granted()) {
        // Taking the privilege leaves the session as no application of its own: the access
        // module of the release levels is its application again before the privilege goes
        // back. A refusal stays stored (the call stores it) and changes no result.
        (void)RLM_init_module();
        (void)POM_identify_application(RLM::applicationId, RLM::applicationCode, 1);
    }
    // Given back whatever failed; a privilege that cannot be given back is a failure of
    // its own when nothing failed before.
    const int revoked = privilege.release();
    if (status == 0 && revoked != 0) {
        status = revoked;
        check_call(&status, label, debug, std::source_location::current());
    }
#endif
    SM_free(copy);
    return status;
}
