// Fuzz target of the reader of the site's list of processes that may not be instantiated
// (uninstantiable_templates.dat in ZELK_DATA): the input is the file. Every line that is
// not empty and no comment becomes one name without its line end; the reader answers 0
// and leaves nothing on the error stack, whatever the bytes.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "epm/include/old_epmfile.h"
#include "fuzz_support.h"
#include "platform/libbaseclasses/collections.h"

namespace {

std::string g_folder;

void remove_folder() { std::filesystem::remove_all(g_folder); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    char pattern[] = "/tmp/fuzz_uninstantiableXXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(remove_folder);
    if (::setenv("ZELK_DATA", g_folder.c_str(), 1) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = g_folder + "/uninstantiable_templates.dat";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    platform::control::reset_errors();
    Collection* names = nullptr;
    const int code = OLD_EPMFile::loadUninstantiableTemplateNames(&names);
    fuzz::check(code == 0 && platform::control::error_codes().empty(), "a readable file was refused");
    fuzz::check(names != nullptr, "no collection of names");
    for (int i = 0; i < names->size(); ++i) {
        const char* name = static_cast<CollectibleChars*>(names->at(i))->asCharPointer();
        // A zero byte ends a name as it ends any text; only what comes before it counts.
        fuzz::check(name[0] != '#' && std::strchr(name, '\n') == nullptr, "a comment or an unended name kept");
        delete names->at(i);
    }
    delete names;
    platform::control::reset_errors();
    return 0;
}
