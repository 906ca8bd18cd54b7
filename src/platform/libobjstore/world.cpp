#include "platform/libobjstore/world.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_depth.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/sqlite_memory.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/wal_writes.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/text_map.h"

namespace platform::store {

// ---- statements ----

// A call that reads until it writes waits for its first read (owe_first_read, markpoint.cpp).
bool g_first_read_owed = false;

namespace {

// Connections of the object database whose transaction no rollback and no close could end
// (an in-memory store's, which a close would empty; a file's whose connection could not even
// be closed). Such a transaction holds what the rollback was to undo: it is ended before the
// connection runs any other statement (a read included), and every statement fails while
// it cannot be. The lock database's alike: it is never taken for the batch of the engine's
// transaction (World::lockBatch), whose rows it may hold.
std::vector<sqlite3*> g_left_in_transaction;
// The catalogue could not be read again after a rollback that undid a declaration.
bool g_catalogue_owed = false;
// Before a statement: the transaction left open on its connection is ended, and a catalogue
// owed is read again. 0, or the code the statement answers instead of running: while the
// transaction cannot be ended, and for a write planned on the catalogue just replaced.
int settle_before_statement(sqlite3* db, sqlite3_stmt* statement);

// Prepared statements kept per connection and SQL text, each reset and bound again
// instead of prepared for every use. A text in use twice at once (a statement run
// while another of the same text is still stepping) gets a second statement.
using FreeStatements = platform::TextMap<std::vector<sqlite3_stmt*>>;

std::unordered_map<sqlite3*, FreeStatements>& statement_cache() {
    static std::unordered_map<sqlite3*, FreeStatements> cache;
    return cache;
}

// The cache's front. Most texts are literals or strings kept for the process, passed
// again from the same address: a slot per address finds their statements without
// hashing the text, which for a write of many rows is hundreds of bytes long. A hit
// still compares the text, since a buffer that held one statement may hold another by
// now. The cache's keys and lists are nodes, which stay where they are as it grows.
struct RecentText {
    sqlite3* db = nullptr;
    const char* at = nullptr;
    const std::string* text = nullptr;  // the cache's own key
    std::vector<sqlite3_stmt*>* home = nullptr;
};

std::array<RecentText, 128> g_recent_texts;

RecentText& recent_slot(const char* at) {
    const auto bits = reinterpret_cast<std::uintptr_t>(at);
    return g_recent_texts[((bits >> 3) ^ (bits >> 10)) % g_recent_texts.size()];
}

std::vector<sqlite3_stmt*>* free_statements_of(sqlite3* db, std::string_view sql) {
    RecentText& slot = recent_slot(sql.data());
    if (slot.db == db && slot.at == sql.data() && *slot.text == sql) return slot.home;
    FreeStatements& texts = statement_cache()[db];
    auto it = texts.find(sql);
    if (it == texts.end()) it = texts.emplace(std::string(sql), std::vector<sqlite3_stmt*>{}).first;
    slot = {db, sql.data(), &it->first, &it->second};
    return &it->second;
}

}  // namespace

void forget_statements(sqlite3* db) {
    auto& cache = statement_cache();
    for (RecentText& slot : g_recent_texts)
        if (slot.db == db) slot = RecentText{};
    auto it = cache.find(db);
    if (it == cache.end()) return;
    for (auto& [sql, free] : it->second)
        for (sqlite3_stmt* stmt : free) sqlite3_finalize(stmt);
    cache.erase(it);
}

Stmt::Stmt(sqlite3* db, std::string_view sql) {
    if (!db) return;
    home_ = free_statements_of(db, sql);
    if (!home_->empty()) {
        stmt_ = home_->back();
        home_->pop_back();
        return;
    }
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                           nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "objstore: cannot prepare \"%.*s\": %s\n", static_cast<int>(sql.size()), sql.data(),
                     sqlite3_errmsg(db));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}
Stmt::~Stmt() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    home_->push_back(stmt_);
}
Stmt& Stmt::bind(int i, std::int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, const char* v) {
    if (!stmt_) return *this;
    if (v) sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(stmt_, i);
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
}
namespace {

// Fault switches "statement", "read_statement" and "lock_statement": the step answers the
// switch's code as SQLite's, as a disk error or a corrupt page would, without running. A
// statement reads when it gives columns and writes nothing (BEGIN, COMMIT and the like give
// none); a lock statement is one of the open world's lock database.
bool step_fails(sqlite3_stmt* stmt, int* rc) {
    int code = 0;
    const bool reads = sqlite3_stmt_readonly(stmt) != 0 && sqlite3_column_count(stmt) > 0;
    const World* w = current_world_or_null();
    const bool locks = w != nullptr && w->locks != nullptr && sqlite3_db_handle(stmt) == w->locks;
    if (!platform::faults::take("statement", &code) && !(reads && platform::faults::take("read_statement", &code)) &&
        !(locks && platform::faults::take("lock_statement", &code)))
        return false;
    // Only one of SQLite's own error codes will do; any other code (a row or the end
    // would be an answer, not a failure) stands for a disk error.
    *rc = code > SQLITE_OK && code < SQLITE_NOTICE ? code : SQLITE_IOERR;
    return true;
}

}  // namespace

