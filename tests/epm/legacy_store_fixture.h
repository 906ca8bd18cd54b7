#pragma once
// A site whose legacy definitions live in the store: a fresh world with ann (a system
// administrator) and bob logged in as ann, a file directory of the test's own (where the
// file objects keep their texts and the scratch files go) and a data directory holding
// the base file the project ships, or a text of the test's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmfile.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "test_source_dir.h"

namespace epm_test {

// The base definitions that ship with the engine.
inline std::string shipped_base_text() {
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/data/process_templates_base.dat", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline constexpr const char* kBaseFileName = "process_templates_base.dat";

// The six roots of the shipped base file, in file order.
inline const std::vector<std::string>& shipped_root_names() {
    static const std::vector<std::string> names{"Process",     "Task",
                                                "Review Process", "Review Task",
                                                "release-level-template", "release-procedure-template"};
    return names;
}

// Destroys the definitions of a compiled file, then the file (which leaves the registry
// of loaded files with it).
inline void release_legacy_file(OLD_EPMFile* file) {
    if (file == nullptr) return;
    destroy_roots(file->firstProcess());
    delete file;
}

// The environment of a stored site; the variables go when it does.
class LegacySite {
public:
    explicit LegacySite(const std::string& baseText = shipped_base_text()) {
        ::setenv("ZELK_TMP_DIR", files_.path().c_str(), 1);
        ::setenv("TMPDIR", files_.path().c_str(), 1);
        ::setenv("ZELK_DATA", data_.path().c_str(), 1);
        (void)data_.write(kBaseFileName, baseText);
    }
    ~LegacySite() {
        for (const char* name : {"ZELK_TMP_DIR", "TMPDIR", "ZELK_DATA"}) ::unsetenv(name);
    }
    LegacySite(const LegacySite&) = delete;
    LegacySite& operator=(const LegacySite&) = delete;

    const ScratchFolder& files() const { return files_; }
    const ScratchFolder& data() const { return data_; }

    // A world with the organisation: ann in "dba" (the system administrators) and in
    // "eng", bob in "eng" only; ann logged in.
    static void resetWorld() {
        platform::control::reset_world();
        declare_release_level();
        platform::control::create_group("dba");
        platform::control::create_group("eng");
        platform::control::create_role("designer");
        (void)platform::control::create_user({"ann", "Ann", "ann@example.com"});
        (void)platform::control::create_user({"bob", "Bob", "bob@example.com"});
        platform::control::add_member("ann", "dba", "designer", true);
        platform::control::add_member("ann", "eng", "designer", true);
        platform::control::add_member("bob", "eng", "designer", true);
        ASSERT_EQ(platform::control::log_in_as("ann"), 0);
        platform::control::reset_errors();
    }

private:
    ScratchFolder files_;
    ScratchFolder data_;
};

// A stored site in a world whose users a fixture made already: a file another test left
// current goes first, and ann joins "dba", the system administrators.
inline void open_site_for_admin(std::unique_ptr<LegacySite>& site) {
    (void)EPM_unlock_process_def_file();
    site = std::make_unique<LegacySite>();
    ASSERT_NO_FATAL_FAILURE(declare_release_level());
    ASSERT_NE(platform::control::create_group("dba"), tag_t{0});
    ASSERT_NE(platform::control::add_member("ann", "dba", "designer", true), tag_t{0});
}

// The opening of the tests of the exported definition functions: a file another test left
// current goes first, then a fresh stored site whose shipped base file is loaded as the
// current file, given in `file`.
inline void open_current_file(std::unique_ptr<LegacySite>& site, OLD_EPMFile*& file) {
    (void)EPM_unlock_process_def_file();
    LegacySite::resetWorld();
    site = std::make_unique<LegacySite>();
    ASSERT_EQ(EPM_load_process_def_file(), 0);
    file = OLD_EPM__current_file();
    ASSERT_NE(file, nullptr);
}

}  // namespace epm_test
