// The signoff class: its stored attributes under the release-level access application,
// creation and initialisation, decisions, comments, origin, assignee and names, the task
// that holds it, delegation and surrogates.
//
// Every read or write of a stored attribute runs inside the access bracket: under the
// login's bypass privilege when it can be granted here, else (the login holds it
// already) under the identity of the application "RLM", which owns the class. Whatever
// the bracket took it gives back on every way out.

#include "epm/include/signoff.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/aliaslist.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/rlm.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/textserver.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"

namespace {

constexpr int kSiteScope = 4;

// The privilege and identity services store their own codes; the bracket's failure
// starts a chain, so the code is stored as its first entry unless it is on top already.
void store_access_code(int code) {
    if (ERROR_store_ask_last_ifail() == code) return;
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
}

// The access bracket. Open after construction when the privilege or the identity could
// be taken; close() gives back what was taken (also done at the end of the scope).
class RLMAccess {
public:
    RLMAccess() {
        bool held = false;
        int code = loginUser::isByPassPrivilege(&held);
        if (code == 0 && !held) {
            code = loginUser::grantByPassPrivilege();
            granted_ = code == 0;
        } else if (code == 0) {
            bool acting = false;
            code = RIL_applic_private_ok("RLM", &acting);
            if (code == 0 && !acting) {
                // Its result is not consulted: the identification says whether it worked.
                (void)RLM_init_module();
                code = POM_identify_application(RLM::applicationId, RLM::applicationCode, 1);
                identified_ = code == 0;
            }
        }
        if (code != 0) store_access_code(code);
        open_ = code == 0;
    }
    RLMAccess(const RLMAccess&) = delete;
    RLMAccess& operator=(const RLMAccess&) = delete;
    ~RLMAccess() { (void)close(); }

    bool isOpen() const { return open_; }

    // False when what was taken could not be given back (the code stored).
    bool close() {
        if (!open_) return true;
        open_ = false;
        int code = 0;
        if (granted_) code = loginUser::revokeByPassPrivilege();
        if (identified_) {
            const int dropped = POM_identify_application(RLM::applicationId, RLM::applicationCode, 0);
            if (code == 0) code = dropped;
        }
        if (code == 0) return true;
        store_access_code(code);
        return false;
    }

private:
    bool open_ = false;
    bool granted_ = false;
    bool identified_ = false;
};

// Runs `body` (answering a status) inside the bracket; a bracket that cannot be opened or
// closed fails the operation.
template <class Body>
status_t in_access(Body&& body) {
    RLMAccess access;
    if (!access.isOpen()) return status_t::NOT_OK;
    status_t result = body();
    if (!access.close()) result = status_t::NOT_OK;
    return result;
}

// A value read inside the bracket; `fallback` when the bracket cannot be opened. A value
// read is still handed out when the bracket fails to close (its code is stored).
template <class T, class Read>
T read_in_access(T fallback, Read&& read) {
    RLMAccess access;
    if (!access.isOpen()) return fallback;
    T value = read();
    (void)access.close();
    return value;
}

// The object of `tag` when it is of class `cls`; null (the code stored) otherwise.
POMObject* object_of_class(tag_t tag, const char* cls) {
    if (tag == 0) return nullptr;
    POMObject* object = nullptr;
    return Tag(tag).object(cls, &object).ok() ? object : nullptr;
}

template <class T>
T* typed_object(tag_t tag, const char* cls) {
    return dynamic_cast<T*>(object_of_class(tag, cls));
}

ResourcePool* load_pool(tag_t tag) {
    // Whoever reaches a pool first through a signoff sets the class up.
    if (ResourcePool::initializeClass() != 0) return nullptr;
    return typed_object<ResourcePool>(tag, ResourcePool::kClassName);
}

// Whether ad-hoc, pool and address-list signoffs are allowed: the site's logical
// preference, false when unset. The caller's search scope is put back.
bool adhoc_signoffs_enabled() {
    const int scope = Preferences::searchScope();
    (void)Preferences::searchScope(kSiteScope);
    const bool enabled = Preferences::logicalValueOf("EPM_adhoc_signoffs", false);
    (void)Preferences::searchScope(scope);
    return enabled;
}

// Whether the task is a secured review step, in *secure. A task without the setting is
// not one, and what the refused read stored is dropped, so that a decision that goes
// through leaves no error behind; a setting the store failed to read fails the question
// (NOT_OK, its code stored): a secured step must never be taken for an open one.
status_t is_secure_task(tag_t task, bool* secure) {
    *secure = false;
    const EPMDroppedErrors question;
    bool value = false;
    if (AOM_ask_value_logical(task, "secure_task", &value) == 0) *secure = value;
    return question.storeFailure() != 0 ? status_t::NOT_OK : status_t::OK;
}

// The decision texts, fetched from the text service once per process.
struct DecisionTexts {
    String approved;
    String rejected;
    String none;
};
const DecisionTexts& decision_texts() {
    static const DecisionTexts texts = [] {
        DecisionTexts t;
        (void)TextServer::zelkText("k_approved", t.approved, false);
        (void)TextServer::zelkText("k_rejected", t.rejected, false);
        (void)TextServer::zelkText("k_noDecision", t.none, false);
        return t;
    }();
    return texts;
}

// "month/day/year" of a date, with the time when asked; the year modulo 100.
std::string date_text(const date_s& date, bool withTime) {
    char text[64];
    if (withTime)
        std::snprintf(text, sizeof text, "%2d/%02d/%02d %2d:%02d", date.month + 1, int{date.day}, date.year % 100,
                      int{date.hour}, int{date.minute});
    else
        std::snprintf(text, sizeof text, "%2d/%02d/%02d", date.month + 1, int{date.day}, date.year % 100);
    return text;
}

// A new text (array delete) holding `text`.
char* new_text(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The states in which a perform-signoff step holds its signoffs first: from its start on.
bool is_running_step_state(EPM_state_e state) {
    return state == EPM_started || state == EPM_completed || state == EPM_skipped || state == EPM_suspended;
}

// The enquiry of the tasks whose signoff attachments hold a signoff, built once per
// process; later calls only bind the signoff. Its once-flag goes through the undo buffer,
// so that rolling back past the build makes the next call build it again.
constexpr const char* kTaskEnquiry = "Finds EPMTask attachments referencing Signoff";
bool task_enquiry_built = false;

int build_task_enquiry(tag_t signoff) {
    static const char* const kSelect[] = {"puid"};
    static const char* const kTypes[] = {"EPMSelectSignoffTask", "EPMPerformSignoffTask"};
    const char* q = kTaskEnquiry;
    int code = POM_enquiry_create(q);
    if (code == 0) code = POM_enquiry_set_distinct(q, true);
    if (code == 0) code = POM_enquiry_add_select_attrs(q, "EPMTask", 1, kSelect);
    if (code == 0) code = POM_enquiry_set_string_value(q, "exp1", 2, kTypes, 0);
    if (code == 0) code = POM_enquiry_set_attr_expr(q, "type_expr", "EPMTask", "object_type", POM_enquiry_in, "exp1");
    if (code == 0) code = POM_enquiry_set_tag_value(q, "exp2", 1, &signoff, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "attachments_expr", "EPMTask", "attachments", POM_enquiry_equal, "exp2");
    if (code == 0) code = POM_enquiry_set_expr(q, "comb_expr", "type_expr", POM_enquiry_and, "attachments_expr");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "comb_expr");
    return code;
}

#if !WF_RELEASE9
// The code on top of the error stack, stored again; 33001 when the stack is empty.
int store_top_code_again() {
    const int top = ERROR_store_ask_last_ifail();
    return ERROR_store(ERROR_SEVERITY_ERROR, top != 0 ? top : int{EPM_internal_error});
}

// Keeps the task's active surrogate in step with the signoff's, when the signoff's user is
// the task's responsible party. 0 clears it. 0, or the code stored again.
int sync_task_active_surrogate(Signoff& signoff, tag_t surrogateUser) {
    User* owner = signoff.signoffUser();
    // A signoff without a user has no part in the task's surrogate.
    if (owner == nullptr) return 0;
    EPMTask* task = signoff.task();
    tag_t party = 0;
    if (task == nullptr || !task->responsibleParty(&party).ok() || party == 0) return store_top_code_again();
    if (party != owner->tag()) return 0;
    const bool wasLocked = task->isLocked();
    if (!wasLocked) (void)task->lock(0);
    if (!task->assignActiveSurrogate(surrogateUser).ok()) {
        const int code = store_top_code_again();
        if (!wasLocked && task->isLocked()) EPM__release_after_failed_change(*task);
        return code;
    }
    if (!wasLocked) {
        (void)task->save();
        (void)task->unlock();
    }
    return 0;
}
#endif

// The bypass privilege around a delegation, taken only for a system administrator. A
// failure of the privilege service fails the delegation (33001 when it stored nothing).
template <class Body>
status_t with_delegation_privilege(Body&& body) {
    const EPMFailureScope scope;
    const bool administrator = loginUser::isSystemAdministrator();
    bool held = true;
    if (administrator) {
        held = false;
        if (loginUser::isByPassPrivilege(&held) != 0 || (!held && loginUser::grantByPassPrivilege() != 0)) {
            (void)scope.failureCode();
            return status_t::NOT_OK;
        }
    }
    status_t result = body();
    if (administrator && !held && loginUser::revokeByPassPrivilege() != 0) {
        if (result.ok()) (void)scope.failureCode();
        result = status_t::NOT_OK;
    }
    return result;
}

}  // namespace