int Stmt::step() {
    if (!stmt_) return SQLITE_MISUSE;
    // Nothing is read from, or written into, what a failed rollback was to undo.
    if (!g_left_in_transaction.empty() || g_catalogue_owed)
        if (const int rc = settle_before_statement(sqlite3_db_handle(stmt_), stmt_)) return rc;
    // With no switch armed this costs one test of a flag.
    if (int rc = 0; platform::faults::watched() && step_fails(stmt_, &rc)) return rc;
    const int rc = sqlite3_step(stmt_);
    // A statement of the store's connection has looked at where the store stands.
    if (g_first_read_owed) {
        const World* w = current_world_or_null();
        if (w != nullptr && sqlite3_db_handle(stmt_) == w->db) take_first_read();
    }
    return rc;
}
std::int64_t Stmt::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
std::string Stmt::text(int col) const {
    auto* t = sqlite3_column_text(stmt_, col);
    return t ? reinterpret_cast<const char*>(t) : "";
}
bool Stmt::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
void Stmt::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool exec(sqlite3* db, const char* sql) {
    // One statement goes through the cache; a script (schema, pragmas) is run as such.
    const char* end = std::strchr(sql, ';');
    if (end == nullptr || end[1 + std::strspn(end + 1, " \n")] == '\0') {
        Stmt stmt(db, sql);
        int rc = stmt.step();
        while (rc == SQLITE_ROW) rc = stmt.step();
        if (rc == SQLITE_DONE) return true;
        std::fprintf(stderr, "objstore: \"%s\" failed: %s\n", sql, db ? sqlite3_errmsg(db) : "no database");
        return false;
    }
    if ((!g_left_in_transaction.empty() || g_catalogue_owed) && settle_before_statement(db, nullptr) != 0) {
        std::fprintf(stderr, "objstore: \"%s\" not run: a transaction left open cannot be ended\n", sql);
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "objstore: \"%s\" failed: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
    return false;
}

namespace {
bool end_by_reopening(sqlite3* db);
}  // namespace

// A ROLLBACK that fails (a disk error) may leave the transaction open, and every later
// transaction of the connection would then fail to begin: SQLite's advice is to roll back
// again, which is done once. A transaction that SQLite ended itself, as it does after some
// failures, is rolled back already. One still open after that is ended by closing the
// connection, which rolls it back whatever the disk answers (end_by_reopening): kept open,
// it would hold the store's write lock, and every other process would wait on it for as
// long as this one runs.
bool roll_back_transaction(sqlite3* db) {
    if (sqlite3_get_autocommit(db) != 0 || exec(db, "ROLLBACK")) return true;
    if (sqlite3_get_autocommit(db) != 0 || exec(db, "ROLLBACK")) return true;
    return end_by_reopening(db);
}

namespace {

// A write of its own transaction that failed because another connection held the lock
// past the busy time-out; kept for the failure report, since the rollback that follows
// replaces SQLite's error code.
bool g_write_was_busy = false;

// A savepoint outside any transaction is the transaction itself: a rollback to it that
// fails must not be followed by its release, which would commit what it was to undo, and
// the transaction ends as any other whose rollback fails (roll_back_transaction).
void roll_back_savepoint(sqlite3* db, bool outermost) {
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) g_write_was_busy = true;
    if (outermost) {
        (void)roll_back_transaction(db);
        return;
    }
    // Released only once its work is undone: released with it, that work would become the
    // enclosing transaction's.
    if (roll_back_to_savepoint(db, "w") == 0) (void)exec(db, "RELEASE w");
}

}  // namespace

namespace {

// Writes of the platform's own (Txn) under way: the transaction they stand in is theirs, or
// that of the write they are part of.
int g_writes_open = 0;

// Whether the store's connection is inside a transaction that holds nobody's work: the
// session's transaction is its outermost mark's, which it cannot leave while any is open
// (the switch of sessions waits for that), and a write outside marks is under way only
// while its Txn is. One that a failed rollback left open is ended as such
// (end_left_transaction).
bool holds_nobodys_work(const World& w) {
    return w.db != nullptr && g_writes_open == 0 && sqlite3_get_autocommit(w.db) == 0 &&
           (w.current == nullptr || w.current->levels.empty()) &&
           std::find(g_left_in_transaction.begin(), g_left_in_transaction.end(), w.db) == g_left_in_transaction.end();
}

}  // namespace

int end_nobodys_transaction(sqlite3** connection) {
    World* w = current_world_or_null();
    if (w == nullptr || *connection != w->db || !holds_nobodys_work(*w)) return 0;
    std::fprintf(stderr, "objstore: a transaction nobody owns was left open on %s: rolled back\n", w->path.c_str());
    const bool ended = roll_back_transaction(w->db);
    // The connection opened in place of one closed to end it, or opened again now.
    *connection = db();
    return ended ? 0 : store_failure("roll back a transaction nobody owns");
}

Txn::Txn(sqlite3* db) : db_(db) {
    g_write_was_busy = false;
    if (place_savepoints() != 0) return;
    if (end_nobodys_transaction(&db_) != 0) return;
    outermost_ = sqlite3_get_autocommit(db_) != 0;
    ok_ = exec(db_, "SAVEPOINT w");
    if (ok_) ++g_writes_open;
}
Txn::~Txn() {
    if (!ok_ || done_) return;
    end();
    roll_back_savepoint(db_, outermost_);
}
void Txn::end() {
    done_ = true;
    --g_writes_open;
}
bool Txn::takeWriteLock() {
    // A statement that writes no row: SQLite takes the write lock as any write begins.
    return ok_ && exec(db_, "DELETE FROM class WHERE 0");
}
bool Txn::commit() {
    if (!ok_) return false;
    end();
    if (exec(db_, "RELEASE w")) {
        // Outside any transaction the release commits: locks let go later go with it.
        World* w = current_world_or_null();
        Session* s = w != nullptr ? w->current : nullptr;
        if (outermost_ && s != nullptr && db_ == w->db) settle_locks_at_commit_outside_marks(*s);
        return true;
    }
    roll_back_savepoint(db_, outermost_);
    return false;
}

ReadTxn::ReadTxn(bool wanted) {
    sqlite3* connection = wanted ? db() : nullptr;
    own_ = connection != nullptr && sqlite3_get_autocommit(connection) != 0 && exec(connection, "BEGIN");
}
ReadTxn::~ReadTxn() {
    // Unless a write or a mark inside the reads ended it already (and may hold the
    // connection's transaction now). A COMMIT that fails may leave it open, holding a
    // snapshot that nobody would end: it is rolled back then, the connection closed when
    // even that fails.
    World* w = current_world_or_null();
    if (own_ && w != nullptr && holds_nobodys_work(*w) && !exec(w->db, "COMMIT")) (void)roll_back_transaction(w->db);
}

// ---- counting (control API) ----

