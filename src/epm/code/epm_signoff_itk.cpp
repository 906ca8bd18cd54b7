// The exported functions over signoffs: creation (for a profile, ad hoc), the performer,
// who may act on a signoff, duplicate reviewers, the comparison of reviewers with signoff
// profiles and with reviewer type texts, the groups a group name stands for, the open
// profile slots, the running step of a review level, delegation
// with its record and the notice to a new assignee; and the two task enquiries they rest
// on (state and sub-tasks).

#include "epm/include/epm_signoff_itk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_site_audit.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

constexpr int kSiteScope = 4;

// Whom a signoff is for: a group member or a resource pool.
struct Assignee {
    GroupMember* member = nullptr;
    ResourcePool* pool = nullptr;
    POMObject* object() const { return member != nullptr ? static_cast<POMObject*>(member) : pool; }
};

// The group member or resource pool of a tag: 0, the store's code for a tag that loads
// nothing, or `neither` (stored) for an object of another class.
int find_assignee(tag_t tag, const Failure& failed, Assignee& out, int neither = EPM_invalid_argument) {
    out = {};
    // Pools load through their own class only once it is set up.
    (void)ResourcePool::initializeClass();
    POMObject* object = nullptr;
    if (!epm_itk::load_any(tag, object).ok()) return failed();
    out.member = dynamic_cast<GroupMember*>(object);
    if (out.member == nullptr) out.pool = dynamic_cast<ResourcePool*>(object);
    if (out.object() != nullptr) return 0;
    return ERROR_store(ERROR_SEVERITY_ERROR, neither);
}

// Whether the tag is a resource pool: 0 with *pool, or the store's code (stored).
int pool_test(tag_t tag, bool* pool) { return EPM__is_instance_of(tag, ResourcePool::kClassName, pool); }

// The site's text setting in `value`, or an empty text when it has none: 0, or the
// store's code (stored) when the store failed to read it. The caller's search scope is
// put back.
int site_text(const char* name, std::string& value) {
    const EPMDroppedErrors dropped;
    value.clear();
    const int scope = Preferences::searchScope();
    if (Preferences::searchScope(kSiteScope).ok()) {
        if (const char* text = Preferences::valueOf(name, 0)) value = text;
        (void)Preferences::searchScope(scope);
    }
    return dropped.storeFailure();
}

// The role and group of a reviewer: of the pool, or of the group member. 0 or the code.
int reviewer_role_group(tag_t reviewer, tag_t& role, tag_t& group) {
    role = 0;
    group = 0;
    bool pool = false;
    if (const int code = pool_test(reviewer, &pool)) return code;
    if (pool) {
        int kind = 0;
        char* roleName = nullptr;
        char* groupName = nullptr;
        const int code = ResourcePool_ask_role_group(reviewer, &kind, &role, &group, &roleName, &groupName);
        SM_free(roleName);
        SM_free(groupName);
        return code;
    }
    if (const int code = SA_ask_groupmember_role(reviewer, &role)) return code;
    return SA_ask_groupmember_group(reviewer, &group);
}

// The role and group names of a reviewer (those a pool's kind carries, or the names of
// the member's role, none: "", and group) and its group. 0 or the code.
int reviewer_names(tag_t reviewer, std::string& role, std::string& group, tag_t& groupTag) {
    role.clear();
    group.clear();
    groupTag = 0;
    bool pool = false;
    if (const int code = pool_test(reviewer, &pool)) return code;
    if (pool) {
        int kind = 0;
        tag_t roleTag = 0;
        char* roleName = nullptr;
        char* groupName = nullptr;
        const int code = ResourcePool_ask_role_group(reviewer, &kind, &roleTag, &groupTag, &roleName, &groupName);
        if (roleName != nullptr) role = roleName;
        if (groupName != nullptr) group = groupName;
        SM_free(roleName);
        SM_free(groupName);
        return code;
    }
    tag_t roleTag = 0;
    char name[SA_name_size_c + 1] = "";
    if (const int code = SA_ask_groupmember_role(reviewer, &roleTag)) return code;
    if (roleTag != 0) {
        if (const int code = SA_ask_role_name(roleTag, name)) return code;
        role = name;
    }
    if (const int code = SA_ask_groupmember_group(reviewer, &groupTag)) return code;
    if (const int code = SA_ask_group_name(groupTag, name)) return code;
    group = name;
    return 0;
}

// The site's choice whether reviewer role names compare without regard to case, read at
// scope 0 (none set: no): 0, or the store's code (stored) when the store failed to read
// it.
int ignore_case_on_search(bool* ignore) {
    const EPMDroppedErrors dropped;
    int value = 0;
    const int scope = Preferences::searchScope();
    if (Preferences::searchScope(0).ok()) {
        if (PREF_ask_int_value("ZELK_ignore_case_on_search", 0, &value) != 0) value = 0;
        (void)Preferences::searchScope(scope);
    }
    *ignore = value != 0;
    return dropped.storeFailure();
}

