#pragma once
// The frame of the engine's exported functions (the template functions, those over
// processes, tasks, signoffs, release procedures, people and mail). Every exported
// function is the same few moves around its own steps, and they live here once so that no
// function invents its own:
//
//   int EPM_copy_task_template(tag_t source, tag_t* copy) {
//       epm_itk::CallJournal journal("EPM_copy_task_template", [&] { JOURNAL_tag_in(source); });
//       const epm_itk::Outputs outputs(copy);
//       const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure& failed) {
//           EPMTaskTemplate* source_template = nullptr;
//           if (!epm_itk::load_as(source, source_template).ok()) return failed();
//           ...
//           return 0;
//       });
//       return journal.end(result, [&] { JOURNAL_tag_out("task_template_copy", *copy); });
//   }
//
// The object form of the journal is the platform's `Journal` itself, created on every
// call with module kEPMJournalModule; `epm_itk::in_logical` records a logical argument the
// way each release takes it. The older functions journal in the unguarded form
// (`UnguardedJournal`), which leaves it to the journal service whether anything is
// written.
//
// `run` makes the whole call one unit of the store (one transaction, or one mark inside the
// caller's): a call that answers failure keeps none of its work, by this frame and not by
// marks of its own, and a call nested in another is part of the outer one. A function
// that only reads runs through `run_query` (no transaction, so a reader never waits for
// the write lock); the trigger of an action through `run_cascade`, whose steps before a
// refused one stand; an action or rule handler through `run_handler`, inside the task's
// step that is its frame.
//
// The functions over the legacy definitions run through `Call`, whose refusals (a tag it
// cannot use, an output it cannot write, a callee's code passed on) end the call without
// recording anything after its inputs.
//
// Changes of a persistent object that a function loaded itself follow one of two lock
// frames (`change_chained`, `change_or_return`); objects reached by tag through the
// object functions follow `aom_change`. Obsolete functions print their notice first
// (`obsolete`).
//
// One exception to the outputs of a failed call: `EPM_create_signoff_profiles` hands out its
// array zeroed rather than none, since its callers free it whatever the answer.
//
// Results: 0, or the code that `Failure` gives (the code stored last during the call;
// when nothing was stored, the code a failing service answered, else 33001 stored at
// severity 3), or a code that a service returned and stored itself, or 38041 from
// `fetch`. Never 0 for a failure, and no exception gets past `run`.

#include <cassert>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <cstring>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_types.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"

class EIMObject;

namespace epm_itk {

// The text stored with EPM_invalid_tag.
inline constexpr const char* kInvalidTagText = "Invalid tag passed in";

// ---- journal, call form ----

// Records the routine only while journalling is on. The switch is asked at the start
// and asked again before the outputs: a call that started no record writes no outputs
// and ends nothing, since the innermost open routine then belongs to a caller.
class CallJournal {
public:
    // Starts the routine, lets `inputs` record the inputs (JOURNAL_*_in, in argument
    // order) and marks the call.
    template <class Inputs>
    CallJournal(const char* routine, Inputs&& inputs) : started_(Velorater::journalling()) {
        if (!started_) return;
        JOURNAL_routine_start(routine);
        inputs();
        JOURNAL_routine_call();
    }
    explicit CallJournal(const char* routine) : CallJournal(routine, [] {}) {}
    CallJournal(const CallJournal&) = delete;
    CallJournal& operator=(const CallJournal&) = delete;

    // Lets `outputs` record the named outputs (JOURNAL_*_out), then the result, and ends
    // the routine; answers `result` so that a function can end with it.
    template <class Outputs>
    int end(int result, Outputs&& outputs) {
        if (started_ && Velorater::journalling()) {
            outputs();
            JOURNAL_return_value(result);
            JOURNAL_routine_end();
        }
        started_ = false;
        return result;
    }
    int end(int result) {
        return end(result, [] {});
    }
    // The few functions that record their result before their outputs.
    template <class Outputs>
    int endResultFirst(int result, Outputs&& outputs) {
        if (started_ && Velorater::journalling()) {
            JOURNAL_return_value(result);
            outputs();
            JOURNAL_routine_end();
        }
        started_ = false;
        return result;
    }

private:
    bool started_;
};

// ---- journal, unguarded form ----

// The same sequence as CallJournal without asking the switch: every JOURNAL_ call asks
// it itself, so nothing is written while journalling is off.
class UnguardedJournal {
public:
    template <class Inputs>
    UnguardedJournal(const char* routine, Inputs&& inputs) {
        JOURNAL_routine_start(routine);
        inputs();
        JOURNAL_routine_call();
    }
    explicit UnguardedJournal(const char* routine) : UnguardedJournal(routine, [] {}) {}
    UnguardedJournal(const UnguardedJournal&) = delete;
    UnguardedJournal& operator=(const UnguardedJournal&) = delete;

