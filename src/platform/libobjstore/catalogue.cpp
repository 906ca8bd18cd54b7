#include "platform/libobjstore/catalogue.h"

#include <strings.h>

#include <algorithm>
#include <unordered_map>

#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/undo.h"

namespace platform::store {
namespace {

struct Catalogue {
    std::map<int, CatalogueClass> classes;
    std::map<int, CatalogueAttr> attrs;
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

// Answers worked out from the rows, kept until the rows change: the classes below a class
// and the attribute of a name, asked for by every enquiry built.
struct Lookups {
    std::map<int, std::vector<int>> descendants;
    std::map<std::pair<int, std::string>, const CatalogueAttr*, std::less<>> attrOf;
};

Lookups& lookups() {
    static Lookups l;
    return l;
}

std::vector<std::function<void()>>& change_hooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

std::uint64_t g_generation = 0;

// What was worked out from the rows is forgotten: they changed.
void forget_lookups() {
    lookups() = Lookups{};
    ++g_generation;
}

void changed() {
    forget_lookups();
    for (auto& hook : change_hooks()) hook();
}

}  // namespace

std::uint64_t catalogue_generation() { return g_generation; }

void on_catalogue_change(std::function<void()> hook) { change_hooks().push_back(std::move(hook)); }

void catalogue_forget() {
    catalogue() = Catalogue{};
    changed();
}

bool catalogue_reload() {
    Catalogue c;
    {
        Stmt q(db(), "SELECT id, name, parent_id, flags, application FROM class ORDER BY id");
        const int code = each_row(q, "read the classes", [&] {
            int id = static_cast<int>(q.integer(0));
            c.classes[id] = CatalogueClass{id, q.text(1), static_cast<int>(q.integer(2)), static_cast<int>(q.integer(3)),
                                           q.text(4)};
        });
        if (code != 0) return false;
    }
    Stmt q(db(), "SELECT id, class_id, name, kind, max_len, ref_class_id, flags, is_list FROM attr ORDER BY id");
    const int code = each_row(q, "read the attributes", [&] {
        CatalogueAttr a;
        a.id = static_cast<int>(q.integer(0));
        a.classId = static_cast<int>(q.integer(1));
        if (!c.classes.count(a.classId)) return;
        a.name = q.text(2);
        a.kind = static_cast<AttrKind>(q.integer(3));
        a.maxLen = static_cast<int>(q.integer(4));
        a.refClassId = static_cast<int>(q.integer(5));
        a.flags = static_cast<int>(q.integer(6));
        a.list = q.integer(7) != 0;
        c.attrs[a.id] = std::move(a);
    });
    // A catalogue read in part would lack classes the store holds, and whoever declares
    // them would declare them twice.
    if (code != 0) return false;
    // The rows read before stay where they are until the next reload: a reload may come
    // in the middle of a caller's work (a rollback, the end of a transaction left open),
    // and what that caller holds of them stays valid until it is done.
    static Catalogue previous;
    previous = std::move(catalogue());
    catalogue() = std::move(c);
    changed();
    return true;
}

const std::map<int, CatalogueClass>& catalogue_classes() { return catalogue().classes; }
const std::map<int, CatalogueAttr>& catalogue_attrs() { return catalogue().attrs; }

const CatalogueClass* catalogue_class(int id) {
    auto& m = catalogue().classes;
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
}

const CatalogueAttr* catalogue_attr(int id) {
    auto& m = catalogue().attrs;
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
}

bool catalogue_descends(int classId, int ancestor) {
    for (const CatalogueClass* c = catalogue_class(classId); c; c = c->parent ? catalogue_class(c->parent) : nullptr)
        if (c->id == ancestor) return true;
    return false;
}

const CatalogueAttr* catalogue_attr_of(int classId, std::string_view name) {
    auto& known = lookups().attrOf;
    const std::pair<int, std::string> key{classId, std::string(name)};
    if (auto it = known.find(key); it != known.end()) return it->second;
    const CatalogueAttr* found = nullptr;
    for (const CatalogueClass* c = catalogue_class(classId); c && !found; c = c->parent ? catalogue_class(c->parent) : nullptr)
        for (const auto& [id, a] : catalogue().attrs)
            if (a.classId == c->id && a.name == name) {
                found = &a;
                break;
            }
    known.emplace(key, found);
    return found;
}

int catalogue_add_class(const char* name, int parent, int flags, const char* application) {
    if (int code = 0; injected("define_class", &code)) return 0;
    if (before_write() != 0) return 0;
    Stmt ins(db(), "INSERT INTO class(name, parent_id, flags, application) VALUES(?,?,?,?)");
    ins.bind(1, name).bind(2, parent).bind(3, flags).bind(4, application ? application : "");
    if (!ins.run()) return store_failure("define class"), 0;
    int id = static_cast<int>(sqlite3_last_insert_rowid(db()));
    catalogue().classes[id] = CatalogueClass{id, name, parent, flags, application ? application : ""};
    forget_lookups();
    note_schema_change();
    return id;
}

int catalogue_add_attr(const CatalogueAttr& attr) {
    if (int code = 0; injected("define_attribute", &code)) return 0;
    if (before_write() != 0) return 0;
    Stmt ins(db(), "INSERT INTO attr(class_id, name, kind, max_len, ref_class_id, flags, is_list)"
                   " VALUES(?,?,?,?,?,?,?)");
    ins.bind(1, attr.classId).bind(2, attr.name.c_str()).bind(3, static_cast<int>(attr.kind)).bind(4, attr.maxLen);
    ins.bind(5, attr.refClassId).bind(6, attr.flags).bind(7, attr.list ? 1 : 0);
    if (!ins.run()) return store_failure("define attribute"), 0;
    CatalogueAttr row = attr;
    row.id = static_cast<int>(sqlite3_last_insert_rowid(db()));
    catalogue().attrs[row.id] = row;
    forget_lookups();
    note_schema_change();
    return row.id;
}

bool catalogue_remove_class(int classId) {
    if (before_write() != 0) return false;
    Txn txn(db());
    for (const char* sql : {"DELETE FROM attr WHERE class_id=?", "DELETE FROM idx WHERE class_id=?",
                            "DELETE FROM class WHERE id=?"}) {
        Stmt del(db(), sql);
        del.bind(1, classId);
        if (!del.run()) return store_failure("undefine class"), false;
    }
    if (!txn.commit()) return store_failure("undefine class"), false;
    Catalogue& c = catalogue();
    c.classes.erase(classId);
    std::erase_if(c.attrs, [classId](const auto& entry) { return entry.second.classId == classId; });
    forget_lookups();
    note_schema_change();
    return true;
}

// ---- the lookups the other parts of the layer share (store_internal.h) ----

int class_id_of(const char* name, bool ignoreCase) {
    if (!name) return 0;
    world();  // the schema of the default world is read on first use
    for (const auto& [id, c] : catalogue().classes)
        if (ignoreCase ? strcasecmp(c.name.c_str(), name) == 0 : c.name == name) return id;
    return 0;
}

std::vector<int> class_and_descendants(int classId) {
    auto& known = lookups().descendants;
    if (auto it = known.find(classId); it != known.end()) return it->second;
    std::vector<int> out;
    if (!catalogue_class(classId)) return out;
    for (const auto& [id, c] : catalogue().classes)
        if (catalogue_descends(id, classId)) out.push_back(id);
    known.emplace(classId, out);
    return out;
}

// ---- stamps of the classes' instances ----

namespace {

// Each change takes the next number, so that a number is never given twice: a stamp
// brought back by a rollback can equal only the one taken before the change.
std::uint64_t g_extent_clock = 0;

// Per class; the nodes stay for the life of the process, since the undo buffer may hold
// their addresses.
std::map<int, std::uint64_t>& extent_changes() {
    static std::map<int, std::uint64_t> changes;
    return changes;
}

}  // namespace

namespace {
// The same over every class, for answers about objects of any class.
std::uint64_t g_any_extent = 0;
}  // namespace

namespace {
// The objects first saved or deleted in the transaction that noted the last one, and the
// rollbacks that undid such changes, in the order of the clock. The first change of
// another transaction starts it afresh: a mark taken before `lostUpTo` may miss changes.
struct ExtentChange {
    std::uint64_t clock = 0;
    tag_t tag = 0;                  // 0: a rollback,
    std::uint64_t undoneAfter = 0;  // which undid every change after this clock
};
struct ExtentJournal {
    TransactionPoint point;
    std::uint64_t lostUpTo = 0;
    std::vector<ExtentChange> changes;
};
ExtentJournal g_extent_journal;
}  // namespace

void note_extent_change(int classId, tag_t tag) {
    UNDO_save_bytes(&g_any_extent, sizeof g_any_extent);
    g_any_extent = ++g_extent_clock;
    ExtentJournal& journal = g_extent_journal;
    const TransactionPoint point = transaction_point();
    // A change outside a transaction starts it afresh too, so that it never grows past
    // one transaction's changes.
    if (point.session == nullptr || point.session != journal.point.session || point.txn != journal.point.txn) {
        if (!journal.changes.empty()) journal.lostUpTo = journal.changes.back().clock;
        journal.point = point;
        journal.changes.clear();
    }
    journal.changes.push_back(ExtentChange{g_extent_clock, tag, 0});
    // The instances of a class are found with those of its ancestors.
    for (const CatalogueClass* c = catalogue_class(classId); c; c = c->parent ? catalogue_class(c->parent) : nullptr) {
        std::uint64_t& slot = extent_changes()[c->id];
        UNDO_save_bytes(&slot, sizeof slot);
        slot = ++g_extent_clock;
    }
}

namespace {
// When this process last made or deleted an object of each class, and last wrote values
// of each attribute, on the same clock.
std::unordered_map<int, std::uint64_t>& class_changes() {
    static std::unordered_map<int, std::uint64_t> changes;
    return changes;
}
std::unordered_map<int, std::uint64_t>& value_changes() {
    static std::unordered_map<int, std::uint64_t> changes;
    return changes;
}

std::uint64_t latest_of(const std::unordered_map<int, std::uint64_t>& changes, const std::vector<int>& ids) {
    std::uint64_t latest = 0;
    for (const int id : ids)
        if (auto it = changes.find(id); it != changes.end()) latest = std::max(latest, it->second);
    return latest;
}
}  // namespace

void note_existence_change(int classId) { class_changes()[classId] = ++g_extent_clock; }

void note_value_change(int attrId) { value_changes()[attrId] = ++g_extent_clock; }

std::uint64_t content_stamp(const std::vector<int>& classIds, const std::vector<int>& attrIds) {
    return std::max(latest_of(class_changes(), classIds), latest_of(value_changes(), attrIds));
}

ExtentStamp extent_stamp(int classId) {
    auto it = extent_changes().find(classId);
    return ExtentStamp{it == extent_changes().end() ? 0 : it->second, foreign_change_count()};
}

ExtentStamp any_extent_stamp() { return ExtentStamp{g_any_extent, foreign_change_count()}; }

void note_extent_rollback(std::uint64_t before) {
    if (g_any_extent == before) return;
    // The stamp went back to that of the last change before the level the rollback undid:
    // each change after it was made in that level, or undone before.
    g_extent_journal.changes.push_back(ExtentChange{++g_extent_clock, 0, g_any_extent});
}

ExtentMark extent_mark() {
    const TransactionPoint point = transaction_point();
    return ExtentMark{point.session, g_extent_clock, foreign_change_count()};
}

bool extent_changes_since(const ExtentMark& mark, const std::function<void(tag_t)>& changed) {
    // Outside a transaction another process may commit at any time.
    const ExtentJournal& journal = g_extent_journal;
    if (mark.session == nullptr || transaction_point().session != mark.session || mark.foreign < 0 ||
        foreign_change_count() != mark.foreign || mark.clock < journal.lostUpTo)
        return false;
    // A rollback since the mark makes the changes it undid count as new, also those made
    // before the mark.
    std::uint64_t since = mark.clock;
    for (auto it = journal.changes.rbegin(); it != journal.changes.rend() && it->clock > since; ++it) {
        if (it->tag != 0) changed(it->tag);
        else since = std::min(since, it->undoneAfter);
    }
    return since >= journal.lostUpTo;
}

std::string application_of_class(int classId) {
    const CatalogueClass* c = catalogue_class(classId);
    return c ? c->application : "";
}

}  // namespace platform::store
