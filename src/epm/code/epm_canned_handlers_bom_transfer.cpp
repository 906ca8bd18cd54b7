// The per-object road of "EPM-export-to-prodxmlfile", taken when the transfer mode's
// context is the transfer service's: every object goes out by itself. With an address of
// the service it goes as a bill-of-materials transfer request (over SOAP; in the earlier
// release as a link request over plain HTTP), otherwise as an exchange file of its own,
// named by its item id, whose information carries the transfer settings. With
// "transfer_ownership" every exported object is a reference of the root task afterwards.
//
// After a failed step no further request is made and nothing further is written. A
// request the service did not take is reported on standard error, the next object still
// goes out, and the failure is the handler's result; the objects are then not handed
// over. A store that could not keep the action's work for a request's wait, or take it
// up after it, ends the handler at once with its code: the action can only fail, so no
// further object goes out and the request is not reported as refused.

#include "epm/code/epm_canned_handlers_export.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/item.h"

#if WF_RELEASE9
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include "platform/codes.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libzelk/text_conversion.h"
#else
#include "epm/code/bom_transfer_soap_client.h"
#endif

namespace {

constexpr int kSiteScope = 4;
constexpr int kSendFailed = 33123;
// The request id holds at most this many characters.
constexpr std::size_t kRequestIdLength = 16;

#if WF_RELEASE9
constexpr const char* kServicePreference = "PRODXML_vzint_host_port";
#else
constexpr const char* kServicePreference = "DuRavo_message_url";
#endif
constexpr const char* kSourcePreference = "PRODXML_duravo_source_site";
constexpr const char* kDestinationPreference = "PRODXML_duravo_destination_site";

const char* yes_no(bool on) { return on ? "yes" : "no"; }

// The transfer settings of one object as the service reads them.
std::string transfer_ownership_of(const EPMExportCall& call, std::size_t index) {
    return yes_no(call.settings.transferOwnership && call.attachmentTypes[index] != EPM_reference_attachment);
}

std::string operation_data(const EPMExportCall& call, std::size_t index, const EPMObjectIdentity& identity) {
    const EPMExportSettings& s = call.settings;
    std::string data = "transfermode=" + s.context;
    data += ",transferOwnership=" + transfer_ownership_of(call, index);
    data += std::string(",initiateProcess=") + yes_no(s.initiateProcess);
    data += std::string(",exportCAD=") + yes_no(s.transferCad);
    data += std::string(",exportJT=") + yes_no(s.transferJt);
    data += std::string(",exportONV=") + yes_no(s.transferVariants);
    data += std::string(",exportImprecise=") + yes_no(s.transferImprecise);
    if (identity.revisionId[0] != '\0') data += std::string(",revId=") + identity.revisionId;
    if (!s.revrule.empty()) data += ",revRule=" + s.revrule;
    return data;
}

std::string request_id(const char* user) {
    char id[kRequestIdLength + 1];
    (void)std::snprintf(id, sizeof id, "%s_%ld", user != nullptr ? user : "", static_cast<long>(platform::clock::now()));
    return id;
}

// ---- the exchange file of one object ----

// The file of an object in the working directory, named by its item id, which never names
// another folder. Names already written by this call: a second object of one name gets
// "_2" and so on, so that no object's file takes the place of another's.
std::string file_name(std::map<std::string, int>& used, const std::string& itemId) {
    const std::string name = file_name_in_folder(itemId);
    const int n = ++used[name];
    return n == 1 ? name + ".xml" : name + "_" + std::to_string(n) + ".xml";
}

void export_one(EPMExportCall& call, std::size_t index, const EPMObjectIdentity& identity, const std::string& file) {
    const EPMExportSettings& s = call.settings;
    const tag_t session = call.openSession(file);
    const std::string ownership = transfer_ownership_of(call, index);
    const char* names[] = {"-transferOwnership=", "initiateProcess", "exportCAD", "exportJT", "exportONV",
                           "exportImprecise"};
    const char* values[] = {ownership.c_str(),         yes_no(s.initiateProcess),  yes_no(s.transferCad),
                            yes_no(s.transferJt), yes_no(s.transferVariants), yes_no(s.transferImprecise)};
    call.call([&] { return PIE_session_add_info(session, 6, names, values); });

    // A revision with a product structure goes as the top line of its structure.
    tag_t exported = call.objects[index];
    tag_t window = 0;
    const tag_t revision = call.revisionOf(exported, identity.cls);
    if (revision != 0 && call.hasStructure(revision)) {
        call.call([&] { return BOM_create_window(&window); });
        if (!s.revrule.empty()) {
#if WF_RELEASE9
            const tag_t rule = call.findRevisionRule(s.revrule);
#else
            tag_t rule = 0;
            call.call([&] { return CFM_find(s.revrule.c_str(), &rule); });
#endif
            if (rule != 0) call.call([&] { return BOM_set_window_config_rule(window, rule); });
        }
        tag_t line = 0;
        call.call([&] { return BOM_set_window_top_line(window, 0, revision, 0, &line); });
        if (line != 0) exported = line;
    }
    call.call([&] { return PIE_session_export_objects(session, 1, &exported); });
    if (window != 0) (void)EPM__quietly_on_failure([&] { return BOM_close_window(window); });
    if (session != 0) (void)EPM__quietly_on_failure([&] { return PIE_delete_session(session); });
}

#if WF_RELEASE9

// ---- the earlier release's link request ----

constexpr const char* kLinkNamespace = "http://hubgate.example.com/schemas/linkbomrequest";
constexpr const char* kHostPlaceholder = "VZINTHOST";

// The body: the fixed markup of the request written as it stands, every value through the
// writer's escaping, so that a value can neither end an element nor stand for markup.
// Empty when the writer failed: a body cut short is never sent or kept. The writer leaves
// out a value whose escaping ran out of memory and still answers success, so the library's
// error record of the writing counts as much as each answer.
std::string link_request_body(const std::string& requestId, const EPMObjectIdentity& identity, const std::string& source,
                              const std::string& destination, const std::string& data) {
    xmlResetLastError();
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = buffer != nullptr ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (writer == nullptr) {
        if (buffer != nullptr) xmlBufferFree(buffer);
        return "";
    }
    bool written = true;
    const auto raw = [&](const std::string& text) {
        written = written && xmlTextWriterWriteRaw(writer, reinterpret_cast<const xmlChar*>(text.c_str())) >= 0;
    };
    const auto element = [&](const char* name, const std::string& value) {
        written = written && xmlTextWriterWriteElement(writer, reinterpret_cast<const xmlChar*>(name),
                                                       reinterpret_cast<const xmlChar*>(value.c_str())) >= 0;
        raw("\n");
    };
    raw(std::string("<LinkBOMRequest xmlns=\"") + kLinkNamespace + "\"\n");
    raw("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n");
    raw(std::string("xsi:schemaLocation=\"") + kLinkNamespace + " linkbomrequest.xsd\">\n");
    raw("<header>\n");
    element("request_id", requestId);
    raw("</header>\n<body>\n<operation type=\"BOMTransfer\" subtype=\"Extract\">\n");
    element("identifier", identity.itemId);
    element("source", source);
    element("destination", destination);
    raw("<user_data>adhoc</user_data>\n");
    element("operation_data", data);
    raw("</operation></body>\n</LinkBOMRequest>\n<!-- LinkBOMRequest, schema linkbomrequest.xsd -->\n");
    written = written && xmlTextWriterFlush(writer) >= 0;
    xmlFreeTextWriter(writer);
    written = written && xmlGetLastError() == nullptr;
    std::string body =
        written ? std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer)) : "";
    xmlBufferFree(buffer);
    return body;
}

