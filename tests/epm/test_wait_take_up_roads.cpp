// Every road on which a handler waits for a program or a peer ("system", the external
// command, the released-parts collector's socket, the per-object transfer requests, the
// tessellation server and its batch script) meets
// a store that cannot take the action's work up again once the wait ends: another login
// deleted meanwhile an object the action refers to, or another process holds the store's
// write lock past the busy time-out. The handler fails at once with the store's code,
// which is the action's answer: no handler after it runs, no further object is sent,
// nothing of the action is kept and nothing stays locked; the action given again
// completes. A wait the store cannot keep the work for at all fails the handler with the
// store's code before anything goes out or runs.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "loopback_peer.h"
#include "platform/codes.h"
#include "platform/control/cadlink.h"
#include "platform/control/errors.h"
#include "platform/control/preferences.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/am.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelkcore/aom.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"
#include "wait_fixture.h"

namespace {

using epm_test::object_y;
using epm_test::appeared;

using namespace epm_test;
namespace control = platform::control;
namespace codes = platform::codes;

#if WF_RELEASE9
constexpr bool kRelease9 = true;
#else
constexpr bool kRelease9 = false;
#endif

// The busy time-out of the acting process: long enough that one time-out and two cannot
// be taken for each other on a loaded machine.
constexpr int kBusyTimeoutSeconds = 3;


// The handler after the one that waits: saves a new item, and counts its runs.
int& saves_after_the_wait() {
    static int runs = 0;
    return runs;
}
int test_save_after_the_wait(EPM_action_message_s) {
    ++saves_after_the_wait();
    int itemClass = 0;
    tag_t made = 0;
    if (const int code = POM_class_id_of_class("Item", &itemClass)) return code;
    if (const int code = POM_create_instance(itemClass, &made)) return code;
    return POM_save_instances(1, &made, 0);
}

void touch(const std::string& path) { std::ofstream(path).flush(); }
// When the file was last written, by the system's clock.
std::chrono::system_clock::time_point written_at(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// How the action's wait lets the other process in: a program of the test's folder that
// says it waits and then waits for the word to go on, or the acting process itself when it
// connects to the peer (the wait has begun by then), or the peer as it takes the
// connection, for a client whose connection the store's fault switches do not see: that
// client's request is then too large for the sockets' buffers, so that it is still being
// sent when the peer goes on.
enum class Meeting { kProgram, kConnect, kPeer };

struct Road {
    const char* name;
    const char* handler;
    std::vector<std::string> arguments;
    Meeting meeting;
    bool sends = false;       // the two revisions go to the peer, one message each
    bool partDataset = false;  // a CAD part dataset is among the targets too
    bool batch = false;        // the tessellation job goes to the batch script
};

// What the other process does during the wait, and the code the take-up then fails with.
enum class Deed { kDeleteY, kHoldWriteLock };

class WaitRoadTakeUpTest : public StateMachineTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string timeout = std::to_string(kBusyTimeoutSeconds) + "s";
        ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", timeout.c_str(), 1), 0);
        ASSERT_EQ(control::reopen_store(), 0);
        ::unsetenv("WF_STORE_BUSY_TIMEOUT");
        ASSERT_EQ(control::log_in_as("ann"), 0);
        static const bool registered =
            EPM_register_action_handler("test-refer-the-root-to-y", "test",
                                        reinterpret_cast<const void*>(&epm_test::refer_root_to_y)) == 0 &&
            EPM_register_action_handler("test-save-after-the-wait", "test",
                                        reinterpret_cast<const void*>(&test_save_after_the_wait)) == 0;
        ASSERT_TRUE(registered);
        addTemplateType("EPMDoTaskTemplate");
        partRevisionsAsTargets("P");
        site("KMXReleasedPartsProcessAssemType", "Part");
        site("KMXIgnoreErrorConnectReleasedPartsServer", "false");
        tag_t mode = 0;
        ASSERT_EQ(PIE_create_transfer_mode_instance("DuravoMode", "per object", "DURAVO_PIE_CONTEXT_STRING", &mode), 0);
        ASSERT_NO_FATAL_FAILURE(partDatasetAsTarget());
        site("EPM_tessellation_target_type", "UGMASTER");
        ASSERT_EQ(::setenv("ZELK_BIN", dir_.c_str(), 1), 0);
        // The program says it waits, and ends once the test lets it.
        program_ = dir_ + "/wait.sh";
        {
            std::ofstream out(program_);
            out << "#!/bin/sh\n"
                << "d='" << dir_ << "'\n"
                << ": > \"$d/waiting\"\n"
                << "i=0\n"
                << "while [ ! -e \"$d/go\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n";
        }
        ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
        // The tessellation batch script is the same program.
        const std::string script = dir_ + "/zelk_tessellate_dataset_pl.sh";
        std::filesystem::copy_file(program_, script);
        ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
#if !WF_RELEASE9
        const std::vector<std::string> command = {"INPUT~APPLICATION=/bin/sh", "INPUT~CALLPERTARGET=NO",
                                                  "ARG~" + program_};
        ASSERT_NE(control::define_lov("wait", command), tag_t{0});
#endif
        control::reset_errors();
    }
    void TearDown() override {
        control::at_store_call("connect", 0, {});
        StateMachineTest::TearDown();
        ::unsetenv("WF_STORE_SYNC");
        ::unsetenv("ZELK_BIN");
    }

