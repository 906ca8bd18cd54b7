// Object store: creating and saving objects inside one markpoint, and loading them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"

namespace {

// A failed step would make the figures measure nothing: stop the run instead.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "bench_store: %s failed\n", what);
    std::exit(1);
}

struct Bench {
    int cls = 0, name = 0, count = 0;
};

Bench fresh_world() {
    platform::control::reset_store();
    POMClass* c = definePOMClass("BenchItem", "POM_application_object", 0, "BENCH");
    require(c != nullptr, "class");
    auto* name = definePOMString("name", c, 32, 0);
    auto* count = definePOMInteger("count", c, 0);
    require(name && count && savePOMClass(c).ok(), "schema");
    return Bench{c->pomId(), name->pomId(), count->pomId()};
}

std::vector<tag_t> create_saved(const Bench& b, int n) {
    std::vector<tag_t> tags(n);
    int mark = 0;
    require(POM_place_markpoint(&mark) == 0, "markpoint");
    for (int i = 0; i < n; ++i) {
        require(POM_create_instance(b.cls, &tags[i]) == 0, "create");
        std::string name = "item " + std::to_string(i);
        require(POM_set_attr_string(1, &tags[i], b.name, name.c_str()) == 0, "set name");
        require(POM_set_attr_int(1, &tags[i], b.count, i) == 0, "set count");
        require(POM_save_instances(1, &tags[i], 0) == 0, "save");
    }
    require(POM_forget_markpoint(mark) == 0, "forget");
    return tags;
}

void BM_CreateAndSaveInOneMarkpoint(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Bench b = fresh_world();
        state.ResumeTiming();
        benchmark::DoNotOptimize(create_saved(b, n));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CreateAndSaveInOneMarkpoint)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadSavedObjects(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Bench b = fresh_world();
    std::vector<tag_t> tags = create_saved(b, n);
    for (auto _ : state) {
        state.PauseTiming();
        require(POM_unload_instances(n, tags.data()) == 0, "unload");
        state.ResumeTiming();
        for (tag_t t : tags) {
            POMObject* o = nullptr;
            require(Tag(t).object(&o).ok(), "load");
            benchmark::DoNotOptimize(o);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadSavedObjects)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
