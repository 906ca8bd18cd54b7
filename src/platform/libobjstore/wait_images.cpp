// The transaction kept across a wait for the world outside (wait_images.h).
//
// At the wait the transaction is still open, and SQLite's savepoints hold what each open
// mark began from: they are rolled back to one after another, innermost first, and the
// rows of the objects the transaction wrote are read at each; what the transaction began
// from is read through a second connection, which sees only what is committed (a file
// store), or after the rollback of the whole transaction (an in-memory store, which nobody
// else writes to meanwhile). This costs only a wait, which is slow anyway; a transaction
// that never waits pays one set insertion per object it writes.

#include "platform/libobjstore/wait_images.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/unique_keys.h"
#include "platform/libobjstore/wal_writes.h"
#include "platform/libobjstore/world.h"

namespace platform::store {
namespace {

constexpr const char* kObjectRow = "SELECT class_id, uid, version, state FROM object WHERE tag=?";
constexpr const char* kValueRows =
    "SELECT attr_id, seq, is_null, ival, sval, tval, dval FROM value WHERE tag=? ORDER BY attr_id, seq";

StoredCell cell_of(sqlite3_stmt* q, int column) {
    StoredCell cell;
    cell.type = sqlite3_column_type(q, column);
    switch (cell.type) {
    case SQLITE_INTEGER: cell.integer = sqlite3_column_int64(q, column); break;
    case SQLITE_FLOAT: cell.real = sqlite3_column_double(q, column); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* at = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(q, column))
                                                  : sqlite3_column_blob(q, column);
        const int size = sqlite3_column_bytes(q, column);
        if (at != nullptr && size > 0) cell.bytes.assign(static_cast<const char*>(at), static_cast<std::size_t>(size));
        break;
    }
    default: cell.type = SQLITE_NULL; break;
    }
    return cell;
}

