#pragma once
// Finding workspace objects by class and name. A search record is cleared, given the
// class name (and, to narrow it, an object name), then searched with; empty fields match
// anything. Both functions return 0 or a code they have stored (severity 3).
//
// Fault switch (platform::control::fail_next_calls): "WSOM_search" fails the search with
// the armed code, stored.

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libzelkcore/workspace_wsom.h"

struct WSOM_search_criteria_t {
    char class_name[WSO_type_size_c + 1];
    char name[WSO_name_size_c + 1];
};

int WSOM_clear_search_criteria(WSOM_search_criteria_t* criteria);
// The objects of exactly that class whose name equals the record's (with case), oldest
// first; a new SM array (null for none). A class name that names no class finds nothing.
int WSOM_search(const WSOM_search_criteria_t* criteria, int* count, tag_t** found);
