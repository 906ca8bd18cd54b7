#pragma once
// Deferred errors of the site-command handlers and the rule programs that read lists of
// values: an error noted while an evaluation goes on and put on the error stack only when
// it ends, so that every violation of one run is reported together and in the order it was
// found. Beside them the skeleton the unit's handlers share, and the lookups of tasks and
// related processes; the site-command handlers and their engine are declared in
// epm_canned_handlers_site.h. Internal to the engine; not exported.

#include <cstdarg>
#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "epm/code/ptr_vector.h"
#include "epm/include/epm_types.h"

// One deferred error. Each string is a persistent copy owned by the record; the slots at
// and after n_strings are null.
struct EPM_deferred_error_s {
    int severity;
    int error_code;
    int n_strings;  // 0 to 5
    char* strings[5];
};

// The unit's list of deferred errors, in the order of deferral: null while empty, created
// with 10 slots growing by 10 by the first deferral, freed and set back to null only by a
// replay.
extern ptr_vector* deferred_errors;
// 1 exactly while the handler that owns the replay of deferred_errors runs; a handler
// started while it is set (nested in the same process) adds records but never replays.
extern int deferred_errors_owned;

// A record with copies of the first n strings (n cut to 0..5); none when the heap is
// exhausted. Freed by a replay.
EPM_deferred_error_s* make_deferred_error(int severity, int error_code, int n_strings, const char* const* strings);

// Appends one record with up to five strings to the list, creating it when it is null.
// The list pointer is replaced by the vector that grew; a heap that runs out loses the
// record, never the list, and stores 33001 when the error stack holds nothing else.
void defer_error_to(ptr_vector** list, int severity, int error_code, int n_strings, const char* const* strings);
// The same for the unit's list: defer_error(3, 22100, 2, "label", "message").
void defer_error(int severity, int error_code, int n_strings, ...);

// Claims the replay at a handler's entry: true (and the flag set) when no owner runs.
bool claim_deferred_errors();

// Puts every record of the list onto the error stack in list order (EMH_store_error or
// EMH_store_error_s1.._s5 by the count of strings), frees the records and the list and
// sets the list to null.
void replay_deferred_error_list(ptr_vector** list);
// Frees the records and the list without storing anything, for an evaluation that ends
// with a failure of its own before its replay; the list is set to null.
void discard_deferred_error_list(ptr_vector** list);
// The owner's replay of the unit's list as it ends: the flag cleared, then the replay.
void replay_deferred_errors();

// The claim of one handler run on the replay: taken at entry when no owner runs. The
// owner replays once, by replay() before it decides or at the end of the run on any way
// out; a run that is no owner leaves its records for the owner.
class EPMReplayClaim {
public:
    EPMReplayClaim() : owner_(claim_deferred_errors()) {}
    ~EPMReplayClaim() { replay(); }
    EPMReplayClaim(const EPMReplayClaim&) = delete;
    EPMReplayClaim& operator=(const EPMReplayClaim&) = delete;

    void replay() {
        if (!owner_) return;
        owner_ = false;
        replay_deferred_errors();
    }

private:
    bool owner_;
};

// Clears a pending failure (a non-zero status) when 7028 or 515177 is anywhere on the
// error stack. The stack is left as it is and nothing is printed; a status of 0 or a stack
// that cannot be read leaves the status unchanged.
void ignore_benign_errors(int* status);

// ---- the handler skeleton ----
//
// The unit's handlers (the cross-process handlers, the site-command handlers and what they
// call) share one way of calling anything that can fail: a status per run, each guarded
// call made only while it is 0, and a failure examined at once, forgiven when a benign
// code is on the error stack, otherwise deferred as 22100 with the run's label and a
// message naming the code, the place and the error text. The outermost owning handler
// replays every deferred error when it ends, so that errors of the runs it causes in the
// same process reach its caller too.
//
//     EPMHandlerRun run("my-handler", message, my_usage_lines);
//     while (const char* text = EPM__next_argument(message.arguments)) {
//         if (run.readActive(text) || run.readDepth(text) || run.readDebug(text)) continue;
//         run.unknownArgument(text);
//     }
//     if (!run.mayWork()) return run.status();
//     run.call([&] { return EPM_ask_attachments(run.rootTask(), 1, &n, &tags); });
//     return run.finish();

