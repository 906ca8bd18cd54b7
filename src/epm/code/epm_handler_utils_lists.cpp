// Handler list utilities: cutting list values into parts, growing counted lists of tags
// and of texts, and dropping repeats. The site-command and external-command handlers and
// the site's customisation exits call the split and append routines too, so their
// contracts hold as they are.

#include "epm/include/epm_handler_utils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/tag_lists.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kUnit = "epm_handler_utils";
// The split routines and the tag-list append serve the object path finder and trace with
// it; their lines still carry their own names.
constexpr const char* kPathFinder = "EPM__obj_find_by_path";

EPMTraceSwitch g_parse_trace{"EPM__parse_input_string", kUnit};
EPMTraceSwitch g_split_trace{kPathFinder, kUnit};
EPMTraceSwitch g_split_no_trim_trace{kPathFinder, kUnit};
EPMTraceSwitch g_append_tags_trace{kPathFinder, kUnit};
EPMTraceSwitch g_append_texts_trace{"EPM__list_append_to_string_list", kUnit};
EPMTraceSwitch g_remove_tags_trace{"EPM_remove_duplicate_tags", kUnit};
EPMTraceSwitch g_remove_texts_trace{"EPM_remove_duplicate_strings", kUnit};

bool is_letter_or_digit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A token without the characters around it that are no letter or digit. A token of one
// character stays as it is, so that "-" in "-,a" survives; a longer one without any
// letter or digit has nothing worth keeping and becomes the empty text.
std::string trimmed_token(const char* token) {
    const std::size_t length = std::strlen(token);
    if (length <= 1) return token;
    std::size_t first = 0;
    while (first < length && !is_letter_or_digit(token[first])) ++first;
    if (first == length) return "";
    std::size_t last = length;
    while (!is_letter_or_digit(token[last - 1])) --last;
    return std::string(token + first, last - first);
}

// Makes room for `slots` entries of `size` bytes in a counted array. An array that has
// the room already is left alone: another grower of the same list may have made it
// larger than its count, and shrinking it would take that room away. An array that must
// grow at least doubles, so that a list filled one entry at a time (the split of a long
// text) is moved a logarithmic number of times rather than once per entry. Null when
// memory runs out; the array is then unchanged.
void* room_for(void* array, std::size_t slots, std::size_t size, bool persistent) {
    std::size_t bytes = slots * size;
    if (array == nullptr) return persistent ? SM_alloc_persistent(bytes) : SM_alloc(bytes);
    const std::size_t held = SM_block_size(array);
    if (held >= bytes) return array;
    bytes = std::max(bytes, 2 * held);
    return persistent ? SM_realloc_persistent(array, bytes) : SM_realloc(array, bytes);
}

void parse_input_string(const char* text, const char* separators, int* count, char*** parts) {
    EPMTrace trace(g_parse_trace, "EPM__parse_input_string");
    *count = 0;
    *parts = nullptr;
    if (text == nullptr || separators == nullptr) return;
    trace.detail("Input String = [%s]\n", text);
    trace.detail("Separators   = [%s]\n", separators);
    auto** array = static_cast<char**>(SM_alloc_persistent(sizeof(char*)));
    if (array == nullptr) return;
    array[0] = nullptr;
    *parts = array;
    char* copy = SM_string_copy_persistent(text);
    if (copy == nullptr) return;
    if (std::strstr(copy, separators) == nullptr) {
        // Not a list: the one element is the text as it stands.
        array[0] = copy;
        *count = 1;
        return;
    }
    for (char* token = zelk_strtok(copy, separators); token != nullptr && *token != '\0';
         token = zelk_strtok(nullptr, separators)) {
        auto** grown = static_cast<char**>(room_for(*parts, static_cast<std::size_t>(*count) + 1, sizeof(char*), true));
        if (grown == nullptr) break;
        *parts = grown;
        char* part = SM_string_copy_persistent(trimmed_token(token).c_str());
        if (part == nullptr) break;
        (*parts)[(*count)++] = part;
        trace.detail("String [%d] = [%s]\n", *count, part);
    }
    SM_free(copy);
}

void split_string(EPMTrace& trace, const char* text, const char* separator, int* count, char*** parts, bool trim) {
    if (text == nullptr || *text == '\0') {
        trace.leave("Blank input string");
        return;
    }
    if (separator == nullptr || *separator == '\0') {
        trace.leave("Blank separator");
        return;
    }
    trace.detail("Input String = [%s]\n", text);
    trace.detail("Separator    = [%s]\n", separator);
    *count = 0;
    *parts = nullptr;
    char* copy = SM_string_copy_persistent(text);
    if (copy == nullptr) return;
    const std::size_t step = std::strlen(separator);
    for (const char* start = copy;;) {
        const char* found = std::strstr(start, separator);
        const std::size_t length = found != nullptr ? static_cast<std::size_t>(found - start) : std::strlen(start);
        auto** grown = static_cast<char**>(room_for(*parts, static_cast<std::size_t>(*count) + 1, sizeof(char*), false));
        if (grown == nullptr) break;
        *parts = grown;
        char* part = SM_string_ncopy(start, length);
        if (part == nullptr) break;
        if (trim) stripBlanks(part);
        (*parts)[(*count)++] = part;
        trace.detail("String [%d] = [%s]\n", *count, part);
        if (found == nullptr) break;
        start = found + step;
    }
    SM_free(copy);
}

