#pragma once
// EPMTaskTemplate: the persistent node of a process template. A template without a
// parent is a root (a process template); the tree of templates becomes the tree of
// tasks of a process. The record holds the name, description, actions, dependencies,
// signoff quorum, stage, classification, six layout numbers, business type and the
// show-in-process-stage flag; children are not stored but found by enquiry and cached
// per in-memory template.

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libobjstore/objstore.h"

class EPMAction;
class EPMBRHandler;
class EPMBusinessRule;
class EPMHandler;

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

class EPMTaskTemplate : public EPMPersistentClass<EPMTaskTemplate, POMAppObject> {
    using Pattern = EPMPersistentClass<EPMTaskTemplate, POMAppObject>;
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
    //
    // A template lists at most one action per code in use; every code above 100 is served
    // by the perform action (100), and of two actions for one code the first listed wins.
    // Arrays handed out come from SM_alloc_persistent and are the caller's (SM_free); the
    // objects in them belong to the object cache. A listing over all actions (null action)
    // gives each member once and is all or nothing: on failure 0 and null.

    // Appends the non-null actions in order, saving a new one first; a count of 0
    // empties the list. Template setter sequence. Journalled.
    [[nodiscard]] status_t setActions(int count, EPMAction* const* actions);
    // As setActions, except that a count of 0 changes nothing. Journalled.
    [[nodiscard]] status_t appendActions(int count, EPMAction* const* actions);
    // The actions in list order (a null tag gives a null slot); 0 and null for none.
    // Journalled.
    [[nodiscard]] status_t getActions(int* count, EPMAction*** actions) const;
    // Whether the business type is exactly "EPMSelectSignoffTaskTemplate" (resp.
    // "EPMPerformSignoffTaskTemplate"); false when the type cannot be read.
    EPM_logical_t isSelectSignoffTask() const;
    EPM_logical_t isPerformSignoffTask() const;
    // The action for a code (above 100: the perform action). When there is none the result
    // is OK and `out` keeps what the caller put there (callers set it to null). Journalled.
    [[nodiscard]] status_t getAction(int action, EPMAction** out) const;

    // The handlers (rules) of `action` in list order, or with a null action those of every
    // action of the template, each once. Journalled.
    [[nodiscard]] status_t getActionHandlers(EPMAction* action, int* n, EPMHandler*** handlers) const;
    [[nodiscard]] status_t getRules(EPMAction* action, int* n, EPMBusinessRule*** rules) const;
    // The action handlers named exactly `name`, on `action` or (null) on every action,
    // each once. Journalled.
    [[nodiscard]] status_t findActionHandlers(EPMAction* action, const String& name, int* n,
                                              EPMHandler*** handlers) const;
    // The first of findActionHandlers; `handler` keeps the caller's value when there is none.
    [[nodiscard]] status_t findFirstActionHandler(EPMAction* action, const String& name, EPMHandler** handler) const;
    // The rule handlers named exactly `name`: of `rule` when given, else of `action` in
    // rule order, else of every action, each once. Journalled.
    [[nodiscard]] status_t findBRHandlers(EPMAction* action, EPMBusinessRule* rule, const String& name, int* n,
                                          EPMBRHandler*** handlers) const;
    // The first of findBRHandlers; null when there is none.
    [[nodiscard]] status_t findFirstBRHandler(EPMAction* action, EPMBusinessRule* rule, const String& name,
                                              EPMBRHandler** handler) const;
    // Appends to `list` the tags of the rule handlers named `name` over the rules of
    // `action` in order; neither cleared first nor freed of duplicates. What was appended
    // before a failure stays. A null action fails with 33001. Journalled.
    [[nodiscard]] status_t getBRHandlersForAction(const String& name, EPMAction* action, TagList& list) const;

