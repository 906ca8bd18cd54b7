// "EPM-send-to-oramfg": hands the targets of a process to the manufacturing system. The
// targets may first go into an exchange file, as the export handler writes one; then one
// HTTP publish request naming the sending site, the first target's item and the transfer
// options is written to the integration bridge, and the process's transfer form is marked
// "InProgress" with a new transaction id. The rule "EPM-check-oramfg-transfer-status"
// later waits on that form for the outside system's verdict.
//
// Once a step has failed nothing goes out: no number is drawn, no form marked and no
// request sent, and the first failure is the result; a bridge that cannot be reached is a
// failure too. The form is marked before the request leaves, so that a bridge that
// answers at once finds it marked and its verdict is never overwritten. The handler takes
// no "-debug" and never owns the replay of deferred errors.

#include "epm/include/epm_handlers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_export.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_site_scope.h"
#include "epm/include/epm_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/objstore.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kLabel = "EPM_send_to_oramfg";
constexpr const char* kBridgePreference = "PRODXML_vzint_host_port";
constexpr const char* kProxyPreference = "vzint_proxy_name";
constexpr const char* kRulePreference = "ZELK_config_rule_name";
constexpr const char* kTransferType = "OraMfgTransferInfo";
constexpr const char* kCounter = "VZOMFG1";
constexpr const char* kCounterRange = "1,1,999999";
#if WF_RELEASE9
constexpr int kNoReferences = 33131;
#else
constexpr int kNoReferences = 33135;
#endif
// Each value of the request is escaped into this many bytes, its terminator included.
constexpr std::size_t kEscapedSize = 100;

constexpr const char* kRequestTemplate =
    "POST http://PROXYHOST:PROXYPORT/PROXYNAME/controller/publish?publisher=test&type=bomExtract&class=test"
    "&source_attr_names=sourceSid^^itemId^^additionalArgs&source_attr_values=SOURCE_SID^^ITEM_ID^^OPERATION_DATA"
    "&output=xml HTTP/1.1\nHost: VZINTHOST\nConnection: keep-Alive\nCache-Control: no-cache\n\n";

bool apply_argument(EPMExportSettings& settings, bool& exportTargets, const char* name, const char* value) {
    if (strcasecmp(name, "export") == 0) {
        exportTargets = true;
    } else if (strcasecmp(name, "transfermode") == 0) {
        // Kept whole, however long: the request cuts what it carries of it.
        settings.context = value;
    } else if (strcasecmp(name, "file") == 0) {
        settings.fileGiven = true;
        settings.file = value;
    } else if (strcasecmp(name, "revrule") == 0) {
        settings.revruleGiven = true;
        settings.revrule = value;
    } else {
        return false;
    }
    return true;
}

// The site's rule name, searched in every layer; asked quietly, as a missing preference
// only means that no rule is named.
std::string configured_rule_name() {
    return EPM__quietly([] {
        const EPMSiteScope everyLayer(0);
        char* value = nullptr;
        if (everyLayer.code() == 0) (void)PREF_ask_char_value(kRulePreference, 0, &value);
        std::string name = value != nullptr ? value : "";
        SM_free(value);
        return name;
    });
}

// The targets into the exchange file, under the mode found and the rule named (a rule
// name that is empty names none).
void export_targets(EPMExportCall& call, const std::string& ruleName) {
    const tag_t session = call.openSession(call.exportFile);
    if (!ruleName.empty()) {
        tag_t rule = 0;
        call.call([&] { return CFM_find(ruleName.c_str(), &rule); });
        call.call([&] { return PIE_session_set_revision_rule(session, rule); });
    }
    call.call([&] {
        return PIE_session_export_objects(session, static_cast<int>(call.objects.size()), call.objects.data());
    });
    if (session != 0) (void)EPM__quietly_on_failure([&] { return PIE_delete_session(session); });
}

