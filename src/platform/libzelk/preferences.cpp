/*
 * Answers preference reads from four in-memory layers, narrowed by one search scope that both the
 * PREF_ functions and the Preferences class use. find chooses the layer that answers, value_at
 * takes one entry of its list, and to_int or to_logical converts the text. On a miss the PREF_
 * readers return a stored code, except for an absent index in PREF_ask_char_value, while the
 * class's int and logical readers fall back to the caller's default and store nothing.
 */
#include "platform/libzelk/preferences.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"
#include "platform/libzelk/preferences_store.h"

namespace platform::preferences {

namespace {

// Scope 0 means "search all" and has no layer of its own.
Layer layers[kSiteLayer];  // index = scope - 1
int search_scope = kAllLayers;

}  // namespace

// The scope is not checked: it must be 1 to 4, since 0 would index before the array.
Layer& layer(int scope) { return layers[scope - 1]; }

void reset() {
    // Clearing destroys the stored texts, so pointers from valueOf end here, while references from
    // layer() stay good.
    for (Layer& each : layers) each.clear();
    search_scope = kAllLayers;
}

namespace {

using platform::codes::kPrefBadScope;

// The values of the name in the current search scope, or null when it is not defined there.
const Values* find(const char* name) {
    // A null name counts as not defined; a string_view must not be built from null.
    if (!name) return nullptr;
    const std::string_view key(name);
    // Counting up from 1 makes the user layer win. For a name defined in layers 1 and 4, scope 0
    // answers from layer 1, scope 4 from layer 4, and scope 2 gives null.
    for (int scope = kUserLayer; scope <= kSiteLayer; ++scope) {
        if (search_scope != kAllLayers && search_scope != scope) continue;
        const Layer& searched = layer(scope);
        auto it = searched.find(key);
        // A name defined with an empty list also ends the search, and so hides values in the
        // layers after it.
        if (it != searched.end()) return &it->second;
    }
    return nullptr;
}

const std::string* value_at(const Values& values, int index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= values.size()) return nullptr;
    return &values[static_cast<size_t>(index)];
}

int fail(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Accepts a text that is one decimal number and nothing else, and writes *out just then: " 42 "
// gives 42, while "", "42x", "4 2" and "3000000000" are refused.
bool to_int(const std::string& text, int* out) {
    const char* start = text.c_str();
    while (is_blank(*start)) ++start;
    if (!*start) return false;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an ERANGE from an earlier call would make a good
    // number look out of range.
    errno = 0;
    long number = std::strtol(start, &end, 10);
    // Where long has 64 bits, 3000000000 does not set ERANGE, so the int limits are tested as
    // well.
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    while (is_blank(*end)) ++end;
    if (*end) return false;
    *out = static_cast<int>(number);
    return true;
}

// The match is exact, with no trimming or case folding: "True" and " 1" are refused, although
// to_int would accept " 1".
bool to_logical(const std::string& text, bool* out) {
    static constexpr std::string_view kTrue[] = {"1", "TRUE", "true", "YES", "yes"};
    static constexpr std::string_view kFalse[] = {"0", "FALSE", "false", "NO", "no"};
    for (auto word : kTrue) {
        if (text != word) continue;
        *out = true;
        return true;
    }
    for (auto word : kFalse) {
        if (text != word) continue;
        *out = false;
        return true;
    }
    return false;
}

// The value at index converted by convert; 0 or the stored code.
template <typename T, typename Convert>
int ask_converted(const char* name, int index, T* out, Convert convert) {
    const Values* values = find(name);
    if (!values) return fail(codes::kPrefNotDefined);
    const std::string* value = value_at(*values, index);
    if (!value) return fail(codes::kPrefNoValueAtIndex);
    // Converting into a local keeps the caller's value untouched on failure. With a null out the
    // conversion still runs, so the return code tells whether the value would convert.
    T converted{};
    if (!convert(*value, &converted)) return fail(codes::kPrefNotConvertible);
    if (out) *out = converted;
    return 0;
}

int pack_values(const Values& values, int* count, char*** out) {
    std::vector<const char*> texts;
    texts.reserve(values.size());
    // These pointers borrow from the stored values and need to last just until ZELK_pack_strings
    // has copied the texts.
    for (const std::string& value : values) texts.push_back(value.c_str());
    char** block = nullptr;
    int code = ZELK_pack_strings(static_cast<int>(texts.size()), texts.data(), &block);
    if (code) return code;
    // The outputs are set after packing has succeeded, so a failure leaves what the caller put
    // there.
    if (count) *count = static_cast<int>(texts.size());
    if (out) {
        *out = block;
    } else {
        // The caller wants no texts, so the block has no owner and is released here.
        SM_free(block);
    }
    return 0;
}

int set_scope(int scope) {
    // Checked before the assignment, so a refused scope leaves the current one in force.
    if (scope < kAllLayers || scope > kSiteLayer) return fail(kPrefBadScope);
    search_scope = scope;
    return 0;
}

}  // namespace

}  // namespace platform::preferences

