#pragma once
// The object layer's part of the store: a session's loaded objects and its part of the
// markpoints, and the object cache's services that turn stored rows into objects and back.
// Private to the persistence layer (the object layer and the C functions over objects).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

namespace platform::store {

// The state of one object at its first change after a mark. A snapshot is taken at the
// first change of every object an action touches: its holders' states and their cells lie
// one after another in the session's arrays (the snapshot names its range), which every
// open mark shares, each owning the part from its starts on to the next mark's. The
// arrays keep their room from one action to the next, so that a snapshot costs no
// allocation once an action like it ran before, and forgetting an inner mark hands its
// part to the outer one where it lies.
struct HolderState {
    POMAttribute* holder;
    std::size_t first, count;  // its cells in SessionObjects::cells
    bool dirty;
    int storedRows;
};

struct Snapshot {
    POMObject* object = nullptr;  // null once the object was deleted: nothing to restore
    std::size_t firstHolder = 0, holderCount = 0;  // in SessionObjects::holders
    std::int64_t version = 0;
    bool isNew = false, loaded = false, modified = false, locked = false, detached = false;
    int previousMark = 0;
    // The merged edits the object held unwritten (empty for nearly every object, so that a
    // snapshot of any other allocates nothing for them).
    std::vector<POMObject::MergedEdit> merged;
};

// The objects' part of one mark, in step with the session's Level of the same depth.
// An object has one snapshot per level at most, but for one it created: it is taken only
// while the object's snapshot mark is another level's.
struct ObjectLevel {
    int id = 0;
    // Where the level's part of the session's arrays begins.
    std::size_t firstSnapshot = 0, firstHolder = 0, firstCell = 0;
    // The snapshots in the level's part that are passed over, and their cells, counted
    // together: they are taken out once they weigh as much as the rest.
    std::size_t passedOver = 0;
    std::vector<POMObject*> created;
    std::vector<POMObject*> loaded;  // loaded after the mark: re-read after a rollback
    void clear() {
        passedOver = 0;
        created.clear();
        loaded.clear();
    }
};

struct SessionObjects : SessionExtension {
    ~SessionObjects() override;
    std::unordered_map<tag_t, POMObject*> cache;  // owned
    // When the loaded objects were last checked against the store at the start of a
    // transaction: while nobody else commits, they need no check again (but those of
    // `recheck`), and every copy read before then and not put in doubt since (its readAt
    // emptied) is as current as one read then.
    Freshness checkedAt;
    // Where the last check stood in the store's log of changed objects (object_change, in
    // store_db.h): the next check reads only the objects logged after it. -1: unknown,
    // and the next check reads every loaded copy.
    std::int64_t changesSeen = -1;
    // Copies that the next check asks the store about whoever commits meanwhile: put back
    // by a rollback to values older than what the session read since, or left unchecked
    // (a read that failed; changed here, not saved, and no longer locked).
    platform::TagSet recheck;
    // Copies of objects that have no version row: saved once only, by a program built before
    // the log of changed objects (this one writes the row with the first save). The next
    // save of such an object, by any program, inserts the row, which the store does not log:
    // every check after another's commit asks about them too, until the row is there.
    platform::TagSet unversioned;
    // A loaded copy was read again with a moved version while a call that reads until it
    // writes had not begun its transaction (a refresh): what the call decided before that
    // may rest on the older values, so the check at its first write answers that a copy was
    // stale, as it does for one it reads again itself. Dropped when the call's marks end.
    bool readAgainWhileReading = false;
    // Objects read from the store again while they held a snapshot of an open mark: a
    // rollback to that snapshot puts back values the store may no longer hold. Emptied
    // when the outermost mark ends.
    platform::TagSet readSinceSnapshot;
    // The check's rows, their room kept for the next check.
    struct StoredState {
        tag_t tag;
        int state;  // -1: no row
        std::int64_t version;
        bool versionRow;  // the version is a value row's, not the object row's
    };
    std::vector<StoredState> changed;
    std::vector<POMObject*> detached;   // owned; kept until unloaded
    std::vector<ObjectLevel> levels;
    std::vector<ObjectLevel> spareLevels;  // emptied, with their arrays' room kept
    // The open levels' snapshots, one level's part after another's (see Snapshot).
    std::vector<Snapshot> snapshots;
    std::vector<HolderState> holders;
    std::vector<POMValue> cells;
    // Objects whose changes await their save before the commit (saveBeforeCommit). Not
    // taken back by a rollback: the rollback restores the object, and one found without
    // changes when the saves are written is passed over. Emptied when the transaction ends.
    platform::TagSet awaitingSave;
    // Objects given merged edits in the transaction (mergeEdit), to write at the commit. As
    // awaitingSave, not taken back by a rollback: one whose edits were rolled back holds
    // none when the commit comes, and is passed over.
    platform::TagSet merged;
    std::vector<tag_t> awaitingBeingWritten;  // write_awaited_saves' copy, its room kept
    int accounted = 0;      // AwaitedSavesAccounted alive
    bool writing = false;   // the awaited saves are being written
};

// The objects of a session (made on first use), of the current one.
SessionObjects& objects_of(Session& s);
SessionObjects& objects();

// ---- objects (libstoreclasses/object_cache.cpp: where rows become objects) ----
struct ObjectAccess {
    static tag_t& tag(POMObject* o) { return o->tag_; }
    static int& classId(POMObject* o) { return o->class_id_; }
    static std::int64_t& version(POMObject* o) { return o->version_; }
    static bool& isNew(POMObject* o) { return o->new_; }
    static bool& loaded(POMObject* o) { return o->loaded_; }
    static bool& modified(POMObject* o) { return o->modified_; }
    static bool& locked(POMObject* o) { return o->locked_; }
    static bool& detached(POMObject* o) { return o->detached_; }
    static int& snapshotMark(POMObject* o) { return o->snapshot_level_; }
    static std::vector<POMAttribute*>& holders(POMObject* o) { return o->holders_; }
    static std::vector<std::unique_ptr<POMAttribute>>& generic(POMObject* o) { return o->generic_; }
    static bool& dirty(POMAttribute* h) { return h->dirty_; }
    static int& storedRows(POMAttribute* h) { return h->stored_rows_; }
    static bool& partial(POMObject* o) { return o->partial_; }
    static Freshness& readAt(POMObject* o) { return o->read_at_; }
    static std::vector<POMObject::MergedEdit>& merged(POMObject* o) { return o->merged_; }
    static std::vector<POMValue>& cells(POMAttribute* h) { return h->cells_; }
    // The holders were given values the object's own code did not set (see POMObject).
    static void valuesReplaced(POMObject* o) { o->valuesReplaced(); }
    // Cells as the store holds them.
    static void loadStored(POMAttribute* h, std::vector<POMValue> cells) {
        h->cells_ = std::move(cells);
        h->dirty_ = false;
        h->stored_rows_ = static_cast<int>(h->cells_.size());
    }
};

// Nobody can have saved the object since its values were read or written: its stored
// version is the one it holds.
bool is_fresh(POMObject* object);
// The session's loaded object of a tag, or null (no load).
POMObject* cached(tag_t tag);
// The loaded object of a live tag, loading it when needed; stores the code on failure.
[[nodiscard]] status_t load_object(tag_t tag, POMObject** out);
// A stored object's version moves with every save, in the statement that writes its
// values: it is kept as a value row of an attribute id no attribute has, written by its
// first save too, so that every later save updates it, which the store logs. An object
// that a program built before the log saved only once has no such row; its object row's
// version counts then (SessionObjects::unversioned).
// The row holds the version in is_null, the one value column that no index covers: in
// ival, every save would move the row's entry in the integer index too. A store written
// before keeps it in ival (with is_null 0), and is read either way.
inline constexpr int kVersionAttr = 0;
// The version a new object's first save gives it.
inline constexpr std::int64_t kFirstVersion = 1;
// The state of the object's row (-1: no row, -2: the store failed, nothing stored) and,
// for a row, its stored version.
int stored_state(tag_t tag, std::int64_t* version);
// An object's row and value rows, read in one statement.
struct StoredObject {
    int state = -1;  // -1: no row
    int classId = 0;
    std::int64_t version = 0;
    bool versionRow = false;  // the version is a value row's, not the object row's
    std::map<int, std::vector<POMValue>> values;  // a live row's, by attribute id
};
[[nodiscard]] bool read_stored(tag_t tag, StoredObject* out);
// Gives the holders the values read, as what the store holds, and the version with them.
void load_stored(POMObject* object, StoredObject& stored);
// Gives the object holders for the attributes of its class that no member binds.
void complete_holders(POMObject* object);
// Fills the holders from the rows of `from` (the object's own tag when 0).
[[nodiscard]] bool read_values(POMObject* object, tag_t from = 0);
// The rows a save writes: every attribute (`all`) or the changed ones only.
struct ValueRow {
    const POMAttributeDefinition* def;
    int seq;
    const POMValue* cell;
};
struct WriteResult {
    std::vector<ValueRow> rows;
    // The version a save of a stored object moves it to (0: a first save, whose object
    // row holds it). Written with the first rows, only while the object's row is live.
    std::int64_t version = 0;
    std::vector<POMAttribute*> shrunk;                 // lists now shorter than their stored rows
    std::vector<std::pair<POMAttribute*, int>> holders;  // the holders written, with their rows after
    // Writes the rows; false when SQLite refused, or (*gone set) when the object's row is
    // no longer live and nothing was written.
    [[nodiscard]] bool write(tag_t tag, bool* gone) const;
    // True when write() runs one statement that writes the values, all or nothing (and a
    // list cut short after it at most: the version moved before then).
    bool oneStatement() const;
    bool empty() const { return rows.empty() && shrunk.empty(); }
    void clear() {
        rows.clear();
        version = 0;
        shrunk.clear();
        holders.clear();
    }
    // After the write was committed to the transaction: the holders are clean.
    void written() const;
};
// Fills `out` (emptied first, its room kept) with the rows of a save.
void write_values(POMObject* object, bool all, WriteResult* out);
// The name of a unique index (POM_define_index with `unique`) that the save of `rows`
// would break: the object's values of the index's attributes, one of them among the
// rows, equal those of another live instance. 0 with its name in *index ("" when none; a
// null value or an empty text breaks none), or the store's code (stored) when the store
// cannot tell: a key that cannot be checked is refused.
[[nodiscard]] int unique_index_broken(const POMObject* object, const WriteResult& rows, std::string* index);
// Object row state, -1 when there is no row, -2 when the store failed.
int object_state(tag_t tag);
std::string uid_of(tag_t tag);
// Takes the object out of the cache into the detached list (memory stays valid).
void detach(POMObject* object);
// Forgets an object in every session's lists (called by its destructor).
void forget_object(POMObject* object);
// Deletes a loaded or detached object of the session; a never-saved one goes with its tag.
void unload_object(POMObject* object);
// 0 when the session's loaded object of the tag (if any) may be dropped from memory; else
// kUnwrittenMerges, stored with its uid: its merged edits live with it until the commit
// writes them, and dropping it would lose them without a word.
int unload_refusal(tag_t tag);
void free_session_objects(Session& s);
// ---- the objects' part of markpoints (object_markpoints.cpp) ----
// Snapshots the object for the innermost open mark before its first change there.
void note_change(POMObject* object);
void note_created(POMObject* object);
void note_loaded(POMObject* object);
// Whether the object holds changes not written to the store.
bool has_unsaved_changes(POMObject* object);
// The session's copy of the object was read with its version from a version row, or from
// its object row (SessionObjects::unversioned).
void note_version_row(tag_t tag, bool versionRow);
// A loaded copy of the session was found stale and is read again
// (SessionObjects::readAgainWhileReading).
void note_read_again();
// Writes the changes that await their save before the commit, of the objects of
// `classes` (null: all); true, or false with the code stored.
[[nodiscard]] bool write_awaited_saves(Session& s, const std::vector<int>* classes = nullptr);
// ---- merged edits (pom_object.cpp) ----
// Makes the object's unwritten merged edits again on its holders, as they were just read
// from the store.
void replay_merged_edits(POMObject* object);
// Writes the merged edits of the session's objects into the objects as the store holds
// them now; true, or false with the code stored.
[[nodiscard]] bool write_merged_edits(Session& s);

}  // namespace platform::store
