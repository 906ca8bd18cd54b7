// Object locks. They live in a database of their own, next to a file world
// ("<file>-locks"), written in short transactions of their own: another process sees a
// lock the moment it is taken, and a markpoint rollback of the object store never
// takes a lock row back by itself (the markpoint undoes lock changes explicitly).
// Inside the engine's own transaction (its outermost mark is a frame) the lock rows are
// written in one transaction of the lock database instead, committed just after the
// store's commit with the rows of the locks let go deleted in it. Its write lock keeps
// every other process from taking a lock until then: nobody locks and reads what the
// transaction changes before its commit, and nobody finds a lock let go still held by a
// process that has finished. Another process that wants one of those locks waits for the
// commit, as it would wait to save. A caller's own markpoint keeps the rows
// committed one by one, so that another process is refused at once while the caller
// holds it open.
// A lock let go inside a markpoint keeps its row until the outermost mark commits: until
// then the changes made under it are not visible, and another session that locked and
// read would save over them.
// The same database hands out tags, so that a tag once given is never given again,
// whatever is rolled back.
//
// A lock belongs to a login session. A lock is stale, and may be taken over, only when its
// holder is provably gone: a process of this host that ran before the host's current boot,
// one of this boot and of this process's PID namespace whose pid is gone or runs a process
// that started at another time, or a session of this process's earlier world (or one that
// ended). A row tells a process apart across PID namespaces and boots by both (as Linux
// names them); a holder of another namespace, of another host, or whose namespace or boot
// could not be read is live, for its pid means nothing here. A live session is known by its
// process alone: no table of sessions is kept, so an open writes nothing here but the
// deletion of the rows of processes that are provably gone, which would otherwise pile up.
// The rows of a session that ends go with it; those whose deletion fails then are deleted
// at the process's next use of the lock database, and are stale once the process is gone.
//
// A lock is held exactly where its committed row stands. The session lets go of a lock only
// once its row is deleted; a lock whose row went with a batch that could not commit, and
// cannot be written again, is no longer the session's; a take of a lock that fails leaves no
// row of it. A lock whose row may stand though the session let go of it (a deletion that
// failed after its change was committed, a take whose outcome is unknown) is let go later:
// not the session's to change the object with, asked and answered as its row says, and
// deleted at the session's next commit, its end, or an explicit unlock. A statement of the
// lock database whose outcome is unknown (a COMMIT, RELEASE or ROLLBACK that failed) ends
// its transaction before the next one: rolled back, or the connection closed, which rolls it
// back, and opened again at its next use.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/lock_batch.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/wal_writes.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/sm.h"

namespace platform::store {
namespace {

// pid_ns and boot tell the holder's process apart across PID namespaces and boots: the
// link /proc/self/ns/pid and /proc/sys/kernel/random/boot_id, "" when they cannot be read.
// Rows written by older programs have NULL in both.
constexpr const char* kLockSchemaSql = R"(
CREATE TABLE IF NOT EXISTS lock(tag INTEGER PRIMARY KEY, kind INTEGER, user TEXT, host TEXT,
    pid INTEGER, proc_start INTEGER, session TEXT, login_date INTEGER, pid_ns TEXT, boot TEXT);
CREATE TABLE IF NOT EXISTS counter(name TEXT PRIMARY KEY, value INTEGER);
)";
// Files written by earlier versions also hold a table "session", which nothing here reads:
// it is left as it is, for an older program on the same file may still write it.

// Tags are reserved in blocks, so that creating many objects does not write the lock
// database for each; unused tags of a block are simply never used.
constexpr tag_t kTagBlock = 64;

std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

// The start time of a process in clock ticks since boot (field 22 of its stat file), 0 when
// it cannot be read. Together with the pid it names one process run of one boot.
std::int64_t start_in(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return std::atoll(field.c_str());
    return 0;
}

std::int64_t process_start(long pid) { return start_in("/proc/" + std::to_string(pid) + "/stat"); }

// The first line of a file, "" when it cannot be read.
std::string first_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) ? line : std::string();
}

// What tells this process apart from every other: its pid and start as its own PID namespace
// sees them, that namespace, and the host's boot. Read once per process (a forked child,
// which may live in another namespace, reads its own). The start is read through
// /proc/self: the pid means another process in the namespace /proc was mounted for.
struct ProcessIdentity {
    long pid = 0;
    std::int64_t start = 0;
    std::string pidNamespace, boot;
    // /proc is that of this process's own PID namespace: /proc/<pid> is the process the pid
    // names here. A container started without a /proc of its own sees its host's, where the
    // same pid is another process.
    bool procIsOwn = false;
};

