// Signoff profiles: creation, search, their texts, the template through the relation,
// and the runtime properties, on a small organisation (groups Design and Sub.Design,
// roles Checker and Approver).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmsignoffprofile.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 515001;

// Runs EPMSignoffProfile against an object store that is set up anew for each test, with two
// groups and two roles to build profiles from. Tests usually create, save and unlock a profile,
// then unload and load it again, so that the checks see stored values and not those the object
// still held. A template is tied to a profile by a separately saved relation, which is how a
// reloaded profile finds it. Failures of lower layers are switched on just before the call under
// test and checked through the error store. The property tests reuse this setup but reach the
// profile through property messages.
class SignoffProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        defineEPMSignoffProfile();
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        design = control::create_group("Design");
        subDesign = control::create_group("Sub.Design");
        checker = control::create_role("Checker");
        approver = control::create_role("Approver");
        // A zero tag means "no group" or "no role" to a profile, so a creation that failed
        // unnoticed would turn many tests into tests of the unset case.
        ASSERT_NE(design, tag_t{0});
        ASSERT_NE(subDesign, tag_t{0});
        ASSERT_NE(checker, tag_t{0});
        ASSERT_NE(approver, tag_t{0});
        // Tests read the last code or expect an empty error store, so nothing from the setup may
        // remain in it.
        control::reset_errors();
    }

    // A stored, unlocked profile.
    static EPMSignoffProfile* storedProfile(tag_t taskTemplate, tag_t role, tag_t group, bool allowSubGroups,
                                            int numberOfSignoffs, int signoffQuorum = -1) {
        EPMSignoffProfile* profile = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one. Callers therefore check the result for null
        // themselves.
        EXPECT_TRUE(EPMSignoffProfile::createInstance(taskTemplate, role, group, allowSubGroups, numberOfSignoffs,
                                                      signoffQuorum, &profile)
                        .ok());
        if (profile == nullptr) return nullptr;
        EXPECT_TRUE(profile->save().ok());
        EXPECT_TRUE(profile->unlock().ok());
        return profile;
    }

    // The profile as stored: dropped from memory and loaded again.
    static EPMSignoffProfile* reloaded(tag_t tag) {
        // A pointer the caller holds refers to the instance dropped here. Go on with the returned
        // pointer, and take the tag before the call.
        EXPECT_EQ(POM_unload_instances(1, &tag), 0);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(EPMSignoffProfile::pomClassName(), &object).ok());
        // Null comes back both when the load fails, since object then stays null, and when the
        // loaded object is of another class, so a single null check by the caller covers both.
        return dynamic_cast<EPMSignoffProfile*>(object);
    }

    // A stored object of the template class, standing for a template.
    static tag_t storedTemplate() {
        // The instance gets no attribute values. The tests need only a stored tag of this class
        // that a relation can start from.
        int classId = 0;
        tag_t tag = 0;
        EXPECT_EQ(POM_class_id_of_class("EPMTaskTemplate", &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &tag), 0);
        EXPECT_EQ(POM_save_instances(1, &tag, 0), 0);
        return tag;
    }

    // The template is the primary object and the profile the secondary one, so a profile finds its
    // template by going backwards along the relation. A failed assertion here leaves only this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    static void relate(tag_t taskTemplate, tag_t profile) {
        tag_t type = 0;
        tag_t relation = 0;
        ASSERT_EQ(GRM_find_relation_type("EPM_signoff_profile", &type), 0);
        ASSERT_EQ(GRM_create_relation(taskTemplate, profile, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }

    tag_t design = 0;
    tag_t subDesign = 0;
    tag_t checker = 0;
    tag_t approver = 0;
};

// ---- the number of signoffs ----