std::string to_utf8(const std::string& text) {
    TEXT_string_t native;
    char* converted = nullptr;
    if (TEXT_init_string(text.c_str(), &native) != 0 || TEXT_to_utf8(&native, &converted) != 0) return text;
    std::string result = converted;
    SM_free(converted);
    return result;
}

// The header names the service's host, the part of "host:port" before the colon; a value
// without a host keeps the placeholder, with a note.
std::string link_request(const std::string& service, const std::string& body) {
    std::string host = kHostPlaceholder;
    if (!service.empty()) {
        const std::size_t colon = service.find(':');
        if (colon == 0 || colon == std::string::npos) {
            ERROR_note(__FILE__, __LINE__, "Preference %s is not defined properly.\n", kServicePreference);
        } else {
            host = service.substr(0, colon);
        }
    }
    const std::string utf8 = to_utf8(body);
    const std::string header = "POST /varnock/serviceRequest/routerService HTTP/1.1\nHost: " + host +
                               "\nContent-length: " + std::to_string(utf8.size()) +
                               "\nConnection: keep-Alive\nCache-Control: no-cache\n\n";
    return to_utf8(header) + utf8;
}

// Without a service the request is kept in a file of the export directory, named by the
// object's ids, which never name another folder; a file that cannot be opened is passed
// over.
void keep_request(const EPMObjectIdentity& identity, const std::string& request) {
    const std::string path = platform::tempfile::dir() + "/" +
                             file_name_in_folder(std::string(identity.itemId) + identity.revisionId) + ".msg";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    (void)std::fprintf(file, "%s\n", request.c_str());
    (void)std::fclose(file);
}

