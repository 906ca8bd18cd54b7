#pragma once
// What the files of the legacy task definitions' runtime properties share: the property
// tables of the four task-definition types, the duration property every type adds after
// its table, and the methods of the two rows only the signoff types have.

#include <cstdarg>

#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libmodeler/method.h"

// The table of the type numbered as setTaskDefinitionTypeTag(int) numbers them: 1 the
// plain and 4 the do type (the common rows), 2 the select-signoff and 3 the
// perform-signoff type (the common rows, then the quorum and the signoff profiles).
// Null for any other number.
const PROPUTILS_prop_row_s* OLD_EPM__task_definition_rows(int typeNumber, int* count);

// Adds "the_task_duration" to the type, a list of texts that may be written, with its two
// methods registered under the type's name: 0, or the failing code.
[[nodiscard]] int OLD_EPM__add_duration_property(tag_t type);

// The signoff rows (old_epmtaskdefinition_props_signoff): the review quorum kept on the
// parent's perform-signoffs task, and the chain of signoff profiles.
int OLD_EPM__ask_review_task_quorum(METHOD_message_s* message, va_list args);
int OLD_EPM__set_review_task_quorum(METHOD_message_s* message, va_list args);
int OLD_EPM__ask_signoff_profiles(METHOD_message_s* message, va_list args);
int OLD_EPM__set_signoff_profiles(METHOD_message_s* message, va_list args);
