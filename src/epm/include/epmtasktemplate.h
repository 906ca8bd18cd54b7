#pragma once
// EPMTaskTemplate: the persistent node of a process template. A template without a
// parent is a root (a process template); the tree of templates becomes the tree of
// tasks of a process. The record holds the name, description, actions, dependencies,
// signoff quorum, stage, classification, six layout numbers, business type and the
// show-in-process-stage flag; children are not stored but found by enquiry and cached
// per in-memory template.

#include <cstdarg>
#include <memory>

#include "epm/code/epm_persistent_class.hxx"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/zstring.h"

// The stored integers are taken as they stand (a stored 5 is a value, not an error), so
// both enums hold any int.

// The stage of a template tree, stored in "stage"; only the root's value counts.
typedef enum EPM_template_stage_e : int {
    OBSOLETE = 0,            // replaced or copied: not offered for new processes
    UNDER_CONSTRUCTION = 1,  // being edited
    READY = 2                // released: offered for new processes
} EPM_template_stage_e;

// Which set of templates a root belongs to, stored in "template_classification".
typedef enum EPM_template_classification_e : int {
    PROCESS_TEMPLATES = 0,
    OTHER_TEMPLATES = 1
} EPM_template_classification_e;

namespace epm_detail {
// The template's persistent base. POMAppObject declares only the id form of areYouA,
// which hides the name form that the pattern asks of its base; both are in scope here.
class TaskTemplateBase : public POMAppObject {
public:
    bool areYouA(const int* id) const override { return POMAppObject::areYouA(id); }
    bool areYouA(const char* name) const override { return POMObject::areYouA(name); }
};
}  // namespace epm_detail

class EPMTaskTemplate : public EPMPersistentClass<EPMTaskTemplate, epm_detail::TaskTemplateBase> {
    using Pattern = EPMPersistentClass<EPMTaskTemplate, epm_detail::TaskTemplateBase>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMTaskTemplate";
    static constexpr const char* kSourceUnit = "epmtasktemplate";

    EPMTaskTemplate(const EPMTaskTemplate& other);
    // Copies every attribute value; the target's child cache is released, and the
    // source's is never shared.
    EPMTaskTemplate& operator=(const EPMTaskTemplate& other);
    ~EPMTaskTemplate() override;

    // ---- registration ----

    // Registers the factory, restores the stored definition and registers the runtime
    // property initialisers of the class and of its two signoff types. 0 or a code.
    [[nodiscard]] static int initializeClass();
    // Property initialisers, sent by the type framework with the type's tag as the first
    // further argument: for "EPMTaskTemplate" and its subtypes, and for the two signoff
    // types. 0 or the first failing code.
    static int initProps(METHOD_message_s* message, va_list values);
    static int initPropsSelectSignoff(METHOD_message_s* message, va_list values);
    static int initPropsPerformSignoff(METHOD_message_s* message, va_list values);
#if !WF_RELEASE9
    // The method map: "ZELKTYPE_init_intl_props" served by "EPMTaskTemplate::c_initProps".
    static const BMF_MSG_MAP* GetMethodMap();
#endif

    // The template of a tag, loaded when needed; null and NOT_OK on failure.
    [[nodiscard]] static status_t loadTaskTemplate(tag_t tag, EPMTaskTemplate*& out);

    // ---- name, description and business type ----

    // The object name, kept in step with "template_name". When the object name cannot be
    // set, a copy of "template_name" that stays valid until the next call (or the end of
    // this object).
    const char* name() const;
    // Renames the template (duplicate-name check first): `text` on success, else null,
    // with 27005 as the initial error for a text over 32 characters.
    const char* name(const char* text);
    [[nodiscard]] status_t setName(const String& name);
    [[nodiscard]] status_t getName(String& name) const;
    // The description pieces joined in list order; "" when there is none.
    [[nodiscard]] status_t getDescription(String& description) const;
    [[nodiscard]] status_t setDescription(const String& description);

