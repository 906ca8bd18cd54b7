// The purge of obsolete process templates: only an OBSOLETE root of the process
// classification that no process was made from goes; the first failure ends the run and
// is logged, and what went before it stays gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "removal_fixture.h"

namespace {

namespace control = platform::control;

class TemplatePurgeTest : public epm_test::RemovalTest {};

TEST_F(TemplatePurgeTest, WithNothingObsoleteNothingGoes) {
    EPMTaskTemplate* ready = root("ready", READY);
    EPMTaskTemplate* editing = root("editing", UNDER_CONSTRUCTION);
    control::reset_errors();

    EXPECT_TRUE(EPMTaskTemplate::purge().ok());

    EXPECT_TRUE(exists(ready->tag()));
    EXPECT_TRUE(exists(editing->tag()));
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TemplatePurgeTest, OnlyObsoleteProcessTemplatesWithoutProcessesGo) {
    struct Row {
        const char* label;
        int stage;
        int classification;
        bool usedByProcess;
        bool survives;
    };
    const Row rows[] = {
        {"obsolete, unused", OBSOLETE, PROCESS_TEMPLATES, false, false},
        {"obsolete, a process was made from it", OBSOLETE, PROCESS_TEMPLATES, true, true},
        {"obsolete, other classification", OBSOLETE, OTHER_TEMPLATES, false, true},
        {"ready, unused", READY, PROCESS_TEMPLATES, false, true},
        {"being edited, unused", UNDER_CONSTRUCTION, PROCESS_TEMPLATES, false, true},
        {"another obsolete, unused", OBSOLETE, PROCESS_TEMPLATES, false, false},
    };
    std::vector<EPMTaskTemplate*> roots;
    std::vector<EPMTaskTemplate*> children;
    for (const Row& r : rows) {
        const std::string name = "t" + std::to_string(roots.size());
        EPMTaskTemplate* t = root(name.c_str(), r.stage, r.classification);
        ASSERT_NE(t, nullptr);
        roots.push_back(t);
        // A sub-template of an obsolete root is not a root: it goes with its root or not at all.
        children.push_back(writeTemplate((name + " child").c_str(), t->tag()));
        setStoredInt(children.back(), "stage", OBSOLETE);
        if (r.usedByProcess) processFrom(t->tag());
    }
    control::reset_errors();

    ASSERT_TRUE(EPMTaskTemplate::purge().ok()) << testing::PrintToString(control::error_codes());

    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(exists(roots[i]->tag()), rows[i].survives);
        EXPECT_EQ(exists(children[i]->tag()), rows[i].survives);
    }
}

TEST_F(TemplatePurgeTest, AFailedDestroyEndsThePurgeAndIsLogged) {
    EPMTaskTemplate* first = root("first", OBSOLETE);
    EPMTaskTemplate* locked = root("locked", OBSOLETE);
    EPMTaskTemplate* last = root("last", OBSOLETE);
    ASSERT_NO_FATAL_FAILURE(lockAsOtherUser(locked->tag()));

    EXPECT_FALSE(EPMTaskTemplate::purge().ok());

    const int code = ERROR_store_ask_last_ifail();
    EXPECT_NE(code, 0);
    // Each destruction is its own: the one before the failure stays done.
    EXPECT_FALSE(exists(first->tag()));
    EXPECT_TRUE(exists(locked->tag()));
    EXPECT_TRUE(exists(last->tag()));
    const std::string line = "While purging process template [" + std::to_string(locked->tag()) +
                             "] encountered failure = " + std::to_string(code) + ".\n";
    EXPECT_NE(control::system_log().find(line), std::string::npos) << control::system_log();
}

}  // namespace
