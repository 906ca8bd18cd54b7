// Access definitions: the accessor and argument texts the legacy parser reads back, the
// runtime properties, and the signoffs that fall to a definition of a chain.
//
// The runtime type is registered once per process, in the world of the first test; the
// later tests build review worlds of their own and ask the definitions directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/rlmaccessdefinition.h"
#include "platform/control/org.h"
#include "platform/libattrdesc/prop.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

ZELK_access_control_s record(const char* role, const char* group, bool subGroups, int codes) {
    return ZELK_access_control_s{const_cast<char*>(role), const_cast<char*>(group), subGroups, codes};
}

std::string accessorOf(const RLMAccessDefinition& d) {
    String text;
    d.accessor(text);
    return text.c_str();
}

std::string argumentOf(const RLMAccessDefinition& d) {
    String text;
    d.asArgument(text);
    return text.c_str();
}

TEST(AccessDefinition, PropertiesReadAndSetTheDefinition) {
    control::reset_world();
    const tag_t engineering = control::create_group("Engineering");
    const tag_t designer = control::create_role("Designer");
    ASSERT_EQ(RLMAccessDefinition::initializeClass(), 0);
    EXPECT_EQ(RLMAccessDefinition::initializeClass(), 0);

    ZELK_access_control_s given = record("", "Engineering", false, ZELK_read_access | ZELK_promote_access);
    RLMAccessDefinition* d = RLMAccessDefinition::createInstance(&given);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->name("first").ok());
    const tag_t object = d->objectTag();
    auto property = [&](const char* name) {
        tag_t p = 0;
        EXPECT_EQ(PROP_ask_property_by_name(object, name, &p), 0) << name;
        return p;
    };

    // An empty role is no role to find: tag 0, no failure.
    control::reset_errors();
    tag_t tag = 99;
    EXPECT_EQ(PROP_ask_value_tag(property("role"), &tag), 0);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(PROP_ask_value_tag(property("group"), &tag), 0);
    EXPECT_EQ(tag, engineering);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(PROP_set_value_tag(property("role"), designer), 0);
    EXPECT_STREQ(d->role(), "Designer");

    char* text = nullptr;
    for (const char* name : {"object_name", "object_string"}) {
        ASSERT_EQ(PROP_ask_value_string(property(name), &text), 0) << name;
        EXPECT_STREQ(text, "first");
        SM_free(text);
    }
    ASSERT_EQ(PROP_set_value_string(property("group_name"), "Design"), 0);
    ASSERT_EQ(PROP_ask_value_string(property("group_name"), &text), 0);
    EXPECT_STREQ(text, "Design");
    SM_free(text);

    const struct {
        const char* name;
        bool value;
    } rights[] = {{"read_access", true},    {"write_access", false},   {"copy_access", false},
                  {"delete_access", false}, {"promote_access", true}, {"demote_access", false}};
    for (const auto& right : rights) {
        bool value = !right.value;
        EXPECT_EQ(PROP_ask_value_logical(property(right.name), &value), 0) << right.name;
        EXPECT_EQ(value, right.value) << right.name;
    }
    ASSERT_EQ(PROP_set_value_int(property("access_codes"), ZELK_demote_access), 0);
    ASSERT_EQ(PROP_set_value_int(property("number_to_signoff"), 2), 0);
    ASSERT_EQ(PROP_set_value_logical(property("allow_subgroups"), true), 0);
    EXPECT_TRUE(d->demoteAccess());
    EXPECT_FALSE(d->readAccess());
    EXPECT_EQ(d->numberToSignoff(), 2);
    EXPECT_EQ(accessorOf(*d), "Design++::Designer");

    // Without a task nothing falls to the definition.
    int n = -1;
    tag_t* signoffs = nullptr;
    EXPECT_EQ(PROP_ask_value_tags(property("valid_signoffs"), &n, &signoffs), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(signoffs, nullptr);
    delete d;
}

