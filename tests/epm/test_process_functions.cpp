// The exported functions that process creation and attachments call: display texts in
// bounded buffers, finding tasks by name and the root task, attachments by type, the due
// date and the complete action; and the schedule accessors and ad-hoc switches of a task.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "error_stack_reads.h"
#include "platform/libzelk/preferences.h"
#include "process_fixture.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;

// A buffer with guard bytes behind the size the functions may write.
struct GuardedBuffer {
    // Room behind the permitted size that takes a short overrun, so a function that writes too far
    // changes a guard byte instead of other memory.
    static constexpr std::size_t kGuard = 16;
    char bytes[EPM_DISPLAY_TEXT_SIZE + kGuard];
    // The fill covers the writable part too, so a function that writes nothing leaves '#'
    // characters there, which no expected text contains.
    GuardedBuffer() { std::memset(bytes, '#', sizeof bytes); }
    bool guardIntact() const {
        for (std::size_t i = EPM_DISPLAY_TEXT_SIZE; i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

// Covers the three text functions together: a code with a text gives that text, a code without one
// gives its key, such as "EPM_action_999", and an over-long text is cut to one byte less than the
// buffer, leaving room for the terminator.
TEST(DisplayTexts, TextOfTheKeyOrTheKeyItselfCutToTheBuffer) {
    control::reset_world();
    const std::string overlong(300, 'x');
    // 254 letters and a two-byte UTF-8 character make 256 bytes. The expected result is the 254
    // letters alone: a character that does not fit whole is dropped, not split.
    const std::string accentAtTheCut = std::string(254, 'a') + "\xc3\xa9";
    control::set_text("EPM_action_110", overlong.c_str());
    control::set_text("EPM_attachment_7", accentAtTheCut.c_str());
    control::set_text("EPM_state_64", overlong.c_str());
    // The two suspended rows combine state bits: with EPM_suspended set, the text is "Suspended"
    // whether the other bit says started or completed.
    const struct {
        const char* label;
        int (*ask)(int, char*);
        int code;
        std::string text;
    } cases[] = {
        {"action", EPM_ask_action_string, EPM_approve_action, "Approve"},
        {"action without text", EPM_ask_action_string, 999, "EPM_action_999"},
        {"over-long action", EPM_ask_action_string, EPM_notify_action, overlong.substr(0, EPM_DISPLAY_TEXT_SIZE - 1)},
        {"attachment", EPM_ask_attachment_string, EPM_target_attachment, "Target"},
        {"attachment without text", EPM_ask_attachment_string, 2, "EPM_attachment_2"},
        {"character at the cut", EPM_ask_attachment_string, EPM_instruction_attachment, std::string(254, 'a')},
        {"state", EPM_ask_state_string, EPM_completed, "Completed"},
        {"started and suspended", EPM_ask_state_string, EPM_started | EPM_suspended, "Suspended"},
        {"completed and suspended", EPM_ask_state_string, EPM_completed | EPM_suspended, "Suspended"},
        {"state without text", EPM_ask_state_string, 3, "EPM_state_3"},
        {"over-long state", EPM_ask_state_string, 64, overlong.substr(0, EPM_DISPLAY_TEXT_SIZE - 1)},
    };
    // In this locale the bytes c3 a9 form one character, which the "character at the cut" row
    // depends on. Without the locale the test stops here.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GuardedBuffer buffer;
        EXPECT_EQ(c.ask(c.code, buffer.bytes), 0);
        EXPECT_EQ(std::string(buffer.bytes), c.text);
        EXPECT_TRUE(buffer.guardIntact());
    }
    // The locale belongs to the whole program, so it is put back for the tests that run later. The
    // loop above uses EXPECT checks, which do not return, so a failing row still reaches this
    // line.
    std::setlocale(LC_CTYPE, "C");
    // Falling back to the key and cutting a text both count as normal results and store no error.
    EXPECT_TRUE(control::error_codes().empty());
}

// Fixture with one running process. SetUp writes the templates, creates the process from them and
// keeps the tag of each task under its name, so the tests can address tasks by the template names
// used here.
class ProcessFunctionsTest : public epm_test::RunningProcessTest {
protected:
    // proc - (review - (select, perform)), (work - deep); the review waits for a reviewer.
    void SetUp() override {
        RunningProcessTest::SetUp();
        // A fatal failure in a called function returns from that function alone, so SetUp has to
        // ask for it and stop before it uses templates that may not exist.
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* review = writeTemplate("review", proc->tag(), "EPMReviewTaskTemplate");
        waitForAReviewer(writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate"));
        if (HasFatalFailure()) return;
        perform_ = writeTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
        EPMTaskTemplate* work = writeTemplate("work", proc->tag());
        writeTemplate("deep", work->tag());
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        // Drops whatever creation stored, so a test that expects an empty error list sees just its
        // own calls.
        control::reset_errors();
    }

    // Loads the task anew on each call, yet a lock or an unsaved value set through one call shows
    // through the next; the due date test relies on this. An unknown name makes at() throw, which
    // fails the test.
    EPMTask* task(const char* name) { return loadTask(tasks_.at(name)); }
    tag_t tagOf(const char* name) const { return tasks_.at(name); }

    // Kept for two uses: its tag is a valid object that is neither a task nor a process, and the
    // quorum test sets a value on it that the "perform" task falls back to.
    EPMTaskTemplate* perform_ = nullptr;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// A review's steps are named after their review; every other task after itself.
TEST_F(ProcessFunctionsTest, ReviewTaskNameOfATask) {
    const struct {
        const char* task;
        const char* level;
    } cases[] = {
        {"perform", "review"}, {"select", "review"}, {"review", "review"}, {"deep", "deep"}, {"proc", "proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        // Filled beforehand so that a call which returns 0 without writing the name is caught.
        char level[EPM_NAME_BUFFER_SIZE] = "as given";
        EXPECT_EQ(EPM_ask_review_task_name(tagOf(c.task), level), 0);
        EXPECT_STREQ(level, c.level);
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ProcessFunctionsTest, TaskByNameChildrenFirstThenDepthFirstThenItself) {
    // "perform-signoffs" and "select-signoff-team" are not the names the templates were given, yet
    // they find the two steps of the review. Searching from "work" for "review" finds nothing,
    // because the search goes down from its start and not to the parent or its other children.
    const struct {
        const char* from;
        const char* name;
        const char* found;  // null: none
    } cases[] = {
        {"proc", "review", "review"},    {"proc", "deep", "deep"},
        {"proc", "proc", "proc"},        {"review", "perform-signoffs", "perform"},
        {"review", "select-signoff-team", "select"}, {"work", "review", nullptr},
        {"proc", "none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.name);
        control::reset_errors();
        control::clear_system_log();
        // A value that is no expected answer, so the failing rows prove that the output is set to
        // the null tag.
        tag_t found = 12345;
        const int result = EPM__ask_task(tagOf(c.from), c.name, &found);
        if (c.found != nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(found, tagOf(c.found));
            EXPECT_TRUE(control::error_codes().empty());
        } else {
            EXPECT_EQ(result, EPM_task_not_found);
            EXPECT_EQ(found, tag_t{0});
            EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_task_not_found});
            EXPECT_NE(control::system_log().find(std::string("failed to find sub-task ") + c.name), std::string::npos);
        }
    }
    tag_t found = 12345;
    // A null name is answered like an unknown one: not found, with the output cleared.
    EXPECT_EQ(EPM__ask_task(tagOf("proc"), nullptr, &found), EPM_task_not_found);
    EXPECT_EQ(found, tag_t{0});
}

TEST_F(ProcessFunctionsTest, ReleaseLevelAndRootTaskFromAProcessOrATask) {
    tag_t level = 0;
    EXPECT_EQ(CR_ask_release_level_task(process_, "review", &level), 0);
    EXPECT_EQ(level, tagOf("review"));
    EXPECT_EQ(CR_ask_release_level_task(process_, "missing", &level), EPM_task_not_found);
    // The variable still held the review's tag from the call before, so a zero here shows that the
    // failing call cleared it.
    EXPECT_EQ(level, tag_t{0});

    // Three kinds of start lead to the same root: the process, a task two levels down, and the
    // root itself.
    for (const tag_t from : {process_, tagOf("deep"), tagOf("proc")}) {
        control::reset_errors();
        tag_t root = 0;
        EXPECT_EQ(EPM_ask_root_task(from, &root), 0);
        EXPECT_EQ(root, tagOf("proc"));
        EXPECT_TRUE(control::error_codes().empty());
    }
    // Finding out that a tag is no task drops what that question stored, and nothing of
    // the caller's.
    control::reset_errors();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 4242);
    tag_t fromProcess = 0;
    EXPECT_EQ(EPM_ask_root_task(process_, &fromProcess), 0);
    EXPECT_EQ(control::error_codes(), std::vector<int>{4242});

    // Neither a task nor a process: the object layer's code, no root.
    tag_t root = 12345;
    EXPECT_NE(EPM_ask_root_task(perform_->tag(), &root), 0);
    EXPECT_EQ(root, tag_t{0});
}

TEST_F(ProcessFunctionsTest, ProcessOfATask) {
    for (const char* name : {"proc", "deep"}) {
        tag_t job = 0;
        EXPECT_EQ(EPM_ask_job(tagOf(name), &job), 0) << name;
        EXPECT_EQ(job, process_) << name;
    }
    // No task: the object layer's code, the output as the caller set it.
    tag_t job = 12345;
    EXPECT_NE(EPM_ask_job(perform_->tag(), &job), 0);
    // This differs from EPM_ask_root_task, which sets its output to the null tag when it fails. A
    // caller of EPM_ask_job has to check the code before using the tag.
    EXPECT_EQ(job, tag_t{12345});
}

TEST_F(ProcessFunctionsTest, AttachmentsOfATypeAndTheClassCheck) {
    const tag_t target = item("TARGET");
    const tag_t reference = item("REFERENCE");
    const tag_t objects[] = {target, reference};
    const int types[] = {EPM_target_attachment, EPM_reference_attachment};
    // Two attachments of different types, so that asking for one type has something to leave out.
    ASSERT_TRUE(task("proc")->attachObjects(2, objects, types).ok());
    int n = -1;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_ask_attachments(tagOf("proc"), EPM_reference_attachment, &n, &found), 0);
    EXPECT_EQ(std::vector<tag_t>(found, found + n), std::vector<tag_t>{reference});
    // The array belongs to the caller, who releases it with SM_free.
    SM_free(found);
    ASSERT_EQ(EPM_ask_attachments(tagOf("proc"), EPM_comment_attachment, &n, &found), 0);
    EXPECT_EQ(n, 0);
    // The pointer still held the address of the freed array, so null shows that the function
    // resets it when there is nothing to return.
    EXPECT_EQ(found, nullptr);

    control::reset_errors();
    // A process is passed where a task is required. The call has to fail with the same code it
    // leaves last on the error stack; EPM_trigger_action below refuses the process too.
    const int code = EPM_ask_attachments(process_, EPM_target_attachment, &n, &found);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, epm_test::last_code());
    EXPECT_EQ(n, 0);
    EXPECT_NE(EPM_trigger_action(process_, EPM_complete_action, ""), 0);
}

// The due date is saved for a caller who does not hold the task, and left to the caller
// who does.
TEST_F(ProcessFunctionsTest, DueDateSavedUnlessTheCallerHoldsTheTask) {
    const date_s due{2030, 0, 31, 9, 0, 0};
    // Reads the attribute through a reader session and not through the loaded task, so it shows
    // what has been saved. An unset date comes back as the null date.
    const auto storedDue = [&](const char* name) {
        return epm_test::as_reader([&] {
            date_s value{};
            bool unset = true;
            EXPECT_EQ(POM_ask_attr_date(tagOf(name), attr_of(EPMTask::kClassName, "due_date"), &value, &unset), 0);
            return unset ? date_s{} : value;
        });
    };
    ASSERT_EQ(EPM_set_task_due_date(tagOf("work"), due), 0);
    EXPECT_EQ(storedDue("work"), due);
    EXPECT_FALSE(lockedByAnyone(tagOf("work")));

    // With the lock held by the caller, the new date is visible on the loaded task but not in the
    // stored value, and the lock stays: saving and unlocking remain the caller's job.
    ASSERT_TRUE(task("deep")->lock(0).ok());
    ASSERT_EQ(EPM_set_task_due_date(tagOf("deep"), due), 0);
    EXPECT_EQ(storedDue("deep"), date_s{});
    EXPECT_TRUE(task("deep")->isLocked());
    date_s read{};
    bool unset = true;
    ASSERT_TRUE(task("deep")->dueDate(&read, &unset).ok());
    EXPECT_FALSE(unset);
    EXPECT_EQ(read, due);
    // The null date takes the due date away.
    ASSERT_TRUE(task("deep")->dueDate(date_s{}).ok());
    ASSERT_TRUE(task("deep")->dueDate(&read, &unset).ok());
    EXPECT_TRUE(unset);
}

// ---- schedule accessors ----

std::vector<std::string> duration_texts(EPMTask* task) {
    int n = -1;
    char** texts = nullptr;
    EXPECT_TRUE(task->duration(&n, &texts).ok());
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(texts[i]);
        SM_free(texts[i]);
    }
    SM_free(texts);
    return out;
}

TEST_F(ProcessFunctionsTest, DurationsInMinutesAndAsFiveTexts) {
    EPMTask* work = task("work");
    ASSERT_TRUE(work->lock(0).ok());
    // The texts are years of 365 days, weeks, days, hours and minutes. 600000 is 525600 + 7 *
    // 10080 + 2 * 1440 + 16 * 60, hence 1, 7, 2, 16, 0. Zero minutes is a real duration with five
    // "0" texts, unlike a cleared one.
    const struct {
        int minutes;
        std::vector<std::string> texts;
    } reads[] = {{600000, {"1", "7", "2", "16", "0"}}, {100000, {"0", "9", "6", "10", "40"}}, {0, {"0", "0", "0", "0", "0"}}};
    for (const auto& c : reads) {
        ASSERT_TRUE(work->taskDuration(c.minutes).ok());
        EXPECT_EQ(duration_texts(work), c.texts) << c.minutes;
    }
    ASSERT_TRUE(work->taskDuration(-1).ok());
    EXPECT_TRUE(duration_texts(work).empty()) << "a negative duration clears it";

    // Null and empty texts count 0, and " 3days" counts 3: leading blanks and trailing letters are
    // ignored. The second row is therefore 525600 + 3 * 1440 + 5 = 529925 minutes.
    const struct {
        const char* label;
        std::vector<const char*> texts;
        int minutes;  // -1: cleared
    } writes[] = {
        {"five texts", {"1", "2", "3", "4", "5"}, 525600 + 2 * 10080 + 3 * 1440 + 4 * 60 + 5},
        {"a missing text counts 0", {"1", nullptr, " 3days", "", "5"}, 525600 + 3 * 1440 + 5},
        {"four texts clear", {"1", "2", "3", "4"}, -1},
        {"the most minutes there are", {"0", "0", "0", "0", "2147483647"}, 2147483647},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.label);
        // Starts each row from a known duration, so a write that changes nothing cannot pass, and
        // the row with four texts has something to clear.
        ASSERT_TRUE(work->taskDuration(77).ok());
        ASSERT_TRUE(work->duration(static_cast<int>(c.texts.size()), const_cast<char**>(c.texts.data())).ok());
        int minutes = -2;
        bool unset = false;
        ASSERT_TRUE(work->taskDuration(&minutes, &unset).ok());
        EXPECT_EQ(unset, c.minutes < 0);
        // A cleared duration reads as 0 minutes, so the unset flag is what tells it from a stored
        // zero.
        EXPECT_EQ(minutes, c.minutes < 0 ? 0 : c.minutes);
    }
}

