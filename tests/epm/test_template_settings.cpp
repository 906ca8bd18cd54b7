// Template settings kept as handler arguments: late-task notice recipients, duration,
// protection ACL and ad-hoc signoff lists, read and written through the template.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "error_stack_reads.h"
#include "template_fixture.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// Checks how a template keeps settings as the text arguments of named handlers hung on its
// actions. Tests either write through the template's setters and inspect the handler's arguments,
// or build a handler with addHandler and read it through the getters. Both ways work on the
// template in tmpl, which table tests replace for each row so that handlers of earlier rows do not
// interfere. Error codes, log and injected faults live in platform::control and outlast a single
// call, so they are reset between preparation and the call under test.
constexpr int kWrongDurationArgumentCount = 33031;
// Handed to fail_next_calls and looked for on the error stack afterwards, to show that the
// reported failure is the injected one.
constexpr int kInjected = 990109;

// Each text and the array itself are separate blocks that the caller must free. The texts are
// copied first, and the array goes last because it holds the pointers to them.
std::vector<std::string> arguments_of(const EPMHandler& handler) {
    int n = 0;
    char** texts = nullptr;
    EXPECT_TRUE(handler.getArguments(n, texts).ok());
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(texts[i]);
        SM_free(texts[i]);
    }
    SM_free(texts);
    return out;
}

// Copies the tags and releases the array, so the caller must not touch it again. The count must
// not be negative, since it forms the end of the copied range.
std::vector<tag_t> taken(int n, tag_t* tags) {
    std::vector<tag_t> out(tags, tags + n);
    SM_free(tags);
    return out;
}

// The outputs of a template's ad-hoc signoff lists, read through the form of this build.
// The fields start with what the caller puts in, so a test sees whether a read reset
// them; the earlier release has no quorum outputs and leaves those as they started.
struct AdhocRead {
    // A count of -1 is one no read should leave behind, so an output that was never set shows up
    // in the checks.
    int nLists = -1, nMembers = -1, nPools = -1;
    tag_t *lists = nullptr, *members = nullptr, *pools = nullptr;
    EPM_logical_t autoComplete = false;
    int quorum = 0;
    bool quorumGiven = false;
    bool ok = false;
};

// The argument is taken by value: its fields are the start values the getter sees, and the
// overwritten copy is returned. The arrays in the result belong to the caller.
AdhocRead read_adhoc(const EPMTaskTemplate& t, AdhocRead r) {
#if WF_RELEASE9
    r.ok = t.getAdhocSignoffLists(0, &r.nLists, &r.lists, &r.nMembers, &r.members, &r.nPools, &r.pools,
                                  &r.autoComplete)
               .ok();
#else
    r.ok = t.getAdhocSignoffLists(0, &r.nLists, &r.lists, &r.nMembers, &r.members, &r.nPools, &r.pools,
                                  &r.autoComplete, &r.quorum, &r.quorumGiven)
               .ok();
#endif
    return r;
}

class SettingsTest : public epm_test::TemplateTest {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so tests can rely on the classes
    // and on tmpl being there. The base SetUp has to run first.
    void SetUp() override {
        epm_test::TemplateTest::SetUp();
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        epm_test::declare_alias_list_class();
        defineResourcePool();
        ASSERT_EQ(ResourcePool::initializeClass(), 0);

        design = control::create_group("Design");
        checker = control::create_role("Checker");
        ASSERT_NE(control::create_user({.id = "ann"}), tag_t{0});
        // The membership is kept apart from the user because the settings differ: recipients are
        // read back as user tags, ad-hoc signoffs as member tags.
        annMember = control::add_member("ann", "Design", "Checker", true);
        ann = userNamed("ann");
        reviewers = storedAliasList("reviewers");
        // Drops codes left by the preparation, since several tests expect an empty error stack.
        control::reset_errors();
        tmpl = writeTemplate("Review");
        ASSERT_NE(tmpl, nullptr);
    }
    // Runs even when a test stops early, so a fault that was armed but not used up cannot strike
    // the next test.
    void TearDown() override { control::clear_faults(); }

    static tag_t storedInstance(const char* cls) { return epm_test::stored_instance(cls); }
    static tag_t storedAliasList(const char* name) { return epm_test::stored_alias_list(name); }
    static tag_t storedPool(tag_t group, tag_t role) { return epm_test::stored_pool(group, role); }

