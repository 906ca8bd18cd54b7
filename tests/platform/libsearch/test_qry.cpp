#include "platform/libsearch/qry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

namespace control = platform::control;

// Three saved objects and a query over them: it selects the objects whose name the entry
// "Name" gives, and only when it is asked with the entries that carry a value.
class QueryTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        for (const char* name : {"a", "b", "c"}) objects_.push_back(make<WorkspaceObject>(name)->tag());
        dataset_ = make<Dataset>("b")->tag();
        query_ = control::define_query(
            "by name", {{"Name", "b"}, {"Owner", ""}}, [this](tag_t object, const control::QueryValues& values) {
                asked_.push_back(values);
                char name[33] = "";
                return values.count("Name") == 1 && WSOM_ask_name(object, name) == 0 && values.at("Name") == name;
            });
    }

    static std::vector<tag_t> taken(int n, tag_t* tags) {
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    }

    std::vector<tag_t> objects_;
    tag_t dataset_ = 0;
    tag_t query_ = 0;
    std::vector<control::QueryValues> asked_;
};

TEST_F(QueryTest, FoundByNameWithItsEntries) {
    tag_t found = 1;
    ASSERT_EQ(QRY_find("by name", &found), 0);
    EXPECT_EQ(found, query_);
    ASSERT_EQ(QRY_find("By name", &found), 0);
    EXPECT_EQ(found, tag_t{0});

    int n = 0;
    char** names = nullptr;
    char** values = nullptr;
    ASSERT_EQ(QRY_find_user_entries(query_, &n, &names, &values), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0], "Name");
    EXPECT_STREQ(values[0], "b");
    EXPECT_STREQ(names[1], "Owner");
    EXPECT_STREQ(values[1], "");
    SM_free(names);
    SM_free(values);
    EXPECT_EQ(QRY_find_user_entries(objects_[0], &n, &names, &values), platform::codes::kNotAQuery);
    EXPECT_EQ(n, 0);
}

// On a list the query keeps the list's order and sees only the list; over the database it
// walks every instance of its class.
TEST_F(QueryTest, ExecutedOnAListOrOverTheDatabase) {
    char name[] = "Name";
    char value[] = "b";
    char* names[] = {name};
    char* values[] = {value};
    const std::vector<tag_t> list = {dataset_, objects_[2], objects_[1], objects_[0]};
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(QRY_execute_on_list(query_, 1, names, values, 4, list.data(), &n, &found), 0);
    EXPECT_EQ(taken(n, found), (std::vector<tag_t>{dataset_, objects_[1]}));
    EXPECT_EQ(asked_.back(), (control::QueryValues{{"Name", "b"}}));

    ASSERT_EQ(QRY_execute_on_list(query_, 1, names, values, 2, list.data() + 1, &n, &found), 0);
    EXPECT_EQ(taken(n, found), std::vector<tag_t>{objects_[1]});

    ASSERT_EQ(QRY_execute(query_, 1, names, values, &n, &found), 0);
    EXPECT_EQ(taken(n, found), (std::vector<tag_t>{objects_[1], dataset_}));
    // Without its entry it selects nothing, and hands out nothing.
    found = &objects_[0];
    ASSERT_EQ(QRY_execute(query_, 0, nullptr, nullptr, &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(QueryTest, FaultSwitchesAndAForgottenQuery) {
    control::fail_next_calls("QRY_find", 1, 4711);
    tag_t found = 1;
    EXPECT_EQ(QRY_find("by name", &found), 4711);
    EXPECT_EQ(found, tag_t{0});
    control::fail_next_calls("QRY_execute", 2, 4712);
    int n = 0;
    tag_t* selected = nullptr;
    EXPECT_EQ(QRY_execute(query_, 0, nullptr, nullptr, &n, &selected), 4712);
    EXPECT_EQ(QRY_execute_on_list(query_, 0, nullptr, nullptr, 1, objects_.data(), &n, &selected), 4712);
    EXPECT_EQ(top_code(), 4712);

    // A new world knows none of the old queries, and the old tag names nothing.
    control::reset_world();
    ASSERT_EQ(QRY_find("by name", &found), 0);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_EQ(QRY_execute(query_, 0, nullptr, nullptr, &n, &selected), platform::codes::kNotAQuery);
}

}  // namespace
