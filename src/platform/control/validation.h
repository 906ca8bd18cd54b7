#pragma once
// Control API (validation service): for tests and fixtures only, never for the engine.
// Everything here is forgotten when the world changes.

#include <optional>
#include <string>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// Gives the revision its validation master form (0: none).
void set_validation_master_form(tag_t revision, tag_t form);

struct ValidationResultRecord {
    std::string text1;
    std::string text2;
    bool passed = false;
    int number = 0;
    date_s date;
};
// Records a validation result for the object, after those it has; the result's tag.
tag_t add_validation_result(tag_t object, const ValidationResultRecord& record);

// What the rule check answers from now on (0: the rules are met).
void set_validation_rule_answer(int answer);
struct ValidationRuleCall {
    std::vector<tag_t> objects;
    std::optional<std::string> rule_item_revision;
    std::optional<std::string> rule_block;
    std::optional<std::string> event;
};
// The rule checks made, oldest first.
std::vector<ValidationRuleCall> validation_rule_calls();

// What the site's exit USER_evaluate_compound_result answers from now on (the flag it
// sets), and the (text, number) pairs it was asked, oldest first.
void set_compound_result_evaluation(bool passes);
std::vector<std::pair<std::string, int>> compound_result_evaluations();

}  // namespace platform::control