TEST_F(SignoffProfileTest, NegativeNumbersAreStoredAsMinusOne) {
    struct Case {
        int given;
        int stored;
    };
    // Each profile starts with 5, which is no expected result, so a setter that did nothing would
    // be noticed. Zero stays zero: only values below it are folded.
    for (const Case c : {Case{-7, -1}, Case{-1, -1}, Case{0, 0}, Case{3, 3}}) {
        SCOPED_TRACE(c.given);
        EPMSignoffProfile* profile = storedProfile(0, checker, design, false, 5);
        ASSERT_NE(profile, nullptr);
        // No save follows. The reload must still find the new number, so the setter has to bring
        // it to the store by itself.
        ASSERT_TRUE(profile->setNumberOfSignoffs(c.given).ok());
        const tag_t tag = profile->tag();
        EPMSignoffProfile* stored = reloaded(tag);
        ASSERT_NE(stored, nullptr);
        // 99 is not among the expected numbers, so a getter that leaves its output alone fails the
        // check.
        int number = 99;
        ASSERT_TRUE(stored->getNumberOfSignoffs(number).ok());
        EXPECT_EQ(number, c.stored);
    }
}

TEST_F(SignoffProfileTest, CreationKeepsTheNumberAsGiven) {
    // Only the setter folds negatives into -1; a created profile says what it was given.
    EPMSignoffProfile* profile = storedProfile(0, checker, design, false, -7);
    ASSERT_NE(profile, nullptr);
    int number = 0;
    ASSERT_TRUE(reloaded(profile->tag())->getNumberOfSignoffs(number).ok());
    EXPECT_EQ(number, -7);
}

TEST_F(SignoffProfileTest, ProfileWithNothingSetReadsAsAnyone) {
    // A stored profile whose values were never written: no group, no role, no number.
    int classId = 0;
    tag_t tag = 0;
    // Made with the POM calls because createInstance takes a value for each attribute, and here
    // they must stay unwritten.
    ASSERT_EQ(POM_class_id_of_class("EPMSignoffProfile", &classId), 0);
    ASSERT_EQ(POM_create_instance(classId, &tag), 0);
    ASSERT_EQ(POM_save_instances(1, &tag, 0), 0);
    EPMSignoffProfile* profile = reloaded(tag);
    ASSERT_NE(profile, nullptr);

    int number = 0;
    ASSERT_TRUE(profile->getNumberOfSignoffs(number).ok());
    // An unwritten number reads as -1, the same value the setter stores for negatives, and not as
    // 0.
    EXPECT_EQ(number, -1);
    EXPECT_FALSE(profile->isAllowSubGroups());
    String name;
    ASSERT_TRUE(profile->askName(name).ok());
    // The name has a star for the missing group and another for the missing role. The group and
    // role text checked below has a star only for the group and leaves the role's place empty.
    EXPECT_EQ(std::string(name), "*/*/-1");
    ASSERT_TRUE(profile->askGroupRoleName(name).ok());
    EXPECT_EQ(std::string(name), "*::");
}

// ---- texts ----

