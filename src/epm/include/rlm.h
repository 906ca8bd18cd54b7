#pragma once
// RLM: the engine's identity towards the persistence layer for the data of the
// release-level access application "RLM", under which the signoff class is declared. The
// application is registered once per process; the signoff code then acts as it (with the
// id and code kept here) whenever it reads or writes a signoff's private attributes
// while the login already holds the bypass privilege.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/eim_object.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the release-level access application: 0, or 22001 when it is refused.
// Journalled.
int RLM_init_module(void);
// Forgets the registration, so that the next RLM_init_module registers again: 0, or
// 22001 (not stored) when nothing was registered. Journalled.
int RLM_exit_module(void);
// The release procedure the site configured for an object type (the preference the text
// server names for it, read at group scope), or for the type of an object: "" and 0
// when none is. `procedure` holds a name of 32 characters and its terminating zero.
// Journalled.
int RLM_ask_release_procedure(const char* type_name, char* procedure);
int RLM_ask_release_procedure_for(tag_t object, char* procedure);

#ifdef __cplusplus
}
#endif

class RLM : public EIMObject {
public:
    // What the persistence layer answered at the registration; 0 until then.
    static int applicationId;
    static int applicationCode;

    const char* className() const override { return "RLM"; }
    using EIMObject::areYouA;
    bool areYouA(const char* name) const override;

protected:
    RLM() = default;

private:
    friend int ::RLM_init_module(void);
    friend int ::RLM_exit_module(void);
    // Registers the application unless this process did so already; 22001 (stored) when
    // the persistence layer refuses it.
    [[nodiscard]] static status_t init();
    // Clears the registered flag; the store keeps the application. Always OK.
    static status_t exit();
};
