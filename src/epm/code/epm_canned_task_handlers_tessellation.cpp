// "EPM-tessellation-handler": has an outside tessellation service make JT renderings for
// the CAD part datasets among a process's targets whose rendering is missing or older than
// their part file. The job goes as one XML message to the first tessellation server that
// takes it over TCP, or, when the site's server list starts with "NONE", to the batch
// script through a message file. A run of the service leaves a log named after the task;
// the next run of the handler on that task judges the log instead of sending a new job.
// Also the XML element writer the job documents are built with.

#include "epm/include/epm_handlers.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_login_cookie.h"
#include "epm/code/epm_socket_send.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libcadlink/bkmgen.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/process.h"
#include "platform/libossvc/sockets.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/connect.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_view.h"
#include "platform/libzelkcore/workspace_wsom.h"
#if WF_RELEASE9
#include "platform/libpelvo_utils/cookie.h"
#endif

namespace {

using epm_itk::SmFree;

// The handler's own codes.
constexpr int kUnknownArgument = 33020;
constexpr int kNoRootTask = 26003;
constexpr int kPreferenceMissing = 1700;
constexpr int kMessageFileNotOpened = 22301;
constexpr int kSocketsNotStarted = 33098;
constexpr int kNoConnection = 33099;
constexpr int kSendFailed = 33100;
constexpr int kLeftForSignoff = 33101;
constexpr int kNothingToTessellate = 33102;
constexpr int kLogReportsFailure = 33103;
// What the connection function stores when it cannot connect; 33099 says it for us.
constexpr int kConnectFailed = 91055;
constexpr int kNoNamedReference = 9037;

constexpr const char* kServersPreference = "EPM_tessellation_servers";
constexpr const char* kTargetTypesPreference = "EPM_tessellation_target_type";
constexpr const char* kBatchProgram = "%zelk_bin%\\zelk_tessellate_dataset_pl.bat";
constexpr const char* kRenderingRelation = "ZELK_Rendering";
constexpr int kSiteScope = 4;
constexpr int kAttemptsPerServer = 3;
constexpr unsigned kSecondsBetweenAttempts = 5;
// The log is judged in pieces of at most this many characters; a longer line is judged
// piece by piece.
constexpr int kLogPiece = 4098;

// Set by "generate_assembly" and cleared at every call; the freshness check reads it.
bool g_assembly = false;

struct Options {
    bool continueOnFail = false;
    bool signoff = false;
    bool background = false;
    std::string status;
};

int out_of_memory() { return ERROR_store(ERROR_SEVERITY_ERROR, 1023); }

int append(char** document, const char* text) { return epm_xml_append_text(text, document); }

// The values of a preference read at the site scope, the previous scope put back.
// `missing` when the preference does not exist, which each caller answers in its own
// way; a failed read of an existing one leaves the list empty and the stack as it was.
struct SitePreference {
    explicit SitePreference(const char* name) {
        int previous = 0;
        (void)PREF_ask_search_scope(&previous);
        (void)PREF_set_search_scope(kSiteScope);
        if (Preferences::exists(name) == 0) {
            missing = true;
        } else if (const int code = PREF_ask_char_values(name, &count, &values); code != 0) {
            ERROR_store_forget_last_error(code);
            count = 0;
            values = nullptr;
        }
        (void)PREF_set_search_scope(previous);
    }
    ~SitePreference() { SM_free(values); }
    SitePreference(const SitePreference&) = delete;
    SitePreference& operator=(const SitePreference&) = delete;

    bool missing = false;
    int count = 0;
    char** values = nullptr;
};

// The persistent uid text of a tag, freed with the holder; 0 or the lookup's code.
struct UidText {
    ~UidText() { SM_free(text); }
    int of(tag_t tag) { return POM_tag_to_string(tag, &text); }
    char* text = nullptr;
};

// ---- arguments ----

#if WF_RELEASE9

// The earlier release compares each argument as a whole text; "-status" takes no value.
int read_options(ZELK_argument_list_s* arguments, Options& options) {
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        const std::string text = argument;
        if (text == "-continue") {
            options.continueOnFail = true;
        } else if (text == "-signoff") {
            options.signoff = true;
        } else if (text == "-background") {
            options.background = true;
        } else if (text == "-status" || text == "-nqmaster") {
            // Accepted; neither carries anything into the job.
        } else {
            return ERROR_store(ERROR_SEVERITY_ERROR, kUnknownArgument);
        }
    }
    return 0;
}

