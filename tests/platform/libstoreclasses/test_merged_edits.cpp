// Edits merged into an object at the commit: values put into or taken out of a list that
// holds each once, and numbers added to a count. They take no lock, each session reads
// its own at once, and the commit writes them into the object as the store holds it then,
// so that two processes editing one object at once both keep what they did.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../libobjstore/child_process.h"
#include "../libobjstore/store_fixture.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

using Merge = POMObject::Merge;

class MergedEditsTest : public FileStoreTest {
protected:
    // The widget's parts and count as this session holds them.
    static std::vector<tag_t> parts(tag_t t) {
        TagList held;
        Widget* w = widget(t);
        if (w == nullptr || !w->parts.getValues(held).ok()) return {0};
        return held.tags();
    }
    static int count(tag_t t) { return count_of(widget(t)); }
    // The same as a new process finds them.
    struct Stored {
        std::vector<tag_t> parts;
        int count;
        bool operator==(const Stored&) const = default;
        friend void PrintTo(const Stored& s, std::ostream* os) {
            *os << "parts " << ::testing::PrintToString(s.parts) << ", count " << s.count;
        }
    };
    Stored stored(tag_t t) {
        EXPECT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        return {parts(t), count(t)};
    }
    static status_t merge(tag_t t, Merge how, std::int64_t value) {
        Widget* w = widget(t);
        if (w == nullptr) return status_t::NOT_OK;
        POMAttribute& holder = how == Merge::kAdd || how == Merge::kAddUnlessNegative
                                   ? static_cast<POMAttribute&>(w->count)
                                   : static_cast<POMAttribute&>(w->parts);
        return w->mergeEdit(holder, how, value);
    }
    // Another process merges its edits into the widget: the part put in, the one taken out
    // (0: none) and the number added. Answers the child's exit code.
    int anotherProcessMerges(tag_t t, tag_t putIn, tag_t takeOut, int add) {
        ChildProcess other("MergedEditsChild.Merge", {{"WF_MERGE_STORE", store},
                                                      {"WF_MERGE_WIDGET", std::to_string(t)},
                                                      {"WF_MERGE_PART", std::to_string(putIn)},
                                                      {"WF_MERGE_TAKE_OUT", std::to_string(takeOut)},
                                                      {"WF_MERGE_ADD", std::to_string(add)}});
        return other.finish();
    }
    // A widget with these parts and this count, saved and let go.
    static tag_t widgetWith(std::vector<tag_t> held, int n) {
        const tag_t t = saved_widget("w", n);
        Widget* w = widget(t);
        EXPECT_TRUE(w->lock().ok());
        for (const tag_t part : held) EXPECT_TRUE(w->parts.append(part).ok());
        EXPECT_TRUE(w->save().ok());
        EXPECT_TRUE(w->unlock().ok());
        return t;
    }
};