TEST_F(SignoffProfileTest, NamesOfProfiles) {
    struct Case {
        const char* group;  // null: no group
        const char* role;   // null: no role
        bool allowSubGroups;
        int numberOfSignoffs;
        const char* name;
        const char* groupRoleName;
    };
    // The name is group, "++" if subgroups are allowed, role and number, with a star for a missing
    // group or role. The second text follows other rules: without a group it drops the "++", and
    // with a role but no group it is the role alone. So no group, Checker, true and 3 give
    // "*++/Checker/3" but just "Checker".
    const Case cases[] = {
        {"Design", "Checker", true, 2, "Design++/Checker/2", "Design++::Checker"},
        {"Design", "Checker", false, 2, "Design/Checker/2", "Design::Checker"},
        {nullptr, nullptr, false, 1, "*/*/1", "*::"},
        {nullptr, nullptr, true, 1, "*++/*/1", "*::"},
        {nullptr, "Checker", true, 3, "*++/Checker/3", "Checker"},
        {"Design", nullptr, true, 0, "Design++/*/0", "Design++::"},
        {"Design", nullptr, false, -1, "Design/*/-1", "Design::"},
        // The display name is the group's own name, not its full name.
        {"Sub.Design", "Approver", false, 1, "Sub/Approver/1", "Sub::Approver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any group name other than "Design" maps to subDesign, and on the next line any role name
        // other than "Checker" maps to approver. A row with a new name needs a change here as
        // well, or it would quietly test the wrong object.
        const tag_t group = c.group == nullptr ? 0 : std::string(c.group) == "Design" ? design : subDesign;
        const tag_t role = c.role == nullptr ? 0 : std::string(c.role) == "Checker" ? checker : approver;
        EPMSignoffProfile* profile = storedProfile(0, role, group, c.allowSubGroups, c.numberOfSignoffs);
        ASSERT_NE(profile, nullptr);
        String name;
        ASSERT_TRUE(profile->askName(name).ok());
        EXPECT_EQ(std::string(name), c.name);
        // The same String is passed again, so the call has to replace the earlier text and not
        // append to it.
        ASSERT_TRUE(profile->askGroupRoleName(name).ok());
        EXPECT_EQ(std::string(name), c.groupRoleName);
    }
}

TEST_F(SignoffProfileTest, TextsAreLeftAloneWhenTheGroupCannotBeLoaded) {
    // A group attribute naming a role: its group cannot be loaded.
    EPMSignoffProfile* profile = storedProfile(0, checker, design, true, 2);
    ASSERT_NE(profile, nullptr);
    // The setter accepts the tag of a role. The wrong class comes to light only when a text needs
    // the group's name and tries to load it.
    ASSERT_TRUE(profile->setGroup(approver).ok());
    // Cleared here so that the code checked at the end can come only from the two text calls.
    control::reset_errors();

    String name("before");
    EXPECT_EQ(profile->askName(name), status_t::NOT_OK);
    EXPECT_EQ(std::string(name), "before");
    EXPECT_EQ(profile->askGroupRoleName(name), status_t::NOT_OK);
    EXPECT_EQ(std::string(name), "before");
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kWrongClass);
}

// ---- creation and search ----

TEST_F(SignoffProfileTest, FailedCreationLeavesNoProfile) {
    control::fail_next_calls("create", 1, kInjected);
    // A pointer that is neither null nor valid, and is never followed. It shows that a failed
    // creation writes null to its output instead of leaving it as it was.
    EPMSignoffProfile* profile = reinterpret_cast<EPMSignoffProfile*>(0x1);
    EXPECT_EQ(EPMSignoffProfile::createInstance(0, checker, design, true, 2, -1, &profile), status_t::NOT_OK);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
    TagList all;
    // The extent lists the stored and loaded instances of the class. The test made no other
    // profile, so an entry here would be a remnant of the failed creation.
    ASSERT_TRUE(POMObject::extent("EPMSignoffProfile", all).ok());
    EXPECT_EQ(all.size(), 0);
}

