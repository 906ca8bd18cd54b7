// Markpoints, the object layer's side: per mark, copy-on-first-change snapshots of loaded
// objects and the objects created and loaded since the mark. The SQL layer drives it
// through the hooks installed here (markpoint.cpp there).

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"

namespace platform::store {
namespace {

// Snapshots and cells passed over that a level may hold before they are taken out.
constexpr std::size_t kPassedOverKept = 1024;

void restore(SessionObjects& objs, Snapshot& snap) {
    POMObject* o = snap.object;
    if (o == nullptr) return;
    const bool readAgain = snap.version != ObjectAccess::version(o) && objs.readSinceSnapshot.count(o->tag()) != 0;
    for (std::size_t i = snap.firstHolder; i < snap.firstHolder + snap.holderCount; ++i) {
        HolderState& h = objs.holders[i];
        const auto first = objs.cells.begin() + static_cast<std::ptrdiff_t>(h.first);
        h.holder->loadCells({std::make_move_iterator(first),
                             std::make_move_iterator(first + static_cast<std::ptrdiff_t>(h.count))});
        ObjectAccess::dirty(h.holder) = h.dirty;
        ObjectAccess::storedRows(h.holder) = h.storedRows;
    }
    ObjectAccess::version(o) = snap.version;
    ObjectAccess::isNew(o) = snap.isNew;
    ObjectAccess::loaded(o) = snap.loaded;
    ObjectAccess::modified(o) = snap.modified;
    ObjectAccess::locked(o) = snap.locked;
    ObjectAccess::merged(o) = std::move(snap.merged);
    ObjectAccess::snapshotMark(o) = snap.previousMark;
    // The values are those of before the mark, but whatever was read inside it said the
    // store had moved on since: nothing restored is known to be current, so the next
    // lock or refresh asks the store for its version instead of trusting the copy. One
    // read from the store since its snapshot, whose version has moved since, may be older
    // now than what the store holds, which no rollback takes back: the next transaction's
    // check asks about it, whoever commits meanwhile.
    if (readAgain) objs.recheck.insert(o->tag());
    ObjectAccess::readAt(o) = Freshness{};
    // What the object worked out from the values it held since the mark goes with them.
    ObjectAccess::valuesReplaced(o);
    if (snap.detached == ObjectAccess::detached(o)) return;
    ObjectAccess::detached(o) = snap.detached;
    if (snap.detached) {
        detach(o);
        ObjectAccess::loaded(o) = snap.loaded;
        return;
    }
    std::erase(objs.detached, o);
    objs.cache[o->tag()] = o;
}

// The session's arrays end where `level`'s part began: the level is gone.
void cut_arrays_at(SessionObjects& objs, const ObjectLevel& level) {
    objs.snapshots.resize(level.firstSnapshot);
    objs.holders.resize(level.firstHolder);
    objs.cells.resize(level.firstCell);
}

// What the check found of the loaded copies.
struct CheckTally {
    bool current = true;  // none was stale
    bool checked = true;  // each could be checked
    std::vector<POMObject*> gone;
};

// A copy the check leaves as it is. A new one has nothing stored; one this session holds
// locked nobody else can have saved since its lock, which read it again had anyone saved it
// before. One changed here and not saved keeps its values (the lock that a save needs
// reads them again); unlocked, it is asked about again by the next check, and its next
// lock asks the store for its version.
bool kept_as_is(SessionObjects& objs, POMObject* o) {
    if (o->isNew() || o->isLocked()) return true;
    if (!has_unsaved_changes(o)) return false;
    ObjectAccess::readAt(o) = Freshness{};
    objs.recheck.insert(o->tag());
    return true;
}

// Unread is not gone: the copy is kept, not trusted, and asked about again next time.
void left_unchecked(SessionObjects& objs, POMObject* o, CheckTally& tally) {
    ObjectAccess::readAt(o) = Freshness{};
    objs.recheck.insert(o->tag());
    tally.checked = false;
}

// Compares a loaded copy (not kept as is) with the state (-1: no row, -2: unread) and
// version the store holds, and reads it again when another connection saved it since.
// `versionRow`, where known, tells whether that version is a version row's.
void check_copy(SessionObjects& objs, POMObject* o, int state, std::int64_t version, const Freshness& now,
                CheckTally& tally, const bool* versionRow = nullptr) {
    if (state == -2) return left_unchecked(objs, o, tally);
    if (state != static_cast<int>(ObjectState::kStored)) {
        tally.gone.push_back(o);
        return;
    }
    if (version != ObjectAccess::version(o)) {
        tally.current = false;
        if (!read_values(o)) return left_unchecked(objs, o, tally);
        ObjectAccess::version(o) = version;
    }
    ObjectAccess::readAt(o) = now;
    if (versionRow != nullptr) note_version_row(o->tag(), *versionRow);
}

// The tags of the sets as one JSON array ("[3,7]"), which a statement reads with json_each:
// one text and one prepared statement for any number of them.
void tags_as_json(std::initializer_list<const platform::TagSet*> sets, std::string& out) {
    out.assign(1, '[');
    for (const platform::TagSet* tags : sets)
        for (const tag_t tag : *tags) {
            if (out.size() > 1) out += ',';
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(tag)).ptr;
            out.append(digits, end);
        }
    out += ']';
}

// Where the store's log of changed objects stands for the session.
struct LogPlace {
    bool followed = false;  // the log holds every entry after the session's place
    std::int64_t newest = 0;  // its newest entry (0: none yet)
};

// The objects logged after the session's place, and those of `recheck` and `unversioned`,
// with their stored state and version, in one statement, into objs.changed; the log's newest
// entry, and whether it still holds every entry after the place (none of them pruned, the
// place not past its end: a store file put back from a copy). False when the store cannot
// be read.
bool read_changed(SessionObjects& objs, LogPlace* place) {
    objs.changed.clear();
    Stmt q(db(),
           "WITH bounds(oldest, newest) AS (SELECT (SELECT min(seq) FROM object_change),"
           " (SELECT max(seq) FROM object_change)),"
           " named(tag) AS (SELECT tag FROM object_change WHERE seq > ?1 AND ?1 >= (SELECT oldest FROM bounds) - 1"
           " UNION SELECT value FROM json_each(?2))"
           " SELECT b.oldest, b.newest, n.tag, o.state, COALESCE(v.ival, v.is_null, o.version), v.tag IS NOT NULL"
           " FROM bounds b LEFT JOIN named n ON 1 LEFT JOIN object o ON o.tag = n.tag"
           " LEFT JOIN value v ON v.tag = n.tag AND v.attr_id = 0 AND v.seq = 0");
    q.bind(1, objs.changesSeen);
    std::string asked;
    if (objs.recheck.empty() && objs.unversioned.empty()) {
        q.bindNull(2);
    } else {
        tags_as_json({&objs.recheck, &objs.unversioned}, asked);
        q.bind(2, asked);
    }
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        const std::int64_t seen = objs.changesSeen;
        place->newest = q.isNull(1) ? 0 : q.integer(1);
        // An empty log has lost nothing only for a session that saw it empty.
        place->followed = seen >= 0 && seen <= place->newest && (q.isNull(0) ? seen == 0 : seen >= q.integer(0) - 1);
    }
    for (; rc == SQLITE_ROW; rc = q.step()) {
        if (q.isNull(2)) continue;
        objs.changed.push_back({static_cast<tag_t>(q.integer(2)), q.isNull(3) ? -1 : static_cast<int>(q.integer(3)),
                                q.integer(4), q.integer(5) != 0});
    }
    return rc == SQLITE_DONE;
}

