// The engine over a file store: a process template of 11 task templates, each with two
// action handlers and one business rule, created through the exported functions, deep
// copied, and loaded whole by a fresh process. Measured on an empty store and on one
// that already holds many such templates: the cost must not grow with the store. Every
// SQL statement the store runs is counted, per stored object.
//
// WF_BENCH_STORED sets how many templates the larger store holds (default 1000),
// WF_BENCH_REPETITIONS how many templates are measured on each store (default 9). The
// repetitions on the two stores are interleaved in random order, so that a busy spell of
// the machine falls on both alike, and the medians are compared.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

#include "bench_support.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

using bench::require;
using Clock = std::chrono::steady_clock;

constexpr int kSubTemplates = 10;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this process: on a machine shared with other work it shows the
// cost of the work itself, where the time on the clock also shows the waits for the disk
// and for the processor.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Declares the template side's classes (when the store is new) and readies the engine.
// The stand-in keeps every change for a client that never reads it, and the error stack
// keeps what the calls leave on it: a host clears both between calls, so that they do not
// grow with the benchmark's own history, and here they are kept off and cleared.
void start_engine() {
    platform::control::set_client_update_enabled(false);
    defineEPMHandler();
    defineEPMBRHandler();
    defineEPMBusinessRule();
    defineEPMAction();
    defineEPMTaskTemplate();
    defineEPMSignoffProfile();
    defineEPMTask();
    defineEPMJob();
    require(EPMTaskTemplate::initializeClass() == 0 && EPMHandler::initializeClass() == 0 &&
                EPMBRHandler::initializeClass() == 0 && EPMBusinessRule::initializeClass() == 0 &&
                EPMAction::initializeClass() == 0 && EPMSignoffProfile::initializeClass() == 0 &&
                EPMJob::initializeClass() == 0,
            "engine classes");
}

int attr(const char* name) {
    int id = 0;
    require(POM_attr_id_of_attr(name, "EPMTaskTemplate", &id) == 0, name);
    return id;
}

// The released base template "Process" that new process templates are copied from.
void write_base_template() {
    POMObject* base = CXPOM::factoryFor(POM_find_class("EPMTaskTemplate"))();
    require(base->create().ok(), "base");
    (void)CXPOM::registerObject(base);
    const tag_t tag = base->tag();
    require(POM_set_attr_string(1, &tag, attr("template_name"), "Process") == 0 &&
                POM_set_attr_int(1, &tag, attr("stage"), READY) == 0 &&
                POM_set_attr_int(1, &tag, attr("template_classification"), PROCESS_TEMPLATES) == 0,
            "base record");
    require(base->save().ok() && base->unlock().ok(), "base save");
}

long stored_objects() {
    sqlite3_stmt* s = nullptr;
    require(sqlite3_prepare_v2(platform::store::connection(), "SELECT COUNT(*) FROM object", -1, &s, nullptr) ==
                SQLITE_OK,
            "count");
    require(sqlite3_step(s) == SQLITE_ROW, "count");
    long n = static_cast<long>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return n;
}

void add_handlers_and_rule(tag_t t) {
    tag_t handler = 0, ruleHandler = 0, rule = 0;
    require(EPM_create_action_handler(t, EPM_start_action, "notify", 0, nullptr, &handler) == 0, "handler");
    require(EPM_create_action_handler(t, EPM_complete_action, "notify", 0, nullptr, &handler) == 0, "handler");
    require(EPM_create_rule(t, EPM_start_action, "check-signoff", 0, nullptr, &ruleHandler, &rule) == 0, "rule");
}

// A process template with kSubTemplates sub-templates, every template with two handlers
// and a rule.
tag_t create_template(const std::string& name) {
    tag_t root = 0;
    require(EPM_create_process_template(name.c_str(), "", &root) == 0, "process template");
    add_handlers_and_rule(root);
    for (int i = 0; i < kSubTemplates; ++i) {
        tag_t t = 0;
        std::string step = "step " + std::to_string(i);
        require(EPM_create_task_template(step.c_str(), "", root, 0, 0, &t) == 0, "task template");
        add_handlers_and_rule(t);
    }
    return root;
}

