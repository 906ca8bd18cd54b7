#pragma once
// Error numbers of the engine that callers compare with. The texts live in the suite's
// message catalogue.

typedef enum EPM_error_e {
    // An internal failure, or a failure whose layer stored no code of its own.
    EPM_internal_error = 33001,
    // A handler name is already registered in that registry.
    EPM_handler_already_registered = 33012,
    // A handler is already in the list it was to be added to.
    EPM_handler_already_in_list = 33074
} EPM_error_e;
