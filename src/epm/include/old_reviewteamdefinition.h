#pragma once
// ReviewTeamDefinition: a reviewer of a release level of a process defined in the legacy
// definition file: a group, a role, whether members of the group's sub-groups count, and
// how many signoffs are wanted from the team. Never stored; a resource pool stands for it
// when work is given to the team. The teams of a task definition (and of a running task)
// form a chain; the property framework shows each team as a runtime object of the type
// "ReviewTeamDefinition".

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

class EPMTask;
class EPMTaskDefinition;
class ResourcePool;

// One reviewer entry of a legacy reviewer list: the role, the group (none when the entry
// names no group) and whether the group was followed by "++".
struct ZELK_reviewer_s {
    char* role;
    char* group;
    unsigned char allow_sub_groups;
};

// A legacy reviewer team: one block of the suite's persistent memory holding this header
// and, right after it, `count` entries, `reviewers` pointing at the first. The owner
// frees each entry's texts, then the block (SM_free).
struct ZELK_reviewer_team_s {
    int count;
    ZELK_reviewer_s* reviewers;
    void* reserved;  // never written
};

class ReviewTeamDefinition : public EIMObject {
public:
    static constexpr const char* kClassName = "ReviewTeamDefinition";
    // The runtime properties, in table order.
    static constexpr int kPropertyCount = 10;
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // A team of the reviewer entry (own copies of its texts, a null text kept as "");
    // without one, any group and any role (both empty) with sub-groups allowed. The
    // number to sign off starts at 0, all links and the pool empty.
    explicit ReviewTeamDefinition(const ZELK_reviewer_s* reviewer = nullptr);
    // Every member, with own copies of the two texts; the pool is shared, not owned.
    ReviewTeamDefinition(const ReviewTeamDefinition& other);
    // Only the reviewer entry (own copies of its texts) and the number to sign off: the
    // target stays in its own chain, with its own task, task definition and pool.
    ReviewTeamDefinition& operator=(const ReviewTeamDefinition& other);
    // Tells the client the team went; its chain neighbours, task and task definition are
    // not touched.
    ~ReviewTeamDefinition() override;

    // A new team, or null when there is no memory.
    static ReviewTeamDefinition* createInstance(const ZELK_reviewer_s* reviewer);

    const char* className() const override { return kClassName; }

    // ---- the reviewer entry ----

    ZELK_reviewer_s& accessControl() { return control_; }
    // The texts as held, never null: the empty text for a part the entry left out.
    const char* role() const { return control_.role != nullptr ? control_.role : ""; }
    const char* group() const { return control_.group != nullptr ? control_.group : ""; }
    // Store an own copy (none stores ""). When no copy can be had the text stays as it
    // was; the failed allocation fails the action it belongs to.
    void role(const char* text);
    void group(const char* text);
    bool allowSubGroups() const { return control_.allow_sub_groups != 0; }
    void allowSubGroups(bool allow) { control_.allow_sub_groups = allow ? 1 : 0; }
    int numberToSignoff() const { return number_to_signoff_; }
    void numberToSignoff(int n) { number_to_signoff_ = n; }

    // ---- the chain ----

    // The running task whose chain holds the team (loaded again when it was unloaded);
    // null for a chain only a task definition holds, or when the task cannot be loaded.
    EPMTask* task() const;
    void task(EPMTask* task);
    // The task definition whose chain holds the team.
    EPMTaskDefinition* taskDefinition() const { return task_definition_; }
    void taskDefinition(EPMTaskDefinition* definition) { task_definition_ = definition; }
    // The head of the chain, and the next team of it (null at its end). Neither is owned.
    ReviewTeamDefinition* first() const { return first_; }
    void first(ReviewTeamDefinition* head) { first_ = head; }
    ReviewTeamDefinition* next() const { return next_; }
    void next(ReviewTeamDefinition* team) { next_ = team; }

    // ---- texts ----

    // True for the roles "world", "owner" and "group" (case matters): the team stands
    // for its role alone, whatever its group.
    bool compareTheGroup() const;
    // "group[++]::role", or the role alone when no group qualifies it.
    void accessor(String& text) const;
    // The accessor text without a trailing comma.
    void asArgument(String& text) const;
    void dumpit() const {}

    // ---- pool and signoffs ----

    // The team's resource pool, looked up (ResourcePool::get) on first use and held from
    // then on; null when there is none or the lookup failed (then nothing is held and the
    // next call asks again).
    ResourcePool* resourcePool();
    // The same, with the lookup's result: NOT_OK when it failed.
    [[nodiscard]] status_t resourcePool(ResourcePool*& pool);
    // The signoffs of the team's task that were assigned through this team, found from
    // the task's assigned profiles: the first team of the chain that matches a profile
    // owns its signoffs. `signoffs` is a new persistent array (the caller's). NOT_OK
    // without a task (nothing stored), when the profiles cannot be had, and with 33001
    // for a profile text without "::", one whose marks outrun the signoffs, or scratch
    // memory that cannot be had; what was taken before a failure stays in the output.
    [[nodiscard]] status_t getSignoffs(int* count, tag_t** signoffs) const;

    // ---- runtime type ----

    // Makes the runtime type (a failure is only reported) and registers its property
    // initialiser, once per process: done also after a failed registration, whose code
    // is answered.
    [[nodiscard]] static int initializeClass();
    // The property initialiser: the ten rows, once per process.
    static int initProps(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

private:
    ZELK_reviewer_s control_{nullptr, nullptr, 1};
    int number_to_signoff_ = 0;
    EPMObjectLink<EPMTask> task_;
    EPMTaskDefinition* task_definition_ = nullptr;
    ReviewTeamDefinition* first_ = nullptr;
    ReviewTeamDefinition* next_ = nullptr;
    // The pool once found, by its tag; forgotten when a rollback takes back the finding.
    EPMTransientTag pool_;
};
