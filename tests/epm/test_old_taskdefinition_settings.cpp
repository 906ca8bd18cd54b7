// Settings a legacy task definition keeps as start-action handler arguments: ad-hoc
// signoff lists, late-task notice recipients, the duration and the layout positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/resourcepool.h"
#include "legacy_definition_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using Texts = std::vector<std::string>;

constexpr int kInjected = 990109;

// A missing handler gives a marker text, while a handler without arguments gives an empty list.
// Tests that expect an empty list thus also prove that the handler exists.
Texts arguments_of(const OLD_EPMHandler* h) {
    Texts texts;
    if (h == nullptr) return {"<no handler>"};
    for (int i = 0; i < h->numberOfArguments(); ++i) texts.push_back(h->arguments()[i]);
    return texts;
}

// This frees the array it is given, so it may be called once for each array and the pointer must
// not be used afterwards. A null array is fine with a count of 0.
std::vector<tag_t> taken(int n, tag_t* tags) {
    std::vector<tag_t> out(tags, tags + n);
    SM_free(tags);
    return out;
}

// Each text is copied and freed before the array that holds it.
Texts taken_texts(int n, char** texts) {
    Texts out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(texts[i]);
        SM_free(texts[i]);
    }
    SM_free(texts);
    return out;
}

class LegacySettings : public ::testing::Test {
protected:
    // The order matters: the reset wipes the world, so the classes are declared after it, and the
    // group, role and user must exist before the membership that joins them. The errors are
    // cleared last, so that the tests see just their own.
    void SetUp() override {
        control::reset_world();
        epm_test::declare_alias_list_class();
        defineResourcePool();
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        design = control::create_group("Design");
        checker = control::create_role("Checker");
        ASSERT_NE(control::create_user({.id = "ann"}), tag_t{0});
        annMember = control::add_member("ann", "Design", "Checker", true);
        ASSERT_EQ(SA_find_user("ann", &ann), 0);
        reviewers = epm_test::stored_alias_list("reviewers");
        made = std::make_unique<EPMTaskDefinition>(0, "task", "", 1);
        node = made.get();
        control::reset_errors();
    }
    // An injected failure that a test did not use up would otherwise hit a call in the set-up of
    // the next one.
    void TearDown() override { control::clear_faults(); }

    const OLD_EPMHandler* start(const char* name) const { return node->findActionHandler(EPM_start_action, name); }

    // The unique pointer owns the definition and node merely borrows it, so node must not be
    // deleted.
    std::unique_ptr<EPMTaskDefinition> made;
    EPMTaskDefinition* node = nullptr;
    tag_t design = 0, checker = 0, ann = 0, annMember = 0, reviewers = 0;
};

// ---- ad-hoc signoffs ----

struct Adhoc {
    // The start values are ones that no right answer has here: negative counts and a flag already
    // true. A call that leaves an output unwritten is then caught, above all where nothing should
    // be found.
    int nLists = -1, nMembers = -1, nPools = -1;
    tag_t *lists = nullptr, *members = nullptr, *pools = nullptr;
    EPM_logical_t autoComplete = true;
    bool ok = false;
};

// The three arrays are handed on unfreed. Whoever reads a result with entries has to pass each
// array to taken() once.
Adhoc read_adhoc(EPMTaskDefinition& d) {
    Adhoc r;
    r.ok = d.adhocSignoffLists(r.nLists, r.lists, r.nMembers, r.members, r.nPools, r.pools, r.autoComplete, 0).ok();
    return r;
}

