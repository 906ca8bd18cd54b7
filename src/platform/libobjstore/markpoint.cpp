// Markpoints, the SQL layer's side. The database side is a transaction with a savepoint
// for the inner marks, set by the first write after them (marks placed one after another
// with nothing written between share one); each mark has a level holding the lock changes made since (locks live
// in their own database, outside the transaction). The undo buffer opens a level in step
// with each mark, and so does the object layer (its snapshots of loaded objects, the
// objects created and loaded since), through the hooks it installed.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_depth.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/lock_batch.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/wait_images.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/undo.h"

namespace platform::store {
namespace {

// Savepoints are named by their depth, so that the few texts are prepared once.
std::string savepoint_sql(const char* verb, size_t depth) {
    return std::string(verb) + " m" + std::to_string(depth);
}

// A forgotten mark's savepoint is left open rather than released: the commit releases
// every savepoint, and the rollback of a mark around it cancels it. Only when more than
// this many are left open above the marks still placed are they released, so that a long
// action does not pile them up (SQLite looks through the open savepoints at every page it
// changes).
constexpr size_t kForgottenSavepointsKept = 8;

// The newest open savepoint of the name, as SQLite finds it; -1 when none.
int newest_savepoint(const Session& s, int depth) {
    for (size_t i = s.savepoints.size(); i-- > 0;)
        if (s.savepoints[i].depth == depth) return static_cast<int>(i);
    return -1;
}

// SQLite's ROLLBACK TO cancels the savepoints newer than the one named; RELEASE releases
// that one too.
void close_savepoints_after(Session& s, int depth, bool itself) {
    const int at = newest_savepoint(s, depth);
    if (at >= 0) s.savepoints.resize(static_cast<size_t>(at) + (itself ? 0 : 1));
}

// The marks from `index` inward are forgotten: nothing goes back to their savepoints any
// more. False when a release failed.
bool forget_savepoints(Session& s, size_t index) {
    size_t forgotten = 0, placed = 0;
    for (size_t i = 0; i < s.savepoints.size(); ++i) {
        OpenSavepoint& open = s.savepoints[i];
        if (open.depth >= static_cast<int>(index)) open.live = false;
        if (open.live) placed = i + 1;
        else ++forgotten;
    }
    if (forgotten <= kForgottenSavepointsKept) return true;
    // Those above the newest one still needed go; a release takes every newer one with it.
    while (s.savepoints.size() > placed) {
        const int depth = s.savepoints[placed].depth;
        if (!exec(db(), savepoint_sql("RELEASE", static_cast<size_t>(depth)).c_str())) return false;
        close_savepoints_after(s, depth, true);
    }
    return true;
}

int level_index(Session& s, int mark) {
    for (size_t i = 0; i < s.levels.size(); ++i)
        if (s.levels[i].id == mark) return static_cast<int>(i);
    return -1;
}

// The innermost level leaves the list; once done with, it is kept for a later mark.
Level take_innermost(Session& s) {
    Level level = std::move(s.levels.back());
    s.levels.pop_back();
    return level;
}

void keep_for_reuse(Session& s, Level&& level) {
    level.locks.clear();
    level.afterCommit.clear();
    s.spareLevels.push_back(std::move(level));
}

// Undoes the innermost level (its locks, undo ranges and, through the object layer, its
// objects); true when it held anything.
bool roll_back_level(Session& s) {
    Level level = take_innermost(s);
    ++s.rollbacks;
    const std::uint64_t extentBefore = any_extent_stamp().changes;
    bool changed = platform::undo::roll_back_level();
    note_extent_rollback(extentBefore);
    changed = changed || !level.locks.empty();
    // A lock let go after the mark kept its row: it is simply held again.
    for (auto it = level.locks.rbegin(); it != level.locks.rend(); ++it) {
        if (it->taken) restore_lock(it->tag, it->before);
        else s.releaseAtCommit.erase(it->tag);
    }
    if (object_layer().markRolledBack) changed = object_layer().markRolledBack(s) || changed;
    if (level.schemaChanged && !s.levels.empty()) s.levels.back().schemaChanged = true;
    changed = changed || level.schemaChanged;
    keep_for_reuse(s, std::move(level));
    return changed;
}

void after_roll_back(Session& s) {
    if (object_layer().afterRollBack) object_layer().afterRollBack(s);
}

// Effects of the outermost mark, taken when it is forgotten, to run once its commit is done.
std::vector<std::function<void()>>& committed_effects() {
    static std::vector<std::function<void()>> effects;
    return effects;
}

void forget_innermost(Session& s) {
    Level level = take_innermost(s);
    platform::undo::forget_level();
    if (object_layer().markForgotten) object_layer().markForgotten(s);
    if (s.levels.empty()) {
        auto& effects = committed_effects();
        for (auto& effect : level.afterCommit) effects.push_back(std::move(effect));
        keep_for_reuse(s, std::move(level));
        return;
    }
    Level& outer = s.levels.back();
    for (auto& effect : level.afterCommit) outer.afterCommit.push_back(std::move(effect));
    outer.locks.insert(outer.locks.end(), level.locks.begin(), level.locks.end());
    outer.schemaChanged = outer.schemaChanged || level.schemaChanged;
    keep_for_reuse(s, std::move(level));
}

}  // namespace

void note_lock(tag_t tag, bool taken, LockBefore before) {
    Session& s = session();
    if (!s.levels.empty()) s.levels.back().locks.push_back({tag, taken, before});
}

int before_write() {
    if (const int code = place_savepoints()) return code;
    World* w = current_world_or_null();
    if (w != nullptr && w->current != nullptr && w->current->txn != 0) w->current->otherRowsWritten = true;
    return 0;
}

int before_write(tag_t tag) {
    if (const int code = place_savepoints()) return code;
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return 0;
    if (w->current->txn != 0) w->current->writtenTags.insert(tag);
    return 0;
}

int write_refused() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return 0;
    if (w->current->lostTransaction != 0) return fail_code(w->current->lostTransaction);
    return reading_refused();
}

