/*
 * Passes definitions made by tests on to the search and dataset services, which hold them and give
 * back the tag. Nothing is checked or kept here.
 */
#include "platform/control/queries.h"

#include "platform/libdatasets/ae_internal.h"
#include "platform/libsearch/qry_store.h"

namespace platform::control {

tag_t define_query(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                   std::function<bool(tag_t object, const QueryValues& values)> selects,
                   const std::string& searchClass) {
    // The braces fill the definition by position, so their order must follow its fields. The
    // selection function is moved in, as this call owns its copy.
    return platform::search::define({name, entries, std::move(selects), searchClass});
}

tag_t define_dataset_type(const std::string& name, const std::vector<std::pair<std::string, std::string>>& references,
                          const std::string& tool, const std::vector<std::string>& inputFormats) {
    return platform::datasets::define_type(name, references, tool, inputFormats);
}

}  // namespace platform::control
