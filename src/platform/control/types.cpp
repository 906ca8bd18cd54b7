/*
 * Lets tests set up types and look at what the type, property and method-map services hold. The
 * state lives in those services; only a constant message table is kept here. A type name becomes a
 * tag through platform::types::find, which can succeed and still leave the tag 0 when there is no
 * such type, so the code and the tag are separate questions. A property message is looked up by
 * name in the table, whose row unpacks the variable arguments and calls the PROP_ function.
 */
#include "platform/control/types.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libmodeler/bmf_records.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/type_client_lists.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;

namespace platform::control {
namespace {

int code_of(status_t st) { return platform::code_of(st, codes::kUnknownType); }

// The PROP_ messages a test can send by name, each reading its further arguments.
using Sender = int (*)(tag_t property, va_list args);

// A message name and the function that reads exactly the arguments this message takes, in their
// order.
struct MessageRow {
    const char* message;
    Sender send;
};

// Each va_arg type must be the type the caller passes after default promotion, or the behaviour is
// undefined. That is why PROP_set_value_logical reads an int and compares it with 0: a bool is
// promoted to int on its way through the variable arguments.
const MessageRow kMessages[] = {
    {"PROP_ask_value_string", [](tag_t p, va_list a) { return PROP_ask_value_string(p, va_arg(a, char**)); }},
    {"PROP_ask_value_strings",
     [](tag_t p, va_list a) {
         // The count is taken in a statement of its own because the order in which function
         // arguments are evaluated is unspecified; two va_arg reads in one call could swap count
         // and array. The other list messages do the same.
         int* n = va_arg(a, int*);
         return PROP_ask_value_strings(p, n, va_arg(a, char***));
     }},
    {"PROP_ask_value_int", [](tag_t p, va_list a) { return PROP_ask_value_int(p, va_arg(a, int*)); }},
    {"PROP_ask_value_logical", [](tag_t p, va_list a) { return PROP_ask_value_logical(p, va_arg(a, bool*)); }},
    {"PROP_ask_value_logicals",
     [](tag_t p, va_list a) {
         int* n = va_arg(a, int*);
         return PROP_ask_value_logicals(p, n, va_arg(a, bool**));
     }},
    {"PROP_ask_value_tag", [](tag_t p, va_list a) { return PROP_ask_value_tag(p, va_arg(a, tag_t*)); }},
    {"PROP_ask_value_tags",
     [](tag_t p, va_list a) {
         int* n = va_arg(a, int*);
         return PROP_ask_value_tags(p, n, va_arg(a, tag_t**));
     }},
    {"PROP_ask_value_date", [](tag_t p, va_list a) { return PROP_ask_value_date(p, va_arg(a, date_s*)); }},
    {"PROP_ask_value_double", [](tag_t p, va_list a) { return PROP_ask_value_double(p, va_arg(a, double*)); }},
    {"PROP_set_value_string", [](tag_t p, va_list a) { return PROP_set_value_string(p, va_arg(a, const char*)); }},
    {"PROP_set_value_strings",
     [](tag_t p, va_list a) {
         // When setting, the count comes by value; when asking, it is an address to fill.
         int n = va_arg(a, int);
         return PROP_set_value_strings(p, n, va_arg(a, const char* const*));
     }},
    {"PROP_set_value_int", [](tag_t p, va_list a) { return PROP_set_value_int(p, va_arg(a, int)); }},
    {"PROP_set_value_logical", [](tag_t p, va_list a) { return PROP_set_value_logical(p, va_arg(a, int) != 0); }},
    {"PROP_set_value_tag", [](tag_t p, va_list a) { return PROP_set_value_tag(p, va_arg(a, tag_t)); }},
    {"PROP_set_value_tags",
     [](tag_t p, va_list a) {
         int n = va_arg(a, int);
         return PROP_set_value_tags(p, n, va_arg(a, const tag_t*));
     }},
    {"PROP_set_value_date", [](tag_t p, va_list a) { return PROP_set_value_date(p, va_arg(a, date_s)); }},
};

}  // namespace

// The services are emptied first and prepare_world runs last, so that what it sets up is not
// forgotten again.
void reset_types() {
    platform::types::forget_world();
    platform::props::forget_world();
    platform::types::reset_client_lists();
    platform::bmf::reset();
    (void)platform::types::prepare_world();
}

int create_type(const char* name, const char* className, const char* parentTypeName, tag_t* type) {
    tag_t parent = 0;
    const char* parentName = parentTypeName ? parentTypeName : className;
    // A type that would be its own parent is made without one: name "A" with class "A" and a null
    // parent name skips the lookup and keeps parent 0. Name "B" with class "A" looks up "A"
    // instead.
    if (parentName && (!name || std::strcmp(parentName, name) != 0)) {
        if (int rc = code_of(platform::types::find(parentName, nullptr, &parent))) return rc;
        // Only a parent the caller named must exist. If the class's own type, used as the default,
        // is not found, the new type is made with parent 0.
        if (parentTypeName && parent == 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kUnknownType);
    }
    tag_t made = 0;
    if (int rc = code_of(platform::types::create(name, className, parent, &made))) return rc;
    // The tag is written only after success, and a caller who does not need it may pass null.
    if (type) *type = made;
    return 0;
}

int create_relation_type(const char* name, tag_t* type) {
    // The relation class is also given as the parent name, so a missing base type is an error here
    // rather than a type without a parent.
    return create_type(name, platform::types::kRelationClass, platform::types::kRelationClass, type);
}

int init_type(const char* typeName) {
    tag_t type = 0;
    if (int rc = code_of(platform::types::find(typeName, nullptr, &type))) return rc;
    // The lookup reports no failure for an unknown name, so the missing tag is turned into an
    // error here, before anything is initialised.
    if (type == 0) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kUnknownType);
    return code_of(platform::props::ensure_initialized(type));
}

