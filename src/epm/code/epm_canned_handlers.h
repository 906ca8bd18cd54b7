#pragma once
// Deferred errors of the site-command handlers and the rule programs that read lists of
// values: an error noted while an evaluation goes on and put on the error stack only when
// it ends, so that every violation of one run is reported together and in the order it was
// found. Internal to the engine; not exported.

#include "epm/code/ptr_vector.h"

// One deferred error. Each string is a persistent copy owned by the record; the slots at
// and after n_strings are null.
struct EPM_deferred_error_s {
    int severity;
    int error_code;
    int n_strings;  // 0 to 5
    char* strings[5];
};

// The unit's list of deferred errors, in the order of deferral: null while empty, created
// with 10 slots growing by 10 by the first deferral, freed and set back to null only by a
// replay.
extern ptr_vector* deferred_errors;
// 1 exactly while the handler that owns the replay of deferred_errors runs; a handler
// started while it is set (nested in the same process) adds records but never replays.
extern int deferred_errors_owned;

// A record with copies of the first n strings (n cut to 0..5); none when the heap is
// exhausted. Freed by a replay.
EPM_deferred_error_s* make_deferred_error(int severity, int error_code, int n_strings, const char* const* strings);

// Appends one record with up to five strings to the list, creating it when it is null.
// The list pointer is replaced by the vector that grew; a heap that runs out loses the
// record, never the list.
void defer_error_to(ptr_vector** list, int severity, int error_code, int n_strings, const char* const* strings);
// The same for the unit's list: defer_error(3, 22100, 2, "label", "message").
void defer_error(int severity, int error_code, int n_strings, ...);

// Claims the replay at a handler's entry: true (and the flag set) when no owner runs.
bool claim_deferred_errors();

// Puts every record of the list onto the error stack in list order (EMH_store_error or
// EMH_store_error_s1.._s5 by the count of strings), frees the records and the list and
// sets the list to null.
void replay_deferred_error_list(ptr_vector** list);
// Frees the records and the list without storing anything, for an evaluation that ends
// with a failure of its own before its replay; the list is set to null.
void discard_deferred_error_list(ptr_vector** list);
// The owner's replay of the unit's list as it ends: the flag cleared, then the replay.
void replay_deferred_errors();

// Clears a pending failure (a non-zero status) when 7028 or 515177 is anywhere on the
// error stack. The stack is left as it is and nothing is printed; a status of 0 or a stack
// that cannot be read leaves the status unchanged.
void ignore_benign_errors(int* status);
