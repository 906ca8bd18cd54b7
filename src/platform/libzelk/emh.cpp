/*
 * Forwards the EMH_ calls to the ERROR_store functions, so both families act on one stack and no
 * state is kept here. Two functions also consult the message catalogue: EMH_ask_error_text joins a
 * code's pattern with the texts of its newest stack entry, and EMH_get_err_code uses the catalogue
 * to tell known codes from raw system numbers.
 */
#include "platform/libzelk/emh.h"

#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/error_store_int.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/error_messages.h"

int EMH_store_error(int severity, int code) { return ERROR_store(severity, code); }

int EMH_store_error_s1(int severity, int code, const char* t1) { return ERROR_store(severity, code, t1); }

int EMH_store_error_s2(int severity, int code, const char* t1, const char* t2) {
    return ERROR_store(severity, code, t1, t2);
}

int EMH_store_error_s3(int severity, int code, const char* t1, const char* t2, const char* t3) {
    return ERROR_store(severity, code, t1, t2, t3);
}

int EMH_store_error_s4(int severity, int code, const char* t1, const char* t2, const char* t3,
                       const char* t4) {
    return ERROR_store(severity, code, t1, t2, t3, t4);
}

int EMH_store_error_s5(int severity, int code, const char* t1, const char* t2, const char* t3,
                       const char* t4, const char* t5) {
    return ERROR_store(severity, code, t1, t2, t3, t4, t5);
}

int EMH_store_initial_error(int severity, int code, const char* t1, const char* t2, const char* t3,
                            const char* t4, const char* t5, const char* t6, const char* t7) {
    return ERROR_store_initial_error(severity, code, t1, t2, t3, t4, t5, t6, t7);
}

int EMH_move_to_error_stack(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

int EMH_ask_errors(int* n, const int** severities, const int** codes, const char*** texts) {
    if (int code = 0; platform::faults::take("EMH_ask_errors", &code)) {
        // Nothing read: the outputs say so, and the code goes on top of the stack.
        if (n) *n = 0;
        if (severities) *severities = nullptr;
        if (codes) *codes = nullptr;
        if (texts) *texts = nullptr;
        return ERROR_store(ERROR_SEVERITY_ERROR, code);
    }
    // Received in a local of the stack's own const type, so that the one cast below is the only
    // place where constness is dropped.
    const char* const* asked = nullptr;
    ERROR_store_ask(n, severities, codes, &asked);
    // The suite declares the texts without the inner const; they stay the stack's.
    if (texts) *texts = const_cast<const char**>(asked);
    return 0;
}

int EMH_ask_last_error(int* code) {
    if (code) *code = ERROR_store_ask_last_ifail();
    return 0;
}

int EMH_clear_errors() {
    ERROR_store_clear();
    return 0;
}

int EMH_clear_last_error(int code) {
    ERROR_store_forget_last_error(code);
    return 0;
}

// The file and line passed with the mark are those of this wrapper, not of its caller.
int EMH_set_protect_mark() { return ERROR_store__set_protect_mark(__FILE__, __LINE__); }
int EMH_set_protect_mark(int* mark) { return ERROR_store__set_protect_mark(mark, __FILE__, __LINE__); }

int EMH_clear_protect_mark() {
    ERROR_store_clear_protect_mark();
    return 0;
}

int EMH_clear_protect_mark(int mark) {
    ERROR_store_clear_protect_mark(mark);
    return 0;
}

// The stack is searched first for an entry with the code, because the catalogue holds just the
// pattern and the entry holds the values for it. A null output pointer makes the call a successful
// no-op.
int EMH_ask_error_text(int code, char** text) {
    if (!text) return 0;
    *text = nullptr;
    const auto* entry = platform::error_stack::latest_with_code(code);
    // Without an entry the placeholders come out empty, but the fixed part of the message is still
    // returned.
    const std::string formatted = entry ? platform::error_messages::format(code, entry->texts.data(), entry->text_count)
                                        : platform::error_messages::format(code, nullptr, 0);
    *text = SM_string_copy(formatted.c_str());
    if (!*text) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return 0;
}

int EMH_get_err_code(int os_code) {
    // A code whose text was added at run time counts as known too, since text_of looks at added
    // texts as well as built-in ones.
    if (os_code == 0 || platform::error_messages::text_of(os_code)) return os_code;
    return platform::codes::kOsServiceError;
}
