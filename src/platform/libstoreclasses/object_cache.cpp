// The session's object cache: one in-memory object per tag, made by the factory of its
// class (or of the nearest registered ancestor) and filled from the value rows.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/unique_keys.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/undo.h"

namespace platform::store {
namespace {

std::unique_ptr<POMAttribute> make_holder(const POMAttributeDefinition* def) {
    bool list = def->isList();
    switch (def->kind()) {
    case AttrKind::kString:
        if (list) return std::make_unique<POMStringList>(def->maxLength());
        return std::make_unique<POMString>(def->maxLength());
    case AttrKind::kInteger:
        if (list) return std::make_unique<POMIntegerList>();
        return std::make_unique<POMInteger>();
    case AttrKind::kLogical:
        return std::make_unique<POMLogical>();
    case AttrKind::kDate:
        if (list) return std::make_unique<POMDateList>();
        return std::make_unique<POMDate>();
    case AttrKind::kTypedTag:
    case AttrKind::kUntypedTag:
        if (list) return std::make_unique<POMTagList>();
        return std::make_unique<POMTag>();
    }
    return nullptr;
}

// The value column of each kind; the others stay null.
const char* column_of(AttrKind kind) {
    switch (kind) {
    case AttrKind::kString: return "sval";
    case AttrKind::kDate: return "dval";
    case AttrKind::kTypedTag:
    case AttrKind::kUntypedTag: return "tval";
    default: return "ival";
    }
}

}  // namespace

POMObject* cached(tag_t tag) {
    auto& cache = objects().cache;
    auto it = cache.find(tag);
    return it == cache.end() ? nullptr : it->second;
}

int stored_state(tag_t tag, std::int64_t* version) {
    Stmt q(db(),
           "SELECT o.state, COALESCE(v.ival, v.is_null, o.version) FROM object o LEFT JOIN value v ON v.tag = o.tag"
           " AND v.attr_id = 0 AND v.seq = 0 WHERE o.tag=?");
    q.bind(1, tag);
    const int rc = q.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? -1 : -2;
    *version = q.integer(1);
    return static_cast<int>(q.integer(0));
}

int object_state(tag_t tag) {
    Stmt q(db(), "SELECT state FROM object WHERE tag=?");
    if (!q.ok()) return -2;
    q.bind(1, tag);
    const int rc = q.step();
    return rc == SQLITE_ROW ? static_cast<int>(q.integer(0)) : rc == SQLITE_DONE ? -1 : -2;
}

std::string uid_of(tag_t tag) {
    // Derived from the tag alone, so that every process agrees on it without a lookup.
    char buf[16];
    std::snprintf(buf, sizeof buf, "wf%08X", tag);
    return buf;
}

void complete_holders(POMObject* object) {
    POMClass* cls = POM_find_class(ObjectAccess::classId(object));
    if (!cls) return;
    auto& holders = ObjectAccess::holders(object);
    for (auto* def : cls->allAttributes()) {
        bool bound = std::any_of(holders.begin(), holders.end(),
                                 [&](POMAttribute* h) { return h->definition() == def; });
        if (bound) continue;
        auto holder = make_holder(def);
        if (!holder || !holder->pomDeclare(def->owner(), def->name()).ok() ||
            !holder->pomInstance(object).ok())
            continue;
        ObjectAccess::generic(object).push_back(std::move(holder));
    }
}

namespace {

// The value of one row, as the attribute's kind keeps it.
POMValue cell_of(const Stmt& q, int first, AttrKind kind) {
    POMValue v;
    v.null = q.integer(first) != 0;
    switch (kind) {
    case AttrKind::kString: v.text = q.text(first + 2); break;
    case AttrKind::kDate: v.number = q.integer(first + 4); break;
    case AttrKind::kTypedTag:
    case AttrKind::kUntypedTag: v.number = q.integer(first + 3); break;
    default: v.number = q.integer(first + 1); break;
    }
    return v;
}

// Hands the rows gathered per attribute to the holders, as what the store holds. A
// scalar's null row reads as no value.
void fill_holders(POMObject* object, std::map<int, std::vector<POMValue>>& values) {
    ObjectAccess::readAt(object) = freshness_now();
    // A snapshot of an open mark holds what the object was before this read: should the
    // mark be rolled back, the values it puts back may be older than the store's.
    if (ObjectAccess::snapshotMark(object) != 0) objects().readSinceSnapshot.insert(object->tag());
    for (auto* h : ObjectAccess::holders(object)) {
        auto it = values.find(h->pomId());
        std::vector<POMValue> cells = it == values.end() ? std::vector<POMValue>{} : std::move(it->second);
        int rows = static_cast<int>(cells.size());
        if (!h->isList() && !cells.empty() && cells.front().null) cells.clear();
        ObjectAccess::loadStored(h, std::move(cells));
        ObjectAccess::storedRows(h) = rows;
    }
    // What the session merges into the object at its commit stays on what it reads.
    replay_merged_edits(object);
    // Whatever the object worked out from the values it held goes with them.
    ObjectAccess::valuesReplaced(object);
}

// Gathers the value rows of a statement whose columns from `first` on are
// attr_id, is_null, ival, sval, tval, dval; false when stepping failed. The version row
// goes to the stored object when asked for.
bool gather(Stmt& q, int first, int rc, std::map<int, std::vector<POMValue>>& values,
            StoredObject* versionOf = nullptr) {
    for (; rc == SQLITE_ROW; rc = q.step()) {
        if (q.isNull(first)) continue;  // an object without value rows
        const int attr = static_cast<int>(q.integer(first));
        if (attr == kVersionAttr) {
            if (versionOf == nullptr) continue;
            versionOf->version = q.integer(q.isNull(first + 2) ? first + 1 : first + 2);
            versionOf->versionRow = true;
            continue;
        }
        auto* def = POM_find_attribute(attr);
        if (def) values[def->pomId()].push_back(cell_of(q, first + 1, def->kind()));
    }
    return rc == SQLITE_DONE;
}

}  // namespace

bool read_values(POMObject* object, tag_t from) {
    std::map<int, std::vector<POMValue>> values;
    Stmt q(db(), "SELECT attr_id, is_null, ival, sval, tval, dval FROM value WHERE tag=? ORDER BY attr_id, seq");
    q.bind(1, from ? from : object->tag());
    if (!gather(q, 0, q.step(), values)) return false;
    fill_holders(object, values);
    // Values read from another instance (a copy) are not what this one's rows hold.
    if (from && from != object->tag())
        for (auto* h : ObjectAccess::holders(object)) {
            ObjectAccess::dirty(h) = true;
            ObjectAccess::storedRows(h) = 0;
        }
    return true;
}

namespace {

const POMValue kNullCell{true, 0, {}};

constexpr size_t kRowsPerStatement = 64;

// The text of the statement that writes n rows, 1 <= n <= kRowsPerStatement, made once:
// a save looks its statement up by it instead of building the text again.
// A row that is stored already is updated where it lies: replacing it would delete it
// and insert it anew under a new rowid, which writes the key's index page and the
// table's last page too, in every commit that changes a value. A row whose value is
// what it was is left alone: SQLite would still take its entry out of the value's index
// and put it back, and that writes the index page in the commit.
const std::string& write_rows_sql(size_t n) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made(kRowsPerStatement + 1);
        for (size_t rows = 1; rows <= kRowsPerStatement; ++rows) {
            std::string& sql = made[rows];
            sql = "INSERT INTO value(tag, attr_id, seq, is_null, ival, sval, tval, dval) VALUES";
            for (size_t i = 0; i < rows; ++i) sql += i ? ",(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?)";
            sql += " ON CONFLICT(tag, attr_id, seq) DO UPDATE SET is_null=excluded.is_null, ival=excluded.ival,"
                   " sval=excluded.sval, tval=excluded.tval, dval=excluded.dval"
                   " WHERE is_null IS NOT excluded.is_null OR ival IS NOT excluded.ival OR sval IS NOT excluded.sval"
                   " OR tval IS NOT excluded.tval OR dval IS NOT excluded.dval";
        }
        return made;
    }();
    return texts[n];
}

