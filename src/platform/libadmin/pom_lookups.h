#pragma once
// The persistence layer's lookups of groups and sites. They live beside the
// administration service because they read its classes.

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"

// With a name and parent 0: every group of that own name, or of that full name when the
// name holds "."; with no name and a parent: the parent and every group below it. The
// array is one SM block (null when there are none), freed with SM_free.
int POM_find_h_groups(const char* name, tag_t parent, int* count, tag_t** groups);
// The site record of a site identifier; 0 with tag 0 when there is none.
int POM_lookup_imc(int siteId, tag_t* site);

// The persistence site record.
class POMImc : public POMSystemClass {
public:
    static const char* pomClassName() { return "POMImc"; }
    // The site identifier of a site record; 0 when it cannot be read (code stored).
    static int siteId(tag_t site);
};