TEST_F(SignoffProfileTest, SearchMatchesAllFiveValues) {
    const tag_t firstTemplate = storedTemplate();
    const tag_t secondTemplate = storedTemplate();
    // Two profiles with the same values on different templates, and one that differs
    // from them only in its flag.
    EPMSignoffProfile* flagOnly = storedProfile(firstTemplate, checker, design, false, 2, -1);
    // Created after the profile that differs only in its flag, so a search that ignored the flag
    // would meet flagOnly first and return the wrong tag.
    EPMSignoffProfile* first = storedProfile(firstTemplate, checker, design, true, 2, -1);
    EPMSignoffProfile* second = storedProfile(secondTemplate, checker, design, true, 2, -1);
    ASSERT_NE(flagOnly, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const tag_t firstTag = first->tag();

    struct Case {
        const char* what;
        tag_t role;
        tag_t group;
        bool allowSubGroups;
        int numberOfSignoffs;
        int signoffQuorum;
        bool found;
    };
    // Each row after the first changes one value of a matching search. In "any role" the zero is
    // not a wildcard: it asks for profiles without a role, and there are none.
    const Case cases[] = {
        {"all equal", checker, design, true, 2, -1, true},
        {"another role", approver, design, true, 2, -1, false},
        {"any role", 0, design, true, 2, -1, false},
        {"another group", checker, subDesign, true, 2, -1, false},
        {"another number", checker, design, true, 3, -1, false},
        {"another quorum", checker, design, true, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A search without a match succeeds and does not touch its output, so callers must set
        // their pointer beforehand. The marker tells this apart from a null written by the search.
        auto* untouched = reinterpret_cast<EPMSignoffProfile*>(0x1);
        EPMSignoffProfile* found = untouched;
        ASSERT_TRUE(EPMSignoffProfile::findSignoffProfile(c.role, c.group, c.allowSubGroups, c.numberOfSignoffs,
                                                          c.signoffQuorum, &found)
                        .ok());
        if (c.found) {
            // The first of the two matches, whatever template it belongs to.
            ASSERT_NE(found, untouched);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->tag(), firstTag);
        } else {
            EXPECT_EQ(found, untouched);
        }
    }
    // Finding nothing is not an error, so even the searches without a match leave no code behind.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(SignoffProfileTest, SearchFindsProfilesWithoutGroupOrRole) {
    // The counterpart of the "any role" row above: zero tags in the search do match a profile
    // whose group and role are unset.
    EPMSignoffProfile* anyone = storedProfile(0, 0, 0, false, 1, -1);
    ASSERT_NE(anyone, nullptr);
    EPMSignoffProfile* found = nullptr;
    ASSERT_TRUE(EPMSignoffProfile::findSignoffProfile(0, 0, false, 1, -1, &found).ok());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag(), anyone->tag());
}

TEST_F(SignoffProfileTest, FailedSearchGivesNullAndTheCode) {
    // A matching profile exists, so only the injected failure can explain an empty result.
    ASSERT_NE(storedProfile(0, checker, design, true, 2), nullptr);
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    auto* found = reinterpret_cast<EPMSignoffProfile*>(0x1);
    EXPECT_EQ(EPMSignoffProfile::findSignoffProfile(checker, design, true, 2, -1, &found), status_t::NOT_OK);
    // Unlike a search without a match, which leaves the pointer alone, a failed one sets it to
    // null.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
}

// ---- the template of a profile ----

TEST_F(SignoffProfileTest, NewProfileKnowsItsTemplateWithoutARelation) {
    const tag_t taskTemplate = storedTemplate();
    EPMSignoffProfile* profile = nullptr;
    ASSERT_TRUE(EPMSignoffProfile::createInstance(taskTemplate, checker, design, true, 2, -1, &profile).ok());
    tag_t found = 0;
    // The profile is neither saved nor reloaded and nothing relates it, so the answer can come
    // only from the template given at creation.
    ASSERT_TRUE(profile->getTaskTemplate(found).ok());
    EXPECT_EQ(found, taskTemplate);
}

// The engine keeps a relation type once found for the rest of the process, so this case
// must come before the first test that reads a template through the relation: with the
// type kept, the lookup the switch stands in for never happens.
TEST_F(SignoffProfileTest, StoredProfileWithoutTheRelationTypeHasNoTemplate) {
    const tag_t taskTemplate = storedTemplate();
    EPMSignoffProfile* profile = storedProfile(taskTemplate, checker, design, true, 2);
    ASSERT_NE(profile, nullptr);
    // The relation really exists, so the zero expected below is due to the failed type lookup and
    // not to a missing relation.
    ASSERT_NO_FATAL_FAILURE(relate(taskTemplate, profile->tag()));
    EPMSignoffProfile* stored = reloaded(profile->tag());
    ASSERT_NE(stored, nullptr);

    control::fail_next_calls("find_relation_type", 1, kInjected);
    // Starts at 99 to show that the output is set to zero even when the call fails.
    tag_t found = 99;
    EXPECT_EQ(stored->getTaskTemplate(found), status_t::NOT_OK);
    EXPECT_EQ(found, tag_t{0});
    // If the type had been kept from an earlier test, the failure would still be waiting and could
    // strike a later lookup.
    control::clear_faults();
}

