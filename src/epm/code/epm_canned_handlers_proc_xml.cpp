// The process writers of the job description (see epm_canned_handlers_xml.h): the handler's
// task with its ancestors, a task with all its sub-tasks, and the definition of one
// process: its template, the process object, its release statuses, targets, last signoff,
// the release level with its signoffs, its references and its task hierarchy.

#include "epm/code/epm_canned_handlers_xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_history.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_wsom.h"
#if WF_RELEASE9
#include "epm/code/epm_site_scope.h"
#include "platform/librevrules/cfm.h"
#include "platform/libzelk/preferences.h"
#endif

namespace {

constexpr int kNoStream = 1091;
constexpr int kNoProcess = 33045;

constexpr const char* kTaskObject = "zELK_Proc_XML_TaskObject";
constexpr const char* kTaskName = "zELK_Proc_XML_TaskName";
constexpr const char* kTaskState = "zELK_Proc_XML_TaskState";
constexpr const char* kTaskTag = "zELK_Proc_XML_TaskTag";
constexpr const char* kTaskGenealogy = "zELK_Proc_XML_TaskGenealogy";
constexpr const char* kSubTaskList = "zELK_Proc_XML_SubTaskList";

constexpr const char* kProcDefinition = "zELK_Proc_XML_ProcDefinition";
constexpr const char* kProcessTemplateName = "zELK_Proc_XML_ProcessTemplateName";
constexpr const char* kProcStatusList = "zELK_Proc_XML_ProcStatusList";
constexpr const char* kProcStatusName = "zELK_Proc_XML_ProcStatusName";
constexpr const char* kProcTargetList = "zELK_Proc_XML_ProcTargetList";
constexpr const char* kProcLastSignoffObj = "zELK_Proc_XML_ProcLastSignoffObj";
constexpr const char* kProcLastSignoffSigner = "zELK_Proc_XML_ProcLastSignoffSigner";
constexpr const char* kProcLastSignoffDecision = "zELK_Proc_XML_ProcLastSignoffDecision";
constexpr const char* kProcLastSignoffDate = "zELK_Proc_XML_ProcLastSignoffDate";
constexpr const char* kProcReleaseLevelObj = "zELK_Proc_XML_ProcReleaseLevel_Obj";
constexpr const char* kProcSignoffList = "zELK_Proc_XML_ProcSignoff_List";
constexpr const char* kProcReleaseLevelName = "zELK_Proc_XML_ProcReleaseLevel_Name";
constexpr const char* kProcReleaseLevelQuorum = "zELK_Proc_XML_ProcReleaseLevel_Quorum";
constexpr const char* kProcSignoffObj = "zELK_Proc_XML_ProcSignoff_Obj";
constexpr const char* kProcSignoffSigner = "zELK_Proc_XML_ProcSignoff_Signer";
constexpr const char* kProcSignoffDecision = "zELK_Proc_XML_ProcSignoff_Decision";
constexpr const char* kProcSignoffDate = "zELK_Proc_XML_ProcSignoff_Date";
constexpr const char* kProcReferenceList = "zELK_Proc_XML_ProcReferenceList";
constexpr const char* kTaskHierarchy = "zELK_Proc_XML_TaskHierarchy";

#if WF_RELEASE9
constexpr const char* kConfigRulePreference = "ZELK_config_rule_name";
#endif

// What every writer of this file keeps: its parameters and its status.
struct Writer {
    int debug;
    const char* label;
    std::FILE* file;
    int status = 0;

    template <class Call>
    void call(Call&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status, label, debug, static_cast<Call&&>(call), where);
    }
};

// ---- tasks ----

// The first children of a task element: its name, the display name of its state and its
// tag as text. After a failure the values not fetched are written empty.
void write_task_identity(Writer& w, int level, tag_t task) {
    char name[EPM_NAME_BUFFER_SIZE] = "";
    int state = 0;
    EPMSmText tagText;
    w.call([&] { return EPM_ask_name(task, name); });
    w.call([&] { return EPM_ask_state(task, &state); });
    w.call([&] { return POM_tag_to_string(task, &tagText.text); });
    write_xml_value(w.file, level + 1, kTaskName, name);
    char stateText[EPM_DISPLAY_TEXT_SIZE] = "";
    w.call([&] { return EPM_ask_state_string(state, stateText); });
    write_xml_value(w.file, level + 1, kTaskState, stateText);
    write_xml_value(w.file, level + 1, kTaskTag, tagText.text);
}