    // Forwarding edits: the action's (or rule's) own operation does the locking, saving and
    // checks. A null action or rule changes nothing and succeeds, except removeBRHandler,
    // which fails with 33001. On success clients hear that the template changed.
    // Journalled.
    [[nodiscard]] status_t removeActionHandler(EPMAction* action, EPMHandler* handler, EPM_logical_t destroy);
    [[nodiscard]] status_t removeRule(EPMAction* action, EPMBusinessRule* rule, EPM_logical_t destroy);
    [[nodiscard]] status_t removeBRHandler(EPMBusinessRule* rule, EPMBRHandler* handler, EPM_logical_t destroy);
    [[nodiscard]] status_t appendActionHandler(EPMAction* action, EPMHandler* handler);
    [[nodiscard]] status_t appendRule(EPMAction* action, EPMBusinessRule* rule);
    [[nodiscard]] status_t insertActionHandler(EPMAction* action, int position, EPMHandler* handler);
    [[nodiscard]] status_t insertRule(EPMAction* action, int position, EPMBusinessRule* rule);
    [[nodiscard]] status_t insertBRHandler(EPMBusinessRule* rule, int position, EPMBRHandler* handler);
    [[nodiscard]] status_t removeAllActionHandlers(EPMAction* action);
    [[nodiscard]] status_t removeAllRules(EPMAction* action);
    [[nodiscard]] status_t addCheckConditionHandlers(EPMAction* action, int n,
                                                     const EPMTaskTemplate* const* predecessors);
    [[nodiscard]] status_t updateCheckConditionHandler(EPMAction* action, const String& oldName,
                                                       const String& newName);
    [[nodiscard]] status_t removeCheckConditionHandler(EPMAction* action, const String& name);
    // Forwarding reads, without a change notice. The output is set to null first (the
    // check-condition search leaves it as the caller set it); a null action gives OK.
    [[nodiscard]] status_t getFirstActionHandler(EPMAction* action, EPMHandler** first) const;
    [[nodiscard]] status_t getFirstRule(EPMAction* action, EPMBusinessRule** first) const;
    [[nodiscard]] status_t findCheckConditionHandler(EPMAction* action, const String& name,
                                                     EPMBRHandler** handler) const;
    // No template has a protection handler of this form: OK, and nothing is done.
    status_t protectionHandler(EPMHandler* handler) const;

    // Signoff profiles hang on the template through "EPM_signoff_profile" relations
    // (template primary, profile secondary). A null profile adds nothing. Journalled.
    [[nodiscard]] status_t addSignoffProfile(tag_t profile);
    // In the relation service's order; 0 and null for none.
    [[nodiscard]] status_t getAllSignoffProfiles(int* n, tag_t** profiles) const;
    // Appends them to `profiles`.
    [[nodiscard]] status_t getAllSignoffProfiles(TagList& profiles) const;
    // Deletes the relations to the given profiles and the profile objects (n = -1: every
    // profile of the template), all or nothing.
    [[nodiscard]] status_t removeSignoffProfile(int n, const tag_t* profiles);

    // ---- dependencies (epmtasktemplate_dependencies.cpp) ----
    //
    // A template names the templates its task waits for: start predecessors (code 2) and
    // complete predecessors (code 4), in the order added. Any template may be named, the
    // template itself and the same one twice included; nothing walks them recursively, so
    // cycles are harmless. A condition template named as either kind gets a
    // "check-condition" rule handler on the start action (created when missing), which goes
    // again when its last entry is removed. Inputs hold no null entry; arrays handed out
    // are the caller's (SM_free), the templates in them the object cache's.

