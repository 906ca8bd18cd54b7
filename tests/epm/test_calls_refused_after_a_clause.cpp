// An exported call that runs an action inside a step of its own that is all or nothing (a
// decision with the approval it runs, a process made and started, targets moved to the
// references, version 0 exchanged for an older version among the targets, an assembly's
// targets exchanged for its components): when a site program that action runs says no-go
// and a result clause changes a status on it, the call answers the refusal and keeps none
// of its work, the clause's status included, as without the clause. The early commit of
// the result clauses stops at such a step. While the call waits for the program, the step
// holds no write lock of the store: another login writes meanwhile. (Every change of a
// task's attachments runs its perform handlers: the root's are where the moves run the
// program.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/control/queries.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "synced_review_fixture.h"
#include "wait_fixture.h"

namespace {

namespace control = platform::control;
using Words = std::vector<std::string>;

// Another login's write while the call waits: a new item saved. 0, or the code.
int save_an_item() {
    int itemClass = 0;
    tag_t made = 0;
    if (const int code = POM_class_id_of_class("Item", &itemClass)) return code;
    if (const int code = POM_create_instance(itemClass, &made)) return code;
    return POM_save_instances(1, &made, 0);
}

// A call of the table; what its work changes, as a text read from the store; and what does
// that work once the program says go (the call itself, unless the call completes a task
// whose successor does the work: that completion is kept when the successor refuses).
struct Call {
    std::function<int()> run;
    std::function<std::string()> work;
    std::function<int()> again = nullptr;
};

class CallsRefusedAfterAClauseTest : public epm_test::SyncedReviewTest {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(epm_test::register_site_command_handlers());
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        addTemplateType("EPMDoTaskTemplate");
        control::reset_process();
        defineQuery();
        // The program says go until the test makes "refuse"; then no-go (exit 1), after
        // holding until the test makes "go" when it made "hold".
        program_ = dir_ + "/site program.sh";
        ASSERT_NO_FATAL_FAILURE(epm_test::write_script(program_, "d='" + dir_ +
                                                                     "'\n"
                                                                     "[ -e \"$d/refuse\" ] || exit 0\n"
                                                                     "if [ -e \"$d/hold\" ]; then\n"
                                                                     "  : > \"$d/waiting\"\n"
                                                                     "  i=0\n"
                                                                     "  while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do\n"
                                                                     "    sleep 0.02; i=$((i+1))\n"
                                                                     "  done\n"
                                                                     "fi\n"
                                                                     "exit 1\n"));
        control::reset_errors();
    }

    void mark(const char* name) const { std::ofstream(dir_ + "/" + name).flush(); }
    void unmark() const {
        for (const char* name : {"refuse", "hold", "waiting", "go"}) std::filesystem::remove(dir_ + "/" + name);
    }
    Words siteCommand(bool clause) const {
        Words words{"-system=sh \"" + program_ + "\""};
        if (clause) words.emplace_back("-change_status_on_nogo=Rejected");
        return words;
    }
    // A name of its own for each object of the test.
    std::string fresh(const char* name) { return name + std::string("-") + std::to_string(++made_); }

    // The query of the move to the references, which selects no target.
    static void defineQuery() {
        (void)control::define_query("nothing", {}, [](tag_t, const control::QueryValues&) { return false; });
    }
    // The store opened again, as a new process finds it.
    static void reopenHere() {
        ASSERT_EQ(control::reopen_store(), 0);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        defineQuery();
        control::reset_errors();
    }

    static std::string attachedTo(tag_t task, int type) {
        int n = 0;
        tag_t* tags = nullptr;
        if (EPM_ask_attachments(task, type, &n, &tags) != 0) return "(unread)";
        std::string text;
        for (int i = 0; i < n; ++i) text += std::to_string(tags[i]) + " ";
        SM_free(tags);
        return text;
    }
    static std::string targetsAndReferences(tag_t root) {
        return "targets " + attachedTo(root, EPM_target_attachment) + "references " +
               attachedTo(root, EPM_reference_attachment);
    }