namespace {
int begin_after_reading(Session& s);

// Refused rather than written outside any unit, or inside a transaction that belongs to a
// caller, or after the store refused the attempt's first write: the call learns that it
// came to write (ReadingOnly).
int refuse_write_while_reading(Session& s) {
    ++s.writesRefusedWhileReading;
    return fail_code(platform::codes::kWriteWhileReading);
}
}  // namespace

int reading_refused() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return 0;
    Session& s = *w->current;
    if (s.readingDepth == 0 && s.readingUntilItWritesDepth == 0) return 0;
    // A call that reads until it writes, under its own marks: its transaction begins now,
    // unless an earlier write of the same attempt was refused already.
    if (s.readingDepth == 0 && !s.levels.empty() && s.levels.front().reading && !s.readingRefused)
        return begin_after_reading(s);
    if (s.readingDepth == 0 && !s.levels.empty() && !s.levels.front().reading) return 0;
    return refuse_write_while_reading(s);
}

int place_savepoints() {
    // A world that is closing has no session left, and no marks to keep.
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return 0;
    Session& s = *w->current;
    // A lost transaction writes nothing, here rather than only through SQLite's read-only
    // connection: its connection is out of a transaction, where a write would commit on its
    // own should the connection still write (the switch could not be set). Nor has it
    // anything to go back to: a savepoint would only begin a transaction again.
    if (const int code = write_refused()) return code;
    // Nor does a write go into a transaction that a failed rollback left open, where it
    // would be rolled back with it.
    if (const int code = end_left_transaction(db())) return code;
    // The marks without a savepoint were all placed since the last write, so they all go
    // back to this point: one savepoint serves them, named by the outermost of them.
    for (size_t i = 1; i < s.levels.size(); ++i) {
        if (s.levels[i].savepoint) continue;
        if (!exec(db(), savepoint_sql("SAVEPOINT", i).c_str())) return store_failure("markpoint");
        s.savepoints.push_back(OpenSavepoint{static_cast<int>(i), true});
        for (size_t inner = i; inner < s.levels.size(); ++inner) {
            s.levels[inner].savepoint = true;
            s.levels[inner].savepointDepth = static_cast<int>(i);
        }
        return 0;
    }
    return 0;
}

void note_commit() {
    World& w = world();
    for (auto& other : w.sessions)
        if (other.get() != w.current) ++other->foreignCommits;
}