void bind_cell(sqlite3_stmt* q, int at, const StoredCell& cell) {
    const int size = static_cast<int>(cell.bytes.size());
    switch (cell.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(q, at, cell.integer); break;
    case SQLITE_FLOAT: sqlite3_bind_double(q, at, cell.real); break;
    case SQLITE_TEXT: sqlite3_bind_text(q, at, cell.bytes.data(), size, SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_bind_blob(q, at, cell.bytes.data(), size, SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(q, at); break;
    }
}

std::vector<StoredCell> cells_of(sqlite3_stmt* q) {
    std::vector<StoredCell> cells;
    const int n = sqlite3_column_count(q);
    cells.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cells.push_back(cell_of(q, i));
    return cells;
}

bool read_rows(sqlite3* connection, tag_t tag, StoredRows* out) {
    *out = StoredRows{};
    Stmt object(connection, kObjectRow);
    object.bind(1, tag);
    int step = object.step();
    if (step == SQLITE_ROW) {
        out->present = true;
        out->object = cells_of(object.get());
        step = object.step();
    }
    if (step != SQLITE_DONE) return false;
    Stmt values(connection, kValueRows);
    values.bind(1, tag);
    while ((step = values.step()) == SQLITE_ROW) out->values.push_back(cells_of(values.get()));
    return step == SQLITE_DONE;
}

bool read_image(sqlite3* connection, const std::vector<tag_t>& tags, RowImage* out) {
    out->clear();
    for (const tag_t tag : tags)
        if (!read_rows(connection, tag, &(*out)[tag])) return false;
    return true;
}

// The connection that reads what a file store holds committed, opened at first use.
sqlite3* committed_reader() {
    World& w = world();
    if (w.reader != nullptr) return w.reader;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(w.path.c_str(), &w.reader, flags, gathered_log_vfs()) != SQLITE_OK) {
        sqlite3_close_v2(w.reader);
        w.reader = nullptr;
        return nullptr;
    }
    wait_while_busy_up_to_timeout(w.reader);
    return w.reader;
}

// The columns read: an object row's class_id, uid, version and state; a value row's
// attr_id, seq, is_null, ival, sval, tval and dval.
constexpr std::size_t kUidColumn = 1, kStateColumn = 3;
constexpr std::size_t kAttrColumn = 0, kSeqColumn = 1, kNullColumn = 2, kFirstValueColumn = 3, kTagColumn = 5;
constexpr const char* kValueColumns[] = {"ival", "sval", "tval", "dval"};

bool live(const StoredRows& rows) {
    return rows.present && rows.object.size() > kStateColumn &&
           rows.object[kStateColumn].integer == static_cast<int>(ObjectState::kStored);
}

// The objects a live object's values refer to (the version row, attribute 0, refers to none).
std::set<tag_t> references_of(const StoredRows& rows) {
    std::set<tag_t> tags;
    if (!live(rows)) return tags;
    for (const auto& value : rows.values) {
        if (value.size() <= kTagColumn || value[kAttrColumn].integer == 0) continue;
        const StoredCell& cell = value[kTagColumn];
        if (cell.type == SQLITE_INTEGER && cell.integer != 0) tags.insert(static_cast<tag_t>(cell.integer));
    }
    return tags;
}

// 1 when the object is stored and not deleted, as the connection sees it, else 0; -1 when
// the connection cannot tell.
int stands(sqlite3* connection, tag_t tag) {
    Stmt q(connection, "SELECT state FROM object WHERE tag=?");
    q.bind(1, tag);
    const int step = q.step();
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return -1;
    return q.integer(0) == static_cast<int>(ObjectState::kStored) ? 1 : 0;
}

bool add_referencers(sqlite3* connection, tag_t tag, std::set<tag_t>* out) {
    Stmt q(connection, "SELECT DISTINCT tag FROM value WHERE tval=?");
    q.bind(1, tag);
    int step = SQLITE_ROW;
    while ((step = q.step()) == SQLITE_ROW) out->insert(static_cast<tag_t>(q.integer(0)));
    return step == SQLITE_DONE;
}

// Objects whose rows the transaction wrote and took back again, so that they stand as
// committed at every savepoint: nothing of theirs is carried over the wait.
void drop_unchanged(KeptTransaction* kept) {
    for (auto it = kept->now.begin(); it != kept->now.end();) {
        const tag_t tag = it->first;
        const StoredRows& before = kept->committed[tag];
        const bool same = it->second == before &&
                          std::all_of(kept->savepoints.begin(), kept->savepoints.end(),
                                      [&](const auto& savepoint) { return savepoint.second.at(tag) == before; });
        if (!same) {
            ++it;
            continue;
        }
        kept->committed.erase(tag);
        for (auto& savepoint : kept->savepoints) savepoint.second.erase(tag);
        it = kept->now.erase(it);
    }
}

// Every image of an object the transaction carries over: its rows at the wait, then at each
// savepoint, outermost first. Any of them may become the store's: a step rolled back after
// the wait leaves its savepoint's rows.
std::vector<const StoredRows*> images_of(const KeptTransaction& kept, tag_t tag, const StoredRows& now) {
    std::vector<const StoredRows*> images{&now};
    for (const auto& savepoint : kept.savepoints) images.push_back(&savepoint.second.at(tag));
    return images;
}

// What the rows build on besides the objects' own committed rows: the objects that any
// image newly refers to and that the store held, and who referred to the objects that an
// image deletes. Only the objects carried over stand by their own rows; one the transaction
// wrote and gave back before the wait is what is committed, as any other object.
bool read_foundations(sqlite3* connection, KeptTransaction* kept) {
    std::set<tag_t> referenced;
    for (const auto& [tag, now] : kept->now) {
        const StoredRows& before = kept->committed[tag];
        const std::set<tag_t> had = references_of(before);
        bool deleted = false;
        for (const StoredRows* rows : images_of(*kept, tag, now)) {
            for (const tag_t other : references_of(*rows))
                if (had.count(other) == 0 && kept->now.count(other) == 0) referenced.insert(other);
            deleted = deleted || !live(*rows);
        }
        if (live(before) && deleted && !add_referencers(connection, tag, &kept->referencers[tag])) return false;
    }
    for (const tag_t other : referenced) {
        const int standing = stands(connection, other);
        if (standing < 0) return false;
        if (standing == 1) kept->referenced.push_back(other);
    }
    return true;
}

// The object's rows become `rows`, inside the open transaction. Nothing is noted for the
// caches: the rows are what the session had written before the wait. The deletion of its
// object row logs it as changed (a trigger of the store's), as its saves did before the wait.
bool replace_rows(tag_t tag, const StoredRows& rows) {
    StoredRows now;
    if (!read_rows(db(), tag, &now)) return false;
    if (now == rows) return true;
    Stmt values(db(), "DELETE FROM value WHERE tag=?");
    values.bind(1, tag);
    Stmt object(db(), "DELETE FROM object WHERE tag=?");
    object.bind(1, tag);
    if (!values.run() || !object.run()) return false;
    if (rows.present) {
        Stmt insert(db(), "INSERT INTO object(tag, class_id, uid, version, state) VALUES(?,?,?,?,?)");
        insert.bind(1, tag);
        for (std::size_t i = 0; i < rows.object.size() && i < 4; ++i)
            bind_cell(insert.get(), static_cast<int>(i) + 2, rows.object[i]);
        if (!insert.run()) return false;
    }
    for (const auto& value : rows.values) {
        Stmt insert(db(),
                    "INSERT INTO value(tag, attr_id, seq, is_null, ival, sval, tval, dval) VALUES(?,?,?,?,?,?,?,?)");
        insert.bind(1, tag);
        for (std::size_t i = 0; i < value.size() && i < 7; ++i)
            bind_cell(insert.get(), static_cast<int>(i) + 2, value[i]);
        if (!insert.run()) return false;
    }
    return true;
}

bool write_image(const RowImage& image) {
    return std::all_of(image.begin(), image.end(), [](const auto& rows) { return replace_rows(rows.first, rows.second); });
}

// How an object is named to the user: its uid where its rows give one.
std::string name_of(tag_t tag, const KeptTransaction& kept) {
    for (const RowImage* image : {&kept.now, &kept.committed}) {
        const auto it = image->find(tag);
        if (it != image->end() && it->second.present && it->second.object.size() > kUidColumn)
            return it->second.object[kUidColumn].bytes;
    }
    return std::to_string(tag);
}

int changed_meanwhile(tag_t tag, const KeptTransaction& kept) {
    return ERROR_store(ERROR_SEVERITY_ERROR, codes::kChangedDuringWait, name_of(tag, kept).c_str());
}

// What the action built on still stands, read under the store's write lock: 0, or the code
// stored for the first object that another session changed, deleted or referred to.
int check_foundations(const KeptTransaction& kept) {
    StoredRows rows;
    for (const auto& [tag, before] : kept.committed) {
        if (!read_rows(db(), tag, &rows)) return store_failure("take up a transaction after a wait");
        if (!(rows == before)) return changed_meanwhile(tag, kept);
    }
    for (const tag_t tag : kept.referenced) {
        const int standing = stands(db(), tag);
        if (standing < 0) return store_failure("take up a transaction after a wait");
        if (standing == 0) return changed_meanwhile(tag, kept);
    }
    for (const auto& [tag, before] : kept.referencers) {
        std::set<tag_t> now;
        if (!add_referencers(db(), tag, &now)) return store_failure("take up a transaction after a wait");
        for (const tag_t other : now)
            if (before.count(other) == 0 && kept.now.count(other) == 0) return changed_meanwhile(tag, kept);
    }
    return 0;
}

// The key the rows give a live object in the index; empty when they give it none (a value
// missing or null, or an empty text).
std::vector<KeyValue> key_of(const StoredRows& rows, const UniqueIndex& index) {
    std::vector<KeyValue> key;
    if (!live(rows)) return key;
    for (const int attr : index.attrs) {
        const auto value = std::find_if(rows.values.begin(), rows.values.end(), [&](const auto& cells) {
            return cells.size() > kTagColumn + 1 && cells[kAttrColumn].integer == attr && cells[kSeqColumn].integer == 0 &&
                   cells[kNullColumn].integer == 0;
        });
        if (value == rows.values.end()) return {};
        // The value lies in the one column its attribute's kind fills.
        std::size_t column = kFirstValueColumn;
        while (column < value->size() && (*value)[column].type == SQLITE_NULL) ++column;
        if (column == value->size()) return {};
        const StoredCell& cell = (*value)[column];
        const bool text = cell.type == SQLITE_TEXT;
        if (text && cell.bytes.empty()) return {};
        key.push_back(KeyValue{attr, kValueColumns[column - kFirstValueColumn], text, cell.integer, cell.bytes});
    }
    return key;
}

bool same_key(const std::vector<KeyValue>& a, const std::vector<KeyValue>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KeyValue& x, const KeyValue& y) {
        return x.attrId == y.attrId && std::string_view(x.column) == y.column && x.isText == y.isText &&
               x.number == y.number && x.text == y.text;
    });
}