    // Two "Part" revisions, of items "<prefix>-1" and "<prefix>-2", as the targets of the
    // processes made from now on, as the collector and the transfer service take them.
    void partRevisionsAsTargets(const std::string& prefix) {
        targets_.clear();
        for (const std::string& id : {prefix + "-1", prefix + "-2"}) {
            const tag_t part = stored_instance(
                "Item", {{"object_name", id.c_str()}, {"item_id", id.c_str()}, {"object_type", "Part"}});
            const tag_t revision = stored_instance(
                "ItemRevision", {{"object_name", "A"}, {"items_tag", nullptr, part}, {"item_revision_id", "A"}});
            append_stored_tags(part, "Item", "revision_list", {revision});
            targets_.push_back(revision);
        }
    }

    // A part dataset with its bounding box and without rendering, for the tessellation
    // service, as a target of the processes made from now on where a road wants one.
    void partDatasetAsTarget() {
        partDataset_ = stored_instance("Dataset", {{"object_name", "part"}, {"object_type", "UGMASTER"}});
        ASSERT_EQ(AOM_refresh(partDataset_, 1), 0);
        for (const char* reference : {"NQPART", "NQPART-BBOX"})
            ASSERT_EQ(AE_add_dataset_named_ref(partDataset_, reference, 4, stored_instance("ZelkFile")), 0);
        ASSERT_EQ(AOM_save(partDataset_), 0);
        ASSERT_EQ(AOM_unlock(partDataset_), 0);
        control::set_part_string(partDataset_, "PART-part");
    }

    static void site(const char* name, const std::string& value) {
        control::define_preference(control::kSiteLayer, name, {value});
    }

    std::vector<Road> roads() const {
        std::vector<Road> all = {
            {"system", "system", {"sh " + program_}, Meeting::kProgram},
            {"the collector's socket", "EPM-add-released-parts-queue", {}, Meeting::kConnect, true},
            {"the transfer requests", "EPM-export-to-prodxmlfile", {"-context=DuravoMode"},
             kRelease9 ? Meeting::kConnect : Meeting::kPeer, true},
            {"the tessellation server", "EPM-tessellation-handler", {}, Meeting::kConnect, false, true},
            {"the tessellation batch", "EPM-tessellation-handler", {}, Meeting::kProgram, false, true, true},
        };
#if !WF_RELEASE9
        all.push_back({"the external command", "EPM-run-external-command", {"-lov=wait"}, Meeting::kProgram});
#endif
        return all;
    }