// Another connection (another process, or another session of this one) committed since
// these objects were read: each one unchanged here that it saved or deleted is read again
// or let go, so that nothing decided in the new transaction rests on an old copy. Each
// commit logs which objects it saved or deleted (object_change): the check reads,
// in one statement, those logged since the session last looked with what the store holds
// of them, and reads again the few of its copies among them that moved. A session whose
// place in the log was pruned away, or that never took one, walks every loaded copy
// instead, one statement each. While nobody else has committed since the last check, only
// the copies put in doubt since (`recheck`) are asked about: an object loaded since was read
// at this same point, and one passed over then (new, locked or changed here) is still this
// session's own. A log that cannot be read is no answer either: the copies are walked then,
// as when the place is lost, and those whose read fails are asked about again next time.
// Whether every copy was current already, or one was stale (read again now, or gone), or
// one could not be checked, which the next transaction asks about again.
CopiesChecked transaction_begun(Session& s) {
    SessionObjects& objs = objects_of(s);
    const Freshness now = freshness_now();
    if (now.dataVersion < 0) return CopiesChecked::kUnchecked;
    const bool readAgain = objs.readAgainWhileReading;
    objs.readAgainWhileReading = false;
    if (now == objs.checkedAt && objs.recheck.empty())
        return readAgain ? CopiesChecked::kReadAgain : CopiesChecked::kCurrent;
    LogPlace place;
    bool logRead = objs.changesSeen >= 0 && read_changed(objs, &place);
    // Every copy in doubt is named by the log's rows, or walked below (its readAt emptied).
    objs.recheck.clear();
    CheckTally tally;
    if (logRead && place.followed) {
        for (const SessionObjects::StoredState& row : objs.changed) {
            const auto found = objs.cache.find(row.tag);
            if (found == objs.cache.end()) {
                objs.unversioned.erase(row.tag);
                continue;
            }
            if (kept_as_is(objs, found->second)) continue;
            check_copy(objs, found->second, row.state, row.version, now, tally, &row.versionRow);
        }
    } else {
        bool placeAsked = logRead;
        for (auto& [tag, o] : objs.cache) {
            if (ObjectAccess::readAt(o) == now || kept_as_is(objs, o)) continue;
            // A session without a place takes one with the first copy it reads: a walk that
            // reads nothing (every copy read at this same point) costs no statement.
            if (!placeAsked) {
                placeAsked = true;
                logRead = read_changed(objs, &place);
            }
            std::int64_t version = 0;
            const int state = stored_state(tag, &version);
            check_copy(objs, o, state, version, now, tally);
        }
    }
    for (POMObject* o : tally.gone) detach(o);
    // The log's newest entry is where the next check starts: a transaction logs what it
    // wrote only as it commits, so every entry read is committed.
    if (logRead) objs.changesSeen = place.newest;
    objs.checkedAt = now;
    if (!tally.checked) return CopiesChecked::kUnchecked;
    return tally.current && tally.gone.empty() && !readAgain ? CopiesChecked::kCurrent : CopiesChecked::kReadAgain;
}

