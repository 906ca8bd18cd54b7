#pragma once
// Persistent objects. A persistent class derives from POMObject (or POMAppObject),
// declares one attribute holder per stored attribute as a member, and binds them in its
// constructor with bindHolders (holder.pomDeclare(classDefinition, "attr") then
// holder.pomInstance(this) for each).
// The store fills every bound holder when the object is loaded and writes them all on
// save; attributes of the object's class that no member binds get holders of their own,
// so the by-id functions reach every attribute of any object.
//
// Lifecycle: create() gives a new object a tag, marks it new and locks it for its
// creator; save() writes it; refresh() re-reads; destroy() deletes the instance. There
// is one in-memory object per tag and session (Tag::object). An object detached by a
// rollback or by destroy() stays valid memory until it is unloaded: the engine may
// still hold a pointer to it.
//
// Failable operations and the fault switch each asks (platform::control::fail_next_calls):
//   "create"   create(), POM_create_instance, copy()
//   "load"     loading an object by tag (Tag::object, load(), POM_load_instances_possible)
//   "lock"     lock(), lockForDelete(), refresh with a lock
//   "save"     save(), POM_save_instances
//   "refresh"  refresh(), POM_refresh_instances
//   "destroy"  destroy()
//   "markpoint" POM_place_markpoint
//   "is_local" isLocal
//   "restore_definition" restorePomDefinition
// An injected failure stores the code and changes nothing.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/taglist.h"

namespace platform::store {
struct ObjectAccess;
}