    // The task "ask" of a new process whose targets are the two revisions; ask completes by
    // referring the root to Y, then by the road's handler, then by a save.
    tag_t ask(const Road& road) {
        const std::string name = "R" + std::to_string(++processes_);
        EPMTaskTemplate* root = writeTemplate(name.c_str());
        EPMTaskTemplate* ask = writeTemplate("ask", root->tag(), "EPMDoTaskTemplate");
        addRule(ask, EPM_complete_action, "test-hold");
        addHandler(ask, EPM_complete_action, "test-refer-the-root-to-y");
        addHandler(ask, EPM_complete_action, road.handler, road.arguments);
        addHandler(ask, EPM_complete_action, "test-save-after-the-wait");
        hold_released() = false;
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets_) attachments.emplace_back(target, EPM_target_attachment);
        if (road.partDataset) attachments.emplace_back(partDataset_, EPM_target_attachment);
        const tag_t made = createProcess(root, name.c_str(), attachments);
        hold_released() = true;
        if (made == 0) return 0;
        const tag_t task = tasksOf(made).at("ask");
        // The collector is sent the targets of the task it runs at.
        const std::vector<int> types(targets_.size(), EPM_target_attachment);
        EXPECT_EQ(EPM_add_attachments(task, static_cast<int>(targets_.size()), targets_.data(), types.data()), 0);
        control::reset_errors();
        return task;
    }

    // The other process: once the action waits, it does the deed and lets the wait end.
    // Deleting Y it reports what the deletion answered; holding the write lock it keeps it
    // until the test has its answer (the file "release").
    void startOther(ChildProcess& other, Deed deed) const {
        const std::string dir = dir_;
        const std::string store = file_.path();
        const tag_t y = object_y();
        if (deed == Deed::kDeleteY) {
            other.start(
                [] {
                    if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                },
                [dir, y] {
                    if (!appeared(dir + "/waiting")) return std::string("the action never waited");
                    const std::string answer = std::to_string(AOM_delete(y));
                    touch(dir + "/go");
                    return answer;
                });
            return;
        }
        other.start([] {}, [dir, store] {
            if (!appeared(dir + "/waiting")) return std::string("the action never waited");
            sqlite3* db = nullptr;
            if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                touch(dir + "/go");
                return std::string("no write lock");
            }
            touch(dir + "/go");
            const bool released = appeared(dir + "/release");
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return std::string(released ? "" : "never released");
        });
    }

    // The committed rows of every object but Y.
    std::vector<std::string> rowsButY() const {
        std::vector<std::string> rows = file_.committedRows();
        const std::string y = std::to_string(object_y()) + "|";
        const auto ofY = [&](const std::string& row) { return row.rfind(y, 0) == 0; };
        rows.erase(std::remove_if(rows.begin(), rows.end(), ofY), rows.end());
        return rows;
    }

    // No report on the stack lays the failure on the program or the batch script: they did
    // their part, and the store's code is the answer.
    void expectNoReportNamesTheProgram() const {
        const std::string script = "zelk_tessellate_dataset_pl";
        const std::string program = std::filesystem::path(program_).filename();
        for (const control::StoredError& report : control::error_stack())
            for (const std::string& text : report.texts)
                EXPECT_TRUE(text.find(script) == std::string::npos && text.find(program) == std::string::npos)
                    << report.code << ": " << text;
    }

    void runCase(const Road& road, Deed deed);

    StoreFile file_;
    std::string program_;
    std::vector<tag_t> targets_;
    tag_t partDataset_ = 0;
    int processes_ = 0;
};