    template <class Outputs>
    int end(int result, Outputs&& outputs) {
        outputs();
        JOURNAL_return_value(result);
        JOURNAL_routine_end();
        return result;
    }
    int end(int result) {
        return end(result, [] {});
    }
};

// ---- journal, list outputs ----

// Records a list output as its count and its array, whatever the call left in them (none
// for a null output pointer).
inline void journal_tags_out(const char* countName, const char* arrayName, const int* n, tag_t* const* tags) {
    const int count = n != nullptr ? *n : 0;
    JOURNAL_integer_out(countName, count);
    JOURNAL_tag_array_out(arrayName, count, tags != nullptr ? *tags : nullptr);
}
inline void journal_texts_out(const char* countName, const char* arrayName, const int* n, char** const* texts) {
    const int count = n != nullptr ? *n : 0;
    JOURNAL_integer_out(countName, count);
    JOURNAL_string_array_out(arrayName, count, texts != nullptr ? *texts : nullptr);
}

// ---- journal, object form ----

// The earlier release takes a logical as a byte and records it as the number it is.
inline void in_logical(Journal& journal, EPM_logical_t value) {
#if WF_RELEASE9
    journal.in(static_cast<int>(value));
#else
    journal.in(static_cast<bool>(value));
#endif
}

// Lets `outputs` record the named outputs (journal.out), records the result and answers
// it.
template <class Outputs>
int finish(Journal& journal, int result, Outputs&& outputs) {
    outputs();
    journal.returnValue(result);
    return result;
}
inline int finish(Journal& journal, int result) {
    return finish(journal, result, [] {});
}

// ---- outputs ----

// Sets every given output to 0 or null; a null output pointer is skipped.
template <class... Out>
void clear(Out*... outputs) {
    ((outputs != nullptr ? void(*outputs = Out{}) : void()), ...);
}

// Stores 33001 when the failing layer stored nothing (an allocation, say).
[[nodiscard]] int internal_failure();

// Copies n values into a new persistent array that becomes the caller's (SM_free /
// MEM_free). Nothing is allocated for n <= 0 unless `always` is set (the few functions
// that hand out an empty array); then the array has room for one entry so that it is a
// real block. On failure *out stays null and the code (33001) is stored and answered.
template <class T>
[[nodiscard]] int give_array(int n, const T* values, T** out, bool always = false) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (n <= 0 && !always) return 0;
    const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
    auto* block = static_cast<T*>(SM_alloc_persistent(count * sizeof(T)));
    if (block == nullptr) return internal_failure();
    if (n > 0) std::memcpy(block, values, static_cast<size_t>(n) * sizeof(T));
    *out = block;
    return 0;
}

// The tags of n objects (a null slot gives tag 0) in a new persistent array, as
// give_array.
template <class Object>
[[nodiscard]] int give_tags_of(int n, Object* const* objects, tag_t** out, bool always = false) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (n <= 0 && !always) return 0;
    const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
    auto* block = static_cast<tag_t*>(SM_alloc_persistent(count * sizeof(tag_t)));
    if (block == nullptr) return internal_failure();
    for (int i = 0; i < n; ++i) block[i] = objects[i] != nullptr ? objects[i]->tag() : 0;
    *out = block;
    return 0;
}

// The tags of listed in-memory objects in a new block of `allocate` (SM_alloc or
// SM_alloc_persistent, as each function hands it out), their number in *count: 0, or
// 33001 stored and nothing handed out. An empty list hands out no block.
template <class Object>
[[nodiscard]] int give_listed_tags(const std::vector<Object*>& objects, void* (*allocate)(size_t), int* count,
                                   tag_t** out) {
    if (objects.empty()) return 0;
    auto* block = static_cast<tag_t*>(allocate(objects.size() * sizeof(tag_t)));
    if (block == nullptr) return internal_failure();
    for (size_t i = 0; i < objects.size(); ++i) block[i] = objects[i]->objectTag();
    *out = block;
    *count = static_cast<int>(objects.size());
    return 0;
}