// The child: merges its edits into the widget as another process does, in a transaction
// of its own, and commits. Exit 3: refused.
TEST(MergedEditsChild, Merge) {
    const char* path = child_arg("WF_MERGE_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::stoul(child_arg("WF_MERGE_WIDGET"))));
    if (w == nullptr) _exit(3);
    int mark = 0;
    if (POM_place_frame_markpoint(&mark) != 0) _exit(3);
    const tag_t part = static_cast<tag_t>(std::stoul(child_arg("WF_MERGE_PART")));
    const bool ok = w->mergeEdit(w->parts, Merge::kPutFirst, part).ok() &&
                    w->mergeEdit(w->parts, Merge::kTakeOut, std::stoll(child_arg("WF_MERGE_TAKE_OUT"))).ok() &&
                    w->mergeEdit(w->count, Merge::kAdd, std::stoll(child_arg("WF_MERGE_ADD"))).ok();
    if (!ok || POM_forget_markpoint(mark) != 0) _exit(3);
    _exit(0);
}

// The action merges a part in, adds to the count and waits: meanwhile another process
// merges a part of its own in, takes one out, adds to the count and commits. Nobody
// waits for anybody, and after the action both processes' edits stand, or only the
// other's when the action is rolled back.
TEST_F(MergedEditsTest, AnotherProcessMergesIntoTheObjectWhileTheActionWaits) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the action kept" : "the action rolled back");
        const tag_t a = saved_widget("a"), b = saved_widget("b"), x = saved_widget("x"), y = saved_widget("y");
        const tag_t t = widgetWith({a, b}, 5);
        const int action = frame();
        ASSERT_TRUE(merge(t, Merge::kPutLast, x).ok());
        ASSERT_TRUE(merge(t, Merge::kAdd, 2).ok());
        // The session reads its own edits at once, and holds no lock for them.
        EXPECT_EQ(parts(t), (std::vector<tag_t>{a, b, x}));
        EXPECT_EQ(count(t), 7);
        EXPECT_FALSE(locked(t));
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ASSERT_EQ(anotherProcessMerges(t, y, a, 3), 0);
            ASSERT_EQ(outside.resume(), 0);
        }
        // What the other committed is read, with this session's edits on it.
        EXPECT_EQ(parts(t), (std::vector<tag_t>{y, b, x}));
        EXPECT_EQ(count(t), 10);
        if (kept) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
        EXPECT_FALSE(locked(t));
        EXPECT_EQ(stored(t), kept ? (Stored{{y, b, x}, 10}) : (Stored{{y, b}, 8}));
    }
}

// The action puts a value into the list, first or last, and waits; meanwhile another
// process puts the same value in first and commits. The list holds it once, where the other
// put it, as this session reads it and as it is stored.
TEST_F(MergedEditsTest, AValueAnotherProcessPutInDuringTheWaitIsHeldOnce) {
    for (const Merge how : {Merge::kPutFirst, Merge::kPutLast}) {
        SCOPED_TRACE(how == Merge::kPutFirst ? "put first" : "put last");
        const tag_t a = saved_widget("a"), b = saved_widget("b"), x = saved_widget("x");
        const tag_t t = widgetWith({a, b}, 0);
        const int action = frame();
        ASSERT_TRUE(merge(t, how, x).ok());
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ASSERT_EQ(anotherProcessMerges(t, x, 0, 0), 0);
            ASSERT_EQ(outside.resume(), 0);
        }
        EXPECT_EQ(parts(t), (std::vector<tag_t>{x, a, b}));
        ASSERT_EQ(POM_forget_markpoint(action), 0);
        EXPECT_EQ(stored(t), (Stored{{x, a, b}, 0}));
    }
}

// Another login of the test below: locks the widget for a change of its own, tells the
// parent, and holds the lock until the parent closes its end of the pipe WF_HOLD_FD; then
// lets go and exits 0.
TEST(MergedEditsHolder, Run) {
    const char* path = child_arg("WF_HOLD_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (platform::control::open_store(path) != 0) _exit(2);
    platform::control::set_current_user("other");
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::stoul(child_arg("WF_HOLD_WIDGET"))));
    if (w == nullptr || !w->lock().ok()) _exit(3);
    child_ready();
    char end = 0;
    (void)!read(std::atoi(child_arg("WF_HOLD_FD")), &end, 1);
    _exit(w->unlock().ok() ? 0 : 4);
}