#else

int read_options(ZELK_argument_list_s* arguments, Options& options) {
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        char* name = nullptr;
        char* value = nullptr;
        const int split = ITK_ask_argument_named_value(argument, &name, &value);
        const SmFree freeName(name);
        const SmFree freeValue(value);
        // A text that is no argument at all names nothing the handler knows.
        if (split != 0) ERROR_store_forget_last_error(split);
        const std::string key = split == 0 && name != nullptr ? name : "";
        if (key == "continue") {
            options.continueOnFail = true;
        } else if (key == "signoff") {
            options.signoff = true;
        } else if (key == "background") {
            options.background = true;
        } else if (key == "generate_assembly") {
            g_assembly = true;
        } else if (key == "status") {
            options.status = value != nullptr ? value : "";
        } else if (key == "nqmaster") {
            // Accepted; it carries nothing into the job.
        } else {
            return ERROR_store(ERROR_SEVERITY_ERROR, kUnknownArgument);
        }
    }
    return 0;
}

#endif

// ---- the run log ----

std::string log_path(const char* taskUid) {
    return platform::tempfile::dir() + "/nqtokq_log." + (taskUid != nullptr ? taskUid : "");
}

// Judges and deletes the log of an earlier run on the task: 0, or 33103 (stored with the
// path) when it reports a failure and failures are not to be passed over. `found` tells
// whether there was a log.
int epm_tessellation_check_log(const char* taskUid, bool continueOnFail, bool* found) {
    const std::string path = log_path(taskUid);
    std::FILE* log = SS_fopen(path.c_str(), "r");
    if (log == nullptr) {
        *found = false;
        return 0;
    }
    *found = true;
    bool failure = false;
    char piece[kLogPiece + 1];
    while (std::fgets(piece, sizeof piece, log) != nullptr) {
        if (std::strstr(piece, "successfully generated jt data") != nullptr ||
            std::strstr(piece, "did not need to generate jt data for part") != nullptr)
            continue;
        if (std::strstr(piece, "Fail") != nullptr) failure = true;
    }
    std::fclose(log);
    if (const int code = SS_delete(path.c_str(), 2); code != 0) {
        // Only a note: the verdict stands, and the next run judges the log again.
        ERROR_store_forget_last_error(code);
        ERROR_lprintf("Failed to remove the nqtokq log file %s \n", path.c_str());
    }
    if (continueOnFail || !failure) return 0;
    return ERROR_store(ERROR_SEVERITY_ERROR, kLogReportsFailure, path.c_str());
}

// ---- selection ----

// Whether the named reference is there: 0 with `object` (0 when there is none), or the
// lookup's code.
int named_reference(tag_t dataset, const char* name, tag_t* object) {
    int kind = 0;
    *object = 0;
    return AE_ask_dataset_named_ref(dataset, name, &kind, object);
}