void WaitRoadTakeUpTest::runCase(const Road& road, Deed deed) {
    for (const char* marker : {"waiting", "go", "release"}) std::filesystem::remove(dir_ + "/" + marker);
    // A Y of its own: the one of an earlier case is referred to by that case's process.
    object_y() = item("Y");
    const tag_t task = ask(road);
    ASSERT_NE(task, tag_t{0});
    // The deletion's access check makes the accessors it asks about on first use: they stand
    // before the action, so that all the other login adds is its deletion.
    bool granted = false;
    ASSERT_EQ(AM_check_privilege(object_y(), "DELETE", &granted), 0);
    ASSERT_TRUE(granted);
    const std::vector<std::string> before = rowsButY();
    saves_after_the_wait() = 0;
    control::reset_errors();

    // The other process first: no thread of the peer is copied into it.
    ChildProcess other;
    startOther(other, deed);

    const std::string dir = dir_;
    const auto meet = [dir] {
        touch(dir + "/waiting");
        (void)appeared(dir + "/go");
    };
    LoopbackPeer::Options options;
    // The failed action's one connection and the retry's, one per message: a peer that
    // waited for more would hold the test at its end.
    options.connections = road.sends ? 3 : road.meeting == Meeting::kProgram ? 0 : 2;
    if (road.meeting == Meeting::kPeer) {
        auto met = std::make_shared<std::atomic<bool>>(false);
        options.onAccept = [meet, met] {
            if (!met->exchange(true)) meet();
        };
    }
    // The earlier release's senders wait for a word back.
    if (kRelease9) options.reply = LoopbackPeer::Reply{"ok", 1};
    LoopbackPeer peer(kRelease9 ? LoopbackPeer::Mode::kUntilEnd : LoopbackPeer::Mode::kHttpRequest, options);
    ASSERT_TRUE(peer.ready());
    site("KMXReleasedPartsCollectorServer", peer.designation());
    site(kRelease9 ? "PRODXML_vzint_host_port" : "DuRavo_message_url",
         kRelease9 ? peer.designation() : peer.endpoint());
    site("EPM_tessellation_servers", road.batch ? "NONE" : peer.designation());
    site("PRODXML_duravo_source_site", road.meeting == Meeting::kPeer ? std::string(8 << 20, 's') : "north");
    if (road.meeting == Meeting::kConnect) control::at_store_call("connect", 1, meet);

    const int answer = EPM_trigger_action(task, EPM_complete_action, "");
    const std::chrono::system_clock::time_point answered = std::chrono::system_clock::now();
    touch(dir_ + "/release");
    control::at_store_call("connect", 0, {});
    const std::string deedReport = other.finish();
    const std::vector<int> stack = control::error_codes();

    const int expected = deed == Deed::kDeleteY ? codes::kChangedDuringWait : codes::kStoreBusy;
    EXPECT_EQ(deedReport, deed == Deed::kDeleteY ? "0" : "");
    EXPECT_EQ(answer, expected) << ::testing::PrintToString(stack);
    EXPECT_NE(std::find(stack.begin(), stack.end(), expected), stack.end()) << ::testing::PrintToString(stack);
    // Beneath it stand at most the engine's reports of the handler that failed: no mark gone
    // missing, no store failure, and no failure of the program or the peer, which both did
    // their part (a status of -1, a request the service did not take).
    for (const int code : stack)
        EXPECT_TRUE(code == expected || code == EPM_handler_left_errors || code == EPM_handler_failed_silently)
            << code << " in " << ::testing::PrintToString(stack);
    expectNoReportNamesTheProgram();
    EXPECT_EQ(saves_after_the_wait(), 0) << "the handler after the wait ran";
    EXPECT_EQ(rowsButY(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_FALSE(lockedByAnyone(task));
    if (deed == Deed::kHoldWriteLock) {
        EXPECT_FALSE(lockedByAnyone(object_y()));
        // One busy time-out from the end of the wait (the other process took the lock and
        // said "go"), never a second one. A request still on its way when the peer goes on
        // ends its wait later, by the time its bulk takes.
        if (road.meeting != Meeting::kPeer) {
            EXPECT_LT(answered - written_at(dir_ + "/go"), std::chrono::seconds(2 * kBusyTimeoutSeconds));
        }
    }

    // Given again, with Y there to refer to and nobody in the way, the action completes.
    if (deed == Deed::kDeleteY) object_y() = item("Y");
    site("PRODXML_duravo_source_site", "north");
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0) << ::testing::PrintToString(control::error_codes());
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
    EXPECT_EQ(saves_after_the_wait(), 1);
    if (road.sends) {
        // The failed action's first message went out whole; its second never went.
        const std::vector<std::string>& messages = peer.messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_NE(messages[0].find("P-1"), std::string::npos);
    }
}

TEST_F(WaitRoadTakeUpTest, AnObjectDeletedDuringTheWaitFailsTheHandlerAtOnceWithTheStoresCode) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        runCase(road, Deed::kDeleteY);
    }
}

TEST_F(WaitRoadTakeUpTest, AStoreBusyWhenTheWaitEndsFailsTheHandlerAfterOneBusyTimeOut) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        runCase(road, Deed::kHoldWriteLock);
    }
}