namespace prefs = platform::preferences;

int PREF_initialize() { return 0; }

int PREF_ask_search_scope(int* scope) {
    // An armed fault switch is taken before the output is touched, so a forced failure leaves
    // *scope as it was.
    if (int code = 0; platform::faults::take("PREF_ask_search_scope", &code)) return prefs::fail(code);
    if (scope) *scope = Preferences::searchScope();
    return 0;
}

int PREF_set_search_scope(int scope) {
    if (int code = 0; platform::faults::take("PREF_set_search_scope", &code)) return prefs::fail(code);
    return prefs::set_scope(scope);
}

int PREF_ask_value_count(const char* name, int* count) {
    if (count) *count = 0;
    const prefs::Values* values = prefs::find(name);
    if (!values) return prefs::fail(platform::codes::kPrefNotDefined);
    if (count) *count = static_cast<int>(values->size());
    return 0;
}

int PREF_ask_char_value(const char* name, int index, char** value) {
    if (value) *value = nullptr;
    if (int code = 0; platform::faults::take("PREF_ask_char_value", &code)) return prefs::fail(code);
    const prefs::Values* values = prefs::find(name);
    if (!values) return prefs::fail(platform::codes::kPrefNotDefined);
    const std::string* text = prefs::value_at(*values, index);
    // An absent index is not an error here, unlike in valueOf and PREF_ask_int_value; an undefined
    // name still is.
    if (!text || !value) return 0;
    char* copy = SM_string_copy(text->c_str());
    if (!copy) return prefs::fail(platform::codes::kNoMemory);
    *value = copy;
    return 0;
}

int PREF_ask_char_values(const char* name, int* count, char*** values) {
    // Cleared ahead of the lookup, so that an undefined name leaves 0 and null rather than old
    // contents.
    if (count) *count = 0;
    if (values) *values = nullptr;
    const prefs::Values* found = prefs::find(name);
    if (!found) return prefs::fail(platform::codes::kPrefNotDefined);
    return prefs::pack_values(*found, count, values);
}

int PREF_ask_int_value(const char* name, int index, int* value) {
    return prefs::ask_converted(name, index, value, prefs::to_int);
}

int PREF_ask_logical_value(const char* name, int index, bool* value) {
    return prefs::ask_converted(name, index, value, prefs::to_logical);
}

int Preferences::searchScope() { return prefs::search_scope; }

status_t Preferences::searchScope(int scope) {
    return prefs::set_scope(scope) == 0 ? status_t::OK : status_t::NOT_OK;
}

int Preferences::exists(const char* name) { return prefs::find(name) ? 1 : 0; }

const char* Preferences::valueOf(const char* name, int index) {
    const prefs::Values* values = prefs::find(name);
    if (!values) {
        prefs::fail(platform::codes::kPrefNotDefined);
        return nullptr;
    }
    const std::string* text = prefs::value_at(*values, index);
    if (!text) {
        prefs::fail(platform::codes::kPrefNoValueAtIndex);
        return nullptr;
    }
    // This points into the store and is no SM copy, so the caller must not free it.
    return text->c_str();
}

status_t Preferences::valuesOf(const char* name, int* count, char*** values) {
    return PREF_ask_char_values(name, count, values) == 0 ? status_t::OK : status_t::NOT_OK;
}

int Preferences::intValueOf(const char* name, int defaultValue) {
    const prefs::Values* values = prefs::find(name);
    const std::string* text = values ? prefs::value_at(*values, 0) : nullptr;
    int value = defaultValue;
    // An undefined name, an empty list and a text that does not convert all end in the default:
    // with default 7, "abc" gives 7 and "12" gives 12.
    if (text && prefs::to_int(*text, &value)) return value;
    return defaultValue;
}

bool Preferences::logicalValueOf(const char* name, bool defaultValue) {
    const prefs::Values* values = prefs::find(name);
    const std::string* text = values ? prefs::value_at(*values, 0) : nullptr;
    bool value = defaultValue;
    if (text && prefs::to_logical(*text, &value)) return value;
    return defaultValue;
}