    // A template with its task "work", held until the call completes it, whose completion
    // runs the handlers given.
    struct Templates {
        EPMTaskTemplate* proc = nullptr;
        EPMTaskTemplate* work = nullptr;
    };
    Templates withWork(const char* name, const std::vector<std::pair<const char*, Words>>& workHandlers = {}) {
        Templates t;
        t.proc = writeTemplate(fresh(name).c_str());
        t.work = writeTemplate("work", t.proc->tag(), "EPMDoTaskTemplate");
        addRule(t.work, EPM_complete_action, "test-hold");
        for (const auto& [handler, arguments] : workHandlers) addHandler(t.work, EPM_complete_action, handler, arguments);
        return t;
    }
    // A process of the template with the objects as targets: its root task, "work" and
    // every task by name.
    struct Made {
        tag_t root = 0;
        tag_t work = 0;
        std::map<std::string, tag_t> tasks;
    };
    Made process(EPMTaskTemplate* proc, const std::vector<tag_t>& targets = {}) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        epm_test::hold_released() = false;
        const tag_t made = createProcess(proc, templateName(proc).c_str(), attachments);
        epm_test::hold_released() = true;
        if (made == 0) return {};
        const auto tasks = tasksOf(made);
        return {tasks.at(templateName(proc)), tasks.at("work"), tasks};
    }
    epm_test::StoreFile file_;
    std::string program_;
    int made_ = 0;
};

