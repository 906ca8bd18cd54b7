#include "epm/include/old_reviewteamdefinition.h"

int ReviewTeamDefinition::initializeClass() {
    // PLACEHOLDER(old_reviewteamdefinition): nothing to register yet;
    // the class with its runtime type comes with the legacy definitions.
    return 0;
}

ReviewTeamDefinition::ReviewTeamDefinition(const ZELK_reviewer_s* reviewer) {
    if (reviewer == nullptr) return;
    role_ = reviewer->role != nullptr ? reviewer->role : "";
    group_ = reviewer->group != nullptr ? reviewer->group : "";
    allow_sub_groups_ = reviewer->allow_sub_groups != 0;
}
