#pragma once
// A review test whose store is written by many runs in a row.

#include <gtest/gtest.h>

#include <cstdlib>

#include "review_fixture.h"

namespace epm_test {

// Reviews run again and again on a file store, each commit synced once (fully synced
// commits are more than these runs need), ad hoc signoffs on.
class SyncedReviewTest : public ReviewTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
    }
    void TearDown() override {
        ReviewTest::TearDown();
        ::unsetenv("WF_STORE_SYNC");
    }
};

}  // namespace epm_test