// Whether /proc/self, which /proc names by the pid its own namespace gives this process, is
// the pid this process has.
bool proc_is_own(long pid) {
    char self[32] = {};
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    return n > 0 && std::string(self, static_cast<std::size_t>(n)) == std::to_string(pid);
}

const ProcessIdentity& me() {
    static ProcessIdentity id;
    if (id.pid != static_cast<long>(getpid())) {
        id.pid = static_cast<long>(getpid());
        id.start = start_in("/proc/self/stat");
        char link[128] = {};
        const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
        id.pidNamespace = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
        id.boot = first_line("/proc/sys/kernel/random/boot_id");
        id.procIsOwn = proc_is_own(id.pid);
    }
    return id;
}

// When this host booted, in seconds since the epoch (the "btime" line of /proc/stat); 0 when
// it cannot be read.
std::int64_t boot_time() {
    static const std::int64_t booted = [] {
        std::ifstream in("/proc/stat");
        std::string word;
        while (in >> word)
            if (word == "btime" && in >> word) return static_cast<std::int64_t>(std::atoll(word.c_str()));
        return std::int64_t{0};
    }();
    return booted;
}

const std::string& my_host() {
    static const std::string host = host_name();
    return host;
}

struct Holder {
    int kind = 0;
    std::string user, host, session, pidNamespace, boot;
    long pid = 0;
    std::int64_t procStart = 0, loginDate = 0;
    // Written by an older program, which records neither namespace nor boot.
    bool older = false;
};

// The holder of the tag's row: 1 when there is one, 0 when there is none, -1 when the
// lock database cannot tell.
int look_up_holder(tag_t tag, Holder* h) {
    Stmt q(lock_connection(),
           "SELECT kind, user, host, pid, proc_start, session, login_date, pid_ns, boot FROM lock WHERE tag=?");
    q.bind(1, tag);
    const int rc = q.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? 0 : -1;
    h->kind = static_cast<int>(q.integer(0));
    h->user = q.text(1);
    h->host = q.text(2);
    h->pid = static_cast<long>(q.integer(3));
    h->procStart = q.integer(4);
    h->session = q.text(5);
    h->loginDate = q.integer(6);
    h->pidNamespace = q.text(7);
    h->boot = q.text(8);
    h->older = q.isNull(8);
    return 1;
}

// This session's lock of the tag that has no row yet, as its row will name it. (While the
// batch is open the session has marks, and no other session of the process can act.)
bool unwritten_holder(tag_t tag, Holder* h) {
    Session& s = session();
    auto it = s.unwritten.find(tag);
    if (it == s.unwritten.end() || !s.held.count(tag)) return false;
    h->kind = it->second;
    h->user = s.identity.userId;
    h->host = my_host();
    h->pid = me().pid;
    h->procStart = me().start;
    h->pidNamespace = me().pidNamespace;
    h->boot = me().boot;
    h->session = s.token;
    h->loginDate = static_cast<std::int64_t>(s.loginTime);
    return true;
}

// Whether the holder's process is provably gone. Only its process tells: a session holds
// its locks for as long as its process runs, and a process that ends a session deletes its
// lock rows itself (at once, or at its next use of the lock database). A pid is compared
// only within one namespace of one boot: elsewhere it names another process. `w`: the
// world whose sessions this process's own rows may belong to (null: none).
bool process_gone(const Holder& h, const World* w) {
    if (h.host != my_host()) return false;  // cannot look at another host's processes
    // An older program's row tells neither namespace nor boot, and an older program on the
    // same file may still run, in a namespace of its own for all this one knows: only a
    // login before this host's boot proves it gone.
    if (h.older) return boot_time() > 0 && h.loginDate < boot_time();
    const ProcessIdentity& i = me();
    if (h.boot.empty() || i.boot.empty()) return false;
    if (h.boot != i.boot) return true;  // it ran before this host booted
    if (h.pidNamespace.empty() || h.pidNamespace != i.pidNamespace) return false;
    if (h.pid == i.pid && h.procStart == i.start) {
        if (w != nullptr)
            for (auto& s : w->sessions)
                if (s->token == h.session) return false;
        return true;  // a session of an earlier world of this process
    }
    if (kill(static_cast<pid_t>(h.pid), 0) != 0 && errno == ESRCH) return true;
    // A pid that runs a process may run a later one than the holder: only this namespace's
    // own /proc tells its start. Another namespace's /proc names another process by it.
    if (!i.procIsOwn) return false;
    const std::int64_t start = process_start(h.pid);
    return start != 0 && h.procStart != 0 && start != h.procStart;
}