    [[nodiscard]] status_t addStartPredecessors(int n, const EPMTaskTemplate* const* predecessors);
    [[nodiscard]] status_t addCompletePredecessors(int n, const EPMTaskTemplate* const* predecessors);
    // The predecessors of that kind in list order (null entries skipped); 0 and null for
    // none and on failure.
    [[nodiscard]] status_t getStartPredecessors(int* n, EPMTaskTemplate*** predecessors) const;
    [[nodiscard]] status_t getCompletePredecessors(int* n, EPMTaskTemplate*** predecessors) const;
    // Removes, for each given template, its first entry when that entry is of this kind.
    // A template without entries changes nothing and takes no lock.
    [[nodiscard]] status_t removeStartPredecessors(int n, const EPMTaskTemplate* const* predecessors);
    [[nodiscard]] status_t removeCompletePredecessors(int n, const EPMTaskTemplate* const* predecessors);
    // The templates of this hierarchy that name this one as a start predecessor, each
    // once; 0 and null for none and on failure. Journalled.
    [[nodiscard]] status_t getSuccessors(int* n, EPMTaskTemplate*** successors);
    // Makes this template a start predecessor and the parent of each given template.
    // Journalled.
    [[nodiscard]] status_t addSuccessors(int n, EPMTaskTemplate* const* successors);
    // Removes this template from the start predecessors of each given template; their
    // parent stays. Journalled.
    [[nodiscard]] status_t removeSuccessors(int n, EPMTaskTemplate* const* successors);
    // The children without a start predecessor, in child order; 0 and null for none and on
    // failure. Journalled.
    [[nodiscard]] status_t getStartSuccessorTaskTemplates(int* n, EPMTaskTemplate*** successors);

    // ---- root templates (epmtasktemplate_roots.cpp) ----
    //
    // A root (a template without a parent) is a process template. One name may stand in
    // several stages at once; stages 1 and 2 hold at most one root per name and
    // classification (setStage retires the namesake).

    // The root of that name, stage and classification, loaded; null and OK when there is
    // none. Several matches in stage 1 or 2 are reported at checking level 1 or more, and
    // the first match is taken. Journalled.
    [[nodiscard]] static status_t findRootTemplateByName(const String& name, int stage, int classification,
                                                         EPMTaskTemplate*& out);
    // The same lookup, silent and not journalled.
    [[nodiscard]] static status_t getTaskTemplate(const String& name, int stage, int classification,
                                                  EPMTaskTemplate*& out);
    // The tags of every root of that stage and classification, in the store's order (an
    // SM array the caller frees; null for none). On failure 0 and null, with the store's
    // code stored. Journalled.
    [[nodiscard]] static status_t getAllRootTemplates(int stage, int classification, int* count, tag_t** templates);
    // The under-construction roots that nobody has locked or the current user has locked,
    // classification 0 first, then 1 (SM array; null for none).
    [[nodiscard]] static status_t askAllModifiableUCTemplates(int* count, tag_t** templates);
    // The under-construction roots the current user has locked, in the same order.
    [[nodiscard]] static status_t askAllLockedUCTemplates(int* count, tag_t** templates);
    // The released process templates of the release procedures assigned to `groupName`
    // for the object types (all of the group's procedures when no type is given), in the
    // procedures' order; a database administrator asking without `releasedOnly` also gets
    // each procedure's under-construction root that this session has not locked. The
    // first lookup that fails ends the listing, and then nothing is handed out. SM array;
    // null for none. Journalled.
    [[nodiscard]] static status_t getAssignedProcessTemplates(EPM_logical_t releasedOnly, int typeCount,
                                                              char** typeNames, const char* groupName, int* count,
                                                              tag_t** templates);
    // OK, and the outputs are left as they are: a template's first sub-tasks are its start
    // successors.
    [[nodiscard]] static status_t getFirstGenerationSubTasks(int* count, EPMTaskTemplate*** templates);

    // ---- stages and creation (epmtasktemplate_creation.cpp) ----
    //
    // The stage lives on the root: a sub-template forwards to its root and never stores a
    // stage of its own. A new template counts as a root.

