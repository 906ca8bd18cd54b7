// SQLite writes each page of a commit to the write-ahead log in two system calls: the
// frame's 24-byte header, then the page. A call of the engine commits ten to a hundred
// pages, twenty to two hundred system calls where one would do. This file layer sits on
// SQLite's own and gathers the log writes of a commit into one buffer, written in one
// call (or in pieces as large as SQLite's layer takes):
// - at the end of the commit's last frame (its header carries the database's size, which
//   only a commit frame does), inside the write that SQLite checks, so that a failure
//   fails the commit as before;
// - before anything else touches the log (a read, a sync, a truncation, its size, a
//   write elsewhere in it, its closing), so that nobody, this connection included, can
//   read what was not written;
// - before the connection publishes new frames to others (the wal-index barrier), should
//   a commit ever end some other way.
// Nothing is held back past a commit, and frames of a transaction that never commits are
// written later or not at all: readers ignore both, as they ignore an interrupted commit.
// Files other than logs go straight through. The layer also counts the syncs the disk
// did and lets a test act where a connection waits for another (control API): what a
// commit put on disk, and a wait for a lock, are seen from outside SQLite only here.
#include "platform/libobjstore/wal_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace platform::store {
namespace {

constexpr int kFrameHeader = 24;
// A transaction that spills more than this to the log before it commits is written on
// in pieces of this size.
constexpr size_t kMostHeldBack = size_t{4} << 20;
// SQLite's own layer writes less than 128 KB per call (it keeps the low 17 bits of a
// write's size).
constexpr size_t kMostPerWrite = size_t{96} << 10;

struct GatheredFile {
    sqlite3_file base;  // first: SQLite sees a GatheredFile as a sqlite3_file
    sqlite3_file* real = nullptr;
    bool isLog = false;
    const char* name = nullptr;        // a database's name as SQLite opened it (the key below)
    GatheredFile* database = nullptr;  // a log's database file, while both are open
    GatheredFile* log = nullptr;       // a database's log file, while both are open
    std::vector<unsigned char> held;
    sqlite3_int64 heldAt = 0;
    bool commitFrameBegun = false;  // the last write was the header of a commit frame
};

constexpr size_t kRealAt = (sizeof(GatheredFile) + 15) & ~size_t{15};

sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;

// The open database files by the name SQLite opened them with: that pointer is the
// pager's own, and its log's name leads back to it (sqlite3_filename_database).
std::mutex g_databasesMutex;
std::unordered_map<const char*, GatheredFile*> g_databases;

GatheredFile* gathered(sqlite3_file* file) { return reinterpret_cast<GatheredFile*>(file); }
const sqlite3_io_methods* real_methods(GatheredFile* f) { return f->real->pMethods; }

int write_held(GatheredFile* f) {
    f->commitFrameBegun = false;
    int rc = SQLITE_OK;
    for (size_t at = 0; at < f->held.size() && rc == SQLITE_OK; at += kMostPerWrite) {
        const size_t n = std::min(kMostPerWrite, f->held.size() - at);
        rc = real_methods(f)->xWrite(f->real, f->held.data() + at, static_cast<int>(n),
                                     f->heldAt + static_cast<sqlite3_int64>(at));
    }
    f->held.clear();
    return rc;
}

int x_close(sqlite3_file* file) {
    GatheredFile* f = gathered(file);
    int rc = write_held(f);
    {
        std::lock_guard<std::mutex> guard(g_databasesMutex);
        if (f->database) f->database->log = nullptr;
        if (f->log) f->log->database = nullptr;
        if (f->name) g_databases.erase(f->name);
    }
    int closed = real_methods(f)->xClose(f->real);
    f->~GatheredFile();
    return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 at) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    return real_methods(f)->xRead(f->real, out, amount, at);
}

// Whether a log write is the header of a frame that ends a commit: bytes 4-7 hold the
// database's size in pages after the commit, and 0 in every other frame.
bool commit_frame_header(const void* data, int amount) {
    if (amount != kFrameHeader) return false;
    const auto* b = static_cast<const unsigned char*>(data);
    return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 at) {
    GatheredFile* f = gathered(file);
    if (!f->isLog) return real_methods(f)->xWrite(f->real, data, amount, at);
    const bool ending = f->commitFrameBegun;
    if (!f->held.empty() && at != f->heldAt + static_cast<sqlite3_int64>(f->held.size())) {
        if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    }
    if (f->held.empty()) f->heldAt = at;
    const auto* bytes = static_cast<const unsigned char*>(data);
    f->held.insert(f->held.end(), bytes, bytes + amount);
    if (ending || f->held.size() >= kMostHeldBack) return write_held(f);
    f->commitFrameBegun = commit_frame_header(data, amount);
    return SQLITE_OK;
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    return real_methods(f)->xTruncate(f->real, size);
}