// A duration that the stored minutes cannot hold is refused, and the stored one stays:
// it is never stored wrapped round.
TEST_F(ProcessFunctionsTest, DurationBeyondTheStoredMinutesIsRefused) {
    EPMTask* work = task("work");
    ASSERT_TRUE(work->lock(0).ok());
    // 5000 years are 2628000000 minutes, above the 32-bit limit of 2147483647. Wrapped round, that
    // would be negative and look like a request to clear; -5000 years would wrap to a plausible
    // positive 1666967296.
    const struct {
        const char* label;
        std::vector<const char*> texts;
    } cases[] = {
        {"years past 32 bits", {"5000", "0", "0", "0", "0"}},
        {"a part past 64 bits", {"0", "0", "0", "0", "99999999999999999999"}},
        {"one minute too many", {"0", "0", "0", "0", "2147483648"}},
        {"far below", {"-5000", "0", "0", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(work->taskDuration(77).ok());
        control::reset_errors();
        EXPECT_FALSE(work->duration(5, const_cast<char**>(c.texts.data())).ok());
        const auto stack = control::error_stack();
        // Has to be fatal, since the next lines read the first entry.
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].code, EPM_duration_out_of_range);
        EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_ERROR);
        int minutes = 0;
        ASSERT_TRUE(work->taskDuration(&minutes, nullptr).ok());
        // The 77 stored before the call has survived the refusal.
        EXPECT_EQ(minutes, 77);
    }
}

