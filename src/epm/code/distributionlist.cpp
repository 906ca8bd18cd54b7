#include "epm/include/distributionlist.h"

int DistributionList::initializeClass() {
    // PLACEHOLDER(distributionlist): nothing to register yet;
    // the class with its persistent schema and properties comes with the mail lists.
    return 0;
}
