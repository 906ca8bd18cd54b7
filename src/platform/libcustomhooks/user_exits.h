#pragma once
// Site customisation exits. Each returns 0 or a code it has stored.

#include "platform/libcustomhooks/handler_records.h"

// A fresh file name "<base>_<ext1>_<n>.<ext2>" that no file in the platform's file
// directory has yet (new SM text), always one path component: a "/" of the parts
// becomes "_". The flag is reserved (0).
int USER_new_file_name(const char* base, const char* ext1, const char* ext2, int flag, char** name);
// The type and value a site gives a data token (new SM texts; both "" for a token the site
// does not know). Seeded through the control API (set_data_value).
int EPM__ask_data_type_and_value(const char* token, char** type, char** value);
// The site's change-notice exit, handed a notice message by value. This site sends nothing
// itself: the message, with copies of its argument texts, goes to the recorder
// (platform::control::cr_notices), since the caller keeps and frees the argument list.
// Fault switch "CR_notify" makes it fail with nothing recorded.
int CR_notify(EPM_action_message_s message);

namespace platform::customhooks {
void reset();
}  // namespace platform::customhooks