TEST_F(SignoffProfileTest, StoredProfileFindsItsTemplateThroughTheRelation) {
    const tag_t taskTemplate = storedTemplate();
    EPMSignoffProfile* profile = storedProfile(taskTemplate, checker, design, true, 2);
    ASSERT_NE(profile, nullptr);
    const tag_t tag = profile->tag();

    tag_t found = 99;
    // The template passed at creation does not survive the reload. Until a relation exists the
    // answer is a zero tag, and that counts as success.
    ASSERT_TRUE(reloaded(tag)->getTaskTemplate(found).ok());
    EXPECT_EQ(found, tag_t{0}) << "not related yet";

    ASSERT_NO_FATAL_FAILURE(relate(taskTemplate, tag));
    // Reloaded once more, so that the answer has to be looked up and cannot be left over from the
    // instance that was asked before.
    ASSERT_TRUE(reloaded(tag)->getTaskTemplate(found).ok());
    EXPECT_EQ(found, taskTemplate);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(SignoffProfileTest, ProfileOfSeveralTemplatesIsNotedAtCheckingLevelOne) {
    // Each round makes its own templates and profile, so the count in the message is 2 both times
    // even though objects of the first round remain in the store.
    for (const int level : {0, 1}) {
        SCOPED_TRACE(level);
        control::clear_system_log();
        control::set_checking_level(level);
        const tag_t firstTemplate = storedTemplate();
        const tag_t secondTemplate = storedTemplate();
        EPMSignoffProfile* profile = storedProfile(0, checker, design, true, 2);
        ASSERT_NE(profile, nullptr);
        const tag_t tag = profile->tag();
        ASSERT_NO_FATAL_FAILURE(relate(firstTemplate, tag));
        ASSERT_NO_FATAL_FAILURE(relate(secondTemplate, tag));

        tag_t found = 0;
        ASSERT_TRUE(reloaded(tag)->getTaskTemplate(found).ok());
        // With several templates the one related first is returned, at both levels.
        EXPECT_EQ(found, firstTemplate);
        const bool noted = control::system_log().find(
                               "ERROR: EPMSignoffProfile is being referenced by 2 EPMTaskTemplate") != std::string::npos;
        // The level decides only whether the line appears in the system log. The call succeeds
        // either way and puts nothing in the error store.
        EXPECT_EQ(noted, level > 0);
        EXPECT_TRUE(control::error_codes().empty());
    }
}

// ---- runtime properties ----

class SignoffProfilePropertyTest : public SignoffProfileTest {
protected:
    void SetUp() override {
        // A fatal failure in the base setup only leaves that function. The wrapper stops this one
        // as well, before it builds on groups and roles that may be missing.
        ASSERT_NO_FATAL_FAILURE(SignoffProfileTest::SetUp());
        // The number of signoffs (2) and the quorum (5) differ, so mixing them up would show in
        // the checks.
        EPMSignoffProfile* made = storedProfile(0, checker, design, true, 2, 5);
        ASSERT_NE(made, nullptr);
        // The tag is kept and not the pointer, because tests unload the profile and the tag stays
        // valid across that.
        profile = made->tag();
    }

    // Returns "<null>" when no text was handed back, which keeps that case apart from an empty
    // text. The caller owns the text it gets, so it is copied and then freed. The message's own
    // code goes to result if one is given.
    std::string askString(const char* property, int* result = nullptr) {
        char* value = nullptr;
        const int code = control::invoke_property_message(profile, property, "PROP_ask_value_string", &value);
        if (result != nullptr) *result = code;
        if (value == nullptr) return "<null>";
        std::string text = value;
        SM_free(value);
        return text;
    }

    tag_t profile = 0;
};

TEST_F(SignoffProfilePropertyTest, ReadsGiveTheProfilesValues) {
    struct TextCase {
        const char* property;
        const char* value;
    };
    // object_string is the full name with its "++" and number, while group_name is the bare group
    // name even though subgroups are allowed.
    for (const TextCase c : {TextCase{"object_string", "Design++/Checker/2"}, TextCase{"group_name", "Design"},
                             TextCase{"role_name", "Checker"}}) {
        SCOPED_TRACE(c.property);
        int result = -1;
        EXPECT_EQ(askString(c.property, &result), c.value);
        EXPECT_EQ(result, 0);
    }
    tag_t group = 0;
    tag_t role = 0;
    int number = 0;
    bool allowed = false;
    // The outputs start with values that differ from the expected ones, so a read that succeeds
    // without writing anything is caught.
    ASSERT_EQ(control::invoke_property_message(profile, "group", "PROP_ask_value_tag", &group), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "role", "PROP_ask_value_tag", &role), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "number_of_signoffs", "PROP_ask_value_int", &number), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "allow_subgroups", "PROP_ask_value_logical", &allowed), 0);
    EXPECT_EQ(group, design);
    EXPECT_EQ(role, checker);
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(allowed);
}

