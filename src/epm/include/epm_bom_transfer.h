#pragma once
// The exported function that hands one bill-of-materials transfer request to the
// integration service over SOAP (later release only).

#if !WF_RELEASE9

#ifdef __cplusplus
extern "C" {
#endif

// Sends one transfer request one-way to `endpoint`: the product structure `identifier`,
// from `source` to `destination`, with `operation_data` as free text, under a request id
// made of the time in seconds and `name` ("<seconds>_<name>", cut to 16 characters). A
// null text is sent as the empty text. 0 once the request went out, and 0 without
// sending anything when `endpoint` is null or empty. Otherwise the SOAP runtime's error
// number (28 when the connection is refused), with the fault and where it arose printed to
// standard error. Nothing is journalled and nothing is stored on the error stack: callers
// must not read a code there.
int EPM_duravo_send_soap_message(const char* endpoint, const char* name, const char* identifier, const char* source,
                                 const char* destination, const char* operation_data);

#ifdef __cplusplus
}
#endif

#endif  // !WF_RELEASE9