// ---- the process definition ----

const char* last_signoff_decision(int decision) {
    switch (decision) {
        case EPM_go: return "EPM_go";
        case EPM_nogo: return "EPM_nogo";
        case EPM_undecided: return "EPM_undecided";
        default: return "invalid decision type";
    }
}

const char* signoff_decision(int decision) {
    switch (decision) {
        case 'Y': return "Approved";
        case 'N': return "Rejected";
        case 0: return "No Decision";
        default: return "invalid decision type";
    }
}

class JobWriter {
public:
    JobWriter(int debug, const char* label, int level, int skipUnreadable, const char* expand, const char* whereUsed,
              tag_t job, tag_t task, std::FILE* file, tag_t revisionRule)
        : w_{debug, label, file},
          level_(level),
          skipUnreadable_(skipUnreadable),
          expand_(expand),
          whereUsed_(whereUsed),
          job_(job),
          task_(task),
          rule_(revisionRule) {}

    int write() {
        w_.call([&] { return AOM_load(job_); });
        char templateName[EPM_NAME_BUFFER_SIZE] = "";
        w_.call([&] { return EPM_ask_procedure_name(job_, templateName); });
        settleRevisionRule();
        {
            const EPMXmlContainer definition(w_.file, level_, kProcDefinition);
            write_xml_value(w_.file, level_ + 1, kProcessTemplateName, templateName);
            w_.call([&] { return object(level_ + 1, job_, nullptr, nullptr); });
            {
                EPMSmTags statuses;
                EPMSmTags targets;
                writeStatuses(statuses);
                writeTargets(targets);
                if (statuses.count > 0 && targets.count > 0 && w_.status == 0)
                    writeLastSignoff(targets.tags[0], statuses.tags[0]);
            }
            writeReleaseLevel();
            writeReferences();
            const EPMXmlContainer hierarchy(w_.file, level_ + 1, kTaskHierarchy);
            w_.call([&] { return write_task_hierarchy_xml(w_.debug, w_.label, level_ + 2, root_, w_.file); });
        }
        return w_.status;
    }

private:
    int object(int level, tag_t object, const char* expand, const char* whereUsed) const {
        return write_wso_xml(w_.debug, w_.label, level, skipUnreadable_, expand, whereUsed, w_.file, object, rule_);
    }

    // A revision rule among the references of the process is the rule of its object
    // elements, in place of the caller's: the first one, in attachment order.
    void settleRevisionRule() {
        w_.call([&] { return EPM_ask_root_task(job_, &root_); });
        EPMSmTags references;
        w_.call([&] { return EPM_ask_attachments(root_, EPM_reference_attachment, &references.count, &references.tags); });
        for (int i = 0; i < references.count && w_.status == 0; ++i) {
            if (!is_revision_rule(&w_.status, w_.label, w_.debug, references.tags[i])) continue;
            if (rules_.empty()) rule_ = references.tags[i];
            rules_.push_back(references.tags[i]);
        }
        if (rules_.empty()) settleWithoutRule();
    }

#if WF_RELEASE9
    // Without a rule the site's configured rule is taken, when it names one that exists: a
    // rule that cannot be found leaves the elements without one, and what its search stored
    // goes with it.
    void settleWithoutRule() {
        if (rule_ != 0) return;
        w_.call([&] { return PREF_initialize(); });
        if (w_.status != 0) return;
        const EPMSiteScope scope(0);
        w_.call([&] { return scope.code(); });
        char* name = nullptr;
        w_.call([&] { return ask_optional_preference(kConfigRulePreference, &name); });
        if (w_.status == 0 && name != nullptr && *name != '\0')
            (void)EPM__quietly([&] { return CFM_find(name, &rule_); });
        SM_free(name);
    }
#else
    // The set-default-variant command needs a rule for the configured structure: a process
    // that gives none is reported, and the mode goes off for every later reader of it.
    void settleWithoutRule() {
        if (rule_ != 0 || !site_command_set_default_variant_mode()) return;
        ERROR_lprintf("%s: Revision Rule not specified \n", w_.label);
        std::fputs("\n Revision Rule not specified\n", stderr);
        std::fflush(stderr);
        defer_handler_error(w_.label, w_.debug, kHandlerStepFailed, {w_.label, " Revision Rule not specified!"});
        clear_site_command_set_default_variant_mode();
    }
#endif

