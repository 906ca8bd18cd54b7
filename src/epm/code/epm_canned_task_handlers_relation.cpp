// "EPM-create-relation": relates primary objects of one type among the targets or the
// references of the process to the secondary objects of another type among them, where
// the login user may change the primary. The user's own access decides: no bypass.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Reads five named arguments, splits the attachments into primaries and candidate secondaries, and
// creates a relation for each permitted pair of the right types. The work is done in relate, which
// validates the arguments and the relation type before it reads the process, and changes nothing
// until the pair loop. Each pair is saved on its own, so pairs related before a later failure are
// not undone by relate.
int stored(const Failure& failed, int code) { return EPM__store_step_failure(failed(code)); }

// For conditions found by this code itself, where no failed call has stored an error.
int store_code(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// Indexes kNames, values and given alike, so the order here must match the order of kNames;
// kFields stays last because it serves as the count.
enum Field { kRelation, kPrimary, kPrimaryType, kSecondary, kSecondaryType, kFields };

// The argument names, all lower case; each is taken with a capital first letter too.
constexpr const char* kNames[kFields] = {"relation", "primary", "primary_type", "secondary", "secondary_type"};

// Accepts "primary_type" and "Primary_type" but not "Primary_Type", since only the first letter
// may differ. Returns -1 for an unknown name.
int field_of(const char* name) {
    for (int f = 0; f < kFields; ++f) {
        if (std::strcmp(name, kNames[f]) == 0) return f;
        std::string capital = kNames[f];
        // Shifts a lower case letter to its capital, 'r' - 'a' + 'A' giving 'R', so each entry of
        // kNames must begin with a lower case letter.
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        if (capital == name) return f;
    }
    return -1;
}

// Which attachments a "primary" or "secondary" value names: 1 targets, 3 references, 0
// neither.
int attachment_of(const std::string& value) {
    // Exact spellings only: "TARGET" gives 0.
    if (value == "target" || value == "Target") return EPM_target_attachment;
    if (value == "reference" || value == "Reference") return EPM_reference_attachment;
    return 0;
}

// Owns a tag array, used for the attachments and also for the secondaries a primary already has.
// Refer to it by reference, because a copy would free the array twice.
struct Attachments {
    int n = 0;
    tag_t* tags = nullptr;
    ~Attachments() { SM_free(tags); }
};

// Returns 0 also when no pair qualifies, whether for want of a matching type or of write access.
int relate(const EPM_action_message_s& message) {
    const Failure failed(EPM__error_depth());
    const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
    if (argumentCount < 5) return store_code(EPM_too_many_rule_arguments);

    std::string values[kFields];
    bool given[kFields] = {};
    for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
         text = EPM__next_argument(message.arguments)) {
        char* name = nullptr;
        char* value = nullptr;
        const int code = ITK_ask_argument_named_value(text, &name, &value);
        // The guards are set up before the code is tested, so texts delivered by a failing call
        // are released as well.
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (code != 0) return stored(failed, code);
        const int f = field_of(name != nullptr ? name : "");
        if (f < 0) return EPM_rule_argument_unknown;
        if (value == nullptr || *value == '\0') return store_code(EPM_rule_argument_unknown);
        const char* comma = std::strchr(value, ',');
        // Only the text before the first comma counts, "a,b" giving "a". The cast makes both ends
        // of the range const char*, which the string constructor needs. A repeated argument
        // overwrites the earlier value.
        values[f] = comma != nullptr ? std::string(static_cast<const char*>(value), comma) : std::string(value);
        given[f] = true;
    }
    // Five arguments of which one came twice still leave one unnamed.
    if (std::find(std::begin(given), std::end(given), false) != std::end(given))
        return store_code(EPM_too_many_rule_arguments);

    tag_t relationType = 0;
    if (const int code = GRM_find_relation_type(values[kRelation].c_str(), &relationType)) return code;
    // A successful lookup may still leave the tag at 0 when the type does not exist.
    if (relationType == 0) return store_code(EPM_relation_type_missing);

    tag_t job = 0;
    if (const int code = EPM_ask_job(message.task, &job)) return stored(failed, code);
    Attachments targets;
    if (const int code = EPM__ask_target_objects(job, &targets.n, &targets.tags)) return stored(failed, code);
    Attachments references;
    if (const int code = EPM__ask_reference_objects(job, &references.n, &references.tags))
        return stored(failed, code);

    // An unrecognised primary value is refused below. An unrecognised secondary value leaves
    // candidates empty, so no pair is formed.
    const int primaryFrom = attachment_of(values[kPrimary]);
    const int secondaryFrom = attachment_of(values[kSecondary]);
    if (primaryFrom == 0) return store_code(EPM_rule_argument_unknown);
    if (primaryFrom == EPM_reference_attachment && references.n == 0) return store_code(EPM_rule_argument_unknown);
    // own is the list the primaries come from and other is the remaining one. With primary
    // "reference", own is references and other is targets.
    const Attachments& own = primaryFrom == EPM_target_attachment ? targets : references;
    const Attachments& other = primaryFrom == EPM_target_attachment ? references : targets;
    std::vector<tag_t> primaries;
    std::vector<tag_t> candidates;
    for (int i = 0; i < own.n; ++i) {
        char type[33] = "";
        if (const int code = WSOM_ask_object_type(own.tags[i], type)) return stored(failed, code);
        if (values[kPrimaryType] == type) primaries.push_back(own.tags[i]);
        // When both sides name the same list, the candidates are collected in this pass; otherwise
        // the whole other list is taken after the loop. Their type is checked only in the pair
        // loop.
        if (secondaryFrom == primaryFrom) candidates.push_back(own.tags[i]);
    }
    if (secondaryFrom != 0 && secondaryFrom != primaryFrom) candidates.assign(other.tags, other.tags + other.n);

    for (const tag_t primary : primaries) {
        // Read once per primary, before any of its pairs is handled, so it shows the relations as
        // they were at that point.
        Attachments existing;
        if (const int code = GRM_list_secondary_objects_only(primary, relationType, &existing.n, &existing.tags))
            return stored(failed, code);
        for (const tag_t candidate : candidates) {
            char type[33] = "";
            if (const int code = WSOM_ask_object_type(candidate, type)) return stored(failed, code);
            if (values[kSecondaryType] != type) continue;
            // An existing pair ends the whole run with an error instead of being skipped, and this
            // is decided before write access is looked at.
            if (std::find(existing.tags, existing.tags + existing.n, candidate) != existing.tags + existing.n)
                return store_code(EPM_relation_exists);
            if (const int code = AM_init_module()) return stored(failed, code);
            bool granted = false;
            if (const int code = AM_check_privilege(primary, "WRITE", &granted)) return stored(failed, code);
            // Missing write access is not an error: the pair is passed over and the run goes on.
            if (!granted) continue;

            // The order matters: the primary is locked for change with 1, the relation is created
            // and saved, then the primary is saved and refreshed with 0 to give up the lock.
            if (const int code = AOM_refresh(primary, 1)) return stored(failed, code);
            tag_t relation = 0;
            if (const int code = GRM_create_relation(primary, candidate, relationType, 0, &relation))
                return stored(failed, code);
            // Creating the relation only builds it in memory; this call writes it to the database.
            if (const int code = GRM_save_relation(relation)) {
#if !WF_RELEASE9
                {
                    // The save's failure is the one to report.
                    const EPMDroppedErrors dropped;
                    (void)AOM_refresh(relation, 0);
                }
#endif
                return stored(failed, code);
            }
#if !WF_RELEASE9
            if (const int code = AOM_refresh(relation, 0)) return stored(failed, code);
#endif
            if (const int code = AOM_save(primary)) return stored(failed, code);
            if (const int code = AOM_refresh(primary, 0)) return stored(failed, code);
        }
    }
    return 0;
}

}  // namespace

// The message is held by value here for the whole call, so relate can work on a reference to it.
int EPM_create_relation(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int { return relate(message); });
}