    // The business type in "object_type" (0 when none); a set type also becomes the
    // object's in-memory type.
    [[nodiscard]] status_t askType(tag_t* type) const;
    // A null type gives the type "EPMTaskTemplate".
    [[nodiscard]] virtual status_t setType(tag_t type);
    // NOT_OK when no type bears the name.
    [[nodiscard]] virtual status_t setType(const char* typeName);

    // Templates never carry a protection handler of their own.
    void* protectionHandler() const { return nullptr; }

    // ---- attributes ----

    EPM_logical_t isShowInProcessStage() const;
    [[nodiscard]] status_t getShowInProcessStage(EPM_logical_t* show) const;
    [[nodiscard]] status_t setShowInProcessStage(EPM_logical_t show);
    [[nodiscard]] status_t getSignoffQuorum(int* quorum) const;
    [[nodiscard]] status_t setSignoffQuorum(int quorum);
    // The stored value as it stands.
    [[nodiscard]] status_t getTemplateClassification(EPM_template_classification_e* classification) const;
    // 0 or 1: any non-zero stored value reads as 1; untouched when the read fails.
    [[nodiscard]] status_t getTemplateClassification(EPM_template_classification_e& classification);
    [[nodiscard]] status_t setTemplateClassification(EPM_template_classification_e classification);
    // "task" when the stored key is empty.
    [[nodiscard]] status_t getIconKey(String& key) const;
    [[nodiscard]] status_t setIconKey(const String& key);
    // Six layout numbers as comma-separated lower-case hexadecimal ("%x"), negatives as
    // their two's complement. The text form is stored unchanged.
    [[nodiscard]] status_t setLocation(const String& text);
    [[nodiscard]] status_t setLocation(const int* six);
    // A new SM array of six (the caller's, also when the read fails). A missing field,
    // and a field without a hexadecimal digit, reads as 0; fields past the sixth are
    // ignored.
    [[nodiscard]] status_t getLocation(int** six) const;

    // ---- hierarchy ----

    // The parent's tag; 0 for a root and on failure.
    [[nodiscard]] status_t getParentTaskTemplate(tag_t& parent) const;
    // The parent template, or null for a root or on any failure (nothing reported).
    EPMTaskTemplate* parent() const;
    // Stores the parent and enters this template in the parent's child cache. This
    // template itself or one of its descendants is refused (33001): the tree would
    // become a cycle.
    [[nodiscard]] status_t setParentTaskTemplate(tag_t parent);
    // The topmost ancestor (this template's own tag for a root); 0 on failure. A parent
    // chain that comes back on itself fails with 33001.
    [[nodiscard]] status_t getRootTaskTemplate(tag_t& root) const;
    // Adds the direct children in creation order. A review or acknowledge template whose
    // first child is not its select-signoff template gives its first two children only,
    // second child first.
    [[nodiscard]] status_t getSubTaskTemplates(Collection& children);
    // Empties the collection, then the parent's children except this template.
    [[nodiscard]] status_t getSiblingTaskTemplates(Collection& siblings) const;
    // Adds every template below this one: the children, then the descendants of the
    // first child, then those of the second, and so on. On failure the collection is
    // emptied; a template met twice fails with 33001.
    [[nodiscard]] status_t getDescendentTaskTemplates(Collection* descendants);
    // This template first, then its descendants.
    [[nodiscard]] status_t getMeAndDescendentTaskTemplates(Collection* templates);
    // Every template of the tree: the root's descendants, then the root.
    [[nodiscard]] status_t getAllTaskTemplates(Collection* templates);
    // Copies the first direct child named `name` (exact text) into `out`; OK and `out`
    // unchanged when no child bears the name.
    [[nodiscard]] status_t findSubTask(const String& name, EPMTaskTemplate& out);
    // Makes `child` a child of this template.
    [[nodiscard]] status_t addSubTaskTemplate(EPMTaskTemplate* child);
#if !WF_RELEASE9
    // Discards the child cache of the template of `tag`, so that its next listing asks
    // the store again (after a failed process creation).
    [[nodiscard]] static status_t deleteChildren(tag_t tag);
#endif

    // ---- actions, handlers and rules of the template (epmtasktemplate_actions.cpp) ----

    // ---- dependencies (epmtasktemplate_dependencies.cpp) ----

