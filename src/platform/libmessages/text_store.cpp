/*
 * Keeps one process-wide map from key to text and lets callers look up, replace, add and drop
 * entries. The map is built on first use and filled from the constant seed array, so the functions
 * reach it through table() and need no initialising call beforehand. Edits touch the map alone and
 * leave the seeds as they are, which is why reset can restore the shipped state by running the
 * same seeding again. Lookups return a pointer into the map rather than a copy, so that pointer
 * lives no longer than its entry.
 */
#include "platform/libmessages/text_store.h"

#include <map>
#include <string_view>

namespace {

// Holds plain literal pointers so that the whole array can be constexpr; seeding copies both into
// strings, which is what makes the texts editable at run time.
struct Seed {
    const char* key;
    const char* text;
};

// The shipped texts. They live here rather than in a file read at run time, so that
// every test process sees the same table whatever its working directory. Display
// names of actions, states and attachment types stay short: callers copy them into
// buffers of 33 and 36 bytes.
constexpr Seed kSeeds[] = {
    // actions, by action code
    {"EPM_action_1", "Assign"},
    {"EPM_action_2", "Start"},
    {"EPM_action_4", "Complete"},
    {"EPM_action_5", "Skip"},
    {"EPM_action_6", "Suspend"},
    {"EPM_action_7", "Resume"},
    {"EPM_action_8", "Undo"},
    {"EPM_action_9", "Abort"},
    {"EPM_action_100", "Perform"},
    {"EPM_action_101", "Add Attachment"},
    {"EPM_action_102", "Remove Attachment"},
    {"EPM_action_104", "Approve"},
    {"EPM_action_105", "Reject"},
    {"EPM_action_106", "Promote"},
    {"EPM_action_107", "Demote"},
    {"EPM_action_108", "Refuse"},
    {"EPM_action_109", "Assign Approver"},
    {"EPM_action_110", "Notify"},
    // task states; every suspended state is shown as 128
    {"EPM_state_1", "Unassigned"},
    {"EPM_state_2", "Pending"},
    {"EPM_state_4", "Started"},
    {"EPM_state_8", "Completed"},
    {"EPM_state_16", "Skipped"},
    {"EPM_state_32", "Aborted"},
    {"EPM_state_128", "Suspended"},
    // attachment types
    {"EPM_attachment_1", "Target"},
    {"EPM_attachment_3", "Reference"},
    {"EPM_attachment_4", "Signoff"},
    {"EPM_attachment_5", "Release Status"},
    {"EPM_attachment_6", "Comment"},
    {"EPM_attachment_7", "Instruction"},
    {"EPM_attachment_8", "Interprocess Task"},
    {"EPM_attachment_9", "Project Task"},
    // labels and phrases of the engine
    {"gk_EPM_search_text1", "Access control: "},
    {"gk_EPM_search_text2", "Accessor count: "},
    {"gk_date_created_label", "Date Created"},
    {"gk_description_label", "Description"},
    {"gk_level", "Level"},
    {"gk_mail_label", "Mail"},
    {"gk_object_string", "Object"},
    {"gk_owner_name_label", "Owner"},
    {"gk_zelkstring_name", "Zelk"},
    {"Job", "Process"},
    {"k_affected_bvr_str", "Affected structure revision"},
    {"k_approved", "Approved"},
    {"k_assign_unassigned", "Assigned"},
    {"k_assigned_to", "Assigned to"},
    {"k_audit_attachments_no_str", "No"},
    {"k_audit_attachments_str", "Attachments"},
    {"k_audit_attachments_yes_str", "Yes"},
    {"k_audit_distribution_list_str", "Distribution list"},
    {"k_audit_email_subject_str", "E-mail subject"},
    {"k_audit_file_title",
     "Action           Task                      Time                 User                            "},
    {"k_audit_file_title2",
     "---------------- ------------------------- -------------------- --------------------------------"},
    {"k_audit_no_description_str", "No description"},
    {"k_audit_task_description_str", "Task description"},
    {"k_audit_user_comments_str", "Comments"},
    {"k_bomeff_end_item_close", ")"},
    {"k_bomeff_end_item_open", "(end item "},
    {"k_cfg_no_enditem", "none"},
    {"k_complete_aborted_error", "An aborted task cannot be completed"},
    {"k_complete_approved", "Completed on approval"},
    {"k_complete_skipped", "Completed after a skip"},
    {"k_complete_started", "Completed"},
    {"k_complete_suspended_error", "A suspended task cannot be completed"},
    {"k_criteria", "Criteria"},
    {"k_delegated", "Delegated"},
    {"k_ec_rev_tag_str", "Change revision"},
    {"k_ec_type_str", "Change type"},
    {"k_job_name", "Process Name"},
    {"k_noDecision", "No Decision"},
    {"k_out_of_office", "is out of the office, delegate:"},
    {"k_procedure_name", "Procedure"},
    {"k_rejected", "Rejected"},
    {"k_relation", "Relation"},
    {"k_res_xfer_reason", "Transfer: "},
    // Between role and group in the name of a "Role in Group" accessor; a character
    // that role and group names do not hold, so that the name splits back uniquely.
    {"k_rig_separator", "@"},
    {"k_start_pending", "Started"},
    {"Rejected", "Rejected"},
    {"demote handler", "Demoted"},
    {"demote-on-reject handler", "Demoted on rejection"},
    {"set_surrogate_subj", "You are now a surrogate"},
    {"set_surrogate_desc", "You have been made a surrogate for the tasks of another user."},
    {"remove_surrogate_subj", "You are no longer a surrogate"},
    {"remove_surrogate_desc", "You are no longer a surrogate for the tasks of another user."},
    // inbox folders
    {"tasks_inbox", "Inbox"},
    {"tasks_to_perform", "Tasks to Perform"},
    {"tasks_to_review", "Tasks to Track"},
    // notification mail
    {"Default_Mail_Subject", "Task to perform: "},
    {"No_Comment", "No comment"},
    {"Due_Date", "Due Date:"},
    {"Due_Date_Not_Set", "not set"},
    {"Month_Jan", "Jan"},
    {"Month_Feb", "Feb"},
    {"Month_Mar", "Mar"},
    {"Month_Apr", "Apr"},
    {"Month_May", "May"},
    {"Month_Jun", "Jun"},
    {"Month_Jul", "Jul"},
    {"Month_Aug", "Aug"},
    {"Month_Sep", "Sep"},
    {"Month_Oct", "Oct"},
    {"Month_Nov", "Nov"},
    {"Month_Dec", "Dec"},
    {"Process_Name", "Process:"},
    {"Current_Task", "Current Task:"},
    {"Instructions_For_Link", "To open the process, follow one of these links:"},
    {"Richdesk_App_Name", "Desktop client:"},
    {"HTML_App_Name", "Web client:"},
    {"DHTML_App_Name", "Dynamic web client:"},
    {"User_Comments", "Comments:"},
    {"Task_Desc", "Task Description:"},
    {"No_Description", "No description"},
    {"Attachment_Title_1", "Attachments:"},
    {"Attachment_Title_2", "-------------"},
    {"Target_Attachment", "Targets:"},
    {"Reference_Attachment", "References:"},
    {"Attachment_Title_3", "-------------"},
    {"New_Mail", "You have a new task."},
    {"New_External_Mail", "You have a new task (external mail)."},
    {"From", "From:"},
    {"Task_Name", "Task:"},
    {"Distribution_List", "Sent to:"},
};

using Table = std::map<std::string, std::string, std::less<>>;

void seed(Table& texts) {
    // Clearing comes first because emplace leaves an existing key alone: without it a text changed
    // through set would survive a reset, and so would keys that the seeds do not have.
    texts.clear();
    // If two rows shared a key, the earlier row would win and the later one would be dropped
    // without notice, so a new row needs a key of its own.
    for (const Seed& each : kSeeds) texts.emplace(each.key, each.text);
}

// The initialiser runs once, on the first call from any of the functions below, so an edit made
// before any lookup still lands on a seeded table: set("Job", "X") as the very first call seeds
// "Process" and then replaces it with "X".
Table& table() {
    static Table texts = [] {
        Table seeded;
        seed(seeded);
        return seeded;
    }();
    return texts;
}

}  // namespace

namespace platform::texts {

const std::string* find(const char* key) {
    // The check must precede the string_view, which may not be built from a null pointer.
    if (!key) return nullptr;
    auto& texts = table();
    // The map's transparent comparator lets the view be compared directly, so a lookup builds no
    // temporary string.
    auto it = texts.find(std::string_view(key));
    // Map nodes do not move, so adding or removing other keys leaves this pointer good; removing
    // this key or resetting the table ends it, and set on the same key changes the string it
    // points to.
    return it == texts.end() ? nullptr : &it->second;
}

void set(const char* key, const char* text) {
    if (!key) return;
    // Adds the key or overwrites its text. A null text is stored as an empty one, so find then
    // returns a pointer to an empty string and not null; use remove to make a key have no text.
    table()[key] = text ? text : "";
}

void remove(const char* key) {
    if (!key) return;
    auto& texts = table();
    auto it = texts.find(std::string_view(key));
    // Erasing the end iterator is undefined, so an unknown key is left as a no-op.
    if (it != texts.end()) texts.erase(it);
}

// Refills the same map object: after set("X", "1") and remove("Job"), a reset leaves no "X" and
// "Job" reads "Process" again.
void reset() { seed(table()); }

}  // namespace platform::texts
