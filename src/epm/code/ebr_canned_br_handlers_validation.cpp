// "EPM-validate-target-objects": refuses an action while a target of the process has a
// business type the template does not allow (or disallows), is a system folder, or, when
// asked, is an item revision that is not its item's latest. Type lists name business
// types directly or by their class.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::SmFree;

// Checks a task's targets against type lists and, when asked, against the latest revision of their
// item. The handler gathers its arguments first, turns the lists into type names with
// epm_expand_type_names, and only then walks the targets. The first target that breaks a rule ends
// the walk with EPM_nogo. Parsing failures are carried in a shared decision and answered at one
// point, while failures in the target walk return at once.
constexpr const char* kUnit = "ebr_canned_br_handlers";
constexpr int kMostArguments = 3;

EPMTraceSwitch g_validate_trace{"EPM-validate-target-objects", kUnit};

int stored(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

// Whether a business type of exactly that name exists: an enquiry on the types' names.
// 0, or the failing call's code, stored.
int epm_type_exists(const char* name, bool* exists) {
    *exists = false;
    // The class id and attribute id come first because the enquiry is built from them.
    int classId = 0;
    int attrId = 0;
    if (const int code = POM_class_id_of_class("ZelkType", &classId)) return EPM__store_step_failure(code);
    if (const int code = POM_attr_id_of_attr("type_name", "ZelkType", &attrId)) return EPM__store_step_failure(code);
    int enquiry = 0;
    const char* values[] = {name};
    if (const int code = POM_create_enquiry_on_string(classId, attrId, POM_is_equal_to, 1, values, &enquiry))
        return EPM__store_step_failure(code);
    int n = 0;
    tag_t* found = nullptr;
    // The code is held rather than returned at once, so that the found tags and the enquiry are
    // released whether or not the enquiry succeeded.
    const int code = POM_execute_enquiry(enquiry, &n, &found);
    SM_free(found);
    (void)POM_delete_enquiries(1, &enquiry);
    if (code != 0) return EPM__store_step_failure(code);
    *exists = n > 0;
    return 0;
}

// Owns the strings that come from splitting a list at its commas. The names are valid only while
// the object lives, so users copy what they keep.
struct Parts {
    int count = 0;
    char** parts = nullptr;
    Parts(const std::string& text) { EPM__parse_input_string(text.c_str(), ",", &count, &parts); }
    ~Parts() {
        // The parts go before the array, since the array holds the only pointers to them.
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
    // A copy would hold the same pointers and free them a second time.
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
};

// The match is exact and case-sensitive. An empty list answers false, so without disallowed names
// no type is refused by it.
bool listed(const std::vector<std::string>& names, const char* name) {
    for (const std::string& listedName : names) {
        if (listedName == name) return true;
    }
    return false;
}

}  // namespace

// Each name is tried as a class first and, if no types come back for it, as a type name. Results
// are appended to `types`, which is not cleared, and duplicates stay. For instance, a class with
// three types followed by one plain type name adds four entries. A failed call returns its code at
// once and leaves the entries added so far.
int epm_expand_type_names(int n, char** names, std::vector<std::string>& types) {
    int result = 0;
    for (int i = 0; i < n; ++i) {
        // A null or empty name does not count as unknown; a list of nothing else returns 0 and
        // adds nothing.
        if (names[i] == nullptr || names[i][0] == '\0') continue;
        int count = 0;
        tag_t* classTypes = nullptr;
        if (const int code = ZELKTYPE_find_types_for_class(names[i], &count, &classTypes)) return code;
        const SmFree freeTypes(classTypes);
        // The class stands for its types: only their names are added, not the class name itself.
        if (count > 0) {
            for (int t = 0; t < count; ++t) {
                char typeName[33] = "";
                if (const int code = ZELKTYPE_ask_name(classTypes[t], typeName)) return code;
                types.emplace_back(typeName);
            }
            continue;
        }
        bool exists = false;
        if (const int code = epm_type_exists(names[i], &exists)) return code;
        if (exists) {
            types.emplace_back(names[i]);
        } else {
            // The loop goes on, so later names are still expanded, but the code stays set and the
            // caller learns that at least one name was unknown.
            result = EPM_rule_argument_unknown;
        }
    }
    return result;
}

EPM_decision_e EPM_validate_target_objects(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        EPMTrace trace(g_validate_trace, "EPM_validate_target_objects");
        EPM_decision_e decision = EPM_go;
        // Captures `decision` by reference, so a call both stores the code and turns the answer to
        // EPM_nogo; the caller still has to leave its loop or return.
        const auto fail = [&](int code) {
            (void)EPM__store_step_failure(code);
            decision = EPM_nogo;
        };
        tag_t job = 0;
        int targetCount = 0;
        tag_t* targets = nullptr;
        bool haveAllowed = false;
        bool haveDisallowed = false;
        bool latestRev = false;
        std::string allowedText;
        std::string disallowedText;
        std::string summary;
        // Targets are asked for only once the job is known. Either failure falls through to the
        // common return below the argument loop.
        if (const int code = EPM_ask_job(message.task, &job)) {
            fail(code);
        } else if (const int code2 = EPM__ask_target_objects(job, &targetCount, &targets)) {
            fail(code2);
        }
        const SmFree freeTargets(targets);
        // The count is of arguments, not of distinct names, so four are refused even when one is a
        // repeat. The null test must come before the count is read.
        if (decision == EPM_go && message.arguments != nullptr && message.arguments->count > kMostArguments) {
            stored(EPM_too_many_rule_arguments);
            decision = EPM_nogo;
        }
        // After an earlier failure `text` starts as null and no argument is read. Otherwise each
        // round takes the next argument until null comes back.
        for (const char* text = decision == EPM_go ? EPM__next_argument(message.arguments) : nullptr;
             text != nullptr && decision == EPM_go; text = EPM__next_argument(message.arguments)) {
            char* name = nullptr;
            char* value = nullptr;
            if (const int code = ITK_ask_argument_named_value(text, &name, &value)) {
                fail(code);
                break;
            }
            const SmFree freeName(name);
            const SmFree freeValue(value);
            // Stays empty for an argument without a value, such as a plain latest_rev.
            std::string substituted;
            if (value != nullptr) {
                char* out = nullptr;
                if (const int code = EPM_substitute_keyword(value, &out)) {
                    fail(code);
                    break;
                }
                // Falls back to the raw value when the substitution gives no string. The text is
                // copied here, before `out` is released.
                substituted = out != nullptr ? out : value;
                SM_free(out);
            }
            // A repeated list argument replaces the earlier text instead of adding to it.
            if (std::strcmp(name, "allowed_type") == 0) {
                haveAllowed = true;
                allowedText = substituted;
            } else if (std::strcmp(name, "disallowed_type") == 0) {
                haveDisallowed = true;
                disallowedText = substituted;
            } else if (std::strcmp(name, "latest_rev") == 0) {
                latestRev = true;
            } else {
                stored(EPM_rule_argument_unknown);
                ERROR_lprintf("EPM-validate-target-objects: Invalid argument [%s]\n", name);
                decision = EPM_nogo;
                break;
            }
            // Collects the arguments as written, before substitution, for the error messages
            // below: "allowed_type=A" and "latest_rev" become "allowed_type=A latest_rev".
            if (!summary.empty()) summary += " ";
            summary += text;
        }
        // One of the two type lists is required; latest_rev alone is not enough.
        if (!haveAllowed && !haveDisallowed) {
            stored(EPM_rule_argument_missing);
            ERROR_lprintf("EPM-validate-target-objects: Missing required argument\n");
            decision = EPM_nogo;
        }
        if (decision != EPM_go) return decision;

        std::vector<std::string> allowed;
        if (haveAllowed) {
            const Parts names(allowedText);
            // A name that is neither a class with types nor a type refuses; the reason is
            // the template's, and nothing is stored for it.
            if (epm_expand_type_names(names.count, names.parts, allowed) != 0) return EPM_nogo;
        }
        trace.detail("Number of allowed types = [%d]", static_cast<int>(allowed.size()));
        std::vector<std::string> disallowed;
        if (haveDisallowed) {
            const Parts names(disallowedText);
            // Beside a non-empty allowed list, disallowed names are taken as written: they are
            // neither expanded from classes nor checked for existence. With no allowed types they
            // go through the same expansion, and an unknown name refuses the action.
            if (!allowed.empty()) {
                for (int i = 0; i < names.count; ++i) {
                    if (names.parts[i] != nullptr) disallowed.emplace_back(names.parts[i]);
                }
            } else if (epm_expand_type_names(names.count, names.parts, disallowed) != 0) {
                return EPM_nogo;
            }
        }
        trace.detail("Number of disallowed types = [%d]", static_cast<int>(disallowed.size()));

        for (int t = 0; t < targetCount; ++t) {
            const tag_t target = targets[t];
            tag_t type = 0;
            char typeName[33] = "";
            // The second call runs only if the first gave 0, and `code` then holds whichever
            // result failed.
            if (int code = ZELKTYPE_ask_object_type(target, &type); code != 0 || (code = ZELKTYPE_ask_name(type, typeName))) {
                fail(code);
                return decision;
            }
            // System folders are refused before the lists are looked at, so an allowed type cannot
            // let one through.
            if (std::strcmp(typeName, "Mail Folder") == 0 || std::strcmp(typeName, "Newstuff Folder") == 0) {
                stored(EPM_system_folder_target);
                return EPM_nogo;
            }
            char objectName[33] = "";
            if (const int code = WSOM_ask_name(target, objectName)) {
                fail(code);
                return decision;
            }
            // Both name and type must match: a Folder with another name, or a "Home" of another
            // type, goes on to the list check.
            if (std::strcmp(objectName, "Home") == 0 && std::strcmp(typeName, "Folder") == 0) {
                stored(EPM_system_folder_target);
                return EPM_nogo;
            }
            trace.detail("Object name = [%s], type = [%s]", objectName, typeName);
            bool valid = true;
            trace.detail("Default validObjectType = [%d]", 1);
            // An empty allowed list restricts nothing; `valid` stays true and only the disallowed
            // names count.
            if (!allowed.empty()) {
                valid = false;
                for (std::size_t i = 0; i < allowed.size() && !valid; ++i) {
                    trace.detail("[%d] Check for allowed type [%s]", static_cast<int>(i), allowed[i].c_str());
                    valid = allowed[i] == typeName;
                }
                trace.detail("After allowed Types validObjectType = [%d]", valid ? 1 : 0);
            }
            // The disallowed list has the last word. With A and B allowed and B disallowed, A
            // passes, B is refused here, and C was already refused above.
            if (valid && listed(disallowed, typeName)) valid = false;
            trace.detail("After disallowed Types validObjectType = [%d]", valid ? 1 : 0);
            if (!valid) {
                EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_target_type_not_allowed, typeName, summary.c_str());
                ERROR_lprintf("EPM-validate-target-object: Invalid object type [%s]\n", typeName);
                return EPM_nogo;
            }
            if (!latestRev) continue;
            int classId = 0;
            char* className = nullptr;
            // This looks at the storage class of the instance, not the business type used by the
            // lists. Only the exact class name "ItemRevision" leads to the revision check.
            if (int code = POM_class_of_instance(target, &classId); code != 0 || (code = POM_name_of_class(classId, &className))) {
                fail(code);
                return decision;
            }
            const bool revision = className != nullptr && std::strcmp(className, "ItemRevision") == 0;
            SM_free(className);
            if (!revision) continue;
            trace.detail("Check for latest rev");
            tag_t item = 0;
            tag_t latest = 0;
            if (int code = ITEM_ask_item_of_rev(target, &item); code != 0 || (code = ITEM_ask_latest_rev(item, &latest))) {
                fail(code);
                return decision;
            }
            if (latest == target) continue;
            char itemId[ITEM_id_size_c + 1] = "";
            char revId[ITEM_rev_id_size_c + 1] = "";
            char latestId[ITEM_rev_id_size_c + 1] = "";
            // The ids serve only the messages; the target has already failed, and an error here
            // refuses as well.
            if (int code = ITEM_ask_id(item, itemId);
                code != 0 || (code = ITEM_ask_rev_id(target, revId)) || (code = ITEM_ask_rev_id(latest, latestId))) {
                fail(code);
                return decision;
            }
            ERROR_lprintf("EPM-validate-target-object: Revision [%s/%s] is not the latest [%s]!\n", itemId, revId,
                          latestId);
            trace.detail("After latest rev validObjectType = [%d]", 0);
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_target_not_latest_revision, revId, summary.c_str());
            ERROR_lprintf("EPM-validate-target-object: Invalid revision [%s]\n", revId);
            return EPM_nogo;
        }
        // Reached when no target was refused, which includes a process without targets.
        return decision;
    });
}
