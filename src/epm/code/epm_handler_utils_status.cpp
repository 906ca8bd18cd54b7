// Two lookups the rule handlers share: whether an object carries one of a list of release
// statuses, and the named references of a dataset, all or those of one reference type.

#include "epm/include/epm_handler_utils.h"

#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/ae.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelkcore/aom.h"

namespace {

constexpr const char* kUnit = "epm_handler_utils";

// The switch decides once. EPMTraceSwitch::on() looks its name up only while its value is negative
// and then keeps the answer, so setting ZELK_HANDLERS_DEBUG later has no effect on a switch
// already decided.
EPMTraceSwitch g_status_trace{"EPM__obj_find_status", kUnit};

// The comparison is exact and case-sensitive: "all" and "ALL" are both listed by the caller, while
// "All" matches neither.
bool is_one_of(const char* text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (std::strcmp(text, word) == 0) return true;
    }
    return false;
}

}  // namespace

// What a listed word means depends on whether the object holds a status. With "Released,any" and
// an object holding only "Draft", "Released" fails and "any" then sets match to 1. On an object
// without status the same list gives 0, since there only the null and none words count.
int EPM__obj_find_status(tag_t object, const char* statuses, int* match) {
    EPMTrace trace(g_status_trace, "EPM__obj_find_status");
    const EPMListParts names(statuses, ",");
    trace.detail("Supplied status count = [%d]\n", names.count);
    int n = 0;
    tag_t* held = nullptr;
    // The list is read before match is first written, so a failure here leaves match as the caller
    // set it.
    if (const int code = EPM_TRACE_CALL(trace, AOM_ask_value_tags(object, "release_status_list", &n, &held)))
        return EPM__store_step_failure(code);
    const epm_itk::SmFree freeHeld(held);
    trace.detail("release_status_list contains [%d] statuses\n", n);
    *match = 0;
    if (n > 0) {
        for (int i = 0; i < names.count && *match == 0; ++i) {
            const char* wanted = names.parts[i];
            if (is_one_of(wanted, {"*", "all", "ALL", "any", "ANY"})) {
                *match = 1;
                break;
            }
            for (int s = 0; s < n && *match == 0; ++s) {
                char* name = nullptr;
                // A failure in mid-search returns with match still 0, because both loops stop at
                // the first hit. The caller must therefore look at the return code before taking 0
                // as "no match".
                if (const int code = EPM_TRACE_CALL(trace, AOM_ask_name(held[s], &name)))
                    return EPM__store_step_failure(code);
                trace.detail("Status Name = [%s]\n", name);
                *match = std::strcmp(name, wanted) == 0 ? 1 : 0;
                trace.detail("[%s] = [%s] = [%d]\n", wanted, name, *match);
                SM_free(name);
            }
            trace.detail("Final status match for arg status [%s] = [%d]\n", wanted, *match);
        }
        trace.detail("Final status match = [%d]\n", *match);
        return 0;
    }
    for (int i = 0; i < names.count; ++i) {
        if (is_one_of(names.parts[i], {"null", "NULL", "none", "NONE"})) {
            *match = 1;
            break;
        }
    }
    trace.detail("NULL status match = [%d]\n", *match);
    return 0;
}

#if !WF_RELEASE9

namespace {

EPMTraceSwitch g_refs_trace{"EPM__get_dataset_refs", kUnit};

}  // namespace

// A null reference type means the same as "*", every named reference. Both outputs are reset
// before any call and so must not be null.
int EPM__get_dataset_refs(tag_t dataset, const char* referenceType, int* count, tag_t** objects) {
    EPMTrace trace(g_refs_trace, "EPM__get_dataset_refs");
    *count = 0;
    *objects = nullptr;
    const std::string wanted = referenceType != nullptr ? referenceType : "*";
    if (wanted == "*") {
        if (const int code = EPM_TRACE_CALL(trace, AE_ask_dataset_named_refs(dataset, count, objects))) return code;
    } else {
        tag_t type = 0;
        (void)EPM_TRACE_CALL(trace, AE_ask_dataset_datasettype(dataset, &type));
        // The name is asked as it is, whatever its length: a name longer than any
        // reference name a type can hold simply names none of them.
        int n = 0;
        char** templates = nullptr;
        char** formats = nullptr;
        // Only the number found matters here. The templates and formats come along with it and are
        // freed at once.
        if (const int code =
                EPM_TRACE_CALL(trace, AE_ask_datasettype_file_refs(type, wanted.c_str(), &n, &templates, &formats)))
            return EPM__store_step_failure(code);
        SM_free(templates);
        SM_free(formats);
        // A reference the dataset type does not define is an error, whereas a defined one without
        // objects is not. The trace is left by hand to show the reason, and leave() acts just
        // once, so a later leave prints nothing more.
        if (n == 0) {
            trace.leave("Invalid dataset type ref");
            return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_reference_type_not_defined, wanted.c_str());
        }
        if (const int code = EPM_TRACE_CALL(trace, AE_ask_all_dataset_named_refs(dataset, wanted.c_str(), count, objects)))
            return code;
    }
    trace.detail("Found [%d] refs of type [%s]\n", *count, wanted.c_str());
    return 0;
}

#endif