    // A new template for each row of a table.
    EPMTaskTemplate* freshTemplate() {
        // gives Row1, Row2 and so on. gtest builds a new fixture object for each test, so the
        // numbering starts again there.
        const std::string name = "Row" + std::to_string(++rows_);
        return writeTemplate(name.c_str());
    }

    static tag_t userNamed(const char* id) {
        tag_t user = 0;
        EXPECT_EQ(SA_find_user(id, &user), 0);
        return user;
    }

    // The template's action for `code`, created and listed when missing.
    EPMAction* action(int code) {
        EPMAction* found = nullptr;
        EXPECT_TRUE(tmpl->getAction(code, &found).ok());
        // A later call for the same code gets the existing action, so several handlers can be put
        // on one action.
        if (found != nullptr) return found;
        EXPECT_TRUE(EPMAction::createInstance(code, tmpl->tag(), &found).ok());
        EXPECT_TRUE(found->save().ok());
        EXPECT_TRUE(found->unlock().ok());
        EPMAction* const actions[] = {found};
        EXPECT_TRUE(tmpl->appendActions(1, actions).ok());
        return found;
    }

    // A stored handler of `name` with `arguments` on the action of `code`.
    EPMHandler* addHandler(int code, const char* name, const std::vector<std::string>& arguments) {
        EPMAction* owner = action(code);
        std::vector<String> texts;
        for (const std::string& a : arguments) texts.emplace_back(a.c_str());
        // The addresses are taken only after texts is complete. Collecting them in the first loop
        // would leave dangling pointers whenever the growing vector moved its elements.
        std::vector<const String*> argv;
        for (const String& t : texts) argv.push_back(&t);
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(EPMHandler::createInstance(owner->tag(), name, static_cast<int>(argv.size()), argv.data(),
                                               &handler)
                        .ok());
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        EXPECT_TRUE(owner->appendActionHandler(handler).ok());
        return handler;
    }

    // The handlers of that name on the start action.
    std::vector<EPMHandler*> startHandlers(const char* name) {
        std::vector<EPMHandler*> out;
        EPMAction* start = nullptr;
        EXPECT_TRUE(tmpl->getAction(EPM_start_action, &start).ok());
        if (start == nullptr) return out;
        int n = 0;
        EPMHandler** handlers = nullptr;
        EXPECT_TRUE(start->findActionHandlers(name, &n, &handlers).ok());
        out.assign(handlers, handlers + n);
        SM_free(handlers);
        return out;
    }

    // The helpers action, addHandler and startHandlers act on whatever this points to, so a row
    // must replace it before adding its handlers.
    EPMTaskTemplate* tmpl = nullptr;
    tag_t design = 0;
    tag_t checker = 0;
    tag_t ann = 0;
    tag_t annMember = 0;
    tag_t reviewers = 0;

private:
    int rows_ = 0;
};

// ---- recipients ----

TEST_F(SettingsTest, RecipientsAreStoredAsNamesInOrderAndReadBackAsTags) {
    const tag_t dataset = storedInstance("Dataset");
    // The dataset is no recipient and is dropped without failing the call, which leaves three
    // names for four tags. The temporary vector lives until the end of the full statement, so its
    // data stays valid throughout the call.
    ASSERT_TRUE(tmpl->setRecipients(TagList(4, std::vector<tag_t>{ann, design, reviewers, dataset}.data())).ok());

    const std::vector<EPMHandler*> handlers = startHandlers("late-notification");
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(arguments_of(*handlers[0]), (std::vector<std::string>{"ann", "Design", "reviewers"}));

    // What the caller listed already stays first; a recipient met again is listed once.
    TagList read;
    read.append(design);
    ASSERT_TRUE(tmpl->getRecipients(read).ok());
    EXPECT_EQ(read.tags(), (std::vector<tag_t>{design, ann, reviewers}));

    // A second write replaces the arguments of the same handler.
    ASSERT_TRUE(tmpl->setRecipients(TagList(1, &reviewers)).ok());
    // Compares handler pointers, which shows that the handler was kept and not replaced by a new
    // one with the same name.
    ASSERT_EQ(startHandlers("late-notification"), handlers);
    EXPECT_EQ(arguments_of(*handlers[0]), (std::vector<std::string>{"reviewers"}));
    EXPECT_TRUE(control::error_codes().empty());
}