void mark_placed(Session& s) {
    SessionObjects& objs = objects_of(s);
    if (objs.spareLevels.empty()) {
        objs.levels.emplace_back();
    } else {
        objs.levels.push_back(std::move(objs.spareLevels.back()));
        objs.spareLevels.pop_back();
    }
    ObjectLevel& level = objs.levels.back();
    level.id = s.levels.back().id;
    level.firstSnapshot = objs.snapshots.size();
    level.firstHolder = objs.holders.size();
    level.firstCell = objs.cells.size();
}

// The innermost level leaves the list; its arrays keep their room for the next mark.
ObjectLevel take_innermost(SessionObjects& objs) {
    ObjectLevel level = std::move(objs.levels.back());
    objs.levels.pop_back();
    return level;
}

void keep_for_reuse(SessionObjects& objs, ObjectLevel&& level) {
    level.clear();
    objs.spareLevels.push_back(std::move(level));
}

// Objects loaded after a mark that was rolled back, to read again once the database is.
std::vector<POMObject*>& pending_reread() {
    static std::vector<POMObject*> objects;
    return objects;
}

bool mark_rolled_back(Session& s) {
    SessionObjects& objs = objects_of(s);
    if (objs.levels.empty()) return false;
    ObjectLevel level = take_innermost(objs);
    // The transaction is taken back whole: nothing of it awaits a save or a merge.
    if (objs.levels.empty()) {
        objs.awaitingSave.clear();
        objs.merged.clear();
        objs.readAgainWhileReading = false;
    }
    // Newest first: an object created in this level may hold several snapshots (one per
    // inner mark forgotten into it), and the oldest is what it goes back to.
    for (std::size_t i = objs.snapshots.size(); i > level.firstSnapshot; --i) restore(objs, objs.snapshots[i - 1]);
    const bool held = objs.snapshots.size() > level.firstSnapshot || !level.created.empty();
    cut_arrays_at(objs, level);
    if (objs.levels.empty()) objs.readSinceSnapshot.clear();
    for (POMObject* o : level.created) {
        detach(o);
        ObjectAccess::isNew(o) = false;
        ObjectAccess::locked(o) = false;
        ObjectAccess::modified(o) = false;
        ObjectAccess::snapshotMark(o) = 0;
    }
    for (POMObject* o : level.loaded)
        if (std::find(level.created.begin(), level.created.end(), o) == level.created.end())
            pending_reread().push_back(o);
    keep_for_reuse(objs, std::move(level));
    return held;
}