TEST(AccessDefinition, AccessorAndArgumentTexts) {
    const struct {
        const char* role;
        const char* group;
        bool subGroups;
        int codes;
        const char* accessor;
        const char* argument;
    } cases[] = {
        {"Designer", "Engineering", true, 0, "Engineering++::Designer", "Engineering++::Designer:"},
        {"Designer", "Engineering", false, ZELK_read_access | ZELK_write_access | ZELK_promote_access,
         "Engineering::Designer", "Engineering::Designer:read,write,promote"},
        // These accessors are not qualified by a group.
        {"owner", "Engineering", true, 0, "owner", "owner:"},
        {"world", "Engineering", false, 0, "world", "world:"},
        // No group, no "++".
        {"Manager", "", true, 0, "Manager", "Manager:"},
        {nullptr, nullptr, false, ZELK_change_access, "", ":"},
        {"Checker", "", false, 0x7f, "Checker", "Checker:read,write,delete,copy,promote,demote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accessor);
        ZELK_access_control_s given = record(c.role, c.group, c.subGroups, c.codes);
        const RLMAccessDefinition d(&given);
        EXPECT_EQ(accessorOf(d), c.accessor);
        EXPECT_EQ(argumentOf(d), c.argument);
    }

    // No record: nothing but the sub-groups allowed.
    const RLMAccessDefinition empty;
    EXPECT_STREQ(empty.role(), "");
    EXPECT_STREQ(empty.group(), "");
    EXPECT_EQ(empty.accessCodes(), 0);
    EXPECT_TRUE(empty.allowSubGroups());
    EXPECT_EQ(accessorOf(empty), "");
    EXPECT_EQ(argumentOf(empty), ":");
}

// A review level whose team holds a clerk of "ops" (carl) and a designer of "eng" (bob),
// each under a profile of one signoff.
class ChainTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        tag_t ops = 0;
        tag_t clerk = 0;
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
        const tag_t roles[] = {clerk, designer};
        const tag_t groups[] = {ops, eng};
        const EPM_logical_t allow[] = {false, false};
        const int wanted[] = {1, 1};
        tag_t* profiles = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(level.select->tag(), -1, 2, roles, groups, allow, wanted, &profiles), 0);
        const tag_t clerks = profiles[0];
        const tag_t designers = profiles[1];
        SM_free(profiles);
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        ASSERT_EQ(EPM_create_profile_signoff(select(), members["carl"], clerks, &carl_), 0);
        ASSERT_EQ(EPM_create_profile_signoff(select(), members["bob"], designers, &bob_), 0);
        control::reset_errors();
    }

    tag_t select() { return tasks_.at("select-signoff-team"); }

    // What falls to `d` when it stands in the chain `chain` (in order).
    Tags validFor(RLMAccessDefinition& d, const std::vector<RLMAccessDefinition*>& chain) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            chain[i]->first(chain.front());
            chain[i]->next(i + 1 < chain.size() ? chain[i + 1] : nullptr);
            chain[i]->task(loadTask(select()));
        }
        int n = -1;
        tag_t* signoffs = nullptr;
        EXPECT_EQ(d.askValidSignoffs(&n, &signoffs), 0);
        Tags out(signoffs, signoffs + (n > 0 ? n : 0));
        SM_free(signoffs);
        return out;
    }

    std::map<std::string, tag_t> tasks_;
    tag_t carl_ = 0;
    tag_t bob_ = 0;
};

TEST_F(ChainTest, ADefinitionTakesTheSignoffsOfItsOwnProfile) {
    ZELK_access_control_s clerks = record("clerk", "ops", false, 0);
    ZELK_access_control_s designers = record("designer", "eng", false, 0);
    ZELK_access_control_s anybody = record("*", "world", false, 0);

    // Alone in its chain, the designers' definition passes over the clerks' profile.
    RLMAccessDefinition d(&designers);
    EXPECT_EQ(validFor(d, {&d}), Tags{bob_});
    // Behind the clerks' definition, which claims the first profile.
    RLMAccessDefinition c(&clerks);
    RLMAccessDefinition d2(&designers);
    EXPECT_EQ(validFor(d2, {&c, &d2}), Tags{bob_});
    EXPECT_EQ(validFor(c, {&c, &d2}), Tags{carl_});
    // A definition no profile is for gets nothing, not the first unclaimed one.
    RLMAccessDefinition w(&anybody);
    EXPECT_EQ(validFor(w, {&w}), Tags{});
    EXPECT_TRUE(control::error_codes().empty());

    // Outside any chain nothing falls to it.
    RLMAccessDefinition loose(&designers);
    loose.task(loadTask(select()));
    int n = -1;
    tag_t* signoffs = nullptr;
    EXPECT_EQ(loose.askValidSignoffs(&n, &signoffs), 0);
    EXPECT_EQ(n, 0);
}

// A definition keeps its task by tag: the task unloaded after it was linked is loaded
// again when the signoffs are asked for.
TEST_F(ChainTest, TheTaskUnloadedAfterItWasLinkedIsLoadedAgain) {
    ZELK_access_control_s designers = record("designer", "eng", false, 0);
    RLMAccessDefinition d(&designers);
    d.first(&d);
    d.task(loadTask(select()));
    epm_test::drop_from_memory({select()});
    int n = -1;
    tag_t* signoffs = nullptr;
    EXPECT_EQ(d.askValidSignoffs(&n, &signoffs), 0);
    EXPECT_EQ(Tags(signoffs, signoffs + (n > 0 ? n : 0)), Tags{bob_});
    SM_free(signoffs);
}

}  // namespace
