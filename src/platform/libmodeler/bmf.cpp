/*
 * Takes static method maps, checks each one completely, then records its entries and installs
 * their functions in the method registry under the map's class. Checking before the first push is
 * what keeps a rejected map from leaving traces. The records and the database switch share one
 * process-wide state that reset clears, while installed methods stay in the registry.
 */
#include "platform/libmodeler/bmf.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmodeler/bmf_records.h"
#include "platform/libmodeler/method_registry.h"

namespace {

struct State {
    bool methodsInDb = false;
    std::vector<platform::bmf::Record> records;
};

State& state() {
    static State s;
    return s;
}

int bad_map() {
    ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadMethodMap);
    return platform::codes::kBadMethodMap;
}

bool named(const char* text) { return text && *text; }

// Every entry up to the end code must be complete and carry the signature code, so that a
// broken map registers nothing rather than half of itself.
template <typename Entry>
int count_entries(const Entry* entries, bool (*complete)(const Entry&)) {
    if (!entries) return -1;
    int n = 0;
    // The end entry alone stops the walk, and its other fields are not looked at. Codes 291, 291,
    // 296 count as 2; 291, 0, 296 gives -1.
    for (; entries[n].code != BMF_END_OF_MAP; ++n)
        if (entries[n].code != BMF_SIGNATURE_CODE || !complete(entries[n])) return -1;
    return n;
}

// The lookup comes first because install would replace a different function already registered for
// the message.
void install_once(const char* cls, const char* property, const char* message, METHOD_function_t fn) {
    if (!platform::methods::find(cls, property, message)) platform::methods::install(cls, property, message, fn);
}

}  // namespace

bool BMF_use_methods_in_DB() { return state().methodsInDb; }

int BusinessModelingFramework::addMethodMapEntries(const BMF_MSG_MAP* map) {
    if (!map || !named(map->className)) return bad_map();
    int n = count_entries<BMF_MSG_MAP_ENTRY>(
        map->entries, [](const BMF_MSG_MAP_ENTRY& e) { return named(e.message) && e.function != nullptr; });
    // A map holding just the end entry counts 0, which is accepted and adds nothing.
    if (n < 0) return bad_map();
    for (int i = 0; i < n; ++i) {
        const BMF_MSG_MAP_ENTRY& e = map->entries[i];
        // The entry is recorded even when install_once then keeps an earlier method, so records
        // show what was handed over, not what is in force.
        state().records.push_back({map->className, e.message, "", e.label ? e.label : ""});
        install_once(map->className, "", e.message, e.function);
    }
    return 0;
}

int BusinessModelingFramework::addMethodPropMapEntries(const BMF_PROP_MSG_MAP* map) {
    if (!map || !named(map->className)) return bad_map();
    int n = count_entries<BMF_PROP_MSG_MAP_ENTRY>(map->entries, [](const BMF_PROP_MSG_MAP_ENTRY& e) {
        return named(e.message) && named(e.property) && e.function != nullptr;
    });
    if (n < 0) return bad_map();
    for (int i = 0; i < n; ++i) {
        const BMF_PROP_MSG_MAP_ENTRY& e = map->entries[i];
        state().records.push_back({map->className, e.message, e.property, ""});
        install_once(map->className, e.property, e.message, e.function);
    }
    return 0;
}

namespace platform::bmf {

const std::vector<Record>& records() { return state().records; }

void set_methods_in_db(bool on) { state().methodsInDb = on; }

void reset() {
    state().records.clear();
    state().methodsInDb = false;
}

}  // namespace platform::bmf
