// The site's legacy definitions in the database: the named revision anchor whose
// revisions are the stored texts, the first use that seeds it from the base file,
// loading a stored text into a compiled file (once per process and file object), and
// saving the definitions as the anchor's next revision or one process as a file object
// of its own.

#include "epm/include/old_epmfile.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/epmjob.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/os_paths.h"
#include "platform/libzelkcore/type.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/old_epm_internal.h"

namespace {

constexpr const char* kUnit = "old_epmfile";
constexpr const char* kAnchorName = "Process Definitions v2.2.30";
// Stored settings name Windows paths; ZelkFile::copyIn reads them on this system.
constexpr const char* kBaseFile = "%ZELK_DATA%\\process_templates_base.dat";
constexpr int kFileKind = 4096;
constexpr const char* kNoAnchorNote = "Unable to find named revision anchor.";

tag_t anchor_tag = 0;
bool being_loaded = false;
unsigned long text_replacements = 0;

status_t no_anchor() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_anchor);
    ERROR_note(kUnit, __LINE__, kNoAnchorNote);
    return status_t::NOT_OK;
}

// A new, locked file object under a fresh name of the site; null with the code stored.
ZelkFile* new_file_object() {
    char* name = nullptr;
    if (USER_new_file_name("procedure", "defs", "txt", 0, &name) != 0) return nullptr;
    ZelkFile* file = nullptr;
    const status_t made = ZelkFile::createInstance(kFileKind, name, &file);
    SM_free(name);
    return made.ok() ? file : nullptr;
}

// A scratch file of this process for the printed text: no other process can be handed
// the same name, and the file goes when the caller is done with it.
struct ScratchFile {
    explicit ScratchFile(const char* prefix) : path(platform::tempfile::name(nullptr, prefix)) {}
    ~ScratchFile() {
        if (path != nullptr) (void)SS_delete(path, 2);
        std::free(path);
    }
    char* path;
};

}  // namespace

// ---- the registry of loaded files ----

KeyedCollection& loaded_epmfiles() {
    // Mode 3: removing an entry deletes its key, never the file (a file's destructor
    // removes its own entries).
    static KeyedCollection* const files = [] {
        auto* made = new KeyedCollection(32);
        made->set_managed(KeyedCollection::kManagedKeys);
        return made;
    }();
    return *files;
}

OLD_EPMFile* find_epmfile(const char* name) {
    const CollectibleChars key(name);
    return static_cast<OLD_EPMFile*>(loaded_epmfiles().at(&key));
}

void add_epmfile(const char* name, OLD_EPMFile* file) {
    if (find_epmfile(name) != nullptr) return;
    if (!loaded_epmfiles().putAt(new CollectibleChars(name), file))
        ZELK_write_syslog("Error: add_epmfile: putAt failed.\n");
}

namespace {

// Copies the file object out to a temporary file of its own and compiles it; the copy
// is deleted again. Registered under the file object's name when asked.
OLD_EPMFile* compile_epmfile(ZelkFile* file, bool registered) {
    if (file == nullptr) {
        ERROR_internal(kUnit, __LINE__, "called for null file");
        return nullptr;
    }
    const char* tmpDir = ZELK_getenv("ZELK_TMP_DIR");
    const unsigned pid = static_cast<unsigned>(SS_getpid() > 0 ? SS_getpid() : 0);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "t%lx%08x", static_cast<unsigned long>(std::time(nullptr)), pid);
    // Made at once by one service, so that two processes, or two loads within a second,
    // never share a copy.
    char* path = platform::tempfile::name(tmpDir, prefix, ".tmp");
    if (path == nullptr) {
        ERROR_internal(kUnit, __LINE__, "Failed to create temporary file name %s", prefix);
        return nullptr;
    }
    const std::string name = file->fileName();
    OLD_EPMFile* compiled = nullptr;
    if (!file->copyOut(path, ZelkFile::kReservedName).ok()) {
        ERROR_note(kUnit, __LINE__, "failed to copy out procedure definitions file %s to %s", name.c_str(), path);
        if (tmpDir == nullptr) ZELK_write_syslog("\n*** Note: ZELK_TMP_DIR is undefined; was that a mistake?\n\n\n");
    } else {
        ZELK_write_syslog("compiling procedure definition file %s copied to %s\n", name.c_str(), path);
        compiled = EPM_compile_file(path, nullptr, nullptr);
        if (compiled != nullptr && registered) add_epmfile(name.c_str(), compiled);
    }
    OSFile copy(path, 2, 4096);
    (void)copy.deleteFile();
    std::free(path);
    return compiled;
}

}  // namespace

