#pragma once
// Shared by the source files of the epmaction unit only.

#include <string>

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmaction.h"

namespace epm_action {

// A method journalled as "EPMAction::<method>" with its own inputs and outputs; the
// return value is 0, or the code of the failure (never 0 for a failed call).
class ActionJournal : public EPMMethodJournal {
public:
    explicit ActionJournal(const char* method) : EPMMethodJournal("EPMAction", method) {}
};

// Stores 33001 at severity 3 and gives NOT_OK.
[[nodiscard]] status_t internal_error();

}  // namespace epm_action
