#pragma once
// The open world of the object store: its databases, login sessions, markpoint levels and
// locks, the SQL layer's part. The objects of a session are the object layer's
// (libstoreclasses/object_layer.h). Private to the persistence layer.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control/store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/tag_set.h"

namespace platform::store {

// A statement of the connection's cache: prepared once per SQL text, reset and handed
// back when this object goes.
class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    Stmt& bind(int i, std::int64_t v);
    Stmt& bind(int i, const char* v);  // null binds NULL
    Stmt& bind(int i, std::string_view v);
    Stmt& bindNull(int i);
    // SQLITE_ROW, SQLITE_DONE or an error. Fault switches: "statement" fails any step,
    // "read_statement" a step of a statement that reads rows and writes nothing, and
    // "lock_statement" a step of a statement of the open world's lock database, answering
    // the switch's code as SQLite's without running the step (a code that is none of
    // SQLite's primary error codes answers SQLITE_IOERR).
    int step();
    bool run() { return step() == SQLITE_DONE; }
    std::int64_t integer(int col) const;
    std::string text(int col) const;
    bool isNull(int col) const;
    void reset();

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<sqlite3_stmt*>* home_ = nullptr;
};

// One step of a read: 0 with *row telling whether it gave a row or reached the end, or
// the store's code (stored through store_failure, naming `what`). A step that is neither
// a row nor the end is a failure of the store, never the end: taken for the end, a failed
// read would answer "none", "free" or "gone" for an object or a key the store may hold.
[[nodiscard]] inline int read_step(Stmt& q, const char* what, bool* row) {
    const int rc = q.step();
    *row = rc == SQLITE_ROW;
    return *row || rc == SQLITE_DONE ? 0 : store_failure(what);
}
// Every row of a read, each handed to `row`; 0 at the end, or the store's code (stored)
// when a step fails, whatever rows came before it.
template <typename RowFn>
[[nodiscard]] int each_row(Stmt& q, const char* what, RowFn&& row) {
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) row();
    return rc == SQLITE_DONE ? 0 : store_failure(what);
}

// Runs SQL without results: one statement through the cache, or a script.
bool exec(sqlite3* db, const char* sql);
// Ends the connection's transaction with its work undone; true when none is open after.
// A ROLLBACK is tried twice; a file world's connection still inside the transaction after
// that is closed, which ends it, and opened again in its place (the pointers the world
// holds change then). When the file cannot be opened again now, the connection is closed
// all the same and opened at its next use (db(), the lock database's own): no process
// keeps a write lock while it idles after a failure. A transaction of either database
// that even that leaves open (in memory, where a close would lose the store) is rolled
// back before the connection runs any other statement (end_left_transaction).
bool roll_back_transaction(sqlite3* db);
// Before a transaction, a write or any statement of the connection: the transaction a
// failed rollback left open on it is rolled back now (every statement does this itself
// first, and fails while it cannot be), and the settings of a connection opened again in
// place of one closed are made if they could not be then. Where nothing of the connection
// is in use (`mayReopen`: the placing of an outermost mark), a file store's connection
// whose ROLLBACK fails again is closed and opened again instead, a catalogue that could
// not be read again after the rollback is read now, and a transaction nobody owns is ended
// (end_nobodys_transaction). 0, or the store's code (stored) while the transaction still
// cannot be ended.
[[nodiscard]] int end_left_transaction(sqlite3* db, bool mayReopen = false);
// The catalogue could not be read again after a rollback that undid a declaration (the
// transaction stood open): it is read once the transaction is ended.
void owe_catalogue_reload();
// Undoes the work since the savepoint of the store's connection, keeping the savepoint;
// the ROLLBACK TO is tried twice. 0, or the store's code (stored) when it still fails: the
// savepoint's work cannot be taken out of the transaction alone, so the whole transaction
// goes, and the session's marks are left on a lost transaction (lost_transaction_code)
// that can only be rolled back: no mark around the savepoint can commit what it was to
// undo.
[[nodiscard]] int roll_back_to_savepoint(sqlite3* db, const char* name);
// Finalises the cached statements of a connection about to be closed.
void forget_statements(sqlite3* db);

