// The result passes of a site-command run (see epm_canned_handlers_site.h). The command
// answers through the file it was given: it adds blocks of lines, each after a title line
// of its kind. The file is read in passes, one for the error blocks and one for each
// result clause the handler's options switch on; every pass opens the file anew, reads it
// from its first line to its end and picks out the blocks of its own kind, so that a
// clause sees the file whatever the clauses before it did.

#include "epm/code/epm_canned_handlers_site.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libossvc/ss_files.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kErrorTitle = "Workflow Error Message";
// The strings an error keeps; further announced lines are read and dropped.
constexpr int kErrorStrings = 5;

// One pass's reading of the result file, through the run's stream and line buffer. A
// line is what the line reader gives with the buffer: at most kSiteLineSize - 1
// characters, so a longer line comes in pieces, each a line of its own.
class ResultFile {
public:
    explicit ResultFile(EPMSiteCommandRun& run) : run_(run) {}
    ~ResultFile() {
        if (run_.file == nullptr) return;
        (void)std::fclose(run_.file);
        run_.file = nullptr;
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // False when the file cannot be opened; error() then tells why.
    bool open() {
        errno = 0;
        run_.file = SS_fopen(run_.fileName, "r");
        error_ = errno;
        return run_.file != nullptr;
    }
    int error() const { return error_; }

    // The next line without its line end: one line feed and one carriage return right
    // before it, so that a line the command ended with CR LF reads as it would on the
    // command's own system. Any other carriage return stays. False at the end.
    bool next() {
        if (!nextRaw()) return false;
        std::size_t n = std::strlen(run_.line);
        if (n > 0 && run_.line[n - 1] == '\n') {
            run_.line[--n] = '\0';
            if (n > 0 && run_.line[n - 1] == '\r') run_.line[n - 1] = '\0';
        }
        return true;
    }
    // The next line as it was read, its line feed kept.
    bool nextRaw() { return std::fgets(run_.line, static_cast<int>(kSiteLineSize), run_.file) != nullptr; }

    const char* line() const { return run_.line; }
    // A title is the whole line, compared byte by byte.
    bool is(const char* title) const { return std::strcmp(run_.line, title) == 0; }

private:
    EPMSiteCommandRun& run_;
    int error_ = 0;
};

// ---- the error blocks ----

// The count line of an error block: "severity=%d error=%d strings=%d" right before its
// line end (a blank between the count and the line end, or a last line without one, is no
// count line). The numbers must fit their fields.
bool read_count_line(const char* line, int* severity, int* code, int* count) {
    long values[3] = {};
    char after = 0;
    if (std::sscanf(line, "severity=%ld error=%ld strings=%ld%c", &values[0], &values[1], &values[2], &after) != 4)
        return false;
    if (static_cast<unsigned char>(after) >= 32) return false;
    for (const long value : values)
        if (value < INT_MIN || value > INT_MAX) return false;
    *severity = static_cast<int>(values[0]);
    *code = static_cast<int>(values[1]);
    *count = static_cast<int>(values[2]);
    return true;
}

// One error the command reports, after its title: stored as it is given. Of more than five
// strings the first five are kept; the further lines are read all the same, so none of
// them is taken for a title. A block the end of the file cuts short keeps the strings it
// has: dropping it would lose a failure the command reported.
void read_error_block(EPMSiteCommandRun& run, ResultFile& file) {
    if (!file.nextRaw()) return;
    int severity = 0;
    int code = 0;
    int count = 0;
    if (!read_count_line(file.line(), &severity, &code, &count)) return;
    std::vector<std::string> strings;
    for (int i = 0; i < count && file.next(); ++i)
        if (i < kErrorStrings) strings.emplace_back(file.line());
    const char* texts[kErrorStrings] = {};
    for (std::size_t i = 0; i < strings.size(); ++i) texts[i] = strings[i].c_str();
    defer_handler_error(run.handlerLabel, run.debug, severity, code, static_cast<int>(strings.size()), texts);
}

// A file that cannot be opened has no errors to tell: the pass says nothing.
void read_error_blocks(EPMSiteCommandRun& run) {
    ResultFile file(run);
    if (!file.open()) return;
    while (file.next())
        if (file.is(kErrorTitle)) read_error_block(run, file);
}

// ---- the result clauses ----

// Whether a clause runs, and the value of the option that switched it on (null: none).
using ClauseSwitch = bool (*)(const EPMSiteCommandRun& run, const char** value);

bool switched(const EPMSiteOption& option, const char** value) {
    if (!option) return false;
    *value = option->c_str();
    return true;
}

// The follow-up options by the command's exit status: 0 go, 1 no-go, 2 no decision. Any
// other status has none.
bool follow_up(const EPMSiteCommandRun& run, const EPMSiteOption* (&&options)[3], const char** value) {
    if (run.outcome < 0 || run.outcome > 2) return false;
    return switched(*options[run.outcome], value);
}

bool initiate_on(const EPMSiteCommandRun& run, const char** value) { return switched(run.initiate, value); }
bool send_mail_on(const EPMSiteCommandRun& run, const char** value) { return switched(run.sendMail, value); }
bool responsible_party_on(const EPMSiteCommandRun& run, const char** value) {
    return switched(run.responsibleParty, value);
}
bool reviewer_on(const EPMSiteCommandRun& run, const char** value) { return switched(run.reviewer, value); }
bool signoff_on(const EPMSiteCommandRun& run, const char** value) { return switched(run.signoff, value); }
bool change_status_on(const EPMSiteCommandRun& run, const char** value) {
    return follow_up(run, {&run.statusOnGo, &run.statusOnNogo, &run.statusOnNodecision}, value);
}
bool trigger_on(const EPMSiteCommandRun& run, const char** value) {
    return follow_up(run, {&run.triggerOnGo, &run.triggerOnNogo, &run.triggerOnNodecision}, value);
}
bool occurrence_notes_on(const EPMSiteCommandRun& run, const char** value) {
    return switched(run.occurrenceNotes, value);
}
bool variant_condition_on(const EPMSiteCommandRun&, const char** value) {
    *value = nullptr;
    return site_command_set_default_variant_mode();
}

// The opening trace of a clause, with the engine label and the option's value.
void trace_plain(const EPMSiteCommandRun& run, const char* format, const char* value) {
    run.trace(format, run.engineLabel, value != nullptr ? value : "");
}
// The trigger names its task text and action word: the value split at its first colon,
// the task text empty without one.
void trace_trigger(const EPMSiteCommandRun& run, const char*, const char* value) {
    const std::string text = value != nullptr ? value : "";
    const std::size_t colon = text.find(':');
    const std::string task = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string action = colon == std::string::npos ? text : text.substr(colon + 1);
    run.trace("%s: processing trigger clause >%s:%s<\n", run.engineLabel, task.c_str(), action.c_str());
}

// PLACEHOLDER(epm_canned_handlers): the clauses apply no block yet; each pass reads its
// blocks' titles and passes over them.
void apply_no_block(EPMSiteCommandRun&, ResultFile&) {}

struct ClauseRow {
    ClauseSwitch on;
    const char* trace;  // its opening trace
    void (*traceWith)(const EPMSiteCommandRun& run, const char* format, const char* value);
    const char* title;  // null: the untitled pairs, every line read in turn
    const char* words;  // what its open-failure messages say the file was to be read for
    bool readsAlways;   // otherwise only when its option has no value
    bool keepsFailure;  // a failure stays pending for the clauses after it
    void (*apply)(EPMSiteCommandRun& run, ResultFile& file);  // one block, after its title
};

// In the order they run.
const ClauseRow kClauses[] = {
    {initiate_on, "%s: processing initiate job clause\n", trace_plain, "Workflow Create Process", "job definition",
     true, false, apply_no_block},
    {send_mail_on, "%s: processing send mail clause >%s<\n", trace_plain, "Workflow Send Mail", "mail block", false,
     false, apply_no_block},
    {responsible_party_on, "%s: processing responsible party clause >%s<\n", trace_plain,
     "Workflow Responsible Party", "responsible party", false, false, apply_no_block},
    {reviewer_on, "%s: processing reviewer clause >%s<\n", trace_plain, "Workflow Reviewer", "reviewer", false, false,
     apply_no_block},
    {signoff_on, "%s: processing sign-off clause >%s<\n", trace_plain, "Workflow Signoff Comment", "signoff comment",
     false, true, apply_no_block},
    {change_status_on, "%s: processing change status clause >%s<\n", trace_plain, "Workflow Status Message",
     "new status", false, false, apply_no_block},
    {trigger_on, nullptr, trace_trigger, "Workflow Trigger Comment", "comment", true, false, apply_no_block},
    {occurrence_notes_on, "%s: processing add occurrence notes clause >%s<\n", trace_plain, "Workflow Occurrence Note",
     "occurrence notes", true, false, apply_no_block},
    {variant_condition_on, "%s: processing set variant condition clause \n", trace_plain, nullptr,
     "variant condition details", true, false, apply_no_block},
};

// One pass for the clause: its blocks applied in file order. A file that cannot be opened
// is reported and the clause goes on without blocks.
void read_clause_blocks(EPMSiteCommandRun& run, const ClauseRow& clause) {
    ResultFile file(run);
    if (!file.open()) {
        ERROR_lprintf("%s: Cannot open temporary file %s to read %s\n", run.engineLabel, run.fileName, clause.words);
        run.defer(format_handler_text(": Cannot open temporary file %s to read %s, errno=%d", run.fileName,
                                      clause.words, file.error())
                      .c_str());
        return;
    }
    while (file.next())
        if (clause.title == nullptr || file.is(clause.title)) clause.apply(run, file);
}

// A clause runs when it is switched on and nothing failed before it. Its failure does not
// keep the next one from running, except where the clause says so.
void run_clause(EPMSiteCommandRun& run, const ClauseRow& clause) {
    const char* value = nullptr;
    if (run.status != 0 || !clause.on(run, &value)) return;
    clause.traceWith(run, clause.trace, value);
    if (clause.readsAlways || value == nullptr || *value == '\0') read_clause_blocks(run, clause);
    if (!clause.keepsFailure) run.status = 0;
}

}  // namespace

void read_site_command_results(EPMSiteCommandRun& run) {
    read_error_blocks(run);
    for (const ClauseRow& clause : kClauses) run_clause(run, clause);
}