    // The release statuses of a process of the two process types.
    void writeStatuses(EPMSmTags& statuses) {
        char type[EPM_NAME_BUFFER_SIZE] = "N/A";
        w_.call([&] { return WSOM_ask_object_type(job_, type); });
        if (std::strcmp(type, "CR Job") != 0 && std::strcmp(type, "Job") != 0) return;
        w_.call([&] { return CR_ask_release_statuses(job_, &statuses.count, &statuses.tags); });
        if (statuses.count == 0) return;
        const EPMXmlContainer list(w_.file, level_ + 1, kProcStatusList);
        for (int i = 0; i < statuses.count; ++i) {
            char name[EPM_NAME_BUFFER_SIZE] = "";
            w_.call([&] { return CR_ask_release_status_type(statuses.tags[i], name); });
            write_xml_value(w_.file, level_ + 2, kProcStatusName, name);
        }
    }

    void writeTargets(EPMSmTags& targets) {
        w_.call([&] { return EPM_ask_attachments(root_, EPM_target_attachment, &targets.count, &targets.tags); });
        if (targets.count == 0) return;
        const EPMXmlContainer list(w_.file, level_ + 1, kProcTargetList);
        for (int i = 0; i < targets.count; ++i)
            w_.call([&] { return object(level_ + 2, targets.tags[i], expand_, whereUsed_); });
    }

    // The last signoff behind the first status on the first target. A lookup that fails is
    // reported and the document goes on with what is not known written "N/A".
    void writeLastSignoff(tag_t target, tag_t status) {
        int decision = EPM_undecided;
        char signer[EPM_SIGNER_BUFFER_SIZE] = "N/A";
        date_s date = POM_null_date();
        w_.call([&] {
            // What a read that succeeded left on the stack (the earlier release's reader
            // leaves the end-of-file codes of its reading) is no failure of this run.
            EPMDroppedErrors dropped;
            const int code = EPM_ask_last_signoff(target, status, &decision, signer, &date);
            if (code != 0) dropped.keep();
            return code;
        });
        EPMSmText dateText;
        const char* shownDate = "N/A";
        if (w_.status != 0) {
            w_.status = 0;
        } else {
            w_.call([&] { return format_job_xml_date(date, &dateText.text); });
            shownDate = dateText.text;
        }
        const EPMXmlContainer last(w_.file, level_ + 1, kProcLastSignoffObj);
        write_xml_value(w_.file, level_ + 2, kProcLastSignoffSigner, signer);
        write_xml_value(w_.file, level_ + 2, kProcLastSignoffDecision, last_signoff_decision(decision));
        write_xml_value(w_.file, level_ + 2, kProcLastSignoffDate, shownDate);
    }

    // The release level of the handler's task (the earlier release: the process's current
    // level) with its quorum and, when the quorum is not 0, the signoffs of the level of
    // that name in this process.
    void writeReleaseLevel() {
        const EPMXmlContainer releaseLevel(w_.file, level_ + 1, kProcReleaseLevelObj);
        if (w_.status != 0) return;
        char name[EPM_NAME_BUFFER_SIZE] = "";
        if (!askReleaseLevel(name)) return;
        int quorum = 0;
        askQuorum(name, &quorum);
        const EPMXmlContainer list(w_.file, level_ + 2, kProcSignoffList);
        write_xml_value(w_.file, level_ + 3, kProcReleaseLevelName, name);
        write_xml_value(w_.file, level_ + 3, kProcReleaseLevelQuorum, std::to_string(quorum).c_str());
        if (quorum == 0 || w_.status != 0) return;
        EPMSmTags signoffs;
        w_.call([&] { return CR_ask_signoffs(job_, name, &signoffs.count, &signoffs.tags); });
        for (int i = 0; i < signoffs.count; ++i) writeSignoff(signoffs.tags[i]);
    }

