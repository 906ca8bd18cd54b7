#pragma once
// The one pattern of the engine's persistent classes: registration with the persistence
// and type frameworks, binding of attribute holders, creation, loading, the two setter
// sequences, journalled save/refresh/destroy with change notices, runtime property rows
// and (later release) method maps, and the cached reverse enquiry that finds an owner.
//
// A class derives from EPMPersistentClass<Itself, Base> and states only its own facts;
// everything else comes from here. Facts a class states (the pattern looks them up on
// the class, so a subclass inherits the hooks of its parent class):
//
//   static constexpr const char* kClassName        stored class and business type name
//   static constexpr const char* kSourceUnit       source unit, for guards ("epmhandler")
//   static constexpr EPMAttributeBinding<C> kAttributes[]   stored attributes in binding
//                                                  order: {"name", &EPM_holder<&C::member_>}
//   static constexpr PROPUTILS_prop_row_s kPropertyRows[]   runtime property table; a class
//                                                  without one registers only its factory
//                                                  and stored definition
//   static constexpr EPMPropMethodEntry kPropMethodEntries[]  the property-method map
//   static constexpr bool kInheritsLifecycle       save/refresh/destroy are the parent
//                                                  class's, journalled under its name
//   static constexpr bool kRootLockDecidesRefresh  a failed root lock fails refresh
//   static constexpr bool kSaveNoticesOnlyWrites   save tells clients of a change only when
//                                                  it wrote the object itself (it holds the
//                                                  lock); else of every successful save
//   static constexpr bool kDestroyNoticesParents   false: destroy tells clients of the
//                                                  deletion only, not of a changed parent
//   static constexpr const char* kInitPropsLabel   method-map label of initProps, when it
//                                                  is not "<class>::initProps"
// and optional hooks (private when the class befriends its pattern; protected when a
// subclass is to inherit them, since a private hook is invisible to the subclass's pattern):
//   void changeNoticeParents(TagList&)             parents whose clients hear of a change
//   status_t saveMembers()                         cascade before the own save
//   status_t refreshMembers(int lock)              cascade before the own refresh
//   status_t destroyMembers()                      cascade before the own destroy
//   tag_t refreshRoot()                            the root template locked by refresh(1)
//   void forgetDerived()                           drops the members worked out from the
//                                                  stored values, whenever the object layer
//                                                  gives the holders other values (read
//                                                  again, or put back by a rollback): cheap,
//                                                  no store call; they are worked out again
//                                                  when next asked
//   static status_t registerMoreProperties(tag_t type, bool ownType)
//                                                  runtime properties added by name after
//                                                  the table, only when the table succeeded
//
// The class's default constructor binds its holders: `C() { (void)bindPomDefinition(); }`
// (the holders are constructed only after this base, so the base cannot do it).

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_types.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libmodeler/method.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

// ---- records ----

// One stored attribute a class binds: its name and the holder that keeps it.
template <class Owner>
struct EPMAttributeBinding {
    const char* name;
    POMAttribute& (*holder)(Owner&);
};

template <class T>
struct EPMMemberPointer;
template <class Owner, class Holder>
struct EPMMemberPointer<Holder Owner::*> {
    using owner = Owner;
};

// The accessor of one holder member, for binding rows: EPM_holder<&EPMHandler::name_>.
template <auto Member>
POMAttribute& EPM_holder(typename EPMMemberPointer<decltype(Member)>::owner& object) {
    return object.*Member;
}

// One entry of a class's property-method map: the message, the property, the function.
struct EPMPropMethodEntry {
    const char* message;
    const char* property;
    METHOD_function_t function;
};

// ---- the arguments of a property message ----
//
// Every property message passes the property's tag first; an ask message then the
// address to fill (a count and an array address for a list), a set message the value (a
// count and an array for a list). A property method reads them with these, once, before
// anything else.

// The address an ask message fills; `property`, when given, receives the property's tag.
template <class T>
T* EPM__prop_output(va_list args, tag_t* property = nullptr) {
    const tag_t prop = va_arg(args, tag_t);
    if (property != nullptr) *property = prop;
    return va_arg(args, T*);
}