// What the skeleton stores for itself: a step that failed (the label and a message), and
// a run that failed.
inline constexpr int kHandlerStepFailed = 22100;
inline constexpr int kHandlerRunFailed = 33025;

// Labels are bounded: template names and action texts come from outside services, so a
// label is formatted with this bound, cut and always terminated.
inline constexpr std::size_t kHandlerLabelSize = 256;
using EPMHandlerLabel = char[kHandlerLabelSize];
void format_handler_label(EPMHandlerLabel& label, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message of the unit's own, formatted into a string of its size.
std::string format_handler_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_handler_text_v(const char* format, va_list args);
// A trace line of a run into the system log, written only while `debug` is on.
void trace_handler_run_v(int debug, const char* format, va_list args);

// The source file that messages and traces name for a place of ours, by its base name.
const char* handler_source_file(const std::source_location& where);

// The capture step, after a guarded call at `where` answered *status != 0: the traces of
// the code and the place (debug on), then either "<label>: Ignoring Error <code>" and a
// status of 0 when 7028 or 515177 is anywhere on the error stack, or a deferred 22100
// (label, ": error %d in %s, line %d: %s") with the status kept. The stack is left as it
// is; when it cannot be read nothing is forgiven.
void check_call(int* status, const char* label, int debug, std::source_location where);

// A guarded call: made only while *status is 0; its answer becomes the status, and a
// failure goes through check_call with the place of this call.
template <class Call>
void guarded_call(int* status, const char* label, int debug, Call&& call,
                  std::source_location where = std::source_location::current()) {
    if (*status != 0) return;
    *status = call();
    if (*status != 0) check_call(status, label, debug, where);
}

// defer_error(3, code, strings...) with the storing trace when debug is on:
// "<label>: storing error <code>: >s1< >s2<: Line <n> in <file>".
void defer_handler_error(const char* label, int debug, int code, std::initializer_list<const char*> strings,
                         std::source_location where = std::source_location::current());
// The same with a severity of its own and n strings (0 to 5).
void defer_handler_error(const char* label, int debug, int severity, int code, int n, const char* const* strings,
                         std::source_location where = std::source_location::current());

// The usage text of a handler: "USAGE: <label>", the handler's own lines, then the lines
// of "-depth=" and "-debug". The handler's lines are written by `own` (null for none).
using EPMUsageLines = void (*)(const char* label);
void print_handler_usage(const char* label, EPMUsageLines own);

// "-debug" (the whole text): raises *debug and prints the usage. False for other texts.
bool read_debug_argument(const char* text, const char* label, int* debug, EPMUsageLines usage);
// "-depth=<n>": exactly one integer and nothing after it becomes *maxDepth; anything else
// is deferred as 22100 (label, whole argument) and gives 1. False for other texts. The
// storing trace opens with `storingLabel`: a handler whose engine keeps a label of its own
// traces its deferrals under the handler's.
bool read_depth_argument(const char* text, const char* label, const char* storingLabel, int debug, int* maxDepth,
                         std::source_location where = std::source_location::current());

// A word of a command text as a site writes it: blanks (spaces and tabs) separate words,
// double quotes group blanks into a word and are themselves dropped; `quoted` tells a word
// that held a pair of them (an empty one among them). Nothing else is read: no variable,
// no escape, no shell syntax.
struct EPMCommandWord {
    std::string text;
    bool quoted = false;
};
std::vector<EPMCommandWord> split_command_words(std::string_view text);

// A value taken from an object (an item id, a file's recorded name) made the name of a
// file that stays in the folder it is joined to: every character that separates folders
// ("/", and "\" as sites write paths) becomes "_", and a name that is "." or ".." becomes
// as many "_".
inline std::string file_name_in_folder(std::string value) {
    for (char& c : value)
        if (c == '/' || c == '\\') c = '_';
    if (value == "." || value == "..") value.assign(value.size(), '_');
    return value;
}

// The process-wide count of a handler's runs under way, one per handler name (the runs of
// one process follow each other or nest on one thread).
int& handler_recursion_counter(const char* handler);

// One run of a handler on the skeleton. The constructor is the entry: the run claims the
// replay when no owner runs, looks up its process, root task, action text, task name and
// template name, and makes its label "%s(%s:%s.%s)(%d)" (handler, template, task, action
// text, runs of the handler under way); after a failed lookup the label is the handler's
// name. Every exit replays (the owner only); the destructor does what an exit left undone.
class EPMHandlerRun {
public:
    EPMHandlerRun(const char* handler, const EPM_action_message_s& message, EPMUsageLines usage);
    ~EPMHandlerRun();
    EPMHandlerRun(const EPMHandlerRun&) = delete;
    EPMHandlerRun& operator=(const EPMHandlerRun&) = delete;

    // The common arguments; each answers whether the text was its own.
    // "-active=<action text>": the run works only at a matching action (case counts).
    bool readActive(const char* text);
    bool readDepth(const char* text, std::source_location where = std::source_location::current());
    bool readDebug(const char* text);
    // Any other text: 22100 (label, text) deferred, the usage, and a line that says so.
    void unknownArgument(const char* text, std::source_location where = std::source_location::current());

    // After the arguments: false when the run must do no work (it already ran as deep as
    // "-depth=" allows, or no "-active=" matched); the run has then replayed and answers
    // status(). True: the run counts as under way until it finishes.
    [[nodiscard]] bool mayWork(std::source_location where = std::source_location::current());
    // A run that ends at a bad argument before any work: 33025 deferred, the replay;
    // answers 33025.
    [[nodiscard]] int abandon();
    // The exit: the trace of the status, the run no longer under way, 33025 after a
    // failure, the replay. Answers the status (33025 after a failure).
    [[nodiscard]] int finish();

    // A guarded call of the run.
    template <class Call>
    void call(Call&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status_, label_, debug_, static_cast<Call&&>(call), where);
    }
    // 22100 (label, message), an error of the run's own.
    void defer(const char* message, std::source_location where = std::source_location::current());
    // A line for the system log, written only with "-debug".
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const char* label() const { return label_; }
    int debug() const { return debug_; }
    int status() const { return status_; }
    // Forgets a failure that the handler records and passes over.
    void clearStatus() { status_ = 0; }
    // A failure that becomes the status as it is, without the capture step (nothing
    // deferred); the first failure of the run stays.
    void keepFailure(int code) {
        if (status_ == 0) status_ = code;
    }
    tag_t job() const { return job_; }
    tag_t rootTask() const { return root_; }

private:
    void replay() { claim_.replay(); }

    EPMUsageLines usage_;
    int& counter_;
    EPMReplayClaim claim_;
    EPMHandlerLabel label_{};
    int debug_ = 0;
    int status_ = 0;
    int maxDepth_ = 1;
    bool underWay_ = false;
    bool activeGiven_ = false;
    bool activeMatched_ = false;
    tag_t job_ = 0;
    tag_t root_ = 0;
    char actionText_[kHandlerLabelSize] = "";
};

