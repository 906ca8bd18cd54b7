// Exported functions over the signoffs behind a release status: the decisions read back
// from the process audit file, the release statuses of an object with its process's, and
// the signoff report.

#include "epm/include/epm_signoff_history.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tokenizers.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"

#if !WF_RELEASE9
#include <ctime>

#include "platform/libossvc/env.h"
#include "platform/libsearch/rep.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelkcore/aom.h"
#endif

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

int missing_output() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument); }


// ---- finding the audit file ----

// Whether the object is a process: 0 with *process. A question the class tree cannot
// answer says no, and leaves nothing behind; one the store failed to read answers its
// code.
int process_test(tag_t object, bool* process) {
    const EPMDroppedErrors dropped;
    int processClass = 0;
    int objectClass = 0;
    bool descends = false;
    *process = POM_class_id_of_class("EPMJob", &processClass) == 0 &&
               POM_class_of_instance(object, &objectClass) == 0 &&
               POM_is_descendant(processClass, objectClass, &descends) == 0 && descends;
    return dropped.storeFailure();
}

// The file that the signoffs behind `status` were written to: the one its authorization
// names, else the audit file of the process the object takes part in. A status that a
// release-status handler stamped names the audit file; one added to a process names the
// process, whose audit file it is then. 0 with file 0 when there is none; otherwise the
// code of the look-up that failed.
int audit_file_of(tag_t object, tag_t status, tag_t* file) {
    *file = 0;
    tag_t property = 0;
    tag_t named = 0;
    if (const int code = PROP_ask_property_by_name(status, "authorization", &property)) return code;
    if (const int code = PROP_ask_value_tag(property, &named)) return code;
    tag_t job = 0;
    bool namesProcess = false;
    if (named != 0) {
        if (const int code = process_test(named, &namesProcess)) return code;
    }
    if (named != 0 && !namesProcess) {
        *file = named;
        return 0;
    }
    if (named != 0) {
        job = named;
    } else {
        int n = 0;
        tag_t* jobs = nullptr;
        const int code = CR_ask_job(object, &n, &jobs);
        job = code == 0 && n > 0 ? jobs[0] : 0;
        SM_free(jobs);
        if (code != 0) return code;
    }
    if (job == 0) return 0;
    return EPM_ask_audit_file(job, file);
}

// ---- reading signoff lines ----

bool is_signoff_line(const char* line) {
    return (std::strstr(line, "Approve") != nullptr || std::strstr(line, "Reject") != nullptr) &&
           std::strstr(line, "perform-signoffs") != nullptr;
}

// The signoff lines of the file itself, as read_signoff_lines says.
template <class Take>
int read_file_lines(IMF_file_t descriptor, Take& take) {
    if (const int code = IMF_open_file(descriptor, ZelkFile::kRead)) return code;
    char line[IMF_LINE_SIZE];
    int code = 0;
    while ((code = IMF_read_file_line(descriptor, line)) == 0) {
        if (!is_signoff_line(line)) continue;
        code = take(line);
        if (code != 0) break;
    }
    if (code != platform::codes::kFileEndOfFile) {
        // The reading went wrong: that is the answer, whatever the close says.
        EPM__quietly_on_failure([&] { return IMF_close_file(descriptor); });
        return code;
    }
    return IMF_close_file(descriptor);
}

// The signoff lines of a text, read as the file's lines are: without their line ends, a
// long line in pieces.
template <class Take>
int read_text_lines(const std::string& text, Take& take) {
    constexpr std::size_t kPiece = IMF_LINE_SIZE - 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, std::min(end - at, kPiece));
        at = at + line.size() == end ? end + 1 : at + line.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_signoff_line(line.c_str())) continue;
        if (const int code = take(line.c_str())) return code;
    }
    return 0;
}

