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
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/aom.h"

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
    bool next() { return nextLine(kSiteLineSize); }
    // As next(), of at most size - 1 characters of the next line.
    bool nextLine(std::size_t size) {
        if (!nextPiece(size)) return false;
        std::size_t n = std::strlen(run_.line);
        if (n > 0 && run_.line[n - 1] == '\n') {
            run_.line[--n] = '\0';
            if (n > 0 && run_.line[n - 1] == '\r') run_.line[n - 1] = '\0';
        }
        return true;
    }
    // The next line as it was read, its line feed kept.
    bool nextRaw() { return nextPiece(kSiteLineSize); }
    // At most size - 1 characters of the next line, its line feed kept when it fits.
    bool nextPiece(std::size_t size) {
        return std::fgets(run_.line, static_cast<int>(size), run_.file) != nullptr;
    }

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

// One pass over the file for a clause: `apply` is called after each line that is the
// clause's title, or after every line for a clause without one. A file that cannot be
// opened is reported and the clause goes on without blocks.
template <class Apply>
void pass_over(EPMSiteCommandRun& run, const char* title, const char* words, Apply&& apply) {
    ResultFile file(run);
    if (!file.open()) {
        ERROR_lprintf("%s: Cannot open temporary file %s to read %s\n", run.engineLabel, run.fileName, words);
        run.defer(format_handler_text(": Cannot open temporary file %s to read %s, errno=%d", run.fileName, words,
                                      file.error())
                      .c_str());
        return;
    }
    while (file.next())
        if (title == nullptr || file.is(title)) apply(file);
}

bool has_value(const char* value) { return value != nullptr && *value != '\0'; }

// The rest of `line` after `key` when the line begins with it.
bool after_key(const char* line, const char* key, std::string* rest) {
    const std::size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0) return false;
    *rest = line + n;
    return true;
}

std::string cut(std::string text, std::size_t size) {
    if (text.size() > size) text.resize(size);
    return text;
}

// A values text: each colon starts a value that runs to the next semicolon or the end;
// what stands before a colon is not read. `shown` is the text as the messages quote it,
// ending at the first semicolon that ended a value.
struct ValuesText {
    std::string shown;
    std::vector<std::string> values;
};

ValuesText scan_values(const std::string& text) {
    ValuesText out{text, {}};
    bool ended = false;
    for (std::size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at)) {
        const std::size_t semicolon = text.find(';', at + 1);
        out.values.push_back(text.substr(at + 1, semicolon == std::string::npos ? std::string::npos : semicolon - at - 1));
        if (semicolon == std::string::npos) break;
        if (!ended) out.shown = text.substr(0, semicolon);
        ended = true;
        at = semicolon + 1;
    }
    return out;
}

// A message printed whatever the debug level and deferred with the engine label.
void report(EPMSiteCommandRun& run, const std::string& message) {
    ERROR_lprintf("%s%s\n", run.engineLabel, message.c_str());
    run.defer(message.c_str());
}

// ---- new processes, mail and participants ----

// Each "Workflow Create Process" block makes a process, fills it and starts it. A block
// that fails at any step, one of its object lines included, leaves no process behind: a
// process started without an object it was meant to carry would be a failure reported
// as success.
void initiate_clause(EPMSiteCommandRun& run, const char*) {
    pass_over(run, "Workflow Create Process", "job definition", [&](ResultFile& file) {
        int count = 0;
        char procedure[kSiteLineSize] = "";
        if (!file.next() || std::sscanf(file.line(), "objects=%d, procedure=%511s", &count, procedure) != 2) return;
        std::string name;
        if (!file.next() || !after_key(file.line(), "job name=", &name)) return;
        tag_t job = 0;
        run.call([&] { return EPM__create_job(name.c_str(), run.engineLabel, procedure, &job); });
        for (int i = 0; i < count && file.next(); ++i) {
            std::string text;
            const bool target = after_key(file.line(), "target=", &text);
            if (!target && !after_key(file.line(), "reference=", &text)) continue;
            tag_t object = 0;
            run.call([&] { return POM_string_to_tag(text.c_str(), &object); });
            run.call([&] {
                return target ? EPM__add_target_objects(job, 1, &object) : EPM__add_reference_objects(job, 1, &object);
            });
        }
        run.call([&] { return EPM__initiate(job); });
        if (run.status == 0) return;
        if (job != 0) (void)AOM_delete(job);
        report(run, ": Cannot initiate job");
        run.status = 0;
    });
}