TEST_F(LegacySettings, AdhocSignoffArguments) {
    const tag_t pool = epm_test::stored_pool(design, checker);
    control::reset_errors();
    // A user's name yields the tag of the membership and not of the user, and a name listed twice
    // counts once: "ann", "ann" gives one member. Names that match nothing are dropped without an
    // error.
    const struct {
        const char* label;
        Texts arguments;
        std::vector<tag_t> lists, members, pools;
        bool autoComplete;
    } cases[] = {
        {"auto-complete and the same user twice", {"AUTO_COMPLETE", "ann", "ann"}, {}, {annMember}, {}, true},
        {"the marker with its dollar", {"$AUTO_COMPLETE"}, {}, {}, {}, true},
        {"an alias list, twice", {"reviewers", "reviewers"}, {reviewers}, {}, {}, false},
        // No quorum is kept here: such an argument is a name like any other.
        {"a pool text, twice, and names of nothing", {"Design::Checker", "nobody", "-quorum=2", "Design::Checker"},
         {}, {}, {pool}, false},
    };
    for (const auto& c : cases) {
        EPMTaskDefinition d(0, "row", "", 1);
        (void)epm_test::legacy_action_handler(d, EPM_start_action, "adhoc-signoffs", c.arguments);
        Adhoc r = read_adhoc(d);
        ASSERT_TRUE(r.ok) << c.label;
        EXPECT_EQ(static_cast<bool>(r.autoComplete), c.autoComplete) << c.label;
        EXPECT_EQ(taken(r.nLists, r.lists), c.lists) << c.label;
        EXPECT_EQ(taken(r.nMembers, r.members), c.members) << c.label;
        EXPECT_EQ(taken(r.nPools, r.pools), c.pools) << c.label;
        EXPECT_TRUE(control::error_codes().empty()) << c.label;
    }

    // Without the handler, or on another action: nothing, and no arrays.
    EPMTaskDefinition elsewhere(0, "row", "", 1);
    (void)epm_test::legacy_action_handler(elsewhere, EPM_complete_action, "adhoc-signoffs", {"ann"});
    // The first definition has no such handler, and the second has it on the complete action,
    // where it must not be looked for.
    for (EPMTaskDefinition* d : {node, &elsewhere}) {
        const Adhoc r = read_adhoc(*d);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.nLists + r.nMembers + r.nPools, 0);
        EXPECT_EQ(r.lists, nullptr);
        EXPECT_FALSE(r.autoComplete);
    }
}

TEST_F(LegacySettings, AdhocLookupFailureGivesNothingAndLeaksNothing) {
    (void)epm_test::legacy_action_handler(*node, EPM_start_action, "adhoc-signoffs",
                                          {"AUTO_COMPLETE", "ann", "reviewers"});
    // The blocks are counted after the handler is made, so that its own memory is not taken for a
    // leak.
    const long liveBefore = control::live_blocks();
    // "ann" is found; the alias-list search for "reviewers" fails.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    const Adhoc r = read_adhoc(*node);
    EXPECT_FALSE(r.ok);
    // The member found for "ann" must not be handed out either: on a failure all outputs are
    // reset, the flag included, although its argument came first. The block count below shows that
    // the partial list was freed.
    EXPECT_EQ(r.nLists + r.nMembers + r.nPools, 0);
    EXPECT_EQ(r.lists, nullptr);
    EXPECT_EQ(r.members, nullptr);
    EXPECT_EQ(r.pools, nullptr);
    EXPECT_FALSE(r.autoComplete);
    EXPECT_EQ(control::error_codes().back(), kInjected);
    EXPECT_EQ(control::live_blocks(), liveBefore);
}

// ---- recipients ----

TEST_F(LegacySettings, RecipientsStoredAsNamesAndReadAsTags) {
    const tag_t dataset = epm_test::stored_instance("Dataset");
    control::reset_errors();
    const tag_t given[] = {ann, design, reviewers, dataset};
    ASSERT_TRUE(node->recipients(4, given).ok());
    const OLD_EPMHandler* handler = start("late-notification");
    // Three of the four tags are kept as names. The dataset is no recipient and is passed over
    // without failing the call.
    EXPECT_EQ(arguments_of(handler), (Texts{"ann", "Design", "reviewers"}));

    int n = 0;
    tag_t* read = nullptr;
    ASSERT_TRUE(node->recipients(&n, &read).ok());
    EXPECT_EQ(taken(n, read), (std::vector<tag_t>{ann, design, reviewers}));

    // The same handler takes the next list, also an empty one.
    ASSERT_TRUE(node->recipients(1, &reviewers).ok());
    // The pointer is the same as before, so the handler is kept and its arguments are replaced,
    // not added to.
    EXPECT_EQ(start("late-notification"), handler);
    EXPECT_EQ(arguments_of(handler), Texts{"reviewers"});
    ASSERT_TRUE(node->recipients(0, nullptr).ok());
    EXPECT_EQ(start("late-notification"), handler);
    // An empty list empties the handler but does not remove it, unlike the duration, where writing
    // none deletes the handler.
    EXPECT_TRUE(arguments_of(handler).empty());
    EXPECT_TRUE(control::error_codes().empty());

    // Without a handler: none made for nobody; one made even when nobody qualified.
    EPMTaskDefinition fresh(0, "fresh", "", 2);
    ASSERT_TRUE(fresh.recipients(0, nullptr).ok());
    EXPECT_EQ(fresh.findActionHandler(EPM_start_action, "late-notification"), nullptr);
    // A recipient was given, so a handler is made even though the dataset is then passed over and
    // the list stays empty.
    ASSERT_TRUE(fresh.recipients(1, &dataset).ok());
    EXPECT_TRUE(arguments_of(fresh.findActionHandler(EPM_start_action, "late-notification")).empty());
}

