/*
 * Reads and writes object properties through property tags and turns their values into display
 * text. A tag comes from PROP_ask_property_by_name and leads back to a handle that joins object,
 * type and descriptor. Typed reads and writes go through send, which prefers a method registered
 * for the type and otherwise uses the stored attribute through a typed holder. Display text is
 * built on the same reads, so a method's answer shows there too. Showing a tag value calls
 * object_name, which in turn reads a name property of the object behind the tag.
 */
#include "platform/libattrdesc/prop.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libmodeler/method_registry.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;
using platform::props::PropertyHandle;

namespace {

int stored(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

using platform::code_of;
using platform::last_code;

// The code a method returned, on the stack as every failure of this service is.
int method_code(int rc) {
    // Only the last stored code is compared, so a method that stored its own code and then a
    // different one gets its code stored again, on top, where last_code() looks.
    if (rc != 0 && ERROR_store_ask_last_ifail() != rc) ERROR_store(ERROR_SEVERITY_ERROR, rc);
    return rc;
}

// Null for a tag that is no property. PROP_ask_object relies on this to tell property tags from
// object tags.
PropertyHandle* handle(tag_t property) { return platform::props::handle_of(property); }

// Makes the same lookup as send, so it tells beforehand whether a method or the stored attribute
// will answer.
bool has_method(PropertyHandle* h, const char* message) {
    return platform::props::find_method(h->type(), h->descriptor()->name(), message) != nullptr;
}

// Sends the message to the method of the object's type, or lets the stored attribute
// answer when the property has one.
template <typename Stored, typename... Args>
int send(tag_t property, const char* message, Stored storedAnswer, Args... args) {
    // The order of choice is method, stored attribute, error. For PROP_ask_value_int, a registered
    // method is called even if an attribute exists; without a method read_scalar answers; with
    // neither the result is kNoPropertyMethod. The null checks on outputs sit in the stored
    // answers, so a method receives the arguments just as the caller gave them.
    PropertyHandle* h = handle(property);
    if (!h) return stored(codes::kNotAProperty);
    if (METHOD_function_t fn = platform::props::find_method(h->type(), h->descriptor()->name(), message)) {
        // The message carries its own name, so a function registered under several messages can
        // tell them apart.
        METHOD_message_s msg{h->object(), property, message};
        return method_code(platform::methods::invoke(fn, &msg, property, args...));
    }
    if (h->descriptor()->attribute()) return storedAnswer(h, args...);
    return stored(codes::kNoPropertyMethod);
}

// The holder of the stored attribute behind the property, of the form the message needs.
template <typename H>
int holder_of(PropertyHandle* h, H** out) {
    // The descriptor must have an attribute, which callers check first, because it is dereferenced
    // here. The cast is the type check: asking for a POMInteger holder on a string attribute gives
    // null and so kPropertyValueMismatch.
    POMObject* o = nullptr;
    if (!Tag(h->object()).object(&o).ok()) return last_code();
    *out = dynamic_cast<H*>(o->holderFor(h->descriptor()->attribute()->pomId()));
    return *out ? 0 : stored(codes::kPropertyValueMismatch);
}

// Reads a scalar into the caller's place only when the read succeeded.
template <typename H, typename T>
int read_scalar(PropertyHandle* h, T* out) {
    if (!out) return stored(codes::kBadArgument);
    H* holder = nullptr;
    if (int rc = holder_of(h, &holder)) return rc;
    T value{};
    if (!holder->getValue(&value).ok()) return last_code();
    *out = value;
    return 0;
}

template <typename H, typename T>
int write_scalar(PropertyHandle* h, T value) {
    H* holder = nullptr;
    if (int rc = holder_of(h, &holder)) return rc;
    return code_of(holder->assign(value));
}

template <typename H, typename T>
int read_list(PropertyHandle* h, int* n, T** values) {
    if (!n || !values) return stored(codes::kBadArgument);
    H* holder = nullptr;
    if (int rc = holder_of(h, &holder)) return rc;
    // The count and the array are kept in locals and handed over together, so a failed read cannot
    // leave the caller with a new count beside an old array.
    int count = 0;
    T* array = nullptr;
    if (!holder->getValues(&count, &array).ok()) return last_code();
    *n = count;
    *values = array;
    return 0;
}

template <typename H, typename T>
int write_list(PropertyHandle* h, int n, const T* values) {
    // A count of 0 with a null array is accepted and reaches reset as an empty list, while a count
    // of 3 with a null array is refused.
    if (n < 0 || (n > 0 && !values)) return stored(codes::kBadArgument);
    H* holder = nullptr;
    if (int rc = holder_of(h, &holder)) return rc;
    return code_of(holder->reset(n, values));
}

// The ellipsis lets it stand as the stored answer for any message, whatever pointers that message
// carries.
int no_stored_form(PropertyHandle*, ...) { return stored(codes::kPropertyValueMismatch); }

// ---- display texts ----

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator goes before every part but the first: {"a", "b", "c"} gives "a,b,c", and an
    // empty list gives an empty text. Commas inside a part are not escaped, so the result is for
    // display and cannot be split back reliably.
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "," : "") + parts[i];
    return text;
}