    // The level's name. A task or process without one is no failure: nothing more is
    // written of the level and what the lookup stored goes. Any other failure stays
    // pending, without a report of its own here.
    bool askReleaseLevel(char* name) {
#if WF_RELEASE9
        constexpr int kNone = CR_no_release_level_started;
        const auto ask = [&] { return CR_ask_current_release_level(job_, name); };
#else
        constexpr int kNone = EPM_task_not_found;
        const auto ask = [&] { return EPM_ask_review_task_name(task_, name); };
#endif
        EPMDroppedErrors dropped;
        const int code = ask();
        if (code == kNone) return false;
        dropped.keep();
        w_.status = code;
        return code == 0;
    }

    void askQuorum(const char* name, int* quorum) {
        int read = 0;
#if WF_RELEASE9
        w_.call([&] { return CR_ask_quorum(job_, name, &read); });
#else
        (void)name;
        tag_t property = 0;
        w_.call([&] { return PROP_ask_property_by_name(task_, "signoff_quorum", &property); });
        w_.call([&] { return PROP_ask_value_int(property, &read); });
#endif
        *quorum = w_.status == 0 ? read : 0;
    }

    // One signoff: who signs ("user id (person)" for a group member, " ()" for a pool, whose
    // signer is nobody in particular), the decision and its date. Every text is formed for
    // this signoff alone; what a failure kept from being fetched is written empty.
    void writeSignoff(tag_t signoff) {
        tag_t member = 0;
        int type = -1;
        w_.call([&] { return EPM_ask_signoff_member(signoff, &member, &type); });
        std::string signer;
        if (w_.status == 0 && type == SIGNOFF_group_member) {
            tag_t user = 0;
            tag_t person = 0;
            char id[SA_name_size_c + 1] = "";
            EPMSmText personName;
            w_.call([&] { return SA_ask_groupmember_user(member, &user); });
            w_.call([&] { return SA_ask_user_identifier(user, id); });
            w_.call([&] { return SA_ask_user_person(user, &person); });
            w_.call([&] { return SA_ask_person_name(person, &personName.text); });
            if (w_.status == 0)
                signer = std::string(id) + " (" + (personName.text != nullptr ? personName.text : "") + ")";
        } else if (w_.status == 0 && type == SIGNOFF_resource_pool) {
            signer = " ()";
        }
        int decision = 0;
        char comments[CR_COMMENTS_BUFFER_SIZE] = "";
        date_s date{};
        const bool asked = w_.status == 0;
        w_.call([&] { return CR_ask_signoff_decision(signoff, &decision, comments, &date); });
        const char* decisionText = asked && w_.status == 0 ? signoff_decision(decision) : "";
        EPMSmText dateText;
        w_.call([&] { return format_job_xml_date(date, &dateText.text); });
        const EPMXmlContainer entry(w_.file, level_ + 3, kProcSignoffObj);
        write_xml_value(w_.file, level_ + 4, kProcSignoffSigner, signer.c_str());
        write_xml_value(w_.file, level_ + 4, kProcSignoffDecision, decisionText);
        write_xml_value(w_.file, level_ + 4, kProcSignoffDate, dateText.text);
    }

    // Each reference an element of its own. The revision rules among them are no workspace
    // objects and cannot be described as one: they stand for the rule of the elements.
    void writeReferences() {
        EPMSmTags references;
        w_.call([&] { return EPM_ask_attachments(root_, EPM_reference_attachment, &references.count, &references.tags); });
        if (references.count == 0) return;
        const EPMXmlContainer list(w_.file, level_ + 1, kProcReferenceList);
        for (int i = 0; i < references.count; ++i) {
            const tag_t reference = references.tags[i];
            if (std::find(rules_.begin(), rules_.end(), reference) != rules_.end()) continue;
            w_.call([&] { return object(level_ + 2, reference, nullptr, nullptr); });
        }
    }

