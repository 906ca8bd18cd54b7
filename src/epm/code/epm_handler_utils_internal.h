#pragma once
// The kit every built-in handler and handler utility is written with. One home each;
// a new handler uses these rather than a copy of its own:
//
//   arguments   EPM__next_argument reads the text at a list's cursor;
//               EPMArgumentCursor puts the cursor back where it was.
//   failures    A handler's own codes are stored directly with ERROR_store or
//               EMH_store_error_s1.._s5, at severity 3 (2 for a warning).
//               EPM__store_step_failure stores the code a failed step answered, once.
//               The failure code of a step that stored nothing comes from
//               epm_itk::Failure (epm_itk_frame.hxx): never 0.
//   privilege   EPMBypassPrivilege (epm_failure_capture.hxx): the bypass privilege taken
//               only when not held, given back on every way out.
//   rules       EPM__decided runs a rule handler's work so that nothing is thrown past
//               it: an exception of a lower layer is closed and refuses.
//   key=value   EPM__split_key_value splits an argument at its first "=".
//   tracing     EPMTraceSwitch (one per traced routine), EPMTrace (the ENTER, detail,
//               call and LEAVE lines of one call) and EPM_TRACE_CALL, which writes the
//               call line, makes the call and reports it when it fails.
//
// A traced routine, from entry to exit:
//
//   EPMTraceSwitch g_my_trace{"EPM-my-handler", "epm_canned_task_handlers"};
//
//   int my_routine(ZELK_argument_list_s* list) {
//       EPMTrace trace(g_my_trace, "my_routine");                   // ENTER
//       const char* first = EPM__next_argument(list);
//       if (first == nullptr) {
//           trace.leave("No arguments");                              // LEAVE with a reason
//           return 0;
//       }
//       trace.detail("First argument = [%s]\n", first);
//       tag_t user = 0;
//       if (const int code = EPM_TRACE_CALL(trace, SA_find_user(first, &user))) return code;
//       return 0;                                                     // LEAVE at scope end
//   }
//
// Lines go to the system log only while the routine's switch is on; the report of a
// failed call goes there always. Every line names the file and line of the statement
// that wrote it: the build path of the source in libwfengine, the bare unit name in
// libwfengine_r9.
//
// The tests' side of the kit is tests/epm/handler_message.h: argument blocks, handlers
// run by their registered name with what they left behind, and a fresh process for a
// case that depends on first use.

#include <source_location>
#include <string>
#include <type_traits>

#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_types.h"
#include "platform/libsysbase/syslog.h"

// ---- arguments ----

// The text of the entry at the list's read cursor, advancing the cursor; null past the
// last entry, and for a null list. The handler framework sets the cursor to 0 before
// each handler call.
[[nodiscard]] const char* EPM__next_argument(ZELK_argument_list_s* list);

// Keeps a list's read cursor and puts it back at the end of the scope, for a handler
// that reads its arguments and must leave them to a later reader as it found them.
class EPMArgumentCursor {
public:
    explicit EPMArgumentCursor(ZELK_argument_list_s* list) : list_(list), cursor_(list != nullptr ? list->cursor : 0) {}
    ~EPMArgumentCursor() {
        if (list_ != nullptr) list_->cursor = cursor_;
    }
    EPMArgumentCursor(const EPMArgumentCursor&) = delete;
    EPMArgumentCursor& operator=(const EPMArgumentCursor&) = delete;

private:
    ZELK_argument_list_s* list_;
    int cursor_;
};

// An argument "<key>=<value>" split at its first "=": the key as written before it, the
// value after it with its leading blanks skipped. Without "=" the whole text is the key
// and the value is empty; a null text gives both empty.
struct EPMKeyValue {
    std::string key;
    std::string value;
};
[[nodiscard]] EPMKeyValue EPM__split_key_value(const char* text);

// ---- failures ----

// Stores the code of a failed step for the handler's caller, at severity 3, and answers
// it. A layer that stored the code itself has left it on top, and a second entry would
// tell nothing new.
int EPM__store_step_failure(int code);

// The placement of a new object where its creator keeps it, as EPM_create_container_relation
// describes it; process creation uses it in both releases.
int EPM__place_in_container(tag_t object, tag_t container, const char* relation_type, tag_t user,
                            bool place_without_container);

// ---- rule handlers ----

// Runs a rule handler's work (`body` answers the decision): an exception of a lower layer
// is closed, its code left on the error stack, and the rule refuses; so it does when a
// failure of the store stored under it is still on the stack.
template <class Body>
[[nodiscard]] EPM_decision_e EPM__decided(const char* file, int line, Body&& body) {
    EPM_decision_e decision = EPM_nogo;
    const int depth = EPM__error_depth();
    (void)EPM__exported(file, line, [&] {
        decision = body();
        return 0;
    });
    // A rule that the store failed to read for has checked nothing: it never lets the
    // action go, whatever it made of the read.
    if (decision == EPM_go && EPM__store_failure_since(depth) != 0) return EPM_nogo;
    return decision;
}

// ---- tracing ----

// The trace switch of one routine, process-wide: -1 until the routine's first call
// decides it through EPM__debug_set_debug under `name`, then 0 or 1 for the rest of the
// process. `unit` is the source unit the earlier release names in the trace lines. One
// per traced routine, at namespace scope (constant-initialised, never reset).
struct EPMTraceSwitch {
    const char* name;
    const char* unit;
    int value = -1;

    [[nodiscard]] bool on();
};

