/*
 * Exercises envelopes from creation to the record of sent mail, through both the MAIL_ functions
 * and the Envelope class. The tests build an envelope, add receivers, send it and read back what
 * sent_mail() holds, so they check the expansion and the timing of mail, not its delivery. Users,
 * groups and objects with a member list end up as user ids in that record, while external
 * receivers end up as addresses. Users ann_ and bob_ come from the fixture, and the record must be
 * empty before a test's own first send.
 */
#include "platform/libzelk/envelope.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

using platform::control::sent_mail;

class EnvelopeTest : public WorkspaceFixture {};

TEST_F(EnvelopeTest, SentMailCarriesReceiversAddressesAndContents) {
    platform::control::create_user({"cid", "Cid"});
    platform::control::create_group("qa");
    platform::control::add_member("cid", "qa", "designer");
    platform::control::add_member("ann", "qa", "designer");
    tag_t qa = 0;
    ASSERT_EQ(SA_find_group("qa", &qa), 0);
    tag_t job = make<WorkspaceObject>("job")->tag();

    tag_t env = 0;
    ASSERT_EQ(MAIL_create_envelope("Review", "Please review", &env), 0);
    ASSERT_EQ(FL_insert(env, job, 0), 0);
    ASSERT_EQ(MAIL_add_envelope_receiver(env, bob_), 0);
    ASSERT_EQ(MAIL_add_envelope_receiver(env, qa), 0);  // cid and ann; ann only once below
    ASSERT_EQ(MAIL_add_envelope_receiver(env, ann_), 0);
    ASSERT_EQ(MAIL_add_external_receiver(env, 0, "ext@example.org"), 0);
    ASSERT_EQ(AOM_save(env), 0);
    ASSERT_EQ(MAIL_send_envelope(env), 0);

    ASSERT_EQ(sent_mail().size(), 1u);
    const auto& mail = sent_mail()[0];
    EXPECT_EQ(mail.envelope, env);
    EXPECT_EQ(mail.subject, "Review");
    EXPECT_EQ(mail.body, "Please review");
    // The ids follow the order in which receivers were added, with the group opened in place: bob,
    // then cid and ann from qa. The later entry for ann herself adds no second id.
    EXPECT_EQ(mail.users, (std::vector<std::string>{"bob", "cid", "ann"}));
    EXPECT_EQ(mail.addresses, std::vector<std::string>{"ext@example.org"});
    EXPECT_EQ(mail.contents, std::vector<tag_t>{job});
}

TEST_F(EnvelopeTest, LongSubjectAndBodyReachTheMailWhole) {
    // With 300 and 5000 characters, a fixed buffer or a length limit anywhere between creation and
    // the record would show as a shortened text.
    std::string subject(300, 's');
    std::string body(5000, 'b');
    Envelope* env = nullptr;
    ASSERT_TRUE(Envelope::createInstance(subject.c_str(), body.c_str(), &env).ok());
    ASSERT_TRUE(env->addReceiver(bob_).ok());
    ASSERT_TRUE(env->save().ok());
    ASSERT_TRUE(env->send(true).ok());
    ASSERT_EQ(sent_mail().size(), 1u);
    EXPECT_EQ(sent_mail()[0].subject, subject);
    EXPECT_EQ(sent_mail()[0].body, body);
    EXPECT_TRUE(sent_mail()[0].sendFlag);
}

TEST_F(EnvelopeTest, ReceiversAreRefusedUnlessUserGroupOrList) {
    Envelope* env = nullptr;
    ASSERT_TRUE(Envelope::createInstance("s", "b", &env).ok());
    // An envelope without receivers gives a null set, not an empty one, so a caller has to test
    // the pointer before asking for its size.
    EXPECT_EQ(env->receivers(), nullptr);
    tag_t plain = make<WorkspaceObject>("thing")->tag();
    EXPECT_EQ(MAIL_add_envelope_receiver(env->tag(), plain), platform::codes::kBadReceiver);
    EXPECT_EQ(MAIL_add_external_receiver(env->tag(), 0, ""), platform::codes::kBadReceiver);
    ASSERT_TRUE(env->addReceiver(bob_).ok());
    const Set* receivers = env->receivers();
    ASSERT_NE(receivers, nullptr);
    // Exactly one entry also shows that the two refused calls above left nothing in the set.
    ASSERT_EQ(receivers->size(), 1);
    EXPECT_EQ(receivers->at(0)->objectTag(), bob_);
}