namespace {

struct WorkCounting {
    bool on = false;
    platform::control::StoreCounts counts;
    // Write transactions this process committed on the object database: counted always,
    // since the data version moves with them too (foreign_change_count).
    std::int64_t ownCommits = 0;
    // A connection opened again in place of one closed (reopen_connection) counts its data
    // version and the rows it changed from the start: what the closed one had counted is
    // carried over, so that neither count of the world ever goes back.
    std::int64_t foreignShift = 0;
    std::int64_t changesOfClosed = 0;
};

WorkCounting& work_counting() {
    static WorkCounting c;
    return c;
}

// What one connection's statements are counted into.
struct ConnectionCounters {
    long* statements;
    long* vmSteps;
};

// The first step of a statement, and its end; trigger programs report their "--" comments
// too, and those are no statements run. At its end a statement hands over the virtual
// machine steps it took (a trigger's steps included), and its count starts again.
int count_statement(unsigned event, void* context, void* p, void* x) {
    auto* counters = static_cast<ConnectionCounters*>(context);
    if (event == SQLITE_TRACE_PROFILE) {
        *counters->vmSteps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(p), SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    const char* sql = static_cast<const char*>(x);
    if (sql == nullptr || sql[0] != '-' || sql[1] != '-') ++*counters->statements;
    return 0;
}

// Called for write transactions only: a read that ends commits nothing.
int count_commit(void* counter) {
    ++*static_cast<long*>(counter);
    return 0;  // 0 lets the commit go on
}

int count_own_commit(void*) {
    WorkCounting& c = work_counting();
    ++c.ownCommits;
    if (c.on) ++c.counts.commits;
    return 0;
}

void watch_connection(sqlite3* db, ConnectionCounters* counters, long* commits, bool on) {
    if (!db) return;
    if (on) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, count_statement, counters);
        sqlite3_commit_hook(db, count_commit, commits);
    } else {
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        sqlite3_commit_hook(db, nullptr, nullptr);
    }
}

// Hooks are only installed while counting is on, so that a store nobody measures pays
// nothing for it.
void watch_world(World& w) {
    WorkCounting& c = work_counting();
    static ConnectionCounters objects{&c.counts.statements, &c.counts.vmSteps};
    static ConnectionCounters locks{&c.counts.lockStatements, &c.counts.lockVmSteps};
    watch_connection(w.db, &objects, &c.counts.commits, c.on);
    watch_connection(w.locks, &locks, &c.counts.lockCommits, c.on);
    if (w.db) sqlite3_commit_hook(w.db, count_own_commit, nullptr);
}

}  // namespace

void set_work_counting(bool on) {
    work_counting().on = on;
    if (World* w = current_world_or_null()) watch_world(*w);
}

bool work_counting_on() { return work_counting().on; }

std::int64_t foreign_change_count() {
    if (g_first_read_owed) take_first_read();
    World* w = current_world_or_null();
    unsigned int version = 0;
    if (!w || !w->db || sqlite3_file_control(w->db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return -1;
    // SQLite's data version moves once with each commit of this connection and once when
    // a transaction starts after other connections committed: less the own commits, only
    // the others' remain.
    return static_cast<std::int64_t>(version) - work_counting().ownCommits + work_counting().foreignShift;
}

std::int64_t total_changes() {
    World* w = current_world_or_null();
    if (w == nullptr || w->db == nullptr) return 0;
    return work_counting().changesOfClosed + sqlite3_total_changes64(w->db);
}

platform::control::StoreCounts work_counts(bool reset) {
    platform::control::StoreCounts counts = work_counting().counts;
    if (reset) work_counting().counts = {};
    return counts;
}

// ---- failures ----

status_t fail(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}
int fail_code(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}
bool injected(const char* operation, int* code) {
    // Asked on every read and lock: with no switch armed it answers without a call.
    if (!platform::faults::watched() || !platform::faults::take(operation, code)) return false;
    ERROR_store(ERROR_SEVERITY_ERROR, *code);
    return true;
}
int busy_timeout_ms(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultBusyTimeoutMs;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || value < 0) return kDefaultBusyTimeoutMs;
    const std::string unit = end;
    long long ms = -1;
    if (unit.empty() || unit == "ms") ms = value;
    else if (unit == "s") ms = value * 1000;
    if (ms < 0 || ms > std::numeric_limits<int>::max()) return kDefaultBusyTimeoutMs;
    return static_cast<int>(ms);
}

int busy_timeout_ms() { return busy_timeout_ms(ZELK_getenv("WF_STORE_BUSY_TIMEOUT")); }

namespace {

bool busy(sqlite3* connection) { return connection != nullptr && (sqlite3_errcode(connection) & 0xff) == SQLITE_BUSY; }

}  // namespace

void wait_while_busy_up_to_timeout(sqlite3* connection) { sqlite3_busy_timeout(connection, busy_timeout_ms()); }

// The switch needs the file to itself for a moment, and SQLite answers "locked" at once,
// without waiting as it does for a lock, to a connection that asks meanwhile. That one asks
// again, pausing as SQLite does while it waits for a lock (through the connection's file
// layer); by then the other has switched the file, and the switch is made.
bool use_write_ahead_log(sqlite3* db) {
    constexpr int kPauseMs = 2;
    sqlite3_vfs* layer = nullptr;
    for (int waited = 0;; waited += kPauseMs) {
        int rc = SQLITE_OK;
        {
            Stmt q(db, "PRAGMA journal_mode=WAL");
            while ((rc = q.step()) == SQLITE_ROW) {
            }
        }
        if (rc == SQLITE_DONE) return true;
        if ((rc & 0xff) != SQLITE_BUSY || waited >= busy_timeout_ms() ||
            (layer == nullptr && (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &layer) != SQLITE_OK ||
                                  layer == nullptr))) {
            std::fprintf(stderr, "objstore: \"PRAGMA journal_mode=WAL\" failed: %s\n", sqlite3_errmsg(db));
            return false;
        }
        layer->xSleep(layer, kPauseMs * 1000);
    }
}

int store_failure(const char* what, bool withReason) {
    if (int code = refused_world()) return code;
    World& w = world();
    const bool gaveUp = g_write_was_busy;
    g_write_was_busy = false;
    if (gaveUp || busy(w.db) || busy(w.locks)) {
        std::fprintf(stderr, "objstore: %s: store busy\n", what);
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kStoreBusy, std::to_string(busy_timeout_ms()).c_str());
    }
    if (withReason) std::fprintf(stderr, "objstore: %s: %s\n", what, world().db ? sqlite3_errmsg(world().db) : "");
    else std::fprintf(stderr, "objstore: %s\n", what);
    return fail_code(codes::kStoreFailure);
}

