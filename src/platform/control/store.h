#pragma once
// Control API (store): for tests and fixtures only, never for the engine.
//
// A world is one database: ":memory:" by default, or a file. Next to a file world lies
// its lock database "<file>-locks", shared by every process that opens the file. Each
// world has login sessions (one at start, number 1); a session owns its loaded objects,
// markpoints, locks, identity and environment items. More sessions in one process stand
// for other logins (lock conflicts); only the current one is acted on.

#include <functional>
#include <string>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// Closes the current world and opens a fresh in-memory one with the suite classes
// declared and one session (user "tester").
void reset_store();
// Closes the current world and opens (or creates) a file world; the suite classes are
// declared when the file is new. 0 or a code: kStoreCannotOpen (stored with the path and
// the reason) when the file cannot be opened, or the store's failure met while the suite
// schema was completed (kStoreCannotOpen stored after it); after either the world names
// that path and refuses every operation with kStoreCannotOpen until another world is opened.
[[nodiscard]] int open_store(const char* path);
// Ends every session (their locks are released) and closes the world; loaded objects
// are freed. The next use opens the default world.
void close_store();
// Closes the file world and opens the same file again, as a new process would.
[[nodiscard]] int reopen_store();
// ":memory:" or the file of the open world.
std::string store_path();
// WF_STORE when set, else wfstore.db under $ZELK_TMP_DIR, $TMPDIR or /tmp.
std::string default_store_path();

// This process opens and writes a store as a program built before the store's log of
// changed objects does (for tests of an upgrade, such a program and this one sharing a
// file): it leaves the log's part of the schema as it finds it, and an object's first save
// writes no version row; what it commits is logged only by the triggers the file holds.
// Off by default; it lasts until switched off, for the worlds opened meanwhile.
void open_as_before_change_log(bool on);

// Starts another login session in this process and makes it current; gives its number,
// or 0 while the current session has markpoints open.
int start_session(const char* userId);
// False for an unknown session, or while the current one has markpoints open.
[[nodiscard]] bool switch_session(int session);
int current_session();
// Ends a session other than the current one: its locks are released, its objects freed.
[[nodiscard]] bool end_session(int session);

// Drops what the current session caches for itself (kept enquiries register here).
void drop_session_caches();

// What the store asked of SQLite since counting was switched on or last read with reset:
// statements started, the virtual machine steps they took, and write transactions
// committed, on the object database and on its lock database. For benchmarks: off by
// default, and then it costs nothing; on, it follows every world opened until switched
// off.
struct StoreCounts {
    long statements = 0;
    long commits = 0;
    long lockStatements = 0;
    long lockCommits = 0;
    long vmSteps = 0;
    long lockVmSteps = 0;
};
void count_store_work(bool on);
StoreCounts store_counts(bool reset = false);

// The statements the store runs on both its databases while the counter lives, for a
// test that shows a lookup answers from memory and for the benchmarks' figures. It
// switches the counting above on and, when it ends, back to what it was.
class StatementCounter {
public:
    StatementCounter();
    ~StatementCounter();
    StatementCounter(const StatementCounter&) = delete;
    StatementCounter& operator=(const StatementCounter&) = delete;

    // Statements started since the counter was made or last cleared.
    long count() const;
    void clear();

private:
    long started() const;

    bool wasOn_;
    long base_ = 0;
};

// The syncs a file store's databases had the disk do (each a file put on disk, as a
// commit of a durable store does), counted since the process started: a test reads the
// count before and after a commit.
long store_syncs();
// A test's pause at the store's next wait for another connection's lock: `act` runs once,
// when a connection of a file store first sleeps in such a wait (within its busy
// time-out), before it sleeps; it may let the other connection go there. An empty `act`
// disarms.
void at_store_busy_wait(std::function<void()> act);

// The busy time-out, in milliseconds, that a text of WF_STORE_BUSY_TIMEOUT gives (null:
// unset): how long a write waits for another process's write lock before "store busy".
int busy_timeout_for(const char* text);

// The login identity of the current session, until the login service sets it.
struct LoginIdentity {
    std::string userId = "tester";
    std::string userName = "tester";
    tag_t user = 0;
    std::string groupName = "";
    tag_t group = 0;
    tag_t member = 0;
    bool systemAdministrator = false;
};
void set_login(const LoginIdentity& identity);
void set_current_user(const char* userId);
// Passwords checked by POM_check_password; an empty text is a valid password.
void set_password(const char* userId, const char* password);
// Applications that POM_register_application accepts.
void set_application_password(const char* application, const char* password);
void set_site_id(int siteId);
// Makes the object one of another site (false) or of this site again (true); every
// object of a new world is owned here. POMObject::isLocal answers it.
void set_object_local(tag_t object, bool local);

// A test's pause at a chosen store call: `act` runs once, at the `nth` call (1 = the next)
// of `operation` from now (the operations the fault switches name: "markpoint", "load",
// "lock", "save", "refresh", ...), before that call does anything; it may wait for
// another process there. An empty `act` or nth < 1 disarms. reset_store disarms too.
void at_store_call(const char* operation, int nth, std::function<void()> act);

// The file that reset_store opens afresh (its old content, lock database and log
// removed) instead of a new in-memory world; empty for the in-memory world again. For
// tests of several processes on one store.
void reset_store_to_file(const std::string& path);

}  // namespace platform::control
