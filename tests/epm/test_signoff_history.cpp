// The signoffs behind a release status read back from audit files (the one the status
// names, else the process's), the release statuses of an object with its process's, and
// the signoff report with its file names, files and failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_signoff_history.h"
#include "platform/codes.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libsysbase/clock.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

// One audit record as the process writes it: action, task, date and time, user.
std::string record(const char* action, const char* task, const char* when, const char* user) {
    char line[160];
    std::snprintf(line, sizeof line, "%-16s %-25s %-20s %-32s\n", action, task, when, user);
    return line;
}

const std::string kHeader = "\nProcess Name     release\n\nAction           Task                      Date"
                            "                 User\n---------------- ------------------------- "
                            "-------------------- --------\n";

// What EPM_ask_last_signoff wrote; the presets show what it left alone.
struct LastSignoff {
    int result = -1;
    int decision = -7;
    std::string signer = "preset";
    date_s date = epm_test::day("1999/01/01 00:00:00");
};

class SignoffHistoryTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        control::reset_errors();
    }

    // A saved file object holding `text`.
    static tag_t auditFile(const std::string& text) {
        char* name = nullptr;
        EXPECT_EQ(USER_new_file_name("audit", "file", "txt", 0, &name), 0);
        ZelkFile* file = nullptr;
        EXPECT_TRUE(ZelkFile::createInstance(4096, name, &file).ok());
        SM_free(name);
        if (file == nullptr) return 0;
        EXPECT_TRUE(file->createOSFile(0666).ok());
        std::ofstream(file->path()) << text;
        EXPECT_TRUE(file->save().ok());
        EXPECT_TRUE(file->unlock().ok());
        return file->tag();
    }

    // A saved status whose authorization names `file` (none for 0).
    static tag_t statusNaming(tag_t file, const char* name = "Released") {
        ReleaseStatus* status = epm_test::new_status(name);
        if (status == nullptr) return 0;
        EXPECT_TRUE(status->jobTag(file).ok());
        EXPECT_TRUE(status->save().ok());
        EXPECT_TRUE(status->unlock().ok());
        return status->tag();
    }

    static LastSignoff last(tag_t object, tag_t status) {
        LastSignoff out;
        char signer[EPM_SIGNER_BUFFER_SIZE];
        std::snprintf(signer, sizeof signer, "%s", out.signer.c_str());
        out.result = EPM_ask_last_signoff(object, status, &out.decision, signer, &out.date);
        out.signer = signer;
        return out;
    }

    // A process still running (its one sub-task waits) with the object as its target.
    static tag_t runningProcess(tag_t target) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        return createProcess(proc, "process", {{target, EPM_target_attachment}});
    }

    // The process's audit file on disk.
    std::string auditPathOf(tag_t process) {
        ZelkFile* file = loadJob(process)->auditFile();
        EXPECT_NE(file, nullptr);
        return file != nullptr ? file->path() : "";
    }
};

