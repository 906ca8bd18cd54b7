#pragma once
// The world of the targets that read texts for a running process: the path finder tests'
// world (an item with revisions and a structure view, a dataset, a folder, related objects,
// revision rules, and a process with revision and dataset targets and two references),
// made once per process.

#include <vector>

#include "../epm/object_paths_fixture.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "fuzz_support.h"

namespace fuzz {

class PathsWorld : public World<epm_test::ObjectPathsTest> {
public:
    // The objects a path starts from: the process, the item, a revision, the dataset and
    // the folder.
    std::vector<tag_t> starts() const { return {process_, item_, revisions_[0], dataset_, folder_}; }
    // The root task of the process, the task a handler's texts are read for.
    tag_t root() const {
        tag_t task = 0;
        check(EPM_ask_root_task(process_, &task) == 0, "the process has no root task");
        return task;
    }
};

// The world made and its root task's keyword parser set up, as the engine does before it
// runs a task's handlers; the root task is given back.
inline tag_t make_world_for_handlers(PathsWorld*& world) {
    quiet_process();
    world = new PathsWorld;
    world->make();
    const tag_t task = world->root();
    check(EPM_setup_parser(task) == 0, "the keyword parser could not be set up");
    platform::control::reset_errors();
    return task;
}

}  // namespace fuzz
