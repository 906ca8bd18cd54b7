// The exported BOM-transfer message: one request filled and sent through the transfer
// service's SOAP client.

#include "epm/include/epm_bom_transfer.h"

#if !WF_RELEASE9

#include <stdsoap2.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "epm/code/bom_transfer_soap_client.h"
#include "platform/libsysbase/clock.h"

namespace {

// What every request of this function asks of the service.
constexpr const char* kOperationType = "BOMTransfer";
constexpr const char* kOperationSubtype = "Extract";
// The request id holds at most this many characters.
constexpr std::size_t kRequestIdLength = 16;

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

int send(const char* endpoint, const char* name, const char* identifier, const char* source,
         const char* destination, const char* operationData) {
    char requestId[kRequestIdLength + 1];
    (void)std::snprintf(requestId, sizeof requestId, "%ld_%s", static_cast<long>(platform::clock::now()),
                        text_or_empty(name));
    if (endpoint == nullptr || *endpoint == '\0') return SOAP_OK;

    BOMTransferSoapBinding binding;
    binding.endpoint = endpoint;
    std::string userData;
    std::string data = text_or_empty(operationData);
    _ns3__operation operation;
    operation.type = kOperationType;
    operation.subtype = kOperationSubtype;
    operation.identifier = text_or_empty(identifier);
    operation.source = text_or_empty(source);
    operation.destination.emplace_back(text_or_empty(destination));
    operation.user_data = &userData;
    operation.operation_data = &data;
    _ns3__BOM_transfer_request request;
    request.request_id = requestId;
    request.operation = &operation;

    const int result = binding.bom_transfer_op(&request);
    if (binding.context == nullptr) return result;
    if (result != SOAP_OK) {
        soap_print_fault(binding.context, stderr);
        soap_print_fault_location(binding.context, stderr);
    }
    soap_end(binding.context);
    return result;
}

}  // namespace

int EPM_duravo_send_soap_message(const char* endpoint, const char* name, const char* identifier, const char* source,
                                 const char* destination, const char* operation_data) {
    // Nothing may cross the exported interface; the runtime's own number says what ran out.
    try {
        return send(endpoint, name, identifier, source, destination, operation_data);
    } catch (const std::bad_alloc&) {
        return SOAP_EOM;
    }
}

#endif  // !WF_RELEASE9
