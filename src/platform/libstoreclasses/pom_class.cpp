/*
 * Holds the class and attribute definitions of the process and keeps them in step with the
 * catalogue of the open world. A catalogue change triggers a rebuild, which resets the definitions
 * and fills them again, classes before attributes. Definition objects are reused by name and not
 * destroyed when a schema is forgotten or a class undefined, so pointers to them stay valid while
 * their id drops to 0. The define functions check their arguments, write the catalogue row, and
 * only then update the objects in memory. Lookups by name or id call world() first, so that the
 * schema has been read.
 */
#include "platform/libstoreclasses/pom_class.h"

#include <vector>
#include <cstring>
#include <strings.h>

#include "platform/codes.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/text_map.h"

using platform::store::AttrKind;
using platform::store::Stmt;

// Definitions by their catalogue id. The ids are the catalogue's row ids, counted up from
// 1 as classes and attributes are defined, so a table indexed by them is small and
// dense, and a load, which asks for its object's class, finds it without a search.
template <typename Definition>
class ById {
public:
    // Ids of 0 or less and ids past the table give null, so a root class's parent id of 0 can be
    // looked up without a special case.
    Definition* find(int id) const {
        return id > 0 && static_cast<size_t>(id) < slots_.size() ? slots_[static_cast<size_t>(id)] : nullptr;
    }
    void set(int id, Definition* definition) {
        if (id <= 0) return;
        // Slot 0 stays unused, so that an id is its own index: setting id 5 in an empty table
        // makes 6 slots.
        if (static_cast<size_t>(id) >= slots_.size()) slots_.resize(static_cast<size_t>(id) + 1, nullptr);
        slots_[static_cast<size_t>(id)] = definition;
    }
    void erase(int id) {
        if (id > 0 && static_cast<size_t>(id) < slots_.size()) slots_[static_cast<size_t>(id)] = nullptr;
    }
    void clear() { slots_.clear(); }

private:
    std::vector<Definition*> slots_;
};

// Keeps the process-wide definition objects and fills them from the open world.
class SchemaAccess {
public:
    // Asked by name on every typed load: hashed, without making a string of the name.
    static platform::TextMap<std::unique_ptr<POMClass>>& byName() {
        static platform::TextMap<std::unique_ptr<POMClass>> classes;
        return classes;
    }
    static ById<POMClass>& byId() {
        static ById<POMClass> ids;
        return ids;
    }
    static ById<POMAttributeDefinition>& attrById() {
        static ById<POMAttributeDefinition> ids;
        return ids;
    }

    // Finds or creates the object for a name. A class that was forgotten or undefined gets its old
    // object back, so earlier pointers refer to the new definition.
    static POMClass* classNamed(const std::string& name) {
        auto& m = byName();
        auto it = m.find(name);
        if (it != m.end()) return it->second.get();
        auto cls = std::make_unique<POMClass>();
        cls->name_ = name;
        return m.emplace(name, std::move(cls)).first->second.get();
    }

    // Clears attrs_ but not own_, so the attributes must be added again with setAttr, which picks
    // their old objects out of own_.
    static void setClass(POMClass* c, int id, POMClass* parent, int flags, const std::string& app) {
        c->id_ = id;
        c->parent_ = parent;
        c->flags_ = flags;
        c->application_ = app;
        c->attrs_.clear();
        byId().set(id, c);
    }

    // own_ keeps each attribute object the class has had, while attrs_ lists those now defined.
    // The call appends to attrs_ without looking for the name there, so it must run once per
    // attribute after setClass; define_attr makes sure of this by refusing a name already in use.
    static POMAttributeDefinition* setAttr(POMClass* c, int id, const std::string& name, AttrKind kind,
                                           bool list, int maxLen, int ref, int flags) {
        POMAttributeDefinition* a = nullptr;
        for (auto& own : c->own_)
            if (own->name_ == name) a = own.get();
        if (!a) {
            c->own_.push_back(std::make_unique<POMAttributeDefinition>());
            a = c->own_.back().get();
            a->name_ = name;
        }
        a->id_ = id;
        a->kind_ = kind;
        a->is_list_ = list;
        a->max_len_ = maxLen;
        a->ref_class_id_ = ref;
        a->flags_ = flags;
        a->owner_ = c;
        c->attrs_.push_back(a);
        attrById().set(id, a);
        return a;
    }

    // Drops the ids and links but keeps the objects, since holders may still point at these
    // definitions. The id tables are emptied so that an old id cannot find a definition of the
    // previous schema.
    static void forget() {
        for (auto& [name, c] : byName()) {
            c->id_ = 0;
            c->parent_ = nullptr;
            c->attrs_.clear();
            for (auto& a : c->own_) a->id_ = 0;
        }
        byId().clear();
        attrById().clear();
    }

