// Keyword substitution in handler argument values: the parser keywords a task registers,
// the task keywords that name the process's owners, its targets' owners and the login's
// group and role, and the guard that ends a substitution whose values name keywords
// again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "handler_message.h"
#include "process_fixture.h"

namespace {

namespace control = platform::control;

constexpr int kInjected = 990139;
constexpr const char* kSeparator = "EPM_ARG_target_user_group_list_separator";

// A process owned by u1 of g1 with three item-revision targets owned by u1, u2 and u1
// and a dataset target owned by u2 of g2; the login is u1 in g1 as r1.
class TaskKeywordTest : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* group : {"g1", "g2"}) ASSERT_NE(control::create_group(group), tag_t{0});
        ASSERT_NE(control::create_role("r1"), tag_t{0});
        u1_ = control::create_user({"u1"});
        u2_ = control::create_user({"u2"});
        ASSERT_NE(control::add_member("u1", "g1", "r1", true), tag_t{0});
        ASSERT_NE(control::add_member("u2", "g2", "r1", true), tag_t{0});
        ASSERT_EQ(control::log_in_as("u1", "g1", "r1"), 0);
        ASSERT_EQ(SA_find_group("g2", &g2_), 0);

        root_ = writeTemplate("proc");
        std::vector<std::pair<tag_t, int>> targets;
        for (const char* id : {"i1", "i2", "i3"})
            targets.emplace_back(epm_test::stored_item(id, {"A"}).revisions[0], 1);
        ownBy(targets[1].first, u2_, g2_);
        const tag_t data = dataset("ds");
        ownBy(data, u2_, g2_);
        targets.emplace_back(data, 1);
        process_ = createProcess(root_, "process", targets);
        ASSERT_NE(process_, tag_t{0});
        datasetOnly_ = createProcess(root_, "datasets", {{data, 1}});
        ASSERT_NE(datasetOnly_, tag_t{0});
        control::reset_errors();
        control::clear_system_log();
    }

    static void ownBy(tag_t object, tag_t user, tag_t group) {
        ASSERT_EQ(AOM_lock(object), 0);
        ASSERT_EQ(AOM_set_ownership(object, user, group), 0);
        ASSERT_EQ(AOM_save(object), 0);
        ASSERT_EQ(AOM_unlock(object), 0);
    }

    static tag_t rootOf(tag_t process) {
        tag_t root = 0;
        EXPECT_EQ(EPM_ask_root_task(process, &root), 0);
        return root;
    }

    // The substitution's result and text (absent as "<unset>").
    static std::pair<int, std::string> substitute(tag_t task, const char* value) {
        char* out = nullptr;
        const int result = EPM_substitute_task_keyword(task, value, &out);
        std::string text = out != nullptr ? out : "<unset>";
        SM_free(out);
        return {result, text};
    }

    static std::string keywords(const char* value) {
        char* out = nullptr;
        EXPECT_EQ(EPM_substitute_keyword(value, &out), 0);
        std::string text = out != nullptr ? out : "<unset>";
        SM_free(out);
        return text;
    }

    tag_t u1_ = 0, u2_ = 0, g2_ = 0;
    EPMTaskTemplate* root_ = nullptr;
    tag_t process_ = 0, datasetOnly_ = 0;
};

