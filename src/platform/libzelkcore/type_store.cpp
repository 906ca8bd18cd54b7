#include "platform/libzelkcore/type_store.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/text_map.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelkcore/type.h"

namespace codes = platform::codes;

namespace platform::types {
namespace {

struct SeedType {
    const char* name;
    const char* cls;
    const char* parent;
};

// Types every world has beyond the classes' own: the engine's task, template and inbox
// types (their classes are the engine's, declared when it starts, so the parent is named
// here) and the relation types. A seed's tag is its place in this table, so the table
// only ever grows at its end: a file world keeps relations that name these tags.
constexpr SeedType kSeeds[] = {
    {"EPMTaskTemplate", "EPMTaskTemplate", "POM_application_object"},
    {"EPMConditionTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMOrTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMReviewTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMAcknowledgeTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMSelectSignoffTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMPerformSignoffTaskTemplate", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"ProcessDefinition", "EPMTaskTemplate", "EPMTaskTemplate"},
    {"EPMTask", "EPMTask", "WorkspaceObject"},
    {"EPMDoTask", "EPMTask", "EPMTask"},
    {"EPMReviewTask", "EPMTask", "EPMTask"},
    {"EPMRouteTask", "EPMTask", "EPMTask"},
    {"EPMAcknowledgeTask", "EPMTask", "EPMTask"},
    {"EPMConditionTask", "EPMTask", "EPMTask"},
    {"EPMSelectSignoffTask", "EPMTask", "EPMTask"},
    {"EPMPerformSignoffTask", "EPMTask", "EPMTask"},
    {"EPMOrTask", "EPMTask", "EPMTask"},
    {"EPMAddStatusTask", "EPMTask", "EPMTask"},
    {"EPMNotifyTask", "EPMTask", "EPMTask"},
    {"EPMSyncTask", "EPMTask", "EPMTask"},
    {"EPMJob", "EPMJob", "WorkspaceObject"},
    {"CR Job", "EPMJob", "EPMJob"},
    {"TaskInbox", "TaskInbox", "Folder"},
    {"TasksToPerform", "TaskInbox", "TaskInbox"},
    {"TasksToTrack", "TaskInbox", "TaskInbox"},
    {"ProxyLink", "ProxyLinkRemoteWkf", "WorkspaceObject"},
    {"EPM_signoff_profile", kRelationClass, kRelationClass},
    {"EPM_template_based_on", kRelationClass, kRelationClass},
    {"EPM_resource_attachments", kRelationClass, kRelationClass},
    {"EPM_subprocess", kRelationClass, kRelationClass},
    {"VZ_WorkContext_Relation", kRelationClass, kRelationClass},
    {"ZELK_external_object_link", kRelationClass, kRelationClass},
    {"ZELK_Rendering", kRelationClass, kRelationClass},
    {"ZELK_Drawing", kRelationClass, kRelationClass},
    {"ZELK_reference", kRelationClass, kRelationClass},
    {"ZELK_specification", kRelationClass, kRelationClass},
    {"VZ_CAE_Source", kRelationClass, kRelationClass},
    {"VZ_CAE_Target", kRelationClass, kRelationClass},
    {"DMI_markup", kRelationClass, kRelationClass},
};
constexpr tag_t kSeedCount = sizeof kSeeds / sizeof kSeeds[0];

// Tags of the types that are not stored. The store counts its tags up from 1 and the
// objects in memory count theirs down from the top half, so this band stays free: a
// class's type is the band's base plus the class id, a seed's the seed base plus its
// place in the table. Neither costs a write, takes a lock or meets an armed fault, and
// both mean the same after a reopen.
constexpr tag_t kClassTypeBase = 0x7F000000u;
constexpr tag_t kSeedTypeBase = 0x7FF00000u;

// What the stored types were read under. `written` moves when this process makes or
// deletes a type or writes a type's name, class or parent: a rename or a re-parent makes
// and deletes nothing, so the stamp of the type class's instances would stay. `foreign`
// moves with another process's commit, `schema` with a class declared (a class's type,
// and a parent found by name, follow the classes). None of them comes back with a
// rollback, so each reading takes a new number that goes through the undo buffer: a
// rollback past the reading brings an older number back, and what was read is dropped.
struct TypesStamp {
    std::uint64_t written = 0;
    std::int64_t foreign = -1;
    std::uint64_t schema = 0;
    std::uint64_t reading = 0;
    friend bool operator==(const TypesStamp&, const TypesStamp&) = default;
};

std::uint64_t g_reading_clock = 0;
std::uint64_t g_reading = 0;  // goes through the undo buffer

struct WorldState {
    bool prepared = false;
    // The type class and its name, class and parent attributes, whose writes the stamp
    // follows.
    std::vector<int> typeClass;
    std::vector<int> typeAttrs;
    // What was read of the stored types, good while the stamp holds.
    TypesStamp readAt;
    // Stored types by name, in creation order: types of classes that live in memory only
    // may share a name with a type of another class. Every hit is checked against the
    // store.
    TextMap<std::vector<tag_t>> byName;
    bool read = false;
    // The chains asked for, by type.
    std::unordered_map<tag_t, Chain> chains;
    // Readings of the stored types that the store failed, counted (ReadsChecked), and
    // whether a type read before could not be read again since another process changed
    // types: it is read again at the next question.
    std::uint64_t readFailures = 0;
    bool refreshOwed = false;
};

WorldState& world_state() {
    static WorldState s;
    return s;
}

status_t fail(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A reading of the stored types that the store failed leaves its failure on the error stack
// and is counted: the question that met it fails with it rather than answer "no such type"
// or a type as it was before another process changed it.
class ReadsChecked {
public:
    ReadsChecked() : before_(world_state().readFailures) {}
    status_t operator()(status_t result) const { return failed() ? status_t::NOT_OK : result; }
    bool failed() const { return world_state().readFailures != before_; }
    // "No such type", unless a reading failed: then the store's failure is the answer,
    // and nothing is stored over it.
    status_t unknown() const { return failed() ? status_t::NOT_OK : fail(codes::kUnknownType); }

private:
    std::uint64_t before_;
};

bool fits(const char* name) {
    size_t n = name ? std::strlen(name) : 0;
    return n > 0 && n <= static_cast<size_t>(kMaxNameLength);
}

// ---- stored types (made at run time) ----

// The stored type of the tag; null when the tag names none. A load the store failed is no
// "none": its failure stays on the error stack and is counted (ReadsChecked), so that the
// question fails with it and a cache read without the type is not kept. Any other reason
// is a question's answer, and leaves the stack as it was.
ZelkType* load_type(tag_t tag) {
    if (tag == 0 || tag >= kClassTypeBase) return nullptr;
    POMObject* o = nullptr;
    if (Tag(tag).object(ZelkType::pomClassName(), &o).ok()) return dynamic_cast<ZelkType*>(o);
    const int code = ERROR_store_ask_last_ifail();
    if (platform::store::stays_stored(code)) {
        ++world_state().readFailures;
        return nullptr;
    }
    ERROR_store_forget_last_error(code);
    return nullptr;
}

// Every stored type; none in a world that does not declare the type class. A read the
// store failed is no "none": its failure stays on the error stack, and *failed tells a
// caller not to keep the answer.
TagList stored_types(bool* failed = nullptr) {
    TagList all;
    if (POMObject::extent(ZelkType::pomClassName(), all).ok()) return all;
    if (ERROR_store_ask_last_ifail() == codes::kUndefinedClass) {
        ERROR_store_forget_last_error(codes::kUndefinedClass);
    } else if (failed != nullptr) {
        *failed = true;
    }
    return all;
}

TypesStamp types_stamp() {
    const WorldState& s = world_state();
    return TypesStamp{platform::store::content_stamp(s.typeClass, s.typeAttrs), platform::store::foreign_change_count(),
                      platform::store::catalogue_generation(), g_reading};
}

// Another process may have renamed, re-parented or deleted types that this one read: their
// loaded objects are read again (a type locked here is this session's to change).
// A type another process deleted is simply gone; one the store cannot read again is its
// failure, and is read again at the next question.
void refresh_read_types() {
    WorldState& s = world_state();
    std::vector<tag_t> read;
    for (const auto& [name, tags] : s.byName) read.insert(read.end(), tags.begin(), tags.end());
    for (const auto& [type, chain] : s.chains)
        for (const ChainLink& link : chain.links) read.push_back(link.tag);
    s.refreshOwed = false;
    for (const tag_t t : read) {
        ZelkType* z = load_type(t);
        if (z == nullptr || z->isLocked() || z->refresh(0).ok()) continue;
        if (ERROR_store_ask_last_ifail() == codes::kInstanceGone) {
            ERROR_store_forget_last_error(codes::kInstanceGone);
            continue;
        }
        ++s.readFailures;
        s.refreshOwed = true;
    }
}

// Forgets what was read under another stamp.
void drop_stale_reads() {
    WorldState& s = world_state();
    const TypesStamp now = types_stamp();
    if (s.readAt == now && !s.refreshOwed) return;
    if (s.readAt.foreign != now.foreign || s.refreshOwed) refresh_read_types();
    s.byName.clear();
    s.read = false;
    s.chains.clear();
}

// Stamps a reading about to start (after drop_stale_reads). The stamp is taken before the
// read, so that a change made while reading shows next time.
void begin_reading() {
    UNDO_save_bytes(&g_reading, sizeof g_reading);
    g_reading = ++g_reading_clock;
    world_state().readAt = types_stamp();
}

// The cache of the stored types by name, read again. Kept as read only when every type
// was: one missing from it would be "no such type" for as long as the cache is kept.
void rebuild_cache() {
    WorldState& s = world_state();
    s.byName.clear();
    begin_reading();
    const std::uint64_t failuresBefore = s.readFailures;
    bool failed = false;
    TagList all = stored_types(&failed);
    if (failed) ++s.readFailures;
    for (tag_t t : all.tags())
        if (ZelkType* z = load_type(t)) s.byName[z->typeName()].push_back(t);
    s.read = s.readFailures == failuresBefore;
}

// The stored types of that name, in creation order. The cache is read again when a type
// was made, deleted, renamed or re-parented since (by this process, by a rollback past
// its reading, or by another process); the hits are checked against the types
// themselves, whose names may have changed in memory.
const std::vector<tag_t>& stored_named(const char* name) {
    static const std::vector<tag_t> none;
    WorldState& s = world_state();
    drop_stale_reads();
    if (!s.read) rebuild_cache();
    for (int pass = 0; pass < 2; ++pass) {
        auto it = s.byName.find(name);
        if (it == s.byName.end()) return none;
        bool current = true;
        for (tag_t t : it->second) {
            ZelkType* z = load_type(t);
            current = current && z && z->typeName() == name;
        }
        if (current || pass == 1) return it->second;
        rebuild_cache();
    }
    return none;
}

// The first stored type of that name (the one made first); 0 when none.
tag_t stored_by_name(const char* name) {
    for (tag_t t : stored_named(name))
        if (ZelkType* z = load_type(t); z && z->typeName() == name) return t;
    return 0;
}

// ---- every kind ----

const SeedType* seed_of(tag_t tag) {
    return tag >= kSeedTypeBase && tag < kSeedTypeBase + kSeedCount ? &kSeeds[tag - kSeedTypeBase] : nullptr;
}

// The seed of that name; 0 when none is.
tag_t seed_named(const char* name) {
    static const TextMap<tag_t> byName = [] {
        TextMap<tag_t> seeds;
        for (tag_t i = 0; i < kSeedCount; ++i) seeds.emplace(kSeeds[i].name, kSeedTypeBase + i);
        return seeds;
    }();
    const auto it = byName.find(std::string_view(name));
    return it != byName.end() ? it->second : 0;
}

// The type of that name: a seed, a stored type, else the type of a class of that name.
tag_t lookup(const char* name) {
    if (tag_t seed = seed_named(name)) return seed;
    if (tag_t t = stored_by_name(name)) return t;
    POMClass* cls = POM_find_class(name);
    return cls ? kClassTypeBase + static_cast<tag_t>(cls->pomId()) : 0;
}

tag_t parent_named(const char* name) { return name ? lookup(name) : 0; }

// Every type of that name, in the order lookup prefers them: the seed, the stored types
// in creation order, the class's own type.
std::vector<tag_t> all_named(const char* name) {
    std::vector<tag_t> found;
    if (tag_t seed = seed_named(name)) found.push_back(seed);
    for (tag_t t : stored_named(name))
        if (ZelkType* z = load_type(t); z && z->typeName() == name) found.push_back(t);
    if (POMClass* cls = POM_find_class(name); cls && found.empty())
        found.push_back(kClassTypeBase + static_cast<tag_t>(cls->pomId()));
    return found;
}

bool is_class_type(tag_t type) { return type >= kClassTypeBase && type < kSeedTypeBase; }

// The class whose own type `type` is; null when the tag is no class's type, or when a
// seed or stored type of the class's name stands in its place.
POMClass* class_of_class_type(tag_t type) {
    POMClass* cls = POM_find_class(static_cast<int>(type - kClassTypeBase));
    return cls && lookup(cls->name()) == type ? cls : nullptr;
}

bool describe_tag(tag_t type, TypeInfo* out) {
    if (const SeedType* seed = seed_of(type)) {
        *out = TypeInfo{type, seed->name, seed->cls, parent_named(seed->parent)};
        return true;
    }
    if (is_class_type(type)) {
        POMClass* cls = class_of_class_type(type);
        if (!cls) return false;
        *out = TypeInfo{type, cls->name(), cls->name(), cls->parent() ? parent_named(cls->parent()->name()) : 0};
        return true;
    }
    ZelkType* z = load_type(type);
    if (!z) return false;
    *out = TypeInfo{type, z->typeName(), z->typeClassName(), z->parentType()};
    return true;
}

// True when the tag is a type: what describe_tag checks, without the description.
bool is_type(tag_t type) {
    if (seed_of(type)) return true;
    if (is_class_type(type)) return class_of_class_type(type) != nullptr;
    return load_type(type) != nullptr;
}

Chain read_chain(tag_t type) {
    Chain chain;
    TypeInfo t;
    for (int depth = 0; type != 0 && depth < kMaxChain; ++depth, type = t.parent) {
        if (!describe_tag(type, &t)) {
            chain.cut = true;
            break;
        }
        if (chain.links.empty()) chain.className = std::move(t.className);
        chain.links.push_back(ChainLink{type, std::move(t.name)});
    }
    return chain;
}

bool class_at_or_below(const std::string& cls, const char* ancestor) {
    if (cls == ancestor) return true;
    POMClass* mine = POM_find_class(cls.c_str());
    POMClass* other = POM_find_class(ancestor);
    return mine && other && mine->descendsFrom(other);
}

bool type_matches(tag_t type, const char* cls) {
    TypeInfo t;
    for (int depth = 0; type != 0 && depth < kMaxChain && describe_tag(type, &t); ++depth, type = t.parent)
        if (class_at_or_below(t.className, cls)) return true;
    return false;
}

// The store declares the type class and its attributes with the suite schema; a world
// without them cannot hold types. Notes their ids for the stamp.
bool schema_present(WorldState& s) {
    POMClass* cls = POM_find_class(ZelkType::pomClassName());
    if (!cls) return false;
    s.typeAttrs.clear();
    for (const char* attr : {"type_name", "type_class", "parent_type"}) {
        const POMAttributeDefinition* def = cls->findAttribute(attr);
        if (!def) return false;
        s.typeAttrs.push_back(def->pomId());
    }
    s.typeClass = {cls->pomId()};
    return true;
}

}  // namespace

status_t prepare_world() {
    WorldState& s = world_state();
    if (s.prepared) return status_t::OK;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        platform::store::on_world_change([] { forget_world(); });
        CXPOM::registerConstructor(ZelkType::pomClassName(), []() -> POMObject* { return new ZelkType; });
    }
    if (!schema_present(s)) return fail(codes::kClassCannotInit);
    s.prepared = true;
    return status_t::OK;
}

status_t info(tag_t type, TypeInfo* out) {
    if (!prepare_world().ok()) return status_t::NOT_OK;
    const ReadsChecked checked;
    return describe_tag(type, out) ? checked(status_t::OK) : checked.unknown();
}

const Chain& chain(tag_t type) {
    static const Chain none;
    if (!prepare_world().ok()) return none;
    WorldState& s = world_state();
    drop_stale_reads();
    if (auto it = s.chains.find(type); it != s.chains.end()) return it->second;
    begin_reading();
    Chain read = read_chain(type);
    return s.chains.insert_or_assign(type, std::move(read)).first->second;
}

status_t name_of(tag_t type, std::string* out) {
    if (!prepare_world().ok()) return status_t::NOT_OK;
    // A seed's name is in the table: asked of every task again and again, it needs none of
    // the lookups that the rest of a description makes.
    if (const SeedType* seed = seed_of(type)) {
        out->assign(seed->name);
        return status_t::OK;
    }
    const ReadsChecked checked;
    // Nor does a class's own type need the lookup of its parent that a description makes.
    if (is_class_type(type)) {
        POMClass* cls = class_of_class_type(type);
        if (!cls) return checked.unknown();
        if (checked.failed()) return status_t::NOT_OK;
        out->assign(cls->name());
        return status_t::OK;
    }
    TypeInfo t;
    if (!describe_tag(type, &t)) return checked.unknown();
    if (checked.failed()) return status_t::NOT_OK;
    *out = std::move(t.name);
    return status_t::OK;
}

tag_t fixed_type(const char* name) { return name ? seed_named(name) : 0; }

status_t find(const char* name, const char* cls, tag_t* out) {
    *out = 0;
    if (!name) return fail(codes::kBadTypeName);
    if (!prepare_world().ok()) return status_t::NOT_OK;
    if (!fits(name)) return status_t::OK;  // no type can have that name
    const ReadsChecked checked;
    if (!cls) {
        *out = lookup(name);
    } else {
        for (tag_t t : all_named(name)) {
            if (!type_matches(t, cls)) continue;
            *out = t;
            break;
        }
    }
    if (checked(status_t::OK).ok()) return status_t::OK;
    *out = 0;
    return status_t::NOT_OK;
}

status_t find_of_class(const char* name, const char* cls, tag_t* out) {
    *out = 0;
    if (!name) return fail(codes::kBadTypeName);
    if (!prepare_world().ok()) return status_t::NOT_OK;
    if (!fits(name) || !cls) return status_t::OK;
    const ReadsChecked checked;
    for (tag_t t : all_named(name)) {
        TypeInfo info;
        if (!describe_tag(t, &info) || info.className != cls) continue;
        *out = t;
        break;
    }
    if (checked(status_t::OK).ok()) return status_t::OK;
    *out = 0;
    return status_t::NOT_OK;
}

namespace {
status_t type_of_object(tag_t object, tag_t* out, const ReadsChecked& checked);
}  // namespace

status_t of_object(tag_t object, tag_t* out) {
    *out = 0;
    if (!prepare_world().ok()) return status_t::NOT_OK;
    const ReadsChecked checked;
    const status_t found = type_of_object(object, out, checked);
    if (checked(found).ok()) return found;
    *out = 0;
    return status_t::NOT_OK;
}

namespace {

status_t type_of_object(tag_t object, tag_t* out, const ReadsChecked& checked) {
    if (EIMObject* e = EIM_transient_object(object)) {
        tag_t type = e->askType() != 0 && is_type(e->askType()) ? e->askType() : lookup(e->className());
        if (type == 0) return checked.unknown();
        *out = type;
        return status_t::OK;
    }
    POMObject* o = nullptr;
    if (!Tag(object).object(&o).ok()) return status_t::NOT_OK;
    POMClass* cls = o->pomDefinition();
    if (!cls) return checked.unknown();
    // A type given in memory wins, as for in-memory objects.
    if (o->askType() != 0 && is_type(o->askType())) {
        *out = o->askType();
        return status_t::OK;
    }
    // A workspace object names its type, and some classes keep a reference to the type
    // itself; its class's type stands in when there is none.
    if (POMAttributeDefinition* def = cls->findAttribute("object_type")) {
        POMAttribute* held = o->holderFor(def->pomId());
        std::string name;
        tag_t ref = 0;
        if (auto* h = dynamic_cast<POMString*>(held); h && h->getValue(name).ok() && fits(name.c_str())) {
            if (tag_t t = lookup(name.c_str())) {
                *out = t;
                return status_t::OK;
            }
        } else if (auto* r = dynamic_cast<POMTag*>(held); r && r->getValue(&ref).ok() && ref != 0) {
            if (is_type(ref)) {
                *out = ref;
                return status_t::OK;
            }
        }
    }
    *out = lookup(cls->name());
    return *out ? status_t::OK : checked.unknown();
}

}  // namespace

status_t of_class(const char* cls, TagList& out) {
    if (!prepare_world().ok()) return status_t::NOT_OK;
    const ReadsChecked checked;
    // The class's own type first, then the seeds in table order, then stored types in
    // creation order.
    if (POMClass* c = POM_find_class(cls)) {
        tag_t own = kClassTypeBase + static_cast<tag_t>(c->pomId());
        if (lookup(cls) == own) out.add(own);
    }
    for (tag_t i = 0; i < kSeedCount; ++i)
        if (std::strcmp(kSeeds[i].cls, cls) == 0) out.add(kSeedTypeBase + i);
    bool failed = false;
    TagList stored = stored_types(&failed);
    if (failed) ++world_state().readFailures;
    for (tag_t t : stored.tags())
        if (ZelkType* z = load_type(t); z && z->typeClassName() == cls) out.add(t);
    return checked(status_t::OK);
}

status_t create(const char* name, const char* cls, tag_t parent, tag_t* out, bool nameShared) {
    *out = 0;
    if (!fits(name) || !fits(cls)) return fail(codes::kBadTypeName);
    if (!prepare_world().ok()) return status_t::NOT_OK;
    // The name's check and the parent's description read stored types. A read that
    // failed is the answer: neither "name taken" nor "no such type" is decided without
    // it, and no type is made on what could not be read.
    const ReadsChecked checked;
    const bool taken = !nameShared && lookup(name) != 0;
    TypeInfo parentInfo;
    const bool parentKnown = parent == 0 || describe_tag(parent, &parentInfo);
    if (checked.failed()) return status_t::NOT_OK;
    if (taken) return fail(codes::kTypeNameTaken);
    if (!parentKnown) return fail(codes::kUnknownType);
    auto* type = new ZelkType;
    if (!type->create().ok()) {
        delete type;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(type);
    if (!type->initialize(name, cls, parent).ok() || !type->save().ok() || !type->unlock().ok()) {
        (void)type->unload();  // a never-saved type goes with its tag
        return status_t::NOT_OK;
    }
    world_state().byName[name].push_back(type->tag());
    *out = type->tag();
    return status_t::OK;
}

bool is_relation_type(const TypeInfo& type) {
    return type.className == kRelationClass && type.name != kRelationClass;
}

void forget_world() { world_state() = WorldState{}; }

}  // namespace platform::types