// A trace line's format with the place of the statement that writes it (taken where the
// format is given, so a routine never writes line numbers of its own).
struct EPMTraceFormat {
    EPMTraceFormat(const char* format, std::source_location where = std::source_location::current())
        : text(format), place(where) {}
    const char* text;
    std::source_location place;
};

// The file a trace line or a failed-call report names: the source's build path in the
// later release, the bare unit name in the earlier.
[[nodiscard]] const char* EPM__trace_file(const char* unit, const std::source_location& where);

// Writes the three-line report of a call into the suite that failed with `code`: the
// code and its text, the call as written, and the place. Traced or not.
void EPM__report_failed_call(int code, const char* call, const char* unit,
                             std::source_location where = std::source_location::current());

// The trace of one call of a traced routine: made at the routine's entry, it decides the
// routine's switch and writes ENTER; LEAVE follows from leave() (with a reason on an
// early way out) or at the end of the scope.
class EPMTrace {
public:
    EPMTrace(EPMTraceSwitch& traceSwitch, const char* function,
             std::source_location where = std::source_location::current());
    ~EPMTrace() { leave(); }
    EPMTrace(const EPMTrace&) = delete;
    EPMTrace& operator=(const EPMTrace&) = delete;

    [[nodiscard]] bool on() const { return on_; }

    // "  <line>: " and the message, formatted as printf does.
    template <class... Args>
    void detail(EPMTraceFormat format, Args... args) const {
        if (!on_) return;
        ERROR_lprintf("  <%d>: ", static_cast<int>(format.place.line()));
        if constexpr (sizeof...(Args) == 0) {
            ERROR_lprintf("%s", format.text);
        } else {
            static_assert((std::is_scalar_v<Args> && ...), "trace values are numbers, pointers and texts");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
            ERROR_lprintf(format.text, args...);
#pragma GCC diagnostic pop
        }
    }

    // The line of a call into the suite about to be made, as written in the source.
    void call(const char* text, std::source_location where = std::source_location::current()) const;
    // Reports the call when it failed; answers `code`. Used by EPM_TRACE_CALL.
    int called(int code, const char* text, std::source_location where = std::source_location::current()) const;

    // Writes LEAVE once: the function's name, followed by the reason in parentheses when
    // one is given.
    void leave(const char* reason = nullptr);

private:
    EPMTraceSwitch& switch_;
    const char* function_;
    bool on_;
    bool left_ = false;
};

// Writes the call line, makes the call (an int code of the suite) and, when it fails,
// the failed-call report; answers the call's code.
#define EPM_TRACE_CALL(trace, suiteCall) ((trace).call(#suiteCall), (trace).called((suiteCall), #suiteCall))

// ---- lists ----

// The parts joined, in order, with the separator (when given) between neighbours, as a
// new SM text; with no parts or a null array `out` is left as it was. For the keyword
// substitutions; not exported.
void EPM__str_join_string(int n, char** parts, const char* separator, char** out);

// As EPM__str_split_string, each part kept as it stands, blanks included. For the
// external-command handler; not exported.
void EPM__str_split_string_no_trim(const char* text, const char* separator, int* count, char*** parts);

// ---- legacy definitions ----

// True while no legacy definition file is being loaded.
bool EPM__legacy_file_not_loading();

// ---- found objects ----

// A counted tag list gathered for a caller: persistent, with room for 16 tags at first
// and grown as objects come; freed with the holder unless handed over.
class EPMFoundTags {
public:
    EPMFoundTags();
    ~EPMFoundTags();
    EPMFoundTags(const EPMFoundTags&) = delete;
    EPMFoundTags& operator=(const EPMFoundTags&) = delete;

    // Appends one tag (repeats kept); 0 or 1023.
    int add(tag_t tag);
    // Appends an array handed out by a suite call or a walker (repeats kept, or dropped
    // with `unique`) and frees it; 0 or 1023.
    int take(int n, tag_t* tags, int unique = 0);
    // Appends without taking the array; 0 or 1023.
    int append(int n, const tag_t* tags, int unique = 0);
    // Gives the list to the caller's outputs; the holder is empty afterwards.
    void handOver(int* count, tag_t** tags);

private:
    counted_tag_list_t list_{};
};

// The names and values EPM_args_process_args hands out, freed with the holder.
struct EPMArgumentTexts {
    EPMArgumentTexts() = default;
    ~EPMArgumentTexts();
    EPMArgumentTexts(const EPMArgumentTexts&) = delete;
    EPMArgumentTexts& operator=(const EPMArgumentTexts&) = delete;

    int count = 0;
    char** names = nullptr;
    char** values = nullptr;
};

// The parts of a list text as EPM__str_split_string cuts them, freed with the holder.
struct EPMListParts {
    EPMListParts(const char* text, const char* separator);
    ~EPMListParts();
    EPMListParts(const EPMListParts&) = delete;
    EPMListParts& operator=(const EPMListParts&) = delete;

    int count = 0;
    char** parts = nullptr;
};

// ---- object paths ----

// Finds by the path made of `prefix`, `text` and `suffix` joined as they are (a null or
// empty prefix or suffix left out), as EPM__obj_find_by_string does. With null options a
// fresh default record is used and freed again, so an option line given this way has no
// lasting effect. For the external-command handler; not exported.
int EPM__obj_find_by_strings(int n, const tag_t* starts, const char* prefix, const char* text, const char* suffix,
                             EPM__obj_path_find_options_t* options, int* count, tag_t** objects);
