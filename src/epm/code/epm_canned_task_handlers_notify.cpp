// The "notify" handler: reads its arguments, resolves the recipients, sends the internal
// envelopes with the requested objects, sends the e-mail through the suite's mailer and,
// when asked to, records the notification for the audit.
//
// The mailer is a fixed program, so it is started from an argument vector and never
// through a command interpreter: subjects, names and preference values reach it as
// literal arguments whatever characters they hold. It runs after the action commits, so
// an action that fails sends no mail.

#include "epm/code/epm_canned_task_handlers_notify.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#if WF_RELEASE9
#include "epm/release9/epm_canned_task_handlers_routines.h"
#endif
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/tag_lists.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libmessages/textserver.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/process.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelk/tag_url.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;

// Codes of this unit that are answered, never stored.
constexpr int kUnknownArgument = 33020;
// Despite the note above, notify also puts this code on the error store when a message carries no
// argument list. A list that is present but empty goes on to the reading and ends as kNoRecipient.
constexpr int kNoArgumentList = 33031;
constexpr int kNoRecipient = 33032;
constexpr int kUserNotFound = platform::codes::kUserNotFound;
// Answered when a name matches no alias list. A "DistributionList" token reaches it too, because
// that kind falls back to the alias lists when no distribution list has the name.
constexpr int kNoSuchList = 17106;
constexpr int kBadMemberClass = platform::codes::kBadMemberClass;
constexpr int kFileNotOpened = 22301;

constexpr int kPreferenceScope = 4;
// Compared with the type array that comes beside the root task's attachments, and passed as the
// filter when the e-mail body lists them.
constexpr int kTargetAttachment = 1;
constexpr int kReferenceAttachment = 3;
constexpr int kNotifyAuditAction = 110;
constexpr int kInsertAtEnd = -999;

constexpr const char* kSeparatorPreference = "EPM_ARG_target_user_group_list_separator";
// Put in place of a missing argument value, so the readers that need a text get one. A subject
// given without a value therefore ends up as this text.
constexpr const char* kBadValue = "bad value in notify handler";
constexpr const char* kDefaultCharset = "ISO-8859-1";
// Only compared with the preference to decide on a note in the log; a server name equal to it is
// still passed to the mailer.
constexpr const char* kPlaceholderServer = "your mail server machine";

#if WF_RELEASE9
constexpr const char* kTextFile = "zelk_text.uid";
#else
constexpr const char* kTextFile = "zelk_text.xml";
#endif

// ---- small helpers ----

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// The localised text of a key; empty when the key has none.
std::string localised(const char* key) {
    // The text belongs to the text server, so it is copied first and handed back through the same
    // server object, not through SM_free.
    const TextServer server(kTextFile);
    char* text = server.text(key);
    std::string out = text_of(text);
    if (text != nullptr) server.free(text);
    return out;
}

// The record's texts are plain pointers that NotifyRun's destructor gives to SM_free, so a text
// put into the record has to come from this allocator.
char* persistent_copy(const std::string& text) { return SM_string_copy(text.c_str()); }

// Replaces the record's text with a persistent copy of `text`.
void set_record_text(char*& field, const std::string& text) {
    // The old text is gone before the new one is copied, so `text` must not depend on the field.
    // Callers build the new value in a std::string first, even when it includes the old one.
    SM_free(field);
    field = persistent_copy(text);
}

// The value with a backslash put before every double quote that has none yet: the
// record keeps its texts in this form, as readers of the record expect.
[[maybe_unused]] std::string escape_quotes(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only the character directly before the quote is looked at. The value say "hi" becomes
        // say \"hi\", and a value that already holds \" passes through unchanged, so a second pass
        // adds nothing.
        if (value[i] == '"' && (i == 0 || value[i - 1] != '\\')) out += '\\';
        out += value[i];
    }
    return out;
}

// The text as written: an escaped quote of the record becomes a plain quote again. The
// mailer, the body and the audit file carry what the template author wrote.
std::string unescape_quotes(const char* text) {
    const std::string value = text_of(text);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only a backslash that stands directly before a quote is dropped. say \"hi\" becomes say
        // "hi", while the backslash in C:\parts stays, as does one at the very end of the text.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') continue;
        out += value[i];
    }
    return out;
}

// Both the count and the array pointer are passed by address, so the array may be replaced by an
// add. Do not keep a copy of list->tags across a call.
int add_tag(notify_tag_list_s* list, tag_t tag) { return EPM__add_to_tag_list(&list->count, &list->tags, tag); }

int add_tags(notify_tag_list_s* list, int n, const tag_t* tags) {
    // Stops at the first tag that cannot be added; the tags added before it stay in the list.
    for (int i = 0; i < n; ++i) {
        if (const int code = add_tag(list, tags[i])) return code;
    }
    return 0;
}

// The first value of a preference at the search scope of the notification handlers, the
// scope in force before restored; false when it has no value or cannot be read.
bool first_preference_value(const char* name, std::string& value) {
    // This reader sets no error mark of its own. Its caller server_options holds an
    // EPMDroppedErrors around both reads, and a new caller needs the same if a missing preference
    // is to leave no trace.
    int scope = 0;
    // Up to here the scope has not been changed, so these early returns have nothing to put back.
    // Each return after the scope is set must first restore it.
    if (PREF_initialize() != 0 || PREF_ask_search_scope(&scope) != 0) return false;
    if (PREF_set_search_scope(kPreferenceScope) != 0) return false;
    bool found = false;
    int count = 0;
    if (PREF_ask_value_count(name, &count) == 0 && count > 0) {
        char* text = nullptr;
        if (PREF_ask_char_value(name, 0, &text) == 0 && text != nullptr) {
            value = text;
            found = true;
        }
        SM_free(text);
    }
    (void)PREF_set_search_scope(scope);
    return found;
}

// Every value of a preference at the handlers' scope; empty without.
[[maybe_unused]] std::vector<std::string> preference_values(const char* name) {
    // Unlike first_preference_value, this reader drops the errors itself, so an undefined
    // preference looks to the caller just like one without values.
    const EPMDroppedErrors undefined;
    std::vector<std::string> out;
    int scope = 0;
    if (PREF_initialize() != 0 || PREF_ask_search_scope(&scope) != 0) return out;
    if (PREF_set_search_scope(kPreferenceScope) != 0) return out;
    int count = 0;
    char** values = nullptr;
    if (PREF_ask_char_values(name, &count, &values) == 0) {
        for (int i = 0; i < count; ++i) out.push_back(text_of(values[i]));
    }
    // The values come in one block with their array.
    SM_free(values);
    (void)PREF_set_search_scope(scope);
    return out;
}

// The mail address of a user (the person's address, else the user's system name); empty
// when neither can be had.
std::string user_address(tag_t user) {
#if WF_RELEASE9
    // In this release the lookup fills a buffer of the caller's; in the other one it hands out an
    // allocated text, which has to be copied before it is freed.
    char address[EPM_EMAIL_ADDRESS_BUFFER_SIZE] = "";
    if (EPM_get_user_email_addr(user, address) != 0) return {};
    return address;
#else
    char* address = nullptr;
    const int code = EPM_get_user_email_addr(user, &address);
    std::string out = code == 0 ? text_of(address) : std::string();
    SM_free(address);
    return out;
#endif
}

std::string task_name(tag_t task) {
    // The buffer starts as an empty string because the lookup's code is ignored: when nothing is
    // written into it, the name comes back empty instead of undefined.
    char name[EPM_NAME_BUFFER_SIZE] = "";
    (void)EPM_ask_name(task, name);
    return name;
}

std::string object_name(tag_t object) {
    char name[33] = "";
    if (WSOM_ask_name(object, name) != 0) return {};
    return name;
}

// ---- recipients ----

// What one token's resolution shares with the expansions below it.
struct RecipientSink {
    // The sink owns none of what it points to. The lists and the record belong to the caller of
    // parse_notify_arguments and are filled in place while the expansion recurses.
    tag_t task = 0;
    notify_tag_list_s* recipients = nullptr;
    counted_list_s* addresses = nullptr;
    mail_attributes_s* record = nullptr;
    // The lists already expanded for this token: a list that names itself, directly or
    // through others, is expanded once and then skipped.
    std::set<tag_t> expanded;
};

