// The job description a site command reads: the writing conventions every writer of the
// file follows, the escaping of values, and the document itself, with the processes of
// the reference attachments and their sibling processes (see epm_canned_handlers_xml.h).

#include "epm/code/epm_canned_handlers_xml.h"

#include <cerrno>
#include <cstdio>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

// Which build wrote the file: the writing unit and the time of its build.
#if WF_RELEASE9
constexpr const char* kGenerator =
    "$Header: libwfengine_r9 epm_canned_handlers_job_xml.cpp " __DATE__ " " __TIME__ " $";
#else
constexpr const char* kGenerator = "$Header: libwfengine epm_canned_handlers_job_xml.cpp " __DATE__ " " __TIME__ " $";
#endif

constexpr const char* kDefinition = "zELK_Proc_XML_Definition";
constexpr const char* kGeneratorElement = "zELK_Proc_XML_Generator";
constexpr const char* kCurrentProcessTemplate = "zELK_Proc_XML_CurrentProcessTemplate";
constexpr const char* kCurrentTask = "zELK_Proc_XML_CurrentTask";
constexpr const char* kCurrentUser = "zELK_Proc_XML_CurrentUser";
constexpr const char* kCurrentGroup = "zELK_Proc_XML_CurrentGroup";
constexpr const char* kCurrentRole = "zELK_Proc_XML_CurrentRole";
constexpr const char* kProposedAction = "zELK_Proc_XML_ProposedAction";
constexpr const char* kTaskGenealogy = "zELK_Proc_XML_TaskGenealogy";
constexpr const char* kArgumentList = "zELK_Proc_XML_ArgumentList";
constexpr const char* kArgumentString = "zELK_Proc_XML_ArgumentString";
constexpr const char* kReferenceProcesses = "zELK_Proc_XML_reference_attachments_processes";
constexpr const char* kSiblingProcesses = "zELK_Proc_XML_SiblingProcesses";

void indent(std::FILE* file, int level) { std::fprintf(file, "%*s", level * 2, ""); }

// ---- the document ----

const char* option_value(const EPMSiteOption& option) { return option ? option->c_str() : nullptr; }

int write_process(EPMSiteCommandRun& run, int level, tag_t job, const char* expand, const char* whereUsed) {
#if WF_RELEASE9
    return write_job_xml(run.debug, run.engineLabel, level, run.skipUnreadable ? 1 : 0, expand, whereUsed, job,
                         run.file, run.revisionRuleTag);
#else
    return write_job_xml(run.debug, run.engineLabel, level, run.skipUnreadable ? 1 : 0, expand, whereUsed, job,
                         run.task, run.file, run.revisionRuleTag);
#endif
}

void write_header(const EPMSiteCommandRun& run) {
    const struct {
        const char* element;
        const char* value;
    } rows[] = {
        {kGeneratorElement, kGenerator},
        {kCurrentProcessTemplate, run.identity.procedureName},
        {kCurrentTask, run.identity.taskName},
        {kCurrentUser, run.userId},
        {kCurrentGroup, run.groupName},
        {kCurrentRole, run.roleName},
        {kProposedAction, run.identity.actionText},
    };
    for (const auto& row : rows) write_xml_value(run.file, 1, row.element, row.value);
}

// Every argument as it is stored (name and value, keywords not substituted), in order,
// "-system=" and "-debug" among them. The list's cursor is left where it was.
void write_arguments(const EPMSiteCommandRun& run) {
    const EPMXmlContainer list(run.file, 1, kArgumentList);
    if (run.arguments == nullptr) return;
    const EPMArgumentCursor keep(run.arguments);
    run.arguments->cursor = 0;
    while (const char* text = EPM__next_argument(run.arguments)) write_xml_value(run.file, 2, kArgumentString, text);
}

// The other processes that hold `reference` as a reference, when the handler asked for
// them: written only when the search finds more than the handler's own.
void write_siblings(EPMSiteCommandRun& run, tag_t reference) {
    EPMSmTags roots;
    run.call([&] {
        return find_tasks_by_attachs(run.debug, run.engineLabel, nullptr, EPM_reference_attachment, reference,
                                     &roots.count, &roots.tags);
    });
    if (roots.count <= 1) return;
    const EPMXmlContainer siblings(run.file, 2, kSiblingProcesses);
    for (int i = 0; i < roots.count; ++i) {
        if (tags_equal(roots.tags[i], run.identity.rootTask) != 0) continue;
        tag_t job = 0;
        run.call([&] { return EPM_ask_job(roots.tags[i], &job); });
        run.call([&] { return write_process(run, 3, job, nullptr, nullptr); });
    }
}

