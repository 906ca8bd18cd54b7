/*
 * Keeps validation records in memory and answers lookups from them. The control functions at the
 * end fill the maps in State, and the public calls read the same State through state(), so records
 * must be set before a call can find them. Tags and texts are copied into SM memory for the
 * caller. The lookups check their arguments, then the fault switch, then the maps, whereas the
 * rule check records its call before it looks at the switch.
 */
#include "platform/libvalidation/validation.h"

#include <map>
#include <vector>

#include "platform/codes.h"
#include "platform/control/validation.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

// Result tags are handed out from here up; they name records of this service only and
// are never looked up in the store.
constexpr tag_t kFirstResultTag = 0x7f000000;

// A tag listed in resultsOf has its record in results under the same key, because
// add_validation_result writes both. The vectors keep the order of recording.
struct State {
    std::map<tag_t, tag_t> forms;
    std::map<tag_t, std::vector<tag_t>> resultsOf;
    std::map<tag_t, platform::control::ValidationResultRecord> results;
    tag_t nextResult = kFirstResultTag;
    int ruleAnswer = 0;
    std::vector<platform::control::ValidationRuleCall> ruleCalls;
};

State& state() { return platform::store::per_world_state<State>(); }

// Gives 0 when no fault is armed, so callers can return any other value directly; the code is
// already stored by then.
int faulted() {
    int code = 0;
    if (platform::faults::take("validation", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    return 0;
}

// Reserves one byte more than the text for the terminator: "abc" takes 4 bytes. A failed
// allocation comes back as null, which the caller has to check.
char* sm_copy(const std::string& text) {
    auto* copy = static_cast<char*>(SM_alloc(text.size() + 1));
    if (copy != nullptr) text.copy(copy, text.size()), copy[text.size()] = '\0';
    return copy;
}

// Keeps a null argument distinct from an empty text in the recorded call.
std::optional<std::string> text_or_none(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

int VO__get_validation_master_form(tag_t revision, tag_t* form) {
    if (form == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    *form = 0;
    if (const int code = faulted()) return code;
    // An unknown revision is no error: the form stays 0 and the call returns 0.
    const auto found = state().forms.find(revision);
    if (found != state().forms.end()) *form = found->second;
    return 0;
}

int ValidationResult::getValidationResultObjects(tag_t object, int* count, tag_t** results) {
    if (count == nullptr || results == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    *count = 0;
    *results = nullptr;
    if (const int code = faulted()) return code;
    const auto found = state().resultsOf.find(object);
    if (found == state().resultsOf.end() || found->second.empty()) return 0;
    const std::vector<tag_t>& tags = found->second;
    // The caller gets its own array, so results added later do not change it.
    auto* array = static_cast<tag_t*>(SM_alloc(tags.size() * sizeof(tag_t)));
    if (array == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    for (std::size_t i = 0; i < tags.size(); ++i) array[i] = tags[i];
    *count = static_cast<int>(tags.size());
    *results = array;
    return 0;
}

int ValidationResult::askAttributes(tag_t result, char** text1, char** text2, bool* passed, int* number,
                                    date_s* date) {
    if (text1 == nullptr || text2 == nullptr || passed == nullptr || number == nullptr || date == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    *text1 = nullptr;
    *text2 = nullptr;
    if (const int code = faulted()) return code;
    const auto found = state().results.find(result);
    if (found == state().results.end()) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    const platform::control::ValidationResultRecord& record = found->second;
    *text1 = sm_copy(record.text1);
    *text2 = sm_copy(record.text2);
    // Either copy may have failed alone. Both are given back and nulled, so the caller sees two
    // texts or none.
    if (*text1 == nullptr || *text2 == nullptr) {
        SM_free(*text1);
        SM_free(*text2);
        *text1 = *text2 = nullptr;
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    }
    *passed = record.passed;
    *number = record.number;
    *date = record.date;
    return 0;
}

int VALIDATIONRULE_check_results(const tag_t* objects, int count, const char* rule_item_revision,
                                 const char* rule_block, const char* event) {
    platform::control::ValidationRuleCall call;
    // A null array with a positive count is recorded as a call without objects.
    for (int i = 0; i < count && objects != nullptr; ++i) call.objects.push_back(objects[i]);
    call.rule_item_revision = text_or_none(rule_item_revision);
    call.rule_block = text_or_none(rule_block);
    call.event = text_or_none(event);
    // Recorded before the fault switch is read, so a call that is made to fail still shows up in
    // the list.
    state().ruleCalls.push_back(call);
    if (const int code = faulted()) return code;
    return state().ruleAnswer;
}

namespace platform::control {

void set_validation_master_form(tag_t revision, tag_t form) { state().forms[revision] = form; }

// The first result gets 0x7f000000, the next 0x7f000001, whichever object each belongs to.
tag_t add_validation_result(tag_t object, const ValidationResultRecord& record) {
    const tag_t tag = state().nextResult++;
    state().results[tag] = record;
    state().resultsOf[object].push_back(tag);
    return tag;
}

// The answer stays in force for later checks until it is set again.
void set_validation_rule_answer(int answer) { state().ruleAnswer = answer; }

std::vector<ValidationRuleCall> validation_rule_calls() { return state().ruleCalls; }

}  // namespace platform::control
