// The views callers build to present a task's attachments and signoffs: a dataset shown
// as its version 0, identifiers and type names, the shared display name of the
// attachment type, a signoff view with and without its signoff, and copies that own
// what they hold.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "epm/include/epm_errors.h"
#include "epm/include/taskattachment.h"
#include "platform/control/texts.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "signoff_fixture.h"

namespace {

namespace control = platform::control;

// Fixture that turns stored tags into loaded, typed objects for the views under test, on top of
// the tasks, members and signoffs the base fixture sets up.
class AttachmentViewsTest : public epm_test::SignoffTest {
protected:
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before going on. The error stack is emptied last, so codes left by the setup cannot mix
    // with those a test compares.
    void SetUp() override {
        SignoffTest::SetUp();
        if (HasFatalFailure()) return;
        platform::workspace::initialize_classes();
        control::reset_errors();
    }

    // Loads the object behind a tag under the given class name and casts it to T. The result is
    // null when the load leaves nothing or the object is no T; a failed load is recorded without
    // ending the test.
    template <class T>
    static T* object(tag_t tag, const char* cls) {
        POMObject* found = nullptr;
        EXPECT_TRUE(Tag(tag).object(cls, &found).ok()) << tag;
        return dynamic_cast<T*>(found);
    }
};

// ---- TaskAttachment ----

TEST_F(AttachmentViewsTest, ADatasetIsShownAsItsVersionZero) {
    const tag_t anchor = epm_test::stored_instance("Dataset", {{"object_name", "drawing"}});
    // Points back to the first dataset through rev_chain_anchor, while the anchor itself has no
    // such link. Both must give the same view: built from "drawing v3", it still answers with the
    // anchor's tag and the id "drawing".
    const tag_t later =
        epm_test::stored_instance("Dataset", {{"object_name", "drawing v3"}, {"rev_chain_anchor", nullptr, anchor}});
    for (const tag_t version : {anchor, later}) {
        TaskAttachment view(object<Dataset>(version, "Dataset"), EPM_reference_attachment);
        ASSERT_NE(view.attachedObject(), nullptr);
        EXPECT_EQ(view.attachedObject()->tag(), anchor);
        EXPECT_EQ(view.attachmentType(), EPM_reference_attachment);
        String id;
        ASSERT_TRUE(view.idString(id).ok());
        EXPECT_EQ(id, "drawing");
        EXPECT_EQ(std::string(view.typeAsString()), object<Dataset>(anchor, "Dataset")->objectType());
    }
}

TEST_F(AttachmentViewsTest, IdentifierAndTypeOfWhatIsAttached) {
    const tag_t item = epm_test::stored_instance("Item", {{"object_name", "bracket"}, {"item_id", "B-100"}});
    TaskAttachment ofItem(object<WorkspaceObject>(item, "Item"), EPM_target_attachment);
    String id;
    ASSERT_TRUE(ofItem.idString(id).ok());
    // The expected id comes from the item itself, so the test does not fix how idName() puts name
    // and id together.
    EXPECT_EQ(id, object<WorkspaceObject>(item, "Item")->idName());

    // An object that is no workspace object names itself, and has no type name here.
    Signoff* s = storedSignoff(member(annChecker));
    TaskAttachment ofSignoff(s, EPM_signoff_attachment);
    ASSERT_TRUE(ofSignoff.idString(id).ok());
    EXPECT_EQ(id, s->name());
    EXPECT_EQ(std::string(ofSignoff.typeAsString()), "");

    // Without an object: 33033, and no type name.
    TaskAttachment empty(nullptr, EPM_target_attachment);
    // Emptied right before the failing call, because the check below compares the whole stack and
    // would also fail on an older or a second code.
    control::reset_errors();
    EXPECT_FALSE(empty.idString(id).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_no_attached_object});
    EXPECT_EQ(std::string(empty.typeAsString()), "");
}