// The keys that any image gives its object are held by no live object outside those carried
// over, which stand by their own images. A key an object held already, committed, nobody
// else can have taken meanwhile: their saves saw it.
int check_keys(const KeptTransaction& kept) {
    const std::vector<UniqueIndex>* indexes = nullptr;
    std::set<tag_t> carried;
    for (const auto& rows : kept.now) carried.insert(carried.end(), rows.first);
    for (const auto& [tag, now] : kept.now) {
        const auto before = kept.committed.find(tag);
        // The images mostly repeat an object's key: each key is asked about once.
        std::vector<std::vector<KeyValue>> asked;
        for (const StoredRows* rows : images_of(kept, tag, now)) {
            if (!live(*rows)) continue;
            if (indexes == nullptr && (indexes = unique_indexes_now()) == nullptr)
                return store_failure("take up a transaction after a wait");
            for (const UniqueIndex& index : *indexes) {
                std::vector<KeyValue> key = key_of(*rows, index);
                if (key.empty() || (before != kept.committed.end() && same_key(key_of(before->second, index), key)))
                    continue;
                if (std::any_of(asked.begin(), asked.end(), [&](const auto& other) { return same_key(other, key); }))
                    continue;
                bool held = false;
                if (const int code = key_held_outside(carried, key, &held)) return code;
                if (held) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kUniqueValueTaken, index.name.c_str());
                asked.push_back(std::move(key));
            }
        }
    }
    return 0;
}

