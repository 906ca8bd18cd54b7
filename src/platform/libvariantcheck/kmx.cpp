#include "platform/libvariantcheck/kmx.h"

#include <map>

#include "platform/codes.h"
#include "platform/control/variantcheck.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libpartlist/bom.h"
#include "platform/libsysbase/faults.h"

namespace {

struct State {
    std::map<tag_t, tag_t> assemblies;  // revision -> its installation assembly
};

State& state() { return platform::store::per_world_state<State>(); }

int stored(int code) { return ERROR_store(3, code); }

}  // namespace

namespace platform::control {

void set_installation_assembly(tag_t revision, tag_t assembly) { state().assemblies[revision] = assembly; }

}  // namespace platform::control

int KMX_ask_installation_assembly(tag_t line, tag_t* assembly_line) {
    if (assembly_line == nullptr) return stored(platform::codes::kBadArgument);
    *assembly_line = 0;
    if (int code = 0; platform::faults::take("KMX_ask_installation_assembly", &code)) return stored(code);
    auto* shown = dynamic_cast<BOMLine*>(EIM_transient_object(line));
    if (shown == nullptr) return stored(platform::codes::kNotABomWindow);
    const auto found = state().assemblies.find(shown->askItemRevision());
    if (found == state().assemblies.end() || found->second == 0) return 0;
    if (found->second == shown->askItemRevision()) {
        *assembly_line = line;
        return 0;
    }
    BOMLine* other = shown->window().newLine(found->second, 0);
    if (other == nullptr) return platform::codes::kNoMemory;
    *assembly_line = other->objectTag();
    return 0;
}
