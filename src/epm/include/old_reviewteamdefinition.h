#pragma once
// ReviewTeamDefinition: a reviewer of a release level of a process defined in the legacy
// definition file: a group, a role and whether members of the group's sub-groups count.
// Never stored; a resource pool stands for it when work is given to the team.
//
// Built so far: the reviewer entry (group, role, sub-group flag) as the pools read it,
// the links of the chain a task definition (and a running task) holds, and the class
// initialisation that the engine's start-up runs for every class.

#include <string>

#include "platform/libstoreclasses/eim_object.h"

class EPMTask;
class EPMTaskDefinition;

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
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();

    // A team of the reviewer entry; without one, any group and any role (both empty)
    // with sub-groups allowed.
    explicit ReviewTeamDefinition(const ZELK_reviewer_s* reviewer);

    const char* className() const override { return "ReviewTeamDefinition"; }

    // The texts as held, never null: the empty text for a part the entry left out.
    const char* group() const { return group_.c_str(); }
    const char* role() const { return role_.c_str(); }
    bool allowSubGroups() const { return allow_sub_groups_; }

    // The running task whose chain holds the team; null for a chain only a task
    // definition holds.
    EPMTask* task() const { return task_; }
    void task(EPMTask* task) { task_ = task; }
    // The task definition whose chain holds the team.
    EPMTaskDefinition* taskDefinition() const { return task_definition_; }
    void taskDefinition(EPMTaskDefinition* definition) { task_definition_ = definition; }
    // The head of the chain, and the next team of it (null at its end). Neither is owned.
    ReviewTeamDefinition* first() const { return first_; }
    void first(ReviewTeamDefinition* head) { first_ = head; }
    ReviewTeamDefinition* next() const { return next_; }
    void next(ReviewTeamDefinition* team) { next_ = team; }

private:
    std::string role_;
    std::string group_;
    bool allow_sub_groups_ = true;
    EPMTask* task_ = nullptr;
    EPMTaskDefinition* task_definition_ = nullptr;
    ReviewTeamDefinition* first_ = nullptr;
    ReviewTeamDefinition* next_ = nullptr;
};
