#pragma once
// EPMTaskDefinition: one node of a process defined in the legacy definition file, held in
// memory while the file is loaded. A root node is a process (the roots of one file are
// chained through `next`); every other node is a task under its parent, its siblings
// chained through `next` in order; a node made as a reference stands for another root
// process by name. Each node keeps one list of action handlers and one list of business
// rules for all its actions. Running processes made from a definition name their tasks'
// nodes by id (the task's "sub_process_id").
//
// Ownership: a node owns its handlers, its rules and its children; the roots of a
// definition file are whoever releases the file's to destroy (the file does not). Every
// node lives in a process-wide registry from construction to
// destruction (isAlive).
//
// The name: name() on a node the caller may change hands out a new copy that the caller
// frees (SM_free), as the suite's clients expect of it; read through a const view the
// node gives its stored name in place.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Splits a task reference, a name or "first.second", in the light of a context name
// that may itself hold dots: the text equal to the context is the context alone; a text
// that starts with the context and a dot is the context and the rest; any other text is
// split at its first dot. The parts are new texts the caller frees (SM_free); an empty
// or absent part is null. 0, or 33001 (stored, both parts null) when memory runs out.
int EPM__parse_task_names(const char* context, const char* text, char** first, char** second);

#ifdef __cplusplus
}
#endif

class EPMTask;
class OLD_EPMBRHandler;
class OLD_EPMBusinessRule;
class OLD_EPMFile;
class OLD_EPMHandler;
class ReviewTeamDefinition;

class EPMTaskDefinition : public EIMObject {
public:
    static constexpr int kDescriptionLength = 255;
    static constexpr int kReferenceNameLength = 32;

    // ---- runtime types (old_epmtaskdefinition_props) ----
    // The five types of legacy definitions, 0 until the class is initialised and when
    // their creation failed.
    static tag_t processDefinitionTypeTag;
    static tag_t taskDefinitionTypeTag;
    static tag_t selectSignoffTaskDefinitionTypeTag;
    static tag_t performSignoffTaskDefinitionTypeTag;
    static tag_t doTaskDefinitionTypeTag;
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // ---- construction and destruction ----

    // A task definition of kind 0, without name, description or id.
    EPMTaskDefinition();
    // Kind 1 makes a reference to the root process of that name (at most 32 characters
    // kept); any other kind a plain node. The description keeps at most 255 characters.
    EPMTaskDefinition(int kind, const char* name, const char* description, int id);
    // Destroys the rules, the handlers and the children, takes this node out of its
    // followers' start dependencies and out of the registry, and destroys its review
    // teams unless a running task holds them.
    ~EPMTaskDefinition() override;
    EPMTaskDefinition(const EPMTaskDefinition&) = delete;
    EPMTaskDefinition& operator=(const EPMTaskDefinition&) = delete;

    // 0 while the node is alive, -1 once it is destroyed (or was never one); 0 for any
    // pointer before the first node was made.
    static int isAlive(const EPMTaskDefinition* node);

    // ---- what the base's virtual table holds ----

    // Writes the node as definition text (writeOn at depth 0).
    void printSelf(FILE* stream) const override;
    const char* className() const override { return "EPMTaskDefinition"; }
    using EIMObject::name;
    // A new copy of the name (SM_alloc_persistent) that the caller frees.
    char* name();
    // Renames the node and, unless the old or the new name is empty, the references to
    // it; the stored name, or null when the name did not change.
    const char* name(const char* text);

    // ---- plain accessors ----

    int id() const { return id_; }
    EPMTaskDefinition* parent() const { return parent_; }
    EPMTaskDefinition* next() const { return next_; }
    void next(EPMTaskDefinition* node) { next_ = node; }
    EPMTaskDefinition* firstSubtask() const { return first_subtask_; }
    OLD_EPMHandler* firstActionHandler() const { return first_action_handler_; }
    OLD_EPMBusinessRule* firstRule() const { return first_rule_; }
    int releaseLevelId() const { return release_level_id_; }
    void releaseLevelId(int level) { release_level_id_ = level; }
    ReviewTeamDefinition* firstProfile() const { return first_profile_; }
    void firstProfile(ReviewTeamDefinition* profile) { first_profile_ = profile; }
    OLD_EPMHandler* protectionHandler() const { return protection_handler_; }
    // Makes the handler the node's protection handler and tells the client.
    void protectionHandler(OLD_EPMHandler* handler);
    const char* description() const { return description_; }
    // Keeps at most 255 characters (null: none) and tells the client.
    void description(const char* text);
    // The referenced root process's name; "" for every node but a reference.
    const char* referencedProcess() const { return referenced_process_; }

