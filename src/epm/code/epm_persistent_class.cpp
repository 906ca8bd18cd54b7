#include "epm/include/epm_persistent_class.hxx"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"

namespace codes = platform::codes;

namespace {


// The persistence layer stores its own code; storing it again would only repeat the
// entry, so it is stored here only when it is not the last code already.
void store_layer_code(int code, bool chainStart) {
    if (ERROR_store_ask_last_ifail() == code) return;
    if (chainStart)
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
    else
        (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
}

#if WF_RELEASE9
// The earlier release registers the initialiser only for a class that has a business
// type, and leaves a 36003 to its caller.
int register_type_initialiser(const EPMClassRegistration& cls) {
    const EPMFailureScope scope;
    tag_t type = 0;
    if (!ZelkType::findType(cls.className, nullptr, &type).ok()) return scope.failureCode();
    if (type == 0) return 0;
    int id = 0;
    return METHOD_register_method(cls.className, METHOD_INIT_PROPS_MESSAGE, cls.initProps, nullptr, &id);
}
#else
int register_type_initialiser(const EPMClassRegistration& cls) {
    if (!BMF_use_methods_in_DB()) {
        int id = 0;
        const int code = METHOD_register_method(cls.className, METHOD_INIT_PROPS_MESSAGE, cls.initProps, nullptr, &id);
        if (code != codes::kMethodAlreadyRegistered) return code;
        // Registered before (a class may be initialised by more than one start-up path):
        // that is success. Only this entry goes; what callers stored before stays theirs.
        ERROR_store_forget_last_error(code);
        return 0;
    }
    if (*cls.methodMapHandedOver) return 0;
    const int code = BusinessModelingFramework::addMethodMapEntries(cls.methodMap());
    if (code == 0) *cls.methodMapHandedOver = true;
    return code;
}
#endif

}  // namespace

// ---- class registration ----

int EPM__initialize_class(const EPMClassRegistration& cls) {
    // Asked before every load of the class: once it completed, its factory is registered
    // for the process (the table of factories is never emptied), so nothing is left to do.
    if (*cls.initialized) return 0;
    const int registered = CXPOM::registerConstructor(cls.className, cls.factory);
    if (registered != 0 && registered != codes::kConstructorRegistered) return registered;
    // An already registered factory does not end the registration unless it completed:
    // after a failed first attempt (say, the class was not declared yet) a second call
    // must finish the work rather than report a class that cannot be used as ready.
    if (*cls.initialized) return 0;
    if (*cls.definition == nullptr && !POMObject::restorePomDefinition(cls.className, cls.definition).ok()) {
        *cls.definition = nullptr;
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kClassCannotInit);
    }
    const int result = cls.initProps != nullptr ? register_type_initialiser(cls) : 0;
    if (result == 0) *cls.initialized = true;
    return result;
}

int EPM__register_property_rows(const EPMClassRegistration& cls, tag_t type, bool* ownType) {
    *ownType = false;
#if !WF_RELEASE9
    if (BMF_use_methods_in_DB() && cls.propMethodMap != nullptr && !*cls.propMapHandedOver) {
        if (const int code = BusinessModelingFramework::addMethodPropMapEntries(cls.propMethodMap())) return code;
        *cls.propMapHandedOver = true;
    }
#endif
    const EPMFailureScope scope;
    std::string name;
    if (!ZelkType::askName(type, name).ok()) return scope.failureCode();
    *ownType = name == cls.className;
#if WF_RELEASE9
    return PROPUTILS_register_prop_methods(type, cls.rows, cls.rowCount);
#else
    return PROPUTILS_register_prop_methods(type, cls.rows, cls.rowCount, !*ownType);
#endif
}

// ---- change notices and clean-up ----

void EPM__notice_changed(tag_t tag) {
    if (tag == 0 || !ZELKTYPE_is_client_update_enabled()) return;
    (void)ZelkType::addToChangedTagList(tag);
}

void EPM__notice_deleted(tag_t tag) {
    if (tag == 0 || !ZELKTYPE_is_client_update_enabled()) return;
    (void)ZelkType::addToDeletedTagList(tag);
}

void EPM__release_after_failed_change(POMObject& object) {
    // Merely unlocking would leave the failed value in memory, where the next save of the
    // object (by anyone who locks it later) would store it as if the change had worked.
    // The base refresh re-reads the stored values and releases the lock; what it stores
    // on failure is dropped, so the first failure stays the caller's answer.
    const EPMDroppedErrors dropped;
    if (!object.POMObject::refresh(0, 0).ok()) (void)object.unlock();
}

status_t EPM__end_own_change(POMObject& object, bool tookLock, status_t result) {
    if (!tookLock) return result;
    if (result.ok()) return object.unlock();
    if (object.isLocked()) EPM__release_after_failed_change(object);
    return result;
}

status_t EPM__destroy_locked(POMObject& object) {
    const bool tookLock = !object.isNew() && !object.isLocked();
    if (tookLock && !object.lock(0).ok()) return status_t::NOT_OK;
    const status_t result = object.destroy();
    if (!result.ok() && tookLock && object.isLocked()) EPM__release_after_failed_change(object);
    return result;
}

