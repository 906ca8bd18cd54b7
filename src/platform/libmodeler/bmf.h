#pragma once
// Method maps: a class hands its methods over as static tables instead of registering
// them one by one, when the site keeps its methods in the database. The platform offers
// the switch and the hand-over in both engine builds; only the later-release build asks
// the switch and hands maps over.

#include "platform/libmodeler/method.h"

// Entry codes of a map: an entry carries the signature code; the end entry the end code.
inline constexpr int BMF_SIGNATURE_CODE = 0x123;  // 291
inline constexpr int BMF_END_OF_MAP = 0x128;      // 296

// A method entry: {"", message, label, 291, "", function}.
struct BMF_MSG_MAP_ENTRY {
    const char* reserved1;
    const char* message;
    const char* label;
    int code;
    const char* reserved2;
    METHOD_function_t function;
};

// A property-method entry: {"", message, property, "", 291, "", function}.
struct BMF_PROP_MSG_MAP_ENTRY {
    const char* reserved1;
    const char* message;
    const char* property;
    const char* reserved2;
    int code;
    const char* reserved3;
    METHOD_function_t function;
};

// A map: the class (business type) name and its entries, ended by an entry of code 296.
struct BMF_MSG_MAP {
    const char* className;
    const BMF_MSG_MAP_ENTRY* entries;
};

struct BMF_PROP_MSG_MAP {
    const char* className;
    const BMF_PROP_MSG_MAP_ENTRY* entries;
};

// True when the site keeps its methods in the database (a control switch, off by default).
bool BMF_use_methods_in_DB();

class BusinessModelingFramework {
public:
    // Records the map's entries and registers each for the map's class as
    // METHOD_register_method (METHOD_register_prop_method) would, except that a message
    // that already has a method keeps it: a class may have registered the same message
    // directly before its map was handed over. 0, or a stored code (kBadMethodMap) when the
    // map is null, has no class name or entries, or holds an entry that is not complete or
    // whose code is not 291; then nothing of that map is recorded or registered.
    static int addMethodMapEntries(const BMF_MSG_MAP* map);
    static int addMethodPropMapEntries(const BMF_PROP_MSG_MAP* map);
};