// The processes that the reference attachments of the handler's process take part in; a
// revision rule among them takes part in none.
void write_reference_processes(EPMSiteCommandRun& run) {
    const EPMXmlContainer processes(run.file, 1, kReferenceProcesses);
    EPMSmTags references;
    run.call([&] {
        return EPM_ask_attachments(run.identity.rootTask, EPM_reference_attachment, &references.count, &references.tags);
    });
    for (int i = 0; i < references.count; ++i) {
        if (is_revision_rule(&run.status, run.handlerLabel, run.debug, references.tags[i])) continue;
        EPMSmTags jobs;
        run.call([&] { return CR_ask_job(references.tags[i], &jobs.count, &jobs.tags); });
        for (int j = 0; j < jobs.count; ++j) {
            run.call([&] { return write_process(run, 2, jobs.tags[j], option_value(run.expand), option_value(run.whereUsed)); });
            if (run.siblings) write_siblings(run, references.tags[i]);
        }
    }
}

// The stream is closed as the document's last act. A close that fails is reported and
// does not change the run's status.
void close_document(EPMSiteCommandRun& run) {
    errno = 0;
    const int closed = std::fclose(run.file);
    const int error = errno;
    run.file = nullptr;
    if (closed == 0) return;
    ERROR_lprintf("%s: Cannot write temporary job XML file %s\n", run.engineLabel, run.fileName);
    run.defer(format_handler_text(": Cannot write temporary job XML file %s, errno=%d", run.fileName, error).c_str());
}

}  // namespace

// ---- the writing conventions ----

int EPM_print_xml_tag_value(FILE* file, const char* value) {
    // A null stream would make the flush flush every stream of the process.
    if (file == nullptr) return EOF;
    if (value != nullptr) {
        const char* plain = value;
        for (const char* at = value; *at != '\0'; ++at) {
            const auto byte = static_cast<unsigned char>(*at);
            const char* replacement = nullptr;
            char number[8];
            if (byte == '&') {
                replacement = "&amp;";
            } else if (byte == '<') {
                replacement = "&lt;";
            } else if (byte == '>') {
                replacement = "&gt;";
            } else if (byte < 32) {
                std::snprintf(number, sizeof number, "&#%d;", byte);
                replacement = number;
            }
            if (replacement == nullptr) continue;
            std::fwrite(plain, 1, static_cast<std::size_t>(at - plain), file);
            std::fputs(replacement, file);
            plain = at + 1;
        }
        std::fputs(plain, file);
    }
    return std::fflush(file);
}

void write_xml_open(std::FILE* file, int level, const char* name) {
    std::fflush(file);
    indent(file, level);
    std::fprintf(file, "<%s>\n", name);
}

void write_xml_close(std::FILE* file, int level, const char* name) {
    indent(file, level);
    std::fprintf(file, "</%s>\n", name);
    std::fflush(file);
}

void write_xml_value(std::FILE* file, int level, const char* name, const char* value) {
    std::fflush(file);
    indent(file, level);
    std::fprintf(file, "<%s>", name);
    (void)EPM_print_xml_tag_value(file, value);
    std::fprintf(file, "</%s>\n", name);
    std::fflush(file);
}

int format_job_xml_date(const date_s& date, char** text) { return DATE_date_to_string(date, kJobXmlDateFormat, text); }

// ---- the document step of a site-command run ----

void write_job_description(EPMSiteCommandRun& run) {
    if (run.file == nullptr) return;
    {
        const EPMXmlContainer definition(run.file, 0, kDefinition);
        write_header(run);
        {
            const EPMXmlContainer genealogy(run.file, 1, kTaskGenealogy);
            run.call([&] {
                return write_task_genealogy_xml(run.debug, run.engineLabel, 2, run.identity.rootTask, run.task,
                                                run.file);
            });
        }
        write_arguments(run);
        run.call([&] { return write_process(run, 1, run.identity.job, option_value(run.expand), option_value(run.whereUsed)); });
        write_reference_processes(run);
    }
    close_document(run);
}
