// The relation walkers: what a relation name gives on an item, a revision, a dataset, a
// folder and a process, the relation type lookup behind them, and the generic lister.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "object_paths_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

#if WF_RELEASE9
constexpr bool kRelease9 = true;
#else
constexpr bool kRelease9 = false;
#endif

constexpr int kInvalidRelationType = 35003;

struct Walked {
    int code = 0;
    std::vector<tag_t> objects;
};

using Walk = std::function<int(int*, tag_t**)>;

// Runs the walk and takes over its array: the tags are copied, then freed here. The count is read
// only beside a non-null array, so a walk that leaves tags null gives an empty list whatever n
// holds, even the -1 it starts from. A walk that does hand out an array must also set n, or the
// range would end before it begins.
Walked walked(const Walk& walk) {
    int n = -1;
    tag_t* tags = nullptr;
    Walked result;
    result.code = walk(&n, &tags);
    result.objects = std::vector<tag_t>(tags, tags + (tags != nullptr ? n : 0));
    SM_free(tags);
    return result;
}

bool stack_holds(int code) {
    for (const int stored : control::error_codes()) {
        if (stored == code) return true;
    }
    return false;
}

class RelationWalkersTest : public ObjectPathsTest {
protected:
    struct Case {
        std::string what;
        Walk walk;
        int code;
        std::vector<tag_t> objects;
    };

    // The store is reset before each case so that none sees the errors of the one before. EXPECT
    // rather than ASSERT lets the remaining rows run after a mismatch. Objects are compared as
    // vectors, so a row fixes their order and any duplicates as well as their presence.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            control::reset_errors();
            const Walked got = walked(c.walk);
            EXPECT_EQ(got.code, c.code) << c.what;
            EXPECT_EQ(got.objects, c.objects) << c.what;
        }
    }

    // The walk runs later than this call and holds the bare name and rule pointers until then;
    // string literals outlive it, a temporary's c_str() would not. A null rule leaves the options
    // as initialised, while an empty one still sets the option, with nothing after "REV RULE=".
    Walk onItem(const char* name, const char* rule = nullptr) {
        return [this, name, rule](int* n, tag_t** tags) {
            EPM__obj_path_find_options_t options;
            EXPECT_EQ(EPM__obj_path_find_init_options(&options), 0);
            if (rule != nullptr) {
                const std::string text = std::string("REV RULE=") + rule;
                EXPECT_EQ(EPM__obj_path_find_set_option(text.c_str(), &options), 0);
            }
            const int code = EPM__obj_get_relations_for_items(item_, name, &options, n, tags);
            // The rule text is freed once the walker has used it; the code is kept aside first so
            // that this also happens after a failing walk.
            SM_free(options.pszRevRule);
            return code;
        };
    }
    Walk onRevision(const char* name) {
        return [this, name](int* n, tag_t** tags) {
            return EPM__obj_get_relations_for_revisions(revisions_[0], name, n, tags);
        };
    }
    // Takes and captures the name by value, unlike the other helpers, because one row passes a
    // temporary std::string: the copy in the lambda is what c_str() points into when the walk
    // finally runs.
    Walk onDataset(std::string name) {
        return [this, name](int* n, tag_t** tags) {
            return EPM__obj_get_relations_for_datasets(dataset_, name.c_str(), n, tags);
        };
    }
    Walk onProcess(const char* name) {
        return [this, name](int* n, tag_t** tags) { return EPM__obj_get_relations_for_jobs(process_, name, n, tags); };
    }
};

// A rule that configures nothing is an empty answer with code 0, not a failure. With "*" the order
// is views, then revisions, then the related object.
TEST_F(RelationWalkersTest, ItemsGiveViewsRevisionsAndRelatedObjectsByName) {
    const std::vector<tag_t> views{view_};
    run({
        {"Revisions without a rule", onItem("Revisions"), 0, revisions_},
        {"Revisions, the latest", onItem("Revisions", "LATEST"), 0, {revisions_[2]}},
        {"Revisions by a rule", onItem("Revisions", "Second"), 0, {revisions_[1]}},
        {"Revisions by a rule configuring none", onItem("Revisions", "Nothing"), 0, {}},
        {"Revisions, an empty rule name", onItem("Revisions", ""), 0, revisions_},
        {"*", onItem("*"), 0, joined({views, revisions_, {itemRef_}})},
        {"BV", onItem("BV"), 0, views},
        {"PSBOMView", onItem("PSBOMView"), 0, views},
        {"all, the lookup's all-word only", onItem("all"), 0, {itemRef_}},
        {"a relation type", onItem("ZELK_reference"), 0, {itemRef_}},
        // "All" is the walker's all-word but a name for the relation lookup.
        {"All", onItem("All"), kInvalidRelationType, {}},
    });
}