int display_text(tag_t property, PropertyHandle* h, std::string& text);

int object_display(tag_t object, std::string& text) {
    text.clear();
    // An empty reference is shown as empty text and does not reach object_name, which would look
    // for the type of object 0.
    if (object == 0) return 0;
    return code_of(platform::props::object_name(object, text));
}

int strings_display(tag_t property, PropertyHandle* h, std::string& text) {
    int n = 0;
    char** values = nullptr;
    // Asked with the very message that PROP_ask_value_strings sends, because the answer decides
    // how the array is freed below. Should the two differ, the single texts would either leak or
    // be freed from inside a packed block.
    bool methodMade = has_method(h, "PROP_ask_value_strings");
    if (int rc = PROP_ask_value_strings(property, &n, &values)) return rc;
    std::vector<std::string> parts;
    for (int i = 0; i < n; ++i) parts.emplace_back(values[i] ? values[i] : "");
    // A method makes each text a block of its own; the stored form is one packed block.
    if (methodMade)
        for (int i = 0; i < n; ++i) SM_free(values[i]);
    SM_free(values);
    text = joined(parts);
    return 0;
}

int tags_display(tag_t property, std::string& text) {
    int n = 0;
    tag_t* tags = nullptr;
    if (int rc = PROP_ask_value_tags(property, &n, &tags)) return rc;
    std::vector<std::string> parts(static_cast<size_t>(n));
    int rc = 0;
    // Stops at the first object whose name cannot be read, and the array is freed either way. A 0
    // among the tags keeps its place as an empty part, so objects named A and C with a 0 between
    // them give "A,,C".
    for (int i = 0; i < n && rc == 0; ++i) rc = object_display(tags[i], parts[static_cast<size_t>(i)]);
    SM_free(tags);
    if (rc == 0) text = joined(parts);
    return rc;
}

int display_text(tag_t property, PropertyHandle* h, std::string& text) {
    const PropertyDescriptor* d = h->descriptor();
    text.clear();
    // The value type picks the read, and the read may still fail, for instance when a runtime
    // property has no method. The text was cleared above, so a failed scalar read leaves it empty.
    // Texts obtained from a read belong to this function, which frees them once copied.
    switch (d->valueType()) {
    case PROP_string: {
        if (d->isList()) return strings_display(property, h, text);
        char* value = nullptr;
        if (int rc = PROP_ask_value_string(property, &value)) return rc;
        text = value ? value : "";
        SM_free(value);
        return 0;
    }
    case PROP_int: {
        int value = 0;
        if (int rc = PROP_ask_value_int(property, &value)) return rc;
        text = std::to_string(value);
        return 0;
    }
    case PROP_double:
    case PROP_float: {
        double value = 0;
        if (int rc = PROP_ask_value_double(property, &value)) return rc;
        char buffer[64];
        // The %g format keeps six significant digits and drops trailing zeros: 2.50 gives "2.5"
        // and 1234567 gives "1.23457e+06". Its output is far shorter than the buffer.
        std::snprintf(buffer, sizeof buffer, "%g", value);
        text = buffer;
        return 0;
    }
    case PROP_logical: {
        bool value = false;
        if (int rc = PROP_ask_value_logical(property, &value)) return rc;
        text = value ? "Y" : "N";
        return 0;
    }
    case PROP_date: {
        date_s value{};
        if (int rc = PROP_ask_value_date(property, &value)) return rc;
        text = Date(value).asString();
        return 0;
    }
    case PROP_tag: {
        if (d->isList()) return tags_display(property, text);
        tag_t value = 0;
        if (int rc = PROP_ask_value_tag(property, &value)) return rc;
        return object_display(value, text);
    }
    default: return stored(codes::kPropertyValueMismatch);
    }
}

}  // namespace

