// The related-objects rule ("EPM-check-related-objects"): every target of a type must
// have, through a relation type, a related object of a type (optionally in a release
// state), or, negated, must have none. Options restrict the check to assemblies or to
// components; a "::" type text asks for engineering-change revisions of change types.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libchangemgmt/engineering_change.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// A change revision is special in two places: the search by type does not accept it as a mere
// member of the wanted type's class, and in a "::" text this part is checked to exist but not
// searched for.
constexpr const char* kChangeRevision = "EngChange Revision";

// Owns the strings and the array that EPM__parse_input_string fills in. Pass it by reference: a
// copy would hold the same pointers and free them a second time.
struct Texts {
    int count = 0;
    char** parts = nullptr;
    ~Texts() {
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
};

struct RelatedArguments {
    std::string targetType;
    std::string relation;
    std::string primaryType;
    std::string secondaryType;
    std::string status;
    // Kept apart from the texts because an argument with an empty value still counts as given,
    // both for the conflict test and for choosing the side to search.
    bool primaryGiven = false;
    bool secondaryGiven = false;
    bool negate = false;
    bool onlyAssembly = false;
    bool onlyComponent = false;
    bool ignoreEmpty = false;
    // 0 means not given, not found, or cleared by a later empty value; the rule refuses in each
    // case.
    tag_t targetTypeTag = 0;
    tag_t relationTag = 0;
    bool failed = false;
};

// The related objects of the target: its structure revisions for the relation named
// "PSBOMViewRevision" (not in the earlier release), else the primaries or the secondaries
// of its relations of that type. A failed listing gives none.
std::vector<tag_t> related_objects(tag_t target, tag_t relation, bool primary, bool structures) {
    std::vector<tag_t> related;
    char relationName[33] = "";
    (void)ZELKTYPE_ask_name(relation, relationName);
#if !WF_RELEASE9
    // Change mode passes structures = false and so goes through the relations even for this name.
    // If the name could not be asked, relationName stays empty and the relations are used too.
    if (structures && std::strcmp(relationName, "PSBOMViewRevision") == 0) {
        int n = 0;
        tag_t* views = nullptr;
        if (ITEM_rev_list_bom_view_revs(target, &n, &views) == 0) related.assign(views, views + n);
        SM_free(views);
        return related;
    }
#else
    (void)structures;
#endif
    int n = 0;
    if (primary) {
        GRM_relation_t* relations = nullptr;
        if (GRM_list_primary_objects(target, relation, &n, &relations) == 0) {
            for (int i = 0; i < n; ++i) related.push_back(relations[i].primary);
        }
        SM_free(relations);
    } else {
        tag_t* secondaries = nullptr;
        if (GRM_list_secondary_objects_only(target, relation, &n, &secondaries) == 0)
            related.assign(secondaries, secondaries + n);
        SM_free(secondaries);
    }
    return related;
}

// Whether the object passes the status test, or any status when none is given.
int counts(tag_t object, const char* status, bool* found) {
    if (status == nullptr) {
        *found = true;
        return 0;
    }
    return check_object_status(object, status, found);
}

}  // namespace

