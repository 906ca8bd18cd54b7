// The session's object cache: one in-memory object per tag, made by the factory of its
// class (or of the nearest registered ancestor) and filled from the value rows.

#include <algorithm>
#include <cstdio>

#include "platform/codes.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"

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
    // Reached for a kind with no case above; complete_holders takes the null as a sign to leave
    // the attribute without a holder.
    return nullptr;
}

// The value column of each kind; the others stay null.
const char* column_of(AttrKind kind) {
    // Integers and logicals share ival through the default. The switch in read_values repeats this
    // mapping by column position, so a kind moved to another column must be moved in both places.
    switch (kind) {
    case AttrKind::kString: return "sval";
    case AttrKind::kDate: return "dval";
    case AttrKind::kTypedTag:
    case AttrKind::kUntypedTag: return "tval";
    default: return "ival";
    }
}

}  // namespace

// Looks in the current session alone: null means the tag is not loaded here, not that it has no
// row.
POMObject* cached(tag_t tag) {
    auto& cache = session().cache;
    auto it = cache.find(tag);
    return it == cache.end() ? nullptr : it->second;
}

// Reads the row itself, not the object in memory; -1 when the step gives no row.
int object_state(tag_t tag) {
    Stmt q(db(), "SELECT state FROM object WHERE tag=?");
    q.bind(1, tag);
    return q.step() == SQLITE_ROW ? static_cast<int>(q.integer(0)) : -1;
}

std::string uid_of(tag_t tag) {
    // Derived from the tag alone, so that every process agrees on it without a lookup.
    char buf[16];
    // Tag 0x1A gives "wf0000001A": two letters and eight padded digits, ten characters and the
    // terminator, within the buffer.
    std::snprintf(buf, sizeof buf, "wf%08X", tag);
    return buf;
}

// Needs the class id set beforehand, and must run before read_values, which fills just the holders
// it finds. An object made by an ancestor's factory gets its holders for the remaining attributes
// here.
void complete_holders(POMObject* object) {
    POMClass* cls = POM_find_class(ObjectAccess::classId(object));
    if (!cls) return;
    auto& holders = ObjectAccess::holders(object);
    for (auto* def : cls->allAttributes()) {
        bool bound = std::any_of(holders.begin(), holders.end(),
                                 [&](POMAttribute* h) { return h->definition() == def; });
        if (bound) continue;
        auto holder = make_holder(def);
        // A holder that cannot be declared or attached is destroyed at the end of this pass, and
        // the attribute stays without one.
        if (!holder || !holder->pomDeclare(def->owner(), def->name()).ok() ||
            !holder->pomInstance(object).ok())
            continue;
        ObjectAccess::generic(object).push_back(std::move(holder));
    }
}

// Fills the holders from the object's own rows, or from those of another tag when `from` is not 0.
// Rows are gathered per attribute first and handed over afterwards.
bool read_values(POMObject* object, tag_t from) {
    auto& holders = ObjectAccess::holders(object);
    std::map<int, std::vector<POMValue>> values;
    // Ordering by seq puts the cells of a list back in the positions write_values numbered.
    Stmt q(db(), "SELECT attr_id, is_null, ival, sval, tval, dval FROM value WHERE tag=? ORDER BY attr_id, seq");
    q.bind(1, from ? from : object->tag());
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        POMValue v;
        v.null = q.integer(1) != 0;
        auto* def = POM_find_attribute(static_cast<int>(q.integer(0)));
        if (!def) continue;
        switch (def->kind()) {
        case AttrKind::kString: v.text = q.text(3); break;
        case AttrKind::kDate: v.number = q.integer(5); break;
        case AttrKind::kTypedTag:
        case AttrKind::kUntypedTag: v.number = q.integer(4); break;
        default: v.number = q.integer(2); break;
        }
        values[def->pomId()].push_back(std::move(v));
    }
    // Checked before any holder is touched, so a read that breaks off halfway leaves the old
    // values in place.
    if (rc != SQLITE_DONE) return false;
    for (auto* h : holders) {
        auto it = values.find(h->pomId());
        // An attribute without rows is loaded with no cells, which clears whatever the holder had
        // before.
        h->loadCells(it == values.end() ? std::vector<POMValue>{} : std::move(it->second));
    }
    return true;
}

