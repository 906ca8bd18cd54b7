// Creating a workspace object by business type for callers outside the engine: the
// class decides how it is made, then come its description, its owner and its place (a
// container, else a Newstuff folder); and the display value of a property, read on a
// form's stored instance when the form itself lacks it. The earlier release has neither.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_schema.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "store_reads.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using epm_test::instance_count;
using epm_test::uid_of;

// Pairs the return code of a creation call with the tag it handed back. Both start at zero, so a
// test for a refused type can demand a nonzero code and a tag that is still 0.
struct Made {
    int result = 0;
    tag_t object = 0;
};

// Every test starts from the same small site, logged in as u1. The helpers below return values,
// and gtest's ASSERT macros only work in functions returning void, so they check with EXPECT and
// fall back to an empty or zero result.
class WorkspaceObjectCreationTest : public ::testing::Test {
protected:
    // The order matters: the world is reset first because everything after it is built in that
    // world, and users, groups and the role must exist before memberships and the login can refer
    // to them.
    void SetUp() override {
        control::reset_world();
        platform::workspace::initialize_classes();
        defineForm();
        for (const char* group : {"g1", "g2"}) ASSERT_NE(control::create_group(group), tag_t{0});
        ASSERT_NE(control::create_role("r1"), tag_t{0});
        // The user loner gets no membership below. Naming that user as owner is how a test reaches
        // the error for a missing login group.
        for (const char* user : {"u1", "u2", "loner"}) ASSERT_NE(control::create_user({user}), tag_t{0});
        // The users sit in different groups on purpose: an object given to u2 must end up in g2,
        // which could not be told from the login's own group if both shared one.
        ASSERT_NE(control::add_member("u1", "g1", "r1", true), tag_t{0});
        ASSERT_NE(control::add_member("u2", "g2", "r1", true), tag_t{0});
        ASSERT_EQ(control::log_in_as("u1"), 0);

        tag_t type = 0;
        // Ghost is registered as a Dataset type here but gets no dataset definition below, while
        // NoTool gets one with an empty tool name. They drive two different refusals.
        for (const auto& [name, cls] : std::vector<std::pair<const char*, const char*>>{
                 {"Text", "Dataset"}, {"NoTool", "Dataset"}, {"Ghost", "Dataset"}, {"Drawer", "Folder"},
                 {"Request", "Form"}}) {
            ASSERT_EQ(ZELKTYPE_create(name, cls, &type), 0) << name;
        }
        ASSERT_NE(control::define_dataset_type("Text", {{"Text", "TEXT"}}, "TextEditor", {"TEXT", "ASCII"}),
                  tag_t{0});
        ASSERT_NE(control::define_dataset_type("NoTool", {}, "", {}), tag_t{0});
        // The request form keeps its data in a stored instance.
        POMClass* storage = definePOMClass("RequestStorage", "POM_application_object", 0, "TEST");
        ASSERT_NE(storage, nullptr);
        // The attribute is added before the class is saved. It belongs to the storage class, so
        // the display value test can ask a form for a property that only its stored instance
        // holds.
        ASSERT_NE(definePOMString("priority", storage, 32, 0), nullptr);
        ASSERT_TRUE(savePOMClass(storage).ok());
        // Tests compare the error list as a whole or expect it to be empty, so anything reported
        // during setup must not carry over.
        control::reset_errors();
    }

    // Runs the creation call with the arguments the tests vary. A null owner means the logged-in
    // user, and a null container means the Newstuff folder.
    static Made create(const char* type, const char* owner = nullptr, const char* description = "",
                       const char* container = nullptr, const char* relation = "") {
        Made made;
        std::string buffer = relation;
        // The call receives a writable character buffer, so the relation name is copied and padded
        // with zero bytes to 64. "NoSuchRelation" has 14 characters and is followed by 50 zeros;
        // the default is 64 zeros, which reads as an empty name. A name of 64 characters or more
        // would lose its terminator within the buffer.
        buffer.resize(64);
        made.result = EPM_create_wsobject(type, "new one", owner, description, container, buffer.data(), nullptr,
                                          nullptr, nullptr, nullptr, &made.object);
        return made;
    }

