/*
 * Holds the descriptors of each type, the progress of its init message and the handles behind
 * property tags, all for the current world. ensure_initialized runs initialisers from the parents
 * down, and declare and add_runtime_property fill in the descriptors. Lookups walk the chain from
 * the type towards its parents, so the nearest type wins, and make descriptors for stored
 * attributes on demand. A world change empties all of it, so descriptor pointers must not be kept
 * across one.
 */
#include "platform/libattrdesc/property_registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmodeler/method_registry.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;
using platform::types::Chain;
using platform::types::ChainLink;
using platform::types::TypeInfo;

namespace platform::props {
namespace {

// kRunning and kDone both stop run_init from starting a type again; only kNone lets it run.
enum class InitState { kNone, kRunning, kDone };

struct TypeProps {
    InitState init = InitState::kNone;
    // Held through pointers, so a descriptor keeps its address when the vector grows and raw
    // pointers to it stay valid.
    std::vector<std::unique_ptr<PropertyDescriptor>> own;  // registration order
};

struct World {
    std::map<tag_t, TypeProps> types;
    // Keyed by object, type and descriptor, so asking again for the same three finds the same
    // handle.
    std::map<std::tuple<tag_t, tag_t, PropertyDescriptor*>, std::unique_ptr<PropertyHandle>> handles;
};

World& world() {
    // Never destroyed: descriptors and handles are objects in memory whose destructors
    // reach the registry of transient tags, which may be gone when the process exits.
    static World& w = *new World;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        platform::store::on_world_change([] { forget_world(); });
    }
    return w;
}

status_t fail(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

PropertyDescriptor* own_descriptor(tag_t type, const char* name) {
    // Uses find rather than [], so that a mere lookup adds no entry for the type.
    auto it = world().types.find(type);
    if (it == world().types.end()) return nullptr;
    for (auto& d : it->second.own)
        if (std::strcmp(d->name(), name) == 0) return d.get();
    return nullptr;
}

// Appends without looking for a duplicate; callers make sure first that the type has no descriptor
// of that name.
PropertyDescriptor* add_own(tag_t type, const char* name) {
    auto& own = world().types[type].own;
    own.push_back(std::make_unique<PropertyDescriptor>(type, name));
    return own.back().get();
}

InitState init_of(tag_t type) {
    auto it = world().types.find(type);
    return it == world().types.end() ? InitState::kNone : it->second.init;
}

POMClass* class_of(const Chain& chain) {
    return chain.links.empty() ? nullptr : POM_find_class(chain.className.c_str());
}

// Runs the type's init message, its parents' already run.
status_t run_init(tag_t type) {
    if (init_of(type) != InitState::kNone) return status_t::OK;  // a parent's initialiser asked for it
    // The empty property name marks a message to the type itself. find_method goes on to the
    // parents, so a type without its own initialiser runs the nearest parent's, with this type's
    // tag in the message.
    METHOD_function_t fn = find_method(type, "", METHOD_INIT_PROPS_MESSAGE);
    if (!fn) return status_t::OK;
    // Marked while it runs: the initialiser asks for the type's name and description,
    // which would otherwise start it again.
    world().types[type].init = InitState::kRunning;
    METHOD_message_s message{type, 0, METHOD_INIT_PROPS_MESSAGE};
    int rc = platform::methods::invoke(fn, &message, type);
    // A failed initialiser is tried again at the type's next use.
    world().types[type].init = rc == 0 ? InitState::kDone : InitState::kNone;
    if (rc == 0) return status_t::OK;
    // The initialiser may already have stored this code as the last one; it is not stored twice.
    if (ERROR_store_ask_last_ifail() != rc) ERROR_store(ERROR_SEVERITY_ERROR, rc);
    return status_t::NOT_OK;
}

}  // namespace

bool is_value_type(int valueType) {
    switch (valueType) {
    case PROP_date:
    case PROP_double:
    case PROP_float:
    case PROP_int:
    case PROP_logical:
    case PROP_string:
    case PROP_tag: return true;
    default: return false;
    }
}

status_t ensure_initialized(tag_t type) {
    const Chain& chain = platform::types::chain(type);
    if (chain.links.empty()) {
        TypeInfo t;
        return platform::types::info(type, &t);  // no type: stores why
    }
    // The type and the parents up to the first one initialised. Their tags are kept apart:
    // an initialiser may change the types, and with them the chain.
    std::array<tag_t, platform::types::kMaxChain> pending;
    size_t n = 0;
    // Stops at the first type that is running or done. This also ends the recursion when an
    // initialiser asks for its own type.
    while (n < chain.links.size() && init_of(chain.links[n].tag) == InitState::kNone) {
        pending[n] = chain.links[n].tag;
        ++n;
    }
    // A cut chain is refused before any initialiser runs, unless the walk met a type already
    // started.
    if (n == chain.links.size() && chain.cut) return fail(codes::kUnknownType);
    // With links C, B, A and A done, pending holds C, B and n is 2, so B runs before C. If B
    // fails, C is not started and both are tried again at the next use.
    while (n > 0)  // parents first
        if (!run_init(pending[--n]).ok()) return status_t::NOT_OK;
    return status_t::OK;
}

METHOD_function_t find_method(tag_t type, const char* property, const char* message) {
    // Methods are registered by type name, whereas descriptors are kept by type tag.
    for (const ChainLink& t : platform::types::chain(type).links)
        if (METHOD_function_t fn = platform::methods::find(t.name.c_str(), property, message)) return fn;
    return nullptr;
}

PropertyDescriptor* find_descriptor(tag_t type, const char* name) {
    if (!name) return nullptr;
    const Chain& chain = platform::types::chain(type);
    for (const ChainLink& t : chain.links)
        if (PropertyDescriptor* d = own_descriptor(t.tag, name)) return d;
    // Every stored attribute of the type's class is a property without registration.
    POMClass* cls = class_of(chain);
    POMAttributeDefinition* def = cls ? cls->findAttribute(name) : nullptr;
    if (!def) return nullptr;
    // Stored on the type that was asked, so the next lookup finds it without going to the class.
    // Subtypes find it through their chain.
    PropertyDescriptor* d = add_own(type, name);
    d->describeAttribute(def);
    return d;
}

status_t describe(tag_t type, std::vector<PropertyDescriptor*>& out) {
    if (!ensure_initialized(type).ok()) return status_t::NOT_OK;
    // Names are collected before any descriptor is fetched, because find_descriptor can append to
    // the lists walked here.
    std::vector<std::string> names;
    auto note = [&](const char* name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    // Taken only after the initialisers ran, since they may change the chain.
    const Chain& chain = platform::types::chain(type);
    if (POMClass* cls = class_of(chain))
        for (POMAttributeDefinition* def : cls->allAttributes()) note(def->name());
    // Class attributes come first, then names from the topmost parent down to the type. A name
    // keeps its first position, but find_descriptor picks the nearest descriptor: one declared on
    // parent and subtype is listed once, at the parent's place, with the subtype's descriptor.
    for (auto it = chain.links.rbegin(); it != chain.links.rend(); ++it) {
        auto found = world().types.find(it->tag);
        if (found == world().types.end()) continue;
        for (auto& d : found->second.own) note(d->name());
    }
    out.clear();
    for (const std::string& name : names)
        if (PropertyDescriptor* d = find_descriptor(type, name.c_str())) out.push_back(d);
    return status_t::OK;
}

status_t declare(tag_t type, const char* name, int kind, int valueType, int max, PropertyDescriptor** out) {
    *out = nullptr;
    if (!name || !*name) return fail(codes::kBadPropertyRow);
    TypeInfo t;
    if (!platform::types::info(type, &t).ok()) return status_t::NOT_OK;
    const POMAttributeDefinition* def = nullptr;
    if (kind == PROP_attribute) {
        POMClass* cls = POM_find_class(t.className.c_str());
        def = cls ? cls->findAttribute(name) : nullptr;
        if (!def) return fail(codes::kNoAttributeForRow);
    } else if ((kind != PROP_runtime && kind != PROP_computed) || !is_value_type(valueType)) {
        return fail(codes::kBadPropertyRow);
    }
    // An existing descriptor is filled in anew rather than replaced, so pointers and tags already
    // given out still lead to it.
    PropertyDescriptor* d = own_descriptor(type, name);
    if (!d) d = add_own(type, name);
    if (def)
        d->describeAttribute(def);
    else
        d->describeRuntime(kind, valueType, max);
    *out = d;
    return status_t::OK;
}

status_t add_runtime_property(tag_t type, const char* name, int valueType, PropertyDescriptor** out) {
    *out = nullptr;
    if (!name || !*name || !is_value_type(valueType)) return fail(codes::kBadArgument);
    TypeInfo t;
    if (!platform::types::info(type, &t).ok()) return status_t::NOT_OK;
    if (PropertyDescriptor* d = own_descriptor(type, name)) {
        *out = d;  // added again by a later initialisation: keep what was set on it
        return status_t::OK;
    }
    PropertyDescriptor* d = add_own(type, name);
    // Starts as a single value without a text limit, read-only until setReadWrite is called.
    d->describeRuntime(PROP_runtime, valueType, 1);
    d->markReadOnly();
    *out = d;
    return status_t::OK;
}

tag_t tag_of(const PropertyDescriptor* descriptor) { return descriptor ? descriptor->objectTag() : 0; }

tag_t handle_for(tag_t object, tag_t type, PropertyDescriptor* descriptor) {
    // The type is part of the key: the same object asked under another type gets another handle.
    auto& slot = world().handles[{object, type, descriptor}];
    if (!slot) slot = std::make_unique<PropertyHandle>(object, type, descriptor);
    return slot->objectTag();
}

PropertyHandle* handle_of(tag_t property) { return dynamic_cast<PropertyHandle*>(EIM_transient_object(property)); }

// Init marks go along with the descriptors, so initialisers run again at each type's next use.
void forget_world() {
    World& w = world();
    w.handles.clear();  // they point at descriptors
    w.types.clear();
}

}  // namespace platform::props
