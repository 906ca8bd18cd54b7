// Text written to files as part of a transaction. A file outside the database cannot take
// part in its rollback, so what an open transaction writes waits in the file_append table,
// written with the transaction: a rollback takes it back with everything else, a commit
// makes it due. Right after the commit each row is written to its file. The row stays
// until its file is synced, and the synced rows are deleted together in one transaction
// that does not wait for the disk. Files are synced in batches, together (every so many
// rows, and at the close of the store), not after every commit: the text is safe in the
// store from the commit on, and a crash before the sync only means the rows are written
// again at the next open, so an exported call pays one sync of the store and none per
// file written. A deletion that a crash loses writes the same bytes to the same place
// again, too.
//
// Each row knows the offset it goes to, fixed while the transaction holds the store's
// write lock: the end of the file or of the rows still due for it, whichever is further.
// Writing a row is therefore the same bytes at the same place however often it happens,
// and two processes that both write a left row write the same file. A file that is
// destroyed or made anew through the store forgets its rows in the same transaction, and
// its commit the writes of them, so that nothing is written into a file that is gone or
// was emptied.

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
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
    // The files the transaction added rows for, kept across its rollbacks: what the store
    // holds for them may be its own and not stay.
    std::set<std::string> appended;
    // The files whose known end is that of a row the transaction added since its last
    // rollback: that row ends at or past the file's end.
    std::set<std::string> ownEnds;
};

DueEnds& due_ends() {
    static DueEnds known;
    return known;
}

// The same between transactions: while nobody else commits, the rows due that are not
// this process's own stay as they were found, and its own are written at each commit
// (one that could not be written drops its file's entry). Found and used only for a file
// the transaction has added no rows for yet.
struct QuietEnd {
    const World* world = nullptr;
    Freshness at;
    std::int64_t end = 0;
};

// Never destroyed: the close of the store at the end of the process still reaches it.
std::map<std::string, QuietEnd>& quiet_ends() {
    static auto* known = new std::map<std::string, QuietEnd>;
    return *known;
}

// Where the rows still due for the file end; 0 when none is. The rows this process has
// written already are in the file's own end, or gone with the file when someone removed
// it since: they do not count.
bool due_end(const std::string& path, std::int64_t* end) {
    Session& s = session();
    DueEnds& known = due_ends();
    if (s.txn == 0 || known.world != &world() || known.session != &s || known.txn != s.txnSerial) {
        known.ends.clear();
        known.ownEnds.clear();
        known.appended.clear();
        known.world = &world();
        known.session = &s;
        known.txn = s.txnSerial;
        known.rollbacks = s.rollbacks;
    } else if (known.rollbacks != s.rollbacks) {
        known.ends.clear();
        known.ownEnds.clear();
        known.rollbacks = s.rollbacks;
    }
    if (auto it = known.ends.find(path); it != known.ends.end()) {
        *end = it->second;
        return true;
    }
    const bool quiet = s.txn != 0 && known.appended.count(path) == 0;
    const Freshness now = quiet ? freshness_now() : Freshness{};
    if (auto it = quiet_ends().find(path); it != quiet_ends().end()) {
        if (now.dataVersion >= 0 && it->second.world == &world() && it->second.at == now) {
            *end = it->second.end;
            known.ends[path] = *end;
            return true;
        }
        quiet_ends().erase(it);
    }
    const std::vector<WrittenAppend>& written = world().writtenFileAppends;
    Stmt q(db(), "SELECT id, at, at + length(CAST(text AS BLOB)) FROM file_append WHERE path=?");
    q.bind(1, std::string_view(path));
    *end = 0;
    int step = SQLITE_ROW;
    while ((step = q.step()) == SQLITE_ROW) {
        const std::int64_t id = q.integer(0), at = q.integer(1);
        if (std::any_of(written.begin(), written.end(),
                        [&](const WrittenAppend& row) { return row.id == id && row.at == at && row.path == path; }))
            continue;
        *end = std::max(*end, q.integer(2));
    }
    if (step != SQLITE_DONE) return false;
    if (s.txn != 0) known.ends[path] = *end;
    if (now.dataVersion >= 0) quiet_ends()[path] = QuietEnd{&world(), now, *end};
    return true;
}

