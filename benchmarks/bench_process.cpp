// Running processes through the engine's exported functions, the way a site meets it:
// a template of N do tasks in a chain, each held on its completion by a rule of this
// program until the caller completes it; processes created one after another with one
// target and driven to completion task by task with EPM_trigger_action. The same on the
// review road: a review whose team of two reviewers (quorum 2) decides with
// EPM_set_decision. Both on the default file store (WAL, synchronous=FULL) and on the
// in-memory store, on an empty store and on one that already holds many completed
// processes.
//
// Beside each figure the run gives its floor: one fdatasync-ed SQLite commit per exported
// call that changes state, the least a durable engine pays, in a file of its own on the
// same file system. The floor's commit is made right after each exported call, in the
// same loop, so that both meet the disk in the same state: on a shared machine the time
// of a sync swings twofold within seconds, and a floor measured before or after the
// store's run would compare two different moments. After the run each figure is printed
// beside its floor as a ratio of the totals and as the median of the processes' own
// ratios, which one stalled sync or log checkpoint does not move. The store counts its
// SQL statements and commits (the object database's and the lock database's) while this
// program runs.
//
// WF_BENCH_STORED sets how many completed processes the larger stores hold (default
// 10000), WF_BENCH_PROCESSES scales how many processes are measured per figure
// (default 1: 60 at N=1, 30 at N=10, 10 at N=100, 30 reviews).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

using bench::require;
using Clock = std::chrono::steady_clock;
namespace control = platform::control;

constexpr int kStageReleased = 2;
constexpr const char* kGroup = "eng";
constexpr const char* kRole = "designer";
constexpr const char* kOwner = "ann";
constexpr const char* kReviewers[] = {"bob", "cat"};

int from_environment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ok(int code, const char* what) {
    if (code == 0) return;
    std::fprintf(stderr, "benchmark: %s failed with %d\n", what, code);
    ERROR_store_print(stderr);
    std::exit(1);
}

// ---- the rule that holds each do task until the caller completes it ----

tag_t g_releasing = 0;

EPM_decision_e hold_until_released(EPM_rule_message_s message) {
    return message.task == g_releasing ? EPM_go : EPM_nogo;
}

// ---- one store: schema, organisation, templates ----

enum Mode { kFile = 0, kMemory = 1 };

struct Templates {
    std::map<int, tag_t> chain;  // by N
    tag_t review = 0;
};

struct Store {
    Mode mode = kFile;
    int stored = 0;
    bench::TempDir dir;
    std::string file;
    Templates templates;
    std::map<std::string, tag_t> members;
    int next = 0;  // numbers the processes and their targets
};

void declare_schema() {
    using Define = void (*)();
    const Define steps[] = {
        defineEPMTask,          defineEPMJob,            defineEPMTaskStatus,   defineCR_approver,
        defineCR_approver_role, defineCR_approver_group, defineCR_approver_rig, defineEPMInheritance,
        defineReleaseLevel,     defineResourcePool,      defineUserInBox,       defineEPMHandler,
        defineEPMBRHandler,     defineEPMBusinessRule,   defineEPMAction,       defineEPMTaskTemplate,
        defineEPMSignoffProfile, defineTaskInbox,        defineSignoff,         defineSignoffList,
        defineForm,             defineReleaseStatus,
#if WF_RELEASE9
        defineAliasList,  // the earlier release looks a reviewer's name up among the alias lists
#else
        defineEPMResourceList,  defineEPMAssignmentList,
#endif
        defineDistributionList,
    };
    for (const Define step : steps) step();
}

int class_id(const char* cls) {
    int id = 0;
    ok(POM_class_id_of_class(cls, &id), "POM_class_id_of_class");
    return id;
}

int attr_id(const char* attr, const char* cls) {
    int id = 0;
    ok(POM_attr_id_of_attr(attr, cls, &id), "POM_attr_id_of_attr");
    return id;
}

// The released base template that new process templates copy.
void seed_base_template() {
    tag_t base = 0;
    ok(POM_create_instance(class_id("EPMTaskTemplate"), &base), "base template");
    ok(POM_set_attr_string(1, &base, attr_id("template_name", "EPMTaskTemplate"), "Process"), "base name");
    ok(POM_set_attr_int(1, &base, attr_id("template_classification", "EPMTaskTemplate"), 0), "base class");
    ok(POM_set_attr_int(1, &base, attr_id("stage", "EPMTaskTemplate"), kStageReleased), "base stage");
    ok(POM_save_instances(1, &base, 0), "base save");
}

tag_t task_template(const char* name, tag_t parent, const char* taskType = nullptr) {
    tag_t made = 0;
    ok(EPM_create_task_template(name, "", parent, 0, 0, &made), "EPM_create_task_template");
    if (taskType != nullptr) ok(AOM_set_value_string(made, "task_type", taskType), "task_type");
    return made;
}

void follows(tag_t task, tag_t predecessor) {
    ok(EPM_add_predecessor_task_templates(task, 1, &predecessor, EPM_start_action), "predecessor");
}