namespace {

// SQLite's data version of the store; -1 when it cannot be read.
std::int64_t data_version() {
    unsigned int version = 0;
    if (sqlite3_file_control(db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return -1;
    return version;
}

}  // namespace

Freshness freshness_now() {
    Session& s = session();
    // Asked of SQLite once per transaction: the session's write lock keeps every other
    // connection from committing until it ends, and its own writes do not move the version.
    std::int64_t version = s.txn != 0 && s.dataVersionTxn == s.txn ? s.dataVersionInTxn : data_version();
    if (version < 0) return Freshness{};
    if (s.txn != 0) {
        s.dataVersionInTxn = version;
        s.dataVersionTxn = s.txn;
    }
    // The session's own commit moves the data version too, yet changes nothing it has not
    // already seen: what it read before the commit stays fresh after it. Another
    // connection's commit moves the version again, at the latest when the next
    // transaction starts, and that makes everything read before stale.
    if (version == s.ownCommitTo) version = s.ownCommitFrom;
    const Freshness now{version, s.foreignCommits};
    // The first look of a call that reads until it writes: whatever it reads or trusts
    // from here on stands at this point at the earliest.
    if (s.readingSinceOwed) {
        s.readingSince = now;
        s.readingSinceOwed = false;
        g_first_read_owed = false;
    }
    return now;
}

std::int64_t current_data_version() { return data_version(); }

void owe_first_read(Session& s) {
    s.readingSinceOwed = true;
    g_first_read_owed = true;
}

void take_first_read() {
    g_first_read_owed = false;
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || !w->current->readingSinceOwed) return;
    (void)freshness_now();
}

void keep_fresh_across_own_commit(std::int64_t seenBefore) {
    if (seenBefore < 0) return;
    Session& s = session();
    if (seenBefore != s.ownCommitTo) s.ownCommitFrom = seenBefore;
    s.ownCommitTo = data_version();
}

TransactionPoint transaction_point() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->current->txn == 0 || w->db == nullptr) return {};
    const Session& s = *w->current;
    return TransactionPoint{&s, s.txnSerial, s.rollbacks, total_changes()};
}

void note_schema_change() {
    Session& s = session();
    if (!s.levels.empty()) s.levels.back().schemaChanged = true;
}

namespace {
int roll_back_to(Session& s, int index, bool* changedOut);

// The session's marks are all gone: whatever its lost transaction refused may be written
// again on the connection.
void writable_again(Session& s) {
    s.lostTransaction = 0;
    (void)exec(db(), "PRAGMA query_only=0");
}
}  // namespace

int lost_transaction_code() {
    World* w = current_world_or_null();
    return w != nullptr && w->current != nullptr ? w->current->lostTransaction : 0;
}

bool is_store_failure(int code) {
    namespace codes = platform::codes;
    switch (code) {
    case codes::kLockedByOther:
    case codes::kStoreFailure:
    case codes::kNoMemory:
    case codes::kAllocationFailed:
    case codes::kNoSuchMarkpoint:
    case codes::kStoreCannotOpen:
    case codes::kSessionBusy:
    case codes::kStoreBusy:
    case codes::kWriteWhileReading:
        return true;
    default:
        return false;
    }
}

bool stays_stored(int code) {
    if (is_store_failure(code)) return true;
    // The code of a lost transaction is the store's failure wherever it stands, a key
    // taken or a change meanwhile included: what the action did is gone with it. The same
    // code met by an ordinary save is a refusal.
    const int lost = lost_transaction_code();
    return lost != 0 && code == lost;
}

long long rows_written_now() {
    World* w = current_world_or_null();
    if (w == nullptr || w->db == nullptr) return 0;
    // The store's connection counts on across a close and open again (total_changes).
    auto rows = static_cast<long long>(total_changes());
    for (sqlite3* connection : {w->locks, w->reader})
        if (connection != nullptr) rows += static_cast<long long>(sqlite3_total_changes64(connection));
    return rows;
}

namespace {

// The session, if it still lives: a call may close the world under it (a store opened
// anew, a logout), and its sessions are gone with it.
Session* live_session(Session* session) {
    World* w = current_world_or_null();
    if (session == nullptr || w == nullptr) return nullptr;
    for (const auto& s : w->sessions)
        if (s.get() == session) return session;
    return nullptr;
}

}  // namespace

ReadingOnly::ReadingOnly(Until until) : until_(until) {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return;
    session_ = w->current;
    ++(until_ == kOnly ? session_->readingDepth : session_->readingUntilItWritesDepth);
    refusedBefore_ = session_->writesRefusedWhileReading;
}

ReadingOnly::~ReadingOnly() {
    if (Session* s = live_session(session_)) --(until_ == kOnly ? s->readingDepth : s->readingUntilItWritesDepth);
}

bool ReadingOnly::cameToWrite() const {
    const Session* s = live_session(session_);
    return s != nullptr && s->writesRefusedWhileReading != refusedBefore_;
}

bool reading_only() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return false;
    const Session& s = *w->current;
    return s.readingDepth > 0 || (!s.levels.empty() && s.levels.front().reading);
}

bool in_transaction() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr) return false;
    return !w->current->levels.empty() || w->current->lostTransaction != 0;
}

CommitsSeen commits_seen() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->db == nullptr) return {};
    const Freshness now = freshness_now();
    return CommitsSeen{now.dataVersion, now.foreign};
}