// Deletes the rows of this host's processes that are provably gone, so that those of
// killed processes do not pile up: one read of who holds rows here, then, when any is gone,
// one statement for all of them, whatever their number. Nothing when the read fails (a later
// open tries again): a holder that cannot be read is not taken for gone. The deletion names
// each process whole (SQLite writes the list, as a JSON array of [pid, start, namespace,
// boot]), so that a row another process took over meanwhile stays.
void delete_rows_of_gone_processes(sqlite3* l) {
    std::string gone;
    {
        Stmt q(l, "SELECT pid, proc_start, pid_ns, boot, MAX(login_date), json_array(pid, proc_start, pid_ns, boot) "
                  "FROM lock WHERE host=? GROUP BY pid, proc_start, pid_ns, boot");
        q.bind(1, my_host().c_str());
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            Holder h;
            h.host = my_host();
            h.pid = static_cast<long>(q.integer(0));
            h.procStart = q.integer(1);
            h.pidNamespace = q.text(2);
            h.boot = q.text(3);
            h.older = q.isNull(3);
            h.loginDate = q.integer(4);
            if (!process_gone(h, nullptr)) continue;
            gone += gone.empty() ? '[' : ',';
            gone += q.text(5);
        }
        if (rc != SQLITE_DONE || gone.empty()) return;
    }
    gone += ']';
    Stmt del(l, "DELETE FROM lock WHERE host=? AND (boot IS NOT NULL OR login_date < ?) AND EXISTS (SELECT 1 FROM "
                "json_each(?) g WHERE pid = g.value->>0 AND proc_start IS g.value->>1 AND pid_ns IS g.value->>2 AND "
                "boot IS g.value->>3)");
    del.bind(1, my_host().c_str()).bind(2, boot_time()).bind(3, gone);
    (void)del.run();
}

// Writes this session's row for the tag; `replace` takes the place of another row, else
// an existing row is left alone (sqlite3_changes tells).
bool write_row(Session& s, tag_t tag, int kind, bool replace) {
    Stmt ins(lock_connection(), replace ? "INSERT OR REPLACE INTO lock(tag, kind, user, host, pid, proc_start, session,"
                                          " login_date, pid_ns, boot) VALUES(?,?,?,?,?,?,?,?,?,?)"
                                        : "INSERT OR IGNORE INTO lock(tag, kind, user, host, pid, proc_start, session,"
                                          " login_date, pid_ns, boot) VALUES(?,?,?,?,?,?,?,?,?,?)");
    const ProcessIdentity& i = me();
    ins.bind(1, tag).bind(2, kind).bind(3, s.identity.userId.c_str()).bind(4, my_host().c_str());
    ins.bind(5, static_cast<std::int64_t>(i.pid)).bind(6, i.start);
    ins.bind(7, s.token.c_str()).bind(8, static_cast<std::int64_t>(s.loginTime));
    ins.bind(9, i.pidNamespace.c_str()).bind(10, i.boot.c_str());
    return ins.run();
}

bool write_row(tag_t tag, int kind, bool replace) { return write_row(session(), tag, kind, replace); }

// Writes the rows of the locks taken inside the batch and still held, for every session
// (sessions of one process share the batch); false if one cannot be written.
bool write_unwritten_rows() {
    bool ok = true;
    for (const auto& s : world().sessions) {
        for (const auto& [tag, kind] : s->unwritten) {
            if (!s->held.count(tag)) continue;
            s->batchRows[tag] = kind;
            if (!write_row(*s, tag, kind, true)) ok = false;
        }
        s->unwritten.clear();
    }
    return ok;
}

void keep_held_lock_rows();

// Ends the batch without its work: rolled back, or its connection closed (roll_back_transaction).
// The locks taken in memory inside it lose what kept every other process from taking them,
// and are treated as those whose rows it wrote.
void roll_back_batch() {
    World& w = world();
    w.lockBatch = false;
    for (const auto& s : w.sessions) {
        for (const auto& [tag, kind] : s->unwritten) s->batchRows[tag] = kind;
        s->unwritten.clear();
    }
    (void)roll_back_transaction(w.locks);
}

// The batch is gone with its rows, before its commit: each lock still held whose row it
// wrote gets its row again on its own, or is given up (keep_held_lock_rows).
void lose_batch() {
    roll_back_batch();
    keep_held_lock_rows();
}

// True while the lock database's batch of the engine's transaction is open: one that
// begin_lock_write began, never any transaction that a failure left on the connection. A
// batch that SQLite ended by itself (as it does after some failures) is gone with its rows.
bool batch_open() {
    World& w = world();
    if (!w.lockBatch) return false;
    if (sqlite3_get_autocommit(w.locks) == 0) return true;
    lose_batch();
    return false;
}

// Before a lock row is written: inside the engine's transaction the row joins its batch,
// begun with the first one; else it is a commit of its own.
bool begin_lock_write() {
    Session& s = session();
    if (batch_open() || s.levels.empty() || !s.levels.front().frame) return true;
    for (const auto& each : world().sessions) each->batchRows.clear();
    if (!exec(lock_connection(), "BEGIN IMMEDIATE")) return false;
    world().lockBatch = true;
    return true;
}

