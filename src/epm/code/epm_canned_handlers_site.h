#pragma once
// The site-command engine behind "invoke-system-action" and "invoke-system-rule": a run
// gathers who runs what, reads the handler's options, writes a job description of the
// process into a fresh temporary file, runs the site's command on that file, reads back
// what the command wrote into it, removes it and answers the command's exit status, which
// the handlers turn into their result. Internal to the engine.
//
// Everything of one run lives in its EPMSiteCommandRun: runs nest (a result clause may
// perform an action whose handlers start another run in the same thread), so nothing of a
// run is static. Process-wide are only the count of runs under way and the variant modes
// below, which a run sets and later runs of the process still see.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_types.h"
#include "platform/libadmin/sa.h"

// What the engine answers of its own; any other outcome is the command's exit status as
// the program runner decodes it (128 + the signal, 127 when it could not be executed, -1
// when no child process could be made).
inline constexpr int kSiteCommandRefused = 0;  // the recursion guard refused the run
inline constexpr int kSiteCommandNoFile = 1;   // no temporary file could be made
inline constexpr int kSiteCommandNotRun = 2;   // a failure was pending: the command did not run

// Names of the interface (task, template, action text, user, group, role): 32 characters
// and a terminator.
inline constexpr std::size_t kSiteNameSize = 33;
static_assert(kSiteNameSize == SA_name_size_c + 1, "the administration's names have the same bound");

// The result reader's line buffer: a line of at most 511 characters and its terminator;
// a longer line is read in pieces of that size.
inline constexpr std::size_t kSiteLineSize = 512;

// An option of one run: none until it is read, then its text, possibly empty.
using EPMSiteOption = std::optional<std::string>;

// The identity of a run as both handlers and the engine look it up: the process, its root
// task, the action's display text, the task's and the template's names. The texts are cut
// to 32 characters.
struct EPMSiteRunIdentity {
    tag_t job = 0;
    tag_t rootTask = 0;
    char actionText[kSiteNameSize] = "";
    char taskName[kSiteNameSize] = "";
    char procedureName[kSiteNameSize] = "";
};

// Looks the identity up with guarded calls under `label` (process, root task, action
// text, task name, template name), each made only while *status is 0. After the root-task
// lookup *errorMark becomes the depth of the error stack: what lies above it afterwards
// was stored during the run, what lies at or below it was there before.
void ask_site_run_identity(int* status, const char* label, int debug, tag_t task, int action,
                           EPMSiteRunIdentity& identity, int* errorMark);

// One run of the engine.
struct EPMSiteCommandRun {
    EPMSiteCommandRun(int* callerDebug, const char* handlerLabel, tag_t task, int action,
                      ZELK_argument_list_s* arguments);
    // A file that a run left open or in place is closed and removed.
    ~EPMSiteCommandRun();
    EPMSiteCommandRun(const EPMSiteCommandRun&) = delete;
    EPMSiteCommandRun& operator=(const EPMSiteCommandRun&) = delete;

