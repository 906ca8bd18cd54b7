// The runtime properties of the release status types: the stored dates, serial numbers
// and job, whose setters go through the status's own rules, the name, the class name and
// the text of the effectivities. The property initialiser, method maps and registration
// are the persistent-class pattern's.
//
// Each method finds its status from the property and answers 0 or the code of the
// failure; texts handed out are new persistent texts that the caller frees.

#include <cstdarg>
#include <string>

#include "epm/include/releasestatus.h"
#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#if WF_RELEASE9
#include "platform/libmessages/textserver.h"
#include "platform/libzelkcore/item.h"
#endif

namespace {

// The property methods that need a status pass their work through here: onObjectOfMessage finds
// the status the message is for and calls the work with it and a failure scope. The int that the
// work returns becomes the method's answer. Callers read their argument first and let the lambda
// capture it by reference, which holds because the work has run by the time this call returns.
template <class Work>
int on_status(const METHOD_message_s* message, Work&& work) {
    return ReleaseStatus::onObjectOfMessage(message, work);
}

// A setter's answer: 0, or the code it left on the stack.
int set_result(const status_t& result, const EPMFailureScope& scope) { return scope.resultCode(result); }

// ---- stored rows ----

// The stored date behind the property.
int ask_stored_date(METHOD_message_s* message, va_list args) {
    tag_t property = 0;
    // Besides the output pointer this call fetches the property's tag, because the value is read
    // from the property itself and not through the status. That is why one function can serve
    // start_date, end_date and date_released.
    date_s* value = EPM__prop_output<date_s>(args, &property);
    return on_status(message,
                     [&](ReleaseStatus&, const EPMFailureScope&) { return PROP_get_value_date(property, value); });
}

// The date is handed to the one-argument overload of startDate, so the status decides whether to
// accept it, and set_result turns its status_t into the int that a property method answers. The
// setters for the end date, the serial numbers and the job take the same path.
int set_start_date(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return set_result(status.startDate(Date(date)), scope);
    });
}

int set_end_date(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return set_result(status.endDate(Date(date)), scope);
    });
}

// The overload without an argument reads and the one with a number writes, so getter and setter
// differ just in the argument list. The value is written inside the work, once there is a status
// to ask.
int ask_start_serial_number(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope&) {
        *value = status.startSerialNumber();
        return 0;
    });
}

int set_start_serial_number(METHOD_message_s* message, va_list args) {
    const int number = EPM__prop_input<int>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return set_result(status.startSerialNumber(number), scope);
    });
}

int ask_end_serial_number(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope&) {
        *value = status.endSerialNumber();
        return 0;
    });
}

int set_end_serial_number(METHOD_message_s* message, va_list args) {
    const int number = EPM__prop_input<int>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return set_result(status.endSerialNumber(number), scope);
    });
}

int ask_authorization(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope&) {
        *value = status.jobTag();
        return 0;
    });
}

// The tag goes to the status as it came, 0 included; what counts as an acceptable job is decided
// in jobTag and not here.
int set_authorization(METHOD_message_s* message, va_list args) {
    const tag_t job = EPM__prop_input<tag_t>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return set_result(status.jobTag(job), scope);
    });
}

// The release date is stamped by the status's first application and by nothing else:
// the property answers no set message, as a property without one does.
int refuse_date_released(METHOD_message_s* /*message*/, va_list /*args*/) {
    // ERROR_store both puts the code on the error stack and returns it, so this one call reports
    // the refusal and answers the message. The status is not looked up at all.
    return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoPropertyMethod, "date_released");
}

// ---- runtime rows ----

int ask_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return EPM__prop_hand_out_text(status.name(), value, scope);
    });
}

int set_name(METHOD_message_s* message, va_list args) {
    const char* text = EPM__prop_input<const char*>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        // This overload of name answers with a pointer instead of a status_t, so null is the sign
        // of failure and the code has to come from the scope rather than through set_result.
        return status.name(text) != nullptr ? 0 : scope.failureCode();
    });
}

int ask_object_type(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        return EPM__prop_hand_out_text(status.className(), value, scope);
    });
}

#if WF_RELEASE9
// The texts around an end item, read once per process.
struct EndItemTexts {
    String open;
    String close;
    String none;
};