// ---- cross-process lookups and traces ----

// 1 when the two tags are the same handle, else 0.
int tags_equal(tag_t a, tag_t b);

// One line in the system log for the object: "obj_id=<id>" and twenty attributes of a
// workspace object; "show_wso: Instance is not a WorkspaceObject but a ><class><" for any
// other object; "show_wso: Can't show info for a NULL_TAG" for the null tag. Its lookups
// go through the capture step under the label "show_wso", traced. 0 or the failed code.
int show_wso(tag_t object);

// The root tasks of the running processes (root task not completed) that hold `object`
// as an attachment of `attachmentType` (1 target, 3 reference), each process once, their
// template names matching `pattern` ("*" wildcards; null or empty for all). The count is
// the number found; when it is not 0 *tasks is a new SM array for the caller, otherwise
// it is left as it was. 0 or the failed code (count 0) that the capture step kept.
int find_tasks_by_attachs(int debug, const char* label, const char* pattern, int attachmentType, tag_t object,
                          int* count, tag_t** tasks);

// The action a word of the unit's handlers names, case not counted: "ASSIGN", "START",
// "PERFORM", "COMPLETE", "SUSPEND", "RESUME", "SKIP", "ABORT", "REFUSE", "UNDO", "REJECT",
// "APPROVE", "PROMOTE", "DEMOTE"; 0 for any other word.
int handler_action_of_word(const char* word);

