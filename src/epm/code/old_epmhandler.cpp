#include "epm/include/old_epmhandler.h"

#include <utility>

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