int add_group_members(tag_t group, notify_tag_list_s* recipients) {
    int n = 0;
    tag_t* members = nullptr;
    // A group member is not itself a user, so each one goes through add_group_member_user. The
    // first member that fails ends the group, and the users added so far remain.
    if (const int code = SA_find_groupmembers_by_group(group, &n, &members)) return code;
    const epm_itk::SmFree release(members);
    for (int i = 0; i < n; ++i) {
        if (const int code = add_group_member_user(members[i], recipients)) return code;
    }
    return 0;
}

int add_token_recipients(tag_t task, const char* token, notify_tag_list_s* recipients) {
    int n = 0;
    tag_t* tags = nullptr;
    // The guard is created only after a successful call, so the failing path has to free the array
    // itself.
    if (const int code = EPM_ask_recipients_for_token(task, token, &n, &tags)) {
        SM_free(tags);
        return code;
    }
    const epm_itk::SmFree release(tags);
    return add_tags(recipients, n, tags);
}

int add_reviewers(tag_t task, notify_tag_list_s* recipients) {
    // Two spellings of a recipient lead here, the kind "Reviewers" and the kind "Role" with the
    // value "$REVIEWERS". Both are resolved by the task, not by a name search.
    return add_token_recipients(task, "$REVIEWERS", recipients);
}

int add_pool_recipients_by_preference(tag_t task, notify_tag_list_s* recipients) {
    int n = 0;
    tag_t* tags = nullptr;
    if (const int code = EPM_add_resource_pool_recipients_for_preference(task, &n, &tags)) {
        SM_free(tags);
        return code;
    }
    const epm_itk::SmFree release(tags);
    if (tags == nullptr) return 0;
    return add_tags(recipients, n, tags);
}

int add_alias_list_members(tag_t list, RecipientSink& sink) {
    // Entering the list before its members are read is what ends a cycle. If A holds B and B holds
    // A, expanding A enters A, then B, and the second visit to A returns 0 at once.
    if (!sink.expanded.insert(list).second) return 0;
    int n = 0;
    char** members = nullptr;
    if (const int code = MAIL_ask_alias_list_members(list, &n, &members)) return code;
    int result = 0;
    // A member that fails does not end the loop; the next one is still tried. `result` therefore
    // carries the outcome of the last member handled.
    for (int i = 0; i < n; ++i) {
        const char* member = members[i] != nullptr ? members[i] : "";
        tag_t nested = 0;
        // The order of the tests gives a member its meaning: another alias list first, then,
        // outside the earlier release, a user id, and a plain mail address last. A text that is
        // both a list name and a user id is expanded as a list.
        result = MAIL_find_alias_list(member, &nested);
        if (result != 0) continue;
        if (nested != 0) {
            result = add_alias_list_members(nested, sink);
            continue;
        }
#if !WF_RELEASE9
        tag_t user = 0;
        result = SA_find_user(member, &user);
        if (result != 0) continue;
        if (user != 0) {
            result = add_tag(sink.recipients, user);
            continue;
        }
#endif
        // What is no list and, where that is tested, no user is kept as written among the
        // addresses. It gets mail but is not a receiver of the internal envelope, which takes its
        // receivers from the tag list.
        result = EPM_add_to_list(sink.addresses, member);
    }
    free_string_list(n, members);
    return result;
}

// The classes a distribution list's members are told by, looked up once for the process;
// a rollback past the lookup makes the next use look them up again.
struct MemberClasses {
    // Doubles as the sign that the whole set is filled: zero means the classes have not been
    // looked up, or that a rollback has put the empty state back.
    int user = 0;
    int group = 0;
    int distributionList = 0;
    int groupMember = 0;
};
// Shared by the whole process. Fill it through find_member_classes and call that before each use,
// since a rollback may have emptied it in the meantime.
MemberClasses member_classes;

int find_member_classes() {
    if (member_classes.user != 0) return 0;
    // The ids are gathered in a local first. If the third lookup fails, the shared copy is still
    // all zero and the next call starts over, instead of finding a user id with the other ids
    // missing.
    MemberClasses found;
    if (const int code = POM_class_id_of_class("User", &found.user)) return code;
    if (const int code = POM_class_id_of_class("Group", &found.group)) return code;
    if (const int code = POM_class_id_of_class("DistributionList", &found.distributionList)) return code;
    if (const int code = POM_class_id_of_class("GroupMember", &found.groupMember)) return code;
    // The bytes must be saved before the assignment below. Saved afterwards, they would hold the
    // new ids and a rollback would not bring back the empty state.
    UNDO_save_bytes(&member_classes, sizeof member_classes);
    member_classes = found;
    return 0;
}

int add_distribution_list_members(tag_t list, RecipientSink& sink) {
    // The set is the one the alias lists use, carried in the sink. A list reached by two ways
    // within one token adds its members once.
    if (!sink.expanded.insert(list).second) return 0;
    if (const int code = find_member_classes()) return code;
    int n = 0;
    tag_t* members = nullptr;
    if (const int code = MAIL_ask_dist_list_members(list, &n, &members)) return code;
    const epm_itk::SmFree release(members);
    int result = 0;
    for (int i = 0; i < n && result == 0; ++i) {
        int classId = 0;
        // The member's class is compared for equality with the four ids, without a look at parent
        // classes. An instance of some other class ends the expansion with kBadMemberClass, and
        // the members before it stay added.
        if ((result = POM_class_of_instance(members[i], &classId)) != 0) break;
        if (classId == member_classes.user) {
            result = add_tag(sink.recipients, members[i]);
        } else if (classId == member_classes.group) {
            result = add_group_members(members[i], sink.recipients);
        } else if (classId == member_classes.groupMember) {
            result = add_group_member_user(members[i], sink.recipients);
        } else if (classId == member_classes.distributionList) {
            result = add_distribution_list_members(members[i], sink);
        } else {
            result = kBadMemberClass;
        }
    }
    return result;
}

int add_named_alias_list(const char* name, RecipientSink& sink) {
    tag_t list = 0;
    if (const int code = MAIL_find_alias_list(name, &list)) return code;
    // The search tells a failure from a miss: a code means it could not be carried out, and code 0
    // with a zero tag means there is no such list.
    if (list == 0) return kNoSuchList;
    return add_alias_list_members(list, sink);
}

int add_property_user(tag_t task, const char* property, notify_tag_list_s* recipients) {
    tag_t user = 0;
    if (const int code = epm_ask_property_tag(task, property, &user)) return code;
    // A property that can be read but holds no user is an error here, so a task without a
    // responsible party does not pass as a notified one.
    if (user == 0) return kUserNotFound;
    return add_tag(recipients, user);
}

int add_recipients_of_kind(const std::string& kind, const char* value, RecipientSink& sink) {
    // `value` must not be null, as the "Role" branch compares it directly. resolve_recipient_kind
    // sees to that by refusing a token without a value. "OS" values go to the address list
    // unchecked; the other kinds end in the tag list, apart from plain addresses found in alias
    // lists.
    if (kind == "OS") return EPM_add_to_list(sink.addresses, value);
    if (kind == "Group") return add_group_name_recipients(value, sink.recipients);
    if (kind == "Owner") return add_property_user(sink.task, "owning_user", sink.recipients);
    if (kind == "Responsible_party") return add_property_user(sink.task, "responsible_party", sink.recipients);
    if (kind == "Role") {
        if (std::strcmp(value, "$REVIEWERS") == 0) return add_reviewers(sink.task, sink.recipients);
        return add_role_name_recipients(value, sink.recipients);
    }
    if (kind == "Reviewers") return add_reviewers(sink.task, sink.recipients);
#if !WF_RELEASE9
    if (kind == "AliasList") return add_named_alias_list(value, sink);
#endif
    if (kind == "DistributionList") {
        tag_t list = 0;
        if (const int code = MAIL_find_distribution_list(value, &list)) return code;
        // A name that is no distribution list gets a second try as an alias list. list_expanded is
        // set only on the path where a distribution list was found.
        if (list == 0) return add_named_alias_list(value, sink);
        sink.record->list_expanded = true;
        return add_distribution_list_members(list, sink);
    }
    if (kind == "User") {
        tag_t user = 0;
        if (const int code = SA_find_user(value, &user)) return code;
        if (user == 0) return kUserNotFound;
        return add_tag(sink.recipients, user);
    }
    return kUnknownArgument;
}

