// Running processes through the engine's exported functions, the way a site meets it:
// a template of N do tasks in a chain, each held on its completion by a rule of this
// program until the caller completes it; processes created one after another with one
// target and driven to completion task by task with EPM_trigger_action. The same on the
// review road: a review whose team of two reviewers (quorum 2) decides with
// EPM_set_decision. Both on the default file store (WAL, synchronous=FULL) and on the
// in-memory store, on an empty store and on one that already holds many completed
// processes.
//
// Beside each figure the run prints its floor, measured in the same program on the same
// file system: one fdatasync-ed SQLite commit per exported call that changes state, the
// least a durable engine pays. The store counts its SQL statements and commits (the
// object database's and the lock database's) while this program runs.
//
// WF_BENCH_STORED sets how many completed processes the larger stores hold (default
// 10000), WF_BENCH_PROCESSES scales how many processes are measured per figure
// (default 1: 30 at N=1, 10 at N=10, 3 at N=100, 10 reviews).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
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
        defineForm,             defineReleaseStatus,     defineEPMResourceList, defineEPMAssignmentList,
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

void start_engine(Store& s) {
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
    for (int n : {1, 10, 100}) s.templates.chain[n] = chain_template(n);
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

template <class Body>
Cost measure(Body&& body) {
    ERROR_store_clear();
    (void)control::store_counts(true);
    const Clock::time_point start = Clock::now();
    body();
    Cost cost;
    cost.seconds = seconds_since(start);
    cost.counts = control::store_counts(true);
    return cost;
}

struct ChainRun {
    Cost create;    // EPM_create_process
    Cost complete;  // the N EPM_trigger_action calls
};

ChainRun run_chain(Store& s, int n) {
    const tag_t target = make_target(s);
    ChainRun run;
    tag_t process = 0;
    run.create = measure([&] { process = create_process(s, s.templates.chain.at(n), target); });
    run.complete = measure([&] {
        for (const tag_t task : sub_tasks(process)) {
            g_releasing = task;
            ok(EPM_trigger_action(task, EPM_complete_action, ""), "EPM_trigger_action");
        }
        g_releasing = 0;
    });
    require_completed(process);
    return run;
}

struct ReviewRun {
    Cost create;
    Cost decide;  // the two EPM_set_decision calls
};

ReviewRun run_review(Store& s) {
    const tag_t target = make_target(s);
    ReviewRun run;
    tag_t process = 0;
    run.create = measure([&] { process = create_process(s, s.templates.review, target); });
    run.decide = measure([&] {
        const tag_t review = sub_tasks(process).at(0);
        tag_t perform = 0;
        ok(EPM_ask_sub_task(review, "perform-signoffs", &perform), "EPM_ask_sub_task");
        for (const char* reviewer : kReviewers)
            ok(EPM_set_decision(perform, s.members.at(reviewer), 'Y', "", true), "EPM_set_decision");
    });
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
    for (int n : {1, 10, 100}) (void)run_chain(*s, n);
    (void)run_review(*s);
    return *s;
}

int processes_for(int n) {
    const int scale = from_environment("WF_BENCH_PROCESSES", 1);
    return scale * (n <= 1 ? 30 : n <= 10 ? 10 : 3);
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
    for (auto _ : state) {
        const ChainRun run = run_chain(s, n);
        state.SetIterationTime(run.create.seconds + run.complete.seconds);
        total += run.create;
        total += run.complete;
        completions += run.complete;
    }
    const double iterations = static_cast<double>(state.iterations());
    report(state, total, iterations * (n + 1), iterations * n, "task");
    state.counters["stmts_per_completion"] = static_cast<double>(completions.counts.statements) / (iterations * n);
    state.counters["stmts_per_creation"] =
        static_cast<double>(total.counts.statements - completions.counts.statements) / iterations;
}

// One iteration is one review: created, then decided by both reviewers.
void BM_Review_Store(benchmark::State& state) {
    Store& s = store_of(static_cast<Mode>(state.range(0)), static_cast<int>(state.range(1)));
    Cost total, decisions;
    for (auto _ : state) {
        const ReviewRun run = run_review(s);
        state.SetIterationTime(run.create.seconds + run.decide.seconds);
        total += run.create;
        total += run.decide;
        decisions += run.decide;
    }
    const double iterations = static_cast<double>(state.iterations());
    report(state, total, iterations * 3, iterations * 2, "decision");
    state.counters["stmts_per_decision_call"] = static_cast<double>(decisions.counts.statements) / (iterations * 2);
    state.counters["ms_per_decision_call"] = decisions.seconds * 1000 / (iterations * 2);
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

// The same process as BM_Chain_Store, at its floor: N + 1 calls.
void BM_Chain_Floor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    Floor& f = floor_db();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int call = 0; call < n + 1; ++call) f.call();
        state.SetIterationTime(seconds_since(start));
    }
}

// A review at its floor: creation and two decisions.
void BM_Review_Floor(benchmark::State& state) {
    Floor& f = floor_db();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int call = 0; call < 3; ++call) f.call();
        state.SetIterationTime(seconds_since(start));
    }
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
        // The floor does not depend on the store; it is named after each figure it stands
        // beside.
        for (int size : {0, stored}) {
            for (int n : {1, 10, 100}) {
                benchmark::RegisterBenchmark("BM_Chain_Floor", BM_Chain_Floor)
                    ->ArgNames({"mode", "n", "stored"})
                    ->Args({mode, n, size})
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(processes_for(n));
            }
            benchmark::RegisterBenchmark("BM_Review_Floor", BM_Review_Floor)
                ->ArgNames({"mode", "stored"})
                ->Args({mode, size})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(processes_for(10));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    control::count_store_work(true);
    register_benchmarks();
    // The stores cannot be interleaved (see store_of): the benchmarks run in their order.
    std::vector<char*> args(argv, argv + argc);
    static char inOrder[] = "--benchmark_enable_random_interleaving=false";
    args.insert(args.begin() + 1, inOrder);
    return bench::run_benchmarks(static_cast<int>(args.size()), args.data());
}