// The same rows written only while the object's row is live: a stored object's save
// writes its version with its first rows so, and learns from the rows changed whether
// the object is still there (the version row always changes).
const std::string& write_live_rows_sql(size_t n) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made(kRowsPerStatement + 1);
        for (size_t rows = 1; rows <= kRowsPerStatement; ++rows) {
            const std::string& plain = write_rows_sql(rows);
            const size_t values = plain.find(" VALUES"), conflict = plain.find(" ON CONFLICT");
            made[rows] = plain.substr(0, values) + " SELECT * FROM (" + plain.substr(values + 1, conflict - values - 1) +
                         ") WHERE EXISTS (SELECT 1 FROM object WHERE tag=? AND state=0)" + plain.substr(conflict);
        }
        return made;
    }();
    return texts[n];
}

// Writes rows, as few statements as the rows need; each statement writes all of its rows
// or none. A statement from the cache comes with every parameter null (its last user's
// bindings were cleared), so only the value's own column is bound; a text is bound
// without a copy, since the cell it lies in stays as it is until the statement is reset.
// The first statement writes the version first: a stored object's only while the object is
// live; a new one's as its first version (its object row, written after, holds it too), so
// that every later save of the object, by any program, updates that row, which the store
// logs (world.cpp). A program built before the log wrote none.
bool write_rows(tag_t tag, const std::vector<ValueRow>& rows, std::int64_t version, bool* gone) {
    const bool versioned = version != 0 || !writes_as_before_change_log();
    const std::size_t first = versioned ? 1 : 0;
    const size_t total = rows.size() + first;
    for (size_t at = 0; at < total; at += kRowsPerStatement) {
        size_t n = std::min(kRowsPerStatement, total - at);
        const bool live = version != 0 && at == 0;
        Stmt ins(db(), live ? write_live_rows_sql(n) : write_rows_sql(n));
        if (!ins.ok()) return false;
        int p = 1;
        for (size_t i = at; i < at + n; ++i) {
            if (versioned && i == 0) {
                const std::int64_t none = 0;
                ins.bind(p, static_cast<std::int64_t>(tag)).bind(p + 1, kVersionAttr).bind(p + 2, none);
                ins.bind(p + 3, version != 0 ? version : kFirstVersion);
                p += 8;
                continue;
            }
            const ValueRow& r = rows[i - first];
            ins.bind(p, static_cast<std::int64_t>(tag)).bind(p + 1, r.def->pomId()).bind(p + 2, r.seq);
            ins.bind(p + 3, r.cell->null ? 1 : 0);
            if (!r.cell->null) {
                const char* column = column_of(r.def->kind());
                int slot = column[0] == 'i' ? 0 : column[0] == 's' ? 1 : column[0] == 't' ? 2 : 3;
                if (slot == 1)
                    sqlite3_bind_text(ins.get(), p + 4 + slot, r.cell->text.data(),
                                      static_cast<int>(r.cell->text.size()), SQLITE_STATIC);
                else
                    ins.bind(p + 4 + slot, r.cell->number);
            }
            p += 8;
        }
        if (live) ins.bind(p, static_cast<std::int64_t>(tag));
        if (!ins.run()) return false;
        if (live && sqlite3_changes(db()) == 0) {
            *gone = true;
            return false;
        }
    }
    return true;
}

}  // namespace