// The counters drawn that the transaction holds drawn still (a draw taken back with its
// step left the counter's rows as committed), in tag order.
std::vector<tag_t> draws_held(const Session& s, const KeptTransaction& kept) {
    std::vector<tag_t> draws;
    for (const tag_t tag : s.draws)
        if (kept.now.count(tag) != 0) draws.push_back(tag);
    return draws;
}

// The largest id of the rows owed to files as committed; SQLite gives every row inserted
// after it a larger one, so those past it are the transaction's own.
bool last_committed_owed_row(sqlite3* committed, std::int64_t* id) {
    Stmt q(committed, "SELECT COALESCE(MAX(id), 0) FROM file_append");
    if (q.step() != SQLITE_ROW) return false;
    *id = q.integer(0);
    return true;
}

// Commits the draws apart from the transaction, before the wait: under the write lock the
// transaction holds still, so that nobody draws in between and nobody makes a counter of
// the same name meanwhile, everything else it wrote goes back to what is committed (the
// objects' rows, the texts owed to files), the draws' rows stay, and that commits. An
// in-memory store, rolled back already, has only the draws to write. The counters' locks,
// let go by the draws, go too, and the counters leave the images: nothing of them is written
// again after the wait, checked or taken back. False when SQLite failed.
bool commit_draws_apart(Session& s, const std::vector<tag_t>& draws, bool file, KeptTransaction* kept) {
    std::int64_t lastOwed = 0;
    if (file && !last_committed_owed_row(committed_reader(), &lastOwed)) return false;
    if (!file && !exec(db(), "BEGIN IMMEDIATE")) return false;
    for (const auto& [tag, rows] : kept->now) {
        const bool draw = std::binary_search(draws.begin(), draws.end(), tag);
        if (!replace_rows(tag, draw ? rows : kept->committed[tag])) return false;
    }
    if (file) {
        Stmt owed(db(), "DELETE FROM file_append WHERE id > ?");
        owed.bind(1, lastOwed);
        if (!owed.run()) return false;
    }
    // Nobody else commits before this does: the draws change nothing the session read but
    // the counters, which it holds as drawn.
    const std::int64_t seenBefore = current_data_version();
    if (!exec(db(), "COMMIT")) return false;
    note_commit();
    keep_fresh_across_own_commit(seenBefore);
    for (const tag_t tag : draws) {
        if (s.releaseAtCommit.erase(tag) != 0 || s.rowless.count(tag) != 0) let_go_now_or_later(s, tag);
        if (object_layer().committedApart) object_layer().committedApart(s, tag);
        s.writtenTags.erase(tag);
        kept->now.erase(tag);
        kept->committed.erase(tag);
        for (auto& savepoint : kept->savepoints) savepoint.second.erase(tag);
    }
    return true;
}

}  // namespace