const EndItemTexts& end_item_texts() {
    // The language runs this initialiser once, even when several threads arrive together. The
    // lookups' results are ignored, so a text that cannot be read does not fail the property, and
    // it is not asked for again in this process.
    static const EndItemTexts texts = [] {
        EndItemTexts t;
        (void)TextServer::zelkText("k_bomeff_end_item_open", t.open, false);
        (void)TextServer::zelkText("k_bomeff_end_item_close", t.close, false);
        (void)TextServer::zelkText("k_cfg_no_enditem", t.none, false);
        return t;
    }();
    return texts;
}

// "<range> <open><end item id, or none><close>".
status_t effectivity_text(tag_t effectivity, std::string& text) {
    char* range = nullptr;
    if (WSOM_eff_ask_range(effectivity, &range) != 0) return status_t::NOT_OK;
    text = range != nullptr ? range : "";
    // The range has to be copied into text before it is freed. A null range counts as an empty
    // text and not as a failure.
    SM_free(range);
    POMObject* object = nullptr;
    if (!Tag(effectivity).object(Effectivity::pomClassName(), &object).ok()) return status_t::NOT_OK;
    // The cast gives null for an object of another class as well as for a null object, so the one
    // test below covers both before askEndItem is called.
    const auto* loaded = dynamic_cast<const Effectivity*>(object);
    tag_t endItem = 0;
    if (loaded == nullptr || !loaded->askEndItem(&endItem).ok()) return status_t::NOT_OK;
    const EndItemTexts& texts = end_item_texts();
    // With the range "1-10", the surrounding texts "(" and ")" and the end item id "A100", the
    // result is "1-10 (A100)". Without an end item the text for none takes the place of the id.
    text += " ";
    text += texts.open.c_str();
    if (endItem != 0) {
        // Room for the longest id and its terminating zero.
        char id[ITEM_id_size_c + 1] = "";
        if (ITEM_ask_id(endItem, id) != 0) return status_t::NOT_OK;
        text += id;
    } else {
        text += texts.none.c_str();
    }
    text += texts.close.c_str();
    return status_t::OK;
}
#else
// In this build the effectivity describes itself through toString, with no separate steps for the
// range and the end item. The caller's text is assigned only after everything went well.
status_t effectivity_text(tag_t effectivity, std::string& text) {
    POMObject* object = nullptr;
    if (!Tag(effectivity).object(Effectivity::pomClassName(), &object).ok()) return status_t::NOT_OK;
    const auto* loaded = dynamic_cast<const Effectivity*>(object);
    String described;
    if (loaded == nullptr || !loaded->toString(described).ok()) return status_t::NOT_OK;
    text = described.c_str();
    return status_t::OK;
}
#endif

// The texts of the status's effectivities, one blank between them; null after a failure.
int ask_effectivity_text(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_status(message, [&](ReleaseStatus& status, const EPMFailureScope& scope) {
        *value = nullptr;
        int n = 0;
        tag_t* effectivities = nullptr;
        // This failure returns the call's own code at once; value is already null by then. A
        // status without effectivities is no failure: n is 0, the loop is skipped and the empty
        // text is handed out.
        if (const int code = WSOM_status_ask_effectivities(status.tag(), &n, &effectivities)) return code;
        std::string joined;
        status_t described = status_t::OK;
        // The loop stops at the first effectivity that cannot be described. The blank goes in
        // front of each text but the first, so "A", "B" and "C" become "A B C" with none at the
        // end.
        for (int i = 0; described.ok() && i < n; ++i) {
            std::string text;
            described = effectivity_text(effectivities[i], text);
            if (i > 0) joined += " ";
            joined += text;
        }
        // Freed before the result is tested, so that the failure path gives the array back too. A
        // partly joined text is then dropped and value stays null.
        SM_free(effectivities);
        if (!described.ok()) return scope.failureCode();
        return EPM__prop_hand_out_text(joined.c_str(), value, scope);
    });
}

// ---- tables ----

constexpr PROPUTILS_method_s kStartDateMethods[] = {
    {"PROP_ask_value_date", &ask_stored_date, nullptr}, {"PROP_set_value_date", &set_start_date, nullptr}, {}};