// The first task named `name` below `start` and `start` itself, depth first in sub-task
// order, names compared exactly; otherwise `name` read as a dotted path of names, each
// looked for below the task found for the one before. A task that is not found is
// reported (printed, and 22100 deferred) and answers 0 with *found 0. 0 or the failed
// code (*found 0).
int find_task_in_job(int debug, const char* label, tag_t start, const char* name, tag_t* found);

// ---- the synchronisation date of a structure with the CAD system ----
//
// Both readers answer only for a view revision whose view has the CAD view type, the one
// the first value of the preference "ZELK_NQ_View_Type" names, and read what the first
// revision that carries it holds. Their calls are guarded under the label (check_call).
// *text is none, the literal "null or empty" (a value that is null or empty, or could not
// be read), or a date text; a new SM text the caller frees. 0 or the first failure's
// code. With debug on each writes "<label>: <reader>: sync_date=<text or null>".
inline constexpr const char* kSyncDateNullOrEmpty = "null or empty";
// From the revision's first "NQMASTER" attachment: its named reference "BVRSYNCINFO", a
// form whose stored instance holds "last_struct_mod", written in the document's date form.
int get_nq_bvr_sync_date(int debug, const char* label, tag_t viewRevision, char** text);
// From the revision's cache object ("PDI_reprev_cache" whose "item_rev" is the revision):
// its "NQ_SYNCHRONISATION_DATE" text as stored.
int get_nq_bvr_sync_date_from_PDI_reprev_cache(int debug, const char* label, tag_t viewRevision, char** text);
// The two lookups behind them. Each keeps its last answer: asked again about the same
// view revision it answers without a call to the store. Each finds the CAD view type at
// its first use (which also sets the preference search scope to the site's, 4, and
// leaves it there) and does not try again. What they keep goes back with a rollback.
// The first revision that carries the view revision (0: none or not of the CAD view
// type); with debug on, a view revision that several revisions carry is described with
// them ("<label>: bvr is shared by <n> ItemRevisions:").
int get_nq_bvr_owning_rev(int debug, const char* label, tag_t viewRevision, tag_t* revision);
// The first cache object of that revision (0: none); with debug on, a cached answer says
// "<label>: returning cached nq synch object for " and describes the view revision.
int get_nq_bvr_synch_object(int debug, const char* label, tag_t viewRevision, tag_t* object);

// ---- messages to outside services and named counters ----

// Sends the text (its characters, without the terminating NUL) over a fresh connection to
// `endpoint` ("host:port"), all of it however the peer reads, and with `reply` non-zero
// waits for one reply (at most 511 bytes, not kept) or the peer's end before closing. The
// wait holds no write lock of the store, as every wait on a peer. 0; 33122 stored
// when there is no connection (the connection function's 91055 taken off the stack);
// 33123 stored with the system's text when the send or the read failed. A peer that
// closes early gives 33123, never a signal. A store that cannot take the action's work up
// again after the wait answers its own code (990119, 990120, 990121, ...), above the send's.
int send_socket_message(const char* message, const char* endpoint, char reply);