void discard_levels(Session& s) {
    if (s.levels.empty()) return;
    if (&s == world().current) {
        (void)roll_back_to(s, 0, nullptr);
        return;
    }
    // Another session's marks: its transaction goes.
    s.levels.clear();
    if (!roll_back_transaction(db())) (void)store_failure("roll back another session's transaction");
    s.savepoints.clear();
    s.txn = 0;
    if (s.lostTransaction != 0) writable_again(s);
    // The rows given back are gone with the batch either way; a lock still held whose row
    // went with it is written again or given up by commit_lock_batch itself.
    (void)commit_lock_batch();
}

namespace {
ObjectLayerHooks g_object_layer;
}  // namespace

void install_object_layer(const ObjectLayerHooks& hooks) { g_object_layer = hooks; }
const ObjectLayerHooks& object_layer() { return g_object_layer; }

}  // namespace platform::store

using namespace platform::store;

namespace platform::store {
namespace {

// Opens the level of a mark with the given id. The outermost mark is the transaction
// itself (BEGIN IMMEDIATE ... COMMIT or ROLLBACK); each mark inside it is a savepoint.
// A transaction has begun: it is numbered, and the objects loaded are checked against
// what others committed meanwhile.
void number_transaction(Session& s) {
    s.txn = ++s.txnCount;
    // Numbered across sessions and worlds, so that a number names one transaction of the
    // process.
    static std::uint64_t serials = 0;
    s.txnSerial = ++serials;
}

// The loaded copies checked against what others committed since they were read (those
// found stale are read again); what the check found.
CopiesChecked check_loaded_copies(Session& s) {
    return object_layer().transactionBegun ? object_layer().transactionBegun(s) : CopiesChecked::kCurrent;
}

// The check could not read a changed copy again: nothing may be decided from that copy,
// so the transaction goes, and the code of the store's failure is the answer (stored).
// The copy is asked about again by the next check.
int unconfirmed_copies(Session& s) {
    s.txn = 0;
    const int code = store_failure("check the loaded copies", false);
    const CauseStaysOnTop cause;
    if (!roll_back_transaction(db())) (void)store_failure("roll back a transaction whose copies are unchecked");
    return code;
}

// A transaction has begun: the session's state for it, and the loaded copies checked
// unless the caller checked them since BEGIN. 0, or the store's code (stored; the
// transaction ended) when a copy could not be checked.
int begin_transaction_state(Session& s, bool checked = false) {
    number_transaction(s);
    s.writtenTags.clear();
    s.otherRowsWritten = false;
    s.draws.clear();
    if (!checked && check_loaded_copies(s) == CopiesChecked::kUnchecked)
        return unconfirmed_copies(s);
    return 0;
}

// Who placed a mark, which tells what a wait for the world outside and an early commit do
// with it (Level::frame, Level::actionFrame).
enum class MarkKind { kCallers, kFrame, kActionFrame };

// The level of a mark in memory; the transaction it belongs to is begun already, or lost.
void open_level(Session& s, int id, MarkKind kind) {
    if (s.spareLevels.empty()) {
        s.levels.emplace_back();
    } else {
        s.levels.push_back(std::move(s.spareLevels.back()));
        s.spareLevels.pop_back();
    }
    Level& level = s.levels.back();
    level.id = id;
    level.frame = kind != MarkKind::kCallers;
    level.actionFrame = kind == MarkKind::kActionFrame;
    level.reading = false;
    level.changesAtMark = static_cast<int>(total_changes());
    level.schemaChanged = false;
    level.savepoint = false;
    level.savepointDepth = 0;
    platform::undo::open_level();
    if (object_layer().markPlaced) object_layer().markPlaced(s);
}

// The transaction of the outermost mark. Fault switch "begin": the store cannot begin it,
// as when another process holds the write lock past the busy time-out.
int begin_transaction(Session& s) {
    int code = 0;
    if (injected("begin", &code)) return code;
    // A transaction that a failed rollback left open holds none of the session's work: it
    // goes before this one begins.
    if (const int left = end_left_transaction(db(), true)) return left;
    if (const int left = end_left_transaction(world().locks)) return left;
    if (!exec(db(), "BEGIN IMMEDIATE")) return store_failure("markpoint");
    s.savepoints.clear();
    return begin_transaction_state(s);
}

// The first write of a call that read until then: its transaction begins under the marks
// it placed, which keep what they hold, and the call goes on as one unit. Only while what
// it read is what the transaction holds, as if it had begun where the call first read:
// nobody has committed since that first read (`readingSince`), and no object the session
// loaded (before the call or during it) is older than the store's row, nor was read again
// during the call because it was (what the call decided before may rest on the old values).
// A copy loaded before another process's commit and never checked since would otherwise
// pass for current, and the call would commit what it decided from it. Else the write is
// refused (and counted), every later write of the attempt is refused without touching the
// store, and the call runs again from its start as one unit. The copies are checked either
// way, the stale ones read again: the run from the start finds them current, and its BEGIN
// has nothing more to read.
int begin_after_reading(Session& s) {
    int code = 0;
    if (injected("begin", &code)) return code;
    if (const int left = end_left_transaction(db())) return left;
    if (const int left = end_left_transaction(world().locks)) return left;
    if (!exec(db(), "BEGIN IMMEDIATE")) return store_failure("markpoint");
    const Freshness now = freshness_now();
    const bool current = check_loaded_copies(s) == CopiesChecked::kCurrent && now.dataVersion >= 0 &&
                         now == s.readingSince;
    if (!current) {
        (void)roll_back_transaction(db());
        s.readingRefused = true;
        return refuse_write_while_reading(s);
    }
    s.savepoints.clear();
    for (Level& level : s.levels) level.reading = false;
    return begin_transaction_state(s, true);
}

int place_level(Session& s, int id, MarkKind kind) {
    // While a call only reads, its marks (its own, or those of the frames it calls) live in
    // memory alone: no write lock is taken for work that may write nothing, and every
    // write is refused meanwhile (reading_refused).
    const bool reading = s.levels.empty() && (s.readingDepth > 0 || s.readingUntilItWritesDepth > 0);
    if (s.levels.empty() && !reading)
        if (const int code = begin_transaction(s)) return code;
    // Nor does a call that reads begin with what a failed rollback left open.
    if (reading)
        if (const int left = end_left_transaction(db(), true)) return left;
    if (reading) s.readingRefused = false;
    open_level(s, id, kind);
    s.levels.back().reading = reading;
    // Where the store stands for the call is taken at its first read (take_first_read): a
    // transaction begun at the first write builds on what was read since only while nobody
    // has committed meanwhile. Not at the mark: the connection learns of another's commit
    // only at its next statement, so a version taken here may be older than everything the
    // call reads, and a commit made before the call began would refuse its first write.
    // Nor by a statement of its own: a call that writes nothing costs no statement more
    // than a reader.
    if (reading) owe_first_read(s);
    return 0;
}

int place_markpoint(int* mark, MarkKind kind) {
    if (!mark) return fail_code(platform::codes::kBadArgument);
    *mark = 0;
    if (int code = refused_world()) return code;
    int code = 0;
    if (injected("markpoint", &code)) return code;
    Session& s = session();
    // Nothing begins again on a lost transaction before its marks are rolled back: a mark
    // placed now would only be rolled back with them.
    if (s.lostTransaction != 0) return fail_code(s.lostTransaction);
    int id = s.nextMark++;
    if (int failed = place_level(s, id, kind)) return failed;
    *mark = id;
    return 0;
}

// Runs what the commit just made due. An effect that throws is not the commit's
// failure: the others still run.
void run_committed_effects() {
    std::vector<std::function<void()>> effects = std::move(committed_effects());
    committed_effects().clear();
    drop_given_up_texts(effects);
    for (auto& effect : effects) {
        if (!is_file_write(effect)) write_queued_file_appends();
        try {
            effect();
        } catch (...) {
            std::fprintf(stderr, "objstore: an effect after a commit failed\n");
        }
    }
    write_queued_file_appends();
}

}  // namespace

void note_counter_draw(tag_t counter) {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->current->txn == 0) return;
    w->current->draws.insert(counter);
}

