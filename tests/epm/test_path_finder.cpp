// The object path finder: process prefixes, type lists, relation steps, the options after
// "~", option lines, lists of values as paths, and the joined form.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "handler_message.h"
#include "object_paths_fixture.h"
#include "platform/libstoreclasses/pom_class.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kLovNotFound = 54003;
constexpr int kInjected = 990131;
constexpr int kUnknownRevisionRule = 990288;

struct Found {
    int code = 0;
    std::vector<tag_t> objects;
};

class PathFinderTest : public ObjectPathsTest {
protected:
    // One path text from the start objects with a fresh options record.
    static Found find(const std::vector<tag_t>& starts, const std::string& path) {
        EPM__obj_path_find_options_t options;
        EXPECT_EQ(EPM__obj_path_find_init_options(&options), 0);
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        int n = -1;
        tag_t* tags = nullptr;
        Found found;
        found.code =
            EPM__obj_find_by_string(static_cast<int>(starts.size()), starts.data(), text.data(), &options, &n, &tags);
        found.objects = taken(n, tags);
        SM_free(options.pszRevRule);
        return found;
    }

    static Found filtered(const std::vector<tag_t>& objects, const char* types) {
        int n = -1;
        tag_t* tags = nullptr;
        Found found;
        found.code = EPM__obj_filter_objs_by_types(static_cast<int>(objects.size()), objects.data(), types, &n, &tags);
        found.objects = taken(n, tags);
        return found;
    }

    static Found byLov(const std::vector<tag_t>& starts, const char* lov) {
        int n = -1;
        tag_t* tags = nullptr;
        Found found;
        found.code = EPM__obj_find_by_lov(static_cast<int>(starts.size()), starts.data(), lov, &n, &tags);
        found.objects = taken(n, tags);
        return found;
    }

    struct Case {
        std::string path;
        std::vector<tag_t> starts;
        std::vector<tag_t> objects;
    };
    static void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Found got = find(c.starts, c.path);
            EXPECT_EQ(got.code, 0) << c.path;
            EXPECT_EQ(got.objects, c.objects) << c.path;
        }
    }
};

TEST_F(PathFinderTest, PathsStartAtTheProcessOrTheObjectsGiven) {
    run({
        {"$TARGET.(ItemRevision)", {process_}, {revisions_[1], revisions_[0]}},
        {"$TARGET . (Dataset)", {process_}, {dataset_}},
        {"$REFERENCE.*", {process_}, {refA_, refB_}},
        {"$REF.Part", {process_}, {refB_}},
        // Without a "." the prefix is a type list like any other, and names no type.
        {"$TARGET", {process_}, {}},
        {"*.ZELK_specification", {revisions_[0]}, {specDoc_, specPart_}},
        // An empty final type list passes nothing.
        {"*.ZELK_specification.", {revisions_[0]}, {}},
        {"*.ZELK_specification.Part", {revisions_[0]}, {specPart_}},
        {"$TARGET.(ItemRevision).ZELK_specification,ZELK_reference.(Item)!Document", {process_}, {specPart_, revRef_}},
        {"", {revisions_[0]}, {}},
    });
}

TEST_F(PathFinderTest, TypeListsMatchClassesAndTypesWithNegation) {
    const std::vector<tag_t> objects{specDoc_, specPart_, dataset_};
    struct Case {
        const char* types;
        std::vector<tag_t> kept;
    };
    for (const Case& c : std::vector<Case>{
             {"(Item)!Document", {specPart_}},
             {"!x", {}},
             {"(*)", objects},
             {"*", objects},
             {"Part, (Dataset)", {specPart_, dataset_}},
             {"(Item", {specDoc_, specPart_}},
             {"item", {}},
             {"", {}},
         }) {
        const Found got = filtered(objects, c.types);
        EXPECT_EQ(got.code, 0) << c.types;
        EXPECT_EQ(got.objects, c.kept) << c.types;
    }
    int match = 7;
    EXPECT_EQ(EPM__obj_check_type(specDoc_, "", &match), 0);
    EXPECT_EQ(match, 7) << "an empty list leaves the flag alone";
    EXPECT_EQ(EPM__obj_check_type(specDoc_, "Part,Document", &match), 0);
    EXPECT_EQ(match, 1);
}

