#pragma once
// Shared by the release-status tests: a world with the release-status class, status types
// and the workspace classes; statuses made by the class, saved ones read back as a new
// session would, and stored items to serve as end items.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/releasestatus.h"
#include "epm/include/releasestatus_itk.h"
#include "epm/include/tasktype.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "reader_session.h"
#include "stored_objects.h"

namespace epm_test {

inline date_s day(const char* text) { return Date::stringAsDate(text).value(); }

// Declares the status class and readies the classes a status works with.
inline void set_up_release_status_classes() {
    defineReleaseStatus();
    platform::workspace::initialize_classes();
    ASSERT_EQ(ReleaseStatus::initializeClass(), 0);
    ASSERT_EQ(TaskType::initializeClass(), 0);
}

// A new status made by the class, not saved.
inline ReleaseStatus* new_status(const char* name = "Released") {
    ReleaseStatus* status = nullptr;
    EXPECT_TRUE(ReleaseStatus::createInstance(name, &status).ok()) << name;
    return status;
}

// A status made, saved and unlocked.
inline ReleaseStatus* saved_status(const char* name = "Released") {
    ReleaseStatus* status = new_status(name);
    if (status == nullptr) return nullptr;
    EXPECT_TRUE(status->save().ok());
    EXPECT_TRUE(status->unlock().ok());
    return status;
}

// The status of a tag, loaded when needed.
inline ReleaseStatus* status_of(tag_t tag) {
    POMObject* object = nullptr;
    EXPECT_TRUE(Tag(tag).object(ReleaseStatus::kClassName, &object).ok()) << tag;
    return dynamic_cast<ReleaseStatus*>(object);
}

// A status read back from the store: what the status holds in memory goes first.
inline ReleaseStatus* reloaded(ReleaseStatus* status) {
    const tag_t tag = status->tag();
    EXPECT_TRUE(status->unload().ok());
    return status_of(tag);
}

inline bool stored(tag_t tag) {
    bool found = false;
    EXPECT_EQ(POM_instance_exists(tag, &found), 0);
    return found;
}

// The status's effectivities as it holds them.
inline std::vector<tag_t> effectivities_of(const ReleaseStatus* status) {
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_TRUE(status->askEffectivities(&n, &tags).ok());
    std::vector<tag_t> out(tags, tags + n);
    SM_free(tags);
    return out;
}

// The range text of an effectivity, "<unreadable>" when it cannot be read.
inline std::string range_of(tag_t effectivity) {
    char* text = nullptr;
    if (WSOM_eff_ask_range(effectivity, &text) != 0) return "<unreadable>";
    std::string out = text != nullptr ? text : "";
    SM_free(text);
    return out;
}

// The names of the release statuses of a process (of its root task), in order.
inline std::vector<std::string> release_status_names(tag_t job) {
    int n = 0;
    tag_t* statuses = nullptr;
    EXPECT_EQ(CR_ask_release_statuses(job, &n, &statuses), 0);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        char name[33] = "";
        EXPECT_EQ(CR_ask_release_status_type(statuses[i], name), 0);
        out.emplace_back(name);
    }
    SM_free(statuses);
    return out;
}

// A saved item, to serve as an end item.
inline tag_t stored_item(const char* id) { return stored_instance("Item", {{"object_name", id}, {"item_id", id}}); }

class ReleaseStatusTest : public testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        platform::control::reset_errors();
    }
    void TearDown() override { platform::control::clear_faults(); }

    static std::vector<int> codes() { return platform::control::error_codes(); }
};

}  // namespace epm_test