// The answer is in *found. The returned code is that of the last object handled, so a failure on
// one object can be overwritten by the next, and check_type_mode goes by *found alone. An object
// that cannot be refreshed or typed is skipped and the search goes on.
int epm_find_related_object_of_type(tag_t target, tag_t relation, tag_t wanted, const char* status, bool primary,
                                    const char* wanted_name, bool* found) {
    *found = false;
    int code = 0;
    // Any type of the wanted type's class counts, except change revisions, which only
    // count by their own name.
    std::vector<std::string> classTypes;
    char className[33] = "";
    if (ZELKTYPE_ask_class_name(wanted, className) == 0) {
        int n = 0;
        tag_t* types = nullptr;
        if (ZELKTYPE_find_types_for_class(className, &n, &types) == 0) {
            for (int i = 0; i < n; ++i) {
                char name[33] = "";
                if (ZELKTYPE_ask_name(types[i], name) == 0 && std::strcmp(name, kChangeRevision) != 0)
                    classTypes.emplace_back(name);
            }
        }
        SM_free(types);
    }
    for (const tag_t object : related_objects(target, relation, primary, true)) {
        if ((code = AOM_refresh(object, 0)) != 0) continue;
        tag_t type = 0;
        char typeName[33] = "";
        if ((code = ZELKTYPE_ask_object_type(object, &type)) != 0) continue;
        if ((code = ZELKTYPE_ask_name(type, typeName)) != 0) continue;
        // The wanted type's own name is compared first, which is how a change revision can match.
        // After that a name of the same class is enough: if the wanted type shares its class with
        // two other ordinary types, an object of any of the three counts. Case matters in both
        // comparisons.
        bool match = std::strcmp(typeName, wanted_name) == 0;
        for (const std::string& name : classTypes) match = match || name == typeName;
        if (!match) continue;
        code = counts(object, status, found);
        if (*found) break;
    }
    return code;
}

// Works like the search by type, but compares the object's change type with a list in which one
// equal name is enough. *found carries the answer, and objects whose change type cannot be read
// are skipped.
int epm_find_related_change_of_type(tag_t target, tag_t relation, const char* status, bool primary, int n_types,
                                    char** change_types, bool* found) {
    *found = false;
    int code = 0;
    for (const tag_t object : related_objects(target, relation, primary, false)) {
        if ((code = AOM_refresh(object, 0)) != 0) continue;
        char* changeType = nullptr;
        if ((code = ECM_get_ec_type(object, &changeType)) != 0) continue;
        const SmFree freeType(changeType);
        bool match = false;
        for (int i = 0; i < n_types; ++i) match = match || std::strcmp(change_types[i], changeType) == 0;
        if (!match) continue;
        code = counts(object, status, found);
        if (*found) break;
    }
    return code;
}

// The status text picks the error: no status gives the plain message, "ANY", "NONE" and
// "IN_PROCESS" in whatever case have their own, and another text is taken as a status name. That
// last message takes four texts and names the target's type instead of the target. The stored code
// is also returned.
int epm_store_related_object_missing(const char* target_id, const char* type_text, const char* relation_name,
                                     const char* target_type_name, const char* status) {
    int code = EPM_related_object_missing;
    if (status == nullptr) {
        code = EPM_related_object_missing;
    } else if (::strcasecmp(status, "ANY") == 0) {
        code = EPM_related_object_with_status_missing;
    } else if (::strcasecmp(status, "NONE") == 0) {
        code = EPM_related_object_without_status_missing;
    } else if (::strcasecmp(status, "IN_PROCESS") == 0) {
        code = EPM_related_object_in_process_missing;
    } else {
        EMH_store_error_s4(ERROR_SEVERITY_ERROR, EPM_related_object_in_status_missing, target_type_name, type_text,
                           status, relation_name);
        return EPM_related_object_in_status_missing;
    }
    EMH_store_error_s3(ERROR_SEVERITY_ERROR, code, target_id, type_text, relation_name);
    return code;
}

// A failed step skips the rest of the chain, but the enquiry is deleted in either case, because
// the next call creates one under the same name. The result of the delete is ignored, so the first
// failing code is what the caller gets.
int epm_ask_first_structure_revision(tag_t revision, tag_t* view) {
    *view = 0;
    constexpr const char* kQuery = "bvr_query";
    const char* attrs[] = {"structure_revisions"};
    int code = POM_enquiry_create(kQuery);
    if (code == 0) code = POM_enquiry_add_select_attrs(kQuery, "ItemRevision", 1, attrs);
    if (code == 0) code = POM_enquiry_set_tag_value(kQuery, "item_rev_tag", 1, &revision, 0);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kQuery, "auniqueExprId_1", "ItemRevision", "puid", POM_enquiry_equal,
                                         "item_rev_tag");
    if (code == 0) code = POM_enquiry_set_where_expr(kQuery, "auniqueExprId_1");
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0) code = POM_enquiry_execute(kQuery, &rows, &cols, &report);
    // Success with *view = 0 means that no structure revision was found. The null test covers a
    // row that comes back without a value, and the tag is copied before the report is freed.
    if (code == 0 && rows > 0 && report[0][0] != nullptr) *view = *static_cast<tag_t*>(report[0][0]);
    SM_free(report);
    (void)POM_enquiry_delete(kQuery);
    return code;
}

