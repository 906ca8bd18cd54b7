/*
 * Offers group and site lookups under the persistence layer's names, delegating the searching to
 * the admin helpers and the administration service. Failures of the group lookup come back as
 * codes, whereas the site identifier getter folds them into 0.
 */
#include "platform/libadmin/pom_lookups.h"

#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/result_code.h"

int POM_find_h_groups(const char* name, tag_t parent, int* count, tag_t** groups) {
    if (!count || !groups) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *groups = nullptr;
    TagList found;
    if (int rc = platform::admin::find_h_groups(name, parent, found)) return rc;
    if (found.size() == 0) return 0;
    if (!found.list(count, groups).ok()) return platform::last_code();
    return 0;
}

int POM_lookup_imc(int siteId, tag_t* site) { return SA_find_site_by_id(siteId, site); }

int POMImc::siteId(tag_t site) {
    int code = 0;
    const platform::admin::Schema* schema = platform::admin::schema_or(&code);
    if (!schema) return 0;
    int id = 0;
    // The class check comes before the read, so a tag of another class gives 0 instead of reaching
    // read_int with an attribute it does not have.
    if (platform::admin::check_class(site, pomClassName())) return 0;
    if (platform::admin::read_int(site, schema->siteId, &id)) return 0;
    return id;
}