    // ---- navigation ----

    EPMTaskDefinition* rootTask();
    // In this node's process, and then in the roots after it: the node of that id or
    // release level, or null.
    EPMTaskDefinition* find(int id);
    EPMTaskDefinition* findReleaseLevel(int level);
    // The node whose id is one below this one's.
    EPMTaskDefinition* stepBack();
    // The first child; else the next sibling; else the parent's next sibling; else null.
    EPMTaskDefinition* step();
    // The sibling before this one; null for a first child and for a root.
    EPMTaskDefinition* previous();
    // The children, kept as a cache filled from the chain when empty; null for none. The
    // cache's order is the container's; the sibling order is that of the chain.
    Collection* subTasks();
    Collection* uifSubTasks(const void* ignored);
    // The child named exactly so; null when none.
    EPMTaskDefinition* subTask(const char* name);
    // Adds this node and every node after it in its chain.
    void tasks(Collection* into);
    // A new collection (the caller's) of every node of the tree in pre-order, from the
    // root; a reference's sub-tree is left out, and so are the roots after the root.
    Collection* allTaskDefs();
    // The first child of that name of an instantiable root of the latest file.
    static EPMTaskDefinition* findNamedReleaseLevel(const String& name);

    // ---- structural edits ----

    // Adds the node as the last child. Null: nothing.
    void adoptSubtask(EPMTaskDefinition* node);
    // Takes the node out of its parent's chain and cache and leaves it alone, without
    // parent, changing nothing else: an adoption taken back. Nothing for a node without
    // parent.
    void leaveParent();
    // Links the node after the last node of this node's chain (adding it to the
    // parent's cache); the node's parent is left as it is.
    void adoptSibling(EPMTaskDefinition* node);
    // Links the node between `after` and `before`, unless they are no longer neighbours.
    void insertTask(EPMTaskDefinition* node, EPMTaskDefinition* after, EPMTaskDefinition* before);
    // Exchange the node with its previous (next) sibling; NOT_OK, nothing stored and
    // nothing changed when there is none, and for a root.
    [[nodiscard]] status_t moveBefore();
    [[nodiscard]] status_t moveAfter();
    // Takes the node out of its chain (of its parent, else of the file's roots): with
    // `destroy` it is deleted, else it stays alive detached, alone and without parent.
    // The references to it are removed from its successors and parent unless
    // `keepReferences`. OK as well when the node is not in its chain.
    [[nodiscard]] status_t removeSelf(OLD_EPMFile* file, EPM_logical_t destroy);
    [[nodiscard]] status_t remove(OLD_EPMFile* file, EPM_logical_t destroy, EPM_logical_t keepReferences);
    // Detaches the nodes of the tags, each a child of this node or a root; 38041 (stored)
    // for any other, the nodes before it staying detached. 0, or the failing code.
    int removeChildren(int count, const tag_t* tags);
    // Takes over copies of the other node's handlers and rules (its own are destroyed),
    // its description and its name, then deletes the other node. Children stay.
    void init(EPMTaskDefinition* other);
    // A new root process compiled from this node's text with its sub-tree (not its
    // siblings), linked to no file and numbered afresh. Null when that fails, and with
    // 33001 (severity 3, first of its chain) for a tree the text cannot carry
    // (OLD_EPM__text_carries).
    EPMTaskDefinition* copy();

    // ---- handler and rule lists (old_epmtaskdefinition_lists) ----
    //
    // Action 0 in a lookup stands for any action.

    // The rules of the action in list order, in a new SM_alloc array (count 0 and null
    // for none).
    void rulesFor(int action, int* count, OLD_EPMBusinessRule*** rules);
    // The first handler of the action named exactly so (any name when null), or null.
    OLD_EPMHandler* findActionHandler(int action, const char* name) const;
    OLD_EPMHandler* handlerFor(int action) const;
    // The first rule handler of that name among the action's rules; null without a name.
    OLD_EPMBRHandler* findRuleHandler(int action, const char* name) const;
    // Whether the start action runs "EPM-add-task-to-targets".
    EPM_logical_t isAdvertised() const;
    EPM_logical_t isSetProtection() const;
    // The access-control list named by the "EPM-set-rule-based-protection" protection
    // handler's first argument; 0 without one. NOT_OK when the list cannot be found.
    [[nodiscard]] status_t getTaskDefinitionACL(tag_t* acl) const;