// ---- construction ----

Signoff::Signoff() { (void)bindPomDefinition(); }

Signoff::Signoff(const Signoff& other) : Pattern(other) { *this = other; }

Signoff& Signoff::operator=(const Signoff& other) {
    if (this == &other) return *this;
    Pattern::operator=(other);
    for (const EPMAttributeBinding<Signoff>& row : kAttributes) {
        POMAttribute& mine = row.holder(*this);
        mine = row.holder(const_cast<Signoff&>(other));
        // The copied holders carry the values but belong to no object yet.
        (void)mine.pomInstance(this);
    }
    cachedSignoffType = other.cachedSignoffType;
    lastTask = other.lastTask;
    cachedTaskTag = other.cachedTaskTag;
    passwordVerified = other.passwordVerified;
    return *this;
}

Signoff::~Signoff() = default;

status_t Signoff::refreshMembers(int /*lock*/) {
    // The step is looked up again after the refresh. The tag of the step stays as a hint:
    // task() trusts it only once the step, read as it stands, still holds the signoff.
    lastTask = {};
    return status_t::OK;
}

void Signoff::forgetDerived() {
    // The member or the pool may be another now: the kind is worked out again from them.
    cachedSignoffType = SIGNOFF_type_unknown;
}

status_t Signoff::destroy() {
    return in_access([&] { return Pattern::destroy(); });
}

template <class Assign>
status_t Signoff::changeInAccess(Assign&& assign) {
    return in_access([&] {
        const bool wasLocked = isLocked();
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        const status_t result = capture.run([&] { return setAttribute(assign); });
        // A signoff the caller holds is not saved here, so its save tells no client.
        if (result.ok() && wasLocked) EPM__notice_changed(tag());
        return result;
    });
}

// ---- creation ----

