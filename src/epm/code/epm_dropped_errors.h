#pragma once
// Steps whose stored errors are no news to the caller: a question whose "no" is an
// answer, a tidy-up after a failure that is already reported, a step nobody checks. Each
// runs under a protect mark of its own, so that what the caller stored before stays.

#include <utility>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"

// Drops what was stored while it lived, unless told to keep it; the entries stored
// before it stay. The mark goes on every way out.
class EPMDroppedErrors {
public:
    EPMDroppedErrors() { (void)ERROR_store__set_protect_mark(&mark_, __FILE__, __LINE__); }
    ~EPMDroppedErrors() {
        if (dropping_) ERROR_store_clear();
        ERROR_store_clear_protect_mark(mark_);
    }
    EPMDroppedErrors(const EPMDroppedErrors&) = delete;
    EPMDroppedErrors& operator=(const EPMDroppedErrors&) = delete;

    // What was stored stays on the stack after all.
    void keep() { dropping_ = false; }

private:
    int mark_ = 0;
    bool dropping_ = true;
};

namespace epm_dropped {
inline bool succeeded(int code) { return code == 0; }
inline bool succeeded(bool ok) { return ok; }
inline bool succeeded(status_t result) { return result.ok(); }
}  // namespace epm_dropped

// Runs `step` and drops whatever it stored; answers what the step answers.
template <class Step>
auto EPM__quietly(Step&& step) {
    const EPMDroppedErrors dropped;
    return std::forward<Step>(step)();
}

// Runs `step` (answering an int code, a bool or a status_t) and drops what it stored
// only when it failed: the notes of a step that succeeded stay. Answers what the step
// answers.
template <class Step>
auto EPM__quietly_on_failure(Step&& step) {
    EPMDroppedErrors dropped;
    auto result = std::forward<Step>(step)();
    if (epm_dropped::succeeded(result)) dropped.keep();
    return result;
}

// Runs `step` (answering an int code) and takes `answer` as 0 with what the step stored
// dropped: a question whose "not there" is an answer, such as a preference the site may
// leave undefined. Any other failure stays stored and is answered.
template <class Step>
int EPM__forgiving(int answer, Step&& step) {
    EPMDroppedErrors dropped;
    const int code = std::forward<Step>(step)();
    if (code == answer) return 0;
    dropped.keep();
    return code;
}
