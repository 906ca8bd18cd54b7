// Fuzz target of the list-of-values reader: each line of the input is one value of a
// site's list, read back as instruction lines. Whatever the values, the reader answers
// 0 with lines that are each a terminated text without surrounding blanks, leaves
// nothing on the error stack and commits nothing.
// The list is stored once per process; each input becomes its values in memory, where
// the reader finds them, so that an input costs the reading and not a store write.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_handler_utils.h"
#include "fuzz_support.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

POMStringList* g_values = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    platform::control::reset_world();
    const tag_t lov = platform::control::define_lov("Fuzzed", {});
    fuzz::check(lov != 0, "the list could not be defined");
    int classId = 0;
    int valuesAttr = 0;
    POMObject* object = nullptr;
    // Held locked for the process, as an editor of the list holds it.
    fuzz::check(POM_class_id_of_class("ListOfValues", &classId) == 0 &&
                    POM_refresh_instances(1, &lov, classId, 1) == 0 &&
                    POM_attr_id_of_attr("lov_values", "ListOfValues", &valuesAttr) == 0 && Tag(lov).object(&object).ok(),
                "the list could not be loaded");
    g_values = dynamic_cast<POMStringList*>(object->holderFor(valuesAttr));
    fuzz::check(g_values != nullptr && g_values->reset(0, nullptr).ok(), "the list's values cannot be set");
    platform::control::reset_errors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> values = fuzz::lines_of(data, size);
    std::vector<const char*> texts;
    // A stored value is a terminated text: what follows a zero byte is not part of it.
    for (const std::string& value : values) texts.push_back(value.c_str());
    // A value longer than the list's values may be is not a list the store could hold.
    if (!g_values->reset(static_cast<int>(texts.size()), texts.data()).ok()) {
        platform::control::reset_errors();
        return 0;
    }

    fuzz::StoreWatch watch;
    int count = -1;
    char** lines = nullptr;
    const int code = EPM__lov_read_lov("Fuzzed", &count, &lines);
    fuzz::check(code == 0, "a list that exists was refused");
    fuzz::check(platform::control::error_codes().empty(), "a list read with an error stored");
    fuzz::check(watch.commits() == 0, "reading a list committed a change");
    fuzz::check(count >= 0 && count <= static_cast<int>(values.size()), "more lines than values");
    fuzz::check((count == 0) == (lines == nullptr), "lines and their count disagree");
    for (int i = 0; i < count; ++i) {
        const std::size_t length = std::strlen(lines[i]);
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        fuzz::check(length == 0 || (!blank(lines[i][0]) && !blank(lines[i][length - 1])),
                    "a line keeps a surrounding blank");
        SM_free(lines[i]);
    }
    SM_free(lines);
    platform::control::reset_errors();
    return 0;
}