// A persistent copy of a text for the caller (null text: null output, no failure).
[[nodiscard]] int give_text(const char* text, char** out);

// What a caller's text buffer of `size` bytes holds, read no further than the buffer: for
// the journal, which records an output whether or not the call wrote it.
std::string buffer_text(const char* buffer, std::size_t size);

// Frees, at the end of the scope, an SM block that a template operation handed over.
class SmFree {
public:
    explicit SmFree(void* block) : block_(block) {}
    ~SmFree() {
        if (block_ != nullptr) SM_free(block_);
    }
    SmFree(const SmFree&) = delete;
    SmFree& operator=(const SmFree&) = delete;

private:
    void* block_;
};

// ---- resolving tags ----

// Loads a tag as `cls` (with the class check): a tag that is 0, unknown or of another
// class fails with the store's code on the stack; `out` is null then.
[[nodiscard]] status_t load_object(tag_t tag, const char* cls, POMObject*& out);
// Loads a tag without a class check.
[[nodiscard]] status_t load_any(tag_t tag, POMObject*& out);

// Loads a tag as the engine class T (its kClassName).
template <class T>
[[nodiscard]] status_t load_as(tag_t tag, T*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!load_object(tag, T::kClassName, object).ok()) return status_t::NOT_OK;
    out = dynamic_cast<T*>(object);
    if (out != nullptr) return status_t::OK;
    // Made by another factory: the class was used before it was initialised.
    (void)internal_failure();
    return status_t::NOT_OK;
}

// Stores 38041 at severity 3 with `text` and answers it.
[[nodiscard]] int invalid_tag(const char* text = "");
// Fetches the object of a tag through PROP_ask_object: 0, or 38041 stored at severity 3
// with `text` (empty unless the function names one) and answered when the tag yields no
// object.
[[nodiscard]] int fetch(tag_t tag, EIMObject*& out, const char* text = "");
// As fetch, for an object that must be a T: an object of another class is not one the
// function can work on, and gives 38041 like a tag that yields nothing.
template <class T>
[[nodiscard]] int fetch_as(tag_t tag, T*& out, const char* text = "") {
    out = nullptr;
    EIMObject* object = nullptr;
    if (const int code = fetch(tag, object, text); code != 0) return code;
    out = dynamic_cast<T*>(object);
    if (out != nullptr) return 0;
    return invalid_tag(text);
}

// The object of a tag through PROP_ask_object, for the few functions that pass on the
// object layer's own code for a tag that yields nothing (nothing more is stored then; a
// tag 0 yields nothing and gives 38041). An object of another class than T gives 38041.
[[nodiscard]] int resolve(tag_t tag, EIMObject*& out);
template <class T>
[[nodiscard]] int resolve_as(tag_t tag, T*& out) {
    out = nullptr;
    EIMObject* object = nullptr;
    if (const int code = resolve(tag, object); code != 0) return code;
    out = dynamic_cast<T*>(object);
    return out != nullptr ? 0 : invalid_tag();
}

// ---- the failure code ----

// The result of a failed step: the code stored last since the call began, or 33001
// stored at severity 3 when nothing was stored.
class Failure {
public:
    explicit Failure(int depth) : depth_(depth) {}
    [[nodiscard]] int operator()() const { return EPM__failure_code(depth_); }
    // A service's own non-zero result: the call answers what is on the stack; when
    // nothing was stored since the call began, the service's code itself (a lookup's
    // "not found", say), never 0.
    [[nodiscard]] int operator()(int code) const { return code == 0 ? 0 : EPM__failure_code(depth_, code); }
    // Whether anything was stored since the call began: tells a failure that explained
    // itself from a not-found answer, or from one whose layer stored nothing.
    [[nodiscard]] bool anythingStored() const { return EPM__error_depth() > depth_; }

private:
    int depth_;
};

// ---- changing a persistent object ----

// The lock frame of a change that is one chain (attachments): the lock (unless the caller
// holds it), the change, the save and the release each run only while all before them
// succeeded. A failure after the lock was taken releases it without keeping the failed
// change in memory. 0, or the code of the first failure. `change` answers status_t.
template <class Change>
[[nodiscard]] int change_chained(POMObject& object, const Failure& failed, Change&& change);

// The lock frame of a task setting: a failed lock ends the call at once; a failed change
// skips the save; a lock taken here is released in every case, and a failed release
// gives the result. A lock the caller holds stays, and the caller saves. `change`
// answers status_t.
template <class Change>
[[nodiscard]] int change_or_return(POMObject& object, const Failure& failed, Change&& change);

