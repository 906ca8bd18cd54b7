// The exported BOM-transfer message: one request filled and sent through the transfer
// service's SOAP client.

#include "epm/include/epm_bom_transfer.h"

#if !WF_RELEASE9

#include <stdsoap2.h>

#include <cstdio>
#include <new>

#include "epm/code/bom_transfer_soap_client.h"
#include "epm/code/epm_texts.h"
#include "platform/libsysbase/clock.h"

namespace {

// The request id holds at most this many characters.
constexpr std::size_t kRequestIdLength = 16;

int send(const char* endpoint, const char* name, const char* identifier, const char* source,
         const char* destination, const char* operationData) {
    char requestId[kRequestIdLength + 1];
    (void)std::snprintf(requestId, sizeof requestId, "%ld_%s", static_cast<long>(platform::clock::now()),
                        EPM__text_or_empty(name));
    if (endpoint == nullptr || *endpoint == '\0') return SOAP_OK;
    return send_bom_transfer_extract(endpoint, {requestId, identifier, source, destination, operationData}, nullptr);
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