// The value a set message gives.
template <class T>
T EPM__prop_input(va_list args) {
    (void)va_arg(args, tag_t);
    return va_arg(args, T);
}

// The logical a set message gives: logicals arrive promoted to int.
inline bool EPM__prop_logical_input(va_list args) { return EPM__prop_input<int>(args) != 0; }

// The count and array address a list answer fills, both cleared as they are read.
template <class T>
struct EPMPropListOutput {
    int* n;
    T** values;
};
template <class T>
EPMPropListOutput<T> EPM__prop_list_output(va_list args) {
    (void)va_arg(args, tag_t);
    EPMPropListOutput<T> out{};
    out.n = va_arg(args, int*);
    out.values = va_arg(args, T**);
    *out.n = 0;
    *out.values = nullptr;
    return out;
}

// The count and array a list set message gives.
template <class T>
struct EPMPropListInput {
    int n;
    const T* values;
};
template <class T>
EPMPropListInput<T> EPM__prop_list_input(va_list args) {
    (void)va_arg(args, tag_t);
    EPMPropListInput<T> in{};
    in.n = va_arg(args, int);
    in.values = va_arg(args, const T*);
    return in;
}

// A text an ask message hands out: a new persistent copy that the caller frees ("" for
// none). 0, or the failure code when the copy cannot be made.
inline int EPM__prop_hand_out_text(const char* text, char** value, const EPMFailureScope& scope) {
    *value = SM_string_copy_persistent(text != nullptr ? text : "");
    return *value != nullptr ? 0 : scope.failureCode();
}

// ---- the non-template work of the pattern (epm_persistent_class.cpp) ----

// What class registration needs of one class.
struct EPMClassRegistration {
    const char* className;
    CXPOM::Factory factory;
    POMClass** definition;
    EPM_logical_t* initialized;
    // Null for a class without a property table: it registers only its factory and
    // stored definition.
    METHOD_function_t initProps;
    const PROPUTILS_prop_row_s* rows;
    int rowCount;
#if !WF_RELEASE9
    const BMF_MSG_MAP* (*methodMap)();
    EPM_logical_t* methodMapHandedOver;
    // Null when the class hands no property methods over.
    const BMF_PROP_MSG_MAP* (*propMethodMap)();
    EPM_logical_t* propMapHandedOver;
#endif
};

// Class registration: 0, or the code (26003 when the stored class cannot be restored).
[[nodiscard]] int EPM__initialize_class(const EPMClassRegistration& cls);
// The property table for `type` (subtype mark in the later release); `ownType` tells
// whether `type` is the class's own business type. 0 or the code.
[[nodiscard]] int EPM__register_property_rows(const EPMClassRegistration& cls, tag_t type, bool* ownType);

// Client update lists: the changed-tag and deleted-tag notices (tag 0 is skipped).
void EPM__notice_changed(tag_t tag);
void EPM__notice_deleted(tag_t tag);
// After a change that this call locked for has failed: the unsaved change is discarded
// (the stored values are read again) and the lock released, keeping the first failure's
// code the last one on the error stack.
void EPM__release_after_failed_change(POMObject& object);
// Ends a change for which this call locked `object` when `tookLock` (a caller's own lock
// is left as it is): after success the lock is released, after a failure the unsaved
// change is discarded with it. The first failure stays the result.
[[nodiscard]] status_t EPM__end_own_change(POMObject& object, bool tookLock, status_t result);
// A new object whose creation failed: it goes, and with it a tag that was never saved.
void EPM__discard_new_object(POMObject* object);
// Stores a new object and lets go of its creation lock when the steps before went well
// (`result`); after any failure an object that never reached the store is discarded and
// `object` set to null. The first failure stays the result.
template <class T>
[[nodiscard]] status_t EPM__keep_new_object(T*& object, status_t result) {
    if (result.ok()) result = object->save();
    if (result.ok()) result = object->unlock();
    if (!result.ok() && object != nullptr && object->isNew()) {
        EPM__discard_new_object(object);
        object = nullptr;
    }
    return result;
}
// Loads the object of `tag` and locks it when this session does not hold its lock.
[[nodiscard]] status_t EPM__lock_unless_locked(tag_t tag);
// Destroys a member object (handler, rule): the store deletes only what this session has
// locked, so the lock is taken when the object is stored and not locked yet, and given
// back after a failed deletion.
[[nodiscard]] status_t EPM__destroy_locked(POMObject& object);

