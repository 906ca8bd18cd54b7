#pragma once
// The application core's forms of the error stack (EMH_). They read and change the same
// process-wide stack as the ERROR_store functions of libbaseclasses.

// Push. Each returns the code it stored.
int EMH_store_error(int severity, int code);
int EMH_store_error_s1(int severity, int code, const char* t1);
int EMH_store_error_s2(int severity, int code, const char* t1, const char* t2);
int EMH_store_error_s3(int severity, int code, const char* t1, const char* t2, const char* t3);
int EMH_store_error_s4(int severity, int code, const char* t1, const char* t2, const char* t3,
                       const char* t4);
int EMH_store_error_s5(int severity, int code, const char* t1, const char* t2, const char* t3,
                       const char* t4, const char* t5);
// Pushes an entry that starts a chain of related errors.
int EMH_store_initial_error(int severity, int code, const char* t1 = nullptr, const char* t2 = nullptr,
                            const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr,
                            const char* t6 = nullptr, const char* t7 = nullptr);
// Pushes the code at severity 3.
int EMH_move_to_error_stack(int code);

// Read. The arrays are the stack's, oldest first, valid until the stack next changes;
// texts[i] is the first text of entry i, or null. Returns 0.
// Fault switch "EMH_ask_errors": the call stores and returns the code, with a count of 0
// and null arrays.
int EMH_ask_errors(int* n, const int** severities, const int** codes, const char*** texts);
// The top code, 0 when the stack is empty. Returns 0.
int EMH_ask_last_error(int* code);

// Clear. EMH_clear_errors is ERROR_store_clear (down to the innermost protect mark);
// EMH_clear_last_error removes the most recent entry with that code. Both return 0.
int EMH_clear_errors();
int EMH_clear_last_error(int code);
// The protect-mark pair: the same marks as ERROR_store__set_protect_mark and
// ERROR_store_clear_protect_mark. Both return 0.
int EMH_set_protect_mark();
int EMH_set_protect_mark(int* mark);
int EMH_clear_protect_mark();
int EMH_clear_protect_mark(int mark);

// The text of an error number as a new SM text (freed with SM_free): the catalogue
// text, its %1..%7 filled from the most recent stack entry with that code (empty when
// there is none), or "error <code>" when the catalogue has no text. Returns 0, or
// stores and returns 1023 when the text cannot be allocated (the output is then null).
int EMH_ask_error_text(int code, char** text);

// The suite code for a code of an operating-system service (SS_create_process): the
// stand-in's OS services store suite codes already, so a code the catalogue knows is
// given back as it is; 0 stays 0; any other number (a raw system error) gives 990013.
int EMH_get_err_code(int os_code);