void after_commit(std::function<void()> effect) {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->current->levels.empty()) {
        effect();
        return;
    }
    w->current->levels.back().afterCommit.push_back(std::move(effect));
}

namespace {

// Undoes the database side of the mark at `index` (with every mark inside it); a mark
// without a savepoint had nothing written after it. 0, or the code (stored).
int roll_back_database(Session& s, int index) {
    if (index == 0) {
        s.savepoints.clear();
        // Marks placed while only reading began no transaction: nothing to give back.
        if (s.levels.front().reading) return 0;
        return roll_back_transaction(db()) ? 0 : store_failure("roll back markpoint");
    }
    if (!s.levels[index].savepoint) return 0;
    const int depth = s.levels[index].savepointDepth;
    const std::string name = savepoint_sql("", static_cast<size_t>(depth)).substr(1);
    if (const int code = roll_back_to_savepoint(db(), name.c_str())) return code;
    // A savepoint shared with a mark outside this one stays for that mark.
    const bool own = depth == index;
    const bool ok = !own || exec(db(), ("RELEASE " + name).c_str());
    close_savepoints_after(s, depth, own);
    return ok ? 0 : store_failure("roll back markpoint");
}

// Undoes the mark at `index` and every mark inside it, in the database and in memory.
// 0 or the code (stored).
int roll_back_to(Session& s, int index, bool* changedOut) {
    Level& level = s.levels[index];
    bool changed = static_cast<int>(total_changes()) != level.changesAtMark;
    int code = roll_back_database(s, index);
    bool schema = false;
    while (static_cast<int>(s.levels.size()) > index) {
        schema = schema || s.levels.back().schemaChanged;
        changed = roll_back_level(s) || changed;
    }
    if (index == 0) {
        s.txn = 0;
        if (s.lostTransaction != 0) writable_again(s);
        // The rows given back are gone with the batch either way; a lock still held whose
        // row went with it is written again or given up by commit_lock_batch itself.
        (void)commit_lock_batch();
    }
    if (schema && !catalogue_reload()) {
        owe_catalogue_reload();
        if (code == 0) code = platform::last_code();
    }
    after_roll_back(s);
    if (changedOut) *changedOut = changed;
    return code;
}

// The transaction after a wait could not take the action's work up again, or the store could
// not keep it for the wait: the marks stay in memory, for their owners to roll back or
// forget (a forget rolls back and answers the code), and nothing of the action may be
// committed. The transaction holds nothing of the store: whatever SQLite still has open of
// it is rolled back, so that no other process waits on its write lock. Until the outermost
// mark is rolled back every write is refused with the code (write_refused): the store's own
// roads refuse it, and the connection only reads besides, so that a write made all the
// same fails instead of committing on its own. Nothing begins a transaction again meanwhile
// (a mark, a wait, a lock, a commit of the frames are refused with the code): another busy
// time-out would only end as this one did. A rollback or a switch to reading only that
// fails is stored beneath the code, which stays the answer; the roads refuse all the same.
// Fault switch "read_only": the connection cannot be made to only read.
void lose_transaction(Session& s, int code) {
    const CauseStaysOnTop lost;
    s.lostTransaction = code;
    s.txn = 0;
    s.savepoints.clear();
    for (Level& level : s.levels) {
        level.savepoint = false;
        level.savepointDepth = 0;
    }
    if (!roll_back_transaction(db())) (void)store_failure("roll back a lost transaction");
    int refused = 0;
    if (!injected("read_only", &refused) && !exec(db(), "PRAGMA query_only=1"))
        (void)store_failure("make a lost transaction's connection only read");
}

}  // namespace