class POMObject : public EIMObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "POM_object"; }

    POMObject() = default;
    // A copy carries the values of the holders its class copies, but no tag identity in
    // the cache; it is never the object that Tag::object gives.
    POMObject(const POMObject& other);
    POMObject& operator=(const POMObject& other);
    ~POMObject() override;

    tag_t tag() const { return tag_; }
    tag_t objectTag() const override { return tag_; }
    // The stored class's name once the object is created or loaded; a persistent class
    // of the engine overrides it with its own name.
    const char* className() const override;
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;
    // The id of the object's stored class (0 before create/load).
    int pomClassId() const { return class_id_; }
    // The name of the object's business type: the type it was given in memory (askType),
    // else its stored "object_type" when its class has one and it is not empty, else
    // the class name. NOT_OK (code stored) when the given type or the stored value
    // cannot be read.
    [[nodiscard]] status_t askTypeName(String& out) const;

    virtual POMClass* pomDefinition() const;
    virtual void pomDefinition(POMClass* /*cls*/) {}

    [[nodiscard]] virtual status_t create();
    // Reads the stored values into the holders; `lock` 1 also locks.
    [[nodiscard]] virtual status_t load(int lock = 0);
    // Drops the object from memory: it is deleted. Unsaved changes are lost; a new object
    // that was never saved is gone with it.
    [[nodiscard]] virtual status_t unload();
    // Called once after the object was read from the store by its tag (not for an object
    // already in memory). A class that keeps related objects in memory with it loads them
    // here; what it reports is its own business, the load itself has succeeded.
    virtual void afterLoadByTag() {}
    bool isLoaded() const { return loaded_; }
    bool isNew() const { return new_; }

    [[nodiscard]] virtual status_t lock(int type = 0);
    [[nodiscard]] virtual status_t lockForDelete();
    [[nodiscard]] virtual status_t unlock();
    // Lets go of the lock after the change it guarded was committed, or given up (inside a
    // markpoint: at the outermost commit, as unlock does), through unlock(); a lock whose row
    // cannot be deleted now is let go later, at the session's next commit, its end, or an
    // explicit unlock, rather than failing what is committed or keeping a lock that guards
    // nothing. Nothing is stored.
    void unlockCommitted();
    bool isLocked() const { return locked_; }  // by this session

    // The holders' values as they stand, kept so that a change made after this can be given
    // up in memory (putBack): a change made under a lock taken for it alone that fails
    // before its save leaves the object as the lock read it, whether or not the store can
    // be read again then.
    struct HeldValue {
        POMAttribute* holder;
        std::vector<POMValue> cells;
        bool dirty;
        int storedRows;
    };
    struct HeldValues {
        std::vector<HeldValue> holders;
        bool modified = false;
    };
    HeldValues heldValues() const;
    // The values go back to `held`, taken from this object; nothing is written, and the lock
    // stays as it is.
    void putBack(const HeldValues& held);

    [[nodiscard]] virtual status_t save();
    // The same save, written once before the session's transaction commits instead of
    // now: an object changed many times in one transaction is written once. Until then
    // the changes are in memory only; they are written first when anything is about to
    // read the store in a way that would miss them (an enquiry, a search for referencers),
    // and a rollback past a change takes it back as it does any change in memory. The
    // lock may be let go right after: its row stays until the commit, and the object is
    // locked again for the write. Outside a transaction this is save().
    [[nodiscard]] status_t saveBeforeCommit();
    // Whether the object holds changes that saveBeforeCommit has yet to write.
    bool awaitsSave() const;

    // Some changes commute with the same kind of change by another session: a value put
    // into or taken out of a list that holds each value once, in the order they came (a
    // folder's contents), and a number added to a count. Such an edit takes no lock. It is
    // made in memory at once, so that this session reads it, and kept with the object
    // until the commit, which writes it into the object as the store holds it then (under
    // the store's write lock, with the object locked for that write alone). So two sessions
    // that edit one object at once both keep what they did, and a session that waits for a
    // program meanwhile holds nothing of the object. Whenever the object is read from the
    // store again, the edits not yet written are made again on what was read; a rollback
    // takes them back with the mark they were made under. Outside a transaction the edit is
    // written at once; a new object, which nobody else sees, takes it as a plain change.
    // An edit of a stored object is a write all the same (write_refused): in a call that
    // reads until it writes it begins the call's transaction, or is refused for the call to
    // run again, and it is committed with that call; a call that only reads is refused it.
    enum class Merge : unsigned char {
        kPutFirst,           // the value first in the list, unless it is there already
        kPutLast,            // the value last in the list, unless it is there already
        kTakeOut,            // the value out of the list, when it is there
        kAdd,                // the number added to the count (no value counts as 0)
        kAddUnlessNegative,  // the same, unless the count would fall below 0
    };
    struct MergedEdit {
        POMAttribute* holder;
        Merge how;
        std::int64_t value;
    };
    // OK, or NOT_OK with the code stored: the object gone, the holder not one of its own
    // or not of the edit's kind (a list for the first three, a number for the others), the
    // write refused (kWriteWhileReading, a lost transaction's code), or the write outside a
    // transaction failed.
    [[nodiscard]] status_t mergeEdit(POMAttribute& holder, Merge how, std::int64_t value);
    // Whether edits made by mergeEdit await their write.
    bool hasUnwrittenMerges() const { return !merged_.empty(); }
    // Discards unsaved changes and re-reads (changes that await their save before the
    // commit are kept: nobody else can have written the object since). lock 1: also locks; lock 0: also releases a
    // held lock. mode is reserved (0).
    [[nodiscard]] virtual status_t refresh(int lock, int mode = 0);
    [[nodiscard]] virtual status_t destroy();

    // NOT_OK (kNotOkToDelete) while a stored tag attribute of another instance names it.
    [[nodiscard]] virtual status_t okToDelete();
    // True for a class whose own destroy tests which references may stay and takes them
    // away itself (an object made of several that name each other): the generic refusal
    // of a referenced object would refuse what that destroy deletes cleanly.
    virtual bool testsOwnReferences() const { return false; }
    // NOT_OK (kNotLockedForModify) unless new or locked by this session.
    [[nodiscard]] virtual status_t okToModify();
    status_t isModified(bool& modified) const;
    // Whether this site owns the object: true unless the control API gave it to another
    // site (platform::control::set_object_local).
    status_t isLocal(bool* local) const;
    // A new persistent copy of the stored values (lists by value), owned and locked by
    // the caller; 0 on failure.
    tag_t copy();

    // Every live instance of the class and its subclasses, in creation order.
    [[nodiscard]] static status_t extent(const char* cls, TagList& tags);
    // The instances whose stored tag attributes name this object, in creation order.
    [[nodiscard]] status_t pomWhereReferenced(TagList& referencers);
    // The stored definition of a class; NOT_OK when the class is not defined.
    [[nodiscard]] static status_t restorePomDefinition(const char* cls, POMClass** out);

    // The holders bound to this object, binding order.
    const std::vector<POMAttribute*>& holders() const { return holders_; }
    POMAttribute* holderFor(int attrId) const;

