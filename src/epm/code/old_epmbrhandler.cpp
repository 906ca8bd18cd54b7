#include "epm/include/old_epmbrhandler.h"

int OLD_EPMBRHandler::initializeClass() {
    // PLACEHOLDER(old_epmbrhandler): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}