status_t Signoff::createInstance(GroupMember* member, Signoff** out, ResourcePool* pool) {
    return createWith(out, [&](Signoff& signoff) {
        if (member != nullptr) return signoff.initialize(member);
        if (pool != nullptr) return signoff.initialize(pool);
        return status_t::OK;
    });
}

status_t Signoff::initialize(GroupMember* member) { return initializeFor(SIGNOFF_group_member, member); }

status_t Signoff::initialize(ResourcePool* pool) { return initializeFor(SIGNOFF_resource_pool, pool); }

status_t Signoff::initializeFor(signoff_type_e type, POMObject* assignee) {
    if (assignee == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    auto* member = type == SIGNOFF_group_member ? dynamic_cast<GroupMember*>(assignee) : nullptr;
    auto* pool = type == SIGNOFF_resource_pool ? dynamic_cast<ResourcePool*>(assignee) : nullptr;
    return in_access([&] {
        cachedSignoffType = type;
        if (member == nullptr && pool == nullptr) {
            // Neither a group member nor a pool: nothing this signoff can be given to.
            cachedSignoffType = SIGNOFF_type_unknown;
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
            return status_t::NOT_OK;
        }
        const bool wasLocked = isLocked();
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        status_t result = capture.run([&] {
            // The lock comes first: the values below change only an object this session
            // may change.
            status_t step = wasLocked ? status_t::OK : lock(0);
            if (step.ok()) step = index_.setNull();
            if (step.ok()) step = origin_profile_.assign(0);
            if (step.ok()) step = decision_.assign(SIGNOFF_no_decision);
            if (step.ok()) step = comments_.assign("");
            if (step.ok()) step = comments_overflow_.clear();
            if (step.ok()) step = decision_date_.setNull();
            if (step.ok()) step = member != nullptr ? group_member_.assign(member->tag()) : group_member_.setNull();
            if (step.ok()) step = originated_from_.setNull();
            if (step.ok()) step = origin_.setNull();
            if (step.ok()) step = pool != nullptr ? resource_pool_.assign(pool->tag()) : resource_pool_.setNull();
            if (step.ok()) {
                // A performer set before stays; an unset one is stored as no object.
                tag_t performer = 0;
                bool unset = true;
                if (!accessor_.getValue(&performer, &unset).ok() || unset || performer == 0)
                    step = accessor_.assign(0);
            }
#if !WF_RELEASE9
            if (step.ok()) (void)active_surrogate_.assign(0);
#endif
            if (!step.ok()) return step;

            // A member's signoff belongs to the member's user and group.
            if (member != nullptr && POM_set_owners(tag(), member->userTag(), member->groupTag()) != 0) {
                (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_signoff_not_changed, "signoff");
                return status_t::NOT_OK;
            }
            if (!wasLocked) step = save();
            if (!step.ok()) return step;

            // The signoff keeps no access-control list of its own; having none is fine.
            if (AM_delete_acl(tag()) != 0) {
                if (ERROR_store_ask_last_ifail() != platform::codes::kNoAclToDelete) {
                    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_signoff_not_changed, "signoff");
                    return status_t::NOT_OK;
                }
                ERROR_store_forget_last_error(platform::codes::kNoAclToDelete);
            }
            // The caller's lock stays the caller's.
            if (wasLocked && !isLocked()) step = lock(0);
            return step;
        });
        if (!wasLocked) {
            if (result.ok())
                result = unlock();
            else if (isLocked())
                EPM__release_after_failed_change(*this);
        }
        if (!result.ok()) {
            cachedSignoffType = SIGNOFF_type_unknown;
            return result;
        }
        if (wasLocked) EPM__notice_changed(tag());
        return result;
    });
}

// ---- texts ----

void Signoff::printSelf(FILE* stream) const {
    char* text = const_cast<Signoff*>(this)->asString();
    if (text == nullptr) return;
    std::fprintf(stream, "%s", text);
    delete[] text;
}

char* Signoff::asString() {
    String user("*");
    if (signoffUser() != nullptr && !userName(user).ok()) return nullptr;
    String role;
    roleName(role);
    const int decided = decision();
    std::string date = " ";
    char decisionChar = ' ';
    if (decided != SIGNOFF_no_decision) {
        decisionChar = static_cast<char>(decided);
        date = date_text(decisionDate().value(), false);
    }
    // An unreadable comment prints as none.
    const char* stored = OLD_comments();
    const std::string comment = stored != nullptr ? stored : "";
    const size_t size = comment.size() + 100;
    char* text = new char[size];
    std::snprintf(text, size, "user: %-19.19s, role: %-15.15s, decision: %c, date: %8.8s, comment: %s", user.c_str(),
                  role.c_str(), decisionChar, date.c_str(), comment.c_str());
    return text;
}

char* Signoff::dump() {
    // The persistent object has no dump text of its own: the class line is all there is.
    return new_text(std::string(kClassName) + ":\t" + className() + "\n" + "\n");
}

void Signoff::decisionAsString(String& text) {
    const DecisionTexts& texts = decision_texts();
    const int decided = decision();
    (void)text.assign(decided == SIGNOFF_rejected   ? texts.rejected.c_str()
                      : decided == SIGNOFF_approved ? texts.approved.c_str()
                                                    : texts.none.c_str());
}

char* Signoff::decisionDateString(int dateOnly) {
    if (decision() == SIGNOFF_no_decision) return new_text("");
    return new_text(date_text(decisionDate().value(), dateOnly == 0));
}

// ---- decision, date, comments, accessor ----

int Signoff::decision() {
    return read_in_access(0, [&] {
        int value = 0;
        return decision_.getValue(&value).ok() ? value : 0;
    });
}