std::string site_name(EPMExportCall& call) {
    int siteId = 0;
    tag_t site = 0;
    char* name = nullptr;
    int infoId = 0;
    call.call([&] { return POM_site_id(&siteId); });
    call.call([&] { return SA_find_site_by_id(siteId, &site); });
    // A site id without a site record leaves the name empty.
    if (site != 0) call.call([&] { return SA_ask_site_info(site, &name, &infoId); });
    std::string text = name != nullptr ? name : "";
    SM_free(name);
    if (text.empty()) ERROR_note(__FILE__, __LINE__, "Site ID not Found.\n");
    return text;
}

// ---- the request ----

// One value as the request carries it: escaped in the later release, as it is in the
// earlier one.
std::string carried(const std::string& value) {
#if WF_RELEASE9
    return value;
#else
    char escaped[kEscapedSize];
    url_escape(value.c_str(), escaped, sizeof escaped);
    return escaped;
#endif
}

struct RequestValues {
    std::string bridge;  // "host:port"
    std::string proxy;
    std::string site;
    std::string itemId;
    std::string revisionId;
    std::string mode;
    std::string rule;
};

std::string operation_data(const RequestValues& v) {
#if WF_RELEASE9
    const char* equals = "=";
    const char* comma = ",";
#else
    const char* equals = "%3D";
    const char* comma = "%2C";
#endif
    std::string data = std::string("transfermode") + equals + carried(v.mode);
    if (!v.revisionId.empty()) data += std::string(comma) + "revId" + equals + carried(v.revisionId);
    if (!v.rule.empty()) data += std::string(comma) + "revRule" + equals + carried(v.rule);
    return data;
}

// The template with each placeholder replaced once by its value; a placeholder without a
// value stays. The template is read once from the start, so a value is never searched
// for placeholders itself.
std::string publish_request(const RequestValues& v) {
    struct Placeholder {
        const char* name;
        std::optional<std::string> value;
    };
    Placeholder placeholders[] = {
        {"PROXYHOST", {}}, {"VZINTHOST", {}}, {"PROXYPORT", {}},        {"PROXYNAME", {}},
        {"SOURCE_SID", carried(v.site)},    {"ITEM_ID", carried(v.itemId)}, {"OPERATION_DATA", operation_data(v)},
    };
    if (!v.bridge.empty()) {
        const std::size_t colon = v.bridge.find(':');
        if (colon == 0 || colon == std::string::npos) {
            ERROR_note(__FILE__, __LINE__, "Preference %s is not defined properly.\n", kBridgePreference);
        } else {
            placeholders[0].value = carried(v.bridge.substr(0, colon));
            placeholders[1].value = placeholders[0].value;
            placeholders[2].value = carried(v.bridge.substr(colon + 1));
        }
    }
    if (!v.proxy.empty()) placeholders[3].value = carried(v.proxy);

    const std::string text = kRequestTemplate;
    std::string request;
    std::size_t at = 0;
    while (at < text.size()) {
        const Placeholder* found = nullptr;
        for (const Placeholder& p : placeholders)
            if (text.compare(at, std::strlen(p.name), p.name) == 0) found = &p;
        if (found != nullptr) {
            request += found->value ? *found->value : found->name;
            at += std::strlen(found->name);
        } else if (text.compare(at, 2, "^^") == 0) {
            request += carried("^^");
            at += 2;
        } else {
            request += text[at++];
        }
    }
    return request;
}

// ---- the transfer form ----

