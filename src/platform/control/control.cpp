/*
 * Runs the reset of each control service in turn, disarming faults first so that none armed
 * earlier can fire during the later resets.
 */
#include "platform/control/control.h"

#include "platform/libdatasets/gs.h"

namespace platform::control {

void reset_world() {
    clear_faults();
    reset_store();
    reset_types();
    reset_org();
    reset_recorders();
    reset_errors();
    reset_process();
    reset_journal();
    reset_clock();
    reset_preferences();
    reset_texts();
    reset_memory();
    reset_part_strings();
    platform::datasets::reset_keyword_parser();
}

}  // namespace platform::control