// The freshness check of one candidate: `skip` set when it needs no tessellation,
// cleared when it does, unchanged when the check cannot tell (the code says why).
int epm_tessellation_target_is_current(tag_t dataset, bool* skip) {
    if (!g_assembly) {
        tag_t box = 0;
        int code = named_reference(dataset, "NQPART-BBOX", &box);
        if (code != 0 || box == 0) {
            // A part without bounding box is no candidate; the lookup saying so is no
            // failure.
            if (code != 0 && ERROR_store_ask_last_ifail() == kNoNamedReference) {
                ERROR_store_forget_last_error(kNoNamedReference);
                code = 0;
            }
            *skip = true;
            return code;
        }
    }
    tag_t relation = 0;
    if (const int code = GRM_find_relation_type(kRenderingRelation, &relation); code != 0 || relation == 0)
        return code;
    int count = 0;
    tag_t* renderings = nullptr;
    if (const int code = GRM_list_secondary_objects_only(dataset, relation, &count, &renderings)) return code;
    const SmFree freeRenderings(renderings);
    if (count == 0) {
        *skip = false;
        return 0;
    }
    if (count > 1) ERROR_lprintf("More than one rendering children found\n");
    tag_t jtFile = 0;
    tag_t partFile = 0;
    if (const int code = named_reference(renderings[0], "JTPART", &jtFile); code != 0 || jtFile == 0) return code;
    if (const int code = named_reference(dataset, "NQPART", &partFile); code != 0 || partFile == 0) return code;
    date_s jtDate{};
    date_s partDate{};
    if (const int code = AOM_ask_modified_date(jtFile, &jtDate)) return code;
    if (const int code = AOM_ask_modified_date(partFile, &partDate)) return code;
    int answer = 0;
    if (const int code = POM_compare_dates(partDate, jtDate, &answer)) return code;
    *skip = answer != 1;
    return 0;
}

// The root task's target datasets to tessellate, in target order: 33102 (not stored)
// when there are none; otherwise the code of the last freshness check that ran.
int epm_tessellation_select_targets(EPMTask* root, std::vector<tag_t>& selected, const epm_itk::Failure& failed) {
    int count = 0;
    tag_t* targets = nullptr;
    if (!root->attachedObjects(EPM_target_attachment, &count, &targets).ok()) return failed();
    const SmFree freeTargets(targets);
    SitePreference types(kTargetTypesPreference);
    if (types.missing) (void)ERROR_store(ERROR_SEVERITY_ERROR, kPreferenceMissing, kTargetTypesPreference);
    int last = 0;
    for (int i = 0; i < count; ++i) {
        const ZelkWSO target(targets[i]);
        if (const int code = target.isValid(); code != 0) {
            ERROR_store_forget_last_error(code);
            continue;
        }
        String typeName;
        if (!target.askTypeName(typeName).ok()) return failed();
        const char* type = typeName.c_str() != nullptr ? typeName.c_str() : "";
        bool skip = true;
        for (int t = 0; t < types.count; ++t) {
            if (std::strcmp(types.values[t], type) != 0) continue;
            last = epm_tessellation_target_is_current(targets[i], &skip);
            if (last == 0 && !skip) {
                selected.push_back(targets[i]);
                break;
            }
        }
    }
    return selected.empty() ? kNothingToTessellate : last;
}

// ---- the message ----

// The type name of the first item revision that refers to the dataset; empty when none
// does or its type name cannot be read (later revisions are not asked).
std::string item_type_of(tag_t dataset) {
    int count = 0;
    int* levels = nullptr;
    tag_t* referrers = nullptr;
    char** relations = nullptr;
    if (WSOM_where_referenced(dataset, 1, &count, &levels, &referrers, &relations) != 0) return "";
    const SmFree freeLevels(levels);
    const SmFree freeReferrers(referrers);
    const SmFree freeRelations(relations);
    for (int i = 0; i < count; ++i) {
        POMObject* object = nullptr;
        if (!Tag(referrers[i]).object(&object).ok()) continue;
        auto* wso = dynamic_cast<WorkspaceObject*>(object);
        if (wso == nullptr) continue;
        if (!wso->areYouA("ZelkItemRevP")) continue;
        String typeName;
        if (!wso->askTypeName(typeName).ok() || typeName.c_str() == nullptr) return "";
        return typeName.c_str();
    }
    return "";
}

