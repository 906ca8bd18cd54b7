// One enquiry over 10,000 stored objects, in each family: an integer attribute equal
// to a bound value that one object in a hundred holds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "platform/control/control.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kBuckets = 100;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "bench_enquiry: %s failed\n", what);
    std::exit(1);
}

// Builds the world once per process: one class, kObjects instances saved in one markpoint.
void buildWorld() {
    static bool built = false;
    if (built) return;
    built = true;
    platform::control::reset_world();
    POMClass* cls = definePOMClass("BenchItem", "POM_object", 0, "BENCH");
    require(cls && definePOMInteger("bucket", cls, 0) && definePOMString("name", cls, 32, 0), "schema");
    require(savePOMClass(cls).ok(), "savePOMClass");
    int class_id = 0, bucket = 0;
    require(POM_class_id_of_class("BenchItem", &class_id) == 0, "class id");
    require(POM_attr_id_of_attr("bucket", "BenchItem", &bucket) == 0, "attr id");
    int mark = 0;
    require(POM_place_markpoint(&mark) == 0, "markpoint");
    for (int i = 0; i < kObjects; ++i) {
        tag_t t = 0;
        require(POM_create_instance(class_id, &t) == 0, "create");
        require(POM_set_attr_int(1, &t, bucket, i % kBuckets) == 0, "set");
        require(POM_save_instances(1, &t, 0) == 0, "save");
        require(POM_unload_instances(1, &t) == 0, "unload");
    }
    require(POM_forget_markpoint(mark) == 0, "forget");
}

void BM_NamedEnquiry(benchmark::State& state) {
    buildWorld();
    const char* puid[] = {"puid"};
    require(POM_enquiry_create("bench") == 0 && POM_enquiry_add_select_attrs("bench", "BenchItem", 1, puid) == 0 &&
                POM_enquiry_set_attr_expr("bench", "e", "BenchItem", "bucket", POM_enquiry_equal, "v") == 0 &&
                POM_enquiry_set_where_expr("bench", "e") == 0,
            "named enquiry");
    int value = 0;
    for (auto _ : state) {
        value = (value + 1) % kBuckets;
        require(POM_enquiry_set_int_value("bench", "v", 1, &value, 1) == 0, "bind");
        int rows = 0, cols = 0;
        void*** report = nullptr;
        require(POM_enquiry_execute("bench", &rows, &cols, &report) == 0, "execute");
        require(rows == kObjects / kBuckets, "row count");
        SM_free(report);
    }
}
BENCHMARK(BM_NamedEnquiry)->Unit(benchmark::kMillisecond);

void BM_IdEnquiry(benchmark::State& state) {
    buildWorld();
    int class_id = 0, bucket = 0;
    require(POM_class_id_of_class("BenchItem", &class_id) == 0, "class id");
    require(POM_attr_id_of_attr("bucket", "BenchItem", &bucket) == 0, "attr id");
    static int value = 0;
    int enq = 0;
    require(POM_create_enquiry_on_int(class_id, bucket, POM_is_equal_to, &value, &enq) == 0, "id enquiry");
    for (auto _ : state) {
        value = (value + 1) % kBuckets;
        int n = 0;
        tag_t* tags = nullptr;
        require(POM_execute_enquiry(enq, &n, &tags) == 0, "execute");
        require(n == kObjects / kBuckets, "count");
        SM_free(tags);
    }
    const int handles[] = {enq};
    require(POM_delete_enquiries(1, handles) == 0, "delete");
}
BENCHMARK(BM_IdEnquiry)->Unit(benchmark::kMillisecond);

}  // namespace