    // ---- root templates (epmtasktemplate_roots.cpp) ----

    // ---- stages and creation (epmtasktemplate_creation.cpp) ----

    // ---- sub-process loop check (epmtasktemplate_loopcheck.cpp) ----

    // ---- removal, purge and storage (epmtasktemplate_removal.cpp) ----

protected:
    EPMTaskTemplate();

private:
    class VisitedTags;

    // Child cache.
    [[nodiscard]] static status_t locateChildren(tag_t parent, TagList& children);
    [[nodiscard]] status_t loadChildren();
    [[nodiscard]] status_t loadDescendents(Collection& descendants, VisitedTags& visited);
    status_t clearChildren();
    // Appends this template's tag to the cache of `parent` (built first when absent).
    [[nodiscard]] status_t enterInParentCache(tag_t parent);
    [[nodiscard]] status_t findRoot(tag_t& root, VisitedTags& visited) const;
    // Whether `candidate` is this template or lies below it, by walking up from it.
    [[nodiscard]] status_t isSelfOrDescendant(tag_t candidate, bool* found) const;

    // Names.
    [[nodiscard]] status_t checkDuplicateTaskTemplate(const String& name);
    [[nodiscard]] status_t checkDuplicateRootTaskTemplate(const String& name);
    [[nodiscard]] status_t checkDuplicateSubTaskTemplate(const String& name);
    [[nodiscard]] status_t renameCheckConditions(const String& oldName, const String& newName);
    [[nodiscard]] status_t syncObjectName(const char* stored);

    [[nodiscard]] static int registerInitialisers();
    void copyTransient(const EPMTaskTemplate& other);

    // ---- actions, handlers and rules of the template: internals (epmtasktemplate_actions.cpp) ----

    // ---- dependencies: internals (epmtasktemplate_dependencies.cpp) ----

    // ---- root templates: internals (epmtasktemplate_roots.cpp) ----

    // ---- stages and creation: internals (epmtasktemplate_creation.cpp) ----

    // ---- sub-process loop check: internals (epmtasktemplate_loopcheck.cpp) ----

    // ---- removal, purge and storage: internals (epmtasktemplate_removal.cpp) ----

    POMString template_name_{32};
    POMStringList description_{240};
    POMTagList actions_;
    POMString icon_key_{32};
    POMTag parent_task_template_;
    POMTagList dependency_task_templates_;
    POMIntegerList dependency_task_actions_;
    POMInteger signoff_quorum_;
    POMInteger stage_;
    POMInteger template_classification_;
    POMString location_{32};
    POMTag object_type_;
    POMLogical show_in_process_stage_;

    // Transient: the child tags in creation order (absent until first needed), and the
    // name handed out by name() when the object name could not follow "template_name".
    std::unique_ptr<TagList> children_;
    mutable char* fallback_name_ = nullptr;

    static constexpr EPMAttributeBinding<EPMTaskTemplate> kAttributes[] = {
        {"template_name", &EPM_holder<&EPMTaskTemplate::template_name_>},
        {"description", &EPM_holder<&EPMTaskTemplate::description_>},
        {"actions", &EPM_holder<&EPMTaskTemplate::actions_>},
        {"icon_key", &EPM_holder<&EPMTaskTemplate::icon_key_>},
        {"parent_task_template", &EPM_holder<&EPMTaskTemplate::parent_task_template_>},
        {"dependency_task_templates", &EPM_holder<&EPMTaskTemplate::dependency_task_templates_>},
        {"dependency_task_actions", &EPM_holder<&EPMTaskTemplate::dependency_task_actions_>},
        {"signoff_quorum", &EPM_holder<&EPMTaskTemplate::signoff_quorum_>},
        {"stage", &EPM_holder<&EPMTaskTemplate::stage_>},
        {"template_classification", &EPM_holder<&EPMTaskTemplate::template_classification_>},
        {"location", &EPM_holder<&EPMTaskTemplate::location_>},
        {"object_type", &EPM_holder<&EPMTaskTemplate::object_type_>},
        {"show_in_process_stage", &EPM_holder<&EPMTaskTemplate::show_in_process_stage_>},
    };
};
