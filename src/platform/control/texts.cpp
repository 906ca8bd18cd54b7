/*
 * Forwards text changes from tests to the text store; no state is kept and nothing checked here.
 */
#include "platform/control/texts.h"

#include "platform/libmessages/text_store.h"

namespace platform::control {

void reset_texts() { platform::texts::reset(); }
void set_text(const char* key, const char* text) { platform::texts::set(key, text); }
void remove_text(const char* key) { platform::texts::remove(key); }

}  // namespace platform::control