// ---- the anchor ----

NamedRevisionAnchor* OLD_EPMFile::anchor() {
    if (anchor_tag != 0) {
        const int depth = EPM__error_depth();
        POMObject* object = nullptr;
        if (Tag(anchor_tag).object(NamedRevisionAnchor::pomClassName(), &object).ok() && object != nullptr)
            return dynamic_cast<NamedRevisionAnchor*>(object);
        // The anchor remembered is gone (its making was taken back, the store is another
        // one): no failure, the anchor is looked up again. Any other failure stays.
        (void)EPM__drop_expected_alone(depth, platform::codes::kInstanceGone);
    }
    int count = 0;
    tag_t* tags = nullptr;
    if (const int code = NamedRevisionAnchor::find(kAnchorName, &count, &tags); code != 0)
        (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    NamedRevisionAnchor* found = nullptr;
    if (count > 0) {
        anchor_tag = tags[0];
        POMObject* object = nullptr;
        if (Tag(anchor_tag).object(NamedRevisionAnchor::pomClassName(), &object).ok())
            found = dynamic_cast<NamedRevisionAnchor*>(object);
    }
    SM_free(tags);
    return found;
}

status_t OLD_EPMFile::newNamedRevisionAnchor() {
    NamedRevisionAnchor* made = nullptr;
    if (!NamedRevisionAnchor::createInstance(kAnchorName, &made).ok()) return status_t::NOT_OK;
    if (!made->save().ok()) return status_t::NOT_OK;
    anchor_tag = made->tag();
    return made->unlock();
}

namespace {

int seed_epmfile() {
    if (const int code = OLD_EPMFile::append(kBaseFile)) return code;
    return EPMJob::initializeModule();
}

}  // namespace

status_t OLD_EPMFile::newDefaultProcedureDefsFile(OLD_EPMFile** out) {
    *out = nullptr;
    bool ok = newNamedRevisionAnchor().ok() && seed_epmfile() == 0;
    if (ok) {
        *out = latest(1);
        ok = *out != nullptr;
    }
    if (ok) {
        (void)ERROR_store(ERROR_SEVERITY_WARNING, EPM_default_definitions_created);
        return status_t::OK;
    }
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_default_definitions_failed);
    // A half-made first use is taken back, so that the next call starts again.
    if (NamedRevisionAnchor* made = anchor()) {
        if (made->lockForDelete().ok() && made->destroy().ok())
            anchor_tag = 0;
        else
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_anchor_not_destroyed);
    }
    return status_t::NOT_OK;
}

ZelkFile* OLD_EPMFile::latestZelkFile() {
    NamedRevisionAnchor* site = anchor();
    if (site == nullptr) return (void)no_anchor(), nullptr;
    POMObject* object = nullptr;
    if (site->latestObject(ZelkFile::pomClassName(), &object).ok() && object != nullptr)
        return dynamic_cast<ZelkFile*>(object);
    const int code = ERROR_store_ask_last_ifail();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_anchor);
    if (code != 0)
        ERROR_note(kUnit, __LINE__, "Error: %d in OLD_EPMFile::anchor()->latestObject()", code);
    else
        ERROR_note(kUnit, __LINE__, "OLD_EPMFile::anchor()->latestObject() doesn't exist\n");
    return nullptr;
}

// ---- loading ----

OLD_EPMFile* OLD_EPMFile::latest(int fresh) { return load(latestZelkFile(), fresh); }

OLD_EPMFile* OLD_EPMFile::load(tag_t tag) {
    // A process made from a template has no definition file: nothing to look up.
    if (tag == 0) return nullptr;
    POMObject* object = nullptr;
    if (!Tag(tag).object(ZelkFile::pomClassName(), &object).ok()) return nullptr;
    auto* file = dynamic_cast<ZelkFile*>(object);
    return file != nullptr ? load(file, 0) : nullptr;
}