#if WF_RELEASE9
// The login's group, user and session credential, which the earlier release's receivers
// read from the message.
int append_login(char** document) {
    std::string group;
    tag_t member = 0;
    tag_t groupTag = 0;
    char* groupName = nullptr;
    if (SA_ask_current_groupmember(&member) == 0 && SA_ask_groupmember_group(member, &groupTag) == 0 &&
        SA_ask_group_name(groupTag, &groupName) == 0 && groupName != nullptr)
        group = groupName;
    SM_free(groupName);
    std::string user = ITK__ud1[0] != nullptr ? ITK__ud1[0] : "";
    if (user.empty()) {
        char* id = nullptr;
        if (POM_get_user_id(&id) == 0 && id != nullptr) user = id;
        SM_free(id);
    }
    if (const int code = epm_xml_append_element("\t", "Group", group.c_str(), document)) return code;
    if (const int code = epm_xml_append_element("\t", "User", user.c_str(), document)) return code;
    return epm_xml_append_element("\t", "UserID", ITK__ud1[1], document);
}
#endif

// ---- hand-over ----

// One hand-over of the message to one server: 0, 33099 (no connection) or 33100 (the
// send failed, with the system's text), both stored.
int epm_tessellation_send_to_server(const char* message, const char* server) {
    int socket = -1;
    if (connectToServer(server, &socket) != 0 || socket < 0) {
        if (ERROR_store_ask_last_ifail() == kConnectFailed) ERROR_store_forget_last_error(kConnectFailed);
        if (socket >= 0) ::close(socket);
        return ERROR_store(ERROR_SEVERITY_ERROR, kNoConnection);
    }
    int result = 0;
    if (const int error = epm_send_all(socket, message); error != 0) {
        result = ERROR_store_initial_error(ERROR_SEVERITY_ERROR, kSendFailed, std::strerror(error));
    } else {
        (void)::shutdown(socket, SHUT_WR);
    }
    ::close(socket);
    return result;
}

// The servers in order, each up to three times with a pause after every failed attempt;
// the errors of failed attempts go once one succeeds.
int send_over_tcp(const char* message, const SitePreference& servers) {
    if (WSAStartup(2, nullptr) != 0) return ERROR_store(ERROR_SEVERITY_ERROR, kSocketsNotStarted);
    // The servers are waited for: nothing of the store stays locked meanwhile.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) {
        (void)WSACleanup();
        return wait.code();
    }
    int mark = 0;
    const int depth = EPM__error_depth();
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    int result = kNoConnection;
    for (int s = 0; s < servers.count; ++s) {
        for (int attempt = 0; attempt < kAttemptsPerServer; ++attempt) {
            result = epm_tessellation_send_to_server(message, servers.values[s]);
            if (result == 0) break;
            (void)POSIX_sleep(kSecondsBetweenAttempts);
        }
        if (result == 0) break;
    }
    if (result == 0) EPM__drop_errors_since(depth);
    ERROR_store_clear_protect_mark(mark);
    (void)WSACleanup();
    if (const int code = wait.resume(); code != 0) return code;
    return result;
}

// Writes the message file and starts the batch script on it.
int send_to_batch(const char* message, bool background) {
    const std::string dir = platform::tempfile::dir();
    char* name = platform::tempfile::name(dir.c_str(), "epm");
    const std::string path = name != nullptr ? name : "";
    std::free(name);
    std::FILE* file = path.empty() ? nullptr : SS_fopen(path.c_str(), "w");
    if (file == nullptr) {
        ERROR_lprintf("Cannot open temporary file %s", path.c_str());
        return kMessageFileNotOpened;
    }
    const bool written = std::fputs(message, file) >= 0;
    if (std::fclose(file) != 0 || !written) {
        ERROR_lprintf("Cannot open temporary file %s", path.c_str());
        return kMessageFileNotOpened;
    }
    // The path is one literal argument; the process service runs no shell.
    const std::string fileArgument = " -f=" + path;
    const char* argv[] = {kBatchProgram, fileArgument.c_str(), nullptr};
    const int started = SS_create_process(kBatchProgram, argv, background ? 1 : 2);
    if (started == 0) return 0;
    // The store lost the action's work at the wait on the script (it could not keep it or
    // take it up again): the script is not to blame, and the store's code stands as the
    // store stored it.
    if (platform::store::lost_transaction_code() != 0) return started;
    const int code = EMH_get_err_code(started);
    const std::string text = std::string("Error with program ") + kBatchProgram;
    return EMH_store_error_s1(ERROR_SEVERITY_ERROR, code, text.c_str());
}