// The mail defaults: the template name, and the command's decision under the engine label.
constexpr std::size_t kMailSubjectSize = 32;
constexpr std::size_t kMailCommentSize = 240;

const char* decision_word(int outcome) {
    switch (outcome) {
        case 0: return "Go";
        case 1: return "Stop";
        case 2: return "Undecided";
        default: return "Unknown";
    }
}

// One mail per option value or per "Workflow Send Mail" block. A block's subject and
// comment stay for the blocks after it that name none.
void send_mail_clause(EPMSiteCommandRun& run, const char* value) {
    std::string subject = cut(run.identity.procedureName, kMailSubjectSize);
    std::string comment =
        cut(format_handler_text("%s: decision=%s", run.engineLabel, decision_word(run.outcome)), kMailCommentSize);
    tag_t envelope = 0;
    if (has_value(value)) {
        run.call([&] { return MAIL_create_envelope(subject.c_str(), comment.c_str(), &envelope); });
        run.call([&] { return FL_insert(envelope, run.identity.job, 0); });
        run.call([&] { return mail_to_recipients(run.debug, run.engineLabel, value, envelope); });
        return;
    }
    pass_over(run, "Workflow Send Mail", "mail block", [&](ResultFile& file) {
        int count = 0;
        char recipients[kSiteLineSize] = "";
        if (!file.next() || std::sscanf(file.line(), "objects=%d, to=%511s", &count, recipients) != 2) return;
        for (int i = 0; i < 2; ++i) {
            if (!file.next()) return;
            std::string text;
            if (after_key(file.line(), "subject=", &text)) subject = cut(text, kMailSubjectSize);
            else if (after_key(file.line(), "comment=", &text)) comment = cut(text, kMailCommentSize);
        }
        run.call([&] { return MAIL_create_envelope(subject.c_str(), comment.c_str(), &envelope); });
        for (int i = 0; i < count && file.next(); ++i) {
            tag_t object = 0;
            run.call([&] { return POM_string_to_tag(file.line(), &object); });
            run.call([&] { return FL_insert(envelope, object, 0); });
        }
        run.call([&] { return mail_to_recipients(run.debug, run.engineLabel, recipients, envelope); });
    });
}

// "User:<id>; Task:<task>": the user becomes the responsible party of the task, the
// handler's own when none is named. A task from the file may be given by its tag string.
void responsible_party_clause(EPMSiteCommandRun& run, const char* value) {
    const auto assign = [&](const std::string& text, bool fromFile) {
        const ValuesText values = scan_values(text);
        if (values.values.empty()) {
            report(run, format_handler_text(": determine reviewer: need something like User:user; Task:task: >%s<",
                                            text.c_str()));
            return;
        }
        tag_t task = run.task;
        if (values.values.size() == 2 && run.status == 0) {
            bool found = false;
            if (fromFile) {
                // Not a tag string is no failure: the text is a task name then.
                EPMDroppedErrors dropped;
                found = POM_string_to_tag(values.values[1].c_str(), &task) == 0;
            }
            if (!found) {
                task = 0;
                run.call([&] {
                    return find_task_in_job(run.debug, run.engineLabel, run.identity.rootTask,
                                            values.values[1].c_str(), &task);
                });
            }
        }
        tag_t user = 0;
        run.call([&] { return SA_find_user(values.values[0].c_str(), &user); });
        if (fromFile) run.call([&] { return AOM_lock(task); });
        run.call([&] { return EPM_assign_responsible_party(task, user); });
        if (!fromFile) return;
        run.call([&] { return AOM_save(task); });
        run.call([&] { return AOM_refresh(task, 0); });
    };
    if (has_value(value)) {
        assign(value, false);
        return;
    }
    pass_over(run, "Workflow Responsible Party", "responsible party", [&](ResultFile& file) {
        std::string text;
        if (file.next() && after_key(file.line(), "responsible party=", &text)) assign(text, true);
    });
}

