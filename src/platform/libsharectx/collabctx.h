#pragma once
// Shared contexts: a collaboration context holds structure contexts; a structure context
// holds content objects and names a configuration context; a configuration context names
// the revision rule that configures the structure. All three are stored objects of the
// class "ShareContext", so that they roll back with markpoints. Each function returns 0
// or a code it has stored (severity 3); out-tags are zeroed first.
//
// Fault switches (platform::control::fail_next_calls): every function below, by its own
// name, fails with the armed code, stored, and changes nothing.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

int COLLABCTX_create_ccobject(const char* type, const char* name, const char* description, tag_t* context);
int COLLABCTX_create_structure_context(const char* type, const char* name, const char* description,
                                       tag_t* context);
int COLLABCTX_create_configuration_context(const char* type, const char* name, const char* description,
                                           tag_t* configuration);
// The revision rule, by its name, that the configuration context configures with.
int COLLABCTX_configuration_set_revisionrule(tag_t configuration, const char* ruleName);
int COLLABCTX_context_set_config_context(tag_t context, tag_t configuration);
// Adds the object to the structure context's content; `flag` is reserved (0).
int COLLABCTX_context_add_content(tag_t context, tag_t object, int flag);
int COLLABCTX_add_structure_context(tag_t collaborationContext, tag_t structureContext);

namespace platform::control {

// A stored context as the service keeps it; `found` false when the tag names none.
struct ShareContext {
    bool found = false;
    std::string type;
    std::string name;
    std::string description;
    std::vector<tag_t> items;
    tag_t configuration = 0;
    std::string revisionRule;
};
ShareContext share_context(tag_t context);
// Every stored context of that type, in creation order.
std::vector<tag_t> share_contexts_of_type(const char* type);

}  // namespace platform::control
