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
// The site's definitions live in the store as revisions of one anchor (old_epmfile_store).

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

    // ---- the stored definitions (old_epmfile_store) ----
    //
    // The site's definitions are the revisions of one named revision anchor, "Process
    // Definitions v2.2.30": each a file object holding the whole text, newest last. A
    // stored text is compiled from a temporary copy; a file object loaded by tag (or as
    // the latest revision without `fresh`) is compiled once per process and handed out
    // again afterwards, until the compiled file is destroyed.

    // The site's named revision anchor; null when the database has none.
    static NamedRevisionAnchor* anchor();
    // Creates and saves the anchor.
    [[nodiscard]] static status_t newNamedRevisionAnchor();
    // First use: the anchor, the base file "%ZELK_DATA%\process_templates_base.dat" as its
    // first revision, the engine's module started and the revision compiled afresh into
    // *out; 33050 (severity 2) on success, 33051 and no anchor left on failure (33059 when
    // the anchor cannot be taken back).
    [[nodiscard]] static status_t newDefaultProcedureDefsFile(OLD_EPMFile** out);
    // The anchor's newest revision; null with 33002 stored when there is none.
    static ZelkFile* latestZelkFile();
    // load(latestZelkFile(), fresh).
    static OLD_EPMFile* latest(int fresh);
    // The compiled file of the file object `tag`; null when the tag is no file object or
    // its text cannot be compiled.
    static OLD_EPMFile* load(tag_t tag);
    // The compiled file of the file object: the one compiled before in this process
    // unless `fresh`, which compiles it again and registers nothing. Null when the text
    // cannot be copied out or compiled (reported in notes and the system log only).
    static OLD_EPMFile* load(ZelkFile* file, int fresh);
    // As load, for the upgrader: without the loading flag, the client update list and
    // the runtime types.
    static OLD_EPMFile* load_v5upgrade(ZelkFile* file, int fresh);
    // Whether load is compiling a stored text right now.
    static EPM_logical_t beingLoaded();
    // How often in this process a file object's text was replaced in place (the
    // upgrader's rewrite, which gives the object a new name). A definition found in a
    // compiled text before a replacement may belong to a text that is gone: who keeps one
    // finds it again when the count has moved on.
    static unsigned long textReplacements();
    static void textReplaced();
    // Stores the local file as the anchor's next revision: 0, or the code (no revision
    // is added, and no file object is left behind).
    static int append(const char* path);
    // Stores the definitions as the anchor's next revision (the caller holds the anchor
    // through inUse): 0, or the code; 33001 with the root's name when a definition
    // cannot be written as definition text, which would be lost at the next load.
    int save();
    // Stores the one root process of that name as a file object of its own, outside the
    // anchor.
    [[nodiscard]] status_t saveProcessDefAsNewFile(const char* name, ZelkFile*& out);
    // Locks and unlocks the anchor for this session (33002 without anchor).
    [[nodiscard]] static status_t inUse();
    [[nodiscard]] static status_t notInUse();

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
