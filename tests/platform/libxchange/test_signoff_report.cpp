// The chain a signoff report runs through: a transfer mode and an export session write
// the XML file, the file is checked, transformed into HTML and deleted.

#include "platform/libxchange/pie.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codes.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libsearch/rep.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

// Takes an export through its PIE, SS_ and REP__ calls, then checks what is refused when a step is
// missing or an argument is bad. A session needs its file before it can export. Results are
// checked twice, in the files on disk and in the exports() record. Each test works in its own
// temporary directory, dir_, which TearDown removes with its contents.
class SignoffReportTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // A writable array, since mkdtemp replaces the X characters in place; dir_ takes the
        // finished name afterwards.
        char pattern[] = "/tmp/reportXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so a later find() in it fails the
    // test.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir_;
};

TEST_F(SignoffReportTest, ExportTransformAndDelete) {
    tag_t object = make<WorkspaceObject>("part")->tag();
    tag_t mode = 0, session = 0;
    ASSERT_EQ(PIE_create_transfer_mode_instance("Audit<1>&\"x\"", "runtime mode", "AUDIT_REPORT_CONTEXT", &mode), 0);
    ASSERT_EQ(PIE_create_session(&session), 0);
    std::string xml = dir_ + "/auditreport.xml";
    ASSERT_EQ(PIE_session_set_file(session, xml.c_str()), 0);
    ASSERT_EQ(PIE_session_set_transfer_mode(session, mode), 0);
    ASSERT_EQ(PIE_session_export_objects(session, 1, &object), 0);
    // The mode is gone before the record is read, yet its name is still there: the export keeps
    // the name itself.
    ASSERT_EQ(AOM_delete(mode), 0);

    ASSERT_EQ(platform::control::exports().size(), 1u);
    EXPECT_EQ(platform::control::exports()[0].objects, std::vector<tag_t>{object});
    EXPECT_EQ(platform::control::exports()[0].transferMode, "Audit<1>&\"x\"");
    // The mode's name is data: it reaches the XML escaped.
    EXPECT_NE(read(xml).find("mode=\"Audit&lt;1&gt;&amp;&quot;x&quot;\""), std::string::npos);

    ASSERT_EQ(SS_access(xml.c_str(), 2 | 4), 0);
    ASSERT_EQ(REP__transform_xml(xml.c_str(), "style.xsl", "signoffreport.html", dir_.c_str()), 0);
    std::string html = read(dir_ + "/signoffreport.html");
    // The page shows the XML as text, so its opening tag arrives escaped.
    EXPECT_NE(html.find("&lt;export"), std::string::npos);
    ASSERT_EQ(SS_delete(xml.c_str(), 2), 0);
    EXPECT_EQ(SS_access(xml.c_str(), 4), platform::codes::kFileIoFailed);
}

TEST_F(SignoffReportTest, SessionNeedsAFile) {
    tag_t session = 0;
    ASSERT_EQ(PIE_create_session(&session), 0);
    tag_t object = make<WorkspaceObject>("part")->tag();
    // No file was set, so the export is refused, and the empty exports() below shows that a
    // refused export leaves no record.
    EXPECT_EQ(PIE_session_export_objects(session, 1, &object), platform::codes::kBadArgument);
    EXPECT_EQ(PIE_session_set_file(session + 1000, "x"), platform::codes::kNoSuchSession);
    EXPECT_TRUE(platform::control::exports().empty());
    EXPECT_EQ(REP__transform_xml("/nonexistent.xml", "s.xsl", "out.html", dir_.c_str()),
              platform::codes::kFileIoFailed);
    // The input is missing here too, but the answer differs from the call above: an output name
    // that climbs out of the directory is refused before the input file matters.
    EXPECT_EQ(REP__transform_xml("/nonexistent.xml", "s.xsl", "../out.html", dir_.c_str()),
              platform::codes::kBadArgument);
}

}  // namespace
