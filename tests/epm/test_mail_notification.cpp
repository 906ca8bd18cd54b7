// Mail to users: the earlier release's address buffer at its limit, and the internal
// notification that mails a subject and a body to a list of users at their addresses
// (a person's e-mail address, else the user's operating-system user name).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "platform/control/control.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

namespace control = platform::control;

class MailTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        platform::workspace::initialize_classes();
        eve_ = control::create_user({.id = "eve", .personName = "Eve", .email = "eve@example.com"});
        olaf_ = control::create_user({.id = "olaf", .personName = "Olaf", .osName = "olaf_os"});
        ASSERT_NE(eve_, tag_t{0});
        ASSERT_NE(olaf_, tag_t{0});
        ASSERT_NE(control::create_group("crew"), tag_t{0});
        ASSERT_NE(control::create_role("hand"), tag_t{0});
        ASSERT_NE(control::add_member("eve", "crew", "hand", true), tag_t{0});
        ASSERT_EQ(control::log_in_as("eve"), 0);
        control::reset_errors();
    }

    tag_t eve_ = 0;
    tag_t olaf_ = 0;
};

#if WF_RELEASE9
TEST_F(MailTest, TheLongestAddressFillsTheBufferToItsLastByte) {
    const std::string longAddress(EPM_EMAIL_ADDRESS_BUFFER_SIZE - 1, 'a');
    ASSERT_EQ(control::set_person_attribute("eve", "PA9", longAddress.c_str()), 0);
    char buffer[EPM_EMAIL_ADDRESS_BUFFER_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(EPM_get_user_email_addr(eve_, buffer), 0);
    EXPECT_EQ(std::string(buffer), longAddress);
}
#else
TEST_F(MailTest, ANotificationReachesEveryUserOnce) {
    tag_t users[] = {eve_, olaf_};
    ASSERT_EQ(EPM__send_mail_notification("Subject", "Body", 2, users), 0);
    ASSERT_EQ(control::sent_mail().size(), 1u);
    const control::SentMail& mail = control::sent_mail()[0];
    EXPECT_EQ(mail.subject, "Subject");
    EXPECT_EQ(mail.body, "Body");
    EXPECT_EQ(mail.users, (std::vector<std::string>{"eve", "olaf"}));
    EXPECT_EQ(mail.addresses, (std::vector<std::string>{"eve@example.com", "olaf_os"}));
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(MailTest, AFailedReceiverIsReportedAndNobodyIsMailed) {
    tag_t users[] = {eve_, 0, olaf_};
    const int code = EPM__send_mail_notification("Subject", "Body", 3, users);
    EXPECT_NE(code, 0);
    const auto stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().code, code);
    EXPECT_EQ(stack.back().severity, 3);
    // The call keeps none of its work: no envelope, and no mail to whoever came before.
    EXPECT_TRUE(control::sent_mail().empty());
}
#endif

}  // namespace
