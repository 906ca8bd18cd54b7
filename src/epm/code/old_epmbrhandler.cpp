// Legacy rule handlers: construction, flags, list links and copies.

#include "epm/include/old_epmbrhandler.h"

#include <cstring>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/old_epmbusinessrule.h"

namespace {

constexpr const char* kSourceUnit = "old_epmbrhandler";

}  // namespace

OLD_EPMBRHandler::OLD_EPMBRHandler() { initialize(0, 0); }

OLD_EPMBRHandler::OLD_EPMBRHandler(int action, const char* name, int argc, char** argv, int negate, int override)
    : OLD_EPMHandler(action, name, argc, argv) {
    initialize(negate, override);
}

void OLD_EPMBRHandler::initialize(int negate, int override) {
    negate_ = negate;
    override_ = override;
    parent_rule_ = nullptr;
    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    handlerType(EPM_rule_handler_type);
}

bool OLD_EPMBRHandler::areYouA(const char* cls) const { return cls != nullptr && std::strcmp(cls, kClassName) == 0; }

EPMTaskDefinition* OLD_EPMBRHandler::parentTask() const {
    return parent_rule_ != nullptr ? parent_rule_->parentTask() : nullptr;
}

void OLD_EPMBRHandler::remove(OLD_EPMHandler* h, EPM_logical_t destroy) {
    if (!unlinkAfter(h)) return;
    if (destroy) {
        delete h;
        return;
    }
    h->detach();
    if (auto* ruleHandler = dynamic_cast<OLD_EPMBRHandler*>(h)) ruleHandler->parentRule(nullptr);
}

OLD_EPMHandler* OLD_EPMBRHandler::copy() const {
    return new OLD_EPMBRHandler(action(), name(), numberOfArguments(), arguments(), negate_, override_);
}

void OLD_EPMBRHandler::printOn(FILE* /*file*/, const char* /*indent*/) {
    // PLACEHOLDER(old_epmbrhandler): the rule handlers' clause comes with the definition text.
    (void)EPM__method_not_built("OLD_EPMBRHandler::printOn");
}

int OLD_EPMBRHandler::initializeClass() {
    // PLACEHOLDER(old_epmbrhandler): nothing to register yet;
    // the runtime type and its properties come with the legacy business rules.
    return 0;
}