// A transaction of the store's connection that holds nobody's work: open while the session
// has no mark open and no write of the platform's (Txn) is under way. Nobody would commit it,
// and a write built on it would answer as committed and go with it, keeping the store's write
// lock meanwhile. Before a write outside marks or the placing of an outermost mark it is
// rolled back (roll_back_transaction: the connection closed when that fails, which may
// replace *connection, the world's connection). 0, or the store's code (stored) while it
// cannot be ended.
[[nodiscard]] int end_nobodys_transaction(sqlite3** connection);

// A write that is all or nothing: a savepoint that commits at once outside a markpoint.
// Its writer tells before_write what it writes. Not ok, with the code stored, when the
// marks' savepoints cannot be set or the session's transaction is lost (place_savepoints),
// or when a transaction nobody owns cannot be ended (end_nobodys_transaction): outside a
// markpoint the savepoint is always the transaction itself.
class Txn {
public:
    explicit Txn(sqlite3* db);
    ~Txn();  // rolls back unless committed
    bool ok() const { return ok_; }
    // Takes the store's write lock now rather than at the first write, waiting for another
    // process's write transaction as a write does: what the savepoint reads from then on
    // stays as read until it ends. False when it cannot be had (nothing stored).
    [[nodiscard]] bool takeWriteLock();
    [[nodiscard]] bool commit();

private:
    void end();

    sqlite3* db_;
    bool ok_ = false;
    bool outermost_ = false;  // no transaction was open before it
    bool done_ = false;
};

// Reads of many objects in one transaction of their own (`wanted`), where none is open (a
// mark's, a write's): one snapshot, one read lock for them all. Ended on every road: a
// COMMIT that fails leaves it rolled back, the connection closed when even that fails, so
// that no snapshot outlives the reads. It holds no work: a write or a mark that comes
// inside it ends it first, as a transaction nobody owns (end_nobodys_transaction).
class ReadTxn {
public:
    explicit ReadTxn(bool wanted);
    ~ReadTxn();
    ReadTxn(const ReadTxn&) = delete;
    ReadTxn& operator=(const ReadTxn&) = delete;

private:
    bool own_ = false;
};

// What this session had of a lock row before a change to it.
// kRowless: the lock of an object this session created, which has no row until the
// commit that makes the object visible.
enum class LockBefore { kNone, kHeld, kReleasing, kRowless };

struct LockChange {
    tag_t tag;
    bool taken;  // true: taken after the mark; false: let go after it
    LockBefore before;
};

// The SQL layer's part of a mark: the object layer keeps its own part in step
// (ObjectLayerHooks).
struct Level {
    int id = 0;
    std::vector<LockChange> locks;
    bool schemaChanged = false;
    int changesAtMark = 0;
    // An inner mark's savepoint is set by the first write after it (before_write): a
    // mark with nothing written after it costs the database nothing.
    bool savepoint = false;
    // The depth that names the savepoint the mark goes back to: its own, or that of an
    // outer mark placed with nothing written between the two, which goes back to the
    // same point.
    int savepointDepth = 0;
    // A frame the engine placed for itself (POM_place_frame_markpoint,
    // POM_place_action_frame_markpoint), whose transaction a wait for the world outside may
    // roll back and take up again (OutsideWait).
    bool frame = false;
    // The frame of an action's transaction or of a task's step: commit_open_frames commits
    // through it. Any other frame is the all-or-nothing work of the call that placed it,
    // and the early commit stops at it.
    bool actionFrame = false;
    // The outermost mark of a call that reads (Session::readingDepth): it began no
    // transaction, and nothing is written while it stays so.
    bool reading = false;
    // Effects to run once the outermost mark commits; dropped with the mark's rollback.
    std::vector<std::function<void()>> afterCommit;
};

// Whatever a layer above keeps per session; destroyed with the session.
struct SessionExtension {
    virtual ~SessionExtension() = default;
};

// A savepoint open in SQLite, named by the depth of the mark that set it. `live` while a
// mark still goes back to it; a forgotten mark's savepoint stays open (see markpoint.cpp).
struct OpenSavepoint {
    int depth = 0;
    bool live = true;
};