// Another login holds the widget locked for a whole change. An action that merged edits
// into it is refused at its commit and keeps nothing; it answers the lock the other holds,
// naming the widget, with the commit's own failure beneath it. Once the other lets go, the
// same action commits.
TEST_F(MergedEditsTest, ACommitRefusedByAnotherLoginsLockAnswersTheLock) {
    const tag_t x = saved_widget("x");
    const tag_t t = widgetWith({}, 1);
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_string(t, &uid), 0);
    const std::string widgetUid = uid;
    SM_free(uid);
    int hold[2] = {-1, -1};
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(fcntl(hold[1], F_SETFD, FD_CLOEXEC), 0);
    ChildProcess other("MergedEditsHolder.Run", {{"WF_HOLD_STORE", store},
                                                 {"WF_HOLD_WIDGET", std::to_string(t)},
                                                 {"WF_HOLD_FD", std::to_string(hold[0])}});
    close(hold[0]);
    // Made after the holder: a test that ends early lets the holder go before waiting for it.
    struct LetGo {
        int fd;
        ~LetGo() {
            if (fd >= 0) close(fd);
        }
    } letGo{hold[1]};
    ASSERT_TRUE(other.waitReady());
    const auto action = [&] {
        const int mark = frame();
        if (!merge(t, Merge::kPutLast, x).ok() || !merge(t, Merge::kAdd, 2).ok()) return -1;
        return POM_forget_markpoint(mark);
    };
    platform::control::reset_errors();
    EXPECT_EQ(action(), platform::codes::kLockedByOther);
    const std::vector<platform::control::StoredError> stack = platform::control::error_stack();
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stack.back().code, platform::codes::kLockedByOther);
    EXPECT_EQ(stack.back().texts, std::vector<std::string>{widgetUid});
    EXPECT_EQ(stack[stack.size() - 2].code, platform::codes::kStoreFailure);
    EXPECT_EQ(parts(t), std::vector<tag_t>{});
    EXPECT_EQ(stored(t), (Stored{{}, 1}));
    close(std::exchange(letGo.fd, -1));
    EXPECT_EQ(other.finish(), 0);
    platform::control::reset_errors();
    EXPECT_EQ(action(), 0);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
    EXPECT_EQ(stored(t), (Stored{{x}, 3}));
}