// "User:<id>; Group:<group>; Role:<role>[; Level:<level>]": the matching group members
// become reviewers of the release level, by default the one of the handler's task.
void reviewer_clause(EPMSiteCommandRun& run, const char* value) {
    const auto add = [&](const std::string& text) {
        const ValuesText values = scan_values(text);
        if (values.values.size() < 3) {
            report(run, format_handler_text(
                            ": determine reviewer: need something like User:user; Group:group; Role:role; Level:level: >%s<",
                            values.shown.c_str()));
            return;
        }
        std::string level;
        if (values.values.size() == 3) {
            char name[kSiteNameSize] = "";
            if (run.status == 0) {
                run.status = EPM_ask_review_task_name(run.task, name);
                ignore_benign_errors(&run.status);
            }
            level = name;
        } else {
            level = values.values[3];
        }
        int count = 0;
        tag_t* members = nullptr;
        run.call([&] {
            return SA_find_groupmember_by_rolename(values.values[2].c_str(), values.values[1].c_str(),
                                                   values.values[0].c_str(), &count, &members);
        });
        run.call([&] { return CR_add_reviewers(run.identity.job, level.c_str(), count, members); });
        SM_free(members);
    };
    if (has_value(value)) {
        add(value);
        return;
    }
    // The text after "reviewer=", whose nine characters are not examined; a shorter line
    // gives an empty text.
    pass_over(run, "Workflow Reviewer", "reviewer", [&](ResultFile& file) {
        if (!file.next()) return;
        const std::size_t length = std::strlen(file.line());
        add(length > 9 ? file.line() + 9 : "");
        run.status = 0;
    });
}

// The decision of the command's exit status: approve, reject, or only the comment.
char signoff_decision(int outcome) {
    switch (outcome) {
        case 0: return 'Y';
        case 2: return 0;
        default: return 'N';
    }
}

// The decision and a comment on the signoffs of the handler's release level. A failure
// here stays pending: the follow-up clauses do not act on a decision not recorded.
void signoff_clause(EPMSiteCommandRun& run, const char* value) {
#if WF_RELEASE9
    tag_t member = 0;
    tag_t user = 0;
    run.call([&] { return POM_ask_member(&member); });
    run.call([&] { return SA_ask_groupmember_user(member, &user); });
#endif
    std::string comment;
    if (has_value(value)) {
        comment = value;
    } else {
        pass_over(run, "Workflow Signoff Comment", "signoff comment", [&](ResultFile& file) {
            std::string text;
            if (file.next() && after_key(file.line(), "signoff comment=", &text)) comment = text;
        });
    }
    const char decision = signoff_decision(run.outcome);
#if WF_RELEASE9
    // The earlier release records the decision once, for the login's user.
    run.call([&] { return EPM_set_decision(run.task, user, decision, comment.c_str(), 0); });
#else
    const tag_t job = run.identity.job;
    if (run.task == 0 || run.task == run.identity.rootTask) return;
    char level[kSiteNameSize] = "";
    run.call([&] { return EPM_ask_review_task_name(run.task, level); });
    tag_t levelTask = 0;
    tag_t perform = 0;
    if (level[0] != '\0') {
        run.call([&] { return CR_ask_release_level_task(job, level, &levelTask); });
        run.call([&] { return EPM_ask_sub_task(levelTask, "perform-signoffs", &perform); });
    }
    if (perform == 0 || job == 0) return;
    int count = 0;
    tag_t* signoffs = nullptr;
    run.call([&] { return CR_ask_signoffs(job, level, &count, &signoffs); });
    for (int i = 0; i < count && run.status == 0; ++i) {
        tag_t member = 0;
        int type = 0;
        run.call([&] { return EPM_ask_signoff_member(signoffs[i], &member, &type); });
        if (member != 0) run.call([&] { return EPM_set_decision(run.task, member, decision, comment.c_str(), 0); });
    }
    SM_free(signoffs);
#endif
}

// ---- follow-ups by exit status ----