    // A new, unsaved template (the caller saves it) under `parent` (0 for a root), named
    // after the duplicate-name check (33120 among READY and UNDER_CONSTRUCTION roots of
    // both classifications, 33121 among siblings). It reads stage READY, icon key "task",
    // six zero layout numbers, quorum 0, not shown in the process stage, no actions and
    // no dependencies; a null type gives the type "EPMTaskTemplate". On failure `*out` is
    // null and nothing of it remains. Journalled.
    [[nodiscard]] static status_t createInstance(const String& name, const String& description, tag_t parent,
                                                 EPM_template_classification_e classification, tag_t type,
                                                 EPMTaskTemplate** out);
    // The same for upgrade tools: the name is stored without any check. Not journalled.
    [[nodiscard]] static status_t createInstanceUpgradeOnly(const String& name, const String& description,
                                                            tag_t parent,
                                                            EPM_template_classification_e classification,
                                                            tag_t type, EPMTaskTemplate*& out);
    // Stores the stage on the root. Stage 1 or 2 first makes OBSOLETE the root of the
    // same name and classification that holds it; when that fails, nothing else changes.
    [[nodiscard]] status_t setStage(EPM_template_stage_e stage);
    // The stage of the root. Journalled.
    [[nodiscard]] status_t getStage(EPM_template_stage_e* stage) const;

    // ---- settings stored as handler arguments (epmtasktemplate_settings.cpp) ----
    //
    // Four settings live as the arguments of built-in handlers rather than as attributes:
    // the late-task notice recipients ("late-notification") and the duration
    // ("set-duration") on the start action (read from any action when there is no start
    // action), the protection ACL ("EPM-set-rule-based-protection", on any action, read
    // only) and the ad-hoc signoff lists ("adhoc-signoffs", start action only). The
    // writers place no markpoint: the caller decides what a failure rolls back.

    // Appends the recipients as user, group and alias-list tags, then removes duplicates
    // from the whole list. An argument that names none of them is skipped. Journalled.
    [[nodiscard]] status_t getRecipients(TagList& recipients) const;
    // Stores the user ids, group names and alias-list names of the recipients, in order;
    // other objects are skipped. No recipient left removes and destroys the handler. A
    // recipient whose class or name cannot be read fails before anything changes. The
    // start action is created when missing. Journalled.
    [[nodiscard]] status_t setRecipients(const TagList& recipients);
    // The five duration texts (years, weeks, days, hours, minutes; the caller frees each
    // text and the array with SM_free), or 0 and null when there is no duration. A handler
    // with another number of arguments than 0 or 5 fails with 33031 (0 and null).
    // Journalled.
    [[nodiscard]] status_t getDuration(int* n, char*** texts) const;
    // Stores n texts as they are (readers accept exactly five); n <= 0 removes and
    // destroys the handler. The start action is created when missing. Journalled.
    [[nodiscard]] status_t setDuration(int n, String** texts);
    // The named ACL of the first protection handler; the null tag when there is none or no
    // ACL bears the name. Journalled.
    [[nodiscard]] status_t getTaskTemplateACL(tag_t* acl) const;
    // The ad-hoc signoff lists, with task keywords resolved for `task`. Each argument is
    // "$AUTO_COMPLETE" or "AUTO_COMPLETE", (later release) "-quorum=ALL" (-1) or
    // "-quorum=<n>", or a name: a user (its first group member in its login group, once),
    // an alias list (once) or a resource-pool text (listed as often as named). Arrays of as
    // many slots as the handler has arguments (SM_free); 0 and null for none. Without a
    // start action or handler: OK and empty. On failure every output is as at the start.
#if WF_RELEASE9
    [[nodiscard]] status_t getAdhocSignoffLists(tag_t task, int* nAliasLists, tag_t** aliasLists, int* nMembers,
                                                tag_t** groupMembers, int* nPools, tag_t** pools,
                                                EPM_logical_t* autoComplete) const;
#else
    [[nodiscard]] status_t getAdhocSignoffLists(tag_t task, int* nAliasLists, tag_t** aliasLists, int* nMembers,
                                                tag_t** groupMembers, int* nPools, tag_t** pools,
                                                EPM_logical_t* autoComplete, int* quorum, bool* quorumGiven) const;
#endif
    // Location numbers xIndex and yIndex (0 to 5) as "x, y" in a new SM text; -1 marks a
    // missing coordinate. An index outside 0 to 5 fails with 33001; `text` is null on
    // failure. Journalled.
    [[nodiscard]] status_t getXYLocation(int xIndex, int yIndex, char** text) const;
    // Parses "x, y" into location numbers xIndex and yIndex and stores all six. The x part
    // is the text before the first comma (the whole text when there is none, y then -1),
    // the y part what follows the comma and its blanks; an empty part gives -1, a part
    // reads like atoi. 33001 for an index outside 0 to 5, a null text or a number outside
    // the 32-bit range; nothing is stored then. Journalled.
    [[nodiscard]] status_t setXYLocation(int xIndex, int yIndex, const char* text);

