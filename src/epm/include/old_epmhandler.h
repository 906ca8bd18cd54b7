#pragma once
// OLD_EPMHandler: an action handler of a task defined in the legacy definition file, held
// in memory while the file is loaded: its name (at most 64 characters), the action it
// runs at and its argument texts. Legacy settings such as the status a release procedure
// creates live in the arguments of named handlers. The rule handler OLD_EPMBRHandler
// derives from it.
//
// The handlers of one task definition (the rule handlers of one rule) form a singly
// linked list through `next`; a handler is in at most one list, and one taken out of a
// list without being deleted is detached: action 0, no parent task, no successor.
//
// perform() runs the function registered under the handler's name in the legacy
// registry "EPM Action Handlers", which only OLD_EPM__register_action_handler fills; the
// current engine's registry of the same name is another collection.

#include <cstdarg>
#include <cstdio>

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct ZELK_access_control_s;

// A legacy protection list: one block of the suite's persistent memory holding this
// header and, right after it, `count` entries (rlmaccessdefinition.h), `entries`
// pointing at the first. The owner frees each entry's texts, then the block (SM_free).
typedef struct ZELK_access_control_list_s {
    int count;
    struct ZELK_access_control_s* entries;
    void* reserved;  // never written
} ZELK_access_control_list_s;

struct ZELK_reviewer_team_s;

// Adds the function under the name to the legacy action registry: 0; 33012 when the name
// is taken (the first function stays); 33001 when the name or the function is null or
// the registry refuses the entry ("Put at failed" noted). Nothing is stored on the error
// stack.
int OLD_EPM__register_action_handler(const char* name, const void* function);

// The upper-case action word of the definition text ("ASSIGN", "START", ...), or
// "unknown (<code>)". The text lives in one buffer that the next call overwrites.
const char* EPM_action_name(int action);
// The name of the per-action handler (rule) property of a task definition
// ("start_action_handlers", ...), "" for a code without one: a new persistent text the
// caller frees.
const char* EPM_action_handler_prop_name(int action);
const char* EPM_rule_prop_name(int action);

// Splits a reviewer type "group[++]::role[:access words]": the group (with "++" taken
// off and `allowSubGroups` set), the role; the access words are ignored. A text without
// "::" is a role alone and gives no group (null); "::role" gives the empty group. Group
// and role are new SM texts the caller frees. Always 0.
int CR_parse_reviewer_type(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role);

// Splits a reviewer list "group[++]::role[,role...]": the group before the first "::"
// (with a trailing "++" taken off and `subGroups` set; null when the text has no "::"),
// the role after it up to the first "," (the whole rest when there is none). Group and
// role are new SM texts the caller frees; a null text gives a null group and an empty
// role. Always 0.
int EPM_parse_reviewers(const char* text, char** group, EPM_logical_t* subGroups, char** role);

#ifdef __cplusplus
}
#endif

class EPMTaskDefinition;

class OLD_EPMHandler : public EIMObject {
public:
    static constexpr const char* kClassName = "OLD_EPMHandler";
    static constexpr int kNameLength = 64;
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // ---- construction ----

    // Action 1, no name, no arguments.
    OLD_EPMHandler();
    // A detached handler of the action with copies of the arguments.
    OLD_EPMHandler(int action, const char* name, int argc, char** argv);
    // Tells the client that the parent task changed and this handler went.
    ~OLD_EPMHandler() override;
    OLD_EPMHandler(const OLD_EPMHandler&) = delete;
    OLD_EPMHandler& operator=(const OLD_EPMHandler&) = delete;

    // ---- what the base's virtual table holds ----

    const char* className() const override { return kClassName; }
    const char* name() const override { return EIMObject::name(); }
    bool areYouA(const int* id) const override { return EIMObject::areYouA(id); }
    // True only for exactly "OLD_EPMHandler".
    bool areYouA(const char* cls) const override;

    // ---- added to the virtual table, in this order ----

    // Writes the handler as one ACTION clause of the definition text.
    virtual void printOn(FILE* file, const char* indent);
    // Unlinks `h` from the list after this handler (this one is never removed): deleted
    // with `destroy`, else detached. Nothing when `h` is not found.
    virtual void remove(OLD_EPMHandler* h, EPM_logical_t destroy);
    // Tells the client that the previous parent changed when the parent changes.
    virtual void parentTask(EPMTaskDefinition* task);
    virtual EPMTaskDefinition* parentTask() const { return parent_task_; }
    // A new detached handler of the same action, name and arguments.
    virtual OLD_EPMHandler* copy() const;

    // ---- name and arguments ----