// Whether the due end known for the file is that of a row the transaction added since its
// last rollback. Asked right after due_end, which forgets what another transaction or a
// rollback left known.
bool own_rows_end(const std::string& path) { return due_ends().ownEnds.count(path) != 0; }

// A row of the transaction now ends there.
void note_due_end(const std::string& path, std::int64_t end) {
    DueEnds& known = due_ends();
    if (session().txn == 0 || known.session != &session() || known.txn != session().txnSerial) return;
    std::int64_t& at = known.ends[path];
    at = std::max(at, end);
    known.appended.insert(path);
    known.ownEnds.insert(path);
}

enum class Written { kDone, kNoFile, kFailed };

// The text at its offset; with `sync`, on disk before the answer.
Written write_at(const Due& row, bool sync) {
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
    const bool synced = !sync || ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced ? Written::kDone : Written::kFailed;
}

// The kernel's submission ring, for syncs of several files at once: syncs that wait
// together share the file system's journal commit and the disk's cache flush, where one
// after another each waits for its own (twenty files took a seventh of the time on the
// disk this was measured on). The kernel runs them; no thread of this process is made,
// and nothing is left once the ring goes.
class SyncRing {
public:
    ~SyncRing() {
        for (auto [at, size] : {std::pair{sq_, sqSize_}, {cq_, cqSize_}, {sqes_, sqesSize_}})
            if (at != MAP_FAILED) ::munmap(at, size);
        if (fd_ >= 0) ::close(fd_);
    }
    // False when the kernel has no ring to give (an older one, or one that refuses it).
    bool open(unsigned wanted) {
        io_uring_params p{};
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, wanted, &p));
        if (fd_ < 0) return false;
        sqSize_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        cqSize_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        sqesSize_ = p.sq_entries * sizeof(io_uring_sqe);
        sq_ = ::mmap(nullptr, sqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
        cq_ = ::mmap(nullptr, cqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING);
        sqes_ = ::mmap(nullptr, sqesSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
        if (sq_ == MAP_FAILED || cq_ == MAP_FAILED || sqes_ == MAP_FAILED) return false;
        auto* sq = static_cast<char*>(sq_);
        auto* cq = static_cast<char*>(cq_);
        sqHead_ = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
        sqTail_ = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
        sqMask_ = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
        sqArray_ = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
        cqHead_ = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
        cqTail_ = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
        cqMask_ = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
        entries_ = p.sq_entries;
        return true;
    }
    unsigned entries() const { return entries_; }
    // Syncs the files `fds[at[i]]` (at most entries() of them) and gives each one's answer
    // to `answer(i, result)`: 0 or minus the error. Those it gives none are not known to
    // be synced.
    template <class Answer>
    void sync(const std::vector<int>& fds, const std::vector<std::size_t>& at, Answer&& answer) {
        const unsigned n = static_cast<unsigned>(at.size());
        unsigned tail = *sqTail_;
        for (unsigned i = 0; i < n; ++i, ++tail) {
            const unsigned slot = tail & sqMask_;
            io_uring_sqe& sqe = static_cast<io_uring_sqe*>(sqes_)[slot];
            std::memset(&sqe, 0, sizeof sqe);
            sqe.opcode = IORING_OP_FSYNC;
            sqe.fd = fds[at[i]];
            sqe.fsync_flags = IORING_FSYNC_DATASYNC;
            sqe.user_data = i;
            sqArray_[slot] = slot;
        }
        const unsigned headBefore = __atomic_load_n(sqHead_, __ATOMIC_ACQUIRE);
        __atomic_store_n(sqTail_, tail, __ATOMIC_RELEASE);
        long rc = ::syscall(__NR_io_uring_enter, fd_, n, n, IORING_ENTER_GETEVENTS, nullptr, 0);
        if (rc < 0 && errno != EINTR) return;
        const unsigned taken = __atomic_load_n(sqHead_, __ATOMIC_ACQUIRE) - headBefore;
        for (unsigned answered = 0; answered < taken;) {
            unsigned head = *cqHead_;
            const unsigned end = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
            for (; head != end; ++head, ++answered) {
                const io_uring_cqe& cqe = cqes_[head & cqMask_];
                answer(static_cast<std::size_t>(cqe.user_data), cqe.res);
            }
            __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
            if (answered == taken) break;
            rc = ::syscall(__NR_io_uring_enter, fd_, 0, taken - answered, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (rc < 0 && errno != EINTR) return;
        }
    }

private:
    int fd_ = -1;
    void* sq_ = MAP_FAILED;
    void* cq_ = MAP_FAILED;
    void* sqes_ = MAP_FAILED;
    std::size_t sqSize_ = 0, cqSize_ = 0, sqesSize_ = 0;
    unsigned *sqHead_ = nullptr, *sqTail_ = nullptr, *sqArray_ = nullptr, *cqHead_ = nullptr, *cqTail_ = nullptr;
    unsigned sqMask_ = 0, cqMask_ = 0, entries_ = 0;
    io_uring_cqe* cqes_ = nullptr;
};

// Syncs the files: onDisk[i] tells whether what was written to paths[i] is on disk, or
// the file is gone (whatever was written there went with it). Several go to the kernel's
// ring at once; a file the ring does not answer for is synced on its own.
void sync_files(const std::vector<const std::string*>& paths, std::vector<char>& onDisk) {
    std::vector<int> fds(paths.size(), -1);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fds[i] = ::open(paths[i]->c_str(), O_WRONLY | O_CLOEXEC);
        if (fds[i] >= 0) open.push_back(i);
        else onDisk[i] = errno == ENOENT;
    }
    std::vector<char> answered(paths.size(), 0);
    SyncRing ring;
    if (open.size() > 1 && ring.open(static_cast<unsigned>(std::min<std::size_t>(open.size(), 64)))) {
        for (std::size_t from = 0; from < open.size(); from += ring.entries()) {
            const std::vector<std::size_t> part(open.begin() + static_cast<std::ptrdiff_t>(from),
                                                open.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(open.size(), from + ring.entries())));
            ring.sync(fds, part, [&](std::size_t i, int result) {
                if (i >= part.size() || result != 0) return;  // a failure is tried once more on its own
                answered[part[i]] = 1;
                onDisk[part[i]] = 1;
            });
        }
    }
    for (const std::size_t i : open) {
        if (!answered[i]) onDisk[i] = ::fdatasync(fds[i]) == 0;
        if (::close(fds[i]) != 0) onDisk[i] = 0;
    }
}

