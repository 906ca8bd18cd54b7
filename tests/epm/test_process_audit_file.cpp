// The process audit file, byte for byte: the header written at creation with the records
// of the creation's own actions, one record and one comment line per audited action, the filter that hands the significant lines to a
// reader, the access-control blocks read back, and the record words that the signoff
// readers rely on. Expected files live in tests/epm/golden, "@TAG@" standing for the
// process's tag in text form.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libossvc/tempfile.h"
#include "process_fixture.h"
#include "store_reads.h"
#include "test_source_dir.h"

namespace {

namespace control = platform::control;
using epm_test::uid_of;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string golden(const char* name) { return read_file(std::string(WF_SOURCE_DIR) + "/tests/epm/golden/" + name); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The protected reader, reached the way a subclass reaches it.
struct AclReader : EPMJob {
    static auto reader() { return &AclReader::getAclFromAudit; }
};

class AuditFileTest : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        control::fix_clock(date_s{2024, 2, 5, 10, 20, 30});
        const char* const labels[][2] = {
            {"k_job_name", "Process Name"},
            {"gk_description_label", "Description"},
            {"k_procedure_name", "Procedure"},
            {"gk_owner_name_label", "Owner"},
            {"gk_date_created_label", "Date Created"},
            {"Job", "Process"},
            {"k_audit_file_title", "Action           Task                      Date                 User"},
            {"k_audit_file_title2", "---------------- ------------------------- -------------------- --------"},
            {"EPM_action_2", "Start"},
            {"EPM_action_104", "Approve"},
        };
        for (const auto& [key, text] : labels) control::set_text(key, text);
        lone_ = writeTemplate("lone");
    }

    // A new process and the text form of its tag.
    tag_t newProcess(const char* name = "release bracket") {
        const tag_t process = createProcess(lone_, name);
        EXPECT_NE(process, tag_t{0});
        tagText_ = uid_of(process);
        return process;
    }

    std::string fileOf(tag_t process) {
        ZelkFile* file = loadJob(process)->auditFile();
        EXPECT_NE(file, nullptr);
        return file != nullptr ? read_file(file->path()) : "";
    }

    // What the filter hands over, line by line.
    std::vector<std::string> filtered(tag_t process) {
        std::vector<std::string> passed;
        EXPECT_TRUE(EPMJob::filterAuditFile(loadJob(process)->auditFile(), &passed, [](void* context, const char* line) {
                        static_cast<std::vector<std::string>*>(context)->push_back(line);
                    }).ok());
        return passed;
    }

    void record(tag_t process, int action, const char* task, const char* comment, const char* principal = nullptr) {
        std::string name = task;
        ASSERT_TRUE(loadJob(process)->addAuditInfo(action, name.data(), comment, principal).ok());
    }

    // The comment line written after one record.
    std::string commentLine(const char* comment) {
        const tag_t process = newProcess();
        record(process, EPM_complete_action, "proc", comment);
        const std::vector<std::string> lines = lines_of(fileOf(process));
        return lines.back();
    }

    EPMTaskTemplate* lone_ = nullptr;
    std::string tagText_;
};

TEST_F(AuditFileTest, HeaderOfANewProcess) {
    const tag_t process = newProcess();
    EXPECT_EQ(fileOf(process), replaced(golden("audit_header.txt"), "@TAG@", tagText_));
}

// The header is written whole however long the process name: the stored name is cut,
// the name as given is not.
TEST_F(AuditFileTest, HeaderKeepsALongNameWhole) {
    const std::string longName(1200, 'q');
    const tag_t process = newProcess(longName.c_str());
    const std::vector<std::string> lines = lines_of(fileOf(process));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Process Name     " + longName.substr(0, 32) + " ");
    EXPECT_EQ(lines[3], "Procedure        " + longName + " ");
}

TEST_F(AuditFileTest, RecordsOfAuditedActions) {
    const tag_t process = newProcess();
    control::reset_types();
    record(process, EPM_complete_action, "proc", nullptr);
    // The clients hear that the process changed.
    EXPECT_EQ(control::client_changed_tags(), std::vector<tag_t>{process});
    record(process, EPM_approve_action, "perform-signoffs", "looks good");
    record(process, EPM_start_action, "select-signoff-team", "chosen");
    record(process, EPM_start_action, "plain", "under way");
    record(process, EPM_skip_action, "plain", "not needed");
    record(process, EPM_undo_action, "plain", "");
    record(process, EPM_add_attachment_action, "a task name of thirty chars!!!", "Object: ITEM  Relation: Target");
    record(process, EPM_assign_action, "proc", "", "bob");
    record(process, EPM_assign_action, "proc", "", "");
#if WF_RELEASE9
    const char* expected = "audit_records_r9.txt";
#else
    const char* expected = "audit_records.txt";
#endif
    const std::string text = fileOf(process);
    EXPECT_EQ(text, replaced(golden(expected), "@TAG@", tagText_));

    // The header, the records of the creation (assign, start and complete of the root),
    // then the records written here.
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 11u + 2 * 3 + 2 * 9);
    EXPECT_EQ(lines[17].size(), 97u) << "a record without principal";
    EXPECT_EQ(lines[18], "") << "no comment: an empty line";
    EXPECT_EQ(lines[29].substr(17, 26), "a task name of thirty cha ");