TEST_F(LegacySettings, RecipientTextsThatNameNobodyAreSkipped) {
    (void)epm_test::legacy_action_handler(*node, EPM_start_action, "late-notification",
                                          {"$REVIEWERS", "Design", "nobody", "ann"});
    int n = 0;
    tag_t* read = nullptr;
    ASSERT_TRUE(node->recipients(&n, &read).ok());
    EXPECT_EQ(taken(n, read), (std::vector<tag_t>{design, ann}));

    // A lookup that fails gives nothing.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    // Both outputs start with values that must be overwritten. The pointer leads to a member of
    // the fixture and not to allocated memory, so the call must set it to null without freeing it.
    n = 7;
    read = &ann;
    EXPECT_FALSE(node->recipients(&n, &read).ok());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(read, nullptr);
}

TEST_F(LegacySettings, RecipientThatCannotBeReadLeavesTheSettingAsItWas) {
    ASSERT_TRUE(node->recipients(1, &ann).ok());
    const tag_t gone = 0x7ffffff0;  // a tag the store never handed out
    // The unreadable tag stands behind a good one. Had the names been written as they were found,
    // "Design" would already have replaced "ann", so the handler may be changed only after every
    // tag has been read.
    const tag_t given[] = {design, gone, reviewers};
    EXPECT_FALSE(node->recipients(3, given).ok());
    EXPECT_EQ(control::error_codes().back(), codes::kInstanceGone);
    EXPECT_EQ(arguments_of(start("late-notification")), Texts{"ann"});
}

// ---- duration ----

TEST_F(LegacySettings, DurationIsReadFromFiveTexts) {
    // Either no text or exactly five are accepted, and an empty text among the five reads as "0".
    // Any other number is an error.
    const struct {
        const char* label;
        bool withHandler;
        Texts arguments;
        bool ok;
        int n;
        Texts read;
    } cases[] = {
        {"no handler", false, {}, true, 0, {}},
        {"no arguments", true, {}, true, 0, {}},
        {"five with an empty third", true, {"1", "2", "", "4", "5"}, true, 5, {"1", "2", "0", "4", "5"}},
        {"three", true, {"1", "2", "3"}, false, 3, {}},
        {"six", true, {"1", "2", "3", "4", "5", "6"}, false, 6, {}},
    };
    for (const auto& c : cases) {
        control::reset_errors();
        EPMTaskDefinition d(0, "row", "", 1);
        if (c.withHandler) (void)epm_test::legacy_action_handler(d, EPM_start_action, "set-duration", c.arguments);
        int n = -1;
        char** texts = nullptr;
        EXPECT_EQ(d.duration(&n, &texts).ok(), c.ok) << c.label;
        // On failure the count still tells how many arguments were found, 3 or 6, while the array
        // stays null. A caller must check the result before it walks the texts.
        EXPECT_EQ(n, c.ok ? c.n : static_cast<int>(c.arguments.size())) << c.label;
        if (c.ok) {
            EXPECT_EQ(taken_texts(c.n, texts), c.read) << c.label;
            EXPECT_TRUE(control::error_codes().empty()) << c.label;
            continue;
        }
        EXPECT_EQ(texts, nullptr) << c.label;
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_wrong_duration_argument_count}) << c.label;
        EXPECT_NE(control::system_log().find("Action handler [set-duration] has wrong number of arguments [" +
                                             std::to_string(c.arguments.size()) + "] instead of [5]"),
                  std::string::npos)
            << c.label;
    }
}