// Suspends the client update list for a multi-object change and resumes it afterwards,
// when this guard was the one that suspended it.
class EPMClientUpdateGuard {
public:
    EPMClientUpdateGuard(const char* unit, int line);
    ~EPMClientUpdateGuard();
    EPMClientUpdateGuard(const EPMClientUpdateGuard&) = delete;
    EPMClientUpdateGuard& operator=(const EPMClientUpdateGuard&) = delete;

private:
    const char* unit_;
    int line_;
    bool suspended_;
};

// A method journalled as "<class>::<method>" with the object's tag as input and its
// result (0, or the failure code) as return value.
class EPMJournalledCall {
public:
    EPMJournalledCall(const char* className, const char* method, tag_t object);
    [[nodiscard]] status_t finish(status_t result);

private:
    EPMFailureScope scope_;
    Journal journal_;
};

// "The objects of class C whose list attribute A holds this tag", built once per process
// and reused by rebinding its value. Its handle goes through the undo buffer before it is
// set, so rolling back to a markpoint placed before the build forgets it and the next use
// builds it again. Keep it in static storage: the enquiry reads the value slot by address.
class EPMReverseEnquiry {
public:
    constexpr EPMReverseEnquiry(const char* ownerClass, const char* listAttribute)
        : owner_class_(ownerClass), list_attribute_(listAttribute) {}
    EPMReverseEnquiry(const EPMReverseEnquiry&) = delete;
    EPMReverseEnquiry& operator=(const EPMReverseEnquiry&) = delete;

    // The first stored owner (creation order) whose list holds `member`; 0 when none.
    // NOT_OK with the persistence layer's code when the enquiry cannot be built or run.
    [[nodiscard]] status_t firstOwner(tag_t member, tag_t* owner);
    bool isBuilt() const { return handle_ != 0; }

private:
    [[nodiscard]] status_t build();

    const char* owner_class_;
    const char* list_attribute_;
    int handle_ = 0;
    tag_t value_ = 0;
};

// ---- transient state that a rollback takes back ----
//
// Some members of the engine's objects live in memory only, beside the stored state they
// were read from or written with: an object's parent found by enquiry or told by its
// owner, a template's child list. A markpoint rollback puts the stored state back but
// cannot reach those members, and a member left as it was would describe a change that
// no longer exists. So each change of such a member takes a stamp, and the stamp tells
// later whether a rollback has taken that change back: the stamps ride on the undo
// buffer, which the persistence layer rolls back with every markpoint, whoever placed it.

// A stamp for a transient change made now.
[[nodiscard]] std::uint64_t EPM__transient_stamp();
// False once a markpoint rollback has taken back the change that got `stamp`. A change
// made while no markpoint was open can no longer be taken back, nor can stamp 0.
[[nodiscard]] bool EPM__transient_stands(std::uint64_t stamp);

// A transient tag, 0 while unknown. It reads as 0 again once a rollback took back the
// change that set it, so that its owner finds it anew from the restored state.
class EPMTransientTag {
public:
    tag_t get() const {
        if (tag_ != 0 && !EPM__transient_stands(stamp_)) {
            tag_ = 0;
            stamp_ = 0;
        }
        return tag_;
    }
    void set(tag_t tag) {
        // Told what it already holds: the older change keeps standing for it.
        if (tag == get()) return;
        tag_ = tag;
        stamp_ = EPM__transient_stamp();
    }
    // Unknown again, to be found anew; no change of the stored state is behind it.
    void forget() const {
        tag_ = 0;
        stamp_ = 0;
    }

private:
    mutable tag_t tag_ = 0;
    mutable std::uint64_t stamp_ = 0;
};