void write_values(POMObject* object, bool all, WriteResult* result) {
    WriteResult& out = *result;
    out.clear();
    for (auto* h : ObjectAccess::holders(object)) {
        const POMAttributeDefinition* def = h->definition();
        if (!def || def->pomId() == 0 || (!all && !ObjectAccess::dirty(h))) continue;
        const auto& cells = h->cells();
        int rowsAfter = static_cast<int>(cells.size());
        if (h->isList()) {
            for (size_t i = 0; i < cells.size(); ++i) out.rows.push_back({def, static_cast<int>(i), &cells[i]});
            if (ObjectAccess::storedRows(h) > rowsAfter) out.shrunk.push_back(h);
        } else if (!cells.empty()) {
            out.rows.push_back({def, 0, &cells.front()});
        } else if (ObjectAccess::storedRows(h) > 0) {
            out.rows.push_back({def, 0, &kNullCell});  // a value that became null keeps a null row
            rowsAfter = 1;
        }
        out.holders.emplace_back(h, rowsAfter);
    }
}

namespace {

// The scalar attribute's current value on the object; null when it has none or is a list.
const POMValue* scalar_value(const POMObject* object, int attrId) {
    for (POMAttribute* h : ObjectAccess::holders(const_cast<POMObject*>(object))) {
        const POMAttributeDefinition* def = h->definition();
        if (def == nullptr || def->pomId() != attrId) continue;
        if (h->isList() || h->cells().empty() || h->cells().front().null) return nullptr;
        return &h->cells().front();
    }
    return nullptr;
}

}  // namespace