// The store loses the action's work before anything goes out or runs: it cannot keep the
// work for the handler's own wait (the fault switch "wait", under a frame of the engine's),
// or lost it at an earlier wait, which it could not keep or whose take-up failed (another
// login deleted Y meanwhile). The handler fails with the store's code, also where a
// preference forgives a collector that cannot be reached: the program does not run and no
// message goes out.
TEST_F(WaitRoadTakeUpTest, AWaitOnWorkTheStoreCannotKeepFailsTheHandlerWithTheStoresCode) {
    LoopbackSocket closed;  // bound and never listening: a message sent all the same is refused
    ASSERT_NE(closed.port, 0);
    for (const char* name : {"KMXReleasedPartsCollectorServer", "PRODXML_vzint_host_port", "EPM_tessellation_servers"})
        site(name, closed.designation());
    site("DuRavo_message_url", closed.endpoint());
    site("KMXIgnoreErrorConnectReleasedPartsServer", "true");
    enum class Loss { kAtItsWait, kEarlierWaitNotKept, kEarlierTakeUpFailed };
    const struct {
        const char* name;
        Loss loss;
        int code;
    } losses[] = {
        {"the handler's own wait cannot be kept", Loss::kAtItsWait, codes::kStoreFailure},
        {"an earlier wait could not be kept", Loss::kEarlierWaitNotKept, codes::kStoreFailure},
        {"an earlier wait's take-up failed", Loss::kEarlierTakeUpFailed, codes::kChangedDuringWait},
    };
    for (const auto& loss : losses) {
        for (Road road : roads()) {
            SCOPED_TRACE(std::string(loss.name) + ", " + road.name);
            if (road.batch) site("EPM_tessellation_servers", "NONE");
            for (const char* marker : {"waiting", "go"}) std::filesystem::remove(dir_ + "/" + marker);
            object_y() = item("Y");
            // The process of the road before holds its targets still.
            partRevisionsAsTargets(std::string("Q") + std::to_string(processes_));
            ASSERT_NO_FATAL_FAILURE(partDatasetAsTarget());
            const tag_t task = ask(road);
            ASSERT_NE(task, tag_t{0}) << ::testing::PrintToString(control::error_codes());
            std::vector<const char*> texts;
            for (const std::string& argument : road.arguments) texts.push_back(argument.c_str());
            Arguments arguments(texts);
            // The other process first: none of this one's store is copied into it.
            ChildProcess other;
            if (loss.loss == Loss::kEarlierTakeUpFailed) startOther(other, Deed::kDeleteY);
            int frame = 0;
            ASSERT_EQ(POM_place_frame_markpoint(&frame), 0);
            if (loss.loss == Loss::kEarlierWaitNotKept) {
                control::fail_next_calls("wait", 1, loss.code);
                platform::store::OutsideWait earlier;
                EXPECT_EQ(earlier.code(), loss.code);
            } else if (loss.loss == Loss::kEarlierTakeUpFailed) {
                ASSERT_EQ(refer_root_to_y(action_message(task, EPM_complete_action)), 0);
                {
                    platform::store::OutsideWait earlier;
                    ASSERT_EQ(earlier.code(), 0);
                    touch(dir_ + "/waiting");
                    EXPECT_TRUE(appeared(dir_ + "/go"));
                    EXPECT_EQ(earlier.resume(), loss.code);
                }
                EXPECT_EQ(other.finish(), "0");
                std::filesystem::remove(dir_ + "/waiting");
            } else {
                control::fail_next_calls("wait", 1, loss.code);
            }
            ASSERT_EQ(platform::store::lost_transaction_code() != 0, loss.loss != Loss::kAtItsWait);

            const HandlerRun run =
                run_action_handler(road.handler, action_message(task, EPM_complete_action, arguments.get()));

            control::clear_faults();
            bool changed = false;
            (void)POM_roll_to_markpoint(frame, &changed);
            EXPECT_EQ(run.result, loss.code) << run.log;
            EXPECT_FALSE(run.stack.empty());
            if (!run.stack.empty()) {
                EXPECT_EQ(run.stack.back().first, loss.code) << ::testing::PrintToString(run.stack);
            }
            expectNoReportNamesTheProgram();
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/waiting")) << "the program ran";
            if (road.batch) site("EPM_tessellation_servers", closed.designation());
            control::reset_errors();
        }
    }
}

}  // namespace
