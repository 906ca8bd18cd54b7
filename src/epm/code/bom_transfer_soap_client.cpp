// The transfer service's SOAP client: the messages' per-type operations and the
// dispatchers by type number, the one-way send, and the hooks that the SOAP runtime
// library expects of the client built with it.

#include "epm/code/bom_transfer_soap_client.h"

#if !WF_RELEASE9

#include <stdsoap2.h>
#include <sys/socket.h>

#include <cstdio>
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
constexpr const char* kOperationTag = "-ns1:bom-transfer-op";
constexpr const char* kOperationType = "BOMTransfer";
constexpr const char* kOperationSubtype = "Extract";

// The fields of a message are written as literal XML: no id of their own, no type
// attribute.
constexpr int kNoId = -1;
constexpr const char* kNoType = "";

// ---- marking ----

// A pointer field whose target is registered with the runtime; the target's own fields
// are marked the first time the runtime sees it (a null target counts as seen).
template <class T>
void mark_target(soap* context, const T* target, int targetType) {
    if (!soap_reference(context, target, targetType)) target->mark_references(context);
}

void mark_target(soap* context, const std::string* target, int targetType) {
    // A text has nothing of its own to mark.
    (void)soap_reference(context, target, targetType);
}

template <class T>
void mark_pointer(soap* context, T* const& field, int pointerType, int targetType) {
    soap_embedded(context, &field, pointerType);
    mark_target(context, field, targetType);
}

void mark_string(soap* context, const std::string& field) { soap_embedded(context, &field, kSoapTypeString); }

// ---- writing ----

// One text element; its content goes through the runtime's escaping.
int write_string(soap* context, const char* tag, int id, const std::string* text, const char* type) {
    if (soap_element_begin_out(context, tag, soap_embedded_id(context, id, text, kSoapTypeString), type) ||
        soap_string_out(context, text->c_str(), 0) || soap_element_end_out(context, tag))
        return context->error;
    return SOAP_OK;
}

int write_target(soap* context, const char* tag, int id, const std::string* target, const char* type) {
    return write_string(context, tag, id, target, type);
}

template <class T>
int write_target(soap* context, const char* tag, int id, const T* target, const char* type) {
    (void)target->write_element(context, tag, id, type);
    return context->error;
}

// A pointer field: the runtime decides from the pointer whether the target is written
// here; a null pointer (or a target written as a reference elsewhere) writes no content.
template <class T>
int write_pointer(soap* context, const char* tag, int id, const T* target, const char* type, int targetType) {
    char* mark = nullptr;
    id = soap_element_id(context, tag, id, target, nullptr, 0, type, targetType, &mark);
    if (id < 0) return context->error;
    (void)write_target(context, tag, id, target, type);
    soap_unmark(context, mark);
    return context->error;
}

int write_strings(soap* context, const char* tag, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        if (write_string(context, tag, kNoId, &text, kNoType) != SOAP_OK) return context->error;
    return SOAP_OK;
}

int write_bulk_files(soap* context, const char* tag, const std::vector<_ns3__bulk_file*>& files) {
    for (const _ns3__bulk_file* file : files)
        if (write_pointer(context, tag, kNoId, file, kNoType, kSoapTypeBulkFile) != SOAP_OK) return context->error;
    return SOAP_OK;
}

// The element of a message with its fields, which `fields` writes (true when all went
// out). Always 0: a failure stays in the context.
template <class T, class Fields>
int write_message(soap* context, const T& message, const char* tag, int id, const char* type, Fields&& fields) {
    if (soap_element_begin_out(context, tag, soap_embedded_id(context, id, &message, message.type_id()), type))
        return SOAP_OK;
    if (fields()) (void)soap_element_end_out(context, tag);
    return SOAP_OK;
}

template <class T>
int put_message(soap* context, const T& message, const char* tag, const char* type) {
    const int id = soap_embed(context, &message, nullptr, 0, message.type_id());
    (void)message.write_element(context, tag, id, type);
    // A write that failed fails the put, so that the framing stops at it.
    if (context->error != SOAP_OK) return context->error;
    return put_independent(context);
}

