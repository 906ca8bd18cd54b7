// A number drawn from a counter is committed apart from its action when the action first
// waits for the world outside: seen committed by everybody during the wait, the counter
// free for another process to draw on, and never taken back or written again after the
// wait, while nothing else of the action is seen. An action that never waits keeps its
// draw in its transaction. A widget stands for the counter: locked, counted on, saved and
// let go.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "store_fixture.h"

namespace {

class DrawsApartTest : public StoreTest {
protected:
    TempDir dir;
    std::string store;
    std::string audit;

    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        audit = dir.file("audit.txt");
    }

    // The counter's next number, as a draw takes it: locked, counted on, saved, let go.
    static int draw(tag_t t) {
        Widget* w = widget(t);
        EXPECT_NE(w, nullptr);
        if (w == nullptr || !w->lock().ok()) return -1;
        const int next = count_of(w) + 1;
        EXPECT_TRUE(w->count.assign(next).ok());
        EXPECT_TRUE(w->save().ok());
        EXPECT_TRUE(w->unlock().ok());
        platform::store::note_counter_draw(t);
        return next;
    }
    // A counter made by its first draw, standing at 1.
    static tag_t drawNew() {
        auto* w = new Widget;
        EXPECT_TRUE(w->create().ok());
        CXPOM::registerObject(w);
        EXPECT_TRUE(w->name.assign("new").ok());
        EXPECT_TRUE(w->count.assign(1).ok());
        EXPECT_TRUE(w->save().ok());
        EXPECT_TRUE(w->unlock().ok());
        platform::store::note_counter_draw(w->tag());
        return w->tag();
    }
    // The count as the store holds it, read again: -1 for no widget.
    static int storedCount(tag_t t) {
        Widget* w = widget(t);
        if (w == nullptr || !w->refresh(0).ok()) return -1;
        return count_of(w);
    }
    // What another connection reads committed now.
    std::string committed(const std::string& sql) const { return RawConnection(store).text(sql.c_str()); }
    std::string committedCount(tag_t t) const {
        return committed("SELECT v.ival FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'count' AND v.tag = " +
                         std::to_string(t));
    }
    std::string lockRows(tag_t t) const {
        return RawConnection(store + "-locks").text(("SELECT count(*) FROM lock WHERE tag = " + std::to_string(t)).c_str());
    }
    std::string auditText() const {
        std::ifstream in(audit, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Widget a (count 1) is changed by the action, which owes a text to a file and makes a
// widget; counter c (count 1) is drawn in a step; the action waits or not and ends as the
// case says. A file store and an in-memory one alike.
TEST_F(DrawsApartTest, ADrawMadeBeforeAWaitStaysDrawnWhateverBecomesOfTheAction) {
    enum class End { kKept, kDrawingStepRolledBack, kRolledBack };
    const struct {
        const char* name;
        bool waits;
        bool stepRolledBackBeforeTheWait;
        bool newCounter;
        End end;
        int c, a;
    } cases[] = {
        {"kept after the wait", true, false, false, End::kKept, 2, 5},
        {"the drawing step rolled back after the wait", true, false, false, End::kDrawingStepRolledBack, 2, 5},
        {"rolled back after the wait", true, false, false, End::kRolledBack, 2, 1},
        {"a counter made by the draw, rolled back after the wait", true, false, true, End::kRolledBack, 1, 1},
        {"the drawing step rolled back before the wait", true, true, false, End::kKept, 1, 5},
        {"rolled back, never waited", false, false, false, End::kRolledBack, 1, 1},
    };
    for (const bool file : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file ? "file: " : "memory: ") + c.name);
            std::filesystem::remove(audit);
            if (file) {
                std::filesystem::remove(store);
                std::filesystem::remove(store + "-locks");
                open_file(store);
            } else {
                platform::control::reset_world();
                define_widget();
            }
            platform::control::reset_errors();
            const tag_t a = saved_widget("a", 1);
            tag_t counter = c.newCounter ? 0 : saved_widget("c", 1);
            const int action = frame();
            set_count(a, 5);
            ASSERT_EQ(platform::store::append_to_file_after_commit(audit, "owed\n", 0644), 0);
            const tag_t made = saved_widget("made", 3);
            const int step = frame();
            if (c.newCounter) {
                counter = drawNew();
            } else {
                EXPECT_EQ(draw(counter), 2);
            }
            if (c.stepRolledBackBeforeTheWait) rollBack(step);
            if (c.waits) {
                platform::store::OutsideWait outside;
                ASSERT_EQ(outside.code(), 0);
                if (file) {
                    // Only the draw is committed, and the counter is free.
                    EXPECT_EQ(committedCount(counter), c.newCounter || c.stepRolledBackBeforeTheWait ? "1" : "2");
                    EXPECT_EQ(committedCount(a), "1");
                    EXPECT_EQ(committed("SELECT count(*) FROM object WHERE tag = " + std::to_string(made)), "0");
                    EXPECT_EQ(committed("SELECT count(*) FROM file_append"), "0");
                    EXPECT_EQ(lockRows(counter), "0");
                    EXPECT_EQ(lockRows(a), "1");
                }
                ASSERT_EQ(outside.resume(), 0);
            }
            switch (c.end) {
            case End::kKept: ASSERT_EQ(POM_forget_markpoint(action), 0); break;
            case End::kDrawingStepRolledBack:
                rollBack(step);
                ASSERT_EQ(POM_forget_markpoint(action), 0);
                break;
            case End::kRolledBack: rollBack(action); break;
            }
            EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
            // The session holds the counter as the store does, unread.
            EXPECT_EQ(count_of(widget(counter)), c.c);
            EXPECT_FALSE(locked(counter));
            EXPECT_EQ(storedCount(counter), c.c);
            EXPECT_EQ(storedCount(a), c.a);
            EXPECT_EQ(storedCount(made) == 3, c.end != End::kRolledBack);
            EXPECT_EQ(auditText(), c.end != End::kRolledBack ? "owed\n" : "<none>");
            if (!file) continue;
            // What a new process finds.
            ASSERT_EQ(platform::control::reopen_store(), 0);
            define_widget();
            EXPECT_EQ(storedCount(counter), c.c);
            EXPECT_EQ(storedCount(a), c.a);
        }
    }
}

