// "EPM-export-to-prodxmlfile": the targets and references of a process (and, when asked,
// the process itself) go to the exchange format. A transfer mode found by the argument
// "context" decides the road: the transfer service's context sends every object by itself
// (epm_canned_handlers_bom_transfer.cpp); any other mode, or none, writes all objects into
// one exchange file, with the product structure of their revisions configured by a
// revision rule.
//
// The handler takes no "-debug" and never owns the replay of deferred errors: its failed
// steps wait in the unit's list for the next handler that replays them. An argument it
// does not know is written to the system log and stored at severity 1, and the export
// goes on.

#include "epm/code/epm_canned_handlers_export.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libpartlist/bom.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

constexpr int kUndocumentedArgument = 33020;
constexpr int kPreferenceMissing = 1700;
constexpr int kWarning = 1;
constexpr const char* kPerObjectContext = "DURAVO_PIE_CONTEXT_STRING";
constexpr const char* kRevisionRuleType = "RevisionRule";

// ---- arguments ----

// How an argument sets its setting: present at all, "yes" in any case, exactly "yes", or
// a text taken as written.
enum class Reading { kPresent, kYes, kLowerYes, kText };

struct ArgumentRow {
    const char* name;
    Reading reading;
    bool EPMExportSettings::*flag;
    std::string EPMExportSettings::*text;
};

// In the order the names are compared, without regard to case.
const ArgumentRow kArguments[] = {
    {"include_process_info", Reading::kPresent, &EPMExportSettings::includeProcessInfo, nullptr},
    {"context", Reading::kText, nullptr, &EPMExportSettings::context},
    {"attach", Reading::kText, &EPMExportSettings::attachGiven, &EPMExportSettings::attach},
    {"file", Reading::kText, &EPMExportSettings::fileGiven, &EPMExportSettings::file},
    {"transfer_ownership", Reading::kYes, &EPMExportSettings::transferOwnership, nullptr},
    {"revrule", Reading::kText, &EPMExportSettings::revruleGiven, &EPMExportSettings::revrule},
    {"initiate_process", Reading::kYes, &EPMExportSettings::initiateProcess, nullptr},
    {"transfer_cad", Reading::kYes, &EPMExportSettings::transferCad, nullptr},
    {"transfer_jt", Reading::kLowerYes, &EPMExportSettings::transferJt, nullptr},
    {"transfer_variants", Reading::kYes, &EPMExportSettings::transferVariants, nullptr},
    {"transfer_imprecise", Reading::kYes, &EPMExportSettings::transferImprecise, nullptr},
};

bool set_by(const ArgumentRow& row, EPMExportSettings& settings, const char* value) {
    switch (row.reading) {
        case Reading::kPresent: return true;
        case Reading::kYes: return strcasecmp(value, "yes") == 0;
        case Reading::kLowerYes: return std::strcmp(value, "yes") == 0;
        case Reading::kText: settings.*row.text = value; return true;
    }
    return false;
}

bool apply_argument(EPMExportSettings& settings, const char* name, const char* value) {
    for (const ArgumentRow& row : kArguments) {
        if (strcasecmp(name, row.name) != 0) continue;
        if (set_by(row, settings, value) && row.flag != nullptr) settings.*row.flag = true;
        return true;
    }
    return false;
}

// ---- what to export ----

void collect_objects(EPMExportCall& call) {
    const EPMExportSettings& settings = call.settings;
    if (settings.includeProcessInfo) {
        call.objects.push_back(call.job);
        call.attachmentTypes.push_back(0);
    }
    const char* attach = settings.attach.c_str();
    const bool both = strcasecmp(attach, "both") == 0;
    if (!settings.attachGiven || strcasecmp(attach, "target") == 0 || both)
        call.addAttachments(EPM_target_attachment);
    if (strcasecmp(attach, "reference") == 0 || both) call.addAttachments(EPM_reference_attachment);
}

// ---- the one exchange file ----

#if !WF_RELEASE9
// The first configuration object of the session's mode whose type is a revision rule.
tag_t rule_of_transfer_mode(EPMExportCall& call, tag_t session) {
    tag_t mode = 0;
    int count = 0;
    tag_t* objects = nullptr;
    call.call([&] { return PIE_session_ask_transfer_mode(session, &mode); });
    call.call([&] { return PIE_transfer_mode_get_config_objs(mode, &count, &objects); });
    tag_t rule = 0;
    for (int i = 0; rule == 0 && i < count && call.status() == 0; ++i) {
        tag_t type = 0;
        char name[33] = "";
        call.call([&] { return ZELKTYPE_ask_object_type(objects[i], &type); });
        if (type == 0) continue;
        call.call([&] { return ZELKTYPE_ask_name(type, name); });
        if (strcasecmp(name, kRevisionRuleType) == 0) rule = objects[i];
    }
    SM_free(objects);
    return rule;
}
#endif