struct Session {
    int number = 0;
    std::string token;  // unique over hosts and time; names the session in lock rows
    std::time_t loginTime = 0;
    platform::control::LoginIdentity identity;
    std::vector<Level> levels;
    // Levels taken off `levels`, emptied, their lists' room kept for the next marks.
    std::vector<Level> spareLevels;
    // The savepoints open in the transaction, oldest first, as SQLite holds them.
    std::vector<OpenSavepoint> savepoints;
    // The object layer's state of the session: its loaded objects and its part of the marks.
    std::unique_ptr<SessionExtension> objects;
    // Locks let go inside a markpoint: their rows stay until the outermost mark is
    // forgotten, so that nobody locks and reads the values before they are committed.
    platform::TagSet releaseAtCommit;
    // Lock rows this session wrote (those being let go included): a load learns from
    // here whether this session holds an object's lock, without asking the lock database.
    platform::TagSet held;
    // Locks the session let go of whose rows may still stand: a deletion that failed after
    // the change they guarded was committed, or a take whose outcome is unknown. Not the
    // session's to change the object with, asked and answered as their rows say, and
    // deleted at the session's next commit, its end, or an explicit unlock.
    platform::TagSet letGoLater;
    // Objects this session created whose lock has no row yet: nobody else can see them
    // until their first save is committed, and only then needs the row to exist.
    platform::TagSet rowless;
    // Locks taken inside the engine's transaction whose rows are not written yet, with
    // their kinds: the lock database's write lock, held until that transaction ends,
    // keeps every other process from taking one meanwhile, so a row is written only for
    // a lock still held when the batch commits.
    platform::TagMap<int> unwritten;
    // Locks whose rows the session wrote inside the open batch (those of `unwritten` among
    // them, once written at its commit), with their kinds: should the batch not commit, the
    // rows are gone with it and are written again (or the locks are no longer the
    // session's). Emptied when the next batch begins.
    platform::TagMap<int> batchRows;
    tag_t unlockingAfterSave = 0;  // saved and let go in one call: no row for its commit
    // The outermost markpoint's transaction (0: none), numbered per session.
    std::uint64_t txn = 0, txnCount = 0, txnSerial = 0;
    // SQLite's data version as read inside transaction `dataVersionTxn`: it holds the write
    // lock, so no other connection commits and the version stays until the transaction
    // ends (freshness_now).
    std::int64_t dataVersionInTxn = -1;
    std::uint64_t dataVersionTxn = 0;
    // Levels rolled back so far: what was worked out from the writes of a transaction
    // holds while this stays.
    std::uint64_t rollbacks = 0;
    // Commits of the other sessions of this process (they share the connection, so the
    // database's own data version does not see them).
    std::uint64_t foreignCommits = 0;
    // The data version that this session's last markpoint commit moved the database to,
    // and the one it moved it from: until anybody else writes, the database still holds
    // what the session read before that commit (freshness_now).
    std::int64_t ownCommitTo = -1, ownCommitFrom = -1;
    int nextMark = 1;
    // The objects whose rows the transaction wrote, and whether it wrote any other row
    // than theirs and the texts owed to files: a wait can carry over only the former
    // (wait_images.h).
    platform::TagSet writtenTags;
    bool otherRowsWritten = false;
    // The counters the transaction drew from (note_counter_draw): committed apart from it
    // at its first wait that carries it over (wait_images.h).
    platform::TagSet draws;
    // The code of a wait whose transaction could not be kept or taken up again (0: none):
    // until the outermost mark is rolled back the session holds no transaction, its
    // connection only reads, and its marks can only be rolled back; nothing begins or waits.
    int lostTransaction = 0;
    // Calls that only read under way (ReadingOnly::kOnly): while any is, every write is
    // refused and counted, and a mark begins no transaction (its level lives in memory
    // only). Calls that read until they come to write (ReadingOnly::kUntilItWrites) place
    // such marks too, and their first write begins the transaction under them when what
    // they read is what the store holds then: nobody committed since the outermost of them
    // was placed (`readingSince`), and every object the session loaded is current. Else
    // that write is refused and counted as well, and so is every later write under the
    // same marks (`readingRefused`), without touching the store: the attempt is to be put
    // back and run again.
    int readingDepth = 0;
    int readingUntilItWritesDepth = 0;
    std::uint64_t writesRefusedWhileReading = 0;
    // Where the store stood at the first read of the call's attempt: its first statement of
    // the store, or the first look at where the store stands that an answer from memory
    // rests on (owed from its outermost mark until then; take_first_read).
    Freshness readingSince;
    bool readingSinceOwed = false;
    bool readingRefused = false;
    int lastModDate = 1;  // env item 3011
    std::string application;
    tag_t nextTag = 0, lastReservedTag = 0;
};

