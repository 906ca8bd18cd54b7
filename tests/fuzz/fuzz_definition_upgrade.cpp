// Fuzz target of the upgrader's reading of a legacy definitions file: the input is the
// text of a stored definitions file, read as the upgrade of one file reads it (is it
// marked as upgraded already, the text compiled afresh from the file object), then
// upgraded in memory: each protection handler's access arguments made into an
// access-control list of the store, the show-task handlers added. A text that does not
// compile is skipped; an upgrade answers OK or a stored refusal; what it made prints as
// a text that compiles cleanly; the lists it made go back with a markpoint, and no
// definition outlives the input.

#include <cstdint>
#include <cstdio>
#include <string>

#include "../epm/legacy_store_fixture.h"
#include "definition_print.h"
#include "epm/include/epm_schema.h"
#include "epm/include/workflowupgrader.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"

namespace {

// The upgrader's steps for one file, in reach of the target.
class Upgrader : public WorkflowUpgraderV34V40 {
public:
    using WorkflowUpgraderV34V40::addShowTaskHandler;
    using WorkflowUpgraderV34V40::alreadyUpgraded;
    using WorkflowUpgraderV34V40::replaceProtHandler;
};

// A stored site whose latest definitions file is the one each input rewrites.
class UpgradeWorld : public testing::Test {
public:
    void SetUp() override {
        epm_test::LegacySite::resetWorld();
        defineEPMInheritance();
        OLD_EPMFile* first = nullptr;
        fuzz::check(OLD_EPMFile::newDefaultProcedureDefsFile(&first).ok(), "no stored definitions file");
        epm_test::release_legacy_file(first);
        file_ = OLD_EPMFile::latestZelkFile();
        fuzz::check(file_ != nullptr, "no stored definitions file");
        path_ = file_->path();
    }
    // The stored file's text is the input.
    void write(const std::uint8_t* data, std::size_t size) const {
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        fuzz::check(out != nullptr && std::fwrite(data, 1, size, out) == size && std::fclose(out) == 0,
                    "the stored text could not be written");
    }
    ZelkFile* file() const { return file_; }

private:
    epm_test::LegacySite site_;
    ZelkFile* file_ = nullptr;
    std::string path_;
};

fuzz::World<UpgradeWorld>* g_world = nullptr;
Upgrader* g_upgrader = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    g_world = new fuzz::World<UpgradeWorld>;
    g_world->make();
    g_upgrader = new Upgrader;
    // The site's folders go when the process ends.
    std::atexit([] { delete g_world; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int alive = OLD_EPM__live_definition_count();
    g_world->write(data, size);
    platform::control::reset_errors();

    (void)g_upgrader->alreadyUpgraded(g_world->file());
    OLD_EPMFile* compiled = OLD_EPMFile::load_v5upgrade(g_world->file(), 1);
    if (compiled == nullptr) {
        fuzz::check(OLD_EPM__live_definition_count() == alive, "definitions outlive a text that did not compile");
        platform::control::reset_errors();
        return 0;
    }

    int mark = 0;
    fuzz::check(POM_place_markpoint(&mark) == 0, "no markpoint");
    platform::control::reset_errors();
    const bool upgraded = g_upgrader->replaceProtHandler(compiled, 0).ok() &&
                          g_upgrader->addShowTaskHandler(compiled).ok();
    fuzz::check(upgraded || !platform::control::error_codes().empty(), "an upgrade refused with nothing stored");
    // The definitions go before their file, as the upgrader lets them go.
    const fuzz::Compiled printed = fuzz::print_and_release(compiled->firstProcess());
    delete compiled;
    bool changed = false;
    fuzz::check(POM_roll_to_markpoint(mark, &changed) == 0, "the markpoint could not be given back");
    fuzz::check(OLD_EPM__live_definition_count() == alive, "definitions outlive their upgrade");

    if (upgraded) {
        fuzz::check(printed.carried, "an upgraded tree the text cannot carry");
        platform::control::clear_system_log();
        const fuzz::Compiled again = fuzz::compile_and_print(printed.printed.data(), printed.printed.size());
        fuzz::check(platform::control::system_log().empty(), "an upgraded text does not compile cleanly");
        fuzz::check(fuzz::without_ids(again.printed) == fuzz::without_ids(printed.printed),
                    "the upgraded text changed when compiled again");
    }
    platform::control::reset_errors();
    return 0;
}