CauseStaysOnTop::CauseStaysOnTop() : index_(ERROR_store_depth() - 1), code_(ERROR_store_ask_last_ifail()) {}
CauseStaysOnTop::~CauseStaysOnTop() {
    if (index_ < 0 || ERROR_store_depth() <= index_ + 1) return;
    // Only while the cause still stands where it stood: a step that dropped an entry
    // beneath it has moved it, and nothing is lifted then rather than the wrong entry.
    int n = 0;
    const int* codes = nullptr;
    (void)ERROR_store_ask(&n, nullptr, &codes, nullptr);
    if (codes[index_] == code_) (void)ERROR_store_keep_on_top(index_);
}

int store_failure_beneath(const char* what) {
    const int cause = ERROR_store_ask_last_ifail();
    if (cause == 0) return store_failure(what);
    const CauseStaysOnTop kept;
    (void)store_failure(what, false);
    return cause;
}

// ---- hooks ----

namespace {

std::vector<std::function<void()>>& drop_hooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
std::vector<std::function<void()>>& world_hooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

World* g_world = nullptr;

std::vector<std::function<int()>>& opened_hooks() {
    static std::vector<std::function<int()>> hooks;
    return hooks;
}

// Objects, classes, values; the layout is documented in store_db.h.
constexpr const char* kSchemaSql = R"(
CREATE TABLE IF NOT EXISTS class(id INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE,
    parent_id INTEGER, flags INTEGER, application TEXT);
CREATE TABLE IF NOT EXISTS attr(id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, kind INTEGER,
    max_len INTEGER, ref_class_id INTEGER, flags INTEGER, is_list INTEGER);
CREATE TABLE IF NOT EXISTS idx(name TEXT PRIMARY KEY, class_id INTEGER, attr_ids TEXT,
    is_unique INTEGER);
CREATE TABLE IF NOT EXISTS object(tag INTEGER PRIMARY KEY, class_id INTEGER, uid TEXT UNIQUE,
    version INTEGER, state INTEGER);
CREATE INDEX IF NOT EXISTS object_class ON object(class_id, state);
CREATE INDEX IF NOT EXISTS object_new ON object(tag) WHERE state = 1;
CREATE TABLE IF NOT EXISTS file_append(id INTEGER PRIMARY KEY, path TEXT, at INTEGER, text TEXT, mode INTEGER);
DROP TABLE IF EXISTS wait_undo;
CREATE TABLE IF NOT EXISTS value(tag INTEGER, attr_id INTEGER, seq INTEGER, is_null INTEGER,
    ival INTEGER, sval TEXT, tval INTEGER, dval INTEGER, PRIMARY KEY(tag, attr_id, seq));
DROP INDEX IF EXISTS value_tval;
CREATE INDEX IF NOT EXISTS value_tag ON value(tval, attr_id) WHERE tval IS NOT NULL;
CREATE INDEX IF NOT EXISTS value_int ON value(attr_id, ival) WHERE ival IS NOT NULL;
CREATE INDEX IF NOT EXISTS value_text ON value(attr_id, sval) WHERE sval IS NOT NULL;
CREATE INDEX IF NOT EXISTS value_date ON value(attr_id, dval) WHERE dval IS NOT NULL;
)";

bool g_complete_change_log = true;

// The log of changed objects (store_db.h) is filled by the store itself: every program that
// writes the file fires the triggers it holds, one built before the log as much as this
// one, so that no commit that changes a stored object goes unlogged, whoever made it and
// whatever else was committed around it. A save of a stored object moves its version row,
// an UPDATE; a deletion changes its object row, and the rows written again after a wait
// delete it first. (A version row inserted, an object's second save when its first wrote
// none, as programs built before the log did, is not logged: a trigger on inserted value
// rows would have SQLite copy the rows of every save first. The sessions keep asking about
// such copies instead; see libstoreclasses/object_markpoints.) The insert whose sequence
// reaches a multiple of kObjectChangesPrunedEvery prunes the log to its newest
// kObjectChangesKept rows, and its newest row is never deleted: the sequence never starts
// again, not even when the log is emptied by hand, so that a session's place in it stays
// one.
struct ChangeLogTrigger {
    const char* name;
    std::string sql;
};

const std::vector<ChangeLogTrigger>& change_log_triggers() {
    static const std::vector<ChangeLogTrigger> triggers = {
        {"object_change_saved",
         "CREATE TRIGGER IF NOT EXISTS object_change_saved AFTER UPDATE ON value WHEN new.attr_id = 0"
         " BEGIN INSERT INTO object_change(tag) VALUES(new.tag); END"},
        {"object_change_moved",
         "CREATE TRIGGER IF NOT EXISTS object_change_moved AFTER UPDATE OF state, version ON object"
         " BEGIN INSERT INTO object_change(tag) VALUES(new.tag); END"},
        {"object_change_rewritten",
         "CREATE TRIGGER IF NOT EXISTS object_change_rewritten AFTER DELETE ON object"
         " BEGIN INSERT INTO object_change(tag) VALUES(old.tag); END"},
        {"object_change_pruned",
         "CREATE TRIGGER IF NOT EXISTS object_change_pruned AFTER INSERT ON object_change WHEN new.seq % " +
             std::to_string(kObjectChangesPrunedEvery) + " = 0 BEGIN DELETE FROM object_change WHERE seq <= new.seq - " +
             std::to_string(kObjectChangesKept) + "; END"},
        {"object_change_kept",
         "CREATE TRIGGER IF NOT EXISTS object_change_kept BEFORE DELETE ON object_change"
         " WHEN old.seq = (SELECT max(seq) FROM object_change) BEGIN SELECT RAISE(IGNORE); END"},
    };
    return triggers;
}