// "INCLUDE PARENTS" (its name in any case) is on for any piece of "|1|YES|": every step's
// objects, repeats kept.
TEST_F(PathFinderTest, IncludeParentsCollectsEveryStep) {
    const std::vector<tag_t> twice{folder_, folder_};
    const std::vector<tag_t> contents{specDoc_, item_, specDoc_, item_};
    const std::vector<tag_t> revisions = joined({revisions_, revisions_});
    run({
        {"*.x.*.Revisions~INCLUDE PARENTS=YES", twice, joined({contents, revisions})},
        {"*.x.*.Revisions~INCLUDE PARENTS = 1", twice, joined({contents, revisions})},
        {"*.x.*.Revisions~INCLUDE PARENTS=yes", twice, revisions},
        {"*.x.*.Revisions~INCLUDE PARENTS=NO, NONSENSE=1, bare", twice, revisions},
        // The option's name in any case.
        {"*.x.*.Revisions~include Parents=YES", twice, joined({contents, revisions})},
        // Neither the start objects nor the first filter belong to the steps.
        {"*~INCLUDE PARENTS=YES", twice, {}},
    });
}

TEST_F(PathFinderTest, RevisionRulesPickTheRevisionsOfItems) {
    // LATEST and an empty name look nothing up: a failing lookup would show.
    control::fail_next_calls("CFM_find", 2, kInjected);
    run({
        {"*.Revisions~REV RULE=LATEST", {item_}, {revisions_[2]}},
        {"*.Revisions~REV RULE=", {item_}, revisions_},
    });
    control::clear_faults();
    run({
        {"*.Revisions~REV RULE=Second", {item_}, {revisions_[1]}},
        {"*.Revisions~REV RULE=Nothing", {item_}, {}},
        {"*.Revisions~rev Rule=Second", {item_}, {revisions_[1]}},
    });
    // A name that names no rule fails the call with the lookup's code, reported.
    control::reset_errors();
    const Found unknown = find({item_}, "*.Revisions~REV RULE=Unknown, INCLUDE PARENTS=1");
    EXPECT_EQ(unknown.code, kUnknownRevisionRule);
    EXPECT_TRUE(unknown.objects.empty());
    EXPECT_NE(control::system_log().find("In   : Function [CFM_find(pszValue, &pfoOptions->tRevRule)]"),
              std::string::npos);
    control::fail_next_calls("CFM_find", 1, kInjected);
    EXPECT_EQ(find({item_}, "*.Revisions~REV RULE=Second").code, kInjected);
}