// The kind of a token that is no "$" keyword: a value keyword fixes it, else the type
// part names it. 33020 for a token without value, or without type and keyword.
int resolve_recipient_kind(const char* type, const char* value, std::string& kind) {
    static constexpr struct {
        // These values fix the kind by themselves, whatever type stands before them. Type "Group"
        // with value "$OWNER" matches the row for "$OWNER" and gives the kind "Owner".
        const char* value;
        const char* kind;
    } kValueKinds[] = {{"$USER", "User"},   {"$GROUP", "Group"},
                       {"$ROLE", "Role"},   {"$OWNER", "Owner"},
                       {"$RESPONSIBLE_PARTY", "Responsible_party"}, {"$REVIEWERS", "Reviewers"}};
    // The value is tested first because a keyword needs no type. "$USER" without a type is
    // accepted through the table, while an ordinary name without a type falls through to the
    // refusal below.
    if (value == nullptr || *value == '\0') return kUnknownArgument;
    for (const auto& row : kValueKinds) {
        if (std::strcmp(row.value, value) == 0) {
            kind = row.kind;
            return 0;
        }
    }
    // The type is passed on without a check of its spelling; add_recipients_of_kind answers
    // kUnknownArgument for one it does not know.
    if (type == nullptr || *type == '\0') return kUnknownArgument;
    kind = type;
    return 0;
}

bool is_resource_pool_token(const char* token) {
    if (token == nullptr) return false;
    for (const char* pool : {"$RESOURCE_POOL_ALL", "$RESOURCE_POOL_NONE", "$RESOURCE_POOL_SUBSCRIBED"}) {
        // The whole token has to match. A longer token that merely starts with one of these names
        // is read as an ordinary recipient.
        if (std::strcmp(token, pool) == 0) return true;
    }
    return false;
}

// The reading's state that outlives one argument.
struct Reading {
    tag_t task = 0;
    notify_tag_list_s* recipients = nullptr;
    counted_list_s* addresses = nullptr;
    mail_attributes_s* record = nullptr;
    // Stays a comma unless the site's preference gives a text that is not empty. It splits both
    // the recipient values and the attachment values.
    std::string separator = ",";
    // Holds at most one pool token for the whole reading. It is resolved after the last argument,
    // by parse_notify_arguments.
    bool poolHeld = false;
    std::string heldPool;
};

// One recipient token; `raw` is the token as written (the earlier release tests it
// before substitution). The token's outcome.
int read_recipient_token(Reading& reading, const std::string& token, const std::string& raw, bool* counted) {
    *counted = false;
    // Only the first pool token is set aside. With one already held, a further one falls through
    // to the ordinary reading below and is counted like any other token.
    if (!reading.poolHeld && is_resource_pool_token(raw.c_str())) {
        reading.poolHeld = true;
        reading.heldPool = raw;
        return -1;  // set aside: no setting, the argument's outcome unchanged
    }
    *counted = true;
    // Each token gets a fresh sink and so an empty `expanded` set. A list named by two tokens is
    // expanded twice; the repeated users are taken out later, before the mail addresses are
    // gathered.
    RecipientSink sink;
    sink.task = reading.task;
    sink.recipients = reading.recipients;
    sink.addresses = reading.addresses;
    sink.record = reading.record;
#if WF_RELEASE9
    if (!raw.empty() && raw[0] == '$') return add_token_recipients(reading.task, raw.c_str(), reading.recipients);
#endif
    char* type = nullptr;
    char* value = nullptr;
    (void)EPM__ask_data_type_and_value(token.c_str(), &type, &value);
    const epm_itk::SmFree freeType(type);
    const epm_itk::SmFree freeValue(value);
    // A "$" word in the type part is a keyword the task resolves itself, so neither a kind nor a
    // value is needed. This test has to precede resolve_recipient_kind, which would refuse such a
    // token for its missing value.
    if (type != nullptr && type[0] == '$') return add_token_recipients(reading.task, type, reading.recipients);
    std::string kind;
    // The kind is settled before the substitution, because the keyword is what tells it. Once
    // "$USER" has been replaced by an actual id, nothing in the value would say that it names a
    // user.
    if (const int code = resolve_recipient_kind(type, value, kind)) return code;
    char* substituted = nullptr;
    if (const int code = EPM_substitute_keyword(value, &substituted)) return code;
    const epm_itk::SmFree freeSubstituted(substituted);
    // When the substitution hands back no text, the value is used as it was written.
    return add_recipients_of_kind(kind, substituted != nullptr ? substituted : value, sink);
}

int read_recipient_argument(Reading& reading, const char* value) {
    mail_attributes_s& record = *reading.record;
    int outcome = 0;
    auto take = [&](const std::string& token, const std::string& raw) {
        bool counted = false;
        const int code = read_recipient_token(reading, token, raw, &counted);
        if (!counted) return;
        ++record.setting_count;
        // The argument's outcome is that of its last counted token, while one token that worked is
        // enough for has_recipients. For "a,b" where a is found and b is not, setting_count rises
        // by 2, has_recipients is true and the outcome is b's code.
        outcome = code;
        if (code == 0) record.has_recipients = true;
    };
#if WF_RELEASE9
    char* substituted = nullptr;
    // In this release the value is substituted as a whole and read as one token, with no split at
    // the separator. The text as written goes along for the tests on "$" keywords.
    if (const int code = EPM_substitute_keyword(value, &substituted)) return code;
    const epm_itk::SmFree freeSubstituted(substituted);
    take(text_of(substituted != nullptr ? substituted : value), text_of(value));
#else
    int n = 0;
    char** tokens = nullptr;
    if (const int code = EPM__parse_string(value, reading.separator.c_str(), &n, &tokens)) return code;
    // Here the written and the substituted form are the same text, since the substitution comes
    // later, inside read_recipient_token.
    for (int i = 0; i < n; ++i) take(text_of(tokens[i]), text_of(tokens[i]));
    free_string_list(n, tokens);
#endif
    return outcome;
}

void read_attachment_argument(const Reading& reading, const char* value) {
    mail_attributes_s& record = *reading.record;
    int n = 0;
    char** parts = nullptr;
    EPM__str_split_string(value, reading.separator.c_str(), &n, &parts);
    // The split gives no parts when the separator does not occur, so a lone "$TARGET" would be
    // lost without this. The array is made with the SM allocator because free_string_list frees it
    // and its text below.
    if (n == 0 && value != nullptr && *value != '\0') {
        // A value without the separator is one part.
        n = 1;
        parts = static_cast<char**>(SM_alloc_persistent(sizeof(char*)));
        if (parts == nullptr) return;
        parts[0] = SM_string_copy(value);
    }
    for (int i = 0; i < n; ++i) {
        const std::string part = text_of(parts[i]);
        // With the default separator, "$TARGET,$PROCESS" gives two parts and sets two flags. A
        // part that is none of the three words is passed over without an error, and a flag set by
        // an earlier argument is not cleared.
        if (part == "$TARGET") record.attach_targets = true;
        if (part == "$PROCESS") record.attach_process = true;
        if (part == "$REFERENCE") record.attach_references = true;
    }
    free_string_list(n, parts);
}