// Each edit goes with the mark it was made under, whatever was read or written of the
// object since; one that comes to nothing on what is stored leaves the store as it was.
TEST_F(MergedEditsTest, EditsGoWithTheirMarksAndNeverCountTwice) {
    const tag_t a = saved_widget("a"), x = saved_widget("x"), y = saved_widget("y");
    const struct Case {
        const char* name;
        std::function<void(tag_t)> act;
        Stored after;
    } cases[] = {
        {"an inner step rolled back",
         [&](tag_t t) {
             ASSERT_TRUE(merge(t, Merge::kPutFirst, x).ok());
             const int step = frame();
             ASSERT_TRUE(merge(t, Merge::kPutLast, y).ok());
             ASSERT_TRUE(merge(t, Merge::kAdd, 4).ok());
             rollBack(step);
             EXPECT_EQ(parts(t), (std::vector<tag_t>{x, a}));
         },
         {{x, a}, 1}},
        {"put in and taken out again", [&](tag_t t) {
             ASSERT_TRUE(merge(t, Merge::kPutLast, x).ok());
             ASSERT_TRUE(merge(t, Merge::kTakeOut, x).ok());
             ASSERT_TRUE(merge(t, Merge::kPutLast, a).ok());
         },
         {{a}, 1}},
        {"a count that would fall below zero", [&](tag_t t) { ASSERT_TRUE(merge(t, Merge::kAddUnlessNegative, -2).ok()); },
         {{a}, 1}},
        {"another attribute saved whole, then read again", [&](tag_t t) {
             ASSERT_TRUE(merge(t, Merge::kAdd, 2).ok());
             Widget* w = widget(t);
             ASSERT_TRUE(w->lock().ok());
             ASSERT_TRUE(w->name.assign("renamed").ok());
             ASSERT_TRUE(w->save().ok());
             ASSERT_TRUE(w->refresh(0).ok());
             EXPECT_EQ(count(t), 3);
         },
         {{a}, 3}},
        {"a list edited saved whole, a count merged beside it", [&](tag_t t) {
             ASSERT_TRUE(merge(t, Merge::kAdd, 2).ok());
             ASSERT_TRUE(merge(t, Merge::kPutLast, x).ok());
             Widget* w = widget(t);
             ASSERT_TRUE(w->lock().ok());
             ASSERT_TRUE(w->parts.append(y).ok());
             ASSERT_TRUE(w->save().ok());
             ASSERT_TRUE(w->unlock().ok());
         },
         {{a, x, y}, 3}},
        {"the counted attribute saved whole", [&](tag_t t) {
             ASSERT_TRUE(merge(t, Merge::kAdd, 2).ok());
             Widget* w = widget(t);
             ASSERT_TRUE(w->lock().ok());
             ASSERT_TRUE(w->parts.append(y).ok());
             ASSERT_TRUE(w->count.assign(count(t) + 1).ok());
             ASSERT_TRUE(w->save().ok());
             ASSERT_TRUE(w->unlock().ok());
         },
         {{a, y}, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t t = widgetWith({a}, 1);
        const int action = frame();
        c.act(t);
        ASSERT_EQ(POM_forget_markpoint(action), 0);
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
        EXPECT_FALSE(locked(t));
        EXPECT_EQ(stored(t), c.after);
    }
}

// Merged edits live with the loaded object until the commit writes them: an unload of an
// object that holds some is refused with its code and drops nothing of the call, and the
// commit writes the edits. Once they are written, or were rolled back, it unloads as any.
TEST_F(MergedEditsTest, AnObjectWithUnwrittenEditsIsNotUnloaded) {
    const tag_t x = saved_widget("x");
    const tag_t plain = saved_widget("plain");
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the edits kept" : "the edits rolled back");
        const tag_t t = widgetWith({}, 1);
        const tag_t both[] = {plain, t};
        ASSERT_NE(widget(plain), nullptr);
        const int action = frame();
        ASSERT_TRUE(merge(t, Merge::kPutLast, x).ok());
        ASSERT_TRUE(merge(t, Merge::kAdd, 2).ok());
        platform::control::reset_errors();
        EXPECT_EQ(POM_unload_instances(2, both), platform::codes::kUnwrittenMerges);
        EXPECT_FALSE(Tag(t).unload().ok());
        EXPECT_EQ(platform::control::error_codes(),
                  (std::vector<int>{platform::codes::kUnwrittenMerges, platform::codes::kUnwrittenMerges}));
        for (const tag_t held : both) {
            bool loaded = false;
            ASSERT_EQ(POM_is_loaded(held, &loaded), 0);
            EXPECT_TRUE(loaded) << held;
        }
        platform::control::reset_errors();
        if (kept) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
        EXPECT_EQ(POM_unload_instances(2, both), 0);
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
        EXPECT_EQ(stored(t), kept ? (Stored{{x}, 3}) : (Stored{{}, 1}));
    }
}

// A merged edit is a write. In a call that reads until it writes it begins the call's
// transaction, under the check of any first write, and is committed with the call; refused
// there because another process committed since the call's mark, the call runs again as a
// writer and commits it once, on what the other committed. A call that only reads is
// refused it. Nothing of it awaits a write after the call: a later unit of the session
// that writes and is rolled back leaves the edit as the call left it, in memory and stored.
TEST_F(MergedEditsTest, AMergedEditInACallThatReadsIsAWrite) {
    using platform::store::ReadingOnly;
    const tag_t y = saved_widget("y"), other = saved_widget("other");
    const struct Case {
        const char* name;
        ReadingOnly::Until until;
        bool anotherCommits;
        Stored after;
    } cases[] = {
        {"reads until it writes", ReadingOnly::kUntilItWrites, false, {{}, 15}},
        {"reads until it writes, another process committed since its mark", ReadingOnly::kUntilItWrites, true,
         {{y}, 16}},
        {"only reads", ReadingOnly::kOnly, false, {{}, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t t = widgetWith({}, 10);
        const bool refused = c.until == ReadingOnly::kOnly || c.anotherCommits;
        {
            const ReadingOnly reading(c.until);
            const int mark = frame();
            if (c.anotherCommits) {
                ASSERT_EQ(anotherProcessMerges(t, y, 0, 1), 0);
            }
            platform::control::reset_errors();
            EXPECT_EQ(merge(t, Merge::kAdd, 5).ok(), !refused);
            EXPECT_EQ(reading.cameToWrite(), refused);
            if (refused) {
                EXPECT_EQ(platform::control::error_codes(), std::vector<int>{platform::codes::kWriteWhileReading});
                rollBack(mark);
            } else {
                EXPECT_EQ(POM_forget_markpoint(mark), 0);
            }
        }
        if (c.anotherCommits) {
            const int again = frame();
            ASSERT_TRUE(merge(t, Merge::kAdd, 5).ok());
            ASSERT_EQ(POM_forget_markpoint(again), 0);
        }
        platform::control::reset_errors();
        EXPECT_FALSE(widget(t)->hasUnwrittenMerges());
        EXPECT_EQ(committedCount(t), std::to_string(c.after.count));
        const int later = frame();
        set_count(other, 3);
        rollBack(later);
        EXPECT_EQ(count(t), c.after.count);
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
        EXPECT_EQ(stored(t), c.after);
    }
}

// Outside a transaction an edit whose write fails is not made, and leaves no copy older than
// the version it holds: another process added 5 to the count (10, now 15), the edit's lock
// read that first, and its save failed. The session's next writer decides from 15, not from
// the 10 put back.
TEST_F(MergedEditsTest, AFailedEditOutsideATransactionLeavesNoCopyOlderThanItsVersion) {
    const tag_t x = saved_widget("x");
    const tag_t t = widgetWith({}, 10);
    ASSERT_EQ(count(t), 10);
    ASSERT_EQ(anotherProcessMerges(t, x, 0, 5), 0);
    platform::control::fail_next_calls("save", 1, platform::codes::kStoreFailure);
    EXPECT_FALSE(merge(t, Merge::kAdd, 1).ok());
    platform::control::clear_faults();
    platform::control::reset_errors();
    const int mark = frame();
    Widget* w = widget(t);
    ASSERT_TRUE(w->lock().ok());
    EXPECT_EQ(count(t), 15);
    ASSERT_TRUE(w->count.assign(count(t) + 1).ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(stored(t), (Stored{{x}, 16}));
}

// Outside a transaction an edit is written at once; on an object nobody else sees yet it is
// a plain change; an edit of the wrong kind or on another object's holder is refused.
TEST_F(MergedEditsTest, OutsideATransactionAndOnANewObject) {
    const tag_t x = saved_widget("x");
    const tag_t t = widgetWith({}, 0);
    ASSERT_TRUE(merge(t, Merge::kPutLast, x).ok());
    EXPECT_FALSE(widget(t)->hasUnwrittenMerges());
    EXPECT_FALSE(locked(t));
    EXPECT_EQ(RawConnection(store).text(("SELECT count(*) FROM value v JOIN attr a ON a.id = v.attr_id"
                                         " WHERE a.name = 'parts' AND v.tag = " + std::to_string(t))
                                            .c_str()),
              "1");

    auto* made = new Widget;
    ASSERT_TRUE(made->create().ok());
    CXPOM::registerObject(made);
    ASSERT_TRUE(made->count.assign(0).ok());
    ASSERT_TRUE(made->mergeEdit(made->parts, Merge::kPutFirst, x).ok());
    EXPECT_FALSE(made->hasUnwrittenMerges());
    ASSERT_TRUE(made->save().ok());
    ASSERT_TRUE(made->unlock().ok());

    EXPECT_FALSE(widget(t)->mergeEdit(widget(t)->count, Merge::kPutLast, x).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kAttrKindMismatch);
    EXPECT_FALSE(widget(t)->mergeEdit(made->parts, Merge::kPutLast, x).ok());
    platform::control::reset_errors();
    EXPECT_EQ(stored(made->tag()), (Stored{{x}, 0}));
}

}  // namespace