    // The table slots must be cleared before the ids are zeroed, because the ids are the only way
    // to find those slots. The objects themselves remain for reuse.
    static void undefine(POMClass* c) {
        byId().erase(c->id_);
        for (auto* a : c->attrs_) {
            attrById().erase(a->id_);
            a->id_ = 0;
        }
        c->attrs_.clear();
        c->id_ = 0;
        c->parent_ = nullptr;
    }
};

namespace {

// The definitions follow the schema rows of the open world: built again whenever the SQL
// layer reads them again or forgets them.
void rebuild_from_catalogue() {
    SchemaAccess::forget();
    for (const auto& [id, row] : platform::store::catalogue_classes()) {
        POMClass* c = SchemaAccess::classNamed(row.name);
        // The parent is looked up among classes already set in this pass, so a parent's row has to
        // come before its children's; otherwise the child would be left without a parent.
        SchemaAccess::setClass(c, id, SchemaAccess::byId().find(row.parent), row.flags, row.application);
    }
    for (const auto& [id, a] : platform::store::catalogue_attrs()) {
        POMClass* c = POM_find_class(a.classId);
        // An attribute row whose class is not defined is skipped.
        if (!c) continue;
        SchemaAccess::setAttr(c, id, a.name, a.kind, a.list, a.maxLen, a.refClassId, a.flags);
    }
}

// Registers the rebuild during static initialisation. The tables are function-local statics built
// on first use, so they do not depend on the order in which files are initialised.
const bool g_follows_catalogue = [] {
    platform::store::on_catalogue_change(rebuild_from_catalogue);
    return true;
}();

}  // namespace

using namespace platform::store;

// Walks from this class up to the root, so the nearest definition is found first. Names are
// compared with case.
POMAttributeDefinition* POMClass::findAttribute(const char* name) const {
    if (!name) return nullptr;
    for (const POMClass* c = this; c; c = c->parent_)
        for (auto* a : c->attrs_)
            if (std::strcmp(a->name(), name) == 0) return a;
    return nullptr;
}

// Puts ancestors first: for C below B below A the order is A's attributes, then B's, then C's,
// each in the order they were added.
std::vector<POMAttributeDefinition*> POMClass::allAttributes() const {
    std::vector<const POMClass*> chain;
    for (const POMClass* c = this; c; c = c->parent_) chain.insert(chain.begin(), c);
    std::vector<POMAttributeDefinition*> out;
    for (auto* c : chain) out.insert(out.end(), c->attrs_.begin(), c->attrs_.end());
    return out;
}

// A class counts as its own descendant. A null ancestor gives false, since the loop ends before it
// could compare equal.
bool POMClass::descendsFrom(const POMClass* ancestor) const {
    for (const POMClass* c = this; c; c = c->parent_)
        if (c == ancestor) return true;
    return false;
}

POMClass* POM_find_class(const char* name) {
    if (!name) return nullptr;
    world();  // the schema of the default world is read on first use
    auto& m = SchemaAccess::byName();
    auto it = m.find(name);
    // The name map also keeps classes that are no longer defined, so a hit alone is not enough.
    return it != m.end() && it->second->isDefined() ? it->second.get() : nullptr;
}

POMClass* POM_find_class(int classId) {
    world();
    return SchemaAccess::byId().find(classId);
}

POMAttributeDefinition* POM_find_attribute(int attrId) {
    world();
    return SchemaAccess::attrById().find(attrId);
}

bool classDefined(const char* name) { return POM_find_class(name) != nullptr; }

// Returns null on failure with the code stored. An empty parent name means the same as a null one:
// a root class.
POMClass* definePOMClass(const char* name, const char* parent, int flags, const char* application) {
    if (!name || !*name) return fail(platform::codes::kBadArgument), nullptr;
    // Class names are unique without regard to case, so that enquiries may name them so.
    if (class_id_of(name, true) != 0) return fail(platform::codes::kClassExists), nullptr;
    POMClass* parentClass = nullptr;
    if (parent && *parent) {
        parentClass = POM_find_class(parent);
        if (!parentClass) return fail(platform::codes::kUndefinedClass), nullptr;
    }
    int id = catalogue_add_class(name, parentClass ? parentClass->pomId() : 0, flags, application);
    // The catalogue comes first, so when it refuses the row no definition object is created or
    // changed.
    if (id == 0) return nullptr;
    POMClass* c = SchemaAccess::classNamed(name);
    SchemaAccess::setClass(c, id, parentClass, flags, application ? application : "");
    return c;
}

