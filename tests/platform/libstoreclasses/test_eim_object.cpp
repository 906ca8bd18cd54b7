// The name of an in-memory object: the reader reaches a subclass's own, and the setter
// can be made to fail.

#include "platform/libstoreclasses/eim_object.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

// Keeps its name elsewhere, as the engine's persistent classes keep theirs in a stored
// attribute.
class KeptElsewhere : public EIMObject {
public:
    using EIMObject::name;
    const char* name() const override {
        kept = std::string("kept:") + EIMObject::name();
        return kept.c_str();
    }
    mutable std::string kept;
};

class EimObject : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
    void TearDown() override { platform::control::reset_world(); }
};

TEST_F(EimObject, ReaderReachesTheSubclass) {
    KeptElsewhere object;
    EIMObject& root = object;
    ASSERT_TRUE(root.name("bolt").ok());
    EXPECT_STREQ(root.name(), "kept:bolt");
}

// A refused rename stores the switch's code and leaves the name as it was, also for a
// subclass that builds on the root's setter.
TEST_F(EimObject, NameSwitchRefusesTheRenameOnce) {
    EIMObject plain;
    KeptElsewhere kept;
    for (EIMObject* object : {&plain, static_cast<EIMObject*>(&kept)}) {
        ASSERT_TRUE(object->name("before").ok());
        const std::string before = object->name();
        ERROR_store_clear();
        platform::control::fail_next_calls("name", 1, 4711);
        EXPECT_FALSE(object->name("after").ok());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), 4711);
        EXPECT_EQ(object->name(), before);
        EXPECT_TRUE(object->name("after").ok());
        EXPECT_NE(object->name(), before);
    }
}

}  // namespace