// Objects loaded after the mark were read from rows the rollback has now put back.
void after_roll_back(Session&) {
    std::vector<POMObject*> reread = std::move(pending_reread());
    pending_reread().clear();
    for (POMObject* o : reread) {
        if (cached(o->tag()) != o) continue;
        StoredObject stored;
        if (!read_stored(o->tag(), &stored) || stored.state != static_cast<int>(ObjectState::kStored)) {
            detach(o);
            continue;
        }
        load_stored(o, stored);
        ObjectAccess::modified(o) = false;
    }
}

// The cells of a snapshot: those of its holders.
std::size_t cell_count(const SessionObjects& objs, const Snapshot& snap) {
    std::size_t count = 0;
    for (std::size_t k = snap.firstHolder; k < snap.firstHolder + snap.holderCount; ++k) count += objs.holders[k].count;
    return count;
}

// Takes the snapshots passed over (of no object) out of the level's part of the arrays,
// the ones after them moving up into their room.
void drop_passed_over(SessionObjects& objs, ObjectLevel& level) {
    std::size_t snapshotsKept = level.firstSnapshot, holdersKept = level.firstHolder, cellsKept = level.firstCell;
    for (std::size_t i = level.firstSnapshot; i < objs.snapshots.size(); ++i) {
        Snapshot& snap = objs.snapshots[i];
        if (snap.object == nullptr) continue;
        const std::size_t firstHolder = holdersKept;
        for (std::size_t k = snap.firstHolder; k < snap.firstHolder + snap.holderCount; ++k) {
            HolderState h = objs.holders[k];
            // Cells already in their place stay: a text moved onto itself would be emptied.
            if (h.first != cellsKept) {
                const auto first = objs.cells.begin() + static_cast<std::ptrdiff_t>(h.first);
                std::move(first, first + static_cast<std::ptrdiff_t>(h.count),
                          objs.cells.begin() + static_cast<std::ptrdiff_t>(cellsKept));
                h.first = cellsKept;
            }
            cellsKept += h.count;
            objs.holders[holdersKept++] = h;
        }
        snap.firstHolder = firstHolder;
        objs.snapshots[snapshotsKept++] = snap;
    }
    objs.snapshots.resize(snapshotsKept);
    objs.holders.resize(holdersKept);
    objs.cells.resize(cellsKept);
    level.passedOver = 0;
}

void mark_forgotten(Session& s) {
    SessionObjects& objs = objects_of(s);
    if (objs.levels.empty()) return;
    ObjectLevel level = take_innermost(objs);
    if (objs.levels.empty()) {
        objs.readSinceSnapshot.clear();
        objs.readAgainWhileReading = false;
        for (std::size_t i = level.firstSnapshot; i < objs.snapshots.size(); ++i)
            if (POMObject* o = objs.snapshots[i].object) ObjectAccess::snapshotMark(o) = 0;
        for (POMObject* o : level.created) ObjectAccess::snapshotMark(o) = 0;
        cut_arrays_at(objs, level);
        keep_for_reuse(objs, std::move(level));
        return;
    }
    // The level's snapshots become the outer level's where they lie, but where the outer
    // level holds an older one of the same object: that one is what a rollback gives
    // back, and the newer one is passed over from now on. The object's mark was the outer
    // level's before this snapshot was taken when the outer level holds a snapshot of it,
    // or created it: one created there has none, and keeps this one, which gives it back
    // as it was made when the outer level is rolled back.
    // Nothing moves here: the snapshots passed over are taken out of the arrays only once
    // they are as large as what the outer level keeps, so that an action of many steps
    // that change the same objects holds no more than twice the snapshots it needs.
    ObjectLevel& outer = objs.levels.back();
    std::size_t passedOver = 0;
    for (std::size_t i = level.firstSnapshot; i < objs.snapshots.size(); ++i) {
        Snapshot& snap = objs.snapshots[i];
        if (POMObject* object = snap.object) {
            ObjectAccess::snapshotMark(object) = outer.id;
            if (snap.previousMark != outer.id ||
                std::find(outer.created.begin(), outer.created.end(), object) != outer.created.end())
                continue;
            snap.object = nullptr;
        }
        passedOver += 1 + cell_count(objs, snap);
    }
    outer.passedOver += passedOver;
    for (POMObject* o : level.created) {
        ObjectAccess::snapshotMark(o) = outer.id;
        outer.created.push_back(o);
    }
    outer.loaded.insert(outer.loaded.end(), level.loaded.begin(), level.loaded.end());
    keep_for_reuse(objs, std::move(level));
    const std::size_t held = objs.snapshots.size() - outer.firstSnapshot + objs.cells.size() - outer.firstCell;
    if (outer.passedOver >= kPassedOverKept && 2 * outer.passedOver >= held) drop_passed_over(objs, outer);
}

