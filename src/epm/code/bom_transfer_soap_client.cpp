// The transfer service's SOAP client: the request's writers, the one-way send, and the
// hooks that the SOAP runtime library expects of the client built with it.

#include "epm/code/bom_transfer_soap_client.h"

#if !WF_RELEASE9

#include <stdsoap2.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/libobjstore/objstore.h"

// The runtime library calls back into the client it is linked with by these names, so
// they keep their visibility whatever the library is built with.
#define WF_SOAP_HOOK __attribute__((visibility("default")))

// The host part of the service's namespace names.
#define WF_SOAP_SERVICE_HOST "http://hubgate.example.com"

namespace {

constexpr const char* kDefaultEndpoint = "http://localhost:7001/hubgate/controller/write-to-jms";
constexpr const char* kDefaultAction = "bom-transfer-op";
constexpr const char* kRequestTag = "ns3:BOM-transfer-request";

// The messages are literal XML: no element carries an id or a type attribute.
constexpr int kNoId = -1;
constexpr const char* kNoType = "";

// One text element; its content goes through the runtime's escaping.
int put_text(soap* context, const char* tag, const std::string& text) {
    if (soap_element_begin_out(context, tag, kNoId, kNoType) || soap_string_out(context, text.c_str(), 0) ||
        soap_element_end_out(context, tag))
        return context->error;
    return SOAP_OK;
}

int put_request(soap* context, const _ns3__BOM_transfer_request& request) {
    (void)request.write_element(context, kRequestTag);
    return context->error;
}

// The envelope with the request as the body's one element.
int put_envelope(soap* context, const _ns3__BOM_transfer_request& request) {
    if (soap_envelope_begin_out(context) || soap_putheader(context) || soap_body_begin_out(context) ||
        put_request(context, request) || soap_body_end_out(context) || soap_envelope_end_out(context))
        return context->error;
    return SOAP_OK;
}

}  // namespace

// ---- the messages ----

int _ns3__operation::write_element(soap* out, const char* tag) const {
    // Attributes are set before the element starts, which writes them escaped.
    if (!type.empty()) (void)soap_set_attr(out, "type", type.c_str(), 1);
    if (!subtype.empty()) (void)soap_set_attr(out, "subtype", subtype.c_str(), 1);
    if (soap_element_begin_out(out, tag, kNoId, kNoType)) return SOAP_OK;
    (void)put_text(out, "ns3:identifier", identifier);
    (void)put_text(out, "ns3:source", source);
    for (const std::string& to : destination) (void)put_text(out, "ns3:destination", to);
    if (user_data != nullptr) (void)put_text(out, "ns3:user-data", *user_data);
    if (operation_data != nullptr) (void)put_text(out, "ns3:operation-data", *operation_data);
    (void)soap_element_end_out(out, tag);
    // A failure stays in the context for the framing steps to report.
    return SOAP_OK;
}

int _ns3__BOM_transfer_request::write_element(soap* out, const char* tag) const {
    if (soap_element_begin_out(out, tag, kNoId, kNoType)) return SOAP_OK;
    (void)put_text(out, "ns3:request-id", request_id);
    if (operation != nullptr) (void)operation->write_element(out, "ns3:operation");
    (void)soap_element_end_out(out, tag);
    return SOAP_OK;
}

// ---- the binding ----

BOMTransferSoapBinding::BOMTransferSoapBinding() : context(soap_new()), endpoint(kDefaultEndpoint) {
    if (context == nullptr) return;
    if (context->namespaces == nullptr) (void)soap_set_namespaces(context, namespaces);
    // A peer that closes early must fail the send, not end the host process with SIGPIPE.
    context->socket_flags = MSG_NOSIGNAL;
}

BOMTransferSoapBinding::~BOMTransferSoapBinding() {
    if (context == nullptr) return;
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}

int BOMTransferSoapBinding::bom_transfer_op(_ns3__BOM_transfer_request* request) {
    if (context == nullptr) return kSoapNoContext;
    return send_bom_transfer_op(context, endpoint, nullptr, request);
}

int send_bom_transfer_op(soap* context, const char* endpoint, const char* action,
                         const _ns3__BOM_transfer_request* request) {
    if (endpoint == nullptr) endpoint = kDefaultEndpoint;
    if (action == nullptr) action = kDefaultAction;
    soap_begin(context);
    context->encodingStyle = nullptr;
    soap_serializeheader(context);
    // The length goes into the HTTP header, so the envelope is written once to count it.
    if (soap_begin_count(context)) return soap_closesock(context);
    if ((context->mode & SOAP_IO_LENGTH) != 0) (void)put_envelope(context, *request);
    if (soap_end_count(context)) return soap_closesock(context);
    // The caller waits for the peer to take the request: no write lock of the store may be
    // held meanwhile, so the engine's open frames commit before it and begin again after
    // it. A store that cannot commit sends nothing; either failure answers the store's
    // code, which is on the error stack.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) return wait.code();
    int result = SOAP_OK;
    if (soap_connect(context, endpoint, action) || put_envelope(context, *request) || soap_end_send(context))
        result = soap_closesock(context);
    if (const int code = wait.resume(); code != 0) return code;
    return result;
}