#if WF_RELEASE9
    EXPECT_EQ(lines[31].size(), 97u);
#else
    EXPECT_EQ(lines[31].size(), 130u) << "a principal column";
#endif
    EXPECT_EQ(lines[33].size(), 97u) << "an empty principal has no column";
}

TEST_F(AuditFileTest, CommentsAreCutIntoPiecesWithoutSplittingACharacter) {
    const std::string blank(17, ' ');
    const std::string a60(60, 'a');
    const std::string c130(130, 'c');
    const std::string bad(70, '\xff');
    const struct {
        const char* label;
        const char* locale;
        std::string comment;
        std::string line;
    } cases[] = {
        {"two parts", "C", "first\nsecond", blank + "first" + blank + "second"},
        {"130 bytes", "C", c130, blank + c130.substr(0, 61) + blank + c130.substr(0, 61) + blank + c130.substr(0, 8)},
        {"character at the cut", "C.UTF-8", a60 + "\xc3\xa9" + "b", blank + a60 + blank + "\xc3\xa9" + "b"},
        {"invalid bytes", "C", bad, blank + bad.substr(0, 61) + blank + bad.substr(0, 9)},
        {"empty", "C", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
        EXPECT_EQ(commentLine(c.comment.c_str()), c.line);
    }
    std::setlocale(LC_CTYPE, "C");
}

// A process without file (made while the site audit was on): appending notes the fact
// beneath the latest error and reports no error of its own.
TEST_F(AuditFileTest, MissingFileGivesANoteOnly) {
    const tag_t process = newProcess();
    ASSERT_TRUE(loadJob(process)->lock(0).ok());
    ASSERT_EQ(POM_set_attr_tag(1, &process, epm_test::attr_of(EPMJob::kClassName, "audit_file_tag"), 0), 0);
    ASSERT_TRUE(loadJob(process)->save().ok());
    ASSERT_TRUE(loadJob(process)->unlock().ok());
    control::reset_errors();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 4242);
    std::string task = "proc";
    EXPECT_FALSE(loadJob(process)->addAuditInfo(EPM_complete_action, task.data(), "", nullptr).ok());
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0].code, EPM_audit_file_missing);
    EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_NOTE);
    EXPECT_EQ(stack[0].texts.at(0),
              "Job is missing its audit file, was ZELK_audit_manager preference ON when it was created?");
    EXPECT_EQ(stack[1].code, 4242);
}

// The file follows the actions that write it: a record appears when its action commits,
// and an action rolled back leaves none, whether its own mark or one around it goes.
TEST_F(AuditFileTest, RecordsFollowTheCommitOfTheirAction) {
    struct Case {
        const char* name;
        bool innerKept, outerKept;
        bool recorded;
    };
    const Case cases[] = {
        {"committed", true, true, true},
        {"the action rolled back", false, true, false},
        {"the caller's mark rolled back", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t process = newProcess();
        const std::string before = fileOf(process);
        int outer = 0, inner = 0;
        ASSERT_EQ(POM_place_markpoint(&outer), 0);
        ASSERT_EQ(POM_place_markpoint(&inner), 0);
        record(process, EPM_approve_action, "perform-signoffs", "looks good");
        EXPECT_EQ(fileOf(process), before) << "nothing before the commit";
        bool changed = false;
        ASSERT_EQ(c.innerKept ? POM_forget_markpoint(inner) : POM_roll_to_markpoint(inner, &changed), 0);
        ASSERT_EQ(c.outerKept ? POM_forget_markpoint(outer) : POM_roll_to_markpoint(outer, &changed), 0);
        const std::string after = fileOf(process);
        if (!c.recorded) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(after.compare(0, before.size(), before), 0);
        const std::vector<std::string> added = lines_of(after.substr(before.size()));
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(added[0].substr(0, 17), "Approve          ");
        EXPECT_EQ(added[1], "                 looks good");
    }
}

// A process whose creation was killed before it committed leaves no audit file behind.
TEST_F(AuditFileTest, ACreationKilledBeforeItsCommitLeavesNoFile) {
    namespace fs = std::filesystem;
    auto files = [] {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(platform::tempfile::dir()))
            if (entry.is_regular_file()) found.push_back(entry.path().string());
        return found;
    };
    const std::vector<std::string> before = files();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        int mark = 0;
        const bool made = POM_place_markpoint(&mark) == 0 && createProcess(lone_, "killed") != 0;
        if (write(ready[1], made ? "y" : "n", 1) != 1) _exit(3);
        pause();  // killed here, with the creation's transaction open
        _exit(4);
    }
    close(ready[1]);
    char made = 0;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    close(ready[0]);
    EXPECT_EQ(made, 'y');
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(files(), before);
}