void EPM__discard_new_object(POMObject* object) {
    // Unloading a never-saved object also retires its tag and its creation lock; a plain
    // delete would leave both behind in the store.
    if (object->tag() != 0)
        (void)object->unload();
    else
        delete object;
}

status_t EPM__lock_unless_locked(tag_t tag) {
    POMObject* object = nullptr;
    if (!Tag(tag).object(&object).ok()) return status_t::NOT_OK;
    return object->isLocked() ? status_t::OK : object->lock(0);
}

// ---- guards and journal ----

EPMClientUpdateGuard::EPMClientUpdateGuard(const char* unit, int line)
    : unit_(unit), line_(line), suspended_(ZelkType::suspendClientServerUpdateList(unit, line)) {}

EPMClientUpdateGuard::~EPMClientUpdateGuard() {
    if (suspended_) (void)ZelkType::resumeClientServerUpdateList(unit_, line_);
}

EPMJournalledCall::EPMJournalledCall(const char* className, const char* method, tag_t object)
    : journal_(kEPMJournalModule, EPMJournalName(className, method).c_str()) {
    journal_.in(object);
    journal_.call();
}

status_t EPMJournalledCall::finish(status_t result) {
    journal_.returnValue(scope_.resultCode(result));
    return result;
}

// ---- transient state that a rollback takes back ----

namespace {

// The newest stamp whose change still stands; the undo buffer restores it with every
// rollback, so after one it is older than the stamps of the changes taken back.
std::uint64_t g_transient_current = 0;
// Never rolled back: the last stamp given out, and the value of g_transient_current as
// this unit last left it.
std::uint64_t g_transient_issued = 0;
std::uint64_t g_transient_seen = 0;
// The stamps taken back, as ranges (low, high], oldest first; overlapping ranges merge,
// so repeated failures of one operation keep one range.
std::vector<std::pair<std::uint64_t, std::uint64_t>> g_transient_taken_back;

// A rollback since the last look shows as a restored g_transient_current: every stamp
// after it, up to the last one this unit set, was taken back.
void notice_rollbacks() {
    if (g_transient_current == g_transient_seen) return;
    std::uint64_t low = g_transient_current;
    const std::uint64_t high = g_transient_seen;
    while (!g_transient_taken_back.empty() && g_transient_taken_back.back().second >= low) {
        low = std::min(low, g_transient_taken_back.back().first);
        g_transient_taken_back.pop_back();
    }
    g_transient_taken_back.emplace_back(low, high);
    g_transient_seen = g_transient_current;
}

}  // namespace

std::uint64_t EPM__transient_stamp() {
    notice_rollbacks();
    UNDO_save_bytes(&g_transient_current, sizeof g_transient_current);
    g_transient_current = ++g_transient_issued;
    g_transient_seen = g_transient_current;
    return g_transient_current;
}

bool EPM__transient_stands(std::uint64_t stamp) {
    notice_rollbacks();
    for (auto range = g_transient_taken_back.rbegin(); range != g_transient_taken_back.rend(); ++range) {
        if (stamp > range->second) return true;
        if (stamp > range->first) return false;
    }
    return true;
}

// ---- an owner found from the store ----

namespace {

// Whether the tag names an object loaded in this session that was never saved.
bool new_in_memory(tag_t tag) {
    bool loaded = false;
    POMObject* object = nullptr;
    return TAG_ask_tag_loaded(tag, &loaded) == 0 && loaded && Tag(tag).object(&object).ok() && object != nullptr &&
           object->isNew();
}

}  // namespace

tag_t EPMOwnerTag::get(const POMObject& holder) const {
    const tag_t owner = tag_.get();
    if (owner == 0 || seen_.same(platform::store::commits_seen()) || holder.isNew() || new_in_memory(owner))
        return owner;
    tag_.forget();
    return 0;
}

void EPMOwnerTag::set(tag_t owner) {
    tag_.set(owner);
    seen_ = platform::store::commits_seen();
}

// ---- the reverse enquiry ----

status_t EPMReverseEnquiry::build() {
    // Recorded before the handle is written: a rollback to a markpoint placed before this
    // build sets it back to 0, and the next use builds the enquiry again.
    UNDO_save_bytes(&handle_, sizeof handle_);
    int classId = 0;
    int attrId = 0;
    int handle = 0;
    int code = POM_class_id_of_class(owner_class_, &classId);
    if (code == 0) code = POM_attr_id_of_attr(list_attribute_, owner_class_, &attrId);
    if (code == 0) code = POM_create_enquiry_on_tags(classId, attrId, POM_contains, 0, 1, &value_, &handle);
    if (code != 0) {
        store_layer_code(code, true);
        return status_t::NOT_OK;
    }
    handle_ = handle;
    return status_t::OK;
}

status_t EPMReverseEnquiry::firstOwner(tag_t member, tag_t* owner) {
    *owner = 0;
    if (handle_ == 0 && !build().ok()) return status_t::NOT_OK;
    value_ = member;
    int n = 0;
    tag_t* found = nullptr;
    if (const int code = POM_execute_enquiry(handle_, &n, &found)) {
        store_layer_code(code, false);
        return status_t::NOT_OK;
    }
    if (n > 0) *owner = found[0];
    SM_free(found);
    return status_t::OK;
}