int roll_back_to_savepoint(sqlite3* connection, const char* name) {
    const std::string sql = std::string("ROLLBACK TO ") + name;
    if (exec(connection, sql.c_str()) || exec(connection, sql.c_str())) return 0;
    // The savepoint's work stays in the transaction, and no statement takes it out alone:
    // the whole transaction goes, so that no mark around the savepoint commits it. Its
    // marks can only be rolled back from now on, as after a wait that lost its transaction.
    const int code = store_failure("roll back to a savepoint");
    World* w = current_world_or_null();
    if (w != nullptr && w->current != nullptr && !w->current->levels.empty()) lose_transaction(*w->current, code);
    else if (!roll_back_transaction(connection)) (void)store_failure("roll back a transaction");
    return code;
}

namespace {

bool frames_only(const Session& s) {
    return std::all_of(s.levels.begin(), s.levels.end(), [](const Level& level) { return level.frame; });
}

bool action_frames_only(const Session& s) {
    return std::all_of(s.levels.begin(), s.levels.end(), [](const Level& level) { return level.actionFrame; });
}

// The open frames before they commit for good: their marks, and the locks their work took.
struct Frames {
    std::vector<int> marks;
    std::vector<LockChange> locks;
};

Frames frames_of(const Session& s) {
    Frames frames;
    for (const Level& level : s.levels) {
        frames.marks.push_back(level.id);
        for (const LockChange& change : level.locks)
            if (change.taken) frames.locks.push_back(change);
    }
    return frames;
}

// The frames' marks again (action frames: only those commit early), so that their owners
// forget or roll back what they hold. What the commit kept stays whatever becomes of them,
// but the locks taken before it and still held go back to the first of them: a failed
// action leaves no lock of its own behind. A store too busy to begin the new transaction
// leaves the marks placed all the same, on a lost transaction: their owners find them and
// can only roll them back.
int place_again(Session& s, const Frames& frames) {
    const int failed = begin_transaction(s);
    for (int id : frames.marks) open_level(s, id, MarkKind::kActionFrame);
    if (failed != 0) lose_transaction(s, failed);
    if (!s.levels.empty())
        for (const LockChange& change : frames.locks)
            if (holds_lock(change.tag)) s.levels.front().locks.push_back(change);
    return failed;
}

}  // namespace

