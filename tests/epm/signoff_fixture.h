#pragma once
// Shared by the signoff tests: a process with one review level (review: select, then
// perform) built as stored data, a small organisation (group Design with roles Checker
// and Approver; users ann, bob and cat), the signoff, pool and user-inbox classes, and
// helpers that write what the state machine would have written (a task's state, its
// responsible party, its signoff attachments) straight through the store.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "epm/include/epm_schema.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "platform/control/control.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/type.h"
#include "process_fixture.h"
#include "reader_session.h"
#include "stored_objects.h"

namespace epm_test {

class SignoffTest : public ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        if (HasFatalFailure()) return;
        defineSignoff();
        defineResourcePool();
        defineUserInBox();
        defineEPMSignoffProfile();
        ASSERT_EQ(Signoff::initializeClass(), 0);
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        ASSERT_EQ(UserInbox::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMAction::initializeClass(), 0);

        design = platform::control::create_group("Design");
        checker = platform::control::create_role("Checker");
        approver = platform::control::create_role("Approver");
        for (const char* id : {"ann", "bob", "cat"}) {
            users[id] = platform::control::create_user({.id = id, .password = "secret"});
            ASSERT_NE(users[id], tag_t{0}) << id;
        }
        annChecker = platform::control::add_member("ann", "Design", "Checker", true);
        bobChecker = platform::control::add_member("bob", "Design", "Checker", true);
        bobApprover = platform::control::add_member("bob", "Design", "Approver");
        catApprover = platform::control::add_member("cat", "Design", "Approver", true);
        ASSERT_EQ(platform::control::log_in_as("ann"), 0);

        EPMTaskTemplate* root = writeTemplate("proc");
        EPMTaskTemplate* review = writeTemplate("review", root->tag(), "EPMReviewTaskTemplate");
        writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
        performTemplate = writeTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
        tasks = makeProcess(root);
        platform::control::reset_errors();
    }

    // Secures the review's perform step: its perform action asks for the password.
    void secureThePerformStep() {
        tag_t handler = 0;
        ASSERT_EQ(EPM_create_action_handler(performTemplate->tag(), EPM_perform_action, "require-authentication", 0,
                                            nullptr, &handler),
                  0);
    }

    static void setAdhocSignoffs(bool on) {
        platform::control::define_preference(platform::control::kSiteLayer, "EPM_adhoc_signoffs",
                                             {on ? "true" : "false"});
    }

    static EPMTask* taskObject(tag_t task) { return loadTask(task); }

    // A task's state and responsible party, written as the state machine would have.
    static void setState(tag_t task, int state) {
        ASSERT_NE(loadTask(task), nullptr);
        changeStored(task, [&](POMObject&) {
            ASSERT_EQ(POM_set_attr_int(1, &task, attr_of(EPMTask::kClassName, "state_value"), state), 0);
        });
    }
    static void setResponsibleParty(tag_t task, tag_t party) {
        ASSERT_NE(loadTask(task), nullptr);
        changeStored(task, [&](POMObject&) {
            ASSERT_EQ(POM_set_attr_tag(1, &task, attr_of(EPMTask::kClassName, "responsible_party"), party), 0);
        });
    }

    static GroupMember* member(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(GroupMember::pomClassName(), &object).ok()) << tag;
        return dynamic_cast<GroupMember*>(object);
    }
    static ResourcePool* pool(tag_t group, tag_t role) {
        ResourcePool* found = nullptr;
        EXPECT_TRUE(ResourcePool::get(group, role, false, found).ok());
        return found;
    }
    static Signoff* signoff(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(Signoff::kClassName, &object).ok()) << tag;
        return dynamic_cast<Signoff*>(object);
    }

    // A stored, unlocked signoff for a member or a pool, attached to `task` when given.
    Signoff* storedSignoff(GroupMember* to, ResourcePool* toPool = nullptr, tag_t task = 0, int originType = 0,
                           tag_t origin = 0) {
        Signoff* made = nullptr;
        EXPECT_TRUE(Signoff::createInstance(to, &made, toPool).ok());
        if (made == nullptr) return nullptr;
        if (originType != 0) {
            setAdhocSignoffs(true);
            EXPECT_TRUE(made->setOriginType(originType).ok());
        }
        if (origin != 0) {
            EXPECT_TRUE(made->setOrigin(origin).ok());
        }
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        if (task != 0) setAttachments(task, {{made->tag(), EPM_signoff_attachment}});
        platform::control::reset_errors();
        return made;
    }

    // A user's inbox saying who takes the user's work and when (0: that side is open).
    void setOutOfOffice(const char* userId, tag_t delegate, std::time_t start, std::time_t end) {
        set_out_of_office(users.at(userId), delegate, start, end);
    }

    template <class Change>
    static void changeStored(tag_t tag, Change&& change) {
        change_stored(tag, std::forward<Change>(change));
    }

    // The stored value of a signoff attribute as another login reads it.
    static tag_t storedTag(tag_t object, const char* cls, const char* attr, bool* isNull = nullptr) {
        return as_reader([&] {
            tag_t value = 0;
            EXPECT_EQ(POM_ask_attr_tag(object, attr_of(cls, attr), &value, isNull), 0);
            return value;
        });
    }
    static int storedInt(tag_t object, const char* cls, const char* attr, bool* isNull = nullptr) {
        return as_reader([&] {
            int value = 0;
            EXPECT_EQ(POM_ask_attr_int(object, attr_of(cls, attr), &value, isNull), 0);
            return value;
        });
    }

    static bool storedDateUnset(tag_t object, const char* cls, const char* attr) {
        return as_reader([&] {
            date_s value{};
            bool isNull = false;
            EXPECT_EQ(POM_ask_attr_date(object, attr_of(cls, attr), &value, &isNull), 0);
            return isNull;
        });
    }

    tag_t design = 0, checker = 0, approver = 0;
    std::map<std::string, tag_t> users;
    tag_t annChecker = 0, bobChecker = 0, bobApprover = 0, catApprover = 0;
    std::map<std::string, tag_t> tasks;
    EPMTaskTemplate* performTemplate = nullptr;
};

}  // namespace epm_test
