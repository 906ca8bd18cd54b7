// The release-progression reader: which entry of the exchange-format file gives a type's
// list, and what a caller is told when the file or the entry is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "epm/include/epm_errors.h"
#include "epm/include/wfhimport.h"
#include "error_stack_reads.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
namespace fs = std::filesystem;
using epm_test::last_error;

// One progression file: two entries for "ItemRevision" (the later wins), a lower-case
// class entry, a "Type" value last in its user data, and an empty list.
constexpr const char* kProgressionFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <userdata>
    <value title="Type">ItemRevision</value>
    <value title="ReleaseProgressionList">Draft,Released</value>
  </userdata>
  <userdata>
    <value title="Owner">engineering</value>
    <value title="type">ITEMREVISION</value>
    <value title="releaseprogressionlist">Pending,Approved,Released</value>
  </userdata>
  <userdata>
    <value title="Type">workspaceobject</value>
    <value title="ReleaseProgressionList">Proposed,Accepted</value>
  </userdata>
  <userdata>
    <value title="ReleaseProgressionList">Lost,Orphan</value>
    <value title="Type">Folder</value>
  </userdata>
  <userdata>
    <value title="Type">Dataset</value>
    <value title="Comment">not a list</value>
  </userdata>
  <userdata>
    <value title="Type">Form</value>
    <value title="ReleaseProgressionList"></value>
  </userdata>
</document>
)";

class ProgressionReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_errors();
        control::clear_faults();
        folder_ = fs::temp_directory_path() / ("progression_reader_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        path_ = (folder_ / "ProgressionPath.prodxml").string();
        std::ofstream(path_) << kProgressionFile;
    }
    void TearDown() override {
        control::clear_faults();
        fs::remove_all(folder_);
    }

    // The list as text, "<null>" for none; the caller's copy is freed here.
    std::string read(int count, const char* first, const char* second = nullptr, const char* path = nullptr) {
        const char* texts[] = {path != nullptr ? path : path_.c_str(), first, second};
        char* list = WFHImport::import(count, texts);
        std::string answer = list == nullptr ? "<null>" : list;
        SM_free(list);
        return answer;
    }

    fs::path folder_;
    std::string path_;
};

TEST_F(ProgressionReaderTest, FindsTheListOfTheLastEntryForTheName) {
    struct Case {
        const char* first;
        const char* second;
        int count;
        const char* list;
    };
    const Case cases[] = {
        {"ItemRevision", nullptr, 2, "Pending,Approved,Released"},       // the later of two entries
        {"itemrevision", nullptr, 2, "Pending,Approved,Released"},       // names without case
        {"WorkspaceObject", nullptr, 2, "Proposed,Accepted"},            // lower-case entry serves
        {"Drawing Revision", "ItemRevision", 3, "Pending,Approved,Released"},  // the second name
        {"ItemRevision", "WorkspaceObject", 3, "Pending,Approved,Released"},   // first name first
        {"Form", nullptr, 2, ""},                                        // an empty list value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        control::reset_errors();
        EXPECT_EQ(read(c.count, c.first, c.second), c.list);
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(ProgressionReaderTest, NoEntryNamesTheFirstName) {
    struct Case {
        const char* first;
        const char* second;
        int count;
    };
    const Case cases[] = {
        {"Drawing Revision", "ItemRevision", 2},  // one name only: the second is not tried
        {"Drawing Revision", "Nothing", 3},
        {"Folder", nullptr, 2},    // "Type" last in its user data
        {"Dataset", nullptr, 2},   // "Type" followed by another title
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        control::reset_errors();
        EXPECT_EQ(read(c.count, c.first, c.second), "<null>");
        const auto error = last_error();
        EXPECT_EQ(error.code, EPM_progression_list_missing);
        EXPECT_EQ(error.severity, 3);
        ASSERT_EQ(error.texts.size(), 1u);
        EXPECT_EQ(error.texts[0], c.first);
    }
}

TEST_F(ProgressionReaderTest, AFileThatCannotBeLoadedStores33105) {
    // The error carries no texts; the system log names the file and, where the parser
    // got that far, the line it stopped at.
    struct Case {
        const char* what;
        const char* text;  // null: no such file
        const char* where;
    };
    const Case cases[] = {
        {"no such file", nullptr, ""},
        {"cut short", "<document><userdata>", "line 1: "},
        // The parser goes on after a mismatch; it reports where it gave up.
        {"tags that do not match", "<document>\n<userdata>\n<value title=\"Type\">A</data>\n</document>\n", "line 5: "},
        {"a stray byte", "<?xml version=\"1.0\"?>\n<document>\n  <userdata \x01/>\n</document>\n", "line 3: "},
        {"no element at all", "\n\n", "line 3: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (folder_ / "bad.prodxml").string();
        fs::remove(path);
        if (c.text != nullptr) std::ofstream(path) << c.text;
        control::reset_errors();
        EXPECT_EQ(read(2, "ItemRevision", nullptr, path.c_str()), "<null>");
        EXPECT_EQ(last_error().code, EPM_progression_file_unreadable);
        EXPECT_EQ(last_error().severity, 3);
        EXPECT_TRUE(last_error().texts.empty());
        EXPECT_EQ(control::error_codes().size(), 1u);
        const std::string report = "WFHImport: the progression file " + path + " cannot be read: " + c.where;
        EXPECT_NE(control::system_log().find(report), std::string::npos) << control::system_log();
    }

    control::reset_errors();
    control::fail_next_calls("prodxml_parser", 1, 1);  // the parser library is missing
    EXPECT_EQ(read(2, "ItemRevision"), "<null>");
    EXPECT_EQ(last_error().code, EPM_progression_file_unreadable);
}

TEST_F(ProgressionReaderTest, ADocumentOfAnotherKindHasNoEntries) {
    const std::string other = (folder_ / "other.prodxml").string();
    std::ofstream(other) << "<catalogue><userdata><value title=\"Type\">Item</value>"
                            "<value title=\"ReleaseProgressionList\">A,B</value></userdata></catalogue>";
    EXPECT_EQ(read(2, "Item", nullptr, other.c_str()), "<null>");
    EXPECT_EQ(last_error().code, EPM_progression_list_missing);
}

TEST_F(ProgressionReaderTest, FewerThanTwoTextsAnswerNullWithoutAnError) {
    EXPECT_EQ(read(1, "ItemRevision"), "<null>");
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
