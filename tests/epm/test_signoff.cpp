// The signoff class: new signoffs, recording decisions (the state of the review step,
// the secured step, the password form, the values), comments, origins, the task that
// holds a signoff and the text forms. Processes are stored data; task states are written
// through the store, as the state machine would leave them.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "epm/include/aliaslist.h"
#include "error_stack_reads.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"
#include "concurrent_store_fixture.h"
#include "signoff_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::SignoffTest;

// What the bypass privilege and the release-level identity are at a moment.
std::pair<bool, bool> privilege_and_identity() {
    // Both flags start false, so a query that fails without writing its flag adds a test failure
    // and still leaves a definite value in the pair. Taking the two together lets a caller compare
    // the state before and after a call in one step.
    bool held = false;
    bool acting = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    EXPECT_EQ(RIL_applic_private_ok("RLM", &acting), 0);
    return {held, acting};
}

// ---- creation ----

TEST_F(SignoffTest, NewSignoffsStartUndecidedForTheirAssignee) {
    // The pool is made before the reset, so nothing its creation may report counts against the
    // empty stack asserted in the loop. The stack is not reset between rows, so an error left by
    // one row also shows in the rows after it.
    ResourcePool* designPool = pool(design, 0);
    control::reset_errors();
    // The expected owner follows the assignee: a signoff made for Bob's membership belongs to Bob,
    // while the pool row and the row with no assignee belong to Ann. The assignee is the member's
    // tag or the pool's tag, and 0 when neither is passed; creation succeeds even then.
    const struct {
        const char* label;
        GroupMember* member;
        ResourcePool* pool;
        signoff_type_e type;
        tag_t owner;
        tag_t assignee;
        bool initialised;
    } cases[] = {
        {"member", member(bobChecker), nullptr, SIGNOFF_group_member, users["bob"], bobChecker, true},
        {"pool", nullptr, designPool, SIGNOFF_resource_pool, users["ann"], designPool->tag(), true},
        {"neither", nullptr, nullptr, SIGNOFF_type_unknown, users["ann"], 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Signoff* made = nullptr;
        ASSERT_TRUE(Signoff::createInstance(c.member, &made, c.pool).ok());
        ASSERT_NE(made, nullptr);
        // Not saved: its creator sets the origin and saves it.
        EXPECT_TRUE(made->isNew());
        EXPECT_EQ(made->signoffType(), c.type);
        EXPECT_EQ(made->signoffMemberTag(), c.assignee);
        EXPECT_EQ(made->decision(), 0);
        EXPECT_TRUE(made->decisionDate().isNull());
        // The two values start as the opposite of what is expected, so the checks prove that
        // getOriginType wrote both. A null origin type reads as 0 with the null flag set, and the
        // flag is what tells it apart from a stored 0.
        int origin = -1;
        bool isNull = false;
        ASSERT_TRUE(made->getOriginType(&origin, &isNull).ok());
        EXPECT_EQ(origin, 0);
        EXPECT_TRUE(isNull);
        EXPECT_EQ(made->getOriginTag(), 0u);
        // No access-control list of its own to delete is no failure.
        EXPECT_TRUE(control::error_codes().empty());

        // The owner and the stored performer are read by tag from the store, so the new object has
        // to be saved before these checks can see it.
        ASSERT_TRUE(made->save().ok());
        ASSERT_TRUE(made->unlock().ok());
        tag_t owner = 0;
        ASSERT_EQ(POM_ask_owner(made->tag(), &owner, nullptr), 0);
        EXPECT_EQ(owner, c.owner);
        // The performer is stored as no object, which is not the unset value.
        bool unset = false;
        // The tag reads as 0 in each row, so the flag carries the real check: it is false for the
        // member and pool rows, where the performer was written as no object, and true for the row
        // with no assignee, where nothing was written.
        EXPECT_EQ(storedTag(made->tag(), Signoff::kClassName, "accessor", &unset), 0u);
        EXPECT_EQ(unset, !c.initialised);
    }
}

TEST_F(SignoffTest, InitialisingKeepsThePerformerAndDropsTheOwnAccessList) {
    Signoff* s = storedSignoff(member(bobChecker));
    // The performer and the decision date both get real values first, because initialize must
    // treat them differently: the performer survives it and the date is cleared.
    ASSERT_TRUE(s->accessor(users["cat"]).ok());
    ASSERT_TRUE(s->decisionDate(date_s{2026, 1, 2, 3, 4, 5}).ok());
    // An access list of the signoff's own is granted and saved here, so that the later delete has
    // something to miss if initialize did its work.
    tag_t world = 0;
    ASSERT_EQ(AM_find_named_tag("World", &world), 0);
    ASSERT_EQ(AM_grant_privilege(s->tag(), world, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(s->tag()), 0);

    ASSERT_TRUE(s->initialize(member(annChecker)).ok());
    // The signoff is unlocked on return and the new values are read from the store, so initialize
    // saves by itself and the caller needs no save of its own.
    EXPECT_FALSE(s->isLocked());
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "accessor"), users["cat"]);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "group_member"), annChecker);
    EXPECT_TRUE(storedDateUnset(s->tag(), Signoff::kClassName, "decision_date"));
    // This delete is a probe: it answers that there is no list to delete because initialize has
    // already removed the one saved above.
    EXPECT_EQ(AM_delete_acl(s->tag()), platform::codes::kNoAclToDelete);

    control::reset_errors();
    // A null member is refused with an error and without any change to the assignee: the stored
    // member is still Ann's from the successful call. The cast gives the null the type of a group
    // member pointer.
    EXPECT_FALSE(s->initialize(static_cast<GroupMember*>(nullptr)).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_argument});
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "group_member"), annChecker);
}

