/*
 * Marks datasets for archiving in memory, keeping a log of requests next to the set of datasets
 * already marked.
 */
#include "platform/libvault/objio.h"

#include <set>
#include <vector>

#include "platform/codes.h"
#include "platform/control/vault.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/faults.h"

namespace {

struct State {
    // Holds one entry per dataset asked, repeats included, while marked holds each dataset once.
    std::vector<platform::control::ArchiveMark> marks;
    std::set<tag_t> marked;
};

State& state() { return platform::store::per_world_state<State>(); }

}  // namespace

int OBJIO_AR_mark_for_archive(int count, const tag_t* datasets, const char* comment) {
    if (count < 0 || (count > 0 && datasets == nullptr))
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    int code = 0;
    if (platform::faults::take("mark_for_archive", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        state().marks.push_back({datasets[i], comment != nullptr ? comment : ""});
        // A repeat sets the result but does not stop the loop. Passing 5, 5, 6 logs three marks,
        // marks 5 and 6, and returns 17005.
        if (!state().marked.insert(datasets[i]).second) result = OBJIO_already_marked_for_archive;
    }
    return result;
}

namespace platform::control {

std::vector<ArchiveMark> archive_marks() { return state().marks; }

// Marks the dataset without logging a request.
void set_marked_for_archive(tag_t dataset) { state().marked.insert(dataset); }

}  // namespace platform::control
