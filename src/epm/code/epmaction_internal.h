#pragma once
// Shared by the source files of the epmaction unit only.

#include <string>

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmaction.h"
#include "platform/libstoreclasses/journal_class.h"

namespace epm_action {

// The journal module of the engine's methods.
inline constexpr int kJournalModule = 12;

// A method journalled as "EPMAction::<method>" with its own inputs and outputs; the
// return value is 0, or the code of the failure (never 0 for a failed call).
class ActionJournal {
public:
    explicit ActionJournal(const char* method) : journal_(kJournalModule, (std::string("EPMAction::") + method).c_str()) {}

    Journal* operator->() { return &journal_; }
    [[nodiscard]] status_t finish(status_t result) {
        journal_.returnValue(scope_.resultCode(result));
        return result;
    }

private:
    EPMFailureScope scope_;
    Journal journal_;
};

// Stores 33001 at severity 3 and gives NOT_OK.
[[nodiscard]] status_t internal_error();

// Destroys a member object (handler or rule), taking the lock its destroy needs when the
// member is not new and not locked yet; after a failure that lock is released again.
[[nodiscard]] status_t destroy_member(POMObject& member);

}  // namespace epm_action
