/*
 * Translates between the texts kept in handler arguments and the objects they name. For recipients
 * it works both ways: a text is tried against users, groups and alias lists in turn, and an object
 * is classified by its persistence class and then named. For signoffs, an argument first has its
 * keywords substituted, and the resulting name is then sorted into one of three tag lists, which
 * must have been allocated beforehand and are handed to the caller at the end. Lookup failures are
 * left on the error stack, while names that match nothing are passed over.
 */
#include "epm/code/epm_handler_settings.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/include/aliaslist.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_mail.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"

namespace {

// A service result: OK for 0; otherwise NOT_OK with the code on the error stack, stored
// here when the service only returned it (MAIL_find_alias_list does that).
status_t passed(int code, int depthBefore) {
    // The caller must read `depthBefore` ahead of the service call; a deeper stack then means the
    // service stored its own failure, and storing the code again would double it.
    if (code == 0) return status_t::OK;
    if (EPM__error_depth() <= depthBefore) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// ---- recipients ----

// The persistence classes a recipient may be an instance of, looked up once per process
// (again after a failed lookup). The cell goes through the undo buffer before it is
// written, so a rollback past the lookup makes the next use look again.
struct RecipientClasses {
    bool known;
    int user;
    int group;
    int aliasList;
};
RecipientClasses recipient_classes{};

status_t known_recipient_classes(const RecipientClasses** classes) {
    *classes = &recipient_classes;
    if (recipient_classes.known) return status_t::OK;
    // Filled in a local first: `known` is already true here, so a lookup failing midway must not
    // reach the shared cell.
    RecipientClasses found{true, 0, 0, 0};
    if (POM_class_id_of_class("User", &found.user) != 0) return status_t::NOT_OK;
    if (POM_class_id_of_class("Group", &found.group) != 0) return status_t::NOT_OK;
    if (POM_class_id_of_class(AliasList::kClassName, &found.aliasList) != 0) return status_t::NOT_OK;
    // Saved after the assignment, the buffer would hold the new ids, and a rollback would bring
    // back `known` as true.
    UNDO_save_bytes(&recipient_classes, sizeof recipient_classes);
    recipient_classes = found;
    return status_t::OK;
}

enum class RecipientKind { kUser, kGroup, kAliasList, kOther };

status_t recipient_kind(tag_t recipient, const RecipientClasses& classes, RecipientKind* kind) {
    *kind = RecipientKind::kOther;
    int cls = 0;
    if (POM_class_of_instance(recipient, &cls) != 0) return status_t::NOT_OK;
    // Tested in this order: a class derived from two of them counts as the first.
    const struct {
        int ancestor;
        RecipientKind kind;
    } tests[] = {{classes.user, RecipientKind::kUser},
                 {classes.group, RecipientKind::kGroup},
                 {classes.aliasList, RecipientKind::kAliasList}};
    for (const auto& test : tests) {
        bool is = false;
        if (POM_is_descendant(test.ancestor, cls, &is) != 0) return status_t::NOT_OK;
        if (is) {
            *kind = test.kind;
            return status_t::OK;
        }
    }
    // No test matched: the kind stays kOther, which is an answer and not a failure.
    return status_t::OK;
}

// The text by which the setting names a recipient of a known kind.
status_t recipient_text(tag_t recipient, RecipientKind kind, std::string* text) {
    text->clear();
    char* value = nullptr;
    int code = 0;
    switch (kind) {
        case RecipientKind::kUser: code = SA_ask_user_identifier(recipient, &value); break;
        case RecipientKind::kGroup: code = SA_ask_group_name(recipient, &value); break;
        case RecipientKind::kAliasList: {
            int attr = 0;
            code = POM_attr_id_of_attr("alName", AliasList::kClassName, &attr);
            if (code == 0) code = POM_ask_attr_string(recipient, attr, &value);
            break;
        }
        case RecipientKind::kOther: return status_t::OK;
    }
    // A failed step leaves the text empty; the free below runs on both outcomes.
    if (code == 0 && value != nullptr) text->assign(value);
    SM_free(value);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

}  // namespace

status_t EPM__recipient_of_text(const char* text, tag_t* recipient) {
    *recipient = 0;
    if (SA_find_user(text, recipient) != 0) return status_t::NOT_OK;
    if (*recipient != 0) return status_t::OK;
    if (SA_find_group(text, recipient) != 0) return status_t::NOT_OK;
    if (*recipient != 0) return status_t::OK;
    // Read in a statement of its own: as an argument beside the lookup it could be evaluated after
    // the lookup had stored its error.
    const int depth = EPM__error_depth();
    return passed(MAIL_find_alias_list(text, recipient), depth);
}

status_t EPM__recipient_names(int count, const tag_t* recipients, std::vector<std::string>& names) {
    // An empty list is answered before the class lookup, so it cannot fail on it.
    if (count <= 0) return status_t::OK;
    const RecipientClasses* classes = nullptr;
    if (!known_recipient_classes(&classes).ok()) return status_t::NOT_OK;
    for (int i = 0; i < count; ++i) {
        RecipientKind kind = RecipientKind::kOther;
        std::string name;
        if (!recipient_kind(recipients[i], *classes, &kind).ok()) return status_t::NOT_OK;
        if (!recipient_text(recipients[i], kind, &name).ok()) return status_t::NOT_OK;
        if (kind != RecipientKind::kOther) names.push_back(std::move(name));
    }
    return status_t::OK;
}

// ---- ad-hoc signoffs ----

EPMTagSlots::~EPMTagSlots() { SM_free(tags_); }

// Call once per list, before the first add: a second call would lose the first block.
bool EPMTagSlots::allocate(int slots) {
    tags_ = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(slots) * sizeof(tag_t)));
    return tags_ != nullptr;
}

