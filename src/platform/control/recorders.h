#pragma once
// Control API (recorders): for tests and fixtures only, never for the engine.
//
// What the engine hands over to services outside it (mail sent, events posted, pushes
// to other sites, engineering-change refreshes, change notifications, exports) is
// recorded here in the order it happened, so that tests read exactly what was sent;
// and the few answers those services give (check-outs, registered sites, release
// procedures of groups, switches) are seeded here. reset_recorders() empties them all.

#include <string>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

void reset_recorders();

// ---- mail ----
struct SentMail {
    tag_t envelope = 0;
    std::string subject;
    std::string body;
    std::vector<std::string> users;      // receivers expanded to user ids, first occurrence kept
    std::vector<std::string> addresses;  // outside addresses, as added
    std::vector<tag_t> contents;         // the envelope's contents, in folder order
    bool sendFlag = false;               // the argument of Envelope::send (MAIL_send_envelope: false)
};
const std::vector<SentMail>& sent_mail();

// ---- events and audit ----
struct PostedEvent {
    tag_t object = 0;
    std::string event;   // "__Start", "__Attained_Release_Status", ...
    std::string detail;  // the status name of an assign-status event, else ""
};
const std::vector<PostedEvent>& posted_events();
// The site audit service (off by default: processes then keep audit files of their own).
void set_site_audit(bool on);

// ---- other sites ----
struct RemoteCall {
    std::string call;               // "pushPropertiesToMaster", "pushProperties", ...
    std::vector<std::string> args;  // the call's arguments as texts, in order
};
const std::vector<RemoteCall>& remote_calls();
// A site that registered its application: its guid and engineering site name.
void register_remote_site(int siteId, const char* appGuid, const char* engSite);
// What Proxy::getRemoteInbox answers for a guid.
void set_remote_inbox(const char* guid, const char* remoteId, int count);

// ---- engineering change, effectivity packages, site exits ----
const std::vector<tag_t>& ec_refreshed_tasks();
const std::vector<tag_t>& effectivity_packages_notified();
// The change type of a revision and the objects of its pseudo-folders (ECM_ readers).
void set_ec(tag_t revision, const char* ecType, const std::vector<std::string>& folders);
void set_ec_contents(tag_t change, const char* folder, const std::vector<tag_t>& objects);
void set_ec_of_supercedure(tag_t supercedure, tag_t change);
// The notice messages CR_notify received, in order, with their argument texts copied.
struct CrNotice {
    tag_t task = 0;
    int action = 0;
    int proposedState = 0;
    tag_t data = 0;
    bool hadArguments = false;           // false when the message carried no argument list
    std::vector<std::string> arguments;  // every argument text, in list order
};
const std::vector<CrNotice>& cr_notices();
// Values that EPM__ask_data_type_and_value gives for a token.
void set_data_value(const char* token, const char* type, const char* value);
// Answers Effectivity mode questions.
void set_v7_effectivity_mode(bool on);

// ---- check-outs ----
struct Checkout {
    tag_t user = 0;
    tag_t group = 0;
    std::string changeId;
    std::string reason;
};
void set_checked_out(tag_t object, const Checkout& checkout);
void clear_checked_out(tag_t object);

// ---- release procedures per group ----
void set_group_release_procs(const char* group, const std::vector<std::string>& procs);
void set_group_type_release_procs(const char* group, const char* type,
                                  const std::vector<std::string>& procs);

// ---- exports and transformations ----
struct Export {
    std::string file;
    std::string transferMode;  // the mode's name
    std::vector<tag_t> objects;
    std::string revisionRule;  // the rule's name; empty when the session had none
    std::vector<std::pair<std::string, std::string>> info;  // name and value, in order
};
const std::vector<Export>& exports();
// The objects that configure a stored transfer mode, in place of those it had. 0 or the code.
[[nodiscard]] int set_transfer_mode_config_objects(tag_t mode, const std::vector<tag_t>& objects);

// What AI_export_objects was given, oldest first.
struct AiExport {
    tag_t appInterface = 0;
    std::vector<tag_t> objects;
    bool flag = false;
};
const std::vector<AiExport>& ai_exports();

}  // namespace platform::control
