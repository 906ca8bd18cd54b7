// "EPM-mark-archive": the datasets of the earlier revisions carrying a status are marked
// for archiving; the last few revisions of each status keep theirs.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "platform/control/faults.h"
#include "platform/control/queries.h"
#include "platform/control/types.h"
#include "platform/control/vault.h"
#include "platform/libdatasets/ae.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "release_status_fixture.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990136;
using Marked = std::vector<std::string>;

class ArchiveMarkingTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        ugmaster_ = control::define_dataset_type("UGMASTER", {{"UGPART", "BINARY"}}, "", {});
        jt_ = control::define_dataset_type("JT", {{"JTPART", "BINARY"}}, "", {});
        ASSERT_NE(ugmaster_, tag_t{0});
        // Dataset types are business types of the class "Dataset" as well.
        for (const char* type : {"UGMASTER", "JT"}) (void)control::create_type(type, "Dataset", nullptr);
        ASSERT_NE(jt_, tag_t{0});
        ASSERT_EQ(control::create_relation_type("Holds", &holds_), 0);
        ASSERT_EQ(control::create_relation_type("Other", &other_), 0);
    }

    // A dataset of the type held by the revision under the relation; with a file unless
    // told otherwise.
    tag_t dataset(const char* label, tag_t type, tag_t revision, tag_t relationType, bool withFile = true) {
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(type, label, "", label, nullptr, &made), 0);
        if (withFile) {
            const tag_t file = stored_instance("ZelkFile", {{"file_name", label}, {"original_file_name", label}});
            EXPECT_EQ(AE_add_dataset_named_ref(made, type == jt_ ? "JTPART" : "UGPART", 4, file), 0);
        }
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(revision, made, relationType, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        labels_[made] = label;
        return made;
    }

    static void release(tag_t revision) {
        change_stored(revision, [&](POMObject& loaded) {
            ReleaseStatus* status = new_status("Released");
            ASSERT_NE(status, nullptr);
            ASSERT_TRUE(status->save().ok());
            ASSERT_TRUE(status->unlock().ok());
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), true).ok());
        });
    }

    // Item I with five revisions, all released but the third. Each holds a part file
    // "d<n>" under "Holds"; the first also a dataset without files ("e1") under "Holds"
    // and a "JT" file "j1" under "Other". Item J has two released revisions with "k1"
    // and "k2".
    void build() {
        item_ = stored_item("I", {"R1", "R2", "R3", "R4", "R5"});
        for (int i = 0; i < 5; ++i) {
            if (i != 2) release(item_.revisions[i]);
            dataset(("d" + std::to_string(i + 1)).c_str(), ugmaster_, item_.revisions[i], holds_);
        }
        dataset("e1", ugmaster_, item_.revisions[0], holds_, false);
        dataset("j1", jt_, item_.revisions[0], other_);
        other_item_ = stored_item("J", {"S1", "S2"});
        for (int i = 0; i < 2; ++i) {
            release(other_item_.revisions[i]);
            dataset(("k" + std::to_string(i + 1)).c_str(), ugmaster_, other_item_.revisions[i], holds_);
        }
    }

    void start(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        work_ = tasksOf(process).at("work");
        control::reset_errors();
    }

    HandlerRun mark(const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler("EPM-mark-archive", action_message(work_, EPM_complete_action, arguments.get()));
    }

    tag_t tag_of(const std::string& label) const {
        for (const auto& [tag, name] : labels_)
            if (name == label) return tag;
        return 0;
    }

    Marked marked() {
        Marked out;
        for (const control::ArchiveMark& m : control::archive_marks()) {
            out.push_back(labels_[m.dataset]);
            EXPECT_EQ(m.comment, "Marked for archive from handler EPM-mark-archive");
        }
        return out;
    }

    tag_t ugmaster_ = 0;
    tag_t jt_ = 0;
    tag_t holds_ = 0;
    tag_t other_ = 0;
    StoredItem item_;
    StoredItem other_item_;
    tag_t work_ = 0;
    std::map<tag_t, std::string> labels_;
};

