// Named counters: database-wide numbers handed out as zero-padded text (see
// epm_canned_handlers.h). Each counter is one stored ZelkNextId, found by its exact name
// and made at first use. An advance reads, counts and saves between a refresh that takes
// the counter's lock and one that gives it back, so that two logins advancing one counter
// never hand out the same number.

#include "epm/code/epm_canned_handlers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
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

// The first stored counter of that name, 0 when there is none. Lookups that fail find
// nothing; the creation that follows reports what is wrong with the store.
tag_t find_counter(const char* name) {
    return EPM__quietly([&] {
        int classId = 0;
        int nameAttr = 0;
        int count = 0;
        tag_t* all = nullptr;
        if (POM_class_id_of_class(kClass, &classId) != 0 || POM_attr_id_of_attr("name", kClass, &nameAttr) != 0 ||
            POM_instances_of_class(classId, 0, &count, &all) != 0)
            return tag_t{0};
        tag_t found = 0;
        for (int i = 0; found == 0 && i < count; ++i) {
            char* stored = nullptr;
            if (POM_refresh_instances_any_class(1, &all[i], kReadOnly) == 0 &&
                POM_ask_attr_string(all[i], nameAttr, &stored) == 0 && stored != nullptr && *stored != '\0' &&
                std::strcmp(stored, name) == 0)
                found = all[i];
            SM_free(stored);
        }
        SM_free(all);
        return found;
    });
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
    return POM_save_instances(1, &counter, 0);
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
    }
    const int released = POM_refresh_instances_any_class(1, &counter, kReadOnly);
    return result != 0 ? result : released;
}

}  // namespace

int next_counter_value(const char* range, const char* name, char** text) {
    CounterRange bounds;
    int value = 0;
    int result = 0;
    if (!read_counter_range(range, &bounds)) {
        bounds.width = 0;
        result = ERROR_store(ERROR_SEVERITY_ERROR, kBadRange, range != nullptr ? range : "");
    } else if (const tag_t counter = find_counter(name != nullptr ? name : ""); counter == 0) {
        value = bounds.start;
        result = create_counter(name != nullptr ? name : "", bounds.start);
    } else {
        result = advance_counter(counter, bounds, &value);
    }
    if (text != nullptr) {
        *text = SM_string_copy(padded(value, bounds.width).c_str());
        if (*text == nullptr && result == 0) result = ERROR_store(ERROR_SEVERITY_ERROR, 1023);
    }
    return result;
}