// Whether `group` is one of the groups named `name` or, with `subGroups`, below one of
// them: 0 with *hit, or the code of the lookup that failed (stored).
int group_is_ok(tag_t group, const char* name, bool subGroups, bool* hit) {
    *hit = false;
    int n = 0;
    tag_t* named = nullptr;
    if (const int code = POM_find_h_groups(name, 0, &n, &named)) return code;
    const epm_itk::SmFree releaseNamed(named);
    for (int i = 0; !*hit && i < n; ++i) {
        if (!subGroups) {
            *hit = named[i] == group;
            continue;
        }
        int m = 0;
        tag_t* below = nullptr;
        if (const int code = POM_find_h_groups(nullptr, named[i], &m, &below)) return code;
        for (int j = 0; !*hit && j < m; ++j) *hit = below[j] == group;
        SM_free(below);
    }
    return 0;
}

bool same_role(const std::string& reviewer, const std::string& wanted, bool ignoreCase) {
    if (reviewer == wanted) return true;
    if (!ignoreCase) return false;
    std::string a = reviewer;
    std::string b = wanted;
    STRNG_to_upper(a.data());
    STRNG_to_upper(b.data());
    return a == b;
}


// The signoff of a tag, or null (the store's code on the stack).
Signoff* signoff_of(tag_t tag) {
    POMObject* object = nullptr;
    return Tag(tag).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object) : nullptr;
}

// The profile slots of a select-signoff task's template: each profile as often as it
// asks for signoffs. 0 or the failure code.
int template_slots(EPMTask& select, const Failure& failed, std::vector<tag_t>& slots) {
    slots.clear();
    EPMTaskTemplate* source = nullptr;
    if (!select.getTaskTemplate(source).ok() || source == nullptr) return failed();
    int n = 0;
    tag_t* profiles = nullptr;
    if (!source->getAllSignoffProfiles(&n, &profiles).ok()) return failed();
    const epm_itk::SmFree releaseProfiles(profiles);
    int m = 0;
    tag_t* found = nullptr;
    if (const int code = EPM_ask_roles_from_profiles(n, profiles, &m, &found)) return failed(code);
    slots.assign(found, found + m);
    SM_free(found);
    return 0;
}

// ---- the notice to a new assignee ----

constexpr const char* kRecipientArgument = "-recipient=";
constexpr const char* kCrNotifyHandler = "CR-notify";
constexpr const char* kNotifyHandler = "notify";

// Whom a notice about a pool goes to; not decided while the handler's arguments and the
// site leave it open.
enum PoolRecipients { kPoolNotDecided = -1, kPoolNobody = 0, kPoolAllUsers = 1, kPoolSubscribers = 2 };

bool contains(const std::string& text, const char* keyword) { return text.find(keyword) != std::string::npos; }

// The site's choice of who hears of a pool's work: "all", "subscribed", "none"; no value
// means the subscribers, anything else leaves it open. 0 or the reader's code.
int pool_recipients_by_site(PoolRecipients& mode) {
    char* value = nullptr;
    if (const int code = ask_resource_pool_preference(&value)) return code;
    const bool unset = value == nullptr;
    const std::string text = unset ? "" : value;
    SM_free(value);
    if (unset || text == "subscribed")
        mode = kPoolSubscribers;
    else if (text == "all")
        mode = kPoolAllUsers;
    else if (text == "none")
        mode = kPoolNobody;
    return 0;
}

// One argument of a notification handler, split into name and value, the value also with
// its keywords substituted.
struct NoticeArgument {
    std::string name;
    std::string raw;
    std::string value;
};

int read_notice_argument(const std::string& text, NoticeArgument& out) {
    char* name = nullptr;
    char* raw = nullptr;
    char* value = nullptr;
    int code = ITK_ask_argument_named_value(text.c_str(), &name, &raw);
    if (code == 0) code = EPM_substitute_keyword(raw, &value);
    out.name = name != nullptr ? name : "";
    out.raw = raw != nullptr ? raw : "";
    out.value = value != nullptr ? value : "";
    SM_free(name);
    SM_free(raw);
    SM_free(value);
    return code;
}

// Whether a recipient value names the new assignee through the keyword, directly or
// through a data token of the site's. 33020 from the site's exit (a token it does not
// know) is no failure for a pool, whose recipients its tokens decide. 0 or the code.
int names_assignee(const std::string& value, const char* keyword, bool isPool, bool& named) {
    named = contains(value, keyword);
    if (named) return 0;
    char* type = nullptr;
    char* data = nullptr;
    const int depth = EPM__error_depth();
    const int code = EPM__ask_data_type_and_value(value.c_str(), &type, &data);
    if (code == 0 && data != nullptr) named = contains(data, keyword);
    SM_free(type);
    SM_free(data);
    if (code == EPM_unknown_data_token && isPool) {
        if (EPM__error_depth() > depth) ERROR_store_forget_last_error(EPM_unknown_data_token);
        return 0;
    }
    return code;
}