// "OLD:NEW" renames, "NEW" adds, "OLD:" removes; an empty value applies the status
// blocks of the file, all of them on the statuses the process had before the first.
void change_status_clause(EPMSiteCommandRun& run, const char* value) {
    const tag_t job = run.identity.job;
    int count = 0;
    tag_t* statuses = nullptr;
    run.call([&] { return CR_ask_release_statuses(job, &count, &statuses); });
    const auto change = [&](const std::string& oldName, const std::string& newName) {
        run.call([&] {
            return change_release_status(run.debug, run.engineLabel, job, count, statuses, oldName.c_str(),
                                         newName.c_str());
        });
    };
    if (has_value(value)) {
        const std::string text = value;
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            change("", text);
        else
            change(text.substr(0, colon), text.substr(colon + 1));
    } else {
        pass_over(run, "Workflow Status Message", "new status", [&](ResultFile& file) {
            std::string oldName;
            std::string newName;
            for (int i = 0; i < 2; ++i) {
                if (!file.next()) return;
                std::string text;
                if (after_key(file.line(), "old status=", &text)) oldName = text;
                else if (after_key(file.line(), "new status=", &text)) newName = text;
            }
            change(oldName, newName);
        });
    }
    SM_free(statuses);
}

// The trigger comment is read with a buffer of this size: a longer line leaves its rest
// for the pass to read as a line of its own.
constexpr std::size_t kTriggerCommentRead = 240;

// "[TASK:]WORD": the action on that task, or on the handler's own.
void trigger_clause(EPMSiteCommandRun& run, const char* value) {
    const std::string text = value != nullptr ? value : "";
    const std::size_t colon = text.find(':');
    const std::string taskText = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string word = colon == std::string::npos ? text : text.substr(colon + 1);
    tag_t task = run.task;
    if (colon != std::string::npos) {
        task = 0;
        run.call([&] { return find_task_in_job(run.debug, run.engineLabel, run.identity.rootTask, taskText.c_str(), &task); });
    }
    run.trace("%s: processing trigger clause >%s:%s<\n", run.engineLabel, taskText.c_str(), word.c_str());
    const int action = handler_action_of_word(word.c_str());
    if (action == 0) {
        report(run, format_handler_text(": invalid action name: %s", word.c_str()));
        run.status = kHandlerRunFailed;
    }
    std::string comment =
        format_handler_text("%s: trigger %s:%s, no comment available", run.engineLabel, taskText.c_str(), word.c_str());
    pass_over(run, "Workflow Trigger Comment", "comment", [&](ResultFile& file) {
        if (file.nextLine(kTriggerCommentRead)) comment = file.line();
    });
    run.call([&] { return EPM_trigger_action(task, action, comment.c_str()); });
}

// ---- product structure ----

// Each "Workflow Occurrence Note" block sets, replaces or deletes one note: four lines,
// each "bvr=", "occ=", "type=" or "text=" in any order; a key no line gave is passed as
// none, which the note's executor refuses. After a failure the later blocks are read and
// not applied.
void occurrence_notes_clause(EPMSiteCommandRun& run, const char*) {
    static constexpr const char* kKeys[] = {"bvr=", "occ=", "type=", "text="};
    pass_over(run, "Workflow Occurrence Note", "occurrence notes", [&](ResultFile& file) {
        std::optional<std::string> values[std::size(kKeys)];
        for (std::size_t line = 0; line < std::size(kKeys); ++line) {
            if (!file.next()) return;
            for (std::size_t key = 0; key < std::size(kKeys); ++key) {
                std::string rest;
                if (!after_key(file.line(), kKeys[key], &rest)) continue;
                values[key] = rest;
                break;
            }
        }
        const auto value = [&](std::size_t key) { return values[key] ? values[key]->c_str() : nullptr; };
        run.call([&] {
            return set_occurrence_note(run.debug, run.engineLabel, value(0), value(1), value(2), value(3));
        });
    });
}

const char* option_text(const EPMSiteOption& option) { return option ? option->c_str() : nullptr; }