    // Returns a folder's references in their stored order, which the tests rely on to see that new
    // objects go to the front. The tags are copied before the array is released; if the call fails
    // without setting anything, the count stays 0 and the result is empty.
    static std::vector<tag_t> contents(tag_t folder) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(FL_ask_references(folder, 0, &n, &tags), 0);
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    }

    static tag_t newstuff(const char* user) {
        tag_t who = 0;
        tag_t folder = 0;
        EXPECT_EQ(SA_find_user(user, &who), 0);
        EXPECT_EQ(SA_ask_user_newstuff_folder(who, &folder), 0);
        return folder;
    }

    static std::string typeOf(tag_t object) {
        char type[33] = "";
        EXPECT_EQ(WSOM_ask_object_type(object, type), 0);
        return type;
    }

    static std::string descriptionOf(tag_t object) {
        WSOM_description_t description{};
        EXPECT_EQ(WSOM_describe(object, &description), 0);
        return description.description;
    }

    // Starts from true, so a query that leaves the flag untouched cannot pass for a privilege that
    // was given back.
    static bool bypassHeld() {
        bool on = true;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    }
};

TEST_F(WorkspaceObjectCreationTest, EachClassIsMadeItsOwnWay) {
    // The order of these five calls is part of the test: the Newstuff check at the end expects
    // exactly the reverse.
    const Made plain = create("Folder", nullptr, "kept here");
    const Made drawer = create("Drawer");
    const Made form = create("Request");
    const Made text = create("Text");
    const Made item = create("Item", nullptr, "an item");
    for (const Made* made : {&plain, &drawer, &form, &text, &item}) {
        EXPECT_EQ(made->result, 0);
        // Stops here on a zero tag, since everything below reads from these objects.
        ASSERT_NE(made->object, tag_t{0});
    }
    EXPECT_EQ(typeOf(plain.object), "Folder");
    EXPECT_EQ(descriptionOf(plain.object), "kept here");
    EXPECT_EQ(typeOf(drawer.object), "Drawer");
    EXPECT_EQ(typeOf(form.object), "Request");
    tag_t instance = 0;
    EXPECT_EQ(FORM_ask_pom_instance(form.object, &instance), 0);
    EXPECT_NE(instance, tag_t{0});

    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(text.object).object(&loaded).ok());
    // The cast gives null for any other class, so this also proves that the Text type was made as
    // a Dataset.
    auto* dataset = dynamic_cast<Dataset*>(loaded);
    ASSERT_NE(dataset, nullptr);
    tag_t tool = 0;
    std::string format;
    EXPECT_TRUE(dataset->tool(&tool).ok());
    EXPECT_NE(tool, tag_t{0});
    EXPECT_TRUE(dataset->format(format).ok());
    // The tool was defined with TEXT and ASCII, in that order, and the new dataset is expected to
    // have the first.
    EXPECT_EQ(format, "TEXT");

    // An item hands back its first revision; both carry the description.
    tag_t madeItem = 0;
    ASSERT_EQ(ITEM_ask_item_of_rev(item.object, &madeItem), 0);
    EXPECT_EQ(descriptionOf(item.object), "an item");
    EXPECT_EQ(descriptionOf(madeItem), "an item");

    // Without an owner or a container each went to the front of the login's Newstuff
    // folder: the latest first.
    EXPECT_EQ(contents(newstuff("u1")),
              (std::vector<tag_t>{item.object, text.object, form.object, drawer.object, plain.object}));
    EXPECT_FALSE(bypassHeld());
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(WorkspaceObjectCreationTest, WhatCannotBeMadeIsReportedAndLeavesNothingBehind) {
    const struct {
        const char* type;
        int code;
    } cases[] = {
        {"Nope", EPM_no_such_business_type},
        {"Group", EPM_unsupported_object_class},
        // No dataset type, or one without a tool: refused rather than silently empty.
        {"Ghost", EPM_no_such_dataset_type},
        {"NoTool", EPM_internal_error},
    };
    // Counted once before the loop, so a dataset left behind by either Ghost or NoTool shows up in
    // the comparison after it.
    const int datasets = instance_count("Dataset");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        control::reset_errors();
        const Made made = create(c.type);
        EXPECT_EQ(made.result, c.code);
        EXPECT_EQ(made.object, tag_t{0});
        ASSERT_FALSE(control::error_codes().empty());
        // Only the last entry is compared, so other errors may precede it; the returned code must
        // be the one reported last.
        EXPECT_EQ(control::error_codes().back(), c.code);
        EXPECT_EQ(control::error_stack().back().severity, 3);
    }
    EXPECT_EQ(instance_count("Dataset"), datasets);

    // A save that fails after the object was made takes the object with it.
    for (const auto& [type, cls] : std::vector<std::pair<const char*, const char*>>{
             {"Text", "Dataset"}, {"Drawer", "Folder"}, {"Request", "Form"}}) {
        SCOPED_TRACE(type);
        control::reset_errors();
        const int before = instance_count(cls);
        // Makes a save fail with 990140 during the creation. The same code must come back to the
        // caller, and the instance count must return to its earlier value.
        control::fail_next_calls("save", 1, 990140);
        const Made made = create(type);
        EXPECT_EQ(made.result, 990140);
        EXPECT_EQ(made.object, tag_t{0});
        EXPECT_EQ(instance_count(cls), before);
        // An injected fault that was not used up would otherwise hit the next type in the list.
        control::clear_faults();
    }
    // Covers both loops: neither the refused types nor the failed saves may leave an entry in the
    // folder.
    EXPECT_TRUE(contents(newstuff("u1")).empty());
    EXPECT_FALSE(bypassHeld());
}