#endif  // WF_RELEASE9

}  // namespace

int epm_export_each_object(EPMExportCall& call) {
    call.call([] { return PREF_set_search_scope(kSiteScope); });
    const std::string service = call.sitePreference(kServicePreference);
    const std::string source = call.sitePreference(kSourcePreference);
    const std::string destination = call.sitePreference(kDestinationPreference);
    char* user = nullptr;
    call.call([&] { return POM_get_user_id(&user); });

    std::map<std::string, int> filesWritten;
    int sendFailure = 0;
    int storeFailure = 0;
    for (std::size_t i = 0; i < call.objects.size() && storeFailure == 0; ++i) {
        const EPMObjectIdentity identity = call.identityOf(call.objects[i]);
        const std::string requestId = request_id(user);
        const std::string data = operation_data(call, i, identity);
        // After a failed step no further request is made.
        if (call.status() != 0) continue;
#if WF_RELEASE9
        const std::string body = link_request_body(requestId, identity, source.empty() ? "PELVO" : source,
                                                   destination.empty() ? "QORBA" : destination, data);
        call.call([&] { return body.empty() ? ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory) : 0; });
        if (call.status() != 0) continue;
        const std::string request = link_request(service, body);
        if (!service.empty()) {
            const int sent = send_socket_message(request.c_str(), service.c_str(), 1);
            if (sent != 0 && platform::store::lost_transaction_code() != 0)
                storeFailure = sent;
            else if (sent != 0 && sendFailure == 0)
                sendFailure = sent;
            continue;
        }
        keep_request(identity, request);
#else
        if (!service.empty()) {
            std::string fault;
            const BOMTransferExtract extract{requestId.c_str(), identity.itemId, source.c_str(), destination.c_str(),
                                             data.c_str()};
            const int sent = send_bom_transfer_extract(service.c_str(), extract, &fault);
            if (sent != 0 && platform::store::lost_transaction_code() != 0) {
                storeFailure = sent;
            } else if (sent != 0) {
                EMH_store_error_s1(3, kSendFailed, fault.c_str());
                if (sendFailure == 0) sendFailure = kSendFailed;
            }
            continue;
        }
#endif
        export_one(call, i, identity, file_name(filesWritten, identity.itemId));
    }
    SM_free(user);
    // Stored by the store, on top of whatever the earlier requests left.
    if (storeFailure != 0) return storeFailure;
    call.keepFailure(sendFailure);

    if (call.settings.transferOwnership) {
        // The process object is no attachment of its root task: only the attachments are
        // taken off, and every object, the process among them, comes back as a reference.
        std::vector<tag_t> attachments;
        for (std::size_t i = 0; i < call.objects.size(); ++i)
            if (call.attachmentTypes[i] != 0) attachments.push_back(call.objects[i]);
        const int count = static_cast<int>(call.objects.size());
        const std::vector<int> references(call.objects.size(), EPM_reference_attachment);
        call.call([&] {
            return EPM_remove_attachments(call.rootTask, static_cast<int>(attachments.size()), attachments.data());
        });
        call.call([&] { return EPM_add_attachments(call.rootTask, count, call.objects.data(), references.data()); });
    }
    return call.status();
}
