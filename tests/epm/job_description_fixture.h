#pragma once
// Shared by the tests of the job description that the site-command handlers write: the
// site-command world of site_command_fixture.h with the rendering relation, and the object
// element written straight onto a stream, with what it left in the file, the system log
// and the deferred errors.
//
//     const Element got = element(revision, 3);
//     EXPECT_EQ(got.result, 0);
//     EXPECT_EQ(got.lines().front(), "      <zELK_Proc_XML_Proc_WSO_Object>");

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_xml.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "store_reads.h"
#include "stored_objects.h"

namespace epm_test {

inline const char* const kWsoLabel = "lbl(0)";

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text with every element of that name written as one line "[<shown> <value>]" at
// its level, the value that of its child `named` (one level below it): for a test about
// what lies around such elements.
inline std::string collapsed(const std::string& text, const std::string& element, const std::string& named,
                             const std::string& shown) {
    const std::string open = "<" + element + ">";
    std::string out;
    const std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t indent = lines[i].find_first_not_of(' ');
        if (indent == std::string::npos || lines[i].compare(indent, std::string::npos, open) != 0) {
            out += lines[i] + "\n";
            continue;
        }
        const std::string close = std::string(indent, ' ') + "</" + element + ">";
        const std::string child = std::string(indent + 2, ' ') + "<" + named + ">";
        std::string value;
        for (++i; i < lines.size() && lines[i] != close; ++i)
            if (lines[i].rfind(child, 0) == 0) value = lines[i].substr(child.size(), lines[i].find('<', child.size()) - child.size());
        out += std::string(indent, ' ') + "[" + shown + " " + value + "]\n";
    }
    return out;
}
// Each object element as "[object <name>]", each process definition as "[process
// <template name>]".
inline std::string objects_collapsed(const std::string& text) {
    return collapsed(text, "zELK_Proc_XML_Proc_WSO_Object", "zELK_Proc_XML_Proc_WSO_Name", "object");
}
inline std::string processes_collapsed(const std::string& text) {
    return collapsed(text, "zELK_Proc_XML_ProcDefinition", "zELK_Proc_XML_ProcessTemplateName", "process");
}

// What `write` put into a stream, read back.
template <class Write>
std::string written_to_stream(Write&& write) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    write(file);
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The deferred errors of the unit, each as "<code>: <string> <string>...", taken off
// the list.
inline std::vector<std::string> take_deferred_errors() {
    std::vector<std::string> out;
    if (deferred_errors != nullptr) {
        for (int i = 0; i < vector_count(deferred_errors); ++i) {
            const auto* record = static_cast<const EPM_deferred_error_s*>(vector_at(deferred_errors, i));
            std::string text = std::to_string(record->error_code) + ":";
            for (int s = 0; s < record->n_strings; ++s) text += std::string(" ") + record->strings[s];
            out.push_back(text);
        }
    }
    discard_deferred_error_list(&deferred_errors);
    return out;
}

// What one object element left behind.
struct Element {
    int result = 0;
    std::string text;  // the file
    std::string log;
    std::vector<std::string> deferred;
    int depthAfter = 0;

    std::vector<std::string> lines() const { return lines_of(text); }
    bool holds(const std::string& part) const { return text.find(part) != std::string::npos; }
};

class JobDescriptionTest : public SiteCommandTest {
protected:
    void SetUp() override {
        SiteCommandTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(GRM_find_relation_type("ZELK_Rendering", &rendering_), 0);
        ASSERT_NE(rendering_, tag_t{0});
        platform::control::reset_errors();
    }
    void TearDown() override {
        discard_deferred_error_list(&deferred_errors);
        platform::control::reset_clock();
        SiteCommandTest::TearDown();
    }

    // write_wso_xml for the object at the level, without expansion or rule.
    static Element element(tag_t object, int level = 3, int skip = 0) {
        Element got;
        const HandlerRun run = captured([&] {
            got.text = written_to_stream([&](std::FILE* file) {
                got.result = write_wso_xml(0, kWsoLabel, level, skip, nullptr, nullptr, file, object, 0);
            });
            return 0;
        });
        got.log = run.log;
        got.deferred = take_deferred_errors();
        got.depthAfter = wso_element_depth;
        return got;
    }

    // A saved status of that name released at that moment (UTC), on the object's list.
    static tag_t addStatus(tag_t object, const char* name, const date_s& released) {
        const tag_t status = stored_instance("ReleaseStatus", {{"name", name}});
        change_stored(status, [&](POMObject& loaded) {
            auto* date = dynamic_cast<POMDate*>(loaded.holderFor(attr_of("ReleaseStatus", "date_released")));
            ASSERT_NE(date, nullptr);
            ASSERT_TRUE(date->assign(released).ok());
        });
        append_stored_tags(object, "WorkspaceObject", "release_status_list", {status});
        return status;
    }

    void render(tag_t primary, tag_t secondary) const {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, rendering_, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }

    tag_t rendering_ = 0;
};

}  // namespace epm_test