TEST_F(EnvelopeTest, MailListsExpandToTheirMembersOnce) {
    // A mail list is any class with members; two lists that hold each other must end.
    POMClass* cls = definePOMClass("TestList", "WorkspaceObject", 0, "TEST");
    definePOMTagList("listOfMembers", cls, 2010, 0, 0);
    int classId = 0, attr = 0;
    ASSERT_EQ(POM_class_id_of_class("TestList", &classId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("listOfMembers", "TestList", &attr), 0);
    tag_t first = 0, second = 0;
    ASSERT_EQ(POM_create_instance(classId, &first), 0);
    ASSERT_EQ(POM_create_instance(classId, &second), 0);
    POMObject* a = nullptr;
    POMObject* b = nullptr;
    ASSERT_TRUE(Tag(first).object(&a).ok());
    ASSERT_TRUE(Tag(second).object(&b).ok());
    auto* aMembers = dynamic_cast<POMTagList*>(a->holderFor(attr));
    auto* bMembers = dynamic_cast<POMTagList*>(b->holderFor(attr));
    ASSERT_NE(aMembers, nullptr);
    ASSERT_NE(bMembers, nullptr);
    // The lists become first = {bob, second} and second = {first, ann, bob}, so each is reached
    // from the other and bob stands in both.
    ASSERT_TRUE(aMembers->append(bob_).ok());
    ASSERT_TRUE(aMembers->append(second).ok());
    ASSERT_TRUE(bMembers->append(first).ok());
    ASSERT_TRUE(bMembers->append(ann_).ok());
    ASSERT_TRUE(bMembers->append(bob_).ok());
    tag_t both[] = {first, second};
    ASSERT_EQ(POM_save_instances(2, both, 0), 0);

    tag_t env = 0;
    ASSERT_EQ(MAIL_create_envelope("s", "b", &env), 0);
    ASSERT_EQ(MAIL_add_envelope_receiver(env, first), 0);
    ASSERT_EQ(MAIL_send_envelope(env), 0);
    ASSERT_EQ(sent_mail().size(), 1u);
    // Expansion starts at first: bob is taken, second is opened, its reference back to first adds
    // nothing, ann is new and bob is already there. That leaves bob, ann in the order they were
    // met.
    EXPECT_EQ(sent_mail()[0].users, (std::vector<std::string>{"bob", "ann"}));
}

// Mail leaves only with the commit of the outermost markpoint around its sending: a
// rollback of any mark it was sent under drops it, and before the commit nothing is sent.
TEST_F(EnvelopeTest, MailLeavesWithTheCommitAndNeverWithARollback) {
    struct Case {
        const char* name;
        bool innerKept, outerKept;
        size_t sent;
    };
    const Case cases[] = {
        {"both kept", true, true, 1},
        {"inner rolled back, outer kept", false, true, 0},
        {"inner kept, outer rolled back", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record outlives one round of the loop, so without this the mail of the first case
        // would be counted in the next ones.
        platform::mail::reset();
        int outer = 0, inner = 0;
        ASSERT_EQ(POM_place_markpoint(&outer), 0);
        ASSERT_EQ(POM_place_markpoint(&inner), 0);
        tag_t env = 0;
        ASSERT_EQ(MAIL_create_envelope("s", "b", &env), 0);
        ASSERT_EQ(MAIL_add_envelope_receiver(env, bob_), 0);
        ASSERT_EQ(MAIL_send_envelope(env), 0);
        bool changed = false;
        ASSERT_EQ(c.innerKept ? POM_forget_markpoint(inner) : POM_roll_to_markpoint(inner, &changed), 0);
        // Even when the inner mark was kept, the outer one is still open here, so the mail must
        // still be waiting.
        EXPECT_EQ(sent_mail().size(), 0u);
        ASSERT_EQ(c.outerKept ? POM_forget_markpoint(outer) : POM_roll_to_markpoint(outer, &changed), 0);
        EXPECT_EQ(sent_mail().size(), c.sent);
    }
}

}  // namespace
