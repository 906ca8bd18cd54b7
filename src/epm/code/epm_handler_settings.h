#pragma once
// Settings that process templates and legacy task definitions keep as the arguments of
// start-action handlers, read and written the same way by both: the recipients of the
// late-task notice ("late-notification": user ids, group names and alias-list names)
// and the ad-hoc signoff names ("adhoc-signoffs": users, alias lists and resource
// pools, keywords allowed).

#include <string>
#include <vector>

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

// ---- recipients ----

// The object a recipient text names: a user, else a group, else an alias list; 0 when it
// names none of them. NOT_OK, the code on the stack, when a lookup fails.
[[nodiscard]] status_t EPM__recipient_of_text(const char* text, tag_t* recipient);

// The texts that name the recipients, in order: a user's id, a group's or an alias
// list's name; an object of any other class adds nothing. NOT_OK, the code on the stack,
// when an object cannot be classified or named (`names` then holds those before it).
[[nodiscard]] status_t EPM__recipient_names(int count, const tag_t* recipients, std::vector<std::string>& names);

// ---- ad-hoc signoffs ----

// A list of tags with room for one per handler argument, handed to the caller at the end
// (SM_alloc_persistent); what was not handed over is freed with the list.
class EPMTagSlots {
public:
    EPMTagSlots() = default;
    EPMTagSlots(const EPMTagSlots&) = delete;
    EPMTagSlots& operator=(const EPMTagSlots&) = delete;
    ~EPMTagSlots();

    [[nodiscard]] bool allocate(int slots);
    bool contains(tag_t tag) const;
    // Slots never run out: at most one tag is added per argument.
    void add(tag_t tag) { tags_[n_++] = tag; }
    void addOnce(tag_t tag) {
        if (!contains(tag)) add(tag);
    }
    void handOver(int* n, tag_t** tags);

private:
    tag_t* tags_ = nullptr;
    int n_ = 0;
};

// What the ad-hoc signoff names of one handler come to.
struct EPMAdhocSignoffs {
    EPMTagSlots aliasLists;
    EPMTagSlots members;
    EPMTagSlots pools;
    bool autoComplete = false;

    // Room for one of each per argument; false when memory runs out.
    [[nodiscard]] bool allocate(int arguments);
    // Hands the three lists and the flag to the caller.
    void handOver(int* nAliasLists, tag_t** aliasLists, int* nMembers, tag_t** members, int* nPools, tag_t** pools,
                  EPM_logical_t* autoComplete);
};

// Whether the argument is the marker that completes the signoffs without a decision.
bool EPM__is_auto_complete_marker(const char* text);

// The signoff name of an argument: the text with the general keywords substituted and,
// when that gave a text, the task keywords of `task`. A substitution that fails leaves the
// text of the step before.
std::string EPM__substituted_signoff_name(tag_t task, const char* text);

// Adds what a signoff name names: a user's first group member in the user's login group
// (once), else an alias list (once), else a resource pool (once when `poolsOnce`, else
// as often as named); a name that is none of them is skipped. NOT_OK, the code on the
// stack, when the user, login-group, member or alias-list lookup fails.
[[nodiscard]] status_t EPM__add_signoff_name(const std::string& name, EPMAdhocSignoffs& lists, bool poolsOnce);