// The child: one draw of the widget, outside any markpoint, as another process draws while
// the parent waits; the number it drew goes to "<store>.drawn". Exit 3: refused.
TEST(DrawsApartChild, Draw) {
    const char* path = child_arg("WF_DRAW_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::stoul(child_arg("WF_DRAW_WIDGET"))));
    if (w == nullptr || !w->lock().ok()) _exit(3);
    const int next = count_of(w) + 1;
    if (!w->count.assign(next).ok() || !w->save().ok() || !w->unlock().ok()) _exit(4);
    std::ofstream(std::string(path) + ".drawn") << next;
    _exit(0);
}

// Another process draws while the action waits: it finds the action's number committed
// and the counter free, and draws the next. The action's work is taken up again as if
// nothing happened, and a draw of its own after the wait goes on from the other's number;
// whatever becomes of the action, the other's draw stands.
TEST_F(DrawsApartTest, AnotherProcessDrawsOnDuringTheWait) {
    open_file(store);
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the action kept" : "the action rolled back");
        const tag_t a = saved_widget("a", 1);
        const tag_t counter = saved_widget("c", 1);
        const int action = frame();
        set_count(a, 5);
        EXPECT_EQ(draw(counter), 2);
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ChildProcess other("DrawsApartChild.Draw",
                               {{"WF_DRAW_STORE", store}, {"WF_DRAW_WIDGET", std::to_string(counter)}});
            ASSERT_EQ(other.finish(), 0);
            int drawn = 0;
            std::ifstream(store + ".drawn") >> drawn;
            EXPECT_EQ(drawn, 3);
            EXPECT_EQ(outside.resume(), 0);
        }
        EXPECT_EQ(draw(counter), 4);
        if (kept) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
        EXPECT_TRUE(platform::control::error_codes().empty());
        EXPECT_EQ(committedCount(counter), kept ? "4" : "3");
        EXPECT_EQ(committedCount(a), kept ? "5" : "1");
        EXPECT_EQ(storedCount(counter), kept ? 4 : 3);
        EXPECT_FALSE(locked(counter));
    }
}

}  // namespace
