// Reading a site's list of values as instruction lines: comments and empty values
// skipped, labels dropped, continued values joined.

#include "epm/include/epm_handler_utils.h"

#include <cstring>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libvaluelists/lov.h"
#include "platform/libzelk/emh.h"

namespace {

constexpr const char* kUnit = "epm_handler_utils";

EPMTraceSwitch g_lov_trace{"EPM__lov_read_lov", kUnit};

// The lines read so far. The line being continued, if any, sits in the slot after the
// completed ones; whatever is still held at the end is freed with the holder unless it
// was handed over.
struct Lines {
    int count = 0;
    char** lines = nullptr;
    bool pending = false;

    ~Lines() {
        const int held = count + (pending ? 1 : 0);
        for (int i = 0; i < held; ++i) SM_free(lines[i]);
        SM_free(lines);
    }

    // A new slot after the completed lines; false when memory ran out.
    bool add(char* line) {
        auto** grown = static_cast<char**>(lines == nullptr ? SM_alloc(sizeof(char*))
                                                            : SM_realloc(lines, (count + 1) * sizeof(char*)));
        if (grown == nullptr) return false;
        lines = grown;
        lines[count] = line;
        pending = true;
        return true;
    }

    // The pending line with `more` appended; false when memory ran out.
    bool join(const char* more) {
        const std::size_t length = std::strlen(lines[count]) + std::strlen(more) + 1;
        auto* joined = static_cast<char*>(SM_alloc(length));
        if (joined == nullptr) return false;
        std::strcpy(joined, lines[count]);
        std::strcat(joined, more);
        SM_free(lines[count]);
        lines[count] = joined;
        return true;
    }

    void complete() {
        pending = false;
        ++count;
    }
};

// The text a value contributes, or null for a value that is skipped.
const char* line_text(const char* value) {
    if (value == nullptr || value[0] == '\0' || value[0] == '#') return nullptr;
    if (value[0] != '[') return value;
    const char* close = std::strchr(value, ']');
    return close != nullptr ? close + 1 : nullptr;
}

int read_lov(const char* name, int* count, char*** lines) {
    EPMTrace trace(g_lov_trace, "EPM__lov_read_lov");
    *count = 0;
    *lines = nullptr;
    int n = 0;
    tag_t* lovs = nullptr;
    if (const int code = EPM_TRACE_CALL(trace, LOV_find(name, &n, &lovs))) return code;
    if (n == 0) {
        SM_free(lovs);
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_lov_not_found, name);
        ERROR_lprintf("EPM__lov_read_lov: Could not find the LOV [%s]!\n", name);
        return EPM_lov_not_found;
    }
    const tag_t lov = lovs[0];
    SM_free(lovs);
    trace.detail("Found lov [%s]\n", name);
    int valueCount = 0;
    char** values = nullptr;
    if (const int code = EPM_TRACE_CALL(trace, LOV_ask_values_string(lov, &valueCount, &values))) return code;
    trace.detail("Found [%d] lines\n", valueCount);

    Lines read;
    int result = 0;
    for (int i = 0; i < valueCount && result == 0; ++i) {
        trace.detail("Lov line [%d] = [%s]\n", i, values[i]);
        const char* text = line_text(values[i]);
        if (text == nullptr) continue;
        char* copy = SM_string_copy(text);
        if (copy == nullptr) {
            result = EPM__out_of_memory();
            break;
        }
        // A value continues when its first backslash is its last character.
        const char* backslash = std::strchr(copy, '\\');
        const bool continues = backslash != nullptr && backslash[1] == '\0';
        if (continues) copy[std::strlen(copy) - 1] = '\0';
        stripBlanks(copy);
        if (read.pending) {
            const bool joined = read.join(copy);
            SM_free(copy);
            if (!joined) {
                result = EPM__out_of_memory();
                break;
            }
            trace.detail("  Stored Line [%d] = [%s]\n", read.count, read.lines[read.count]);
        } else if (!read.add(copy)) {
            SM_free(copy);
            result = EPM__out_of_memory();
            break;
        }
        if (!continues) read.complete();
    }
    SM_free(values);
    if (result != 0) return result;
    // A continuation with nothing after it leaves an unfinished line: it is not counted,
    // and the holder frees it.
    if (read.count > 0) {
        *count = read.count;
        *lines = read.lines;
        read.count = 0;
        read.lines = nullptr;
        if (read.pending) {
            SM_free((*lines)[*count]);
            read.pending = false;
        }
    }
    return 0;
}

}  // namespace

int EPM__lov_read_lov(const char* name, int* count, char*** lines) {
    if (count == nullptr || lines == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *count = 0;
    *lines = nullptr;
    if (name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return EPM__exported(__FILE__, __LINE__, [&] { return read_lov(name, count, lines); });
}