// 1 when the store holds the log as this program fills it, 0 when not, -1 when that cannot
// be read.
int holds_change_log(sqlite3* db) {
    static const std::string sql = [] {
        std::string names;
        for (const ChangeLogTrigger& trigger : change_log_triggers())
            names += std::string(names.empty() ? "'" : ", '") + trigger.name + "'";
        return "SELECT count(*) = " + std::to_string(change_log_triggers().size()) +
               " FROM sqlite_master WHERE type = 'trigger' AND name IN (" + names + ")";
    }();
    Stmt q(db, sql);
    return q.step() == SQLITE_ROW ? static_cast<int>(q.integer(0)) : -1;
}

// A store that lacks the log, or holds it as an earlier program kept it (filled by the
// programs' own statements), gets the triggers under the write lock, in one transaction, so
// that processes opening it at once each find it whole; and every live object saved once
// only by an earlier program gets its version row, so that its next save is logged. A store
// that holds it is opened without the write lock.
bool complete_change_log(sqlite3* db) {
    if (!g_complete_change_log) return true;
    const int held = holds_change_log(db);
    if (held != 0) return held == 1;
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    // Another process may have completed it meanwhile.
    const int heldNow = holds_change_log(db);
    bool done = heldNow == 1 ||
                (heldNow == 0 &&
                 exec(db, "CREATE TABLE IF NOT EXISTS object_change(seq INTEGER PRIMARY KEY, tag INTEGER)") &&
                 exec(db, "INSERT INTO value(tag, attr_id, seq, is_null) SELECT tag, 0, 0, version FROM object o"
                          " WHERE state = 0 AND NOT EXISTS (SELECT 1 FROM value v WHERE v.tag = o.tag AND"
                          " v.attr_id = 0 AND v.seq = 0)"));
    for (const ChangeLogTrigger& trigger : change_log_triggers())
        done = done && (heldNow == 1 || exec(db, trigger.sql.c_str()));
    if (done && exec(db, "COMMIT")) return true;
    (void)roll_back_transaction(db);
    return false;
}

}  // namespace

bool writes_as_before_change_log() { return !g_complete_change_log; }

namespace {

// A connection serves one session of one process at a time (the store is not shared
// between threads): SQLite's own locking of the connection around every call would guard
// nothing and cost on every call.
constexpr int kConnectionFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

bool configure(sqlite3* db, bool file) {
    wait_while_busy_up_to_timeout(db);
    // Sorts, IN lists and statement journals stay in memory: as files, each one would cost
    // its own create, writes and unlink inside a call.
    if (!exec(db, "PRAGMA temp_store=MEMORY")) return false;
    // secure_delete stays as the distribution's SQLite sets it (on): deleted rows are
    // zeroed in the file. Turned off, a call cost no fewer instructions that could be told
    // from the spread between runs: the pages zeroed per call are mostly those of SQLite's
    // own temporary tables, which its build option zeroes whatever the setting.
    if (!file) {
        // The in-memory world lives in a memory file (see open_databases): its rollback
        // journal stays in memory too, and it may grow past the memory file's default
        // limit of 1 GB.
        sqlite3_int64 limit = sqlite3_int64{1} << 46;
        return exec(db, "PRAGMA journal_mode=MEMORY") &&
               sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit) == SQLITE_OK;
    }
    // A committed change survives a power cut unless the environment asks for less: in
    // WAL mode that costs one sync per commit, and a markpoint commits once.
    const char* sync = ZELK_getenv("WF_STORE_SYNC");
    bool normal = sync && strcasecmp(sync, "normal") == 0;
    // A store that holds years of processes is far larger than SQLite's default page cache
    // (2 MB): with each call walking the indexes from the root, the pages near the top
    // would be read again and again from the file. A larger cache keeps the cost of a
    // call from growing with the store.
    // The log is copied into the database once it holds 4,000 pages (16 MB) rather than
    // SQLite's 1,000: a copy writes each page once however often the commits since the
    // last one wrote it, and the pages a call writes (the ends of the value indexes, the
    // rows of running processes) are written again by the next calls.
    return use_write_ahead_log(db) && exec(db, normal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL") &&
           exec(db, "PRAGMA cache_size=-32768") && exec(db, "PRAGMA wal_autocheckpoint=4000");
}

std::string make_token() {
    std::random_device rd;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld-%ld-%08x%08x", static_cast<long>(getpid()),
                  static_cast<long>(platform::clock::now()), rd(), rd());
    return buf;
}

}  // namespace

namespace {
void forget_owed(sqlite3* db);
}  // namespace

void close_databases(World& w) {
    for (sqlite3* db : {w.reader, w.db, w.locks}) {
        if (!db) continue;
        forget_owed(db);
        forget_statements(db);
        sqlite3_close_v2(db);
    }
    w.reader = w.db = w.locks = nullptr;
    w.lockBatch = w.dbClosed = w.locksClosed = false;
}

// ---- a transaction that cannot be rolled back ----

namespace {

// Connections opened again whose settings could not be made then: made before their next
// transaction. Without them a connection works all the same, on SQLite's defaults.
std::vector<sqlite3*> g_settings_owed;

bool take_from(std::vector<sqlite3*>& list, sqlite3* db) {
    const auto it = std::find(list.begin(), list.end(), db);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

void forget_owed(sqlite3* db) {
    (void)take_from(g_left_in_transaction, db);
    (void)take_from(g_settings_owed, db);
}

// Whether every statement prepared on the connection waits in the cache. One still in a
// caller's hands would keep the connection open past its close, as a zombie that keeps its
// transaction, and would then be handed back to a cache that is gone.
bool statements_all_cached(sqlite3* db) {
    std::size_t prepared = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt))
        ++prepared;
    std::size_t cached = 0;
    const auto it = statement_cache().find(db);
    if (it != statement_cache().end())
        for (const auto& [sql, free] : it->second) cached += free.size();
    return prepared == cached;
}

bool make_settings(sqlite3* db, bool locks) { return locks ? configure_lock_db(db, true) : configure(db, true); }

// The closed connection's data version and row count go on in the new one (WorkCounting),
// and what the sessions read before counts as read under another version: the objects
// they hold are checked against the store at their next transaction.
void carry_counts_over(World& w, std::int64_t foreignBefore, std::int64_t changesBefore) {
    WorkCounting& c = work_counting();
    c.changesOfClosed += changesBefore;
    const std::int64_t foreignNow = foreign_change_count();
    if (foreignBefore >= 0 && foreignNow >= 0) c.foreignShift += foreignBefore + 1 - foreignNow;
    for (auto& s : w.sessions) {
        ++s->foreignCommits;
        s->ownCommitTo = s->ownCommitFrom = -1;
    }
}

