// The work taken up after a wait for the world outside is checked image by image: the rows
// at the wait and those at each savepoint, which a step rolled back after the wait makes
// the store's again. What another process committed meanwhile under any of them (an object
// deleted that one of them refers to, a key that one of them holds) fails the take-up, and
// nothing of the action is kept; what none of them builds on is no reason to fail. After
// the take-up the session reads what others saved meanwhile, and the frames' work is whole,
// also on a store that lives in memory.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/errors.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "store_fixture.h"

namespace {

namespace codes = platform::codes;


// Locks the widget (unless held already), lets `alter` change it and saves it.
void change(tag_t t, const std::function<bool(Widget&)>& alter) {
    Widget* w = widget(t);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isLocked() || w->lock().ok());
    ASSERT_TRUE(alter(*w));
    ASSERT_TRUE(w->save().ok());
}

void setCount(tag_t t, int count) {
    change(t, [count](Widget& w) { return w.count.assign(count).ok(); });
}

// A new widget, saved and left locked.
tag_t made(const char* name, int count) {
    auto* w = new Widget;
    EXPECT_TRUE(w->create().ok());
    CXPOM::registerObject(w);
    EXPECT_TRUE(w->name.assign(name).ok());
    EXPECT_TRUE(w->count.assign(count).ok());
    EXPECT_TRUE(w->save().ok());
    return w->tag();
}

// A unique index of the widget over the attributes named.
void uniqueIndex(const char* name, const std::vector<const char*>& attrs) {
    int widgetClass = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetClass), 0);
    std::vector<int> ids;
    for (const char* attr : attrs) {
        int id = 0;
        ASSERT_EQ(POM_attr_id_of_attr(attr, "Widget", &id), 0);
        ids.push_back(id);
    }
    ASSERT_EQ(POM_define_index(name, widgetClass, static_cast<int>(ids.size()), ids.data(), true), 0);
}