// The owner of an object that another object's stored list holds (a handler's action, a
// rule's action, a rule handler's rule), found by the reverse enquiry or told by the owner
// that took it in. The link is the owner's value, not the object's: another process may
// move the object to another owner and commit without touching the object itself. So the
// tag reads as 0 again, besides after a rollback, once the session has seen a commit made
// elsewhere since it was set (platform::store::commits_seen), and the owner is found again
// from what is committed. What exists only in memory is in no stored list: an owner told
// to a new object, or a new owner told, stands until a rollback.
class EPMOwnerTag {
public:
    // 0 while unknown; `holder` is the object whose owner this is.
    tag_t get(const POMObject& holder) const;
    void set(tag_t owner);

private:
    EPMTransientTag tag_;
    mutable platform::store::CommitsSeen seen_;
};

// ---- a link to another loaded object ----
//
// An object that keeps another loaded object across calls keeps its tag: the other
// object may be unloaded (and loaded again as another object) while the holder stays
// loaded, so a pointer could outlive what it names. get() looks the object up among the
// session's loaded objects when it is asked for, loading it again when it was unloaded.
// The object found is kept with the object layer's count of released objects, and handed
// out again without a look-up while that count stands: nothing was let go since, so it is
// still the loaded object of the tag.

template <class T>
class EPMObjectLink {
public:
    bool isSet() const { return tag_ != 0; }
    void set(const T* object) {
        tag_ = object != nullptr ? object->tag() : 0;
        found_ = nullptr;
    }
    // The object, loaded again when it was unloaded; null without a link, or with the
    // cause stored when it cannot be loaded.
    T* get() const {
        if (tag_ == 0) return nullptr;
        const std::uint64_t released = platform::store::objects_released();
        if (found_ != nullptr && foundAt_ == released) return found_;
        T* object = nullptr;
        found_ = T::loadByTag(tag_, object).ok() ? object : nullptr;
        // The look-up itself may have let objects go (a load that failed detaches).
        foundAt_ = platform::store::objects_released();
        return found_;
    }

private:
    tag_t tag_ = 0;
    mutable T* found_ = nullptr;
    mutable std::uint64_t foundAt_ = 0;
};

// ---- the pattern ----

template <class Derived, class Base = POMObject>
class EPMPersistentClass : public Base {
    // A link looks its object up by the class's own loader.
    template <class>
    friend class EPMObjectLink;

public:
    // Class-wide statics. The address of object_class_id is the class identity.
    inline static int object_class_id = 0;
    inline static POMClass* pomClassDefinition = nullptr;
#if !WF_RELEASE9
    inline static EPM_logical_t is_type_message_initialized = false;
    inline static EPM_logical_t is_prop_message_initialized = false;
#endif

    static const char* pomClassName() { return Derived::kClassName; }
    const char* className() const override { return Derived::kClassName; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override { return id == &object_class_id || Base::areYouA(id); }
    bool areYouA(const char* name) const override {
        if (name != nullptr && std::strcmp(className(), name) == 0) return true;
        return Base::areYouA(name);
    }
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* definition) override { pomClassDefinition = definition; }

    // Registers the factory, restores the stored definition and registers the type's
    // property initialiser; a second call returns 0 and registers nothing again.
    [[nodiscard]] static int initializeClass() { return EPM__initialize_class(registration()); }

