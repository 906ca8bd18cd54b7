// The check of a session's loaded copies, on a file store: a completion (a writer's
// transaction that locks, changes, saves and commits one object) and a call that may write
// (it reads, and its first write begins its transaction), each after another connection
// committed one object the session does not hold and the session's connection read the
// store ("_AfterAnotherCommit"), the call that may write also right after that commit, the
// connection not having read since ("_RightAfterAnotherCommit"), and the same call with
// nobody committing before it ("_Quiet"), with 10 to 50,000 objects loaded. The check reads what the other commit changed, so the first figure stays near
// the second whatever the number loaded. Beside the time each figure gives the statements
// of one call ("stmts"), counted by the control API's StatementCounter, and how many calls
// were run again as writers ("again"; 0 expected). A last figure gives a completion with
// 50,000 loaded after another connection changed 1, 100 or 1,000 of them.

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/control/control.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"

namespace {

using bench::require;
namespace control = platform::control;

constexpr int kMostLoaded = 50000;

struct Loaded {
    int cls = 0, count = 0;
    std::string file;
    std::vector<tag_t> loadable;  // kMostLoaded objects, the first n loaded for a figure
    tag_t target = 0;             // what each call changes
    tag_t elsewhere = 0;          // what the other connection changes; never loaded
};

bench::TempDir& dir() {
    static bench::TempDir d;
    return d;
}

tag_t created(const Loaded& w, int count) {
    tag_t t = 0;
    require(POM_create_instance(w.cls, &t) == 0, "create");
    require(POM_set_attr_int(1, &t, w.count, count) == 0, "set count");
    require(POM_save_instances(1, &t, 0) == 0, "save");
    return t;
}

// The store, made once: its objects created in one markpoint.
Loaded& loaded_world() {
    static Loaded w;
    if (!w.loadable.empty()) return w;
    w.file = dir().file("loaded.db");
    bench::remove_db(w.file);
    require(control::open_store(w.file.c_str()) == 0, "open store");
    POMClass* c = definePOMClass("BenchLoaded", "POM_application_object", 0, "BENCH");
    require(c != nullptr && definePOMInteger("count", c, 0) && savePOMClass(c).ok(), "schema");
    require(POM_class_id_of_class("BenchLoaded", &w.cls) == 0, "class id");
    require(POM_attr_id_of_attr("count", "BenchLoaded", &w.count) == 0, "count id");
    int mark = 0;
    require(POM_place_markpoint(&mark) == 0, "markpoint");
    for (int i = 0; i < kMostLoaded; ++i) w.loadable.push_back(created(w, i));
    w.target = created(w, 0);
    w.elsewhere = created(w, 0);
    require(POM_forget_markpoint(mark) == 0, "commit");
    return w;
}

void another_commits(const Loaded& w, bench::Raw& other, bool look = true);

// The session holds the first n objects and the target loaded, nothing else, and has
// checked them once after another connection's commit, as a session that has run for a
// while has: it knows where the store's log of changed objects stands.
void hold_loaded(Loaded& w, int n, bench::Raw& other) {
    require(POM_unload_instances(static_cast<int>(w.loadable.size()), w.loadable.data()) == 0, "unload");
    require(POM_unload_instances(1, &w.elsewhere) == 0, "unload");
    std::vector<tag_t> tags(w.loadable.begin(), w.loadable.begin() + n);
    tags.push_back(w.target);
    int loaded = 0;
    tag_t* ok = nullptr;
    require(POM_load_instances_possible(static_cast<int>(tags.size()), tags.data(), &loaded, &ok) == 0 &&
                loaded == static_cast<int>(tags.size()),
            "load");
    POM_free(ok);
    another_commits(w, other);
    int mark = 0;
    require(POM_place_markpoint(&mark) == 0, "markpoint");
    require(POM_forget_markpoint(mark) == 0, "commit");
}

// Another connection moves the version rows of the objects in the range, as a save does,
// which the store logs itself, and commits.
void another_saves(bench::Raw& other, tag_t first, tag_t last) {
    other.exec("UPDATE value SET is_null = is_null + 1 WHERE attr_id = 0 AND seq = 0 AND tag BETWEEN " +
               std::to_string(first) + " AND " + std::to_string(last));
}

// Another connection saves the object elsewhere and commits; the session's connection then
// reads the store, as a call before the measured one would, unless `look` is false.
void another_commits(const Loaded& w, bench::Raw& other, bool look) {
    another_saves(other, w.elsewhere, w.elsewhere);
    if (!look) return;
    bool exists = false;
    require(POM_instance_exists(w.elsewhere, &exists) == 0 && exists, "look at the store");
}

// Another connection saves the first n loaded objects in one commit.
void another_changes_loaded(const Loaded& w, bench::Raw& other, int n) {
    another_saves(other, w.loadable.front(), w.loadable[static_cast<std::size_t>(n) - 1]);
    bool exists = false;
    require(POM_instance_exists(w.elsewhere, &exists) == 0 && exists, "look at the store");
}

// The target locked, given a new count and saved, its lock let go at the commit.
bool change_target(const Loaded& w, int value) {
    tag_t t = w.target;
    return POM_refresh_instances(1, &t, w.cls, 1) == 0 && POM_set_attr_int(1, &t, w.count, value) == 0 &&
           POM_save_instances(1, &t, 0) == 0;
}

void completion(const Loaded& w, int value) {
    int mark = 0;
    require(POM_place_action_frame_markpoint(&mark) == 0, "markpoint");
    require(change_target(w, value), "change");
    require(POM_forget_markpoint(mark) == 0, "commit");
}

// Reads the target's count and writes it back plus one: its first write begins the
// transaction. True when it had to run again as a writer.
bool may_write_call(const Loaded& w) {
    {
        const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
        int mark = 0;
        require(POM_place_frame_markpoint(&mark) == 0, "markpoint");
        int count = 0;
        require(POM_ask_attr_int(w.target, w.count, &count) == 0, "read");
        if (change_target(w, count + 1)) {
            require(POM_forget_markpoint(mark) == 0, "commit");
            return false;
        }
        require(reading.cameToWrite(), "a refused write");
        bool changed = false;
        require(POM_roll_to_markpoint(mark, &changed) == 0, "rollback");
    }
    completion(w, 0);
    return true;
}

// Whether another connection commits before each call, and whether the session's connection
// reads the store between that commit and the call.
enum class Before { kNobodyCommits, kAnotherCommits, kAnotherCommitsUnseen };

void measure(benchmark::State& state, Before before, bool mayWrite) {
    Loaded& w = loaded_world();
    bench::Raw other(w.file);
    hold_loaded(w, static_cast<int>(state.range(0)), other);
    long statements = 0, again = 0;
    int value = 0;
    for (auto _ : state) {
        if (before != Before::kNobodyCommits) {
            state.PauseTiming();
            another_commits(w, other, before == Before::kAnotherCommits);
            state.ResumeTiming();
        }
        const control::StatementCounter counter;
        if (mayWrite) again += may_write_call(w) ? 1 : 0;
        else completion(w, ++value);
        statements += counter.count();
    }
    state.counters["stmts"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kAvgIterations);
    state.counters["again"] = benchmark::Counter(static_cast<double>(again), benchmark::Counter::kAvgIterations);
}

// A completion with 50,000 objects loaded after another connection changed n of them: the
// check reads those n again, and no other.
void BM_Completion_AfterAnotherChangedLoaded(benchmark::State& state) {
    Loaded& w = loaded_world();
    bench::Raw other(w.file);
    hold_loaded(w, kMostLoaded, other);
    const int changed = static_cast<int>(state.range(0));
    long statements = 0;
    int value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        another_changes_loaded(w, other, changed);
        state.ResumeTiming();
        const control::StatementCounter counter;
        completion(w, ++value);
        statements += counter.count();
    }
    state.counters["stmts"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kAvgIterations);
}