void read_url_argument(mail_attributes_s& record, const char* value) {
    // Kept apart from the three formats because the argument itself counts: once given, it
    // replaces the site's preference in ask_notify_link_kinds, even with a word that sets no
    // format.
    record.url_given = true;
#if !WF_RELEASE9
    if (value == nullptr) {
        record.url_rich = record.url_dhtml = record.url_html = true;
    } else if (zelk_strcmp(value, "rich") == 0) {
        record.url_rich = true;
    } else if (zelk_strcmp(value, "dhtml") == 0) {
        record.url_dhtml = true;
    } else if (zelk_strcmp(value, "html") == 0) {
        record.url_html = true;
    }
#else
    (void)value;
#endif
}

// A bare name: the user of that id, the users of every group of that name, and the
// members of the distribution list of that name as they are.
int add_named_recipients(const char* name, notify_tag_list_s* recipients, const Failure& failed) {
    // The three searches do not exclude one another: a name that is both a user id and a group
    // name adds the user and the group's users. A search that finds nothing is no error, so a name
    // without any match also answers 0.
    tag_t user = 0;
    if (const int code = SA_find_user(name, &user)) return code;
    if (user != 0) (void)add_tag(recipients, user);
    int n = 0;
    tag_t* groups = nullptr;
    if (const int code = POM_find_h_groups(name, 0, &n, &groups)) return code;
    const epm_itk::SmFree releaseGroups(groups);
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        if (!Tag(groups[i]).object("Group", &object).ok()) return failed();
        auto* group = dynamic_cast<Group*>(object);
        if (group == nullptr) return failed();
        // The collection returned for the members is owned here and deleted at the end of each
        // round, on the failing returns as well. The member objects it lists are only borrowed.
        const std::unique_ptr<Collection> members(group->members());
        if (members == nullptr) return failed();
        for (int m = 0; m < members->size(); ++m) {
            auto* member = dynamic_cast<GroupMember*>(members->at(m));
            User* memberUser = member != nullptr ? member->user() : nullptr;
            // A member that is no GroupMember, or one without a user, fails the whole argument;
            // the recipients added before it stay in the list.
            if (memberUser == nullptr) return failed();
            (void)add_tag(recipients, memberUser->tag());
        }
    }
    tag_t list = 0;
    if (const int code = MAIL_find_distribution_list(name, &list)) return code;
    if (list == 0) return 0;
    POMObject* object = nullptr;
    // The load serves as a check that the list is there and of the expected class. The members
    // themselves are read by tag below and are not expanded, so a group inside the list is added
    // as a group.
    if (!Tag(list).object("DistributionList", &object).ok()) return failed();
    int count = 0;
    tag_t* members = nullptr;
    if (const int code = MAIL_ask_dist_list_members(list, &count, &members)) return code;
    const epm_itk::SmFree releaseMembers(members);
    (void)add_tags(recipients, count, members);
    return 0;
}

// ---- the e-mail ----

[[maybe_unused]] std::string due_date_line(EPMTask& task) {
    date_s due{};
    // Three outcomes are kept apart: a date that cannot be read gives no line at all, an unset one
    // gives the "not set" text, and a set one is written out.
    bool isNull = false;
    if (!task.dueDate(&due, &isNull).ok()) return {};
    if (isNull) return localised("Due_Date") + " " + localised("Due_Date_Not_Set") + "\n";
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char* day = nullptr;
    char* year = nullptr;
    std::string line;
    // The month counts from 0 and indexes the table, so 2 gives the key "Month_Mar" and a value of
    // 12 or more is kept from reading past its end. If either conversion fails the line stays
    // empty, and both texts are freed below in each case.
    if (due.month < 12 && DATE_date_to_string(due, "%d", &day) == 0 && DATE_date_to_string(due, "%Y", &year) == 0) {
        line = localised("Due_Date") + " " + text_of(day) + "-" + localised((std::string("Month_") + kMonths[due.month]).c_str()) +
               "-" + text_of(year) + "\n";
    }
    SM_free(day);
    SM_free(year);
    return line;
}

struct LinkKinds {
    bool rich = false;
    bool html = false;
    bool dhtml = false;
};

#if !WF_RELEASE9
LinkKinds ask_notify_link_kinds(const mail_attributes_s& record) {
    LinkKinds kinds;
    // The argument wins over the preference, and the two are not merged. With the url value "html"
    // the mail offers the html link alone, whatever the site has set.
    if (record.url_given) {
        kinds.rich = record.url_rich;
        kinds.html = record.url_html;
        kinds.dhtml = record.url_dhtml;
        return kinds;
    }
    const std::vector<std::string> values = preference_values("EPM_notify_url_format");
    // A site without the preference gets the rich and the dhtml links, not the html one. As soon
    // as it has a value, only the formats it names are offered, and words not known here are
    // ignored.
    if (values.empty()) {
        kinds.rich = kinds.dhtml = true;
        return kinds;
    }
    for (const std::string& value : values) {
        if (value == "rich") kinds.rich = true;
        if (value == "html") kinds.html = true;
        if (value == "dhtml") kinds.dhtml = true;
    }
    return kinds;
}
#endif

std::string url_of(tag_t object, int kind) {
    char* url = nullptr;
    // A link that cannot be had is left out of the body, with what its lookup stored; the
    // body goes on.
    if (EPM__quietly_on_failure([&] { return ZELK_tag_to_url(object, kind, &url); }) != 0 || url == nullptr)
        return {};
    std::string out = url;
    SM_free(url);
    return out;
}

bool has_site_server() {
    const EPMDroppedErrors undefined;
    int scope = 0;
    bool has = false;
    // The scope is restored only inside this block, because only there has it been changed. A
    // failure in the chain leaves the answer false, and then no links are written.
    if (PREF_initialize() == 0 && PREF_ask_search_scope(&scope) == 0 && PREF_set_search_scope(kPreferenceScope) == 0) {
        int count = 0;
        has = PREF_ask_value_count("WEB_default_site_server", &count) == 0 && count > 0;
        (void)PREF_set_search_scope(scope);
    }
    return has;
}

// One object line: the name (after the item and revision ids for revisions and items) and
// the type name, in columns.
std::string attachment_line(tag_t object) {
    const std::string name = object_name(object);
    // An object whose name cannot be read, or is empty, gets no line, so it is missing from the
    // body without a sign of it.
    if (name.empty()) return {};
    char type[33] = "";
    (void)WSOM_ask_object_type(object, type);
    std::string first = name;
    // The type name is compared exactly, so an object of another type keeps its bare name. For a
    // revision A of item 000123 named Bracket the first column reads 000123/A-Bracket; if one of
    // the ids cannot be had, it falls back to Bracket.
    if (std::strcmp(type, "ItemRevision") == 0) {
        tag_t item = 0;
        char itemId[ITEM_id_size_c + 1] = "";
        char revId[ITEM_rev_id_size_c + 1] = "";
        if (ITEM_ask_item_of_rev(object, &item) == 0 && ITEM_ask_id(item, itemId) == 0 &&
            ITEM_ask_rev_id(object, revId) == 0 && *itemId != '\0' && *revId != '\0')
            first = std::string(itemId) + "/" + revId + "-" + name;
    } else if (std::strcmp(type, "Item") == 0) {
        char itemId[ITEM_id_size_c + 1] = "";
        if (ITEM_ask_id(object, itemId) == 0 && *itemId != '\0') first = std::string(itemId) + "-" + name;
    }
    char line[128] = "";
    // The columns are padded to 32 characters, and a longer text moves the rest to the right.
    // snprintf cuts the line to what fits the buffer, 127 characters, and the line break is lost
    // with the cut.
    std::snprintf(line, sizeof line, "                   %-32s %-32s\n", first.c_str(), type);
    return line;
}

[[maybe_unused]] std::string attachment_lines(EPMTask* root, int type) {
    std::string out;
    if (root == nullptr) return out;
    int n = 0;
    tag_t* objects = nullptr;
    // Attachments that cannot be read give an empty section under their heading; the body is still
    // completed and the mail still goes out.
    if (!EPM__quietly_on_failure([&] { return root->attachedObjects(type, &n, &objects); }).ok()) return out;
    for (int i = 0; i < n; ++i) out += attachment_line(objects[i]);
    SM_free(objects);
    return out;
}

