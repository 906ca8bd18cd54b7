// Fuzz target of the release-progression reader: any bytes are the file, read for a type
// name and a second name as the status-progression rule asks. A list comes back with
// nothing stored; no list comes back with one entry on the error stack, the file that
// cannot be loaded or the list that is missing.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "epm/include/epm_errors.h"
#include "epm/include/wfhimport.h"
#include "fuzz_support.h"
#include "platform/libsysbase/sm.h"

namespace {

std::string g_path;

void remove_folder() { std::filesystem::remove_all(std::filesystem::path(g_path).parent_path()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    char pattern[] = "/tmp/fuzz_progressionXXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    g_path = std::string(pattern) + "/ProgressionPath.prodxml";
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    platform::control::reset_errors();
    const char* texts[] = {g_path.c_str(), "ItemRevision", "WorkspaceObject"};
    char* list = WFHImport::import(3, texts);
    const std::vector<int> codes = platform::control::error_codes();
    if (list != nullptr) {
        fuzz::check(codes.empty(), "a list read with an error stored");
    } else {
        fuzz::check(codes.size() == 1 && (codes[0] == EPM_progression_file_unreadable ||
                                          codes[0] == EPM_progression_list_missing),
                    "no list without its one refusal");
    }
    SM_free(list);
    platform::control::reset_errors();
    return 0;
}
