#include "epm/include/old_epmfile.h"

#include <string>
#include <utility>

#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/collections.h"

namespace {

std::string without_trailing_space(const char* text) {
    std::string out = text != nullptr ? text : "";
    const auto end = out.find_last_not_of(" \t\r\n");
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

bool g_site_has_file = true;

}  // namespace

OLD_EPMFile::~OLD_EPMFile() {
    while (EPMTaskDefinition* root = first_process_) {
        first_process_ = root->next();
        delete root;
    }
}

bool OLD_EPMFile::anchor(int* revision) {
    *revision = g_site_has_file ? 0 : -1;
    return g_site_has_file;
}

OLD_EPMFile* OLD_EPMFile::latest() { return g_site_has_file ? &siteFile() : nullptr; }

OLD_EPMFile& OLD_EPMFile::siteFile() {
    // Kept to the end of the process: its definitions hold tags that the platform's
    // registry of in-memory objects, gone by then, would be asked to forget.
    static OLD_EPMFile* const file = new OLD_EPMFile();
    return *file;
}

bool OLD_EPMFile::beingLoaded() { return false; }

void OLD_EPMFile::setSiteHasFile(bool has) { g_site_has_file = has; }

EPMTaskDefinition* OLD_EPMFile::addProcess(int id, const char* name) {
    auto* process = new EPMTaskDefinition(0, name, "", id);
    if (first_process_ == nullptr)
        first_process_ = process;
    else
        first_process_->adoptSibling(process);
    return process;
}

OLD_EPMFile* OLD_EPMFile::load(tag_t /*tag*/) {
    // No legacy definition file can be stored yet: reading and compiling one comes with
    // the legacy subsystem, so every tag answers "no such file".
    return nullptr;
}

EPMTaskDefinition* OLD_EPMFile::lookupProcess(const char* name) {
    if (name == nullptr) return nullptr;
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (without_trailing_space(std::as_const(*process).name()) == name) return process;
    }
    return nullptr;
}

Collection* OLD_EPMFile::rootTasks() {
    auto* roots = new Collection(32);
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next())
        (void)roots->add(process);
    return roots;
}
