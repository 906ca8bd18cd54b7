/*
 * Replaces {{NAME}} markers in a text with values from one map shared by the whole process.
 * GS_start_parsing empties the map, GS_add_keyword fills it and GS_parse_parameter only reads it,
 * so a keyword must be registered before the text that uses it is parsed.
 */
#include "platform/libdatasets/gs.h"

#include <map>
#include <string>

#include "platform/codes.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

// The keywords of the current parse, by name.
std::map<std::string, std::string>& keywords() {
    static std::map<std::string, std::string> registered;
    return registered;
}

constexpr int kKeywordFailed = 26003;

bool fails(int* code) { return platform::faults::take("keyword_parser", code); }

}  // namespace

int GS_start_parsing() {
    if (int code = 0; fails(&code)) return code;
    keywords().clear();
    return 0;
}

int GS_add_keyword(const char* name, const char* value) {
    if (int code = 0; fails(&code)) return code;
    if (name == nullptr || *name == '\0') return kKeywordFailed;
    keywords()[name] = value != nullptr ? value : "";
    return 0;
}

int GS_parse_parameter(Collectible* /*context*/, Collection* /*collection*/, int /*flags*/, const char* text,
                       char** result) {
    if (result == nullptr) return platform::codes::kBadArgument;
    *result = nullptr;
    if (int code = 0; fails(&code)) return code;
    if (text == nullptr) return 0;
    const std::string in = text;
    std::string out;
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t open = in.find("{{", at);
        if (open == std::string::npos) break;
        const std::size_t close = in.find("}}", open + 2);
        if (close == std::string::npos) break;
        out.append(in, at, open - at);
        // The first "{{" pairs with the next "}}": in "a{{X}}b" open is 1, close is 4, the name is
        // "X" and at moves to 6.
        const auto found = keywords().find(in.substr(open + 2, close - open - 2));
        if (found != keywords().end()) {
            out += found->second;
        } else {
            out.append(in, open, close + 2 - open);
        }
        // Going on behind the marker in the input leaves inserted values unscanned, so a value
        // that holds "{{B}}" is not replaced again and no keyword can loop.
        at = close + 2;
    }
    // Also carries over an unclosed "{{" as written.
    out.append(in, at, std::string::npos);
    *result = SM_string_copy(out.c_str());
    return *result != nullptr ? 0 : platform::codes::kNoMemory;
}

namespace platform::datasets {
void reset_keyword_parser() { keywords().clear(); }
}  // namespace platform::datasets
