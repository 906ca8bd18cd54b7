// Images and drawings of part datasets: "EPM-generate-image", "EPM-generate-nqcgm-drawing"
// and "EPM-delete-nqcgm-markup".

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "platform/control/conversions.h"
#include "platform/control/faults.h"
#include "platform/control/queries.h"
#include "platform/control/types.h"
#include "platform/libdatasets/ae.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990136;
using Labels = std::vector<std::string>;

class DrawingTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* type : {"NQPART", "NQMASTER"}) {
            types_[type] = control::define_dataset_type(type, {{"NQPART", "BINARY"}}, "", {});
            ASSERT_NE(types_[type], tag_t{0});
            // Dataset types are business types of the class "Dataset" as well.
            (void)control::create_type(type, "Dataset", nullptr);
        }
        ASSERT_EQ(control::create_relation_type("Holds", &holds_), 0);
        // The suite's own relation types.
        ASSERT_EQ(GRM_find_relation_type("ZELK_Drawing", &drawing_), 0);
        ASSERT_EQ(GRM_find_relation_type("DMI_markup", &markup_), 0);
        ASSERT_NE(drawing_, tag_t{0});
        ASSERT_NE(markup_, tag_t{0});
        item_ = stored_item("I", {"A", "B"});
        label("A", item_.revisions[0]);
        label("B", item_.revisions[1]);
    }

    tag_t label(const char* name, tag_t tag) {
        labels_[tag] = name;
        return tag;
    }
    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }

    // A part dataset of the type named `name`, with its part file unless told otherwise,
    // held by the revision under "Holds".
    tag_t part(const char* label_, const char* name, const char* type, tag_t revision, bool withFile = true) {
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(types_[type], name, "", label_, nullptr, &made), 0);
        if (withFile) {
            const tag_t file = stored_instance("ZelkFile", {{"file_name", name}, {"original_file_name", name}});
            EXPECT_EQ(AE_add_dataset_named_ref(made, "NQPART", 4, file), 0);
        }
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        if (revision != 0) relate(revision, made, holds_);
        return label(label_, made);
    }
    // A drawing of the dataset, named `name`, with markups of the labels given.
    tag_t drawingOf(tag_t dataset, const char* label_, const char* name, const std::vector<const char*>& markups) {
        const tag_t made = label(label_, dataset_named(name));
        relate(dataset, made, drawing_);
        for (const char* m : markups) relate(made, label(m, dataset_named(m)), markup_);
        return made;
    }
    static tag_t dataset_named(const char* name) { return stored_instance("Dataset", {{"object_name", name}}); }

    void start(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        job_ = createProcess(proc, "process", attachments);
        ASSERT_NE(job_, tag_t{0});
        work_ = tasksOf(job_).at("work");
        control::reset_errors();
    }

    HandlerRun run(const char* handler, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler(handler, action_message(work_, EPM_complete_action, arguments.get()));
    }

    Labels labelled(const std::vector<tag_t>& tags) {
        Labels out;
        for (const tag_t tag : tags) out.push_back(labels_[tag]);
        return out;
    }
    Labels conversions() {
        Labels out;
        for (const auto& c : control::drawing_conversions())
            out.push_back(labels_[c.revision] + ":" + c.relation + ":" + c.dataset_name + ":" + c.dataset_type);
        return out;
    }
    Labels targets() {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(EPM__ask_target_objects(job_, &n, &tags), 0);
        const std::vector<tag_t> list(tags, tags + n);
        SM_free(tags);
        return labelled(list);
    }
    static bool exists(tag_t tag) { return AOM_load(tag) == 0; }
    static bool bypass() {
        bool on = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    }

    std::map<std::string, tag_t> types_;
    tag_t holds_ = 0;
    tag_t drawing_ = 0;
    tag_t markup_ = 0;
    StoredItem item_;
    tag_t job_ = 0;
    tag_t work_ = 0;
    std::map<tag_t, std::string> labels_;
};

TEST_F(DrawingTest, ImagesOfThePartDatasets) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        bool withPart;
        int answer;  // of the image service
        int result;
        bool stored;
    };
    const Case cases[] = {
        {"made", {"-anything"}, true, 0, 0, false},
        {"a failure passed over", {"continue"}, true, kInjected, 0, false},
        {"only the bare word passes over", {"-continue"}, true, kInjected, kInjected, true},
        {"no argument", {}, true, 0, EPM_unknown_data_token, true},
        {"no part file among the targets", {"continue"}, false, 0, EPM_unknown_data_token, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t p = part("P", "P", "NQPART", 0, c.withPart);
        start({stored_item("J", {"X"}).revisions[0], p});
        control::set_image_answer(c.answer);
        const auto before = control::image_requests().size();
        const HandlerRun run = this->run("EPM-generate-image", c.arguments);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(!run.stack.empty() && run.stack.back().first == c.result, c.stored);
        const auto requests = control::image_requests();
        if (c.result == EPM_unknown_data_token) {
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(labelled(requests.back()), Labels{"P"});
        }
    }
}

