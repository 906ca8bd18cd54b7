/*
 * Keeps a process-wide map from type, property and message to a function and its id. The METHOD_
 * calls go through register_checked, which refuses a key that is taken, while install overwrites
 * it. A method for the type as a whole is stored under an empty property, so both kinds share one
 * map.
 */
#include "platform/libmodeler/method.h"

#include <map>
#include <string>
#include <tuple>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmodeler/method_registry.h"

namespace codes = platform::codes;

namespace {

using Key = std::tuple<std::string, std::string, std::string>;  // type, property, message

struct Entry {
    METHOD_function_t fn = nullptr;
    int id = 0;
};

struct Registry {
    std::map<Key, Entry> entries;
    // Ids start at 1, so the 0 of a default Entry is not an issued id.
    int nextId = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool named(const char* text) { return text && *text; }

int fail(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

int register_checked(const char* typeName, const char* property, const char* message, METHOD_function_t fn,
                     int* id) {
    if (!named(typeName) || !property || !named(message) || !fn) return fail(codes::kBadArgument);
    Registry& r = registry();
    // A taken key is left untouched and uses up no id: after id 1, a refused duplicate is followed
    // by id 2.
    auto [it, inserted] = r.entries.try_emplace(Key{typeName, property, message});
    if (!inserted) return fail(codes::kMethodAlreadyRegistered);
    it->second = Entry{fn, r.nextId++};
    if (id) *id = it->second.id;
    return 0;
}

}  // namespace

int METHOD_register_method(const char* typeName, const char* message, METHOD_function_t fn,
                           const void* /*reserved*/, int* id) {
    return register_checked(typeName, "", message, fn, id);
}

int METHOD_register_prop_method(const char* typeName, const char* property, const char* message,
                                METHOD_function_t fn, const void* /*reserved*/, int* id) {
    // An empty property would otherwise be filed as a method of the whole type.
    if (!named(property)) return fail(codes::kBadArgument);
    return register_checked(typeName, property, message, fn, id);
}

namespace platform::methods {

// Matches the named type exactly and does not climb to parent types.
METHOD_function_t find(const char* typeName, const char* property, const char* message) {
    if (!typeName || !property || !message) return nullptr;
    auto& entries = registry().entries;
    auto it = entries.find(Key{typeName, property, message});
    return it == entries.end() ? nullptr : it->second.fn;
}

int install(const char* typeName, const char* property, const char* message, METHOD_function_t fn) {
    Registry& r = registry();
    Entry& e = r.entries[Key{typeName, property, message}];
    // Installing the same function again keeps its id; a different one takes a new id.
    if (e.fn != fn) e = Entry{fn, r.nextId++};
    return e.id;
}

// Packs the trailing arguments into the va_list that a method expects, and ends it after the
// method returns.
int invoke(METHOD_function_t fn, METHOD_message_s* message, ...) {
    va_list args;
    va_start(args, message);
    int rc = fn(message, args);
    va_end(args);
    return rc;
}

}  // namespace platform::methods
