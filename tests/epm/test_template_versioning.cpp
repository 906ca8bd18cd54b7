// Versions of a process template: what modify copies and retires for each stage, keep
// flag and namesake under construction; that a failed modify changes no stage; the
// assignment lists a version takes over; and the way back to the source.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelkcore/relation.h"
#include "template_copy_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;

class VersioningTest : public epm_test::TemplateCopyTest {
protected:
    // A process template "P" with one step, in `stage`.
    EPMTaskTemplate* processTemplate(EPM_template_stage_e stage) {
        EPMTaskTemplate* p = writeTemplate("P");
        writeTemplate("step", p->tag());
        // Roots are looked up by classification, which a written record lacks.
        EXPECT_TRUE(p->setTemplateClassification(PROCESS_TEMPLATES).ok());
        EXPECT_TRUE(p->setStage(stage).ok());
        return p;
    }

    static tag_t relationType(const char* name) {
        tag_t type = 0;
        EXPECT_EQ(GRM_find_relation_type(name, &type), 0);
        return type;
    }
    static void relate(tag_t primary, tag_t secondary, const char* type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, relationType(type), 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    static std::vector<tag_t> secondaries(tag_t primary, const char* type) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(GRM_list_secondary_objects_only(primary, relationType(type), &n, &found), 0);
        std::vector<tag_t> out(found, found + n);
        SM_free(found);
        return out;
    }

    static EPMTaskTemplate* basedOn(EPMTaskTemplate* t) {
        EPMTaskTemplate* source = nullptr;
        EXPECT_TRUE(t->getBasedOnTemplate(&source).ok());
        return source;
    }

    // The roots named "P" under construction.
    static int underConstruction() {
        int n = 0;
        tag_t* roots = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getAllRootTemplates(UNDER_CONSTRUCTION, PROCESS_TEMPLATES, &n, &roots).ok());
        int named = 0;
        for (int i = 0; i < n; ++i) {
            EPMTaskTemplate* root = nullptr;
            EXPECT_TRUE(EPMTaskTemplate::loadTaskTemplate(roots[i], root).ok());
            if (root != nullptr && nameOf(root) == "P") ++named;
        }
        SM_free(roots);
        return named;
    }
};

TEST_F(VersioningTest, ModifyCopiesAndRetiresByStageKeepAndNamesake) {
    struct Case {
        EPM_template_stage_e stage;
        bool namesake;  // a root "P" under construction exists beside the template
        bool keep;
        EPM_template_stage_e templateAfter;
        bool copiedFromNamesake;
    };
    const Case cases[] = {
        {READY, true, false, OBSOLETE, true},
        {READY, true, true, READY, true},
        {READY, false, false, OBSOLETE, false},
        {READY, false, true, READY, false},
        {UNDER_CONSTRUCTION, false, false, OBSOLETE, false},
        {UNDER_CONSTRUCTION, false, true, OBSOLETE, false},
        {OBSOLETE, false, false, OBSOLETE, false},
        {OBSOLETE, false, true, OBSOLETE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " namesake " << c.namesake << " keep " << c.keep);
        SetUp();  // a fresh world for each case
        EPMTaskTemplate* p = processTemplate(c.stage);
        EPMTaskTemplate* u = c.namesake ? processTemplate(UNDER_CONSTRUCTION) : nullptr;
        EPMTaskTemplate* expectedSource = c.copiedFromNamesake ? u : p;

        EPMTaskTemplate* version = nullptr;
        ASSERT_TRUE(p->modify(c.keep, &version).ok());
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(nameOf(version), "P");
        EXPECT_EQ(stageOf(version), UNDER_CONSTRUCTION);
        EXPECT_EQ(tree(version).size(), 2u);
        EXPECT_EQ(basedOn(version), expectedSource);
        EXPECT_EQ(stageOf(p), c.templateAfter);
        if (u != nullptr) {
            EXPECT_EQ(stageOf(u), OBSOLETE);
        }
        // The source copied from stays locked, and so does the new version.
        EXPECT_TRUE(expectedSource->isLocked());
        EXPECT_TRUE(version->isLocked());
        EXPECT_EQ(underConstruction(), 1);
    }
}

TEST_F(VersioningTest, ModifyingTwiceWithKeepContinuesFromTheFirstVersion) {
    EPMTaskTemplate* p = processTemplate(READY);
    EPMTaskTemplate* first = nullptr;
    ASSERT_TRUE(p->modify(true, &first).ok());
    EPMTaskTemplate* second = nullptr;
    ASSERT_TRUE(p->modify(true, &second).ok());
    ASSERT_NE(second, first);
    EXPECT_EQ(stageOf(p), READY);
    EXPECT_EQ(stageOf(first), OBSOLETE);
    EXPECT_EQ(stageOf(second), UNDER_CONSTRUCTION);
    EXPECT_EQ(basedOn(first), p);
    EXPECT_EQ(basedOn(second), first);
    EXPECT_EQ(underConstruction(), 1);
}

