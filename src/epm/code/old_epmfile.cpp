// Legacy definition files: the roots of one compiled text, the process-wide list of
// compiled files, the file's header of the definition text, and the set-up of the
// site's file.

#include "epm/include/old_epmfile.h"

#include <cstring>
#include <string>
#include <utility>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

std::string without_trailing_space(const char* text) {
    std::string out = text != nullptr ? text : "";
    const auto end = out.find_last_not_of(" \t\r\n");
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

bool g_site_has_file = true;

// The newest file compiled in this process; the older ones follow through next_.
OLD_EPMFile* compiled_files = nullptr;

FILE* or_standard_output(FILE* stream) { return stream != nullptr ? stream : stdout; }

void print_header(FILE* stream, const char* fileName) {
    std::fprintf(stream, "/* Processes defined in file: %s */\n", fileName);
}

}  // namespace

OLD_EPMFile::OLD_EPMFile() = default;

OLD_EPMFile::OLD_EPMFile(EPMTaskDefinition* firstProcess, const char* fileName) : first_process_(firstProcess) {
    this->fileName(fileName);
    next_ = compiled_files;
    compiled_files = this;
}

OLD_EPMFile::OLD_EPMFile(const OLD_EPMFile& other)
    : EIMObject(other), first_process_(other.first_process_), next_(other.next_) {
    fileName(other.file_name_);
}

OLD_EPMFile::~OLD_EPMFile() {
    if (compiled_files == this) {
        compiled_files = next_;
        return;
    }
    for (OLD_EPMFile* file = compiled_files; file != nullptr; file = file->next_) {
        if (file->next_ != this) continue;
        file->next_ = next_;
        return;
    }
}

OLD_EPMFile* OLD_EPMFile::compiledFiles() { return compiled_files; }

void OLD_EPMFile::fileName(const char* name) {
    std::strncpy(file_name_, name != nullptr ? name : "", kFileNameLength);
    file_name_[kFileNameLength] = '\0';
}

void OLD_EPMFile::printSelf(FILE* stream) const {
    stream = or_standard_output(stream);
    print_header(stream, file_name_);
    for (const EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next())
        process->printSelf(stream);
}

status_t OLD_EPMFile::printOneProcessDef(FILE* stream, const char* name) const {
    for (const EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (name == nullptr || std::strcmp(process->EIMObject::name(), name) != 0) continue;
        stream = or_standard_output(stream);
        print_header(stream, file_name_);
        process->printSelf(stream);
        return status_t::OK;
    }
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_legacy_definition_missing);
    return status_t::NOT_OK;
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
