#pragma once
// Site customisation exits. Each returns 0 or a code it has stored.

#include "platform/libcustomhooks/handler_records.h"

// A fresh file name "<base>_<ext1>_<n>.<ext2>" that no file in the platform's file
// directory has yet (new SM text), always one path component: a "/" of the parts
// becomes "_". The flag is reserved (0).
int USER_new_file_name(const char* base, const char* ext1, const char* ext2, int flag, char** name);
// The type and value a site gives a data token (new SM texts). A token seeded through the
// control API (set_data_value) keeps its seeded answer; any other token holding a ":" is
// split at the first ":" into type and value; a lone "$KEYWORD" comes back as the type
// with an empty value; any other token gives both "".
int EPM__ask_data_type_and_value(const char* token, char** type, char** value);
// Cuts `text` at every occurrence of the whole `separator` text, each part without its
// surrounding blanks and empty parts kept (an empty separator leaves one part). `count`
// and a new array of new texts (SM, freed by the caller); a null text gives 0 parts.
int EPM__parse_string(const char* text, const char* separator, int* count, char*** tokens);
// The site's change-notice exit, handed a notice message by value. This site sends nothing
// itself: the message, with copies of its argument texts, goes to the recorder
// (platform::control::cr_notices), since the caller keeps and frees the argument list.
// Fault switch "CR_notify" makes it fail with nothing recorded.
int CR_notify(EPM_action_message_s message);

// The site's judgement of a validation result that did not pass on its own: the result's
// second text and its number; the exit sets `passed` (this site: as the control API says,
// no by default; every question recorded). Fault switch "USER_evaluate_compound_result".
int USER_evaluate_compound_result(const char* text, int number, bool* passed);

namespace platform::customhooks {
void reset();
}  // namespace platform::customhooks