// A check and its write in one step of their own: a transaction, or a savepoint inside
// the batch.
struct LockStep {
    bool inBatch = batch_open();
    bool begin() { return exec(lock_connection(), inBatch ? "SAVEPOINT lk" : "BEGIN IMMEDIATE"); }
    // Keeps the step's work or undoes it: true when that was done. A step whose end fails
    // leaves nothing of its work. Outside the batch its transaction is rolled back (or its
    // connection closed), whatever the failed COMMIT did or did not; inside, the batch goes
    // back to the savepoint, and when even that fails the batch goes whole, for no
    // statement takes the step's work out of it alone and its commit would keep it.
    bool end(bool keep) {
        sqlite3* l = world().locks;
        if (!inBatch) {
            if (keep && exec(l, "COMMIT")) return true;
            return roll_back_transaction(l) && !keep;
        }
        if (keep && exec(l, "RELEASE lk")) return true;
        if (exec(l, "ROLLBACK TO lk") || exec(l, "ROLLBACK TO lk")) {
            // Undone; a savepoint that cannot be released stays open, empty, until the batch ends.
            (void)exec(l, "RELEASE lk");
            return !keep;
        }
        lose_batch();
        return false;
    }
};

// Somebody's row for the tag: the session takes it when it is its own or its holder is gone,
// checked and written in one step so that two sessions cannot both take it over. 1 taken, 0
// held by another live session, -1 when the lock database failed.
int take_over_row(Session& s, tag_t tag, int kind) {
    LockStep step;
    if (!step.begin()) return -1;
    Holder h;
    const int found = look_up_holder(tag, &h);
    const bool free = found == 0 || (found == 1 && (h.session == s.token || process_gone(h, &world())));
    if (found < 0 || (free && !write_row(s, tag, kind, true))) {
        (void)step.end(false);
        return -1;
    }
    if (!step.end(free)) return -1;
    return free ? 1 : 0;
}

// Deletes the session's row of the lock; false when the lock database refused.
bool delete_lock_row(Session& s, tag_t tag) {
    Stmt del(lock_connection(), "DELETE FROM lock WHERE tag=? AND session=?");
    del.bind(1, tag).bind(2, s.token.c_str());
    return del.run();
}

// Whether the lock has a row of the session's to delete: a lock taken inside the batch has
// none before its commit, nor has a new object's.
bool has_row(const Session& s, tag_t tag) { return s.held.count(tag) && s.unwritten.find(tag) == s.unwritten.end(); }

// The session has let go of the lock, its row gone.
void forget_lock(Session& s, tag_t tag) {
    s.rowless.erase(tag);
    s.held.erase(tag);
    s.unwritten.erase(tag);
    s.releaseAtCommit.erase(tag);
    s.letGoLater.erase(tag);
}

// The row of a lock that is let go may stand: held until it goes, at the session's next
// commit, its end, or an explicit unlock, but no longer the session's to change the object
// with.
void let_go_later(Session& s, tag_t tag) {
    s.held.insert(tag);
    s.releaseAtCommit.erase(tag);
    s.letGoLater.insert(tag);
}

// The session does not hold the lock, and a row of its own may stand for it (a step whose
// outcome is unknown, a lock let go later): the row is deleted now, and when that cannot be
// (or would only go with the batch), the lock is let go later. So no row of a lock the
// session does not hold outlives its next commit, and until then it answers as it stands.
void drop_row(Session& s, tag_t tag) {
    forget_lock(s, tag);
    if (!batch_open() && delete_lock_row(s, tag)) return;
    let_go_later(s, tag);
}

// The rows of sessions that ended while their deletion failed, with the lock database they
// are in: deleted at the process's next use of that database (delete_owed_rows). They are
// kept for the process, so that a store closed meanwhile has them deleted when it is used
// again; they never outlive the process, whose end makes them stale.
struct OwedRows {
    std::string path;
    std::string session;
};

std::vector<OwedRows>& owed_rows() {
    static std::vector<OwedRows> owed;
    return owed;
}

bool delete_session_rows(const std::string& token) {
    Stmt del(lock_connection(), "DELETE FROM lock WHERE session=?");
    del.bind(1, token.c_str());
    return del.run();
}

// Deletes the rows owed in the open world's lock database. Not inside its batch: a batch that
// could not commit would take the deletions with it.
void delete_owed_rows() {
    std::vector<OwedRows>& owed = owed_rows();
    if (owed.empty() || batch_open()) return;
    const std::string& path = world().path;
    std::erase_if(owed, [&path](const OwedRows& o) { return o.path == path && delete_session_rows(o.session); });
}

