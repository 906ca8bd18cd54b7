// Markpoints. The database side is a transaction with one savepoint per mark; the
// memory side is a level per mark holding copy-on-first-change snapshots of loaded
// objects, the objects created and loaded since the mark, and the lock changes (locks
// live in their own database, outside the transaction). The undo buffer opens a level
// in step with each mark.

#include <algorithm>
#include <string>

#include "platform/codes.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/undo.h"

namespace platform::store {
namespace {

// Savepoints are named by their depth, so that the few texts are prepared once.
std::string savepoint_sql(const char* verb, size_t depth) {
    return std::string(verb) + " m" + std::to_string(depth);
}

int level_index(Session& s, int mark) {
    for (size_t i = 0; i < s.levels.size(); ++i)
        if (s.levels[i].id == mark) return static_cast<int>(i);
    return -1;
}

void restore(POMObject* o, Snapshot& snap) {
    for (auto& h : snap.values) {
        h.holder->loadCells(std::move(h.cells));
        ObjectAccess::dirty(h.holder) = h.dirty;
        ObjectAccess::storedRows(h.holder) = h.storedRows;
    }
    ObjectAccess::version(o) = snap.version;
    ObjectAccess::isNew(o) = snap.isNew;
    ObjectAccess::loaded(o) = snap.loaded;
    ObjectAccess::modified(o) = snap.modified;
    ObjectAccess::locked(o) = snap.locked;
    ObjectAccess::snapshotMark(o) = snap.previousMark;
    Session& s = session();
    if (snap.detached == ObjectAccess::detached(o)) return;
    ObjectAccess::detached(o) = snap.detached;
    if (snap.detached) {
        detach(o);
        ObjectAccess::loaded(o) = snap.loaded;
        return;
    }
    std::erase(s.detached, o);
    s.cache[o->tag()] = o;
}

// Undoes the memory side of one level (the innermost); true when it held anything.
bool roll_back_memory(Session& s, std::vector<POMObject*>& reread) {
    Level level = std::move(s.levels.back());
    s.levels.pop_back();
    bool changed = platform::undo::roll_back_level();
    changed = changed || !level.snapshots.empty() || !level.created.empty() || !level.locks.empty();
    // A lock let go after the mark kept its row: it is simply held again.
    for (auto it = level.locks.rbegin(); it != level.locks.rend(); ++it) {
        if (it->taken) restore_lock(it->tag, it->before);
        else s.releaseAtCommit.erase(it->tag);
    }
    for (auto& [object, snap] : level.snapshots) restore(object, snap);
    for (POMObject* o : level.created) {
        detach(o);
        ObjectAccess::isNew(o) = false;
        ObjectAccess::locked(o) = false;
        ObjectAccess::modified(o) = false;
        ObjectAccess::snapshotMark(o) = 0;
    }
    for (POMObject* o : level.loaded)
        if (std::find(level.created.begin(), level.created.end(), o) == level.created.end()) reread.push_back(o);
    if (level.schemaChanged && !s.levels.empty()) s.levels.back().schemaChanged = true;
    return changed || level.schemaChanged;
}

// Objects loaded after the mark were read from rows the rollback has now put back.
void reread_objects(const std::vector<POMObject*>& objects) {
    Session& s = session();
    for (POMObject* o : objects) {
        if (cached(o->tag()) != o) continue;
        Stmt q(db(), "SELECT version, state FROM object WHERE tag=?");
        q.bind(1, o->tag());
        if (q.step() != SQLITE_ROW || q.integer(1) != static_cast<int>(ObjectState::kStored)) {
            detach(o);
            continue;
        }
        ObjectAccess::version(o) = q.integer(0);
        if (!read_values(o)) detach(o);
        ObjectAccess::modified(o) = false;
    }
    (void)s;
}

void forget_innermost(Session& s) {
    Level level = std::move(s.levels.back());
    s.levels.pop_back();
    platform::undo::forget_level();
    if (s.levels.empty()) {
        for (auto& [object, snap] : level.snapshots) ObjectAccess::snapshotMark(object) = 0;
        for (POMObject* o : level.created) ObjectAccess::snapshotMark(o) = 0;
        return;
    }
    Level& outer = s.levels.back();
    for (auto& [object, snap] : level.snapshots) {
        ObjectAccess::snapshotMark(object) = outer.id;
        outer.snapshots.try_emplace(object, std::move(snap));  // the outer one is older
    }
    for (POMObject* o : level.created) {
        ObjectAccess::snapshotMark(o) = outer.id;
        outer.created.push_back(o);
    }
    outer.loaded.insert(outer.loaded.end(), level.loaded.begin(), level.loaded.end());
    outer.locks.insert(outer.locks.end(), level.locks.begin(), level.locks.end());
    outer.schemaChanged = outer.schemaChanged || level.schemaChanged;
}

}  // namespace

void note_change(POMObject* o) {
    Session& s = session();
    if (s.levels.empty()) return;
    Level& level = s.levels.back();
    if (ObjectAccess::snapshotMark(o) == level.id) return;
    Snapshot snap;
    for (POMAttribute* h : ObjectAccess::holders(o))
        snap.values.push_back({h, h->cells(), ObjectAccess::dirty(h), ObjectAccess::storedRows(h)});
    snap.version = ObjectAccess::version(o);
    snap.isNew = ObjectAccess::isNew(o);
    snap.loaded = ObjectAccess::loaded(o);
    snap.modified = ObjectAccess::modified(o);
    snap.locked = ObjectAccess::locked(o);
    snap.detached = ObjectAccess::detached(o);
    snap.previousMark = ObjectAccess::snapshotMark(o);
    level.snapshots.emplace(o, std::move(snap));
    ObjectAccess::snapshotMark(o) = level.id;
}

void note_created(POMObject* o) {
    Session& s = session();
    if (s.levels.empty()) return;
    s.levels.back().created.push_back(o);
    ObjectAccess::snapshotMark(o) = s.levels.back().id;
}

void note_loaded(POMObject* o) {
    Session& s = session();
    if (!s.levels.empty()) s.levels.back().loaded.push_back(o);
}

void note_lock(tag_t tag, bool taken, LockBefore before) {
    Session& s = session();
    if (!s.levels.empty()) s.levels.back().locks.push_back({tag, taken, before});
}

void before_write() {
    Session& s = session();
    for (size_t i = 1; i < s.levels.size(); ++i) {
        if (s.levels[i].savepoint) continue;
        if (!exec(db(), savepoint_sql("SAVEPOINT", i).c_str())) return;  // the write then fails too
        s.levels[i].savepoint = true;
    }
}

void note_commit() {
    World& w = world();
    for (auto& other : w.sessions)
        if (other.get() != w.current) ++other->foreignCommits;
}

Freshness freshness_now() {
    unsigned int version = 0;
    if (sqlite3_file_control(db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return Freshness{};
    return Freshness{static_cast<std::int64_t>(version), session().foreignCommits};
}

void note_schema_change() {
    Session& s = session();
    if (!s.levels.empty()) s.levels.back().schemaChanged = true;
}

void discard_levels(Session& s) {
    if (s.levels.empty()) return;
    bool current = &s == world().current;
    if (current) {
        std::vector<POMObject*> reread;
        while (!s.levels.empty()) roll_back_memory(s, reread);
    } else {
        s.levels.clear();
    }
    exec(db(), "ROLLBACK");
    s.txn = 0;
}

}  // namespace platform::store

using namespace platform::store;

// The outermost mark is the transaction itself (BEGIN IMMEDIATE ... COMMIT or ROLLBACK);
// each mark inside it is a savepoint.
int POM_place_markpoint(int* mark) {
    if (!mark) return fail_code(platform::codes::kBadArgument);
    *mark = 0;
    if (int code = refused_world()) return code;
    int code = 0;
    if (injected("markpoint", &code)) return code;
    Session& s = session();
    int id = s.nextMark++;
    bool outermost = s.levels.empty();
    if (outermost && !exec(db(), "BEGIN IMMEDIATE")) return store_failure("markpoint");
    if (outermost) s.txn = ++s.txnCount;
    Level level;
    level.id = id;
    level.changesAtMark = sqlite3_total_changes(db());
    s.levels.push_back(std::move(level));
    platform::undo::open_level();
    *mark = id;
    return 0;
}

namespace {

// Undoes the database side of the mark at `index` (with every mark inside it); a mark
// without a savepoint had nothing written after it.
bool roll_back_database(Session& s, int index) {
    if (index == 0) return exec(db(), "ROLLBACK");
    if (!s.levels[index].savepoint) return true;
    std::string name = savepoint_sql("", static_cast<size_t>(index));
    return exec(db(), ("ROLLBACK TO" + name).c_str()) && exec(db(), ("RELEASE" + name).c_str());
}

}  // namespace

int POM_forget_markpoint(int mark) {
    Session& s = session();
    int index = level_index(s, mark);
    if (index < 0) return fail_code(platform::codes::kNoSuchMarkpoint);
    // Forgetting an outer mark forgets every mark inside it: releasing its savepoint (or
    // committing) releases theirs.
    bool outermost = index == 0;
    // The commit makes the objects saved in it visible: the locks still held on new ones
    // get their rows first.
    std::vector<tag_t> rowsWritten;
    bool rowsOk = !outermost || write_rows_for_commit(s, &rowsWritten);
    bool released = outermost ? exec(db(), "COMMIT")
                              : !s.levels[index].savepoint ||
                                    exec(db(), savepoint_sql("RELEASE", static_cast<size_t>(index)).c_str());
    if (!rowsOk || !released) {
        for (tag_t tag : rowsWritten) {
            release_lock(tag);
            hold_without_row(tag);
        }
        // The changes cannot be kept: give them all back rather than leave memory and
        // database apart.
        std::vector<POMObject*> reread;
        bool schema = false;
        for (int i = index; i < static_cast<int>(s.levels.size()); ++i) schema = schema || s.levels[i].schemaChanged;
        roll_back_database(s, index);
        if (outermost) s.txn = 0;
        while (static_cast<int>(s.levels.size()) > index) roll_back_memory(s, reread);
        if (schema) catalogue_reload();
        reread_objects(reread);
        return store_failure("forget markpoint");
    }
    while (static_cast<int>(s.levels.size()) > index) forget_innermost(s);
    if (outermost) {
        s.txn = 0;
        note_commit();
        release_at_commit(s);
    }
    return 0;
}

int POM_roll_to_markpoint(int mark, bool* stateChanged) {
    if (stateChanged) *stateChanged = false;
    Session& s = session();
    int index = level_index(s, mark);
    if (index < 0) return fail_code(platform::codes::kNoSuchMarkpoint);
    bool changed = sqlite3_total_changes(db()) != s.levels[index].changesAtMark;
    bool ok = roll_back_database(s, index);
    bool schema = false;
    std::vector<POMObject*> reread;
    while (static_cast<int>(s.levels.size()) > index) {
        schema = schema || s.levels.back().schemaChanged;
        changed = roll_back_memory(s, reread) || changed;
    }
    if (index == 0) s.txn = 0;
    if (schema) catalogue_reload();
    reread_objects(reread);
    if (stateChanged) *stateChanged = changed;
    return ok ? 0 : store_failure("roll back markpoint");
}
