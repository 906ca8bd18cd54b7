#pragma once
// Generic access to any object by its tag. Each function returns 0 or a code it stored;
// on failure the outputs keep what they held.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

// Locking and life cycle.
int AOM_lock(tag_t object);
// lock 1: re-read and lock for modification; 0: re-read and drop this session's lock
// (unsaved changes are discarded either way).
int AOM_refresh(tag_t object, int lock);
// Writes the object; it must be new or locked by this session, and stays locked.
int AOM_save(tag_t object);
// Lets go of this session's lock, one let go later included (its row, which still refuses
// everybody else, is deleted now); fails with the store's code, the lock kept, while its row
// cannot be deleted.
int AOM_unlock(tag_t object);
// Deletes the object, taking the lock when this session does not hold it; fails
// (kLockedByOther) when another session holds it, and (515001) while a stored attribute
// of another object still names it.
int AOM_delete(tag_t object);
int AOM_load(tag_t object);
// Drops the object from memory; unsaved changes are lost.
int AOM_unload(tag_t object);

// Reads through the property framework, so runtime properties answer as well as stored
// attributes; an unknown property gives 38015.
int AOM_ask_value_tag(tag_t object, const char* prop, tag_t* value);
int AOM_get_value_tag(tag_t object, const char* prop, tag_t* value);
int AOM_ask_value_tags(tag_t object, const char* prop, int* n, tag_t** values);
int AOM_ask_value_logical(tag_t object, const char* prop, bool* value);
// The value as display text (PROP_UIF_ask_value; a new SM text). A form shows the data of
// its stored instance as its own: a property the form lacks is read there.
int AOM_UIF_ask_value(tag_t object, const char* prop, char** text);
// Sets the value from its display text (a text as it is, an integer in decimal, a
// logical "Y" or "N"), in the lock pattern of the writes below; a property a form lacks
// is set on the form's stored instance, which is then written at once.
int AOM_UIF_set_value(tag_t object, const char* prop, const char* text);

// Writes. On an object this session has locked (or a new one) the value is set in memory
// and the caller saves; otherwise the object is locked, set, saved and unlocked. A failure
// before the save leaves it as stored and unlocked; once the save is done the call answers 0
// (the value is stored). Either way a lock whose row cannot be deleted then is let go later:
// held until its row goes, at the session's next commit of any kind (a markpoint's, or a
// save, deletion or setter outside marks), its end, or an explicit AOM_unlock.
int AOM_set_value_int(tag_t object, const char* prop, int value);
int AOM_set_value_string(tag_t object, const char* prop, const char* value);
int AOM_set_value_logical(tag_t object, const char* prop, bool value);

// The owning user and group; the name ("object_name", else "name") as a new SM text.
int AOM_ask_owner(tag_t object, tag_t* user);
int AOM_ask_group(tag_t object, tag_t* group);
int AOM_ask_name(tag_t object, char** name);
// The date the object was first saved, and the date of its last saved change.
int AOM_ask_creation_date(tag_t object, date_s* date);
int AOM_ask_modified_date(tag_t object, date_s* date);
// Whether the login may change the object (its WRITE privilege).
int AOM_ask_if_modifiable(tag_t object, bool* modifiable);
// Sets the owning user and group of a new or locked object (POM_set_owners); the caller
// saves.
int AOM_set_ownership(tag_t object, tag_t user, tag_t group);
