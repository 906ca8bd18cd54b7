#include "epm/include/tasktype.h"

int TaskType::initializeClass() {
    // PLACEHOLDER(tasktype): nothing to register yet;
    // the class with its persistent schema and properties comes with the status types.
    return 0;
}