// Reads the audit file line by line and hands each signoff line to `take`, which answers
// 0 or a code that ends the reading. The audit texts of the running action are written to
// the file only after its commit: the lines it owes the file are read after the file's
// own, so that a decision the action made counts already (a file that is not there yet
// holds nothing but those). The file is closed on every way out. 0 when the file was read
// to its end and closed (14135 and 1104 of the end stay on the stack); otherwise the code
// of the open, of `take`, of a read that failed before the end, or of the close, in that
// order of precedence.
template <class Take>
int read_signoff_lines(tag_t file, Take&& take) {
    IMF_file_t descriptor = nullptr;
    if (const int code = IMF_ask_file_descriptor(file, &descriptor)) return code;
    const std::string path = descriptor->path();
    std::string owed;
    if (const int code = platform::store::owed_file_text(path, &owed)) return code;
    if (owed.empty() || EPM__quietly([&] { return SS_access(path.c_str(), 0); }) == 0) {
        if (const int code = read_file_lines(descriptor, take)) return code;
    }
    return read_text_lines(owed, take);
}

// One signoff line split into its words: the action, the task, the date and the time,
// the user. Words a short line lacks read as empty texts.
struct SignoffLine {
    int decision = EPM_undecided;
    std::string signer;
    date_s date{};
};

SignoffLine parse(const char* line) {
    PelvoStringTokenizer tokens(line, " \t\n\r");
    std::string words[5];
    for (std::string& word : words) word = tokens.nextToken();
    SignoffLine out;
    if (words[0] == "Approve") {
        out.decision = EPM_go;
    } else if (words[0] == "Reject") {
        out.decision = EPM_nogo;
    }
    out.date = Date::stringAsDate((words[2] + " " + words[3]).c_str()).value();
    out.signer = std::move(words[4]);
    return out;
}

// Frees the signoff details handed out so far (each signer, then the arrays).
void free_details(int n, int* decisions, char** signers, date_s* dates) {
    for (int i = 0; signers != nullptr && i < n; ++i) SM_free(signers[i]);
    SM_free(decisions);
    SM_free(signers);
    SM_free(dates);
}

}  // namespace

int EPM_ask_last_signoff(tag_t object, tag_t release_status, int* decision, char* signer, date_s* date) {
    CallJournal journal("EPM_ask_last_signoff", [&] {
        JOURNAL_tag_in(object);
        JOURNAL_tag_in(release_status);
    });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        if (decision == nullptr || signer == nullptr || date == nullptr) return missing_output();
        tag_t file = 0;
        if (const int code = audit_file_of(object, release_status, &file)) return code;
        if (file == 0) return 0;
        std::string last;
        bool found = false;
        const int code = read_signoff_lines(file, [&](const char* line) {
            last = line;
            found = true;
            return 0;
        });
        if (code != 0) return code;
#if !WF_RELEASE9
        // Reaching the end of the file is how the reading stops, no failure to report.
        (void)EMH_clear_last_error(platform::codes::kFileEndOfFile);
        (void)EMH_clear_last_error(platform::codes::kEndOfFile);
#endif
        if (!found) return 0;
        const SignoffLine parsed = parse(last.c_str());
        *decision = parsed.decision;
        EPM__copy_cut(signer, EPM_SIGNER_BUFFER_SIZE, parsed.signer.c_str());
        *date = parsed.date;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("decision", decision != nullptr ? *decision : 0);
        JOURNAL_string_out("signer", epm_itk::buffer_text(signer, EPM_SIGNER_BUFFER_SIZE).c_str());
        JOURNAL_date_out("sign_off_date", date != nullptr ? *date : date_s{});
    });
}