std::string file_of(const World& w, sqlite3** which) { return which == &w.locks ? w.path + "-locks" : w.path; }

// A new connection to the file of one of the world's connections; null when it cannot be
// opened. Fault switch "reopen": it cannot be (file descriptors run out).
sqlite3* open_file_again(const World& w, sqlite3** which) {
    int refused = 0;
    if (platform::faults::watched() && platform::faults::take("reopen", &refused)) return nullptr;
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(file_of(w, which).c_str(), &fresh, kConnectionFlags, gathered_log_vfs()) != SQLITE_OK) {
        sqlite3_close(fresh);
        return nullptr;
    }
    return fresh;
}

// Puts `fresh` in the place of one of the world's connections and closes the old one, which
// rolls its transaction back and lets go of the file's locks. False, with `fresh` closed and
// the old one left as it is, when the old one cannot be closed.
bool replace_connection(World& w, sqlite3** which, sqlite3* fresh) {
    const bool locks = which == &w.locks;
    const std::int64_t foreignBefore = locks ? -1 : foreign_change_count();
    const std::int64_t changesBefore = locks ? 0 : sqlite3_total_changes64(*which);
    forget_statements(*which);
    if (sqlite3_close(*which) != SQLITE_OK) {
        sqlite3_close(fresh);
        return false;
    }
    forget_owed(*which);
    *which = fresh;
    if (!locks) carry_counts_over(w, foreignBefore, changesBefore);
    watch_world(w);
    return true;
}

// Ends the transaction of one of a file world's connections by closing it, and opens it
// again in its place. The new one is opened first: a store that cannot be opened now leaves
// the old one as it is, and the answer false.
bool reopen_connection(World& w, sqlite3** which) {
    if (w.path == ":memory:" || !w.openFailure.empty() || !statements_all_cached(*which)) return false;
    sqlite3* fresh = open_file_again(w, which);
    if (fresh == nullptr || !replace_connection(w, which, fresh)) return false;
    std::fprintf(stderr, "objstore: a transaction that could not be rolled back was ended by closing %s\n",
                 file_of(w, which).c_str());
    if (!make_settings(fresh, which == &w.locks)) g_settings_owed.push_back(fresh);
    return true;
}

int refuse_statement(void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; }

// Ends the transaction of a file world's connection whose file cannot be opened again now by
// closing it all the same: kept open, the transaction would hold the file's write lock for as
// long as the process idles, and every other process would wait on it. A connection to an
// empty memory database that refuses every statement stands in for it, so that whatever
// still holds the world's pointer fails instead of reaching a closed connection, until its
// next use opens the file (open_closed_connection). False when even that cannot be done (a
// statement still in a caller's hands keeps the connection open).
bool close_in_place(World& w, sqlite3** which) {
    if (w.path == ":memory:" || !w.openFailure.empty() || !statements_all_cached(*which)) return false;
    sqlite3* standIn = nullptr;
    if (sqlite3_open_v2(":memory:", &standIn, kConnectionFlags, nullptr) != SQLITE_OK) {
        sqlite3_close(standIn);
        return false;
    }
    (void)sqlite3_set_authorizer(standIn, refuse_statement, nullptr);
    if (!replace_connection(w, which, standIn)) return false;
    (which == &w.locks ? w.locksClosed : w.dbClosed) = true;
    std::fprintf(stderr, "objstore: a transaction that could not be rolled back was ended by closing %s, opened "
                 "again at its next use\n", file_of(w, which).c_str());
    return true;
}

bool end_by_reopening(sqlite3* db) {
    World* w = current_world_or_null();
    if (w == nullptr) return false;
    sqlite3** which = db == w->db ? &w->db : db == w->locks ? &w->locks : nullptr;
    if (which == nullptr) return false;
    if (reopen_connection(*w, which) || close_in_place(*w, which)) return true;
    if (std::find(g_left_in_transaction.begin(), g_left_in_transaction.end(), db) == g_left_in_transaction.end())
        g_left_in_transaction.push_back(db);
    return false;
}

}  // namespace

bool open_closed_connection(World& w, sqlite3** which) {
    bool& closed = which == &w.locks ? w.locksClosed : w.dbClosed;
    if (!closed) return true;
    sqlite3* fresh = open_file_again(w, which);
    if (fresh == nullptr || !replace_connection(w, which, fresh)) return false;
    closed = false;
    if (!make_settings(fresh, which == &w.locks)) g_settings_owed.push_back(fresh);
    return true;
}

namespace {

// While a transaction left open is being ended or the catalogue owed read, their own
// statements run as they are.
bool g_settling = false;

struct Settling {
    Settling() { g_settling = true; }
    ~Settling() { g_settling = false; }
};

// Reads the catalogue owed again; true when it was (or none was owed).
bool settle_owed_catalogue() {
    if (!g_catalogue_owed) return true;
    const Settling settling;
    if (!catalogue_reload()) return false;
    g_catalogue_owed = false;
    return true;
}

// Rolls back the transaction left open on the connection; at a point where nothing of the
// connection is in use (`mayReopen`), a file store's connection is closed and opened again
// when that fails. True when none is left open on it.
bool end_left(sqlite3* db, bool mayReopen) {
    if (!take_from(g_left_in_transaction, db)) return true;
    const Settling settling;
    bool ended = sqlite3_get_autocommit(db) != 0 || exec(db, "ROLLBACK");
    if (!ended && mayReopen) {
        World* w = current_world_or_null();
        ended = w != nullptr && db == w->db && reopen_connection(*w, &w->db);
    }
    if (ended) return true;
    g_left_in_transaction.push_back(db);
    return false;
}

int settle_before_statement(sqlite3* db, sqlite3_stmt* statement) {
    if (g_settling) return 0;
    if (!end_left(db, false)) return SQLITE_IOERR;
    World* w = current_world_or_null();
    if (!g_catalogue_owed || w == nullptr || db != w->db) return 0;
    // What the session worked out while the transaction stood was undone in memory by the
    // rollback that failed, but for the catalogue, which could not be read then. A read
    // goes on over the catalogue read now; a write was planned on the one it replaces
    // (a class the rollback undid, say), and is not made.
    (void)settle_owed_catalogue();
    const bool reads = statement != nullptr && sqlite3_stmt_readonly(statement) != 0 &&
                       sqlite3_column_count(statement) > 0;
    return reads ? 0 : SQLITE_SCHEMA;
}

}  // namespace