void release(tag_t root) {
    ok(AOM_set_value_int(root, "template_stage", kStageReleased), "template_stage");
    ok(AOM_save(root), "AOM_save");
    ok(AOM_refresh(root, 0), "AOM_refresh");
}

tag_t chain_template(int n) {
    tag_t root = 0;
    const std::string name = "chain of " + std::to_string(n);
    ok(EPM_create_process_template(name.c_str(), "", &root), "EPM_create_process_template");
    tag_t previous = 0;
    for (int i = 0; i < n; ++i) {
        const tag_t step = task_template(("step " + std::to_string(i)).c_str(), root);
        tag_t ruleHandler = 0, rule = 0;
        ok(EPM_create_rule(step, EPM_complete_action, "bench-hold", 0, nullptr, &ruleHandler, &rule), "rule");
        if (previous != 0) follows(step, previous);
        previous = step;
    }
    release(root);
    return root;
}

tag_t review_template() {
    tag_t root = 0;
    ok(EPM_create_process_template("review", "", &root), "EPM_create_process_template");
    const tag_t review = task_template("review", root, "EPMReviewTask");
    const tag_t team = task_template("select-signoff-team", review, "EPMSelectSignoffTask");
    const tag_t perform = task_template("perform-signoffs", review, "EPMPerformSignoffTask");
    follows(perform, team);
    const char* settings[] = {kReviewers[0], kReviewers[1], "$AUTO_COMPLETE", "-quorum=2"};
    tag_t handler = 0;
    ok(EPM_create_action_handler(team, EPM_start_action, "adhoc-signoffs", 4, settings, &handler), "adhoc");
    release(root);
    return root;
}

void start_engine(Store& s, std::vector<int> chains = {1, 10, 100}) {
    control::set_client_update_enabled(false);
    platform::workspace::initialize_classes();
    declare_schema();
    ok(EPM_init_module(), "EPM_init_module");
    ok(EPM__init_classes(), "EPM__init_classes");
    const int registered = EPM_register_rule_handler("bench-hold", "holds a task until the benchmark completes it",
                                                     reinterpret_cast<const void*>(&hold_until_released));
    require(registered == 0 || registered == EPM_handler_already_registered, "rule handler");
    ERROR_store_clear();
    require(control::create_group(kGroup) != 0 && control::create_role(kRole) != 0, "organisation");
    for (const char* id : {kOwner, kReviewers[0], kReviewers[1]}) {
        require(control::create_user({.id = id}) != 0, "user");
        s.members[id] = control::add_member(id, kGroup, kRole, true);
        require(s.members[id] != 0, "member");
    }
    ok(control::log_in_as(kOwner, kGroup, kRole), "log_in_as");
    control::define_preference(control::kSiteLayer, "EPM_adhoc_signoffs", {"true"});
    seed_base_template();
    for (int n : chains) s.templates.chain[n] = chain_template(n);
    s.templates.review = review_template();
    ERROR_store_clear();
}

// ---- one process ----

tag_t make_target(Store& s) {
    tag_t item = 0;
    const std::string id = "T-" + std::to_string(s.next);
    ok(POM_create_instance(class_id("Item"), &item), "target");
    ok(POM_set_attr_string(1, &item, attr_id("object_name", "Item"), id.c_str()), "target name");
    ok(POM_set_attr_string(1, &item, attr_id("item_id", "Item"), id.c_str()), "target id");
    ok(POM_save_instances(1, &item, 0), "target save");
    return item;
}

tag_t create_process(Store& s, tag_t processTemplate, tag_t target) {
    const int type = EPM_target_attachment;
    tag_t process = 0;
    const std::string name = "process " + std::to_string(s.next++);
    ok(EPM_create_process(name.c_str(), "", processTemplate, 1, &target, &type, &process), "EPM_create_process");
    return process;
}

std::vector<tag_t> sub_tasks(tag_t process) {
    tag_t root = 0;
    ok(EPM_ask_root_task(process, &root), "EPM_ask_root_task");
    int n = 0;
    tag_t* tasks = nullptr;
    ok(EPM_ask_sub_tasks(root, &n, &tasks), "EPM_ask_sub_tasks");
    std::vector<tag_t> out(tasks, tasks + n);
    SM_free(tasks);
    return out;
}

void require_completed(tag_t process) {
    tag_t root = 0;
    int state = 0;
    ok(EPM_ask_root_task(process, &root), "EPM_ask_root_task");
    ok(EPM_ask_state(root, &state), "EPM_ask_state");
    require(state == EPM_completed, "a completed process");
}

// ---- the floor: one fdatasync-ed commit per exported call that changes state ----