// The next value of the named counter (a stored ZelkNextId, made at first use) as decimal
// text padded with '0' to the width of the maximum's text. `range` is
// "start,increment,maximum": a counter at or past the maximum goes on from start plus
// increment. The value is advanced under the counter's lock and saved in the action's
// transaction; when the action then waits for a program or a peer, the draw is committed
// at the wait and the counter let go (platform::store::note_counter_draw), so that it
// stays drawn whatever becomes of the action. *text is a new SM text in every case (the
// value as far as it was computed; 0 when the lock was refused or the counter could not
// be looked up). 0, the code of the store call that failed (990100 with the counter's uid
// for a counter another login holds), or 33020 stored for a range that is not three
// integers or whose maximum is wider than 19 characters.
int next_counter_value(const char* range, const char* name, char** text);

// The text for a URL's query: ASCII letters and digits as they are, a blank as "+", any
// other byte as "%" and two upper-case hexadecimal digits. At most size - 1 characters
// go into the buffer, always terminated; an escape that does not fit whole ends the text.
void url_escape(const char* text, char* buffer, std::size_t size);

// ---- what the site-command result clauses have done ----
//
// Each checks its calls under `label` (check_call) and answers 0, the first failure's
// code, or kHandlerBadInput (answered, not stored) for input it cannot use. A copy the
// heap cannot give is a failure like any other: 33001 stored when nothing else was.
inline constexpr int kHandlerBadInput = 33020;

// The release statuses of a process by two names: an old name alone removes every status
// of the list that carries it from the process; a new name alone creates one status of
// that name, saves it and adds it to the process, whatever the list holds; both rename
// every status of the list that carries the old name (locked, renamed, saved, unlocked;
// one whose renaming or save failed is unlocked and read again); neither does nothing.
// All or nothing: after a failure nothing of the change is left. Names are compared
// exactly. Null names, no process, or a count without a list: kHandlerBadInput.
int change_release_status(int debug, const char* label, tag_t job, int count, const tag_t* statuses,
                          const char* oldName, const char* newName);
// Cuts the blanks and tabs off the end of the text in place (terminators written over
// them) and answers the first character of it that is neither; an empty text is answered
// as it is, a null text gives null.
char* trim_blanks(char* text);
// The note of the type on the occurrence of the view revision (both given by their tag
// strings), to the text stripped of blanks and tabs at its ends and cut to 160
// characters: set when there is none, replaced when it differs, deleted for an empty
// text; an equal text is left alone. The missing note it asked about is taken off the
// error stack. A null text, or a type, view revision or occurrence that cannot be found:
// kHandlerBadInput; a failure of the read of the current note is answered as it is.
int set_occurrence_note(int debug, const char* label, const char* viewRevision, const char* occurrence,
                        const char* type, const char* text);
// Adds the users of `recipients` (identifiers separated by commas and blanks, empty ones
// not counted; an id that names no user is passed over) to the envelope and sends it,
// all or nothing: after a failed lookup or addition the envelope is not sent. Nothing to
// do (0) without an envelope or a text; an empty text sends the envelope as it is.
int mail_to_recipients(int debug, const char* label, const char* recipients, tag_t envelope);
// Gives the occurrence of the view revision (both given by their tag strings) the variant
// condition "<item id><d><option><d><value>" (`delimiters`, ":" when null, any of them
// separating the fields, empty fields skipped, a fourth ignored): the variant data of the
// item's option value, set under both objects' locks and saved, the structures told;
// after a failure the locks taken are given back. In the later release this runs under
// the bypass privilege, granted when the login does not hold it and given back after,
// with the release levels' access module identified again as the application first. A
// null condition is read from the preference "KMX_default_variant_condition" at the
// user's scope (the caller's scope back after). No condition, or one without its three
// fields or whose item is not found, is said in the system log, deferred (22100 with the
// label and the reason, then kHandlerBadInput) and turns the set-default-variant mode
// off. Answers kHandlerBadInput for those and for objects that cannot be found.
int set_default_variant_condition(int debug, const char* label, const char* viewRevision, const char* occurrence,
                                  const char* condition, const char* delimiters);