// The top lines of the product structures of the revisions among the objects, each in a
// window of its own configured by the rule the settings name (a name that is not found
// leaves the window's default) or else by the mode's rule. A window shows one top line:
// one window for several structures would keep only the last of them, so each structure
// gets its own, also in the earlier release. The windows made are added for closing.
std::vector<tag_t> top_lines(EPMExportCall& call, tag_t modeRule, std::vector<tag_t>& windows) {
    const EPMExportSettings& settings = call.settings;
    std::vector<tag_t> lines;
    for (const tag_t object : call.objects) {
        const tag_t revision = call.revisionOf(object, call.className(object));
        if (revision == 0 || !call.hasStructure(revision)) continue;
        tag_t window = 0;
        call.call([&] { return BOM_create_window(&window); });
        if (window != 0) windows.push_back(window);
        if (settings.revruleGiven) {
            if (const tag_t rule = call.findRevisionRule(settings.revrule); rule != 0)
                call.call([&] { return BOM_set_window_config_rule(window, rule); });
        } else {
            call.call([&] { return BOM_set_window_config_rule(window, modeRule); });
        }
        tag_t line = 0;
        call.call([&] { return BOM_set_window_top_line(window, 0, revision, 0, &line); });
        if (line != 0) lines.push_back(line);
    }
    return lines;
}

void export_into_one_file(EPMExportCall& call) {
    const tag_t session = call.openSession(call.exportFile);

#if WF_RELEASE9
    // The earlier release adds structure only for a rule named in the arguments.
    const tag_t modeRule = 0;
    const bool structure = call.settings.revruleGiven;
#else
    const tag_t modeRule = call.settings.revruleGiven ? 0 : rule_of_transfer_mode(call, session);
    const bool structure = call.settings.revruleGiven || modeRule != 0;
#endif
    std::vector<tag_t> windows;
    std::vector<tag_t> exported = call.objects;
    if (structure) {
        const std::vector<tag_t> lines = top_lines(call, modeRule, windows);
        exported.insert(exported.end(), lines.begin(), lines.end());
    }
    call.call([&] {
        return PIE_session_export_objects(session, static_cast<int>(exported.size()), exported.data());
    });
    for (const tag_t window : windows) (void)EPM__quietly_on_failure([&] { return BOM_close_window(window); });
    if (session != 0) (void)EPM__quietly_on_failure([&] { return PIE_delete_session(session); });
}

}  // namespace

// ---- the call's shared steps ----

void EPMExportCall::readArgument(const char* text,
                                 const std::function<bool(const char* name, const char* value)>& apply) {
    char* name = nullptr;
    char* value = nullptr;
    call([&] { return ITK_ask_argument_named_value(text, &name, &value); });
    // After a split that failed there is no name to compare.
    if (name != nullptr && !apply(name, value != nullptr ? value : "")) {
        // The line shows the argument folded to lower case; the caller's text stays as it
        // was.
        std::string folded = text;
        STRNG_to_lower(folded.data());
        ERROR_lprintf("Argument %s  is not documented supported  \n", folded.c_str());
        EMH_store_initial_error(kWarning, kUndocumentedArgument);
    }
    SM_free(name);
    SM_free(value);
}

void EPMExportCall::findTransferMode() {
    const std::string& context = settings.context;
    int count = 0;
    tag_t* found = nullptr;
    call([&] { return PIE_find_transfer_mode(context.c_str(), "", &count, &found); });
    if (count > 0) {
        char text[PIE_context_string_size_c + 1] = "";
        call([&] { return PIE_transfer_mode_get_context_string(found[0], text); });
        contextString = text;
    } else {
        SM_free(found);
        found = nullptr;
        call([&] { return PIE_find_transfer_mode("", context.c_str(), &count, &found); });
        if (count > 0) contextString = context;
    }
    modes.assign(found, found + count);
    SM_free(found);
}

void EPMExportCall::addAttachments(int type) {
    int count = 0;
    tag_t* attachments = nullptr;
    call([&] { return EPM_ask_attachments(rootTask, type, &count, &attachments); });
    for (int i = 0; i < count; ++i) {
        objects.push_back(attachments[i]);
        attachmentTypes.push_back(type);
    }
    SM_free(attachments);
}

