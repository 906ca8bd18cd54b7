#pragma once
// What the units of resource lists and assignment lists share: how a step's failure is
// reported, and the relation that attaches a list to its process template.

#if !WF_RELEASE9

#include <source_location>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libsysbase/syslog.h"

namespace epm_assignment_list {

// The relation type that attaches a list to its process template (template primary,
// list secondary).
inline constexpr const char* kAttachmentRelation = "EPM_resource_attachments";

// Stores `code` at severity 3 (with `text` as its text when given), writes the note and
// fails.
inline status_t fail_with(int code, const char* note, const char* text = nullptr,
                          std::source_location where = std::source_location::current()) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code, text);
    ERROR_note(where.file_name(), static_cast<int>(where.line()), "%s", note);
    return status_t::NOT_OK;
}

// A lower layer failed: its code stays the last one, or 33001 is stored when it stored
// none since `scope` began; the note is written when given.
inline status_t layer_failed(const EPMFailureScope& scope, const char* note = nullptr,
                             std::source_location where = std::source_location::current()) {
    if (!scope.storedSince()) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    if (note != nullptr) ERROR_note(where.file_name(), static_cast<int>(where.line()), "%s", note);
    return status_t::NOT_OK;
}

}  // namespace epm_assignment_list

#endif  // !WF_RELEASE9
