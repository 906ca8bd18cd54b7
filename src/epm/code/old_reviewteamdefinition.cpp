#include "epm/include/old_reviewteamdefinition.h"

int ReviewTeamDefinition::initializeClass() {
    // PLACEHOLDER(old_reviewteamdefinition): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}