// Selects the occurrences whose parent is this structure revision and takes the number of rows;
// the report's contents are not read. After a failure *count is 0, so the code must be tested to
// tell that from an empty structure.
int epm_count_structure_occurrences(tag_t view, int* count) {
    *count = 0;
    constexpr const char* kQuery = "ps_query";
    const char* attrs[] = {"puid"};
    int code = POM_enquiry_create(kQuery);
    if (code == 0) code = POM_enquiry_add_select_attrs(kQuery, "PSOccurrence", 1, attrs);
    if (code == 0) code = POM_enquiry_set_tag_value(kQuery, "bvr_tag", 1, &view, 0);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kQuery, "auniqueExprId_1", "PSOccurrence", "parent_bvr", POM_enquiry_equal,
                                         "bvr_tag");
    if (code == 0) code = POM_enquiry_set_where_expr(kQuery, "auniqueExprId_1");
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0) code = POM_enquiry_execute(kQuery, &rows, &cols, &report);
    if (code == 0) *count = rows;
    SM_free(report);
    (void)POM_enquiry_delete(kQuery);
    return code;
}

namespace {

// Reads the arguments in order; a later one replaces an earlier value. A type or relation
// that names nothing stores 33092 and stops the reading.
void read_arguments(ZELK_argument_list_s* list, RelatedArguments& a) {
    const EPMArgumentCursor kept(list);
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        if (*text == '\0') continue;
        char* name = nullptr;
        char* value = nullptr;
        // Unlike in the progression rule, an argument that cannot be split ends the reading, and
        // the rule then refuses.
        if (ITK_ask_argument_named_value(text, &name, &value) != 0) {
            SM_free(name);
            SM_free(value);
            a.failed = true;
            return;
        }
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (name == nullptr) continue;
        const std::string given = value != nullptr ? value : "";
        const auto is = [&](const char* wanted) { return ::strcasecmp(name, wanted) == 0; };
        if (is("target_type")) {
            a.targetType = given;
            // The tag is cleared before the lookup, so a later argument fully replaces an earlier
            // one: a valid target_type followed by an empty one leaves tag 0, and the rule
            // refuses.
            a.targetTypeTag = 0;
            if (given.empty()) continue;
            if (ZELKTYPE_find_type(given.c_str(), "WorkspaceObject", &a.targetTypeTag) != 0 || a.targetTypeTag == 0) {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_names_nothing, name);
                a.failed = true;
                return;
            }
        } else if (is("relation")) {
            a.relation = given;
            a.relationTag = 0;
            if (given.empty()) continue;
            if (GRM_find_relation_type(given.c_str(), &a.relationTag) != 0 || a.relationTag == 0) {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_names_nothing, name);
                a.failed = true;
                return;
            }
        } else if (is("primary_type")) {
            // The text is kept without a lookup, since it may hold several parts joined by "::";
            // check_type_mode looks it up when it is a single type.
            a.primaryType = given;
            a.primaryGiven = true;
        } else if (is("secondary_type")) {
            a.secondaryType = given;
            a.secondaryGiven = true;
        } else if (is("status")) {
            a.status = given;
#if !WF_RELEASE9
        } else if (is("negate_return_result")) {
            // This option and the three below are switched on by their name alone. The value is
            // not looked at, so negate_return_result=false also negates.
            a.negate = true;
        } else if (is("check_only_for_assembly")) {
            a.onlyAssembly = true;
        } else if (is("check_only_for_component")) {
            a.onlyComponent = true;
        } else if (is("ignore_empty_bom")) {
            a.ignoreEmpty = true;
#endif
        }
    }
}