    // A guarded call under the handler label (the setup and the preference).
    template <class Call>
    void call(Call&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status, handlerLabel, debug, static_cast<Call&&>(call), where);
    }
    // 22100 with the engine label and `message`, an error of the engine's own; its
    // storing trace opens with the handler label.
    void defer(const char* message, std::source_location where = std::source_location::current());
    // A line for the system log, written only while debug is on.
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The caller's: its debug level (raised with the engine's), its label, the task, the
    // action (performed or proposed) and the handler's arguments (may be null).
    int* callerDebug;
    const char* handlerLabel;
    tag_t task;
    int action;
    ZELK_argument_list_s* arguments;

    // "<handler label>(<runs under way at entry>)": opens the engine's own traces and is
    // the first string of its own deferred errors; the writers and readers use it.
    EPMHandlerLabel engineLabel{};
    int status = 0;  // the guarded calls' status: a failure keeps the command from running
    int debug = 0;
    int outcome = kSiteCommandNotRun;
    bool signalled = false;  // a signal ended the command: it may have stopped mid-block
    int errorMark = 0;  // the error-stack depth after the last root-task lookup

    // Who runs what.
    EPMSiteRunIdentity identity;
    tag_t groupMember = 0;
    tag_t user = 0;
    tag_t group = 0;
    tag_t role = 0;
    char userId[kSiteNameSize] = "";
    char groupName[kSiteNameSize] = "";
    char roleName[kSiteNameSize] = "";

    // The command. What runs is an argument vector: the words of "-system=" (blanks
    // separate them, double quotes group one), each unmatched argument as it stands, then
    // "-f" and the file name; no shell ever reads it. The text is the same command as one
    // line, for the traces: the "-system=" text, each unmatched argument between double
    // quotes, " -f " and the file name.
    std::vector<std::string> commandWords;
    std::string commandText;

    // The options, none until read.
    EPMSiteOption statusOnGo;
    EPMSiteOption statusOnNogo;
    EPMSiteOption statusOnNodecision;
    EPMSiteOption triggerOnGo;
    EPMSiteOption triggerOnNogo;
    EPMSiteOption triggerOnNodecision;
    EPMSiteOption revisionRule;
    tag_t revisionRuleTag = 0;  // the rule of "-revision_rule=" when one was found
    EPMSiteOption variantCondition;
    EPMSiteOption delimiter;
    EPMSiteOption qualifiedOccurrenceScanDepth;
    EPMSiteOption nveCheck;
    int maxDepth = 1;
    EPMSiteOption siblings;  // "*" when given without a value
    EPMSiteOption whereUsed;
    EPMSiteOption occurrenceNotes;
    EPMSiteOption expand;
    EPMSiteOption signoff;
    EPMSiteOption responsibleParty;
    EPMSiteOption reviewer;
    EPMSiteOption sendMail;
    EPMSiteOption initiate;
    EPMSiteOption skipUnreadable;  // the option, or "" when the site's preference says YES

    // The job description file: its name (malloc'd, freed with free) from its creation
    // until the clean-up, and the stream while the document is written or a result pass reads.
    char* fileName = nullptr;
    std::FILE* file = nullptr;
    // The line buffer of the result reader.
    char line[kSiteLineSize] = "";
};

// The engine. `debug` is the caller's debug level, raised by "-debug"; `label` the
// handler's label; `errorMark` the caller's mark (see ask_site_run_identity), moved to
// the engine's own root-task lookup. Answers the outcome: the command's exit status, or
// one of the engine's own above.
int invoke_system_handler(int* debug, const char* label, tag_t task, int action, ZELK_argument_list_s* arguments,
                          int* errorMark);

// The first value of a preference the site may leave undefined, read at the search scope
// in force: an undefined one is no failure (0, no value, nothing left stored); any other
// failure answers the preference service's code. *value is a new SM text, or null.
int ask_optional_preference(const char* name, char** value);

// The process-wide modes that a run's "-system=" command sets and nothing clears at the
// start or end of a run. The set-default-variant mode ("kmx_set_default_variant_condition_pl")
// is cleared again as a failure report by the writers and clauses that find nothing to
// work on. The earlier release knows only that mode: the other two are always off there.
bool site_command_set_default_variant_mode();
void clear_site_command_set_default_variant_mode();
bool site_command_variant_check_mode();  // "kmx_variant_condition_check_pl"
bool site_command_nve_check_setting();   // "-nve_check" while the variant-check mode is on

// The document step (epm_canned_handlers_job_xml.cpp): writes the job description into
// run.file and closes it. Its calls are guarded under the handler label, the writers it
// calls get the engine label; after a failure the wrappers of the document are still
// written. A close that fails is reported there and does not change the status.
void write_job_description(EPMSiteCommandRun& run);
// The result passes (epm_canned_handlers_results.cpp) read what the command wrote into
// the file: the error blocks (deferred with their own severity, code and strings, the
// storing trace under the handler label), then the result clauses in their order, each
// switched on by its option and run while nothing failed before it, in a pass of its own
// that reports a file it cannot open. Of a command that a signal ended only the error
// blocks are read. Called while run.status is 0; run.file is the stream of the pass
// under way.
void read_site_command_results(EPMSiteCommandRun& run);
