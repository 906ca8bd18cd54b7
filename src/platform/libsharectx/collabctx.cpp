/*
 * Creates, changes and reads back stored objects of one class, which serves all kinds of context.
 * The public creators share create and differ there just in the operation name that the fault
 * switch is asked for. The setters and adders pass a small change function to update, which checks
 * the class, locks the context, runs the change and saves. The control functions at the end read
 * the same attributes into plain values and free the blocks they were given. Codes are handed up
 * as return values, with 0 for success.
 */
#include "platform/libsharectx/collabctx.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kClass = "ShareContext";

int fail(int code) { return ERROR_store(3, code); }

int attr(const char* name, int* id) { return POM_attr_id_of_attr(name, kClass, id); }

// Returns 0 when no fault is armed for this operation name; otherwise the armed code is stored and
// returned, and the caller must stop.
int fault(const char* operation) {
    int code = 0;
    return platform::faults::take(operation, &code) ? fail(code) : 0;
}

// The class ids must be equal, so an instance of a subclass is refused as well. The type text of
// the context plays no part in the check.
int check_class(tag_t context) {
    int wanted = 0;
    int actual = 0;
    if (const int code = POM_class_id_of_class(kClass, &wanted)) return code;
    if (const int code = POM_class_of_instance(context, &actual)) return code;
    return actual == wanted ? 0 : fail(platform::codes::kWrongClass);
}

// The out-tag is zeroed once the arguments have passed and set only after the save, so on a later
// failure the caller holds 0 and not the tag of a half-made context. A null or empty type is
// refused, while a null name or description is stored as an empty string.
int create(const char* operation, const char* type, const char* name, const char* description, tag_t* made) {
    if (made == nullptr || type == nullptr || *type == '\0') return fail(platform::codes::kBadArgument);
    *made = 0;
    if (const int code = fault(operation)) return code;
    int classId = 0;
    int typeAttr = 0;
    int nameAttr = 0;
    int descAttr = 0;
    tag_t context = 0;
    // Class and attribute ids are all resolved before the instance is made, so a schema that lacks
    // one of them fails with nothing created.
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = attr("context_type", &typeAttr)) return code;
    if (const int code = attr("context_name", &nameAttr)) return code;
    if (const int code = attr("context_desc", &descAttr)) return code;
    if (const int code = POM_create_instance(classId, &context)) return code;
    if (const int code = POM_set_attr_string(1, &context, typeAttr, type)) return code;
    if (const int code = POM_set_attr_string(1, &context, nameAttr, name != nullptr ? name : "")) return code;
    if (const int code = POM_set_attr_string(1, &context, descAttr, description != nullptr ? description : ""))
        return code;
    if (const int code = POM_save_instances(1, &context, 0)) return code;
    *made = context;
    return 0;
}

// Locks the context, lets `change` set it and saves it, releasing the lock either way.
template <class Change>
int update(const char* operation, tag_t context, Change&& change) {
    // The fault and the class check come before the lock, so a failure in either has nothing to
    // undo.
    if (const int code = fault(operation)) return code;
    if (const int code = check_class(context)) return code;
    if (const int code = POM_refresh_instances(1, &context, 0, 1)) return code;
    int code = change();
    if (code == 0) code = POM_save_instances(1, &context, 0);
    // Refreshing with lock 0 gives the lock back after a failed change or save. Its own result is
    // dropped so that the caller gets the code of the first failure.
    if (code != 0) (void)POM_refresh_instances(1, &context, 0, 0);
    return code;
}

// Extends the list in place through the attribute's holder in the loaded object; the save in
// update then stores it. It must run inside update, which holds the lock at that point.
int append_item(const char* operation, tag_t context, tag_t item) {
    return update(operation, context, [&]() -> int {
        int id = 0;
        if (const int code = attr("context_items", &id)) return code;
        POMObject* object = nullptr;
        if (!Tag(context).object(&object).ok()) return platform::last_code();
        auto* items = dynamic_cast<POMTagList*>(object->holderFor(id));
        // The cast gives null when the attribute's holder is not a tag list, which is reported as
        // a wrong class instead of being dereferenced.
        if (items == nullptr) return fail(platform::codes::kWrongClass);
        return items->append(item).ok() ? 0 : platform::last_code();
    });
}

}  // namespace

