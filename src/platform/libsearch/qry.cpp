/*
 * Keeps saved queries in memory and runs them over stored objects. Each query is defined under a
 * name and gets a tag made from its position in one process-wide list, which is emptied when a
 * world opens. A run gathers the caller's entry values, takes its candidates from a given list or
 * from the query's class, and hands out those the query's own function accepts. Both kinds of run
 * end in the same select, so they treat order and empty results alike.
 */
#include "platform/libsearch/qry.h"

#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/world.h"
#include "platform/libsearch/qry_store.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

namespace platform::search {
namespace {

// Query tags lie in a range the store never hands out (below the privileges' range), so
// a stale tag can never name a stored object.
constexpr tag_t kFirstQueryTag = 0xFFFE0001u;

// Built on first use, so the list is ready even for code that runs during static initialisation.
std::vector<SavedQuery>& queries() {
    static std::vector<SavedQuery> defined;
    return defined;
}

// A new world starts without saved queries.
const bool g_cleared_at_open = [] {
    // Clearing also starts the tags over at kFirstQueryTag, so a query tag must not be carried
    // from one world into the next.
    platform::store::on_world_opened([] { return queries().clear(), 0; });
    return true;
}();

}  // namespace

// A query of a known name is replaced in place and keeps its tag. Tags follow positions,
// 0xFFFE0001 for the first query and 0xFFFE0003 for the third, which holds because single queries
// are not removed.
tag_t define(SavedQuery query) {
    std::vector<SavedQuery>& all = queries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name != query.name) continue;
        all[i] = std::move(query);
        return kFirstQueryTag + static_cast<tag_t>(i);
    }
    all.push_back(std::move(query));
    return kFirstQueryTag + static_cast<tag_t>(all.size() - 1);
}

// The pointer leads into the list, so it is good only until a query is defined or a world opens.
const SavedQuery* find(tag_t query) {
    // The lower bound is tested first, so the subtraction cannot go below zero. With two queries
    // defined, 0xFFFE0003 gives position 2 and is refused.
    if (query < kFirstQueryTag || query - kFirstQueryTag >= queries().size()) return nullptr;
    return &queries()[query - kFirstQueryTag];
}

tag_t find(const std::string& name) {
    const std::vector<SavedQuery>& all = queries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name) return kFirstQueryTag + static_cast<tag_t>(i);
    }
    return 0;
}

}  // namespace platform::search

namespace {

namespace codes = platform::codes;
using platform::search::SavedQuery;

// A switch armed with code 0 still has to fail the call, and 0 would read as success, so
// kBadArgument stands in for it.
int injected(const char* operation) {
    int code = 0;
    if (!platform::faults::take(operation, &code)) return 0;
    return ERROR_store(3, code != 0 ? code : codes::kBadArgument);
}

int query_of(tag_t tag, const SavedQuery** query) {
    *query = platform::search::find(tag);
    return *query != nullptr ? 0 : ERROR_store(3, codes::kNotAQuery);
}

int entry_values(int n, char** names, char** values, platform::search::EntryValues* out) {
    // Null arrays are accepted when there are no entries.
    if (n < 0 || (n > 0 && (names == nullptr || values == nullptr))) return ERROR_store(3, codes::kBadArgument);
    for (int i = 0; i < n; ++i) {
        // A null name is refused, but a null value counts as empty text. A name given twice keeps
        // its last value.
        if (names[i] == nullptr) return ERROR_store(3, codes::kBadArgument);
        (*out)[names[i]] = values[i] != nullptr ? values[i] : "";
    }
    return 0;
}

// Selects from `objects` in their order and hands the selection out.
int select(const SavedQuery& query, const platform::search::EntryValues& values, const std::vector<tag_t>& objects,
           int* count, tag_t** found) {
    std::vector<tag_t> selected;
    for (const tag_t object : objects) {
        // A query without a selection function selects nothing.
        if (query.selects && query.selects(object, values)) selected.push_back(object);
    }
    // Success with no objects. The outputs are not touched here, so the callers have to zero them
    // beforehand.
    if (selected.empty()) return 0;
    auto* block = static_cast<tag_t*>(SM_alloc(selected.size() * sizeof(tag_t)));
    if (block == nullptr) return ERROR_store(3, codes::kNoMemory);
    for (std::size_t i = 0; i < selected.size(); ++i) block[i] = selected[i];
    *count = static_cast<int>(selected.size());
    *found = block;
    return 0;
}

}  // namespace