std::string description_or(EPMTask& task, const char* noDescriptionKey) {
    char* description = task.description();
    std::string out = text_of(description);
    SM_free(description);
    return out.empty() ? localised(noDescriptionKey) : out;
}

std::string process_name(EPMTask& task) {
    EPMJob* job = task.parentProcess();
    // A task without a parent process yields an empty name here and a zero tag in process_tag; the
    // callers go on with those values.
    return job != nullptr ? text_of(job->name()) : std::string();
}

tag_t process_tag(EPMTask& task) {
    EPMJob* job = task.parentProcess();
    return job != nullptr ? job->tag() : 0;
}

#if !WF_RELEASE9
std::string notification_body(const mail_attributes_s& record, const std::string& taskName) {
    // The task pointer is not checked, so it must be set in the record first; notify does that
    // right before it calls send_notification_mail.
    EPMTask& task = *record.task;
    std::string body = due_date_line(task);
    body += localised("Process_Name") + " " + process_name(task) + "\n";
    body += localised("Current_Task") + " " + taskName + "\n\n";
    const LinkKinds kinds = ask_notify_link_kinds(record);
    // Links are written only when the site has a server for them. The blank line after this block
    // depends on the request alone, so it appears without a server too.
    if (record.url_given || kinds.rich || kinds.html || kinds.dhtml) {
        if (has_site_server()) {
            body += localised("Instructions_For_Link") + "\n";
            const tag_t process = process_tag(task);
            const struct {
                bool asked;
                const char* key;
                int kind;
            } links[] = {{kinds.rich, "Richdesk_App_Name", ZELK_url_rich_client},
                         {kinds.html, "HTML_App_Name", ZELK_url_plain_web},
                         {kinds.dhtml, "DHTML_App_Name", ZELK_url_dynamic_web}};
            // The links are written in the order of the table, not in the order of the
            // preference's values. An empty url leaves out the label as well.
            for (const auto& link : links) {
                if (!link.asked) continue;
                const std::string url = url_of(process, link.kind);
                if (!url.empty()) body += localised(link.key) + " " + url + "\n";
            }
        }
        body += "\n";
    }
    // The record holds the comment with escaped quotes, so it is turned back here. When the
    // template gave none, send_notification_mail has already put the default comment in its place.
    body += localised("User_Comments") + " " + unescape_quotes(record.comments) + "\n\n";
    body += localised("Task_Desc") + " " + description_or(task, "No_Description") + "\n\n";
    body += localised("Attachment_Title_1") + "\n";
    body += localised("Attachment_Title_2") + "\n";
    // The sections list the attachments of the root task and not those of the notifying task. They
    // are written whether or not the attachment argument was given.
    EPMTask* root = task.rootTask();
    body += "    " + localised("Target_Attachment") + "\n";
    body += attachment_lines(root, kTargetAttachment);
    body += "    " + localised("Reference_Attachment") + "\n";
    body += attachment_lines(root, kReferenceAttachment);
    body += localised("Attachment_Title_3") + "\n";
    return body;
}
#else
// The body ends with the recipients under their underlined heading: the addresses of
// mail that goes outside the suite, else the users' "name (id)" texts of `recipients`
// (user ids). 0, or the first failing user search's code.
int notification_body(const mail_attributes_s& record, const std::string& taskName,
                      const std::vector<std::string>& recipients, const std::string& sender, std::string& body) {
    EPMTask& task = *record.task;
    body.clear();
    // In this release links appear only when the url argument was given; no preference is asked,
    // and the three formats are tried together.
    if (record.url_given) {
        if (has_site_server()) {
            body += "To Review the Job information in detail, Please click on the link associated with your prefered "
                    "Korvane interface :\n";
            const tag_t process = process_tag(task);
            const struct {
                const char* label;
                int kind;
            } links[] = {{"    Richdesk:\n", ZELK_url_rich_client},
                         {"    Liveweb:\n", ZELK_url_dynamic_web},
                         {"    Plainweb:\n", ZELK_url_plain_web}};
            for (const auto& link : links) {
                const std::string url = url_of(process, link.kind);
                if (!url.empty()) body += link.label + url + "\n";
            }
        }
    }
    // Mail that also goes to addresses given as they are reaches people outside the suite.
    body += localised(record.external_mail ? "New_External_Mail" : "New_Mail") + "\n";
    body += localised("From") + " " + sender + "\n";
    body += localised("Task_Name") + " " + taskName + "\n";
    body += localised("Task_Desc") + " " + description_or(task, "No_Description") + "\n";
    body += localised("User_Comments") + " " + text_of(record.comments) + "\n";
    const std::string heading = localised("Distribution_List");
    // The underline comes back as an allocated text, so it is freed once it has been appended. A
    // null is treated as memory running out and ends the body here, without the recipients.
    char* underline = underline_text(heading.c_str());
    if (underline == nullptr) return EPM__out_of_memory();
    body += heading + underline;
    SM_free(underline);
    // These pointers look into the strings of `recipients`, which must stay unchanged until
    // write_mail_recipients has returned.
    std::vector<const char*> texts;
    for (const std::string& recipient : recipients) texts.push_back(recipient.c_str());
    return write_mail_recipients(body, static_cast<int>(texts.size()), texts.data(), record);
}

// The user ids of the recipients; a user whose id cannot be read is left out.
std::vector<std::string> recipient_user_ids(const notify_tag_list_s* recipients) {
    // The result can be shorter than the recipient list, so its positions do not match the tags.
    std::vector<std::string> ids;
    for (int i = 0; i < recipients->count; ++i) {
        char* id = nullptr;
        if (EPM__quietly_on_failure([&] { return SA_ask_user_identifier(recipients->tags[i], &id); }) == 0 &&
            id != nullptr)
            ids.push_back(id);
        SM_free(id);
    }
    return ids;
}

// A recipient's line in the audit record: the address of mail that goes outside the
// suite, else the user's "name (id)" text; empty when there is none.
std::string audit_recipient_text(tag_t user, const mail_attributes_s& record) {
    if (record.external_mail) return user_address(user);
    char* id = nullptr;
    if (SA_ask_user_identifier(user, &id) != 0 || id == nullptr) {
        SM_free(id);
        return {};
    }
    char* text = nullptr;
    (void)user_name_and_id(id, &text);
    SM_free(id);
    std::string out = text_of(text);
    SM_free(text);
    return out;
}
#endif

// A new file in the platform's file directory holding `text`: its path, and whether it
// could be written (the path is given also when it could not).
std::string write_new_file(const char* base, const std::string& text, bool* written) {
    *written = false;
    // An empty path means that no file name could be made. Callers test for it before they list
    // the file for deletion, and they judge success by `written` and not by the path.
    char* name = nullptr;
    if (EPM__quietly_on_failure([&] { return USER_new_file_name(base, "TEXT", "dat", 1, &name); }) != 0 ||
        name == nullptr)
        return {};
    const std::string path = platform::tempfile::dir() + "/" + name;
    SM_free(name);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return path;
    // A buffered write may fail only when the file is closed, so both results count. The close
    // stands first in the condition below so that it also happens after a short write.
    const bool complete = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    *written = std::fclose(file) == 0 && complete;
    return path;
}

// The sender's address: the login user's person's mail address (the person's "PA9" in
// the earlier release); empty when it cannot be had. Leaves nothing on the stack.
std::string sender_address() {
    EPMDroppedErrors dropped;
    char* name = nullptr;
    tag_t user = 0;
    // Each step needs the one before it: the login user, that user's person, then the person's
    // address. The first failure gives an empty sender, and the mail commands then go without the
    // -user option.
    if (POM_get_user(&name, &user) != 0) return {};
    SM_free(name);
    tag_t person = 0;
    if (SA_ask_user_person(user, &person) != 0) return {};
    char* address = nullptr;
#if WF_RELEASE9
    const int code = SA_ask_person_attribute(person, "PA9", &address);
#else
    const int code = SA_ask_person_email_address(person, &address);
#endif
    std::string out = code == 0 ? text_of(address) : std::string();
    SM_free(address);
    return out;
}

