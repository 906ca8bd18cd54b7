#pragma once
// What the store benchmarks share: a file store in a fresh folder, the raw-SQLite floor
// that writes or reads the same final rows with statements prepared once, and a main
// that prints each store figure beside its floor as a ratio. The statements the store
// runs are counted by the control API's StatementCounter, which the tests use too.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/libossvc/tempfile.h"

namespace bench {

// A failed step would make the figures measure nothing: stop the run instead.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark: %s failed\n", what);
    std::exit(1);
}

// A folder for file stores, removed with everything in it. It is made where the engine
// puts its own temporary files, so that a site can measure on the disk it will run on.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = platform::tempfile::dir() + "/wfbench_XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
        path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A database file removed with its companions.
inline void remove_db(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-locks", "-locks-wal", "-locks-shm"})
        std::filesystem::remove(file + suffix);
}

// ---- raw SQLite ----

using Cell = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<Cell>;

class Raw {
public:
    explicit Raw(const std::string& file) { require(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "raw open"); }
    ~Raw() {
        for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    sqlite3* db() const { return db_; }
    void exec(const std::string& sql) {
        require(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
    }
    // Prepared once per text, then reset and bound again.
    sqlite3_stmt* stmt(const char* sql) {
        sqlite3_stmt*& s = stmts_[sql];
        if (!s) require(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) == SQLITE_OK, sql);
        sqlite3_reset(s);
        return s;
    }
    void bind(sqlite3_stmt* s, const Row& row) {
        for (size_t i = 0; i < row.size(); ++i) {
            int at = static_cast<int>(i) + 1;
            if (auto* n = std::get_if<std::int64_t>(&row[i])) sqlite3_bind_int64(s, at, *n);
            else if (auto* t = std::get_if<std::string>(&row[i])) sqlite3_bind_text(s, at, t->c_str(), -1, SQLITE_STATIC);
            else sqlite3_bind_null(s, at);
        }
    }
    void run(const char* sql, const Row& row = {}) {
        sqlite3_stmt* s = stmt(sql);
        bind(s, row);
        require(sqlite3_step(s) == SQLITE_DONE, sql);
    }
    std::vector<Row> query(const std::string& sql) {
        std::vector<Row> rows;
        sqlite3_stmt* s = nullptr;
        require(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK, sql.c_str());
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                switch (sqlite3_column_type(s, c)) {
                    case SQLITE_NULL: row.emplace_back(nullptr); break;
                    case SQLITE_TEXT:
                        row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c))));
                        break;
                    default: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, c))); break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> stmts_;
};

// The rows the store keeps for some objects: their object rows and their value rows,
// read back from the store's file, and the tables (with their indexes) they live in.
struct FinalRows {
    std::vector<std::string> schema;
    std::vector<Row> objects;  // tag, class_id, uid, version, state
    std::vector<Row> values;   // tag, attr_id, seq, is_null, ival, sval, tval, dval
};

inline FinalRows final_rows(const std::string& storeFile, std::int64_t firstTag, std::int64_t lastTag) {
    Raw store(storeFile);
    FinalRows out;
    for (const Row& r : store.query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                                    "tbl_name IN ('object', 'value') ORDER BY type DESC, rowid"))
        out.schema.push_back(std::get<std::string>(r[0]));
    const std::string range = " BETWEEN " + std::to_string(firstTag) + " AND " + std::to_string(lastTag);
    out.objects = store.query("SELECT tag, class_id, uid, version, state FROM object WHERE tag" + range +
                              " ORDER BY tag");
    out.values = store.query("SELECT tag, attr_id, seq, is_null, ival, sval, tval, dval FROM value WHERE tag" +
                             range + " ORDER BY tag, attr_id, seq");
    return out;
}

// A floor database: the store's tables and indexes, in WAL mode with full sync.
inline void make_floor(Raw& floor, const FinalRows& rows) {
    floor.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
    for (const std::string& sql : rows.schema) floor.exec(sql);
}

