// Object store: creating and saving objects inside one markpoint, and loading them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"

namespace {

struct Bench {
    int cls = 0, name = 0, count = 0;
};

Bench fresh_world() {
    platform::control::reset_store();
    POMClass* c = definePOMClass("BenchItem", "POM_application_object", 0, "BENCH");
    Bench b;
    b.cls = c->pomId();
    b.name = definePOMString("name", c, 32, 0)->pomId();
    b.count = definePOMInteger("count", c, 0)->pomId();
    return b;
}

std::vector<tag_t> create_saved(const Bench& b, int n) {
    std::vector<tag_t> tags(n);
    int mark = 0;
    POM_place_markpoint(&mark);
    for (int i = 0; i < n; ++i) {
        POM_create_instance(b.cls, &tags[i]);
        std::string name = "item " + std::to_string(i);
        POM_set_attr_string(1, &tags[i], b.name, name.c_str());
        POM_set_attr_int(1, &tags[i], b.count, i);
        POM_save_instances(1, &tags[i], 0);
    }
    POM_forget_markpoint(mark);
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
        POM_unload_instances(n, tags.data());
        state.ResumeTiming();
        for (tag_t t : tags) {
            POMObject* o = nullptr;
            benchmark::DoNotOptimize(Tag(t).object(&o));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadSavedObjects)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