// Whether a type-mode target passes; false with the reason stored.
bool check_type_mode(tag_t target, const RelatedArguments& a, const char* typeText, bool primary, bool* passedOver) {
    *passedOver = false;
    tag_t wanted = 0;
    if (ZELKTYPE_find_type(typeText, "WorkspaceObject", &wanted) != 0) return false;
    // A target that cannot be refreshed is passed over and does not make the rule refuse.
    if (AOM_refresh(target, 0) != 0) {
        *passedOver = true;
        return true;
    }
    const bool structureOptions = a.ignoreEmpty || a.onlyAssembly || a.onlyComponent;
    bool assembly = false;
    bool empty = false;
    bool enquiryFailed = false;
    if (structureOptions) {
        tag_t view = 0;
        // After a failure the target is treated as having no structure, and enquiryFailed
        // remembers it: where the target is then passed over, the result is false instead of true.
        if (const int code = epm_ask_first_structure_revision(target, &view)) {
            EMH_store_error(ERROR_SEVERITY_ERROR, code);
            enquiryFailed = true;
            view = 0;
        }
        assembly = view != 0;
        if (!assembly && a.ignoreEmpty && a.onlyAssembly) {
            *passedOver = true;
            return !enquiryFailed;
        }
        // Occurrences are counted under ignoreEmpty alone; without it empty stays false, and an
        // assembly with no occurrences is examined like one that has some.
        if (assembly && a.ignoreEmpty) {
            int occurrences = 0;
            if (const int code = epm_count_structure_occurrences(view, &occurrences)) {
                EMH_store_error(ERROR_SEVERITY_ERROR, code);
                enquiryFailed = true;
                occurrences = 0;
            }
            empty = occurrences == 0;
        }
    }
    // With onlyAssembly and ignoreEmpty, a structure of 0 occurrences gives assembly = true and
    // empty = true, so the target is passed over; with 3 occurrences it is examined. With
    // onlyComponent a target is examined when it has no structure, and without either option it is
    // examined regardless.
    const bool examined = (a.onlyAssembly && assembly && !empty) || (a.onlyComponent && !assembly) ||
                          (!a.onlyAssembly && !a.onlyComponent);
    if (!examined) {
        *passedOver = true;
        return !enquiryFailed;
    }
    // An empty status becomes null, which counts() and the error routine read as "no particular
    // status asked for".
    const char* status = a.status.empty() ? nullptr : a.status.c_str();
    char wantedName[33] = "";
    (void)ZELKTYPE_ask_name(wanted, wantedName);
    bool found = false;
    (void)epm_find_related_object_of_type(target, a.relationTag, wanted, status, primary, wantedName, &found);
    // Two of the four outcomes refuse: nothing found without negation, and something found with
    // it. The decision rests on found, as the code of the search is dropped.
    if (!found && !a.negate) {
        char* id = nullptr;
        (void)WSOM_ask_object_id_string(target, &id);
        const SmFree freeId(id);
        (void)epm_store_related_object_missing(id != nullptr ? id : "", typeText, a.relation.c_str(),
                                               a.targetType.c_str(), status);
        return false;
    }
    if (found && a.negate) {
        char* id = nullptr;
        (void)WSOM_ask_object_id_string(target, &id);
        const SmFree freeId(id);
        EMH_store_error_s3(ERROR_SEVERITY_ERROR, EPM_related_object_forbidden, id != nullptr ? id : "", typeText,
                           a.relation.c_str());
        return false;
    }
    return true;
}

