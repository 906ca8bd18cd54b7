/*
 * Checks the proxy calls about remote sites against what the tests plant through
 * platform::control. The guid found for a site number feeds the inbox query, and both texts then
 * feed the link object and the objectReferenced call. Outgoing calls are verified through the
 * control layer's record, which keeps arguments as text, so the number 3 compares as "3".
 */
#include "platform/libzelk/proxy.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class ProxyTest : public WorkspaceFixture {};

TEST_F(ProxyTest, RemoteInboxSubscriptionSteps) {
    platform::control::register_remote_site(12, "guid-12", "north");
    platform::control::set_remote_inbox("guid-12", "inbox-9", 4);

    char* guid = nullptr;
    ASSERT_EQ(ProxyLinkRemoteWkf::getRegisteredAppGuid(12, &guid), 0);
    ASSERT_STREQ(guid, "guid-12");
    char* remote = nullptr;
    int count = 1;
    ASSERT_EQ(Proxy::getRemoteInbox(guid, &remote, &count), 0);
    EXPECT_STREQ(remote, "inbox-9");
    EXPECT_EQ(count, 4);

    tag_t link = 0;
    ASSERT_EQ(PL_create(guid, remote, "ProxyLinkRemoteWkf", &link), 0);
    ASSERT_EQ(AOM_lock(link), 0);
    // One name is given twice, with 3 and then 4; the 3 passed below counts name and value pairs,
    // not distinct names.
    const char* names[] = {"ext_obj_name", "unviewed_task_count", "unviewed_task_count"};
    const char* values[] = {"north inbox", "3", "4"};
    ASSERT_EQ(PL_update_properties(link, 3, names, values), 0);
    ASSERT_EQ(AOM_save(link), 0);
    ASSERT_EQ(Proxy::objectReferenced(guid, remote, 3), 0);

    char* back = nullptr;
    ASSERT_EQ(WolfObject::askAppGuid(link, &back), 0);
    EXPECT_STREQ(back, "guid-12");
    int site = 0;
    ASSERT_EQ(ProxyLinkRemoteWkf::getRegisteredEngSite("guid-12", &site), 0);
    EXPECT_EQ(site, 12);
    SM_free(guid);
    SM_free(remote);
    SM_free(back);

    const auto& calls = platform::control::remote_calls();
    // Exactly two calls may be on record here, so a step that begins to record one more fails this
    // check too.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].call, "objectReferenced");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"guid-12", "inbox-9", "3"}));
}

TEST_F(ProxyTest, UnknownSiteIsNoErrorButUnknownInboxIs) {
    // The non-null start value shows that the call itself clears the pointer: an unregistered site
    // answers 0 with null, so the code alone doesn't tell whether a guid was found.
    char* guid = reinterpret_cast<char*>(1);
    ASSERT_EQ(ProxyLinkRemoteWkf::getRegisteredAppGuid(99, &guid), 0);
    EXPECT_EQ(guid, nullptr);
    char* remote = nullptr;
    int count = 1;
    EXPECT_EQ(Proxy::getRemoteInbox("nobody", &remote, &count), platform::codes::kUnknownRemote);
    ASSERT_EQ(Proxy::pushPropertiesToMaster(5, 6, "due_date_project", "Date", "2024/01/31"), 0);
    EXPECT_EQ(platform::control::remote_calls().back().args,
              (std::vector<std::string>{"5", "6", "due_date_project", "Date", "2024/01/31"}));
}

}  // namespace