TEST_F(LegacySettings, DurationStoredWithAnyCountAndRemovedWithNone) {
    char one[] = "1", two[] = "2", three[] = "3";
    char* texts[] = {one, two, three};
    // Writing does not check the number: three texts are stored, although reading them back would
    // be refused, as the test before shows.
    ASSERT_TRUE(node->duration(3, texts).ok());
    const OLD_EPMHandler* handler = start("set-duration");
    EXPECT_EQ(arguments_of(handler), (Texts{"1", "2", "3"}));
    ASSERT_TRUE(node->duration(2, texts).ok());
    EXPECT_EQ(start("set-duration"), handler);
    EXPECT_EQ(arguments_of(handler), (Texts{"1", "2"}));

    // The tag is taken before the handler is removed, because the pointer is dead afterwards. The
    // list of deleted tags then proves that the handler was destroyed and not just unlinked.
    const tag_t gone = handler->objectTag();
    ASSERT_TRUE(node->duration(0, nullptr).ok());
    EXPECT_EQ(start("set-duration"), nullptr);
    const std::vector<tag_t> deleted = control::client_deleted_tags();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), gone), deleted.end());

    // Texts promised but not given change nothing.
    EXPECT_FALSE(node->duration(2, nullptr).ok());
    EXPECT_EQ(control::error_codes().back(), EPM_invalid_argument);
    EXPECT_EQ(start("set-duration"), nullptr);
}

// ---- layout ----

TEST_F(LegacySettings, PositionPairsWrittenAsText) {
    // With a comma, the text before it is x and the text after it is y without its leading blanks,
    // while trailing blanks stay. A part that is missing becomes "-1", so "12," gives "12" and
    // "-1".
    const struct {
        const char* text;
        const char* x;
        const char* y;
    } cases[] = {
        {"12, 34", "12", "34"},
        {"12,", "12", "-1"},
        {",34", "-1", "34"},
        {"12,   34 ", "12", "34 "},
        // Without a comma the first character is passed over, and the blanks after it.
        {"1234", "-1", "234"},
        {"1  234", "-1", "234"},
        {"5", "-1", "-1"},
        {"", "-1", "-1"},
    };
    for (const auto& c : cases) {
        EPMTaskDefinition d(0, "row", "", 1);
        // Each row uses a fresh definition, so the write makes the layout handler itself: the four
        // other positions are "-1", followed by the task type and the icon key.
        EXPECT_EQ(d.setXYLocation(0, 1, c.text), 0) << c.text;
        const OLD_EPMHandler* layout = d.findActionHandler(EPM_start_action, "UI-properties");
        EXPECT_EQ(arguments_of(layout), (Texts{c.x, c.y, "-1", "-1", "-1", "-1", "EPMTask", "task"})) << c.text;
    }

    // Read back as a pair; the layout handler is made on first use.
    EXPECT_EQ(start("UI-properties"), nullptr);
    char* text = nullptr;
    ASSERT_EQ(node->getXYLocation(2, 3, &text), 0);
    EXPECT_STREQ(text, "-1, -1");
    SM_free(text);
    ASSERT_NE(start("UI-properties"), nullptr);
    ASSERT_EQ(node->setXYLocation(4, 5, "300, 40"), 0);
    // The two indices are independent and need not be in order: written as 4, 5 and read as 5, 4,
    // the pair comes back swapped.
    ASSERT_EQ(node->getXYLocation(5, 4, &text), 0);
    EXPECT_STREQ(text, "40, 300");
    SM_free(text);

    // Indices outside the six positions are refused.
    for (const auto& [x, y] : {std::pair{6, 1}, std::pair{0, -1}}) {
        text = nullptr;
        // Positions are 0 to 5. Index 6 would reach the task type, which follows them in the same
        // argument list, so the bounds are those of the positions and not of the list.
        EXPECT_EQ(node->getXYLocation(x, y, &text), EPM_invalid_argument);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(node->setXYLocation(x, y, "1,2"), EPM_invalid_argument);
    }
    // The refused writes changed nothing, and the accepted one touched just the positions 4 and 5.
    EXPECT_EQ(arguments_of(start("UI-properties")), (Texts{"-1", "-1", "-1", "-1", "300", "40", "EPMTask", "task"}));
}

TEST_F(LegacySettings, LayoutHandlerOfAnotherLengthIsReportedAndLeftAlone) {
    const Texts seven = {"1", "2", "3", "4", "5", "6", "EPMTask"};
    (void)epm_test::legacy_action_handler(*node, EPM_start_action, "UI-properties", seven);
    char* text = nullptr;
    // The call returns 0 although it gives no text, so a caller has to test the pointer as well as
    // the code.
    EXPECT_EQ(node->getXYLocation(0, 1, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(node->setXYLocation(0, 1, "7, 8"), 0);
    EXPECT_EQ(arguments_of(start("UI-properties")), seven);
    // The read and the write each log one internal error. The error stack stays empty, so the
    // fault shows in the log and not to the calling program.
    EXPECT_EQ(control::internal_error_count(), 2);
    EXPECT_NE(control::system_log().find("Action handler 'UI-properties' has wrong number of arguments 7 instead of 8"),
              std::string::npos);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