// The steps of a change made through the object functions.
enum class AomStep { kNone, kLock, kChange, kSave, kRelease };

// Changes an object through the object functions: AOM_refresh(object, 1), `change` (an
// int code), AOM_save, AOM_refresh(object, 0), stopping at the first failure. A failed
// change or save still releases the lock, dropping the unsaved change, so that nothing
// stays locked or half changed. 0, or the failing step's code, with `failedStep` naming
// the step (kNone on success).
template <class Change>
[[nodiscard]] int aom_change(tag_t object, Change&& change, AomStep* failedStep = nullptr);

// ---- obsolete functions ----

// The notice an obsolete function prints on every call before it does its work; it
// changes neither the result nor the error stack.
void obsolete(const char* oldName, const char* replacement);

// ---- all or nothing ----

// The few functions that are all or nothing place one markpoint around their work.
using Markpoint = EPMMarkpoint;

// Runs `steps` (status_t()) inside one markpoint: 0 when they succeed and the markpoint
// is kept; otherwise the failure code, and everything they did (stored rows, loaded
// objects, locks, the caches built on them) is rolled back.
template <class Steps>
[[nodiscard]] int all_or_nothing(const Failure& failed, Steps&& steps) {
    Markpoint mark;
    if (mark.place() != 0) return failed();
    if (steps().ok() && mark.keep() == 0) return 0;
    // The code first: what the rollback may store is not the news.
    const int code = failed();
    mark.rollBack();
    return code;
}

// ---- outputs ----

// The outputs of a call that may change stored state: each is cleared when the call
// begins, and cleared again when the call fails after setting it, a block it handed out
// (an array or a text, SM) freed first, so that a failed call hands out nothing.
template <class... Out>
class Outputs {
public:
    explicit Outputs(Out*... out) : out_(out...) { clear(out...); }
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    void drop() const {
        std::apply([](Out*... out) { (dropOne(out), ...); }, out_);
    }

private:
    template <class T>
    static void dropOne(T* out) {
        if (out == nullptr) return;
        if constexpr (std::is_pointer_v<T>) {
            if (*out != nullptr) SM_free(const_cast<void*>(static_cast<const void*>(*out)));
        }
        *out = T{};
    }
    std::tuple<Out*...> out_;
};
template <class... Out>
Outputs(Out*...) -> Outputs<Out...>;

// Runs the steps of an exported function that may change stored state: `body(failed)`
// answers the int result, calling `failed()` for a failed step. The whole call is one
// unit of the store from its entry (EPMActionTransaction): the store transaction itself,
// committed once at its end, or a mark inside the caller's or an outer call's. When the
// call answers failure, whatever the cause (a store failure, a refusal, a failure left on
// the stack that turns its answer, a commit that fails), it keeps none of its work: no
// row, no lock it took, no output set (`outputs`: see Outputs). An exception of a lower
// layer ends the call with the failure code.
template <class Body>
[[nodiscard]] int run(const char* file, int line, Body&& body);
template <class Body, class... Out>
[[nodiscard]] int run(const char* file, int line, const Outputs<Out...>& outputs, Body&& body);

// As run, for a function that only reads, on every path: no transaction is opened, so that
// a reader never waits for the store's write lock nor holds it. A store failure it meets is
// its answer all the same. The store refuses every write meanwhile, also inside a caller's
// transaction (kWriteWhileReading: nothing is written), and a debug build stops at a reader
// that came to write: such a function belongs to run_may_write.
template <class Body>
[[nodiscard]] int run_query(const char* file, int line, Body&& body);

// As run, for a function that reads in most states and writes in some: a lazy clean-up, a
// refresh that saves or lets go of what the session holds, a creation on first use. It
// begins as a reader, with no transaction and no write lock, under a mark of its own. Its
// first write begins the store's transaction there, and the call goes on as one unit, as
// `run`: what it read before is what the transaction holds, for nobody has committed since
// it began and every object the session holds loaded is as the store holds it (the store
// checks). When that is not so, the store refuses that write and every later one of the
// attempt, the attempt is put back whole (it wrote nothing; its mark puts back what it
// changed in memory; its outputs, what it stored and what it journalled are dropped), and
// the call runs again from the start as `run`, deciding anew from what is committed.
// Inside a transaction already (a caller's mark, an outer call) it is a mark there at once,
// as `run`; inside a call that reads, it reads as that call does. A call that wrote nothing
// answers as a reader (the outputs stay as the body left them); `outputs` are dropped when
// the attempt is put back, and when a call that wrote fails.
template <class Body>
[[nodiscard]] int run_may_write(const char* file, int line, Body&& body);
template <class Body, class... Out>
[[nodiscard]] int run_may_write(const char* file, int line, const Outputs<Out...>& outputs, Body&& body);

