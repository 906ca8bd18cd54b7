/*
 * Answers which procedures a group may use from two process-wide tables, one keyed by group and
 * one by group and type. The control setters replace a whole entry at a time and reset empties
 * both tables. Each query copies the matching names into a fresh NameSet and passes it through
 * hand_out, so the caller gets either a non-empty set to delete or null.
 */
#include "platform/libmessages/group_rel_proc.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/control/recorders.h"

namespace {

using Names = std::vector<std::string>;

std::map<std::string, Names>& by_group() {
    static std::map<std::string, Names> table;
    return table;
}

std::map<std::pair<std::string, std::string>, Names>& by_group_and_type() {
    static std::map<std::pair<std::string, std::string>, Names> table;
    return table;
}

// A set that owns its elements: callers delete only the set, so the names must go with it.
class NameSet : public Set {
public:
    NameSet() : Set(32) {}
    ~NameSet() override {
        for (EIMObject* e : elements_) delete e;
    }
    void addName(const std::string& name) {
        // The first occurrence wins and fixes the position: names A, B, A give the set A, B.
        for (EIMObject* e : elements_) {
            if (name == e->name()) return;
        }
        auto* element = new EIMObject;
        (void)element->name(name.c_str());
        // An element the set did not take is freed here, because the destructor frees just what
        // elements_ holds.
        if (!add(element)) delete element;
    }
};

// Takes over the set: an empty one is deleted here and becomes null, so a group seeded with an
// empty list looks the same as an unknown group.
Set* hand_out(NameSet* set) {
    if (set->size() > 0) return set;
    delete set;
    return nullptr;
}

}  // namespace

Set* GroupRelProcEditor::allReleaseProcs(const char* groupName) {
    auto it = by_group().find(groupName ? groupName : "");
    if (it == by_group().end()) return nullptr;
    auto* set = new NameSet;
    for (const auto& name : it->second) set->addName(name);
    return hand_out(set);
}

Set* GroupRelProcEditor::assignedProcs(const char** typeNames, int n, const char* groupName) {
    auto* set = new NameSet;
    std::string group = groupName ? groupName : "";
    for (int i = 0; i < n && typeNames != nullptr; ++i) {
        if (typeNames[i] == nullptr) continue;
        // With T1 holding A, B and T2 holding B, C, asking for T1, T2 gives A, B, C; types without
        // an entry add nothing.
        auto it = by_group_and_type().find({group, typeNames[i]});
        if (it == by_group_and_type().end()) continue;
        for (const auto& name : it->second) set->addName(name);
    }
    return hand_out(set);
}

char* GroupRelProcEditor::encryptObjectType(const char* typeName) {
    // The type name is kept whole, so two types never share a preference.
    std::string name = std::string("RLM_procedures_for_") + (typeName ? typeName : "");
    char* out = new char[name.size() + 1];
    std::memcpy(out, name.c_str(), name.size() + 1);
    return out;
}

namespace platform::relproc {
void reset() {
    by_group().clear();
    by_group_and_type().clear();
}
}  // namespace platform::relproc

namespace platform::control {
void set_group_release_procs(const char* group, const std::vector<std::string>& procs) {
    by_group()[group ? group : ""] = procs;
}
void set_group_type_release_procs(const char* group, const char* type, const std::vector<std::string>& procs) {
    by_group_and_type()[{group ? group : "", type ? type : ""}] = procs;
}
}  // namespace platform::control
