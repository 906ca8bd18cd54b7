#pragma once
// OLD_EPMFile: the legacy process-definition file, one text file object whose root task
// definitions are processes. Processes made from it keep the file's tag and the process
// name. So far only the look-ups that running processes make exist; the file is neither
// read nor compiled yet, so no tag loads as one.

#include <memory>
#include <vector>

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

    // The root process definition named exactly `name` (white space that ends the stored
    // name does not count); null when there is none.
    EPMTaskDefinition* lookupProcess(const char* name);
    // A new collection (32 slots) of the root process definitions, in file order; empty
    // when the file holds none. The caller owns the collection, not the definitions.
    Collection* rootTasks();

private:
    OLD_EPMFile() = default;

    std::vector<std::unique_ptr<EPMTaskDefinition>> processes_;
};
