/*
 * Drives the object store's world from tests: opening, closing and resetting it, moving between
 * its sessions, and counting or pausing what it does. Many functions only forward to
 * platform::store; the session functions work on world(), whose current pointer names the one
 * session acted on. Two function-local statics live apart from any world: the file that
 * reset_store opens and the single armed pause. A pause goes from at_store_call to the call
 * observer, which counts matching calls and runs the act once.
 */
#include "platform/control/store.h"

#include <cstdio>
#include <utility>

#include "platform/codes.h"
#include "platform/control/enquiry_plans.h"
#include "platform/libobjstore/enquiry_sql.h"
#include "platform/libobjstore/wal_writes.h"
#include "platform/libobjstore/world.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libsysbase/faults.h"

namespace platform::control {

using platform::store::world;

namespace {
std::string& reset_file() {
    static std::string path;
    return path;
}
// One armed pause: remaining counts down the calls of operation still to come, and 0 means that
// nothing is armed.
struct StoreCallPause {
    std::string operation;
    int remaining = 0;
    std::function<void()> act;
};
StoreCallPause& store_call_pause() {
    static StoreCallPause pause;
    return pause;
}
// Drops a pause not yet reached, and the observer with it: a set observer keeps every
// service on its watched road.
void clear_store_call_pause() {
    StoreCallPause& pause = store_call_pause();
    if (!pause.operation.empty()) platform::faults::set_call_observer(nullptr);
    pause = StoreCallPause{};
}
void observe_store_call(const char* operation) {
    StoreCallPause& pause = store_call_pause();
    // The tests run left to right, so only calls of the awaited operation are counted. With nth 2
    // the first match takes remaining from 2 to 1 and returns; the second takes it to 0 and goes
    // on to the act.
    if (pause.remaining <= 0 || pause.operation != operation || --pause.remaining > 0) return;
    // Once: what the act does with the store is not paused again.
    std::function<void()> act = std::move(pause.act);
    // Clearing comes after the move, as it would otherwise destroy the act, and before the call,
    // so that an act which arms a new pause does not have it wiped afterwards.
    clear_store_call_pause();
    act();
}
}  // namespace

void reset_store() {
    clear_store_call_pause();
    const std::string& file = reset_file();
    if (!file.empty()) {
        // The world is closed before its files are removed, so that the databases are not deleted
        // while still open here.
        close_store();
        // The empty suffix is the database itself; the others are its lock database and the side
        // files SQLite may leave beside either. Some will usually not exist, so the results of the
        // removals are ignored.
        for (const char* suffix : {"", "-locks", "-wal", "-shm", "-locks-wal", "-locks-shm", "-journal"})
            (void)std::remove((file + suffix).c_str());
    }
    if (platform::store::open_world(file.empty() ? ":memory:" : file.c_str()) != 0) std::abort();
}

int open_store(const char* path) {
    if (!path || !*path) return platform::store::fail_code(codes::kBadArgument);
    const int opened = platform::store::open_world(path);
    if (opened == 0) return 0;
    // The world that stays open names the path and refuses everything; a failure of the
    // store met while the world was completed stands first.
    const int refused = platform::store::current_world_or_null() ? platform::store::refused_world()
                                                                 : platform::store::fail_code(codes::kStoreCannotOpen);
    // By now the refusal has been asked for whatever the first code was, so it is recorded even
    // when another code is returned.
    return opened == codes::kStoreCannotOpen ? refused : opened;
}

void open_as_before_change_log(bool on) { platform::store::complete_change_log_at_open(!on); }

void close_store() {
    platform::store::close_world();
    platform::store::run_world_change_hooks();
}

int reopen_store() {
    // The path is copied because open_store replaces the world that holds it.
    std::string path = world().path;
    // An in-memory world has no file from which its content could come back.
    if (path == ":memory:") return platform::store::fail_code(codes::kBadArgument);
    return open_store(path.c_str());
}

std::string store_path() { return world().path; }

std::string default_store_path() {
    if (const char* p = ZELK_getenv("WF_STORE"); p && *p) return p;
    return platform::tempfile::dir() + "/wfstore.db";
}

int start_session(const char* userId) {
    // Sessions share the database connection: one with marks open owns its transaction.
    if (!world().current->levels.empty()) return 0;
    return platform::store::new_session(world(), userId).number;
}

// Gives true without further work when the session is already current; an unknown number leaves
// the current one in place.
bool switch_session(int number) {
    auto& w = world();
    if (!w.current->levels.empty()) return false;
    for (auto& s : w.sessions)
        if (s->number == number) {
            if (w.current != s.get()) platform::store::note_object_released();
            w.current = s.get();
            return true;
        }
    return false;
}

int current_session() { return world().current->number; }

bool end_session(int number) {
    auto& w = world();
    // Erasing the current session would leave w.current pointing at a freed object.
    if (w.current->number == number) return false;
    for (auto it = w.sessions.begin(); it != w.sessions.end(); ++it) {
        if ((*it)->number != number) continue;
        // The store ends the session while its object still exists; only then does erase free it.
        // The loop is left at once because erase invalidates the iterator.
        platform::store::end_session(**it);
        w.sessions.erase(it);
        return true;
    }
    return false;
}

void drop_session_caches() { platform::store::drop_caches(); }

void count_store_work(bool on) { platform::store::set_work_counting(on); }
StoreCounts store_counts(bool reset) { return platform::store::work_counts(reset); }

// The earlier switch position is saved before counting is turned on, so a counter made inside
// another one's lifetime leaves counting on when it ends.
StatementCounter::StatementCounter() : wasOn_(platform::store::work_counting_on()) {
    platform::store::set_work_counting(true);
    base_ = started();
}
StatementCounter::~StatementCounter() { platform::store::set_work_counting(wasOn_); }
long StatementCounter::started() const {
    // Read without reset, so that counters alive at the same time do not disturb each other's
    // base. A store_counts(true) during a counter's life does: with base 40 and 3 statements since
    // the reset, count() gives -37.
    const StoreCounts counts = platform::store::work_counts(false);
    return counts.statements + counts.lockStatements;
}
long StatementCounter::count() const { return started() - base_; }
void StatementCounter::clear() { base_ = started(); }

long store_syncs() { return platform::store::synced_files(); }
void at_store_busy_wait(std::function<void()> act) { platform::store::at_next_busy_sleep(std::move(act)); }

void record_enquiry_plans(bool on) { platform::store::enquiry::record_plans(on); }
const std::vector<EnquiryPlan>& enquiry_plans() { return platform::store::enquiry::recorded_plans(); }
bool plan_reads_all(const std::vector<std::string>& steps) { return platform::store::enquiry::reads_all(steps); }

void set_login(const LoginIdentity& identity) { platform::store::set_login_identity(identity); }
// Changes only the two names, both to the same text; the user, group and member tags and the
// administrator flag keep their values. A null id becomes the empty text.
void set_current_user(const char* userId) {
    auto& id = platform::store::session().identity;
    id.userId = userId ? userId : "";
    id.userName = id.userId;
}

void at_store_call(const char* operation, int nth, std::function<void()> act) {
    // Any earlier pause goes first, so there is at most one, and a call with arguments that arm
    // nothing still disarms.
    clear_store_call_pause();
    if (operation == nullptr || nth < 1 || !act) return;
    StoreCallPause& pause = store_call_pause();
    pause.operation = operation;
    pause.remaining = nth;
    pause.act = std::move(act);
    platform::faults::set_call_observer(&observe_store_call);
}

// Only notes the path; the open world is untouched until the next reset_store.
void reset_store_to_file(const std::string& path) { reset_file() = path; }

}  // namespace platform::control