TEST_F(WorkspaceObjectCreationTest, AnOwnerTakesTheObjectWithTheirLoginGroup) {
    const Made owned = create("Folder", "u2");
    ASSERT_EQ(owned.result, 0);
    tag_t user = 0, group = 0, u2 = 0, g2 = 0;
    ASSERT_EQ(AOM_ask_owner(owned.object, &user), 0);
    ASSERT_EQ(AOM_ask_group(owned.object, &group), 0);
    ASSERT_EQ(SA_find_user("u2", &u2), 0);
    ASSERT_EQ(SA_find_group("g2", &g2), 0);
    // The login is u1 in g1, so u2 and g2 can only come from the owner argument.
    EXPECT_EQ(user, u2);
    EXPECT_EQ(group, g2);
    EXPECT_EQ(contents(newstuff("u2")), std::vector<tag_t>{owned.object});

    const struct {
        const char* owner;
        int code;
    } cases[] = {{"nobody", codes::kUserNotFound}, {"loner", codes::kNoLoginGroup}};
    // The first name matches no user; the second user exists but has no group to own the object
    // with. The whole error list is compared, so each failure must be reported exactly once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        control::reset_errors();
        const Made made = create("Folder", c.owner);
        EXPECT_EQ(made.result, c.code);
        EXPECT_EQ(control::error_codes(), std::vector<int>{c.code});
        EXPECT_FALSE(bypassHeld());
    }
}