TEST_F(AuditFileTest, FilterOfAFileWithCompleteRecordsGivesTheHeaderLines) {
    const tag_t process = newProcess();
    record(process, EPM_complete_action, "proc", "done");
    record(process, EPM_complete_action, "plain", "");
    // The header lines, and the creation's start of the root, an ordinary task.
    const std::vector<std::string> lines = lines_of(fileOf(process));
    EXPECT_EQ(filtered(process), (std::vector<std::string>{lines[1], lines[2], lines[3], lines[4], lines[5], lines[8],
                                                           lines[9], lines[13]}));
}

TEST_F(AuditFileTest, FilterPassesDecisionsAndTheStartsOfOrdinaryTasks) {
    const tag_t process = newProcess();
    record(process, EPM_approve_action, "perform-signoffs", "looks good");
    record(process, EPM_start_action, "select-signoff-team", "chosen");
    record(process, EPM_start_action, "plain", "under way");
    record(process, EPM_skip_action, "plain", "not needed");
    record(process, EPM_undo_action, "plain", "again");
    std::vector<std::string> passed = filtered(process);
    ASSERT_GE(passed.size(), 8u);
    passed.erase(passed.begin(), passed.begin() + 8);  // the header lines and the creation's start
#if WF_RELEASE9
    const char* expected = "audit_filtered_r9.txt";
#else
    const char* expected = "audit_filtered.txt";
#endif
    EXPECT_EQ(passed, lines_of(golden(expected)));
}

// The signoff readers split an approve record at blanks and read the decision, the task,
// the date as two words and the user id.
TEST_F(AuditFileTest, ApproveRecordSplitsIntoTheWordsTheSignoffReadersTake) {
    const tag_t process = newProcess();
    record(process, EPM_approve_action, "perform-signoffs", "fine by me");
    const std::vector<std::string> lines = lines_of(fileOf(process));
    std::stringstream words(lines[lines.size() - 2]);
    std::vector<std::string> split;
    for (std::string word; words >> word;) split.push_back(word);
    EXPECT_EQ(split, (std::vector<std::string>{"Approve", "perform-signoffs", "2024/03/05", "10:20:30", "ann"}));
}

// ---- access-control blocks ----

class AclBlockTest : public AuditFileTest {
protected:
    // The first line of a block, the count line and the line that is not examined.
    static std::string blockHead(const std::string& object, const std::string& count) {
        const std::string blank(17, ' ');
        return blank + "Access control: " + object + "\n" + blank + "Accessor count: " + count + "\n" + blank +
               "Accessor                       Access\n";
    }
    // One entry: the accessor's tag in 28 columns, three columns, the value in hex.
    static std::string entry(const std::string& accessor, const std::string& hex) {
        std::string tagColumn = accessor;
        tagColumn.resize(28, ' ');
        return std::string(17, ' ') + tagColumn + "   " + hex;
    }

    status_t readBack(tag_t process, tag_t object, std::vector<tag_t>* accessors, std::vector<int>* values) {
        int n = -1;
        tag_t* tags = nullptr;
        int* access = nullptr;
        EPMJob* job = loadJob(process);
        const status_t result = (job->*AclReader::reader())(object, &n, &tags, &access);
        accessors->assign(tags, tags + (n > 0 ? n : 0));
        values->assign(access, access + (n > 0 ? n : 0));
        SM_free(tags);
        SM_free(access);
        return result;
    }
};