// Reads a template tree through the exported functions: sub-templates, their handlers
// with arguments, their rules with rule handlers. Gives the templates read.
int read_tree(tag_t root) {
    std::vector<tag_t> templates{root};
    int n = 0;
    tag_t* subs = nullptr;
    require(EPM_ask_subtask_templates(root, &n, &subs) == 0, "sub-templates");
    templates.insert(templates.end(), subs, subs + n);
    SM_free(subs);
    for (tag_t t : templates) {
        for (int action : {EPM_start_action, EPM_complete_action}) {
            int count = 0;
            tag_t* handlers = nullptr;
            require(EPM_ask_action_handlers(t, action, &count, &handlers) == 0, "handlers");
            for (int h = 0; h < count; ++h) {
                int args = 0;
                char** texts = nullptr;
                require(EPM_ask_handler_arguments(handlers[h], &args, &texts) == 0, "arguments");
                SM_free(texts);
            }
            SM_free(handlers);
            tag_t* rules = nullptr;
            require(EPM_ask_rules(t, action, &count, &rules) == 0, "rules");
            for (int r = 0; r < count; ++r) {
                int k = 0;
                tag_t* ruleHandlers = nullptr;
                require(EPM_ask_rule_handlers(rules[r], &k, &ruleHandlers) == 0, "rule handlers");
                SM_free(ruleHandlers);
            }
            SM_free(rules);
        }
    }
    return static_cast<int>(templates.size());
}

// ---- loading in a fresh process: this program again, with "--load FILE TAG" ----

struct LoadResult {
    double seconds = 0, cpuSeconds = 0;
    long statements = 0;
    long objects = 0;
};

int load_child(const char* file, tag_t root) {
    require(platform::control::open_store(file) == 0, "child open");
    start_engine();
    const platform::control::StatementCounter counter;
    const Clock::time_point start = Clock::now();
    const double cpuStart = cpu_seconds();
    read_tree(root);
    const double elapsed = seconds_since(start);
    const double cpu = cpu_seconds() - cpuStart;
    int classId = 0, n = 0;
    long loaded = 0;
    for (const char* cls : {"EPMTaskTemplate", "EPMAction", "EPMHandler", "EPMBusinessRule", "EPMBRHandler"}) {
        require(POM_class_id_of_class(cls, &classId) == 0, "class");
        tag_t* all = nullptr;
        require(POM_instances_of_class(classId, 0, &n, &all) == 0, "instances");
        for (int i = 0; i < n; ++i) {
            bool isLoaded = false;
            (void)POM_is_loaded(all[i], &isLoaded);
            loaded += isLoaded;
        }
        SM_free(all);
    }
    std::printf("%.9f %.9f %ld %ld\n", elapsed, cpu, counter.count(), loaded);
    std::fflush(stdout);
    return 0;
}