// Writes the rows, one transaction for all (perObject false) or one per object.
inline void write_floor(Raw& floor, const FinalRows& rows, bool perObject) {
    const char* insObject = "INSERT INTO object(tag, class_id, uid, version, state) VALUES(?,?,?,?,?)";
    const char* insValue =
        "INSERT INTO value(tag, attr_id, seq, is_null, ival, sval, tval, dval) VALUES(?,?,?,?,?,?,?,?)";
    if (!perObject) floor.run("BEGIN");
    size_t v = 0;
    for (const Row& object : rows.objects) {
        if (perObject) floor.run("BEGIN");
        floor.run(insObject, object);
        for (; v < rows.values.size() && rows.values[v][0] == object[0]; ++v) floor.run(insValue, rows.values[v]);
        if (perObject) floor.run("COMMIT");
    }
    if (!perObject) floor.run("COMMIT");
}

// Reads an object's row and its value rows in one statement.
inline int read_floor_object(Raw& floor, std::int64_t tag) {
    sqlite3_stmt* s = floor.stmt(
        "SELECT o.class_id, o.version, o.state, v.attr_id, v.seq, v.is_null, v.ival, v.sval, v.tval, v.dval"
        " FROM object o LEFT JOIN value v ON v.tag = o.tag WHERE o.tag = ?");
    sqlite3_bind_int64(s, 1, tag);
    int cells = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < 10; ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_TEXT) cells += sqlite3_column_bytes(s, c) > 0;
            else cells += sqlite3_column_int64(s, c) != 0;
        }
    }
    return cells;
}

// ---- store / floor ratios ----

// Keeps the median real time of each benchmark and prints, after the run, every
// "<name>/store" beside its "<name>/floor".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const std::string name =
                    run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            times_[name] = run.GetAdjustedRealTime();
            if (auto cpu = run.counters.find("cpu_ms"); cpu != run.counters.end()) cpuTimes_[name] = cpu->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, store] : times_) {
            const std::string suffix = "_Store";
            auto at = name.find(suffix);
            if (at == std::string::npos) continue;
            std::string floorName = name;
            floorName.replace(at, suffix.size(), "_Floor");
            auto floor = times_.find(floorName);
            if (floor == times_.end() || floor->second <= 0) continue;
            std::printf("ratio %-48s store / floor = %6.2f\n", name.c_str(), store / floor->second);
        }
        // "<name>/stored:N" beside "<name>/stored:0": how the cost grows with the store.
        for (const auto& [name, time] : times_) {
            const std::string marker = "/stored:";
            auto at = name.find(marker);
            if (at == std::string::npos || name.substr(at + marker.size()) == "0") continue;
            auto empty = times_.find(name.substr(0, at) + marker + "0");
            if (empty == times_.end() || empty->second <= 0) continue;
            std::printf("growth %-47s / empty store = %6.2f\n", name.c_str(), time / empty->second);
            auto cpu = cpuTimes_.find(name);
            auto cpuEmpty = cpuTimes_.find(empty->first);
            if (cpu != cpuTimes_.end() && cpuEmpty != cpuTimes_.end() && cpuEmpty->second > 0)
                std::printf("growth %-47s / empty store = %6.2f (processor time)\n", name.c_str(),
                            cpu->second / cpuEmpty->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> cpuTimes_;  // the "cpu_ms" counter, where a benchmark has one
};

// The repetitions of all benchmarks run interleaved in random order unless the command
// line says otherwise: a store figure and its floor, measured minutes apart on a busy
// machine, would otherwise compare two different moments.
inline int run_benchmarks(int argc, char** argv) {
    // The files the engine makes (audit files and the like) go to a folder of the run's
    // own, removed with it, unless the caller chose one.
    TempDir files;
    if (std::getenv("ZELK_TMP_DIR") == nullptr) ::setenv("ZELK_TMP_DIR", files.path.c_str(), 1);
    std::vector<char*> args(argv, argv + argc);
    bool interleavingGiven = false;
    for (char* arg : args)
        interleavingGiven = interleavingGiven || std::string(arg).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
