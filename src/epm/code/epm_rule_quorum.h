#pragma once
// The quorum decision of one business rule, as the current rules and the legacy ones
// take it: the rule's handlers are asked in order until enough of them said go; a
// negated handler's go counts as no-go and its no-go as go (undecided stays), and an
// overriding handler that says go decides the rule at once.

#include "epm/include/epm_types.h"

inline EPM_decision_e EPM__turned_round(EPM_decision_e decision) {
    if (decision == EPM_go) return EPM_nogo;
    if (decision == EPM_nogo) return EPM_go;
    return decision;
}

class EPMQuorumCount {
public:
    explicit EPMQuorumCount(int quorum) : quorum_(quorum) {}

    // Counts one handler's answer; the answer as it counts (turned round for a negated
    // handler).
    EPM_decision_e count(EPM_decision_e answer, bool negated, bool overrides) {
        const EPM_decision_e counted = negated ? EPM__turned_round(answer) : answer;
        if (counted == EPM_go) ++go_;
        if (counted == EPM_undecided) ++undecided_;
        if (counted == EPM_go && overrides) overridden_ = true;
        return counted;
    }
    // Whether no further handler needs to be asked.
    bool decided() const { return overridden_ || go_ >= quorum_; }
    // Go once decided; else undecided while the undecided answers could still make up
    // the quorum; else no-go.
    EPM_decision_e result() const {
        if (decided()) return EPM_go;
        return go_ + undecided_ >= quorum_ ? EPM_undecided : EPM_nogo;
    }

private:
    int quorum_;
    int go_ = 0;
    int undecided_ = 0;
    bool overridden_ = false;
};