TEST_F(RelationWalkersTest, RevisionsGiveViewRevisionsRelatedObjectsAndTheirItem) {
    const std::vector<tag_t> specs{specDoc_, specPart_};
    const std::vector<tag_t> related{specDoc_, specPart_, revRef_};
    const std::vector<tag_t> viewRevision{viewRevisions_[0]};
    std::vector<Case> cases = {
        {"BVR", onRevision("BVR"), 0, viewRevision},
        {"PSBOMViewRevision", onRevision("PSBOMViewRevision"), 0, viewRevision},
        {"a relation type", onRevision("ZELK_specification"), 0, specs},
    };
    // The two builds differ in whether a revision leads back to its item. Under "*" that is one
    // view revision and three related objects, four tags, with kRelease9, and a fifth, item_, at
    // the end without it.
    if (kRelease9) {
        // No way to the item: "item" is a relation type name, and there is none of it.
        cases.push_back({"item", onRevision("item"), kInvalidRelationType, {}});
        cases.push_back({"*", onRevision("*"), 0, joined({viewRevision, related})});
    } else {
        cases.push_back({"item", onRevision("item"), 0, {item_}});
        cases.push_back({"*", onRevision("*"), 0, joined({viewRevision, related, {item_}})});
    }
    run(cases);
}

// An unknown name is no error here, unlike on items and revisions: the row "Neither" wants code 0
// and no objects. "Attach" gives attached_ alone and "ZELK_reference" dsRelated_ alone, while "*"
// gives both, references first.
TEST_F(RelationWalkersTest, DatasetsGiveReferencesOfATypeElseRelatedObjects) {
    run({
        // The file is no workspace object: skipped, yet it counts as a reference found.
        {"a reference type holding a file", onDataset("Text"), 0, {}},
        {"a reference type holding an object", onDataset("Attach"), 0, {attached_}},
        {"a relation type", onDataset("ZELK_reference"), 0, {dsRelated_}},
        {"neither", onDataset("Neither"), 0, {}},
        {"*", onDataset("*"), 0, {attached_, dsRelated_}},
        {"All: references, and no relation type of that name", onDataset("All"), 0, {attached_}},
        {"a name longer than any reference name", onDataset(std::string(40, 'R')), 0, {}},
    });
    // What the walker passed over is not left behind as a failure.
    control::reset_errors();
    (void)walked(onDataset("Neither"));
    EXPECT_FALSE(stack_holds(kInvalidRelationType));
    (void)walked(onDataset("Text"));
    // No reset stands between the two walks, so an entry left by either would show here; the whole
    // store must be empty, not merely free of the one code.
    EXPECT_EQ(control::error_codes(), std::vector<int>{});
}

TEST_F(RelationWalkersTest, FoldersGiveTheirContentsAndProcessesTheirAttachments) {
    // The second revision stands before the dataset and the first one after it, so a walker that
    // grouped the targets by kind would not match.
    const std::vector<tag_t> targets{revisions_[1], dataset_, revisions_[0]};
    const std::vector<tag_t> references{refA_, refB_};
    run({
        {"a folder, any name",
         [this](int* n, tag_t** t) { return EPM__obj_get_relations_for_folders(folder_, "x", n, t); },
         0,
         {specDoc_, item_}},
        {"Targets", onProcess("Targets"), 0, targets},
        {"$TARGET", onProcess("$TARGET"), 0, targets},
        {"References", onProcess("References"), 0, references},
        {"$REFERENCE", onProcess("$REFERENCE"), 0, references},
        {"another word", onProcess("Other"), 0, targets},
        {"*", onProcess("*"), 0, joined({targets, references})},
    });
}