    // The type framework's property initialiser, sent for the class's business type and
    // for each subtype; the first further argument is the type's tag.
    static int initProps(METHOD_message_s* /*message*/, va_list arguments) {
        const tag_t type = va_arg(arguments, tag_t);
        bool ownType = false;
        if (const int code = EPM__register_property_rows(registration(), type, &ownType)) return code;
        if constexpr (requires { Derived::registerMoreProperties(type, ownType); }) {
            const EPMFailureScope scope;
            return scope.resultCode(Derived::registerMoreProperties(type, ownType));
        }
        return 0;
    }

#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap() {
        static const std::string label = [] {
            if constexpr (requires { Derived::kInitPropsLabel; }) return std::string(Derived::kInitPropsLabel);
            return std::string(Derived::kClassName) + "::initProps";
        }();
        static const BMF_MSG_MAP_ENTRY methodEntries[] = {
            {"", METHOD_INIT_PROPS_MESSAGE, label.c_str(), BMF_SIGNATURE_CODE, "", &initProps},
            {nullptr, nullptr, nullptr, BMF_END_OF_MAP, nullptr, nullptr}};
        static const BMF_MSG_MAP methodMap{Derived::kClassName, methodEntries};
        return &methodMap;
    }
    static const BMF_PROP_MSG_MAP* GetPropMethodMap() {
        static const std::vector<BMF_PROP_MSG_MAP_ENTRY> propMethodEntries = [] {
            std::vector<BMF_PROP_MSG_MAP_ENTRY> entries;
            if constexpr (requires { Derived::kPropMethodEntries; }) {
                for (const EPMPropMethodEntry& e : Derived::kPropMethodEntries)
                    entries.push_back({"", e.message, e.property, "", BMF_SIGNATURE_CODE, "", e.function});
            }
            entries.push_back({nullptr, nullptr, nullptr, nullptr, BMF_END_OF_MAP, nullptr, nullptr});
            return entries;
        }();
        static const BMF_PROP_MSG_MAP propMethodMap{Derived::kClassName, propMethodEntries.data()};
        return &propMethodMap;
    }
    static EPM_logical_t* IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

    // Journalled under "<class>::save": the class's cascade, then the own save when this
    // session holds the lock (an unlocked object is not written, and that is no failure);
    // on success the object and its parents go on the changed-tag list (for a class that
    // says kSaveNoticesOnlyWrites, only when the object itself was written).
    [[nodiscard]] status_t save() override {
        if constexpr (inheritsLifecycle()) {
            return Base::save();
        } else {
            EPMJournalledCall call(Derived::kClassName, "save", this->tag());
            status_t result = status_t::OK;
            if constexpr (requires(Derived& d) { d.saveMembers(); }) result = derived().saveMembers();
            const bool writes = result.ok() && this->isLocked();
            if (writes) result = this->POMObject::save();
            if (result.ok() && (writes || !saveNoticesOnlyWrites())) noticeChanged(this->tag());
            return call.finish(result);
        }
    }

    // Journalled under "<class>::refresh": with a lock, the root template is locked first;
    // then the class's cascade with the same lock, then the own refresh. The first failure
    // is the result: a child left unrefreshed or unlocked must not read as success.
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override {
        if constexpr (inheritsLifecycle()) {
            return Base::refresh(lock, mode);
        } else {
            EPMJournalledCall call(Derived::kClassName, "refresh", this->tag());
            status_t result = status_t::OK;
            if constexpr (requires(Derived& d) { d.refreshRoot(); }) {
                if (lock != 0) {
                    const status_t rootLocked = lockRoot(derived().refreshRoot());
                    if (rootLockDecidesRefresh()) result = rootLocked;
                }
            }
            if constexpr (requires(Derived& d) { d.refreshMembers(lock); }) {
                if (result.ok()) result = derived().refreshMembers(lock);
            }
            if (result.ok()) result = this->POMObject::refresh(lock, mode);
            return call.finish(result);
        }
    }

    // Journalled under "<class>::destroy": the tags to notify are taken first; on success
    // the own tag goes on the deleted-tag list and the parents' (unless the class says
    // kDestroyNoticesParents false) on the changed-tag list.
    [[nodiscard]] status_t destroy() override {
        if constexpr (inheritsLifecycle()) {
            return Base::destroy();
        } else {
            const tag_t own = this->tag();
            EPMJournalledCall call(Derived::kClassName, "destroy", own);
            TagList parents;
            if constexpr (destroyNoticesParents()) collectParents(parents);
            status_t result = status_t::OK;
            if constexpr (requires(Derived& d) { d.destroyMembers(); }) result = derived().destroyMembers();
            if (result.ok()) result = this->POMObject::destroy();
            if (result.ok()) {
                EPM__notice_deleted(own);
                for (const tag_t parent : parents.tags()) EPM__notice_changed(parent);
            }
            return call.finish(result);
        }
    }

    // The frame of a property method: `work(object, scope)` runs on the object the
    // message is about and answers 0 or a code; when there is no such object, the code
    // the lookup left is the answer.
    template <class Work>
    static int onObjectOfMessage(const METHOD_message_s* message, Work&& work) {
        const EPMFailureScope scope;
        Derived* object = nullptr;
        if (!objectOfMessage(message, object).ok()) return scope.failureCode();
        return work(*object, scope);
    }