// The record that "~" options fill is the call's own, and so is the rule name in it.
TEST_F(PathFinderTest, OptionsAfterATildeAreTheTextsOwnAndLeaveNothingBehind) {
    EPM__obj_path_find_options_t options;
    ASSERT_EQ(EPM__obj_path_find_init_options(&options), 0);
    char line[] = "INCLUDE PARENTS=YES";
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(EPM__obj_find_by_string(1, &folder_, line, &options, &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(options.iIncludeParents, 1);

    (void)find({item_}, "*.Revisions~REV RULE=Second");  // settles first-use state
    const long before = control::live_blocks();
    char path[] = "*.Revisions ~ REV RULE=Second";
    ASSERT_EQ(EPM__obj_find_by_string(1, &item_, path, &options, &n, &tags), 0);
    EXPECT_EQ(taken(n, tags), std::vector<tag_t>{revisions_[1]}) << "the caller's INCLUDE PARENTS is not used";
    EXPECT_STREQ(path, "*.Revisions ") << "the text is cut at the tilde";
    EXPECT_EQ(options.pszRevRule, nullptr);
    EXPECT_EQ(control::live_blocks(), before);
}

TEST_F(PathFinderTest, AnObjectOfASubclassOfItemHasNoRelations) {
    POMClass* cls = definePOMClass("ZelkPart", "Item", 0, "TEST");
    ASSERT_NE(cls, nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
    const tag_t part = stored_instance("ZelkPart", {{"object_name", "sub"}, {"item_id", "sub"}});
    relate(part, itemRef_, ref_);
    run({
        {"*.ZELK_reference", {part}, {}},
        {"(Item)", {part}, {}},
        {"(ZelkPart)", {part}, {part}},
    });
}

TEST_F(PathFinderTest, ListsOfValuesShareTheirOptionsAndKeepEachObjectOnce) {
    ASSERT_NE(
        control::define_lov("paths", {"# what to attach", "INCLUDE PARENTS=1", "*.Revisions.*.BVR",
                                      "*.BV~INCLUDE PARENTS=0", "*.Revisions", "*.Revisions.*.BVR~REV RULE=LATEST"}),
        tag_t{0});
    const Found got = byLov({item_}, "paths");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.objects, joined({revisions_, viewRevisions_, {view_}}));

    for (const std::vector<std::string>& values : {std::vector<std::string>{}, std::vector<std::string>{"#", ""}}) {
        control::reset_errors();
        ASSERT_NE(control::define_lov("empty", values), tag_t{0});
        const Found empty = byLov({item_}, "empty");
        EXPECT_EQ(empty.code, kLovNotFound);
        EXPECT_TRUE(empty.objects.empty());
        const std::vector<control::StoredError> stack = control::error_stack();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().code, kLovNotFound);
        EXPECT_EQ(stack.back().texts, std::vector<std::string>{"empty (Empty LOV)"});
    }
    EXPECT_EQ(byLov({item_}, "nowhere").code, kLovNotFound);
}

// Tracing is decided per routine: the list driver traces its lines and the table of what
// it found, while the walkers it reaches stay silent under their own names.
TEST_F(PathFinderTest, TheListDriverTracesUnderItsOwnName) {
    ASSERT_NE(control::define_lov("traced", {"*.Revisions"}), tag_t{0});
    in_fresh_process(
        "EPM__obj_find_by_lov",
        [this](FreshRun& run) {
            const Found got = byLov({item_}, "traced");
            run.expect(got.objects == revisions_, "the revisions found");
        },
        [](FreshRun& run) {
            run.expect(run.logHolds("--> ENTER Function \"EPM__obj_find_by_lov()\""), "ENTER");
            run.expect(run.logHolds("<-- LEAVE Function \"EPM__obj_find_by_lov()\""), "LEAVE");
            run.expect(run.logHolds("NAME"), "the table of objects");
            run.expect(run.logHolds("(03) : C"), "the third revision in the table");
            run.expect(!run.logHolds("EPM__obj_get_relations_for_items()"), "no walker lines");
        });
}

TEST_F(PathFinderTest, JoinedPathsTakeAPrefixAndASuffix) {
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(EPM__obj_find_by_strings(1, &revisions_[0], "*.", "ZELK_specification", "", nullptr, &n, &tags), 0);
    EXPECT_EQ(taken(n, tags), (std::vector<tag_t>{specDoc_, specPart_}));
    ASSERT_EQ(EPM__obj_find_by_strings(1, &process_, nullptr, "$TARGET", ".(Dataset)", nullptr, &n, &tags), 0);
    EXPECT_EQ(taken(n, tags), std::vector<tag_t>{dataset_});
    // An option line given this way changes nothing that lasts.
    const long before = control::live_blocks();
    ASSERT_EQ(EPM__obj_find_by_strings(1, &item_, nullptr, "REV RULE=Second", nullptr, nullptr, &n, &tags), 0);
    EXPECT_EQ(n, 0);
    SM_free(tags);
    EXPECT_EQ(control::live_blocks(), before);
}

// Callers outside the engine reach the finder, the walkers and the list reader by their
// plain names in both releases; the joined form is the engine's own.
TEST(ObjectPathNames, ThePlainNamesAreExported) {
    for (const char* name :
         {"EPM__lov_read_lov", "EPM__obj_get_relation_type", "EPM__obj_get_relations_secondary",
          "EPM__obj_get_relations_for_items", "EPM__obj_get_relations_for_revisions",
          "EPM__obj_get_relations_for_datasets", "EPM__obj_get_relations_for_folders",
          "EPM__obj_get_relations_for_jobs", "EPM__obj_get_relations", "EPM__obj_path_find_init_options",
          "EPM__obj_path_find_set_option", "EPM__obj_find_by_string", "EPM__obj_find_by_lov", "EPM__obj_find_by_path",
          "EPM__obj_filter_objs_by_types", "EPM__obj_check_type", "EPM__obj_get_relations_by_type"}) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "EPM__obj_find_by_strings"), nullptr);
}

}  // namespace