void set_client_update_enabled(bool on) { platform::types::set_client_update_enabled(on); }

std::vector<ClientChange> client_changes() {
    std::vector<ClientChange> out;
    for (const auto& c : platform::types::published_changes()) out.push_back({c.tag, c.property});
    return out;
}

// Changes to several properties of one object give one tag: entries for tags 5, 7, 5 give 5, 7.
// The search is linear, which keeps the order of first entry.
std::vector<tag_t> client_changed_tags() {
    std::vector<tag_t> out;
    for (const auto& c : platform::types::published_changes())
        if (std::find(out.begin(), out.end(), c.tag) == out.end()) out.push_back(c.tag);
    return out;
}

std::vector<tag_t> client_deleted_tags() { return platform::types::published_deletions(); }

bool client_list_suspended() { return platform::types::client_list_suspended(); }

void set_methods_in_db(bool on) { platform::bmf::set_methods_in_db(on); }

std::vector<MethodMapEntry> method_map_entries() {
    std::vector<MethodMapEntry> out;
    for (const auto& r : platform::bmf::records()) out.push_back({r.className, r.message, r.property, r.label});
    return out;
}

int invoke_property_message(tag_t object, const char* property, const char* message, ...) {
    tag_t prop = 0;
    // The property is resolved before the message is looked at, so an unknown property gives its
    // own code even when the message is unknown too.
    if (int rc = PROP_ask_property_by_name(object, property, &prop)) return rc;
    for (const MessageRow& row : kMessages) {
        // A null message matches no row and ends at kNoPropertyMethod below.
        if (!message || std::strcmp(row.message, message) != 0) continue;
        va_list args;
        va_start(args, message);
        // The result is held so that va_end runs before the function returns, as every va_start
        // requires.
        int rc = row.send(prop, args);
        va_end(args);
        return rc;
    }
    return ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoPropertyMethod);
}

}  // namespace platform::control