// ---- decisions ----

TEST_F(SignoffTest, ADecisionCountsOnlyWhileTheStepRuns) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    control::fix_clock(date_s{2026, 2, 5, 14, 7, 30});
    // A suspended step keeps its started state with the suspended one added, and it still does not
    // count as running. The rows that hold the privilege beforehand check that holding it does not
    // get a decision past the state check.
    const struct {
        const char* label;
        int state;
        bool heldBefore;
    } cases[] = {
        {"pending", EPM_pending, false},
        {"suspended while started", EPM_started + EPM_suspended, true},
        {"pending, privilege held", EPM_pending, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setState(tasks["select"], c.state);
        // Clearing the decision first, which works whatever the step's state, makes a stored 0
        // after the call mean that this row recorded nothing.
        ASSERT_TRUE(s->reset().ok());
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        // The snapshot comes after the grant, so for a row that already holds the privilege the
        // first flag is true. The decision must then leave it held, not drop a privilege its
        // caller took.
        const auto before = privilege_and_identity();
        control::reset_errors();

        const status_t recorded = s->decision(SIGNOFF_approved);
        EXPECT_EQ(privilege_and_identity(), before);
#if WF_RELEASE9
        // The earlier release records a decision whatever the step's state.
        EXPECT_TRUE(recorded.ok());
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), SIGNOFF_approved);
#else
        // A refusal puts one error on the stack and leaves both the decision and its date
        // untouched, so no half-recorded decision remains.
        EXPECT_FALSE(recorded.ok());
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_signoff_task_not_started});
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), 0);
        EXPECT_TRUE(s->decisionDate().isNull());
#endif
        // The privilege is given back at the end of the row, so that it does not carry over into
        // the next row or into the started case below.
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }

    // With the step running the same call succeeds, and the date it stamps is the fixed clock's
    // time down to the second.
    setState(tasks["select"], EPM_started);
    control::reset_errors();
    ASSERT_TRUE(s->decision(SIGNOFF_rejected).ok());
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), SIGNOFF_rejected);
    const date_s stamped = s->decisionDate().value();
    EXPECT_EQ(stamped, (date_s{2026, 2, 5, 14, 7, 30}));
    String text;
    s->decisionAsString(text);
    EXPECT_STREQ(text.c_str(), "Rejected");
}