// PLACEHOLDER(bom_transfer_soap_client): reading the service's messages is not built;
// the engine only sends.
template <class T>
T* not_read(soap* context) {
    if (context != nullptr) context->error = SOAP_TAG_MISMATCH;
    return nullptr;
}

}  // namespace

// ---- the messages ----

#define WF_SOAP_MESSAGE_COMMON(Class, typeNumber)                                                   \
    int Class::type_id() const { return typeNumber; }                                              \
    int Class::put_element(soap* out, const char* tag, const char* type) const {                    \
        return put_message(out, *this, tag, type);                                                  \
    }                                                                                               \
    Class* Class::get_element(soap* in, const char*, const char*) { return not_read<Class>(in); }  \
    Class* Class::read_element(soap* in, const char*, const char*) { return not_read<Class>(in); } \
    Class::~Class() = default;

WF_SOAP_MESSAGE_COMMON(_ns3__BOM_transfer_request, kSoapTypeTransferRequest)
WF_SOAP_MESSAGE_COMMON(_ns3__operation, kSoapTypeOperation)
WF_SOAP_MESSAGE_COMMON(_ns3__bulk_files, kSoapTypeBulkFiles)
WF_SOAP_MESSAGE_COMMON(_ns3__bulk_file, kSoapTypeBulkFile)
WF_SOAP_MESSAGE_COMMON(_ns3__file_transfer_request, kSoapTypeFileTransferRequest)
WF_SOAP_MESSAGE_COMMON(_ns3__file_transfer_response, kSoapTypeFileTransferResponse)
WF_SOAP_MESSAGE_COMMON(ns4__RequestManangerFaultType, kSoapTypeFault)

#undef WF_SOAP_MESSAGE_COMMON

void _ns3__BOM_transfer_request::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    operation = nullptr;
}

void _ns3__BOM_transfer_request::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
}

int _ns3__BOM_transfer_request::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK;
    });
}

void _ns3__operation::set_defaults(soap* in) {
    context = in;
    identifier.clear();
    source.clear();
    destination.clear();
    user_data = nullptr;
    operation_data = nullptr;
    type.clear();
    subtype.clear();
}

void _ns3__operation::mark_references(soap* out) const {
    mark_string(out, identifier);
    mark_string(out, source);
    mark_pointer(out, user_data, kSoapTypeStringPointer, kSoapTypeString);
    mark_pointer(out, operation_data, kSoapTypeStringPointer, kSoapTypeString);
}

int _ns3__operation::write_element(soap* out, const char* tag, int id, const char* typeName) const {
    // Attributes are set before the element starts, which writes them escaped.
    if (!type.empty()) (void)soap_set_attr(out, "type", type.c_str(), 1);
    if (!subtype.empty()) (void)soap_set_attr(out, "subtype", subtype.c_str(), 1);
    return write_message(out, *this, tag, id, typeName, [&] {
        return write_string(out, "ns3:identifier", kNoId, &identifier, kNoType) == SOAP_OK &&
               write_string(out, "ns3:source", kNoId, &source, kNoType) == SOAP_OK &&
               write_strings(out, "ns3:destination", destination) == SOAP_OK &&
               write_pointer(out, "ns3:user-data", kNoId, user_data, kNoType, kSoapTypeString) == SOAP_OK &&
               write_pointer(out, "ns3:operation-data", kNoId, operation_data, kNoType, kSoapTypeString) == SOAP_OK;
    });
}

void _ns3__bulk_files::set_defaults(soap* in) {
    context = in;
    bulk_file.clear();
    count = 0;
}

void _ns3__bulk_files::mark_references(soap* out) const {
    for (const _ns3__bulk_file* file : bulk_file) mark_target(out, file, kSoapTypeBulkFile);
}

