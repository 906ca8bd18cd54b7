// Inboxes at other sites followed from a user inbox: the link made for a registered site
// with its two display properties, sites that never registered, the listing and removal
// of links by site, and what a failed subscription leaves behind on either side of
// telling the remote site. The earlier release has no remote inboxes.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/proxy.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

class RemoteInboxTest : public epm_test::UserInboxTest {
protected:
    void SetUp() override {
        UserInboxTest::SetUp();
        if (HasFatalFailure()) return;
        north_ = control::create_site(1, "north");
        south_ = control::create_site(2, "south");
        west_ = control::create_site(3, "west");
        ASSERT_NE(west_, tag_t{0});
        inbox_ = userInboxOf(ann_);
        ASSERT_NE(inbox_, nullptr);
        control::reset_recorders();
        control::register_remote_site(1, "guid-north", "north");
        control::register_remote_site(2, "guid-south", "south");
        control::set_remote_inbox("guid-north", "ann-at-north", 5);
        control::set_remote_inbox("guid-south", "ann-at-south", 0);
        control::reset_errors();
    }

    Tags links() {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_TRUE(inbox_->getSubscribedRemoteLinks(&n, &found).ok());
        Tags out(found, found + (n > 0 ? n : 0));
        SM_free(found);
        return out;
    }
    Tags sites() {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_TRUE(inbox_->getSubscribedRemoteSites(&n, &found).ok());
        Tags out(found, found + (n > 0 ? n : 0));
        SM_free(found);
        return out;
    }
    // Every link object in the store, related or not.
    static Tags allLinks() {
        TagList all;
        EXPECT_TRUE(POMObject::extent(ProxyLinkRemoteWkf::pomClassName(), all).ok());
        return all.tags();
    }
    static std::vector<std::string> referenced() {
        std::vector<std::string> out;
        for (const auto& call : control::remote_calls())
            if (call.call == "objectReferenced")
                out.push_back(call.args.at(0) + " " + call.args.at(1) + " " + call.args.at(2));
        return out;
    }

    tag_t north_ = 0;
    tag_t south_ = 0;
    tag_t west_ = 0;
    UserInbox* inbox_ = nullptr;
};

TEST_F(RemoteInboxTest, ALinkShowsTheSiteAndTheRemoteCount) {
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(north_).ok());
    const Tags made = links();
    ASSERT_EQ(made.size(), 1u);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(made[0]).object(&object).ok());
    auto* link = dynamic_cast<ProxyLinkRemoteWkf*>(object);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->name(), "north inbox");
    int n = 0;
    char** properties = nullptr;
    ASSERT_TRUE(link->properties().getValues(&n, &properties).ok());
    EXPECT_EQ(std::vector<std::string>(properties, properties + n), std::vector<std::string>{"unviewed_task_count=5"});
    SM_free(properties);
    EXPECT_FALSE(link->isLocked());
    EXPECT_FALSE(inbox_->isLocked());
    EXPECT_EQ(referenced(), std::vector<std::string>{"guid-north ann-at-north 3"});
    EXPECT_EQ(sites(), Tags{north_});
}

TEST_F(RemoteInboxTest, ASiteWithoutApplicationIsSkipped) {
    control::clear_system_log();
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(west_).ok());
    EXPECT_NE(control::system_log().find(
                  "ERROR: could not find application GUID for site west site ID 3, skip adding this site\n"),
              std::string::npos);
    EXPECT_EQ(links(), Tags{});
    EXPECT_EQ(allLinks(), Tags{});
    EXPECT_FALSE(inbox_->isLocked());
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(RemoteInboxTest, RemovingASiteTakesItsFirstLinkOnly) {
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(north_).ok());
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(south_).ok());
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(north_).ok());
    const Tags before = links();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(sites(), (Tags{north_, south_, north_}));

    // A site that has no link changes nothing.
    ASSERT_TRUE(inbox_->removeSubscribedRemoteInbox(west_).ok());
    EXPECT_EQ(links(), before);
    ASSERT_TRUE(inbox_->removeSubscribedRemoteInbox(north_).ok());
    EXPECT_EQ(links(), (Tags{before[1], before[2]}));
    // The link goes with its relation.
    EXPECT_EQ(allLinks(), (Tags{before[1], before[2]}));
    EXPECT_FALSE(inbox_->isLocked());
}

TEST_F(RemoteInboxTest, AFailureBeforeTheRemoteSiteKnowsLeavesNoLink) {
    // Under the caller's lock the next lock taken is the new link's.
    ASSERT_TRUE(inbox_->lock(0).ok());
    control::fail_next_calls("lock", 1, kInjected);
    EXPECT_FALSE(inbox_->addSubscribedRemoteInbox(north_).ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::first_code(), kInjected);
    EXPECT_EQ(allLinks(), Tags{});
    EXPECT_EQ(referenced(), std::vector<std::string>{});
    EXPECT_TRUE(inbox_->isLocked());
    ASSERT_TRUE(inbox_->unlock().ok());
}

TEST_F(RemoteInboxTest, AFailureAfterTheRemoteSiteKnowsKeepsTheLink) {
    // The link's creation saves once; the save after telling the remote site fails.
    control::fail_calls_after("save", 1, 1, kInjected);
    EXPECT_FALSE(inbox_->addSubscribedRemoteInbox(north_).ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::first_code(), kInjected);
    EXPECT_EQ(referenced(), std::vector<std::string>{"guid-north ann-at-north 3"});
    const Tags kept = allLinks();
    ASSERT_EQ(kept.size(), 1u);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(kept[0]).object(&object).ok());
    EXPECT_FALSE(object->isLocked());
    EXPECT_FALSE(inbox_->isLocked());
}

TEST_F(RemoteInboxTest, ARolledBackLookupOfTheRelationTypeIsMadeAgain) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(north_).ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(links(), Tags{});
    ASSERT_TRUE(inbox_->addSubscribedRemoteInbox(south_).ok());
    EXPECT_EQ(sites(), Tags{south_});
}

}  // namespace

#endif