protected:
    virtual status_t bindPomDefinition() { return status_t::OK; }

    // Called by the object layer each time it gives the holders values that this object's
    // own code did not set: read from the store again (a load, a refresh, a lock or the
    // check of the loaded copies at a transaction's begin that finds the object saved
    // elsewhere, the read after a rollback, the merged edits made again on them), or put
    // back by a rollback. A class that keeps members worked out from its stored values
    // (a kind, a list, a text) drops them here and works them out again when next asked,
    // so that what the session keeps follows the values. It runs at every such read: it
    // must be cheap, and it neither reads nor writes the store.
    virtual void valuesReplaced() {}

    // One member holder and the attribute of the class it stands for.
    struct HolderBinding {
        POMAttribute* holder;
        const char* attr;
    };
    // Declares each holder against its attribute of `cls` and binds it to this object.
    // A binding that fails (class or attribute missing, other kind) leaves that holder
    // unbound: its first use reports the fault, so a constructor need not.
    void bindHolders(const char* cls, std::initializer_list<HolderBinding> rows);

private:
    friend class POMAttribute;
    friend struct platform::store::ObjectAccess;

    tag_t tag_ = 0;
    int class_id_ = 0;
    std::int64_t version_ = 0;
    bool new_ = false;
    bool loaded_ = false;
    bool modified_ = false;
    bool locked_ = false;
    bool detached_ = false;  // destroyed, or created after a mark that was rolled back
    bool partial_ = false;   // a failed first save may have left value rows behind
    // Where the store stood when the values were last read, written or confirmed: while
    // it stands there still, nobody else can have saved the object since.
    Freshness read_at_;
    std::vector<POMAttribute*> holders_;
    std::vector<std::unique_ptr<POMAttribute>> generic_;
    int snapshot_level_ = 0;  // innermost markpoint whose snapshot of this object exists
    std::vector<MergedEdit> merged_;  // mergeEdit's edits not yet written, in their order
};

// Base of objects with an owner and dates.
class POMAppObject : public POMObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "POM_application_object"; }

    POMAppObject();
    POMAppObject(const POMAppObject& other);
    POMAppObject& operator=(const POMAppObject& other);
    const int* classId() const override { return &object_class_id; }
    // Overriding the id form alone would hide the by-name form from callers that name
    // this class, such as a subclass asking Base::areYouA(name).
    using POMObject::areYouA;
    bool areYouA(const int* id) const override;

    [[nodiscard]] status_t askOwner(tag_t* user) const;
    tag_t ownersTag() const;
    // The object must be new or locked.
    [[nodiscard]] status_t changeOwner(tag_t user, tag_t group);
    bool isArchived() const;
    [[nodiscard]] status_t askDateCreated(date_s* date) const;
    [[nodiscard]] status_t askDateLastModified(date_s* date) const;

    [[nodiscard]] status_t create() override;

protected:
    POMTag owning_user_;
    POMTag owning_group_;
    POMDate creation_date_;
    POMDate last_mod_date_;
    POMTag last_mod_user_;
    POMLogical archived_;

private:
    void bindAppAttributes();
};

// Base of the site's system objects (resource pools and the like).
class POMSystemClass : public POMObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "POM_system_class"; }
    const int* classId() const override { return &object_class_id; }
    using POMObject::areYouA;  // as in POMAppObject: both forms stay reachable
    bool areYouA(const int* id) const override;
};

// Factories of persistent classes and the object cache's entry for new objects.
class CXPOM {
public:
    using Factory = POMObject* (*)();
    // 0, or 26006 (not stored: it counts as success) when the class already has one.
    static int registerConstructor(const char* cls, Factory factory);
    // Enters a newly created object in the cache; gives its tag (0 when it has none).
    static tag_t registerObject(POMObject* object);
    // The factory of the class or of its nearest registered ancestor.
    static Factory factoryFor(const POMClass* cls);
};

namespace platform::store {

// The objects of the current session whose changes await their save before the commit,
// or whose merged edits await the commit, in tag order. An enquiry never writes merged
// edits first, and one run under AwaitedSavesAccounted writes no awaited save either: its
// caller corrects the answer with these.
std::vector<POMObject*> objects_awaiting_save();

// While one lives, reads of the store of the current session do not write the awaited
// saves first: the caller accounts for the changes in memory itself.
class AwaitedSavesAccounted {
public:
    AwaitedSavesAccounted();
    ~AwaitedSavesAccounted();
    AwaitedSavesAccounted(const AwaitedSavesAccounted&) = delete;
    AwaitedSavesAccounted& operator=(const AwaitedSavesAccounted&) = delete;
};

}  // namespace platform::store