TEST_F(SignoffHistoryTest, TheLastSignoffLineDecides) {
    const std::string signer40(40, 'u');
    const struct {
        const char* name;
        std::string text;
        bool written;
        int decision;
        std::string signer;
        const char* date;
    } cases[] = {
        {"a rejection after an approval",
         kHeader + record("Approve", "perform-signoffs", "2024/03/05 10:00:00", "bob") +
             "                 looks fine\n" + record("Reject", "perform-signoffs", "2024/03/06 11:30:00", "cat") +
             record("Approve", "review", "2024/03/07 09:00:00", "dan") +
             record("Complete", "perform-signoffs", "2024/03/07 09:00:00", "dan"),
         true, EPM_nogo, "cat", "2024/03/06 11:30:00"},
        {"an approval", record("Approve", "perform-signoffs", "2024/03/05 10:00:00", "bob"), true, EPM_go, "bob",
         "2024/03/05 10:00:00"},
        {"an action word that is not exactly Approve",
         record("Approved", "perform-signoffs", "2024/03/05 10:00:00", "bob"), true, EPM_undecided, "bob",
         "2024/03/05 10:00:00"},
        {"a line of two words", "Reject perform-signoffs\n", true, EPM_nogo, "", nullptr},
        {"a signer longer than the buffer",
         record("Approve", "perform-signoffs", "2024/03/05 10:00:00", signer40.c_str()), true, EPM_go,
         signer40.substr(0, 32), "2024/03/05 10:00:00"},
        {"no signoff line", kHeader + record("Start", "perform-signoffs", "2024/03/05 10:00:00", "ann"), false, 0,
         "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t status = statusNaming(auditFile(c.text));
        control::reset_errors();
        const LastSignoff got = last(0, status);
        ASSERT_EQ(got.result, 0);
        const LastSignoff untouched;
        if (!c.written) {
            EXPECT_EQ(got.decision, untouched.decision);
            EXPECT_EQ(got.signer, untouched.signer);
            EXPECT_EQ(got.date, untouched.date);
        } else {
            EXPECT_EQ(got.decision, c.decision);
            EXPECT_EQ(got.signer, c.signer);
            EXPECT_EQ(got.date, c.date != nullptr ? epm_test::day(c.date) : date_s{});
        }
#if WF_RELEASE9
        // The earlier release leaves the end of the file on the stack.
        EXPECT_EQ(control::error_codes(),
                  (std::vector<int>{platform::codes::kEndOfFile, platform::codes::kFileEndOfFile}));
#else
        EXPECT_TRUE(control::error_codes().empty());
#endif
    }
}

TEST_F(SignoffHistoryTest, DetailsGiveEverySignoffLineInFileOrder) {
    const tag_t status = statusNaming(auditFile(
        kHeader + record("Approve", "perform-signoffs", "2024/03/05 10:00:00", "bob") +
        record("Start", "review", "2024/03/05 10:10:00", "ann") +
        record("Reject", "perform-signoffs", "2024/03/06 11:30:00", "cat") +
        record("Approve", "perform-signoffs", "2024/03/07 09:00:00", "dan")));
    int n = -1;
    int* decisions = nullptr;
    char** signers = nullptr;
    date_s* dates = nullptr;
    ASSERT_EQ(EPM_ask_signoff_details(0, status, &n, &decisions, &signers, &dates), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<int>(decisions, decisions + n), (std::vector<int>{EPM_go, EPM_nogo, EPM_go}));
    EXPECT_EQ(Texts(signers, signers + n), (Texts{"bob", "cat", "dan"}));
    EXPECT_EQ(dates[1], epm_test::day("2024/03/06 11:30:00"));
    for (int i = 0; i < n; ++i) SM_free(signers[i]);
    SM_free(signers);
    SM_free(decisions);
    SM_free(dates);

    // A file without signoff lines has none to give.
    const tag_t quiet = statusNaming(auditFile(kHeader));
    n = -1;
    decisions = reinterpret_cast<int*>(&n);
    ASSERT_EQ(EPM_ask_signoff_details(0, quiet, &n, &decisions, &signers, &dates), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(decisions, nullptr);
    EXPECT_EQ(signers, nullptr);
    EXPECT_EQ(dates, nullptr);
}

// Without a status naming a file the process's audit file is read; with neither there is
// nothing to read and nothing is written.
TEST_F(SignoffHistoryTest, TheProcessAuditFileServesAStatusThatNamesNone) {
    const tag_t unnamed = statusNaming(0);
    const LastSignoff loose = last(item("loose"), unnamed);
    EXPECT_EQ(loose.result, 0);
    EXPECT_EQ(loose.decision, LastSignoff{}.decision);
    EXPECT_EQ(loose.signer, "preset");
    int n = -1;
    int* decisions = nullptr;
    char** signers = nullptr;
    date_s* dates = nullptr;
    EXPECT_EQ(EPM_ask_signoff_details(item("loose too"), unnamed, &n, &decisions, &signers, &dates), 0);
    EXPECT_EQ(n, -1);

    const tag_t part = item("part");
    const tag_t process = runningProcess(part);
    ASSERT_NE(process, tag_t{0});
    std::ofstream(auditPathOf(process), std::ios::app)
        << record("Reject", "perform-signoffs", "2024/03/06 11:30:00", "cat");
    control::reset_errors();
    const LastSignoff got = last(part, unnamed);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.decision, EPM_nogo);
    EXPECT_EQ(got.signer, "cat");

    // A status added to the process names the process: its audit file is read, whatever
    // the object.
    const tag_t held = epm_test::saved_status("Held")->tag();
    ASSERT_EQ(CR_add_release_status(process, held), 0);
    control::reset_errors();
    const LastSignoff named = last(item("elsewhere"), held);
    EXPECT_EQ(named.result, 0);
    EXPECT_EQ(named.decision, EPM_nogo);
    EXPECT_EQ(named.signer, "cat");
}

// The audit text of the running action reaches the file only after its commit; a decision
// the action made is read all the same, and none after the action rolled back.
TEST_F(SignoffHistoryTest, ADecisionOfTheRunningActionIsReadBeforeItsCommit) {
    control::set_text("EPM_action_104", "Approve");
    control::fix_clock(date_s{2024, 2, 5, 10, 20, 30});
    const tag_t part = item("part");
    const tag_t process = runningProcess(part);
    ASSERT_NE(process, tag_t{0});
    const tag_t unnamed = statusNaming(0);
    std::ofstream(auditPathOf(process), std::ios::app)
        << record("Reject", "perform-signoffs", "2024/03/01 09:00:00", "cat");
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    std::string task = "perform-signoffs";
    ASSERT_TRUE(loadJob(process)->addAuditInfo(EPM_approve_action, task.data(), "fine", nullptr).ok());
    control::reset_errors();
    const LastSignoff during = last(part, unnamed);
    EXPECT_EQ(during.result, 0);
    EXPECT_EQ(during.decision, EPM_go);
    EXPECT_EQ(during.signer, "ann");
    EXPECT_EQ(during.date, epm_test::day("2024/03/05 10:20:30"));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    const LastSignoff after = last(part, unnamed);
    EXPECT_EQ(after.decision, EPM_nogo);
    EXPECT_EQ(after.signer, "cat");
    control::reset_clock();
}

// A read that fails before the end of the file is the answer, not the close that follows;
// nothing is written.
TEST_F(SignoffHistoryTest, AFailedReadIsReported) {
    const tag_t status = statusNaming(auditFile(record("Approve", "perform-signoffs", "2024/03/05 10:00:00", "bob") +
                                                record("Reject", "perform-signoffs", "2024/03/06 11:30:00", "cat")));
    constexpr int kBroken = platform::codes::kFileIoFailed;
    // The open and the first read go through, the second read fails.
    control::fail_calls_after("file", 2, 1, kBroken);
    const LastSignoff got = last(0, status);
    EXPECT_EQ(got.result, kBroken);
    EXPECT_EQ(got.decision, LastSignoff{}.decision);
    EXPECT_EQ(got.signer, "preset");

    control::fail_calls_after("file", 2, 1, kBroken);
    int n = -1;
    int* decisions = nullptr;
    char** signers = nullptr;
    date_s* dates = nullptr;
    EXPECT_EQ(EPM_ask_signoff_details(0, status, &n, &decisions, &signers, &dates), kBroken);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kBroken);
}

