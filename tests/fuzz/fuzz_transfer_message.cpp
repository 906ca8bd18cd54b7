// Fuzz target of the transfer service's message reader: the input is what arrives on the
// wire, read as the one-way message by the SOAP runtime, leniently and in its strict
// mode. Any text is read or refused with the runtime's code; whatever the runtime
// allocated while reading goes with the context's clean-up.

#include <stdsoap2.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "epm/code/bom_transfer_soap_client.h"
#include "fuzz_support.h"

namespace {

void receive(const std::string& text, bool strict) {
    std::istringstream in(text);
    soap* context = soap_new();
    fuzz::check(context != nullptr, "no SOAP context");
    context->is = &in;
    if (strict) soap_set_imode(context, SOAP_XML_STRICT);
    ns1__bom_transfer_op received;
    const int code = recv_bom_transfer_op(context, &received);
    fuzz::check(code == SOAP_OK || code == context->error, "a refusal that is not the runtime's code");
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    receive(text, false);
    receive(text, true);
    return 0;
}