// The batch did not commit, and the rows it wrote are gone with it: each lock still held
// gets its row again on its own, unless another session took the lock meanwhile. A lock
// whose row cannot be written again is no longer the session's: nobody else would find it
// held, and two sessions would change the object. The object layer learns it, so that a
// change of the object is refused until the session locks it again. A row the session had
// before the batch may stand again for a lock it no longer holds (one let go later, taken
// and let go inside it): dropped too.
void keep_held_lock_rows() {
    for (const auto& s : world().sessions) {
        for (const auto& [tag, kind] : s->batchRows) {
            if (s->letGoLater.count(tag)) continue;
            if (!s->held.count(tag)) {
                if (!delete_lock_row(*s, tag)) let_go_later(*s, tag);
                continue;
            }
            if (take_over_row(*s, tag, kind) == 1) continue;
            std::fprintf(stderr, "objstore: the lock of %lld has no row and is given up\n", static_cast<long long>(tag));
            drop_row(*s, tag);
            if (object_layer().lockLost) object_layer().lockLost(*s, tag);
        }
    }
}

// A take of the lock failed: the session does not hold it, and no row of it stays. When the
// failed step may have left one of the session's (or one let go later stands), it is
// dropped. The store's code, stored before anything else runs.
int failed_take(Session& s, tag_t tag, bool rowMayStand) {
    const int code = store_failure("lock");
    if (rowMayStand) drop_row(s, tag);
    return code;
}

// Another session holds the lock: stored with the object's uid, so that the user learns
// which object it is (the tag where the store cannot tell).
int locked_by_other(tag_t tag) {
    Stmt q(db(), "SELECT uid FROM object WHERE tag=?");
    q.bind(1, tag);
    const std::string uid = q.step() == SQLITE_ROW ? q.text(0) : std::string();
    return ERROR_store(ERROR_SEVERITY_ERROR, codes::kLockedByOther,
                       (uid.empty() ? std::to_string(tag) : uid).c_str());
}

}  // namespace

bool commit_lock_batch() {
    if (!batch_open()) return true;
    World& w = world();
    const bool written = write_unwritten_rows();
    w.lockBatch = false;
    if (written && exec(w.locks, "COMMIT")) return true;
    // Whatever the COMMIT that failed did, the batch ends rolled back, and the rows are
    // written again from what the session holds.
    (void)roll_back_transaction(w.locks);
    keep_held_lock_rows();
    return false;
}

namespace {

// A file written by an older program has a lock table without the columns that tell a
// process apart across namespaces and boots: they are added, under the write lock so that
// two processes opening it at once add them once. The rows it holds keep NULL in them, as
// the rows an older program still running goes on writing do.
bool add_process_columns(sqlite3* l) {
    const auto missing = [l](int* n) {
        Stmt q(l, "SELECT COUNT(*) FROM pragma_table_info('lock') WHERE name IN ('pid_ns', 'boot')");
        if (q.step() != SQLITE_ROW) return false;
        *n = 2 - static_cast<int>(q.integer(0));
        return true;
    };
    int n = 0;
    if (!missing(&n)) return false;
    if (n == 0) return true;
    // Another process may add them before this one has the write lock: they are counted
    // again under it.
    if (int code = 0; injected("lock_columns", &code)) return false;
    if (!exec(l, "BEGIN IMMEDIATE")) return false;
    bool ok = missing(&n);
    if (ok && n > 0)
        ok = exec(l, "ALTER TABLE lock ADD COLUMN pid_ns TEXT") && exec(l, "ALTER TABLE lock ADD COLUMN boot TEXT");
    if (ok && exec(l, "COMMIT")) return true;
    (void)roll_back_transaction(l);
    return false;
}

}  // namespace

bool open_lock_db(World& w, bool inMemory) {
    std::string path = inMemory ? ":memory:" : w.path + "-locks";
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;  // as the store's own
    if (sqlite3_open_v2(path.c_str(), &w.locks, flags, inMemory ? nullptr : gathered_log_vfs()) != SQLITE_OK)
        return false;
    if (!configure_lock_db(w.locks, !inMemory)) return false;
    if (!inMemory) delete_rows_of_gone_processes(w.locks);
    return true;
}

bool configure_lock_db(sqlite3* l, bool file) {
    wait_while_busy_up_to_timeout(l);
    if (!exec(l, "PRAGMA temp_store=MEMORY")) return false;
    if (file && (!use_write_ahead_log(l) || !exec(l, "PRAGMA synchronous=NORMAL"))) return false;
    return exec(l, kLockSchemaSql) && add_process_columns(l);
}