int _ns3__bulk_files::write_element(soap* out, const char* tag, int id, const char* type) const {
    (void)soap_set_attr(out, "count", soap_int2s(out, count), 1);
    return write_message(out, *this, tag, id, type,
                         [&] { return write_bulk_files(out, "ns3:bulk-file", bulk_file) == SOAP_OK; });
}

void _ns3__bulk_file::set_defaults(soap* in) {
    context = in;
    source.clear();
    destination.clear();
}

void _ns3__bulk_file::mark_references(soap* out) const {
    mark_string(out, source);
    mark_string(out, destination);
}

int _ns3__bulk_file::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:source", kNoId, &source, kNoType) == SOAP_OK &&
               write_string(out, "ns3:destination", kNoId, &destination, kNoType) == SOAP_OK;
    });
}

void _ns3__file_transfer_request::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    bulk_file = nullptr;
    operation = nullptr;
}

void _ns3__file_transfer_request::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, bulk_file, kSoapTypeBulkFilePointer, kSoapTypeBulkFile);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
}

int _ns3__file_transfer_request::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:bulk-file", kNoId, bulk_file, kNoType, kSoapTypeBulkFile) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK;
    });
}

void _ns3__file_transfer_response::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    operation = nullptr;
    status.clear();
}

void _ns3__file_transfer_response::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
    mark_string(out, status);
}

int _ns3__file_transfer_response::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK &&
               write_string(out, "ns3:status", kNoId, &status, kNoType) == SOAP_OK;
    });
}

void ns4__RequestManangerFaultType::set_defaults(soap* in) {
    context = in;
    RootException.clear();
    Message.clear();
}

void ns4__RequestManangerFaultType::mark_references(soap* out) const {
    mark_string(out, RootException);
    mark_string(out, Message);
}

int ns4__RequestManangerFaultType::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns4:RootException", kNoId, &RootException, kNoType) == SOAP_OK &&
               write_string(out, "ns4:Message", kNoId, &Message, kNoType) == SOAP_OK;
    });
}

// ---- the operation's input ----

void ns1__bom_transfer_op::mark_references(soap* out) const {
    mark_pointer(out, request, kSoapTypeTransferRequestPointer, kSoapTypeTransferRequest);
}

int ns1__bom_transfer_op::put_element(soap* out, const char* tag, const char* type) const {
    const int id = soap_embed(out, this, nullptr, 0, kSoapTypeTransferOp);
    (void)write_element(out, tag, id, type);
    if (out->error != SOAP_OK) return out->error;
    return put_independent(out);
}

int ns1__bom_transfer_op::write_element(soap* out, const char* tag, int id, const char* type) const {
    if (soap_element_begin_out(out, tag, soap_embedded_id(out, id, this, kSoapTypeTransferOp), type)) return SOAP_OK;
    if (write_pointer(out, "ns3:BOM-transfer-request", kNoId, request, kNoType, kSoapTypeTransferRequest) == SOAP_OK)
        (void)soap_element_end_out(out, tag);
    return SOAP_OK;
}

// ---- the dispatchers ----