// The signoff is attached to the select step while it is the perform step that is secured, so the
// need for a password has to be found on the perform step and not on the step holding the signoff.
// Both are started, which keeps the state check from refusing first.
TEST_F(SignoffTest, ASecuredStepTakesDecisionsOnlyWithThePassword) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    setState(tasks["select"], EPM_started);
    setState(tasks["perform"], EPM_started);
    secureThePerformStep();

    EXPECT_FALSE(s->decision(SIGNOFF_rejected).ok());
    // The stack must hold exactly one entry before its first one is read; the fatal assertion
    // stops the test otherwise.
    ASSERT_EQ(control::error_stack().size(), 1u);
    EXPECT_EQ(epm_test::first_error().code, EPM_decision_needs_password);
    EXPECT_EQ(epm_test::first_error().severity, 1);
    EXPECT_EQ(s->decision(), 0);

    control::reset_errors();
    // A wrong password gives a different error from a missing one, and the decision stays at 0 in
    // both cases.
    EXPECT_FALSE(s->decision(SIGNOFF_rejected, "guess").ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{platform::codes::kWrongPassword});
    EXPECT_EQ(s->decision(), 0);

    control::reset_errors();
    ASSERT_TRUE(s->decision(SIGNOFF_rejected, "secret").ok());
    EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), SIGNOFF_rejected);
    // The password held for that one decision only.
    EXPECT_FALSE(s->decision(SIGNOFF_approved).ok());
    EXPECT_EQ(s->decision(), SIGNOFF_rejected);
}

// The third accepted value is 0, which takes a decision back to undecided. Any other number or
// character in the table is refused as an invalid argument.
TEST_F(SignoffTest, OnlyTheThreeDecisionsAreRecorded) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    setState(tasks["select"], EPM_started);
    const struct {
        int value;
        bool accepted;
    } cases[] = {{SIGNOFF_approved, true}, {SIGNOFF_rejected, true}, {0, true}, {'X', false}, {1, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each row starts from an approved signoff, so a refused value shows as approved still
        // being stored, while an accepted 0 or rejection visibly replaces it.
        ASSERT_TRUE(s->decision(SIGNOFF_approved).ok());
        control::reset_errors();
        EXPECT_EQ(s->decision(c.value).ok(), c.accepted);
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), c.accepted ? c.value : SIGNOFF_approved);
        EXPECT_EQ(control::error_codes(), c.accepted ? std::vector<int>{} : std::vector<int>{EPM_invalid_argument});
    }
}

// ---- comments ----

TEST_F(SignoffTest, LongCommentsAreKeptIn239CharacterPieces) {
    Signoff* s = storedSignoff(member(annChecker));
    // Every character is its position's letter, so a lost or repeated one shows.
    auto text_of = [](size_t n) {
        std::string text;
        // Multiplying by 7 visits 26 different letters before repeating, and i / 26 shifts each
        // following block by one. Position 0 gives 'a', position 1 gives 'h' and position 26 gives
        // (182 + 1) % 26 = 1, so 'b': a piece moved by a whole alphabet is noticed as well.
        for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
        return text;
    };
    // getComments returns just the first piece, and the rest are the values of the overflow
    // attribute. Reading both in order gives the comment as it is divided in storage.
    auto stored_pieces = [&] {
        auto* overflow = dynamic_cast<POMStringList*>(
            signoff(s->tag())->holderFor(epm_test::attr_of(Signoff::kClassName, "comments_overflow")));
        std::vector<std::string> pieces;
        String first;
        EXPECT_TRUE(s->getComments(first).ok());
        pieces.emplace_back(first.c_str());
        int n = 0;
        char** values = nullptr;
        EXPECT_TRUE(overflow->getValues(&n, &values).ok());
        for (int i = 0; i < n; ++i) pieces.emplace_back(values[i]);
        // The strings have been copied into pieces by now, so the array can be released.
        SM_free(values);
        return pieces;
    };
    // A length of 239 fits without overflow, 240 spills one character, and 478 makes two full
    // pieces with no empty third. 600 is 239 + 239 + 122. The order matters: 300 and then 5 follow
    // the longest text, so pieces left over from it would show.
    const struct {
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {{239, {239}}, {240, {239, 1}}, {478, {239, 239}}, {600, {239, 239, 122}}, {300, {239, 61}}, {5, {5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text = text_of(c.length);
        ASSERT_TRUE(s->setComments(String(text.c_str())).ok());
        const std::vector<std::string> pieces = stored_pieces();
        std::vector<size_t> sizes;
        std::string joined;
        for (const std::string& piece : pieces) {
            sizes.push_back(piece.size());
            joined += piece;
        }
        // A new comment leaves no piece of an earlier, longer one behind.
        EXPECT_EQ(sizes, c.pieces);
        EXPECT_EQ(joined, text);
    }

    // A reset forgets the decision, not the comment.
    ASSERT_TRUE(s->reset().ok());
    // The text still stored is the five characters set by the last row of the table.
    String kept;
    ASSERT_TRUE(s->getComments(kept).ok());
    EXPECT_STREQ(kept.c_str(), text_of(5).c_str());
}

// ---- origin ----

TEST_F(SignoffTest, OriginTypesAreCheckedAgainstTheSiteSetting) {
    Signoff* s = storedSignoff(member(annChecker));
    // The range is checked before the site setting: type 4 with ad hoc signoffs off is reported as
    // invalid, not as disabled. Types 1 and 3 are valid but depend on the setting, while 0 is
    // accepted either way.
    const struct {
        bool adhocOn;
        int type;
        int code;
    } cases[] = {
        {false, 4, EPM_invalid_origin_type},
        {true, -1, EPM_invalid_origin_type},
        {false, 1, EPM_adhoc_signoffs_disabled},
        {false, 3, EPM_adhoc_signoffs_disabled},
        {false, 0, 0},
        {true, 0, 0},
        {true, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.adhocOn ? " on" : " off"));
        setAdhocSignoffs(c.adhocOn);
        control::reset_errors();
        // Starting from the profile type, which both settings accept, gives each row a known
        // stored 0. A refused type must leave that 0 in place, as the last check of the loop
        // expects.
        ASSERT_TRUE(s->setOriginType(SIGNOFF_from_profile).ok());
        EXPECT_EQ(s->setOriginType(c.type).ok(), c.code == 0);
        EXPECT_EQ(control::error_codes(), c.code == 0 ? std::vector<int>{} : std::vector<int>{c.code});
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "originated_from"), c.code == 0 ? c.type : 0);
    }
}