    // ---- copy and versioning (epmtasktemplate_copy.cpp) ----
    //
    // A released process template is not edited in place: modify makes a new version,
    // related to its source by "EPM_template_based_on", and the source is retired.

    // A new persistent copy of this template's record alone (stored values, lists by
    // value), locked by this session; 0 on failure.
    virtual tag_t copy();
    // Copies this template and everything below it into a new tree, all or nothing: the
    // same names, every copy at stage 0, parents and predecessors re-made on the copies
    // (the top copy is a root and carries no start predecessors), actions with their
    // handlers and rules and the signoff profiles copied anew, a start action on every
    // copy. A parent or predecessor outside the copied templates fails with 33001. The top
    // copy comes back locked; on failure it is null and nothing of the copy remains.
    // Journalled.
    [[nodiscard]] virtual status_t copy(EPMTaskTemplate** copiedTaskTemplate);
    // Makes the new UNDER_CONSTRUCTION version: a copy of this template or, for a READY
    // template that already has an UNDER_CONSTRUCTION namesake, of that namesake. The
    // version copied from is related to the copy and retired to OBSOLETE, except a READY
    // source while `keep` is set; the later release also attaches the source's assignment
    // lists to the copy. The source copied from stays locked, the copy comes back locked.
    // All or nothing: a failure changes no stage. Journalled.
    [[nodiscard]] status_t modify(EPM_logical_t keep, EPMTaskTemplate** copiedTaskTemplate);
#if !WF_RELEASE9
    // Attaches every assignment list of this template to `target` as well (the lists are
    // shared, not copied). Stops at the first failure; attachments made before it stay.
    [[nodiscard]] status_t copyForwardAssnLists(EPMTaskTemplate* target);
#endif
    // The template this one was made from by modify, or null. Of several, the first is
    // taken and the count is noted in the system log. Journalled.
    [[nodiscard]] status_t getBasedOnTemplate(EPMTaskTemplate** basedOn);

    // ---- runtime properties (epmtasktemplate_properties.cpp) ----
    //
    // Clients of the suite see a template through named properties of its business type.
    // Every property method answers 0 or a code; readers zero their outputs first. Writes
    // that change several objects (the per-action lists, "subtask_template",
    // "predecessors", "complete_predecessors", "successors") are all or nothing.

    // The property rows of "EPMTaskTemplate" (65; 62 in the earlier release) and the two
    // rows of each signoff type, for the initialisers of the three types.
    static const PROPUTILS_prop_row_s* propertyRows(int* count);
    static const PROPUTILS_prop_row_s* selectSignoffPropertyRows(int* count);
    static const PROPUTILS_prop_row_s* performSignoffPropertyRows(int* count);
    // Adds "the_task_duration" (a read-write list of texts) to `type` after its table and
    // registers its two methods: for the class's own type only (`ownType`), or for every
    // type in the earlier release. 0 or the first failing code.
    [[nodiscard]] static int registerTaskDuration(tag_t type, bool ownType);

    // ---- removal, purge and storage (epmtasktemplate_removal.cpp) ----