// ---- what the runtime library expects of its client ----
//
// The client declares no SOAP header and reads nothing, so the header and reading hooks
// have nothing to do. A fault is kept as SOAP 1.1 texts in the context's memory, which
// the runtime fills when a call fails and prints on demand.

extern "C" {

// The namespace prefixes of the service, the runtime's table for every context. The
// runtime declares them all on the envelope and resolves incoming prefixes by the "in"
// patterns of the standard ones.
WF_SOAP_HOOK Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns4", WF_SOAP_SERVICE_HOST "/webservices/2005-06/schemas/WSFaults", nullptr, nullptr},
    {"ns1", WF_SOAP_SERVICE_HOST "/hubgate/transfer/webservice/2005-12", nullptr, nullptr},
    {"ns3", WF_SOAP_SERVICE_HOST "/hubgate/transfer/2005-12", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

WF_SOAP_HOOK void* soap_getelement(soap* context, const char* /*tag*/, int* type) {
    if (type != nullptr) *type = 0;
    context->error = SOAP_TAG_MISMATCH;
    return nullptr;
}

WF_SOAP_HOOK int soap_putelement(soap* context, const void* object, const char* tag, int /*id*/, int type) {
    switch (type) {
        case kSoapTypeTransferRequest:
            (void)static_cast<const _ns3__BOM_transfer_request*>(object)->write_element(context, tag);
            return context->error;
        case kSoapTypeOperation:
            (void)static_cast<const _ns3__operation*>(object)->write_element(context, tag);
            return context->error;
        case kSoapTypeString: return put_text(context, tag, *static_cast<const std::string*>(object));
        default: return SOAP_OK;
    }
}

// The client's messages are trees: nothing is shared, so nothing needs marking.
WF_SOAP_HOOK void soap_markelement(soap* /*context*/, const void* /*object*/, int /*type*/) {}

// The runtime allocates no objects of the client's types.
WF_SOAP_HOOK void* soap_dupelement(soap* /*context*/, const void* /*object*/, int /*type*/) { return nullptr; }
WF_SOAP_HOOK void soap_delelement(const void* /*object*/, int /*type*/) {}

}  // extern "C"

// The fault the runtime describes a failed call with.
struct SOAP_ENV__Fault {
    const char* faultcode;
    const char* faultstring;
    const char* detail;
};

WF_SOAP_HOOK void soap_header(soap* /*context*/) {}

WF_SOAP_HOOK void soap_fault(soap* context) {
    if (context->fault != nullptr) return;
    // Released with the context's other memory by soap_end, which forgets the pointer.
    context->fault = static_cast<SOAP_ENV__Fault*>(soap_malloc(context, sizeof(SOAP_ENV__Fault)));
    if (context->fault != nullptr) std::memset(context->fault, 0, sizeof(SOAP_ENV__Fault));
}

WF_SOAP_HOOK void soap_serializefault(soap* /*context*/) {}
WF_SOAP_HOOK void soap_serializeheader(soap* /*context*/) {}
WF_SOAP_HOOK int soap_putheader(soap* /*context*/) { return SOAP_OK; }
WF_SOAP_HOOK int soap_getheader(soap* /*context*/) { return SOAP_OK; }
// The client answers no requests, so it never sends a fault, and it reads no responses.
WF_SOAP_HOOK int soap_putfault(soap* /*context*/) { return SOAP_OK; }
// Nonzero: no fault was read.
WF_SOAP_HOOK int soap_getfault(soap* /*context*/) { return SOAP_NO_DATA; }

WF_SOAP_HOOK const char** soap_faultcode(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->faultcode : nullptr;
}
// SOAP 1.1 has no sub-codes: the code stands for both.
WF_SOAP_HOOK const char** soap_faultsubcode(soap* context) { return soap_faultcode(context); }
WF_SOAP_HOOK const char** soap_faultstring(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->faultstring : nullptr;
}
WF_SOAP_HOOK const char** soap_faultdetail(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->detail : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_subcode(soap* context) {
    return context->fault != nullptr ? context->fault->faultcode : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_string(soap* context) {
    const char** text = soap_faultstring(context);
    return text != nullptr ? *text : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_detail(soap* context) {
    const char** text = soap_faultdetail(context);
    return text != nullptr ? *text : nullptr;
}

#endif  // !WF_RELEASE9
