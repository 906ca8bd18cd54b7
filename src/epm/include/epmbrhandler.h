#pragma once
// EPMBRHandler: one rule handler of a business rule. Declared here so far with the
// rule registry; the persistent class itself is added to this declaration.

#include "epm/include/epmhandler.h"

class EPMBRHandler : public EPMHandler {
public:
    // The rule-handler registry "EPM Rule Handlers", made and kept like
    // EPMHandler::epmDictionary and independent of it: one name may sit in both.
    static KeyedCollection* epmBRDictionary;

    // Every name in the rule registry, as EPMHandler::getAllHandlerNames.
    [[nodiscard]] static status_t getAllHandlerNames(int* count, char*** names);
};