TEST_F(ProcessFunctionsTest, QuorumAndRecipients) {
    ASSERT_TRUE(perform_->lock(0).ok());
    ASSERT_TRUE(perform_->setSignoffQuorum(3).ok());
    // The order of the rows matters: both tasks are read while unset before the later rows store a
    // value on them. Unset, "perform" takes 3 from its template and "work" gives -1. A stored -5
    // also reads as -1, but as a set value, so the template's 3 is not used.
    const struct {
        const char* task;
        int stored;  // -9: left unset
        int quorum;
        bool unset;
    } cases[] = {
        {"perform", -9, 3, true}, {"work", -9, -1, true}, {"perform", -5, -1, false}, {"work", 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " " + std::to_string(c.stored));
        EPMTask* t = task(c.task);
        if (c.stored != -9) {
            if (!t->isLocked()) {
                ASSERT_TRUE(t->lock(0).ok());
            }
            ASSERT_TRUE(t->signoffQuorum(c.stored).ok());
        }
        int quorum = 0;
        // Starts as the opposite of the expected flag, so the call has to write it.
        bool unset = !c.unset;
        ASSERT_TRUE(t->signoffQuorum(&quorum, &unset).ok());
        EXPECT_EQ(quorum, c.quorum);
        EXPECT_EQ(unset, c.unset);
    }

    EPMTask* work = task("work");
    tag_t people[] = {ann_, control::create_user({"bob"})};
    ASSERT_TRUE(work->recipients(2, people).ok());
    TagList read;
    ASSERT_TRUE(work->recipients(read).ok());
    EXPECT_EQ(read.tags(), (std::vector<tag_t>{people[0], people[1]}));
    // Zero recipients with a null array empties the list. The read that follows reuses a list
    // holding two tags, so it also shows that reading replaces the old content.
    ASSERT_TRUE(work->recipients(0, nullptr).ok());
    ASSERT_TRUE(work->recipients(read).ok());
    EXPECT_EQ(read.size(), 0);
}

// The site switch of ad-hoc signoffs: read at site scope, the caller's scope put back,
// and a switch the site never set leaves no error behind.
TEST_F(ProcessFunctionsTest, AdhocSignoffSwitch) {
    // The last row sets the switch at the user layer, where it must have no effect because the
    // question is asked at site scope.
    const struct {
        int layer;
        const char* value;  // null: not set
        bool enabled;
    } cases[] = {
        {0, nullptr, false},
        {control::kSiteLayer, "true", true},
        {control::kSiteLayer, "false", false},
        {control::kUserLayer, "true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        control::reset_preferences();
        if (c.value != nullptr) control::define_preference(c.layer, "EPM_adhoc_signoffs", {c.value});
        // Stands for the caller's own scope. The check after the question expects it back, so the
        // change to site scope must not leak out.
        ASSERT_EQ(PREF_set_search_scope(1), 0);
        control::reset_errors();
        EXPECT_EQ(EPMTask::adhocSignoffEnabled(), c.enabled);
        EXPECT_TRUE(control::error_codes().empty());
        int scope = -1;
        ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 1);
    }
}

}  // namespace