// Deletes the rows in one transaction; false when they stay.
// With `keepFresh`, the session open now keeps what it read: deleting rows of this table
// changes no object.
bool delete_rows_in_one_transaction(World& w, const std::vector<WrittenAppend>& rows, bool keepFresh) {
    // Two shapes of statement, filled up with the last row, so that the cache of prepared
    // statements holds two texts.
    constexpr std::size_t kSmall = 8, kLarge = 64;
    Txn txn(w.db);
    bool ok = txn.ok();
    for (std::size_t at = 0; ok && at < rows.size(); at += kLarge) {
        const std::size_t n = std::min(kLarge, rows.size() - at);
        const std::size_t slots = n <= kSmall ? kSmall : kLarge;
        std::string sql = "DELETE FROM file_append WHERE (id, path, at) IN (VALUES (?,?,?)";
        for (std::size_t i = 1; i < slots; ++i) sql += ",(?,?,?)";
        Stmt del(w.db, sql + ")");
        for (std::size_t i = 0; i < slots; ++i) {
            const WrittenAppend& row = rows[at + std::min(i, n - 1)];
            const int first = static_cast<int>(3 * i) + 1;
            del.bind(first, row.id).bind(first + 1, std::string_view(row.path)).bind(first + 2, row.at);
        }
        ok = del.run();
    }
    // The deletion holds the write lock now: nobody else can commit before it does.
    const std::int64_t seenBefore = ok && keepFresh ? current_data_version() : -1;
    if (!ok || !txn.commit()) return false;
    keep_fresh_across_own_commit(seenBefore);
    return true;
}

