#pragma once
// A persistence markpoint for the engine's work that is all or nothing: the work done
// after place() is rolled back unless keep() succeeds, also when an exception of a lower
// layer unwinds past it.
//
// Every mark the engine places for itself is one of its frames (an action's transaction,
// a task's step, a decision, a copy, an exchange of targets, ...): a wait for a child
// program or a peer inside it rolls the store's transaction back before the wait and takes
// the work up again after, so that no other login waits for the program. Only a markpoint
// a caller placed (POM_place_markpoint) keeps the store's write lock across a wait, for
// its rollback must still undo everything since it.
//
// A site command's result clauses commit what the frames hold for good before their
// handler answers (platform::store::commit_open_frames), so that a refused task step takes
// back only what follows. That early commit passes only the frames of an action's
// transaction and of a task's step (placeActionFrame). Every other mark, place()'s, stops
// it: nothing is committed early then, and the work of the call that placed the mark (a
// decision, a process made, targets exchanged), the clauses' included, stays all or
// nothing. So place() is the default: a mark around work that may run an action or its
// handlers needs nothing more to stay whole.

class EPMMarkpoint {
public:
    EPMMarkpoint() = default;
    EPMMarkpoint(const EPMMarkpoint&) = delete;
    EPMMarkpoint& operator=(const EPMMarkpoint&) = delete;
    ~EPMMarkpoint() { rollBack(); }

    // 0, or the persistence layer's code (stored by that layer) when none can be placed.
    [[nodiscard]] int place();
    // The same, for the frame of an action's transaction or of a task's step, which a
    // result clause's early commit passes.
    [[nodiscard]] int placeActionFrame();
    // Keeps the work: 0, or the layer's code (the layer took the work back itself); the mark
    // is gone either way.
    [[nodiscard]] int keep();
    bool placed() const { return placed_; }
    // Undoes the work since place(); nothing when no mark is held.
    void rollBack();

private:
    int placeWith(int (*placeMark)(int*));

    int mark_ = 0;
    bool placed_ = false;
};

// Whether `code` is a failure of the store itself rather than a refusal of the engine: a
// lock another session holds, a database that refused, an allocation that failed, a
// markpoint that went missing. Such a failure is never an answer of the action: it ends
// the outermost call and takes the whole action back.
[[nodiscard]] bool EPM__is_store_failure(int code);
// Whether a stored `code` must stay on the stack through every step that drops errors: a
// failure of the store itself (EPM__is_store_failure), or the code of the transaction the
// store lost.
[[nodiscard]] bool EPM__stays_stored(int code);
// The last store failure (EPM__stays_stored) stored on the error stack since it held
// `depth` entries and still on it, `passedOver` not counted (the code a question expects
// as its "no"); 0 when there is none.
[[nodiscard]] int EPM__store_failure_since(int depth, int passedOver = 0);

// The transaction of one exported call, or of the outermost action of a task: everything
// it does is one unit for the store. The outermost such frame is the store transaction
// itself and commits once at its end; inside a markpoint of the caller (or of an outer
// call) it is a mark of its own there, and the outer one keeps control of what is
// committed.
//
// A call that answers failure keeps none of its work, whatever the cause: a store failure,
// an engine refusal, or a failure found on the stack that turns its answer. Only the
// trigger of an action cascades (kCascade): each step of an action is all or nothing and
// rolled back its own work already, so a step that completed before a later task's step
// was refused stands, and so does what a site command's result clauses committed for good
// (its mark is an action frame, which their early commit passes). Every other call is an
// all-or-nothing frame, which stops that early commit: the clauses' work goes back with the
// call.
//
// finish() keeps the work when the call succeeded and no store failure stored during it
// is still on the error stack: one that is (no step handled it, as a question that drops
// what it stored does) fails the call with its code, and nothing of it is kept, whatever
// road the failure took. An allocation that gave null anywhere in the call is a store
// failure too, even where nobody stored a code for it: the call then fails (1023 when it
// would have answered 0) and is taken back whole. A transaction the store lost at a wait
// (lost_transaction_code) is taken back whole, and its code is the answer, on top of the
// stack. A cascade that failed by a refusal keeps what its steps left; a store failure
// takes it back whole too. A call that failed where the store failed under it answers that
// first store failure, whatever was stored over it on the way out.
class EPMActionTransaction {
public:
    enum class Kind { kAllOrNothing, kCascade };

    explicit EPMActionTransaction(Kind kind = Kind::kCascade);
    EPMActionTransaction(const EPMActionTransaction&) = delete;
    EPMActionTransaction& operator=(const EPMActionTransaction&) = delete;

    // 0, or the store's code (stored) when no mark can be placed.
    [[nodiscard]] int open();
    // Ends the transaction with the call's result (0 or its code) and answers the result
    // of the call: a commit that fails turns a success into the store's code.
    [[nodiscard]] int finish(int result);
    // Puts back everything since open(), what was stored on the error stack included: for
    // an attempt that is run again from the start.
    void abandon();

private:
    Kind kind_;
    EPMMarkpoint mark_;
    int depth_ = 0;
    unsigned long failedAllocations_ = 0;
};