// A row of file_append whose text is written to its file (file_appends.cpp). Rows are
// known by id, path and offset together: once another process has written and deleted
// a row, its id may be given to a new one.
struct WrittenAppend {
    std::int64_t id = 0;
    std::string path;
    std::int64_t at = 0;
};

struct World {
    std::string path;  // ":memory:" or the file
    pid_t openedBy = 0;  // the process that opened the databases
    sqlite3* db = nullptr;
    sqlite3* locks = nullptr;
    // A second connection to a file store, opened at the first wait for the world outside:
    // it reads what is committed while the store's own connection is inside a transaction.
    sqlite3* reader = nullptr;
    std::vector<std::unique_ptr<Session>> sessions;
    Session* current = nullptr;
    int nextSession = 1;
    // Why the file could not be opened; empty for a usable world. Such a world keeps
    // the path and refuses every operation with kStoreCannotOpen: nothing a caller
    // does may seem to succeed while it goes nowhere.
    std::string openFailure;
    // Rows of file_append whose text the effects of commits wrote and whose files are not
    // synced yet: deleted together once they are (file_appends.cpp).
    std::vector<WrittenAppend> writtenFileAppends;
    // The file store's sync setting, read when first needed; -1 before.
    int synchronous = -1;
    // The lock database's batch of the engine's transaction is open: one this process began
    // (begin_lock_write), never any transaction that happens to stand on the connection.
    bool lockBatch = false;
    // Connections closed to end a transaction that neither a rollback nor a reopen could
    // (close_in_place): each is a stand-in that refuses every statement until the file is
    // opened again at the connection's next use.
    bool dbClosed = false;
    bool locksClosed = false;
};

// Opens a world (closing the open one); 0 or kStoreCannotOpen (not stored), or the code a
// hook of the opened world stored (on_world_opened). When the file cannot be opened or
// completed, the world that stays open is one that refuses everything.
int open_world(const std::string& path);
void close_databases(World& w);
// Opens again a connection of the world that was closed to end a transaction no rollback
// could (World::dbClosed, World::locksClosed); true when it is open. Fault switch
// "reopen": the file cannot be opened.
bool open_closed_connection(World& w, sqlite3** which);
// 0 for a usable world; else stores kStoreCannotOpen with the path and the reason and
// gives the code.
int refused_world();
void close_world();
void run_world_change_hooks();
// A new login session, made current.
Session& new_session(World& w, const char* userId);
// A loaded object is let go of (detached or freed), or the current session changes: moves
// objects_released (objstore.h).
void note_object_released();
void drop_caches();

// Counting what the store asks of SQLite (control API): switched on, every connection
// of the open world and of each world opened later reports its statements and commits.
void set_work_counting(bool on);
bool work_counting_on();
platform::control::StoreCounts work_counts(bool reset);

// The open world; the default one is opened on first use.
World& world();
Session& session();
// The open world without opening one.
World* current_world_or_null();
sqlite3* db();

// ---- tags (locks.cpp) ----
tag_t allocate_tag();

// ---- the log of changed objects (world.cpp; the table object_change, store_db.h) ----
// The store fills the log itself, through triggers kept in the file, so that every program
// that writes the file logs what it changes, one built before the log included; an open
// completes that part of the schema. Off (control API, for tests of an upgrade), this
// process opens and writes a store as a program built before the log does: it leaves the
// schema as it finds it, and an object's first save writes no version row. On by default.
void complete_change_log_at_open(bool on);
bool writes_as_before_change_log();