// The first reference whose type is the transfer form's gets "InProgress" and the
// transaction id; later ones stay as they are. A lock taken is given back also when a
// later step failed.
void mark_transfer_form(EPMExportCall& call, const tag_t* references, int count, const std::string& transaction) {
    for (int i = 0; i < count && call.status() == 0; ++i) {
        tag_t type = 0;
        char name[33] = "";
        call.call([&] { return ZELKTYPE_ask_object_type(references[i], &type); });
        call.call([&] { return ZELKTYPE_ask_name(type, name); });
        if (call.status() != 0 || std::strcmp(name, kTransferType) != 0) continue;
        const tag_t form = references[i];
        bool locked = false;
        call.call([&] {
            const int code = AOM_refresh(form, 1);
            locked = code == 0;
            return code;
        });
        call.call([&] { return AOM_UIF_set_value(form, "OverallTransferStatus", "InProgress"); });
        call.call([&] { return AOM_UIF_set_value(form, "TransactionId", transaction.c_str()); });
        call.call([&] { return AOM_save(form); });
        if (call.status() == 0) {
            call.call([&] { return AOM_refresh(form, 0); });
        } else if (locked) {
            (void)EPM__quietly([&] { return AOM_refresh(form, 0); });
        }
        return;
    }
}

}  // namespace

void url_escape(const char* text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t out = 0;
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && out + 2 <= size; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            buffer[out++] = static_cast<char>(byte);
        } else if (byte == ' ') {
            buffer[out++] = '+';
        } else {
            // An escape that does not fit whole ends the text.
            if (out + 4 > size) break;
            buffer[out++] = '%';
            buffer[out++] = kHex[byte >> 4];
            buffer[out++] = kHex[byte & 0x0F];
        }
    }
    buffer[out] = '\0';
}

int EPM_send_to_oramfg(EPM_action_message_s message) {
    EPMExportCall call(kLabel);
    bool exportTargets = false;
    call.call([&] { return EPM_ask_job(message.task, &call.job); });
    while (const char* text = EPM__next_argument(message.arguments))
        call.readArgument(text, [&](const char* name, const char* value) {
            return apply_argument(call.settings, exportTargets, name, value);
        });
    call.call([&] { return EPM_ask_root_task(call.job, &call.rootTask); });
    call.findTransferMode();
    call.addAttachments(EPM_target_attachment);
    call.exportFile = call.exchangeFile();
    ERROR_lprintf("+++INFO.Export filename is %s \n", call.exportFile.c_str());
    const std::string ruleName = call.settings.revruleGiven ? call.settings.revrule : configured_rule_name();
    if (exportTargets) export_targets(call, ruleName);

    RequestValues values;
    values.site = site_name(call);
    {
        const EPMSiteScope site;
        call.call([&] { return site.code(); });
        values.bridge = call.sitePreference(kBridgePreference);
        values.proxy = call.sitePreference(kProxyPreference, "VZINT_PROXY_NAME");
    }
    // Only the first target enters the request; without targets the item id is empty.
    if (!call.objects.empty()) {
        const EPMObjectIdentity identity = call.identityOf(call.objects[0]);
        values.itemId = identity.itemId;
        values.revisionId = identity.revisionId;
    }
    values.mode = call.settings.context;
    values.rule = ruleName;
    const std::string request = publish_request(values);
#if !WF_RELEASE9
    std::printf("\nMSG = <%s>\n", request.c_str());
#endif
    if (call.status() != 0) return call.status();

    char* number = nullptr;
    call.call([&] { return next_counter_value(kCounterRange, kCounter, &number); });
    const std::string transaction = std::string("ORAMFG") + (number != nullptr ? number : "");
    SM_free(number);
    if (call.status() != 0) return call.status();

    int count = 0;
    tag_t* references = nullptr;
    if (const int code = EPM__ask_reference_objects(call.job, &count, &references)) return code;
    if (count == 0) {
        SM_free(references);
        return kNoReferences;
    }
    mark_transfer_form(call, references, count, transaction);
    SM_free(references);
    if (call.status() != 0) return call.status();

    if (values.bridge.empty()) {
        ERROR_note(__FILE__, __LINE__, "Message port not defined so not sending message\n");
        return 0;
    }
    return send_socket_message(request.c_str(), values.bridge.c_str(), 0);
}