// The users a concerned handler tells: the pool's (all or subscribers), the assignee
// user, or nobody. 0 or the failure code.
int notice_recipients(tag_t assignee, PoolRecipients mode, const Failure& failed, std::vector<tag_t>& users) {
    users.clear();
    if (mode == kPoolNotDecided) {
        users.push_back(assignee);
        return 0;
    }
    if (mode == kPoolNobody) return 0;
    int n = 0;
    tag_t* found = nullptr;
    const int code = ask_users_by_resource_pool_tag(assignee, &n, &found, mode == kPoolSubscribers);
    if (found != nullptr) users.assign(found, found + n);
    SM_free(found);
    return code != 0 ? failed(code) : 0;
}

// Runs one notification handler once more for the new assignee when its arguments say
// that the assignee is among its recipients; `sent` when the handler ran and succeeded.
// 0 or the failure code (33032, not stored, for a handler without arguments).
int notify_delegate(bool reviewerNotice, bool crNotify, tag_t taskTag, tag_t handlerTag, tag_t assignee,
                    const Failure& failed, bool& sent) {
    sent = false;
    bool isPool = false;
    if (const int code = pool_test(assignee, &isPool)) return failed(code);
    bool isUser = false;
    if (const int code = isPool ? 0 : EPM__is_instance_of(assignee, "User", &isUser)) return failed(code);
    if (!isPool && !isUser) return failed();
    EPMHandler* handler = nullptr;
    if (!epm_itk::load_as(handlerTag, handler).ok()) return failed();
    int argc = 0;
    char** argv = nullptr;
    if (!handler->getArguments(argc, argv).ok()) return failed();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
        SM_free(argv[i]);
    }
    SM_free(argv);
    if (arguments.empty()) return EPM_notify_handler_without_arguments;
    // The parser set-up answers its own codes, 26003 among them unstored.
    if (const int code = EPM_setup_parser(taskTag)) return code;

    // Whether the handler's recipients take in the new assignee, and for a pool whom of
    // the pool they mean.
    const char* keyword = reviewerNotice ? "$REVIEWERS" : "$RESPONSIBLE_PARTY";
    bool concerns = false;
    PoolRecipients mode = kPoolNotDecided;
    for (const std::string& text : arguments) {
        NoticeArgument argument;
        if (const int code = read_notice_argument(text, argument)) return code;
        if (argument.name == "recipient") {
            bool named = false;
            if (const int code = names_assignee(argument.value, keyword, isPool, named)) return failed(code);
            concerns = concerns || named;
            if (isPool && mode == kPoolNotDecided) {
                if (contains(argument.raw, "$RESOURCE_POOL_ALL")) {
                    mode = kPoolAllUsers;
                } else if (contains(argument.raw, "$RESOURCE_POOL_SUBSCRIBED")) {
                    mode = kPoolSubscribers;
                } else if (contains(argument.raw, "$RESOURCE_POOL_NONE")) {
                    mode = kPoolNobody;
                    concerns = false;
                    break;
                }
            }
        } else if (reviewerNotice && argument.name == "report" && argument.value == "review") {
            concerns = true;
        }
    }
    if (isPool && concerns && mode == kPoolNotDecided) {
        if (const int code = pool_recipients_by_site(mode)) return code;
        // A site value that names no choice tells nobody: a pool is no user to be mailed
        // as one.
        if (mode == kPoolNobody || mode == kPoolNotDecided) concerns = false;
    }
    if (!concerns) return 0;

    std::vector<tag_t> recipients;
    if (const int code = notice_recipients(assignee, mode, failed, recipients)) return code;
    if (recipients.empty()) return 0;

    // The handler's own arguments without their recipients, then one per recipient.
    std::vector<std::string> texts;
    for (const std::string& argument : arguments) {
        if (!contains(argument, kRecipientArgument)) texts.push_back(argument);
    }
    for (const tag_t recipient : recipients) {
        POMUser* user = nullptr;
        POMObject* object = nullptr;
        if (Tag(recipient).object("User", &object).ok()) user = dynamic_cast<POMUser*>(object);
        if (user == nullptr) return failed();
        const char* id = user->id();
        if (id == nullptr || *id == '\0') continue;
        texts.push_back(std::string(kRecipientArgument) + "User:" + id);
    }
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    ZELK_argument_list_s* list = nullptr;
    if (!EPMHandler::prepareArgumentList(static_cast<int>(pointers.size()), pointers.data(), &list).ok())
        return failed();
    if (list == nullptr) return 0;
    const epm_itk::SmFree releaseList(list);
    const EPM_action_message_s message{taskTag, reviewerNotice ? EPM_assign_approver_action : EPM_assign_action,
                                       EPM_started, list, 0};
    const int code = crNotify ? CR_notify(message) : EPM_notify(message);
    if (code != 0) return failed(code);
    sent = true;
    return 0;
}

// ---- the delegation record ----

constexpr std::size_t kDelegationCommentSize = 320;
constexpr std::size_t kOutOfOfficeLineSize = 80;

