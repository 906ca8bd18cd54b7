#include "epm/code/epm_markpoint.h"

#include "epm/include/epm_failure.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/heap.h"

int EPMMarkpoint::place() { return placeWith(POM_place_frame_markpoint); }

int EPMMarkpoint::placeActionFrame() { return placeWith(POM_place_action_frame_markpoint); }

int EPMMarkpoint::placeWith(int (*placeMark)(int*)) {
    if (const int code = placeMark(&mark_); code != 0) return code;
    placed_ = true;
    return 0;
}

int EPMMarkpoint::keep() {
    if (!placed_) return 0;
    // The mark is gone whatever the store answers: a forget that fails has rolled the work
    // back itself. Held on, a later rollBack would ask for a mark nobody knows, and its
    // "no such markpoint" would stand on the stack over the failure that counts.
    placed_ = false;
    return POM_forget_markpoint(mark_);
}

void EPMMarkpoint::rollBack() {
    if (!placed_) return;
    placed_ = false;
    bool changed = false;
    (void)POM_roll_to_markpoint(mark_, &changed);
}

bool EPM__is_store_failure(int code) { return platform::store::is_store_failure(code); }

bool EPM__stays_stored(int code) { return platform::store::stays_stored(code); }

int EPM__store_failure_since(int depth, int passedOver) {
    int n = 0;
    const int* codes = nullptr;
    (void)ERROR_store_ask(&n, nullptr, &codes, nullptr);
    for (int i = n - 1; i >= depth && i >= 0; --i) {
        if (codes[i] != passedOver && EPM__stays_stored(codes[i])) return codes[i];
    }
    return 0;
}

namespace {

// Where the first store failure stored since the stack held `depth` entries stands; -1 when
// there is none. First in time: an inner frame that put its cause back on top moved it
// above what was stored after it.
int first_store_failure_at(int depth) { return ERROR_store_first_stored(depth, &EPM__stays_stored); }

// The first store failure since `depth`, put back on top of what was stored after it; 0
// when there is none.
int keep_cause_on_top(int depth) {
    const int at = first_store_failure_at(depth);
    return at < 0 ? 0 : ERROR_store_keep_on_top(at);
}

}  // namespace

EPMActionTransaction::EPMActionTransaction(Kind kind)
    : kind_(kind), depth_(EPM__error_depth()), failedAllocations_(HEAP_failed_allocations()) {}

int EPMActionTransaction::open() {
    depth_ = EPM__error_depth();
    failedAllocations_ = HEAP_failed_allocations();
    const int placed = kind_ == Kind::kCascade ? mark_.placeActionFrame() : mark_.place();
    if (placed != 0) return EPM__failure_code(depth_);
    return 0;
}

int EPMActionTransaction::finish(int result) {
    // A wait whose transaction could not be kept or taken up again has lost the action's
    // work: that is why the action failed, whatever its steps answered after it, and the
    // answer a caller retries on (a busy store) or learns from (a key taken, a change
    // meanwhile).
    if (const int lost = platform::store::lost_transaction_code(); lost != 0) {
        mark_.rollBack();
        if (ERROR_store_ask_last_ifail() != lost) (void)ERROR_store(ERROR_SEVERITY_ERROR, lost);
        return lost;
    }
    if (HEAP_failed_allocations() != failedAllocations_) {
        // A block the call needed was not there: whatever it went on to do may be missing
        // a piece, and whoever asked for the block may have passed the null on without a
        // code. Nothing of the call is kept.
        mark_.rollBack();
        if (result == 0) return EPM__out_of_memory();
        if (EPM__store_failure_since(depth_) == 0)
            (void)ERROR_store_before_latest(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
        return result;
    }
    if (result == 0) {
        // A store failure still on the stack was handled by nobody: a question whose
        // failure is an answer drops what it stored. Whatever step passed over it went on
        // from work that did not happen, so the call fails with the first of them and
        // keeps nothing.
        if (first_store_failure_at(depth_) >= 0) {
            mark_.rollBack();
            return keep_cause_on_top(depth_);
        }
        if (mark_.keep() == 0) return 0;
        // The store took the work back itself, nothing of the call is left; or it committed
        // the work but could not let go of its locks, which the caller must learn too.
        return EPM__failure_code(depth_);
    }
    // A store that failed under the call is why it failed, whatever the engine stored over
    // it on the way out (a handler's summary, a refusal of what could not go on) and
    // whatever store failure followed from it (a step that went on and failed again): that
    // first failure is the answer, the one a caller retries on or learns from, on top of
    // the stack.
    if (first_store_failure_at(depth_) >= 0) {
        mark_.rollBack();
        return keep_cause_on_top(depth_);
    }
    if (kind_ == Kind::kAllOrNothing) {
        mark_.rollBack();
        return result;
    }
    // A failed keep has taken the work back: the call failed either way.
    (void)mark_.keep();
    return result;
}

void EPMActionTransaction::abandon() {
    mark_.rollBack();
    while (EPM__error_depth() > depth_) ERROR_store_forget_last_error();
}
