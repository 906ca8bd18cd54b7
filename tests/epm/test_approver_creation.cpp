// An approver found for an accessor is made and saved in one unit of the store: a step
// that fails after the save (the approver read back, the commit) raises its failure and
// leaves no approver stored, as another connection reads the store; the same call then
// makes it. One that another process made meanwhile is found, not made a second time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/cr_approvers.h"
#include "epm/include/epm_schema.h"
#include "failed_call_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libobjstore/objstore.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

class ApproverCreationTest : public epm_test::FailedCallTest {
protected:
    void SetUp() override {
        FailedCallTest::SetUp();
        if (HasFatalFailure()) return;
        defineCR_approver();
        defineCR_approver_role();
        defineCR_approver_group();
        defineCR_approver_rig();
        control::reset_errors();
    }

    // The kinds of approver: how each is found, its class, and the accessor it is for.
    struct Kind {
        const char* name;
        int (*find)(tag_t, tag_t*);
        const char* cls;
        tag_t accessor;
    };
    std::vector<Kind> kinds() const {
        const tag_t pair[] = {designer, eng};
        tag_t designerOfEng = 0;
        EXPECT_EQ(POM_find_accessor(2, pair, &designerOfEng), 0);
        return {
            {"a role's approver", CR_find_approver_role, "CR_approver_role", designer},
            {"a group's approver", CR_find_approver_group, "CR_approver_group", eng},
            {"a role in a group's approver", CR_find_approver_rig, "CR_approver_rig", designerOfEng},
        };
    }
};

TEST_F(ApproverCreationTest, AnApproverWhoseCallFailsAfterItsSaveIsNotKept) {
    for (const Kind& k : kinds()) {
        for (const char* fault : {"refresh", "commit"}) {
            SCOPED_TRACE(std::string(k.name) + ", the " + fault + " failing");
            control::reset_errors();
            control::fail_next_calls(fault, 1, codes::kStoreFailure);
            tag_t approver = 4711;
            try {
                (void)k.find(k.accessor, &approver);
                ADD_FAILURE() << "no exception";
            } catch (const Halvet::Error::Exception& e) {
                EXPECT_EQ(e.code(), codes::kStoreFailure);
            }
            control::clear_faults();
            EXPECT_EQ(approver, tag_t{4711});
            EXPECT_EQ(file_.committedInstances(k.cls), 0);
        }
        tag_t approver = 0;
        ASSERT_EQ(k.find(k.accessor, &approver), 0);
        EXPECT_NE(approver, tag_t{0});
        EXPECT_EQ(file_.committedInstances(k.cls), 1);
    }
}

// Another process makes the same approver after this one looked for it and before its unit
// began: the unit looks again, and finds the other's.
TEST_F(ApproverCreationTest, AnApproverMadeElsewhereMeanwhileIsFoundNotMadeAgain) {
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        epm_test::ChildProcess finder;
        finder.start(
            [] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                control::reset_errors();
            },
            [k] {
                tag_t approver = 0;
                try {
                    if (k.find(k.accessor, &approver) != 0) return std::string("failed");
                } catch (const Halvet::Error::Exception& e) {
                    return std::to_string(e.code());
                }
                return std::to_string(approver);
            },
            "markpoint");
        ASSERT_TRUE(finder.waitPaused());
        tag_t made = 0;
        ASSERT_EQ(k.find(k.accessor, &made), 0);
        finder.go();
        EXPECT_EQ(finder.finish(), std::to_string(made));
        EXPECT_EQ(file_.committedInstances(k.cls), 1);
    }
}

}  // namespace
