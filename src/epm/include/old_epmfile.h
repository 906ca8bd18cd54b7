#pragma once
// OLD_EPMFile: a compiled legacy process-definition text in memory: the chain of its
// root process definitions and the name of the text it came from. Processes made from a
// stored file keep the file's tag and the process name.
//
// Every file that EPM_compile_file makes joins the process-wide list of compiled files,
// newest first (compiledFiles, then next); its destructor takes it out again. A file
// does not own its definitions: destroying it leaves them alive, for whoever releases
// the file to destroy them first.
//
// Storing the text is not built yet, so no tag loads as a file: the site's file is one
// table of definitions in memory that set-up code fills (siteFile), and the site has it
// unless set-up says otherwise (its named revision anchor is missing then).

#include <cstdio>

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/eim_object.h"

class Collection;
class EPMTaskDefinition;
class KeyedCollection;
class NamedRevisionAnchor;
class ZelkFile;

class OLD_EPMFile : public EIMObject {
public:
    static constexpr int kFileNameLength = 32;

    // An empty file: no process, no name, in no list.
    OLD_EPMFile();
    // A file of the compiled roots `firstProcess` (the others follow it) named after the
    // text (at most 32 bytes kept), put at the head of the compiled-files list.
    OLD_EPMFile(EPMTaskDefinition* firstProcess, const char* fileName);
    // The same roots and name, sharing the definitions; the copy joins no list.
    OLD_EPMFile(const OLD_EPMFile& other);
    OLD_EPMFile& operator=(const OLD_EPMFile&) = delete;
    // Leaves the compiled-files list; the definitions stay alive.
    ~OLD_EPMFile() override;

    // The newest compiled file; null before the first compile of the process.
    static OLD_EPMFile* compiledFiles();
    // The next older compiled file.
    OLD_EPMFile* next() const { return next_; }

    const char* className() const override { return "OLD_EPMFile"; }
    // The file header and every root process in file order, as definition text
    // (standard output for a null stream).
    void printSelf(FILE* stream) const override;
    // The file header and the root process named exactly `name`; 33009 (stored) and
    // nothing printed when the file has none.
    [[nodiscard]] status_t printOneProcessDef(FILE* stream, const char* name) const;

    const char* fileName() const { return file_name_; }
    void fileName(const char* name);

    // The loaded legacy file of the file object `tag`; null when the tag is no such file
    // or cannot be loaded.
    static OLD_EPMFile* load(tag_t tag);

    // Whether the named revision anchor of the site's file exists, and its revision
    // number (it grows with every revision stored).
    static bool anchor(int* revision);
    // The file compiled from the latest revision; null when the site has none.
    static OLD_EPMFile* latest();
    // Whether a stored file object is being compiled by load.
    static EPM_logical_t beingLoaded();

    // ---- the stored definitions (old_epmfile_store) ----
    // The site's named revision anchor; null when the database has none.
    static NamedRevisionAnchor* anchor();
    [[nodiscard]] static status_t newNamedRevisionAnchor();
    // First use: the anchor, the base file as its first revision, the engine's module
    // started and the revision compiled afresh into *out; 33050 (severity 2) on success,
    // 33051 and no anchor left on failure.
    [[nodiscard]] static status_t newDefaultProcedureDefsFile(OLD_EPMFile** out);
    static ZelkFile* latestZelkFile();
    static OLD_EPMFile* latest(int fresh);
    static OLD_EPMFile* load(ZelkFile* file, int fresh);
    static OLD_EPMFile* load_v5upgrade(ZelkFile* file, int fresh);
    static int append(const char* path);
    int save();
    [[nodiscard]] status_t saveProcessDefAsNewFile(const char* name, ZelkFile*& out);
    [[nodiscard]] static status_t inUse();
    [[nodiscard]] static status_t notInUse();
    // Set-up of the site's file: the table itself, and whether the site has a file.
    static OLD_EPMFile& siteFile();
    static void setSiteHasFile(bool has);

    // Adds a root process definition numbered `id` at the end of the file (set-up of the
    // site's file, which is kept to the end of the process).
    EPMTaskDefinition* addProcess(int id, const char* name);

    // The root process named as lookupProcess finds it, when it is a release procedure:
    // its first sub-task is a release level. Null otherwise.
    EPMTaskDefinition* lookupReleaseProcedure(const char* name);

    // Appends the root process at the end of the file (the first root of an empty file);
    // 33040 stored with its name, and nothing changed, when a root of that name (byte
    // for byte) is there already.
    [[nodiscard]] status_t addProcess(EPMTaskDefinition* definition);
    // Takes the root process out of the file and destroys it (null: OK); 33041 stored
    // with its name when it cannot be removed.
    [[nodiscard]] status_t removeProcess(EPMTaskDefinition* definition);
    // Puts `replacement` where `old` was and destroys `old`; 33042 stored with old's
    // name, and nothing changed, when old cannot be removed.
    [[nodiscard]] status_t replaceProcess(EPMTaskDefinition* old, EPMTaskDefinition* replacement);
    // The root before the definition; null for the first root and for a definition that
    // is no root of the file.
    EPMTaskDefinition* previous(EPMTaskDefinition* definition) const;
    // Links the definition's predecessor to its successor; the first root stays.
    void unlinkTask(EPMTaskDefinition* definition);
    // Moves the root `definition` before or after the root `position` (two different
    // roots of this file); the only root does not move, and null changes nothing.
    void insertBefore(EPMTaskDefinition* position, EPMTaskDefinition* definition);
    void insertAfter(EPMTaskDefinition* position, EPMTaskDefinition* definition);

    // Every definition of the file takes its runtime type.
    void set_task_type_tags();
    // The names of the processes that may not be instantiated, from the file
    // "uninstantiable_templates.dat" in the ZELK_DATA directory (one name a line; empty
    // lines and lines that begin with "#" do not count): a new collection of
    // CollectibleChars that the caller deletes with its elements. 0, or the code of
    // reading the file (the names read so far are kept).
    static int loadUninstantiableTemplateNames(Collection** out);
    // The root processes that may be instantiated, in a new collection sorted by name
    // (the caller deletes the collection, not the definitions); the code of reading the
    // names file, which leaves every root instantiable; -1 for a null out.
    int getInstantiableTemplates(Collection** out);

    // The first root process; the others follow it through EPMTaskDefinition::next.
    EPMTaskDefinition* firstProcess() const { return first_process_; }

    // The root process definition named exactly `name` (white space that ends the stored
    // name does not count); null when there is none.
    EPMTaskDefinition* lookupProcess(const char* name);
    // A new collection (32 slots) of the root process definitions, in file order; empty
    // when the file holds none. The caller owns the collection, not the definitions.
    Collection* rootTasks();

private:
    // A root taken out of the file moves the file's first root on.
    friend class EPMTaskDefinition;

    // A root about to move leaves its place; false for the only root, which stays.
    bool takeOutForMove(EPMTaskDefinition* definition);
    [[nodiscard]] status_t writableOrRefused(const EPMTaskDefinition* root) const;

protected:
    [[nodiscard]] status_t createWithoutAnchor(const char* path, ZelkFile*& out);

private:

    EPMTaskDefinition* first_process_ = nullptr;
    char file_name_[kFileNameLength + 1] = "";
    OLD_EPMFile* next_ = nullptr;
};