status_t Signoff::decision(int value) {
    // Only the three decisions exist; anything else is refused before anything changes.
    if (value != SIGNOFF_no_decision && value != SIGNOFF_approved && value != SIGNOFF_rejected) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    tag_t current = 0;
    status_t result = in_access([&] {
#if !WF_RELEASE9
        // A decision counts only while the review step runs; a step the store failed to
        // find is no step that is not running.
        const int depth = EPM__error_depth();
        EPMTask* owner = task();
        EPM_state_e state = EPM_unassigned;
        if (owner == nullptr && EPM__store_failure_since(depth) != 0) return status_t::NOT_OK;
        if (owner != nullptr && !owner->state(&state).ok()) return status_t::NOT_OK;
        if (owner == nullptr || state != EPM_started) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_signoff_task_not_started);
            return status_t::NOT_OK;
        }
#endif
        if (!passwordVerified) {
            if (EPM_ask_signoff_current_task(tag(), &current) != 0) return status_t::NOT_OK;
            bool secure = false;
            if (current != 0 && !is_secure_task(current, &secure).ok()) return status_t::NOT_OK;
            if (secure) {
                (void)ERROR_store(ERROR_SEVERITY_NOTE, EPM_decision_needs_password);
                return status_t::NOT_OK;
            }
        }
        status_t step = changeInAccess([&] { return decision_.assign(value); });
        if (step.ok()) step = timeStamp();
        return step;
    });
    if (!result.ok()) return result;

    if (current == 0 && EPM_ask_signoff_current_task(tag(), &current) != 0) return status_t::NOT_OK;
    // Nothing of the review level runs: there is no step to re-place.
    if (current == 0) return status_t::OK;
    EPMTask* step = typed_object<EPMTask>(current, EPMTask::kClassName);
    if (step == nullptr) return status_t::NOT_OK;
#if WF_RELEASE9
    return step->updateInboxPlacement();
#else
    return step->updateInboxPlacement(true);
#endif
}

status_t Signoff::decision(int value, const char* password) {
    char* userId = nullptr;
    if (POM_get_user_id(&userId) != 0) return status_t::NOT_OK;
    bool good = false;
    const int checked = POM_check_password(userId, password, &good);
    SM_free(userId);
    if (checked != 0) return status_t::NOT_OK;
    if (!good) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kWrongPassword);
        return status_t::NOT_OK;
    }
    passwordVerified = true;
    const status_t result = decision(value);
    passwordVerified = false;
    return result;
}

Date Signoff::decisionDate() {
    return read_in_access(Date(date_s{}), [&] {
        date_s date{};
        return decision_date_.getValue(&date).ok() ? Date(date) : Date(date_s{});
    });
}

status_t Signoff::decisionDate(date_s date) {
    return changeInAccess([&] { return decision_date_.assign(date); });
}

status_t Signoff::timeStamp() {
    return changeInAccess([&] { return decision_date_.assign(Date(Time()).value()); });
}

status_t Signoff::getComments(String& comments) {
    (void)comments.assign("");
    return in_access([&] {
        std::string text;
        if (comments_.getValue(text).ok()) (void)comments.assign(text.c_str());
        return status_t::OK;
    });
}

const char* Signoff::OLD_comments() {
    return read_in_access<const char*>(nullptr, [&]() -> const char* {
        const auto& cells = comments_.cells();
        return cells.empty() || cells.front().null ? "" : cells.front().text.c_str();
    });
}

status_t Signoff::comments(const char* /*text*/) { return status_t::OK; }

status_t Signoff::setComments(const String& text) {
    // Comments keep 239 characters a piece: the first piece in comments, every further
    // one in comments_overflow, in order.
    constexpr size_t kPiece = 239;
    return changeInAccess([&] {
        // The pieces of an earlier comment go first, so that none of them follows the
        // new comment's own.
        status_t step = comments_overflow_.clear();
        const std::string whole = text.c_str();
        if (!step.ok()) return step;
        if (whole.size() < kPiece + 1) return comments_.assign(whole.c_str());
        for (size_t at = 0; step.ok() && at < whole.size(); at += kPiece) {
            const std::string piece = whole.substr(at, kPiece);
            step = at == 0 ? comments_.assign(piece.c_str()) : comments_overflow_.append(piece.c_str());
        }
        return step;
    });
}

status_t Signoff::accessor(unsigned int user) {
    return changeInAccess([&] { return accessor_.assign(user); });
}

tag_t Signoff::accessorTag() const {
    tag_t user = 0;
    return accessor_.getValue(&user).ok() ? user : 0;
}

status_t Signoff::reset() {
    return changeInAccess([&] {
        status_t step = decision_.assign(SIGNOFF_no_decision);
        if (step.ok()) step = accessor_.setNull();
        if (step.ok()) step = decision_date_.setNull();
        return step;
    });
}

// ---- origin ----

status_t Signoff::getOriginType(int* type, bool* isNull) {
    *type = SIGNOFF_origin_unknown;
    if (isNull != nullptr) *isNull = false;
    return in_access([&] {
        int value = 0;
        bool null = false;
        if (!originated_from_.getValue(&value, &null).ok()) return status_t::NOT_OK;
        *type = null ? SIGNOFF_from_profile : value;
        if (isNull != nullptr) *isNull = null;
        return status_t::OK;
    });
}

status_t Signoff::OLD_origin(int* type, bool* isNull) { return getOriginType(type, isNull); }

bool Signoff::fromAddressList() {
    int type = SIGNOFF_origin_unknown;
    return getOriginType(&type).ok() && type == SIGNOFF_from_address_list;
}

status_t Signoff::setOriginType(int type) {
    if (type < SIGNOFF_from_profile || type > SIGNOFF_from_address_list) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_origin_type);
        return status_t::NOT_OK;
    }
    if (type != SIGNOFF_from_profile && !adhoc_signoffs_enabled()) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_adhoc_signoffs_disabled);
        return status_t::NOT_OK;
    }
    return changeInAccess([&] { return originated_from_.assign(type); });
}

