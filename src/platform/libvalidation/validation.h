#pragma once
// The suite's validation service, as far as the workflow sees it: the validation master
// form of an item revision (a form whose "last_mod_date" dates the last validation and
// whose stored instance, of the class "ValidationMaster", keeps the logical
// "compound_result"), the validation result objects of other objects, and the check of
// objects against a block of validation rules. The records are set through the control
// API (platform/control/validation.h) and forgotten when the world changes.
//
// Every call has the fault switch "validation" (platform::control::fail_next_calls):
// the armed code is stored and returned.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

// The revision's validation master form; tag 0 when it has none. 0 or the code stored.
int VO__get_validation_master_form(tag_t revision, tag_t* form);

// The validation result objects of an object, read through their attributes.
class ValidationResult {
public:
    // The object's results in the order they were recorded: a new SM array, null (and 0)
    // when it has none. 0 or the code stored.
    static int getValidationResultObjects(tag_t object, int* count, tag_t** results);
    // One result: its two texts (new SM texts, the caller's), whether it passed, its number
    // and its date. 0 or the code stored (kBadArgument for a tag that is no result).
    static int askAttributes(tag_t result, char** text1, char** text2, bool* passed, int* number, date_s* date);
};

// Checks the objects against the rule block of the rule item revision at the event (each
// text may be null): 0 when the rules are met, else the answer set through the control
// API. Every call is recorded with its arguments.
int VALIDATIONRULE_check_results(const tag_t* objects, int count, const char* rule_item_revision,
                                 const char* rule_block, const char* event);