// A name of its own holds no directory; a path is used as given.
std::string EPMExportCall::exchangeFile() const {
    const std::string directory = platform::tempfile::dir() + "/";
    const std::string& file = settings.file;
    if (settings.fileGiven) {
        if (file.find_first_of("\\/") != std::string::npos) return file;
        return directory + file;
    }
    char name[WSO_name_size_c + 1] = "";
    (void)EPM__quietly_on_failure([&] { return WSOM_ask_name(job, name); });
    std::string cleaned = name;
    for (char& c : cleaned)
        if (c == '/') c = '_';
    return directory + cleaned + ".prodxml";
}

tag_t EPMExportCall::openSession(const std::string& file) {
    tag_t session = 0;
    call([&] { return PIE_create_session(&session); });
    call([&] { return PIE_session_set_file(session, file.c_str()); });
    if (!modes.empty()) {
        call([&] { return PIE_session_set_transfer_mode(session, modes[0]); });
    } else {
        ERROR_note(__FILE__, __LINE__, "Did not find transfer mode using default\n");
    }
    return session;
}

std::string EPMExportCall::sitePreference(const char* name, const char* shown) {
    char* value = nullptr;
    call([&] {
        const int code = PREF_ask_char_value(name, 0, &value);
        if (code != kPreferenceMissing) return code;
        ERROR_store_forget_last_error(code);
        return 0;
    });
    std::string text = value != nullptr ? value : "";
    SM_free(value);
    if (text.empty())
        ERROR_note(__FILE__, __LINE__, "Preference %s not defined in preference file.\n",
                   shown != nullptr ? shown : name);
    return text;
}

EPMObjectIdentity EPMExportCall::identityOf(tag_t object, std::source_location where) {
    EPMObjectIdentity identity;
    identity.cls = className(object, where);
    if (identity.cls == "Item") {
        call([&] { return ITEM_ask_id(object, identity.itemId); }, where);
    } else if (identity.cls == "ItemRevision") {
        tag_t item = 0;
        call([&] { return ITEM_ask_item_of_rev(object, &item); }, where);
        call([&] { return ITEM_ask_id(item, identity.itemId); }, where);
        call([&] { return ITEM_ask_rev_id(object, identity.revisionId); }, where);
    }
    return identity;
}

std::string EPMExportCall::className(tag_t object, std::source_location where) {
    int classId = 0;
    char* name = nullptr;
    call([&] { return POM_class_of_instance(object, &classId); }, where);
    call([&] { return POM_name_of_class(classId, &name); }, where);
    std::string text = name != nullptr ? name : "";
    SM_free(name);
    return text;
}

tag_t EPMExportCall::findRevisionRule(const std::string& name) {
    if (status_ != 0) return 0;
    tag_t rule = 0;
    // A rule the site does not have is no failure: the window keeps its own rule.
    if (EPM__quietly([&] { return CFM_find(name.c_str(), &rule); }) != 0) return 0;
    return rule;
}

tag_t EPMExportCall::revisionOf(tag_t object, const std::string& cls, std::source_location where) {
    if (cls == "ItemRevision") return object;
    if (cls != "Item") return 0;
    tag_t revision = 0;
    call([&] { return ITEM_ask_latest_rev(object, &revision); }, where);
    return revision;
}

bool EPMExportCall::hasStructure(tag_t revision, std::source_location where) {
    int count = 0;
    tag_t* views = nullptr;
    call([&] { return ITEM_rev_list_bom_view_revs(revision, &count, &views); }, where);
    SM_free(views);
    return count > 0;
}

// ---- the handler ----

int EPM_export_to_prodxmlfile(EPM_action_message_s message) {
    EPMExportCall call;
    call.call([&] { return EPM_ask_job(message.task, &call.job); });
    while (const char* text = EPM__next_argument(message.arguments))
        call.readArgument(text, [&](const char* name, const char* value) {
            return apply_argument(call.settings, name, value);
        });
    call.call([&] { return EPM_ask_root_task(call.job, &call.rootTask); });
    call.findTransferMode();
    collect_objects(call);
    call.exportFile = call.exchangeFile();
    ERROR_lprintf("+++INFO. PRODXML Export filename is %s \n", call.exportFile.c_str());

    if (call.contextString == kPerObjectContext) return epm_export_each_object(call);
    export_into_one_file(call);
    return call.status();
}