TEST_F(SignoffTest, TheOriginObjectFollowsTheOriginType) {
    epm_test::declare_alias_list_class();
    ASSERT_EQ(AliasList::initializeClass(), 0);
    const tag_t list = epm_test::stored_alias_list("reviewers");
    const tag_t profile = epm_test::stored_instance(EPMSignoffProfile::kClassName);
    ResourcePool* designPool = pool(design, 0);
    // The type decides how the origin attribute is read. An ad hoc signoff has no origin object
    // even when the attribute names one, and a pool signoff needs a non-zero attribute before its
    // pool is returned.
    const struct {
        const char* label;
        ResourcePool* pool;
        int type;
        tag_t origin;
        tag_t expected;
    } cases[] = {
        {"profile", nullptr, SIGNOFF_from_profile, profile, profile},
        {"ad hoc", nullptr, SIGNOFF_from_adhoc, list, 0},
        // A pool signoff's origin is its pool, whatever the attribute names.
        {"pool naming another object", designPool, SIGNOFF_from_resource_pool, profile, designPool->tag()},
        {"pool without origin", designPool, SIGNOFF_from_resource_pool, 0, 0},
        {"address list", nullptr, SIGNOFF_from_address_list, list, list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A signoff gets either a pool or a member, never both, and the 0 leaves it without a
        // holding task, since the origin does not depend on one.
        Signoff* s = storedSignoff(c.pool != nullptr ? nullptr : member(annChecker), c.pool, 0, c.type, c.origin);
        POMObject* origin = s->getOrigin();
        EXPECT_EQ(origin != nullptr ? origin->tag() : tag_t{0}, c.expected);
        EXPECT_EQ(s->fromAddressList(), c.type == SIGNOFF_from_address_list);
    }

    // The legacy origin of an address-list signoff is the list it names there.
    Signoff* legacy = storedSignoff(member(annChecker), nullptr, 0, SIGNOFF_from_address_list);
    // The signoff is stored without a current origin, so the list found below can come only from
    // the legacy attribute set here.
    ASSERT_TRUE(legacy->originProfile(list).ok());
    POMObject* old = legacy->OLD_originProfile();
    EXPECT_EQ(old != nullptr ? old->tag() : tag_t{0}, list);
}

TEST_F(SignoffTest, AProfileSignoffsProfileIsOneOfItsReviewLevel) {
    // The profile is added to the select step's template, so the level's profiles are process
    // definition data and not part of the signoff. The second profile is stored but never added to
    // the level.
    EPMTaskTemplate* select = nullptr;
    ASSERT_TRUE(taskObject(tasks["select"])->getTaskTemplate(select).ok());
    const tag_t levelProfile = epm_test::stored_instance(EPMSignoffProfile::kClassName);
    const tag_t otherProfile = epm_test::stored_instance(EPMSignoffProfile::kClassName);
    ASSERT_TRUE(select->addSignoffProfile(levelProfile).ok());

    // The perform step reviews against its select sibling's profiles.
    int n = 0;
    tag_t* profiles = nullptr;
    ASSERT_EQ(taskObject(tasks["perform"])->get_signoff_profiles(&n, &profiles), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(profiles[0], levelProfile);
    SM_free(profiles);

    const struct {
        const char* label;
        int originType;
        tag_t origin;
        tag_t expected;
    } cases[] = {
        {"a profile of the level", SIGNOFF_from_profile, levelProfile, levelProfile},
        {"a profile of another level", SIGNOFF_from_profile, otherProfile, 0},
        {"ad hoc", SIGNOFF_from_adhoc, levelProfile, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"], c.originType, c.origin);
        // The start value is no expected result, so a 0 afterwards was really written. Finding no
        // profile is not a failure: the call still returns 0 and reports the absence through the
        // tag alone.
        unsigned int found = 99;
        EXPECT_EQ(s->getProfile(&found), 0);
        EXPECT_EQ(found, c.expected);
    }
}

// ---- the holding task and the texts ----

TEST_F(SignoffTest, TheRunningPerformStepHoldsASignoffBeforeItsSelectStep) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    // The signoff is now attached to both steps, so the perform step's state alone decides which
    // of them is named as the holder.
    setAttachments(tasks["perform"], {{s->tag(), EPM_signoff_attachment}});
    // The perform step holds the signoff once it has been started, and keeps it when completed,
    // skipped or suspended. Suspension therefore does not move the signoff, although it does stop
    // decisions.
    const struct {
        int performState;
        const char* holder;
    } cases[] = {
        {EPM_unassigned, "select"}, {EPM_pending, "select"}, {EPM_started, "perform"},
        {EPM_completed, "perform"}, {EPM_skipped, "perform"}, {EPM_started + EPM_suspended, "perform"},
        // The step found last no longer runs: the select step holds the signoff again.
        {EPM_pending, "select"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.performState);
        setState(tasks["perform"], c.performState);
        EPMTask* holder = s->task();
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->tag(), tasks[c.holder]);
    }
    // A signoff attached to no task has no holder, and the answer is null.
    EXPECT_EQ(storedSignoff(member(bobChecker))->task(), nullptr);
}

// The tag of the task holding the signoff; 0 for none.
tag_t holder_of(Signoff* signoff) {
    EPMTask* holder = signoff->task();
    return holder != nullptr ? holder->tag() : tag_t{0};
}

// The running step found by one question answers the next ones by itself, but only as it
// stands: a rollback that takes back its hold on the signoff sends the question to the
// look-up again.
TEST_F(SignoffTest, ARolledBackHoldOfTheRunningStepIsNotTrusted) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    setState(tasks["perform"], EPM_started);
    // The perform step runs but does not have the signoff attached yet, so the select step
    // answers. The mark set next lies between this state and the attachment, which makes the
    // rollback undo the attachment alone.
    ASSERT_EQ(holder_of(s), tasks["select"]);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    setAttachments(tasks["perform"], {{s->tag(), EPM_signoff_attachment}});
    // The first question looks the holder up and the second may be answered from what the first
    // one found. Both must agree before the rollback tests whether that remembered step is still
    // checked.
    EXPECT_EQ(holder_of(s), tasks["perform"]);
    EXPECT_EQ(holder_of(s), tasks["perform"]);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(holder_of(s), tasks["select"]);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(SignoffTest, TextsOfUndecidedAndDecidedSignoffs) {
    Signoff* bob = storedSignoff(member(bobChecker), nullptr, tasks["select"]);
    Signoff* pooled = storedSignoff(nullptr, pool(design, 0));
    // The text is a new array that the caller must release with delete[], so it is copied into a
    // string first. A null result becomes a visible word instead of a crash.
    const auto text = [](Signoff* s) {
        char* made = s->asString();
        std::string out = made != nullptr ? made : "(none)";
        delete[] made;
        return out;
    };
    const auto dateText = [](Signoff* s, int dateOnly) {
        char* made = s->decisionDateString(dateOnly);
        std::string out = made;
        delete[] made;
        return out;
    };
    // The columns are padded to fixed widths, and a missing date still takes its eight places. A
    // pool signoff shows a star for the user and for the role it leaves open.
    EXPECT_EQ(text(bob), "user: bob (bob)          , role: Checker        , decision:  , date:         , comment: ");
    EXPECT_EQ(text(pooled), "user: *                  , role: *              , decision:  , date:         , comment: ");
    EXPECT_EQ(dateText(bob, 1), "");

    setState(tasks["select"], EPM_started);
    control::fix_clock(date_s{2026, 2, 5, 14, 7, 30});
    ASSERT_TRUE(bob->decision(SIGNOFF_approved).ok());
    ASSERT_TRUE(bob->setComments(String("fine")).ok());
    // Months in date_s count from 0, so the fixed clock's month 2 prints as 3. The month is padded
    // with a space and the day with a zero, and the year keeps its last two digits.
    EXPECT_EQ(text(bob),
              "user: bob (bob)          , role: Checker        , decision: Y, date:  3/05/26, comment: fine");
    EXPECT_EQ(dateText(bob, 1), " 3/05/26");
    // With the argument 0 the time follows the date in hours and minutes; the clock's 30 seconds
    // are dropped.
    EXPECT_EQ(dateText(bob, 0), " 3/05/26 14:07");

    String name;
    bob->assigneeName(name);
    EXPECT_STREQ(name.c_str(), "bob (bob) - Design/Checker");
    Signoff* nobody = nullptr;
    ASSERT_TRUE(Signoff::createInstance(nullptr, &nobody, nullptr).ok());
    control::reset_errors();
    // No user to name: an empty user part, and nothing left on the error stack.
    nobody->assigneeName(name);
    EXPECT_STREQ(name.c_str(), " - */*");
    EXPECT_TRUE(control::error_codes().empty());
    // Asked directly, the missing user is an error and stays on the stack. assigneeName meets the
    // same case above but returns its text without leaving an error.
    EXPECT_FALSE(nobody->userName(name).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
}

// The same signoffs on a file store, where another process can commit in between.
class SignoffStoreTest : public SignoffTest {
protected:
    // As a member of the fixture this is built before SetUp runs and destroyed after TearDown, so
    // the file outlasts both.
    epm_test::StoreFile file_;
};

// A running step that another process stopped is read as committed when a decision's
// transaction asks: the signoff's next question goes to the look-up, which finds the
// select step.
TEST_F(SignoffStoreTest, ARunningStepStoppedByAnotherProcessIsNotTrusted) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    const tag_t perform = tasks["perform"];
    setAttachments(perform, {{s->tag(), EPM_signoff_attachment}});
    setState(perform, EPM_started);
    // This first question makes the perform step the one already found, which is what the other
    // process then makes out of date.
    ASSERT_EQ(holder_of(s), perform);
    epm_test::ChildProcess child;
    child.start([] {
        // The child opens the store again and logs in for itself, so its change is made by a
        // separate session. It exits at once with a status of its own if either step fails.
        if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
    },
                [&]() -> std::string {
                    setState(perform, EPM_pending);
                    // Failed checks in the child are turned into a text, and an empty text means
                    // the state was set.
                    return ::testing::Test::HasFailure() ? "state not set" : "";
                });
    // Waiting for the child here guarantees that its change is finished before this process asks
    // again.
    ASSERT_EQ(child.finish(), "");
    control::reset_errors();
    int mark = 0;
    // The question is asked inside a markpoint, as a decision would ask it, so that the step's
    // committed state is read. The mark is then forgotten, not rolled back, since nothing was
    // changed.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(holder_of(s), tasks["select"]);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_TRUE(control::error_codes().empty());
}
}  // namespace