int COLLABCTX_create_ccobject(const char* type, const char* name, const char* description, tag_t* context) {
    return create("COLLABCTX_create_ccobject", type, name, description, context);
}

int COLLABCTX_create_structure_context(const char* type, const char* name, const char* description,
                                       tag_t* context) {
    return create("COLLABCTX_create_structure_context", type, name, description, context);
}

int COLLABCTX_create_configuration_context(const char* type, const char* name, const char* description,
                                           tag_t* configuration) {
    return create("COLLABCTX_create_configuration_context", type, name, description, configuration);
}

int COLLABCTX_configuration_set_revisionrule(tag_t configuration, const char* ruleName) {
    if (ruleName == nullptr) return fail(platform::codes::kBadArgument);
    return update("COLLABCTX_configuration_set_revisionrule", configuration, [&]() -> int {
        int id = 0;
        if (const int code = attr("revision_rule", &id)) return code;
        return POM_set_attr_string(1, &configuration, id, ruleName);
    });
}

int COLLABCTX_context_set_config_context(tag_t context, tag_t configuration) {
    // The configuration is checked here, before the context is locked; update checks the context
    // itself.
    if (const int code = check_class(configuration)) return code;
    return update("COLLABCTX_context_set_config_context", context, [&]() -> int {
        int id = 0;
        if (const int code = attr("config_context", &id)) return code;
        return POM_set_attr_tag(1, &context, id, configuration);
    });
}

int COLLABCTX_context_add_content(tag_t context, tag_t object, int /*flag*/) {
    // Just a zero tag is refused here, and no class is asked for, whereas
    // COLLABCTX_add_structure_context requires a ShareContext.
    if (object == 0) return fail(platform::codes::kBadArgument);
    return append_item("COLLABCTX_context_add_content", context, object);
}

int COLLABCTX_add_structure_context(tag_t collaborationContext, tag_t structureContext) {
    if (const int code = check_class(structureContext)) return code;
    return append_item("COLLABCTX_add_structure_context", collaborationContext, structureContext);
}

namespace platform::control {

ShareContext share_context(tag_t context) {
    ShareContext out;
    bool exists = false;
    // Existence is asked first, so check_class runs only for a tag that names an instance. Each
    // early return hands back the defaults, with found false.
    if (POM_instance_exists(context, &exists) != 0 || !exists || check_class(context) != 0) return out;
    // Reads one string attribute by name; a failed lookup or read gives an empty string, so one
    // unreadable attribute does not stop the others.
    const auto text = [&](const char* name) {
        int id = 0;
        char* value = nullptr;
        std::string read;
        if (attr(name, &id) == 0 && POM_ask_attr_string(context, id, &value) == 0 && value != nullptr) read = value;
        SM_free(value);
        return read;
    };
    out.found = true;
    out.type = text("context_type");
    out.name = text("context_name");
    out.description = text("context_desc");
    out.revisionRule = text("revision_rule");
    int id = 0;
    int n = 0;
    tag_t* items = nullptr;
    if (attr("context_items", &id) == 0 && POM_ask_attr_tags(context, id, &n, &items) == 0)
        out.items.assign(items, items + n);
    SM_free(items);
    if (attr("config_context", &id) == 0) (void)POM_ask_attr_tag(context, id, &out.configuration);
    return out;
}

std::vector<tag_t> share_contexts_of_type(const char* type) {
    std::vector<tag_t> out;
    int classId = 0;
    int n = 0;
    tag_t* all = nullptr;
    if (POM_class_id_of_class(kClass, &classId) != 0 || POM_instances_of_class(classId, 0, &n, &all) != 0)
        return out;
    // Each context is read whole to compare its type, and matches keep the order in which the
    // instances were listed.
    for (int i = 0; i < n; ++i)
        if (share_context(all[i]).type == type) out.push_back(all[i]);
    SM_free(all);
    return out;
}

}  // namespace platform::control
