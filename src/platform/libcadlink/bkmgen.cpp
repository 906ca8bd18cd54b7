/*
 * Keeps one text per dataset tag in a process-wide table and hands out copies of it. The control
 * functions fill and clear the table. The reader nulls its output first and lets an armed fault
 * fail the call before it looks the dataset up.
 */
#include "platform/libcadlink/bkmgen.h"

#include <map>
#include <string>

#include "platform/codes.h"
#include "platform/control/cadlink.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

std::map<tag_t, std::string>& part_strings() {
    static std::map<tag_t, std::string> strings;
    return strings;
}

}  // namespace

int BKMGEN_PDI_get_nqmgr_string(tag_t dataset, char** text) {
    namespace codes = platform::codes;
    if (text == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadArgument);
    *text = nullptr;
    int code = 0;
    if (platform::faults::take("part_string", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    const auto found = part_strings().find(dataset);
    if (found == part_strings().end()) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoPartString);
    // The copy is the caller's own, so a later set_part_string or reset does not change a text
    // already given.
    char* copy = SM_string_copy(found->second.c_str());
    if (copy == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoMemory);
    *text = copy;
    return 0;
}

namespace platform::control {

void set_part_string(tag_t dataset, const std::string& text) { part_strings()[dataset] = text; }

void reset_part_strings() { part_strings().clear(); }

}  // namespace platform::control