int unique_index_broken(const POMObject* object, const WriteResult& rows, std::string* broken) {
    broken->clear();
    if (rows.rows.empty()) return 0;
    const std::vector<UniqueIndex>* indexes = unique_indexes_now();
    if (indexes == nullptr) return store_failure("check the unique indexes");
    std::vector<KeyValue> key;
    for (const UniqueIndex& index : *indexes) {
        const std::vector<int>& attrs = index.attrs;
        // Only a save that writes one of the index's attributes can break it.
        const bool written = std::any_of(rows.rows.begin(), rows.rows.end(), [&](const ValueRow& r) {
            return std::find(attrs.begin(), attrs.end(), r.def->pomId()) != attrs.end();
        });
        if (!written) continue;
        key.clear();
        for (const int attr : attrs) {
            const POMValue* value = scalar_value(object, attr);
            const POMAttributeDefinition* def = POM_find_attribute(attr);
            // A null value or an empty text is no key: an object without one clashes with none.
            if (value == nullptr || def == nullptr) break;
            const bool text = def->kind() == AttrKind::kString;
            if (text && value->text.empty()) break;
            key.push_back(KeyValue{attr, column_of(def->kind()), text, value->number, text ? value->text : ""});
        }
        if (key.size() != attrs.size()) continue;
        bool held = false;
        if (const int code = key_held_elsewhere(object->tag(), key, &held)) return code;
        if (held) return *broken = index.name, 0;
    }
    return 0;
}

bool WriteResult::write(tag_t tag, bool* gone) const {
    // The version and values first: a list cut short after them leaves at worst an object
    // whose version moved, which only makes other sessions read it again.
    if (!write_rows(tag, rows, version, gone)) return false;
    for (POMAttribute* h : shrunk) {
        Stmt del(db(), "DELETE FROM value WHERE tag=? AND attr_id=? AND seq>=?");
        del.bind(1, tag).bind(2, h->pomId()).bind(3, static_cast<std::int64_t>(h->cells().size()));
        if (!del.run()) return false;
    }
    return true;
}

bool WriteResult::oneStatement() const {
    // Rows to write (with the version row), or one list cut short after the version.
    return (shrunk.empty() && rows.size() < kRowsPerStatement) || (shrunk.size() == 1 && rows.empty());
}

void WriteResult::written() const {
    for (auto [h, rows] : holders) {
        ObjectAccess::dirty(h) = false;
        ObjectAccess::storedRows(h) = rows;
    }
}

bool read_stored(tag_t tag, StoredObject* out) {
    *out = StoredObject{};
    Stmt q(db(),
           "SELECT o.state, o.class_id, o.version, v.attr_id, v.is_null, v.ival, v.sval, v.tval, v.dval FROM object o"
           " LEFT JOIN value v ON v.tag = o.tag WHERE o.tag=? ORDER BY v.attr_id, v.seq");
    q.bind(1, tag);
    int rc = q.step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    out->state = static_cast<int>(q.integer(0));
    out->classId = static_cast<int>(q.integer(1));
    out->version = q.integer(2);
    if (out->state != static_cast<int>(ObjectState::kStored)) return true;
    return gather(q, 3, rc, out->values, out);
}