tag_t Signoff::getOriginTag() {
    return read_in_access<tag_t>(0, [&] {
        tag_t origin = 0;
        return origin_.getValue(&origin).ok() ? origin : tag_t{0};
    });
}

tag_t Signoff::originProfileTag() { return getOriginTag(); }

status_t Signoff::setOrigin(tag_t origin) {
    return in_access([&] { return origin != 0 ? origin_.assign(origin) : origin_.setNull(); });
}

status_t Signoff::origin(int /*type*/) { return status_t::OK; }

status_t Signoff::originProfile(ResourcePool* pool) { return originProfile(pool != nullptr ? pool->tag() : 0); }

status_t Signoff::originProfile(AliasList* list) { return originProfile(list != nullptr ? list->tag() : 0); }

status_t Signoff::originProfile(tag_t origin) {
    return changeInAccess([&] { return origin != 0 ? origin_profile_.assign(origin) : origin_profile_.setNull(); });
}

POMObject* Signoff::getOrigin() {
    return read_in_access<POMObject*>(nullptr, [&]() -> POMObject* {
        if (origin_.definition() == nullptr &&
            (!origin_.pomDeclare(pomDefinition(), "origin").ok() || !origin_.pomInstance(this).ok()))
            return nullptr;
        tag_t origin = 0;
        bool null = false;
        if (!origin_.getValue(&origin, &null).ok() || null || origin == 0) return nullptr;
        int type = SIGNOFF_origin_unknown;
        if (!getOriginType(&type).ok()) return nullptr;
        switch (type) {
            case SIGNOFF_from_profile: return object_of_class(origin, "EPMSignoffProfile");
            // A pool signoff's origin is its pool, whatever the origin attribute names.
            case SIGNOFF_from_resource_pool: return resourcePool();
            case SIGNOFF_from_address_list: return object_of_class(origin, "ZelkAliasList");
            default: return nullptr;
        }
    });
}

POMObject* Signoff::OLD_originProfile() {
    return read_in_access<POMObject*>(nullptr, [&]() -> POMObject* {
        tag_t origin = 0;
        bool null = false;
        if (!origin_profile_.getValue(&origin, &null).ok() || null || origin == 0) return nullptr;
        int type = SIGNOFF_origin_unknown;
        if (!OLD_origin(&type).ok()) return nullptr;
        switch (type) {
            // The pool that stood for a legacy reviewer team.
            case SIGNOFF_from_profile: return load_pool(origin);
            case SIGNOFF_from_resource_pool: return resourcePool();
            case SIGNOFF_from_address_list: return object_of_class(origin, "ZelkAliasList");
            default: return nullptr;
        }
    });
}

int Signoff::getProfile(unsigned int* profile) {
    *profile = 0;
    int type = SIGNOFF_origin_unknown;
    if (!getOriginType(&type).ok()) return ERROR_store_ask_last_ifail();
    if (type != SIGNOFF_from_profile) return 0;
    POMObject* origin = getOrigin();
    EPMTask* holder = task();
    if (origin == nullptr || holder == nullptr) return 0;
    int n = 0;
    tag_t* profiles = nullptr;
    if (const int code = holder->get_signoff_profiles(&n, &profiles)) return code;
    for (int i = 0; i < n; ++i) {
        if (profiles[i] == origin->tag()) *profile = profiles[i];
    }
    SM_free(profiles);
    return 0;
}

// ---- assignee and names ----

GroupMember* Signoff::member() {
    return read_in_access<GroupMember*>(nullptr, [&]() -> GroupMember* {
        tag_t member = 0;
        if (!group_member_.getValue(&member).ok() || member == 0) return nullptr;
        return typed_object<GroupMember>(member, GroupMember::pomClassName());
    });
}

ResourcePool* Signoff::resourcePool() {
    tag_t pool = 0;
    if (!resource_pool_.getValue(&pool).ok() || pool == 0) return nullptr;
    return read_in_access<ResourcePool*>(nullptr, [&] { return load_pool(pool); });
}

POMObject* Signoff::signoffMember() {
    if (GroupMember* assignee = member()) return assignee;
    return resourcePool();
}

tag_t Signoff::signoffMemberTag() {
    POMObject* assignee = signoffMember();
    return assignee != nullptr ? assignee->tag() : 0;
}

signoff_type_e Signoff::signoffType() {
    // A member's signoff stays one: the ad-hoc rule below can only say the same again.
    if (cachedSignoffType == SIGNOFF_group_member) return SIGNOFF_group_member;
    if (cachedSignoffType == SIGNOFF_type_unknown) {
        if (member() != nullptr)
            cachedSignoffType = SIGNOFF_group_member;
        else if (resourcePool() != nullptr)
            cachedSignoffType = SIGNOFF_resource_pool;
    }
    int type = SIGNOFF_origin_unknown;
    if (getOriginType(&type).ok() && type == SIGNOFF_from_adhoc && member() != nullptr)
        cachedSignoffType = SIGNOFF_group_member;
    return static_cast<signoff_type_e>(cachedSignoffType);
}

User* Signoff::signoffUser() {
    GroupMember* assignee = member();
    return assignee != nullptr ? assignee->user() : nullptr;
}

Role* Signoff::signoffRole() {
    if (GroupMember* assignee = member()) return typed_object<Role>(assignee->roleTag(), Role::pomClassName());
    Role* role = nullptr;
    if (ResourcePool* pool = resourcePool()) (void)pool->role(role);
    return role;
}

Group* Signoff::signoffGroup() {
    if (GroupMember* assignee = member()) return typed_object<Group>(assignee->groupTag(), Group::pomClassName());
    Group* group = nullptr;
    if (ResourcePool* pool = resourcePool()) (void)pool->group(group);
    return group;
}