// Whichever allocation fails, the details are all there or the call fails with nothing
// handed out (the leak checker sees the rest); the list of lines that cannot grow says
// 1023.
TEST_F(SignoffHistoryTest, DetailsThatCannotBeKeptFailWhole) {
    std::string text;
    for (const char* who : {"bob", "cat", "dan"})
        text += record("Approve", "perform-signoffs", "2024/03/05 10:00:00", who);
    const tag_t status = statusNaming(auditFile(text));
    bool sawNoMemory = false;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        control::reset_errors();
        int n = -1;
        int* decisions = nullptr;
        char** signers = nullptr;
        date_s* dates = nullptr;
        control::fail_nth_allocation(nth);
        const int result = EPM_ask_signoff_details(0, status, &n, &decisions, &signers, &dates);
        control::fail_nth_allocation(0);
        if (result == 0) {
            ASSERT_EQ(n, 3);
            for (int i = 0; i < n; ++i) SM_free(signers[i]);
            SM_free(signers);
            SM_free(decisions);
            SM_free(dates);
            break;
        }
        sawNoMemory = sawNoMemory || result == 1023;
        EXPECT_EQ(n, -1);
        EXPECT_EQ(decisions, nullptr);
        ASSERT_LT(nth, 100) << "the details never came";
    }
    EXPECT_TRUE(sawNoMemory);
}