// The transaction commits: what awaits its save goes into it first.
bool before_commit(Session& s) {
    if (!write_awaited_saves(s)) return false;
    objects_of(s).awaitingSave.clear();
    return write_merged_edits(s);
}

int before_read(const std::vector<int>* classes) {
    SessionObjects& objs = objects();
    if (objs.awaitingSave.empty() || objs.accounted > 0) return 0;
    if (write_awaited_saves(session(), classes)) return 0;
    const int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : platform::codes::kStoreFailure;
}

void session_ending(Session& s) {
    objects_of(s).readSinceSnapshot.clear();
    objects_of(s).recheck.clear();
    objects_of(s).unversioned.clear();
    objects_of(s).awaitingSave.clear();
    objects_of(s).merged.clear();
    objects_of(s).levels.clear();
    objects_of(s).spareLevels.clear();
    objects_of(s).snapshots.clear();
    objects_of(s).holders.clear();
    objects_of(s).cells.clear();
    free_session_objects(s);
}

int created_object(Session& s, tag_t tag) {
    SessionObjects& objs = objects_of(s);
    auto it = objs.cache.find(tag);
    if (it == objs.cache.end()) return -1;
    return (it->second->isNew() ? kCreatedNew : 0) | (it->second->isLocked() ? kCreatedLocked : 0);
}

// The object is committed as it stands: no snapshot of the open levels gives back what it
// was before, and it counts as created by none of them. Its next change takes a snapshot
// of what it is now.
void committed_apart(Session& s, tag_t tag) {
    SessionObjects& objs = objects_of(s);
    const auto found = objs.cache.find(tag);
    if (found == objs.cache.end()) return;
    POMObject* o = found->second;
    for (Snapshot& snap : objs.snapshots)
        if (snap.object == o) snap.object = nullptr;
    for (ObjectLevel& level : objs.levels) std::erase(level.created, o);
    ObjectAccess::snapshotMark(o) = 0;
}

// The session no longer holds the object's lock: the object is not locked, and no snapshot
// of the open marks makes it locked again at a rollback. A change of it is refused until the
// session locks it again, which reads it again if another session saved it meanwhile.
void lock_lost(Session& s, tag_t tag) {
    SessionObjects& objs = objects_of(s);
    const auto found = objs.cache.find(tag);
    if (found == objs.cache.end()) return;
    POMObject* o = found->second;
    ObjectAccess::locked(o) = false;
    for (Snapshot& snap : objs.snapshots)
        if (snap.object == o) snap.locked = false;
}

const bool g_installed = [] {
    ObjectLayerHooks hooks;
    hooks.transactionBegun = transaction_begun;
    hooks.markPlaced = mark_placed;
    hooks.markForgotten = mark_forgotten;
    hooks.markRolledBack = mark_rolled_back;
    hooks.afterRollBack = after_roll_back;
    hooks.sessionEnding = session_ending;
    hooks.beforeCommit = before_commit;
    hooks.beforeRead = before_read;
    hooks.createdObject = created_object;
    hooks.committedApart = committed_apart;
    hooks.lockLost = lock_lost;
    install_object_layer(hooks);
    return true;
}();