// Every view writes the display name into the one buffer: the next call overwrites it,
// and a name longer than the buffer is cut before a character it cannot hold whole.
TEST_F(AttachmentViewsTest, DisplayNameOfTheAttachmentType) {
    // Neither view has an object: the display name depends on the attachment type alone.
    TaskAttachment target(nullptr, EPM_target_attachment);
    TaskAttachment instruction(nullptr, EPM_instruction_attachment);
    const char* first = target.relationshipAsString();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), "Target");
    // 34 letters, a two-byte character and "tc" make 38 bytes. With room for 35 bytes of text,
    // only the first byte of the two-byte character would fit, so the cut falls after the 34
    // letters.
    control::set_text("EPM_attachment_7", (std::string(34, 'a') + "\xc3\xa9" + "tc").c_str());
    // The two bytes count as one character only under a UTF-8 locale. The setting is process-wide,
    // so it goes back to "C" straight after the call.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const char* second = instruction.relationshipAsString();
    std::setlocale(LC_CTYPE, "C");
    // Compares addresses, not texts: both views return the same buffer, so the pointer from the
    // first call now reads the second view's name.
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::string(first), std::string(34, 'a'));
    control::set_text("EPM_attachment_7", std::string(100, 'b').c_str());
    // Single-byte letters can be cut anywhere, so here all 35 bytes are used.
    EXPECT_EQ(std::string(instruction.relationshipAsString()), std::string(35, 'b'));
}

TEST_F(AttachmentViewsTest, TaskAttachmentCopies) {
    const tag_t item = epm_test::stored_instance("Item", {{"object_name", "bracket"}, {"item_id", "B-100"}});
    TaskAttachment source(object<WorkspaceObject>(item, "Item"), EPM_target_attachment);
    TaskAttachment copy(source);
    // Starts with no object and another type, so the assignment has to replace both for the checks
    // below to hold.
    TaskAttachment assigned(nullptr, EPM_comment_attachment);
    assigned = source;
    for (const TaskAttachment* view : {&copy, &assigned}) {
        // The same pointer is expected: copying a view does not duplicate the attached object.
        EXPECT_EQ(view->attachedObject(), source.attachedObject());
        EXPECT_EQ(view->attachmentType(), EPM_target_attachment);
        EXPECT_TRUE(view->areYouA("TaskAttachment"));
        // The class name is matched with regard to case; the class can also be asked for by the
        // address of its id, as below.
        EXPECT_FALSE(view->areYouA("taskattachment"));
        EXPECT_TRUE(view->areYouA(&TaskAttachment::object_class_id));
    }
}

// ---- SignoffAttachment ----

TEST_F(AttachmentViewsTest, WithoutASignoffTheGroupAndRoleAskedForShow) {
    char group[] = "Design";
    char role[] = "Checker";
    SignoffAttachment view(nullptr, group, role);
    String text;
    view.group(text);
    EXPECT_EQ(text, "Design");
    view.role(text);
    EXPECT_EQ(text, "Checker");
    EXPECT_STREQ(view.statusAsString(), "None");
    ASSERT_TRUE(view.idString(text).ok());
    // Without a signoff the id is a single space, not an empty text.
    EXPECT_EQ(text, " ");
    EXPECT_EQ(view.decisionDate(), nullptr);
    EXPECT_EQ(view.ask_index_of_required_roles(), 0);
    view.set_index_of_required_roles(2);
    EXPECT_EQ(view.ask_index_of_required_roles(), 2);

    // Null group and role are accepted and read back as empty texts, never as null.
    SignoffAttachment unspecified(nullptr, nullptr, nullptr);
    EXPECT_STREQ(unspecified.groupSpec(), "");
    EXPECT_STREQ(unspecified.roleSpec(), "");
}

TEST_F(AttachmentViewsTest, WithASignoffTheSignoffAnswers) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    // Differs from the signoff's own group on purpose: group() must answer "Design" from the
    // signoff, while groupSpec() keeps the text given here.
    char group[] = "Elsewhere";
    char role[] = "Nobody";
    SignoffAttachment view(s, group, role);
    String text;
    view.group(text);
    EXPECT_EQ(text, "Design");
    view.role(text);
    EXPECT_EQ(text, "Checker");
    EXPECT_STREQ(view.groupSpec(), "Elsewhere");
    String user;
    ASSERT_TRUE(s->userName(user).ok());
    ASSERT_TRUE(view.idString(text).ok());
    EXPECT_EQ(text, user);
    // An undecided signoff reads differently from a missing one, which gives "None".
    EXPECT_STREQ(view.statusAsString(), "No Decision");

    setState(tasks["select"], EPM_started);
    ASSERT_TRUE(s->decision(SIGNOFF_rejected).ok());
    // The view was built before the decision, so the status is read from the signoff at the time
    // of the call.
    EXPECT_STREQ(view.statusAsString(), "Rejected");
    // Each call hands out a new copy of the decision date and releases the one before.
    const Date* first = view.decisionDate();
    ASSERT_NE(first, nullptr);
    // The value is copied out because the next call releases the date that the first pointer
    // refers to; after it, that pointer must not be read.
    const Date firstValue = *first;
    const Date* second = view.decisionDate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, firstValue);
    EXPECT_EQ(*second, s->decisionDate());
}