// The reviewer criterion of the review level that the signoff's assignee satisfies, as
// "group/role" ("*" for a missing part); empty when none. 0 or the failure code.
int delegation_criteria(tag_t job, EPMTask& review, tag_t assignee, const Failure& failed, std::string& criteria) {
    criteria.clear();
    const char* level = review.name();
    int n = 0;
    char** types = nullptr;
    if (const int code = CR_ask_required_roles(job, level != nullptr ? level : "", &n, &types)) return failed(code);
    const epm_itk::SmFree releaseTypes(types);
    int index = -1;
    if (const int code = CR_compare_reviewer(assignee, n, types, &index)) return failed(code);
    if (index < 0 || index >= n || types[index] == nullptr) return 0;
    // "group[++]::role": no "::" is a role alone, "::" at the end a group alone.
    const std::string text = types[index];
    std::string group;
    std::string role = text;
    if (const auto split = text.find("::"); split != std::string::npos) {
        group = text.substr(0, split);
        role = text.substr(split + 2);
    }
    if (group.size() > 1 && group.ends_with("++")) group.resize(group.size() - 2);
    criteria = (group.empty() ? std::string("*") : group) + "/" + (role.empty() ? std::string("*") : role);
    return 0;
}

// The text recorded with a delegation: who had the signoff, who has it now, the criterion
// that assignee meets, and who takes a member's work while the member is away. The away
// line is cut to its 80 bytes and the whole to the record's 320, never inside a
// character; longer names and texts lose their ends.
int delegation_comment(tag_t job, EPMTask& task, EPMTask& review, Signoff& signoff, const std::string& oldAssignee,
                       POMObject& newAssignee, const Failure& failed, std::string& comment) {
    std::string criteria;
    if (const int code = delegation_criteria(job, review, signoff.signoffMemberTag(), failed, criteria)) return code;
    const std::string newName = newAssignee.name() != nullptr ? newAssignee.name() : "";
    std::string text = EPM__text("gk_object_string") + ": " + oldAssignee + "\n" + EPM__text("k_assigned_to") + ": " +
                       newName + "\n" + EPM__text("k_criteria") + ": " + criteria + "\n" + EPM__text("k_delegated");
    if (dynamic_cast<GroupMember*>(&newAssignee) != nullptr) {
        bool away = false;
        tag_t delegate = 0;
        POMObject* standIn = nullptr;
        if (task.delegatee(newAssignee.tag(), away, delegate).ok() && away && delegate != 0 &&
            Tag(delegate).object(&standIn).ok() && standIn != nullptr) {
            const std::string line =
                "\n" + newName + " " + EPM__text("k_out_of_office") + " " + (standIn->name() ? standIn->name() : "");
            char cut[kOutOfOfficeLineSize];
            EPM__copy_cut(cut, sizeof cut, line.c_str());
            text += cut;
        }
    }
    char record[kDelegationCommentSize];
    EPM__copy_cut(record, sizeof record, text.c_str());
    comment = record;
    return 0;
}
}  // namespace

// ---- signoffs ----

int CR_create_signoff(tag_t assignee, tag_t* signoff) {
    CallJournal journal("CR_create_signoff", [&] { JOURNAL_tag_in(assignee); });
    const epm_itk::Outputs outputs(signoff);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // Only a member or a pool signs off: for anything else no signoff is made.
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        Signoff* made = nullptr;
        if (!Signoff::createInstance(to.member, &made, to.pool).ok()) return failed();
        *signoff = made->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("signoff", signoff != nullptr ? *signoff : tag_t{0}); });
}

int EPM_create_profile_signoff(tag_t task, tag_t assignee, tag_t profile, tag_t* signoff) {
    CallJournal journal("EPM_create_profile_signoff", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_tag_in(assignee);
        JOURNAL_tag_in(profile);
    });
    const epm_itk::Outputs outputs(signoff);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        EPMTask* holder = nullptr;
        if (!epm_itk::load_as(task, holder).ok()) return failed();
        Signoff* made = nullptr;
        if (!Signoff::createInstance(to.member, &made, to.pool).ok()) return failed();
        // A signoff without a profile asks for no origin, which the class refuses (38059).
        status_t step = made->setOriginType(profile != 0 ? SIGNOFF_from_profile : SIGNOFF_origin_unknown);
        if (step.ok()) step = made->setOrigin(profile);
        if (step.ok()) step = made->save();
        if (!step.ok()) {
            // Nothing of a signoff that never reached the store stays behind.
            const int code = failed();
            EPM__discard_new_object(made);
            return code;
        }
        if (!made->unlock().ok()) return failed();
        *signoff = made->tag();
        if (!holder->attachObject(made->tag(), EPM_signoff_attachment).ok()) return failed();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("signoff", signoff != nullptr ? *signoff : tag_t{0}); });
}