ObjectLevel* innermost() {
    SessionObjects& objs = objects();
    return objs.levels.empty() ? nullptr : &objs.levels.back();
}

}  // namespace

void note_change(POMObject* o) {
    ObjectLevel* level = innermost();
    if (!level || ObjectAccess::snapshotMark(o) == level->id) return;
    SessionObjects& objs = objects();
    const auto& holders = ObjectAccess::holders(o);
    Snapshot snap;
    snap.object = o;
    snap.firstHolder = objs.holders.size();
    snap.holderCount = holders.size();
    for (POMAttribute* h : holders) {
        objs.holders.push_back(
            {h, objs.cells.size(), h->cells().size(), ObjectAccess::dirty(h), ObjectAccess::storedRows(h)});
        objs.cells.insert(objs.cells.end(), h->cells().begin(), h->cells().end());
    }
    snap.version = ObjectAccess::version(o);
    snap.isNew = ObjectAccess::isNew(o);
    snap.loaded = ObjectAccess::loaded(o);
    snap.modified = ObjectAccess::modified(o);
    snap.locked = ObjectAccess::locked(o);
    snap.detached = ObjectAccess::detached(o);
    snap.previousMark = ObjectAccess::snapshotMark(o);
    snap.merged = ObjectAccess::merged(o);
    objs.snapshots.push_back(std::move(snap));
    ObjectAccess::snapshotMark(o) = level->id;
}

void note_created(POMObject* o) {
    ObjectLevel* level = innermost();
    if (!level) return;
    level->created.push_back(o);
    ObjectAccess::snapshotMark(o) = level->id;
}

void note_loaded(POMObject* o) {
    if (ObjectLevel* level = innermost()) level->loaded.push_back(o);
}

void note_read_again() {
    Session& s = session();
    if (!s.levels.empty() && s.levels.front().reading) objects_of(s).readAgainWhileReading = true;
}

void note_version_row(tag_t tag, bool versionRow) {
    SessionObjects& objs = objects();
    if (versionRow) objs.unversioned.erase(tag);
    else objs.unversioned.insert(tag);
}

bool has_unsaved_changes(POMObject* o) {
    if (ObjectAccess::modified(o)) return true;
    const auto& holders = ObjectAccess::holders(o);
    return std::any_of(holders.begin(), holders.end(), [](POMAttribute* h) { return ObjectAccess::dirty(h); });
}

bool write_awaited_saves(Session& s, const std::vector<int>* classes) {
    SessionObjects& objs = objects_of(s);
    if (objs.awaitingSave.empty() || objs.writing) return true;
    objs.writing = true;
    bool ok = true;
    // A save may change the set: the loop walks a copy (in a buffer kept for the next
    // commit; `writing` keeps this from running inside itself).
    std::vector<tag_t>& tags = objs.awaitingBeingWritten;
    tags.assign(objs.awaitingSave.begin(), objs.awaitingSave.end());
    for (const tag_t tag : tags) {
        const auto found = objs.cache.find(tag);
        if (found == objs.cache.end()) continue;
        POMObject* o = found->second;
        // Rolled back, saved since, or gone: nothing waits.
        if (ObjectAccess::detached(o) || o->isNew() || !has_unsaved_changes(o)) continue;
        // A read about other classes cannot see it: it waits on.
        if (classes != nullptr && std::find(classes->begin(), classes->end(), o->pomClassId()) == classes->end())
            continue;
        // The lock let go since is still held until the commit: taking it again costs
        // nothing, and letting it go again leaves it as the caller left it.
        const bool wasLocked = o->isLocked();
        status_t step = wasLocked ? status_t::OK : o->lock(0);
        if (step.ok()) step = o->save();
        if (!wasLocked && o->isLocked()) (void)o->unlock();
        if (!step.ok()) {
            ok = false;
            break;
        }
    }
    objs.writing = false;
    return ok;
}

SessionObjects::~SessionObjects() = default;

SessionObjects& objects_of(Session& s) {
    if (!s.objects) s.objects = std::make_unique<SessionObjects>();
    return static_cast<SessionObjects&>(*s.objects);
}

SessionObjects& objects() { return objects_of(session()); }

}  // namespace platform::store
