#include "platform/libstoreclasses/pom_object.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/pom_locality.h"
#include "platform/libsysbase/text_map.h"

using namespace platform::store;
namespace codes = platform::codes;

int POMObject::object_class_id = 0;

namespace {

constexpr int kStored = static_cast<int>(ObjectState::kStored);

// Constant-initialised, so the type service may install itself from any static
// initialiser of the library.
TypeNamer g_type_namer = nullptr;

status_t gone() { return fail(codes::kInstanceGone); }

// The stored version: OK for a live stored row, else the code stored (kInstanceGone, or
// the store's when the row cannot be read: that is no object gone).
status_t stored_version(tag_t tag, std::int64_t* version, const char* what) {
    const int state = stored_state(tag, version);
    if (state == kStored) return status_t::OK;
    if (state == -2) return store_failure(what), status_t::NOT_OK;
    return gone();
}

POMAttribute* holder_named(const POMObject* o, const char* name) {
    for (POMAttribute* h : o->holders())
        if (h->definition() && std::strcmp(h->definition()->name(), name) == 0) return h;
    return nullptr;
}

// Writes a value the store maintains itself (dates, owner), bypassing the lock check.
void set_maintained(POMObject* o, const char* name, std::int64_t number) {
    if (POMAttribute* h = holder_named(o, name)) h->loadCells({POMValue{false, number, {}}});
}

void take_ownership(POMObject* o) {
    const auto& id = login_identity();
    std::int64_t now = encode_date(now_date());
    set_maintained(o, "owning_user", id.user);
    set_maintained(o, "owning_group", id.group);
    set_maintained(o, "creation_date", now);
    set_maintained(o, "last_mod_date", now);
    set_maintained(o, "last_mod_user", id.user);
    set_maintained(o, "archived", 0);
}

// The live objects that refer to the tag. A read that fails is no answer of "none": a
// deletion asked on it would leave references to nothing.
status_t referencers_of(tag_t tag, std::vector<tag_t>* out) {
    out->clear();
    // Changes that await their save are written first, so that the answer sees them.
    if (object_layer().beforeRead && object_layer().beforeRead(nullptr) != 0) return status_t::NOT_OK;
    Stmt q(db(),
           "SELECT DISTINCT v.tag FROM value v JOIN attr a ON a.id = v.attr_id JOIN object o ON o.tag = v.tag"
           " WHERE v.tval = ? AND a.kind IN (5, 6) AND o.state = 0 ORDER BY v.tag");
    q.bind(1, tag);
    if (each_row(q, "referencers", [&] { out->push_back(static_cast<tag_t>(q.integer(0))); }) != 0)
        return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace

namespace platform::store {

// Only known inside the session's write transaction: SQLite brings its data version up to
// date when a transaction starts, so outside one the version may lag behind another's
// commit. A copy read before the transaction's check is as current as one read at it,
// unless something put it in doubt since (its readAt emptied).
bool is_fresh(POMObject* o) {
    if (session().txn == 0) return false;
    const Freshness now = freshness_now();
    const Freshness& readAt = ObjectAccess::readAt(o);
    return now.dataVersion >= 0 && (now == readAt || (readAt.dataVersion >= 0 && now == objects().checkedAt));
}

}  // namespace platform::store

POMObject::POMObject(const POMObject& other)
    : EIMObject(other), tag_(other.tag_), class_id_(other.class_id_), version_(other.version_),
      new_(other.new_), loaded_(other.loaded_), modified_(other.modified_) {}

POMObject& POMObject::operator=(const POMObject& other) {
    if (this == &other) return *this;
    EIMObject::operator=(other);
    tag_ = other.tag_;
    class_id_ = other.class_id_;
    version_ = other.version_;
    new_ = other.new_;
    loaded_ = other.loaded_;
    modified_ = other.modified_;
    return *this;
}

POMObject::~POMObject() { forget_object(this); }

const char* POMObject::className() const {
    if (POMClass* c = class_id_ ? POM_find_class(class_id_) : nullptr) return c->name();
    return pomClassName();
}

bool POMObject::areYouA(const int* id) const { return id == &object_class_id || EIMObject::areYouA(id); }

bool POMObject::areYouA(const char* cls) const {
    if (!cls) return false;
    if (std::strcmp(className(), cls) == 0) return true;
    POMClass* mine = pomDefinition();
    POMClass* other = POM_find_class(cls);
    return mine && other && mine->descendsFrom(other);
}

status_t POMObject::askTypeName(String& out) const {
    if (askType() != 0 && g_type_namer != nullptr) {
        std::string name;
        if (!g_type_namer(askType(), &name)) return status_t::NOT_OK;
        return out.assign(name.c_str());
    }
    POMClass* cls = pomDefinition();
    if (POMAttributeDefinition* def = cls ? cls->findAttribute("object_type") : nullptr) {
        POMAttribute* held = holderFor(def->pomId());
        if (auto* text = dynamic_cast<POMString*>(held)) {
            std::string stored;
            if (!text->getValue(stored).ok()) return status_t::NOT_OK;
            if (!stored.empty()) return out.assign(stored.c_str());
        } else if (auto* type = dynamic_cast<POMTag*>(held); type && g_type_namer != nullptr) {
            // Some classes keep their business type as a reference to the type itself.
            tag_t stored = 0;
            if (!type->getValue(&stored).ok()) return status_t::NOT_OK;
            if (stored != 0) {
                std::string name;
                if (!g_type_namer(stored, &name)) return status_t::NOT_OK;
                return out.assign(name.c_str());
            }
        }
    }
    return out.assign(className());
}

POMClass* POMObject::pomDefinition() const {
    return class_id_ ? POM_find_class(class_id_) : POM_find_class(className());
}

POMAttribute* POMObject::holderFor(int attrId) const {
    for (POMAttribute* h : holders_)
        if (h->pomId() == attrId) return h;
    return nullptr;
}

void POMObject::bindHolders(const char* cls, std::initializer_list<HolderBinding> rows) {
    POMClass* definition = POM_find_class(cls);
    if (definition == nullptr) return;
    for (const HolderBinding& row : rows)
        if (row.holder->pomDeclare(definition, row.attr).ok()) (void)row.holder->pomInstance(this);
}

status_t POMObject::create() {
    if (tag_ != 0) return fail(codes::kBadArgument);
    int code = 0;
    if (injected("create", &code)) return status_t::NOT_OK;
    // Its tag would be drawn from the lock database for an object that is never saved.
    if (write_refused() != 0) return status_t::NOT_OK;
    POMClass* cls = pomDefinition();
    if (!cls) return fail(codes::kUndefinedClass);
    // The object's row is written by its first save: an object that is never saved
    // leaves nothing in the store, whether its session ends or its process dies.
    tag_t tag = allocate_tag();
    if (tag == 0) return store_failure("allocate tag"), status_t::NOT_OK;
    // Locked for its creator without a lock row: nobody else can see it before its first
    // save is committed, and that commit writes the row if the lock is still held.
    hold_without_row(tag);
    tag_ = tag;
    class_id_ = cls->pomId();
    version_ = 0;
    new_ = loaded_ = locked_ = modified_ = true;
    detached_ = false;
    complete_holders(this);
    objects().cache[tag] = this;
    note_created(this);
    return status_t::OK;
}

status_t POMObject::load(int lockIt) {
    if (tag_ == 0 || detached_) return gone();
    if (!loaded_) {
        int code = 0;
        if (injected("load", &code)) return status_t::NOT_OK;
        StoredObject stored;
        if (!read_stored(tag_, &stored)) return store_failure("load"), status_t::NOT_OK;
        if (stored.state != kStored) return gone();
        load_stored(this, stored);
        loaded_ = true;
        modified_ = false;
        if (!cached(tag_)) objects().cache[tag_] = this;
    }
    return lockIt ? lock(0) : status_t::OK;
}

status_t POMObject::unload() {
    unload_object(this);  // deletes this object
    return status_t::OK;
}

namespace {

status_t lock_object(POMObject* o, int kind) {
    if (o->tag() == 0 || ObjectAccess::detached(o)) return gone();
    if (o->isNew() || (o->isLocked() && kind == kLockNormal)) return status_t::OK;
    int code = 0;
    if (injected("lock", &code)) return status_t::NOT_OK;
    // The lock first, then the stored version: read before the lock, a save and unlock
    // by another session in between would go unseen, and our next save would overwrite
    // their change with the values we hold.
    LockBefore before = LockBefore::kNone;
    if (take_lock(o->tag(), kind, &before) != 0) return status_t::NOT_OK;
    // Nobody has committed since the values were read: the stored version is the one held.
    std::int64_t version = ObjectAccess::version(o);
    if (!is_fresh(o) && !stored_version(o->tag(), &version, "lock").ok()) {
        restore_lock(o->tag(), before);
        return status_t::NOT_OK;
    }
    // Someone saved since we read: the values are read again (nothing unsaved can be
    // lost: an unlocked stored object cannot have been changed).
    if (version != ObjectAccess::version(o)) {
        note_change(o);
        if (!read_values(o)) {
            restore_lock(o->tag(), before);
            return store_failure("lock"), status_t::NOT_OK;
        }
        ObjectAccess::version(o) = version;
        ObjectAccess::modified(o) = false;
    }
    if (!o->isLocked()) {
        note_change(o);
        note_lock(o->tag(), true, before);
    }
    ObjectAccess::locked(o) = true;
    return status_t::OK;
}

}  // namespace

status_t POMObject::lock(int /*type*/) { return lock_object(this, kLockNormal); }

status_t POMObject::lockForDelete() { return lock_object(this, kLockDelete); }

status_t POMObject::unlock() {
    // A lock let go later (its row could not be deleted after its change was committed) is
    // unlocked already, but its row still refuses everybody else: deleted now.
    if (!locked_ && !lets_go_later(tag_)) return status_t::OK;
    // Letting go of a lock writes its row: a call that only reads keeps it.
    if (reading_refused() != 0) return status_t::NOT_OK;
    note_change(this);
    // A row that cannot be deleted keeps the lock the session's, and the object locked.
    if (let_go_lock(tag_) != 0) return status_t::NOT_OK;
    locked_ = false;
    return status_t::OK;
}

void POMObject::unlockCommitted() {
    if (!locked_) return;
    // Its class's own unlock first, which may let go of more; what it stores goes with it.
    int mark = 0;
    (void)ERROR_store_set_protect_mark(&mark, __FILE__, __LINE__);
    const bool unlocked = unlock().ok();
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    if (unlocked || !locked_) return;
    note_change(this);
    let_go_committed_lock(tag_);
    locked_ = false;
}

POMObject::HeldValues POMObject::heldValues() const {
    HeldValues held;
    held.modified = modified_;
    held.holders.reserve(holders_.size());
    for (POMAttribute* h : holders_)
        held.holders.push_back({h, h->cells(), ObjectAccess::dirty(h), ObjectAccess::storedRows(h)});
    return held;
}

void POMObject::putBack(const HeldValues& held) {
    note_change(this);
    for (const HeldValue& each : held.holders) {
        ObjectAccess::cells(each.holder) = each.cells;
        ObjectAccess::dirty(each.holder) = each.dirty;
        ObjectAccess::storedRows(each.holder) = each.storedRows;
    }
    modified_ = held.modified;
    valuesReplaced();
}

namespace {

// The rows of a save. A new object's value rows come before its object row, and a stored
// object's version moves with its values: each statement writes all or nothing, and
// whatever step fails, the store holds a consistent object (a version moved without new
// values only makes other sessions read again). So inside a markpoint, whose rollback
// undoes the rest, one statement per step is enough; a write of several statements, or
// a save outside a markpoint, is a transaction of its own.
bool write_object(POMObject* o, const WriteResult& rows, bool isNew, bool partial, bool* gone) {
    if (before_write(o->tag()) != 0) return false;
    // What enquiries kept about these values, or about which objects exist, is stale.
    if (isNew || partial) note_existence_change(o->pomClassId());
    for (const auto& [holder, after] : rows.holders)
        if (holder->definition() != nullptr) note_value_change(holder->definition()->pomId());
    if (partial) {
        // A failed first save may have left rows that the new values do not cover.
        Stmt del(db(), "DELETE FROM value WHERE tag=?");
        del.bind(1, o->tag());
        if (!del.run()) return false;
    }
    // A stored row that is gone was deleted under a lock taken over from us: the save
    // must not bring it back (the rows are written only while it is live).
    if (!rows.write(o->tag(), gone)) return false;
    if (!isNew) return true;
    Stmt ins(db(), "INSERT INTO object(tag, class_id, uid, version, state) VALUES(?,?,?,1,?)");
    ins.bind(1, o->tag()).bind(2, o->pomClassId()).bind(3, uid_of(o->tag()).c_str()).bind(4, kStored);
    if (!ins.run()) return false;
    note_extent_change(o->pomClassId(), o->tag());
    return true;
}

}  // namespace

status_t POMObject::save() {
    if (tag_ == 0 || detached_) return gone();
    if (!new_ && !locked_) return fail(codes::kNotLockedForModify);
    int code = 0;
    if (injected("save", &code)) return status_t::NOT_OK;
    if (write_refused() != 0) return status_t::NOT_OK;
    note_change(this);
    POMAttribute* lastMod = holder_named(this, "last_mod_date");
    // The date is a scalar: its one cell, if any, is what a failed save puts back.
    const bool lastModHeld = lastMod && !lastMod->cells().empty();
    const POMValue lastModBefore = lastModHeld ? lastMod->cells().front() : POMValue{};
    const bool lastModDirty = lastMod && ObjectAccess::dirty(lastMod);
    const auto putBackLastMod = [&] {
        if (!lastMod) return;
        lastMod->loadCells(lastModHeld ? std::vector<POMValue>{lastModBefore} : std::vector<POMValue>{});
        ObjectAccess::dirty(lastMod) = lastModDirty;
    };
    int maintain = 1;
    POM_ask_env_info(POM_env_last_mod_date, &maintain, nullptr);
    std::int64_t now = encode_date(now_date());
    if (lastMod && maintain && (!lastModHeld || lastModBefore.number != now))
        set_maintained(this, "last_mod_date", now);
    // One save's rows at a time: their lists keep their room for the next save. Nothing in
    // a save saves another object, but a second one in flight would use rows of its own.
    static WriteResult kept;
    static bool keptInUse = false;
    WriteResult ownRows;
    WriteResult& rows = keptInUse ? ownRows : kept;
    struct InUse {
        bool* flag;
        bool mine;
        ~InUse() {
            if (mine) *flag = false;
        }
    } inUse{&keptInUse, &rows == &kept};
    keptInUse = true;
    // The merged edits of the holders this save writes are in the store with them.
    const auto mergedWritten = [this](const MergedEdit& edit) { return ObjectAccess::dirty(edit.holder); };
    const bool writesMerged = std::any_of(merged_.begin(), merged_.end(), mergedWritten);
    write_values(this, new_, &rows);
    if (!new_ && rows.empty()) {
        // Nothing changed since the last load or save: the holders marked changed hold
        // what the store holds (nothing), and left marked, every refresh would read the
        // object again. Merged edits there left the store's values as they were.
        if (writesMerged) std::erase_if(merged_, mergedWritten);
        rows.written();
        modified_ = false;
        return status_t::OK;
    }
    // Under the lock nobody else saves: the stored version is the one held.
    if (!new_) rows.version = version_ + 1;
    std::string index;
    const int keyCheck = unique_index_broken(this, rows, &index);
    if (keyCheck != 0 || !index.empty()) {
        putBackLastMod();
        if (keyCheck == 0) ERROR_store(ERROR_SEVERITY_ERROR, codes::kUniqueValueTaken, index.c_str());
        return status_t::NOT_OK;
    }
    bool isNew = new_;
    bool ownStatements = !session().levels.empty() && rows.oneStatement() && !partial_;
    bool goneRow = false;
    bool ok;
    std::string why;  // SQLite's reason, taken before a rollback replaces it
    if (ownStatements) {
        ok = write_object(this, rows, isNew, false, &goneRow);
        if (!ok) why = sqlite3_errmsg(db());
        // Only a failure after the value rows were written can have left any.
        if (!ok && isNew && !goneRow) partial_ = true;
    } else {
        Txn txn(db());
        ok = txn.ok() && write_object(this, rows, isNew, partial_, &goneRow);
        // Outside a markpoint this commit makes a new object visible: its lock row first.
        bool rowWritten = ok && isNew && session().levels.empty() && locked_;
        if (rowWritten) ok = commit_lock_row(tag_);
        if (!ok) why = sqlite3_errmsg(db());
        // Outside a markpoint the save is a commit of its own, made under the store's write
        // lock: nobody else committed since the transaction began.
        const std::int64_t seenBefore = ok && session().levels.empty() ? current_data_version() : -1;
        ok = ok && txn.commit();
        // It changed this object only, which is read again below: what else the session
        // read stays fresh.
        if (ok && seenBefore >= 0) keep_fresh_across_own_commit(seenBefore);
        if (!ok && why.empty()) why = sqlite3_errmsg(db());
        // The row written for the commit goes: the lock has none again, unless the row
        // cannot be deleted, when the lock stays held with it.
        if (!ok && rowWritten && release_lock(tag_) == 0) hold_without_row(tag_);
    }
    if (!ok) {
        putBackLastMod();
        if (goneRow) return gone();
        return store_failure(("save: " + why).c_str(), false), status_t::NOT_OK;
    }
    if (writesMerged) std::erase_if(merged_, mergedWritten);
    rows.written();
    // Committed outside a markpoint: the object is visible now, its lock a row or nothing.
    if (isNew && session().levels.empty()) session().rowless.erase(tag_);
    read_at_ = freshness_now();
    if (session().levels.empty()) note_commit();
    partial_ = false;
    new_ = false;
    modified_ = false;
    ++version_;
    return status_t::OK;
}

status_t POMObject::saveBeforeCommit() {
    if (tag_ == 0 || detached_) return gone();
    // A new object is written at once: its first save makes its row.
    if (session().levels.empty() || new_) return save();
    if (!locked_) return fail(codes::kNotLockedForModify);
    objects().awaitingSave.insert(tag_);
    return status_t::OK;
}

namespace {

bool is_list_edit(POMObject::Merge how) {
    return how == POMObject::Merge::kPutFirst || how == POMObject::Merge::kPutLast ||
           how == POMObject::Merge::kTakeOut;
}

// One merged edit made on the holder's cells as they stand.
void apply_merge(const POMObject::MergedEdit& edit) {
    using Merge = POMObject::Merge;
    std::vector<POMValue>& cells = ObjectAccess::cells(edit.holder);
    const POMValue value{false, edit.value, {}};
    const auto at = std::find(cells.begin(), cells.end(), value);
    switch (edit.how) {
    case Merge::kPutFirst:
        if (at == cells.end()) cells.insert(cells.begin(), value);
        return;
    case Merge::kPutLast:
        if (at == cells.end()) cells.push_back(value);
        return;
    case Merge::kTakeOut:
        if (at != cells.end()) cells.erase(at);
        return;
    case Merge::kAdd:
    case Merge::kAddUnlessNegative: {
        const std::int64_t count = cells.empty() || cells.front().null ? 0 : cells.front().number;
        if (edit.how == Merge::kAddUnlessNegative && count + edit.value < 0) return;
        cells.assign(1, POMValue{false, count + edit.value, {}});
        return;
    }
    }
}

// Writes the object's merged edits into it as the store holds it now: the lock, taken for
// the write unless held, reads the object again when another session saved it since, and
// the edits are made again on what it read.
status_t write_merges_of(POMObject* o) {
    if (o->tag() == 0 || ObjectAccess::detached(o) || !o->hasUnwrittenMerges()) return status_t::OK;
    const bool wasLocked = o->isLocked();
    status_t step = wasLocked ? status_t::OK : o->lock(0);
    if (step.ok()) {
        for (const POMObject::MergedEdit& edit : ObjectAccess::merged(o)) ObjectAccess::dirty(edit.holder) = true;
        ObjectAccess::modified(o) = true;
        step = o->save();
    }
    // The lock was taken for this write alone. Outside a transaction the write is committed
    // (or failed for a cause of its own): a row that cannot be deleted is let go later rather
    // than failing the write.
    if (!wasLocked && o->isLocked()) {
        note_change(o);
        let_go_committed_lock(o->tag());
        ObjectAccess::locked(o) = false;
    }
    return step;
}

}  // namespace

status_t POMObject::mergeEdit(POMAttribute& holder, Merge how, std::int64_t value) {
    if (tag_ == 0 || detached_) return gone();
    if (holder.owner() != this || holder.definition() == nullptr) return fail(codes::kHolderNotBound);
    if (holder.isList() != is_list_edit(how)) return fail(codes::kAttrKindMismatch);
    const MergedEdit edit{&holder, how, value};
    if (new_) {
        note_change(this);
        apply_merge(edit);
        ObjectAccess::dirty(&holder) = true;
        modified_ = true;
        return status_t::OK;
    }
    // An edit of a stored object is a write, though the commit makes it: in a call that
    // reads until it writes it begins the call's transaction, under the same check as a
    // first save, so that the call's own commit writes it. Kept in memory under marks that
    // began no transaction, it would outlive their forget and be written by whichever unit
    // of the session commits next, or by nobody if that unit is rolled back. Refused as any
    // write is in a call that only reads, and on a lost transaction.
    if (write_refused() != 0) return status_t::NOT_OK;
    note_change(this);
    if (!session().levels.empty()) {
        apply_merge(edit);
        merged_.push_back(edit);
        objects().merged.insert(tag_);
        return status_t::OK;
    }
    // Outside a transaction the edit is written at once; one that cannot be written is
    // not made at all.
    const std::vector<POMValue> before = holder.cells();
    const std::int64_t versionBefore = version_;
    apply_merge(edit);
    merged_.push_back(edit);
    const status_t written = write_merges_of(this);
    if (!written.ok() && !merged_.empty()) {
        merged_.pop_back();
        ObjectAccess::cells(&holder) = before;
        // The write may have read the object again first, under the version another session
        // saved: the cells put back are older than that, and so goes the version, so that no
        // check or lock takes them for what the store holds. What the copy holds now is asked
        // of the store at its next use.
        version_ = versionBefore;
        read_at_ = Freshness{};
    }
    return written;
}

namespace platform::store {

void replay_merged_edits(POMObject* object) {
    for (const POMObject::MergedEdit& edit : ObjectAccess::merged(object)) apply_merge(edit);
}

bool write_merged_edits(Session& s) {
    SessionObjects& objs = objects_of(s);
    if (objs.merged.empty()) return true;
    // A save changes no entry of the set, but the copy keeps the walk safe all the same.
    const std::vector<tag_t> tags(objs.merged.begin(), objs.merged.end());
    for (const tag_t tag : tags) {
        const auto found = objs.cache.find(tag);
        if (found != objs.cache.end() && !write_merges_of(found->second).ok()) return false;
    }
    objs.merged.clear();
    return true;
}

}  // namespace platform::store

bool POMObject::awaitsSave() const {
    if (tag_ == 0 || detached_) return false;
    const SessionObjects& objs = objects();
    if (objs.awaitingSave.empty()) return false;
    auto* self = const_cast<POMObject*>(this);
    return objs.awaitingSave.count(tag_) != 0 && cached(tag_) == self && has_unsaved_changes(self);
}

status_t POMObject::refresh(int lockIt, int /*mode*/) {
    if (tag_ == 0 || detached_) return gone();
    int code = 0;
    if (injected("refresh", &code)) return status_t::NOT_OK;
    if (new_) return status_t::OK;  // nothing stored to go back to
    // As in lock(): the lock before the stored version, so that what is read is what
    // the lock protects.
    bool taken = false;
    LockBefore before = LockBefore::kNone;
    if (lockIt == 1 && !locked_) {
        if (take_lock(tag_, kLockNormal, &before) != 0) return status_t::NOT_OK;
        taken = true;
    }
    // Values unchanged in memory and nobody saved since they were read: they are what a
    // re-read would give.
    // Changes that await their save are kept: the lock they were made under holds until
    // the commit, so nobody else has written the object since.
    bool current = awaitsSave() ||
                   (loaded_ && !modified_ && is_fresh(this) &&
                    std::none_of(holders_.begin(), holders_.end(), [](POMAttribute* h) { return ObjectAccess::dirty(h); }));
    // The stored row and values in one read, before anything changes here.
    StoredObject stored;
    if (!current) {
        const bool read = read_stored(tag_, &stored);
        if (!read || stored.state != kStored) {
            if (taken) restore_lock(tag_, before);
            return read ? gone() : (store_failure("refresh"), status_t::NOT_OK);
        }
    }
    const bool lettingGo = !taken && lockIt == 0 && locked_;
    // Nothing to read and no lock to change: the object stays as it is, and needs no
    // snapshot for a rollback.
    if (current && !taken && !lettingGo) return status_t::OK;
    // Letting go of the lock writes its row, and drops what was changed under it: a call
    // that only reads does neither.
    if (lettingGo && reading_refused() != 0) return status_t::NOT_OK;
    note_change(this);
    if (taken) {
        note_lock(tag_, true, before);
        locked_ = true;
    } else if (lettingGo) {
        // A row that cannot be deleted keeps the lock the session's, and the object as it is.
        if (let_go_lock(tag_) != 0) return status_t::NOT_OK;
        locked_ = false;
    }
    if (current) return status_t::OK;
    load_stored(this, stored);
    modified_ = false;
    loaded_ = true;
    return status_t::OK;
}

status_t POMObject::destroy() {
    if (tag_ == 0 || detached_) return gone();
    if (!new_ && !locked_) return fail(codes::kNotLockedForModify);
    int code = 0;
    if (injected("destroy", &code)) return status_t::NOT_OK;
    if (write_refused() != 0) return status_t::NOT_OK;
    note_change(this);
    note_existence_change(pomClassId());
    if (before_write(tag_) != 0) return status_t::NOT_OK;
    Txn txn(db());
    bool written = txn.ok();
    {
        // Handed back before the commit: a statement in hand keeps the connection from being
        // closed, the last way to end a transaction whose commit and rollbacks fail.
        Stmt del(db(), "DELETE FROM value WHERE tag=?");
        Stmt up(db(), "UPDATE object SET state=? WHERE tag=?");
        del.bind(1, tag_);
        up.bind(1, static_cast<int>(ObjectState::kDeleted)).bind(2, tag_);
        written = written && del.run() && up.run();
    }
    if (!written || !txn.commit()) return store_failure("destroy"), status_t::NOT_OK;
    note_extent_change(pomClassId(), tag_);
    if (session().levels.empty()) note_commit();
    let_go_committed_lock(tag_);
    new_ = locked_ = modified_ = false;
    detach(this);
    return status_t::OK;
}

status_t POMObject::okToDelete() {
    std::vector<tag_t> referencers;
    if (!referencers_of(tag_, &referencers).ok()) return status_t::NOT_OK;
    for (tag_t t : referencers)
        if (t != tag_) return fail(codes::kNotOkToDelete);
    return status_t::OK;
}

status_t POMObject::okToModify() {
    if (new_ || locked_) return status_t::OK;
    return fail(codes::kNotLockedForModify);
}

status_t POMObject::isModified(bool& modified) const {
    modified = modified_;
    return status_t::OK;
}

status_t POMObject::isLocal(bool* local) const {
    if (local) *local = true;
    int code = 0;
    if (injected("is_local", &code)) return status_t::NOT_OK;
    if (local) *local = !platform::locality::owned_elsewhere(tag_);
    return status_t::OK;
}

tag_t POMObject::copy() {
    if (tag_ == 0 || detached_) return gone(), 0;
    // Unchanged in memory and nobody saved since it was read: the held values are the
    // stored ones.
    const bool fromMemory = loaded_ && !new_ && !modified_ && is_fresh(this) &&
                            std::none_of(holders_.begin(), holders_.end(), [](POMAttribute* h) { return ObjectAccess::dirty(h); });
    std::int64_t version = 0;
    if (!fromMemory && !stored_version(tag_, &version, "copy").ok()) return 0;
    CXPOM::Factory factory = CXPOM::factoryFor(POM_find_class(class_id_));
    POMObject* twin = factory ? factory() : nullptr;
    if (!twin) return fail(codes::kNoMemory), 0;
    twin->class_id_ = class_id_;
    if (!twin->create().ok()) {
        delete twin;
        return 0;
    }
    // The stored values, then the copy's own identity: its owner is whoever copies it.
    if (fromMemory) {
        for (POMAttribute* h : twin->holders_)
            if (POMAttribute* source = holderFor(h->pomId())) h->loadCells(source->cells());
    } else if (!read_values(twin, tag_)) {
        unload_object(twin);
        return store_failure("copy"), 0;
    }
    take_ownership(twin);
    if (!twin->save().ok()) {
        unload_object(twin);
        return 0;
    }
    return twin->tag();
}

status_t POMObject::extent(const char* cls, TagList& tags) {
    POMClass* c = POM_find_class(cls);
    if (!c) return fail(codes::kUndefinedClass);
    int n = 0;
    tag_t* found = nullptr;
    if (POM_instances_of_class(c->pomId(), 1, &n, &found) != 0) return status_t::NOT_OK;
    for (int i = 0; i < n; ++i) tags.add(found[i]);
    POM_free(found);
    return status_t::OK;
}

status_t POMObject::pomWhereReferenced(TagList& referencers) {
    std::vector<tag_t> found;
    if (!referencers_of(tag_, &found).ok()) return status_t::NOT_OK;
    for (tag_t t : found) referencers.add(t);
    return status_t::OK;
}

status_t POMObject::restorePomDefinition(const char* cls, POMClass** out) {
    if (!out) return fail(codes::kBadArgument);
    int code = 0;
    if (injected("restore_definition", &code)) {
        *out = nullptr;
        return status_t::NOT_OK;
    }
    *out = POM_find_class(cls);
    return *out ? status_t::OK : fail(codes::kUndefinedClass);
}

namespace platform::store {
void install_type_namer(TypeNamer namer) { g_type_namer = namer; }
}  // namespace platform::store

// ---- POMAppObject ----

int POMAppObject::object_class_id = 0;

POMAppObject::POMAppObject() { bindAppAttributes(); }

POMAppObject::POMAppObject(const POMAppObject& other)
    : POMObject(other), owning_user_(other.owning_user_), owning_group_(other.owning_group_),
      creation_date_(other.creation_date_), last_mod_date_(other.last_mod_date_),
      last_mod_user_(other.last_mod_user_), archived_(other.archived_) {
    for (POMAttribute* h : std::initializer_list<POMAttribute*>{&owning_user_, &owning_group_, &creation_date_,
                                                                &last_mod_date_, &last_mod_user_, &archived_})
        (void)h->pomInstance(this);
}

POMAppObject& POMAppObject::operator=(const POMAppObject& other) {
    if (this == &other) return *this;
    POMObject::operator=(other);
    owning_user_.loadCells(other.owning_user_.cells());
    owning_group_.loadCells(other.owning_group_.cells());
    creation_date_.loadCells(other.creation_date_.cells());
    last_mod_date_.loadCells(other.last_mod_date_.cells());
    last_mod_user_.loadCells(other.last_mod_user_.cells());
    archived_.loadCells(other.archived_.cells());
    return *this;
}

void POMAppObject::bindAppAttributes() {
    bindHolders(pomClassName(), {{&owning_user_, "owning_user"},
                                 {&owning_group_, "owning_group"},
                                 {&creation_date_, "creation_date"},
                                 {&last_mod_date_, "last_mod_date"},
                                 {&last_mod_user_, "last_mod_user"},
                                 {&archived_, "archived"}});
}

bool POMAppObject::areYouA(const int* id) const { return id == &object_class_id || POMObject::areYouA(id); }

status_t POMAppObject::create() {
    status_t st = POMObject::create();
    if (st.ok()) take_ownership(this);
    return st;
}

status_t POMAppObject::askOwner(tag_t* user) const {
    if (!user) return fail(codes::kBadArgument);
    return owning_user_.getValue(user);
}

tag_t POMAppObject::ownersTag() const {
    tag_t user = 0;
    (void)owning_user_.getValue(&user);
    return user;
}

status_t POMAppObject::changeOwner(tag_t user, tag_t group) {
    status_t st = owning_user_.assign(user);
    if (st.ok()) st = owning_group_.assign(group);
    return st;
}

bool POMAppObject::isArchived() const {
    bool archived = false;
    (void)archived_.getValue(&archived);
    return archived;
}

status_t POMAppObject::askDateCreated(date_s* date) const {
    if (!date) return fail(codes::kBadArgument);
    return creation_date_.getValue(date);
}

status_t POMAppObject::askDateLastModified(date_s* date) const {
    if (!date) return fail(codes::kBadArgument);
    return last_mod_date_.getValue(date);
}

// ---- POMSystemClass ----

int POMSystemClass::object_class_id = 0;

bool POMSystemClass::areYouA(const int* id) const { return id == &object_class_id || POMObject::areYouA(id); }

// ---- CXPOM ----

namespace {

platform::TextMap<CXPOM::Factory>& factories() {
    static platform::TextMap<CXPOM::Factory> table = {
        {"POM_object", [] { return new POMObject; }},
        {"POM_application_object", []() -> POMObject* { return new POMAppObject; }},
        {"POM_system_class", []() -> POMObject* { return new POMSystemClass; }},
    };
    return table;
}

}  // namespace

int CXPOM::registerConstructor(const char* cls, Factory factory) {
    if (!cls || !factory) return fail_code(codes::kBadArgument);
    auto [it, inserted] = factories().try_emplace(cls, factory);
    return inserted ? 0 : codes::kConstructorRegistered;
}

tag_t CXPOM::registerObject(POMObject* object) {
    if (!object || object->tag() == 0) return 0;
    if (!cached(object->tag())) objects().cache[object->tag()] = object;
    return object->tag();
}

CXPOM::Factory CXPOM::factoryFor(const POMClass* cls) {
    for (const POMClass* c = cls; c; c = c->parent()) {
        auto it = factories().find(c->name());
        if (it != factories().end()) return it->second;
    }
    return factories()["POM_object"];
}

namespace platform::store {

std::vector<POMObject*> objects_awaiting_save() {
    std::vector<POMObject*> out;
    const SessionObjects& objs = objects();
    for (const tag_t tag : objs.awaitingSave)
        if (POMObject* o = cached(tag); o != nullptr && o->awaitsSave()) out.push_back(o);
    for (const tag_t tag : objs.merged) {
        POMObject* o = cached(tag);
        if (o == nullptr || !o->hasUnwrittenMerges() || std::find(out.begin(), out.end(), o) != out.end()) continue;
        out.push_back(o);
    }
    std::sort(out.begin(), out.end(), [](const POMObject* a, const POMObject* b) { return a->tag() < b->tag(); });
    return out;
}

AwaitedSavesAccounted::AwaitedSavesAccounted() { ++objects().accounted; }

AwaitedSavesAccounted::~AwaitedSavesAccounted() { --objects().accounted; }

}  // namespace platform::store
