// "EPM-add-released-parts-queue": tells the site's released-parts collector which item
// revisions a process released. Each target revision of an item type the site lists goes
// out as one short XML message on a connection of its own; the collector learns only the
// item type, the item id and the revision id.
//
// The handler reads no arguments and never owns the replay of deferred errors: its failed
// steps are deferred under its label and wait for the next handler that replays them.

#include "epm/include/epm_handlers.h"

#include <libxml/xmlwriter.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_site_scope.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/item.h"

namespace {

constexpr const char* kLabel = "Released Parts Collector Handler";
constexpr const char* kServerPreference = "KMXReleasedPartsCollectorServer";
constexpr const char* kTypesPreference = "KMXReleasedPartsProcessAssemType";
constexpr const char* kIgnorePreference = "KMXIgnoreErrorConnectReleasedPartsServer";
constexpr int kNoItemTypes = 1707;
// The earlier release waits for the collector's answer to every message.
#if WF_RELEASE9
constexpr char kAwaitReply = 1;
#else
constexpr char kAwaitReply = 0;
#endif

// One run: the status of its guarded calls (no "-debug": the level stays 0).
struct QueueRun {
    int status = 0;

    // A guarded call; answers whether the call itself succeeded (a failure forgiven for a
    // benign code still leaves the status 0, but what the call should have read is
    // missing).
    template <class Call>
    bool call(Call&& step, std::source_location where = std::source_location::current()) {
        bool succeeded = status == 0;
        guarded_call(
            &status, kLabel, 0,
            [&] {
                const int code = step();
                succeeded = code == 0;
                return code;
            },
            where);
        return succeeded;
    }
};

struct Settings {
    std::string collector;
    std::vector<std::string> types;
    bool ignoreFailedSend = false;
};

// The site's settings, read at site scope; the caller's scope is back on every way out.
Settings read_settings(QueueRun& run) {
    Settings settings;
    const EPMSiteScope scope;
    run.call([&] { return scope.code(); });
    char* collector = nullptr;
    run.call([&] { return PREF_ask_char_value(kServerPreference, 0, &collector); });
    settings.collector = collector != nullptr ? collector : "";
    SM_free(collector);
    int count = 0;
    char** types = nullptr;
    run.call([&] { return PREF_ask_char_values(kTypesPreference, &count, &types); });
    for (int i = 0; i < count; ++i) settings.types.emplace_back(types[i] != nullptr ? types[i] : "");
    SM_free(types);
    run.call([&] { return PREF_ask_logical_value(kIgnorePreference, 0, &settings.ignoreFailedSend); });
    return settings;
}

struct Identity {
    char type[ITEM_type_size_c + 1] = "";
    char itemId[ITEM_id_size_c + 1] = "";
    char revisionId[ITEM_rev_id_size_c + 1] = "";
};

// Whether the target is exactly an item revision (a subclass has another class name).
bool is_item_revision(QueueRun& run, tag_t target) {
    int classId = 0;
    char* name = nullptr;
    run.call([&] { return POM_class_of_instance(target, &classId); });
    const bool read = run.call([&] { return POM_name_of_class(classId, &name); });
    const bool revision = read && name != nullptr && std::strcmp(name, "ItemRevision") == 0;
    SM_free(name);
    return revision;
}

// The revision's identity; false when any of its reads failed.
bool identify(QueueRun& run, tag_t revision, Identity& identity) {
    tag_t item = 0;
    tag_t found = 0;
    bool read = run.call([&] { return ITEM_ask_item_of_rev(revision, &item); });
    read = run.call([&] { return ITEM_ask_rev_id(revision, identity.revisionId); }) && read;
    read = run.call([&] { return ITEM_ask_id(item, identity.itemId); }) && read;
    read = run.call([&] { return ITEM_ask_type(item, identity.type); }) && read;
    read = run.call([&] { return ITEM_find_revision(item, identity.revisionId, &found); }) && read;
    return read;
}

bool listed(const Settings& settings, const char* type) {
    for (const std::string& listedType : settings.types)
        if (listedType == type) return true;
    return false;
}

// "<ITEM_ENTRY><ITEM_TYPE>…</ITEM_TYPE><ITEM_ID>…</ITEM_ID><ITEM_REV>…</ITEM_REV></ITEM_ENTRY>":
// one line, no declaration, every value escaped by the writer so that an id can neither
// end an element nor stand for markup. Empty when the writer cannot be made.
std::string entry_message(const Identity& identity) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = buffer != nullptr ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (writer == nullptr) {
        if (buffer != nullptr) xmlBufferFree(buffer);
        return "";
    }
    const auto name = [](const char* text) { return reinterpret_cast<const xmlChar*>(text); };
    bool written = xmlTextWriterStartElement(writer, name("ITEM_ENTRY")) >= 0;
    written = written && xmlTextWriterWriteElement(writer, name("ITEM_TYPE"), name(identity.type)) >= 0;
    written = written && xmlTextWriterWriteElement(writer, name("ITEM_ID"), name(identity.itemId)) >= 0;
    written = written && xmlTextWriterWriteElement(writer, name("ITEM_REV"), name(identity.revisionId)) >= 0;
    written = written && xmlTextWriterEndElement(writer) >= 0 && xmlTextWriterFlush(writer) >= 0;
    xmlFreeTextWriter(writer);
    std::string message =
        written ? std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer)) : "";
    xmlBufferFree(buffer);
    return message;
}

}  // namespace

int EPM_add_released_parts_queue(EPM_action_message_s message) {
    QueueRun run;
    const Settings settings = read_settings(run);
    if (settings.types.empty()) {
        ERROR_lprintf("\n There are no Item Types specified for the Preference: %s in the .zelk_env file",
                      kTypesPreference);
        return kNoItemTypes;
    }
    int count = 0;
    tag_t* targets = nullptr;
    run.call([&] { return EPM_ask_attachments(message.task, EPM_target_attachment, &count, &targets); });
    for (int i = 0; i < count && run.status == 0; ++i) {
        if (!is_item_revision(run, targets[i])) continue;
        Identity identity;
        // A revision whose identity is not whole is not sent; a failure that stays ends the
        // loop with the status.
        if (!identify(run, targets[i], identity) || !listed(settings, identity.type)) continue;
        const std::string entry = entry_message(identity);
        if (entry.empty()) {
            run.status = ERROR_store(ERROR_SEVERITY_ERROR, 1023);
            break;
        }
        const int sent = send_socket_message(entry.c_str(), settings.collector.c_str(), kAwaitReply);
        if (sent == 0) continue;
        SM_free(targets);
        // The store lost the action's work at the wait on the collector (it could not keep
        // it or take it up again): the send answered the store's code, which no preference
        // forgives, and nothing more is sent for an action that can only fail.
        if (platform::store::lost_transaction_code() != 0) return sent;
        run.status = EPM__store_step_failure(sent);
        if (settings.ignoreFailedSend) {
            ERROR_lprintf("\n Unable to communicate with released_parts_collector %s \n", settings.collector.c_str());
            ERROR_lprintf("\n This error is being ignored because the preference %s is set to true", kIgnorePreference);
            return 0;
        }
        ERROR_lprintf("Unable to communicate with released_parts_collector %s \n", settings.collector.c_str());
        ERROR_lprintf("Check whether the server is running or not\n");
        return sent;
    }
    SM_free(targets);
    return run.status;
}
