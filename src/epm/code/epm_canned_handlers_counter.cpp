// Named counters: database-wide numbers handed out as zero-padded text (see
// epm_canned_handlers.h). Each counter is one stored ZelkNextId, found by its exact name
// and made at first use. An advance reads, counts and saves between a refresh that takes
// the counter's lock and one that gives it back, so that two logins advancing one counter
// never hand out the same number. Each draw is told to the store, which commits it apart
// from the action at the action's first wait for a program or a peer: another login does
// not wait for that peer to draw, and a number once handed out to the world outside is
// never handed out again. An action whose wait keeps the store's write lock (inside a
// caller's markpoint) commits its draws with itself alone (note_counter_draw).

#include "epm/code/epm_canned_handlers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kClass = "ZelkNextId";
constexpr int kBadRange = 33020;
constexpr std::size_t kMaxWidth = 19;
constexpr int kReadOnly = 0;
constexpr int kLocked = 1;

struct CounterRange {
    int start = 0;
    int increment = 0;
    int maximum = 0;
    std::size_t width = 0;
};

bool read_field(const std::string& text, int* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long read = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || read < INT_MIN || read > INT_MAX) return false;
    *value = static_cast<int>(read);
    return true;
}

// "start,increment,maximum"; the maximum's text gives the width.
bool read_counter_range(const char* text, CounterRange* range) {
    const std::string all = text != nullptr ? text : "";
    const std::size_t first = all.find(',');
    const std::size_t second = first == std::string::npos ? first : all.find(',', first + 1);
    if (second == std::string::npos || all.find(',', second + 1) != std::string::npos) return false;
    const std::string maximum = all.substr(second + 1);
    range->width = maximum.size();
    return range->width <= kMaxWidth && read_field(all.substr(0, first), &range->start) &&
           read_field(all.substr(first + 1, second - first - 1), &range->increment) &&
           read_field(maximum, &range->maximum);
}

std::string padded(int value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// The first stored counter of that name into *found, 0 when there is none; 0 or the code of
// the lookup that failed. A store that cannot be read is no store without the counter: the
// draw fails rather than make a second counter of the name.
int find_counter(const char* name, tag_t* found) {
    *found = 0;
    int classId = 0;
    int nameAttr = 0;
    int count = 0;
    tag_t* all = nullptr;
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = POM_attr_id_of_attr("name", kClass, &nameAttr)) return code;
    if (const int code = POM_instances_of_class(classId, 0, &count, &all)) return code;
    int result = 0;
    for (int i = 0; *found == 0 && result == 0 && i < count; ++i) {
        char* stored = nullptr;
        result = POM_refresh_instances_any_class(1, &all[i], kReadOnly);
        if (result == 0) result = POM_ask_attr_string(all[i], nameAttr, &stored);
        if (result == 0 && stored != nullptr && *stored != '\0' && std::strcmp(stored, name) == 0) *found = all[i];
        SM_free(stored);
    }
    SM_free(all);
    return result;
}

// A new counter standing at the start value; it is saved without keeping its lock, so
// that the next advance, from any login, can take it.
int create_counter(const char* name, int start) {
    int classId = 0;
    int nameAttr = 0;
    int nextAttr = 0;
    tag_t counter = 0;
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = POM_attr_id_of_attr("name", kClass, &nameAttr)) return code;
    if (const int code = POM_attr_id_of_attr("next_id", kClass, &nextAttr)) return code;
    if (const int code = POM_create_instance(classId, &counter)) return code;
    if (const int code = POM_set_attr_string(1, &counter, nameAttr, name)) return code;
    if (const int code = POM_set_attr_int(1, &counter, nextAttr, start)) return code;
    if (const int code = POM_save_instances(1, &counter, 0)) return code;
    platform::store::note_counter_draw(counter);
    return 0;
}

// The counter's next value into *value (0 when the lock is refused).
int advance_counter(tag_t counter, const CounterRange& range, int* value) {
    *value = 0;
    int nextAttr = 0;
    if (const int code = POM_attr_id_of_attr("next_id", kClass, &nextAttr)) return code;
    if (const int code = POM_refresh_instances_any_class(1, &counter, kLocked)) return code;
    int next = 0;
    int result = POM_ask_attr_int(counter, nextAttr, &next);
    if (result == 0) {
        // At or past the maximum the count starts again one step after the start.
        *value = next < range.maximum ? next + range.increment : range.start + range.increment;
        result = POM_set_attr_int(1, &counter, nextAttr, *value);
        if (result == 0) result = POM_save_instances(1, &counter, 1);
        if (result == 0) platform::store::note_counter_draw(counter);
    }
    const int released = POM_refresh_instances_any_class(1, &counter, kReadOnly);
    return result != 0 ? result : released;
}

// The counter's next value into *value, the counter made at first use.
int draw(const char* name, const CounterRange& range, int* value) {
    tag_t counter = 0;
    if (const int code = find_counter(name, &counter)) return code;
    if (counter != 0) return advance_counter(counter, range, value);
    *value = range.start;
    return create_counter(name, range.start);
}

}  // namespace

int next_counter_value(const char* range, const char* name, char** text) {
    CounterRange bounds;
    int value = 0;
    int result = 0;
    if (!read_counter_range(range, &bounds)) {
        bounds.width = 0;
        result = ERROR_store(ERROR_SEVERITY_ERROR, kBadRange, range != nullptr ? range : "");
    } else {
        result = draw(name != nullptr ? name : "", bounds, &value);
    }
    if (text != nullptr) {
        *text = SM_string_copy(padded(value, bounds.width).c_str());
        if (*text == nullptr && result == 0) result = ERROR_store(ERROR_SEVERITY_ERROR, 1023);
    }
    return result;
}