// Neither "$REVIEWERS" nor "nobody" resolves to a user, group or alias list here. Reading passes
// over them and still succeeds, so the result may be shorter than the stored arguments.
TEST_F(SettingsTest, ArgumentsThatNameNoRecipientAreSkippedWhenRead) {
    addHandler(EPM_start_action, "late-notification", {"$REVIEWERS", "ann", "nobody"});
    TagList read;
    ASSERT_TRUE(tmpl->getRecipients(read).ok());
    EXPECT_EQ(read.tags(), std::vector<tag_t>{ann});
}

TEST_F(SettingsTest, NoRecipientLeftRemovesAndDestroysTheHandler) {
    const tag_t dataset = storedInstance("Dataset");
    const struct {
        const char* label;
        TagList recipients;
    } cases[] = {
        {"an empty list", TagList()},
        {"only objects that are no recipients", TagList(1, &dataset)},
    };
    for (const auto& c : cases) {
        // Written anew in each row because the row before has destroyed the handler.
        ASSERT_TRUE(tmpl->setRecipients(TagList(1, &ann)).ok()) << c.label;
        const std::vector<EPMHandler*> handlers = startHandlers("late-notification");
        ASSERT_EQ(handlers.size(), 1u) << c.label;
        // The tag is noted while the handler still exists; after the next write the pointer must
        // not be used, but the tag can still be looked up.
        const tag_t handler = handlers[0]->tag();

        ASSERT_TRUE(tmpl->setRecipients(c.recipients).ok()) << c.label;
        EXPECT_TRUE(startHandlers("late-notification").empty()) << c.label;
        EXPECT_FALSE(exists(handler)) << c.label;
    }
}

// Even an empty write makes sure the start action exists, but it adds no handler to it.
TEST_F(SettingsTest, NoHandlerAndNoRecipientsCreatesOnlyTheStartAction) {
    ASSERT_TRUE(tmpl->setRecipients(TagList()).ok());
    int n = 0;
    EPMAction** actions = nullptr;
    ASSERT_TRUE(tmpl->getActions(&n, &actions).ok());
    ASSERT_EQ(n, 1);
    int code = 0;
    EXPECT_TRUE(actions[0]->getActionType(&code).ok());
    EXPECT_EQ(code, EPM_start_action);
    TagList handlers;
    EXPECT_TRUE(actions[0]->getActionHandlers(handlers).ok());
    EXPECT_EQ(handlers.size(), 0);
    SM_free(actions);
}

TEST_F(SettingsTest, RecipientOfUnknownClassFailsAndLeavesTheSettingAsItWas) {
    ASSERT_TRUE(tmpl->setRecipients(TagList(1, &ann)).ok());
    // A tag the store never handed out.
    const tag_t gone = 0x7ffffff0;

    // The unreadable recipient comes after a good one: nothing shortened is written.
    EXPECT_FALSE(tmpl->setRecipients(TagList(3, std::vector<tag_t>{design, gone, reviewers}.data())).ok());
    // Stops here if the stack is empty, since the next check reads its last code.
    ASSERT_FALSE(control::error_codes().empty());
    EXPECT_EQ(epm_test::last_code(), codes::kInstanceGone);
    const std::vector<EPMHandler*> handlers = startHandlers("late-notification");
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(arguments_of(*handlers[0]), std::vector<std::string>{"ann"});
}

// ---- duration ----

TEST_F(SettingsTest, DurationIsReadOnlyFromFiveArguments) {
    // Serves both as the stored arguments of the good row and as the expected reading.
    const std::vector<std::string> five = {"0", "1", "2", "3", "4"};
    const struct {
        const char* label;
        bool withHandler;
        std::vector<std::string> arguments;
        int code;  // 0: OK
        int n;
    } cases[] = {
        {"no handler", false, {}, 0, 0},
        {"no arguments", true, {}, 0, 0},
        {"four arguments", true, {"0", "1", "2", "3"}, kWrongDurationArgumentCount, 0},
        {"six arguments", true, {"0", "1", "2", "3", "4", "5"}, kWrongDurationArgumentCount, 0},
        {"five arguments", true, five, 0, 5},
    };
    for (const auto& c : cases) {
        tmpl = freshTemplate();
        // Keeps "no handler" apart from "a handler without arguments". Both read as an unset
        // duration with status OK, whereas any other count than five is an error.
        if (c.withHandler) addHandler(EPM_start_action, "set-duration", c.arguments);
        control::reset_errors();

        // Makes texts start non-null, so the null expected after an unset or rejected duration
        // must have been written by the call.
        char* sentinel[1] = {nullptr};
        int n = -1;
        char** texts = sentinel;
        const status_t result = tmpl->getDuration(&n, &texts);
        EXPECT_EQ(result.ok(), c.code == 0) << c.label;
        EXPECT_EQ(n, c.n) << c.label;
        if (c.code != 0) {
            EXPECT_EQ(control::error_codes(), std::vector<int>{c.code}) << c.label;
            // The message names the count that was found: with four arguments it reads "[4]
            // instead of [5]".
            EXPECT_NE(control::system_log().find("Action handler [set-duration] has wrong number of arguments [" +
                                                 std::to_string(c.arguments.size()) + "] instead of [5]"),
                      std::string::npos)
                << c.label;
        }
        if (c.n == 0) {
            EXPECT_EQ(texts, nullptr) << c.label;
            continue;
        }
        std::vector<std::string> read;
        for (int i = 0; i < n; ++i) {
            read.emplace_back(texts[i]);
            SM_free(texts[i]);
        }
        SM_free(texts);
        EXPECT_EQ(read, five) << c.label;
    }
}

