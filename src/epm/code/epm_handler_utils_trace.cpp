// Handler tracing: the switch of each traced routine, decided from ZELK_HANDLERS_DEBUG
// without any change to the templates; the fixed shapes of the trace lines; the report of
// a failed call into the suite; and the table of objects.

#include "epm/include/epm_handler_utils.h"

#include <cstdio>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

constexpr const char* kUnit = "epm_handler_utils";
constexpr const char* kDebugVariable = "ZELK_HANDLERS_DEBUG";

// The debug list, held from the first decision that finds the variable set until the
// process ends. A copy: the environment's own text may move when a variable is set.
struct DebugList {
    bool held = false;
    std::string text;
};

DebugList& debug_list() {
    static DebugList list;
    return list;
}

// The header rule of the object table.
constexpr const char* kRule = "-----------------------------------------------------------------------------\n";

}  // namespace

int EPM__debug_set_debug(const char* switch_name) {
    DebugList& list = debug_list();
    if (!list.held) {
        // Read again at every decision until it is found set; announced once, then.
        const char* value = ZELK_getenv(kDebugVariable);
        if (value == nullptr) return 0;
        list.held = true;
        list.text = value;
        ERROR_lprintf("HANDLER DEBUG: Debug list = [%s]\n", value);
        std::printf("HANDLER DEBUG: Debug list = [%s].  See syslog for debug info.\n", value);
        std::fflush(stdout);
    }
    if (list.text == "ALL" || list.text == "all") return 1;
    // Any text holding the name counts, separators or not.
    return switch_name != nullptr && list.text.find(switch_name) != std::string::npos ? 1 : 0;
}

void EPM__debug_print_objects(int switch_value, int count, const tag_t* objects) {
    if (switch_value == 0 || count <= 0 || objects == nullptr) return;
    for (int i = 0; i < count; ++i) {
        char name[33] = "";
        char type[33] = "";
        if (const int code = WSOM_ask_name(objects[i], name)) {
            EPM__report_failed_call(code, "WSOM_ask_name(objects[i], name)", kUnit);
            name[0] = '\0';
        }
        if (const int code = WSOM_ask_object_type(objects[i], type)) {
            EPM__report_failed_call(code, "WSOM_ask_object_type(objects[i], type)", kUnit);
            type[0] = '\0';
        }
        if (i == 0) {
            ERROR_lprintf("  <%d>: %s", __LINE__, kRule);
            ERROR_lprintf("  <%d>: ", __LINE__);
            ERROR_lprintf("       %-32s | %s\n", "NAME", "TYPE");
            ERROR_lprintf("  <%d>: %s", __LINE__, kRule);
        }
        ERROR_lprintf("  <%d>: (%02d) : %-32s | %s\n", __LINE__, i + 1, name, type);
    }
}

// ---- the kit ----

bool EPMTraceSwitch::on() {
    if (value < 0) value = EPM__debug_set_debug(name);
    return value == 1;
}

const char* EPM__trace_file([[maybe_unused]] const char* unit, [[maybe_unused]] const std::source_location& where) {
#if WF_RELEASE9
    return unit;
#else
    return where.file_name();
#endif
}

void EPM__report_failed_call(int code, const char* call, const char* unit, std::source_location where) {
    char* text = nullptr;
    (void)EMH_ask_error_text(code, &text);
    ERROR_lprintf("Error: [%d] %s\n", code, text != nullptr ? text : "");
    SM_free(text);
    ERROR_lprintf("In   : Function [%s]\n", call);
    ERROR_lprintf("In   : File [%s], Line <%d>\n", EPM__trace_file(unit, where), static_cast<int>(where.line()));
}

EPMTrace::EPMTrace(EPMTraceSwitch& traceSwitch, const char* function, std::source_location where)
    : switch_(traceSwitch), function_(function), on_(traceSwitch.on()) {
    if (on_) ERROR_lprintf("\n--> ENTER Function \"%s()\"  { (File [%s])\n", function_, EPM__trace_file(switch_.unit, where));
}

void EPMTrace::call(const char* text, std::source_location where) const {
    if (on_) ERROR_lprintf("  <%d>: **** %s\n", static_cast<int>(where.line()), text);
}

int EPMTrace::called(int code, const char* text, std::source_location where) const {
    if (code != 0) EPM__report_failed_call(code, text, switch_.unit, where);
    return code;
}

void EPMTrace::leave(const char* reason) {
    if (left_) return;
    left_ = true;
    if (!on_) return;
    // An early way out names its reason after the function: "name(reason)()".
    const std::string shown = reason != nullptr ? std::string(function_) + "(" + reason + ")" : function_;
    ERROR_lprintf("<-- LEAVE Function \"%s()\"  }\n\n", shown.c_str());
}