status_t Signoff::userName(String& name) {
    (void)name.assign("");
    const EPMFailureScope scope;
    if (signoffType() == SIGNOFF_resource_pool) return name.assign("*");
    User* user = signoffUser();
    if (user != nullptr && user->nameAndId(name).ok()) return status_t::OK;
    (void)name.assign("");
    // No user to name: the failure carries a code, 33001 when the lookup stored none.
    (void)scope.failureCode();
    return status_t::NOT_OK;
}

void Signoff::roleName(String& name) {
    Role* role = signoffRole();
    (void)name.assign(role != nullptr ? role->name() : "*");
}

void Signoff::groupName(String& name) {
    Group* group = signoffGroup();
    (void)name.assign(group != nullptr ? group->displayName() : "*");
}

void Signoff::assigneeName(String& name) {
    // A signoff without a user is named with an empty user part; that is no failure.
    const int depth = EPM__error_depth();
    String user;
    if (!userName(user).ok() && EPM__error_depth() > depth && ERROR_store_ask_last_ifail() == EPM_internal_error)
        ERROR_store_forget_last_error(EPM_internal_error);
    String group;
    String role;
    groupName(group);
    roleName(role);
    (void)name.assign((std::string(user.c_str()) + " - " + group.c_str() + "/" + role.c_str()).c_str());
}

status_t Signoff::isMineToPerform(tag_t /*user*/, bool* answer) {
    *answer = false;
    EPM_logical_t allowed = false;
    if (CR_compare_role_and_group(tag(), &allowed) != 0) return status_t::NOT_OK;
    *answer = allowed != 0;
    return status_t::OK;
}

// ---- task link ----

void Signoff::task(EPMTask* task) {
    lastTask.set(task);
    cachedTaskTag = task != nullptr ? task->tag() : tag_t{0};
    EPM__notice_changed(this->tag());
}

EPMTask* Signoff::task() {
    if (EPMTask* running = stillRunningHolder()) {
        task(running);
        return running;
    }
    EPMTask* found = nullptr;
    if (taskRefresh(found).ok()) return found;
    // A look-up that failed (its failure stored) leaves the task set before as the answer.
    (void)lastTaskLoaded(found);
    return found;
}

// A decision asks for its step several times in one action, and the look-up is an
// enquiry over every task's attachments. The running perform-signoff step is the first
// answer of that look-up whenever it holds the signoff, so the step remembered from the
// last look-up answers by itself while it reads as committed (a rollback restores its
// values; a transaction reads again what other processes committed, and outside one the
// stored version tells) and still runs and holds the signoff. Nothing else is trusted: a
// step no longer loaded, one another process changed, or a select-signoff step (a
// perform-signoff step may have taken the signoff since) leaves the answer to the look-up.
EPMTask* Signoff::stillRunningHolder() {
    if (cachedTaskTag == 0) return nullptr;
    bool loaded = false;
    if (POM_is_loaded(cachedTaskTag, &loaded) != 0 || !loaded) return nullptr;
    POMObject* object = nullptr;
    if (!Tag(cachedTaskTag).object(&object).ok()) return nullptr;
    auto* holder = dynamic_cast<EPMTask*>(object);
    if (holder == nullptr || holder->askTaskType() != EPM_perform_signoff_task) return nullptr;
    // A step this session holds the lock of, it read under the lock and may be changing;
    // one another process changed or deleted since it was read leaves the answer to the
    // look-up, and so does one whose stored state cannot be read.
    bool modified = false;
    if (!holder->isLocked() && (!holder->isModified(modified).ok() || !modified)) {
        const EPMDroppedErrors dropped;
        bool stale = true;
        if (POM_refresh_required(cachedTaskTag, &stale) != 0 || stale) return nullptr;
    }
    EPM_state_e state = EPM_unassigned;
    if (!holder->state(&state).ok() || !is_running_step_state(state)) return nullptr;
    int type = 0;
    return holder->isAttachedObject(tag(), &type) ? holder : nullptr;
}

status_t Signoff::taskRefresh(EPMTask*& found) {
    found = nullptr;
    const tag_t self = tag();
    int code = 0;
    if (!task_enquiry_built) {
        code = build_task_enquiry(self);
        if (code != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&task_enquiry_built, sizeof task_enquiry_built);
        task_enquiry_built = true;
    } else {
        code = POM_enquiry_bind_value(kTaskEnquiry, "exp2", 1, &self);
        if (code != 0) return status_t::NOT_OK;
    }
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (POM_enquiry_execute(kTaskEnquiry, &rows, &cols, &report) != 0) return status_t::NOT_OK;
    // The running perform-signoff step holds the signoff first; a select-signoff task
    // (the last one found) when none runs; else the task set before.
    EPMTask* candidate = nullptr;
    status_t result = status_t::OK;
    for (int r = 0; cols > 0 && r < rows; ++r) {
        EPMTask* holder = typed_object<EPMTask>(*static_cast<const tag_t*>(report[r][0]), EPMTask::kClassName);
        if (holder == nullptr) {
            result = status_t::NOT_OK;
            break;
        }
        const EPMTaskType kind = holder->askTaskType();
        if (kind == EPM_perform_signoff_task) {
            EPM_state_e state = EPM_unassigned;
            if (!holder->state(&state).ok()) {
                result = status_t::NOT_OK;
                break;
            }
            if (is_running_step_state(state)) {
                candidate = holder;
                break;
            }
        } else if (kind == EPM_select_signoff_task) {
            candidate = holder;
        }
    }
    SM_free(report);
    if (!result.ok()) return result;
    if (candidate == nullptr && !lastTaskLoaded(candidate).ok()) return status_t::NOT_OK;
    task(candidate);
    found = candidate;
    return status_t::OK;
}

