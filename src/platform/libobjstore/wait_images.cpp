// The images that take back a commit before a wait (wait_images.h).
//
// At the wait the transaction is still open, and SQLite's savepoints hold what each open
// frame began from: the frames' savepoints are rolled back to one after another, innermost
// first, and the rows of the objects the transaction wrote are read at each; what the
// transaction began from is read through a second connection, which sees only what is
// committed (a file store), or after a rollback of the whole transaction (an in-memory
// store, which no other process can write to meanwhile). Then the rows as they are now are
// written again, and the transaction commits with them. This costs only a wait, which is
// slow anyway; a transaction that never waits pays one set insertion per object written.

#include "platform/libobjstore/wait_images.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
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
    out->rows.clear();
    for (const tag_t tag : tags)
        if (!read_rows(connection, tag, &out->rows[tag])) return false;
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

// The class ids and attribute ids the rows name: what caches kept about them is stale
// once the rows change.
void note_rows_changing(tag_t tag, const StoredRows& rows) {
    if (rows.present && !rows.object.empty()) {
        const int classId = static_cast<int>(rows.object[0].integer);
        note_existence_change(classId);
        note_extent_change(classId, tag);
    }
    for (const auto& value : rows.values)
        if (!value.empty()) note_value_change(static_cast<int>(value[0].integer));
}

// The object's rows become `rows`, inside the open transaction.
bool replace_rows(tag_t tag, const StoredRows& rows) {
    StoredRows now;
    if (!read_rows(db(), tag, &now)) return false;
    if (now == rows) return true;
    before_write(tag);
    note_rows_changing(tag, now);
    note_rows_changing(tag, rows);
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

// ---- the stored form: a version byte, then the rows, each number as 8 bytes ----

constexpr char kImageFormat = 1;

void put_number(std::string& out, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

void put_cells(std::string& out, const std::vector<StoredCell>& cells) {
    put_number(out, cells.size());
    for (const StoredCell& cell : cells) {
        out.push_back(static_cast<char>(cell.type));
        if (cell.type == SQLITE_INTEGER) put_number(out, static_cast<std::uint64_t>(cell.integer));
        if (cell.type == SQLITE_FLOAT) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &cell.real, sizeof bits);
            put_number(out, bits);
        }
        if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
            put_number(out, cell.bytes.size());
            out += cell.bytes;
        }
    }
}

std::string encode_image(const RowImage& image) {
    std::string out(1, kImageFormat);
    put_number(out, image.rows.size());
    for (const auto& [tag, rows] : image.rows) {
        put_number(out, tag);
        out.push_back(rows.present ? 1 : 0);
        put_cells(out, rows.object);
        put_number(out, rows.values.size());
        for (const auto& value : rows.values) put_cells(out, value);
    }
    return out;
}