// The count is checked on reading, not on writing: three texts are stored as they are and only the
// later read fails with the code for a wrong count. Writing zero texts removes the handler, as an
// empty recipient list does.
TEST_F(SettingsTest, DurationWrittenWithAnyCountIsReadOnlyWithFive) {
    String a("1"), b("2"), c("3"), d("4"), e("5");
    String* three[] = {&a, &b, &c};
    ASSERT_TRUE(tmpl->setDuration(3, three).ok());
    ASSERT_EQ(startHandlers("set-duration").size(), 1u);
    EXPECT_EQ(arguments_of(*startHandlers("set-duration")[0]), (std::vector<std::string>{"1", "2", "3"}));
    int n = 0;
    char** texts = nullptr;
    EXPECT_FALSE(tmpl->getDuration(&n, &texts).ok());
    EXPECT_EQ(epm_test::last_code(), kWrongDurationArgumentCount);

    String* all[] = {&a, &b, &c, &d, &e};
    ASSERT_TRUE(tmpl->setDuration(5, all).ok());
    ASSERT_TRUE(tmpl->getDuration(&n, &texts).ok());
    ASSERT_EQ(n, 5);
    for (int i = 0; i < n; ++i) SM_free(texts[i]);
    SM_free(texts);

    // Taken before the removal, because the handler object is gone afterwards.
    const tag_t handler = startHandlers("set-duration")[0]->tag();
    ASSERT_TRUE(tmpl->setDuration(0, nullptr).ok());
    EXPECT_TRUE(startHandlers("set-duration").empty());
    EXPECT_FALSE(exists(handler));
}

// The only handlers sit on the complete action and no start action exists. The duration is found
// there all the same, while the ad-hoc lists look at the start action alone and come back empty,
// with status OK.
TEST_F(SettingsTest, WithoutStartActionSettingsAreReadFromAnyActionButAdhocSignoffsAreNot) {
    addHandler(EPM_complete_action, "set-duration", {"0", "0", "1", "0", "30"});
    addHandler(EPM_complete_action, "adhoc-signoffs", {"ann", "reviewers"});

    int n = 0;
    char** texts = nullptr;
    ASSERT_TRUE(tmpl->getDuration(&n, &texts).ok());
    EXPECT_EQ(n, 5);
    for (int i = 0; i < n; ++i) SM_free(texts[i]);
    SM_free(texts);

    // The start values are the opposite of what is expected, so each output has to be reset even
    // though there is no handler to read.
    const AdhocRead r = read_adhoc(*tmpl, {.autoComplete = true, .quorum = 7, .quorumGiven = true});
    ASSERT_TRUE(r.ok);
#if !WF_RELEASE9
    EXPECT_EQ(r.quorum, -1);
    EXPECT_FALSE(r.quorumGiven);
#endif
    EXPECT_EQ(r.nLists + r.nMembers + r.nPools, 0);
    EXPECT_EQ(r.lists, nullptr);
    EXPECT_EQ(r.members, nullptr);
    EXPECT_EQ(r.pools, nullptr);
    EXPECT_FALSE(r.autoComplete);
}