// As run, for the trigger of an action on a task, which cascades: each task's step is all
// or nothing, and a step that completed before a later task's step was refused stands, as
// does what a site command's result clauses committed for good; a store failure anywhere
// takes the whole call back.
template <class Body>
[[nodiscard]] int run_cascade(const char* file, int line, Body&& body);

// As run_query, for the body of an action or rule handler: it runs inside the task's step,
// which takes its work back when it fails, and places no mark of its own (a mark of its
// own would stop the early commit of a site command's result clauses).
template <class Body>
[[nodiscard]] int run_handler(const char* file, int line, Body&& body);

// ---- a call whose refusals end it at once ----

// One call of the functions over the legacy definitions: the journal started with its
// inputs, the checks that end the call at once (a tag it cannot use, an output it cannot
// write, a failing callee whose code is passed on), and the end that records the outputs
// and the result of a call that got past those checks. A call that ended at once records
// nothing after its inputs.
class Call {
public:
    template <class Inputs>
    Call(const char* routine, Inputs&& inputs) : journal_(routine, std::forward<Inputs>(inputs)) {}
    explicit Call(const char* routine) : journal_(routine) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // A code that ends the call at once (0: the call goes on).
    [[nodiscard]] int atOnce(int code) {
        at_once_ = at_once_ || code != 0;
        return code;
    }
    // The object of the tag as a T; else 38041, and the call ends at once.
    template <class T>
    [[nodiscard]] int fetch(tag_t tag, T*& out) {
        return atOnce(fetch_as(tag, out));
    }
    // As fetch, passing on the object layer's code for a tag that yields nothing.
    template <class T>
    [[nodiscard]] int resolve(tag_t tag, T*& out) {
        return atOnce(resolve_as(tag, out));
    }
    // An object the call cannot work on although its tag resolved.
    [[nodiscard]] int refuse() { return atOnce(invalid_tag()); }
    // Whether the outputs can be written at all: else 33072, and the call ends at once.
    template <class... Out>
    [[nodiscard]] int outputs(Out*... out) {
        if (((out != nullptr) && ...)) return 0;
        return atOnce(ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument));
    }

    // Runs the steps (as `run`); a call that got past its checks lets `record` record the
    // outputs, then the result.
    template <class Steps, class Record>
    int run(Steps&& steps, Record&& record, std::source_location where = std::source_location::current()) {
        return end(epm_itk::run(where.file_name(), static_cast<int>(where.line()), std::forward<Steps>(steps)),
                   std::forward<Record>(record));
    }
    template <class Steps>
    int run(Steps&& steps, std::source_location where = std::source_location::current()) {
        return run(std::forward<Steps>(steps), [] {}, where);
    }
    // The same for steps that only read (as `run_query`).
    template <class Steps, class Record>
    int query(Steps&& steps, Record&& record, std::source_location where = std::source_location::current()) {
        return end(epm_itk::run_query(where.file_name(), static_cast<int>(where.line()), std::forward<Steps>(steps)),
                   std::forward<Record>(record));
    }
    template <class Steps>
    int query(Steps&& steps, std::source_location where = std::source_location::current()) {
        return query(std::forward<Steps>(steps), [] {}, where);
    }

private:
    template <class Record>
    int end(int result, Record&& record) {
        if (at_once_) return result;
        return journal_.end(result, std::forward<Record>(record));
    }

    CallJournal journal_;
    bool at_once_ = false;
};

// ---- definitions ----

// Drops an unsaved change and the lock taken for it (epm_persistent_class).
void release_after_failed_change(POMObject& object);

template <class Change>
int change_chained(POMObject& object, const Failure& failed, Change&& change) {
    const bool took = !object.isLocked();
    if (took && !object.lock(0).ok()) return failed();
    status_t status = change();
    if (status.ok() && took) status = object.save();
    if (took) {
        if (status.ok()) {
            status = object.unlock();
        } else {
            const int code = failed();
            release_after_failed_change(object);
            return code;
        }
    }
    return status.ok() ? 0 : failed();
}