struct Floor {
    bench::TempDir dir;
    std::unique_ptr<bench::Raw> db;
    std::int64_t next = 0;
    Floor() {
        db = std::make_unique<bench::Raw>(dir.file("floor.db"));
        db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
        db->exec("CREATE TABLE step(id INTEGER PRIMARY KEY, task INTEGER, state INTEGER, note TEXT)");
        // Measured as it runs for a long time: its log gone round once. A new log is
        // written at the end of the file, and a sync there waits for the file system to
        // commit the file's new size as well (twice the time on the disk this was first
        // measured on); after the first checkpoint SQLite writes the log again from its
        // start, in place. (The store's log has gone round in the setup of a full store,
        // and goes round during the measured calls of an empty one.) The commits that take
        // it round are not synced one by one: the checkpoint after them syncs the log.
        db->exec("PRAGMA synchronous=OFF");
        for (int i = 0; i < 1100; ++i) call();
        db->exec("PRAGMA synchronous=FULL");
        db->exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    // The least an exported call that changes state writes: one row, committed.
    void call() {
        db->run("BEGIN");
        db->run("INSERT INTO step(task, state, note) VALUES(?, ?, ?)", {next, std::int64_t{1}, std::string("done")});
        db->run("COMMIT");
        ++next;
    }
};

Floor& floor_db() {
    static Floor f;
    return f;
}

// What one measured part cost: time on the clock, statements and commits.
struct Cost {
    double seconds = 0;
    control::StoreCounts counts;
    Cost& operator+=(const Cost& other) {
        seconds += other.seconds;
        counts.statements += other.counts.statements;
        counts.commits += other.counts.commits;
        counts.lockStatements += other.counts.lockStatements;
        counts.lockCommits += other.counts.lockCommits;
        return *this;
    }
};

// Times a part of a process on the clock and counts its statements and commits. With a
// floor, each exported call that changes state (`call`) is followed by one commit of the
// floor, timed apart: what the part asks besides (the tasks to complete) counts to the
// call after it.
class Measured {
public:
    explicit Measured(Floor* floor) : floor_(floor) {
        ERROR_store_clear();
        (void)control::store_counts(true);
        start_ = Clock::now();
    }
    template <class Call>
    void call(Call&& body) {
        body();
        const Clock::time_point end = Clock::now();
        cost_.seconds += std::chrono::duration<double>(end - start_).count();
        if (floor_ != nullptr) {
            floor_->call();
            start_ = Clock::now();
            floorSeconds_ += std::chrono::duration<double>(start_ - end).count();
        } else {
            start_ = end;
        }
    }
    Cost done() {
        cost_.counts = control::store_counts(true);
        return cost_;
    }
    double floorSeconds() const { return floorSeconds_; }

private:
    Floor* floor_;
    Clock::time_point start_;
    Cost cost_;
    double floorSeconds_ = 0;
};

struct ChainRun {
    Cost create;    // EPM_create_process
    Cost complete;  // the N EPM_trigger_action calls
    double floorSeconds = 0;  // the floor's N + 1 commits beside them
};

ChainRun run_chain(Store& s, int n, Floor* floor = nullptr) {
    const tag_t target = make_target(s);
    ChainRun run;
    tag_t process = 0;
    Measured create(floor);
    create.call([&] { process = create_process(s, s.templates.chain.at(n), target); });
    run.create = create.done();
    Measured complete(floor);
    const std::vector<tag_t> tasks = sub_tasks(process);
    for (const tag_t task : tasks) {
        complete.call([&] {
            g_releasing = task;
            ok(EPM_trigger_action(task, EPM_complete_action, ""), "EPM_trigger_action");
        });
    }
    g_releasing = 0;
    run.complete = complete.done();
    run.floorSeconds = create.floorSeconds() + complete.floorSeconds();
    require_completed(process);
    return run;
}

struct ReviewRun {
    Cost create;
    Cost decide;  // the two EPM_set_decision calls
    double floorSeconds = 0;  // the floor's three commits beside them
};

ReviewRun run_review(Store& s, Floor* floor = nullptr) {
    const tag_t target = make_target(s);
    ReviewRun run;
    tag_t process = 0;
    Measured create(floor);
    create.call([&] { process = create_process(s, s.templates.review, target); });
    run.create = create.done();
    Measured decide(floor);
    const tag_t review = sub_tasks(process).at(0);
    tag_t perform = 0;
    ok(EPM_ask_sub_task(review, "perform-signoffs", &perform), "EPM_ask_sub_task");
    for (const char* reviewer : kReviewers)
        decide.call([&] { ok(EPM_set_decision(perform, s.members.at(reviewer), 'Y', "", true), "EPM_set_decision"); });
    run.decide = decide.done();
    run.floorSeconds = create.floorSeconds() + decide.floorSeconds();
    require_completed(process);
    return run;
}

// ---- stores ----

// Fills the store with `count` completed processes: one is run through the engine, and
// its rows are copied with fresh tags (references inside the process follow the copy),
// in one transaction. Every copy is a completed process of the same shape as the engine
// leaves one; what lies outside the process (template, owner) is shared, as it is among
// real processes.
void fill_with_completed(Store& s, int count) {
    if (count <= 0) return;
    sqlite3* db = platform::store::connection();
    auto scalar = [](sqlite3* on, const char* sql) {
        sqlite3_stmt* st = nullptr;
        require(sqlite3_prepare_v2(on, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        require(sqlite3_step(st) == SQLITE_ROW, sql);
        const std::int64_t v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    const std::int64_t first = scalar(db, "SELECT COALESCE(MAX(tag), 0) FROM object") + 1;
    (void)run_chain(s, 10);
    const std::int64_t last = scalar(db, "SELECT MAX(tag) FROM object");
    const std::int64_t reserved = scalar(platform::store::lock_connection(),
                                         "SELECT COALESCE(MAX(value), 0) FROM counter WHERE name = 'tag'");
    const std::int64_t span = last - first + 1;
    const std::int64_t base = std::max(reserved, last) + 1;
    require(base + span * count < 0x70000000LL, "room for the copies");
    auto run = [&](const char* sql, std::int64_t copy) {
        sqlite3_stmt* st = nullptr;
        require(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        sqlite3_bind_int64(st, 1, base + copy * span - first);
        sqlite3_bind_int64(st, 2, first);
        sqlite3_bind_int64(st, 3, last);
        if (sqlite3_bind_parameter_count(st) >= 4) sqlite3_bind_int64(st, 4, copy);
        require(sqlite3_step(st) == SQLITE_DONE, sql);
        sqlite3_finalize(st);
    };
    require(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (std::int64_t copy = 0; copy < count - 1; ++copy) {
        run("INSERT INTO object(tag, class_id, uid, version, state) SELECT tag + ?1, class_id,"
            " uid || '.' || ?4, version, state FROM object WHERE tag BETWEEN ?2 AND ?3",
            copy);
        run("INSERT INTO value(tag, attr_id, seq, is_null, ival, sval, tval, dval) SELECT tag + ?1, attr_id, seq,"
            " is_null, ival, sval, CASE WHEN tval BETWEEN ?2 AND ?3 THEN tval + ?1 ELSE tval END, dval"
            " FROM value WHERE tag BETWEEN ?2 AND ?3",
            copy);
    }
    require(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    // The tags of the copies are never handed out again.
    sqlite3_stmt* st = nullptr;
    require(sqlite3_prepare_v2(platform::store::lock_connection(),
                               "INSERT OR REPLACE INTO counter(name, value) VALUES('tag', ?)", -1, &st,
                               nullptr) == SQLITE_OK,
            "counter");
    sqlite3_bind_int64(st, 1, base + span * count);
    require(sqlite3_step(st) == SQLITE_DONE, "counter");
    sqlite3_finalize(st);
}

std::map<std::pair<int, int>, std::unique_ptr<Store>>& stores() {
    static std::map<std::pair<int, int>, std::unique_ptr<Store>> all;
    return all;
}

// The store of that mode and size, made when first asked for. Only one world is open at
// a time and an in-memory one is lost when another opens, so the benchmarks of one store
// run one after another and its store is made once.
Store& store_of(Mode mode, int stored) {
    std::unique_ptr<Store>& s = stores()[{mode, stored}];
    if (s) return *s;
    s = std::make_unique<Store>();
    s->mode = mode;
    s->stored = stored;
    s->file = s->dir.file("processes.db");
    if (mode == kFile) {
        ok(control::open_store(s->file.c_str()), "open_store");
    } else {
        control::reset_store();
    }
    start_engine(*s);
    const Clock::time_point start = Clock::now();
    fill_with_completed(*s, stored);
    if (stored > 0)
        std::fprintf(stderr, "store of %d completed processes (%s) made in %.1f s\n", stored,
                     mode == kFile ? "file" : "memory", seconds_since(start));
    // One unmeasured process of each kind, so that what a running host has ready
    // (prepared statements, enquiries, class lookups) is ready for the measured ones.
    // The floor's file is made and its statements prepared on the way.
    for (int n : {1, 10, 100}) (void)run_chain(*s, n, &floor_db());
    (void)run_review(*s, &floor_db());
    return *s;
}

int processes_for(int n) {
    const int scale = from_environment("WF_BENCH_PROCESSES", 1);
    return scale * (n <= 1 ? 60 : n <= 10 ? 30 : 10);
}

// Each figure beside its floor, by the benchmark's name: the store's and the floor's time
// of every process, in the order measured.
struct BesideFloor {
    std::vector<double> store, floor;
};

std::map<std::string, BesideFloor>& beside_floor() {
    static std::map<std::string, BesideFloor> all;
    return all;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The ratios of a figure to its floor: of the totals, and the median of the processes'.
struct Ratios {
    double ofTotals = 0, median = 0;
};

Ratios ratios_of(const BesideFloor& b) {
    double store = 0, floor = 0;
    std::vector<double> each;
    for (size_t i = 0; i < b.store.size(); ++i) {
        store += b.store[i];
        floor += b.floor[i];
        if (b.floor[i] > 0) each.push_back(b.store[i] / b.floor[i]);
    }
    return {floor > 0 ? store / floor : 0, median(each)};
}

void report_floor(benchmark::State& state, const BesideFloor& b, double calls) {
    double floor = 0;
    for (double seconds : b.floor) floor += seconds;
    const Ratios r = ratios_of(b);
    state.counters["floor_ms_per_call"] = floor * 1000 / calls;
    state.counters["x_floor"] = r.ofTotals;
    state.counters["x_floor_median"] = r.median;
}

void print_ratios() {
    for (const auto& [name, b] : beside_floor()) {
        const Ratios r = ratios_of(b);
        std::printf("ratio %-48s store / floor = %6.2f (median of %zu processes %6.2f)\n", name.c_str(), r.ofTotals,
                    b.store.size(), r.median);
    }
}

void report(benchmark::State& state, const Cost& total, double calls, double units, const char* unit) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters[std::string(unit) + "_per_s"] = units / total.seconds;
    state.counters["stmts_per_" + std::string(unit)] = static_cast<double>(total.counts.statements) / units;
    state.counters["lock_stmts_per_" + std::string(unit)] = static_cast<double>(total.counts.lockStatements) / units;
    state.counters["commits_per_call"] = static_cast<double>(total.counts.commits) / calls;
    state.counters["lock_commits_per_call"] = static_cast<double>(total.counts.lockCommits) / calls;
    state.counters["ms_per_process"] = total.seconds * 1000 / iterations;
}

// One iteration is one process: created, then its N tasks completed in turn.
void BM_Chain_Store(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    Store& s = store_of(static_cast<Mode>(state.range(0)), static_cast<int>(state.range(2)));
    Cost total, completions;
    BesideFloor& beside = beside_floor()["BM_Chain_Store/mode:" + std::to_string(state.range(0)) + "/n:" +
                                         std::to_string(n) + "/stored:" + std::to_string(state.range(2))];
    beside = {};
    for (auto _ : state) {
        const ChainRun run = run_chain(s, n, &floor_db());
        state.SetIterationTime(run.create.seconds + run.complete.seconds);
        beside.store.push_back(run.create.seconds + run.complete.seconds);
        beside.floor.push_back(run.floorSeconds);
        total += run.create;
        total += run.complete;
        completions += run.complete;
    }
    const double iterations = static_cast<double>(state.iterations());
    report(state, total, iterations * (n + 1), iterations * n, "task");
    report_floor(state, beside, iterations * (n + 1));
    state.counters["stmts_per_completion"] = static_cast<double>(completions.counts.statements) / (iterations * n);
    state.counters["stmts_per_creation"] =
        static_cast<double>(total.counts.statements - completions.counts.statements) / iterations;
}

// One iteration is one review: created, then decided by both reviewers.
void BM_Review_Store(benchmark::State& state) {
    Store& s = store_of(static_cast<Mode>(state.range(0)), static_cast<int>(state.range(1)));
    Cost total, decisions;
    BesideFloor& beside = beside_floor()["BM_Review_Store/mode:" + std::to_string(state.range(0)) +
                                         "/stored:" + std::to_string(state.range(1))];
    beside = {};
    for (auto _ : state) {
        const ReviewRun run = run_review(s, &floor_db());
        state.SetIterationTime(run.create.seconds + run.decide.seconds);
        beside.store.push_back(run.create.seconds + run.decide.seconds);
        beside.floor.push_back(run.floorSeconds);
        total += run.create;
        total += run.decide;
        decisions += run.decide;
    }
    const double iterations = static_cast<double>(state.iterations());
    report(state, total, iterations * 3, iterations * 2, "decision");
    report_floor(state, beside, iterations * 3);
    state.counters["stmts_per_decision_call"] = static_cast<double>(decisions.counts.statements) / (iterations * 2);
    state.counters["ms_per_decision_call"] = decisions.seconds * 1000 / (iterations * 2);
}

void register_benchmarks() {
    const int stored = from_environment("WF_BENCH_STORED", 10000);
    // Grouped by store: each is made once and left when the next one opens.
    for (int mode : {kFile, kMemory}) {
        for (int size : {0, stored}) {
            for (int n : {1, 10, 100}) {
                benchmark::RegisterBenchmark("BM_Chain_Store", BM_Chain_Store)
                    ->ArgNames({"mode", "n", "stored"})
                    ->Args({mode, n, size})
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(processes_for(n));
            }
            benchmark::RegisterBenchmark("BM_Review_Store", BM_Review_Store)
                ->ArgNames({"mode", "stored"})
                ->Args({mode, size})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(processes_for(10));
        }
    }
}

// ---- count mode: what one exported call costs, in counts that repeat exactly ----
//
// `bench_process --count` runs a fixed number of steps, N=10, on the in-memory store and
// on the file store, and prints per exported call: the heap allocations (operator new,
// and SQLite's own allocator), the SQL statements and SQLite virtual machine steps the
// store counts, and, when valgrind is on the PATH, the instructions, split by where they
// run. For those the program runs itself once more under callgrind, which collects only
// inside wf_counted_region and writes one profile per region; the store's counters are
// off in that run, so that the instructions are those of a store nobody measures.

constexpr int kCountN = 10;
constexpr int kCountProcesses = 5;  // 50 completions
constexpr int kCountReviews = 5;    // 10 decisions

std::uint64_t g_sqlite_allocations = 0;
sqlite3_mem_methods g_sqlite_memory{};

void* count_sqlite_malloc(int n) {
    ++g_sqlite_allocations;
    return g_sqlite_memory.xMalloc(n);
}
void* count_sqlite_realloc(void* p, int n) {
    ++g_sqlite_allocations;
    return g_sqlite_memory.xRealloc(p, n);
}

// Before SQLite's first use: its allocator, wrapped to count.
void count_sqlite_allocations() {
    require(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqlite_memory) == SQLITE_OK, "SQLite's allocator");
    sqlite3_mem_methods counting = g_sqlite_memory;
    counting.xMalloc = count_sqlite_malloc;
    counting.xRealloc = count_sqlite_realloc;
    require(sqlite3_config(SQLITE_CONFIG_MALLOC, &counting) == SQLITE_OK, "a counting allocator for SQLite");
}

}  // namespace

std::uint64_t g_cxx_allocations = 0;

// Every operator new of the program and the libraries it loads is counted here. The
// replacements take their memory from malloc and give it back with free, which the
// compiler, seeing only the free, would take for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++g_cxx_allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_cxx_allocations;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// The part of the run callgrind measures (--toggle-collect) and dumps after
// (--dump-after): kept out of line, neither cloned nor specialised for a body (callgrind
// knows it by its name), and not left by a jump to the body, so that its entry and its
// exit are seen.
extern "C" __attribute__((noipa)) void wf_counted_region(void (*body)(void*), void* context) {
    body(context);
    __asm__ volatile("" ::: "memory");
}

namespace {

struct Counted {
    const char* store = "";
    const char* call = "";
    long calls = 0;
    std::uint64_t cxxAllocations = 0;
    std::uint64_t sqliteAllocations = 0;
    control::StoreCounts counts;
};

// With WF_BENCH_SQL set, each counted region also prints the statements it ran on the
// object database, most frequent first. The store's own statement counts are then not
// kept (SQLite has one trace per connection).
std::map<std::string, long> g_traced;

int trace_statement(unsigned, void*, void*, void* x) {
    const char* sql = static_cast<const char*>(x);
    if (sql != nullptr && !(sql[0] == '-' && sql[1] == '-')) ++g_traced[sql];
    return 0;
}

void print_traced(const char* call, long calls) {
    std::vector<std::pair<long, std::string>> byCount;
    for (const auto& [sql, n] : g_traced) byCount.emplace_back(n, sql);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("-- %s: the statements of %ld calls\n", call, calls);
    for (const auto& [n, sql] : byCount) std::printf("%7.2f  %s\n", static_cast<double>(n) / calls, sql.c_str());
    g_traced.clear();
}

template <class Body>
Counted count_calls(const char* store, const char* call, long calls, Body&& body) {
    const bool trace = std::getenv("WF_BENCH_SQL") != nullptr;
    if (trace) {
        sqlite3_trace_v2(platform::store::connection(), SQLITE_TRACE_STMT, trace_statement, nullptr);
        for (int op : {SQLITE_DBSTATUS_LOOKASIDE_HIT, SQLITE_DBSTATUS_LOOKASIDE_MISS_FULL,
                       SQLITE_DBSTATUS_LOOKASIDE_MISS_SIZE}) {
            int current = 0, highest = 0;
            (void)sqlite3_db_status(platform::store::connection(), op, &current, &highest, 1);
        }
    }
    ERROR_store_clear();
    (void)control::store_counts(true);
    Counted c;
    c.store = store;
    c.call = call;
    c.calls = calls;
    const std::uint64_t cxx = g_cxx_allocations, sqlite = g_sqlite_allocations;
    wf_counted_region([](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); }, &body);
    c.cxxAllocations = g_cxx_allocations - cxx;
    c.sqliteAllocations = g_sqlite_allocations - sqlite;
    c.counts = control::store_counts(true);
    if (trace) {
        sqlite3_trace_v2(platform::store::connection(), 0, nullptr, nullptr);
        print_traced(call, calls);
        // How SQLite's small allocations fared: served from its lookaside memory, or
        // given to the allocator because the slots were all taken or too small.
        for (auto [what, op] : {std::pair{"lookaside hits", SQLITE_DBSTATUS_LOOKASIDE_HIT},
                                {"misses, all slots taken", SQLITE_DBSTATUS_LOOKASIDE_MISS_FULL},
                                {"misses, too large", SQLITE_DBSTATUS_LOOKASIDE_MISS_SIZE}}) {
            int current = 0, highest = 0;
            (void)sqlite3_db_status(platform::store::connection(), op, &current, &highest, 1);
            std::printf("%7.2f  %s\n", static_cast<double>(highest) / calls, what);
        }
    }
    return c;
}

// The three counted regions of one store, in this order: creations, completions,
// decisions.
void count_store(Mode mode, std::vector<Counted>& out) {
    Store& s = *(stores()[{mode, 0}] = std::make_unique<Store>());
    s.mode = mode;
    s.file = s.dir.file("processes.db");
    if (mode == kFile) ok(control::open_store(s.file.c_str()), "open_store");
    else control::reset_store();
    start_engine(s, {kCountN});
    (void)run_chain(s, kCountN);  // what a running host has ready is ready
    (void)run_review(s);
    const char* name = mode == kFile ? "file" : "memory";

    std::vector<tag_t> targets, processes(kCountProcesses);
    for (int i = 0; i < kCountProcesses; ++i) targets.push_back(make_target(s));
    out.push_back(count_calls(name, "EPM_create_process", kCountProcesses, [&] {
        for (int i = 0; i < kCountProcesses; ++i) processes[i] = create_process(s, s.templates.chain.at(kCountN), targets[i]);
    }));
    std::vector<tag_t> tasks;
    for (const tag_t process : processes)
        for (const tag_t task : sub_tasks(process)) tasks.push_back(task);
    require(tasks.size() == static_cast<size_t>(kCountN * kCountProcesses), "the tasks to complete");
    out.push_back(count_calls(name, "EPM_trigger_action (complete)", static_cast<long>(tasks.size()), [&] {
        for (const tag_t task : tasks) {
            g_releasing = task;
            ok(EPM_trigger_action(task, EPM_complete_action, ""), "EPM_trigger_action");
        }
        g_releasing = 0;
    }));
    for (const tag_t process : processes) require_completed(process);

    std::vector<tag_t> reviews, performs;
    for (int i = 0; i < kCountReviews; ++i) {
        reviews.push_back(create_process(s, s.templates.review, make_target(s)));
        tag_t perform = 0;
        ok(EPM_ask_sub_task(sub_tasks(reviews.back()).at(0), "perform-signoffs", &perform), "EPM_ask_sub_task");
        performs.push_back(perform);
    }
    out.push_back(count_calls(name, "EPM_set_decision", kCountReviews * 2, [&] {
        for (const tag_t perform : performs)
            for (const char* reviewer : kReviewers)
                ok(EPM_set_decision(perform, s.members.at(reviewer), 'Y', "", true), "EPM_set_decision");
    }));
    for (const tag_t process : reviews) require_completed(process);
}

std::vector<Counted> count_all() {
    std::vector<Counted> out;
    for (Mode mode : {kMemory, kFile}) count_store(mode, out);
    return out;
}

// Instructions of one profile, by where they ran: each function's own instructions
// (not those of what it calls) go to the object file it lies in.
struct Instructions {
    double total = 0, sqlite = 0, clib = 0, store = 0, engine = 0, other = 0;
    double stated = -1;  // the total the profile states itself
};

enum Where { kOther, kSqlite, kClib, kStoreLayer, kEngine };

Where where_of(const std::string& object) {
    const std::string file = object.substr(object.rfind('/') + 1);
    auto starts = [&](const char* prefix) { return file.rfind(prefix, 0) == 0; };
    if (starts("libsqlite3")) return kSqlite;
    if (starts("libc.so") || starts("libc-") || starts("libstdc++") || starts("libm.so") || starts("libgcc_s") ||
        starts("ld-linux"))
        return kClib;
    if (starts("libwfplatform")) return kStoreLayer;
    if (starts("libwfengine")) return kEngine;
    return kOther;
}

bool read_profile(const std::string& file, Instructions& out) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (!in) return false;
    std::map<std::string, Where> objects;  // by the number callgrind gives each name
    Where current = kOther;
    bool skipNext = false;  // the line after "calls=" is the cost of the call, not the caller's own
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, in)) > 0) {
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // An object file is named once, in its first "ob=" or "cob=" line (the two share
        // the numbers), and then called by its number alone.
        const bool called = text.rfind("cob=", 0) == 0;
        if (called || text.rfind("ob=", 0) == 0) {
            std::string spec = text.substr(called ? 4 : 3), id = spec, name;
            if (!spec.empty() && spec[0] == '(') {
                const size_t close = spec.find(')');
                id = spec.substr(0, close + 1);
                name = close + 1 < spec.size() ? spec.substr(close + 2) : "";
            } else {
                name = spec;
            }
            if (!name.empty()) objects[id] = where_of(name);
            if (!called) current = objects.count(id) ? objects[id] : kOther;
            continue;
        }
        if (text.rfind("totals:", 0) == 0 || text.rfind("summary:", 0) == 0) {
            out.stated = std::strtod(text.c_str() + text.find(':') + 1, nullptr);
            continue;
        }
        if (text.rfind("calls=", 0) == 0) {
            skipNext = true;
            continue;
        }
        if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' ||
                              text[0] == '-' || text[0] == '*'))
            continue;
        if (skipNext) {
            skipNext = false;
            continue;
        }
        const size_t space = text.find(' ');
        if (space == std::string::npos) continue;
        const double cost = std::strtod(text.c_str() + space + 1, nullptr);
        out.total += cost;
        switch (current) {
            case kSqlite: out.sqlite += cost; break;
            case kClib: out.clib += cost; break;
            case kStoreLayer: out.store += cost; break;
            case kEngine: out.engine += cost; break;
            case kOther: out.other += cost; break;
        }
    }
    std::free(line);
    std::fclose(in);
    // Own costs that do not add up to the stated total would mean the profile was misread.
    if (out.stated >= 0 && out.stated != out.total)
        std::fprintf(stderr, "benchmark: %s states %.0f instructions, read %.0f\n", file.c_str(), out.stated,
                     out.total);
    return true;
}