// The server and charset options, read under one protection mark: preference failures
// leave nothing on the error stack.
std::vector<std::string> server_options() {
    std::vector<std::string> options;
    const EPMDroppedErrors dropped;
    std::string server;
    // Without a server preference the option is left out of the command. The charset option is
    // added in each case, as -charset=ISO-8859-1 when the site gives none.
    if (first_preference_value("Mail_server_name", server)) {
        if (server == kPlaceholderServer)
            ERROR_note(__FILE__, __LINE__, "Please set your Mail_server_name preference in your site preference file");
        options.push_back("-server=" + server);
    }
    std::string charset;
    if (!first_preference_value("Mail_server_charset", charset)) charset = kDefaultCharset;
    options.push_back("-charset=" + charset);
    return options;
}

// Runs one mail command and deletes the files it was given once the run is over, also
// when the run is dropped because the action rolled back.
struct MailRun {
    MailRun() = default;
    // A copy would delete the same files from its own destructor, possibly before the mailer had
    // read them. The run is therefore shared through one pointer.
    MailRun(const MailRun&) = delete;
    MailRun& operator=(const MailRun&) = delete;
    ~MailRun() { removeFiles(); }

    void removeFiles() {
        for (const std::string& path : files) (void)SS_delete(path.c_str(), 2);
        // Emptying the list makes a second call harmless: run() removes the files after the
        // commands, and the destructor calls this again later.
        files.clear();
    }
    void run() {
        // The commands run one after another, and a failed one does not keep the rest from
        // running. The files are removed only after the last, since several commands may name the
        // same body file.
        for (const std::vector<std::string>& argv : commands) {
            const int status = platform::process::run(argv);
            // Nothing waits for the mail: a mail server that is down must not stop the
            // action, so the status is only noted.
            if (status != 0) ZELK_write_syslog("notify: the mail command %s ended with status %d\n", argv[0].c_str(), status);
        }
        removeFiles();
    }

    // One argument vector per command, with the program as its first element. run() reads that
    // element for its log line, so a vector must not be empty.
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> files;
};

void run_after_commit(std::shared_ptr<MailRun> mail) {
    // The callback holds the shared pointer and so keeps the files in place until the commit. If
    // the callback is discarded instead, the last pointer goes with it and the destructor deletes
    // the files without sending anything.
    platform::store::after_commit([mail] { mail->run(); });
}

}  // namespace

// ---- shared routines ----

void free_string_list(int count, char** texts) {
    // For arrays whose texts were allocated one by one. The block that PREF_ask_char_values
    // returns must not be passed here, because its texts are not separate allocations.
    if (texts == nullptr) return;
    for (int i = 0; i < count; ++i) SM_free(texts[i]);
    SM_free(texts);
}

int parse_notify_arguments(EPM_action_message_s message, notify_tag_list_s* recipients, counted_list_s* addresses,
                           mail_attributes_s* record) {
    const Failure failed(EPM__error_depth());
    *record = mail_attributes_s{};
    // The record was just reset without freeing what it held, so a caller must not pass one that
    // still owns texts. The reading points to the caller's lists, which are added to and not
    // cleared.
    Reading reading;
    reading.task = message.task;
    reading.recipients = recipients;
    reading.addresses = addresses;
    reading.record = record;
    const ZELK_argument_list_s* arguments = message.arguments;
    const int count = arguments != nullptr ? arguments->count : 0;
    int result = 0;
    if (count > 0) {
        // The parser serves the recipient values; a failed set-up is not the handler's.
        {
            const EPMDroppedErrors dropped;
            (void)EPM_setup_parser(message.task);
        }
#if !WF_RELEASE9
        int scope = 0;
        // The separator has to be known before the first argument is read. A failure in this
        // set-up leaves `result` set, and the argument loop below is then skipped.
        if ((result = PREF_initialize()) == 0 && (result = PREF_ask_search_scope(&scope)) == 0 &&
            (result = PREF_set_search_scope(kPreferenceScope)) == 0) {
            // A preference the site never defined has no value: the default separator.
            int values = 0;
            bool defined = false;
            {
                // Only the question whether the preference exists is asked under this mark. Once
                // it is known to have a value, a failure to read that value counts and stays in
                // `result`.
                EPMDroppedErrors undefined;
                defined = PREF_ask_value_count(kSeparatorPreference, &values) == 0;
            }
            if (defined && values > 0) {
                char* separator = nullptr;
                if ((result = PREF_ask_char_value(kSeparatorPreference, 0, &separator)) == 0 && separator != nullptr &&
                    *separator != '\0')
                    reading.separator = separator;
                SM_free(separator);
            }
            (void)PREF_set_search_scope(scope);
        }
#endif
    }
    // The first argument that fails ends the reading, and the arguments after it are not looked
    // at.
    for (int i = 0; result == 0 && i < count; ++i) {
        const char* text = arguments->entries[i].text != nullptr ? arguments->entries[i].text : "";
        const bool logWord = std::strcmp(text, "log") == 0;
        // Three shapes are told apart: the bare word "log", an option that starts with "-", and
        // anything else, which is taken as the name of a user, group or distribution list.
        if (text[0] != '-' && !logWord) {
            result = add_named_recipients(text, recipients, failed);
            // A bare name asks for the targets to be sent but leaves setting_count alone. With
            // nothing but bare names the count stays 0, so notify sends the internal envelope and
            // no e-mail.
            if (result == 0) record->has_recipients = record->attach_targets = record->list_expanded = true;
            continue;
        }
        std::string name = "log";
        char* value = nullptr;
        if (!logWord) {
            char* splitName = nullptr;
            if ((result = ITK_ask_argument_named_value(text, &splitName, &value)) != 0) break;
            name = text_of(splitName);
            SM_free(splitName);
        }
        const epm_itk::SmFree freeValue(value);
        const char* used = value;
        // For url a missing value has a meaning of its own, so it is neither noted nor replaced.
        // The word "log" has no value either and passes through here; its branch below does not
        // use the text.
        if (used == nullptr && name != "url") {
            ZELK_write_syslog("File %s; Line # %d; given null value for %s", __FILE__, __LINE__, name.c_str());
            used = kBadValue;
        }
        if (name == "subject" || name == "comments") {
#if WF_RELEASE9
            const std::string kept = text_of(used);
#else
            const std::string kept = escape_quotes(text_of(used));
#endif
            // A second subject or comment replaces the first, whose text is freed. The setting is
            // counted each time, but later steps ask only whether the count is zero.
            set_record_text(name == "subject" ? record->subject : record->comments, kept);
            ++record->setting_count;
        } else if (name == "recipient") {
            // The count is not raised here: read_recipient_argument counts each token itself, and
            // a pool token that was set aside is not counted.
            result = read_recipient_argument(reading, used);
        } else if (name == "log") {
            record->log_notification = true;
            ++record->setting_count;
        } else if (name == "attachment") {
            read_attachment_argument(reading, used);
            ++record->setting_count;
        } else if (name == "url") {
            read_url_argument(*record, value);
            ++record->setting_count;
        } else {
            result = kUnknownArgument;
        }
    }
    // The token set aside during the reading is resolved only now, so its recipients come after
    // those of the arguments.
    if (reading.poolHeld) result = add_token_recipients(message.task, reading.heldPool.c_str(), recipients);
#if WF_RELEASE9
    // Whether any plain address was given is known only after the last argument. The flag decides
    // if the mail and the audit line name recipients by address or by user.
    record->external_mail = addresses->count > 0;
#endif
    // This answer takes the place of an earlier one. An unknown argument that comes before any
    // recipient ends the loop, and the caller then sees kNoRecipient and not kUnknownArgument.
    if (!record->has_recipients) result = kNoRecipient;
    // The pools' recipients are added to a successful reading only, so they cannot stand in for a
    // missing recipient argument.
    if (result == 0) result = add_pool_recipients_by_preference(message.task, recipients);
    return result;
}