// Another process on the store carries out one order, in a transaction of its own, and
// exits 0 once it is committed: "delete <tag>" (the widget locked, tested and destroyed, as
// a deletion does), "count <tag> <n>" (the widget locked, set and saved), "make <name> <n>"
// (a new widget saved).
TEST(WaitImagesOtherProcess, Run) {
    const char* path = child_arg("WF_IMAGES_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (platform::control::open_store(path) != 0) _exit(2);
    define_widget();
    std::istringstream order(child_arg("WF_IMAGES_ORDER"));
    std::string verb;
    order >> verb;
    int mark = 0;
    if (POM_place_frame_markpoint(&mark) != 0) _exit(3);
    bool done = false;
    if (verb == "make") {
        std::string name;
        int count = 0;
        order >> name >> count;
        auto* w = new Widget;
        done = w->create().ok();
        CXPOM::registerObject(w);
        done = done && w->name.assign(name.c_str()).ok() && w->count.assign(count).ok() && w->save().ok();
    } else {
        tag_t t = 0;
        int count = 0;
        order >> t >> count;
        Widget* w = widget(t);
        done = w != nullptr && w->lock().ok() &&
               (verb == "delete" ? w->okToDelete().ok() && w->destroy().ok()
                                 : w->count.assign(count).ok() && w->save().ok());
    }
    _exit(done && POM_forget_markpoint(mark) == 0 ? 0 : 4);
}

class OutsideWaitImagesTest : public FileStoreTest {
protected:
    // Waits while another process carries out the order (none when empty); the take-up's
    // answer.
    int waitWhileAnotherProcess(const std::string& order) {
        platform::store::OutsideWait outside;
        EXPECT_EQ(outside.code(), 0);
        if (!order.empty()) {
            ChildProcess other("WaitImagesOtherProcess.Run", {{"WF_IMAGES_STORE", store}, {"WF_IMAGES_ORDER", order}});
            EXPECT_EQ(other.finish(), 0) << "the other process failed: " << order;
        }
        return outside.resume();
    }

    // One value of what another connection reads committed now.
    std::string committed(const std::string& sql) {
        RawConnection raw(store);
        return raw.text(sql.c_str());
    }
    bool committedObject(tag_t t) {
        return committed("SELECT count(*) FROM object WHERE state = 0 AND tag = " + std::to_string(t)) == "1";
    }
    // References of stored objects to objects not stored.
    std::string dangling() {
        return committed("SELECT count(*) FROM value v JOIN object o ON o.tag = v.tag AND o.state = 0 WHERE "
                         "v.attr_id <> 0 AND v.tval IS NOT NULL AND v.tval <> 0 AND NOT EXISTS (SELECT 1 FROM object "
                         "r WHERE r.tag = v.tval AND r.state = 0)");
    }
    std::string namedCommitted(const char* name) {
        return committed(std::string("SELECT count(*) FROM value v JOIN attr a ON a.id = v.attr_id JOIN object o ON "
                                     "o.tag = v.tag AND o.state = 0 WHERE a.name = 'name' AND v.sval = '") +
                         name + "'");
    }
};

// Widgets a (count 1) and y as committed, with a unique index on the name. The frame and
// a step inside it work before the wait; another process commits during it; after it the
// step, where still open, is rolled back and the frame kept. Where another process took
// what an image builds on, the take-up fails and the frame can only be rolled back; a key
// that only the frame's own objects hold, in one image or another, is taken by nobody.
TEST_F(OutsideWaitImagesTest, TheTakeUpChecksTheRowsOfEverySavepointAndOfObjectsGivenBack) {
    ASSERT_NO_FATAL_FAILURE(uniqueIndex("widget_name", {"name"}));
    struct Ids {
        tag_t a, y;
        std::string n;  // names of the case's own: the names are a key
    };
    struct Case {
        const char* name;
        // In the frame, before the wait: the step left open, or 0.
        std::function<int(const Ids&)> before;
        std::function<std::string(const Ids&)> other;
        int code;
        std::function<void(const Ids&)> after;
    };
    const Case cases[] = {
        {"a reference that only the frame's rows hold, to an object deleted meanwhile",
         [](const Ids& t) {
             change(t.a, [&](Widget& w) { return w.parts.append(t.y).ok(); });
             const int step = frame();
             change(t.a, [&](Widget& w) { return w.parts.remove(t.y).ok(); });
             return step;
         },
         [](const Ids& t) { return "delete " + std::to_string(t.y); }, codes::kChangedDuringWait,
         [&](const Ids& t) {
             EXPECT_FALSE(committedObject(t.y));
             EXPECT_EQ(dangling(), "0");
         }},
        {"a key that only the frame's rows hold, taken meanwhile",
         [](const Ids& t) {
             const tag_t k = made(("K" + t.n).c_str(), 0);
             const int step = frame();
             change(k, [&](Widget& w) { return w.name.assign(("L" + t.n).c_str()).ok(); });
             return step;
         },
         [](const Ids& t) { return "make K" + t.n + " 0"; }, codes::kUniqueValueTaken,
         [&](const Ids& t) {
             EXPECT_EQ(namedCommitted(("K" + t.n).c_str()), "1");
             EXPECT_EQ(namedCommitted(("L" + t.n).c_str()), "0");
         }},
        {"a reference to an object written and given back, deleted meanwhile",
         [](const Ids& t) {
             const int step = frame();
             setCount(t.y, 7);
             rollBack(step);
             change(t.a, [&](Widget& w) { return w.parts.append(t.y).ok(); });
             return 0;
         },
         [](const Ids& t) { return "delete " + std::to_string(t.y); }, codes::kChangedDuringWait,
         [&](const Ids& t) {
             EXPECT_FALSE(committedObject(t.y));
             EXPECT_EQ(dangling(), "0");
         }},
        {"an object written and given back, changed meanwhile",
         [](const Ids& t) {
             const int step = frame();
             setCount(t.y, 7);
             rollBack(step);
             setCount(t.a, 5);
             return 0;
         },
         [](const Ids& t) { return "count " + std::to_string(t.y) + " 99"; }, 0,
         [&](const Ids& t) {
             EXPECT_EQ(committedCount(t.y), "99");
             EXPECT_EQ(committedCount(t.a), "5");
         }},
        {"a name handed from one of the frame's objects to another inside the step",
         [](const Ids& t) {
             change(t.a, [&](Widget& w) { return w.name.assign(("H" + t.n).c_str()).ok(); });
             const int step = frame();
             change(t.a, [&](Widget& w) { return w.name.assign(("I" + t.n).c_str()).ok(); });
             change(t.y, [&](Widget& w) { return w.name.assign(("H" + t.n).c_str()).ok(); });
             return step;
         },
         [](const Ids&) { return std::string(); }, 0,
         [&](const Ids& t) {
             EXPECT_EQ(committedCount(t.a), "1");
             EXPECT_EQ(namedCommitted(("H" + t.n).c_str()), "1");
             EXPECT_EQ(namedCommitted(("I" + t.n).c_str()), "0");
             EXPECT_EQ(namedCommitted(("y" + t.n).c_str()), "1");
         }},
        {"an empty name beside another object's empty name",
         [](const Ids&) {
             (void)made("", 3);
             return 0;
         },
         [](const Ids&) { return std::string(); }, 0,
         [&](const Ids&) { EXPECT_EQ(namedCommitted(""), "2"); }},
    };
    // Another object without a name stands before the action.
    (void)saved_widget("", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(&c - cases);
        const Ids t{saved_widget(("a" + n).c_str(), 1), saved_widget(("y" + n).c_str(), 0), n};
        platform::control::reset_errors();
        const int action = frame();
        int step = 0;
        ASSERT_NO_FATAL_FAILURE(step = c.before(t));
        EXPECT_EQ(waitWhileAnotherProcess(c.other(t)), c.code);
        if (step != 0) rollBack(step);
        EXPECT_EQ(POM_forget_markpoint(action), c.code);
        const std::vector<int> stack = platform::control::error_codes();
        if (c.code == 0) {
            EXPECT_TRUE(stack.empty());
        } else {
            EXPECT_FALSE(stack.empty());
            EXPECT_TRUE(std::all_of(stack.begin(), stack.end(), [&](int code) { return code == c.code; }));
            EXPECT_EQ(committedCount(t.a), "1");
            EXPECT_FALSE(locked(t.a));
        }
        c.after(t);
    }
}

// A unique index of two attributes: only an object that holds both values holds the key,
// at a save and at the take-up after a wait alike.
TEST_F(OutsideWaitImagesTest, AKeyOfTwoValuesIsTakenOnlyByAnObjectHoldingBoth) {
    ASSERT_NO_FATAL_FAILURE(uniqueIndex("widget_name_count", {"name", "count"}));
    (void)saved_widget("k", 1);
    const struct {
        const char* name;
        int count;
        int code;
    } saves[] = {{"the first value shared", 2, 0}, {"both values shared", 1, codes::kUniqueValueTaken}};
    for (const auto& c : saves) {
        SCOPED_TRACE(std::string("at the save: ") + c.name);
        platform::control::reset_errors();
        auto* w = new Widget;
        ASSERT_TRUE(w->create().ok());
        CXPOM::registerObject(w);
        ASSERT_TRUE(w->name.assign("k").ok());
        ASSERT_TRUE(w->count.assign(c.count).ok());
        EXPECT_EQ(w->save().ok(), c.code == 0);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
    }
    // The frame makes (key, 2) and waits; the other process makes (key, count).
    const struct {
        const char* name;
        const char* key;
        int count;
        int code;
    } waits[] = {{"the first value shared", "t", 3, 0}, {"both values shared", "u", 2, codes::kUniqueValueTaken}};
    for (const auto& c : waits) {
        SCOPED_TRACE(std::string("at the take-up: ") + c.name);
        platform::control::reset_errors();
        const int action = frame();
        (void)made(c.key, 2);
        EXPECT_EQ(waitWhileAnotherProcess(std::string("make ") + c.key + " " + std::to_string(c.count)), c.code);
        if (c.code == 0) {
            EXPECT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
    }
    EXPECT_EQ(namedCommitted("t"), "2");
    EXPECT_EQ(namedCommitted("u"), "1");
}

// Another process saves an object this session has loaded while the frames wait: after
// the take-up the session reads it as saved, and the frames' own work is there.
TEST_F(OutsideWaitImagesTest, AnObjectSavedMeanwhileReadsAsSavedAfterTheTakeUp) {
    const tag_t a = saved_widget("a", 1);
    const tag_t b = saved_widget("b", 10);
    ASSERT_EQ(count_of(widget(b)), 10);
    const int action = frame();
    setCount(a, 5);
    ASSERT_EQ(waitWhileAnotherProcess("count " + std::to_string(b) + " 99"), 0);
    EXPECT_EQ(count_of(widget(b)), 99);
    EXPECT_EQ(count_of(widget(a)), 5);
    ASSERT_EQ(POM_forget_markpoint(action), 0);
    EXPECT_EQ(committedCount(a), "5");
    EXPECT_EQ(committedCount(b), "99");
}

// A password stored inside the frames is no object's row: the wait keeps the write lock
// for it, and it stays with the frame kept and goes with the step rolled back.
TEST_F(OutsideWaitImagesTest, APasswordStoredInTheFramesIsKeptAcrossAWaitOrGoesWithItsStep) {
    for (const bool stepRolledBack : {false, true}) {
        SCOPED_TRACE(stepRolledBack ? "the step rolled back" : "the step kept");
        platform::control::set_password("ann", "old");
        const int action = frame();
        const int step = frame();
        platform::control::set_password("ann", "new");
        ASSERT_EQ(waitWhileAnotherProcess(""), 0);
        if (stepRolledBack) {
            rollBack(step);
        } else {
            ASSERT_EQ(POM_forget_markpoint(step), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(action), 0);
        ASSERT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        bool good = false;
        ASSERT_EQ(POM_check_password("ann", "new", &good), 0);
        EXPECT_EQ(good, !stepRolledBack);
        ASSERT_EQ(POM_check_password("ann", "old", &good), 0);
        EXPECT_EQ(good, stepRolledBack);
    }
}

// A store in memory has no second connection to read what is committed: the frames' work
// before an inner mark is carried over all the same, whatever becomes of the mark's.
class InMemoryWaitImagesTest : public StoreTest {
protected:
    // The count as the store holds it.
    static std::string storedCount(tag_t t) {
        platform::store::Stmt q(platform::store::connection(),
                                "SELECT v.ival FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'count' "
                                "AND v.tag = ?");
        q.bind(1, static_cast<std::int64_t>(t));
        return q.step() == SQLITE_ROW ? q.text(0) : "(none)";
    }
};

TEST_F(InMemoryWaitImagesTest, TheFramesWorkIsKeptAcrossAWait) {
    for (const bool stepRolledBack : {false, true}) {
        SCOPED_TRACE(stepRolledBack ? "the step rolled back" : "the step kept");
        const tag_t a = saved_widget("a", 1);
        const tag_t b = saved_widget("b", 10);
        const int action = frame();
        setCount(b, 20);
        const int step = frame();
        setCount(a, 5);
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ASSERT_EQ(outside.resume(), 0);
        }
        if (stepRolledBack) {
            rollBack(step);
        } else {
            ASSERT_EQ(POM_forget_markpoint(step), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(action), 0);
        EXPECT_EQ(storedCount(b), "20");
        EXPECT_EQ(storedCount(a), stepRolledBack ? "1" : "5");
    }
}

}  // namespace
