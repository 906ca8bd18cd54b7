// The remembered answer to which objects of a folder exist: a rollback past a change
// leaves no stale answer, and another process's commit is seen by the next transaction.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "../libobjstore/store_fixture.h"
#include "platform/libstoreclasses/existence_memo.h"

namespace {

using platform::store::ExistenceMemo;

class ExistenceMemoTest : public StoreTest {
protected:
    TempDir dir;
    std::string store;
    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        open_file(store);
    }
    std::vector<tag_t> existing(ExistenceMemo& memo, const std::vector<tag_t>& tags) {
        std::vector<tag_t> out;
        EXPECT_EQ(memo.existing(tags, &out), 0);
        return out;
    }
    // Another connection stands for another process.
    void elsewhere(const std::string& sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }
    void delete_elsewhere(tag_t tag) { elsewhere("UPDATE object SET state=2 WHERE tag=" + std::to_string(tag)); }
};

TEST_F(ExistenceMemoTest, ARollbackLeavesNoStaleAnswer) {
    const tag_t a = saved_widget("a");
    const tag_t b = saved_widget("b");
    ExistenceMemo memo;
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    // Asked again with nothing changed, the store is not asked.
    platform::control::count_store_work(true);
    (void)platform::control::store_counts(true);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    EXPECT_EQ(platform::control::store_counts(true).statements, 0);
    // A list that gained a tag has the store asked of that tag alone, and the list as it
    // was is answered from memory again.
    const tag_t none = 999999;
    EXPECT_EQ(existing(memo, {none, a, b}), (std::vector<tag_t>{a, b}));
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    EXPECT_EQ(platform::control::store_counts(true).statements, 1);
    platform::control::count_store_work(false);
    // A deletion, then its rollback.
    int inner = 0;
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_TRUE(widget(b)->lock().ok());
    ASSERT_TRUE(widget(b)->destroy().ok());
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a}));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    // A creation, then its rollback.
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    auto* made = new Widget;
    ASSERT_TRUE(made->create().ok());
    CXPOM::registerObject(made);
    const tag_t c = made->tag();
    ASSERT_TRUE(made->save().ok());
    EXPECT_EQ(existing(memo, {a, b, c}), (std::vector<tag_t>{a, b, c}));
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_EQ(existing(memo, {a, b, c}), (std::vector<tag_t>{a, b}));
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
}

TEST_F(ExistenceMemoTest, ObjectsMadeOrDeletedInTheTransactionAreAskedAgainAlone) {
    const tag_t a = saved_widget("a");
    const tag_t b = saved_widget("b");
    ExistenceMemo memo;
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    platform::control::count_store_work(true);
    (void)platform::control::store_counts(true);
    // An object made elsewhere in the transaction leaves the answers kept.
    auto* made = new Widget;
    ASSERT_TRUE(made->create().ok());
    CXPOM::registerObject(made);
    ASSERT_TRUE(made->save().ok());
    (void)platform::control::store_counts(true);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    EXPECT_EQ(platform::control::store_counts(true).statements, 0);
    // One of the list deleted: that one alone is asked again.
    ASSERT_TRUE(widget(b)->lock().ok());
    ASSERT_TRUE(widget(b)->destroy().ok());
    (void)platform::control::store_counts(true);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a}));
    EXPECT_EQ(platform::control::store_counts(true).statements, 1);
    platform::control::count_store_work(false);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    // The rollback brought b back; the next transaction sees it.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
}

TEST_F(ExistenceMemoTest, AnotherProcessCommitIsSeenByTheNextTransaction) {
    const tag_t a = saved_widget("a");
    const tag_t b = saved_widget("b");
    ExistenceMemo memo;
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a, b}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    delete_elsewhere(b);
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{a}));
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    // Outside a transaction every question goes to the store.
    delete_elsewhere(a);
    EXPECT_EQ(existing(memo, {a, b}), (std::vector<tag_t>{}));
}

// A lookup the store cannot answer is a failure, never an answer that the object is gone.
TEST_F(ExistenceMemoTest, AFailedLookupIsAFailureNotAnAbsence) {
    const tag_t a = saved_widget("a");
    elsewhere("ALTER TABLE object RENAME TO object_away");
    ExistenceMemo memo;
    std::vector<tag_t> out;
    EXPECT_NE(memo.existing({a}, &out), 0);
    bool exists = true;
    EXPECT_NE(POM_instances_exist(1, &a, &exists), 0);
    EXPECT_NE(POM_instance_exists(a, &exists), 0);
    ERROR_store_clear();
    elsewhere("ALTER TABLE object_away RENAME TO object");
    EXPECT_EQ(existing(memo, {a}), (std::vector<tag_t>{a}));
}

}  // namespace