int CR_set_signoff_accessor(tag_t signoff, tag_t accessor) {
    CallJournal journal("CR_set_signoff_accessor", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(accessor);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        return target->accessor(accessor).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int CR_compare_role_and_group(tag_t signoff, EPM_logical_t* allowed) {
    if (allowed == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *allowed = false;
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // The site may let any membership with the signoff's group and role act, or only
        // the login's current group and role (the strict rule, also when nothing is set).
        std::string rule;
        if (const int code = site_text("SIGNOFF_required_group_and_role", rule)) return failed(code);
        const bool lenient = rule.starts_with("0");
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        Group* group = target->signoffGroup();
        Role* role = target->signoffRole();
        if (lenient) {
            *allowed = loginUser::isAMemberOfGroupRole(group != nullptr ? group->name() : nullptr,
                                                       role != nullptr ? role->name() : nullptr);
            return 0;
        }
        if (role != nullptr)
            *allowed = role->tag() == loginUser::currentRoleTag() &&
                       (group == nullptr || group->tag() == loginUser::currentGroupTag());
        else
            *allowed = group != nullptr && group->tag() == loginUser::currentGroupTag();
        return 0;
    });
}

int CR_ask_signoff_groupmember(tag_t signoff, tag_t* group_member) {
    CallJournal journal("CR_ask_signoff_groupmember", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(group_member);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (group_member == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        // A pool's signoff has no member to give.
        GroupMember* member = target->member();
        if (member == nullptr) return failed();
        *group_member = member->tag();
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("group_member", group_member != nullptr ? *group_member : tag_t{0});
    });
}

int CR_ask_signoff_decision(tag_t signoff, int* decision, char* comments, date_s* decision_date) {
    CallJournal journal("CR_ask_signoff_decision", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(decision);
    if (decision_date != nullptr) *decision_date = POM_null_date();
    EPM__copy_cut(comments, CR_COMMENTS_BUFFER_SIZE, "");
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* held = nullptr;
        if (!epm_itk::load_as(signoff, held).ok()) return failed();
        // A signoff the caller holds is read as the caller changed it.
        if (!held->isLocked() && !held->refresh(0, 0).ok()) return failed();
        if (decision != nullptr) *decision = held->decision();
        if (decision_date != nullptr) *decision_date = held->decisionDate().value();
        String text;
        if (!held->getComments(text).ok()) return failed();
        EPM__copy_cut(comments, CR_COMMENTS_BUFFER_SIZE, text.c_str());
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("decision", decision != nullptr ? *decision : 0);
        JOURNAL_string_out("comments", epm_itk::buffer_text(comments, CR_COMMENTS_BUFFER_SIZE).c_str());
        JOURNAL_date_out("decision_date", decision_date != nullptr ? *decision_date : POM_null_date());
    });
}

namespace {

// Records a decision on the signoff, with the password form when one is given: only the
// members its group and role allow, only while its review step runs, and only once the
// review's signoff team was chosen.
int record_decision(tag_t signoff, int decision, const char* comments, const char* password) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        // A decision that fails leaves the signoff as unlocked as it found it.
        struct UnlockOnFailure {
            Signoff& signoff;
            bool heldBefore;
            bool failed = true;
            ~UnlockOnFailure() {
                if (failed && !heldBefore && signoff.isLocked()) epm_itk::release_after_failed_change(signoff);
            }
        } unlockOnFailure{*target, target->isLocked()};
        EPM_logical_t allowed = false;
        if (const int code = CR_compare_role_and_group(signoff, &allowed)) return failed(code);
        if (!allowed) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_decision_not_allowed);
        EPMTask* holder = target->task();
        if (holder == nullptr) return failed();
        // An approval needs the object properties its perform step checks.
        if (decision == SIGNOFF_approved && !holder->process_check_object_property_handler().ok()) return failed();
        EPMTask* review = holder->parentTask();
        if (review == nullptr) return failed();
        tag_t team = 0;
        int teamState = 0;
        if (const int code = EPM_ask_sub_task(review->tag(), "select-signoff-team", &team)) return failed(code);
        // A review without a team step has no team chosen.
        const int stateResult = team != 0 ? EPM_ask_state(team, &teamState) : 0;
        if (stateResult != 0) return failed(stateResult);
        if (teamState != EPM_completed) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_signoff_team_not_chosen);
        const status_t recorded =
            password != nullptr ? target->decision(decision, password) : target->decision(decision);
        if (!recorded.ok()) return failed();
        if (!target->setComments(String(comments)).ok()) return failed();
        unlockOnFailure.failed = false;
        return 0;
    });
}

}  // namespace

int CR_set_signoff_decision(tag_t signoff, int decision, const char* comments) {
    CallJournal journal("CR_set_signoff_decision", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_integer_in(decision);
        JOURNAL_string_in(comments);
    });
    return journal.end(record_decision(signoff, decision, comments, nullptr));
}

int EPM__set_signoff_decision(tag_t signoff, int decision, const char* comments, const char* password) {
    return record_decision(signoff, decision, comments, password);
}

int CR_check_if_duplicate_reviewer(tag_t task, tag_t member) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Any number of signoffs may go to one pool.
        bool pool = false;
        if (const int code = pool_test(member, &pool)) return failed(code);
        if (pool) return 0;
        EPMTask* holder = nullptr;
        if (!epm_itk::load_as(task, holder).ok()) return failed();
        int n = 0;
        tag_t* signoffs = nullptr;
        if (!holder->attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) return failed();
        const epm_itk::SmFree release(signoffs);
        for (int i = 0; i < n; ++i) {
            Signoff* held = nullptr;
            if (!epm_itk::load_as(signoffs[i], held).ok()) return failed();
            if (held->signoffMemberTag() == member)
                return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_duplicate_reviewer);
        }
        return 0;
    });
}

