// What the result clauses of a site command do with what the command wrote: new
// processes, mail, responsible parties and reviewers, release status changes and
// triggered actions, and that their work stands when the handler then refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/recorders.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// Runs site commands whose exit status and output the tests choose, and compares what the result
// clauses leave behind in the store, the mail recorder, the error stack and the logs. A typical
// case clears the error stack, sets status and results, runs the handler and reads the state back.
// Two tests call the status and mail executors directly and inject faults into them. The cases of
// a test often share one process, so what a case leaves is deleted, cleared or counted from a mark
// taken before. The constant is the text by which messages name the handler on task work of
// process proc.
const std::string kEngine = "invoke-system-action(proc:work.Complete)(0)";
// Handed to the fault injector as the code to fail with, so that a test can tell the injected
// failure from one that the executor raises itself.
constexpr int kInjected = 990663;

// The global list pointer may be null, which counts as no deferred errors.
int deferred_count() { return deferred_errors != nullptr ? deferred_errors->count : 0; }

// The texts of the errors on the stack, one string per error, its texts joined by blanks.
std::vector<std::string> stacked() {
    std::vector<std::string> out;
    for (const control::StoredError& entry : control::error_stack()) {
        // An entry 22100 with the texts "a" and "b" becomes "22100: a b". The blank put before
        // each text is why expected strings have one between the handler's name and a message that
        // itself begins with a colon.
        std::string text = std::to_string(entry.code) + ":";
        for (const std::string& s : entry.texts) text += " " + s;
        out.push_back(text);
    }
    return out;
}