    void appendHandler(OLD_EPMHandler* handler);
    void appendRule(OLD_EPMBusinessRule* rule);
    // Within the handlers (rules) of the action: position 0 heads the whole list, p links
    // the element right after the p-th of them (one past the last appends it after the
    // last); an action without any appends it at the end. 33025 (stored) for any other
    // position: the element is not linked and keeps its parent.
    [[nodiscard]] status_t insertActionHandler(int action, int position, OLD_EPMHandler* handler);
    [[nodiscard]] status_t insertRule(int action, int position, OLD_EPMBusinessRule* rule);
    // Unlinks the element: deleted with `destroy`, else detached (action 0, no parent,
    // alone).
    void removeHandler(OLD_EPMHandler* handler, EPM_logical_t destroy);
    void removeRule(OLD_EPMBusinessRule* rule, EPM_logical_t destroy);
    void removeAllHandlers();
    void removeAllRules();

    // ---- dependencies and conditions (old_epmtaskdefinition_dependencies) ----
    //
    // Start dependencies are siblings this node waits for before it starts, complete
    // predecessors children it waits for before it completes. Adding a predecessor of the
    // condition-task type also makes the node expect it to come out true. On an OR task
    // every operation works on its OR predecessors, whatever the action. A tag naming no
    // definition ends an add or remove with NOT_OK (38041 stored, what was done before it
    // staying done); lists go out as new arrays (SM_alloc_persistent, count 0 and null for
    // none); a start name that no sibling has is listed as 0.

    [[nodiscard]] status_t addDependencies(int count, const tag_t* tags);
    [[nodiscard]] status_t addCompletePredecessors(int count, const tag_t* tags);
    [[nodiscard]] status_t askDependencies(int* count, tag_t** tags);
    [[nodiscard]] status_t askCompletePredecessors(int* count, tag_t** tags);
    [[nodiscard]] status_t removeDependencies(int count, const tag_t* tags);
    [[nodiscard]] status_t removeCompletePredecessors(int count, const tag_t* tags);
    // The siblings whose start dependencies hold this node, in the parent's order.
    [[nodiscard]] status_t getSuccessors(int* count, EPMTaskDefinition*** nodes);
    // Text operations of the condition handlers: new texts (SM_free), null for no text.
    // The trimmed part before the first "="; null when there is none.
    char* extractNodeName(const char* text);
    // The trimmed part before the first "=", the whole text trimmed without one; "" for
    // no text.
    char* extractConditionNodeName(const char* text);
    // Without leading and trailing blanks (the space only).
    static char* trim(const char* text);
    char* strrev(const char* text);
    char* strlwr(const char* text);

    // ---- names and signoff tasks (old_epmtaskdefinition_names) ----

    // A release level has a select-signoff child; a signoff task is known by its name or
    // its runtime type.
    int isReleaseLevel();
    EPM_logical_t isSelectSignoffTask() const;
    EPM_logical_t isPerformSignoffTask() const;
    // The quorum "QUORUM=<n>" that the first argument of a perform-signoff task's
    // complete "check-signoff" handler holds: -1 when unset, a number beyond the int range
    // saturated. Written over that first argument, the later ones kept; nothing written
    // without such a handler and arguments. 33079 (stored) on any other task; 33001 when
    // the new list cannot be made (the arguments as they were).
    [[nodiscard]] status_t signoffQuorum(int* quorum);
    [[nodiscard]] status_t signoffQuorum(int quorum);
    // The release procedures of the group (for the object types, when given): names of 33
    // characters in one block (ZELK_alloc_fixed_array, one SM_free), each cut to 32. No
    // procedures: count 0, the names untouched. NOT_OK (the code stored) when the block
    // cannot be had.
    [[nodiscard]] static status_t getAssignedProcessTemplates(int count, char** typeNames, const char* groupName,
                                                              int* outCount, char*** names);

    // ---- runtime types and settings (old_epmtaskdefinition_props) ----

    [[nodiscard]] static int initializeClass();
    void setTaskDefinitionTypeTag();
    void setTaskDefinitionTypeTag(int typeNumber);
    void setProcessDefinitionTypeTag();
    const char* getTaskType();
    [[nodiscard]] status_t adhocSignoffLists(int& aliasListCount, tag_t*& aliasLists, int& memberCount,
                                             tag_t*& members, int& poolCount, tag_t*& pools,
                                             EPM_logical_t& autoComplete, tag_t task);
    [[nodiscard]] status_t recipients(int* count, tag_t** recipients);
    [[nodiscard]] status_t recipients(int count, const tag_t* recipients);
    [[nodiscard]] status_t duration(int* count, char*** texts);
    [[nodiscard]] status_t duration(int count, char** texts);
    OLD_EPMHandler* createUIPropertyActionHandler();
    int getXYLocation(int xIndex, int yIndex, char** text);
    int setXYLocation(int xIndex, int yIndex, const char* text);

