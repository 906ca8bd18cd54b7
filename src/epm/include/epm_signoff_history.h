#pragma once
// What the signoffs behind a release status decided, read back from the process audit
// file, the release statuses of an object together with those of its process, and (later
// release) the signoff report of a process.
//
// The audit file read is the one that the release status names (its "authorization"), else
// the audit file of the process the object takes part in. A signoff line is one that holds
// "Approve" or "Reject" and also "perform-signoffs"; its words are the action, the task,
// the date and the time, then the user. The decision is 2 for the action "Approve", 0 for
// "Reject" and 1 for any other word (EPM_decision_e).
//
// Every function answers 0 or an error code, the code stored last on the error stack
// unless it names another. Arrays and texts handed out are the caller's, freed with
// SM_free (MEM_free).

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// The size of the signer buffer: a user id of at most 32 characters and its terminating
// zero; a longer id is cut.
enum { EPM_SIGNER_BUFFER_SIZE = 33 };

// The decision, the signer and the date of the last signoff line. Without a file to read
// (no authorization on the status and no process, or a process without audit file), or
// when the file holds no signoff line, the outputs stay as they were and the answer is
// 0. Words missing from a short line read as empty texts (the null date). A file that
// cannot be opened, read or closed answers the file service's code. Journalled.
int EPM_ask_last_signoff(tag_t object, tag_t release_status, int* decision, char* signer, date_s* date);

// Every signoff line of the file, in file order: `count` decisions, signers (each a text of
// its own, in an array of its own) and dates. A file without signoff lines gives count 0
// and null arrays; no file to read leaves the outputs as they were. 1023 when the lines
// read cannot be kept. Journalled.
int EPM_ask_signoff_details(tag_t object, tag_t release_status, int* count, int** decisions, char*** signers,
                            date_s** dates);

// The release statuses of the object, followed by those of the process it takes part in
// (the statuses on its root task). Journalled.
int EPM__ask_release_status_list(tag_t object, int* count, tag_t** statuses);

#if !WF_RELEASE9
// Exports the process `object` to an XML file in the report directory ($ZELK_TMP_DIR,
// else /tmp) and transforms it with the site's style sheet "audit_report_format.xsl"
// (in $ZELK_DATA) into the HTML page `html_file` ("signoffreport_<hex seconds><n>.html")
// in that directory; the XML file is deleted afterwards. `directory` is always written;
// `html_file` only when the page was made. An export that fails answers its code; an XML
// file that the export did not leave readable and writable answers 0 without a page.
int EPM__generate_signoff_report(tag_t object, char** directory, char** html_file);
#endif

#ifdef __cplusplus
}
#endif
