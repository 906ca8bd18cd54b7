#pragma once
// What the units of the legacy definitions share among themselves: the client update
// marks of the in-memory classes, how their runtime types are made, the legacy action
// registry, the argument block of a handler and the property methods that action and
// rule handlers have in common.

#include <cstdarg>

#include "epm/include/epm_types.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libzelkcore/type.h"

class KeyedCollection;

// ---- client update marks ----
//
// The suite's client keeps views of these objects: an edit tells it the object changed,
// a destruction that it went, while the client wants to hear of it.

inline void OLD_EPM__mark_changed(const EIMObject* object) {
    if (object != nullptr && ZELKTYPE_is_client_update_enabled())
        (void)ZelkType::addToChangedTagList(object->objectTag());
}

inline void OLD_EPM__mark_deleted(const EIMObject* object) {
    if (object != nullptr && ZELKTYPE_is_client_update_enabled())
        (void)ZelkType::addToDeletedTagList(object->objectTag());
}

// ---- runtime types ----

// The earlier release makes the runtime types of the legacy classes as it makes any type.
#if WF_RELEASE9
inline constexpr auto OLD_EPM__create_type = &ZELKTYPE_create;
#else
inline constexpr auto OLD_EPM__create_type = &ZELKTYPE_create_for_runtime_class;
#endif

// ---- the legacy action registry ----

// "EPM Action Handlers" of the legacy classes, made on first use.
KeyedCollection& OLD_EPM__action_dictionary();
// The function registered there under exactly this name, or null.
EPM_action_handler_t OLD_EPM__find_action_handler(const char* name);

// The texts in one argument block, read cursor 0 (the builder of the current handlers);
// null for no texts, and when memory runs out (1023 stored).
ZELK_argument_list_s* OLD_EPM__build_argument_list(int count, char** texts);

// ---- property methods of action and rule handlers ----

int OLD_EPMHandler_get_object_name(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_set_object_name(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_get_handler_type(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_get_arguments(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_set_arguments(METHOD_message_s* message, va_list args);