// ---- markpoints (markpoint.cpp) ----
void note_lock(tag_t tag, bool taken, LockBefore before);
void note_schema_change();
// Sets the savepoints of the marks placed since the last write: called before every write
// of the store's rows, which it refuses on a lost transaction. With a tag: the write is of
// that object's rows (its object row and value rows); without one, of another row, which a
// wait cannot take back. 0, or the code stored: the lost transaction's, or the store's when
// a savepoint cannot be set; the write is then not to be made.
[[nodiscard]] int before_write();
[[nodiscard]] int before_write(tag_t tag);
// Only the savepoints: for a write whose caller notes what it writes itself. As above.
[[nodiscard]] int place_savepoints();
// 0 while the session may write; on a lost transaction (lost_transaction_code) its code,
// stored; inside a call that only reads (ReadingOnly) kWriteWhileReading, stored. Asked by
// every road that writes, before it does any of its work: a save, a deletion, a creation
// (its tag), a lock (its row), a merged edit (which the commit writes), through before_write
// the rest.
[[nodiscard]] int write_refused();
// 0, or kWriteWhileReading stored inside a call that only reads: asked before a lock is let
// go, which a lost transaction's rollback still does.
[[nodiscard]] int reading_refused();
// The session committed: the other sessions' objects may be stale now.
void note_commit();
// Where the store stands now for the current session: SQLite's data version as of the
// last transaction it started, and the commits of the process's other sessions.
Freshness freshness_now();
// SQLite's data version now; -1 when it cannot be read.
std::int64_t current_data_version();
// A call that reads until it writes (ReadingOnly::kUntilItWrites) has placed its outermost
// mark: where the store stands for it is taken at its first read. That is the first
// statement of the store's connection (Stmt::step asks take_first_read after it, while
// g_first_read_owed) or the first look at where the store stands (freshness_now,
// foreign_change_count), whichever comes first: an answer from memory that such a look
// called current rests on that point, and one from the store on a later one.
void owe_first_read(Session& s);
void take_first_read();
extern bool g_first_read_owed;
// The rows the world's object database changed so far, counted on across a connection
// opened again (roll_back_transaction).
std::int64_t total_changes();
// The session committed a write of its own outside markpoints that changes nothing it
// holds loaded; `seenBefore` is the data version inside that transaction before its
// commit. What was fresh then stays fresh.
void keep_fresh_across_own_commit(std::int64_t seenBefore);
void discard_levels(Session& s);

// What the check of a session's loaded copies at the start of a transaction found: each
// was current already; some were stale, and are read again (or let go, gone) now; or some
// could not be checked (a read of the store failed), and are asked about again by the next
// check. A writer decides only from copies the check confirmed: it begins only in the first
// two cases; a call that reads until it writes goes on only in the first.
enum class CopiesChecked { kCurrent, kReadAgain, kUnchecked };

// What the object layer does at the SQL layer's session and markpoint events; installed
// by it when the library is loaded, so that this layer never reaches up for objects.
struct ObjectLayerHooks {
    // The outermost mark's transaction has begun, before its level is placed: objects
    // that another connection changed since they were read are read again, and what that
    // found of the loaded copies.
    CopiesChecked (*transactionBegun)(Session& s) = nullptr;
    void (*markPlaced)(Session& s) = nullptr;
    // The innermost mark is forgotten: its part goes to the mark before it (none: dropped).
    void (*markForgotten)(Session& s) = nullptr;
    // The innermost mark is undone in memory; true when it held anything.
    bool (*markRolledBack)(Session& s) = nullptr;
    // After the database was rolled back: objects loaded since the marks are read again.
    void (*afterRollBack)(Session& s) = nullptr;
    // The session ends (or its world closes): its objects are freed.
    void (*sessionEnding)(Session& s) = nullptr;
    // Before the outermost mark commits: the changes that await their save are written.
    // False (the code stored) when one cannot be.
    bool (*beforeCommit)(Session& s) = nullptr;
    // Before an enquiry reads the store: the same, for the objects of `classes` (null: of
    // every class); 0 or the code (stored).
    int (*beforeRead)(const std::vector<int>* classes) = nullptr;
    // An object the session created: -1 when it has none loaded for the tag, else
    // kCreatedNew and kCreatedLocked as they hold.
    int (*createdObject)(Session& s, tag_t tag) = nullptr;
    // The object's rows were committed apart from the open marks as they stand (a counter
    // drawn, at a wait): a rollback of those marks leaves the object as it is now.
    void (*committedApart)(Session& s, tag_t tag) = nullptr;
    // The session no longer holds the object's lock, though it did not let go of it (its
    // row went with a lock batch that could not commit and cannot be written again): the
    // object is not locked from now on, nor after a rollback of the open marks.
    void (*lockLost)(Session& s, tag_t tag) = nullptr;
};
inline constexpr int kCreatedNew = 1;
inline constexpr int kCreatedLocked = 2;
void install_object_layer(const ObjectLayerHooks& hooks);
const ObjectLayerHooks& object_layer();
// Ends a session: marks undone, objects freed, lock rows deleted.
void end_session(Session& s);

