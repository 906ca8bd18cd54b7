/*
 * Answers variant questions from two maps that the control API fills, one keyed by revision and
 * one by occurrence, and builds the text of a variant condition. The assembly lookup goes from a
 * line's tag to the live BOMLine, from there to its revision, and through the map to a line in the
 * same window. The condition text depends on its arguments alone and uses neither map.
 */
#include "platform/libvariantcheck/kmx.h"

#include <map>
#include <string>

#include "platform/codes.h"
#include "platform/control/variantcheck.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libpartlist/bom.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/item.h"

namespace {

struct State {
    std::map<tag_t, tag_t> assemblies;  // revision -> its installation assembly
    std::map<tag_t, bool> variantData;  // occurrence -> what the variant check answers
};

State& state() { return platform::store::per_world_state<State>(); }

int stored(int code) { return ERROR_store(3, code); }

}  // namespace

namespace platform::control {

void set_installation_assembly(tag_t revision, tag_t assembly) { state().assemblies[revision] = assembly; }

void set_absocc_vardata(tag_t occurrence, bool has_data) { state().variantData[occurrence] = has_data; }

}  // namespace platform::control

int KMX_ask_installation_assembly(tag_t line, tag_t* assembly_line) {
    if (assembly_line == nullptr) return stored(platform::codes::kBadArgument);
    *assembly_line = 0;
    if (int code = 0; platform::faults::take("KMX_ask_installation_assembly", &code)) return stored(code);
    // Only the tag of a live BOMLine passes the cast; a tag that stands for anything else ends in
    // kNotABomWindow.
    auto* shown = dynamic_cast<BOMLine*>(EIM_transient_object(line));
    if (shown == nullptr) return stored(platform::codes::kNotABomWindow);
    const auto found = state().assemblies.find(shown->askItemRevision());
    // A revision that was mapped to 0 is treated like one never set: no assembly, and no error.
    if (found == state().assemblies.end() || found->second == 0) return 0;
    // The existing line is answered, so no second line is made for the same revision.
    if (found->second == shown->askItemRevision()) {
        *assembly_line = line;
        return 0;
    }
    // With revision 10 mapped to 20, a line of 10 yields a new line of 20 in its own window. Each
    // such call asks the window for another line.
    BOMLine* other = shown->window().newLine(found->second, 0);
    if (other == nullptr) return platform::codes::kNoMemory;
    *assembly_line = other->objectTag();
    return 0;
}

int KMX_enquire_absocc_vardata_for_item(tag_t revision, tag_t occurrence, bool /*precise*/, bool* has_data) {
    if (has_data == nullptr) return stored(platform::codes::kBadArgument);
    *has_data = false;
    if (int code = 0; platform::faults::take("KMX_enquire_absocc_vardata_for_item", &code)) return stored(code);
    tag_t item = 0;
    // The item itself is not used; the lookup makes the call fail for a tag that is no revision.
    if (const int code = ITEM_ask_item_of_rev(revision, &item)) return code;
    // Searching with find keeps a mere question from adding an entry to the map.
    const auto found = state().variantData.find(occurrence);
    *has_data = found != state().variantData.end() && found->second;
    return 0;
}

int KMX_set_option_values(const char* item_id, const char* option, const char* value, char** data) {
    if (data == nullptr) return stored(platform::codes::kBadArgument);
    *data = nullptr;
    if (int code = 0; platform::faults::take("KMX_set_option_values", &code)) return stored(code);
    for (const char* text : {item_id, option, value})
        if (text == nullptr || *text == '\0') return stored(platform::codes::kBadArgument);
    // Item "A1", option "Color" and value "Red" give "[A1]Color = Red".
    const std::string condition = std::string("[") + item_id + "]" + option + " = " + value;
    *data = SM_string_copy(condition.c_str());
    return *data != nullptr ? 0 : stored(platform::codes::kNoMemory);
}
