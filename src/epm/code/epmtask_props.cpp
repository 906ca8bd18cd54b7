// The runtime properties of the task types. Their table comes with the properties; the
// class's property initialiser, method maps and registration are the persistent-class
// pattern's.

#include "epm/include/epmtask.h"

// Debugging entries that callers outside the engine may still name; they print nothing.
void EPMTask::dumpTaskTree() {}

void EPMTask::dumpTask(int /*depth*/) {}
