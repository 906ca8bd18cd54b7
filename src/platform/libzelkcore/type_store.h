#pragma once
// The type records as the platform's own services read them (property framework,
// relations, control API). Not for the engine.

#include <string>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/taglist.h"

namespace platform::types {

inline constexpr int kMaxNameLength = 32;
// A type's parents are few; the bound only stops a damaged chain from looping.
inline constexpr int kMaxChain = 64;
inline constexpr const char* kRelationClass = "ZelkRelation";

struct TypeInfo {
    tag_t tag = 0;
    std::string name;
    std::string className;
    tag_t parent = 0;
};

// A type and its parents, the type first, as the property lookups walk them at every
// read. Empty when the tag is no type; `cut` when a parent could not be read (a damaged
// chain ends there).
struct ChainLink {
    tag_t tag = 0;
    std::string name;
};
struct Chain {
    std::vector<ChainLink> links;
    std::string className;  // the type's own class
    bool cut = false;
};

// Checks once per world that the store declared the type schema (kClassCannotInit when
// not).
[[nodiscard]] status_t prepare_world();

// The record of a type; NOT_OK (kUnknownType stored) when the tag is no type.
[[nodiscard]] status_t info(tag_t type, TypeInfo* out);
// The chain of the type. It is kept until a type is made, renamed, re-parented or deleted
// (here or by another process), a rollback passes its reading, or the class schema
// changes; the reference holds until the next call into this service.
const Chain& chain(tag_t type);
// The type's name alone (what info gives as `name`).
[[nodiscard]] status_t name_of(tag_t type, std::string* out);
// The type of that name (a class's own type when no other type has the name; the one
// made first when types of in-memory classes share it); 0 when none. With a class name,
// the first type of that name at or below that class.
[[nodiscard]] status_t find(const char* name, const char* cls, tag_t* out);
// The type of that name whose class is exactly cls; 0 when none.
[[nodiscard]] status_t find_of_class(const char* name, const char* cls, tag_t* out);
// The tag of the type every world has under that name at a fixed tag (the engine's task,
// template and inbox types, the relation types); 0 for any other name. Such a tag means
// the same in every world and after a reopen, so a caller may keep it for the process.
tag_t fixed_type(const char* name);
// The type of an object (persistent or in memory).
[[nodiscard]] status_t of_object(tag_t object, tag_t* out);
// The types whose class is exactly cls: the class's own, the seeds, then stored types in
// creation order.
[[nodiscard]] status_t of_class(const char* cls, TagList& out);
// A new (stored) type; NOT_OK (code stored) when the name is bad, or taken unless
// `nameShared` allows another type of that name.
[[nodiscard]] status_t create(const char* name, const char* cls, tag_t parent, tag_t* out, bool nameShared = false);
// True when the type is the relation class's type or below it.
bool is_relation_type(const TypeInfo& type);

// Forgets what is kept per world (the world changed).
void forget_world();

}  // namespace platform::types