void owe_catalogue_reload() { g_catalogue_owed = true; }

int end_left_transaction(sqlite3* db, bool mayReopen) {
    if (mayReopen)
        if (const int code = end_nobodys_transaction(&db)) return code;
    if (g_left_in_transaction.empty() && g_settings_owed.empty() && !g_catalogue_owed) return 0;
    World* w = current_world_or_null();
    const bool store = w != nullptr && db == w->db;
    if (!end_left(db, mayReopen)) return store_failure("roll back a transaction left open");
    // A connection opened in place of the one left in its transaction is the world's now.
    if (store) db = w->db;
    if (mayReopen && !settle_owed_catalogue()) return platform::last_code();
    if (db != nullptr && sqlite3_get_autocommit(db) != 0 && take_from(g_settings_owed, db)) {
        if (!make_settings(db, w != nullptr && db == w->locks)) g_settings_owed.push_back(db);
    }
    return 0;
}

namespace {

// A host that ends without closing the store still leaves it as one file at rest: whoever
// copies or backs up the file alone has everything. The write-ahead logs are folded into
// their files and the connections closed, which removes the logs. Only the databases are
// touched: the sessions' objects may be gone with the statics of other units by now, and
// a transaction left open is rolled back by the close. A child forked from the host ends
// without touching its parent's connections.
pid_t g_close_at_exit_pid = 0;

void close_databases_at_exit() {
    if (!g_world || getpid() != g_close_at_exit_pid) return;
    settle_written_file_appends(*g_world, SettleWhen::kAtClose);
    for (sqlite3* db : {g_world->db, g_world->locks}) {
        if (db != nullptr && sqlite3_get_autocommit(db) != 0)
            (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    close_databases(*g_world);
}

void close_databases_at_normal_end() {
    if (g_close_at_exit_pid != 0) return;
    // The statement cache is made first, so that it is still there when the close runs.
    (void)statement_cache();
    g_close_at_exit_pid = getpid();
    (void)std::atexit(close_databases_at_exit);
}

}  // namespace

void run_world_change_hooks() {
    for (auto& hook : world_hooks()) hook();
}

void close_world() {
    if (!g_world) return;
    World* w = g_world;
    if (w->openedBy != getpid()) {
        // A child forked from the process that opened the store: the sessions, their
        // locks and the connections are the parent's. Ending the sessions would delete
        // the parent's lock rows, and SQLite connections must not be used across a fork,
        // so the child only lets go of the world and opens its own.
        static std::vector<World*> inherited;
        inherited.push_back(w);
        g_world = nullptr;
        catalogue_forget();
        return;
    }
    for (auto& s : w->sessions) end_session(*s);
    w->sessions.clear();
    w->current = nullptr;
    settle_written_file_appends(*w, SettleWhen::kAtClose);
    close_databases(*w);
    delete w;
    g_world = nullptr;
    catalogue_forget();
}


void end_session(Session& s) {
    discard_levels(s);
    if (object_layer().sessionEnding) object_layer().sessionEnding(s);
    end_session_locks(s);
}

void on_drop_session_caches(std::function<void()> hook) { drop_hooks().push_back(std::move(hook)); }
void on_world_change(std::function<void()> hook) { world_hooks().push_back(std::move(hook)); }
void on_world_opened(std::function<int()> hook) { opened_hooks().push_back(std::move(hook)); }

namespace {
// Loaded objects let go of in the process (objects_released), and the switches of the
// current session: another session's objects are not this one's.
std::uint64_t g_objects_released = 0;
}  // namespace

std::uint64_t objects_released() { return g_objects_released; }
void note_object_released() { ++g_objects_released; }

Session& new_session(World& w, const char* userId) {
    note_object_released();
    auto s = std::make_unique<Session>();
    s->token = make_token();
    s->number = w.nextSession++;
    s->loginTime = platform::clock::now();
    s->identity.userId = userId ? userId : "tester";
    s->identity.userName = s->identity.userId;
    Session* raw = s.get();
    w.sessions.push_back(std::move(s));
    w.current = raw;
    return *raw;
}

namespace {

// SQLite counts the memory it allocates under a process-wide mutex, at every allocation
// of every statement, and nothing here reads the counts: they are switched off before
// SQLite's first use in the process. (Once SQLite is in use the switch is refused and
// changes nothing.)
void leave_out_sqlite_memory_counts() {
    static const bool asked = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)asked;
}

// Opens the databases of a world; false, with SQLite's reason, when they cannot be.
bool open_databases(World& w, bool inMemory, std::string* reason) {
    leave_out_sqlite_memory_counts();
    configure_sqlite_memory();
    // An in-memory world is a private memory file, not SQLite's ":memory:" database. The
    // latter keeps every page in the page cache, and SQLite walks that whole cache at the
    // commit of a transaction whose inserts rebalanced the b-tree: a call would cost more
    // with every process stored. A memory file keeps its pages in one buffer, and the page
    // cache in front of it stays at its usual size.
    const char* path = inMemory ? "file:world?vfs=memdb" : w.path.c_str();
    int flags = kConnectionFlags | (inMemory ? SQLITE_OPEN_URI : 0);
    if (sqlite3_open_v2(path, &w.db, flags, inMemory ? nullptr : gathered_log_vfs()) != SQLITE_OK ||
        !configure(w.db, !inMemory) ||
        !exec(w.db, kSchemaSql) || !complete_change_log(w.db)) {
        *reason = w.db ? sqlite3_errmsg(w.db) : "out of memory";
        return false;
    }
    if (!open_lock_db(w, inMemory)) {
        *reason = std::string("its lock database: ") + (w.locks ? sqlite3_errmsg(w.locks) : "out of memory");
        return false;
    }
    return true;
}

// Nothing may fall back to a store that forgets at exit: the world keeps the path and an
// empty schema-only store made read-only, and every operation that would read or write
// objects reports the failure (refused_world). False when not even that can be opened.
bool refuse_everything(World& w, const std::string& reason) {
    close_databases(w);
    w.openFailure = reason;
    std::string ignored;
    if (open_databases(w, true, &ignored)) return true;
    close_databases(w);
    return false;
}

// The open world turns out unusable after its databases were opened: its sessions let go of
// their locks and it refuses everything from now on. False when not even that can be had
// (the world is closed).
bool refuse_opened_world(const std::string& why) {
    for (auto& s : g_world->sessions) end_session_locks(*s);
    if (!refuse_everything(*g_world, why)) {
        close_world();
        return false;
    }
    (void)catalogue_reload();
    return true;
}

// Runs the hooks of an opened world: 0, or the first code a hook answered.
int run_opened_hooks() {
    int failed = 0;
    for (auto& hook : opened_hooks())
        if (const int code = hook(); failed == 0) failed = code;
    return failed;
}

}  // namespace


void complete_change_log_at_open(bool on) { g_complete_change_log = on; }

int open_world(const std::string& path) {
    close_world();
    run_world_change_hooks();
    auto w = std::make_unique<World>();
    w->path = path;
    w->openedBy = getpid();
    std::string reason;
    if (!open_databases(*w, path == ":memory:", &reason) && !refuse_everything(*w, reason))
        return codes::kStoreCannotOpen;
    g_world = w.release();
    close_databases_at_normal_end();
    work_counting().ownCommits = 0;
    work_counting().foreignShift = 0;
    work_counting().changesOfClosed = 0;
    watch_world(*g_world);
    if (g_world->openFailure.empty()) {
        // Rows of objects that were created and never saved, written by earlier versions
        // of the store and left behind by a process that died: nobody can load them.
        // Looked for first, so that an open never waits for another process's write
        // transaction when there is nothing to purge; the partial index keeps both
        // statements from reading the whole table.
        // The look is reset before the purge: a statement still stepping keeps its read
        // transaction open, and a write that would have to grow out of it fails at once
        // when another process writes, instead of waiting the busy time-out like any other.
        // A purge that cannot be done now is done by a later open.
        bool left = false;
        {
            Stmt any(g_world->db, "SELECT 1 FROM object WHERE state = 1 LIMIT 1");
            left = any.step() == SQLITE_ROW;
        }
        if (left) (void)exec(g_world->db, "DELETE FROM object WHERE state = 1");
    }
    new_session(*g_world, "tester");
    if (g_world->openFailure.empty()) write_left_file_appends();
    // A store whose classes cannot be read is not used: the suite's declarations below
    // would declare them a second time.
    if (!catalogue_reload() &&
        !refuse_opened_world(std::string("its classes cannot be read: ") + sqlite3_errmsg(g_world->db)))
        return codes::kStoreCannotOpen;
    // Every open completes the suite schema: a file may predate a class or an attribute. A
    // store that cannot be completed is not used either: it would lack what the suite
    // relies on (a key that keeps two logins from making the same object), and the open
    // answers the store's code. The world that refuses everything is completed in its stead.
    const bool usable = g_world->openFailure.empty();
    const int failed = run_opened_hooks();
    if (usable && failed != 0) {
        if (!refuse_opened_world("its suite schema cannot be completed")) return failed;
        (void)run_opened_hooks();
    }
    if (g_world->openFailure.empty()) return 0;
    exec(g_world->db, "PRAGMA query_only=1");
    exec(g_world->locks, "PRAGMA query_only=1");
    return usable ? failed : codes::kStoreCannotOpen;
}

int refused_world() {
    World& w = world();
    if (w.openFailure.empty()) return 0;
    ERROR_store(ERROR_SEVERITY_ERROR, codes::kStoreCannotOpen, w.path.c_str(), w.openFailure.c_str());
    return codes::kStoreCannotOpen;
}

World& world() {
    if (!g_world) {
        std::string path = platform::control::default_store_path();
        if (open_world(path) != 0) {
            if (!g_world) {
                std::fprintf(stderr, "objstore: cannot open any store\n");
                std::abort();
            }
            std::fprintf(stderr, "objstore: the object store %s cannot be opened: %s\n", path.c_str(),
                         g_world->openFailure.c_str());
        }
    }
    return *g_world;
}
World* current_world_or_null() { return g_world; }
Session& session() { return *world().current; }
sqlite3* db() {
    World& w = world();
    if (w.dbClosed) (void)open_closed_connection(w, &w.db);
    return w.db;
}
sqlite3* connection() { return db(); }
sqlite3* lock_connection() {
    World& w = world();
    if (w.locksClosed) (void)open_closed_connection(w, &w.locks);
    return w.locks;
}

std::int64_t encode_date(const date_s& d) {
    if (d == date_s{}) return 0;
    std::int64_t v = d.year;
    v = v * 100 + (d.month + 1);
    v = v * 100 + d.day;
    v = v * 100 + d.hour;
    v = v * 100 + d.minute;
    v = v * 100 + d.second;
    return v;
}

date_s decode_date(std::int64_t v) {
    date_s d;
    if (v == 0) return d;
    d.second = static_cast<unsigned char>(v % 100);
    v /= 100;
    d.minute = static_cast<unsigned char>(v % 100);
    v /= 100;
    d.hour = static_cast<unsigned char>(v % 100);
    v /= 100;
    d.day = static_cast<unsigned char>(v % 100);
    v /= 100;
    d.month = static_cast<unsigned char>(v % 100 - 1);
    v /= 100;
    d.year = static_cast<short>(v);
    return d;
}

// In UTC like every date of the suite (Date), so that a stamp does not depend on the
// machine's time zone.
date_s now_date() { return Date().value(); }

const platform::control::LoginIdentity& login_identity() { return session().identity; }
void set_login_identity(const platform::control::LoginIdentity& identity) { session().identity = identity; }
std::string active_application() { return session().application; }

void drop_caches() {
    for (auto& hook : drop_hooks()) hook();
}

}  // namespace platform::store

namespace platform::control {
int busy_timeout_for(const char* text) { return platform::store::busy_timeout_ms(text); }
}  // namespace platform::control
