/*
 * Registers a table of properties for a type in two passes. The first checks the rows and stops at
 * the first bad one; the second declares each property through the registry and installs its
 * methods under the type's name, where find_method looks them up.
 */
#include "platform/libattrdesc/proputils.h"

#include <string>

#include "platform/codes.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmodeler/method_registry.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelkcore/type_store.h"
#include "platform/libbaseclasses/result_code.h"

namespace codes = platform::codes;

namespace {

int stored(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

// The checks declare() would make, done for the whole table before anything changes.
int check_row(const PROPUTILS_prop_row_s& row, POMClass* cls) {
    if (!row.name || !*row.name) return codes::kBadPropertyRow;
    // Checks for a stored attribute end here: its value type and maximum come from the class, so
    // those columns are not looked at.
    if (row.kind == PROP_attribute) return cls && cls->findAttribute(row.name) ? 0 : codes::kNoAttributeForRow;
    if (row.kind != PROP_runtime && row.kind != PROP_computed) return codes::kBadPropertyRow;
    if (!platform::props::is_value_type(row.value_type)) return codes::kBadPropertyRow;
    // A row may have no method list at all; otherwise a null message ends it.
    for (const PROPUTILS_method_s* m = row.methods; m && m->message; ++m)
        if (!m->function) return codes::kBadPropertyRow;
    return 0;
}

}  // namespace

int PROPUTILS_register_prop_methods(tag_t type, const PROPUTILS_prop_row_s* table, int rows, bool subtype) {
    // A null table is accepted with 0 rows; the type must still exist.
    if (rows < 0 || (rows > 0 && !table)) return stored(codes::kBadArgument);
    platform::types::TypeInfo t;
    if (!platform::types::info(type, &t).ok()) return platform::last_code();
    POMClass* cls = POM_find_class(t.className.c_str());
    for (int i = 0; i < rows; ++i)
        if (int code = check_row(table[i], cls)) return stored(code);
    for (int i = 0; i < rows; ++i) {
        const PROPUTILS_prop_row_s& row = table[i];
        PropertyDescriptor* d = nullptr;
        if (!platform::props::declare(type, row.name, row.kind, row.value_type, row.max, &d).ok())
            return platform::last_code();
        // Set on each registration, so the latest call decides the mark.
        d->markInherited(subtype);
        for (const PROPUTILS_method_s* m = row.methods; m && m->message; ++m)
            platform::methods::install(t.name.c_str(), row.name, m->message, m->function);
    }
    return 0;
}