// The command names the qualified occurrences in pairs of lines, "parent_bvr=" and "occ="
// in either order, counted from the file's first line; each pair gets the run's default
// variant condition. Finding none is a failure of its own, unless a variant check ran
// in the process: it is reported and the set-default-variant mode goes off.
void variant_condition_clause(EPMSiteCommandRun& run, const char*) {
    bool found = false;
    pass_over(run, nullptr, "variant condition details", [&](ResultFile& file) {
        std::optional<std::string> parent;
        std::optional<std::string> occurrence;
        const auto take = [&] {
            std::string rest;
            if (after_key(file.line(), "parent_bvr=", &rest)) parent = rest;
            else if (after_key(file.line(), "occ=", &rest)) occurrence = rest;
        };
        take();
        if (!file.next()) return;
        take();
        if (!parent || !occurrence) return;
        found = true;
        run.call([&] {
            return set_default_variant_condition(run.debug, run.engineLabel, parent->c_str(), occurrence->c_str(),
                                                 option_text(run.variantCondition), option_text(run.delimiter));
        });
    });
    run.status = 0;
    if (found || site_command_variant_check_mode()) return;
    ERROR_lprintf("%s: No Qualified Occurences found \n", run.engineLabel);
    std::fputs("\nNo Qualified Occurences found\n", stderr);
    run.defer("No Qualified Occurences found!");
    clear_site_command_set_default_variant_mode();
}

struct ClauseRow {
    ClauseSwitch on;
    const char* trace;  // its opening trace; null: the clause traces itself
    bool keepsFailure;  // a failure stays pending for the clauses after it
    void (*body)(EPMSiteCommandRun& run, const char* value);
};

// In the order they run.
const ClauseRow kClauses[] = {
    {initiate_on, "%s: processing initiate job clause\n", false, initiate_clause},
    {send_mail_on, "%s: processing send mail clause >%s<\n", false, send_mail_clause},
    {responsible_party_on, "%s: processing responsible party clause >%s<\n", false, responsible_party_clause},
    {reviewer_on, "%s: processing reviewer clause >%s<\n", false, reviewer_clause},
    {signoff_on, "%s: processing sign-off clause >%s<\n", true, signoff_clause},
    {change_status_on, "%s: processing change status clause >%s<\n", false, change_status_clause},
    {trigger_on, nullptr, false, trigger_clause},
    {occurrence_notes_on, "%s: processing add occurrence notes clause >%s<\n", false, occurrence_notes_clause},
    {variant_condition_on, "%s: processing set variant condition clause \n", false, variant_condition_clause},
};

// A clause runs when it is switched on and nothing failed before it. Its failure does not
// keep the next one from running, except where the clause says so. True when it ran.
bool run_clause(EPMSiteCommandRun& run, const ClauseRow& clause) {
    const char* value = nullptr;
    if (run.status != 0 || !clause.on(run, &value)) return false;
    if (clause.trace != nullptr) trace_plain(run, clause.trace, value);
    clause.body(run, value);
    if (!clause.keepsFailure) run.status = 0;
    return true;
}

}  // namespace

void read_site_command_results(EPMSiteCommandRun& run) {
    const int depth = EPM__error_depth();
    read_error_blocks(run);
    // A command that a signal ended may have been stopped in the middle of a block: what
    // it wrote still tells of its errors, but never what to change. Its status (128 and
    // the signal) is a failed command's to the handlers. A store that lost the action's
    // work around the command (it could not take it up again) has nothing to act on:
    // the action fails with the store's code.
    bool clauseRan = false;
    if (!run.signalled && platform::store::lost_transaction_code() == 0)
        for (const ClauseRow& clause : kClauses) clauseRan = run_clause(run, clause) || clauseRan;
    // The clauses act also when the handler then refuses (a no-go trigger, a status
    // change on no-go, a process started): their work is committed for good before the
    // handler answers, so that a refused step takes back only what follows. With no
    // clause run there is nothing to keep so: a command that failed leaves the action's
    // work to be taken back with it. A store that failed under the clauses fails the
    // action, which then keeps none of it. The early commit passes only the frames of
    // actions and task steps: inside a markpoint of the caller's own, or inside an
    // exported call's own all-or-nothing step that ran this action (a decision, a process
    // made and started, targets exchanged or moved), nothing is committed early, and the
    // clauses' work goes back with that step when it fails. The mail leaves with the
    // commit.
    if (!clauseRan || EPM__store_failure_since(depth) != 0) return;
    if (const int code = platform::store::commit_open_frames(); code != 0 && run.status == 0) run.status = code;
}
