#pragma once
// The SOAP client of the transfer service (later release only): the service's message
// types with the per-type operations through which the SOAP runtime writes them, the
// dispatchers the runtime calls by type number, and the binding that sends the
// bill-of-materials transfer request one-way over HTTP.
//
// The serialisation is written by hand against the runtime's API rather than generated:
// the runtime's own generator would give the types other numbers and write empty
// attributes. Every message class has the same virtual operations in the same order
// (type number, defaults, reference marking, the element put with its independent
// objects, the element write, the two reads and the deleting destructor), so that the
// runtime's conventions for generated code hold. The engine itself only sends; the
// reading side is there for the service's other end, which receives the one-way message
// (recv_bom_transfer_op). What the runtime allocates while reading belongs to the context
// and goes with its clean-up (soap_destroy, which the binding's destructor makes).

#if !WF_RELEASE9

#include <cstddef>
#include <string>
#include <vector>

struct soap;
struct soap_clist;

// Type numbers the runtime is given for the message types; the numbers 4, 6, 16, 17, 23
// and 24 belong to no type of this client.
inline constexpr int kSoapTypeInt = 1;
inline constexpr int kSoapTypeByte = 2;
inline constexpr int kSoapTypeText = 3;
inline constexpr int kSoapTypeQName = 5;
inline constexpr int kSoapTypeTransferRequest = 7;
inline constexpr int kSoapTypeOperation = 8;
inline constexpr int kSoapTypeBulkFiles = 9;
inline constexpr int kSoapTypeBulkFile = 10;
inline constexpr int kSoapTypeFileTransferRequest = 11;
inline constexpr int kSoapTypeFileTransferResponse = 12;
inline constexpr int kSoapTypeFault = 13;
inline constexpr int kSoapTypeString = 14;
inline constexpr int kSoapTypeOperationPointer = 15;
inline constexpr int kSoapTypeStringVector = 18;
inline constexpr int kSoapTypeStringPointer = 19;
inline constexpr int kSoapTypeBulkFilePointer = 20;
inline constexpr int kSoapTypeBulkFileVector = 21;
inline constexpr int kSoapTypeTransferRequestPointer = 22;
inline constexpr int kSoapTypeTransferOp = 25;

// What the binding answers when it has no SOAP context.
inline constexpr int kSoapNoContext = 15;

// The operations every message class has, in this order. `context` is the SOAP context
// that last gave the object its defaults; it is never written.
//   type_id          the class's type number
//   set_defaults     the context stored; texts and lists emptied, pointers null, counts 0
//   mark_references  every element field and pointer registered with the runtime, so that
//                    an object reached twice would be written once and referred to
//   put_element      the element with the objects the marking found shared; the
//                    runtime's error code
//   write_element    the element alone under `tag`, attributes first; always 0, a failure
//                    stays in the context for the framing steps to report
//   read_element     the element under `tag` (null: any) into this object; its children
//                    in any order, an unknown one skipped. In the runtime's strict mode
//                    (SOAP_XML_STRICT) an unknown child or a second one of a single field
//                    fails with a tag mismatch, and a required field that is missing with
//                    SOAP_OCCURS. This object, or null with the code in the context.
//   get_element      read_element, then the independent elements that follow
// Copies are shallow: a message never owns what its pointers point to.
#define WF_SOAP_MESSAGE_OPERATIONS(Class)                                                            \
    Class() = default;                                                                               \
    Class(const Class&) = default;                                                                   \
    Class& operator=(const Class&) = default;                                                        \
    virtual int type_id() const;                                                                     \
    virtual void set_defaults(struct soap* context);                                                 \
    virtual void mark_references(struct soap* context) const;                                        \
    virtual int put_element(struct soap* context, const char* tag, const char* type) const;          \
    virtual int write_element(struct soap* context, const char* tag, int id, const char* type) const; \
    virtual Class* get_element(struct soap* context, const char* tag, const char* type);             \
    virtual Class* read_element(struct soap* context, const char* tag, const char* type);            \
    virtual ~Class()

// The element "ns3:operation": what to transfer (identifier), from where (source), where
// to (destinations, one element each) and free texts; "type" and "subtype" are written
// as attributes, each only when it is not empty. The texts behind `user_data` and
// `operation_data` belong to the builder; a null pointer writes no element, an empty
// text an empty one.
class _ns3__operation {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__operation);

    std::string identifier;
    std::string source;
    std::vector<std::string> destination;
    std::string* user_data = nullptr;
    std::string* operation_data = nullptr;
    std::string type;
    std::string subtype;
    struct soap* context = nullptr;
};

// The element "ns3:BOM-transfer-request": a request identifier and one operation, which
// belongs to the builder.
class _ns3__BOM_transfer_request {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__BOM_transfer_request);

    std::string request_id;
    _ns3__operation* operation = nullptr;
    struct soap* context = nullptr;
};

// The element "ns3:bulk-file": one file, from where to where.
class _ns3__bulk_file {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__bulk_file);

    std::string source;
    std::string destination;
    struct soap* context = nullptr;
};

// The element "ns3:bulk-files": the files (one element each) and their count, written as
// the attribute "count" always.
class _ns3__bulk_files {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__bulk_files);

    std::vector<_ns3__bulk_file*> bulk_file;
    int count = 0;
    struct soap* context = nullptr;
};

// The element "ns3:file-transfer-request": one file with the operation that moves it.
class _ns3__file_transfer_request {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__file_transfer_request);

    std::string request_id;
    _ns3__bulk_file* bulk_file = nullptr;
    _ns3__operation* operation = nullptr;
    struct soap* context = nullptr;
};