int send_notifications(const char* subject, const char* text, int objectCount, const tag_t* objects,
                       const notify_tag_list_s* recipients, mail_attributes_s record) {
    const Failure failed(EPM__error_depth());
    Envelope* envelope = nullptr;
    if (!Envelope::createInstance(subject, text, &envelope).ok() || envelope == nullptr) return failed();
    // Both ways out below need the tag, to delete the envelope once it is sent or to unload it
    // when it is not.
    const tag_t envelopeTag = envelope->tag();
    int result = 0;
    for (int i = 0; result == 0 && i < objectCount; ++i) {
        // insert answers with a position and not a status; -1 is its failure. The first object
        // that cannot be inserted ends the building of the envelope.
        if (envelope->insert(objects[i], 0, kInsertAtEnd) == -1) result = failed();
    }
    for (int i = 0; result == 0 && i < recipients->count; ++i) {
        // A zero tag stands for no object and is skipped before the load is tried.
        if (recipients->tags[i] == 0) continue;
        POMObject* receiver = nullptr;
        // A recipient that cannot be loaded is passed over, and only what its load stored
        // goes with it.
        if (!EPM__quietly_on_failure([&] { return Tag(recipients->tags[i]).object(&receiver); }).ok()) continue;
        if (!envelope->addReceiver(receiver, false).ok()) result = failed();
    }
    const Set* receivers = result == 0 ? envelope->receivers() : nullptr;
    // An envelope without receivers is not sent, and that is no error: it is unloaded below and
    // the answer is 0. This happens when the recipients were all plain addresses or none could be
    // loaded.
    if (result == 0 && receivers != nullptr && receivers->size() > 0) {
        // The argument is true only for a count of 0, that is for a notification made of bare
        // names; any counted option turns it to false.
        if (!envelope->send(record.setting_count < 1).ok()) {
            result = failed();
        } else {
            (void)AOM_delete(envelopeTag);
            return 0;
        }
    }
    (void)AOM_unload(envelopeTag);
    return result;
}

int send_notification_mail(const char* taskName, notify_tag_list_s* recipients, const counted_list_s* addresses,
                           mail_attributes_s* record) {
    // The pointer is not checked: the caller has to set record->task first. The function also
    // changes the caller's record, whose subject and comments hold the final texts afterwards.
    EPMTask& task = *record->task;
    const std::string process = process_name(task);
    std::string subject;
#if WF_RELEASE9
    // With the task Review and the subject Parts ready this gives [Review] Parts ready; without a
    // subject it is just Review.
    subject = record->subject != nullptr ? "[" + std::string(taskName) + "] " + record->subject : std::string(taskName);
#else
    if (record->subject != nullptr) {
        // With the subject Parts ready, the process P-100 and the task Review this gives Parts
        // ready: P-100 (Review).
        subject = std::string(record->subject) + ": " + process + " (" + taskName + ")";
    } else {
        subject = localised("Default_Mail_Subject") + process + " (" + taskName + ")";
    }
#endif
    // The finished subject goes back into the record, so the audit record written later shows what
    // was mailed. A second call with the same record would wrap the subject once more.
    set_record_text(record->subject, subject);
    if (record->comments == nullptr) {
        // The application's name is added to the key to pick its own default text. When the
        // variable is not set, the key is plain No_Comment.
        const char* application = ZELK_getenv("ZELK_APPLICATION");
        set_record_text(record->comments, localised((std::string("No_Comment") + text_of(application)).c_str()));
    }

    (void)EPM_remove_duplicate_tags(&recipients->count, &recipients->tags);
    // The mail's own list: the addresses given directly, then the users' addresses. The
    // handler's list keeps only the former.
    std::vector<char*> mailList;
    for (int i = 0; i < addresses->count; ++i) mailList.push_back(addresses->texts[i]);
    std::vector<std::string> userAddresses;
    for (int i = 0; i < recipients->count; ++i) {
        const std::string address = user_address(recipients->tags[i]);
        if (!address.empty()) userAddresses.push_back(address);
    }
    // The pointers are taken in a loop of their own, after userAddresses is complete. Taken while
    // it was still growing, they could be left dangling when the vector moved its strings.
    for (std::string& address : userAddresses) mailList.push_back(address.data());
    int distinctCount = 0;
    char** distinct = nullptr;
    (void)EPM_remove_duplicate_strings(static_cast<int>(mailList.size()), mailList.data(), &distinctCount, &distinct);
    // The distinct texts are copied before the allocated list is freed. An address given directly
    // that also belongs to a user gets one mail.
    std::vector<std::string> distinctAddresses;
    for (int i = 0; i < distinctCount; ++i) {
        if (distinct[i] != nullptr) distinctAddresses.push_back(distinct[i]);
    }
    free_string_list(distinctCount, distinct);

    const std::string sender = sender_address();
    const std::string mailSubject = unescape_quotes(record->subject);
    auto mail = std::make_shared<MailRun>();
    int result = 0;
#if WF_RELEASE9
    std::string body;
    // The heading's list follows the kind of mail: addresses when plain addresses were given,
    // otherwise user ids that are turned into names. The commands below are built from the
    // addresses in both cases.
    result = notification_body(*record, taskName,
                               record->external_mail ? distinctAddresses : recipient_user_ids(recipients), sender, body);
    bool bodyWritten = false;
    // The file is written now, while the mailer reads it only after the commit. MailRun takes over
    // its deletion, so nothing here may remove it earlier.
    const std::string bodyPath = write_new_file("cr_notify_dset", body, &bodyWritten);
    // The code of a failed body is kept; a failed write is reported only when nothing went wrong
    // before it.
    if (!bodyWritten && result == 0) result = kFileNotOpened;
    if (!bodyPath.empty()) mail->files.push_back(bodyPath);
    const std::vector<std::string> options = server_options();
    // One command per address, all naming the same body file. Without any address there are no
    // commands, and the run then merely deletes the file.
    for (const std::string& address : distinctAddresses) {
        std::vector<std::string> argv = {"%ZELK_BIN%\\zelk_mail_smtp", "-to=" + address, "-subject=" + mailSubject};
        if (!sender.empty()) argv.push_back("-user=" + sender);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("-body=" + bodyPath);
        mail->commands.push_back(std::move(argv));
    }
#else
    // A body that cannot be written still names its file to the mailer, which runs as
    // usual; an address list that cannot be written is left out of the command.
    bool bodyWritten = false;
    const std::string bodyPath = write_new_file("cr_notify_dset", notification_body(*record, taskName), &bodyWritten);
    if (!bodyWritten) result = kFileNotOpened;
    if (!bodyPath.empty()) mail->files.push_back(bodyPath);
    std::string listText;
    // One address per line. The mailer gets the list as a file, so a single command serves all
    // recipients here.
    for (const std::string& address : distinctAddresses) listText += address + "\n";
    bool listWritten = false;
    const std::string listPath = write_new_file("to_email_addresses", listText, &listWritten);
    if (!listPath.empty()) mail->files.push_back(listPath);
    std::vector<std::string> argv = {"%ZELK_BIN%\\vz_mail_smtp"};
    // An empty list is no error, unlike one that could not be written. In both cases the option is
    // left out and the command is still queued.
    if (!listWritten) {
        result = kFileNotOpened;
    } else if (!distinctAddresses.empty()) {
        argv.push_back("-to_list_file=" + listPath);
    }
    argv.push_back("-subject=" + mailSubject);
    if (!sender.empty()) argv.push_back("-user=" + sender);
    const std::vector<std::string> options = server_options();
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-body=" + bodyPath);
    mail->commands.push_back(std::move(argv));
#endif
    // The run is registered even when `result` already holds a code. Whether it is carried out
    // depends on the commit and not on this function's answer.
    run_after_commit(std::move(mail));
    return result;
}