void end_session_locks(Session& s) {
    // Nothing of the session's is kept: its locks go first, so that a batch that cannot commit
    // writes none of their rows again, and whatever rows it has are deleted below.
    s.held.clear();
    s.rowless.clear();
    s.releaseAtCommit.clear();
    s.letGoLater.clear();
    s.unwritten.clear();
    s.batchRows.clear();
    if (!commit_lock_batch()) std::fprintf(stderr, "objstore: the lock batch of an ending session was rolled back\n");
    delete_owed_rows();
    // Tried again at once; rows still left would refuse every other process for as long as
    // this one lives, and are owed to its next use of the lock database.
    if (delete_session_rows(s.token) || delete_session_rows(s.token)) return;
    std::fprintf(stderr, "objstore: the lock rows of an ended session are deleted later\n");
    owed_rows().push_back(OwedRows{world().path, s.token});
}

int take_lock(tag_t tag, int kind, LockBefore* before) {
    if (before) *before = LockBefore::kNone;
    // A lost transaction takes no lock: its work can only be rolled back, and inside the
    // engine's frames the first lock would open the lock database's batch, whose write lock
    // nobody would commit until that rollback, keeping every other login's lock and unlock
    // waiting meanwhile.
    if (const int code = write_refused()) return code;
    Session& s = session();
    delete_owed_rows();
    if (s.rowless.count(tag)) {
        // Created by this session and not yet committed: nobody else can lock it, and the
        // commit writes the row if the object is locked then.
        if (before) *before = LockBefore::kRowless;
        return 0;
    }
    // A lock let go later is taken as one the session does not hold: its row may be gone.
    const bool letGoLater = s.letGoLater.count(tag) != 0;
    if (s.held.count(tag) && !letGoLater) {
        bool releasing = s.releaseAtCommit.erase(tag) != 0;
        if (before) *before = releasing ? LockBefore::kReleasing : LockBefore::kHeld;
        return 0;
    }
    if (letGoLater) forget_lock(s, tag);
    if (before) *before = LockBefore::kNone;
    if (!begin_lock_write()) return failed_take(s, tag, letGoLater);
    if (batch_open()) {
        // Inside the engine's transaction nobody else can write a lock row before its
        // batch commits: a lock nobody holds is taken in memory, and its row is written
        // at the commit if the lock is still held then.
        Holder h;
        const int found = look_up_holder(tag, &h);
        if (found < 0) return failed_take(s, tag, letGoLater);
        if (found == 0) {
            s.held.insert(tag);
            s.unwritten[tag] = kind;
            return 0;
        }
    } else {
        // Nobody's row: one statement takes it.
        if (!write_row(tag, kind, false)) return failed_take(s, tag, true);
        if (sqlite3_changes(world().locks) == 1) {
            s.held.insert(tag);
            return 0;
        }
    }
    // Somebody's row: it is taken over only when its holder is gone.
    const bool inBatch = batch_open();
    const int taken = take_over_row(s, tag, kind);
    if (taken < 0) return failed_take(s, tag, true);
    if (taken == 0) return locked_by_other(tag);
    s.held.insert(tag);
    if (inBatch) s.batchRows[tag] = kind;
    return 0;
}

void restore_lock(tag_t tag, LockBefore before) {
    if (before == LockBefore::kNone) let_go_now_or_later(session(), tag);
    else if (before == LockBefore::kReleasing) session().releaseAtCommit.insert(tag);
}

namespace {

// A new object's lock has no row to let go of (whether a row is written at its commit
// follows the object's lock flag, which a rollback restores), and inside a markpoint a lock
// is let go at the outermost commit: true when nothing is to be deleted now.
bool nothing_to_let_go_now(Session& s, tag_t tag) {
    if (s.rowless.count(tag) || !s.held.count(tag)) return true;
    if (s.levels.empty()) return false;
    // Let go already, its change committed: its row goes at the commit as it is.
    if (s.letGoLater.count(tag)) return true;
    s.releaseAtCommit.insert(tag);
    note_lock(tag, false, LockBefore::kHeld);
    return true;
}

}  // namespace

int let_go_lock(tag_t tag) {
    Session& s = session();
    return nothing_to_let_go_now(s, tag) ? 0 : release_lock(tag);
}

void let_go_committed_lock(tag_t tag) {
    Session& s = session();
    if (!nothing_to_let_go_now(s, tag)) let_go_now_or_later(s, tag);
}

int release_lock(tag_t tag) {
    Session& s = session();
    delete_owed_rows();
    if (has_row(s, tag) && !delete_lock_row(s, tag)) return store_failure("let go of a lock");
    forget_lock(s, tag);
    return 0;
}

