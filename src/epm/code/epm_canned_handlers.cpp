// Deferred errors and the benign-error filter shared by the site-command handlers and the
// rule programs read from lists of values, and the check of a guarded call that turns a
// failure into a deferred error (see epm_canned_handlers.h).

#include "epm/code/epm_canned_handlers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"

// Collects the failures of a handler run and puts them on the error stack when the run ends. A
// failed call reaches check_call, which either clears the status because a benign code is on the
// stack, or passes a message through defer_handler_error and defer_error_to into the process-wide
// list. Whoever gets true from claim_deferred_errors must later call replay_deferred_errors, which
// drops the claim and empties the list in order. Records belong to their list until a replay or a
// discard frees them.
ptr_vector* deferred_errors = nullptr;
int deferred_errors_owned = 0;

namespace {

// Equals both the slots of EPM_deferred_error_s::strings and the widest EMH_store_error_s5 call,
// so all three have to change together.
constexpr int kMaxStrings = 5;
constexpr int kListSlots = 10;

// Visits all five slots whatever n_strings says, so each must hold a copy or null before a record
// gets here.
void free_record(EPM_deferred_error_s* record) {
    for (char* text : record->strings) SM_free(text);
    SM_free(record);
}

void store(const EPM_deferred_error_s& r) {
    char* const* s = r.strings;
    // make_deferred_error keeps the count within 0 to 5, so the default case means exactly five
    // strings.
    switch (r.n_strings) {
        case 0: EMH_store_error(r.severity, r.error_code); break;
        case 1: EMH_store_error_s1(r.severity, r.error_code, s[0]); break;
        case 2: EMH_store_error_s2(r.severity, r.error_code, s[0], s[1]); break;
        case 3: EMH_store_error_s3(r.severity, r.error_code, s[0], s[1], s[2]); break;
        case 4: EMH_store_error_s4(r.severity, r.error_code, s[0], s[1], s[2], s[3]); break;
        default: EMH_store_error_s5(r.severity, r.error_code, s[0], s[1], s[2], s[3], s[4]); break;
    }
}

// A record that cannot be kept for want of memory: what failed is still on the error
// stack, and when nothing is there 33001 stands for it, so that the failure is not lost
// with its record.
void note_lost_record() {
    int n = 0;
    const int* severities = nullptr;
    const int* codes = nullptr;
    const char** texts = nullptr;
    if (EMH_ask_errors(&n, &severities, &codes, &texts) == 0 && n > 0) return;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

}  // namespace

EPM_deferred_error_s* make_deferred_error(int severity, int error_code, int n_strings, const char* const* strings) {
    if (n_strings < 0 || strings == nullptr) n_strings = 0;
    // Extra strings are dropped, not refused: a count of 7 keeps the first five.
    if (n_strings > kMaxStrings) n_strings = kMaxStrings;
    auto* record = static_cast<EPM_deferred_error_s*>(SM_alloc_persistent(sizeof(EPM_deferred_error_s)));
    if (record == nullptr) return nullptr;
    record->severity = severity;
    record->error_code = error_code;
    record->n_strings = n_strings;
    bool copied = true;
    for (int i = 0; i < kMaxStrings; ++i) {
        // A null text inside the count is kept as "", so {"label", null} with a count of 2 gives
        // "label", "" and three null slots.
        record->strings[i] = i < n_strings ? SM_string_copy_persistent(strings[i] != nullptr ? strings[i] : "") : nullptr;
        // The loop goes on after a failed copy, because free_record reads every slot and the later
        // ones would otherwise be uninitialised.
        copied = copied && (i >= n_strings || record->strings[i] != nullptr);
    }
    // A record missing one of its strings would be replayed as another error.
    if (!copied) {
        free_record(record);
        return nullptr;
    }
    return record;
}

void defer_error_to(ptr_vector** list, int severity, int error_code, int n_strings, const char* const* strings) {
    EPM_deferred_error_s* record = make_deferred_error(severity, error_code, n_strings, strings);
    if (record == nullptr) {
        note_lost_record();
        return;
    }
    if (*list == nullptr) *list = vector_new(kListSlots, kListSlots);
    // The result goes into a separate pointer, so a failed add leaves *list with the records it
    // already had.
    ptr_vector* grown = *list != nullptr ? vector_add(*list, record) : nullptr;
    if (grown == nullptr) {
        free_record(record);
        note_lost_record();
        return;
    }
    *list = grown;
}

void defer_error(int severity, int error_code, int n_strings, ...) {
    const char* strings[kMaxStrings] = {};
    // Cut before the arguments are read, since strings has only five places; a negative count
    // reads none.
    if (n_strings > kMaxStrings) n_strings = kMaxStrings;
    va_list args;
    va_start(args, n_strings);
    for (int i = 0; i < n_strings; ++i) strings[i] = va_arg(args, const char*);
    va_end(args);
    defer_error_to(&deferred_errors, severity, error_code, n_strings, strings);
}

bool claim_deferred_errors() {
    if (deferred_errors_owned != 0) return false;
    deferred_errors_owned = 1;
    return true;
}

void replay_deferred_error_list(ptr_vector** list) {
    if (*list == nullptr) return;
    for (int i = 0; i < vector_count(*list); ++i) {
        auto* record = static_cast<EPM_deferred_error_s*>(vector_at(*list, i));
        store(*record);
        free_record(record);
    }
    vector_free(*list);
    *list = nullptr;
}

void discard_deferred_error_list(ptr_vector** list) {
    if (*list == nullptr) return;
    for (int i = 0; i < vector_count(*list); ++i) free_record(static_cast<EPM_deferred_error_s*>(vector_at(*list, i)));
    vector_free(*list);
    *list = nullptr;
}

// Call this only with the claim in hand: it clears the flag unconditionally, so a nested run
// calling it would empty the list of the run that still owns it.
void replay_deferred_errors() {
    deferred_errors_owned = 0;
    replay_deferred_error_list(&deferred_errors);
}

namespace {

// The first benign code on the error stack (7028 or 515177), 0 when there is none or the
// stack cannot be read.
int benign_code_on_stack() {
    int n = 0;
    const int* severities = nullptr;
    const int* codes = nullptr;
    const char** texts = nullptr;
    if (EMH_ask_errors(&n, &severities, &codes, &texts) != 0 || codes == nullptr) return 0;
    // The whole stack counts, not just the code being judged: a status of 33020 with 7028 beneath
    // it is still forgiven.
    for (int i = 0; i < n; ++i)
        if (codes[i] == 7028 || codes[i] == 515177) return codes[i];
    return 0;
}

}  // namespace

void ignore_benign_errors(int* status) {
    if (status == nullptr || *status == 0) return;
    if (benign_code_on_stack() != 0) *status = 0;
}

// ---- checked calls ----

void format_handler_label(EPMHandlerLabel& label, const char* format, ...) {
    // The label is a reference to an array, so sizeof gives its 256 bytes and not a pointer's
    // size; a 300-character result keeps 255.
    va_list args;
    va_start(args, format);
    // vsnprintf cuts at the bound and always terminates.
    if (std::vsnprintf(label, sizeof label, format, args) < 0) label[0] = '\0';
    va_end(args);
}

std::string format_handler_text_v(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy of its own.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own: ": error 5" measures
    // 9, and the bound is 10.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string format_handler_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_handler_text_v(format, args);
    va_end(args);
    return text;
}

void trace_handler_run_v(int debug, const char* format, va_list args) {
    if (debug == 0) return;
    // Passed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    ERROR_lprintf("%s", format_handler_text_v(format, args).c_str());
}

const char* handler_source_file(const std::source_location& where) {
    // The text a site sees must not depend on where the library was built.
    const char* path = where.file_name();
    const char* slash = std::strrchr(path, '/');
    // The answer points into the location's own text, so there is nothing to free; a path without
    // "/" is answered whole.
    return slash != nullptr ? slash + 1 : path;
}

void check_call(int* status, const char* label, int debug, std::source_location where) {
    if (*status == 0) return;
    const int code = *status;
    const char* file = handler_source_file(where);
    const int line = static_cast<int>(where.line());
    char* text = nullptr;
    (void)EMH_ask_error_text(code, &text);
    // Without an error text the message simply ends after its last colon.
    const char* shown = text != nullptr ? text : "";
    if (debug != 0) {
        ERROR_lprintf("%s: Error %d: %s\n", label, code, shown);
        ERROR_lprintf("%s: Error: Line %d in %s\n", label, line, file);
    }
    // The code logged is the one found on the stack, which may differ from the failed call's, and
    // the line is written even with debug off.
    if (const int benign = benign_code_on_stack(); benign != 0) {
        ERROR_lprintf("%s: Ignoring Error %d\n", label, benign);
        *status = 0;
    } else {
        // The status stays non-zero on this branch, so guarded_call skips the run's later calls.
        // The local message may go out of scope afterwards because the record holds copies.
        const std::string message = format_handler_text(": error %d in %s, line %d: %s", code, file, line, shown);
        defer_handler_error(label, debug, kHandlerStepFailed, {label, message.c_str()}, where);
    }
    // Freed last, as shown points into it.
    SM_free(text);
}

void defer_handler_error(const char* label, int debug, int code, std::initializer_list<const char*> strings,
                         std::source_location where) {
    defer_handler_error(label, debug, 3, code, static_cast<int>(strings.size()), strings.begin(), where);
}

void defer_handler_error(const char* label, int debug, int severity, int code, int n, const char* const* strings,
                         std::source_location where) {
    // Deferred before the debug test, so tracing never decides whether an error is kept.
    defer_error_to(&deferred_errors, severity, code, n, strings);
    if (debug == 0) return;
    ERROR_lprintf("%s: storing error %d:", label, code);
    for (int i = 0; i < n; ++i) ERROR_lprintf(" >%s<", strings[i] != nullptr ? strings[i] : "");
    ERROR_lprintf(": Line %d in %s\n", static_cast<int>(where.line()), handler_source_file(where));
}
