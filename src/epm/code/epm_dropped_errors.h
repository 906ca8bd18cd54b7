#pragma once
// Steps whose stored errors are no news to the caller: a question whose "no" is an
// answer, a tidy-up after a failure that is already reported, a step nobody checks. Each
// runs under a protect mark of its own, so that what the caller stored before stays.
//
// What they drop is the engine's refusals only. A failure of the store (a read or a write
// the database refused, a lock another session holds, memory, a mark gone, the code of a
// transaction the store lost) stays on the stack whatever the step answered: the question
// was never answered, and the action's frame fails the action with it, whatever its caller
// made of the answer. A question that asks on purpose for one such code as its "no" (is
// the object locked by another session?) names it, and that code alone is dropped.

#include <utility>

#include "epm/code/epm_markpoint.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"

// Drops the entries stored since the stack held `depth` entries, but for the store's
// failures (EPM__stays_stored), which stay in their order; an entry whose code is
// `expected` goes too, whatever it is. 0 expects nothing.
void EPM__drop_errors_since(int depth, int expected = 0);

// Whether what was stored since the stack held `depth` entries is the code `expected`
// alone (once or more), the "no" its step answers on purpose: the end of a file read, an
// object that is gone. Those entries are dropped then. Anything else stored since
// leaves the stack as it is and answers false: the step failed for another reason, and
// its caller answers that failure.
[[nodiscard]] bool EPM__drop_expected_alone(int depth, int expected);

// Drops what was stored while it lived, unless told to keep it; the entries stored
// before it stay, and so do the store's failures stored while it lived, but `expected`.
// The mark goes on every way out.
class EPMDroppedErrors {
public:
    EPMDroppedErrors() : EPMDroppedErrors(0) {}
    // A question whose expected "no" is the store's code `expected` (a lock another
    // session holds): that code is dropped with the refusals.
    explicit EPMDroppedErrors(int expected);
    ~EPMDroppedErrors();
    EPMDroppedErrors(const EPMDroppedErrors&) = delete;
    EPMDroppedErrors& operator=(const EPMDroppedErrors&) = delete;

    // What was stored stays on the stack after all.
    void keep() { dropping_ = false; }
    // The store's failure stored while it lived (still on the stack, and kept through the
    // drop), or 0: a question asks it to fail with the store's code rather than answer
    // "no".
    [[nodiscard]] int storeFailure() const { return EPM__store_failure_since(depth_, expected_); }

private:
    int mark_ = 0;
    int depth_ = 0;
    int expected_ = 0;
    bool dropping_ = true;
};

namespace epm_dropped {
inline bool succeeded(int code) { return code == 0; }
inline bool succeeded(bool ok) { return ok; }
inline bool succeeded(status_t result) { return result.ok(); }
}  // namespace epm_dropped

// Runs `step` and drops whatever refusals it stored; answers what the step answers.
template <class Step>
auto EPM__quietly(Step&& step) {
    const EPMDroppedErrors dropped;
    return std::forward<Step>(step)();
}

// Runs `step` (answering an int code, a bool or a status_t) and drops the refusals it
// stored only when it failed: the notes of a step that succeeded stay. Answers what the
// step answers.
template <class Step>
auto EPM__quietly_on_failure(Step&& step) {
    EPMDroppedErrors dropped;
    auto result = std::forward<Step>(step)();
    if (epm_dropped::succeeded(result)) dropped.keep();
    return result;
}

// Runs `step` (answering an int code) and takes `answer` as 0 with what the step stored
// dropped: a question whose "not there" is an answer, such as a preference the site may
// leave undefined, or a lock another session holds when that is what is asked. Any other
// failure stays stored and is answered; so does a failure of the store met on the way to
// `answer`.
template <class Step>
int EPM__forgiving(int answer, Step&& step) {
    EPMDroppedErrors dropped(answer);
    const int code = std::forward<Step>(step)();
    if (code != answer) {
        dropped.keep();
        return code;
    }
    if (const int failed = dropped.storeFailure()) return failed;
    return 0;
}
