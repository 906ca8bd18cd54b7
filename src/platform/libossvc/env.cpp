#include "platform/libossvc/env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

extern char** environ;

namespace {

bool valid_name(const char* name) { return name && *name && !std::strchr(name, '='); }

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The length of the %NAME% reference starting at text[i], or 0 when there is none.
std::size_t reference_length(std::string_view text, std::size_t i) {
    if (text[i] != '%' || i + 1 >= text.size() || !name_start(text[i + 1])) return 0;
    std::size_t end = i + 2;
    while (end < text.size() && name_char(text[end])) ++end;
    return end < text.size() && text[end] == '%' ? end - i + 1 : 0;
}

std::string expand_word(std::string_view word) {
    std::string out;
    bool referenced = false;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t length = reference_length(word, i);
        if (length == 0) {
            out += word[i++];
            continue;
        }
        referenced = true;
        const char* value = platform::env::get_ignoring_case(word.substr(i + 1, length - 2));
        out += value ? std::string_view(value) : word.substr(i, length);
        i += length;
    }
    if (referenced)
        for (char& c : out)
            if (c == '\\') c = '/';
    return out;
}

}  // namespace

const char* ZELK_getenv(const char* name) { return valid_name(name) ? std::getenv(name) : nullptr; }

const char* SS_getenv(const char* name) { return ZELK_getenv(name); }

char* SS_getenv(const char* name, char* buffer) {
    if (!buffer) return buffer;
    const char* value = ZELK_getenv(name);
    if (!value) value = "";
    std::strncpy(buffer, value, SS_GETENV_BUFFER_SIZE - 1);
    buffer[SS_GETENV_BUFFER_SIZE - 1] = '\0';
    return buffer;
}

int SS_setenv(const char* name, const char* value) {
    if (!valid_name(name)) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadEnvName, name);
    int code = platform::codes::kSetEnvFailed;
    if (platform::faults::take("setenv", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code, name);
    if (setenv(name, value ? value : "", 1) != 0)
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kSetEnvFailed, name);
    return 0;
}

int SS_getpid() { return static_cast<int>(getpid()); }

namespace platform::env {

const char* get_ignoring_case(std::string_view name) {
    if (name.empty()) return nullptr;
    const char* best_name = nullptr;
    const char* best_value = nullptr;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals || static_cast<std::size_t>(equals - *entry) != name.size()) continue;
        if (std::strncmp(*entry, name.data(), name.size()) == 0) return equals + 1;
        if (strncasecmp(*entry, name.data(), name.size()) != 0) continue;
        if (!best_name || std::strncmp(*entry, best_name, name.size()) < 0) {
            best_name = *entry;
            best_value = equals + 1;
        }
    }
    return best_value;
}

std::string expand_percent_names(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        out += expand_word(text.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace platform::env