status_t Signoff::lastTaskLoaded(EPMTask*& task) const {
    // One deleted since holds nothing.
    const int depth = EPM__error_depth();
    task = lastTask.get();
    if (task != nullptr || !lastTask.isSet()) return status_t::OK;
    return EPM__drop_expected_alone(depth, platform::codes::kInstanceGone) ? status_t::OK : status_t::NOT_OK;
}

// ---- delegation ----

status_t Signoff::delegate(GroupMember* member) {
    return with_delegation_privilege([&] { return delegateAs(SIGNOFF_group_member, member); });
}

status_t Signoff::delegate(ResourcePool* pool) {
    return with_delegation_privilege([&] { return delegateAs(SIGNOFF_resource_pool, pool); });
}

status_t Signoff::delegateAs(signoff_type_e kind, POMObject* assignee) {
    const bool wasLocked = isLocked();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] { return setAttribute([&] { return delegateIt(kind, assignee); }); });
    if (!result.ok()) {
        // The stored values were read again; what was worked out from the failed change
        // is worked out again too.
        cachedSignoffType = SIGNOFF_type_unknown;
        return result;
    }
    if (wasLocked) EPM__notice_changed(tag());
    return result;
}

status_t Signoff::delegateIt(signoff_type_e kind, POMObject* assignee) {
    return in_access([&] {
        int decided = SIGNOFF_no_decision;
        if (!decision_.getValue(&decided).ok()) return status_t::NOT_OK;
        if (decided != SIGNOFF_no_decision) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_signoff_decided);
            return status_t::NOT_OK;
        }

        // Who holds the signoff now, for the inboxes.
        const auto holderOf = [&](signoff_type_e of) -> tag_t {
            if (of == SIGNOFF_resource_pool) {
                ResourcePool* pool = resourcePool();
                return pool != nullptr ? pool->tag() : 0;
            }
            User* user = of == SIGNOFF_group_member ? signoffUser() : nullptr;
            return user != nullptr ? user->tag() : 0;
        };
        const signoff_type_e oldKind = signoffType();
        const tag_t oldHolder = holderOf(oldKind);

        int originType = SIGNOFF_origin_unknown;
        status_t result = getOriginType(&originType);
        const tag_t originTag = result.ok() ? getOriginTag() : 0;

        // A member who is out of office passes the signoff on to the delegate.
        EPMTask* holder = result.ok() ? task() : nullptr;
        auto* named = kind == SIGNOFF_group_member ? dynamic_cast<GroupMember*>(assignee) : nullptr;
        if (holder != nullptr && named != nullptr) {
            // A delegate the lookup refuses is noted, not the delegation's failure; one the
            // store failed to look up fails it: the signoff must not go to the absent
            // member instead.
            const EPMDroppedErrors lookup;
            bool away = false;
            tag_t standIn = 0;
            bool found = holder->delegatee(named->userTag(), away, standIn).ok();
            bool isUser = false;
            if (found && away && standIn != 0 && EPM__is_instance_of(standIn, "User", &isUser) != 0) found = false;
            if (lookup.storeFailure() != 0) return status_t::NOT_OK;
            if (found && away && standIn != 0) {
                if (isUser) {
                    GroupMember* fitting = nullptr;
                    found = getGroupMemberFromUser(standIn, fitting).ok();
                    if (found) assignee = fitting;
                } else if (auto* member = typed_object<GroupMember>(standIn, GroupMember::pomClassName())) {
                    assignee = member;
                } else if (ResourcePool* pool = load_pool(standIn)) {
                    // A pool takes the signoff as a pool signoff.
                    assignee = pool;
                    kind = SIGNOFF_resource_pool;
                } else {
                    // A delegate that can hold no signoff.
                    found = false;
                }
            }
            if (lookup.storeFailure() != 0) return status_t::NOT_OK;
            if (!found) {
                ERROR_note(__FILE__, __LINE__,
                           "out-of-office delegate of user %u not found; signoff %u goes to the assignee named",
                           named->userTag(), tag());
            }
        }

        if (result.ok()) result = initializeFor(kind, assignee);

        if (result.ok()) result = applyReassignmentOrigin(originType, originTag);

        // The inboxes follow the change, on the running perform-signoff step of a
        // select-signoff task's review.
        if (result.ok()) {
            const signoff_type_e newKind = signoffType();
            const tag_t newHolder = holderOf(newKind);
            EPMTask* placed = task();
            const bool hadAssignee = oldKind == SIGNOFF_group_member || oldKind == SIGNOFF_resource_pool;
            if (placed != nullptr && hadAssignee) {
                String typeName;
                if (placed->askTypeName(typeName).ok() && typeName == "EPMSelectSignoffTask") {
                    if (EPMTask* review = placed->parentTask()) {
                        EPMTask* perform = nullptr;
                        if (!review->getSubTask("EPMPerformSignoffTask", &perform).ok()) return status_t::NOT_OK;
                        placed = perform;
                    }
                }
                if (placed != nullptr)
                    result = placed->updateDelegatedSignoffTaskPlacement(oldKind, oldHolder, newKind, newHolder);
            }
        }

        if (!result.ok()) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_delegation_failed);
#if !WF_RELEASE9
        if (activeSurrogate() != nullptr) {
            const status_t released = releaseSurrogate();
            if (result.ok()) result = released;
        }
#endif
        return result;
    });
}

