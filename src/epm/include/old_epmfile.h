#pragma once
// OLD_EPMFile: the legacy process-definition file, one text file object whose root task
// definitions are processes. Processes made from it keep the file's tag and the process
// name. The file is neither stored nor compiled yet, so no tag loads as one: the site's
// file is one table of definitions in memory that set-up code fills (siteFile), and the
// site has it unless set-up says otherwise (its named revision anchor is missing then).

#include "platform/libbaseclasses/tag_t.h"

class Collection;
class EPMTaskDefinition;

class OLD_EPMFile {
public:
    ~OLD_EPMFile();
    OLD_EPMFile(const OLD_EPMFile&) = delete;
    OLD_EPMFile& operator=(const OLD_EPMFile&) = delete;

    // The loaded legacy file of the file object `tag`; null when the tag is no such file
    // or cannot be loaded.
    static OLD_EPMFile* load(tag_t tag);

    // Whether the named revision anchor of the site's file exists, and its revision
    // number (it grows with every revision stored).
    static bool anchor(int* revision);
    // The file compiled from the latest revision; null when the site has none.
    static OLD_EPMFile* latest();
    // Whether a legacy definition file is being compiled: never yet, as no file can be
    // compiled.
    static bool beingLoaded();
    // Set-up of the site's file: the table itself, and whether the site has a file.
    static OLD_EPMFile& siteFile();
    static void setSiteHasFile(bool has);

    // Adds a root process definition numbered `id` at the end of the file; the file owns
    // it.
    EPMTaskDefinition* addProcess(int id, const char* name);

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

    OLD_EPMFile() = default;

    EPMTaskDefinition* first_process_ = nullptr;
};