TEST_F(VersioningTest, AFailedCopyChangesNoStage) {
    // With a namesake and without keep, the released template is retired before the copy
    // is made; a copy that then fails must take that back.
    for (const char* operation : {"create", "refresh"}) {
        SCOPED_TRACE(operation);
        SetUp();  // a fresh world for each case
        EPMTaskTemplate* p = processTemplate(READY);
        EPMTaskTemplate* u = processTemplate(UNDER_CONSTRUCTION);
        const std::map<std::string, int> before = population();
        control::fail_next_calls(operation, 1, kInjected);
        EPMTaskTemplate* version = nullptr;
        EXPECT_FALSE(p->modify(false, &version).ok());
        control::clear_faults();
        EXPECT_EQ(version, nullptr);
        EXPECT_TRUE(ERROR_store_ask_had_error(kInjected));
        EXPECT_EQ(stageOf(p), READY);
        EXPECT_EQ(stageOf(u), UNDER_CONSTRUCTION);
        EXPECT_EQ(population(), before);
    }
}

TEST_F(VersioningTest, ASourceLockedByAnotherUserIsReportedAndNothingIsCopied) {
    EPMTaskTemplate* p = processTemplate(READY);
    const tag_t tag = p->tag();
    asOtherUser([tag] {
        POMObject* theirs = nullptr;
        ASSERT_TRUE(Tag(tag).object(&theirs).ok());
        ASSERT_TRUE(theirs->lock(0).ok());
    });
    // The code a refused lock leaves.
    control::reset_errors();
    EXPECT_FALSE(p->lock(0).ok());
    const int lockFailure = ERROR_store_ask_last_ifail();
    control::reset_errors();
    control::set_checking_level(1);
    const std::map<std::string, int> before = population();

    EPMTaskTemplate* version = nullptr;
    EXPECT_FALSE(p->modify(false, &version).ok());
    EXPECT_EQ(version, nullptr);
    // What the question about the lock holder stored is gone again; the lock's code stays.
    EXPECT_EQ(ERROR_store_ask_last_ifail(), lockFailure);
    const std::string log = control::system_log();
    EXPECT_NE(log.find("WARNING: EPMTaskTemplate " + std::to_string(tag) + " [P] is already locked by 'other@"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n          login date: "), std::string::npos) << log;
    EXPECT_EQ(stageOf(p), READY);
    EXPECT_EQ(population(), before);
}

TEST_F(VersioningTest, AssignmentListsAreSharedWithTheNewVersion) {
    EPMTaskTemplate* p = processTemplate(READY);
    // Any stored object serves as an assignment list here: only the relation is copied.
    int folderClass = 0;
    ASSERT_EQ(POM_class_id_of_class("Folder", &folderClass), 0);
    std::vector<tag_t> lists(2);
    for (tag_t& list : lists) {
        ASSERT_EQ(POM_create_instance(folderClass, &list), 0);
        ASSERT_EQ(POM_save_instances(1, &list, 0), 0);
        relate(p->tag(), list, "EPM_resource_attachments");
    }

    EPMTaskTemplate* version = nullptr;
    ASSERT_TRUE(p->modify(false, &version).ok());
    EXPECT_EQ(secondaries(p->tag(), "EPM_resource_attachments"), lists);
#if WF_RELEASE9
    EXPECT_TRUE(secondaries(version->tag(), "EPM_resource_attachments").empty());
#else
    EXPECT_EQ(secondaries(version->tag(), "EPM_resource_attachments"), lists);

    // Without a target nothing can be attached.
    control::reset_errors();
    EXPECT_FALSE(p->copyForwardAssnLists(nullptr).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
#endif
}

TEST_F(VersioningTest, OfTwoSourcesTheFirstIsTakenAndTheCountNoted) {
    EPMTaskTemplate* t = processTemplate(UNDER_CONSTRUCTION);
    EXPECT_EQ(basedOn(t), nullptr);

    EPMTaskTemplate* first = writeTemplate("S1");
    EPMTaskTemplate* second = writeTemplate("S2");
    relate(first->tag(), t->tag(), "EPM_template_based_on");
    relate(second->tag(), t->tag(), "EPM_template_based_on");
    control::reset_errors();
    control::set_checking_level(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(basedOn(t), first);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string tags = " " + std::to_string(first->tag()) + ", " + std::to_string(second->tag()) + ",\n";
    EXPECT_EQ(out, tags);
    const std::string log = control::system_log();
    EXPECT_NE(log.find("ERROR: EPMTaskTemplate " + std::to_string(t->tag()) + " [P] has 2 BasedOnTemplates"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(tags), std::string::npos) << log;
}

}  // namespace