TEST_F(SignoffProfilePropertyTest, NamesOfAnUnsetGroupAndRoleAreEmptyTexts) {
    EPMSignoffProfile* anyone = storedProfile(0, 0, 0, false, 1);
    ASSERT_NE(anyone, nullptr);
    profile = anyone->tag();
    // An unset group or role gives an empty text here, not the star that askName uses and not a
    // null.
    EXPECT_EQ(askString("group_name"), "");
    EXPECT_EQ(askString("role_name"), "");
}

TEST_F(SignoffProfilePropertyTest, AnUnloadableGroupHasNoNameAndNoFailure) {
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(profile).object(&object).ok());
    ASSERT_TRUE(dynamic_cast<EPMSignoffProfile*>(object)->setGroup(approver).ok());
    int result = -1;
    // The text stays null although the message reports success, so a caller cannot learn of the
    // unloadable group from the code. An unset group gives "" instead.
    EXPECT_EQ(askString("group_name", &result), "<null>");
    EXPECT_EQ(result, 0);
}

TEST_F(SignoffProfilePropertyTest, WritesChangeTheStoredProfile) {
    // None of these writes is followed by a save, yet the reload below must see them all.
    ASSERT_EQ(control::invoke_property_message(profile, "group", "PROP_set_value_tag", subDesign), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "role", "PROP_set_value_tag", approver), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "number_of_signoffs", "PROP_set_value_int", -7), 0);
    ASSERT_EQ(control::invoke_property_message(profile, "allow_subgroups", "PROP_set_value_logical", 0), 0);

    EPMSignoffProfile* stored = reloaded(profile);
    ASSERT_NE(stored, nullptr);
    String name;
    ASSERT_TRUE(stored->askName(name).ok());
    // One text proves all four writes: Sub.Design shows as "Sub", the cleared flag leaves out the
    // "++", the role is Approver, and -7 was folded into -1 as by the setter.
    EXPECT_EQ(std::string(name), "Sub/Approver/-1");
}

TEST_F(SignoffProfilePropertyTest, QuorumIsNeitherReadNorWritten) {
    int quorum = 77;
    // Both messages report success and do nothing: the read leaves 77 in place and the write of 9
    // leaves the stored 5. A result of zero therefore does not mean that a value was handed over.
    EXPECT_EQ(control::invoke_property_message(profile, "signoff_quorum", "PROP_ask_value_int", &quorum), 0);
    EXPECT_EQ(quorum, 77);
    EXPECT_EQ(control::invoke_property_message(profile, "signoff_quorum", "PROP_set_value_int", 9), 0);
    int stored = 0;
    ASSERT_TRUE(reloaded(profile)->getSignoffQuorum(stored).ok());
    EXPECT_EQ(stored, 5);
}

