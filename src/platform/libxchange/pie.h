#pragma once
// Export sessions of the XML exchange format: transfer modes (stored objects of the
// class "TransferMode", deleted by their user with AOM_delete, each with a context string
// and the objects that configure it), and sessions that write the exported objects to a
// file under a mode, a revision rule and name-value pairs of information, with the record
// of every export (platform::control::exports). A session without a mode of its own uses
// the library's default mode, which answers to no name and no context and has no
// configuration objects. Each function returns 0 or a code it has stored.
//
// Fault switches (platform::control::fail_next_calls): "PIE_find_transfer_mode",
// "PIE_create_session", "PIE_session_set_file", "PIE_session_set_transfer_mode",
// "PIE_session_add_info" and "PIE_session_export_objects" fail the call of that name with
// the armed code, stored.

#include "platform/libbaseclasses/tag_t.h"

// A mode's context string holds at most this many characters.
inline constexpr int PIE_context_string_size_c = 240;

int PIE_create_transfer_mode_instance(const char* name, const char* description, const char* context,
                                      tag_t* mode);
// The stored modes whose name is `name`; with a null or empty name, those whose context
// string is `context` (a null or empty context finds none). Oldest first; a new SM array
// (null when none).
int PIE_find_transfer_mode(const char* name, const char* context, int* n, tag_t** modes);
// The mode's context string, copied with a bound and always terminated.
int PIE_transfer_mode_get_context_string(tag_t mode, char context[PIE_context_string_size_c + 1]);
// The objects that configure the mode, in their order; a new SM array (null when none).
int PIE_transfer_mode_get_config_objs(tag_t mode, int* n, tag_t** objects);

int PIE_create_session(tag_t* session);
int PIE_delete_session(tag_t session);
int PIE_session_set_file(tag_t session, const char* path);
int PIE_session_set_transfer_mode(tag_t session, tag_t mode);
// The session's mode, or the default mode when it was given none.
int PIE_session_ask_transfer_mode(tag_t session, tag_t* mode);
// The revision rule the written file names (0: none).
int PIE_session_set_revision_rule(tag_t session, tag_t rule);
// Adds name-value pairs of information, after those added before.
int PIE_session_add_info(tag_t session, int n, const char* const* names, const char* const* values);
// Writes the mode, the rule, the information and the objects (their uids, in order; a
// BOM line as the uid of its revision) to the session's file as XML, every text escaped,
// and records the export.
int PIE_session_export_objects(tag_t session, int n, const tag_t* objects);

namespace platform::xchange {
void reset();
}  // namespace platform::xchange
