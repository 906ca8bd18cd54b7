#include "epm/include/old_epmbusinessrule.h"

int OLD_EPMBusinessRule::initializeClass() {
    // PLACEHOLDER(old_epmbusinessrule): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}