TEST_F(DrawingTest, DrawingsForTheListedTypesUnderEveryRevision) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        std::vector<int> answers;
        int result;
        Labels converted;
        int severity = 0;
    };
    const Case cases[] = {
        {"parts by default; a dataset of two revisions twice", {}, {}, 0, {"A:Holds:P:NQPART", "B:Holds:P:NQPART"}},
        {"an unknown type dropped", {"-type=NQPART,BOGUS"}, {}, 0, {"A:Holds:P:NQPART", "B:Holds:P:NQPART"}},
        {"masters", {"-type=NQMASTER"}, {}, 0, {"A:Holds:M:NQMASTER"}},
        {"unknown types alone convert nothing", {"-type=BOGUS"}, {}, 0, {}},
        {"the last answering 5", {}, {0, 5}, 0, {"A:Holds:P:NQPART", "B:Holds:P:NQPART"}},
        {"a failed conversion", {}, {kInjected}, kInjected, {"A:Holds:P:NQPART"}, 3},
        {"another name", {"-kind=NQPART"}, {}, EPM_unknown_data_token, {}, 4},
        {"two arguments", {"-type=NQPART", "-type=NQMASTER"}, {}, EPM_too_many_rule_arguments, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t p = part("P", "P", "NQPART", item_.revisions[0]);
        relate(item_.revisions[1], p, holds_);
        const tag_t m = part("M", "M", "NQMASTER", item_.revisions[0]);
        start({p, m});
        control::set_drawing_answers(c.answers);
        const auto before = control::drawing_conversions().size();
        const HandlerRun run = this->run("EPM-generate-nqcgm-drawing", c.arguments);
        EXPECT_EQ(run.result, c.result);
        if (c.severity != 0) {
            ASSERT_FALSE(run.stack.empty());
            EXPECT_EQ(run.stack.back(), std::make_pair(c.result, c.severity));
        }
        Labels now = conversions();
        now.erase(now.begin(), now.begin() + static_cast<long>(before));
        EXPECT_EQ(now, c.converted);
    }
}

// Revision A's part P has the drawing "dwg" (markup m0). Revision B's twin P has "dwg"
// (m1, m2) and "other" (m3); B's part Q, named otherwise, has "dwg" (m4). The masters M
// (under A) and N (under B) differ in name and have "dwg" with m5 and m6.
class MarkupTest : public DrawingTest {
protected:
    void build() {
        labels_.clear();
        item_ = stored_item("I", {"A", "B"});
        label("A", item_.revisions[0]);
        label("B", item_.revisions[1]);
        p_ = part("P", "P", "NQPART", item_.revisions[0]);
        drawingOf(p_, "dwgA", "dwg", {"m0"});
        const tag_t twin = part("P2", "P", "NQPART", item_.revisions[1]);
        drawingOf(twin, "dwgB", "dwg", {"m1", "m2"});
        drawingOf(twin, "otherB", "other", {"m3"});
        drawingOf(part("Q", "Q", "NQPART", item_.revisions[1]), "dwgQ", "dwg", {"m4"});
        m_ = part("M", "M", "NQMASTER", item_.revisions[0]);
        drawingOf(m_, "dwgM", "dwg", {"m5"});
        drawingOf(part("N", "N", "NQMASTER", item_.revisions[1]), "dwgN", "dwg", {"m6"});
    }
    Labels remaining() {
        Labels out;
        for (const auto& [tag, name] : labels_)
            if (name[0] == 'm' && exists(tag)) out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    }
    tag_t p_ = 0;
    tag_t m_ = 0;
};

TEST_F(MarkupTest, StaleMarkupsOfTwinsGoAndTheDrawingsBecomeTargets) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        Labels targets;
        Labels remaining;
    } cases[] = {
        {"parts: same type and name", {}, {"P", "M", "dwgA"}, {"m0", "m3", "m4", "m5", "m6"}},
        {"masters: same type, any name", {"-type=NQMASTER"}, {"P", "M", "dwgM"}, {"m0", "m1", "m2", "m3", "m4", "m5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        build();
        start({p_, m_});
        const HandlerRun run = this->run("EPM-delete-nqcgm-markup", c.arguments);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.stack, Stack{});
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(remaining(), c.remaining);
        EXPECT_FALSE(bypass());
    }
}

// A drawing the process holds already (as a dataset under two revisions gives it twice)
// stays a target once, and is no failure.
TEST_F(MarkupTest, ADrawingTheProcessHoldsAlreadyIsNoFailure) {
    build();
    tag_t drawing = 0;
    for (const auto& [tag, name] : labels_)
        if (name == "dwgA") drawing = tag;
    start({p_, drawing});
    const HandlerRun run = this->run("EPM-delete-nqcgm-markup", {});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.stack, Stack{});
    EXPECT_EQ(targets(), (Labels{"P", "dwgA"}));
}

// The bypass is switched on only when the caller did not hold it, and given back by the
// handler only then, also when a deletion fails.
TEST_F(MarkupTest, TheCallersBypassStaysAsItWas) {
    for (const bool held : {true, false}) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "held " << held << ", failing " << failing);
            build();
            start({p_});
            ASSERT_EQ(ITK_set_bypass(held ? 1 : 0), 0);
            if (failing) control::fail_next_calls("destroy", 1, kInjected);
            const HandlerRun run = this->run("EPM-delete-nqcgm-markup", {});
            control::clear_faults();
            EXPECT_EQ(run.result, failing ? kInjected : 0);
            EXPECT_EQ(bypass(), held);
            ASSERT_EQ(ITK_set_bypass(0), 0);
        }
    }
}

}  // namespace
