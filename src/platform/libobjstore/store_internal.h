#pragma once
// Services the parts of the persistence layer (and the login and access services built
// on it) share. Not for the engine, not for tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"
#include "platform/control/store.h"

struct sqlite3;

namespace platform::store {

// Called when the current session drops its caches (control API or logout).
void on_drop_session_caches(std::function<void()> hook);
// Called after a world was closed or opened (reset, open, reopen, close), before the
// new world is used: state kept per world must be forgotten.
void on_world_change(std::function<void()> hook);
// The process-wide state of a stand-in service that lives as long as one world: made at
// first use and started afresh at every world change. Never destroyed, like the worlds'
// other registries. `State` is the service's own type, one per service.
template <class State>
State& per_world_state() {
    static State& s = *new State;
    static const bool hooked = (on_world_change([] { per_world_state<State>() = State(); }), true);
    (void)hooked;
    return s;
}

// How a business type is named. The type service sits above the object layer, which
// names an object's type (POMObject::askTypeName) but must not depend on it: the type
// service installs its answer when the library is loaded. The namer gives false, with a
// code stored, when the tag is no type.
using TypeNamer = bool (*)(tag_t type, std::string* name);
void install_type_namer(TypeNamer namer);

// The class id of a name; case-insensitive when asked (named enquiries). 0 when unknown.
int class_id_of(const char* name, bool ignoreCase);
// The class and every class below it, in id order.
std::vector<int> class_and_descendants(int classId);
// ---- what process-wide caches compare ----
// Moves when another connection (another process) committed to the store, never for this
// process's own commits; as of the last transaction the store began, like the freshness of
// loaded objects. The one place that tells a cache of another process's change.
std::int64_t foreign_change_count();
// The stamp of a class's instances as this process knows them: it moves when an instance
// of the class (or of a class below it) is first saved or deleted here, comes back with
// a rollback past that change, and moves with another process's commit. A cache of what
// the instances hold may answer while the stamp it was filled under holds.
struct ExtentStamp {
    std::uint64_t changes = 0;
    std::int64_t foreign = -1;
    friend bool operator==(const ExtentStamp&, const ExtentStamp&) = default;
};
ExtentStamp extent_stamp(int classId);
// The same for the instances of every class.
ExtentStamp any_extent_stamp();

// Where the open transaction of the current session stands: an answer read at the same
// point reads the same, since nobody else commits before the transaction ends. No session
// in a transaction: session null.
struct TransactionPoint {
    const void* session = nullptr;
    std::uint64_t txn = 0, rollbacks = 0;  // txn: the process's number of the transaction
    std::int64_t changes = 0;              // rows this connection wrote so far
};
TransactionPoint transaction_point();
// The object, an instance of the class, was first saved or deleted.
void note_extent_change(int classId, tag_t tag);
// Where this process's record of objects first saved or deleted stands, for a cache of
// answers about single objects kept in transactions of one session: with no other
// process's commit since, it needs to forget only the objects that came or went after its
// mark, or went back.
struct ExtentMark {
    const void* session = nullptr;  // in a transaction of; null: outside one
    std::uint64_t clock = 0;
    std::int64_t foreign = -1;
};
ExtentMark extent_mark();
// A rollback took the stamp of every class's instances back from `before`: the objects
// whose coming or going it undid changed again.
void note_extent_rollback(std::uint64_t before);
// Calls `changed` with each object first saved or deleted since the mark, or whose first
// save or deletion a rollback undid since (perhaps more than once). False when that
// cannot be told: the mark or now is outside a transaction of the session, another
// process's commit came since, or the record of the changes since was let go; every
// answer kept under the mark is then to be forgotten.
bool extent_changes_since(const ExtentMark& mark, const std::function<void(tag_t)>& changed);
// An object of exactly this class was made or deleted.
void note_existence_change(int classId);
// Values of the attribute were written, on an object of any class.
void note_value_change(int attrId);
// When this process last made or deleted an object of one of the classes, or wrote values
// of one of the attributes (0: never). Within one transaction nobody else writes, so an
// answer that reads only those, read at the same stamp with no rollback since, still holds.
std::uint64_t content_stamp(const std::vector<int>& classIds, const std::vector<int>& attrIds);

// The application a class was declared under ("" when unknown).
std::string application_of_class(int classId);
// The application the session currently acts as ("" for none).
std::string active_application();

// Login identity of the current session (set by the login service).
const platform::control::LoginIdentity& login_identity();
void set_login_identity(const platform::control::LoginIdentity& identity);

// Stores kStoreFailure for a failed SQLite call and gives the code; the message names
// SQLite's last reason unless `what` holds the reason already.
// A failure because another connection held a lock past the busy time-out stores
// kStoreBusy instead, with the time-out.
int store_failure(const char* what, bool withReason = true);

// While it lives, the entry on top of the error stack when it was made (the cause of a
// failure) stays the answer: what the steps that clean up after the cause store meanwhile
// (a rollback that fails, the commit's own failure) goes beneath it when this goes.
class CauseStaysOnTop {
public:
    CauseStaysOnTop();
    ~CauseStaysOnTop();
    CauseStaysOnTop(const CauseStaysOnTop&) = delete;
    CauseStaysOnTop& operator=(const CauseStaysOnTop&) = delete;

private:
    int index_;
    int code_;
};

// A step that fails after the cause was stored (a lock another login holds, a save's own
// failure): its failure (as store_failure, without SQLite's reason, which belongs to the
// cause) is stored beneath the cause, whose code it gives.
int store_failure_beneath(const char* what);

// How long a connection waits for a lock that another process holds before its call fails
// with kStoreBusy, in milliseconds: WF_STORE_BUSY_TIMEOUT as "<n>" or "<n>ms"
// (milliseconds) or "<n>s" (seconds); unset, empty or unreadable: 10 seconds.
inline constexpr int kDefaultBusyTimeoutMs = 10000;
int busy_timeout_ms(const char* text);
int busy_timeout_ms();
// Makes the connection wait up to busy_timeout_ms() for a lock another connection holds.
void wait_while_busy_up_to_timeout(sqlite3* connection);
// Switches a file database to the write-ahead log, once for good by the first connection
// that gets to it: a connection that asks while another process switches the same new file
// waits for it, up to busy_timeout_ms(), as a write waits for the lock. False (nothing
// stored) when the switch cannot be made.
[[nodiscard]] bool use_write_ahead_log(sqlite3* connection);

// Writes what committed transactions still owe their files (a process that ended between
// a commit and its writes); called at the open of a world.
void write_left_file_appends();
// Syncs the files that commits wrote to and deletes their rows, in one transaction: after
// a commit once enough are kept, at the close of the store all of them.
struct World;
// The effect that writes a committed text to its file. Such effects queue their texts, so
// that the texts of one commit for one file go in one write: the commit writes the queue
// before any other effect runs and after the last.
bool is_file_write(const std::function<void()>& effect);
// Takes out of a commit's effects the writes of texts that the transaction gave up after
// owing them (forget_file_appends), and the marks of the giving up.
void drop_given_up_texts(std::vector<std::function<void()>>& effects);
void write_queued_file_appends();
enum class SettleWhen { kAfterCommit, kAtClose };
void settle_written_file_appends(World& w, SettleWhen when);
// After a wait for the world outside (OutsideWait), in the transaction begun again: the
// texts owed to files by the effects of the marks at depths [from, to) get their rows again,
// in order, each where its file or the rows due for it end now. 0 or the code (stored).
struct Session;
[[nodiscard]] int owe_texts_again(Session& s, std::size_t from, std::size_t to);

}  // namespace platform::store