int put_element_by_type(soap* out, const void* object, const char* tag, int id, int type) {
    switch (type) {
        case kSoapTypeInt: return soap_outint(out, tag, id, static_cast<const int*>(object), "xsd:int", type);
        case kSoapTypeByte: return soap_outbyte(out, tag, id, static_cast<const char*>(object), "xsd:byte", type);
        case kSoapTypeText:
            return soap_outstring(out, tag, id, static_cast<char* const*>(object), "xsd:string", type);
        case kSoapTypeQName:
            return soap_outstring(out, "QName", id, static_cast<char* const*>(object), kNoType, type);
        case kSoapTypeTransferRequest:
            return write_target(out, "ns3:BOM-transfer-request", id,
                                static_cast<const _ns3__BOM_transfer_request*>(object), kNoType);
        case kSoapTypeOperation:
            return write_target(out, "ns3:operation", id, static_cast<const _ns3__operation*>(object), kNoType);
        case kSoapTypeBulkFiles:
            return write_target(out, "ns3:bulk-files", id, static_cast<const _ns3__bulk_files*>(object), kNoType);
        case kSoapTypeBulkFile:
            return write_target(out, "ns3:bulk-file", id, static_cast<const _ns3__bulk_file*>(object), kNoType);
        case kSoapTypeFileTransferRequest:
            return write_target(out, "ns3:file-transfer-request", id,
                                static_cast<const _ns3__file_transfer_request*>(object), kNoType);
        case kSoapTypeFileTransferResponse:
            return write_target(out, "ns3:file-transfer-response", id,
                                static_cast<const _ns3__file_transfer_response*>(object), kNoType);
        case kSoapTypeFault:
            return write_target(out, tag, id, static_cast<const ns4__RequestManangerFaultType*>(object),
                                "ns4:RequestManangerFaultType");
        case kSoapTypeString:
            return write_string(out, tag, id, static_cast<const std::string*>(object), "xsd:string");
        case kSoapTypeOperationPointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__operation* const*>(object), "ns3:operation",
                                 kSoapTypeOperation);
        case kSoapTypeStringPointer:
            return write_pointer(out, tag, id, *static_cast<std::string* const*>(object), "xsd:string",
                                 kSoapTypeString);
        case kSoapTypeBulkFilePointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__bulk_file* const*>(object), "ns3:bulk-file",
                                 kSoapTypeBulkFile);
        case kSoapTypeTransferRequestPointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__BOM_transfer_request* const*>(object),
                                 "ns3:BOM-transfer-request", kSoapTypeTransferRequest);
        default: return SOAP_OK;
    }
}

void mark_element_by_type(soap* out, const void* object, int type) {
    switch (type) {
        case kSoapTypeTransferRequest:
            static_cast<const _ns3__BOM_transfer_request*>(object)->mark_references(out);
            break;
        case kSoapTypeOperation: static_cast<const _ns3__operation*>(object)->mark_references(out); break;
        case kSoapTypeBulkFiles: static_cast<const _ns3__bulk_files*>(object)->mark_references(out); break;
        case kSoapTypeBulkFile: static_cast<const _ns3__bulk_file*>(object)->mark_references(out); break;
        case kSoapTypeFileTransferRequest:
            static_cast<const _ns3__file_transfer_request*>(object)->mark_references(out);
            break;
        case kSoapTypeFileTransferResponse:
            static_cast<const _ns3__file_transfer_response*>(object)->mark_references(out);
            break;
        case kSoapTypeFault: static_cast<const ns4__RequestManangerFaultType*>(object)->mark_references(out); break;
        case kSoapTypeOperationPointer:
            mark_target(out, *static_cast<_ns3__operation* const*>(object), kSoapTypeOperation);
            break;
        case kSoapTypeStringPointer:
            mark_target(out, *static_cast<std::string* const*>(object), kSoapTypeString);
            break;
        case kSoapTypeBulkFilePointer:
            mark_target(out, *static_cast<_ns3__bulk_file* const*>(object), kSoapTypeBulkFile);
            break;
        case kSoapTypeBulkFileVector:
            for (const _ns3__bulk_file* file : *static_cast<const std::vector<_ns3__bulk_file*>*>(object))
                mark_target(out, file, kSoapTypeBulkFile);
            break;
        case kSoapTypeTransferRequestPointer:
            mark_target(out, *static_cast<_ns3__BOM_transfer_request* const*>(object), kSoapTypeTransferRequest);
            break;
        // Texts and lists of texts have nothing of their own to mark.
        default: break;
    }
}

int put_independent(soap* out) {
    // Only SOAP encoding writes shared objects apart; literal messages have none.
    if (out->version != 1 || out->encodingStyle == nullptr || (out->mode & (SOAP_XML_TREE | SOAP_XML_GRAPH)) != 0)
        return SOAP_OK;
    for (soap_plist* const& chain : out->pht)
        for (const soap_plist* entry = chain; entry != nullptr; entry = entry->next)
            if ((entry->mark1 == 2 || entry->mark2 == 2) &&
                put_element_by_type(out, entry->ptr, SOAP_MULTIREFTAG, entry->id, entry->type) != SOAP_OK)
                return out->error;
    return SOAP_OK;
}