// Each call with the program saying no-go, with and without the clause: the call fails and
// leaves its work as it was, and no status; the same call completes once the program says
// go. Another login writes while the call waits for the program.
TEST_F(CallsRefusedAfterAClauseTest, ARefusedCallKeepsNoneOfItsWork) {
    const auto completeWork = [](tag_t work) { return [work] { return EPM_trigger_action(work, EPM_complete_action, ""); }; };
    const auto createdFrom = [](tag_t proc, tag_t target, bool assigned) {
        return [proc, target, assigned] {
            const int type = EPM_target_attachment;
            tag_t made = 4711;
#if WF_RELEASE9
            (void)assigned;
            const int code = EPM_create_process("made", "", proc, 1, &target, &type, &made);
#else
            const int code = assigned ? EPM_create_assigned_process("made", "", proc, "ann", 0, nullptr,
                                                                    POM_null_date(), 1, &target, &type, "", "", &made)
                                      : EPM_create_process("made", "", proc, 1, &target, &type, &made);
#endif
            EXPECT_EQ(code == 0, made != 0) << "the tag handed out";
            return code;
        };
    };
    const auto creation = [&](bool assigned) {
        return [&, assigned](const Words& command) {
            EPMTaskTemplate* proc = writeTemplate(fresh("created").c_str());
            addHandler(proc, EPM_start_action, "invoke-system-action", command);
            addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-hold");
            const tag_t target = item(fresh("CREATED").c_str());
            return Call{createdFrom(proc->tag(), target, assigned), [target] {
                            int n = 0;
                            tag_t* jobs = nullptr;
                            const int code = CR_ask_job(target, &n, &jobs);
                            SM_free(jobs);
                            return code == 0 ? "processes of the item " + std::to_string(n) : std::string("(unread)");
                        }};
        };
    };
    const struct {
        const char* name;
        std::function<Call(const Words& command)> arrange;
    } cases[] = {
        {"a decision and the approval it runs",
         [&](const Words& command) {
             EPMTaskTemplate* proc = writeTemplate(fresh("decided").c_str());
             const epm_test::ReviewTemplates level = reviewLevel(proc);
             addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE", "-quorum=1"});
             addHandler(level.perform, EPM_approve_action, "invoke-system-action", command);
             const tag_t perform = tasksOf(createProcess(proc, "decided")).at("perform-signoffs");
             const tag_t bob = members.at("bob");
             return Call{[perform, bob] { return EPM_set_decision(perform, bob, 'Y', "", true); },
                         [perform] {
                             std::string text = "perform-signoffs " + std::to_string(loadTask(perform)->getState());
                             for (const tag_t held : signoffsOf(perform))
                                 text += ", decision " + std::to_string(signoff(held)->decision());
                             return text;
                         }};
         }},
        {"a process made and started", creation(false)},
#if !WF_RELEASE9
        {"a process made for an owner and started", creation(true)},
#endif
        {"the targets moved to the references",
         [&](const Words& command) {
             const Templates t = withWork("moved");
             addHandler(t.proc, EPM_perform_action, "invoke-system-action", command);
             EPMTaskTemplate* cond = writeTemplate("cond", t.proc->tag(), "EPMConditionTaskTemplate");
             precede(cond, {t.work});
             addHandler(cond, EPM_start_action, "set-condition", {"$QUERY=nothing", "ALL", "-reference"});
             const Made made = process(t.proc, {item(fresh("MOVED").c_str())});
             return Call{completeWork(made.work), [root = made.root] { return targetsAndReferences(root); },
                         [cond = made.tasks.at("cond")] { return EPM_trigger_action(cond, EPM_start_action, ""); }};
         }},
        {"version 0 exchanged for an older version among the targets",
         [&](const Words& command) {
             const Templates t = withWork("statuses", {{"add-status", {}}});
             addHandler(t.proc, EPM_perform_action, "invoke-system-action", command);
             const Made made = process(t.proc);
             const tag_t first = dataset(fresh("v0").c_str());
             setAttachments(made.root, {{dataset(fresh("v1").c_str(), first), EPM_target_attachment},
                                        {epm_test::saved_status("Released")->tag(), EPM_release_status_attachment}});
             return Call{completeWork(made.work), [root = made.root] { return targetsAndReferences(root); }};
         }},
        {"an assembly's targets exchanged for its components",
         [&](const Words& command) {
             const Templates t = withWork("assembly", {{"EPM-attach-assembly-components", {}}});
             addHandler(t.proc, EPM_perform_action, "invoke-system-action", command);
             const epm_test::StoredItem top = epm_test::stored_item(fresh("TOP").c_str(), {"A"});
             const epm_test::StoredItem part = epm_test::stored_item(fresh("PART").c_str(), {"A"});
             const tag_t view = epm_test::stored_bom_view_revision(top.item, top.revisions[0], "view");
             (void)epm_test::stored_instance("PSOccurrence",
                                             {{"parent_bvr", nullptr, view}, {"child_item", nullptr, part.item}});
             const Made made = process(t.proc, {top.revisions[0]});
             return Call{completeWork(made.work), [root = made.root] { return targetsAndReferences(root); }};
         }},
    };
    const struct {
        const char* name;
        bool clause;
        bool otherWrites;
    } variants[] = {
        {"a status changed on no-go, another login writing during the wait", true, true},
        {"no clause", false, false},
    };
    for (const auto& c : cases) {
        for (const auto& v : variants) {
            SCOPED_TRACE(std::string(c.name) + ", " + v.name);
            unmark();
            const Call call = c.arrange(siteCommand(v.clause));
            if (HasFatalFailure()) return;
            const std::string before = call.work();
            const int statuses = file_.committedInstances("ReleaseStatus");
            control::reset_errors();

            mark("refuse");
            epm_test::ChildProcess other;
            if (v.otherWrites) {
                mark("hold");
                const std::string dir = dir_;
                other.start(
                    [] {
                        if (control::reopen_store() != 0 || control::log_in_as("carl") != 0) ::_exit(3);
                    },
                    [dir] {
                        if (!epm_test::appeared(dir + "/waiting")) return std::string("the call never waited");
                        const int written = save_an_item();
                        std::ofstream(dir + "/go").flush();
                        return written == 0 ? std::string() : "the write answered " + std::to_string(written);
                    });
            }
            EXPECT_NE(call.run(), 0);
            if (v.otherWrites) {
                EXPECT_EQ(other.finish(), "");
            }
            EXPECT_EQ(file_.committedInstances("ReleaseStatus"), statuses);
            ASSERT_NO_FATAL_FAILURE(reopenHere());
            EXPECT_EQ(call.work(), before);

            // Given again with the program saying go, the call does its work.
            unmark();
            EXPECT_EQ(call.again ? call.again() : call.run(), 0);
            EXPECT_NE(call.work(), before);
        }
    }
}

}  // namespace