// Deletes the rows in one transaction that does not wait for the disk: a deletion a crash
// loses only writes the same bytes again. False when they stay.
bool delete_rows(World& w, const std::vector<WrittenAppend>& rows, bool keepFresh) {
    if (w.synchronous < 0 && w.path != ":memory:") {
        // The store's setting is made once, at its open.
        Stmt q(w.db, "PRAGMA synchronous");
        w.synchronous = q.step() == SQLITE_ROW ? static_cast<int>(q.integer(0)) : 0;
    }
    const int synchronous = w.synchronous;
    // SQLite takes a change of the setting only outside a transaction, and so it is set back
    // only once the deletion's transaction has ended, committed or not: set back inside it,
    // the connection would stay unsynced, and every commit of the session after it with it.
    const bool unsynced =
        synchronous > 0 && sqlite3_get_autocommit(w.db) != 0 && exec(w.db, "PRAGMA synchronous=OFF");
    const bool committed = delete_rows_in_one_transaction(w, rows, keepFresh);
    if (unsynced && !exec(w.db, ("PRAGMA synchronous=" + std::to_string(synchronous)).c_str()))
        std::fprintf(stderr, "objstore: the store's sync setting could not be set back\n");
    // Rows that stay are written again, to the same place: nothing is lost or doubled.
    if (!committed) std::fprintf(stderr, "objstore: written file rows stay due\n");
    return committed;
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
    std::vector<WrittenAppend> done;
    for (const Due& row : rows_due()) {
        const Written written = write_at(row, true);
        if (written == Written::kFailed) {
            std::fprintf(stderr, "objstore: cannot write %zu bytes to %s; kept for the next open\n", row.text.size(),
                         row.path.c_str());
            continue;
        }
        done.push_back({row.id, row.path, row.at});
    }
    if (!done.empty()) (void)delete_rows(world(), done, true);
}

// Rows that their commit made due wait here while the commit's effects run, so that the
// texts an action adds to one file in turn (each where the one before ends) are written
// with one open and one write. Effects of another kind find them written first.
std::vector<Due>& queued_rows() {
    static std::vector<Due> rows;
    return rows;
}

// Writes a row that its commit made due; the row stays until its file is synced.
struct WriteRow {
    Due row;
    void operator()() const {
        std::vector<Due>& queued = queued_rows();
        if (!queued.empty()) {
            const Due& last = queued.back();
            const bool runsOn = last.path == row.path && last.mode == row.mode &&
                                last.at + static_cast<std::int64_t>(last.text.size()) == row.at;
            if (!runsOn) write_queued_file_appends();
        }
        queued.push_back(row);
    }
};

// Where the transaction gave up the texts owed to a file (it destroyed the file or made
// it anew): the writes of its effects queued before this point for that file are dropped
// at the commit, as their rows went in the transaction; those queued after it write the
// file as it is now. It is an effect of the mark open when the texts were given up, so a
// rollback of that mark takes it back with the deletion of the rows, and the texts owed
// before are written after all. Never run.
struct GiveUpTexts {
    std::string path;
    void operator()() const {}
};

