/*
 * Finds revision rules by name and reads which revision a rule configures for an item. A rule is a
 * stored object with a name, a text telling how it configures, and two tag lists, items and
 * revisions, that are paired by position. The control functions create a rule and append pairs to
 * it; the CFM_ functions read them back. Both sides reach the lists through tag_list, which gives
 * null on failure and leaves the reason to be read with last_code.
 */
#include "platform/librevrules/cfm.h"

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/control/valuelists.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kClass = "RevisionRule";

int stored(int code) { return ERROR_store(3, code); }

int attr_id(const char* attr, int* id) { return POM_attr_id_of_attr(attr, kClass, id); }

// Tells a rule from other stored objects: the class ids have to be equal, or kWrongClass is
// stored.
int check_class(tag_t rule) {
    int wanted = 0;
    int actual = 0;
    if (const int code = POM_class_id_of_class(kClass, &wanted)) return code;
    if (const int code = POM_class_of_instance(rule, &actual)) return code;
    return actual == wanted ? 0 : stored(platform::codes::kWrongClass);
}

// The tag-list holder of a loaded rule, or null (code stored).
POMTagList* tag_list(tag_t rule, const char* attr) {
    int id = 0;
    if (attr_id(attr, &id) != 0) return nullptr;
    POMObject* object = nullptr;
    if (!Tag(rule).object(&object).ok()) return nullptr;
    auto* list = dynamic_cast<POMTagList*>(object->holderFor(id));
    // The cast fails for a null holder and for one that holds another kind of value; both count as
    // the wrong class.
    if (list == nullptr) stored(platform::codes::kWrongClass);
    return list;
}

}  // namespace

int CFM_find(const char* name, tag_t* rule) {
    if (rule == nullptr || name == nullptr) return stored(platform::codes::kBadArgument);
    *rule = 0;
    if (int code = 0; platform::faults::take("CFM_find", &code)) return stored(code);
    int classId = 0;
    int nameAttr = 0;
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = attr_id("rule_name", &nameAttr)) return code;
    int n = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 0, &n, &all)) return code;
    int result = 0;
    // Ends at the first rule of that name or at the first failed read. With no rules at all the
    // loop does not run and the name is reported as unknown.
    for (int i = 0; i < n && result == 0 && *rule == 0; ++i) {
        char* text = nullptr;
        result = POM_ask_attr_string(all[i], nameAttr, &text);
        if (result == 0 && text != nullptr && std::strcmp(text, name) == 0) *rule = all[i];
        SM_free(text);
    }
    SM_free(all);
    if (result != 0) {
        *rule = 0;
        return result;
    }
    return *rule != 0 ? 0 : ERROR_store(3, platform::codes::kUnknownRevisionRule, name);
}

int CFM_item_ask_configured(tag_t rule, tag_t item, tag_t* revision, char** how) {
    if (revision == nullptr || how == nullptr) return stored(platform::codes::kBadArgument);
    *revision = 0;
    *how = nullptr;
    if (int code = 0; platform::faults::take("CFM_item_ask_configured", &code)) return stored(code);
    // Checked before the lists are fetched, so an object of another class is refused as such and
    // not for an attribute it lacks.
    if (const int code = check_class(rule)) return code;
    const POMTagList* items = tag_list(rule, "rule_items");
    // The second list is fetched only when the first was found, so the one null test below covers
    // both and the first failure stays the last code.
    const POMTagList* revisions = items != nullptr ? tag_list(rule, "rule_revisions") : nullptr;
    if (revisions == nullptr) return platform::last_code();
    TagList itemTags;
    TagList revisionTags;
    if (!items->getValues(itemTags).ok() || !revisions->getValues(revisionTags).ok()) return platform::last_code();
    // The last word for an item counts: configuring it again replaces what was said.
    tag_t configured = 0;
    // Runs to the end of the shorter list without stopping at a match: items A, B, A with
    // revisions 1, 2, 3 give 3 for A.
    for (int i = 0; i < itemTags.size() && i < revisionTags.size(); ++i) {
        if (itemTags[i] == item) configured = revisionTags[i];
    }
    // An item the rule does not name is no error: the revision stays 0 and the text null.
    if (configured == 0) return 0;
    int howAttr = 0;
    if (const int code = attr_id("rule_how", &howAttr)) return code;
    char* text = nullptr;
    if (const int code = POM_ask_attr_string(rule, howAttr, &text)) return code;
    *how = text != nullptr ? text : SM_string_copy("");
    // The text now belongs to the caller. The revision is filled in only after this test, so a
    // failure leaves it 0.
    if (*how == nullptr) return stored(platform::codes::kNoMemory);
    *revision = configured;
    return 0;
}

namespace platform::control {

// Gives the rule's tag once it is saved, or 0 when a step fails. The name is not checked against
// existing rules, and nothing is configured until configure_revision adds pairs.
tag_t define_revision_rule(const std::string& name, const std::string& how) {
    int classId = 0;
    int nameAttr = 0;
    int howAttr = 0;
    tag_t rule = 0;
    if (POM_class_id_of_class(kClass, &classId) != 0 || attr_id("rule_name", &nameAttr) != 0 ||
        attr_id("rule_how", &howAttr) != 0 || POM_create_instance(classId, &rule) != 0)
        return 0;
    if (POM_set_attr_string(1, &rule, nameAttr, name.c_str()) != 0 ||
        POM_set_attr_string(1, &rule, howAttr, how.c_str()) != 0)
        return 0;
    return POM_save_instances(1, &rule, 0) == 0 ? rule : 0;
}

int configure_revision(tag_t rule, tag_t item, tag_t revision) {
    POMObject* object = nullptr;
    if (!Tag(rule).object(&object).ok()) return platform::last_code();
    if (!object->lock(0).ok()) return platform::last_code();
    POMTagList* items = tag_list(rule, "rule_items");
    POMTagList* revisions = items != nullptr ? tag_list(rule, "rule_revisions") : nullptr;
    // step carries the first failure onward: each later step runs only if the one before
    // succeeded, so nothing is saved unless both appends worked.
    status_t step = revisions != nullptr ? items->append(item) : status_t::NOT_OK;
    if (step.ok()) step = revisions->append(revision);
    // The qualified name calls POMObject's own save, even if the object's class overrides it.
    if (step.ok()) step = object->POMObject::save();
    // Read before the unlock, so that nothing the unlock may store can replace the reason of the
    // failure.
    const int code = step.ok() ? 0 : platform::last_code();
    (void)object->unlock();
    return code;
}

}  // namespace platform::control