namespace {

POMAttributeDefinition* define_attr(const char* name, POMClass* cls, AttrKind kind, bool list,
                                    int maxLen, int ref, int flags) {
    if (!name || !*name || !cls) return fail(platform::codes::kBadArgument), nullptr;
    if (!cls->isDefined()) return fail(platform::codes::kUndefinedClass), nullptr;
    // The search includes ancestors, so a class cannot define a name it already inherits.
    if (cls->findAttribute(name)) return fail(platform::codes::kAttrExists), nullptr;
    CatalogueAttr row;
    row.classId = cls->pomId();
    row.name = name;
    row.kind = kind;
    row.list = list;
    row.maxLen = maxLen;
    row.refClassId = ref;
    row.flags = flags;
    int id = catalogue_add_attr(row);
    if (id == 0) return nullptr;
    return SchemaAccess::setAttr(cls, id, name, kind, list, maxLen, ref, flags);
}

// Only 2009 gives a typed tag; other codes give an untyped one, for which the callers also drop
// the referenced class. With ref 12, code 2009 stores 12 and another code stores 0.
AttrKind tag_kind(int typeCode) { return typeCode == 2009 ? AttrKind::kTypedTag : AttrKind::kUntypedTag; }

}  // namespace

POMAttributeDefinition* definePOMString(const char* n, POMClass* c, int maxLen, int flags) {
    return define_attr(n, c, AttrKind::kString, false, maxLen, 0, flags);
}
POMAttributeDefinition* definePOMStringList(const char* n, POMClass* c, int maxLen, int flags) {
    return define_attr(n, c, AttrKind::kString, true, maxLen, 0, flags);
}
POMAttributeDefinition* definePOMInteger(const char* n, POMClass* c, int flags) {
    return define_attr(n, c, AttrKind::kInteger, false, 0, 0, flags);
}
POMAttributeDefinition* definePOMIntegerList(const char* n, POMClass* c, int flags) {
    return define_attr(n, c, AttrKind::kInteger, true, 0, 0, flags);
}
POMAttributeDefinition* definePOMLogical(const char* n, POMClass* c, int flags) {
    return define_attr(n, c, AttrKind::kLogical, false, 0, 0, flags);
}
POMAttributeDefinition* definePOMDate(const char* n, POMClass* c, int flags) {
    return define_attr(n, c, AttrKind::kDate, false, 0, 0, flags);
}
POMAttributeDefinition* definePOMDateList(const char* n, POMClass* c, int flags) {
    return define_attr(n, c, AttrKind::kDate, true, 0, 0, flags);
}
POMAttributeDefinition* definePOMTag(const char* n, POMClass* c, int typeCode, int ref, int flags) {
    return define_attr(n, c, tag_kind(typeCode), false, 0, typeCode == 2009 ? ref : 0, flags);
}
POMAttributeDefinition* definePOMTagList(const char* n, POMClass* c, int typeCode, int ref, int flags) {
    return define_attr(n, c, tag_kind(typeCode), true, 0, typeCode == 2009 ? ref : 0, flags);
}

// Writes nothing, as the define functions have already put their rows in the catalogue; it only
// reports whether the class is defined.
status_t savePOMClass(POMClass* cls) {
    if (!cls) return fail(platform::codes::kBadArgument);
    if (!cls->isDefined()) return fail(platform::codes::kUndefinedClass);
    return status_t::OK;
}

status_t undefinePOMClass(const char* name) {
    POMClass* c = POM_find_class(name);
    // An unknown name counts as success, so undefining a class twice is harmless.
    if (!c) return status_t::OK;
    {
        // Objects in state 2 do not count as use. One row is enough to refuse, hence the LIMIT.
        Stmt q(db(), "SELECT 1 FROM object WHERE class_id=? AND state<>2 LIMIT 1");
        q.bind(1, c->pomId());
        bool used = false;
        // A failed read must stop here, or it would pass for "no objects" and the class would be
        // removed.
        if (read_step(q, "undefine class", &used) != 0) return status_t::NOT_OK;
        if (used) return fail(platform::codes::kClassInUse);
        // Looking at direct children is enough, since a deeper descendant implies a direct child.
        Stmt sub(db(), "SELECT 1 FROM class WHERE parent_id=? LIMIT 1");
        sub.bind(1, c->pomId());
        if (read_step(sub, "undefine class", &used) != 0) return status_t::NOT_OK;
        if (used) return fail(platform::codes::kClassInUse);
    }
    // The catalogue row goes first; if that fails, the definition in memory stays usable.
    // Afterwards c still points to a live object, but one with no id, parent or listed attributes.
    if (!catalogue_remove_class(c->pomId())) return status_t::NOT_OK;
    SchemaAccess::undefine(c);
    return status_t::OK;
}