// Runs this program under callgrind in count mode; the profiles of its regions, in
// order, or none when valgrind cannot be run.
std::vector<Instructions> instructions_under_callgrind(size_t regions) {
#if defined(__SANITIZE_ADDRESS__)
    // A program built with AddressSanitizer cannot run under valgrind (make bench builds
    // without it).
    (void)regions;
    return {};
#endif
    bench::TempDir dir;
    const std::string out = dir.file("callgrind.out");
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return {};
    self.resize(static_cast<size_t>(length));
    std::vector<std::string> words = {"valgrind", "-q", "--tool=callgrind", "--collect-atstart=no",
                                      "--toggle-collect=wf_counted_region", "--dump-after=wf_counted_region",
                                      "--callgrind-out-file=" + out, self, "--count-child"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "valgrind", nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark: the run under callgrind failed\n");
        return {};
    }
    std::vector<Instructions> profiles;
    for (size_t part = 1; part <= regions; ++part) {
        Instructions found;
        if (!read_profile(out + "." + std::to_string(part), found)) return {};
        profiles.push_back(found);
    }
    return profiles;
}

int run_count_mode(bool child) {
    count_sqlite_allocations();
    control::count_store_work(!child);
    const std::vector<Counted> counted = count_all();
    if (child) return 0;
    const std::vector<Instructions> instructions = instructions_under_callgrind(counted.size());
    std::printf("count mode: N=%d, %d processes (%d completions), %d reviews (%d decisions); per exported call\n",
                kCountN, kCountProcesses, kCountN * kCountProcesses, kCountReviews, kCountReviews * 2);
    if (instructions.empty())
        std::printf("(no instructions: valgrind is not on the PATH, its run failed, or this build has a sanitizer;\n"
                    " `make bench` installs valgrind and builds without)\n");
    std::printf("%-7s %-30s %10s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "store", "call", "instr",
                "sqlite", "clib", "store", "engine", "other", "new", "sq_alloc", "stmts", "vm_steps", "lock_st",
                "commits");
    for (size_t i = 0; i < counted.size(); ++i) {
        const Counted& c = counted[i];
        const double calls = static_cast<double>(c.calls);
        Instructions in;
        if (i < instructions.size()) in = instructions[i];
        std::printf("%-7s %-30s %10.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.1f %8.1f %8.1f %8.1f %8.1f %8.2f\n", c.store,
                    c.call, in.total / calls, in.sqlite / calls, in.clib / calls, in.store / calls, in.engine / calls,
                    in.other / calls, static_cast<double>(c.cxxAllocations) / calls,
                    static_cast<double>(c.sqliteAllocations) / calls, static_cast<double>(c.counts.statements) / calls,
                    static_cast<double>(c.counts.vmSteps) / calls, static_cast<double>(c.counts.lockStatements) / calls,
                    static_cast<double>(c.counts.commits) / calls);
    }
    std::printf("(instr: instructions, total and own instructions of SQLite, the C and C++ libraries, the store\n"
                " layer, the engine, the rest; new: C++ allocations; sq_alloc: SQLite allocations and\n"
                " reallocations; stmts, vm_steps: the object database's; lock_st: the lock database's\n"
                " statements; commits: the object database's)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" || arg == "--count-child") {
            // The engine's files go to a folder of the run's own, as in the timed run.
            bench::TempDir files;
            if (std::getenv("ZELK_TMP_DIR") == nullptr) ::setenv("ZELK_TMP_DIR", files.path.c_str(), 1);
            return run_count_mode(arg == "--count-child");
        }
    }
    control::count_store_work(true);
    register_benchmarks();
    // The stores cannot be interleaved (see store_of): the benchmarks run in their order.
    std::vector<char*> args(argv, argv + argc);
    static char inOrder[] = "--benchmark_enable_random_interleaving=false";
    args.insert(args.begin() + 1, inOrder);
    const int code = bench::run_benchmarks(static_cast<int>(args.size()), args.data());
    print_ratios();
    return code;
}
