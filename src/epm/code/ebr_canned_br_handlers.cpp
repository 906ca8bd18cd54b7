// The built-in rule handlers and the checks they share with the task layer. Here: the
// object-property check ("EPM-check-object-properties"), which a perform-signoff step also
// asks before an approving decision is recorded, and the one-property test that the form
// checks of the list-driven rules use as well.

#include "epm/include/epm_handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsheets/form.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/zelk_text.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::SmFree;

constexpr int kNoSuchProperty = 38015;
constexpr int kDouble = 3;
constexpr int kFloat = 4;
constexpr int kLogical = 6;

struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

struct SplitList {
    int n = 0;
    char** parts = nullptr;
    ~SplitList() {
        for (int i = 0; i < n; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
};

// The display value of a property; "" when it has none.
int display_value(tag_t property, std::string& text) {
    SmText value;
    const int code = PROP_UIF_ask_value(property, &value.text);
    text = value.text != nullptr ? value.text : "";
    return code;
}

#if !WF_RELEASE9
// The letter a logical's expected word stands for: 'Y', 'N', or 0 for any other word.
char logical_letter(const char* expected) {
    static const char* const yes[] = {"YES", "TRUE", "Y", "1"};
    static const char* const no[] = {"NO", "FALSE", "N", "0"};
    for (const char* word : yes)
        if (strcasecmp(expected, word) == 0) return 'Y';
    for (const char* word : no)
        if (strcasecmp(expected, word) == 0) return 'N';
    return 0;
}
#endif

// Appends one failing property's display name to the report, a newline before every
// entry but the first.
void append_to_report(char** report, const char* property) {
    char* shown = ZELK_text(property);
    const char* name = shown != nullptr ? shown : property;
    const std::size_t had = *report != nullptr ? std::strlen(*report) : 0;
    const std::size_t need = had + (had > 0 ? 1 : 0) + std::strlen(name) + 1;
    auto* grown = static_cast<char*>(*report == nullptr ? SM_alloc(need) : SM_realloc(*report, need));
    if (grown != nullptr) {
        if (had == 0) grown[0] = '\0';
        if (had > 0) std::strcat(grown, "\n");
        std::strcat(grown, name);
        *report = grown;
    }
    SM_free(shown);
}

}  // namespace

int check_required_props(tag_t object, bool is_form, const char* property, const char* expected, bool* ok) {
    *ok = true;
    tag_t prop = 0;
    const int depth = EPM__error_depth();
    int code = PROP_ask_property_by_name(object, property, &prop);
    if (code == kNoSuchProperty && is_form && EPM__drop_expected_alone(depth, kNoSuchProperty)) {
        // A form keeps most of its values on its stored instance.
        tag_t instance = 0;
        code = FORM_ask_pom_instance(object, &instance);
        if (code == 0) code = PROP_ask_property_by_name(instance, property, &prop);
    }
    if (code != 0 || prop == 0) return code;
    int type = 0;
    if ((code = PROP_ask_value_type(prop, &type)) != 0) return code;

    // A value that cannot be read is the check's failure with the read's code, never a
    // value that is missing or differs.
    std::string shown;
    if (expected == nullptr || expected[0] == '\0') {
        if (type == kLogical) return 0;
        if ((code = display_value(prop, shown)) != 0) return code;
        if (shown.empty()) *ok = false;
        return 0;
    }
    if (type == kDouble || type == kFloat) {
        double value = 0;
        if ((code = PROP_ask_value_double(prop, &value)) != 0) return code;
        // The expected text is read at full precision: a float property compares at its
        // own precision, so "0.1" matches a stored 0.1 of either kind.
        const double wanted = std::strtod(expected, nullptr);
        *ok = type == kDouble ? wanted == value : static_cast<float>(wanted) == static_cast<float>(value);
        return 0;
    }
    if (type == kLogical) {
        if ((code = display_value(prop, shown)) != 0) return code;
#if WF_RELEASE9
        if (strcasecmp(expected, shown.c_str()) != 0) *ok = false;
#else
        const char letter = logical_letter(expected);
        std::printf("The value of value is is %s: ", shown.c_str());
        std::fflush(stdout);
        const char wanted[2] = {letter, '\0'};
        if (letter != 0 && strcasecmp(wanted, shown.c_str()) != 0) *ok = false;
#endif
        return 0;
    }
    if ((code = display_value(prop, shown)) != 0) return code;
    if (shown.empty() || shown != expected) *ok = false;
    return 0;
}

int check_object_props(tag_t object, bool is_form, const char* props, const char* values, char** report, bool* ok) {
    if (AOM_refresh(object, 0) != 0) return ERROR_store_ask_last_ifail();
    SplitList names;
    SplitList expected;
    EPM__parse_input_string(props, ",", &names.n, &names.parts);
    if (values != nullptr) EPM__parse_input_string(values, ",", &expected.n, &expected.parts);
    int code = 0;
    bool anyFailed = false;
    for (int i = 0; i < names.n; ++i) {
        *ok = true;
        code = check_required_props(object, is_form, names.parts[i], i < expected.n ? expected.parts[i] : nullptr, ok);
        if (code != 0) break;
        if (!*ok) {
            anyFailed = true;
            append_to_report(report, names.parts[i]);
        }
    }
    if (anyFailed) *ok = false;
    return code;
}

int EPM__check_object_properties(ZELK_argument_list_s* arguments, tag_t task) {
    int code = 0;
    int decision = EPM_go;
    int selection = EPM_target_attachment;
    tag_t type = 0;
    std::string typeText;
    std::string props;
    std::string values;
    bool haveType = false;
    bool haveProps = false;
    bool isForm = false;
    for (const char* text = EPM__next_argument(arguments); text != nullptr; text = EPM__next_argument(arguments)) {
        if (text[0] == '\0') continue;
        SmText name;
        SmText value;
        code = ITK_ask_argument_named_value(text, &name.text, &value.text);
        if (name.text == nullptr) continue;
        const char* v = value.text != nullptr ? value.text : "";
        if (strcasecmp(name.text, "props") == 0) {
            if (v[0] != '\0') {
                props = v;
                haveProps = true;
            } else {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_value_invalid, "props");
                code = EPM_rule_argument_value_invalid;
            }
            continue;
        }
        if (v[0] == '\0') continue;
        if (strcasecmp(name.text, "type") == 0) {
            // A type the store fails to look up is the rule's failure, never an unknown
            // type or one that is no form.
            type = 0;
            if (const int found = ZELKTYPE_find_type(v, "WorkspaceObject", &type)) {
                code = found;
                break;
            }
            if (type == 0) {
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_value_invalid, "type");
                code = EPM_rule_argument_value_invalid;
                break;
            }
            typeText = v;
            haveType = true;
            char className[33] = "";
            if (const int asked = ZELKTYPE_ask_class_name(type, className)) {
                code = asked;
                break;
            }
            isForm = std::strcmp(className, "Form") == 0;
        } else if (strcasecmp(name.text, "att_type") == 0 || strcasecmp(name.text, "attachtype") == 0) {
            if (strcasecmp(v, "REFERENCE") == 0) selection = EPM_reference_attachment;
            else if (strcasecmp(v, "TARGET") == 0) selection = EPM_target_attachment;
            else if (strcasecmp(v, "BOTH") == 0) selection = 0;
        } else if (strcasecmp(name.text, "values") == 0) {
            values = v;
        }
    }
    if (code == 0 && haveProps && haveType) {
        EPMTask* loaded = EPMTask::loadTask(task);
        int n = 0;
        tag_t* objects = nullptr;
        if (loaded == nullptr) code = ERROR_store_ask_last_ifail();
        else code = collect_attachments_of_type(*loaded, selection, type, &n, &objects);
        const SmFree freeObjects(objects);
        for (int i = 0; i < n && code == 0; ++i) {
            SmText report;
            bool ok = false;
            code = check_object_props(objects[i], isForm, props.c_str(), values.empty() ? nullptr : values.c_str(),
                                      &report.text, &ok);
            // A property that could not be read ends the check with the read's code: the
            // report so far tells nothing of the object.
            if (code != 0 || ok) continue;
            SmText id;
            if ((code = WSOM_ask_object_id_string(objects[i], &id.text)) != 0) break;
            EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_required_property_missing,
                               id.text != nullptr ? id.text : typeText.c_str(),
                               report.text != nullptr ? report.text : "");
            decision = EPM_nogo;
            break;
        }
    } else if (code == 0) {
        EMH_store_error(ERROR_SEVERITY_ERROR, EPM_rule_argument_missing);
        decision = EPM_nogo;
    }
    if (code != 0) decision = EPM_nogo;
    return decision;
}

EPM_decision_e EPM_check_object_properties(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        if (message.proposed_action >= 100 && message.proposed_action != EPM_approve_action) return EPM_go;
        return static_cast<EPM_decision_e>(EPM__check_object_properties(message.arguments, message.task));
    });
}