// The row of a text owed to the file, at the end of the file or of the rows due for it;
// 0 or the code (stored).
int insert_owed_text(Due& row) {
    std::int64_t due = 0;
    if (!due_end(row.path, &due)) return store_failure("file append");
    // Once the transaction has added a row for the file, the row ends at or past the file's
    // end: only the first row needs to ask the file.
    std::int64_t end = own_rows_end(row.path) ? 0 : file_end(row.path);
    if (end < 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
    row.at = std::max(end, due);
    Stmt ins(db(), "INSERT INTO file_append(path, at, text, mode) VALUES(?,?,?,?)");
    ins.bind(1, std::string_view(row.path)).bind(2, row.at).bind(3, std::string_view(row.text)).bind(4, row.mode);
    if (!ins.run()) return store_failure("file append");
    note_due_end(row.path, row.at + static_cast<std::int64_t>(row.text.size()));
    row.id = sqlite3_last_insert_rowid(db());
    return 0;
}

// The rows owed to the file go: it is destroyed or made anew. 0 or the code (stored).
int delete_owed_texts(const std::string& path) {
    Stmt del(db(), "DELETE FROM file_append WHERE path=?");
    del.bind(1, std::string_view(path));
    if (!del.run()) return store_failure("file append");
    // The file starts again from nothing: its end is asked anew.
    due_ends().ends.erase(path);
    due_ends().ownEnds.erase(path);
    quiet_ends().erase(path);
    return 0;
}

}  // namespace

bool is_file_write(const std::function<void()>& effect) { return effect.target<WriteRow>() != nullptr; }

void drop_given_up_texts(std::vector<std::function<void()>>& effects) {
    const auto givesUp = [](const std::function<void()>& effect) { return effect.target<GiveUpTexts>() != nullptr; };
    if (std::none_of(effects.begin(), effects.end(), givesUp)) return;
    // The effects are in the order the transaction made them (an inner mark's go after
    // its outer mark's made before it, and before those made after): going back, a file
    // given up takes the writes to it that come before.
    std::set<std::string> givenUp;
    for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
        if (const GiveUpTexts* mark = it->target<GiveUpTexts>()) {
            givenUp.insert(mark->path);
            *it = nullptr;
        } else if (const WriteRow* write = it->target<WriteRow>(); write && givenUp.count(write->row.path) != 0) {
            *it = nullptr;
        }
    }
    std::erase_if(effects, [](const std::function<void()>& effect) { return !effect; });
}

int owe_texts_again(Session& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s.levels.size(); ++i) {
        for (auto& effect : s.levels[i].afterCommit) {
            WriteRow* write = effect.target<WriteRow>();
            if (write == nullptr) continue;
            if (const int code = insert_owed_text(write->row)) return code;
        }
    }
    return 0;
}

// The rows queued, one run to one file: written together. Rows that cannot be written stay
// for the next open.
void write_queued_file_appends() {
    std::vector<Due> rows = std::move(queued_rows());
    queued_rows().clear();
    if (rows.empty()) return;
    Due whole = rows.front();
    for (std::size_t i = 1; i < rows.size(); ++i) whole.text += rows[i].text;
    if (write_at(whole, false) == Written::kFailed) {
        quiet_ends().erase(whole.path);
        std::fprintf(stderr, "objstore: cannot write %zu bytes to %s; kept for the next open\n", whole.text.size(),
                     whole.path.c_str());
        return;
    }
    if (World* w = current_world_or_null())
        for (const Due& row : rows) w->writtenFileAppends.push_back({row.id, row.path, row.at});
}

