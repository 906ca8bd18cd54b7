#include "platform/libcustomhooks/user_exits.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/control/validation.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

struct State {
    unsigned long long counter = 0;
    pid_t counterOwner = 0;
    std::map<std::string, std::pair<std::string, std::string>> values;
    std::vector<platform::control::CrNotice> notices;
    bool compoundPasses = false;
    std::vector<std::pair<std::string, int>> evaluations;
};

State& state() {
    static State s;
    return s;
}

int fail(int code) { return ERROR_store(3, code); }

// The number of the next new file name. A name is often first written only after the
// action that chose it commits, so another process choosing at the same moment cannot
// see it on disk: each process (a forked one too) counts from its own random start, far
// from every other's, instead of from 1. That also spares each new process a walk past
// every file its predecessors left in the directory.
unsigned long long next_name_number() {
    State& s = state();
    if (s.counterOwner != ::getpid()) {
        std::random_device source;
        const unsigned long long high = source();
        s.counter = ((high << 32) | source()) % 1'000'000'000'000'000ULL;
        s.counterOwner = ::getpid();
    }
    return ++s.counter;
}

}  // namespace

int USER_new_file_name(const char* base, const char* ext1, const char* ext2, int /*flag*/, char** name) {
    if (name == nullptr || base == nullptr) return fail(platform::codes::kBadArgument);
    *name = nullptr;
    std::string dir = platform::tempfile::dir();
    std::string candidate;
    // Names already taken, by earlier calls or by files of other processes, are skipped.
    do {
        candidate = std::string(base) + "_" + (ext1 ? ext1 : "") + "_" + std::to_string(next_name_number());
        if (ext2 != nullptr && *ext2 != '\0') candidate += std::string(".") + ext2;
        // A name is one path component wherever its parts come from, so that it can
        // neither fail an open nor lead outside the directory it is used in.
        std::replace(candidate.begin(), candidate.end(), '/', '_');
    } while (::access((dir + "/" + candidate).c_str(), F_OK) == 0);
    char* copy = SM_string_copy(candidate.c_str());
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *name = copy;
    return 0;
}

int EPM__ask_data_type_and_value(const char* token, char** type, char** value) {
    if (token == nullptr || type == nullptr || value == nullptr) return fail(platform::codes::kBadArgument);
    *type = nullptr;
    *value = nullptr;
    auto it = state().values.find(token);
    std::pair<std::string, std::string> found;
    if (it != state().values.end()) {
        found = it->second;
    } else {
        // Tokens the site did not seed follow the site's plain syntax: "<type>:<value>"
        // split at the first ":", and a lone "$KEYWORD" comes back as the type.
        const std::string text(token);
        const std::string::size_type colon = text.find(':');
        if (colon != std::string::npos) {
            found = {text.substr(0, colon), text.substr(colon + 1)};
        } else if (!text.empty() && text[0] == '$') {
            found = {text, ""};
        }
    }
    char* t = SM_string_copy(found.first.c_str());
    char* v = SM_string_copy(found.second.c_str());
    if (t == nullptr || v == nullptr) {
        SM_free(t);
        SM_free(v);
        return fail(platform::codes::kNoMemory);
    }
    *type = t;
    *value = v;
    return 0;
}

int CR_notify(EPM_action_message_s message) {
    int code = 0;
    if (platform::faults::take("CR_notify", &code)) return fail(code);
    platform::control::CrNotice notice;
    notice.task = message.task;
    notice.action = message.action;
    notice.proposedState = static_cast<int>(message.proposed_state);
    notice.data = message.data;
    notice.hadArguments = message.arguments != nullptr;
    if (message.arguments != nullptr && message.arguments->entries != nullptr) {
        // The whole list, whatever the cursor says: the exit reads every argument it is given.
        for (int i = 0; i < message.arguments->count; ++i) {
            const char* text = message.arguments->entries[i].text;
            notice.arguments.emplace_back(text ? text : "");
        }
    }
    state().notices.push_back(std::move(notice));
    return 0;
}

namespace platform::customhooks {
// The counter goes on across resets: names handed out earlier may still be in use.
void reset() {
    state().values.clear();
    state().notices.clear();
    state().compoundPasses = false;
    state().evaluations.clear();
}
}  // namespace platform::customhooks

int USER_evaluate_compound_result(const char* text, int number, bool* passed) {
    if (passed == nullptr) return fail(platform::codes::kBadArgument);
    int code = 0;
    if (platform::faults::take("USER_evaluate_compound_result", &code)) return fail(code);
    state().evaluations.emplace_back(text != nullptr ? text : "", number);
    *passed = state().compoundPasses;
    return 0;
}

namespace platform::control {
const std::vector<CrNotice>& cr_notices() { return state().notices; }

void set_compound_result_evaluation(bool passes) { state().compoundPasses = passes; }
std::vector<std::pair<std::string, int>> compound_result_evaluations() { return state().evaluations; }

void set_data_value(const char* token, const char* type, const char* value) {
    state().values[token ? token : ""] = {type ? type : "", value ? value : ""};
}
}  // namespace platform::control

int EPM__parse_string(const char* text, const char* separator, int* count, char*** tokens) {
    if (count == nullptr || tokens == nullptr) return fail(platform::codes::kBadArgument);
    *count = 0;
    *tokens = nullptr;
    if (text == nullptr) return 0;
    const std::string whole(text);
    const std::string sep = separator != nullptr ? separator : "";
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.push_back(whole);
    } else {
        std::string::size_type from = 0;
        for (;;) {
            const std::string::size_type at = whole.find(sep, from);
            parts.push_back(whole.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + sep.size();
        }
    }
    auto* array = static_cast<char**>(SM_alloc_persistent(static_cast<int>(sizeof(char*) * parts.size())));
    if (array == nullptr) return fail(platform::codes::kNoMemory);
    int made = 0;
    for (const std::string& part : parts) {
        const std::string::size_type first = part.find_first_not_of(" \t");
        const std::string trimmed =
            first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of(" \t") - first + 1);
        char* copy = SM_string_copy(trimmed.c_str());
        if (copy == nullptr) {
            for (int i = 0; i < made; ++i) SM_free(array[i]);
            SM_free(array);
            return fail(platform::codes::kNoMemory);
        }
        array[made++] = copy;
    }
    *count = made;
    *tokens = array;
    return 0;
}
