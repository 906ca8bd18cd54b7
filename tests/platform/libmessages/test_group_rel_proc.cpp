/*
 * Checks which release procedure names a group gets, for itself and for a list of object types,
 * and that each type maps to a preference name of its own. The fixture resets the world and seeds
 * one group, "eng"; a group or type without an entry yields null rather than an empty set.
 * Returned sets belong to the caller.
 */
#include "platform/libmessages/group_rel_proc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/control/control.h"

namespace {

// Takes ownership of the set and deletes it on return, so the names are copied out first. Null
// gives an empty list.
std::vector<std::string> names(Set* set) {
    std::unique_ptr<Set> owned(set);
    std::vector<std::string> out;
    if (!owned) return out;
    for (int i = 0; i < owned->size(); ++i) out.push_back(owned->at(i)->name());
    return out;
}

class GroupRelProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        platform::control::set_group_release_procs("eng", {"Fast", "Full"});
        platform::control::set_group_type_release_procs("eng", "Item", {"Fast", "ItemOnly"});
        platform::control::set_group_type_release_procs("eng", "Dataset", {"Full", "Fast"});
    }
};

// Deleting the set must free its elements too (the sanitizer's leak check sees it).
TEST_F(GroupRelProcTest, SetsOfNamesOrNull) {
    EXPECT_EQ(names(GroupRelProcEditor::allReleaseProcs("eng")), (std::vector<std::string>{"Fast", "Full"}));
    EXPECT_EQ(GroupRelProcEditor::allReleaseProcs("sales"), nullptr);

    const char* types[] = {"Item", "Dataset", "Folder"};
    // The lists are joined in the order of the types without repeats: Item gives Fast and
    // ItemOnly, Dataset adds Full, its Fast is already there, and Folder adds nothing.
    EXPECT_EQ(names(GroupRelProcEditor::assignedProcs(types, 3, "eng")),
              (std::vector<std::string>{"Fast", "ItemOnly", "Full"}));
    // The shifted pointer passes Folder alone, which has no procedures.
    EXPECT_EQ(GroupRelProcEditor::assignedProcs(types + 2, 1, "eng"), nullptr);
    EXPECT_EQ(GroupRelProcEditor::assignedProcs(types, 2, "sales"), nullptr);
}

TEST_F(GroupRelProcTest, EachTypeHasItsOwnPreferenceName) {
    // A mapping that simply turned spaces into underscores would give the first two types the same
    // name.
    const char* types[] = {"Item Revision", "Item_Revision", "Item"};
    std::vector<std::string> seen;
    for (const char* type : types) {
        std::unique_ptr<char[]> name(GroupRelProcEditor::encryptObjectType(type));
        for (const auto& other : seen) EXPECT_NE(other, name.get());
        seen.push_back(name.get());
    }
}

}  // namespace