TEST_F(AttachmentViewsTest, SignoffAttachmentCopiesOwnWhatTheyHold) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    setState(tasks["select"], EPM_started);
    ASSERT_TRUE(s->decision(SIGNOFF_approved).ok());
    char group[] = "Design";
    char role[] = "Checker";
    // Allocated on the heap so that it can be destroyed while its copies are still in use.
    auto* source = new SignoffAttachment(s, group, role);
    // Asking for the date before copying makes the source hold one, so the copies have a date to
    // take over.
    ASSERT_NE(source->decisionDate(), nullptr);
    source->set_index_of_required_roles(1);
    SignoffAttachment copy(*source);
    SignoffAttachment assigned(nullptr, nullptr, nullptr);
    assigned = *source;
    for (const SignoffAttachment* view : {&copy, &assigned}) {
        // Different addresses show that the texts were duplicated. With shared ones, deleting the
        // source would leave the copies pointing at released memory.
        EXPECT_NE(view->groupSpec(), source->groupSpec());
        EXPECT_NE(view->roleSpec(), source->roleSpec());
        // The signoff, unlike the texts, is shared: it is still used after the source is deleted.
        EXPECT_EQ(view->signoffObject(), s);
        EXPECT_EQ(view->ask_index_of_required_roles(), 1);
    }
    // What the source releases, the copies do not use.
    delete source;
    for (SignoffAttachment* view : {&copy, &assigned}) {
        EXPECT_STREQ(view->groupSpec(), "Design");
        EXPECT_STREQ(view->roleSpec(), "Checker");
        EXPECT_STREQ(view->statusAsString(), "Approved");
        // Cleared after the status check, since "Approved" comes from the signoff.
        view->signoffObject(nullptr);
        // Without its signoff, a view shows the date it kept.
        ASSERT_NE(view->decisionDate(), nullptr);
        EXPECT_EQ(*view->decisionDate(), s->decisionDate());
    }
}

// A view keeps what it shows by its tag: the object unloaded after the view was built is
// loaded again when the view is asked, and the view answers as before.
TEST_F(AttachmentViewsTest, AViewOutlivesTheLoadedObjectItWasBuiltFrom) {
    const tag_t item = epm_test::stored_instance("Item", {{"object_name", "bracket"}, {"item_id", "B-100"}});
    TaskAttachment ofItem(object<WorkspaceObject>(item, "Item"), EPM_target_attachment);
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    // Read while the signoff is loaded: the pointer must not be used after the unload, but the tag
    // stays valid.
    const tag_t signoff = s->tag();
    char group[] = "Elsewhere";
    char role[] = "Nobody";
    SignoffAttachment ofSignoff(s, group, role);
    // Joins the answers of both views into one text to compare before and after the unload. A fall
    // back to the given group would show as "Elsewhere" instead of the signoff's group. The checks
    // inside are non-fatal because a fatal one cannot be used in a function that returns a value.
    const auto shown = [&] {
        String id;
        String user;
        String groupName;
        EXPECT_TRUE(ofItem.idString(id).ok());
        EXPECT_TRUE(ofSignoff.idString(user).ok());
        ofSignoff.group(groupName);
        return std::string(id.c_str()) + " " + ofItem.typeAsString() + " " + user.c_str() + " " + groupName.c_str() +
               " " + ofSignoff.statusAsString();
    };
    const std::string before = shown();
    const tag_t both[] = {item, signoff};
    ASSERT_EQ(POM_unload_instances(2, both), 0);
    EXPECT_EQ(shown(), before);
    ASSERT_NE(ofItem.attachedObject(), nullptr);
    // Compared by tag, as the reloaded object may lie at another address.
    EXPECT_EQ(ofItem.attachedObject()->tag(), item);
    ASSERT_NE(ofSignoff.signoffObject(), nullptr);
    EXPECT_EQ(ofSignoff.signoffObject()->tag(), signoff);
    // Loading the objects again must not leave a code on the stack that SetUp emptied.
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