bool EPMTagSlots::contains(tag_t tag) const {
    for (int i = 0; i < n_; ++i)
        if (tags_[i] == tag) return true;
    return false;
}

void EPMTagSlots::handOver(int* n, tag_t** tags) {
    *n = n_;
    *tags = tags_;
    // The caller owns the block now, so the destructor must not free it. No slots are left, so
    // nothing may be added afterwards.
    tags_ = nullptr;
    n_ = 0;
}

// Every list gets full room because all arguments may turn out to be of one kind: 3 arguments give
// 3 slots in each list, 9 in all. If a later allocation fails, the earlier blocks go with their
// lists.
bool EPMAdhocSignoffs::allocate(int arguments) {
    return aliasLists.allocate(arguments) && members.allocate(arguments) && pools.allocate(arguments);
}

void EPMAdhocSignoffs::handOver(int* nAliasLists, tag_t** aliasListTags, int* nMembers, tag_t** memberTags,
                                int* nPools, tag_t** poolTags, EPM_logical_t* complete) {
    aliasLists.handOver(nAliasLists, aliasListTags);
    members.handOver(nMembers, memberTags);
    pools.handOver(nPools, poolTags);
    *complete = autoComplete;
}

// Matches the whole text, case included. The bare form is also the value EPM_setup_parser
// registers for the AUTO_COMPLETE keyword.
bool EPM__is_auto_complete_marker(const char* text) {
    return std::strcmp(text, "$AUTO_COMPLETE") == 0 || std::strcmp(text, "AUTO_COMPLETE") == 0;
}

std::string EPM__substituted_signoff_name(tag_t task, const char* text) {
    std::string name = text;
    const int depth = EPM__error_depth();
    char* general = nullptr;
    if (EPM_substitute_keyword(text, &general) == 0 && general != nullptr) {
        name = general;
        char* forTask = nullptr;
        if (EPM_substitute_task_keyword(task, general, &forTask) == 0 && forTask != nullptr) name = forTask;
        // Freed whatever the code was, since a failing substitution can still hand out the text it
        // had reached.
        SM_free(forTask);
    }
    SM_free(general);
    // Covers both substitutions. Failures of the store stay on the stack, so a caller can still
    // find one although a name is returned.
    EPM__drop_errors_since(depth);
    return name;
}

status_t EPM__add_signoff_name(const std::string& name, EPMAdhocSignoffs& lists, bool poolsOnce) {
    tag_t user = 0;
    if (SA_find_user(name.c_str(), &user) != 0) return status_t::NOT_OK;
    if (user != 0) {
        tag_t group = 0;
        if (SA_ask_user_login_group(user, &group) != 0) return status_t::NOT_OK;
        // A user without a login group has no member to sign off as.
        if (group == 0) return status_t::OK;
        int n = 0;
        tag_t* members = nullptr;
        if (SA_find_groupmembers(user, group, &n, &members) != 0) return status_t::NOT_OK;
        // A user without a member in the login group adds nothing, and the name is not tried as an
        // alias list or pool: it has already matched a user.
        if (n > 0) lists.members.addOnce(members[0]);
        SM_free(members);
        return status_t::OK;
    }
    tag_t aliasList = 0;
    const int depth = EPM__error_depth();
    if (!passed(MAIL_find_alias_list(name.c_str(), &aliasList), depth).ok()) return status_t::NOT_OK;
    if (aliasList != 0) {
        lists.aliasLists.addOnce(aliasList);
        return status_t::OK;
    }
    tag_t pool = 0;
    const int poolDepth = EPM__error_depth();
    // Tried last because this call may create the pool for a group and role that have none; a name
    // matching a user or alias list never gets here.
    if (EPM_parse_resource_pool(name.c_str(), &pool) != 0) {
        // Not a pool text after all: skipped like any other unknown name. A pool the store
        // failed to look up is no unknown name.
        if (EPM__store_failure_since(poolDepth) != 0) return status_t::NOT_OK;
        EPM__drop_errors_since(poolDepth);
        return status_t::OK;
    }
    if (pool == 0) return status_t::OK;
    // Naming one pool twice fills one slot with `poolsOnce` and two without. Both fit, as each
    // call adds at most one tag across the three lists.
    if (poolsOnce)
        lists.pools.addOnce(pool);
    else
        lists.pools.add(pool);
    return status_t::OK;
}