int EPM_ask_signoff_details(tag_t object, tag_t release_status, int* count, int** decisions, char*** signers,
                            date_s** dates) {
    CallJournal journal("EPM_ask_signoff_details", [&] {
        JOURNAL_tag_in(object);
        JOURNAL_tag_in(release_status);
    });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        if (count == nullptr || decisions == nullptr || signers == nullptr || dates == nullptr) {
            return missing_output();
        }
        tag_t file = 0;
        if (const int code = audit_file_of(object, release_status, &file)) return code;
        if (file == 0) return 0;
        // The lines are kept as the suite's memory keeps them, so that a list that cannot
        // grow is told as the suite tells it.
        int n = 0;
        char** lines = nullptr;
        const auto freeLines = [&] {
            for (int i = 0; i < n; ++i) SM_free(lines[i]);
            SM_free(lines);
        };
        const int code = read_signoff_lines(file, [&](const char* line) {
            const std::size_t size = static_cast<std::size_t>(n + 1) * sizeof(char*);
            auto* grown = static_cast<char**>(lines == nullptr ? SM_alloc_persistent(size)
                                                               : SM_realloc_persistent(lines, size));
            if (grown == nullptr) return EPM__out_of_memory();
            lines = grown;
            lines[n] = SM_string_copy_persistent(line);
            if (lines[n] == nullptr) return EPM__out_of_memory();
            ++n;
            return 0;
        });
        if (code != 0) {
            freeLines();
            return code;
        }
        int* outDecisions = nullptr;
        char** outSigners = nullptr;
        date_s* outDates = nullptr;
        if (n > 0) {
            const auto entries = static_cast<std::size_t>(n);
            outDecisions = static_cast<int*>(SM_alloc_persistent(entries * sizeof(int)));
            outSigners = static_cast<char**>(SM_alloc_persistent(entries * sizeof(char*)));
            outDates = static_cast<date_s*>(SM_alloc_persistent(entries * sizeof(date_s)));
            if (outSigners != nullptr) std::memset(outSigners, 0, entries * sizeof(char*));
            bool complete = outDecisions != nullptr && outSigners != nullptr && outDates != nullptr;
            for (int i = 0; complete && i < n; ++i) {
                const SignoffLine parsed = parse(lines[i]);
                outDecisions[i] = parsed.decision;
                outDates[i] = parsed.date;
                outSigners[i] = SM_string_copy_persistent(parsed.signer.c_str());
                complete = outSigners[i] != nullptr;
            }
            if (!complete) {
                free_details(n, outDecisions, outSigners, outDates);
                freeLines();
                return EPM__out_of_memory();
            }
        }
        freeLines();
        *count = n;
        *decisions = outDecisions;
        *signers = outSigners;
        *dates = outDates;
        return 0;
    });
    return journal.end(result, [&] {
        const int n = count != nullptr ? *count : 0;
        JOURNAL_integer_out("no_of_signoffs", n);
        JOURNAL_integer_array_out("decisions", n, decisions != nullptr ? *decisions : nullptr);
        JOURNAL_string_array_out("signers", n, signers != nullptr ? *signers : nullptr);
        JOURNAL_date_array_out("sign_off_dates", n, dates != nullptr ? *dates : nullptr);
    });
}

int EPM__ask_release_status_list(tag_t object, int* count, tag_t** statuses) {
    CallJournal journal("EPM__ask_release_status_list", [&] { JOURNAL_tag_in(object); });
    epm_itk::clear(count, statuses);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        if (count == nullptr || statuses == nullptr) return missing_output();
        int attr = 0;
        if (const int code = POM_attr_id_of_attr("release_status_list", "WorkspaceObject", &attr)) return code;
        // What the object holds now, not what this session read of it earlier.
        if (const int code = POM_refresh_instances_any_class(1, &object, 2)) return code;
        int own = 0;
        tag_t* owned = nullptr;
        if (const int code = POM_length_of_attr(object, attr, &own)) return code;
        if (own > 0) {
            if (const int code = POM_ask_attr_tags(object, attr, &own, &owned)) return code;
        }
        const epm_itk::SmFree freeOwned(owned);

        int n = 0;
        tag_t* jobs = nullptr;
        const int askedJob = CR_ask_job(object, &n, &jobs);
        const tag_t job = askedJob == 0 && n > 0 ? jobs[0] : 0;
        SM_free(jobs);
        if (askedJob != 0) return askedJob;
        int held = 0;
        tag_t* processStatuses = nullptr;
        if (job != 0) {
            if (const int code = CR_ask_release_statuses(job, &held, &processStatuses)) return code;
        }
        const epm_itk::SmFree freeProcess(processStatuses);
        std::vector<tag_t> all(owned, owned + own);
        all.insert(all.end(), processStatuses, processStatuses + held);
        if (const int code = epm_itk::give_array(static_cast<int>(all.size()), all.data(), statuses)) return code;
        *count = static_cast<int>(all.size());
        return 0;
    });
    return journal.endResultFirst(result, [&] {
        const int n = count != nullptr ? *count : 0;
        JOURNAL_integer_out("no_release_statuses", n);
        JOURNAL_tag_array_out("release_status_tags", n, statuses != nullptr ? *statuses : nullptr);
    });
}