TEST_F(SettingsTest, FiveStoredArgumentsThatReadBackFewerAreReportedWhenChecking) {
    // An empty argument counts when stored and is dropped when read.
    addHandler(EPM_start_action, "set-duration", {"1", "", "2", "3", "4"});
    // The five stored arguments pass the count check, then one empty text is dropped and four are
    // returned. Checking level 1 adds a log report but does not turn the read into a failure. The
    // silent level runs first, so its check cannot meet text written by the other row.
    const struct {
        int level;
        bool reported;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        control::reset_errors();
        control::set_checking_level(c.level);
        int n = 0;
        char** texts = nullptr;
        EXPECT_TRUE(tmpl->getDuration(&n, &texts).ok());
        EXPECT_EQ(n, 4);
        for (int i = 0; i < n; ++i) SM_free(texts[i]);
        SM_free(texts);
        const std::string log = control::system_log();
        // Three fragments are searched for separately, since the text between them is not fixed by
        // this test.
        EXPECT_EQ(log.find("************************************\nFATAL ERROR: EPMTaskTemplate ") != std::string::npos,
                  c.reported)
            << log;
        EXPECT_EQ(log.find("[Review] actionHandler ") != std::string::npos, c.reported) << log;
        EXPECT_EQ(log.find("[set-duration] args number does not match\n") != std::string::npos, c.reported) << log;
    }
}

// ---- protection ACL ----

TEST_F(SettingsTest, ProtectionAclIsTheNamedAclOfTheFirstProtectionHandler) {
    tag_t acl = 0;
    ASSERT_EQ(AM_create_acl("Vault", &acl), 0);
    // Saved before any row looks it up by name.
    ASSERT_EQ(AM_save_acl(acl), 0);
    control::reset_errors();

    // Only the first argument counts, so "ignored" has no effect. A missing handler, a missing
    // argument and an unknown name all give tag 0 with status OK and no error code.
    const struct {
        const char* label;
        std::vector<std::string> arguments;  // none: no handler
        bool withHandler;
        tag_t expected;
    } cases[] = {
        {"no handler", {}, false, 0},
        {"a handler without arguments", {}, true, 0},
        {"an ACL name", {"Vault", "ignored"}, true, acl},
        {"a name no ACL bears", {"Nothing"}, true, 0},
    };
    for (const auto& c : cases) {
        tmpl = freshTemplate();
        // On the perform action: any action of the template is searched.
        if (c.withHandler) addHandler(EPM_perform_action, "EPM-set-rule-based-protection", c.arguments);
        control::reset_errors();
        // A non-zero start value, so an expected 0 proves that the output was written.
        tag_t found = 12345;
        EXPECT_TRUE(tmpl->getTaskTemplateACL(&found).ok()) << c.label;
        EXPECT_EQ(found, c.expected) << c.label;
        EXPECT_TRUE(control::error_codes().empty()) << c.label;
    }
}

// ---- ad-hoc signoffs ----

