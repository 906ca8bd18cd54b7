/*
 * Small text helpers around arguments and notices. The two argument functions work on string
 * views, which cost no allocation, and copy just the pieces they return into SM memory through
 * copy_of. Null texts are treated as empty or as no match, so they never reach the parsing as null
 * pointers.
 */
#include "platform/libzelk/itk.h"

#include <string>
#include <string_view>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/process.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

const char* or_empty(const char* text) { return text ? text : ""; }

// An empty view may carry a null data pointer, as the default one in ITK_ask_cli_argument does, so
// a real empty string is passed instead.
char* copy_of(std::string_view text) { return SM_string_ncopy(text.empty() ? "" : text.data(), text.size()); }

}  // namespace

void ZELK_obsolete_message(const char* since, const char* removal, const char* old_name, const char* new_name) {
    ERROR_lprintf("NOTICE: %s is obsolete since %s and will be removed in %s; use %s instead.\n",
                  or_empty(old_name), or_empty(since), or_empty(removal), or_empty(new_name));
}

int ITK_ask_argument_named_value(const char* argument, char** name, char** value) {
    if (name) *name = nullptr;
    if (value) *value = nullptr;
    const std::string_view text = or_empty(argument);
    const std::size_t equals = text.find('=');
    const std::size_t name_end = equals == std::string_view::npos ? text.size() : equals;
    // name_end counts the dash, so 2 is the least that leaves a name: "-" and "-=x" both give 1
    // and are refused.
    if (text.empty() || text[0] != '-' || name_end < 2)
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotNamedArgument, or_empty(argument));

    // Both copies are made before either output is set, so running out of memory leaves the
    // outputs null. For "-a=b=c" the name is "a" and the value "b=c".
    char* name_copy = copy_of(text.substr(1, name_end - 1));
    char* value_copy = nullptr;
    if (equals != std::string_view::npos) value_copy = copy_of(text.substr(equals + 1));
    if (!name_copy || (equals != std::string_view::npos && !value_copy)) {
        SM_free(name_copy);
        SM_free(value_copy);
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    }
    // A caller may pass null for an output it does not want; that copy is freed here.
    if (name)
        *name = name_copy;
    else
        SM_free(name_copy);
    if (value)
        *value = value_copy;
    else
        SM_free(value_copy);
    return 0;
}

int ITK_ask_cli_argument(const char* switch_text, char** value) {
    if (value) *value = nullptr;
    if (!switch_text || !*switch_text || !value) return 0;
    const std::string_view wanted = switch_text;
    const bool takes_value = wanted.back() == '=';
    const auto arguments = platform::process::command_line();
    // The first match wins; later repeats of the switch are not looked at.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::string_view found;
        if (takes_value) {
            if (argument.substr(0, wanted.size()) != wanted) continue;
            found = argument.substr(wanted.size());
        } else if (argument == wanted) {
            found = std::string_view();
        } else if (argument.size() > wanted.size() && argument.substr(0, wanted.size()) == wanted &&
                   argument[wanted.size()] == '=') {
            found = argument.substr(wanted.size() + 1);
        } else {
            continue;
        }
        *value = copy_of(found);
        return *value ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    }
    return 0;
}

// Tests the form, not the range: a text of thirty digits passes, so a caller that converts it must
// still handle overflow.
bool is_integer(const char* text) {
    if (!text) return false;
    if (*text == '+' || *text == '-') ++text;
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}