OutsideWait::OutsideWait() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->current->levels.empty()) return;
    Session& s = *w->current;
    // A wait inside another one: the transaction is let go already.
    if (s.txn == 0 && s.lostTransaction == 0) return;
    // The locks taken so far are shown before the wait, whatever becomes of the transaction:
    // whoever wants one of them is refused at once rather than waiting for a program or a
    // peer too. They are shown on the way out, once the counters drawn are committed and
    // let go: no other process finds one of those held, and none waits for it but while
    // they commit. A batch that cannot commit has each lock's row written again on its own,
    // or the lock given up, by commit_lock_batch itself: either way nobody waits for it.
    struct ShownLocks {
        ~ShownLocks() { (void)commit_lock_batch(); }
    } shown;
    if (s.lostTransaction != 0) {
        code_ = fail_code(s.lostTransaction);
        return;
    }
    // A mark that a caller placed keeps the write lock across the wait: its rollback must
    // still undo everything since it. So does a transaction that wrote rows other than
    // objects' (a declaration, texts given up), rather than commit what may be taken back.
    if (!frames_only(s) || s.otherRowsWritten) return;
    // Fault switch "wait": the store cannot keep the transaction for the wait.
    if (injected("wait", &code_)) {
        lose_transaction(s, code_);
        return;
    }
    kept_ = std::make_unique<KeptTransaction>();
    if (!keep_and_roll_back(s, kept_.get())) {
        code_ = store_failure("keep a transaction across a wait");
        kept_.reset();
        lose_transaction(s, code_);
        return;
    }
    s.txn = 0;
    s.savepoints.clear();
    session_ = &s;
}

OutsideWait::~OutsideWait() {
    if (int failed = resume(); failed != 0 && code_ == 0) code_ = failed;
}

int OutsideWait::resume() {
    if (session_ == nullptr) return 0;
    Session& s = *session_;
    session_ = nullptr;
    const std::unique_ptr<KeptTransaction> kept = std::move(kept_);
    World* w = current_world_or_null();
    if (w == nullptr || w->current != &s || s.levels.empty()) return 0;
    // The same marks go on in a new transaction; a store that cannot take their work up
    // again (busy past the time-out, or changed meanwhile under what they built on) leaves
    // them to be rolled back.
    number_transaction(s);
    const int code = exec(db(), "BEGIN IMMEDIATE") ? write_again(s, *kept) : store_failure("begin after a wait");
    if (code != 0) {
        lose_transaction(s, code);
        return code;
    }
    // Objects loaded that others changed meanwhile are read again, now that the store holds
    // what this session wrote. One that cannot be is not decided from: the action goes.
    if (check_loaded_copies(s) == CopiesChecked::kUnchecked) {
        const int unchecked = store_failure("check the loaded copies after a wait", false);
        lose_transaction(s, unchecked);
        return unchecked;
    }
    return 0;
}

int commit_open_frames() {
    World* w = current_world_or_null();
    if (w == nullptr || w->current == nullptr || w->current->levels.empty()) return 0;
    Session& s = *w->current;
    // A lost transaction has nothing to commit, and beginning one again would only wait on
    // the store once more: its frames can only be rolled back.
    if (s.lostTransaction != 0) return fail_code(s.lostTransaction);
    // A mark of a caller's, or a frame around a call's own all-or-nothing work, keeps what
    // was done inside it undoable: nothing is committed early, its rollback takes it all.
    if (!action_frames_only(s)) return commit_lock_batch() ? 0 : store_failure("lock");
    const Frames frames = frames_of(s);
    const int failed = POM_forget_markpoint(frames.marks.front());
    if (failed == 0) return place_again(s, frames);
    // Why the commit failed stays the answer over a store that cannot begin again.
    const CauseStaysOnTop cause;
    (void)place_again(s, frames);
    return failed;
}

}  // namespace platform::store

int POM_place_markpoint(int* mark) { return place_markpoint(mark, MarkKind::kCallers); }

int POM_place_frame_markpoint(int* mark) { return place_markpoint(mark, MarkKind::kFrame); }

int POM_place_action_frame_markpoint(int* mark) { return place_markpoint(mark, MarkKind::kActionFrame); }

namespace platform::store {
namespace {

// Whether the session's transaction has changed nothing of the store so far: no object's
// row, no other row, no declaration, no lock taken or let go, and SQLite counts no change
// since it began.
bool wrote_nothing(const Session& s) {
    if (s.levels.empty() || !s.writtenTags.empty() || s.otherRowsWritten) return false;
    if (!s.releaseAtCommit.empty() || !s.unwritten.empty()) return false;
    for (const Level& level : s.levels)
        if (level.schemaChanged || !level.locks.empty()) return false;
    return static_cast<int>(total_changes()) == s.levels.front().changesAtMark;
}

}  // namespace
}  // namespace platform::store