void write_notify_audit_record(EPM_action_message_s message, mail_attributes_s record, int recipientCount,
                               const tag_t* recipients) {
    // The record is written on a best-effort basis: each failure below returns quietly, its errors
    // are dropped, and the caller hears nothing of it.
    const EPMDroppedErrors dropped;
    EPMTask* task = nullptr;
    if (!epm_itk::load_as(message.task, task).ok()) return;
    tag_t jobTag = 0;
    if (EPM_ask_job(message.task, &jobTag) != 0) return;
    EPMJob* job = nullptr;
    if (!epm_itk::load_as(jobTag, job).ok()) return;
    const std::string label = localised("k_audit_distribution_list_str");
    std::string distribution;
    for (int i = 0; i < recipientCount; ++i) {
#if WF_RELEASE9
        const std::string address = audit_recipient_text(recipients[i], record);
#else
        const std::string address = user_address(recipients[i]);
#endif
        if (address.empty()) continue;
        // The label stands before the first address only; later ones are indented by its length
        // plus the space. With a label of 5 characters the following lines start with 6 blanks.
        // The test is on the text so far and not on `i`, so a skipped first recipient does not
        // lose the label.
        distribution += distribution.empty() ? label + " " + address + "\n"
                                             : std::string(label.size() + 1, ' ') + address + "\n";
    }
    const std::string comment =
        localised("k_audit_task_description_str") + " " + description_or(*task, "k_audit_no_description_str") + "\n" +
        localised("k_audit_user_comments_str") + " " + unescape_quotes(record.comments) + "\n" +
        localised("k_audit_attachments_str") + " " +
        localised(record.attach_targets ? "k_audit_attachments_yes_str" : "k_audit_attachments_no_str") + "\n" +
        localised("k_audit_email_subject_str") + " " + unescape_quotes(record.subject) + "\n" + distribution;
    // Only the subject and the comments are kept escaped in the record, so they alone are
    // unescaped for this text; the task's name and description are used as read.
    std::string name = task_name(message.task);
    (void)job->addAuditInfo(kNotifyAuditAction, name.data(), comment.c_str(), nullptr);
}

int add_group_member_user(tag_t member, notify_tag_list_s* recipients) {
    tag_t user = 0;
    // A failed lookup and a member without a user are answered with the same code, so callers
    // cannot tell them apart.
    if (SA_ask_groupmember_user(member, &user) != 0 || user == 0) return kUserNotFound;
    return add_tag(recipients, user);
}

int add_group_name_recipients(const char* name, notify_tag_list_s* recipients) {
    int n = 0;
    tag_t* groups = nullptr;
    if (const int code = POM_find_h_groups(name, 0, &n, &groups)) return code;
    const epm_itk::SmFree release(groups);
    int result = 0;
    // All groups of the name are tried, and the answer is that of the last one.
    // add_role_name_recipients differs in this: it stops at the first member that fails.
    for (int i = 0; i < n; ++i) result = add_group_members(groups[i], recipients);
    return result;
}

int add_role_name_recipients(const char* name, notify_tag_list_s* recipients) {
    int n = 0;
    tag_t* members = nullptr;
    if (const int code = SA_find_groupmember_by_rolename(name, nullptr, nullptr, &n, &members)) return code;
    const epm_itk::SmFree release(members);
    for (int i = 0; i < n; ++i) {
        if (const int code = add_group_member_user(members[i], recipients)) return code;
    }
    return 0;
}

int record_notification(EPM_action_message_s message, EPMTask& task, const mail_attributes_s& record,
                        const notify_tag_list_s* recipients, const counted_list_s* addresses) {
    bool auditOn = false;
    {
        const EPMDroppedErrors dropped;
        // When the setting cannot be read, the site audit counts as off, and the record is written
        // directly.
        if (AUDIT__is_site_audit_enable(&auditOn) != 0) auditOn = false;
    }
    if (!auditOn) {
        write_notify_audit_record(message, record, recipients->count, recipients->tags);
    } else {
        // The task gets the record and the addresses before the event is posted and loses them
        // right after. Both are shallow copies, so they are valid only while the caller's
        // NotifyRun lives.
        task.setMailAttributes(record);
        task.setRecipients(*addresses);
    }
    // The event is posted in both cases, and its code is the answer. It is kept in a variable so
    // that the task's copies are cleared also when the posting fails.
    const int result = ZELKEVENTMGR_post_event(message.task, "__Notify");
    if (auditOn) {
        // The copies point at texts the caller frees: the task keeps an empty record.
        task.setMailAttributes(mail_attributes_s{});
        task.setRecipients(counted_list_s{0, nullptr});
    }
    return result;
}

NotifyRun::~NotifyRun() {
    // This is the one owner of the texts, tags and addresses gathered by a run. The record is also
    // passed by value and set on the task, and those copies share its pointers, so they must not
    // free them.
    SM_free(record.subject);
    SM_free(record.comments);
    SM_free(recipients.tags);
    free_string_list(addresses.count, addresses.texts);
}

// ---- the handler ----

namespace {

int notify(const EPM_action_message_s& message, const Failure& failed) {
    EPMTask* task = nullptr;
    if (!epm_itk::load_as(message.task, task).ok()) return failed();
    if (message.arguments == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, kNoArgumentList);
    NotifyRun run;
    // `run` is filled step by step and frees what it holds on each way out, including this one,
    // where the reading stopped halfway.
    if (const int code = parse_notify_arguments(message, &run.recipients, &run.addresses, &run.record)) return code;
    mail_attributes_s& record = run.record;
    const std::string name = task_name(message.task);
    char* rawDescription = task->description();
    const std::string description = text_of(rawDescription);
    SM_free(rawDescription);

    int result = 0;
    if (record.attach_targets || record.attach_process || record.attach_references) {
        // The objects are split over two envelopes: targets and the process itself go into the
        // first, references into the second. With all three asked for, each recipient gets both.
        std::vector<tag_t> first;
        std::vector<tag_t> second;
        EPMTask* root = task->rootTask();
        int n = 0;
        int* types = nullptr;
        tag_t* objects = nullptr;
        if (root == nullptr || !root->attachedObjects(&n, &types, &objects).ok()) {
            result = failed();
        } else {
            for (int i = 0; i < n; ++i) {
                POMObject* object = nullptr;
                // The load only checks that the object can be had. One that fails lets the loop
                // finish but leaves `result` set, so neither envelope is sent, and no mail either.
                if (!Tag(objects[i]).object(&object).ok()) {
                    result = failed();
                    continue;
                }
                // types and objects run in parallel, one type for each object. Attachments of
                // other types are loaded as well but go into neither list.
                if (types[i] == kTargetAttachment && record.attach_targets) first.push_back(objects[i]);
                if (types[i] == kReferenceAttachment && record.attach_references) second.push_back(objects[i]);
            }
            if (record.attach_process) {
                const tag_t process = process_tag(*task);
                if (process != 0) first.push_back(process);
            }
        }
        SM_free(types);
        SM_free(objects);
        // The flags decide, not the number of objects found. A notification that asks for targets
        // on a process without any still sends an envelope, with the task's name and description.
        if (result == 0 && (record.attach_targets || record.attach_process)) {
            result = send_notifications(name.c_str(), description.c_str(), static_cast<int>(first.size()),
                                        first.data(), &run.recipients, record);
        }
        if (result == 0 && record.attach_references) {
            result = send_notifications(name.c_str(), description.c_str(), static_cast<int>(second.size()),
                                        second.data(), &run.recipients, record);
        }
    }
    // A count of 0 means the arguments were bare names only, for which the envelope is the whole
    // notification. A failure in the envelopes keeps the mail from being prepared.
    if (result == 0 && record.setting_count != 0) {
        // send_notification_mail and the body builders read the task through the record, so it has
        // to be set before the call.
        record.task = task;
        result = send_notification_mail(name.c_str(), &run.recipients, &run.addresses, &record);
    }
    // The log comes last because the mail step completes the subject and comments it records.
    // After a failure nothing is logged.
    if (record.log_notification && result == 0)
        result = record_notification(message, *task, record, &run.recipients, &run.addresses);
    return result;
}

}  // namespace

int EPM_notify(EPM_action_message_s message) {
    // The work is done in notify; run_handler supplies the Failure that notify uses to turn a
    // failed object call into the code it returns.
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) { return notify(message, failed); });
}
