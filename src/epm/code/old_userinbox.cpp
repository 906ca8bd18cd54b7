#include "epm/include/old_userinbox.h"

int OLD_UserInBox::initializeClass() {
    // PLACEHOLDER(old_userinbox): nothing to register yet;
    // the class comes with the legacy definitions.
    return 0;
}
