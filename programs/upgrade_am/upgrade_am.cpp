// upgrade_am -u=<user> -p=<password> -g=<group>: upgrades the site's legacy process
// definitions and the processes started from them to rule-based access, on the file
// database the platform opens (WF_STORE). The program logs in; the engine's upgrader does
// the work and reports on the standard error stream. "-h" prints the usage and help only.
//
// Exit status: 0 when the upgrade completed, 1 otherwise (a bad login included).

#include <cstdio>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/workflowupgrader.h"
#include "platform/control/org.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

// The value of a switch ("-u=" and the like) as a new SM text; null when absent.
char* switch_value(const char* name) {
    char* value = nullptr;
    return ITK_ask_cli_argument(name, &value) == 0 ? value : nullptr;
}

// The text of the stack's top error after `what`, and the failed exit status.
int failed(const char* what) {
    std::fprintf(stderr, "upgrade_am: %s\n", what);
    if (const int code = ERROR_store_ask_last_ifail(); code != 0) {
        char* text = nullptr;
        if (EMH_ask_error_text(code, &text) == 0 && text != nullptr) std::fprintf(stderr, "%s\n", text);
        SM_free(text);
    }
    return 1;
}

// Checks the password and logs in as the user, in the group when one is named.
int log_in(const char* user, const char* password, const char* group) {
    bool good = false;
    if (POM_check_password(user, password, &good) != 0) return failed("the password cannot be checked");
    if (!good) return failed("invalid user id or password");
    if (platform::control::log_in_as(user, group != nullptr && *group != '\0' ? group : nullptr) != 0)
        return failed("cannot log in");
    return 0;
}

}  // namespace

int main() {
    WorkflowUpgraderV34V40 upgrader;
    // Help changes nothing and needs no login.
    if (char* help = switch_value("-h")) {
        SM_free(help);
        return upgrader.main() == 0 ? 0 : 1;
    }
    char* user = switch_value("-u=");
    char* password = switch_value("-p=");
    char* group = switch_value("-g=");
    int status = 0;
    if (user == nullptr || *user == '\0' || password == nullptr) {
        upgrader.displayUsage();
        status = 1;
    }
    if (status == 0) {
        platform::workspace::initialize_classes();
        if (EPM_init_module() != 0 || EPM__init_classes() != 0) status = failed("cannot start the workflow engine");
    }
    if (status == 0) status = log_in(user, password, group);
    SM_free(user);
    SM_free(password);
    SM_free(group);
    if (status != 0) return status;
    return upgrader.main() == 0 ? 0 : 1;
}
