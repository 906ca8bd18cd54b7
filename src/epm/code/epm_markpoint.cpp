#include "epm/code/epm_markpoint.h"

#include "platform/libobjstore/objstore.h"

int EPMMarkpoint::place() {
    if (const int code = POM_place_markpoint(&mark_); code != 0) return code;
    placed_ = true;
    return 0;
}

int EPMMarkpoint::keep() {
    if (!placed_) return 0;
    if (const int code = POM_forget_markpoint(mark_); code != 0) return code;
    placed_ = false;
    return 0;
}

void EPMMarkpoint::rollBack() {
    if (!placed_) return;
    placed_ = false;
    bool changed = false;
    (void)POM_roll_to_markpoint(mark_, &changed);
}