// The login's user id, group name and role name, for the cookie; 0 or the code of the
// first lookup that failed (the user id then as far as it was read).
int login_identity(std::string& user, std::string& group, std::string& role) {
    tag_t member = 0;
    tag_t userTag = 0;
    tag_t groupTag = 0;
    tag_t roleTag = 0;
    if (const int code = SA_ask_current_groupmember(&member)) return code;
    if (const int code = SA_ask_groupmember_user(member, &userTag)) return code;
    char* text = nullptr;
    if (const int code = SA_ask_user_identifier(userTag, &text)) return code;
    user = text != nullptr ? text : "";
    SM_free(text);
    text = nullptr;
    if (const int code = SA_ask_groupmember_group(member, &groupTag)) return code;
    if (const int code = SA_ask_group_name(groupTag, &text)) return code;
    group = text != nullptr ? text : "";
    SM_free(text);
    text = nullptr;
    if (const int code = SA_ask_groupmember_role(member, &roleTag)) return code;
    if (const int code = SA_ask_role_name(roleTag, &text)) return code;
    role = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

// Hands the finished message to the servers or to the batch script.
int epm_tessellation_dispatch(const char* message, bool background, bool signoff) {
    const SitePreference servers(kServersPreference);
    if (servers.missing) {
        ERROR_lprintf("Unable to read the preference %s \n", kServersPreference);
        return ERROR_store(ERROR_SEVERITY_ERROR, kPreferenceMissing, kServersPreference);
    }
    std::string user;
    std::string group;
    std::string role;
    if (const int code = login_identity(user, group, role)) {
        char* text = nullptr;
        (void)EMH_ask_error_text(code, &text);
        ERROR_lprintf("Unable to get/set the Login information for the User %s \n", user.c_str());
        ERROR_lprintf("The Error code is:%d, and the Error is:%s \n", code, text != nullptr ? text : "");
        SM_free(text);
        return code;
    }
    const bool batch = servers.count > 0 && ::strcasecmp(servers.values[0], "NONE") == 0;
#if WF_RELEASE9
    // The earlier release hands the identity to the batch script alone, and only a login
    // with a session credential.
    const char* credential = ITK__ud1[1] != nullptr ? ITK__ud1[1] : "";
    if (batch && *credential != '\0') {
        const Cookie cookie(user.c_str(), credential, group.c_str(), role.c_str(), "", "");
        (void)SS_setenv("HTTP_COOKIE", cookie.asString().c_str());
    }
#else
    set_login_cookie(user.c_str(), group.c_str(), role.c_str());
#endif
    const int result = batch ? send_to_batch(message, background) : send_over_tcp(message, servers);
    if (result == 0 && signoff) return ERROR_store(ERROR_SEVERITY_WARNING, kLeftForSignoff);
    return result;
}

int tessellate(EPM_action_message_s message, const epm_itk::Failure& failed) {
    char* document = SM_sprintf_persistent("<%s>", "Message");
    if (document == nullptr) return out_of_memory();
    struct DocumentFree {
        char** document;
        ~DocumentFree() { SM_free(*document); }
    } freeDocument{&document};

    g_assembly = false;
    Options options;
    if (const int code = read_options(message.arguments, options)) return code;
    if (!options.background && (options.signoff || !options.status.empty()))
        ERROR_lprintf(
            "EPM-tessellation-handler invalid combination of argument -signoff and -status can be used background "
            "mode only\n");

    tag_t job = 0;
    if (const int code = EPM_ask_job(message.task, &job)) return failed(code);
    UidText jobUid;
    if (const int code = jobUid.of(job)) return failed(code);
    UidText taskUid;
    if (const int code = taskUid.of(message.task)) return failed(code);
    if (const int code = epm_xml_append_element("\n\t", "EPMJobTag", jobUid.text, &document)) return code;
    if (const int code = epm_xml_append_element("\t", "CurrentTaskTag", taskUid.text, &document)) return code;

    bool found = false;
    const int judged = epm_tessellation_check_log(taskUid.text, options.continueOnFail, &found);
    if (found) return judged;

    const struct {
        const char* name;
        const char* value;
    } settings[] = {
        {"SignOffJob", options.signoff ? "1" : "0"},
        {"BackgroundMode", options.background ? "1" : "0"},
        {"ContinueOnFail", options.continueOnFail ? "1" : "0"},
        {"Status", options.status.c_str()},
        {"AssemblyTessellation", g_assembly ? "1" : ""},
    };
    for (const auto& setting : settings)
        if (const int code = epm_xml_append_element("\t", setting.name, setting.value, &document)) return code;

    const int added = epm_tessellation_add_targets(message.task, &document);
    if (added == kNothingToTessellate) return 0;
    if (added != 0) return added;
    return epm_tessellation_dispatch(document, options.background, options.signoff);
}

}  // namespace