void let_go_now_or_later(Session& s, tag_t tag) {
    if (!has_row(s, tag) || delete_lock_row(s, tag)) {
        forget_lock(s, tag);
        return;
    }
    std::fprintf(stderr, "objstore: the lock of %lld is let go later: its row cannot be deleted now\n",
                 static_cast<long long>(tag));
    let_go_later(s, tag);
}

// What the object layer holds of an object the session created (-1: nothing).
int created_object(Session& s, tag_t tag) {
    return object_layer().createdObject ? object_layer().createdObject(s, tag) : -1;
}

void hold_without_row(tag_t tag) { session().rowless.insert(tag); }

bool commit_lock_row(tag_t tag) {
    Session& s = session();
    if (!s.rowless.count(tag) || tag == s.unlockingAfterSave) return true;
    if (!write_row(tag, kLockNormal, true)) return false;
    s.rowless.erase(tag);
    s.held.insert(tag);
    return true;
}

// A new object of this session, locked as its flag says, by nobody else: -1 when the tag
// names none, else whether it is locked.
int new_object_here(tag_t tag) {
    int o = created_object(session(), tag);
    if (o < 0 || !(o & kCreatedNew)) return -1;
    return (o & kCreatedLocked) ? 1 : 0;
}

bool write_rows_for_commit(Session& s, std::vector<tag_t>* written) {
    for (auto it = s.rowless.begin(); it != s.rowless.end();) {
        int o = created_object(s, *it);
        if (o >= 0 && (o & kCreatedNew)) {
            ++it;  // still invisible to everybody else
            continue;
        }
        tag_t tag = *it;
        it = s.rowless.erase(it);
        if (o < 0 || !(o & kCreatedLocked)) continue;
        if (!begin_lock_write() || !write_row(tag, kLockNormal, true)) return false;
        s.held.insert(tag);
        if (batch_open()) s.batchRows[tag] = kLockNormal;
        written->push_back(tag);
    }
    return true;
}

namespace {

// Deletes the session's rows of the tags from `from` on, one statement for up to 256 of
// them: gives where it stopped (rows.size() when all are deleted), at the first statement
// the lock database refused.
std::size_t delete_lock_rows(Session& s, const std::vector<tag_t>& rows, std::size_t from) {
    constexpr std::size_t kPerStatement = 256;
    for (std::size_t at = from; at < rows.size(); at += kPerStatement) {
        const std::size_t n = std::min(kPerStatement, rows.size() - at);
        std::string sql = "DELETE FROM lock WHERE session=? AND tag IN (?";
        for (std::size_t i = 1; i < n; ++i) sql += ",?";
        Stmt del(lock_connection(), sql + ")");
        del.bind(1, s.token.c_str());
        for (std::size_t i = 0; i < n; ++i) del.bind(static_cast<int>(i) + 2, static_cast<std::int64_t>(rows[at + i]));
        if (!del.run()) return at;
    }
    return rows.size();
}

}  // namespace

void settle_locks_at_commit(Session& s) {
    std::vector<tag_t> rows;
    for (tag_t tag : s.releaseAtCommit) {
        s.rowless.erase(tag);
        if (s.held.erase(tag) && !s.unwritten.erase(tag)) rows.push_back(tag);
    }
    s.releaseAtCommit.clear();
    // The locks let go later go with them.
    for (tag_t tag : s.letGoLater)
        if (s.held.erase(tag)) rows.push_back(tag);
    s.letGoLater.clear();
    std::size_t deleted = delete_lock_rows(s, rows, 0);
    if (!commit_lock_batch()) {
        // The deletions went with the batch, and so did the rows it wrote: a lock taken
        // inside it has no row of the session's left to delete (keep_held_lock_rows has
        // dropped any it had before).
        std::erase_if(rows, [&s](tag_t tag) { return s.batchRows.find(tag) != s.batchRows.end(); });
        deleted = 0;
    }
    // Tried once more, each statement a commit of its own that waits the busy time-out for
    // another process's lock.
    if (deleted < rows.size()) deleted = delete_lock_rows(s, rows, deleted);
    if (deleted < rows.size()) {
        // The work is committed and stays so: its call answers 0, for a failure would tell
        // the caller that nothing was kept, and a retry would do the work twice. The locks
        // whose rows stand are held until they go, at the session's next commit, its end,
        // or an explicit unlock.
        std::fprintf(stderr, "objstore: %zu locks of a commit are let go later: their rows cannot be deleted now\n",
                     rows.size() - deleted);
        for (std::size_t i = deleted; i < rows.size(); ++i) let_go_later(s, rows[i]);
    }
    delete_owed_rows();
}

void settle_locks_at_commit_outside_marks(Session& s) {
    // Nothing else waits for a commit outside marks: no lock is let go inside them.
    if (s.levels.empty() && !s.letGoLater.empty()) settle_locks_at_commit(s);
}

