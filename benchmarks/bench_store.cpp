// Object store on a file in WAL mode: creating and saving objects, in one markpoint or
// each committed on its own, and loading them by tag, one call at a time or all in one
// call. Each "_Store" figure has a "_Floor" beside it: a raw SQLite program writing or
// reading exactly the rows the store keeps, with statements prepared once.

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"

namespace {

using bench::require;

constexpr int kMany = 10000;
constexpr int kCommitted = 1000;

struct Ids {
    int cls = 0, name = 0, count = 0;
};

bench::TempDir& dir() {
    static bench::TempDir d;
    return d;
}

// Opens `file` as the store (a new one when `fresh`) with the benchmark's class.
Ids open_world(const std::string& file, bool fresh) {
    if (fresh) bench::remove_db(file);
    require(platform::control::open_store(file.c_str()) == 0, "open store");
    if (!classDefined("BenchItem")) {
        POMClass* c = definePOMClass("BenchItem", "POM_application_object", 0, "BENCH");
        require(c != nullptr, "class");
        require(definePOMString("name", c, 32, 0) && definePOMInteger("count", c, 0) && savePOMClass(c).ok(),
                "schema");
    }
    Ids ids;
    require(POM_class_id_of_class("BenchItem", &ids.cls) == 0, "class id");
    require(POM_attr_id_of_attr("name", "BenchItem", &ids.name) == 0, "name id");
    require(POM_attr_id_of_attr("count", "BenchItem", &ids.count) == 0, "count id");
    return ids;
}

// Creates, fills and saves n objects, letting go of each; in one markpoint or each
// committed by its own save.
std::vector<tag_t> create_saved(const Ids& ids, int n, bool oneMark) {
    std::vector<tag_t> tags(n);
    int mark = 0;
    if (oneMark) require(POM_place_markpoint(&mark) == 0, "markpoint");
    for (int i = 0; i < n; ++i) {
        require(POM_create_instance(ids.cls, &tags[i]) == 0, "create");
        std::string name = "item " + std::to_string(i);
        require(POM_set_attr_string(1, &tags[i], ids.name, name.c_str()) == 0, "set name");
        require(POM_set_attr_int(1, &tags[i], ids.count, i) == 0, "set count");
        require(POM_save_instances(1, &tags[i], 0) == 0, "save");
    }
    if (oneMark) require(POM_forget_markpoint(mark) == 0, "forget");
    return tags;
}

// ---- creating ----

void create_store(benchmark::State& state, int n, bool oneMark) {
    const std::string file = dir().file("create.db");
    for (auto _ : state) {
        state.PauseTiming();
        Ids ids = open_world(file, true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(create_saved(ids, n, oneMark));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The rows one store run leaves, written again by the floor.
void create_floor(benchmark::State& state, int n, bool oneMark) {
    const std::string file = dir().file("create.db");
    Ids ids = open_world(file, true);
    std::vector<tag_t> tags = create_saved(ids, n, oneMark);
    platform::control::close_store();
    const bench::FinalRows rows = bench::final_rows(file, tags.front(), tags.back());
    require(static_cast<int>(rows.objects.size()) == n, "final rows");
    const std::string floorFile = dir().file("floor.db");
    for (auto _ : state) {
        state.PauseTiming();
        bench::remove_db(floorFile);
        {
            bench::Raw floor(floorFile);
            bench::make_floor(floor, rows);
            state.ResumeTiming();
            bench::write_floor(floor, rows, !oneMark);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_CreateSaveInOneMarkpoint_Store(benchmark::State& state) { create_store(state, kMany, true); }
void BM_CreateSaveInOneMarkpoint_Floor(benchmark::State& state) { create_floor(state, kMany, true); }
void BM_CreateSaveEachCommitted_Store(benchmark::State& state) { create_store(state, kCommitted, false); }
void BM_CreateSaveEachCommitted_Floor(benchmark::State& state) { create_floor(state, kCommitted, false); }

// ---- loading ----

// A store file holding kMany saved objects, and a floor file with the same rows.
struct LoadWorld {
    std::string file, floorFile;
    std::vector<tag_t> tags;
};

const LoadWorld& load_world() {
    static LoadWorld w;
    if (w.tags.empty()) {
        w.file = dir().file("load.db");
        w.floorFile = dir().file("load-floor.db");
        Ids ids = open_world(w.file, true);
        w.tags = create_saved(ids, kMany, true);
        platform::control::close_store();
        const bench::FinalRows rows = bench::final_rows(w.file, w.tags.front(), w.tags.back());
        bench::remove_db(w.floorFile);
        bench::Raw floor(w.floorFile);
        bench::make_floor(floor, rows);
        bench::write_floor(floor, rows, false);
    }
    if (platform::control::store_path() != w.file) open_world(w.file, false);
    return w;
}

void load_store(benchmark::State& state, bool all) {
    const LoadWorld& w = load_world();
    const int n = static_cast<int>(w.tags.size());
    for (auto _ : state) {
        state.PauseTiming();
        require(POM_unload_instances(n, w.tags.data()) == 0, "unload");
        state.ResumeTiming();
        if (all) {
            int loaded = 0;
            tag_t* ok = nullptr;
            require(POM_load_instances_possible(n, w.tags.data(), &loaded, &ok) == 0 && loaded == n, "load all");
            POM_free(ok);
            continue;
        }
        for (tag_t t : w.tags) {
            POMObject* o = nullptr;
            require(Tag(t).object(&o).ok(), "load");
            benchmark::DoNotOptimize(o);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void load_floor(benchmark::State& state, bool oneTransaction) {
    const LoadWorld& w = load_world();
    bench::Raw floor(w.floorFile);
    for (auto _ : state) {
        if (oneTransaction) floor.run("BEGIN");
        int cells = 0;
        for (tag_t t : w.tags) cells += bench::read_floor_object(floor, t);
        if (oneTransaction) floor.run("COMMIT");
        benchmark::DoNotOptimize(cells);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.tags.size()));
}

void BM_LoadByTag_Store(benchmark::State& state) { load_store(state, false); }
void BM_LoadByTag_Floor(benchmark::State& state) { load_floor(state, false); }
void BM_LoadInstances_Store(benchmark::State& state) { load_store(state, true); }
void BM_LoadInstances_Floor(benchmark::State& state) { load_floor(state, true); }

// Slow figures run once per repetition; the medians of nine make the ratio.
#define WF_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly()
WF_BENCH(BM_CreateSaveInOneMarkpoint_Store);
WF_BENCH(BM_CreateSaveInOneMarkpoint_Floor);
WF_BENCH(BM_CreateSaveEachCommitted_Store);
WF_BENCH(BM_CreateSaveEachCommitted_Floor);
WF_BENCH(BM_LoadByTag_Store);
WF_BENCH(BM_LoadByTag_Floor);
WF_BENCH(BM_LoadInstances_Store);
WF_BENCH(BM_LoadInstances_Floor);

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