std::atomic<long> g_synced{0};

int x_sync(sqlite3_file* file, int flags) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    const int rc = real_methods(f)->xSync(f->real, flags);
    if (rc == SQLITE_OK) g_synced.fetch_add(1, std::memory_order_relaxed);
    return rc;
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    return real_methods(f)->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xLock(f->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xCheckReservedLock(f->real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    return real_methods(f)->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xSectorSize(f->real);
}

int x_device_characteristics(sqlite3_file* file) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xDeviceCharacteristics(f->real);
}

int x_shm_map(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xShmMap(f->real, page, pageSize, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xShmLock(f->real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
    GatheredFile* f = gathered(file);
    // The connection publishes its log's new frames after this barrier: they are written
    // first. A commit has written them at its last frame already; the barrier cannot
    // report a failure, the commit's write does.
    if (f->log) (void)write_held(f->log);
    real_methods(f)->xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int deleteFlag) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xShmUnmap(f->real, deleteFlag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 at, int amount, void** out) {
    GatheredFile* f = gathered(file);
    if (int rc = write_held(f); rc != SQLITE_OK) return rc;
    return real_methods(f)->xFetch(f->real, at, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 at, void* p) {
    GatheredFile* f = gathered(file);
    return real_methods(f)->xUnfetch(f->real, at, p);
}

// One table per version of SQLite's file methods: a file offers the version its real
// file offers, so that SQLite never calls a method the real file lacks.
sqlite3_io_methods methods_of_version(int version) {
    return {version,        x_close,      x_read,        x_write,       x_truncate,
            x_sync,         x_file_size,  x_lock,        x_unlock,      x_check_reserved_lock,
            x_file_control, x_sector_size, x_device_characteristics, x_shm_map,     x_shm_lock,
            x_shm_barrier,  x_shm_unmap,  x_fetch,       x_unfetch};
}

const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

std::mutex g_busySleepMutex;
std::function<void()> g_atBusySleep;
std::atomic<bool> g_busySleepArmed{false};

// SQLite sleeps through the layer only while it waits for another connection.
int x_sleep(sqlite3_vfs*, int microseconds) {
    if (g_busySleepArmed.load(std::memory_order_acquire)) {
        std::function<void()> act;
        {
            std::lock_guard<std::mutex> guard(g_busySleepMutex);
            act = std::move(g_atBusySleep);
            g_atBusySleep = nullptr;
            g_busySleepArmed.store(false, std::memory_order_release);
        }
        if (act) act();
    }
    return g_real->xSleep(g_real, microseconds);
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = new (file) GatheredFile;
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
    std::memset(f->real, 0, static_cast<size_t>(g_real->szOsFile));
    int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        f->~GatheredFile();
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    int version = f->real->pMethods->iVersion;
    f->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
    if (name == nullptr) return SQLITE_OK;
    std::lock_guard<std::mutex> guard(g_databasesMutex);
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->name = name;
        g_databases[name] = f;
    } else if (flags & SQLITE_OPEN_WAL) {
        f->isLog = true;
        auto it = g_databases.find(sqlite3_filename_database(name));
        if (it != g_databases.end()) {
            f->database = it->second;
            it->second->log = f;
        }
    }
    return SQLITE_OK;
}

}  // namespace

const char* gathered_log_vfs() {
    static const char* name = [] {
        g_real = sqlite3_vfs_find(nullptr);
        if (g_real == nullptr || g_real->iVersion < 1) return static_cast<const char*>(nullptr);
        // SQLite's own layer does all but opening: its other methods read no more of the
        // layer they are given than what is copied here.
        g_vfs = *g_real;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "wf-gathered-log";
        g_vfs.szOsFile = static_cast<int>(kRealAt) + g_real->szOsFile;
        g_vfs.xOpen = x_open;
        g_vfs.xSleep = x_sleep;
        if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
        return g_vfs.zName;
    }();
    return name;
}

long synced_files() { return g_synced.load(std::memory_order_relaxed); }

void at_next_busy_sleep(std::function<void()> act) {
    std::lock_guard<std::mutex> guard(g_busySleepMutex);
    g_busySleepArmed.store(static_cast<bool>(act), std::memory_order_release);
    g_atBusySleep = std::move(act);
}

}  // namespace platform::store
