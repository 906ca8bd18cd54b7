// Exported functions of the engine's public interface.

#include "epm/include/epm_handlers.h"

#include "epm/include/epm_failure.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/velorater.h"

namespace {

using AddHandler = int (*)(const char* name, const void* function);

// Journals a registration (name and function in, result out) around the add.
int journalled_registration(const char* routine, const char* name, const void* function,
                            AddHandler add) {
    const bool journal = Velorater::journalling();
    if (journal) {
        JOURNAL_routine_start(routine);
        JOURNAL_string_in(name);
        JOURNAL_address_in(function);
        JOURNAL_routine_call();
    }
    const int result = EPM__exported(__FILE__, __LINE__, [&] { return add(name, function); });
    if (journal) {
        JOURNAL_return_value(result);
        JOURNAL_routine_end();
    }
    return result;
}

}  // namespace

int EPM_register_action_handler(const char* name, const void* /*description*/, const void* function) {
    return journalled_registration("EPM_register_action_handler", name, function,
                                   EPM__register_action_handler);
}

int EPM_register_rule_handler(const char* name, const void* /*description*/, const void* function) {
    return journalled_registration("EPM_register_rule_handler", name, function,
                                   EPM__register_rule_handler);
}