    // Does nothing and succeeds, whatever the flag.
    [[nodiscard]] status_t removeSelf(EPM_logical_t flag);
    // Detaches this template from its parent: it becomes a root with its subtree, and no
    // template of the former tree names it as a predecessor any more. Nothing is deleted.
    // A root has no parent to leave: NOT_OK (33001).
    [[nodiscard]] status_t cut();
    // Detaches those of the given tags that are direct children of this template (others
    // are skipped without error): each loses its parent and its start predecessors, and
    // every predecessor entry of this tree that names it goes. Stops at the first failure
    // and keeps what was done; callers that need all or nothing place a markpoint.
    [[nodiscard]] status_t removeSubTaskTemplates(int count, const tag_t* children);
    // Unlinks and deletes every template of this tree under the bypass privilege, which is
    // left as it was found. Stops at the first failure and keeps what was done.
    [[nodiscard]] status_t destroyProcessTemplateHierarchy();
    // Deletes this template with everything below it (actions, signoff profiles and their
    // relations; for a root also its "EPM_template_based_on" relations and, later release,
    // its assignment-list attachments), and every predecessor entry anywhere that names a
    // deleted template. All or nothing, in a markpoint of its own. Journalled.
    [[nodiscard]] status_t destroy() override;
    // Deletes every OBSOLETE process template (root, classification 0) that no process
    // was created from. Each destruction is all or nothing on its own; the first failure
    // ends the run and is logged. Journalled.
    [[nodiscard]] static status_t purge();
    // Saves the loaded actions and, when this session holds the lock, the template; a root
    // also saves each loaded descendant. All or nothing; unlocks nothing. Journalled.
    [[nodiscard]] status_t save() override;
    // With a lock: the root is locked first, then this template is re-read and locked.
    // Without: this template's actions are re-read and then the template itself, a root
    // after all its descendants. `mode` is reserved. Journalled.
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override;

protected:
    EPMTaskTemplate();

private:
    class VisitedTags;

    // The child tags in creation order, children attached in memory after the stored
    // ones. The list is worked out from the children's links, which are their values, not
    // the owner's: another process may move a child to or from the owner and commit without
    // touching the owner. So a stored owner's list holds only while the session has seen no
    // commit made elsewhere since it was read (platform::store::commits_seen), and every
    // change is stamped (epm_persistent_class.hxx): a list whose last change a rollback
    // took back, or read before another commit was seen, is read from the store again at
    // its next use, keeping the children that exist only in memory and still name this
    // template as their parent, since the store cannot know them.
    class ChildCache {
    public:
        // The list; null when there is none (never built, discarded, taken back, or read
        // before a commit made elsewhere).
        const TagList* get(const EPMTaskTemplate& owner);
        // A new list of the stored children, followed by the in-memory children kept
        // from a list that was taken back, those that are still the owner's.
        const TagList& assign(const EPMTaskTemplate& owner, int n, const tag_t* stored);
        // Changes of a list that exists; nothing without one.
        void append(tag_t child);
        void remove(tag_t child);
        void reset();
        // The list is read from the store again at its next use, keeping the children
        // that exist only in memory, as after a rollback.
        void forget();

    private:
        std::unique_ptr<TagList> tags_;
        std::uint64_t stamp_ = 0;
        platform::store::CommitsSeen seen_;
        TagList unsaved_;
    };

    // Child cache.
    [[nodiscard]] static status_t locateChildren(tag_t parent, TagList& children);
    [[nodiscard]] status_t loadChildren();
    [[nodiscard]] status_t loadDescendents(Collection& descendants, VisitedTags& visited);
    status_t clearChildren();
    // Appends `child` to this template's cache, built first when absent.
    [[nodiscard]] status_t enterInParentCache(tag_t child);
    // Takes this template out of the cached children of the parent it just left.
    void forgetInCachedChildren(tag_t formerParent) const;
    // A template saved elsewhere may have had its children changed with it: once the
    // object layer gave the template other values, its child list is read again.
    void forgetDerived();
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

    // The kind-specific work behind the public pairs; `action` is 2 or 4. Journalled.
    [[nodiscard]] status_t addPredecessors(int n, const EPMTaskTemplate* const* predecessors, int action);
    [[nodiscard]] status_t getPredecessors(int* n, EPMTaskTemplate*** predecessors, int action) const;
    [[nodiscard]] status_t removePredecessors(int n, const EPMTaskTemplate* const* predecessors, int action);
    // Empties both dependency lists; the check-condition handlers stay as they are.
    [[nodiscard]] status_t clearDependencies();
    // The start action, created (saved, unlocked and listed) when the template has none.
    [[nodiscard]] status_t startActionOnDemand(EPMAction** start);

