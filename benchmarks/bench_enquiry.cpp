// Enquiries over 10,000 stored objects on a file store: an equality on an indexed
// integer attribute that one object in a hundred matches, in both enquiry families, and
// the reverse lookup the engine runs (the owner whose tag list holds a given tag). Each
// "_Store" figure has a "_Floor" beside it: the indexed raw query over the same rows.

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/control/control.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

using bench::require;

// Must stay a multiple of kBuckets: each bucket value is then held by exactly 10000 / 100 = 100
// objects, the row count that the equality benchmarks require of every result.
constexpr int kObjects = 10000;
constexpr int kBuckets = 100;

// The benchmark's persistent class, bound the way the engine binds its own.
class BenchItem : public POMObject {
public:
    // The attribute names given here must match those that world() defines on the class, since
    // each holder is tied to its attribute by name.
    BenchItem() { bindHolders("BenchItem", {{&bucket, "bucket"}, {&members, "members"}}); }
    static POMObject* make() { return new BenchItem; }
    POMInteger bucket;
    POMTagList members;
};

// What the benchmarks share: the class and attribute ids, looked up once so that the loops need no
// lookup by name, and the tags in order of creation. The store and its floor both keep their files
// in `dir`.
struct World {
    bench::TempDir dir;
    int cls = 0, bucket = 0, members = 0;
    std::vector<tag_t> tags;
};

// One class of kObjects instances saved in one markpoint: "bucket" is i % kBuckets, and
// "members" lists the object before it (the first lists none).
World& world() {
    // Filled on the first call; a non-empty tag list marks it as built, so later calls return at
    // once.
    static World w;
    if (!w.tags.empty()) return w;
    require(platform::control::open_store(w.dir.file("enquiry.db").c_str()) == 0, "open store");
    POMClass* cls = definePOMClass("BenchItem", "POM_object", 0, "BENCH");
    require(cls && definePOMInteger("bucket", cls, 0) && definePOMTagList("members", cls, 2010, 0, 0) &&
                savePOMClass(cls).ok(),
            "schema");
    require(POM_class_id_of_class("BenchItem", &w.cls) == 0, "class id");
    require(POM_attr_id_of_attr("bucket", "BenchItem", &w.bucket) == 0, "bucket id");
    require(POM_attr_id_of_attr("members", "BenchItem", &w.members) == 0, "members id");
    require(POM_define_index("bench_bucket", w.cls, 1, &w.bucket, false) == 0, "index");
    (void)CXPOM::registerConstructor("BenchItem", &BenchItem::make);
    int mark = 0;
    require(POM_place_markpoint(&mark) == 0, "markpoint");
    for (int i = 0; i < kObjects; ++i) {
        tag_t t = 0;
        require(POM_create_instance(w.cls, &t) == 0, "create");
        require(POM_set_attr_int(1, &t, w.bucket, i % kBuckets) == 0, "set");
        // The new tag is added to the list only at the end of the pass, so back() is still the
        // object before: object 5 lists object 4. Every object but the last therefore has exactly
        // one owner, which the reverse lookup relies on.
        if (!w.tags.empty()) {
            POMObject* o = nullptr;
            require(Tag(t).object(&o).ok() && static_cast<BenchItem*>(o)->members.append(w.tags.back()).ok(),
                    "member");
        }
        require(POM_save_instances(1, &t, 0) == 0, "save");
        // Comes after the save, so that the new objects do not pile up in memory while the rest
        // are made.
        require(POM_unload_instances(1, &t) == 0, "unload");
        w.tags.push_back(t);
    }
    require(POM_forget_markpoint(mark) == 0, "forget");
    return w;
}

// The floor: the store's rows in a file of their own, with an index for each query.
bench::Raw& floor() {
    // The initialiser runs once, and calls world() first because the floor's rows are read from
    // the store's file.
    static bench::Raw* raw = [] {
        World& w = world();
        const std::string file = w.dir.file("enquiry-floor.db");
        const bench::FinalRows rows = bench::final_rows(w.dir.file("enquiry.db"), w.tags.front(), w.tags.back());
        auto* f = new bench::Raw(file);
        bench::make_floor(*f, rows);
        bench::write_floor(*f, rows, false);
        // Both indexes lead with attr_id, as the query fixes the attribute and then one value
        // column: ival for the integer lookup, tval for the tag lookup.
        f->exec("CREATE INDEX IF NOT EXISTS floor_ival ON value(attr_id, ival)");
        f->exec("CREATE INDEX IF NOT EXISTS floor_tval ON value(attr_id, tval)");
        return f;
    }();
    return *raw;
}