int EPM_compare_reviewer(tag_t reviewer, int n, const tag_t* profiles, int* index) {
    if (index == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *index = -1;
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t role = 0;
        tag_t group = 0;
        if (const int code = reviewer_role_group(reviewer, role, group)) return failed(code);
        (void)EPMSignoffProfile::initializeClass();
        for (int i = 0; profiles != nullptr && i < n; ++i) {
            // A slot that is no signoff profile, or one whose role or group cannot be had,
            // is passed over; a profile the store fails to read fails the comparison.
            tag_t wantedRole = 0;
            tag_t wantedGroup = 0;
            char groupName[SA_name_size_c + 1] = {};
            bool subGroups = false;
            {
                const EPMDroppedErrors question;
                bool usable = false;
                POMObject* object = nullptr;
                if (profiles[i] != 0 && Tag(profiles[i]).object(EPMSignoffProfile::kClassName, &object).ok()) {
                    auto* profile = dynamic_cast<EPMSignoffProfile*>(object);
                    usable = profile != nullptr && profile->getRole(wantedRole).ok() &&
                             profile->getGroup(wantedGroup).ok() &&
                             (wantedGroup == 0 || SA_ask_group_name(wantedGroup, groupName) == 0);
                    if (usable) subGroups = profile->isAllowSubGroups();
                }
                if (const int code = question.storeFailure()) return failed(code);
                if (!usable) continue;
            }
            if (wantedRole != 0) {
                if (wantedRole != role) continue;
                if (wantedGroup != 0 && groupName[0] != '\0') {
                    // The role in the profile's group is the exact match: it wins at once.
                    bool hit = false;
                    if (const int code = group_is_ok(group, groupName, subGroups, &hit)) return failed(code);
                    if (hit) {
                        *index = i;
                        return 0;
                    }
                } else if (*index == -1) {
                    *index = i;
                }
            } else if (wantedGroup != 0 && groupName[0] != '\0' && *index == -1) {
                bool hit = group == wantedGroup;
                if (!hit) {
                    if (const int code = group_is_ok(group, groupName, subGroups, &hit)) return failed(code);
                }
                if (hit) *index = i;
            }
        }
        return 0;
    });
}

EPM_logical_t groupIsOk(tag_t group, const char* name, EPM_logical_t subGroups) {
    // A lookup that fails counts as no hit: its refusal is no news to the caller, a
    // failure of the store stays for the caller's frame to fail with.
    const int depth = EPM__error_depth();
    bool hit = false;
    if (group_is_ok(group, name, subGroups, &hit) != 0) EPM__drop_errors_since(depth);
    return hit;
}

int CR_compare_reviewer(tag_t reviewer, int n, char** types, int* index) {
    if (index == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *index = -1;
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        bool ignoreCase = false;
        if (const int code = ignore_case_on_search(&ignoreCase)) return failed(code);
        std::string role;
        std::string group;
        tag_t groupTag = 0;
        if (const int code = reviewer_names(reviewer, role, group, groupTag)) return failed(code);
        for (int i = 0; types != nullptr && i < n; ++i) {
            if (types[i] == nullptr) continue;
            char* wantedGroup = nullptr;
            char* wantedRole = nullptr;
            EPM_logical_t subGroups = false;
            (void)CR_parse_reviewer_type(types[i], &wantedGroup, &subGroups, &wantedRole);
            const std::string groupName = wantedGroup != nullptr ? wantedGroup : "";
            const std::string roleName = wantedRole != nullptr ? wantedRole : "";
            SM_free(wantedGroup);
            SM_free(wantedRole);
            if (!roleName.empty()) {
                if (!same_role(role, roleName, ignoreCase)) continue;
                if (groupName.empty()) {
                    if (*index == -1) *index = i;
                    continue;
                }
                // The role in the type's group is the exact match: it wins at once.
                bool hit = false;
                if (const int code = group_is_ok(groupTag, groupName.c_str(), subGroups, &hit)) return failed(code);
                if (hit) {
                    *index = i;
                    return 0;
                }
            } else if (!groupName.empty() && *index == -1) {
                bool hit = false;
                if (const int code = group_is_ok(groupTag, groupName.c_str(), subGroups, &hit)) return failed(code);
                if (hit) *index = i;
            }
        }
        return 0;
    });
}

int EPM_ask_signoff_current_task(tag_t signoff, tag_t* task) {
    if (task == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        EPMTask* holder = target->task();
        if (holder == nullptr) return failed();
        EPMTask* review = holder->parentTask();
        if (review == nullptr) return 0;
        int n = 0;
        tag_t* steps = nullptr;
        if (const int code = EPM_ask_sub_tasks(review->tag(), &n, &steps)) return failed(code);
        const epm_itk::SmFree release(steps);
        // The last started step in sub-task order is the one running now.
        int result = 0;
        for (int i = 0; i < n; ++i) {
            int state = 0;
            result = EPM_ask_state(steps[i], &state);
            if (result != 0) break;
            if (state == EPM_started) *task = steps[i];
        }
        return result;
    });
}