// ---- finding properties and objects ----

int PROP_ask_property_by_name(tag_t object, const char* name, tag_t* property) {
    if (!name || !property) return stored(codes::kBadArgument);
    *property = 0;
    tag_t type = 0;
    if (!platform::types::of_object(object, &type).ok()) return last_code();
    // The type must be initialised before the search, or a type at its first use could seem to
    // lack the property.
    if (!platform::props::ensure_initialized(type).ok()) return last_code();
    PropertyDescriptor* d = platform::props::find_descriptor(type, name);
    // The name is stored along with the code. object_name depends on getting exactly this code
    // when it tries one attribute name after another.
    if (!d) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoSuchProperty, name);
    *property = platform::props::handle_for(object, type, d);
    return 0;
}

int PROP_ask_object(tag_t tag, EIMObject** object) {
    if (!object) return stored(codes::kBadArgument);
    // A property tag is swapped for its owner first, so the steps below deal with object tags
    // alone.
    if (PropertyHandle* h = handle(tag)) tag = h->object();
    if (tag == 0) {
        *object = nullptr;
        return 0;
    }
    // In-memory objects are tried before the store, so their tags are not looked up as persistent
    // ones.
    if (EIMObject* e = EIM_transient_object(tag)) {
        *object = e;
        return 0;
    }
    POMObject* o = nullptr;
    if (!Tag(tag).object(&o).ok()) return last_code();
    *object = o;
    return 0;
}

int PROP_ask_owning_object(tag_t property, tag_t* object) {
    if (!object) return stored(codes::kBadArgument);
    PropertyHandle* h = handle(property);
    if (!h) return stored(codes::kNotAProperty);
    *object = h->object();
    return 0;
}

int PROP_ask_value_type(tag_t property, int* valueType) {
    if (!valueType) return stored(codes::kBadArgument);
    PropertyDescriptor* d = nullptr;
    if (!PropertyDescriptor::askPropertyDescriptor(property, &d).ok()) return last_code();
    *valueType = d->valueType();
    return 0;
}

// ---- reads ----

int PROP_ask_value_string(tag_t property, char** value) {
    return send(property, "PROP_ask_value_string", read_scalar<POMString, char*>, value);
}

int PROP_ask_value_strings(tag_t property, int* n, char*** values) {
    return send(property, "PROP_ask_value_strings", read_list<POMStringList, char*>, n, values);
}

int PROP_ask_value_int(tag_t property, int* value) {
    return send(property, "PROP_ask_value_int", read_scalar<POMInteger, int>, value);
}

int PROP_ask_value_logical(tag_t property, bool* value) {
    return send(property, "PROP_ask_value_logical", read_scalar<POMLogical, bool>, value);
}

int PROP_ask_value_logicals(tag_t property, int* n, bool** values) {
    // The store keeps no lists of logicals: only a method answers.
    return send(property, "PROP_ask_value_logicals", no_stored_form, n, values);
}

int PROP_ask_value_tag(tag_t property, tag_t* value) {
    return send(property, "PROP_ask_value_tag", read_scalar<POMTag, tag_t>, value);
}

int PROP_ask_value_tags(tag_t property, int* n, tag_t** values) {
    return send(property, "PROP_ask_value_tags", read_list<POMTagList, tag_t>, n, values);
}

int PROP_ask_value_date(tag_t property, date_s* value) {
    return send(property, "PROP_ask_value_date", read_scalar<POMDate, date_s>, value);
}

int PROP_ask_value_double(tag_t property, double* value) {
    // The stored answer for a double goes through an integer holder: a stored 7 is handed out as
    // 7.0, and a holder of another kind gives kPropertyValueMismatch.
    auto fromInteger = [](PropertyHandle* h, double* out) {
        int number = 0;
        if (int rc = read_scalar<POMInteger, int>(h, &number)) return rc;
        // The caller's pointer needs its own check, as read_scalar was given the address of the
        // local number. It comes after the read, so a mismatch is reported ahead of a bad
        // argument.
        if (!out) return stored(codes::kBadArgument);
        *out = number;
        return 0;
    };
    return send(property, "PROP_ask_value_double", fromInteger, value);
}