// The element "ns3:file-transfer-response": the operation answered and its status.
class _ns3__file_transfer_response {
public:
    WF_SOAP_MESSAGE_OPERATIONS(_ns3__file_transfer_response);

    std::string request_id;
    _ns3__operation* operation = nullptr;
    std::string status;
    struct soap* context = nullptr;
};

// The fault detail of the service, the named type "ns4:RequestManangerFaultType".
class ns4__RequestManangerFaultType {
public:
    WF_SOAP_MESSAGE_OPERATIONS(ns4__RequestManangerFaultType);

    std::string RootException;
    std::string Message;
    struct soap* context = nullptr;
};

#undef WF_SOAP_MESSAGE_OPERATIONS

// The input of the one-way operation: the request it carries. Written under the tag
// "-ns1:bom-transfer-op", whose leading "-" makes the runtime write no element of its own,
// so that the request stands directly in the SOAP body.
struct ns1__bom_transfer_op {
    _ns3__BOM_transfer_request* request = nullptr;

    void mark_references(struct soap* context) const;
    int put_element(struct soap* context, const char* tag, const char* type) const;
    int write_element(struct soap* context, const char* tag, int id, const char* type) const;
    // The body's request (the tag's "-" opens no element of the record's own), then the
    // independent elements that follow.
    ns1__bom_transfer_op* get_element(struct soap* context, const char* tag, const char* type);
};

// The runtime's dispatchers by type number. put_element_by_type writes the object under
// the tag (the message classes 7 to 12 under their own element names) and gives the
// runtime's error code; any other number writes nothing and gives 0. mark_element_by_type
// marks the object's references; put_independent writes the objects that the marking
// found shared, which only SOAP 1.1 with an encoding style in neither tree nor graph mode
// has (the transfer request has no encoding style, so nothing is written for it).
int put_element_by_type(struct soap* context, const void* object, const char* tag, int id, int type);
void mark_element_by_type(struct soap* context, const void* object, int type);
int put_independent(struct soap* context);

// The reading side's dispatchers. get_element_by_type reads the next element by the type
// its id or reference was registered with, else by its type attribute or its tag; the
// object (owned by the context), with its type number in *type, or null with the code in
// the context (a tag mismatch for an element of no type of this client).
// get_independent reads the elements that follow, skipping those of no known type, up to
// the end of their parent or the input. skip_element passes over one element and its
// children: it fails for one marked must-understand, and with a tag mismatch in strict
// mode or for a "SOAP-ENV:" element.
void* get_element_by_type(struct soap* context, const char* tag, int* type);
int get_independent(struct soap* context);
int skip_element(struct soap* context);
// The allocations the runtime makes while reading, by type number (the message classes,
// the standard string and the two vectors; null for any other number), each registered
// with the context for its clean-up, which deletes them through delete_by_type.
void* instantiate_by_type(struct soap* context, int type, const char* typeName, const char* arrayType,
                          std::size_t* size);
int delete_by_type(struct soap* context, struct soap_clist* entry);
// Appends a resolved entry of a list that was read before it: a text to a list of texts
// (18), a file to a list of files (21); any other number does nothing.
void insert_into_container(int type, void* container, const void* value);

// Receives the one-way message from the context's input: the envelope, no header of
// interest, and the request in the body (null when the body holds none, outside strict
// mode). 0, or the runtime's code: SOAP_NO_METHOD when the body holds no request in strict
// mode.
int recv_bom_transfer_op(struct soap* context, ns1__bom_transfer_op* message);
// Passes over the DIME attachments that follow the envelope (nothing outside DIME).
int skip_attachments(struct soap* context);

// The proxy of the transfer service. It owns its SOAP context, made at construction and
// released with the binding; `endpoint` (not owned) is the address requests go to, the
// service's default address until the user sets another.
class BOMTransferSoapBinding {
public:
    BOMTransferSoapBinding();
    virtual ~BOMTransferSoapBinding();
    BOMTransferSoapBinding(const BOMTransferSoapBinding&) = delete;
    BOMTransferSoapBinding& operator=(const BOMTransferSoapBinding&) = delete;

    // Sends the request one-way with the action "bom-transfer-op": 0 once it went out,
    // else the runtime's error number; 15 when the binding has no context; the store's code
    // (stored) when the action's work could not be taken up again after the wait.
    virtual int bom_transfer_op(_ns3__BOM_transfer_request* request);

    // Null when the runtime could not make one.
    struct soap* context = nullptr;
    const char* endpoint = nullptr;
};

// Frames the request in a SOAP envelope and posts it to `endpoint` (the service's default
// address when null) with `action` ("bom-transfer-op" when null); nothing is read back.
// 0 when the whole request went out, else the runtime's error number of the failed step,
// with the connection closed.
int send_bom_transfer_op(struct soap* context, const char* endpoint, const char* action,
                         const _ns3__BOM_transfer_request* request);

// The texts of one "BOMTransfer" request of the subtype "Extract": one destination, an
// empty user-data element and the operation data. Null texts go out empty.
struct BOMTransferExtract {
    const char* requestId = nullptr;
    const char* identifier = nullptr;
    const char* source = nullptr;
    const char* destination = nullptr;
    const char* operationData = nullptr;
};

// Sends one extract request to `endpoint` through a binding of its own. 0 once it went
// out; else the runtime's error number, with the fault and where it arose printed to
// standard error and the fault's text in `*fault` when given (15 without a context:
// nothing printed).
int send_bom_transfer_extract(const char* endpoint, const BOMTransferExtract& extract, std::string* fault);

#endif  // !WF_RELEASE9