TEST_F(WorkspaceObjectCreationTest, AContainerTakesTheObjectUnderItsRelation) {
    const Made folder = create("Folder");
    const Made item = create("Item");
    ASSERT_EQ(folder.result, 0);
    ASSERT_EQ(item.result, 0);
    tag_t itemTag = 0;
    ASSERT_EQ(ITEM_ask_item_of_rev(item.object, &itemTag), 0);
    // A site without a default relation for items relates nothing: the object goes to
    // the Newstuff folder instead, and that is no failure.
    const Made unrelated = create("Folder", nullptr, "", uid_of(itemTag).c_str());
    EXPECT_EQ(unrelated.result, 0);
    EXPECT_EQ(contents(newstuff("u1")).front(), unrelated.object);
    EXPECT_TRUE(control::error_codes().empty());
    // Set only after the unrelated case above, which depends on its absence. From here on an item
    // container without a named relation uses ZELK_reference.
    control::define_preference(4, "Item_default_relation", {"ZELK_reference"});

    const Made inFolder = create("Folder", nullptr, "", uid_of(folder.object).c_str());
    ASSERT_EQ(inFolder.result, 0);
    EXPECT_EQ(contents(folder.object), std::vector<tag_t>{inFolder.object});
    // A second placement of the same object in the folder is no failure.
    EXPECT_EQ(EPM_create_container_relation(inFolder.object, folder.object, "CONTENTS", 0, 1), 0);
    // The repeated placement returned 0, and the folder must still list the object once, not
    // twice.
    EXPECT_EQ(contents(folder.object), std::vector<tag_t>{inFolder.object});

    const Made underItem = create("Folder", nullptr, "", uid_of(itemTag).c_str());
    ASSERT_EQ(underItem.result, 0);
    tag_t reference = 0;
    ASSERT_EQ(GRM_find_relation_type("ZELK_reference", &reference), 0);
    int n = 0;
    tag_t* related = nullptr;
    ASSERT_EQ(GRM_list_secondary_objects_only(itemTag, reference, &n, &related), 0);
    EXPECT_EQ(std::vector<tag_t>(related, related + n), std::vector<tag_t>{underItem.object});
    SM_free(related);
    // Placed in a container, neither went to the Newstuff folder.
    EXPECT_EQ(contents(newstuff("u1")), (std::vector<tag_t>{unrelated.object, item.object, folder.object}));
    EXPECT_TRUE(control::error_codes().empty());

    // The container is valid and worked above without a relation name, so the failure comes from
    // the name alone.
    const Made unknown = create("Folder", nullptr, "", uid_of(folder.object).c_str(), "NoSuchRelation");
    EXPECT_EQ(unknown.result, EPM_relation_type_missing);
    EXPECT_EQ(control::error_codes().back(), EPM_relation_type_missing);
}

// The privilege is granted once, before the loop, so a creation that dropped it would be noticed.
// The owners cover the login itself, another user and loner, whose creation fails; the results are
// ignored because only the privilege matters here.
TEST_F(WorkspaceObjectCreationTest, ABypassPrivilegeHeldBeforeIsStillHeldAfter) {
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    for (const char* owner : {static_cast<const char*>(nullptr), "u2", "loner"}) {
        SCOPED_TRACE(owner != nullptr ? owner : "(none)");
        (void)create("Folder", owner);
        EXPECT_TRUE(bypassHeld());
    }
}

TEST_F(WorkspaceObjectCreationTest, DisplayValuesOfTagsAndOfFormData) {
    const Made form = create("Request");
    const Made folder = create("Folder");
    tag_t instance = 0;
    ASSERT_EQ(FORM_ask_pom_instance(form.object, &instance), 0);
    // The value is written to the stored instance, not to the form, so reading "high" through the
    // form proves the fallback.
    ASSERT_EQ(AOM_set_value_string(instance, "priority", "high"), 0);
    control::reset_errors();

    const struct {
        tag_t object;
        const char* property;
        std::string expected;  // "<none>": no value
    } cases[] = {
        {folder.object, "TAG", uid_of(folder.object)},
        {form.object, "object_name", "new one"},
        // The form lacks it; its stored instance has it.
        {form.object, "priority", "high"},
        {folder.object, "priority", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        char* text = nullptr;
        EXPECT_EQ(EPM__get_property_display_value(c.object, c.property, &text), 0);
        EXPECT_EQ(text != nullptr ? std::string(text) : "<none>", c.expected);
        SM_free(text);
    }
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace

#endif