// Reads what encode_image wrote; every count is checked against what is left.
class ImageReader {
public:
    explicit ImageReader(std::string_view text) : text_(text) {}
    bool number(std::uint64_t* n) {
        if (text_.size() - at_ < 8) return false;
        *n = 0;
        for (int i = 0; i < 8; ++i) *n |= std::uint64_t{static_cast<unsigned char>(text_[at_ + i])} << (8 * i);
        at_ += 8;
        return true;
    }
    bool byte(int* b) {
        if (at_ >= text_.size()) return false;
        *b = static_cast<unsigned char>(text_[at_++]);
        return true;
    }
    // A count of items of at least one byte each.
    bool count(std::uint64_t* n) { return number(n) && *n <= text_.size() - at_; }
    bool cells(std::vector<StoredCell>* out) {
        std::uint64_t n = 0;
        if (!count(&n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            StoredCell cell;
            std::uint64_t value = 0;
            if (!byte(&cell.type)) return false;
            switch (cell.type) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER:
                if (!number(&value)) return false;
                cell.integer = static_cast<std::int64_t>(value);
                break;
            case SQLITE_FLOAT:
                if (!number(&value)) return false;
                std::memcpy(&cell.real, &value, sizeof value);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                if (!number(&value) || value > text_.size() - at_) return false;
                cell.bytes.assign(text_.substr(at_, static_cast<std::size_t>(value)));
                at_ += static_cast<std::size_t>(value);
                break;
            default: return false;
            }
            out->push_back(std::move(cell));
        }
        return true;
    }
    bool done() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool decode_image(std::string_view text, RowImage* image) {
    image->rows.clear();
    if (text.empty() || text[0] != kImageFormat) return false;
    ImageReader in(text.substr(1));
    std::uint64_t n = 0;
    if (!in.count(&n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t tag = 0, values = 0;
        int present = 0;
        if (!in.number(&tag) || !in.byte(&present)) return false;
        StoredRows& rows = image->rows[static_cast<tag_t>(tag)];
        rows.present = present != 0;
        if (!in.cells(&rows.object) || !in.count(&values)) return false;
        rows.values.resize(static_cast<std::size_t>(values));
        for (auto& value : rows.values)
            if (!in.cells(&value)) return false;
    }
    return in.done();
}

struct LeftWait {
    std::string token;
    std::string image;
};

}  // namespace

bool capture_wait_images(Session& s) {
    std::vector<tag_t> tags(s.writtenTags.begin(), s.writtenTags.end());
    std::sort(tags.begin(), tags.end());
    RowImage now;
    if (!read_image(db(), tags, &now)) return false;
    const bool file = world().path != ":memory:";
    // What the transaction began from: committed, so another connection reads it.
    RowImage began;
    if (file) {
        sqlite3* reader = committed_reader();
        if (reader == nullptr || !read_image(reader, tags, &began)) return false;
    }
    // Each level's placement, innermost first: a level with nothing written since it
    // began from the rows as they are; levels placed with nothing written between them
    // share a savepoint and what it holds.
    const std::size_t n = s.levels.size();
    std::vector<const RowImage*> at(n, &now);
    std::map<int, RowImage> bySavepoint;
    for (std::size_t i = n; i-- > 1;) {
        const Level& level = s.levels[i];
        if (!level.savepoint) continue;
        auto [found, fresh] = bySavepoint.try_emplace(level.savepointDepth);
        if (fresh) {
            const std::string sql = "ROLLBACK TO m" + std::to_string(level.savepointDepth);
            if (!exec(db(), sql.c_str()) || !read_image(db(), tags, &found->second)) return false;
        }
        at[i] = &found->second;
    }
    if (!file) {
        // Nobody else writes to an in-memory store: the transaction starts again from
        // what it began from, and is written again below.
        if (!exec(db(), "ROLLBACK")) return false;
        s.savepoints.clear();
        for (Level& level : s.levels) level.savepoint = false;
        if (!read_image(db(), tags, &began) || !exec(db(), "BEGIN IMMEDIATE")) return false;
    }
    if (n > 0) at[0] = &began;
    // The rows as they are now, and nothing the savepoints' rollbacks brought back.
    for (const tag_t tag : tags)
        if (!replace_rows(tag, now.rows[tag])) return false;
    for (std::size_t i = 0; i < n; ++i) {
        Level& level = s.levels[i];
        if (!level.image) level.image = std::make_unique<RowImage>();
        // A wait before this one found what the level began from already.
        for (const tag_t tag : tags) {
            if (level.image->rows.count(tag) != 0) continue;
            const auto was = at[i]->rows.find(tag);
            const StoredRows& then = was == at[i]->rows.end() ? StoredRows{} : was->second;
            if (!(then == now.rows[tag])) level.image->rows.emplace(tag, then);
        }
        level.waited = true;
    }
    return true;
}

bool store_take_back(Session& s, bool keep) {
    if (!keep) {
        if (!s.takeBackStored) return true;
        Stmt del(db(), "DELETE FROM wait_undo WHERE session=?");
        del.bind(1, s.token.c_str());
        return del.run();
    }
    if (s.levels.empty() || !s.levels.front().image || s.levels.front().image->rows.empty()) return true;
    const std::string image = encode_image(*s.levels.front().image);
    Stmt put(db(), "INSERT OR REPLACE INTO wait_undo(session, image) VALUES(?,?)");
    put.bind(1, s.token.c_str());
    sqlite3_bind_blob(put.get(), 2, image.data(), static_cast<int>(image.size()), SQLITE_TRANSIENT);
    if (!put.run()) return false;
    s.takeBackStored = true;
    return true;
}

bool write_back(const RowImage& image) {
    for (const auto& [tag, rows] : image.rows)
        if (!replace_rows(tag, rows)) return false;
    std::vector<tag_t> tags;
    tags.reserve(image.rows.size());
    for (const auto& [tag, rows] : image.rows) tags.push_back(tag);
    if (object_layer().rowsWrittenBack) object_layer().rowsWrittenBack(tags);
    return true;
}

bool take_back_left_waits(const std::string* token) {
    std::vector<LeftWait> left;
    {
        Stmt q(db(), token != nullptr ? "SELECT session, image FROM wait_undo WHERE session=?"
                                      : "SELECT session, image FROM wait_undo");
        if (token != nullptr) q.bind(1, token->c_str());
        int step = SQLITE_ROW;
        while ((step = q.step()) == SQLITE_ROW) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(q.get(), 1));
            const int size = sqlite3_column_bytes(q.get(), 1);
            left.push_back({q.text(0), blob != nullptr ? std::string(blob, static_cast<std::size_t>(size)) : ""});
        }
        if (step != SQLITE_DONE) return store_failure("take back a wait"), false;
    }
    // A live session is still waiting: its own marks take its work back or keep it.
    std::erase_if(left, [&](const LeftWait& wait) { return token == nullptr && session_alive(wait.token); });
    if (left.empty()) return true;
    const bool own = sqlite3_get_autocommit(db()) != 0;
    if (own && !exec(db(), "BEGIN IMMEDIATE")) return store_failure("take back a wait"), false;
    bool ok = true;
    for (const LeftWait& wait : left) {
        RowImage image;
        if (!decode_image(wait.image, &image)) {
            // Not written by this store: kept for whoever can read it.
            std::fprintf(stderr, "objstore: the take-back of session %s cannot be read\n", wait.token.c_str());
            continue;
        }
        Stmt del(db(), "DELETE FROM wait_undo WHERE session=?");
        del.bind(1, wait.token.c_str());
        ok = write_back(image) && del.run();
        if (!ok) break;
    }
    if (ok && (!own || exec(db(), "COMMIT"))) {
        if (own) note_commit();
        return true;
    }
    store_failure("take back a wait");
    if (own) exec(db(), "ROLLBACK");
    return false;
}

}  // namespace platform::store