void settle_written_file_appends(World& w, SettleWhen when) {
    // Rows written but not yet on disk, kept between calls up to this many: a batch costs
    // one sync per file and one deletion. A crash costs at most this many rows written again.
    constexpr std::size_t kKeptUnsynced = 256;
    if (when == SettleWhen::kAtClose) quiet_ends().clear();
    if (w.writtenFileAppends.empty() || w.db == nullptr) return;
    if (when == SettleWhen::kAfterCommit) {
        // An effect that opened a transaction of its own leaves the rows to its commit.
        if (w.current != nullptr && !w.current->levels.empty()) return;
        if (w.writtenFileAppends.size() < kKeptUnsynced) return;
    } else if (sqlite3_get_autocommit(w.db) == 0) {
        return;  // a transaction left open is rolled back by the close: the rows stay for the next open
    }
    std::vector<WrittenAppend> rows = std::move(w.writtenFileAppends);
    w.writtenFileAppends.clear();
    std::map<std::string, bool> synced;
    for (const WrittenAppend& row : rows) synced.emplace(row.path, false);
    std::vector<const std::string*> paths;
    for (const auto& [path, done] : synced) paths.push_back(&path);
    std::vector<char> onDisk(paths.size(), 0);
    sync_files(paths, onDisk);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        synced[*paths[i]] = onDisk[i] != 0;
        if (!onDisk[i])
            std::fprintf(stderr, "objstore: cannot sync %s; its rows are written again at the next open\n",
                         paths[i]->c_str());
    }
    std::vector<WrittenAppend> done;
    done.reserve(rows.size());
    for (WrittenAppend& row : rows)
        if (synced[row.path]) done.push_back(std::move(row));
    if (!done.empty()) (void)delete_rows(w, done, when == SettleWhen::kAfterCommit && w.current != nullptr);
}

int append_to_file_after_commit(const std::string& path, const std::string& text, int createMode) {
    if (int code = refused_world()) return code;
    int code = 0;
    if (platform::faults::take("file", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    Session& s = session();
    Due row;
    row.path = path;
    row.text = text;
    row.mode = createMode;
    if (s.levels.empty()) {
        // No transaction to wait for: written now.
        std::int64_t due = 0;
        if (!due_end(path, &due)) return store_failure("file append");
        const std::int64_t end = file_end(path);
        if (end < 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
        row.at = std::max(end, due);
        const Written written = write_at(row, true);
        if (written == Written::kDone) return 0;
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
    }
    if (const int code = place_savepoints()) return code;
    if (int failed = insert_owed_text(row)) return failed;
    after_commit(WriteRow{std::move(row)});
    return 0;
}

int forget_file_appends(const std::string& path) {
    if (int code = refused_world()) return code;
    // The deletion of rows a commit made due is no write a wait can carry over.
    const bool inTransaction = !session().levels.empty();
    if (inTransaction)
        if (const int code = before_write()) return code;
    if (const int code = delete_owed_texts(path)) return code;
    if (inTransaction) after_commit(GiveUpTexts{path});
    return 0;
}

int owed_file_text(const std::string& path, std::string* text) {
    if (int code = refused_world()) return code;
    text->clear();
    // A row is written where it was placed, so the bytes of a row that end within the
    // file are there already; of the rest, what lies beyond the file's end is owed.
    std::int64_t covered = file_end(path);
    if (covered < 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kFileIoFailed);
    Stmt q(db(), "SELECT at, text FROM file_append WHERE path=? ORDER BY at, id");
    q.bind(1, std::string_view(path));
    int step = SQLITE_ROW;
    while ((step = q.step()) == SQLITE_ROW) {
        const std::int64_t at = q.integer(0);
        const std::string row = q.text(1);
        const std::int64_t end = at + static_cast<std::int64_t>(row.size());
        if (end <= covered) continue;
        text->append(row, static_cast<std::size_t>(std::max<std::int64_t>(covered - at, 0)), std::string::npos);
        covered = end;
    }
    if (step != SQLITE_DONE) {
        text->clear();
        return store_failure("file append");
    }
    return 0;
}

void write_left_file_appends() {
    {
        // The look ends before the rows are written: a read left open would keep the
        // connection in a read transaction, which cannot wait for another writer to become
        // a write one (SQLite refuses it at once), and the deletion of the rows written
        // waits for the write lock like every other write of the store.
        Stmt any(db(), "SELECT 1 FROM file_append LIMIT 1");
        if (any.step() != SQLITE_ROW) return;
    }
    write_due();
}

}  // namespace platform::store