protected:
    // The one road by which members worked out from the stored values follow them.
    void valuesReplaced() override {
        Base::valuesReplaced();
        if constexpr (requires(Derived& d) { d.forgetDerived(); }) derived().forgetDerived();
    }

    EPMPersistentClass() {
        if constexpr (requires { Base::kClassName; })
            static_assert(std::string_view(Derived::kClassName) != std::string_view(Base::kClassName),
                          "a persistent subclass states its own class name");
    }

    // Binds each of the class's own holders in order; the first holder that cannot be
    // declared ends the binding with NOT_OK.
    status_t bindPomDefinition() override {
        if constexpr (hasOwnAttributes()) {
            for (const EPMAttributeBinding<Derived>& row : Derived::kAttributes) {
                POMAttribute& holder = row.holder(derived());
                if (!holder.pomDeclare(pomDefinition(), row.name).ok()) return status_t::NOT_OK;
                if (!holder.pomInstance(this).ok()) return status_t::NOT_OK;
            }
        }
        return status_t::OK;
    }

    // The factory handed to the persistence layer; null when allocation fails.
    static POMObject* constructor() { return new (std::nothrow) Derived(); }

    // The createInstance skeleton: a new object, its persistent instance, then `init`
    // (status_t(Derived&), the class's initialize) under the client update guard and the
    // failure capture. On failure nothing is left behind and `out` is null.
    template <class Init>
    [[nodiscard]] static status_t createWith(Derived** out, Init&& init,
                                             std::source_location where = std::source_location::current()) {
        *out = nullptr;
        Derived* object = new (std::nothrow) Derived();
        if (object == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        status_t result = object->create();
        if (result.ok()) {
            const EPMClientUpdateGuard updates(Derived::kSourceUnit, static_cast<int>(where.line()));
            EPMFailureCapture capture(Derived::kSourceUnit, EPMCapturePolicy::kKeepStoredCode, where);
            result = capture.run([&] { return init(*object); });
        }
        if (!result.ok()) {
            EPM__discard_new_object(object);
            return result;
        }
        (void)CXPOM::registerObject(object);
        *out = object;
        return status_t::OK;
    }

    // The loader by tag, with the class check; `out` is null on failure.
    [[nodiscard]] static status_t loadByTag(tag_t tag, Derived*& out) {
        out = nullptr;
        POMObject* object = nullptr;
        if (!Tag(tag).object(Derived::kClassName, &object).ok()) return status_t::NOT_OK;
        if (!object->isLoaded() && !object->load(0).ok()) return status_t::NOT_OK;
        auto* typed = dynamic_cast<Derived*>(object);
        if (typed == nullptr) {
            // Made by another factory: the class was used before it was initialised.
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        out = typed;
        return status_t::OK;
    }

    // The object a property message is about: the owner of the message's property, or
    // the message's object tag loaded as this class.
    [[nodiscard]] static status_t objectOfMessage(const METHOD_message_s* message, Derived*& out) {
        out = nullptr;
        if (message->prop_tag == 0) return loadByTag(message->object_tag, out);
        EIMObject* object = nullptr;
        if (PROP_ask_object(message->prop_tag, &object) != 0) return status_t::NOT_OK;
        out = dynamic_cast<Derived*>(object);
        if (out != nullptr) return status_t::OK;
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }

    // The standard setter sequence: on an object the caller has locked, `change` alters it
    // in memory only (the caller saves); otherwise the object is locked, changed, saved by
    // the class's own save, `followUp` runs, and the lock is released. A failure after the
    // lock was taken discards the change and releases the lock.
    template <class Change, class FollowUp>
    [[nodiscard]] status_t setAttribute(Change&& change, FollowUp&& followUp) {
        const bool tookLock = !this->isLocked();
        if (tookLock && !this->lock(0).ok()) return status_t::NOT_OK;
        status_t result = change();
        if (result.ok() && tookLock) {
            result = this->save();
            if (result.ok()) result = followUp();
            if (result.ok()) return this->unlock();
        }
        if (tookLock && !result.ok()) EPM__release_after_failed_change(*this);
        return result;
    }
    template <class Change>
    [[nodiscard]] status_t setAttribute(Change&& change) {
        return setAttribute(change, [] { return status_t::OK; });
    }

    // The template setter sequence: a stored object is saved at once by the base save
    // (nothing cascades), also when the caller holds the lock; the lock is released only
    // when this call took it; on success the object goes on the changed-tag list.
    template <class Change>
    [[nodiscard]] status_t setTemplateAttribute(Change&& change) {
        const bool tookLock = !this->isLocked();
        if (tookLock && !this->lock(0).ok()) return status_t::NOT_OK;
        status_t result = change();
        if (result.ok() && !this->isNew()) result = this->POMObject::save();
        if (!result.ok()) {
            if (tookLock) EPM__release_after_failed_change(*this);
            return result;
        }
        if (tookLock) result = this->unlock();
        if (result.ok()) EPM__notice_changed(this->tag());
        return result;
    }

private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    static constexpr bool hasOwnAttributes() {
        if constexpr (requires { Derived::kAttributes[0]; })
            return std::is_same_v<std::remove_cvref_t<decltype(Derived::kAttributes[0])>, EPMAttributeBinding<Derived>>;
        else
            return false;
    }
    static constexpr bool inheritsLifecycle() {
        if constexpr (requires { Derived::kInheritsLifecycle; })
            return Derived::kInheritsLifecycle;
        else
            return false;
    }
    static constexpr bool saveNoticesOnlyWrites() {
        if constexpr (requires { Derived::kSaveNoticesOnlyWrites; })
            return Derived::kSaveNoticesOnlyWrites;
        else
            return false;
    }
    static constexpr bool destroyNoticesParents() {
        if constexpr (requires { Derived::kDestroyNoticesParents; })
            return Derived::kDestroyNoticesParents;
        else
            return true;
    }
    static constexpr bool rootLockDecidesRefresh() {
        if constexpr (requires { Derived::kRootLockDecidesRefresh; })
            return Derived::kRootLockDecidesRefresh;
        else
            return false;
    }

    static status_t lockRoot(tag_t root) { return root == 0 ? status_t::OK : EPM__lock_unless_locked(root); }

    void collectParents(TagList& parents) {
        if constexpr (requires(Derived& d, TagList& t) { d.changeNoticeParents(t); }) derived().changeNoticeParents(parents);
    }
    void noticeChanged(tag_t own) {
        TagList parents;
        collectParents(parents);
        EPM__notice_changed(own);
        for (const tag_t parent : parents.tags()) EPM__notice_changed(parent);
    }

    static const EPMClassRegistration& registration() {
        static const EPMClassRegistration facts = [] {
            EPMClassRegistration r{};
            r.className = Derived::kClassName;
            r.factory = &constructor;
            r.definition = &pomClassDefinition;
            r.initialized = &class_initialized;
            if constexpr (requires { Derived::kPropertyRows; }) {
                r.initProps = &initProps;
                r.rows = Derived::kPropertyRows;
                r.rowCount = static_cast<int>(std::size(Derived::kPropertyRows));
            }
#if !WF_RELEASE9
            r.methodMap = &GetMethodMap;
            r.methodMapHandedOver = &is_type_message_initialized;
            if constexpr (requires { Derived::kPropMethodEntries; }) r.propMethodMap = &GetPropMethodMap;
            r.propMapHandedOver = &is_prop_message_initialized;
#endif
            return r;
        }();
        return facts;
    }

    // Set once initializeClass has completed with success.
    inline static EPM_logical_t class_initialized = false;
};
