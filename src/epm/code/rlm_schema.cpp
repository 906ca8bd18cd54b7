/*
 * Holds the declarations of five stored classes as static tables and passes them to the shared
 * schema runner. Four of the five define functions hand their table to run and leave the rest to
 * it. Signoff goes another way: its define function checks for the class, takes the bypass
 * privilege unless the caller already holds it, calls declare itself, and reports a failed
 * creation after the privilege is given back. The tables are built at the first call that needs
 * them and live until the process ends, so the references returned stay valid.
 */
#include "epm/include/epm_schema.h"

#include <cstdio>

#include "epm/code/epm_schema_runner.hxx"
#include "platform/codes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

// The stored attributes of release procedures: the procedure itself, its signoffs and
// their lists, forms and release statuses.

namespace {

using namespace epm::schema;

// The names in lookupsFirst are the parent and the classes that the typed references mention,
// seven in total with repeats such as SignoffList and Folder listed once. Keep that list in step
// when a typed reference to another class is added.
const ClassDecl& authorization() {
    static const ClassDecl decl{
        .name = "Authorization",
        .parent = "Folder",
        .flags = 0,
        .application = kApplication,
        .attributes =
            {
                string("release_number", 32, 0x20),
                integer("current_status", 0x80),
                integer("previous_status", 0x80),
                date("date_of_current_status", 0x80),
                typedRef("task_type", "TaskType", 0),
                typedRef("task_form", "Form", 0),
                typedRef("approval_list", "SignoffList", 0),
                typedRef("authorization_list", "SignoffList", 0),
                typedRef("notification_list", "DistributionList", 0x40),
                typedRef("target_folder", "Folder", 0),
                typedRef("reference_folder", "Folder", 0),
                typedRef("release_status", "ReleaseStatus", 0),
                date("date_submitted", 0x40),
                typedRef("submitted_by", "User", 0x40),
            },
        .lookupsFirst = {"Folder", "ReleaseStatus", "TaskType", "Form", "User", "SignoffList", "DistributionList"},
        .notCreated = internal("Failed to create Authorization class"),
    };
    return decl;
}

// The one class of the engine that belongs to the release application rather than the
// workflow one; the store only lets it be declared with the bypass privilege.
const ClassDecl& signoff() {
    // The table differs between builds: active_surrogate is declared only where WF_RELEASE9 is
    // off. The table sets no notCreated report, so whoever declares it has to look at the outcome.
    static const ClassDecl decl{
        .name = "Signoff",
        .parent = "POM_application_object",
        .flags = 0,
        .application = "RLM",
        .attributes =
            {
                typedRef("group_member", "GroupMember", 0x140),
                integer("decision", 0x100),
                date("decision_date", 0x140),
                string("comments", 240, 0x140),
                integer("index", 0x140),
                untypedRef("accessor", 0x140),
                untypedRef("resource_pool", 0x140),
                integer("originated_from", 0x140),
                untypedRef("origin_profile", 0x140),
                stringList("comments_overflow", 240, 0x40),
                untypedRef("origin", 0x1040),
#if !WF_RELEASE9
                typedRef("active_surrogate", "GroupMember", 0x140),
#endif
            },
        .indexes =
            {
                {"group_member_index", {"group_member"}, false, internal("create group_member_index for Signoff failed")},
                {"resourcepool_index", {"resource_pool"}, false, internal("create resourcepool_index for Signoff failed")},
                {"origin", {"origin"}, false, internal("create origin_index for Signoff failed")},
            },
        // Reported by defineSignoff once the privilege is back as it was.
    };
    return decl;
}

// Signoff is named here merely as text. Nothing in this table declares that class; defineSignoff
// does.
const ClassDecl& signoff_list() {
    static const ClassDecl decl{
        .name = "SignoffList",
        .parent = "WorkspaceObject",
        .flags = 0,
        .application = kApplication,
        .attributes = {integer("purpose", 0), typedRefList("signoff_entries", "Signoff", 0)},
        .notCreated = internal("Failed to create SignoffList class"),
    };
    return decl;
}

// The flag passed with the index message goes with its text: false here, where the text has no %d,
// and true for ReleaseStatus, whose text has one. Change the two together.
const ClassDecl& form() {
    static const ClassDecl decl{
        .name = "Form",
        .parent = "WorkspaceObject",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {string("form_file", 32, 0), untypedRef("data_file", 0x1040), untypedRef("item_for_form", 0x400)},
        // An index of that name already there is the index this function wants.
        .indexes = {{"data_file_index", {"data_file"}, false,
                     on_stdout_and_note("ERROR: Unable to create data_file_index.\n", false),
                     platform::codes::kIndexExists}},
        .notCreated = internal("Failed to create Form class"),
    };
    return decl;
}

// Unlike the index of Form, the index on effectivities lists no result code that counts as
// acceptable.
const ClassDecl& release_status() {
    static const ClassDecl decl{
        .name = "ReleaseStatus",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes =
            {
                string("name", 32, 0),
                date("start_date", 0x40),
                date("end_date", 0x40),
                integer("start_serial_number", 0),
                integer("end_serial_number", 0),
                untypedRef("authorization", 0x1000),
                date("date_released", 0x40),
                untypedRefList("effectivities", 0x1040),
                untypedRefList("effs_to_destroy", 0x400),
            },
        .indexes = {{"eff_vla_index", {"effectivities"}, false,
                     on_stdout_and_note("ERROR: %d - Unable to define index on ReleaseStatus effectivities vla\n",
                                        true)}},
        .notCreated = internal("Failed to create ReleaseStatus class"),
    };
    return decl;
}

}  // namespace

void defineAuthorization() { run(authorization()); }

// Returns no status. A failed privilege call is printed to standard output and ends the function,
// so a caller that must know whether the class exists has to ask for it afterwards.
void defineSignoff() {
    if (classDefined("Signoff")) return;

    // Remembers the state from before this call; both the grant and the revoke depend on it, so it
    // must not be updated after the grant.
    bool held = false;
    if (const int rc = loginUser::isByPassPrivilege(&held); rc != 0) {
        std::printf("loginUser::isByPassPrivilege = %d\n", rc);
        return;
    }
    if (!held) {
        // When the grant fails there is nothing to give back, so leaving here needs no cleanup.
        if (const int rc = loginUser::grantByPassPrivilege(); rc != 0) {
            std::printf("loginUser::grantByPassPrivilege = %d\n", rc);
            return;
        }
    }

    // The outcome is kept rather than reported at once, so that the error is raised with the
    // privilege already returned.
    const Outcome outcome = declare(signoff());

    // A privilege the caller already held stays with the caller.
    if (!held) {
        if (const int rc = loginUser::revokeByPassPrivilege(); rc != 0) {
            std::printf("loginUser::revokeByPassPrivilege = %d\n", rc);
            return;
        }
    }
    // Only kNotCreated is reported here; any other outcome ends the function without a message
    // from it.
    if (outcome == Outcome::kNotCreated) ERROR_internal(__FILE_NAME__, __LINE__, "Failed to create Signoff class");
}

void defineSignoffList() { run(signoff_list()); }
void defineForm() { run(form()); }
void defineReleaseStatus() { run(release_status()); }