bool any_holds(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Adds a second template to start processes from, and helpers that turn stored state into strings,
// so that one comparison covers a whole case. A test that expects i1 or i2 among the objects of a
// process must set item_ and other_ before it calls freshProcesses.
class SiteCommandClauses : public SiteCommandTest {
protected:
    void SetUp() override {
        SiteCommandTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the lines below would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        job_ = job_of(work_);
        // The released template that the create blocks name.
        EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, true);
        const tag_t root = fresh->tag();
        // Both attributes have to be set before the save below, which stores them; the lock is
        // given up only after that.
        ASSERT_EQ(POM_set_attr_int(1, &root, template_attr("stage"), READY), 0);
        ASSERT_EQ(POM_set_attr_int(1, &root, template_attr("template_classification"), PROCESS_TEMPLATES), 0);
        // The qualified name calls the save of POMObject itself and passes by any override in a
        // derived class.
        ASSERT_TRUE(fresh->POMObject::save().ok());
        ASSERT_TRUE(fresh->unlock().ok());
        // Drops what the setup may have stacked, so that a test starts with an empty error stack.
        platform::control::reset_errors();
    }
    void TearDown() override {
        // Withdraws the results that the last case set before the base class takes down its own
        // part, the reverse of the order in SetUp.
        answerWith(std::nullopt);
        SiteCommandTest::TearDown();
    }

    // Runs the action handler once with the given file text and exit status. The stack is reset
    // first, so stacked() afterwards shows the errors of this run alone. The command goes in front
    // of the options in the argument list.
    SiteRun answered(const std::string& results, const Words& more, const char* status = "0") {
        control::reset_errors();
        exitWith(status);
        answerWith(results);
        Words arguments = {command()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return runAction(arguments);
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; job
    // starts at 0 for the case that the call fails.
    static tag_t job_of(tag_t task) {
        tag_t job = 0;
        EXPECT_EQ(EPM_ask_job(task, &job), 0);
        return job;
    }

    // The processes of template "fresh": name, targets and references as item names.
    std::vector<std::string> freshProcesses() const {
        std::vector<std::string> out;
        TagList jobs;
        // The extent holds the fixture's own process too, so the jobs are sifted by template name
        // below. A job whose template name cannot be read is passed over as well.
        EXPECT_TRUE(POMObject::extent("EPMJob", jobs).ok());
        for (const tag_t job : jobs.tags()) {
            char procedure[40] = "";
            if (EPM_ask_procedure_name(job, procedure) != 0 || std::string(procedure) != "fresh") continue;
            tag_t root = 0;
            char name[33] = "";
            EXPECT_EQ(EPM_ask_root_task(job, &root), 0);
            EXPECT_EQ(WSOM_ask_name(job, name), 0);
            std::string text = name;
            // The order of the two types fixes the form of the text: a process "one" with target
            // i1 and reference i2 reads "one targets i1 references i2", and one without objects
            // "one targets references".
            for (const int type : {EPM_target_attachment, EPM_reference_attachment}) {
                int n = 0;
                tag_t* objects = nullptr;
                EXPECT_EQ(EPM_ask_attachments(root, type, &n, &objects), 0);
                text += type == EPM_target_attachment ? " targets" : " references";
                // An object that is neither of the two items shows as "?", so an attachment nobody
                // expected fails the comparison.
                for (int i = 0; i < n; ++i) text += objects[i] == item_ ? " i1" : objects[i] == other_ ? " i2" : " ?";
                SM_free(objects);
            }
            out.push_back(text);
        }
        // Sorting makes the result independent of the order in which the extent lists the jobs.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The names of the process's release statuses, in order.
    std::vector<std::string> statusNames(tag_t job = 0) const { return release_status_names(job != 0 ? job : job_); }

    // Takes every release status off the process.
    void clearStatuses() const {
        int n = 0;
        tag_t* statuses = nullptr;
        // The call hands over an array that the caller must give back with SM_free, here after the
        // last status is taken off.
        ASSERT_EQ(CR_ask_release_statuses(job_, &n, &statuses), 0);
        for (int i = 0; i < n; ++i) EXPECT_EQ(CR_remove_release_status(job_, statuses[i]), 0);
        SM_free(statuses);
    }

    tag_t job_ = 0;
    // These stay 0 until a test stores the items it needs.
    tag_t item_ = 0;
    tag_t other_ = 0;
};

// Runs whole, broken and shortened create blocks. A block with a bad object line must leave no
// process, whether that line comes before or after a good one, while a failed block does not keep
// the next one from starting its process.
TEST_F(SiteCommandClauses, CreateBlocksStartProcessesAndLeaveNoneHalfMade) {
    item_ = stored_item("i1");
    other_ = stored_item("i2");
    const std::string good = tag_string(item_);
    const std::string good2 = tag_string(other_);
    // Ends right after the key, so each case adds the job name and then up to two object lines.
    // With "one" and nothing more, the file stops before the two announced lines, and a process
    // without objects is still started.
    const std::string block = "Workflow Create Process\nobjects=2, procedure=fresh\njob name=";
    const struct {
        const char* what;
        std::string results;
        std::vector<std::string> processes;
        // The number of "Cannot initiate job" errors to find on the stack. A 0 also means that the
        // handler must return 0, which holds even for the block without a job name line: it starts
        // nothing and reports nothing.
        int cannotInitiate;
    } cases[] = {
        {"a bad target before a good reference", block + "one\ntarget=nonsense\nreference=" + good2 + "\n", {}, 1},
        {"a bad target after a good reference", block + "one\nreference=" + good2 + "\ntarget=nonsense\n", {}, 1},
        {"two good lines", block + "one\ntarget=" + good + "\nreference=" + good2 + "\n", {"one targets i1 references i2"},
         0},
        {"cut after the job name", block + "one\n", {"one targets references"}, 0},
        {"no job name line", "Workflow Create Process\nobjects=0, procedure=fresh\nname=one\n", {}, 0},
        {"two blocks, the first failing",
         block + "one\ntarget=nonsense\nnoise\n" + block + "two\nnoise\ntarget=" + good + "\n",
         {"two targets i1 references"}, 1},
        {"an unknown template", "Workflow Create Process\nobjects=0, procedure=nothere\njob name=x\n", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SiteRun run = answered(c.results, {"-initiate_process"});
        EXPECT_EQ(freshProcesses(), c.processes);
        const std::vector<std::string> errors = stacked();
        // Whole strings are compared, so other errors on the stack do not count here. They are
        // checked by number below, where a bad target has to add one of its own to the one about
        // the job.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "22100: " + kEngine + " : Cannot initiate job"),
                  c.cannotInitiate)
            << ::testing::PrintToString(errors);
        // The bad object line is one of the errors, not forgotten.
        if (std::string(c.what).find("bad target") != std::string::npos) {
            EXPECT_GE(errors.size(), 2u);
        }
        // One failed block is enough for the handler to refuse, even when another block of the
        // same file started its process.
        EXPECT_EQ(run.handler.result, c.cannotInitiate == 0 ? 0 : EPM_handler_failed_silently);
        // Each case starts from no process of its own.
        TagList jobs;
        ASSERT_TRUE(POMObject::extent("EPMJob", jobs).ok());
        // Every process but the fixture's own goes, whatever its template, since the next case
        // compares the full list of "fresh" processes.
        for (const tag_t job : jobs.tags())
            if (job != job_) {
                ASSERT_EQ(AOM_delete(job), 0);
            }
    }
}

// A command that a signal ended (the script kills itself after writing its lines) may have
// stopped in the middle of a block: its error blocks are read, no clause changes anything,
// and both handlers answer as for a failed command. A command that exits keeps the
// reading of short blocks.
TEST_F(SiteCommandClauses, ACommandEndedByASignalIsReadForItsErrorsOnly) {
    // The user has to exist for "-send_mail=u1" to send anything, as the mail count below shows
    // whether the clauses ran.
    ASSERT_NE(control::create_user({"u1", "u1"}), tag_t{0});
    item_ = stored_item("i1");
    // Announces two object lines and stops after the name, as a command cut off in the middle
    // would. Ended by a signal this must start nothing; ended by exit 1 the same text starts "Ki"
    // without objects.
    const std::string create = "Workflow Create Process\nobjects=2, procedure=fresh\njob name=Ki\n";
    const std::string error = "Workflow Error Message\nseverity=3 error=919 strings=1\nhalf done\n";
    const struct {
        const char* what;
        std::string results;
        const char* status;
        std::vector<std::string> processes;
    } cases[] = {
        {"killed after the job name", create, "TERM", {}},
        {"killed after the first object line", create + "target=" + tag_string(item_) + "\n", "TERM", {}},
        {"killed after an error block", error + create, "TERM", {}},
        {"exit 1 after the job name", create, "1", {"Ki targets references"}},
    };
    const Words options = {command(), "-initiate_process", "-send_mail=u1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool killed = std::string(c.status) == "TERM";
        // The same input goes through both handlers. They refuse in each case but word it
        // differently: the rule answers EPM_nogo, the action EPM_handler_failed_silently.
        for (const bool rule : {false, true}) {
            SCOPED_TRACE(rule ? "rule" : "action");
            control::reset_errors();
            exitWith(c.status);
            answerWith(c.results);
            // The recorder keeps the mail of earlier rounds, so only the growth from here on
            // belongs to this run.
            const std::size_t mails = control::sent_mail().size();
            const SiteRun run = rule ? runRule(options) : runAction(options);
            EXPECT_EQ(run.handler.result, rule ? static_cast<int>(EPM_nogo) : EPM_handler_failed_silently);
            EXPECT_EQ(freshProcesses(), c.processes);
            EXPECT_EQ(control::sent_mail().size(), mails + (killed ? 0 : 1));
            // The rfind from position 0 tests whether the results start with the error block. The
            // line thus demands the error in the one case that has the block, and its absence in
            // the others.
            EXPECT_EQ(any_holds(stacked(), "919: half done"), c.results.rfind(error, 0) == 0);
            TagList jobs;
            ASSERT_TRUE(POMObject::extent("EPMJob", jobs).ok());
            // Cleaned up inside the inner loop, because the rule run of a case must not find the
            // process that its action run started.
            for (const tag_t job : jobs.tags())
                if (job != job_) {
                    ASSERT_EQ(AOM_delete(job), 0);
                }
        }
    }
}

// The default mail has the process name as subject and the decision in its body: Go for exit
// status 0, Stop for 1 and Undecided for 2. Text from the file replaces these defaults where its
// lines carry the keys.
TEST_F(SiteCommandClauses, MailGoesToItsRecipientsOrNotAtAll) {
    ASSERT_NE(control::create_user({"u1", "u1"}), tag_t{0});
    ASSERT_NE(control::create_user({"u2", "u2"}), tag_t{0});
    const std::string go = kEngine + ": decision=Go";
    // Longer than the 32 characters a subject keeps, so the case below expects its first 32.
    const std::string forty(40, 's');
    const struct {
        const char* what;
        Words options;
        std::string results;
        const char* status;
        // No inner list means that no mail may go out, as for the block that ends before its third
        // line. In the case of two blocks, the lines "x" and "y" of the second carry no key, so it
        // sends the "first" and "why" of the block before it to u2.
        std::vector<std::vector<std::string>> mails;  // subject, body, users
    } cases[] = {
        {"option value: the defaults, the process inside", {"-send_mail=u1,u2"}, "", "0", {{"proc", go, "u1", "u2"}}},
        {"commas and blanks", {"-send_mail=u1, ,u2"}, "", "0", {{"proc", go, "u1", "u2"}}},
        {"no-go", {"-send_mail=u1"}, "", "1", {{"proc", kEngine + ": decision=Stop", "u1"}}},
        {"an unknown recipient is passed over", {"-send_mail=nobody,u1"}, "", "0", {{"proc", go, "u1"}}},
        {"blocks carry subject and comment over",
         {"-send_mail"},
         "Workflow Send Mail\nobjects=0, to=u1\nsubject=first\ncomment=why\n"
         "Workflow Send Mail\nobjects=0, to=u2\nx\ny\n",
         "0",
         {{"first", "why", "u1"}, {"first", "why", "u2"}}},
        {"a long subject is cut", {"-send_mail"},
         "Workflow Send Mail\nobjects=0, to=u1\nsubject=" + forty + "\nplain\n", "2",
         {{forty.substr(0, 32), kEngine + ": decision=Undecided", "u1"}}},
        {"a block without its third line", {"-send_mail"}, "Workflow Send Mail\nobjects=0, to=u1\nsubject=s\n", "0",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = control::sent_mail().size();
        (void)answered(c.results, c.options, c.status);
        std::vector<std::vector<std::string>> mails;
        for (std::size_t i = before; i < control::sent_mail().size(); ++i) {
            const control::SentMail& mail = control::sent_mail()[i];
            std::vector<std::string> text = {mail.subject, mail.body};
            text.insert(text.end(), mail.users.begin(), mail.users.end());
            mails.push_back(text);
            // Only options with a value are held to this: their mail must contain the process and
            // nothing else. The bare option takes its objects from the file.
            if (c.options[0] != "-send_mail") {
                EXPECT_EQ(mail.contents, std::vector<tag_t>{job_});
            }
        }
        EXPECT_EQ(mails, c.mails);
    }
}

TEST_F(SiteCommandClauses, ResponsiblePartyAndReviewerValues) {
    ASSERT_NE(control::create_user({"u1", "u1"}), tag_t{0});
    // The lambda is called on the spot, which lets the tag be const although the lookup writes it
    // through a pointer.
    const tag_t u1 = [] {
        tag_t user = 0;
        EXPECT_EQ(SA_find_user("u1", &user), 0);
        return user;
    }();
    // Asks the task anew on each call, so it shows what the latest run stored.
    const auto party = [&] {
        tag_t user = 0;
        EXPECT_EQ(EPM_ask_responsible_party(work_, &user), 0);
        return user;
    };
    (void)answered("", {"-responsible_party=User:u1"});
    EXPECT_EQ(party(), u1);
    EXPECT_EQ(stacked(), std::vector<std::string>{});
    (void)answered("", {"-responsible_party=:ann; :work"});
    // Without the key words the values count by position: ann as the user, work as the task. This
    // also moves the party away from u1, so that the next run has a visible change to make.
    EXPECT_EQ(party(), ann_);
    // From the file the task may be given by its tag string.
    (void)answered("Workflow Responsible Party\nresponsible party=User:u1; Task:" + tag_string(work_) + "\n",
                   {"-responsible_party"});
    EXPECT_EQ(party(), u1);
    EXPECT_EQ(stacked(), std::vector<std::string>{});

    // Texts without the values the clause needs, and a reviewer line too short to hold any.
    const struct {
        Words options;
        std::string results;
        // The text between > and < is what the clause had read when it gave up: all of "ann", only
        // the first piece of ":ann; :eng", and nothing for the line "rev", which is shorter than
        // its key.
        std::string message;
    } bad[] = {
        {{"-responsible_party=ann"}, "",
         ": determine reviewer: need something like User:user; Task:task: >ann<"},
        {{"-reviewer=:ann; :eng"}, "",
         ": determine reviewer: need something like User:user; Group:group; Role:role; Level:level: >:ann<"},
        {{"-reviewer"}, "Workflow Reviewer\nrev\n",
         ": determine reviewer: need something like User:user; Group:group; Role:role; Level:level: ><"},
        // The text after the key, as it was read.
        {{"-reviewer"}, "Workflow Reviewer\nreviewer=X\n",
         ": determine reviewer: need something like User:user; Group:group; Role:role; Level:level: >X<"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.options[0]);
        const SiteRun run = answered(c.results, c.options);
        EXPECT_EQ(stacked(), std::vector<std::string>{"22100: " + kEngine + " " + c.message});
        // The log has the handler's name and the message joined directly, while stacked() puts a
        // blank between these two texts of the error.
        EXPECT_NE(run.handler.log.find(kEngine + c.message + "\n"), std::string::npos) << run.handler.log;
    }
}

// The exit status picks the option: the go option acts on 0, the no-go option on 1 and the
// no-decision option on 2. An option for another status changes nothing, as the go option with
// exit 1 shows.
TEST_F(SiteCommandClauses, StatusChangesByExitStatus) {
    const struct {
        const char* what;
        std::vector<std::string> before;
        Words options;
        std::string results;
        const char* status;
        // Order counts. In the case with three blocks, Pending becomes Released and Extra is
        // added; the last block would remove Released, but no status had that name before the run,
        // so the renamed one stays.
        std::vector<std::string> after;
    } cases[] = {
        {"a new name adds", {}, {"-change_status_on_go=Released"}, "", "0", {"Released"}},
        {"old:new renames", {"Pending", "Other"}, {"-change_status_on_go=Pending:Released"}, "", "0",
         {"Released", "Other"}},
        {"old: removes", {"Pending", "Other"}, {"-change_status_on_go=Pending:"}, "", "0", {"Other"}},
        {"a colon alone does nothing", {"Pending"}, {"-change_status_on_go=:"}, "", "0", {"Pending"}},
        {"the no-go option on exit 1", {}, {"-change_status_on_nogo=Released"}, "", "1", {"Released"}},
        {"the go option on exit 1", {}, {"-change_status_on_go=Released"}, "", "1", {}},
        {"blocks in file order on the statuses as they were",
         {"Pending"},
         {"-change_status_on_nodecision="},
         "Workflow Status Message\nold status=Pending\nnew status=Released\n"
         "Workflow Status Message\nnew status=Extra\nnoise\n"
         "Workflow Status Message\nold status=Released\n",
         "2",
         {"Released", "Extra"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearStatuses();
        // Builds the starting statuses one at a time through the executor's add form, which takes
        // no list of existing statuses. The names must be added in order, since the comparisons
        // below are by position.
        for (const std::string& name : c.before)
            ASSERT_EQ(change_release_status(0, "t", job_, 0, nullptr, "", name.c_str()), 0);
        ASSERT_EQ(statusNames(), c.before);
        (void)answered(c.results, c.options, c.status);
        EXPECT_EQ(statusNames(), c.after);
    }
    // Input the executor cannot use.
    EXPECT_EQ(change_release_status(0, "t", 0, 0, nullptr, "", "X"), kHandlerBadInput);
    // A count of 1 with no array is refused, as are a missing process and a null old name.
    EXPECT_EQ(change_release_status(0, "t", job_, 1, nullptr, "", "X"), kHandlerBadInput);
    EXPECT_EQ(change_release_status(0, "t", job_, 0, nullptr, nullptr, "X"), kHandlerBadInput);
}

// The executor on its own: every status of the old name, exactly, and one new status for
// the add form whatever the process holds; a status whose rename failed is not left locked.
// A change that fails anywhere leaves nothing of itself: no status made and not attached,
// no status attached and not saved, no other status of the name renamed or removed.
TEST_F(SiteCommandClauses, TheStatusExecutorRenamesRemovesOrAddsOne) {
    const struct {
        const char* what;
        std::vector<std::string> before;
        const char* oldName;
        const char* newName;
        std::vector<std::string> after;
        const char* fault = nullptr;  // this operation fails once,
        // With "save" and 1, the first save passes and the second fails, so a first rename already
        // saved has to be undone. In the add form, the failure after one save hits the attaching,
        // and after two the saving of what was attached.
        int succeeding = 0;           // after so many calls of it succeeded
    } cases[] = {
        {"an old name that names none", {"Pending"}, "Other", "Released", {"Pending"}},
        {"case counts", {"pending"}, "PENDING", "Released", {"pending"}},
        {"two of the old name renamed", {"Pending", "Other", "Pending"}, "Pending", "Released",
         {"Released", "Other", "Released"}},
        {"two of the old name removed", {"Pending", "Other", "Pending"}, "Pending", "", {"Other"}},
        {"neither name", {"Pending"}, "", "", {"Pending"}},
        {"added to no status", {}, "", "New", {"New"}},
        {"added once beside one", {"A"}, "", "New", {"A", "New"}},
        {"added once beside two", {"A", "B"}, "", "New", {"A", "B", "New"}},
        {"a save fails in a rename", {"Pending", "Pending"}, "Pending", "Released", {"Pending", "Pending"}, "save"},
        {"the second rename fails", {"Pending", "Pending"}, "Pending", "Released", {"Pending", "Pending"}, "save", 1},
        {"the second removal fails", {"Pending", "Other", "Pending"}, "Pending", "", {"Pending", "Other", "Pending"},
         "destroy", 1},
        {"the new status cannot be attached", {"A"}, "", "New", {"A"}, "save", 1},
        {"the new status attached cannot be saved", {"A"}, "", "New", {"A"}, "save", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearStatuses();
        for (const std::string& name : c.before)
            ASSERT_EQ(change_release_status(0, "t", job_, 0, nullptr, "", name.c_str()), 0);
        int count = 0;
        tag_t* statuses = nullptr;
        // The executor works on the list it is handed, so this is read once the starting statuses
        // are in place. The tags serve again for the lock check at the end.
        ASSERT_EQ(CR_ask_release_statuses(job_, &count, &statuses), 0);
        // Counts the statuses in the whole store. One that was made but never attached would not
        // show in statusNames, which sees only those on the process.
        const auto storedStatuses = [] {
            TagList stored;
            EXPECT_TRUE(POMObject::extent("ReleaseStatus", stored).ok());
            return stored.size();
        };
        const int storedBefore = storedStatuses();
        // Emptied here so that the count after the call is that of this case alone.
        discard_deferred_error_list(&deferred_errors);
        // Set last before the call and cleared right after it. Set any earlier, the saves of the
        // preparation would use up the count of calls that may succeed.
        if (c.fault != nullptr) control::fail_calls_after(c.fault, c.succeeding, 1, kInjected);
        EXPECT_EQ(change_release_status(0, "t", job_, count, statuses, c.oldName, c.newName),
                  c.fault != nullptr ? kInjected : 0);
        control::clear_faults();
        EXPECT_EQ(statusNames(), c.after);
        // A failed change defers exactly one error, also when it has several statuses to put back.
        EXPECT_EQ(deferred_count(), c.fault != nullptr ? 1 : 0);
        if (c.fault != nullptr) {
            EXPECT_EQ(storedStatuses(), storedBefore) << "a status made and kept, or one deleted";
        }
        for (int i = 0; i < count; ++i) {
            // Starts at 1, so that a call which leaves it unwritten fails the check. The tags come
            // from before the change, so statuses taken off the process are asked about too, and
            // the call must still return 0 for them.
            int locked = 1;
            EXPECT_EQ(POM_ask_instance_lock(statuses[i], &locked), 0);
            EXPECT_EQ(locked, 0);
        }
        SM_free(statuses);
        control::reset_errors();
    }
    // The list is global and would otherwise carry over into the next test.
    discard_deferred_error_list(&deferred_errors);
}

// The mail executor on its own, with its debug lines: the walk goes to the end of the
// list even after a failure, but a failure keeps the envelope from being sent.
TEST_F(SiteCommandClauses, TheMailExecutorAddsTheUsersItFindsAndSendsAllOrNothing) {
    ASSERT_NE(control::create_user({"u1", "u1"}), tag_t{0});
    ASSERT_NE(control::create_user({"u2", "u2"}), tag_t{0});
    // Picks the tag handed to the executor: a real envelope, 0, or the tag of the process, an
    // existing object of another kind to which no receiver can be added.
    enum Envelope { kGood, kNone, kNotAnEnvelope };
    const struct {
        const char* what;
        const char* recipients;
        Envelope envelope;
        bool heapFails;
        int code;                         // -1: the code of the call that failed
        std::vector<std::string> mailTo;  // one mail to these users, or none when "-"
        // The ids the debug lines must name, in order. Unknown ids are among them, and so are
        // those that follow a failed one; the list is empty when the call ends before its walk
        // begins.
        std::vector<std::string> processed;
    } cases[] = {
        {"a comma and a blank", "u1, u2", kGood, false, 0, {"u1", "u2"}, {"u1", "u2"}},
        {"empty names do not count", ",u1,,u2,", kGood, false, 0, {"u1", "u2"}, {"u1", "u2"}},
        {"an empty list sends the envelope", "", kGood, false, 0, {}, {}},
        {"an unknown id is passed over", "u1 nobody u2", kGood, false, 0, {"u1", "u2"}, {"u1", "nobody", "u2"}},
        {"no envelope", "u1", kNone, false, 0, {"-"}, {}},
        {"a receiver that cannot be added", "u1,u2", kNotAnEnvelope, false, -1, {"-"}, {"u1", "u2"}},
        {"no copy of the list", "u1", kGood, true, EPM_internal_error, {"-"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tag_t envelope = 0;
        if (c.envelope == kGood) {
            ASSERT_EQ(MAIL_create_envelope("s", "b", &envelope), 0);
        } else if (c.envelope == kNotAnEnvelope) {
            envelope = job_;
        }
        discard_deferred_error_list(&deferred_errors);
        control::reset_errors();
        control::clear_system_log();
        const std::size_t before = control::sent_mail().size();
        // Armed only after the envelope is made, so that the first allocation to fail falls within
        // the executor. It is cleared before the checks, which allocate memory themselves.
        if (c.heapFails) control::fail_nth_allocation(1);
        const int code = mail_to_recipients(1, "lbl", c.recipients, envelope);
        control::clear_faults();
        if (c.code < 0) {
            EXPECT_NE(code, 0);
        } else {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(deferred_count(), c.code != 0 ? 1 : 0);
        // The "-" marks a case in which no mail may be sent. An empty list means something else:
        // one mail goes out and has no users.
        if (c.mailTo == std::vector<std::string>{"-"}) {
            EXPECT_EQ(control::sent_mail().size(), before);
        } else {
            ASSERT_EQ(control::sent_mail().size(), before + 1);
            EXPECT_EQ(control::sent_mail().back().users, c.mailTo);
        }
        std::string lines;
        for (const std::string& id : c.processed) lines += "processing recipient " + id + "\n";
        const std::string log = control::system_log();
        std::string walked;
        // Picks the "processing recipient" lines out of the log, each up to and including its line
        // end, and leaves all other log text aside. For the list "u1 nobody u2" this yields three
        // lines, though only two users get the mail.
        for (std::size_t at = log.find("processing recipient "); at != std::string::npos;
             at = log.find("processing recipient ", at + 1))
            walked += log.substr(at, log.find('\n', at) - at + 1);
        EXPECT_EQ(walked, lines);
    }
    discard_deferred_error_list(&deferred_errors);
    control::reset_errors();
}

TEST_F(SiteCommandClauses, TriggersRunTheNamedAction) {
    // The perform action of "work" and of the root task is recorded.
    hold_released() = false;
    EPMTaskTemplate* root = writeTemplate("flow");
    EPMTaskTemplate* work = writeTemplate("work", root->tag());
    // The flag hold_released is lowered before the process is created and raised once it stands,
    // so this rule finds it down during creation and up when the cases run.
    addRule(work, EPM_complete_action, "test-hold");
    // Both tasks get the recorder, so a trigger that reaches the wrong one shows up in the
    // comparison.
    for (EPMTaskTemplate* t : {root, work}) addHandler(t, EPM_perform_action, "test-record");
    const tag_t process = createProcess(root, "flow");
    ASSERT_NE(process, tag_t{0});
    const std::map<std::string, tag_t> tasks = tasksOf(process);
    hold_released() = true;
    const struct {
        const char* what;
        std::string option;
        const char* status;
        std::vector<std::string> performed;  // the tasks whose perform action ran
        std::string error;                   // a part of the one error expected, or none
    } cases[] = {
        {"a word alone, in any case, on the handler's task", "-trigger_on_go=PeRfOrM", "0", {"work"}, ""},
        {"a task and a word", "-trigger_on_nogo=flow:perform", "1", {"flow"}, ""},
        {"the option of another exit status", "-trigger_on_go=perform", "2", {}, ""},
        {"an unknown word", "-trigger_on_go=flow:bogus", "0", {}, ": invalid action name: bogus"},
        {"a task not found", "-trigger_on_go=nothere:perform", "0", {}, "nothere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier calls, those from the creation of the process among them, would otherwise count
        // as triggered by this case.
        handler_calls().clear();
        control::reset_errors();
        exitWith(c.status);
        answerWith(std::nullopt);
        // The handler runs on work, which is why a word without a task must perform work, while
        // "flow:perform" has to reach the root task.
        const SiteRun run = runAction({command(), c.option}, tasks.at("work"));
        std::vector<std::string> performed;
        for (const HandlerCall& call : handler_calls())
            if (call.handler == "test-record" && call.action == EPM_perform_action)
                performed.push_back(call.task == tasks.at("work") ? "work" : "flow");
        EXPECT_EQ(performed, c.performed);
        const std::vector<std::string> errors = stacked();
        if (c.error.empty()) {
            EXPECT_EQ(errors, std::vector<std::string>{});
        } else {
            EXPECT_TRUE(any_holds(errors, c.error)) << ::testing::PrintToString(errors);
            // A trigger that cannot be carried out makes the handler refuse even though the
            // command itself ended with 0.
            EXPECT_EQ(run.handler.result, EPM_handler_failed_silently);
        }
    }
}

// The clauses act also when the handler then refuses: their work is committed before it
// answers, unless the caller placed a markpoint of its own, whose rollback takes it all.
TEST_F(SiteCommandClauses, ClauseWorkStandsWhenTheHandlerRefuses) {
    // Exit status 1 does two things here: it makes the handler refuse, and it selects the no-go
    // option that adds the status.
    exitWith("1");
    answerWith(std::nullopt);
    for (const bool callersMark : {false, true}) {
        SCOPED_TRACE(callersMark ? "inside the caller's markpoint" : "no markpoint");
        // Each round starts a process of its own, so the status that stays from the first round
        // cannot be mistaken for one of the second.
        const tag_t task = waitingTask("flow", Words{command(), "-change_status_on_nogo=Released"});
        const tag_t job = job_of(task);
        int mark = 0;
        if (callersMark) {
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
        }
        EXPECT_NE(EPM_trigger_action(task, EPM_complete_action, ""), 0);
        if (callersMark) {
            bool changed = false;
            // Rolling back to the caller's mark takes the new status away again. In the round
            // without a mark it is still there after the refusal.
            ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        }
        EXPECT_EQ(statusNames(job), callersMark ? std::vector<std::string>{} : std::vector<std::string>{"Released"});
    }
}

}  // namespace

namespace {

// The comment of a triggered action: a default that names the trigger, or the last
// comment block of the file, read with its bound; it reaches the task's audit record,
// which wraps it into its column (so blanks and line ends are not compared).
TEST_F(SiteCommandClauses, TriggerCommentsDefaultOrComeFromTheLastBlock) {
    const std::string engine = "invoke-system-action(trig:work.Complete)(0)";
    const std::string title = "Workflow Trigger Comment\n";
    const std::string long300(300, 'c');
    const struct {
        const char* what;
        const char* option;
        std::string results;
        // With the title on the last line there is a block but no text, so the default comment is
        // expected. For 300 letters the first 239 must be found, and 240 in a row must not, which
        // fixes the cut at exactly 239.
        std::string comment;  // in the audit file
        std::string absent;   // not in it
    } cases[] = {
        {"no block, a word alone", "-trigger_on_go=complete", "",
         engine + ": trigger :complete, no comment available", ""},
        {"no block, a task and a word", "-trigger_on_go=work:complete", "",
         engine + ": trigger work:complete, no comment available", ""},
        {"the last block wins", "-trigger_on_go=complete", title + "first\n" + title + "second\n", "second", "first"},
        {"a title on the last line", "-trigger_on_go=complete", title, engine + ": trigger :complete", ""},
        {"a long comment is cut", "-trigger_on_go=complete", title + long300 + "\n", long300.substr(0, 239),
         long300.substr(0, 240)},
        {"a line ended by CR LF reads as its text", "-trigger_on_go=complete", title + "hello-crlf\r\n",
         "hello-crlf", "hello-crlf\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new process for each case, so that its audit text cannot hold the comment of an
        // earlier one.
        const tag_t work = waitingTask("trig");
        control::reset_errors();
        answerWith(c.results);
        exitWith("0");
        const SiteRun run = runAction({command(), c.option}, work);
        EXPECT_EQ(run.handler.result, 0) << run.handler.log;
        // Strips blanks and line feeds from both sides of the comparison. A carriage return is
        // kept on purpose of the CR LF case, which looks for one after the text and must not find
        // it.
        const auto packed = [](std::string text) {
            std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
            return text;
        };
        const std::string audit = packed(auditText(job_of(work)));
        EXPECT_NE(audit.find(packed(c.comment)), std::string::npos) << audit;
        // Searching for an empty string succeeds in any text, so cases without a forbidden text
        // skip the check.
        if (!c.absent.empty()) {
            EXPECT_EQ(audit.find(packed(c.absent)), std::string::npos);
        }
    }
}

// A clause that triggers an action runs its handlers in this thread: a site-command handler
// among them runs only when its "-depth=" allows a second run, and the outermost owner
// replays every error once, in the order they arose.
TEST_F(SiteCommandClauses, NestedRunsNeedTheDepthAndReplayOnce) {
    // Every run of the command yields this error, so the number of 919 entries on the stack tells
    // how often the command ran.
    answerWith("Workflow Error Message\nseverity=3 error=919 strings=1\nfrom the command\n");
    exitWith("0");
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "-depth=2" : "the default depth");
        // The inner handler triggers an action that does not exist, which gives it an error of its
        // own if it gets to run. The depth option is added to this handler and not to the outer
        // one.
        Words inner = {command(), "-trigger_on_go=bogus"};
        if (deep) inner.push_back("-depth=2");
        const tag_t work = waitingTask("nest", inner);
        tag_t root = 0;
        ASSERT_EQ(EPM_ask_root_task(work, &root), 0);
        control::reset_errors();
        control::clear_child_commands();
        // The outer run is on the root task and triggers the complete action of work, where the
        // inner handler sits.
        const SiteRun run = runAction({"-debug", command(), "-trigger_on_go=work:complete"}, root);
        EXPECT_EQ(control::child_commands().size(), deep ? 2u : 1u);
        std::vector<std::string> order;
        for (const control::StoredError& entry : control::error_stack()) {
            if (entry.code == 919) order.push_back("command");
            if (entry.code == 22100 && entry.texts.size() == 2 && entry.texts[1] == ": invalid action name: bogus") {
                // The last number in the handler's name is 1 for the nested run and 0 for the
                // outer one, as the log check below shows.
                EXPECT_EQ(entry.texts[0], "invoke-system-action(nest:work.Complete)(1)");
                order.push_back("inner");
            }
        }
        // With depth 2 the outer command's error comes first, then the inner command's, then the
        // inner trigger's. An error replayed twice would show as an extra entry.
        const std::vector<std::string> expected =
            deep ? std::vector<std::string>{"command", "command", "inner"} : std::vector<std::string>{"command"};
        EXPECT_EQ(order, expected);
        // Looked for in both rounds, so the single command without the depth option cannot be due
        // to an outer handler that skipped its trigger clause.
        EXPECT_NE(run.handler.log.find("invoke-system-action(nest:nest.Complete)(0): processing trigger clause"),
                  std::string::npos)
            << run.handler.log;
    }
}

}  // namespace
