/*
 * Looks a key up in zelk_text.xml through a temporary text server.
 */
#include "platform/libzelk/zelk_text.h"

#include "platform/libmessages/textserver.h"

char* ZELK_text(const char* key) { return TextServer("zelk_text.xml").text(key); }
