#pragma once
// OLD_EPMHandler: an action handler of a task defined in the legacy definition file, held
// in memory while the file is loaded: its name, the action it runs at and its argument
// texts. Legacy settings such as the status a release procedure creates live in the
// arguments of named handlers.

#include <string>
#include <vector>

#include "epm/include/epm_types.h"
#include "platform/libstoreclasses/eim_object.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZELK_access_control_s;

// A legacy protection list: one block of the suite's persistent memory holding this
// header and, right after it, `count` entries (rlmaccessdefinition.h), `entries`
// pointing at the first. The owner frees each entry's texts, then the block (SM_free).
typedef struct ZELK_access_control_list_s {
    int count;
    struct ZELK_access_control_s* entries;
    void* reserved;  // never written
} ZELK_access_control_list_s;

// Splits a reviewer type "group[++]::role[:access words]": the group (with "++" taken
// off and `allowSubGroups` set), the role; the access words are ignored. A text without
// "::" is a role alone. Group and role are new SM texts the caller frees ("" when
// absent). Always 0.
int CR_parse_reviewer_type(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role);

// Splits a reviewer list "group[++]::role[,role...]": the group before the first "::"
// (with a trailing "++" taken off and `subGroups` set; null when the text has no "::"),
// the role after it up to the first "," (the whole rest when there is none). Group and
// role are new SM texts the caller frees; a null text gives a null group and an empty
// role. Always 0.
int EPM_parse_reviewers(const char* text, char** group, EPM_logical_t* subGroups, char** role);

#ifdef __cplusplus
}
#endif

class OLD_EPMHandler : public EIMObject {
public:
    OLD_EPMHandler(int action, const char* name, std::vector<std::string> arguments);
    OLD_EPMHandler(const OLD_EPMHandler&) = delete;
    OLD_EPMHandler& operator=(const OLD_EPMHandler&) = delete;

    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();

    int action() const { return action_; }
    int argumentCount() const { return static_cast<int>(arguments_.size()); }
    // The argument at `index`; null past the end.
    const char* argument(int index) const;

    // Access bits of legacy access words: comma-separated words read by their first
    // letter ("r" or "v" read 8; "w" write 4 with read; "change" 2, any other "c" word copy
    // 16; "e" 16; "p" promote 32; "demote" 64, any other "d" word delete 1; "n" takes
    // change away again). Other words, and a null text, add nothing; `bits` starts at 0.
    // Always 0.
    static int parseAccessControlString(const char* words, int* bits);

private:
    int action_;
    std::vector<std::string> arguments_;
};