// Spawned, not forked: a fork would leave this process's memory copy-on-write, and every
// page that the next measured template touches would then cost a fault, the more the
// larger the process has grown.
LoadResult load_in_fresh_process(const std::string& file, tag_t root) {
    int fds[2];
    require(pipe(fds) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string tag = std::to_string(root);
    char* const args[] = {const_cast<char*>("bench_engine_template"), const_cast<char*>("--load"),
                          const_cast<char*>(file.c_str()), tag.data(), nullptr};
    pid_t pid = 0;
    require(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ) == 0, "spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[256] = {};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    require(got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "child load");
    LoadResult r;
    require(std::sscanf(buf, "%lf %lf %ld %ld", &r.seconds, &r.cpuSeconds, &r.statements, &r.objects) == 4,
            "child answer");
    return r;
}

// ---- the benchmark ----

int from_environment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// One template created and copied, unmeasured, so that what a running host has ready
// (prepared statements, enquiries, class lookups) is ready for the measured ones too.
void create_and_copy(const std::string& name) {
    ERROR_store_clear();
    tag_t root = create_template(name);
    tag_t copy = 0;
    ERROR_store_clear();
    require(EPM_create_process_template_from_template(("copy of " + name).c_str(), "", root, &copy) == 0, "copy");
}

// A store holding `n` templates (each with its copy), built once per size and removed at
// exit.
struct Store {
    bench::TempDir dir;
    std::string file;
    int next = 0;
};

Store& store_of(int n) {
    static std::map<int, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store>& s = stores[n];
    if (!s) {
        s = std::make_unique<Store>();
        s->file = s->dir.file("templates.db");
        require(platform::control::open_store(s->file.c_str()) == 0, "open store");
        start_engine();
        write_base_template();
        for (; s->next < n; ++s->next) create_and_copy("filler " + std::to_string(s->next));
    }
    if (platform::control::store_path() != s->file) {
        // As a host process starts on a store that is there: nothing of it in memory.
        require(platform::control::open_store(s->file.c_str()) == 0, "reopen store");
        start_engine();
        create_and_copy("warm-up " + std::to_string(s->next++));
    }
    return *s;
}

void BM_ProcessTemplate(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    double created = 0, copied = 0, loaded = 0, cpu = 0;
    long createStatements = 0, copyStatements = 0, loadStatements = 0;
    long createObjects = 0, copyObjects = 0, loadObjects = 0;
    for (auto _ : state) {
        const std::string name = "measured " + std::to_string(s.next++);
        ERROR_store_clear();
        // Counted only while this process creates and copies: the load runs in another.
        auto counter = std::make_unique<platform::control::StatementCounter>();

        long before = stored_objects();
        counter->clear();
        double cpuStart = cpu_seconds();
        Clock::time_point start = Clock::now();
        tag_t root = create_template(name);
        const double createTime = seconds_since(start);
        cpu += cpu_seconds() - cpuStart;
        createStatements += counter->count();
        createObjects += stored_objects() - before;

        before = stored_objects();
        counter->clear();
        ERROR_store_clear();
        cpuStart = cpu_seconds();
        start = Clock::now();
        tag_t copy = 0;
        require(EPM_create_process_template_from_template(("copy of " + name).c_str(), "", root, &copy) == 0, "copy");
        const double copyTime = seconds_since(start);
        cpu += cpu_seconds() - cpuStart;
        copyStatements += counter->count();
        copyObjects += stored_objects() - before;
        counter.reset();

        LoadResult load = load_in_fresh_process(s.file, copy);
        loadStatements += load.statements;
        loadObjects += load.objects;
        created += createTime;
        copied += copyTime;
        loaded += load.seconds;
        cpu += load.cpuSeconds;
        state.SetIterationTime(createTime + copyTime + load.seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["create_ms"] = created * 1000 / iterations;
    state.counters["copy_ms"] = copied * 1000 / iterations;
    state.counters["load_ms"] = loaded * 1000 / iterations;
    state.counters["cpu_ms"] = cpu * 1000 / iterations;
    state.counters["objects"] = static_cast<double>(createObjects) / iterations;
    state.counters["stmts_per_obj_create"] = static_cast<double>(createStatements) / createObjects;
    state.counters["stmts_per_obj_copy"] = static_cast<double>(copyStatements) / copyObjects;
    state.counters["stmts_per_obj_load"] = static_cast<double>(loadStatements) / loadObjects;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--load")
        return load_child(argv[2], static_cast<tag_t>(std::strtoul(argv[3], nullptr, 10)));
    BENCHMARK(BM_ProcessTemplate)
        ->ArgName("stored")
        ->Arg(0)
        ->Arg(from_environment("WF_BENCH_STORED", 1000))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(from_environment("WF_BENCH_REPETITIONS", 9))
        ->ReportAggregatesOnly();
    return bench::run_benchmarks(argc, argv);
}
