#include "epm/include/epmassignmentlist.h"

#if !WF_RELEASE9
int EPMResourceList::initializeClass() {
    // PLACEHOLDER(epmresourcelist): nothing to register yet;
    // the class with its persistent schema comes with the assignment lists.
    return 0;
}
#endif