void load_stored(POMObject* object, StoredObject& stored) {
    if (ObjectAccess::loaded(object) && ObjectAccess::version(object) != stored.version) note_read_again();
    fill_holders(object, stored.values);
    ObjectAccess::version(object) = stored.version;
    note_version_row(object->tag(), stored.versionRow);
}

status_t load_object(tag_t tag, POMObject** out) {
    *out = nullptr;
    if (tag == 0) return fail(codes::kInstanceGone);
    if (POMObject* o = cached(tag)) {
        *out = o;
        return status_t::OK;
    }
    if (refused_world()) return status_t::NOT_OK;
    int code = 0;
    if (injected("load", &code)) return status_t::NOT_OK;
    // The object's row and its value rows in one statement.
    StoredObject stored;
    if (!read_stored(tag, &stored)) return store_failure("load"), status_t::NOT_OK;
    if (stored.state != static_cast<int>(ObjectState::kStored)) return fail(codes::kInstanceGone);
    POMClass* cls = POM_find_class(stored.classId);
    CXPOM::Factory factory = CXPOM::factoryFor(cls);
    if (!cls || !factory) return fail(codes::kClassCannotInit);
    POMObject* object = factory();
    if (!object) return fail(codes::kNoMemory);
    ObjectAccess::tag(object) = tag;
    ObjectAccess::classId(object) = stored.classId;
    complete_holders(object);
    load_stored(object, stored);
    ObjectAccess::loaded(object) = true;
    ObjectAccess::locked(object) = holds_lock(tag);
    objects().cache[tag] = object;
    note_loaded(object);
    *out = object;
    object->afterLoadByTag();
    return status_t::OK;
}

void detach(POMObject* object) {
    note_object_released();
    SessionObjects& s = objects();
    auto it = s.cache.find(object->tag());
    if (it != s.cache.end() && it->second == object) s.cache.erase(it);
    if (std::find(s.detached.begin(), s.detached.end(), object) == s.detached.end())
        s.detached.push_back(object);
    ObjectAccess::detached(object) = true;
    ObjectAccess::loaded(object) = false;
}

void forget_object(POMObject* object) {
    note_object_released();
    // The destructor may run while no world is open (engine statics at exit).
    World* w = current_world_or_null();
    if (!w) return;
    for (auto& session : w->sessions) {
        if (!session->objects) continue;
        SessionObjects* s = &objects_of(*session);
        auto it = s->cache.find(object->tag());
        if (it != s->cache.end() && it->second == object) s->cache.erase(it);
        std::erase(s->detached, object);
        // A snapshot keeps its place, since the levels after it count their parts from
        // there, and is passed over from now on.
        for (Snapshot& snap : s->snapshots)
            if (snap.object == object) snap.object = nullptr;
        for (auto& level : s->levels) {
            std::erase(level.created, object);
            std::erase(level.loaded, object);
        }
    }
}

void unload_object(POMObject* object) {
    // A never-saved object has no stored state to come back to: its tag is gone with it
    // (it has no row; only its lock goes).
    if (object->isNew() && !ObjectAccess::detached(object)) let_go_now_or_later(session(), object->tag());
    delete object;  // the destructor takes it out of the session's lists
}

int unload_refusal(tag_t tag) {
    const POMObject* object = cached(tag);
    if (object == nullptr || !object->hasUnwrittenMerges()) return 0;
    return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kUnwrittenMerges, uid_of(tag).c_str());
}

void free_session_objects(Session& session) {
    SessionObjects& s = objects_of(session);
    // Take the lists first: each destructor looks for itself in them.
    auto cache = std::move(s.cache);
    auto detachedList = std::move(s.detached);
    s.cache.clear();
    s.detached.clear();
    for (auto& [tag, o] : cache) delete o;
    for (auto* o : detachedList) delete o;
}

}  // namespace platform::store
