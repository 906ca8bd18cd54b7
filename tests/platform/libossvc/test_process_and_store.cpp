// A program whose answer the caller waits for runs while no write lock of the store is
// held and sees nothing of what the engine's own frames did (they go on after the wait,
// and their rollback still takes back all they did), and a markpoint that a caller placed
// keeps everything it holds.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libobjstore/store_fixture.h"
#include "platform/libossvc/process.h"

namespace {

class ProcessAndStore : public StoreTest {};

// Writes "<free|held> <count>" next to the store: whether it could take the store's
// write lock, and the count another connection reads.
constexpr const char* kProbe =
    "#!/bin/sh\n"
    "if sqlite3 \"$1\" 'BEGIN IMMEDIATE; ROLLBACK;' >/dev/null 2>&1; then lock=free; else lock=held; fi\n"
    "count=$(sqlite3 \"$1\" \"SELECT ival FROM value WHERE tag=$2 AND attr_id=$3\")\n"
    "printf '%s %s' \"$lock\" \"$count\" > \"$1.seen\"\n";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ProcessAndStore, AWaitedProgramSeesNothingOfTheFramesWhileACallersMarkKeepsItsHold) {
    struct Case {
        const char* name;
        std::vector<bool> frames;  // the marks open, outermost first: a frame or a caller's
        const char* seenByProgram;
        int countAfterRollback;
    };
    const Case cases[] = {
        {"the engine's frame", {true}, "free 1", 1},
        {"a step's frame inside the action's", {true, true}, "free 1", 1},
        {"a caller's markpoint", {false}, "held 1", 1},
        {"a caller's markpoint inside the engine's frame", {true, false}, "held 1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file("store.db");
        open_file(file);
        const tag_t t = saved_widget("w", 1);
        int attr = 0;
        ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &attr), 0);
        const std::string probe = dir.file("probe.sh");
        {
            std::ofstream out(probe);
            out << kProbe;
        }
        ASSERT_EQ(chmod(probe.c_str(), 0700), 0);

        std::vector<int> marks;
        for (const bool frame : c.frames) {
            int mark = 0;
            ASSERT_EQ(frame ? POM_place_frame_markpoint(&mark) : POM_place_markpoint(&mark), 0);
            marks.push_back(mark);
        }
        Widget* w = widget(t);
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->count.assign(5).ok());
        ASSERT_TRUE(w->save().ok());
        EXPECT_EQ(platform::process::run({probe, file, std::to_string(t), std::to_string(attr)}), 0);
        EXPECT_EQ(read_file(file + ".seen"), c.seenByProgram);
        // The marks are still there for their owners, innermost first.
        for (size_t i = marks.size(); i-- > 1;) ASSERT_EQ(POM_forget_markpoint(marks[i]), 0);
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(marks.front(), &changed), 0);
        ASSERT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        int count = -1;
        ASSERT_TRUE(widget(t)->count.getValue(&count).ok());
        EXPECT_EQ(count, c.countAfterRollback);
        platform::control::reset_world();
        define_widget();
    }
}

}  // namespace