    Writer w_;
    int level_;
    int skipUnreadable_;
    const char* expand_;
    const char* whereUsed_;
    tag_t job_;
    tag_t task_;
    tag_t rule_;
    tag_t root_ = 0;
    std::vector<tag_t> rules_;  // the references that are revision rules
};

int write_job_xml_checked(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                          const char* whereUsed, tag_t job, tag_t task, std::FILE* file, tag_t revisionRule) {
    if (file == nullptr) {
        ERROR_lprintf("%s: write job XML: file=NULL\n", label);
        defer_handler_error(label, debug, kHandlerStepFailed, {label, ": write job XML: file=NULL"});
        defer_handler_error(label, debug, kNoStream, {"for job XML"});
        return kNoStream;
    }
    if (tags_equal(job, 0) != 0) {
        const std::string line = format_handler_text("%s: write job XML: job=NULL_TAG\n", label);
        std::fputs(line.c_str(), file);
        std::fflush(file);
        ERROR_lprintf("%s", line.c_str());
        defer_handler_error(label, debug, kHandlerStepFailed, {label, ": write job XML: job=NULL_TAG"});
        defer_handler_error(label, debug, kNoProcess, {});
        return kNoProcess;
    }
    return JobWriter(debug, label, level, skipUnreadable, expand, whereUsed, job, task, file, revisionRule).write();
}

}  // namespace

bool is_revision_rule(int* status, const char* label, int debug, tag_t object) {
    static constexpr const char* kRevisionRuleClass = "RevisionRule";
    int ruleClass = 0;
    int classId = 0;
    bool isRule = false;
    guarded_call(status, label, debug, [&] { return POM_class_id_of_class(kRevisionRuleClass, &ruleClass); });
    guarded_call(status, label, debug, [&] { return POM_class_of_instance(object, &classId); });
    guarded_call(status, label, debug, [&] { return POM_is_descendant(ruleClass, classId, &isRule); });
    return *status == 0 && isRule;
}

int write_task_genealogy_xml(int debug, const char* label, int level, tag_t rootTask, tag_t task, std::FILE* file) {
    Writer w{debug, label, file};
    const EPMXmlContainer element(file, level, kTaskObject);
    write_task_identity(w, level, task);
    if (tags_equal(task, rootTask) != 0) return w.status;
    const EPMXmlContainer genealogy(file, level + 1, kTaskGenealogy);
    tag_t parent = 0;
    w.call([&] { return EPM_ask_parent_task(task, &parent); });
    w.call([&] { return write_task_genealogy_xml(debug, label, level + 2, rootTask, parent, file); });
    return w.status;
}

int write_task_hierarchy_xml(int debug, const char* label, int level, tag_t task, std::FILE* file) {
    Writer w{debug, label, file};
    const EPMXmlContainer element(file, level, kTaskObject);
    write_task_identity(w, level, task);
    EPMSmTags subTasks;
    w.call([&] { return EPM_ask_sub_tasks(task, &subTasks.count, &subTasks.tags); });
    if (subTasks.count == 0) return w.status;
    const EPMXmlContainer list(file, level + 1, kSubTaskList);
    for (int i = 0; i < subTasks.count; ++i)
        w.call([&] { return write_task_hierarchy_xml(debug, label, level + 2, subTasks.tags[i], file); });
    return w.status;
}

#if WF_RELEASE9
int write_job_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, tag_t job, std::FILE* file, tag_t revisionRule) {
    return write_job_xml_checked(debug, label, level, skipUnreadable, expand, whereUsed, job, 0, file, revisionRule);
}
#else
int write_job_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, tag_t job, tag_t task, std::FILE* file, tag_t revisionRule) {
    return write_job_xml_checked(debug, label, level, skipUnreadable, expand, whereUsed, job, task, file,
                                 revisionRule);
}
#endif