    // ---- runtime properties (old_epmtaskdefinition_props) ----

    static int initProps(METHOD_message_s* message, va_list args);
    static int initPropsDo(METHOD_message_s* message, va_list args);
    static int initPropsSelectSignoff(METHOD_message_s* message, va_list args);
    static int initPropsPerformSignoff(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

    // ---- signoff profiles of review tasks ----

    [[nodiscard]] status_t getSignoffProfiles(int* count, tag_t** profiles);

protected:
    // Running processes look their tasks' nodes up by id.
    friend class EPMTask;

    // Sets every field as a new node has it (the registry entry included).
    void initialize(int kind, const char* name, const char* description, int id);

    // From this node along its chain, each node and then its sub-tree.
    EPMTaskDefinition* doFind(int id);
    EPMTaskDefinition* doFindReleaseLevel(int level);

    // Writes the node, its lists and its children as definition text (standard output
    // for a null stream); the siblings after it as well unless it is a root.
    void writeOn(FILE* stream, int depth) const;

    // The children that can start first.
    [[nodiscard]] status_t getFirstGenerationChildren(int* count, EPMTaskDefinition*** nodes);

    // Rewrites the references to the node's old name: its own complete list, its
    // siblings' start, assign, OR and condition handlers, its parent's complete list.
    [[nodiscard]] status_t updateTaskName(const char* oldName, const char* newName);
    // Removes the references to the task from the node's condition handler and from its
    // "check-completion" handlers of the flagged actions. NOT_OK without a node.
    [[nodiscard]] status_t removeAllTaskNames(EPMTaskDefinition* node, const char* name, EPM_logical_t start,
                                              EPM_logical_t assign, EPM_logical_t complete);

private:
    // Writes this node alone: its header and, unless it is a reference, its body.
    void writeNode(FILE* stream, int depth) const;

    [[nodiscard]] status_t assignSubProcessId();
    void assignAllSubProcessId(int& counter);

    [[nodiscard]] status_t addPredecessors(int action, int count, const tag_t* tags);
    [[nodiscard]] status_t askPredecessors(int action, int* count, tag_t** tags);
    [[nodiscard]] status_t removePredecessors(int action, int count, const tag_t* tags);
    [[nodiscard]] status_t addOrPredecessors(int count, const tag_t* tags);
    [[nodiscard]] status_t askOrPredecessors(int* count, tag_t** tags);
    [[nodiscard]] status_t removeOrPredecessors(int count, const tag_t* tags);
    [[nodiscard]] status_t removeOrCompCondHandlers(const char* handlerName, int count, const tag_t* tags);
    void addCheckConditionHandlers(int count, EPMTaskDefinition** nodes);
    OLD_EPMBRHandler* findCheckConditionHandler(EPMTaskDefinition* node, const char* name);
    void removeCheckConditionHandler(EPMTaskDefinition* node, const char* name);
    void updateCheckConditionHandler(EPMTaskDefinition* node, const char* oldName, const char* newName);
    OLD_EPMBRHandler* findOrPredecessor(OLD_EPMBRHandler* handler, const char* name);

    void clearEditedFlag();
    EPM_logical_t isEdited() const;

    // Takes the node out of the chain that holds it (its parent's, else the file's);
    // whether it was found.
    bool unlinkFromChain(OLD_EPMFile* file);
    // Drops the node's "check-completion" rule handler of the action, and the rule it
    // leaves empty.
    void dropCheckCompletion(int action);
    // Destroys the rule handler, and its rule when that is left empty.
    void dropRuleHandler(OLD_EPMBRHandler* handler);

    char description_[kDescriptionLength + 1] = "";
    OLD_EPMHandler* protection_handler_ = nullptr;
    int release_level_id_ = 0;
    OLD_EPMHandler* first_action_handler_ = nullptr;
    OLD_EPMBusinessRule* first_rule_ = nullptr;
    char referenced_process_[kReferenceNameLength + 1] = "";
    EPMTaskDefinition* parent_ = nullptr;
    EPMTaskDefinition* next_ = nullptr;
    EPMTaskDefinition* first_subtask_ = nullptr;
    Collection sub_task_collection_{32};
    int id_ = 0;
    ReviewTeamDefinition* first_profile_ = nullptr;
};