bool keep_and_roll_back(Session& s, KeptTransaction* kept) {
    std::vector<tag_t> written(s.writtenTags.begin(), s.writtenTags.end());
    std::sort(written.begin(), written.end());
    if (!read_image(db(), written, &kept->now)) return false;
    // Each savepoint a mark goes back to (marks placed with nothing written between them
    // share one), read innermost first.
    for (std::size_t i = 1; i < s.levels.size(); ++i)
        if (s.levels[i].savepoint && s.levels[i].savepointDepth == static_cast<int>(i))
            kept->savepoints.emplace_back(static_cast<int>(i), RowImage{});
    for (auto it = kept->savepoints.rbegin(); it != kept->savepoints.rend(); ++it) {
        const std::string sql = "ROLLBACK TO m" + std::to_string(it->first);
        if (!exec(db(), sql.c_str()) || !read_image(db(), written, &it->second)) return false;
    }
    // What the transaction built on is what is committed: a second connection reads it, or,
    // in an in-memory store that nobody else writes to, this one once the transaction is
    // rolled back.
    const bool file = world().path != ":memory:";
    sqlite3* committed = file ? committed_reader() : db();
    if (committed == nullptr || (!file && !roll_back_transaction(db()))) return false;
    if (!read_image(committed, written, &kept->committed)) return false;
    drop_unchanged(kept);
    if (!read_foundations(committed, kept)) return false;
    const std::vector<tag_t> draws = draws_held(s, *kept);
    s.draws.clear();
    if (!draws.empty()) return commit_draws_apart(s, draws, file, kept);
    return !file || roll_back_transaction(db());
}

int write_again(Session& s, const KeptTransaction& kept) {
    if (const int code = check_foundations(kept)) return code;
    // Each savepoint's rows, the texts owed by the marks placed before it, the savepoint;
    // then the rows as they stood at the wait and the texts of the innermost marks.
    std::size_t from = 0;
    for (const auto& [depth, rows] : kept.savepoints) {
        if (!write_image(rows)) return store_failure("write again after a wait");
        if (const int code = owe_texts_again(s, from, static_cast<std::size_t>(depth))) return code;
        const std::string sql = "SAVEPOINT m" + std::to_string(depth);
        if (!exec(db(), sql.c_str())) return store_failure("write again after a wait");
        s.savepoints.push_back(OpenSavepoint{depth, true});
        from = static_cast<std::size_t>(depth);
    }
    if (!write_image(kept.now)) return store_failure("write again after a wait");
    if (const int code = owe_texts_again(s, from, s.levels.size())) return code;
    return check_keys(kept);
}

}  // namespace platform::store
