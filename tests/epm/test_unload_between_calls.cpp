// A review's life as a table of exported calls, and the sweep that unloads one loaded
// object between two calls: the calls after it must answer and commit what they answer and
// commit without the unload (loading the object again where they need it), and no use of
// freed memory may show. The session runs the table on the in-memory store; before a
// call, for each object then loaded, a forked child (a copy of the session and its store,
// sharing no connection with it) unloads that object, runs the call and the next one and
// reports their answers and a digest of what each committed; the session then runs the
// call itself and compares. A child that the sanitizers stop ends abnormally, which fails
// the comparison. A child that unloads nothing checks that the runs repeat.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "epm/include/taskinbox.h"
#include "platform/control/clock.h"
#include "platform/control/control.h"
#include "platform/libadmin/user.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;

class UnloadBetweenCallsTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        ASSERT_EQ(TaskInbox::initializeClass(), 0);
        addTemplateType("EPMDoTaskTemplate");
        setAdhocSignoffs(true);
        // Dates that calls store are the same in every run.
        platform::control::fix_clock(day("2024-03-01"));
        // "life": a review wanting two designers, then an approval wanting one; the
        // approval's profile is made by a call of the table.
        EPMTaskTemplate* proc = writeTemplate("life");
        life_.proc = proc->tag();
        const ReviewTemplates review = reviewLevel(proc);
        life_.profile = wantDesigners(review.select, 2);
        const ReviewTemplates approval = reviewLevel(proc, "approval");
        precede(approval.review, {review.review});
        life_.approvalTeam = approval.select->tag();
        life_.target = item("part");
        life_.reference = item("drawing");
        life_.pool = pool(eng, designer);
        for (const char* who : {"ann", "bob", "cat", "dan"}) {
            TaskInbox* inbox = nullptr;
            POMObject* object = nullptr;
            ASSERT_TRUE(Tag(users.at(who)).object(&object).ok());
            ASSERT_TRUE(dynamic_cast<User*>(object)->taskInbox(inbox, true).ok()) << who;
        }
        platform::control::reset_errors();
    }
    void TearDown() override {
        platform::control::reset_clock();
        ReviewTest::TearDown();
    }

    // What the calls made and handed out, for the calls after them.
    struct Life {
        tag_t proc = 0;
        tag_t profile = 0;
        tag_t approvalTeam = 0;
        tag_t approvalProfile = 0;
        tag_t target = 0;
        tag_t reference = 0;
        tag_t pool = 0;
        tag_t job = 0;
        tag_t root = 0;
        tag_t review = 0;
        tag_t team = 0;
        tag_t perform = 0;
        tag_t bobs = 0;
        tag_t pools = 0;
        tag_t anns = 0;
        tag_t status = 0;
        tag_t copy = 0;
    };

    // One call of the table: its answer and outputs as text.
    struct Step {
        const char* name;
        std::function<std::string()> call;
    };

    static std::string answer(int code) { return std::to_string(code); }
    // The answer, then what `after` reads once the call is made.
    template <class After>
    static std::string answer(int code, After&& after) {
        return answer(code) + " " + after();
    }
    // "code: t1 t2 ..." of what a call that hands out an array lists.
    template <class Call>
    static std::string listed(Call&& call) {
        int n = 0;
        tag_t* tags = nullptr;
        const int code = call(&n, &tags);
        return listed(code, n, tags);
    }
    // The same of an array handed out (freed here).
    static std::string listed(int code, int n, tag_t* tags) {
        std::string text = answer(code) + ":";
        for (int i = 0; i < n; ++i) text += " " + std::to_string(tags[i]);
        SM_free(tags);
        return text;
    }
    static std::string stateOf(tag_t task) {
        int state = -1;
        const int code = EPM_ask_state(task, &state);
        return code == 0 ? std::to_string(state) : "unread " + answer(code);
    }
    static tag_t subTask(tag_t task, const char* name) {
        tag_t found = 0;
        return EPM_ask_sub_task(task, name, &found) == 0 ? found : 0;
    }
    // The tasks in a user's folder of tasks to perform, read from the user's inbox.
    static std::string toPerform(tag_t user) {
        POMObject* object = nullptr;
        TaskInbox* inbox = nullptr;
        TaskInbox* folder = nullptr;
        TagList contents;
        if (!Tag(user).object(&object).ok() || !dynamic_cast<User*>(object)->taskInbox(inbox, false).ok() ||
            inbox == nullptr || !inbox->getTasksToPerformFolder(&folder).ok() || !folder->inboxContents(contents).ok())
            return "unread";
        std::string text;
        for (const tag_t task : contents.tags()) text += " " + std::to_string(task);
        return text;
    }

    std::vector<Step> reviewLife() {
        Life& l = life_;
        const tag_t bob = members.at("bob");
        const tag_t cat = members.at("cat");
        date_s since{};
        since.year = 2000;
        return {
            {"EPM_ask_subtask_templates",
             [&l] {
                 return listed([&](int* n, tag_t** found) { return EPM_ask_subtask_templates(l.proc, n, found); });
             }},
            {"EPM_create_signoff_profiles",
             [this, &l] {
                 const EPM_logical_t allow[] = {false};
                 const int wanted[] = {1};
                 tag_t* made = nullptr;
                 const int code =
                     EPM_create_signoff_profiles(l.approvalTeam, -1, 1, &designer, &eng, allow, wanted, &made);
                 l.approvalProfile = made != nullptr ? made[0] : 0;
                 return listed(code, made != nullptr ? 1 : 0, made);
             }},
            {"EPM_create_process",
             [&l] {
                 const int types[] = {EPM_target_attachment};
                 const int code = EPM_create_process("life", "", l.proc, 1, &l.target, types, &l.job);
                 (void)EPM_ask_root_task(l.job, &l.root);
                 l.review = subTask(l.root, "review");
                 l.team = subTask(l.review, "select-signoff-team");
                 l.perform = subTask(l.review, "perform-signoffs");
                 return answer(code) + " " + std::to_string(l.job) + " " + std::to_string(l.perform);
             }},
            {"EPM_ask_sub_tasks",
             [&l] {
                 int n = 0;
                 tag_t* found = nullptr;
                 const int code = EPM_ask_sub_tasks(l.root, &n, &found);
                 std::string states;
                 for (int i = 0; i < n; ++i) states += " " + stateOf(found[i]);
                 return listed(code, n, found) + states;
             }},
            {"EPM_assign_responsible_party",
             [this, &l] { return answer(EPM_assign_responsible_party(l.team, users.at("bob"))); }},
            {"EPM_ask_responsible_party",
             [&l] {
                 tag_t party = 0;
                 const int code = EPM_ask_responsible_party(l.team, &party);
                 return answer(code) + " " + std::to_string(party);
             }},
            {"EPM_create_profile_signoff of a member",
             [&l, bob] { return answer(EPM_create_profile_signoff(l.team, bob, l.profile, &l.bobs)); }},
            {"EPM_create_profile_signoff of a pool",
             [&l] { return answer(EPM_create_profile_signoff(l.team, l.pool, l.profile, &l.pools)); }},
            {"EPM_create_adhoc_signoff",
             [this, &l] {
                 int n = 0;
                 tag_t* made = nullptr;
                 const int code = EPM_create_adhoc_signoff(l.team, members.at("ann"), &n, &made);
                 l.anns = n > 0 ? made[0] : 0;
                 return listed(code, n, made);
             }},
            {"EPM_set_out_of_office",
             [this, since] {
                 return answer(EPM_set_out_of_office(users.at("ann"), users.at("dan"), since, date_s{}));
             }},
            {"EPM_ask_signoff_current_task at the team",
             [&l] {
                 tag_t task = 0;
                 const int code = EPM_ask_signoff_current_task(l.bobs, &task);
                 return answer(code) + " " + std::to_string(task);
             }},
            {"EPM_trigger_action: the team completes",
             [&l] {
                 return answer(EPM_trigger_action(l.team, EPM_complete_action, ""), [&] { return stateOf(l.perform); });
             }},
            {"EPM_ask_signoff_current_task at the perform step",
             [&l] {
                 tag_t task = 0;
                 const int code = EPM_ask_signoff_current_task(l.anns, &task);
                 return answer(code) + " " + std::to_string(task);
             }},
            {"CR_ask_signoffs",
             [&l] {
                 return listed([&](int* n, tag_t** found) { return CR_ask_signoffs(l.job, "review", n, found); });
             }},
            {"CR_delegate_signoff of the pool's",
             [&l, cat] { return answer(CR_delegate_signoff(l.pools, cat, false)); }},
            {"EPM_add_attachments",
             [&l] {
                 const int types[] = {EPM_reference_attachment};
                 return answer(EPM_add_attachments(l.root, 1, &l.reference, types));
             }},
            {"EPM_ask_attachments",
             [&l] {
                 return listed([&](int* n, tag_t** found) {
                     return EPM_ask_attachments(l.root, EPM_reference_attachment, n, found);
                 });
             }},
            {"EPM_remove_attachments of a reference",
             [&l] { return answer(EPM_remove_attachments(l.root, 1, &l.reference)); }},
            {"EPM_remove_attachments of a signoff",
             [&l] { return answer(EPM_remove_attachments(l.team, 1, &l.anns)); }},
            {"EPM_trigger_action: suspend",
             [&l] {
                 return answer(EPM_trigger_action(l.perform, EPM_suspend_action, ""),
                               [&] { return stateOf(l.perform); });
             }},
            {"EPM_assign_responsible_party while suspended",
             [this, &l] { return answer(EPM_assign_responsible_party(l.perform, users.at("cat"))); }},
            {"EPM_trigger_action: resume",
             [&l] {
                 return answer(EPM_trigger_action(l.perform, EPM_resume_action, ""),
                               [&] { return stateOf(l.perform); });
             }},
            {"EPM_ask_assigned_tasks",
             [this] {
                 return listed(
                     [&](int* n, tag_t** found) { return EPM_ask_assigned_tasks(users.at("cat"), 0, n, found); });
             }},
            {"the inboxes' tasks to perform",
             [this] {
                 std::string text;
                 for (const char* who : {"ann", "bob", "cat", "dan"})
                     text += std::string(who) + ":" + toPerform(users.at(who)) + ";";
                 return text;
             }},
            {"EPM_set_decision",
             [&l, bob] {
                 return answer(EPM_set_decision(l.perform, bob, 'Y', "fine", true), [&] { return stateOf(l.perform); });
             }},
            {"CR_set_signoff_decision",
             [&l] {
                 return answer(CR_set_signoff_decision(l.pools, SIGNOFF_approved, "also"),
                               [&] { return stateOf(l.perform); });
             }},
            {"EPM_set_decision of the delegate",
             [this, &l] {
                 return answer(EPM_set_decision(l.perform, members.at("dan"), 'Y', "", true),
                               [&] { return stateOf(l.review); });
             }},
            {"CR_ask_current_release_level",
             [&l] {
                 char name[EPM_NAME_BUFFER_SIZE] = "";
                 const int code = CR_ask_current_release_level(l.job, name);
                 return answer(code) + " " + name;
             }},
            {"CR_demote_job", [&l] { return answer(CR_demote_job(l.job, "back"), [&] { return stateOf(l.review); }); }},
            {"CR_promote_job", [&l] { return answer(CR_promote_job(l.job, "on"), [&] { return stateOf(l.review); }); }},
            {"CR_create_release_status",
             [&l] {
                 return answer(CR_create_release_status("Released", &l.status),
                               [&] { return std::to_string(l.status); });
             }},
            {"CR_add_release_status", [&l] { return answer(CR_add_release_status(l.job, l.status)); }},
            {"CR_ask_release_statuses",
             [&l] { return listed([&](int* n, tag_t** found) { return CR_ask_release_statuses(l.job, n, found); }); }},
            {"EPM_ask_sub_task",
             [&l] {
                 tag_t found = 0;
                 const int code = EPM_ask_sub_task(l.root, "approval", &found);
                 return answer(code) + " " + stateOf(found);
             }},
            {"EPM_trigger_action: abort",
             [&l] {
                 return answer(EPM_trigger_action(l.root, EPM_abort_action, ""), [&] { return stateOf(l.root); });
             }},
            {"EPM_copy_task_template",
             [&l] {
                 const int code = EPM_copy_task_template(l.proc, &l.copy);
                 const int saved = l.copy != 0 ? AOM_save(l.copy) : -1;
                 const int unlocked = l.copy != 0 ? AOM_unlock(l.copy) : -1;
                 return answer(code) + " " + answer(saved) + " " + answer(unlocked);
             }},
            {"EPM_ask_subtask_templates of the copy",
             [&l] {
                 return listed([&](int* n, tag_t** found) { return EPM_ask_subtask_templates(l.copy, n, found); });
             }},
            {"EPM_delete_task_template", [&l] { return answer(EPM_delete_task_template(l.copy)); }},
            {"AOM_delete of the process", [&l] { return answer(AOM_delete(l.job)); }},
            {"EPM_ask_assigned_tasks after the deletion",
             [this] {
                 return listed(
                     [&](int* n, tag_t** found) { return EPM_ask_assigned_tasks(users.at("bob"), 0, n, found); });
             }},
        };
    }

    // A name with a number drawn at random (a file's, "audit_file_730804117426851.txt")
    // differs from run to run: its number goes. Numbers alone (tags, dates) stay.
    static std::string withoutDrawnNumbers(const std::string& text) {
        if (text.find_first_not_of("0123456789-") == std::string::npos) return text;
        std::string out;
        std::string run;
        const auto close = [&] {
            out += run.size() >= 10 ? "#" : run;
            run.clear();
        };
        for (const char c : text) {
            if (c >= '0' && c <= '9') {
                run += c;
                continue;
            }
            close();
            out += c;
        }
        close();
        return out;
    }

    // A digest of what is committed: the objects with their values, the locks and the tag
    // counter, read by the session's own connections while no transaction is open.
    static std::string committedDigest() {
        sqlite3* db = platform::store::connection();
        sqlite3* locks = platform::store::lock_connection();
        if (sqlite3_get_autocommit(db) == 0 || sqlite3_get_autocommit(locks) == 0) return "a transaction left open";
        std::uint64_t hash = 1469598103934665603ULL;
        long rows = 0;
        const std::pair<sqlite3*, const char*> reads[] = {
            {db, "SELECT * FROM object ORDER BY tag"},
            {db, "SELECT * FROM value ORDER BY tag, attr_id, seq"},
            {locks, "SELECT tag, kind, user FROM lock ORDER BY tag"},
            {locks, "SELECT * FROM counter ORDER BY name"},
        };
        for (const auto& [connection, sql] : reads) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(connection, sql, -1, &q, nullptr) != SQLITE_OK) return std::string("unread ") + sql;
            while (sqlite3_step(q) == SQLITE_ROW) {
                ++rows;
                for (int i = 0; i < sqlite3_column_count(q); ++i) {
                    const unsigned char* text = sqlite3_column_text(q, i);
                    const std::string value =
                        text != nullptr ? withoutDrawnNumbers(reinterpret_cast<const char*>(text)) : "";
                    for (const char c : value) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
                    hash = (hash ^ (text != nullptr ? 0x1fU : 0x1eU)) * 1099511628211ULL;
                }
            }
            sqlite3_finalize(q);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%ld rows %016llx", rows, static_cast<unsigned long long>(hash));
        return text;
    }

    // The call's answer and what is committed after it.
    static std::string run(const Step& step) {
        const std::string answered = step.call();
        return answered + " | " + committedDigest();
    }

    // The objects the session holds loaded, stored ones only.
    static std::vector<tag_t> loadedObjects() {
        std::vector<tag_t> loaded;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(platform::store::connection(), "SELECT tag FROM object WHERE state = 0 ORDER BY tag", -1,
                               &q, nullptr) != SQLITE_OK)
            return loaded;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const tag_t tag = static_cast<tag_t>(sqlite3_column_int64(q, 0));
            bool held = false;
            if (POM_is_loaded(tag, &held) == 0 && held) loaded.push_back(tag);
        }
        sqlite3_finalize(q);
        return loaded;
    }

    static std::string classOf(tag_t tag) {
        POMObject* object = nullptr;
        return Tag(tag).object(&object).ok() ? object->className() : "?";
    }

    // Runs the table; before each call, each loaded object is unloaded in a child of its
    // own.
    void sweep() {
        const std::vector<Step> steps = reviewLife();
        std::vector<Pending> pending;
        int runs = 0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            std::vector<tag_t> objects = loadedObjects();
            objects.insert(objects.begin(), tag_t{0});  // nothing unloaded: the runs repeat
            std::vector<Pending> next = unloadEach(objects, steps, k);
            runs += static_cast<int>(next.size());
            const std::string baseline = run(steps[k]);
            for (const Pending& p : pending)
                EXPECT_EQ(p.report, baseline)
                    << "the call after " << steps[k - 1].name << ", " << p.object << " unloaded before";
            pending.clear();
            for (Pending& p : next) {
                const std::size_t cut = p.report.find('\n');
                const std::string first = p.report.substr(0, cut);
                EXPECT_EQ(first, baseline) << steps[k].name << ", " << p.object << " unloaded before";
                if (cut != std::string::npos) pending.push_back({p.object, p.report.substr(cut + 1)});
            }
        }
        EXPECT_GT(runs, 0);
        RecordProperty("runs", runs);
    }

    // A child's report, by the object it unloaded.
    struct Pending {
        std::string object;
        std::string report;
    };

    // The reports of the children that each unload one of the objects (0: none) and run
    // the call `k` and the one after it.
    std::vector<Pending> unloadEach(const std::vector<tag_t>& objects, const std::vector<Step>& steps, std::size_t k) {
        std::vector<Pending> reports;
        std::deque<std::pair<std::string, std::unique_ptr<ChildProcess>>> running;
        const auto collect = [&] {
            std::string report = running.front().second->finish();
            if (report != "skipped") reports.push_back({running.front().first, report});
            running.pop_front();
        };
        for (const tag_t object : objects) {
            if (running.size() == kChildrenAtOnce) collect();
            const std::string label = object == 0 ? "nothing" : std::to_string(object) + " (" + classOf(object) + ")";
            auto child = std::make_unique<ChildProcess>();
            child->start([] {}, [this, object, &steps, k] { return unloadedRun(object, steps, k); });
            running.emplace_back(label, std::move(child));
        }
        while (!running.empty()) collect();
        return reports;
    }

    // In the child: the object unloaded, the call and the next one run, on a copy of the
    // files of the session's folder.
    std::string unloadedRun(tag_t object, const std::vector<Step>& steps, std::size_t k) {
        char pattern[] = "/tmp/wfunloadXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return "no folder";
        const std::string own = pattern;
        std::error_code failed;
        std::filesystem::copy(dir_, own, std::filesystem::copy_options::recursive, failed);
        if (failed || ::setenv("ZELK_TMP_DIR", own.c_str(), 1) != 0) return "no copy of the files";
        std::string report;
        if (object != 0) {
            POMObject* held = nullptr;
            bool modified = false;
            // What the session changed and did not save is its to lose: not this sweep's.
            if (!Tag(object).object(&held).ok() || !held->isModified(modified).ok() || modified ||
                POM_unload_instances(1, &object) != 0)
                report = "skipped";
        }
        if (report.empty()) {
            platform::control::reset_errors();
            report = run(steps[k]);
            if (k + 1 < steps.size()) report += "\n" + run(steps[k + 1]);
        }
        std::filesystem::remove_all(own, failed);
        return report;
    }

    static constexpr std::size_t kChildrenAtOnce = 3;
    Life life_;
};

// Between every two calls of a review's life, each loaded object in turn unloaded.
TEST_F(UnloadBetweenCallsTest, EveryLoadedObjectUnloadedBeforeEveryCall) { sweep(); }

}  // namespace