// Whether a change-mode target satisfies every part; false with the reason stored.
bool check_change_mode(tag_t target, const RelatedArguments& a, const Texts& parts, bool primary) {
    const char* status = a.status.empty() ? nullptr : a.status.c_str();
    // The parts are joined by "and", the names inside a part by "or": "EngChange Revision::X,Y::Z"
    // needs the type EngChange Revision to exist, a related change of type X or Y, and one of type
    // Z. The negate and structure options are not consulted in this mode.
    for (int p = 0; p < parts.count; ++p) {
        const char* part = parts.parts[p];
        if (std::strcmp(part, kChangeRevision) == 0) {
            tag_t type = 0;
            if (const int code = ZELKTYPE_find_type(part, "WorkspaceObject", &type)) {
                EMH_store_error(ERROR_SEVERITY_ERROR, code);
                return false;
            }
            continue;
        }
        // A part for which the refresh fails is skipped, so it does not refuse the target.
        if (AOM_refresh(target, 0) != 0) continue;
        Texts changeTypes;
        EPM__parse_input_string(part, ",", &changeTypes.count, &changeTypes.parts);
        bool found = false;
        (void)epm_find_related_change_of_type(target, a.relationTag, status, primary, changeTypes.count,
                                              changeTypes.parts, &found);
        if (!found) {
            char* id = nullptr;
            (void)WSOM_ask_object_id_string(target, &id);
            const SmFree freeId(id);
            (void)epm_store_related_object_missing(id != nullptr ? id : "", part, a.relation.c_str(),
                                                   a.targetType.c_str(), status);
            return false;
        }
    }
    return true;
}

}  // namespace

EPM_decision_e EPM_check_related_objects(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        RelatedArguments a;
        read_arguments(message.arguments, a);
        // The conflicts between options are tested before a.failed, so they are what gets reported
        // even when the reading stopped early.
        if (a.primaryGiven && a.secondaryGiven) {
#if WF_RELEASE9
            EMH_store_error(ERROR_SEVERITY_ERROR, EPM_rule_arguments_conflict);
#else
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_rule_arguments_conflict, "primary_type", "secondary_type");
#endif
            return EPM_nogo;
        }
        if (a.onlyAssembly && a.onlyComponent) {
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_rule_arguments_conflict, "check_only_for_assembly",
                               "check_only_for_component");
            return EPM_nogo;
        }
        if (a.ignoreEmpty && !a.onlyAssembly) {
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_rule_option_needs_another, "ignore_empty_bom",
                               "check_only_assembly");
            return EPM_nogo;
        }
        // After a failed reading this error is added to whatever the reading stored, so the more
        // specific cause can lie beneath it.
        if (a.failed || a.targetTypeTag == 0 || a.relationTag == 0) {
            EMH_store_error(ERROR_SEVERITY_ERROR, EPM_rule_argument_missing);
            return EPM_nogo;
        }

        const Failure failed(EPM__error_depth());
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM__refuse(failed);
        int n = 0;
        tag_t* targets = nullptr;
        if (collect_attachments_of_type(*task, EPM_target_attachment, a.targetTypeTag, &n, &targets) != 0) {
            SM_free(targets);
            return EPM__refuse(failed);
        }
        const SmFree freeTargets(targets);
        // Giving primary_type searches the primary side; with secondary_type, or with neither, the
        // secondary side is searched.
        const bool primary = a.primaryGiven;
        const std::string& typeText = primary ? a.primaryType : a.secondaryType;
        for (int i = 0; i < n; ++i) {
            Texts parts;
            // More than one part selects change mode, otherwise the whole text is taken as one
            // type name. The text is split again for each target, and Texts frees the parts at the
            // end of the round.
            EPM__parse_input_string(typeText.c_str(), "::", &parts.count, &parts.parts);
            if (parts.count > 1) {
                if (!check_change_mode(targets[i], a, parts, primary)) return EPM_nogo;
                continue;
            }
            bool passedOver = false;
            // The first target that fails ends the rule. passedOver does not change the decision:
            // a target passed over with true lets the loop go on like one that was examined and
            // passed.
            if (!check_type_mode(targets[i], a, typeText.c_str(), primary, &passedOver)) return EPM_nogo;
        }
        return EPM_go;
    });
}