int EPM_create_adhoc_signoff(tag_t task, tag_t assignee, int* count, tag_t** signoffs) {
    CallJournal journal("EPM_create_adhoc_signoff", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_tag_in(assignee);
    });
    const epm_itk::Outputs outputs(count, signoffs);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (task == 0 || assignee == 0 || count == nullptr || signoffs == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* holder = nullptr;
        if (!epm_itk::load_as(task, holder).ok()) return failed();
        return holder->createAdhocSignoffs(assignee, *count, *signoffs).ok() ? 0 : failed();
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "signoffs", count, signoffs); });
}

int EPM_ask_roles_from_profiles(int n, const tag_t* profiles, int* count, tag_t** slots) {
    Journal journal(kEPMJournalModule, "EPM_ask_roles_from_profiles");
    journal.in(n);
    journal.in(n, profiles);
    journal.call();
    epm_itk::clear(count, slots);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || slots == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        (void)EPMSignoffProfile::initializeClass();
        std::vector<tag_t> found;
        for (int i = 0; profiles != nullptr && i < n; ++i) {
            if (profiles[i] == 0) continue;
            POMObject* object = nullptr;
            if (!Tag(profiles[i]).object(&object).ok()) return failed();
            auto* profile = dynamic_cast<EPMSignoffProfile*>(object);
            if (profile == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            int wanted = 0;
            if (!profile->getNumberOfSignoffs(wanted).ok()) return failed();
            found.insert(found.end(), static_cast<size_t>(std::max(wanted, 0)), profiles[i]);
        }
        if (const int code = epm_itk::give_array(static_cast<int>(found.size()), found.data(), slots)) return code;
        *count = static_cast<int>(found.size());
        return 0;
    });
    return epm_itk::finish(journal, result, [&] {
        journal.out("roles", count != nullptr ? *count : 0, slots != nullptr ? *slots : nullptr);
    });
}

int EPM_ask_unassigned_profiles(tag_t job, tag_t task, int* count, tag_t** profiles) {
    CallJournal journal("EPM_ask_unassigned_profiles", [&] { JOURNAL_tag_in(job); });
    epm_itk::clear(count, profiles);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || profiles == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* select = nullptr;
        if (!epm_itk::load_as(task, select).ok()) return failed();
        int n = 0;
        tag_t* valid = nullptr;
        if (!select->askValidSignoffs(&n, &valid).ok()) return failed();
        const epm_itk::SmFree releaseValid(valid);
        std::vector<tag_t> slots;
        if (const int code = template_slots(*select, failed, slots)) return code;
        // Each profile signoff fills the first slot its reviewer satisfies; ad-hoc, pool
        // and address-list signoffs fill none.
        for (int i = 0; i < n; ++i) {
            Signoff* held = signoff_of(valid[i]);
            if (held == nullptr) return failed();
            int origin = SIGNOFF_origin_unknown;
            if (!held->getOriginType(&origin).ok()) return failed();
            if (origin != SIGNOFF_from_profile) continue;
            int index = -1;
            const int code =
                EPM_compare_reviewer(held->signoffMemberTag(), static_cast<int>(slots.size()), slots.data(), &index);
            if (code != 0) return failed(code);
            if (index >= 0) slots[static_cast<size_t>(index)] = 0;
        }
        slots.erase(std::remove(slots.begin(), slots.end(), tag_t{0}), slots.end());
        if (const int code = epm_itk::give_array(static_cast<int>(slots.size()), slots.data(), profiles)) return code;
        *count = static_cast<int>(slots.size());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_integer_out("count", count != nullptr ? *count : 0); });
}

int CR_delegate_signoff(tag_t signoff, tag_t assignee, EPM_logical_t record) {
    CallJournal journal("CR_delegate_signoff", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(assignee);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        String formerAssignee;
        target->assigneeName(formerAssignee);
        // The signoff class saves the move; a step that fails after it fails the call,
        // whose frame takes the move back.
        const status_t delegated = to.member != nullptr ? target->delegate(to.member) : target->delegate(to.pool);
        if (!delegated.ok()) return failed();
#if !WF_RELEASE9
        if (target->activeSurrogate() != nullptr && !target->releaseSurrogate().ok()) return failed();
#endif
        EPMTask* holder = target->task();
        if (holder != nullptr) {
            // The one told is who holds the signoff now: an out-of-office delegate may
            // have taken the place of the assignee given.
            const tag_t now = target->signoffMemberTag();
            Assignee told = to;
            if (now != assignee) {
                if (const int code = find_assignee(now, failed, told)) return code;
            }
            tag_t noticed = 0;
            if (told.member != nullptr) {
                User* user = told.member->user();
                if (user == nullptr) return failed();
                noticed = user->tag();
            } else {
                noticed = told.pool->tag();
            }
            // The notice answers its own code (33032, not stored, among them).
            if (const int code = EPM_delegate_notification(holder->tag(), noticed, true)) return code;
        }
        if (!record) return 0;

        // The delegation goes on record on the review's team step, with a text that says
        // who had the signoff and who has it now; the site's audit service keeps its own.
        if (holder == nullptr) return failed();
        EPMTask* review = holder->parentTask();
        if (review == nullptr) return failed();
        std::string comment;
        if (!EPM__site_audit_enabled()) {
            EPMJob* job = holder->parentProcess();
            if (job == nullptr) return failed();
            if (const int code = delegation_comment(job->tag(), *holder, *review, *target, formerAssignee.c_str(),
                                                    *to.object(), failed, comment))
                return code;
        }
        tag_t team = 0;
        if (const int code = EPM_ask_sub_task(review->tag(), "select-signoff-team", &team)) return code;
        return EPM_trigger_action(team, EPM_assign_approver_action, comment.c_str());
    });
    return journal.end(result);
}