int POM_forget_markpoint(int mark) {
    Session& s = session();
    int index = level_index(s, mark);
    if (index < 0) return fail_code(platform::codes::kNoSuchMarkpoint);
    // The work of marks whose transaction was lost at a wait can only be rolled back.
    if (s.lostTransaction != 0) {
        const int code = fail_code(s.lostTransaction);
        const CauseStaysOnTop lost;
        (void)roll_back_to(s, index, nullptr);
        return code;
    }
    // Forgetting an outer mark forgets every mark inside it (committing releases their
    // savepoints).
    bool outermost = index == 0;
    // Marks placed while only reading began no transaction and wrote nothing: there is
    // nothing to commit.
    if (outermost && s.levels.front().reading) {
        while (!s.levels.empty()) forget_innermost(s);
        run_committed_effects();
        return 0;
    }
    // The commit makes the objects saved in it visible: the locks still held on new ones
    // get their rows first.
    std::vector<tag_t> rowsWritten;
    // Changes that await their save are written into the transaction first. Inside the
    // engine's transaction the lock rows wait in the lock database's batch, whose write
    // lock keeps every other process from taking a lock until the batch commits: after
    // the store's commit, with the rows of the locks let go deleted in it. So no change is
    // visible while another process can lock what guards it, and no lock let go is seen
    // held by a process that has finished.
    const int depthBeforeSaves = ERROR_store_depth();
    const bool savesOk = !outermost || !object_layer().beforeCommit || object_layer().beforeCommit(s);
    const bool rowsOk = savesOk && (!outermost || write_rows_for_commit(s, &rowsWritten));
    // Inside the transaction nobody else can commit: the version now is the one the
    // commit moves on from.
    const std::int64_t seenBefore = outermost ? freshness_now().dataVersion : -1;
    // Fault switch "commit": the commit of the outermost mark fails, as a full disk does.
    int injectedCode = 0;
    // Nothing is committed without what has to go with it. A transaction that wrote no row
    // has nothing to commit: it ends as its rollback would, and cannot fail for what it
    // never did (a call that changed only what lives in memory keeps that change).
    // Its rollback that fails leaves the transaction to be ended before the connection's
    // next statement: it holds nothing of the call's work either way. The objects it wrote
    // are in the log of changed objects already: the store's triggers put them there as
    // their rows were written.
    const auto commit = [&] {
        if (rowsOk && wrote_nothing(s)) {
            (void)roll_back_transaction(db());
            return true;
        }
        return !injected("commit", &injectedCode) && exec(db(), "COMMIT");
    };
    bool released = rowsOk && (outermost ? commit() : forget_savepoints(s, static_cast<size_t>(index)));
    if (released && outermost) s.savepoints.clear();
    if (!rowsOk || !released) {
        // The changes cannot be kept: give them all back rather than leave memory and
        // database apart. The answer is the cause: the code of the commit's switch, or the
        // reason a save stored (another login holds an object the commit writes, say), over
        // the commit's own failure; else the commit's failure with SQLite's reason. What
        // fails in giving the changes back is stored beneath it.
        int code = injectedCode;
        if (code == 0)
            code = !savesOk && ERROR_store_depth() > depthBeforeSaves ? store_failure_beneath("forget markpoint")
                                                                        : store_failure("forget markpoint", savesOk);
        const CauseStaysOnTop cause;
        // The rows written for the commit go: the new objects' locks have none again. One
        // whose row cannot be deleted stays held with it.
        for (tag_t tag : rowsWritten)
            if (release_lock(tag) == 0) hold_without_row(tag);
        (void)roll_back_to(s, index, nullptr);
        return code;
    }
    while (static_cast<int>(s.levels.size()) > index) forget_innermost(s);
    if (outermost) {
        s.txn = 0;
        note_commit();
        settle_locks_at_commit(s);
        s.ownCommitTo = seenBefore >= 0 ? data_version() : -1;
        s.ownCommitFrom = seenBefore;
        run_committed_effects();
        settle_written_file_appends(world(), SettleWhen::kAfterCommit);
        return 0;
    }
    return 0;
}

int POM_roll_to_markpoint(int mark, bool* stateChanged) {
    if (stateChanged) *stateChanged = false;
    Session& s = session();
    int index = level_index(s, mark);
    if (index < 0) return fail_code(platform::codes::kNoSuchMarkpoint);
    return roll_back_to(s, index, stateChanged);
}
