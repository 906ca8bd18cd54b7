// The remembered answer to which objects of a folder exist: a rollback past a change
// leaves no stale answer, an object made or deleted is asked again alone, another
// process's commit is seen by the next transaction, and a failed lookup is a failure.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "../libobjstore/store_fixture.h"
#include "platform/libstoreclasses/existence_memo.h"

namespace {

using platform::store::ExistenceMemo;
using Tags = std::vector<tag_t>;

class ExistenceMemoTest : public StoreTest {
protected:
    TempDir dir;
    std::string store;
    tag_t a = 0, b = 0;
    ExistenceMemo memo;
    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        open_file(store);
        a = saved_widget("a");
        b = saved_widget("b");
    }
    Tags existing(const Tags& tags) {
        Tags out;
        EXPECT_EQ(memo.existing(tags, &out), 0);
        return out;
    }
    // The statements the store runs to answer.
    std::int64_t statements_asking(const Tags& tags, const Tags& expected) {
        platform::control::count_store_work(true);
        (void)platform::control::store_counts(true);
        EXPECT_EQ(existing(tags), expected);
        const std::int64_t statements = platform::control::store_counts(true).statements;
        platform::control::count_store_work(false);
        return statements;
    }
    // Another connection stands for another process.
    void elsewhere(const std::string& sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }
    void delete_elsewhere(tag_t tag) { elsewhere("UPDATE object SET state=2 WHERE tag=" + std::to_string(tag)); }
    // A widget made and saved in the open transaction.
    tag_t made_here() {
        auto* made = new Widget;
        EXPECT_TRUE(made->create().ok());
        CXPOM::registerObject(made);
        EXPECT_TRUE(made->save().ok());
        return made->tag();
    }
    void destroy_here(tag_t tag) {
        ASSERT_TRUE(widget(tag)->lock().ok());
        ASSERT_TRUE(widget(tag)->destroy().ok());
    }
};

TEST_F(ExistenceMemoTest, ARollbackLeavesNoStaleAnswer) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a, b}));
    // Asked again with nothing changed, the store is not asked.
    EXPECT_EQ(statements_asking({a, b}, {a, b}), 0);
    // A list that gained a tag has the store asked of that tag alone, and the list as it
    // was is answered from memory again.
    const tag_t none = 999999;
    EXPECT_EQ(statements_asking({none, a, b}, {a, b}), 1);
    EXPECT_EQ(statements_asking({a, b}, {a, b}), 0);
    // A deletion, then its rollback.
    int inner = 0;
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    destroy_here(b);
    EXPECT_EQ(existing({a, b}), (Tags{a}));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a, b}));
    // A creation, then its rollback.
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    const tag_t c = made_here();
    EXPECT_EQ(existing({a, b, c}), (Tags{a, b, c}));
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_EQ(existing({a, b, c}), (Tags{a, b}));
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
}

TEST_F(ExistenceMemoTest, ObjectsMadeOrDeletedInTheTransactionAreAskedAgainAlone) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a, b}));
    // An object made elsewhere in the transaction leaves the answers kept.
    (void)made_here();
    EXPECT_EQ(statements_asking({a, b}, {a, b}), 0);
    // One of the list deleted: that one alone is asked again.
    destroy_here(b);
    EXPECT_EQ(statements_asking({a, b}, {a}), 1);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    // The rollback brought b back; the next transaction sees it.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a, b}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
}

TEST_F(ExistenceMemoTest, AnotherProcessCommitIsSeenByTheNextTransaction) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a, b}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    delete_elsewhere(b);
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing({a, b}), (Tags{a}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    // Outside a transaction every question goes to the store.
    delete_elsewhere(a);
    EXPECT_EQ(existing({a, b}), (Tags{}));
}

// A lookup the store cannot answer is a failure, never an answer that the object is gone.
TEST_F(ExistenceMemoTest, AFailedLookupIsAFailureNotAnAbsence) {
    elsewhere("ALTER TABLE object RENAME TO object_away");
    Tags out;
    EXPECT_NE(memo.existing({a}, &out), 0);
    bool exists = true;
    EXPECT_NE(POM_instances_exist(1, &a, &exists), 0);
    EXPECT_NE(POM_instance_exists(a, &exists), 0);
    ERROR_store_clear();
    elsewhere("ALTER TABLE object_away RENAME TO object");
    EXPECT_EQ(existing({a}), (Tags{a}));
}

}  // namespace