int EPM_delegate_notification(tag_t task, tag_t assignee, EPM_logical_t signoffFlag) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* told = nullptr;
        if (!epm_itk::load_as(task, told).ok()) return failed();
        // Only a running task tells anybody; a suspended one waits.
        if (told->getState() != EPM_started) return 0;
        EPMTaskTemplate* source = nullptr;
        if (!told->getTaskTemplate(source).ok() || source == nullptr) return failed();
        // A reviewer hears of a signoff through the step that performs the signoffs.
        if (signoffFlag && source->isPerformSignoffTask() == 0) return 0;

        // The start action's notices, and for a reviewer also the completion notices of
        // the review's team step.
        std::vector<EPMAction*> actions;
        EPMAction* start = nullptr;
        if (!source->getAction(EPM_start_action, &start).ok()) return failed();
        actions.push_back(start);
        if (signoffFlag) {
            EPMTaskTemplate* level = nullptr;
            tag_t parent = 0;
            if (!source->getParentTaskTemplate(parent).ok()) return failed();
            if (parent != 0 && !epm_itk::load_as(parent, level).ok()) return failed();
            Collection below(32);
            if (level != nullptr && !level->getDescendentTaskTemplates(&below).ok()) return failed();
            EPMAction* teamComplete = nullptr;
            for (int i = 0; teamComplete == nullptr && i < below.size(); ++i) {
                auto* candidate = static_cast<EPMTaskTemplate*>(below.at(i));
                if (!candidate->isSelectSignoffTask()) continue;
                if (!candidate->getAction(EPM_complete_action, &teamComplete).ok()) return failed();
            }
            actions.push_back(teamComplete);
        }
        for (EPMAction* action : actions) {
            // The list ends at the first action that is missing.
            if (action == nullptr) break;
            EPMTaskTemplate* owner = nullptr;
            if (!action->getParentTaskTemplate(&owner).ok() || owner == nullptr) return failed();
            for (const bool crNotify : {true, false}) {
                int n = 0;
                EPMHandler** handlers = nullptr;
                if (!owner->findActionHandlers(action, String(crNotify ? kCrNotifyHandler : kNotifyHandler), &n,
                                               &handlers)
                         .ok())
                    return failed();
                const epm_itk::SmFree releaseHandlers(handlers);
                for (int i = 0; i < n; ++i) {
                    bool sent = false;
                    if (const int code = notify_delegate(signoffFlag, crNotify, told->tag(), handlers[i]->tag(),
                                                         assignee, failed, sent))
                        return code;
                    if (sent) return 0;
                }
            }
        }
        return 0;
    });
}

int EPM__notify_delegate(EPM_logical_t signoffFlag, EPM_logical_t crNotify, tag_t task, tag_t handler,
                         tag_t assignee, EPM_logical_t* sent) {
    if (sent != nullptr) *sent = false;
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        bool told = false;
        const int code = notify_delegate(signoffFlag != 0, crNotify != 0, task, handler, assignee, failed, told);
        if (sent != nullptr) *sent = told;
        return code;
    });
}

// ---- tasks ----

int EPM_ask_state(tag_t task, int* state) {
    CallJournal journal("EPM_ask_state", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (state == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* asked = nullptr;
        if (!epm_itk::load_as(task, asked).ok()) return failed();
        EPM_state_e value = EPM_unassigned;
        if (!asked->state(&value).ok()) return failed();
        *state = value;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_integer_out("state", state != nullptr ? *state : 0); });
}

int EPM_ask_sub_tasks(tag_t task, int* count, tag_t** tasks) {
    CallJournal journal("EPM_ask_sub_tasks", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(count);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || tasks == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* parent = nullptr;
        if (!epm_itk::load_as(task, parent).ok()) return failed();
        // A task without children answers none, and no failure.
        Collection* children = parent->subTasks();
        if (children == nullptr) return failed.anythingStored() ? failed() : 0;
        std::vector<tag_t> tags;
        for (int i = 0; i < children->size(); ++i) tags.push_back(static_cast<EPMTask*>(children->at(i))->tag());
        // Callers rely on the array being left alone when there is nothing to give.
        const int n = static_cast<int>(tags.size());
        if (n == 0) return 0;
        if (const int code = epm_itk::give_array(n, tags.data(), tasks)) return code;
        *count = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("count", count != nullptr ? *count : 0);
        JOURNAL_tag_array_out("tasks", count != nullptr ? *count : 0, tasks != nullptr ? *tasks : nullptr);
    });
}