TEST_F(AclBlockTest, LastBlockOfTheObjectWins) {
    const tag_t process = newProcess();
    const tag_t object = item("TARGET");
    const tag_t other = item("OTHER");
    const std::string me = uid_of(ann_);
    const std::string group = uid_of(control::create_group("qa"));
    EPMJob* job = loadJob(process);
    ASSERT_TRUE(job->printAclComments((blockHead(uid_of(object), "1") + entry(me, "00000001")).c_str()).ok());
    ASSERT_TRUE(job->printAclComments((blockHead(uid_of(other), "1") + entry(group, "000000ff")).c_str()).ok());
    ASSERT_TRUE(job->printAclComments(
                       (blockHead(uid_of(object), "2") + entry(me, "0000001F") + "\n" + entry(group, "80000000")).c_str())
                    .ok());
    std::vector<tag_t> accessors;
    std::vector<int> values;
    ASSERT_TRUE(readBack(process, object, &accessors, &values).ok());
    EXPECT_EQ(accessors, (std::vector<tag_t>{ann_, control::create_group("qa")}));
    EXPECT_EQ(values, (std::vector<int>{0x1f, static_cast<int>(0x80000000u)}));
    EXPECT_TRUE(control::error_codes().empty());

    ASSERT_TRUE(readBack(process, item("NONE"), &accessors, &values).ok());
    EXPECT_TRUE(accessors.empty());
}

// A line read that fails is the readers' failure, never the end of the file, even where
// the caller's stack holds an end of file of its own; a reader that reads to the end
// leaves the caller's entries as they were and adds none.
TEST_F(AclBlockTest, ALineReadThatFailsFailsTheReaders) {
    const tag_t process = newProcess();
    const tag_t object = item("TARGET");
    const std::string block = blockHead(uid_of(object), "1") + entry(uid_of(ann_), "00000001");
    ASSERT_TRUE(loadJob(process)->printAclComments(block.c_str()).ok());
    std::vector<tag_t> accessors;
    std::vector<int> values;
    const struct {
        const char* label;
        std::function<bool()> read;
    } readers[] = {
        {"the filter",
         [&] {
             return EPMJob::filterAuditFile(loadJob(process)->auditFile(), nullptr, [](void*, const char*) {}).ok();
         }},
        {"the access-control reader", [&] { return readBack(process, object, &accessors, &values).ok(); }},
    };
    const std::vector<int> callers = {platform::codes::kEndOfFile, EPM_internal_error};
    for (const auto& reader : readers) {
        // The file opens; then the first line, or one further on, cannot be read.
        for (const int skip : {0, 1, 4}) {
            SCOPED_TRACE(std::string(reader.label) + ", " + std::to_string(skip) + " lines read");
            control::reset_errors();
            for (const int code : callers) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            (void)loadJob(process)->auditFile();
            control::fail_calls_after("file", skip + 1, 1, platform::codes::kFileIoFailed);
            const bool read = reader.read();
            control::clear_faults();
            EXPECT_FALSE(read);
            std::vector<int> expected = callers;
            expected.push_back(platform::codes::kFileIoFailed);
            EXPECT_EQ(control::error_codes(), expected);
        }
        SCOPED_TRACE(std::string(reader.label) + " to the end");
        control::reset_errors();
        for (const int code : callers) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        EXPECT_TRUE(reader.read());
        EXPECT_EQ(control::error_codes(), callers);
    }
    EXPECT_EQ(accessors, std::vector<tag_t>{ann_});
}

// A block that cannot be read whole fails the read, and no part of it is handed out.
TEST_F(AclBlockTest, MalformedBlocksFailWith33001) {
    const tag_t object = item("TARGET");
    const std::string me = uid_of(ann_);
    const struct {
        const char* label;
        std::string block;
    } cases[] = {
        {"short entry line", blockHead(uid_of(object), "1") + entry(me, "0000")},
        {"negative count", blockHead(uid_of(object), "-1") + entry(me, "00000001")},
        {"count beyond the file", blockHead(uid_of(object), "4000") + entry(me, "00000001")},
        {"bad hexadecimal", blockHead(uid_of(object), "1") + entry(me, "0000000g")},
        {"no such tag", blockHead(uid_of(object), "1") + entry("zzzzzzzzzzzzzz", "00000001")},
        {"fewer entries than counted", blockHead(uid_of(object), "3") + entry(me, "00000001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t process = newProcess();
        ASSERT_TRUE(loadJob(process)->printAclComments(c.block.c_str()).ok());
        control::reset_errors();
        std::vector<tag_t> accessors{1};
        std::vector<int> values{1};
        EXPECT_FALSE(readBack(process, object, &accessors, &values).ok());
        EXPECT_TRUE(accessors.empty());
        const auto stack = control::error_stack();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().code, EPM_internal_error);
        EXPECT_EQ(stack.back().severity, ERROR_SEVERITY_ERROR);
    }
}

}  // namespace
