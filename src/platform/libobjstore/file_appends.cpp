// Text written to files as part of a transaction. A file outside the database cannot take
// part in its rollback, so what an open transaction writes waits in the file_append table,
// written with the transaction: a rollback takes it back with everything else, a commit
// makes it due. Right after the commit each row is written to its file, and the rows of
// the commit are deleted together in one transaction that does not wait for the disk: a
// deletion that a crash loses only writes the same bytes to the same place again at the
// next open, so an exported call pays one sync of the store, not one more per file
// written. A row that a crash left behind is written at the next open of the store.
//
// Each row knows the offset it goes to, fixed while the transaction holds the store's
// write lock: the end of the file or of the rows still due for it, whichever is further.
// Writing a row is therefore the same bytes at the same place however often it happens,
// and two processes that both write a left row write the same file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/faults.h"

namespace platform::store {
namespace {

struct Due {
    std::int64_t id = 0;
    std::string path;
    std::int64_t at = 0;
    std::string text;
    int mode = -1;  // >= 0: the file is made with these permission bits when missing
};

// The size of the file, 0 when there is none; -1 when it cannot be asked.
std::int64_t file_end(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return static_cast<std::int64_t>(info.st_size);
    return errno == ENOENT ? 0 : -1;
}

// Where the rows due for each file end, as far as the transaction knows: the rows due
// when it first wrote to the file and its own since. Nobody else adds rows before it
// ends; a rollback may take some of its own back, and then the store is asked again.
struct DueEnds {
    const World* world = nullptr;
    const Session* session = nullptr;
    std::uint64_t txn = 0, rollbacks = 0;
    std::map<std::string, std::int64_t> ends;
};

DueEnds& due_ends() {
    static DueEnds known;
    return known;
}

// Where the rows still due for the file end; 0 when none is.
bool due_end(const std::string& path, std::int64_t* end) {
    Session& s = session();
    DueEnds& known = due_ends();
    if (s.txn == 0 || known.world != &world() || known.session != &s || known.txn != s.txnSerial ||
        known.rollbacks != s.rollbacks) {
        known.ends.clear();
        known.world = &world();
        known.session = &s;
        known.txn = s.txnSerial;
        known.rollbacks = s.rollbacks;
    }
    if (auto it = known.ends.find(path); it != known.ends.end()) {
        *end = it->second;
        return true;
    }
    Stmt q(db(), "SELECT COALESCE(MAX(at + length(CAST(text AS BLOB))), 0) FROM file_append WHERE path=?");
    q.bind(1, std::string_view(path));
    if (q.step() != SQLITE_ROW) return false;
    *end = q.integer(0);
    if (s.txn != 0) known.ends[path] = *end;
    return true;
}

// A row of the transaction now ends there.
void note_due_end(const std::string& path, std::int64_t end) {
    DueEnds& known = due_ends();
    if (session().txn == 0 || known.session != &session() || known.txn != session().txnSerial) return;
    std::int64_t& at = known.ends[path];
    at = std::max(at, end);
}

enum class Written { kDone, kNoFile, kFailed };

// The text at its offset, on disk before the answer.
Written write_at(const Due& row) {
    const int flags = O_WRONLY | O_CLOEXEC | (row.mode >= 0 ? O_CREAT : 0);
    const int fd = ::open(row.path.c_str(), flags, static_cast<mode_t>(std::max(row.mode, 0)) & 0777);
    if (fd < 0) return errno == ENOENT ? Written::kNoFile : Written::kFailed;
    std::size_t done = 0;
    while (done < row.text.size()) {
        const ssize_t n = ::pwrite(fd, row.text.data() + done, row.text.size() - done,
                                   static_cast<off_t>(row.at + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (void)::close(fd);
            return Written::kFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced ? Written::kDone : Written::kFailed;
}

// The rows due, in the order they were written.
std::vector<Due> rows_due() {
    std::vector<Due> rows;
    Stmt q(db(), "SELECT id, path, at, text, mode FROM file_append ORDER BY id");
    while (q.step() == SQLITE_ROW)
        rows.push_back(Due{q.integer(0), q.text(1), q.integer(2), q.text(3), static_cast<int>(q.integer(4))});
    return rows;
}

// Writes the rows left due and deletes the ones done. A row whose file is
// gone, and may not be made, has nowhere to go and is deleted too. A row that cannot be
// written stays for the next open.
void write_due() {
    std::vector<std::int64_t> done;
    for (const Due& row : rows_due()) {
        const Written written = write_at(row);
        if (written == Written::kFailed) {
            std::fprintf(stderr, "objstore: cannot write %zu bytes to %s; kept for the next open\n", row.text.size(),
                         row.path.c_str());
            continue;
        }
        done.push_back(row.id);
    }
    if (done.empty()) return;
    Txn txn(db());
    bool ok = txn.ok();
    for (std::int64_t written : done) {
        Stmt del(db(), "DELETE FROM file_append WHERE id=?");
        del.bind(1, written);
        ok = ok && del.run();
    }
    // The deletion holds the write lock now: nobody else can commit before it does.
    const std::int64_t seenBefore = ok ? current_data_version() : -1;
    // Rows that stay are written again, to the same place: nothing is lost or doubled.
    if (!(ok && txn.commit())) {
        std::fprintf(stderr, "objstore: written file rows stay due\n");
        return;
    }
    // Deleting rows of this table changes no object: what the session read stays fresh.
    keep_fresh_across_own_commit(seenBefore);
}

// Writes a row that its commit made due; a row written waits for the next commit to be
// deleted, a row that cannot be written stays for the next open.
void write_committed(const Due& row) {
    const Written written = write_at(row);
    if (written == Written::kFailed) {
        std::fprintf(stderr, "objstore: cannot write %zu bytes to %s; kept for the next open\n", row.text.size(),
                     row.path.c_str());
        return;
    }
    if (World* w = current_world_or_null()) w->writtenFileAppends.push_back(row.id);
}

}  // namespace

void delete_written_file_appends() {
    // An effect that opened a transaction of its own leaves the rows to its commit.
    if (world().writtenFileAppends.empty() || !session().levels.empty()) return;
    std::vector<std::int64_t> rows = std::move(world().writtenFileAppends);
    world().writtenFileAppends.clear();
    // Two shapes of statement, filled up with the last row, so that the cache of prepared
    // statements holds two texts.
    constexpr std::size_t kSmall = 8, kLarge = 64;
    World& w = world();
    if (w.synchronous < 0 && w.path != ":memory:") {
        // The store's setting is made once, at its open.
        Stmt q(db(), "PRAGMA synchronous");
        w.synchronous = q.step() == SQLITE_ROW ? static_cast<int>(q.integer(0)) : 0;
    }
    const int synchronous = w.synchronous;
    const bool unsynced = synchronous > 0 && exec(db(), "PRAGMA synchronous=OFF");
    Txn txn(db());
    bool ok = txn.ok();
    for (std::size_t at = 0; ok && at < rows.size(); at += kLarge) {
        const std::size_t n = std::min(kLarge, rows.size() - at);
        const std::size_t slots = n <= kSmall ? kSmall : kLarge;
        std::string sql = "DELETE FROM file_append WHERE id IN (?";
        for (std::size_t i = 1; i < slots; ++i) sql += ",?";
        Stmt del(db(), sql + ")");
        for (std::size_t i = 0; i < slots; ++i) del.bind(static_cast<int>(i) + 1, rows[at + std::min(i, n - 1)]);
        ok = del.run();
    }
    // The deletion holds the write lock now: nobody else can commit before it does.
    const std::int64_t seenBefore = ok ? current_data_version() : -1;
    // Rows that stay are written again, to the same place: nothing is lost or doubled.
    const bool committed = ok && txn.commit();
    if (unsynced) (void)exec(db(), ("PRAGMA synchronous=" + std::to_string(synchronous)).c_str());
    if (!committed) {
        std::fprintf(stderr, "objstore: written file rows stay due\n");
        return;
    }
    // Deleting rows of this table changes no object: what the session read stays fresh.
    keep_fresh_across_own_commit(seenBefore);
}

int append_to_file_after_commit(const std::string& path, const std::string& text, int createMode) {
    if (int code = refused_world()) return code;
    int code = 0;
    if (platform::faults::take("file", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    Due row;
    row.path = path;
    row.text = text;
    row.mode = createMode;
    std::int64_t end = file_end(path), due = 0;
    if (end < 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
    if (!due_end(path, &due)) return store_failure("file append");
    row.at = std::max(end, due);
    if (session().levels.empty()) {
        // No transaction to wait for: written now.
        const Written written = write_at(row);
        if (written == Written::kDone) return 0;
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
    }
    before_write();
    Stmt ins(db(), "INSERT INTO file_append(path, at, text, mode) VALUES(?,?,?,?)");
    ins.bind(1, std::string_view(path)).bind(2, row.at).bind(3, std::string_view(text)).bind(4, createMode);
    if (!ins.run()) return store_failure("file append");
    note_due_end(path, row.at + static_cast<std::int64_t>(text.size()));
    row.id = sqlite3_last_insert_rowid(db());
    after_commit([row] { write_committed(row); });
    return 0;
}

void write_left_file_appends() {
    Stmt any(db(), "SELECT 1 FROM file_append LIMIT 1");
    if (any.step() != SQLITE_ROW) return;
    write_due();
}

}  // namespace platform::store