TEST_F(SignoffHistoryTest, TheStatusesOfAnObjectComeBeforeThoseOfItsProcess) {
    const tag_t part = item("part");
    const tag_t process = runningProcess(part);
    ASSERT_NE(process, tag_t{0});
    const tag_t own1 = epm_test::saved_status("Design")->tag();
    const tag_t own2 = epm_test::saved_status("Checked")->tag();
    epm_test::change_stored(part, [&](POMObject& object) {
        for (const tag_t status : {own1, own2})
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(object).addStatus(status, false).ok());
    });
    const auto listed = [](tag_t object) {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM__ask_release_status_list(object, &n, &found), 0);
        Tags out(found, found + n);
        SM_free(found);
        return out;
    };
    // A process without statuses adds none.
    EXPECT_EQ(listed(part), (Tags{own1, own2}));

    const tag_t held = epm_test::saved_status("Released")->tag();
    ASSERT_EQ(CR_add_release_status(process, held), 0);
    EXPECT_EQ(listed(part), (Tags{own1, own2, held}));
    // An object in no process has its own.
    EXPECT_EQ(listed(item("loose")), Tags{});
}

#if !WF_RELEASE9

class SignoffReportTest : public SignoffHistoryTest {
protected:
    void SetUp() override {
        SignoffHistoryTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directory(dir_ + "/data");
        std::ofstream(dir_ + "/data/audit_report_format.xsl") << "<xsl:stylesheet/>\n";
        ASSERT_EQ(::setenv("ZELK_DATA", (dir_ + "/data").c_str(), 1), 0);
        control::fix_clock(date_s{2024, 2, 5, 10, 20, 30});
        process_ = createProcess(writeTemplate("proc"));
        ASSERT_NE(process_, tag_t{0});
        control::reset_errors();
    }
    void TearDown() override {
        ::unsetenv("ZELK_DATA");
        control::reset_clock();
        SignoffHistoryTest::TearDown();
    }

    struct Report {
        int result = -1;
        std::string directory = "<none>";
        std::string html = "<none>";
    };
    Report report() const {
        Report out;
        char* directory = nullptr;
        char* html = nullptr;
        out.result = EPM__generate_signoff_report(process_, &directory, &html);
        if (directory != nullptr) out.directory = directory;
        if (html != nullptr) out.html = html;
        SM_free(directory);
        SM_free(html);
        return out;
    }

    // The report's counter, read from the page's name after the time in hexadecimal.
    static int counterOf(const std::string& html) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "signoffreport_%lx", static_cast<unsigned long>(platform::clock::now()));
        EXPECT_EQ(html.rfind(hex, 0), 0u) << html;
        return std::atoi(html.c_str() + std::strlen(hex));
    }

    tag_t process_ = 0;
};

// Two reports within one second differ by their counter; each leaves its page in the
// report directory and no XML file.
TEST_F(SignoffReportTest, ReportsWithinOneSecondGetTheirOwnPages) {
    const Report first = report();
    const Report second = report();
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(first.directory, dir_);
    EXPECT_EQ(counterOf(second.html), counterOf(first.html) + 1);
    for (const Report& r : {first, second}) {
        std::ifstream page(dir_ + "/" + r.html);
        ASSERT_TRUE(page.good()) << r.html;
        const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(dir_ + "/data/audit_report_format.xsl"), std::string::npos);
    }
    for (const std::string& name : files()) EXPECT_EQ(name.find(".xml"), std::string::npos) << name;
    ASSERT_EQ(control::exports().size(), 2u);
    EXPECT_EQ(control::exports()[1].objects, Tags{process_});
    EXPECT_EQ(control::exports()[1].transferMode, "AuditReport_" + second.html.substr(14, second.html.size() - 19));
}

// The counter goes round after 4094; reports that fail count as well.
TEST_F(SignoffReportTest, TheCounterGoesRoundAfter4094) {
    const Report first = report();
    ASSERT_EQ(first.result, 0);
    const int failing = 4094 - counterOf(first.html);
    control::fail_next_calls("save", failing, epm_test::kHandlerCode);
    for (int i = 0; i < failing; ++i) {
        const Report failed = report();
        ASSERT_EQ(failed.result, epm_test::kHandlerCode) << i;
        ASSERT_EQ(failed.html, "<none>");
    }
    const Report round = report();
    ASSERT_EQ(round.result, 0);
    EXPECT_EQ(counterOf(round.html), 0);
}

// An export that fails answers its code with the directory named and no page.
TEST_F(SignoffReportTest, AFailedExportMakesNoPage) {
    const std::string missing = dir_ + "/missing";
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", missing.c_str(), 1), 0);
    const Report failed = report();
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", dir_.c_str(), 1), 0);
    EXPECT_EQ(failed.result, platform::codes::kFileIoFailed);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kFileIoFailed);
    EXPECT_EQ(failed.directory, missing);
    EXPECT_EQ(failed.html, "<none>");
}

#endif  // !WF_RELEASE9

}  // namespace