// Each method table ends with an empty row, because a property row holds a pointer to the table
// and no length. The message names must fit the value type of the property: date here, int, tag or
// string in the tables below.
constexpr PROPUTILS_method_s kEndDateMethods[] = {
    {"PROP_ask_value_date", &ask_stored_date, nullptr}, {"PROP_set_value_date", &set_end_date, nullptr}, {}};
constexpr PROPUTILS_method_s kStartSerialMethods[] = {{"PROP_ask_value_int", &ask_start_serial_number, nullptr},
                                                      {"PROP_set_value_int", &set_start_serial_number, nullptr},
                                                      {}};
constexpr PROPUTILS_method_s kEndSerialMethods[] = {{"PROP_ask_value_int", &ask_end_serial_number, nullptr},
                                                    {"PROP_set_value_int", &set_end_serial_number, nullptr},
                                                    {}};
constexpr PROPUTILS_method_s kAuthorizationMethods[] = {
    {"PROP_ask_value_tag", &ask_authorization, nullptr}, {"PROP_set_value_tag", &set_authorization, nullptr}, {}};
// The set row is there so that a set message ends in the refusal and never reaches the status.
constexpr PROPUTILS_method_s kDateReleasedMethods[] = {{"PROP_ask_value_date", &ask_stored_date, nullptr},
                                                       {"PROP_set_value_date", &refuse_date_released, nullptr},
                                                       {}};
// Both object_name and object_string point to this table, so setting either of them renames the
// status.
constexpr PROPUTILS_method_s kNameMethods[] = {
    {"PROP_ask_value_string", &ask_name, nullptr}, {"PROP_set_value_string", &set_name, nullptr}, {}};
constexpr PROPUTILS_method_s kObjectTypeMethods[] = {{"PROP_ask_value_string", &ask_object_type, nullptr}, {}};
constexpr PROPUTILS_method_s kEffectivityTextMethods[] = {{"PROP_ask_value_string", &ask_effectivity_text, nullptr},
                                                          {}};

}  // namespace

// {name, methods, kind, value type, maximum}. Kind 0 rows stand for stored attributes and
// take their type and limits from them.
const PROPUTILS_prop_row_s ReleaseStatus::kPropertyRows[10] = {
    {"start_date", kStartDateMethods, 0, 0, 0},
    {"end_date", kEndDateMethods, 0, 0, 0},
    {"start_serial_number", kStartSerialMethods, 0, 0, 0},
    {"end_serial_number", kEndSerialMethods, 0, 0, 0},
    {"authorization", kAuthorizationMethods, 0, 0, 0},
    {"date_released", kDateReleasedMethods, 0, 0, 0},
    {"object_name", kNameMethods, 4, 8, 32},
    {"object_string", kNameMethods, 4, 8, 32},
    {"object_type", kObjectTypeMethods, 5, 8, 32},
    {"effectivity_text", kEffectivityTextMethods, 5, 8, 256},
};

#if !WF_RELEASE9
// The same functions as in the tables above, keyed by message and property name, for the stored
// attributes alone; the four text properties are not listed. A changed method of a stored row must
// be changed here as well. date_released has just its ask entry, and the array size must follow
// the number of entries.
const EPMPropMethodEntry ReleaseStatus::kPropMethodEntries[11] = {
    {"PROP_ask_value_date", "start_date", &ask_stored_date},
    {"PROP_set_value_date", "start_date", &set_start_date},
    {"PROP_ask_value_date", "end_date", &ask_stored_date},
    {"PROP_set_value_date", "end_date", &set_end_date},
    {"PROP_ask_value_int", "start_serial_number", &ask_start_serial_number},
    {"PROP_set_value_int", "start_serial_number", &set_start_serial_number},
    {"PROP_ask_value_int", "end_serial_number", &ask_end_serial_number},
    {"PROP_set_value_int", "end_serial_number", &set_end_serial_number},
    {"PROP_ask_value_tag", "authorization", &ask_authorization},
    {"PROP_set_value_tag", "authorization", &set_authorization},
    {"PROP_ask_value_date", "date_released", &ask_stored_date},
};
#endif