int PROP_get_value_date(tag_t property, date_s* value) {
    // Goes round send on purpose: a date method that called PROP_ask_value_date on its own
    // property would be sent back to itself without end. The attribute test that send would have
    // made is therefore repeated below, since holder_of needs it.
    PropertyHandle* h = handle(property);
    if (!h) return stored(codes::kNotAProperty);
    if (!h->descriptor()->attribute()) return stored(codes::kPropertyValueMismatch);
    return read_scalar<POMDate, date_s>(h, value);
}

// ---- writes ----

int PROP_set_value_string(tag_t property, const char* value) {
    return send(property, "PROP_set_value_string", write_scalar<POMString, const char*>, value);
}

int PROP_set_value_strings(tag_t property, int n, const char* const* values) {
    auto writeTexts = [](PropertyHandle* h, int count, const char* const* texts) {
        return write_list<POMStringList, const char*>(h, count, texts);
    };
    return send(property, "PROP_set_value_strings", writeTexts, n, values);
}

int PROP_set_value_int(tag_t property, int value) {
    return send(property, "PROP_set_value_int", write_scalar<POMInteger, int>, value);
}

int PROP_set_value_logical(tag_t property, bool value) {
    return send(property, "PROP_set_value_logical", write_scalar<POMLogical, bool>, value);
}

int PROP_set_value_tag(tag_t property, tag_t value) {
    return send(property, "PROP_set_value_tag", write_scalar<POMTag, tag_t>, value);
}

int PROP_set_value_tags(tag_t property, int n, const tag_t* values) {
    return send(property, "PROP_set_value_tags", write_list<POMTagList, tag_t>, n, values);
}

int PROP_set_value_date(tag_t property, date_s value) {
    return send(property, "PROP_set_value_date", write_scalar<POMDate, const date_s&>, value);
}

int PROP_UIF_ask_value(tag_t property, char** text) {
    if (!text) return stored(codes::kBadArgument);
    PropertyHandle* h = handle(property);
    // Checked here because display_text uses the handle's descriptor straight away.
    if (!h) return stored(codes::kNotAProperty);
    std::string value;
    if (int rc = display_text(property, h, value)) return rc;
    char* copy = SM_string_copy(value.c_str());
    if (!copy) return stored(codes::kNoMemory);
    *text = copy;
    return 0;
}

// ---- names of objects, for display and AOM_ask_name ----

namespace platform::props {

status_t object_name(tag_t object, std::string& name) {
    // Workspace objects keep their name in "object_name", statuses and the like in "name";
    // an object in memory knows its own.
    for (const char* attr : {"object_name", "name"}) {
        // The mark is set before the lookup and cleared ahead of the continue and both returns, so
        // no round leaves it behind.
        int mark = 0;
        ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
        tag_t property = 0;
        char* value = nullptr;
        int rc = PROP_ask_property_by_name(object, attr, &property);
        bool missing = rc == codes::kNoSuchProperty;
        // Lacking one of the two names is expected, so its error is taken off again; otherwise a
        // name found in the next round would leave a stale code on the stack.
        if (missing) ERROR_store_forget_last_error(codes::kNoSuchProperty);
        if (rc == 0) rc = PROP_ask_value_string(property, &value);
        ERROR_store_clear_protect_mark(mark);
        if (missing) continue;
        // Any other failure ends the search, with its error left for the caller to read.
        if (rc != 0) return status_t::NOT_OK;
        // An attribute that exists but is empty counts as the answer: the second name is tried
        // only when the first property does not exist. A status without "object_name" fails the
        // first round and is named by "name" in the second.
        name = value ? value : "";
        SM_free(value);
        return status_t::OK;
    }
    EIMObject* e = nullptr;
    // Reached only when the type has neither property. The object is null just for tag 0, which
    // gives an empty name.
    if (PROP_ask_object(object, &e) != 0) return status_t::NOT_OK;
    name = e ? e->name() : "";
    return status_t::OK;
}

}  // namespace platform::props
