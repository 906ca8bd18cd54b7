#include "epm/include/old_epmhandler.h"

int OLD_EPMHandler::initializeClass() {
    // PLACEHOLDER(old_epmhandler): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}