TEST_F(SignoffProfilePropertyTest, ReadsClearTheOutputWhenTheProfileCannotBeLoaded) {
    // Each read gets a value in the caller's place that must not come back as the
    // profile's; the profile is out of memory and its load fails.
    const char* const textProperties[] = {"object_string", "group_name", "role_name"};
    for (const char* property : textProperties) {
        SCOPED_TRACE(property);
        tag_t prop = 0;
        // The order matters: look up the property, unload the profile, and arm the failure last,
        // so that the one load that fails is the one made by the value read.
        ASSERT_EQ(PROP_ask_property_by_name(profile, property, &prop), 0);
        ASSERT_EQ(POM_unload_instances(1, &profile), 0);
        control::fail_next_calls("load", 1, kInjected);
        // The marker is not allocated memory, so the read must overwrite the pointer with null and
        // must not try to free what it pointed to.
        static char callers[] = "caller's";
        char* value = callers;
        // The code of the failed load reaches the caller unchanged.
        EXPECT_EQ(PROP_ask_value_string(prop, &value), kInjected);
        EXPECT_EQ(value, nullptr);
    }

    tag_t prop = 0;
    ASSERT_EQ(PROP_ask_property_by_name(profile, "group", &prop), 0);
    ASSERT_EQ(POM_unload_instances(1, &profile), 0);
    control::fail_next_calls("load", 1, kInjected);
    tag_t group = 4242;
    EXPECT_EQ(PROP_ask_value_tag(prop, &group), kInjected);
    EXPECT_EQ(group, tag_t{0});

    ASSERT_EQ(PROP_ask_property_by_name(profile, "number_of_signoffs", &prop), 0);
    ASSERT_EQ(POM_unload_instances(1, &profile), 0);
    control::fail_next_calls("load", 1, kInjected);
    int number = 4242;
    EXPECT_EQ(PROP_ask_value_int(prop, &number), kInjected);
    // A failed read gives 0, whereas a number that was never written reads as -1.
    EXPECT_EQ(number, 0);
}

#if !WF_RELEASE9
TEST_F(SignoffProfilePropertyTest, StoredRowsAreHandedOverAsAMethodMap) {
    control::set_methods_in_db(true);
    ASSERT_EQ(control::init_type("EPMSignoffProfile"), 0);
    std::vector<std::string> handedOver;
    // Entries without a property name do not belong to a property row and are left out.
    for (const control::MethodMapEntry& e : control::method_map_entries())
        if (e.className == "EPMSignoffProfile" && !e.property.empty()) handedOver.push_back(e.property + " " + e.message);
    // The comparison includes the order of the rows. Computed texts such as group_name are not
    // among them though they answer reads, while the quorum rows are handed over though they do
    // nothing.
    const std::vector<std::string> expected = {
        "group PROP_ask_value_tag",
        "group PROP_set_value_tag",
        "role PROP_ask_value_tag",
        "role PROP_set_value_tag",
        "number_of_signoffs PROP_ask_value_int",
        "number_of_signoffs PROP_set_value_int",
        "allow_subgroups PROP_ask_value_logical",
        "allow_subgroups PROP_set_value_logical",
        "signoff_quorum PROP_ask_value_int",
        "signoff_quorum PROP_set_value_int",
    };
    EXPECT_EQ(handedOver, expected);
}

TEST(SignoffProfileMethodMap, InitialiserKeepsItsHistoricalLabel) {
    const BMF_MSG_MAP* map = EPMSignoffProfile::GetMethodMap();
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->className, "EPMSignoffProfile");
    // The label is compared as text, so renaming the initialiser in the code must not carry over
    // into this string.
    EXPECT_STREQ(map->entries[0].label, "EPMSignoffProfile::EPMSignoffProfile__initProps");
}
#endif

}  // namespace
