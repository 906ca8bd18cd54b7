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

// One context per mode for the process, as a server keeps one for the messages it
// receives: what a message allocated goes with the clean-up after it.
soap* g_lenient = nullptr;
soap* g_strict = nullptr;

void receive(soap* context, const std::string& text) {
    std::istringstream in(text);
    context->is = &in;
    ns1__bom_transfer_op received;
    const int code = recv_bom_transfer_op(context, &received);
    fuzz::check(code == SOAP_OK || code == context->error, "a refusal that is not the runtime's code");
    soap_destroy(context);
    soap_end(context);
    context->is = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    g_lenient = soap_new();
    g_strict = soap_new1(SOAP_XML_STRICT);
    fuzz::check(g_lenient != nullptr && g_strict != nullptr, "no SOAP context");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    receive(g_lenient, text);
    receive(g_strict, text);
    return 0;
}
