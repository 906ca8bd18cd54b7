#pragma once
// Routines of the earlier release's built-in handlers: the recipient section that ends
// its notification mail (an underlined heading, one recipient per line), the display
// text of a user, and the released revisions among collected components. Not exported.

#include <string>

#include "epm/include/epmtask.h"
#include "platform/libstoreclasses/taglist.h"

// The user's "name (id)" text, a new SM text the caller frees, in `text`; null when the
// user search fails or finds nobody. 0, the search's code, or the load's code when a
// user found cannot be loaded (33001 when the load stored none).
int user_name_and_id(const char* userId, char** text);

// Appends one line per recipient to the mail body: with the settings' external-mail flag
// the recipient texts as they are, else the "name (id)" text of each user id (an id
// that finds no user is left out). Every recipient is visited; 0 or the first failing
// search's code.
int write_mail_recipients(std::string& body, int count, const char* const* recipients, mail_attributes_s settings);

// "\n", one "-" per byte of the heading, "\n": a new SM text of the heading's length
// plus three bytes, the caller's. Null when memory is short.
char* underline_text(const char* heading);

// The revisions of `revisions` that carry any release status, appended to `released` in
// their order. Every revision is asked; 0 or the first failing question's code.
int collect_released_revisions(const TagList& revisions, TagList& released);
