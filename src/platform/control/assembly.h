#pragma once
// Control API (structure library): for tests and fixtures only, never for the engine.
// The default view type and the note types are forgotten when the world changes; a note
// is stored with its occurrence.

#include <string>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// The name of the site's default view type from now on ("view" at the start of a world).
void set_default_view_type(const std::string& name);

// Defines a note type (nothing when it exists).
void define_note_type(const std::string& name);
// Gives the occurrence a note of the type (defined on the way), replacing one it has, and
// saves it (nothing when the tag is no occurrence).
void set_occurrence_note(tag_t occurrence, const std::string& type, const std::string& text);

}  // namespace platform::control