    // Keeps at most 64 characters. Named "set-protection" or
    // "EPM-set-rule-based-protection", a handler of a task definition becomes the
    // definition's protection handler first.
    [[nodiscard]] status_t name(const char* text);
    // Replaces the arguments with copies and marks the handler edited. A single argument
    // that is empty or only blanks counts as none.
    void setArguments(int argc, char** argv);
    void setArgument(const char* text);
    // The arguments as one block with the read cursor at 0, built once and kept until the
    // arguments change; null without arguments.
    ZELK_argument_list_s* argumentList();

    int action() const { return action_; }
    int purpose() const { return action_; }
    void action(int action) { action_ = action; }
    OLD_EPMHandler* next() const { return next_; }
    void next(OLD_EPMHandler* handler) { next_ = handler; }
    // 0 gives next(); else the first later handler of the list run at the action.
    OLD_EPMHandler* next(int action);
    int numberOfArguments() const { return number_of_arguments_; }
    char** arguments() const { return arguments_; }
    // The first argument, or null without arguments.
    const char* firstArgument() const { return number_of_arguments_ > 0 ? arguments_[0] : nullptr; }
    EPM_handler_type_e handlerType() const { return handler_type_; }
    void handlerType(EPM_handler_type_e type) { handler_type_ = type; }
    EPM_logical_t isEdited() const { return edited_; }
    void setEdited(EPM_logical_t edited) { edited_ = edited; }

    // ---- lists ----

    // Links `h` after the last handler of this list, giving it this handler's parent
    // task; null: nothing. This handler.
    OLD_EPMHandler* append(OLD_EPMHandler* h);
    // What a handler taken out of its list without being deleted keeps: action 0, no
    // parent task, no successor (so that a list it joins later gains it alone).
    void detach();

    // ---- running ----

    // Calls the function registered under the handler's name with its arguments and
    // answers its result; 33018 (logged, not stored) when no function has that name.
    int perform(tag_t task, EPM_state_e proposedState, int action, tag_t data);

    // The names in the legacy action registry, as one block (one SM_free; null for none).
    [[nodiscard]] static status_t handlerNames(int* count, char*** names);

    // ---- access-control and reviewer texts ----

    // The handler's protection list (new blocks the caller frees, see above; null when
    // there is none or memory is short). A handler named "EPM-set-rule-based-protection"
    // gives namedACLToOldACL(), any other oldArgumentsAsACL().
    ZELK_access_control_list_s* argumentsAsACL();
    // One entry per argument read as "group[++]::role:access words"; an argument without
    // access words has no rights (0). Null without arguments.
    ZELK_access_control_list_s* oldArgumentsAsACL();
    // One entry per accessor of the named ACL of the parent task definition (its
    // "EPM-set-rule-based-protection" handler): the granted privileges as access bits,
    // sub-groups allowed when an EPMInheritance names the ACL and the accessor. Every
    // entry holds two texts: "Group" the group, "Role" the role, "Role in Group" both
    // (a name without the separator is the role, with an empty group), "World" the role
    // "world", any other kind of accessor two empty texts. Null without a parent task or
    // ACL, or when the access manager fails (its code stored).
    ZELK_access_control_list_s* namedACLToOldACL();
    // Access bits of legacy access words: comma-separated words read by their first
    // letter in either case ("r" or "v" read 8; "w" write 4 with read; exactly "change" 2,
    // any other "c" word copy 16; "e" 16; "p" promote 32; exactly "demote" 64, any other
    // "d" word delete 1; "n" takes change away again). Other words add nothing; `bits`
    // starts at 0. A null text leaves `bits` as it was. Always 0.
    static int parseAccessControlString(const char* words, int* bits);
    // The reviewer team of the arguments, each read as EPM_parse_reviewers reads it; a run
    // of identical neighbours is one reviewer. A new block the caller frees (see
    // old_reviewteamdefinition.h); null without arguments or when memory is short.
    ZELK_reviewer_team_s* ReviewersName();

    // ---- runtime type ----

    // Creates the runtime type and registers its property initialiser once per process;
    // a failed registration (reported) is tried again by the next call. 0, or the code
    // of the registration.
    [[nodiscard]] static int initializeClass();
    // The property initialiser: the five rows and "handler_arguments", once per process.
    static int initProps(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

protected:
    void initialize(int action, const char* name, int argc, char** argv);
    int registered() const { return registered_; }
    void registered(int value);
    // Takes `h` out of the list after this handler; whether it was there.
    bool unlinkAfter(const OLD_EPMHandler* h);

private:
    void freeArguments();

    char** arguments_ = nullptr;
    int number_of_arguments_ = 0;
    EPMTaskDefinition* parent_task_ = nullptr;
    int registered_ = -1;
    int action_ = 0;
    OLD_EPMHandler* next_ = nullptr;
    ZELK_argument_list_s* argument_block_ = nullptr;
    EPM_handler_type_e handler_type_ = EPM_rule_handler_type;
    EPM_logical_t edited_ = false;
};