// Counts the objects of the benchmark's class that hold `value` in the given attribute. SQL cannot
// bind a column name, so `column` becomes part of the text and must be "ival" or "tval"; the
// attribute, value and class are bound.
int floor_query(const char* column, int attr, std::int64_t value) {
    World& w = world();
    const std::string sql = std::string("SELECT o.tag FROM value v JOIN object o ON o.tag = v.tag WHERE v.attr_id = ? AND v.") +
                            column + " = ? AND o.state = 0 AND o.class_id = ? ORDER BY o.tag";
    sqlite3_stmt* s = floor().stmt(sql.c_str());
    sqlite3_bind_int64(s, 1, attr);
    sqlite3_bind_int64(s, 2, value);
    sqlite3_bind_int64(s, 3, w.cls);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++rows;
    return rows;
}

void BM_NamedEquality_Store(benchmark::State& state) {
    world();
    const char* puid[] = {"puid"};
    require(POM_enquiry_create("bench") == 0 && POM_enquiry_add_select_attrs("bench", "BenchItem", 1, puid) == 0 &&
                POM_enquiry_set_attr_expr("bench", "e", "BenchItem", "bucket", POM_enquiry_equal, "v") == 0 &&
                POM_enquiry_set_where_expr("bench", "e") == 0,
            "named enquiry");
    // The enquiry is built once, outside the loop; each pass only binds a new number to the name
    // "v" that its expression refers to.
    int value = 0;
    for (auto _ : state) {
        // Runs through 1, 2, up to 99, then 0, so consecutive passes ask for different buckets and
        // each one exists.
        value = (value + 1) % kBuckets;
        require(POM_enquiry_set_int_value("bench", "v", 1, &value, 1) == 0, "bind");
        int rows = 0, cols = 0;
        void*** report = nullptr;
        require(POM_enquiry_execute("bench", &rows, &cols, &report) == 0, "execute");
        require(rows == kObjects / kBuckets, "row count");
        SM_free(report);
    }
}

void BM_IdEquality_Store(benchmark::State& state) {
    World& w = world();
    // The enquiry receives this variable's address, and the loop changes the value by assignment
    // alone, without binding again. Static storage keeps that address valid beyond the call.
    static int value = 0;
    int enq = 0;
    require(POM_create_enquiry_on_int(w.cls, w.bucket, POM_is_equal_to, &value, &enq) == 0, "id enquiry");
    for (auto _ : state) {
        value = (value + 1) % kBuckets;
        int n = 0;
        tag_t* tags = nullptr;
        require(POM_execute_enquiry(enq, &n, &tags) == 0, "execute");
        require(n == kObjects / kBuckets, "count");
        SM_free(tags);
    }
    // The library calls this function once per repetition or more, and each call creates an
    // enquiry, so each must delete its own.
    const int handles[] = {enq};
    require(POM_delete_enquiries(1, handles) == 0, "delete");
}

void BM_IdEquality_Floor(benchmark::State& state) {
    World& w = world();
    int value = 0;
    for (auto _ : state) {
        value = (value + 1) % kBuckets;
        require(floor_query("ival", w.bucket, value) == kObjects / kBuckets, "floor count");
    }
}

// Both enquiry families ask the same question, so one raw query is the floor of both; the separate
// name gives each store figure its own counterpart.
void BM_NamedEquality_Floor(benchmark::State& state) { BM_IdEquality_Floor(state); }

// As the engine asks which template holds an action: one owner found by a list element.
void BM_ReverseLookup_Store(benchmark::State& state) {
    World& w = world();
    static tag_t member = 0;
    int enq = 0;
    require(POM_create_enquiry_on_tags(w.cls, w.members, POM_contains, 0, 1, &member, &enq) == 0, "enquiry");
    size_t i = 0;
    for (auto _ : state) {
        // The modulus is 9999, not 10000, which leaves out the last tag because no object lists
        // it. Pass 0 asks for the first tag, owned by the second object; pass 9998 asks for the
        // last but one, and pass 9999 starts again at the first.
        member = w.tags[i++ % (w.tags.size() - 1)];
        int n = 0;
        tag_t* tags = nullptr;
        require(POM_execute_enquiry(enq, &n, &tags) == 0, "execute");
        require(n == 1, "one owner");
        SM_free(tags);
    }
    const int handles[] = {enq};
    require(POM_delete_enquiries(1, handles) == 0, "delete");
}

void BM_ReverseLookup_Floor(benchmark::State& state) {
    World& w = world();
    size_t i = 0;
    for (auto _ : state) {
        // Takes the tags in the same order as the store's benchmark, again without the last, so
        // that each query finds one owner.
        tag_t member = w.tags[i++ % (w.tags.size() - 1)];
        require(floor_query("tval", w.members, member) == 1, "floor owner");
    }
}

// Nine repetitions reported only as aggregates, so that a store figure and its floor can be
// compared by their medians.
BENCHMARK(BM_NamedEquality_Store)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_NamedEquality_Floor)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_IdEquality_Store)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_IdEquality_Floor)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_ReverseLookup_Store)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_ReverseLookup_Floor)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
