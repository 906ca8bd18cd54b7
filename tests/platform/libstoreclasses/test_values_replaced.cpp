// What a session keeps of an object follows its values: a member that a class works out
// from the object's stored values is dropped whenever the object layer gives the object
// other values, read again from the store (the check of the loaded copies at a
// transaction's begin, a lock, a refresh) or put back by a rollback, and is worked out
// again from the values the object holds then.

#include <functional>
#include <string>
#include <vector>

#include "../libobjstore/child_process.h"
#include "../libobjstore/store_fixture.h"
#include "platform/control/errors.h"

namespace {

// A widget that keeps twice its count once asked for it, as the engine's classes keep a
// signoff's kind or a task's sub-tasks.
class Tally : public Widget {
public:
    const char* className() const override { return "Tally"; }
    static POMObject* make() { return new Tally; }

    int twice() {
        if (twice_ < 0) twice_ = 2 * count_of(this);
        return twice_;
    }
    // Its own change keeps the member in line itself.
    status_t setCount(int count) {
        twice_ = 2 * count;
        return this->count.assign(count);
    }

protected:
    void valuesReplaced() override { twice_ = -1; }

private:
    int twice_ = -1;
};

void define_tally() {
    define_widget();
    (void)CXPOM::registerConstructor("Tally", &Tally::make);
    if (classDefined("Tally")) return;
    POMClass* c = definePOMClass("Tally", "Widget", 0, "TEST");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(savePOMClass(c).ok());
}

Tally* tally(tag_t t) {
    POMObject* o = nullptr;
    if (!Tag(t).object(&o).ok()) return nullptr;
    return dynamic_cast<Tally*>(o);
}

// The child: gives the tally another count as another process does, and commits.
TEST(ValuesReplacedChild, SetCount) {
    if (!set_count_as_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

class ValuesReplacedTest : public FileStoreTest {
protected:
    void SetUp() override {
        FileStoreTest::SetUp();
        define_tally();
    }

    // A stored tally of count 1, let go, whose twice this session has worked out.
    static tag_t heldTally() {
        auto* made = new Tally;
        EXPECT_TRUE(made->create().ok());
        CXPOM::registerObject(made);
        EXPECT_TRUE(made->count.assign(1).ok());
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        EXPECT_EQ(made->twice(), 2);
        return made->tag();
    }

    void countSetElsewhere(tag_t t, int count) {
        another_process_sets("ValuesReplacedChild.SetCount", store, t, count);
    }
};

// Each way the object layer gives the tally other values: what it worked out before is
// worked out again from the values it holds now.
TEST_F(ValuesReplacedTest, AMemberWorkedOutFromTheValuesFollowsThem) {
    struct Road {
        const char* name;
        bool elsewhere;  // another process commits count 5 first
        std::function<void(Tally&)> take;
        int count;  // what the tally holds after it
    };
    const Road roads[] = {
        {"the check of the loaded copies at a transaction's begin", true,
         [](Tally&) {
             // A writer's mark: its transaction begins with it.
             ASSERT_EQ(POM_forget_markpoint(frame()), 0);
         },
         5},
        {"a lock", true,
         [](Tally& held) {
             ASSERT_TRUE(held.lock().ok());
             ASSERT_TRUE(held.unlock().ok());
         },
         5},
        {"a refresh", true, [](Tally& held) { ASSERT_TRUE(held.refresh(0).ok()); }, 5},
        {"a rollback of a change", false,
         [](Tally& held) {
             const int mark = frame();
             ASSERT_TRUE(held.lock().ok());
             ASSERT_TRUE(held.setCount(7).ok());
             ASSERT_EQ(held.twice(), 14);
             rollBack(mark);
         },
         1},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const tag_t t = heldTally();
        if (road.elsewhere) countSetElsewhere(t, 5);
        Tally* held = tally(t);
        ASSERT_NE(held, nullptr);
        road.take(*held);
        ASSERT_EQ(count_of(held), road.count);
        EXPECT_EQ(held->twice(), 2 * road.count);
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{});
    }
}

}  // namespace