// Replaces all the object's value rows. There is no transaction here, so false may come after the
// delete and some inserts; undoing those is left to the caller.
bool write_values(POMObject* object) {
    Stmt del(db(), "DELETE FROM value WHERE tag=?");
    del.bind(1, object->tag());
    if (!del.run()) return false;
    for (auto* h : ObjectAccess::holders(object)) {
        const POMAttributeDefinition* def = h->definition();
        if (!def || def->pomId() == 0) continue;
        // A column name cannot be a bound parameter, so it is put into the text; it comes from the
        // fixed literals of column_of.
        std::string sql = std::string("INSERT INTO value(tag, attr_id, seq, is_null, ") +
                          column_of(def->kind()) + ") VALUES(?,?,?,?,?)";
        Stmt ins(db(), sql.c_str());
        int seq = 0;
        // Three cells become rows with seq 0, 1 and 2; an empty list writes no row and is read
        // back as no cells.
        for (const POMValue& v : h->cells()) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            ins.reset();
            ins.bind(1, object->tag()).bind(2, def->pomId()).bind(3, seq++).bind(4, v.null ? 1 : 0);
            if (v.null) ins.bindNull(5);
            else if (def->kind() == AttrKind::kString) ins.bind(5, v.text.c_str());
            else ins.bind(5, v.number);
            if (!ins.run()) return false;
        }
    }
    return true;
}

status_t load_object(tag_t tag, POMObject** out) {
    *out = nullptr;
    if (tag == 0) return fail(codes::kInstanceGone);
    // Asked before the world and the fault switch, so an object already in memory is given out
    // even when a fresh load would be refused.
    if (POMObject* o = cached(tag)) {
        *out = o;
        return status_t::OK;
    }
    if (refused_world()) return status_t::NOT_OK;
    int code = 0;
    if (injected("load", &code)) return status_t::NOT_OK;
    int classId = 0;
    std::int64_t version = 0;
    {
        Stmt q(db(), "SELECT class_id, version, state FROM object WHERE tag=?");
        q.bind(1, tag);
        // A row still new belongs to a session that holds it in memory: nobody else can
        // load what was never saved.
        if (q.step() != SQLITE_ROW || q.integer(2) != static_cast<int>(ObjectState::kStored))
            return fail(codes::kInstanceGone);
        classId = static_cast<int>(q.integer(0));
        version = q.integer(1);
    }
    POMClass* cls = POM_find_class(classId);
    CXPOM::Factory factory = CXPOM::factoryFor(cls);
    if (!cls || !factory) return fail(codes::kClassCannotInit);
    POMObject* object = factory();
    if (!object) return fail(codes::kNoMemory);
    // Tag and class id come first: complete_holders finds the class by the one, read_values the
    // rows by the other.
    ObjectAccess::tag(object) = tag;
    ObjectAccess::classId(object) = classId;
    ObjectAccess::version(object) = version;
    complete_holders(object);
    if (!read_values(object)) {
        delete object;
        return store_failure("load"), status_t::NOT_OK;
    }
    ObjectAccess::loaded(object) = true;
    // The lock belongs to the tag and may be held before the object is in memory, so the flag is
    // taken from there.
    ObjectAccess::locked(object) = holds_lock(tag);
    // Entered only once fully read, so a failed load leaves nothing in the cache.
    session().cache[tag] = object;
    note_loaded(object);
    *out = object;
    return status_t::OK;
}

// Takes the object out of the cache without deleting it: pointers to it stay valid, while the next
// load of its tag makes a new object.
void detach(POMObject* object) {
    Session& s = session();
    auto it = s.cache.find(object->tag());
    // The tag may by now be cached as a different object, whose entry must stay.
    if (it != s.cache.end() && it->second == object) s.cache.erase(it);
    // Listed once at most, since free_session_objects deletes each entry.
    if (std::find(s.detached.begin(), s.detached.end(), object) == s.detached.end())
        s.detached.push_back(object);
    ObjectAccess::detached(object) = true;
    ObjectAccess::loaded(object) = false;
}

void forget_object(POMObject* object) {
    // The destructor may run while no world is open (engine statics at exit).
    World* w = current_world_or_null();
    if (!w) return;
    // Every session is searched, not just the current one, and its levels too, so that none keeps
    // a pointer to the destroyed object.
    for (auto& s : w->sessions) {
        auto it = s->cache.find(object->tag());
        if (it != s->cache.end() && it->second == object) s->cache.erase(it);
        std::erase(s->detached, object);
        for (auto& level : s->levels) {
            level.snapshots.erase(object);
            std::erase(level.created, object);
            std::erase(level.loaded, object);
        }
    }
}

void unload_object(POMObject* object) {
    // A never-saved object has no stored state to come back to: its tag is gone with it
    // (it has no row; only its lock goes).
    if (object->isNew() && !ObjectAccess::detached(object)) release_lock(object->tag());
    delete object;  // the destructor takes it out of the session's lists
}

void free_session_objects(Session& s) {
    // Take the lists first: each destructor looks for itself in them.
    auto cache = std::move(s.cache);
    auto detachedList = std::move(s.detached);
    // A moved-from container is only promised to be valid, not empty. With both cleared, the
    // destructors erase nothing from the local lists being walked below.
    s.cache.clear();
    s.detached.clear();
    for (auto& [tag, o] : cache) delete o;
    for (auto* o : detachedList) delete o;
}

}  // namespace platform::store