// A relation type no database has fails on items and revisions, with its name stored;
// the later release also says so in the system log.
TEST_F(RelationWalkersTest, AnUnknownRelationTypeFailsWithItsName) {
    for (const auto& [what, walk] : std::vector<std::pair<std::string, Walk>>{
             {"item", onItem("NoSuchRelation")}, {"revision", onRevision("NoSuchRelation")}}) {
        control::reset_errors();
        const Walked got = walked(walk);
        EXPECT_EQ(got.code, kInvalidRelationType) << what;
        EXPECT_TRUE(got.objects.empty()) << what;
        const std::vector<control::StoredError> stack = control::error_stack();
        // Has to end the test on failure, as back() on an empty vector is undefined.
        ASSERT_FALSE(stack.empty()) << what;
        EXPECT_EQ(stack.back().code, kInvalidRelationType) << what;
        EXPECT_EQ(stack.back().severity, 3) << what;
        EXPECT_EQ(stack.back().texts, std::vector<std::string>{"NoSuchRelation"}) << what;
        EXPECT_EQ(count_in_log("EPM: Invalid relation type [NoSuchRelation]!\n"), kRelease9 ? 0 : 1) << what;
    }
    // The counterpart with a known name, asked of the lookup directly: it answers 0 and replaces
    // the starting 1 with the tag of the type.
    tag_t type = 1;
    EXPECT_EQ(EPM__obj_get_relation_type("ZELK_reference", &type), 0);
    EXPECT_EQ(type, ref_);
}

TEST_F(RelationWalkersTest, TheGenericListerFollowsEveryTypeOfEveryObject) {
    const tag_t starts[] = {revisions_[0], item_};
    run({
        {"two types",
         [&](int* n, tag_t** t) {
             // The result goes object by object, and within an object by type in the order
             // written: revisions_[0] gives revRef_ for the first type, then specDoc_ and
             // specPart_ for the second, and item_ follows with itemRef_. The blank after the
             // comma is no part of the name.
             return EPM__obj_get_relations(2, starts, "ZELK_reference, ZELK_specification", n, t);
         },
         0,
         {revRef_, specDoc_, specPart_, itemRef_}},
        {"every type",
         [&](int* n, tag_t** t) { return EPM__obj_get_relations(1, starts, "all", n, t); },
         0,
         {specDoc_, specPart_, revRef_}},
        {"an unknown type",
         [&](int* n, tag_t** t) { return EPM__obj_get_relations(1, starts, "All", n, t); },
         kInvalidRelationType,
         {}},
    });
}

// A call into the suite that fails is reported in the system log, traced or not; the
// walkers answer its code, stored, except the dataset walker's reference lookup, after
// which the walker goes on as if there were no references.
TEST_F(RelationWalkersTest, FailingSuiteCallsAreReportedAndAnswered) {
    // Hides the fixture's Case inside this test. It carries a flag in place of a code, because a
    // failing row fixes merely that the code is non-zero and is the one stored last.
    struct Case {
        std::string what;
        Walk walk;
        const char* call;
        bool fails;
        std::vector<tag_t> objects;
    };
    // Each row hands a walker an object of another class, so that the suite call named in the row
    // fails. The text in call ends with the opening parenthesis, which pins the end of the
    // function name but not its arguments.
    const std::vector<Case> cases = {
        {"a folder walk of an item",
         [this](int* n, tag_t** t) { return EPM__obj_get_relations_for_folders(item_, "x", n, t); },
         "FL_ask_references(",
         true,
         {}},
        {"a process walk of an item",
         [this](int* n, tag_t** t) { return EPM__obj_get_relations_for_jobs(item_, "Targets", n, t); },
         "EPM__ask_target_objects(",
         true,
         {}},
        {"an item walk of a revision",
         [this](int* n, tag_t** t) { return EPM__obj_get_relations_for_items(revisions_[0], "BV", nullptr, n, t); },
         "ITEM_list_bom_views(",
         true,
         {}},
        {"a dataset walk of an item",
         [this](int* n, tag_t** t) { return EPM__obj_get_relations_for_datasets(item_, "ZELK_reference", n, t); },
         "AE_ask_all_dataset_named_refs(",
         false,
         {itemRef_}},
    };
    for (const Case& c : cases) {
        control::reset_errors();
        const Walked got = walked(c.walk);
        EXPECT_EQ(got.objects, c.objects) << c.what;
        // The loop does not clear the log itself, but the four rows name four different functions,
        // so a line from an earlier row cannot satisfy a later one.
        EXPECT_NE(control::system_log().find(std::string("In   : Function [") + c.call), std::string::npos) << c.what;
        // The dataset row ends here: code 0 together with itemRef_ shows that related objects were
        // still looked up after the reference lookup had failed.
        if (!c.fails) {
            EXPECT_EQ(got.code, 0) << c.what;
            continue;
        }
        EXPECT_NE(got.code, 0) << c.what;
        const std::vector<control::StoredError> stack = control::error_stack();
        ASSERT_FALSE(stack.empty()) << c.what;
        EXPECT_EQ(stack.back().code, got.code) << c.what;
        EXPECT_EQ(stack.back().severity, 3) << c.what;
    }
}

}  // namespace