template <class Change>
int change_or_return(POMObject& object, const Failure& failed, Change&& change) {
    const bool took = !object.isLocked();
    if (took && !object.lock(0).ok()) return failed();
    status_t changed = change();
    if (changed.ok() && took) changed = object.save();
    if (!changed.ok()) {
        const int code = failed();
        if (took) release_after_failed_change(object);
        return code;
    }
    return took && !object.unlock().ok() ? failed() : 0;
}

template <class Change>
int aom_change(tag_t object, Change&& change, AomStep* failedStep) {
    AomStep step = AomStep::kLock;
    int code = AOM_refresh(object, 1);
    if (code == 0) {
        step = AomStep::kChange;
        code = change();
        if (code == 0) {
            step = AomStep::kSave;
            code = AOM_save(object);
        }
        if (code == 0) {
            step = AomStep::kRelease;
            code = AOM_refresh(object, 0);
        } else {
            (void)AOM_refresh(object, 0);
        }
    }
    if (failedStep != nullptr) *failedStep = code == 0 ? AomStep::kNone : step;
    return code;
}

template <class Body>
int run_in(EPMActionTransaction::Kind kind, const char* file, int line, Body&& body) {
    EPMActionTransaction transaction(kind);
    if (const int code = transaction.open(); code != 0) return code;
    const Failure failed(EPM__error_depth());
    const int result = EPM__exported(file, line, [&]() -> int { return body(failed); });
    return transaction.finish(result);
}

// The attempt of run_may_write that begins as a reader: its answer (its first write began
// the transaction under its mark, and it went on as one unit), or nothing when it came to
// write after another session committed and was put back whole.
// `wrote` tells whether it began the transaction.
template <class Body>
std::optional<int> run_reading(const char* file, int line, Body& body, bool* wrote) {
    const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
    EPMActionTransaction transaction(EPMActionTransaction::Kind::kAllOrNothing);
    if (const int code = transaction.open(); code != 0) return code;
    const Failure failed(EPM__error_depth());
    const int result = EPM__exported(file, line, [&]() -> int { return body(failed); });
    *wrote = !platform::store::reading_only();
    if (!reading.cameToWrite()) return transaction.finish(result);
    transaction.abandon();
    return std::nullopt;
}

template <class Body>
int run(const char* file, int line, Body&& body) {
    return run_in(EPMActionTransaction::Kind::kAllOrNothing, file, line, std::forward<Body>(body));
}

template <class Body, class... Out>
int run(const char* file, int line, const Outputs<Out...>& outputs, Body&& body) {
    const int result = run(file, line, std::forward<Body>(body));
    if (result != 0) outputs.drop();
    return result;
}

template <class Body>
int run_cascade(const char* file, int line, Body&& body) {
    return run_in(EPMActionTransaction::Kind::kCascade, file, line, std::forward<Body>(body));
}

template <class Body>
int run_handler(const char* file, int line, Body&& body) {
    const Failure failed(EPM__error_depth());
    return EPM__exported(file, line, [&]() -> int { return body(failed); });
}

template <class Body>
int run_query(const char* file, int line, Body&& body) {
    const platform::store::ReadingOnly reading;
#ifndef NDEBUG
    const long long rowsBefore = platform::store::rows_written_now();
#endif
    const int result = run_handler(file, line, std::forward<Body>(body));
#ifndef NDEBUG
    assert(!reading.cameToWrite() && platform::store::rows_written_now() == rowsBefore && "a query wrote to the store");
#endif
    return result;
}


template <class Body, class... Out>
int run_may_write(const char* file, int line, const Outputs<Out...>& outputs, Body&& body) {
    if (platform::store::reading_only()) return run_handler(file, line, body);
    if (platform::store::in_transaction()) return run(file, line, outputs, body);
    bool wrote = false;
    const JOURNAL_position journalled = JOURNAL_ask_position();
    if (const std::optional<int> read = run_reading(file, line, body, &wrote)) {
        if (*read != 0 && wrote) outputs.drop();
        return *read;
    }
    // What the attempt handed out and journalled goes: the run from the start does it anew.
    outputs.drop();
    JOURNAL_return_to_position(journalled);
    return run(file, line, outputs, body);
}

template <class Body>
int run_may_write(const char* file, int line, Body&& body) {
    return run_may_write(file, line, Outputs<>{}, std::forward<Body>(body));
}

}  // namespace epm_itk