void BM_Completion_AfterAnotherCommit(benchmark::State& state) { measure(state, Before::kAnotherCommits, false); }
void BM_Completion_Quiet(benchmark::State& state) { measure(state, Before::kNobodyCommits, false); }
void BM_MayWriteCall_AfterAnotherCommit(benchmark::State& state) { measure(state, Before::kAnotherCommits, true); }
void BM_MayWriteCall_RightAfterAnotherCommit(benchmark::State& state) {
    measure(state, Before::kAnotherCommitsUnseen, true);
}
void BM_MayWriteCall_Quiet(benchmark::State& state) { measure(state, Before::kNobodyCommits, true); }

#define WF_BENCH(fn)                                                                                       \
    BENCHMARK(fn)->ArgName("loaded")->Arg(10)->Arg(1000)->Arg(10000)->Arg(kMostLoaded)->Unit(benchmark::kMicrosecond) \
        ->Iterations(30)->Repetitions(5)->ReportAggregatesOnly()
WF_BENCH(BM_Completion_AfterAnotherCommit);
WF_BENCH(BM_Completion_Quiet);
WF_BENCH(BM_MayWriteCall_AfterAnotherCommit);
WF_BENCH(BM_MayWriteCall_RightAfterAnotherCommit);
WF_BENCH(BM_MayWriteCall_Quiet);
BENCHMARK(BM_Completion_AfterAnotherChangedLoaded)
    ->ArgName("changed")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
