#pragma once
// Export sessions of the XML exchange format, as far as a report needs them: a transfer
// mode (a stored object, deleted by its user with AOM_delete), a session that writes the
// exported objects to a file, and the record of every export
// (platform::control::exports). Each function returns 0 or a code it has stored.

#include "platform/libbaseclasses/tag_t.h"

int PIE_create_transfer_mode_instance(const char* name, const char* description, const char* context,
                                      tag_t* mode);
int PIE_create_session(tag_t* session);
int PIE_delete_session(tag_t session);
int PIE_session_set_file(tag_t session, const char* path);
int PIE_session_set_transfer_mode(tag_t session, tag_t mode);
// Writes the objects (their uids, in order) to the session's file as XML and records the export.
int PIE_session_export_objects(tag_t session, int n, const tag_t* objects);

namespace platform::xchange {
void reset();
}  // namespace platform::xchange
