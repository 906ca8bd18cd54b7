#include "epm/include/old_epmhandler.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/libsysbase/sm.h"

OLD_EPMHandler::OLD_EPMHandler(int action, const char* name, std::vector<std::string> arguments)
    : action_(action), arguments_(std::move(arguments)) {
    (void)EIMObject::name(name != nullptr ? name : "");
}

int OLD_EPMHandler::initializeClass() {
    // PLACEHOLDER(old_epmhandler): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}

const char* OLD_EPMHandler::argument(int index) const {
    if (index < 0 || index >= argumentCount()) return nullptr;
    return arguments_[static_cast<std::size_t>(index)].c_str();
}

int CR_parse_reviewer_type(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role) {
    const std::string whole = text != nullptr ? text : "";
    std::string groupName;
    bool subGroups = false;
    std::string rest = whole;
    if (const std::size_t split = whole.find("::"); split != std::string::npos) {
        groupName = whole.substr(0, split);
        if (groupName.size() >= 2 && groupName.ends_with("++")) {
            subGroups = true;
            groupName.resize(groupName.size() - 2);
        }
        rest = whole.substr(split + 2);
    }
    // What follows a single colon after the role are access words, no part of a reviewer.
    if (const std::size_t words = rest.find(':'); words != std::string::npos) rest.resize(words);
    if (group != nullptr) *group = SM_string_copy(groupName.c_str());
    if (role != nullptr) *role = SM_string_copy(rest.c_str());
    if (allowSubGroups != nullptr) *allowSubGroups = subGroups;
    return 0;
}
