#include "epm/code/epm_tags.h"

#include "platform/libstoreclasses/tag.h"

// The object layer answers 0 for a valid tag and a code otherwise.
bool EPM__is_valid_tag(tag_t tag, const char* cls) { return tag != 0 && Tag(tag).isValid(cls) == 0; }