    // ---- root templates: internals (epmtasktemplate_roots.cpp) ----

    // The prepared enquiry of getAllRootTemplates and the cells it reads at every run.
    // The handle goes through the undo buffer before it is set, so a rollback past the
    // build forgets it and the next call builds it again.
    static int all_roots_enquiry_;
    static int all_roots_stage_;
    static int all_roots_classification_;
    static tag_t all_roots_no_parent_;
    [[nodiscard]] static int buildAllRootsEnquiry();

    // ---- stages and creation: internals (epmtasktemplate_creation.cpp) ----

    // Fills a new template; `checkName` false stores the name without setName's work.
    [[nodiscard]] status_t initialize(const String& name, const String& description, tag_t parent,
                                      EPM_template_classification_e classification, tag_t type, bool checkName);
    // 33120 when another READY or UNDER_CONSTRUCTION root, of either classification,
    // bears `name`; a failure to list or read the roots is returned as it stands.
    [[nodiscard]] status_t checkRootNameFree(const String& name) const;

    // ---- sub-process loop check: internals (epmtasktemplate_loopcheck.cpp) ----

    // ---- settings stored as handler arguments: internals (epmtasktemplate_settings.cpp) ----

    // ---- copy and versioning: internals (epmtasktemplate_copy.cpp) ----

    // The steps of one deep copy, over the source listing and the copies made so far.
    class DeepCopy;
    // The work of modify inside its markpoint.
    [[nodiscard]] status_t makeVersion(EPM_logical_t keep, EPMTaskTemplate** copied);
    // Locks `source` unless this session holds its lock; a lock held by another user is
    // reported in the system log at checking level 1 or more.
    [[nodiscard]] static status_t lockForModify(EPMTaskTemplate* source);
    // Copies `source` into the new UNDER_CONSTRUCTION version, retires `source` unless
    // `keep` is set for a READY `stage`, and relates the two. All or nothing.
    [[nodiscard]] static status_t copyForModify(EPMTaskTemplate* source, EPM_logical_t keep, int stage,
                                                EPMTaskTemplate** copied);

    // ---- runtime properties: internals (epmtasktemplate_properties.cpp) ----
#if !WF_RELEASE9
    // The property-method map handed over when methods live in the database.
    static const EPMPropMethodEntry kPropMethodEntries[5];
#endif

    // ---- removal, purge and storage: internals (epmtasktemplate_removal.cpp) ----

    // Removes every predecessor entry of this template that names `named`, one call of
    // removeStartPredecessors or removeCompletePredecessors per entry in list order, so
    // that the check-condition upkeep of those calls applies.
    [[nodiscard]] status_t removeEntriesNaming(tag_t named);
    // The stored templates whose predecessor entries name `named`, creation order.
    [[nodiscard]] static status_t templatesNaming(tag_t named, TagList& found);
    // The work of destroy inside its markpoint, on this template and the listing of it
    // and its descendants.
    [[nodiscard]] status_t destroyInMarkpoint(const Collection& listing, tag_t parent);

    // The prepared enquiries of removal and purge, built once per process. Each handle
    // goes through the undo buffer before it is set, so a rollback past the build forgets
    // it and the next use builds it again; the value cells are read at every run.
    static int obsolete_templates_enquiry_;
    static int processes_of_template_enquiry_;
    static tag_t processes_of_template_value_;
    static int templates_naming_enquiry_;
    static tag_t templates_naming_value_;
    [[nodiscard]] static int buildObsoleteTemplatesEnquiry();
    // Whether save cascades from this template: it is the root of its tree.
    bool isRootForCascade() const;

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

    // Transient: the child tags (absent until first needed), and the name handed out by
    // name() when the object name could not follow "template_name".
    ChildCache children_;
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
