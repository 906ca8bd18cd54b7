#pragma once
// The SOAP client of the transfer service (later release only): the bill-of-materials
// transfer request with its one operation, and the binding that sends it one-way over
// HTTP through the SOAP runtime.
//
// The serialisation is written by hand against the runtime's writing API rather than
// generated: the runtime's own generator would give the types other numbers and write
// empty attributes. So far only the writing side of the request exists; the service's
// other messages and the reading side are not built.

#if !WF_RELEASE9

#include <string>
#include <vector>

struct soap;

// Type numbers the runtime is given for the message types.
inline constexpr int kSoapTypeTransferRequest = 7;
inline constexpr int kSoapTypeOperation = 8;
inline constexpr int kSoapTypeString = 14;

// What the binding answers when it has no SOAP context.
inline constexpr int kSoapNoContext = 15;

// The element "ns3:operation": what to transfer (identifier), from where (source), where
// to (destinations, one element each) and free texts; "type" and "subtype" are written
// as attributes, each only when it is not empty. The texts behind `user_data` and
// `operation_data` belong to the builder; a null pointer writes no element, an empty
// text an empty one.
class _ns3__operation {
public:
    _ns3__operation() = default;
    virtual ~_ns3__operation() = default;
    _ns3__operation(const _ns3__operation&) = default;
    _ns3__operation& operator=(const _ns3__operation&) = default;

    virtual int type_id() const { return kSoapTypeOperation; }
    // Writes the element under `tag` into the context's output; the runtime's error code
    // stays in the context.
    virtual int write_element(struct soap* context, const char* tag) const;

    std::string identifier;
    std::string source;
    std::vector<std::string> destination;
    std::string* user_data = nullptr;
    std::string* operation_data = nullptr;
    std::string type;
    std::string subtype;
    // The context that last gave the object its defaults; never written.
    struct soap* context = nullptr;
};

// The element "ns3:BOM-transfer-request": a request identifier and one operation, which
// belongs to the builder.
class _ns3__BOM_transfer_request {
public:
    _ns3__BOM_transfer_request() = default;
    virtual ~_ns3__BOM_transfer_request() = default;
    _ns3__BOM_transfer_request(const _ns3__BOM_transfer_request&) = default;
    _ns3__BOM_transfer_request& operator=(const _ns3__BOM_transfer_request&) = default;

    virtual int type_id() const { return kSoapTypeTransferRequest; }
    virtual int write_element(struct soap* context, const char* tag) const;

    std::string request_id;
    _ns3__operation* operation = nullptr;
    struct soap* context = nullptr;
};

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
    // else the runtime's error number; 15 when the binding has no context.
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

#endif  // !WF_RELEASE9