bool holds(const counted_tag_list_t& list, tag_t tag) {
    for (int i = 0; i < list.count; ++i) {
        if (list.tags[i] == tag) return true;
    }
    return false;
}

int append_tags(counted_tag_list_t* list, int n, const tag_t* tags, int unique) {
    EPMTrace trace(g_append_tags_trace, "EPM__list_append_to_tag_list");
    if (n <= 0 || tags == nullptr) return 0;
    if (list == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    trace.detail("Old count = [%d]\n", list->count);
    trace.detail("Add count = [%d]\n", n);
    trace.detail("Unique    = [%d]\n", unique);
    const auto grow = [&](int slots) {
        auto* grown = static_cast<tag_t*>(room_for(list->tags, static_cast<std::size_t>(slots), sizeof(tag_t), true));
        if (grown != nullptr) list->tags = grown;
        return grown != nullptr;
    };
    if (unique != 0) {
        trace.detail("UNIQUE...\n");
        for (int i = 0; i < n; ++i) {
            if (holds(*list, tags[i])) {
                trace.detail("Found new object in list already!\n");
                continue;
            }
            trace.detail("Adding new object to list...\n");
            if (!grow(list->count + 1)) {
                trace.leave("SS_NOMEM");
                return EPM__out_of_memory();
            }
            list->tags[list->count++] = tags[i];
        }
    } else {
        if (!grow(list->count + n)) {
            trace.leave("SS_NOMEM");
            return EPM__out_of_memory();
        }
        std::memcpy(list->tags + list->count, tags, static_cast<std::size_t>(n) * sizeof(tag_t));
        list->count += n;
    }
    trace.detail("New count = [%d]\n", list->count);
    return 0;
}

// Appends a copy of `text` (an absent text as the empty one); false when memory ran out.
bool append_copy(int* count, char*** texts, const char* text) {
    auto** grown = static_cast<char**>(room_for(*texts, static_cast<std::size_t>(*count) + 1, sizeof(char*), false));
    if (grown == nullptr) return false;
    *texts = grown;
    char* copy = SM_string_copy(EPM__text_or_empty(text));
    if (copy == nullptr) return false;
    (*texts)[(*count)++] = copy;
    return true;
}

void append_texts(int* count, char*** texts, int n, char** added, int unique) {
    EPMTrace trace(g_append_texts_trace, "EPM__list_append_to_string_list");
    if (n <= 0) {
        trace.leave("Nothing to add");
        return;
    }
    if (added == nullptr) {
        trace.leave("NULL input list");
        return;
    }
    if (count == nullptr || texts == nullptr) return;
    trace.detail("Old Count    = [%d]\n", *count);
    trace.detail("Add Count    = [%d]\n", n);
    if (*count <= 0) {
        // An empty list holds nothing: whatever the pointer held is not ours to free or use.
        *count = 0;
        *texts = nullptr;
    }
    if (unique == 0) {
        // Room for all of them at once.
        auto** grown = static_cast<char**>(
            room_for(*texts, static_cast<std::size_t>(*count) + static_cast<std::size_t>(n), sizeof(char*), false));
        if (grown == nullptr) return;
        *texts = grown;
    }
    for (int i = 0; i < n; ++i) {
        const char* text = EPM__text_or_empty(added[i]);
        bool found = false;
        if (unique != 0) {
            trace.detail("Want to add [%s]\n", text);
            for (int j = 0; j < *count && !found; ++j) {
                const char* old = EPM__text_or_empty((*texts)[j]);
                trace.detail("Does New [%s] = Old [%s]?\n", text, old);
                found = std::strcmp(text, old) == 0;
            }
            if (found) trace.detail("Found [%s] in list already!\n", text);
        }
        if (!found && !append_copy(count, texts, text)) break;
    }
    trace.detail("New Count    = [%d]\n", *count);
}

int remove_duplicate_tags(int* count, tag_t** tags) {
    EPMTrace trace(g_remove_tags_trace, "EPM_remove_duplicate_tags");
    if (count == nullptr || tags == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    if (*count <= 0 || *tags == nullptr) return 0;
    TagList list(*count, *tags);
    list.removeDuplicates();
    trace.detail("Count before = [%d], after = [%d]\n", *count, list.size());
    const int depth = EPM__error_depth();
    int kept = 0;
    tag_t* listed = nullptr;
    if (!list.list(&kept, &listed).ok()) return EPM__failure_code(depth);
#if WF_RELEASE9
    // The earlier release hands out the list's own array.
    tag_t* result = listed;
#else
    auto* result = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(kept) * sizeof(tag_t)));
    if (result == nullptr) {
        SM_free(listed);
        return EPM__out_of_memory();
    }
    std::memcpy(result, listed, static_cast<std::size_t>(kept) * sizeof(tag_t));
    SM_free(listed);
#endif
    // The caller's array goes only now: a failure above leaves the list as it was.
    SM_free(*tags);
    *tags = result;
    *count = kept;
    return 0;
}