int QRY_find(const char* name, tag_t* query) {
    if (query == nullptr) return ERROR_store(3, codes::kBadArgument);
    *query = 0;
    if (name == nullptr) return ERROR_store(3, codes::kBadArgument);
    if (const int code = injected("QRY_find")) return code;
    *query = platform::search::find(std::string(name));
    // A name that nobody defined is no error: the call succeeds with tag 0, and the caller has to
    // test for it.
    return 0;
}

int QRY_find_user_entries(tag_t query, int* count, char*** names, char*** values) {
    if (count == nullptr || names == nullptr || values == nullptr) return ERROR_store(3, codes::kBadArgument);
    *count = 0;
    *names = nullptr;
    *values = nullptr;
    const SavedQuery* saved = nullptr;
    if (const int code = query_of(query, &saved)) return code;
    // These hold pointers into the saved query's own texts, which stay valid because the list is
    // not changed before they are packed.
    std::vector<const char*> entryNames;
    std::vector<const char*> entryValues;
    for (const auto& [name, value] : saved->entries) {
        entryNames.push_back(name.c_str());
        entryValues.push_back(value.c_str());
    }
    const int n = static_cast<int>(entryNames.size());
    if (const int code = ZELK_pack_strings(n, entryNames.data(), names)) return code;
    // The caller gets both arrays or neither, so the names are freed when the values cannot be
    // packed. The count is set last and stays 0 on failure.
    if (const int code = ZELK_pack_strings(n, entryValues.data(), values)) {
        SM_free(*names);
        *names = nullptr;
        return code;
    }
    *count = n;
    return 0;
}

int QRY_execute_on_list(tag_t query, int entryCount, char** names, char** values, int objectCount,
                        const tag_t* objects, int* count, tag_t** found) {
    if (count == nullptr || found == nullptr) return ERROR_store(3, codes::kBadArgument);
    *count = 0;
    *found = nullptr;
    if (objectCount < 0 || (objectCount > 0 && objects == nullptr)) return ERROR_store(3, codes::kBadArgument);
    const SavedQuery* saved = nullptr;
    if (const int code = query_of(query, &saved)) return code;
    platform::search::EntryValues given;
    if (const int code = entry_values(entryCount, names, values, &given)) return code;
    // The switch is shared with QRY_execute, so arming it reaches both. It is asked only once the
    // arguments have passed, so a refused call leaves it untouched.
    if (const int code = injected("QRY_execute")) return code;
    // With objectCount 0 the pointer may be null; the range is then empty and so is the result.
    return select(*saved, given, std::vector<tag_t>(objects, objects + objectCount), count, found);
}

int QRY_execute(tag_t query, int entryCount, char** names, char** values, int* count, tag_t** found) {
    if (count == nullptr || found == nullptr) return ERROR_store(3, codes::kBadArgument);
    *count = 0;
    *found = nullptr;
    const SavedQuery* saved = nullptr;
    if (const int code = query_of(query, &saved)) return code;
    platform::search::EntryValues given;
    if (const int code = entry_values(entryCount, names, values, &given)) return code;
    if (const int code = injected("QRY_execute")) return code;
    int classId = 0;
    // The class name is not checked when a query is defined, so a wrong one shows only when the
    // query is run.
    if (const int code = POM_class_id_of_class(saved->searchClass.c_str(), &classId)) return code;
    int n = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 1, &n, &all)) return code;
    // Copied so that the store's array can be freed at once, whatever select returns.
    const std::vector<tag_t> objects(all, all + n);
    POM_free(all);
    return select(*saved, given, objects, count, found);
}