// ---- locks (locks.cpp) ----
enum LockKind { kLockNormal = 1, kLockDelete = 2 };
// 0, or the code (stored): kLockedByOther, kStoreFailure. *before tells what the session
// had of the row (a lock it was letting go is simply kept; one let go later is taken as one
// it did not hold). A take that fails leaves no row of the lock.
int take_lock(tag_t tag, int kind, LockBefore* before = nullptr);
// Undoes a take_lock: the row goes back to what it was (a row that cannot be deleted now is
// let go later, as let_go_now_or_later says).
void restore_lock(tag_t tag, LockBefore before);
// The session lets go of its lock: at once outside a markpoint, at the outermost commit
// inside one (noted for a rollback, which keeps the lock). 0, or the store's code (stored)
// when its row cannot be deleted outside a markpoint: the lock is the session's still. A
// lock let go later has its row deleted now outside a markpoint (the code when it still
// cannot be), at the outermost commit inside one.
[[nodiscard]] int let_go_lock(tag_t tag);
// Deletes the session's lock row now: 0, or the store's code (stored) when the row cannot
// be deleted, the lock staying the session's.
[[nodiscard]] int release_lock(tag_t tag);
// As let_go_lock, for a lock whose change is committed already (a save or a deletion outside
// any mark): a row that cannot be deleted now is let go later (let_go_now_or_later) rather
// than failing what is committed.
void let_go_committed_lock(tag_t tag);
// Deletes the session's row of the lock now, or, when it cannot be, lets the lock go later
// (Session::letGoLater): held until its row goes, at the session's next commit, its end, or
// an explicit unlock, but no longer the session's to change the object with. Nothing is
// stored: for a lock whose change is committed (the call that committed it answers 0), or
// one given back by a step that failed for a cause of its own.
void let_go_now_or_later(Session& s, tag_t tag);
// A new object's lock, held without a row until the object is committed.
void hold_without_row(tag_t tag);
// The row of such a lock, written just before the commit that makes the object visible.
[[nodiscard]] bool commit_lock_row(tag_t tag);
// Before a commit: rows for the locks still held on objects it makes visible; gives the
// tags written (to delete again when the commit fails). False when a row cannot be written.
[[nodiscard]] bool write_rows_for_commit(Session& s, std::vector<tag_t>* written);
// The outermost mark was committed: the rows of locks let go inside it are deleted and the
// lock batch committed, the deletions tried once more when that fails. It never fails: the
// store's commit is done, so the work is whole and durable. Locks whose rows cannot be
// deleted are let go later (a line on stderr says so, nothing is stored); those let go later
// before are deleted with them.
void settle_locks_at_commit(Session& s);
// The session committed a write of its own outside any mark (a save, a deletion, a merged
// edit written at once): the locks it let go later go now, as at a markpoint's commit.
void settle_locks_at_commit_outside_marks(Session& s);
// True when this session holds the lock row (and is not letting it go).
bool holds_lock(tag_t tag);
// True when the session let go of the lock while its row may still stand (let_go_now_or_later).
bool lets_go_later(tag_t tag);
// Whether anybody holds the lock, as its committed row says (or, inside the engine's
// transaction, the batch): 0 with the answer, or the store's code (stored). A lock let go
// later is held until its row goes.
[[nodiscard]] int anyone_holds_lock(tag_t tag, bool* held);
// Deletes the rows of the session's locks, tried twice; rows that still stand are deleted
// at the process's next use of the lock database.
void end_session_locks(Session& s);
// Opens the world's lock database; a file's has the rows of this host's processes that are
// provably gone deleted.
[[nodiscard]] bool open_lock_db(World& w, bool inMemory);
// The settings and tables of a lock database's connection; false when one cannot be made.
// Fault switch "lock_columns": the columns an older program's lock table lacks cannot be
// added (asked once they are found missing, before the write lock to add them is taken).
[[nodiscard]] bool configure_lock_db(sqlite3* locks, bool file);

// ---- schema registry (pom_class.cpp) ----
// Called once a world is open and its schema read, before anything else uses it (the
// object layer declares the suite's classes here). The hook answers 0, or the code it
// stored: the world is then not used, and the open fails with that code.
void on_world_opened(std::function<int()> hook);

// The clock's now as a date (UTC).
date_s now_date();

// ---- failure helpers ----
// Stores the code (severity 3) and gives NOT_OK.
status_t fail(int code);
int fail_code(int code);
// Asks the fault switch of an operation; stores and gives the code when it fires.
bool injected(const char* operation, int* code);

}  // namespace platform::store