bool holds_lock(tag_t tag) {
    Session& s = session();
    return s.held.count(tag) && !s.releaseAtCommit.count(tag) && !s.letGoLater.count(tag);
}

bool lets_go_later(tag_t tag) { return session().letGoLater.count(tag) != 0; }

int anyone_holds_lock(tag_t tag, bool* held) {
    *held = false;
    // A call that only reads writes nothing, not even the rows owed: the next lock does.
    if (!reading_only()) delete_owed_rows();
    if (int o = new_object_here(tag); o >= 0) return *held = o == 1, 0;
    Holder h;
    if (unwritten_holder(tag, &h)) return *held = !session().releaseAtCommit.count(tag), 0;
    const int found = look_up_holder(tag, &h);
    if (found < 0) return store_failure("ask a lock");
    if (found == 0) return 0;
    // The session's own row: held, but for a lock let go inside the open marks, whose row
    // goes at their commit. One let go later is held until its row goes.
    if (h.session == session().token) return *held = !session().releaseAtCommit.count(tag), 0;
    *held = !process_gone(h, &world());
    return 0;
}

namespace {

// The last tag given out, from the counter and the stored objects; false when either
// cannot be read. A counter that cannot be read is no counter at 0: the tags handed out
// would be those of stored objects. (Each statement is handed back before the caller rolls
// back: a statement in use would keep the connection from being closed, should the
// rollback fail.)
bool read_tag_counter(sqlite3* l, std::int64_t* counter) {
    {
        Stmt q(l, "SELECT value FROM counter WHERE name='tag'");
        const int rc = q.step();
        if (rc == SQLITE_ROW) *counter = q.integer(0);
        else if (rc != SQLITE_DONE) return false;
    }
    // A world whose lock database was lost must still never reuse a tag.
    Stmt q(db(), "SELECT COALESCE(MAX(tag), 0) FROM object");
    if (q.step() != SQLITE_ROW) return false;
    if (q.integer(0) > *counter) *counter = q.integer(0);
    return true;
}

bool write_tag_counter(sqlite3* l, std::int64_t value) {
    {
        Stmt up(l, "INSERT OR REPLACE INTO counter(name, value) VALUES('tag', ?)");
        up.bind(1, value);
        if (!up.run()) return false;
    }
    return exec(l, "COMMIT");
}

}  // namespace

tag_t allocate_tag() {
    Session& s = session();
    if (s.nextTag != 0 && s.nextTag <= s.lastReservedTag) return s.nextTag++;
    delete_owed_rows();
    // A reserved block is committed at once, whatever becomes of the transaction it is
    // reserved in: the batch of lock rows goes first (nothing is lost by showing those
    // locks early).
    if (!commit_lock_batch()) return 0;
    sqlite3* l = lock_connection();
    if (!exec(l, "BEGIN IMMEDIATE")) return 0;
    // Transient tags of plain in-memory objects start at 0x80000000.
    std::int64_t counter = 0;
    if (!read_tag_counter(l, &counter) || counter + kTagBlock >= 0x80000000LL ||
        !write_tag_counter(l, counter + kTagBlock)) {
        (void)roll_back_transaction(l);
        return 0;
    }
    s.nextTag = static_cast<tag_t>(counter + 1);
    s.lastReservedTag = static_cast<tag_t>(counter + kTagBlock);
    return s.nextTag++;
}

}  // namespace platform::store

using namespace platform::store;

int POM_who_locked_instance(tag_t tag, char** user, date_s* date, char** host) {
    if (user) *user = nullptr;
    if (host) *host = nullptr;
    if (date) *date = date_s{};
    bool held = false;
    if (const int code = anyone_holds_lock(tag, &held)) return code;
    if (!held) return fail_code(platform::codes::kNoLockHolder);
    Holder h;
    if (new_object_here(tag) >= 0) {
        h.user = session().identity.userId;
        h.host = my_host();
        h.loginDate = session().loginTime;
    } else if (!unwritten_holder(tag, &h)) {
        const int found = look_up_holder(tag, &h);
        if (found < 0) return store_failure("ask a lock");
        if (found == 0) return fail_code(platform::codes::kNoLockHolder);
    }
    if (user) *user = SM_string_copy(h.user.c_str());
    if (host) *host = SM_string_copy(h.host.c_str());
    if (date) *date = platform::dates::from_seconds(static_cast<std::time_t>(h.loginDate));
    return 0;
}

int POM_ask_instance_lock(tag_t tag, int* locked) {
    if (!locked) return fail_code(platform::codes::kBadArgument);
    *locked = 0;
    bool held = false;
    if (const int code = anyone_holds_lock(tag, &held)) return code;
    *locked = held ? 1 : 0;
    return 0;
}