// ---- the binding ----

namespace {

// The envelope with the operation's input as the body's content.
int put_envelope(soap* context, const ns1__bom_transfer_op& input) {
    if (soap_envelope_begin_out(context) || soap_putheader(context) || soap_body_begin_out(context) ||
        input.put_element(context, kOperationTag, kNoType) || soap_body_end_out(context) ||
        soap_envelope_end_out(context))
        return context->error;
    return SOAP_OK;
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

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
    ns1__bom_transfer_op input;
    input.request = const_cast<_ns3__BOM_transfer_request*>(request);
    soap_begin(context);
    context->encodingStyle = nullptr;
    soap_serializeheader(context);
    input.mark_references(context);
    // The length goes into the HTTP header, so the envelope is written once to count it.
    if (soap_begin_count(context)) return soap_closesock(context);
    if ((context->mode & SOAP_IO_LENGTH) != 0) (void)put_envelope(context, input);
    if (soap_end_count(context)) return soap_closesock(context);
    // The caller waits for the peer to take the request: no write lock of the store may be
    // held meanwhile, so the engine's open frames commit before it and begin again after
    // it. A store that cannot commit sends nothing; either failure answers the store's
    // code, which is on the error stack.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) return wait.code();
    int result = SOAP_OK;
    if (soap_connect(context, endpoint, action) || put_envelope(context, input) || soap_end_send(context))
        result = soap_closesock(context);
    if (const int code = wait.resume(); code != 0) return code;
    return result;
}

int send_bom_transfer_extract(const char* endpoint, const BOMTransferExtract& extract, std::string* fault) {
    BOMTransferSoapBinding binding;
    binding.endpoint = endpoint;
    std::string userData;
    std::string operationData = text_or_empty(extract.operationData);
    _ns3__operation operation;
    operation.type = kOperationType;
    operation.subtype = kOperationSubtype;
    operation.identifier = text_or_empty(extract.identifier);
    operation.source = text_or_empty(extract.source);
    operation.destination.emplace_back(text_or_empty(extract.destination));
    operation.user_data = &userData;
    operation.operation_data = &operationData;
    _ns3__BOM_transfer_request request;
    request.request_id = text_or_empty(extract.requestId);
    request.operation = &operation;

    const int result = binding.bom_transfer_op(&request);
    if (result == SOAP_OK || binding.context == nullptr) return result;
    soap_print_fault(binding.context, stderr);
    soap_print_fault_location(binding.context, stderr);
    if (fault != nullptr) *fault = text_or_empty(soap_fault_string(binding.context));
    return result;
}

// ---- what the runtime library expects of its client ----
//
// The client declares no SOAP header and reads nothing, so the header hooks have nothing
// to do. A fault is kept as SOAP 1.1 texts in the context's memory, which the runtime
// fills when a call fails and prints on demand.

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

// PLACEHOLDER(bom_transfer_soap_client): reading by type is not built; nothing is read.
WF_SOAP_HOOK void* soap_getelement(soap* context, const char* /*tag*/, int* type) {
    if (type != nullptr) *type = 0;
    context->error = SOAP_TAG_MISMATCH;
    return nullptr;
}

WF_SOAP_HOOK int soap_putelement(soap* context, const void* object, const char* tag, int id, int type) {
    return put_element_by_type(context, object, tag, id, type);
}

WF_SOAP_HOOK void soap_markelement(soap* context, const void* object, int type) {
    mark_element_by_type(context, object, type);
}

// PLACEHOLDER(bom_transfer_soap_client): the runtime allocates objects of the client's
// types only while reading, which is not built, so it has none to copy or delete.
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