int remove_duplicate_strings(int n, char** texts, int* count, char*** unique) {
    EPMTrace trace(g_remove_texts_trace, "EPM_remove_duplicate_strings");
    if (count == nullptr || unique == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *count = 0;
    *unique = nullptr;
    if (n <= 0 || texts == nullptr) return 0;
    // Equal texts collapse into one entry, and the entries come out in byte order.
    std::set<std::string> distinct;
    for (int i = 0; i < n; ++i) distinct.insert(EPM__text_or_empty(texts[i]));
    const auto failed = [&](char** made, int filled) {
        for (int i = 0; i < filled; ++i) SM_free(made[i]);
        SM_free(made);
        trace.leave("Out of memory");
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kAllocationFailed);
    };
    auto** made = static_cast<char**>(SM_alloc_persistent(distinct.size() * sizeof(char*)));
    if (made == nullptr) return failed(nullptr, 0);
    int filled = 0;
    for (const std::string& text : distinct) {
        made[filled] = SM_string_copy_persistent(text.c_str());
        if (made[filled] == nullptr) return failed(made, filled);
        trace.detail("String [%d] = [%s]\n", filled + 1, made[filled]);
        ++filled;
    }
    *count = filled;
    *unique = made;
    return 0;
}

}  // namespace

void EPM__parse_input_string(const char* text, const char* separators, int* count, char*** parts) {
    if (count == nullptr || parts == nullptr) return;
    parse_input_string(text, separators, count, parts);
}

void EPM__str_split_string(const char* text, const char* separator, int* count, char*** parts) {
    if (count == nullptr || parts == nullptr) return;
    EPMTrace trace(g_split_trace, "EPM__str_split_string");
    split_string(trace, text, separator, count, parts, true);
}

void EPM__str_split_string_no_trim(const char* text, const char* separator, int* count, char*** parts) {
    if (count == nullptr || parts == nullptr) return;
    EPMTrace trace(g_split_no_trim_trace, "EPM__str_split_string_no_trim");
    split_string(trace, text, separator, count, parts, false);
}

int EPM__list_append_to_tag_list(counted_tag_list_t* list, int n, const tag_t* tags, int unique) {
    return EPM__exported(__FILE__, __LINE__, [&] { return append_tags(list, n, tags, unique); });
}

void EPM__list_append_to_string_list(int* count, char*** texts, int n, char** added, int unique) {
    append_texts(count, texts, n, added, unique);
}

int EPM_remove_duplicate_tags(int* count, tag_t** tags) {
    return EPM__exported(__FILE__, __LINE__, [&] { return remove_duplicate_tags(count, tags); });
}

int EPM_remove_duplicate_strings(int n, char** texts, int* count, char*** unique) {
    return EPM__exported(__FILE__, __LINE__, [&] { return remove_duplicate_strings(n, texts, count, unique); });
}

// ---- found objects ----

EPMFoundTags::EPMFoundTags() { list_.tags = static_cast<tag_t*>(SM_alloc_persistent(16 * sizeof(tag_t))); }

EPMFoundTags::~EPMFoundTags() { SM_free(list_.tags); }

int EPMFoundTags::add(tag_t tag) { return EPM__add_to_tag_list(&list_.count, &list_.tags, tag); }

int EPMFoundTags::take(int n, tag_t* tags, int unique) {
    const int code = append(n, tags, unique);
    SM_free(tags);
    return code;
}

int EPMFoundTags::append(int n, const tag_t* tags, int unique) { return append_tags(&list_, n, tags, unique); }

void EPMFoundTags::handOver(int* count, tag_t** tags) {
    *count = list_.count;
    *tags = list_.tags;
    list_ = {};
}

EPMArgumentTexts::~EPMArgumentTexts() {
    for (int i = 0; i < count; ++i) {
        if (names != nullptr) SM_free(names[i]);
        if (values != nullptr) SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
}

EPMListParts::EPMListParts(const char* text, const char* separator) {
    EPM__str_split_string(text, separator, &count, &parts);
}

EPMListParts::~EPMListParts() {
    for (int i = 0; i < count; ++i) SM_free(parts[i]);
    SM_free(parts);
}