TEST_F(SettingsTest, AdhocSignoffArgumentsAsTable) {
    const tag_t pool = storedPool(design, checker);
    // The alias list shows how the earlier release reads a quorum argument: as a name.
    const tag_t quorumList = storedAliasList("-quorum=all");
    ASSERT_NE(control::create_user({.id = "bob"}), tag_t{0});
    const tag_t bobMember = control::add_member("bob", "Design", "Checker");
    control::reset_errors();

    // Each row carries two expectations because the earlier release knows no quorum argument; the
    // build picks one of them below.
    struct Expected {
        std::vector<tag_t> lists;
        std::vector<tag_t> members;
        std::vector<tag_t> pools;
        bool autoComplete;
        // -1 stands both for a quorum of all and for no quorum argument, and only quorumGiven
        // tells the two apart. "-quorum=all" gives -1 and true, "-mode=fast" gives -1 and false. A
        // number is read leniently: "-quorum= 2x" gives 2.
        int quorum;
        bool quorumGiven;
    };
    // Duplicates are treated by kind: users and alias lists are listed once, pools as often as
    // they are named. "nobody" and "Design::Nobody" resolve to nothing and are skipped. The
    // auto-complete word must match exactly, so lower case or a trailing blank does not set the
    // flag.
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        Expected later;
        Expected earlier;
    } cases[] = {
        {"auto-complete, quorum all in lower case, a user",
         {"AUTO_COMPLETE", "-quorum=all", "ann"},
         {{}, {annMember}, {}, true, -1, true},
         {{quorumList}, {annMember}, {}, true, -1, false}},
        {"a quorum number", {"$AUTO_COMPLETE", "-quorum=3"}, {{}, {}, {}, true, 3, true}, {{}, {}, {}, true, -1, false}},
        {"two quorum arguments: the later one counts",
         {"-quorum=ALL", "-quorum= 2x"},
         {{}, {}, {}, false, 2, true},
         {{}, {}, {}, false, -1, false}},
        {"other named arguments are no names", {"-mode=fast"}, {{}, {}, {}, false, -1, false}, {{}, {}, {}, false, -1, false}},
        {"a user named twice is one member",
         {"ann", "bob", "ann"},
         {{}, {annMember, bobMember}, {}, false, -1, false},
         {{}, {annMember, bobMember}, {}, false, -1, false}},
        {"an alias list named twice is listed once",
         {"reviewers", "reviewers"},
         {{reviewers}, {}, {}, false, -1, false},
         {{reviewers}, {}, {}, false, -1, false}},
        {"a pool named twice is listed twice",
         {"Design::Checker", "Design::Checker", "nobody", "Design::Nobody"},
         {{}, {}, {pool, pool}, false, -1, false},
         {{}, {}, {pool, pool}, false, -1, false}},
        {"exact auto-complete words only",
         {"auto_complete", "AUTO_COMPLETE "},
         {{}, {}, {}, false, -1, false},
         {{}, {}, {}, false, -1, false}},
    };
    for (const auto& c : cases) {
        tmpl = freshTemplate();
        addHandler(EPM_start_action, "adhoc-signoffs", c.arguments);
        control::reset_errors();

        // The counts start at 0 here because taken needs counts that are not negative. The quorum
        // starts at 0 as well, so an expected -1 must come from the read.
        const AdhocRead r = read_adhoc(*tmpl, {.nLists = 0, .nMembers = 0, .nPools = 0});
        ASSERT_TRUE(r.ok) << c.label;
#if WF_RELEASE9
        const Expected& expected = c.earlier;
#else
        const Expected& expected = c.later;
        EXPECT_EQ(r.quorum, expected.quorum) << c.label;
        EXPECT_EQ(r.quorumGiven, expected.quorumGiven) << c.label;
#endif
        EXPECT_EQ(static_cast<bool>(r.autoComplete), expected.autoComplete) << c.label;
        // Room for one entry per argument, whatever was found.
        EXPECT_NE(r.lists, nullptr) << c.label;
        // taken also frees the array, so each of the three may be passed to it only once.
        EXPECT_EQ(taken(r.nLists, r.lists), expected.lists) << c.label;
        EXPECT_EQ(taken(r.nMembers, r.members), expected.members) << c.label;
        EXPECT_EQ(taken(r.nPools, r.pools), expected.pools) << c.label;
        // Names that resolve to nothing must not leave an error code behind either.
        EXPECT_TRUE(control::error_codes().empty()) << c.label;
    }
}

TEST_F(SettingsTest, AdhocSignoffLookupFailureGivesNothingAndLeaksNothing) {
    addHandler(EPM_start_action, "adhoc-signoffs", {"AUTO_COMPLETE", "ann", "reviewers"});
    // Counted after the handler is stored, so the difference at the end covers only the failing
    // read.
    const long liveBefore = control::live_blocks();
    // "ann" is found; the alias-list search for "reviewers" fails.
    control::fail_next_calls("enquiry_execute", 1, kInjected);

    // The flag starts as true, so the false expected below shows a reset on the failing path too.
    const AdhocRead r = read_adhoc(*tmpl, {.quorumGiven = true});
    EXPECT_FALSE(r.ok);
#if !WF_RELEASE9
    EXPECT_EQ(r.quorum, -1);
    EXPECT_FALSE(r.quorumGiven);
#endif
    // The entry already found for "ann" is given up as well: a failure part way through returns no
    // partial lists, and the auto-complete flag is cleared although its word came first.
    EXPECT_EQ(r.nLists + r.nMembers + r.nPools, 0);
    EXPECT_EQ(r.lists, nullptr);
    EXPECT_EQ(r.members, nullptr);
    EXPECT_EQ(r.pools, nullptr);
    EXPECT_FALSE(r.autoComplete);
    // Only the last code is compared, so other codes may lie beneath the injected one.
    EXPECT_TRUE(control::error_codes().size() > 0 && control::error_codes().back() == kInjected);
    // The outputs are null and the test frees nothing, so an equal block count means the call
    // itself released what it had allocated before failing.
    EXPECT_EQ(control::live_blocks(), liveBefore);
}

}  // namespace
