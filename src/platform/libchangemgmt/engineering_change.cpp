/*
 * Holds change data in one process-wide State and answers the ECM_ readers from it. The control
 * functions write type and folder names, the objects of each folder, and the change of each
 * supercedure. Readers look up with find, so asking about an unknown tag adds no entry, and texts
 * and arrays go out as copies that outlive later changes to the State. A refresh only appends the
 * task to a list, which ec_refreshed_tasks shows.
 */
#include "platform/libchangemgmt/engineering_change.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

namespace {

struct Change {
    std::string type;
    std::vector<std::string> folders;
    std::map<std::string, std::vector<tag_t>> contents;
};

struct State {
    std::vector<tag_t> refreshed;
    std::map<tag_t, Change> changes;
    std::map<tag_t, tag_t> supercedures;
};

State& state() {
    static State s;
    return s;
}

int fail(int code) {
    ERROR_store(3, code);
    return code;
}

// The pointer array borrows the characters of texts, so texts must stay unchanged until
// ZELK_pack_strings returns.
int pack(const std::vector<std::string>& texts, char*** out) {
    std::vector<const char*> pointers;
    for (const auto& t : texts) pointers.push_back(t.c_str());
    return ZELK_pack_strings(static_cast<int>(pointers.size()), pointers.data(), out);
}

}  // namespace

status_t EngineeringChange::refreshTaskToPerformFolder(tag_t task) {
    state().refreshed.push_back(task);
    return status_t::OK;
}

int ECM_get_ec_type(tag_t revision, char** ecType) {
    if (ecType == nullptr) return fail(platform::codes::kBadArgument);
    auto it = state().changes.find(revision);
    char* copy = SM_string_copy(it == state().changes.end() ? "" : it->second.type.c_str());
    // The output is written only after the copy has succeeded; on this path it keeps whatever the
    // caller had in it.
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *ecType = copy;
    return 0;
}

int ECM_get_ec_pseudofolder_names(tag_t change, int* n, char*** names, char*** displayNames) {
    if (n == nullptr || names == nullptr || displayNames == nullptr) return fail(platform::codes::kBadArgument);
    *n = 0;
    *names = nullptr;
    *displayNames = nullptr;
    auto it = state().changes.find(change);
    std::vector<std::string> folders;
    if (it != state().changes.end()) folders = it->second.folders;
    char** a = nullptr;
    char** b = nullptr;
    if (int code = pack(folders, &a)) return code;
    // Names and display names are packed separately, so the caller can free one without the other.
    // If the second pack fails, the first block is freed here and the outputs keep the 0 and nulls
    // set above.
    if (int code = pack(folders, &b)) {
        SM_free(a);
        return code;
    }
    *n = static_cast<int>(folders.size());
    *names = a;
    *displayNames = b;
    return 0;
}

int ECM_get_contents(tag_t change, const char* folder, int* n, tag_t** objects) {
    if (n == nullptr || objects == nullptr || folder == nullptr) return fail(platform::codes::kBadArgument);
    *n = 0;
    *objects = nullptr;
    auto it = state().changes.find(change);
    if (it == state().changes.end()) return 0;
    auto f = it->second.contents.find(folder);
    // An unknown change, an unknown folder and an empty folder give the same answer, 0 with no
    // objects, so SM_alloc is not asked for zero bytes.
    if (f == it->second.contents.end() || f->second.empty()) return 0;
    auto* out = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * f->second.size()));
    if (out == nullptr) return fail(platform::codes::kNoMemory);
    std::memcpy(out, f->second.data(), sizeof(tag_t) * f->second.size());
    *n = static_cast<int>(f->second.size());
    *objects = out;
    return 0;
}

int ECM_get_ec_of_supercedure(tag_t supercedure, tag_t* change) {
    if (change == nullptr) return fail(platform::codes::kBadArgument);
    auto it = state().supercedures.find(supercedure);
    *change = it == state().supercedures.end() ? 0 : it->second;
    return 0;
}

namespace platform::changemgmt {
// The State is emptied in place, so a reference got from ec_refreshed_tasks stays valid and then
// shows an empty list.
void reset() { state() = State{}; }
}  // namespace platform::changemgmt

namespace platform::control {
const std::vector<tag_t>& ec_refreshed_tasks() { return state().refreshed; }
void set_ec(tag_t revision, const char* ecType, const std::vector<std::string>& folders) {
    // Makes the change when the revision is new. For a known one the type and folder names are
    // replaced and the contents stay, so set_ec and set_ec_contents may be called in either order.
    auto& c = state().changes[revision];
    c.type = ecType ? ecType : "";
    c.folders = folders;
}
void set_ec_contents(tag_t change, const char* folder, const std::vector<tag_t>& objects) {
    // The folder need not be among the names given to set_ec, since ECM_get_contents finds the
    // objects by this key alone.
    state().changes[change].contents[folder ? folder : ""] = objects;
}
void set_ec_of_supercedure(tag_t supercedure, tag_t change) { state().supercedures[supercedure] = change; }
}  // namespace platform::control