OLD_EPMFile* OLD_EPMFile::load(ZelkFile* file, int fresh) {
    if (file == nullptr) return nullptr;
    if (fresh == 0) {
        if (OLD_EPMFile* known = find_epmfile(file->fileName().c_str())) return known;
    }
    being_loaded = true;
    const bool suspended = ZelkType::suspendClientServerUpdateList(kUnit, __LINE__);
    OLD_EPMFile* compiled = compile_epmfile(file, fresh == 0);
    if (compiled != nullptr) compiled->set_task_type_tags();
    if (suspended) (void)ZelkType::resumeClientServerUpdateList(kUnit, __LINE__);
    being_loaded = false;
    return compiled;
}

OLD_EPMFile* OLD_EPMFile::load_v5upgrade(ZelkFile* file, int fresh) {
    if (file == nullptr) return nullptr;
    if (fresh == 0) {
        if (OLD_EPMFile* known = find_epmfile(file->fileName().c_str())) return known;
    }
    return compile_epmfile(file, fresh == 0);
}

EPM_logical_t OLD_EPMFile::beingLoaded() { return being_loaded; }

unsigned long OLD_EPMFile::textReplacements() { return text_replacements; }

void OLD_EPMFile::textReplaced() { ++text_replacements; }

// ---- saving ----

int OLD_EPMFile::append(const char* path) {
    NamedRevisionAnchor* site = anchor();
    if (site == nullptr) return (void)no_anchor(), static_cast<int>(EPM_no_definition_anchor);
    ZelkFile* file = new_file_object();
    if (file == nullptr) return ERROR_store_ask_last_ifail();
    if (!file->copyIn(path).ok() || !file->save().ok()) {
        const int code = ERROR_store_ask_last_ifail();
        (void)file->unlock();
        return code;
    }
    if (!file->unlock().ok() || !site->lock(0).ok() || !site->addRevision(file->tag()).ok() || !site->save().ok()) {
        const int code = ERROR_store_ask_last_ifail();
        (void)site->unlock();
        // A text that did not become a revision is nobody's: it goes again rather than
        // stay in the store where nothing finds it.
        if (file->lockForDelete().ok()) (void)file->destroy();
        return code;
    }
    return site->unlock().ok() ? 0 : ERROR_store_ask_last_ifail();
}

status_t OLD_EPMFile::writableOrRefused(const EPMTaskDefinition* root) const {
    // A tree the text cannot carry would be saved without complaint and lost at the next
    // load: the save is refused instead.
    if (OLD_EPM__text_carries(*root)) return status_t::OK;
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_internal_error,
                                    "cannot be written as definition text:", root->EIMObject::name());
    return status_t::NOT_OK;
}

int OLD_EPMFile::save() {
    for (const EPMTaskDefinition* root = first_process_; root != nullptr; root = root->next())
        if (!writableOrRefused(root).ok()) return ERROR_store_ask_last_ifail();
    ScratchFile scratch("zzprocessdefs");
    std::FILE* stream = scratch.path != nullptr ? std::fopen(scratch.path, "w") : nullptr;
    if (stream == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    printSelf(stream);
    const bool written = std::ferror(stream) == 0;
    if (std::fclose(stream) != 0 || !written) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return append(scratch.path);
}

status_t OLD_EPMFile::saveProcessDefAsNewFile(const char* name, ZelkFile*& out) {
    out = nullptr;
    if (name == nullptr) return (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_process_template), status_t::NOT_OK;
    if (EPMTaskDefinition* root = lookupProcess(name); root != nullptr && !writableOrRefused(root).ok())
        return status_t::NOT_OK;
    ScratchFile scratch("zzadprocess");
    std::FILE* stream = scratch.path != nullptr ? std::fopen(scratch.path, "w") : nullptr;
    if (stream == nullptr) return (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error), status_t::NOT_OK;
    const status_t printed = printOneProcessDef(stream, name);
    if (std::fclose(stream) != 0 || !printed.ok()) return status_t::NOT_OK;
    return createWithoutAnchor(scratch.path, out);
}

status_t OLD_EPMFile::createWithoutAnchor(const char* path, ZelkFile*& out) {
    out = new_file_object();
    if (out == nullptr) return (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error), status_t::NOT_OK;
    if (!out->copyIn(path).ok() || !out->save().ok()) {
        (void)out->unlock();
        return status_t::NOT_OK;
    }
    return out->unlock();
}

status_t OLD_EPMFile::inUse() {
    NamedRevisionAnchor* site = anchor();
    return site != nullptr ? site->lock(0) : no_anchor();
}

status_t OLD_EPMFile::notInUse() {
    NamedRevisionAnchor* site = anchor();
    return site != nullptr ? site->unlock() : no_anchor();
}