status_t Signoff::applyReassignmentOrigin(int oldType, tag_t oldOrigin) {
    const signoff_type_e kind = signoffType();
    int type = oldType;
    tag_t origin = oldOrigin;
    if (oldType == SIGNOFF_from_adhoc && kind == SIGNOFF_resource_pool) {
        type = SIGNOFF_from_resource_pool;
        ResourcePool* pool = resourcePool();
        origin = pool != nullptr ? pool->tag() : 0;
    } else if (oldType == SIGNOFF_from_resource_pool && kind == SIGNOFF_group_member) {
        type = SIGNOFF_from_adhoc;
        origin = 0;
    }
    if (!setOriginType(type).ok()) return status_t::NOT_OK;
    return setOrigin(origin);
}

status_t Signoff::getGroupMemberFromUser(tag_t user, GroupMember*& member) {
    member = nullptr;
    if (user == 0) return status_t::OK;
    int type = SIGNOFF_origin_unknown;
    if (!getOriginType(&type).ok()) return status_t::NOT_OK;
    int n = 0;
    tag_t* members = nullptr;
    if (SA_find_groupmember_by_user(user, &n, &members) != 0 || n == 0) {
        SM_free(members);
        return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    if (type == SIGNOFF_from_adhoc || type == SIGNOFF_from_address_list || type == SIGNOFF_from_profile) {
        member = typed_object<GroupMember>(members[0], GroupMember::pomClassName());
        if (member == nullptr) result = status_t::NOT_OK;
    }
    tag_t poolTag = 0;
    if (result.ok() && type == SIGNOFF_from_profile && resource_pool_.getValue(&poolTag).ok() && poolTag != 0) {
        // The membership that fits the pool, where there is one.
        ResourcePool* pool = load_pool(poolTag);
        const tag_t group = pool != nullptr ? pool->groupTag() : 0;
        const tag_t role = pool != nullptr ? pool->roleTag() : 0;
        tag_t fitting = 0;
        int found = 0;
        tag_t* candidates = nullptr;
        if (group != 0 || role != 0) {
            int searched = 0;
            if (group != 0 && role != 0)
                searched = SA_find_groupmember_by_role(role, group, &found, &candidates);
            else if (group != 0)
                searched = SA_find_groupmembers_by_group(group, &found, &candidates);
            if (group == 0) {
                // A role alone: among the user's own memberships.
                for (int i = 0; fitting == 0 && i < n; ++i) {
                    tag_t memberRole = 0;
                    if (SA_ask_groupmember_role(members[i], &memberRole) == 0 && memberRole == role)
                        fitting = members[i];
                }
            } else if (searched == 0) {
                for (int i = 0; fitting == 0 && i < found; ++i) {
                    tag_t memberUser = 0;
                    if (SA_ask_groupmember_user(candidates[i], &memberUser) == 0 && memberUser == user)
                        fitting = candidates[i];
                }
            }
        }
        SM_free(candidates);
        if (fitting != 0) {
            member = typed_object<GroupMember>(fitting, GroupMember::pomClassName());
            if (member == nullptr) result = status_t::NOT_OK;
        }
    }
    SM_free(members);
    return result;
}

// ---- surrogates ----

#if !WF_RELEASE9
GroupMember* Signoff::activeSurrogate() {
    return read_in_access<GroupMember*>(nullptr, [&]() -> GroupMember* {
        tag_t surrogate = 0;
        if (!active_surrogate_.getValue(&surrogate).ok() || surrogate == 0) return nullptr;
        return typed_object<GroupMember>(surrogate, GroupMember::pomClassName());
    });
}

status_t Signoff::setSurrogate(GroupMember* surrogate) {
    if (surrogate == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    return in_access([&] {
        const EPMFailureScope scope;
        // Only a member's signoff can have somebody act for its member.
        if (signoffType() != SIGNOFF_group_member) {
            (void)scope.failureCode();
            return status_t::NOT_OK;
        }
        int type = SIGNOFF_origin_unknown;
        if (!getOriginType(&type).ok()) return status_t::NOT_OK;
        bool allowed = type == SIGNOFF_from_adhoc;
        if (type == SIGNOFF_from_profile) {
            // A profile signoff only while its user still holds its group and role.
            String role;
            String group;
            roleName(role);
            groupName(group);
            User* user = signoffUser();
            int n = 0;
            tag_t* members = nullptr;
            if (user == nullptr ||
                SA_find_groupmember_by_rolename(role.c_str(), group.c_str(), user->id(), &n, &members) != 0) {
                (void)scope.failureCode();
                return status_t::NOT_OK;
            }
            SM_free(members);
            allowed = n > 0;
        }
        if (!allowed) return status_t::OK;

        const bool wasLocked = isLocked();
        status_t result = wasLocked ? status_t::OK : lock(0);
        if (result.ok()) result = active_surrogate_.assign(surrogate->tag());
        if (!result.ok()) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_signoff_not_changed, "signoff");
            if (!wasLocked && isLocked()) EPM__release_after_failed_change(*this);
        } else if (!wasLocked) {
            result = save();
            const status_t unlocked = unlock();
            if (result.ok()) result = unlocked;
        }
        if (User* user = surrogate->user()) (void)sync_task_active_surrogate(*this, user->tag());
        if (wasLocked && !isLocked()) (void)lock(0);
        return result;
    });
}

status_t Signoff::releaseSurrogate() {
    return in_access([&] {
        const bool wasLocked = isLocked();
        status_t result = wasLocked ? status_t::OK : lock(0);
        if (result.ok()) result = active_surrogate_.setNull();
        if (!result.ok()) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_signoff_not_changed, "signoff");
            if (!wasLocked && isLocked()) EPM__release_after_failed_change(*this);
        } else if (!wasLocked) {
            result = save();
            const status_t unlocked = unlock();
            if (result.ok()) result = unlocked;
        }
        (void)sync_task_active_surrogate(*this, 0);
        if (wasLocked && !isLocked()) (void)lock(0);
        return result;
    });
}
#endif
