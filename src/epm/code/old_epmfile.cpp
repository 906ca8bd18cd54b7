#include "epm/include/old_epmfile.h"

#include <string>

#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/collections.h"

namespace {

std::string without_trailing_space(const char* text) {
    std::string out = text != nullptr ? text : "";
    const auto end = out.find_last_not_of(" \t\r\n");
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

}  // namespace

OLD_EPMFile::~OLD_EPMFile() = default;

OLD_EPMFile* OLD_EPMFile::load(tag_t /*tag*/) {
    // No legacy definition file can be stored yet: reading and compiling one comes with
    // the legacy subsystem, so every tag answers "no such file".
    return nullptr;
}

EPMTaskDefinition* OLD_EPMFile::lookupProcess(const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& process : processes_) {
        if (without_trailing_space(process->name()) == name) return process.get();
    }
    return nullptr;
}

Collection* OLD_EPMFile::rootTasks() {
    auto* roots = new Collection(32);
    for (const auto& process : processes_) (void)roots->add(process.get());
    return roots;
}