#if !WF_RELEASE9

namespace {

// Tells the reports of one process apart: raised before each report, modulo 4095, so the
// first report takes 1 and the one after 4094 takes 0. Two reports within one second
// differ by it.
int g_report_counter = 0;

// The directory of the report files: $ZELK_TMP_DIR, else /tmp.
std::string report_directory() {
    const char* dir = SS_getenv("ZELK_TMP_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The site's style sheet in $ZELK_DATA; the bare file name when that is not set.
std::string style_sheet() {
    static constexpr const char* kStyleSheet = "audit_report_format.xsl";
    const char* data = SS_getenv("ZELK_DATA");
    if (data == nullptr || *data == '\0') return kStyleSheet;
    return std::string(data) + "/" + kStyleSheet;
}

// Exports the one object to the XML file under the transfer mode.
int export_to(const std::string& xml, tag_t mode, tag_t object) {
    tag_t session = 0;
    if (const int code = PIE_create_session(&session)) return code;
    int code = PIE_session_set_file(session, xml.c_str());
    if (code == 0) code = PIE_session_set_transfer_mode(session, mode);
    if (code == 0) code = PIE_session_export_objects(session, 1, &object);
    EPM__quietly_on_failure([&] { return PIE_delete_session(session); });
    return code;
}

}  // namespace

int EPM__generate_signoff_report(tag_t object, char** directory, char** html_file) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure&) {
        if (directory == nullptr || html_file == nullptr) return missing_output();
        g_report_counter = (g_report_counter + 1) % 4095;
        char suffix[48];
        (void)std::snprintf(suffix, sizeof suffix, "%lx%d", static_cast<unsigned long>(platform::clock::now()),
                            g_report_counter);

        tag_t mode = 0;
        int code = PIE_create_transfer_mode_instance((std::string("AuditReport_") + suffix).c_str(),
                                                     "a runtime transfer mode created to generate signoff report",
                                                     "AUDIT_REPORT_CONTEXT", &mode);
        const std::string dir = report_directory();
        *directory = SM_string_copy_persistent(dir.c_str());
        if (*directory == nullptr) {
            if (mode != 0) EPM__quietly_on_failure([&] { return AOM_delete(mode); });
            return EPM__out_of_memory();
        }
        const std::string xml = dir + "/auditreport_" + suffix + ".xml";
        if (code == 0) code = export_to(xml, mode, object);
        if (mode != 0) EPM__quietly_on_failure([&] { return AOM_delete(mode); });
        if (code != 0) return code;
        // An export that left no file to work on makes no report, and is no failure.
        if (SS_access(xml.c_str(), 2) != 0 || SS_access(xml.c_str(), 4) != 0) return 0;

        const std::string html = std::string("signoffreport_") + suffix + ".html";
        code = REP__transform_xml(xml.c_str(), style_sheet().c_str(), html.c_str(), dir.c_str());
        if (SS_delete(xml.c_str(), 2) != 0) ERROR_lprintf("+++ Failed to delete the xml file %s\n", xml.c_str());
        if (code != 0) return code;
        *html_file = SM_string_copy_persistent(html.c_str());
        return *html_file != nullptr ? 0 : EPM__out_of_memory();
    });
}

#endif  // !WF_RELEASE9