TEST_F(ArchiveMarkingTest, KeepsTheLastRevisionsOfEachStatus) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        Marked marked;
        bool bothItems = false;
    };
    const Case cases[] = {
        {"keep two of four: the first two marked, no file no mark", {"-status_to_keep=Released::2"}, 0,
         {"d1", "j1", "d2"}},
        {"keep as many as match", {"-status_to_keep=Released::4"}, 0, {}},
        {"keep more than match", {"-Status_to_keep=Released::9"}, 0, {}},
        {"keep none", {"-status_to_keep=Released::0"}, 0, {"d1", "j1", "d2", "d4", "d5"}},
        {"a status nobody carries", {"-status_to_keep=Obsolete::0"}, 0, {}},
        {"an excluded relation", {"-status_to_keep=Released::2", "-exclude_related=Other"}, 0, {"d1", "d2"}},
        {"a relation with a type", {"-status_to_keep=Released::2", "-Exclude_related=Holds::UGMASTER"}, 0, {"j1"}},
        {"a relation with another type", {"-status_to_keep=Released::2", "-exclude_related=Holds::JT"}, 0,
         {"d1", "d2"}},
        {"a dataset type alone", {"-status_to_keep=Released::2", "-exclude_related=::JT"}, 0, {"d1", "d2"}},
        // In a longer list the leading "::" is trimmed and the type taken as a relation.
        {"a dataset type in a list", {"-status_to_keep=Released::2", "-exclude_related=Other,::JT"},
         EPM_relation_type_missing, {}},
        {"the later argument wins", {"-status_to_keep=Released::0", "-status_to_keep=Released::3"}, 0, {"d1", "j1"}},
        {"two items", {"-status_to_keep=Released::1"}, 0, {"d1", "j1", "d2", "d4", "k1"}, true},
        {"no arguments", {}, EPM_too_many_rule_arguments, {}},
        {"no status to keep", {"-exclude_related=Other"}, EPM_too_many_rule_arguments, {}},
        {"an empty value", {"-status_to_keep="}, EPM_unknown_data_token, {}},
        {"another name", {"-status_to_keep=Released::1", "-keep=1"}, EPM_unknown_data_token, {}},
        {"no count", {"-status_to_keep=Released"}, EPM_unknown_data_token, {}},
        {"a negative count", {"-status_to_keep=Released::-1"}, EPM_unknown_data_token, {}},
        {"an unknown relation", {"-status_to_keep=Released::1", "-exclude_related=Nothing"},
         EPM_relation_type_missing, {}},
        {"an unknown dataset type", {"-status_to_keep=Released::1", "-exclude_related=::NOTYPE"},
         EPM_no_such_dataset_type, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        build();
        // The item itself and a dataset among the targets are not looked at.
        std::vector<tag_t> targets = {item_.item, item_.revisions[4]};
        if (c.bothItems) targets.push_back(other_item_.revisions[0]);
        start(targets);
        const auto before = control::archive_marks().size();
        const HandlerRun run = mark(c.arguments);
        EXPECT_EQ(run.result, c.result);
        if (c.result != 0) {
            ASSERT_FALSE(run.stack.empty());
            EXPECT_EQ(run.stack.back(), std::make_pair(c.result, 3));
        } else {
            EXPECT_EQ(run.stack, Stack{});
        }
        Marked now = marked();
        now.erase(now.begin(), now.begin() + static_cast<long>(before));
        EXPECT_EQ(now, c.marked);
    }
}

// A dataset the archive has marked already does not stop the others.
TEST_F(ArchiveMarkingTest, AnAlreadyMarkedDatasetCountsAsDone) {
    build();
    start({item_.revisions[0]});
    control::set_marked_for_archive(tag_of("d1"));
    const HandlerRun run = mark({"-status_to_keep=Released::2"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.stack, Stack{});
    EXPECT_EQ(marked(), (Marked{"d1", "j1", "d2"}));
}

// Marking cannot be rolled back: a dataset whose exclusion cannot be decided is not
// marked, and the failure ends the handler; what was marked before stays marked.
TEST_F(ArchiveMarkingTest, AnUndecidedDatasetIsNotMarked) {
    const struct {
        const char* label;
        int skip;
        Marked marked;
    } cases[] = {
        {"the first type read", 0, {}},
        {"the third type read", 2, {"d1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        build();
        start({item_.revisions[0]});
        const auto before = control::archive_marks().size();
        // The types of d1 and e1 are read under "Holds", that of j1 for the type list.
        control::fail_calls_after("object_type", c.skip, 1, kInjected);
        const HandlerRun run = mark({"-status_to_keep=Released::2", "-exclude_related=Holds::JT"});
        control::clear_faults();
        EXPECT_EQ(run.result, kInjected);
        EXPECT_EQ(run.stack.back(), std::make_pair(kInjected, 3));
        Marked now = marked();
        now.erase(now.begin(), now.begin() + static_cast<long>(before));
        EXPECT_EQ(now, c.marked);
    }
}

}  // namespace