// ---- the element writer ----

int epm_xml_escape(const char* value, char** text) {
    *text = nullptr;
    std::string out;
    for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '%': out += "&#x25;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\\': out += "\\\\"; break;
            default: out += *c;
        }
    }
    char* copy = SM_string_copy(out.c_str());
    if (copy == nullptr) return out_of_memory();
    *text = copy;
    return 0;
}

int epm_xml_append_text(const char* text, char** document) {
    char* grown = SM_string_append(*document, text);
    if (grown == nullptr) return out_of_memory();
    *document = grown;
    return 0;
}

int epm_xml_append_element(const char* prefix, const char* name, const char* value, char** document) {
    if (value == nullptr || *value == '\0') return 0;
#if WF_RELEASE9
    // The earlier release's receivers read the standard entities only.
    char* escaped = STRNG_quote_xml(value);
    if (escaped == nullptr) return 1023;
#else
    char* escaped = nullptr;
    if (const int code = epm_xml_escape(value, &escaped)) return code;
#endif
    const SmFree freeEscaped(escaped);
    char* line = SM_sprintf("%s<%s>%s</%s>\n", prefix != nullptr ? prefix : "", name, escaped, name);
    if (line == nullptr) return out_of_memory();
    const SmFree freeLine(line);
    return append(document, line);
}

// ---- the tessellation message's targets ----

int epm_tessellation_add_targets(tag_t task, char** document) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return failed();
        EPMTask* root = loaded->rootTask();
        if (root == nullptr) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, kNoRootTask);
            return ERROR_store_ask_last_ifail();
        }
        std::vector<tag_t> selected;
        if (const int code = epm_tessellation_select_targets(root, selected, failed)) return code;

        const std::string itemType = item_type_of(selected.front());
        if (const int code = epm_xml_append_element("\t", "ItemType", itemType.c_str(), document)) return code;
        if (const int code = append(document, "\t<TessellationTargets>")) return code;
        for (const tag_t target : selected) {
            char* partName = nullptr;
            if (const int code = BKMGEN_PDI_get_nqmgr_string(target, &partName)) {
                ERROR_lprintf("Could not get the cli string: %d", code);
                return code;
            }
            const SmFree freePartName(partName);
            UidText uid;
            const bool haveUid = uid.of(target) == 0;
            if (const int code = append(document, "\n\t<EPMTarget>")) return code;
            if (const int code = epm_xml_append_element("\n\t\t", "PartName", partName, document)) return code;
            if (haveUid) {
                if (const int code = epm_xml_append_element("\n\t\t", "PartUID", uid.text, document)) return code;
            }
            if (const int code = append(document, "\n\t</EPMTarget>")) return code;
        }
#if WF_RELEASE9
        if (const int code = append(document, "\n\t</TessellationTargets>\n")) return code;
        if (const int code = append_login(document)) return code;
        return append(document, "</Message>");
#else
        return append(document, "\n\t</TessellationTargets>\n</Message>");
#endif
    });
}

// ---- the handler ----

int EPM_tessellation_handler(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) { return tessellate(message, failed); });
}
