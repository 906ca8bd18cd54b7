// The definition text of legacy action handlers.

#include "epm/include/old_epmhandler.h"

#include "epm/code/epm_handler_placeholder.h"

void OLD_EPMHandler::printOn(FILE* /*file*/, const char* /*indent*/) {
    // PLACEHOLDER(old_epmhandler_text): the ACTION clause comes with the definition text.
    (void)EPM__method_not_built("OLD_EPMHandler::printOn");
}