TEST_F(TaskKeywordTest, KeywordsBecomeOwnersGroupsAndTheLoginRole) {
    const struct {
        const char* value;
        const char* separator;  // null: the preference unset
        const char* expected;
    } cases[] = {
        {"no keyword at all", nullptr, "no keyword at all"},
        // Two keywords of one kind take one pass each.
        {"$PROCESSOWNER,$PROCESSGROUP", nullptr, "u1,g1"},
        // The blanks around a replaced keyword go with it.
        {"A $PROCESSOWNER B", nullptr, "Au1B"},
        {"$TARGETOWNERS", nullptr, "u1,u2"},
        {"$TARGETOWNERS", ";", "u1;u2"},
        {"$TARGETGROUPS", ";", "g1;g2"},
        {"$TARGETOWNER", nullptr, "u1"},
        // A bracketed path finds its own objects, and the bracket goes (what follows it
        // is kept as written); a later keyword of the same path uses the objects found.
        {"$TARGETGROUP[$TARGET.(Dataset)] / $TARGETOWNER[$TARGET.(Dataset)]", nullptr, "g2 /u2"},
        {"$ROLEINGROUP", nullptr, "g1::r1"},
        {"to $ROLEINGROUP of $PROCESSOWNER", nullptr, "tog1::r1ofu1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + (c.separator != nullptr ? c.separator : "unset"));
        control::reset_preferences();
        if (c.separator != nullptr) control::define_preference(4, kSeparator, {c.separator});
        EXPECT_EQ(substitute(rootOf(process_), c.value), std::make_pair(0, std::string(c.expected)));
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TaskKeywordTest, NoObjectOnThePathEmptiesTheKeywordAndSaysSo) {
    EXPECT_EQ(substitute(rootOf(datasetOnly_), "[$TARGETGROUP]"), std::make_pair(0, std::string("[]")));
    EXPECT_NE(control::system_log().find("EPM_substitute_task_keyword: No targets found for [(ItemRevision)]\n"),
              std::string::npos)
        << control::system_log();
}

TEST_F(TaskKeywordTest, AValueNamingAKeywordAgainEndsInsteadOfLoopingForEver) {
    // The process's group is renamed to a text that holds the keyword it replaces.
    const struct {
        const char* group;
        std::string expected;
    } cases[] = {
        // The pass gives back what it was given: nothing more to do.
        {"$PROCESSGROUP", "$PROCESSGROUP"},
        // Every pass grows the text; the passes stop at sixteen.
        {"[$PROCESSGROUP]", std::string(16, '[') + "$PROCESSGROUP" + std::string(16, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const tag_t group = control::create_group(c.group);
        ASSERT_NE(group, tag_t{0});
        ownBy(process_, u1_, group);
        EXPECT_EQ(substitute(rootOf(process_), "$PROCESSGROUP"), std::make_pair(0, c.expected));
    }
}

TEST_F(TaskKeywordTest, AFailingLookupIsAnsweredWithTheTextSubstitutedSoFar) {
    // No process behind the tag: the process step fails before it replaces anything.
    char* out = nullptr;
    const int result = EPM_substitute_task_keyword(0, "x $PROCESSOWNER", &out);
    EXPECT_NE(result, 0);
    EXPECT_STREQ(out, "x $PROCESSOWNER");
    SM_free(out);
    // The argument reader stores that code for its caller.
    control::reset_errors();
    epm_test::Arguments block({"-a=1", "-who=$PROCESSOWNER"});
    int count = 0;
    char** names = nullptr;
    char** values = nullptr;
    EXPECT_EQ(EPM_args_process_args(0, block.get(), &count, &names, &values), result);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(values[0], "1");
    for (char** texts : {names, values}) {
        SM_free(texts[0]);
        SM_free(texts);
    }
    EXPECT_EQ(control::error_codes().back(), result);
}

TEST_F(TaskKeywordTest, ArgumentsPassBothSubstitutionsInOrder) {
    ASSERT_EQ(EPM_setup_parser(rootOf(process_)), 0);
    epm_test::Arguments block({"-to=$TARGETOWNERS", "-kind={{TARGET}}", "-path=$TARGET.(ItemRevision)"});
    int count = 0;
    char** names = nullptr;
    char** values = nullptr;
    ASSERT_EQ(EPM_args_process_args(rootOf(process_), block.get(), &count, &names, &values), 0);
    std::vector<std::string> read;
    for (int i = 0; i < count; ++i) {
        read.push_back(std::string(names[i]) + "=" + values[i]);
        SM_free(names[i]);
        SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
    EXPECT_EQ(read, (std::vector<std::string>{"to=u1,u2", "kind=1", "path=$TARGET.(ItemRevision)"}));
}

TEST_F(TaskKeywordTest, TheParserKnowsTheTaskKeywordsAndOnlyThem) {
    const tag_t root = rootOf(process_);
    char* rootName = nullptr;
    ASSERT_EQ(AOM_ask_name(root, &rootName), 0);
    const std::string name = rootName;
    SM_free(rootName);

    ASSERT_EQ(EPM_setup_parser(root), 0);
    EXPECT_EQ(keywords("{{ROOTTASK}}:{{TARGET}}{{REFERENCE}}{{SIGNOFF}}{{RELEASE_STATUS}}:{{AUTO_COMPLETE}}"),
              name + ":1345:AUTO_COMPLETE");
    // The handlers' own words and unknown names stay as written.
    EXPECT_EQ(keywords("$TARGET.(ItemRevision) {{NOSUCH}} $REVIEWERS"), "$TARGET.(ItemRevision) {{NOSUCH}} $REVIEWERS");

    // A tag that is no task: the task test's code, and the fixed keywords all the same.
    const int notATask = Tag(u1_).isValid(EPMTask::kClassName);
    ASSERT_NE(notATask, 0);
    control::reset_errors();
    EXPECT_EQ(EPM_setup_parser(u1_), notATask);
    EXPECT_EQ(keywords("{{ROOTTASK}}/{{TARGET}}/{{AUTO_COMPLETE}}"), "{{ROOTTASK}}/1/AUTO_COMPLETE");
}

TEST_F(TaskKeywordTest, SetUpAndSubstitutionAreJournalled) {
    control::set_journalling(true);
    control::clear_journal();
    EXPECT_EQ(EPM_setup_parser(rootOf(process_)), 0);
    EXPECT_EQ(keywords("{{TARGET}}"), "1");
    control::set_journalling(false);
    const std::string journal = control::journal_text();
    EXPECT_NE(journal.find("EPM_setup_parser"), std::string::npos) << journal;
    EXPECT_NE(journal.find("EPM_substitute_keyword"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Normalized value"), std::string::npos) << journal;
}

TEST_F(TaskKeywordTest, AFailingParserAnswers26003AndStoresNothing) {
    const tag_t root = rootOf(process_);
    for (const int skip : {0, 1, 3}) {
        SCOPED_TRACE(skip);
        control::reset_errors();
        control::fail_calls_after("keyword_parser", skip, 1, kInjected);
        EXPECT_EQ(EPM_setup_parser(root), EPM_keyword_copy_failed);
        EXPECT_TRUE(control::error_codes().empty());
        control::clear_faults();
    }
}

}  // namespace
