#include "platform/libbaseclasses/status.h"

#include <gtest/gtest.h>

#include "platform/libbaseclasses/exception.h"

namespace {

// Static initialisers of the engine copy status_t::OK while the library loads, before
// any dynamic initialiser has run. constinit refuses to compile unless the copy is made
// at compile time, so a status_t that ever needed a constructor at run time breaks
// the build here rather than the engine's start-up order.
constinit status_t copied_at_load = status_t::OK;
constinit status_t failed_at_load = status_t::NOT_OK;

TEST(StatusTest, ConstantsKeepTheirValuesAndCompareByValue) {
    EXPECT_EQ(copied_at_load, status_t::OK);
    EXPECT_EQ(failed_at_load, status_t::NOT_OK);
    EXPECT_NE(status_t::OK, status_t::NOT_OK);
    EXPECT_TRUE(status_t::OK.ok());
    EXPECT_FALSE(status_t::NOT_OK.ok());
    EXPECT_EQ(status_t(), status_t::OK);
}

// The engine's catch sites name only Halvet::Error::Exception; a failed reference
// resolve throws IFail and must land in the same guard with its code and text.
TEST(StatusTest, IFailIsCaughtByTheExceptionGuardAndClosedThere) {
    try {
        throw IFail(33001, "no such object", "pom.cpp", 12);
    } catch (Halvet::Error::Exception& e) {
        e.setLocation("guard.cpp", 40, 0);
        e.close(0);
        EXPECT_EQ(e.code(), 33001);
        EXPECT_STREQ(e.text(), "no such object");
        EXPECT_STREQ(e.file(), "guard.cpp");
        EXPECT_EQ(e.line(), 40);
        EXPECT_TRUE(e.closed());
        return;
    }
    FAIL() << "IFail escaped the guard";
}

}  // namespace
