// The exported functions framed as readers, and the runtime properties the engine serves,
// write nothing whatever the session holds. Each is called where the session holds the
// locks of what it reads (the process's root template with a rule left without rule
// handlers, a task, a signoff, the process, an assignment list, a release status, two
// mail lists, a pool, the legacy definition file), some of them changed in memory and not
// saved, where the team of the open review holds a signoff more than its profile wants,
// and where another process committed a change to the team's task after this session
// loaded it. Read from another connection, no row of the store and no row of its locks
// changes, and no call comes to write: the store refuses a reader's write, and a debug
// build stops at it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "epm/include/cr_approvers.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_assignment_list_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_history.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/epmresourcelist.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epm_process_definition_itk_defs.h"
#include "epm/include/old_epm_process_definition_itk_levels.h"
#include "epm/include/old_epm_process_definition_itk_rules.h"
#include "epm/include/releasestatus_itk.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "reader_state_fixture.h"
#include "release_status_fixture.h"

namespace {

using epm_test::ReaderStateTest;

// A reader of the table: its name and its call, which frees what it hands out.
struct Reader {
    // Goes into SCOPED_TRACE, so a failed expectation in the shared loop of writeNothing says
    // which row it belongs to.
    std::string name;
    // Returns the reader's own code. The function is stored when the table is built and run later
    // by writeNothing, so whatever it needs must be held by value or be declared inside it.
    std::function<int()> call;
};

// The blocks a reader hands out (SM), freed when the row's call ends.
class Freed {
public:
    // Takes the addresses of the caller's pointers, not the blocks, so the guard can be set up
    // while the pointers are still null and before the reader fills them. The pointers must be
    // declared ahead of the guard: locals die in reverse order, and the destructor still reads
    // them. Freed freed(&t, &types) stores two addresses, whatever the two block types are.
    template <class... T>
    explicit Freed(T**... out) : out_{reinterpret_cast<void**>(out)...} {}
    // Reads each pointer only now, when the scope ends, and so finds what the reader wrote there
    // after the guard was built. In a return statement the reader's code is computed first and the
    // blocks go afterwards, on the failing path as well as on the good one.
    ~Freed() {
        for (void** out : out_) SM_free(*out);
    }
    // A copy would hold the same addresses and free the same blocks a second time.
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;

private:
    // Addresses of pointers that belong to the enclosing scope. The guard owns the blocks behind
    // them, not the pointers.
    std::vector<void**> out_;
};

// A reader handing out a count and one block of T.
template <class T, class Ask>
std::function<int()> listed(Ask ask) {
    // T has to be named by the caller, as in listed<tag_t>(ask), while Ask is deduced. The
    // callable is captured by value because the returned function runs long after this factory has
    // returned.
    return [ask] {
        int n = 0;
        T* out = nullptr;
        // Built before the call, so the block is given back whether or not the reader reports an
        // error. Only the one block behind out is freed; anything its elements point to is left
        // alone.
        const Freed freed(&out);
        return ask(&n, &out);
    };
}

// A reader handing out a count and an array of tags.
template <class Ask>
std::function<int()> tags(Ask ask) {
    // With T as tag_t the block is a plain array of tags, so a single SM_free gives back
    // everything. The objects the tags name are not touched.
    return listed<tag_t>(ask);
}

// A reader handing out a count and texts packed into one block.
template <class Ask>
std::function<int()> packed(Ask ask) {
    // Here T is char*, so out is a char** and only that outer block is freed. This fits readers
    // whose texts lie in the same block as the pointers. A reader that allocates each text by
    // itself belongs in texts(), or its strings would leak.
    return listed<char*>(ask);
}

// A reader handing out a count and texts each in a block of its own.
template <class Ask>
std::function<int()> texts(Ask ask) {
    // Does its freeing by hand instead of through Freed, because the number of blocks is known
    // only once the reader has set n. With n = 2 there are three blocks to give back: two texts
    // and the array that points to them.
    return [ask] {
        int n = 0;
        char** out = nullptr;
        const int code = ask(&n, &out);
        // The null test comes first, so a reader that handed out no array is not indexed even if
        // it left a count in n. The texts have to go before the array, since the array holds the
        // only pointers to them.
        for (int i = 0; out != nullptr && i < n; ++i) SM_free(out[i]);
        SM_free(out);
        return code;
    };
}

// A reader writing into a buffer.
template <class Ask>
std::function<int()> buffer(Ask ask) {
    return [ask] {
        // The reader is given the pointer and no length, so its text and the terminator must fit
        // in these 1024 bytes. The buffer lives on the stack for one call, and there is nothing to
        // free.
        char text[1024] = "";
        return ask(text);
    };
}

// A reader handing out one value of its own (no block).
template <class T, class Ask>
std::function<int()> one(Ask ask) {
    return [ask] {
        // Value initialization starts an int, a tag, a logical or a struct such as date_s at zero,
        // so a reader that fails before it writes leaves a defined value behind. Every call gets a
        // fresh one.
        T value{};
        return ask(&value);
    };
}

#if !WF_RELEASE9
// Describes the assignment list; `then`, when given, reads on from its resource lists.
int describe_assignment_list(tag_t list, const std::function<int(int n, const tag_t* resourceLists)>& then = {}) {
    char* name = nullptr;
    int descriptions = 0;
    char** description = nullptr;
    EPM_logical_t shared = false;
    tag_t processTemplate = 0;
    int n = 0;
    tag_t* templates = nullptr;
    tag_t* resourceLists = nullptr;
    // Covers the four blocks the call below hands out. The guard also outlives the call of `then`
    // in the return statement, which is what lets `then` read the resource lists.
    const Freed freed(&name, &description, &templates, &resourceLists);
    const int code = EPM_assignment_list_describe(list, &name, &descriptions, &description, &shared,
                                                  &processTemplate, &n, &templates, &resourceLists);
    // A failing describe returns its code and `then` is not run, so `then` may count on n and
    // resourceLists having been filled. The array is freed as soon as this function returns;
    // `then` may copy tags out of it but must not keep the pointer.
    return code != 0 || !then ? code : then(n, resourceLists);
}
#endif

// Fixture for the tables of readers below. GoogleTest builds a new one for each test, so every
// table starts from a freshly arranged session. A test copies the tags it needs, builds its vector
// of Reader and hands it to writeNothing, which does the checking for all of them.
class ReadersWriteNothingTest : public ReaderStateTest {
protected:
    // The order matters: the base fixture comes first, then the site opened for an administrator,
    // then the classes of the lists, and only then arrange(), which creates objects of those
    // classes.
    void SetUp() override {
        ReaderStateTest::SetUp();
        // A fatal assertion inside the base SetUp leaves only that function, not this one. Without
        // this test the arrangement would go on over a fixture that was only half set up.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(epm_test::open_site_for_admin(site_));
        defineDistributionList();
#if !WF_RELEASE9
        // Both classes are defined before either is initialized, and both steps come before
        // arrange() creates an assignment list. A WF_RELEASE9 build has none of this, and
        // assignmentList_ stays 0 there.
        defineEPMResourceList();
        defineEPMAssignmentList();
        ASSERT_EQ(EPMResourceList::initializeClass(), 0);
        ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
#endif
        ASSERT_NO_FATAL_FAILURE(arrange());
        // Drops whatever the arrangement left on the error stack, so that the test body starts
        // with an empty one.
        platform::control::reset_errors();
    }
    // GoogleTest calls this even when SetUp failed fatally, so it cannot assume that arrange() got
    // to its end. That is why the answer of the unlock is ignored: the definition file is locked
    // close to the end of the arrangement and may never have been locked.
    void TearDown() override {
        (void)EPM_unlock_process_def_file();
        // The site is let go before the base fixture takes down what lies beneath it, the reverse
        // of the order in SetUp.
        site_.reset();
        ReaderStateTest::TearDown();
    }

    // Works in three stages that must keep their order. First everything is created and saved, and
    // the handler and rule are looked up. Then the session takes its holds and makes its unsaved
    // changes. Last, the other process commits to the team's task, so that the copy loaded here is
    // the older one when the readers run.
    void arrange() {
        // The process: "review", whose open team holds bob's and cat's profile signoffs
        // where the profile wants one designer, and "work", which waits; an item to work
        // on; a handler with arguments, and a rule the editor emptied on an action that
        // does not run here.
        EPMTaskTemplate* root = writeTemplate("held");
        const epm_test::ReviewTemplates review = reviewLevel(root);
        // The profile asks for one designer and the team later gets two signoffs against it, which
        // is where the surplus of one comes from. The tag is kept because several readers take a
        // profile as input.
        profile_ = wantDesigners(review.select, 1);
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        // The work template gets one rule on the complete action and one handler with two
        // arguments on the start action. The lookups further down count on exactly one of each, so
        // another rule or handler on the same action here would break their assertions.
        addRule(work, EPM_complete_action, "test-hold", {"-why=held"});
        addHandler(work, EPM_start_action, "test-record", {"-a=1", "-b=2"});
        emptyRule_ = emptyRule(root->tag(), EPM_suspend_action);
        // Moves the root template to the READY stage in the store before the process is started.
        // The template readers that are asked for READY templates then have this one to find.
        epm_test::change_stored(root->tag(), [](POMObject& object) {
            const tag_t tag = object.tag();
            ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
        });
        rootTemplate_ = root->tag();
        // The work template's handler and its rule, found while nobody holds the root.
        {
            // n and found serve two calls in turn. The tag is copied out and the block freed
            // before the second call overwrites the pointer, otherwise the first block would be
            // lost.
            int n = 0;
            tag_t* found = nullptr;
            ASSERT_EQ(EPM_ask_action_handlers(work->tag(), EPM_start_action, &n, &found), 0);
            // Checked before found[0] is read, so an empty answer ends the arrangement here and is
            // not indexed. One is the number of handlers added to the start action above.
            ASSERT_EQ(n, 1);
            handler_ = found[0];
            SM_free(found);
            ASSERT_EQ(EPM_ask_rules(work->tag(), EPM_complete_action, &n, &found), 0);
            ASSERT_EQ(n, 1);
            rule_ = found[0];
            SM_free(found);
        }
        selectTemplate_ = review.select->tag();
        performTemplate_ = review.perform->tag();
        workTemplate_ = work->tag();
        item_ = item("HELD-1");
        // Starts the process with the item as its target and returns the tasks by name. The tests
        // look up "held", "review", "select-signoff-team", "perform-signoffs" and "work", and the
        // process itself sits under the key "process".
        tasks_ = waiting(root, {{item_, EPM_target_attachment}});
        job_ = tasks_.at("process");
        // The team ends up with two signoffs although its profile wants one. A reader that brought
        // the team back in line with the profile would have to remove one, and the count at the
        // end of writeNothing would show it.
        const std::vector<tag_t> team = surplusTeam(tasks_.at("select-signoff-team"), profile_);
        ASSERT_EQ(team.size(), 2u);
        // Relies on the order of the returned vector: the first signoff is the one the readers are
        // later asked about together with bob as the reviewer.
        bobs_ = team[0];

        tag_t statusType = 0;
        // The type has to exist before a status of that name is saved, and the status before it
        // can be added to the process. The status readers later look up the same name, "Approved".
        ASSERT_EQ(CR__create_status_type("Approved", &statusType), 0);
        status_ = epm_test::saved_status("Approved")->tag();
        ASSERT_EQ(CR_add_release_status(job_, status_), 0);
        pool_ = pool(eng, designer);
        // Both mail lists are saved right after they are created, so the store has their rows
        // before the session holds them. The members added further down then stay in memory only,
        // as a difference from the saved lists.
        ASSERT_EQ(MAIL_create_distribution_list("held", "", &distribution_), 0);
        ASSERT_EQ(AOM_save(distribution_), 0);
        // The call takes an array of non-const char pointers, so the literal needs the cast.
        char* members[] = {const_cast<char*>("cat")};
        ASSERT_EQ(MAIL_create_alias_list("held", 1, members, &alias_), 0);
        ASSERT_EQ(AOM_save(alias_), 0);
#if !WF_RELEASE9
        tag_t resources[] = {users.at("bob")};
        int actions[] = {0};
        EPM_resource_list_s record{1, resources, nullptr, actions, 0, 0};
        tag_t templates[] = {workTemplate_};
        // Ties the list to the root template and gives it a single pair: the work template and the
        // record that goes with it. With a pair present, the describing readers have a resource
        // list to read on from.
        ASSERT_EQ(EPM_assignment_list_create("held", 0, nullptr, rootTemplate_, false, 1, templates, &record,
                                             &assignmentList_),
                  0);
#endif
        // Has to come before the lock on the definition file below, and before the tests, which
        // look up "Review Process" and "Review Task" among the loaded definitions.
        ASSERT_EQ(EPM_load_process_def_file(), 0);

        // What the session holds, some of it changed and not saved.
        ASSERT_NO_FATAL_FAILURE(hold(rootTemplate_));
        // The longer form of hold() also names a class, an attribute and a new value, which stays
        // in memory without a save. A reader that saved the task as a side effect would bring "not
        // saved" into the store, and the comparison of rows would catch it.
        ASSERT_NO_FATAL_FAILURE(hold(tasks_.at("work"), "EPMTask", "object_desc", "not saved"));
        // The same text is read back at the end of writeNothing. It would be gone if some reader
        // had reloaded or unloaded this signoff on its way.
        ASSERT_NO_FATAL_FAILURE(hold(bobs_, "Signoff", "comments", "not saved"));
        ASSERT_NO_FATAL_FAILURE(hold(job_, "EPMJob", "object_desc", "not saved"));
        ASSERT_NO_FATAL_FAILURE(hold(status_));
        ASSERT_NO_FATAL_FAILURE(hold(pool_));
        ASSERT_NO_FATAL_FAILURE(hold(distribution_));
        // Added after hold() and not followed by AOM_save, so the list in memory now has a member
        // its stored row does not know. The alias list below is treated in the same way.
        ASSERT_EQ(MAIL_add_dist_list_member(distribution_, users.at("bob")), 0);
        ASSERT_NO_FATAL_FAILURE(hold(alias_));
        // An array and not a literal, because the call takes a char pointer without const.
        char dan[] = "dan";
        ASSERT_EQ(MAIL_add_alias_list_member(alias_, dan), 0);
#if !WF_RELEASE9
        ASSERT_NO_FATAL_FAILURE(hold(assignmentList_));
#endif
        ASSERT_EQ(EPM_lock_proc_def_file(), 0);

        // Another process changes the team's task meanwhile.
        ASSERT_NO_FATAL_FAILURE(changedElsewhere(tasks_.at("select-signoff-team")));
    }

    // Each reader leaves the store and its locks as they were, and none comes to write.
    // A lock taken and let go again leaves the rows as they were: that the data versions
    // did not move shows nothing was committed to either database meanwhile.
    void writeNothing(const std::vector<Reader>& readers) {
        // Taken once, ahead of the loop, and every reader is compared with it. If one reader
        // changed a row, the rows after it would fail too, so the first name in the output is the
        // one to look at.
        const std::vector<std::string> before = committed();
        // The store and its locks are two databases; the second lies beside the first, with
        // "-locks" added to its path. Each is watched by itself, since a lock taken and released
        // would move only the version of the second.
        const epm_test::CommitWatch store(file_.path());
        const epm_test::CommitWatch locks(file_.path() + "-locks");
        const long long storeVersion = store.version();
        const long long lockVersion = locks.version();
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.name);
            // Done for every reader, so that a code left on the stack by one is not held against
            // the next.
            platform::control::reset_errors();
            // Only the refusal of a write counts against a reader. Any other code, zero or not, is
            // accepted, because a reader may well have nothing to answer for the object it is
            // given, such as a condition result for a team task.
            const int answer = reader.call();
            EXPECT_NE(answer, platform::codes::kWriteWhileReading);
            // Looks at the stack besides the returned code. A reader may meet the refusal in a
            // call further down, drop it and still answer 0, and then only the stack remembers it.
            EXPECT_FALSE(stackHolds(platform::codes::kWriteWhileReading)) << stack();
            // These are expectations, not assertions, so one failing reader does not keep the rest
            // of the table from running.
            EXPECT_EQ(committed(), before);
            EXPECT_EQ(store.version(), storeVersion);
            EXPECT_EQ(locks.version(), lockVersion);
        }
        // The state held throughout: no reader took it apart on the way.
        bool required = false;
        // Must still be true, because the other process's commit has not been taken in. A reader
        // that refreshed the task to answer from current data would make this false, although it
        // wrote nothing.
        EXPECT_EQ(POM_refresh_required(tasks_.at("select-signoff-team"), &required), 0);
        EXPECT_TRUE(required);
        EXPECT_EQ(inMemory(bobs_, "Signoff", "comments"), "not saved");
        // Two is the size of the surplus team, one more than the profile asks for. One here would
        // mean that a reader had trimmed the team in memory.
        EXPECT_EQ(signoffsOf(tasks_.at("select-signoff-team")).size(), 2u);
    }

    // The runtime properties of the object, each read as a client reads it.
    static std::vector<Reader> properties(const char* what, tag_t object, const std::vector<const char*>& names) {
        // Makes one reader for each name, so a failure points to a single property. The label
        // joins both parts: "review" and "done" give "review property done".
        std::vector<Reader> readers;
        for (const char* name : names) {
            // The object and the name are captured by value, but the name is only a pointer. The
            // vector of names may be gone by the time the reader runs; the characters must still
            // be there, which holds for string literals.
            readers.push_back({std::string(what) + " property " + name, [object, name] {
                                   char* text = nullptr;
                                   const Freed freed(&text);
                                   return AOM_UIF_ask_value(object, name, &text);
                               }});
        }
        return readers;
    }

    // std::map::at throws for a name the process does not have, so a mistyped task name stops the
    // test and no reader is asked about tag 0.
    tag_t task(const char* name) const { return tasks_.at(name); }

    // Owned here and released explicitly in TearDown, ahead of the base fixture.
    std::unique_ptr<epm_test::LegacySite> site_;
    // Task tags by task name, with one extra entry, "process", for the process itself.
    std::map<std::string, tag_t> tasks_;
    // Tags and not object pointers, all 0 until arrange() fills them. The tests copy them into
    // locals before they build their tables.
    tag_t job_ = 0, item_ = 0, bobs_ = 0, profile_ = 0, emptyRule_ = 0, handler_ = 0, rule_ = 0;
    tag_t rootTemplate_ = 0, selectTemplate_ = 0, performTemplate_ = 0, workTemplate_ = 0;
    tag_t status_ = 0, pool_ = 0, distribution_ = 0, alias_ = 0, assignmentList_ = 0;
};

// Asks about the process, its tasks and its item. Many rows use the team's task, where this
// session's copy is behind the store and the signoffs outnumber the profile, and some use "work",
// whose description is changed but not saved.
TEST_F(ReadersWriteNothingTest, ReadersOfProcessesAndTasks) {
    // The members are copied into locals so that the [=] lambdas capture plain tags. Naming a
    // member inside such a lambda would capture the fixture's this pointer instead.
    const tag_t job = job_;
    const tag_t root = task("held");
    const tag_t review = task("review");
    const tag_t team = task("select-signoff-team");
    const tag_t perform = task("perform-signoffs");
    const tag_t work = task("work");
    const tag_t item = item_;
    const tag_t ann = ann_;
    writeNothing({
        {"EPM_ask_attachments",
         tags([=](int* n, tag_t** t) { return EPM_ask_attachments(team, EPM_signoff_attachment, n, t); })},
            {"EPM_ask_all_attachments",
             [=] {
                 int n = 0;
                 tag_t* t = nullptr;
                 int* types = nullptr;
                 // Two blocks for one count: the attachments and, beside them, their types. The
                 // helper tags() frees just one block, so this row is written out by hand.
                 const Freed freed(&t, &types);
                 return EPM_ask_all_attachments(root, &n, &t, &types);
             }},
#if !WF_RELEASE9
            {"EPM_ask_typed_attachments",
             tags([=](int* n, tag_t** t) { return EPM_ask_typed_attachments(root, "Item", n, t); })},
            {"EPM_ask_sub_processes", tags([=](int* n, tag_t** t) { return EPM_ask_sub_processes(job, n, t); })},
#endif
            {"EPM__ask_target_objects", tags([=](int* n, tag_t** t) { return EPM__ask_target_objects(job, n, t); })},
            {"EPM__ask_reference_objects",
             tags([=](int* n, tag_t** t) { return EPM__ask_reference_objects(team, n, t); })},
            {"EPM_ask_job", one<tag_t>([=](tag_t* t) { return EPM_ask_job(team, t); })},
            {"EPM_ask_root_task", one<tag_t>([=](tag_t* t) { return EPM_ask_root_task(job, t); })},
            {"EPM_ask_review_task_name", buffer([=](char* b) { return EPM_ask_review_task_name(team, b); })},
            {"EPM__ask_task", one<tag_t>([=](tag_t* t) { return EPM__ask_task(team, "perform-signoffs", t); })},
            {"EPM_ask_state_string", buffer([](char* b) { return EPM_ask_state_string(EPM_started, b); })},
            {"EPM_ask_name", buffer([=](char* b) { return EPM_ask_name(team, b); })},
            {"EPM_ask_action_string", buffer([](char* b) { return EPM_ask_action_string(EPM_start_action, b); })},
            {"EPM_ask_attachment_string",
             buffer([](char* b) { return EPM_ask_attachment_string(EPM_target_attachment, b); })},
            {"EPM_ask_responsible_party", one<tag_t>([=](tag_t* t) { return EPM_ask_responsible_party(team, t); })},
            {"EPM__get_comment",
             [=] {
                 char* text = nullptr;
                 const Freed freed(&text);
                 return EPM__get_comment(work, &text);
             }},
            {"EPM__get_target", one<tag_t>([=](tag_t* t) { return EPM__get_target(work, t); })},
            {"EPM__get_mail_attr",
             one<mail_attributes_s>([=](mail_attributes_s* m) { return EPM__get_mail_attr(team, m); })},
            {"EPM__get_recipients",
             one<counted_list_s>([=](counted_list_s* r) { return EPM__get_recipients(team, r); })},
            {"EPM_ask_sub_task",
             one<tag_t>([=](tag_t* t) { return EPM_ask_sub_task(review, "select-signoff-team", t); })},
            {"EPM_ask_parent_task", one<tag_t>([=](tag_t* t) { return EPM_ask_parent_task(team, t); })},
            {"EPM_ask_description", buffer([=](char* b) { return EPM_ask_description(team, b); })},
            {"EPM_search_task_in_job",
             one<tag_t>([=](tag_t* t) { return EPM_search_task_in_job(work, "select-signoff-team", t); })},
            {"EPM_get_type_tasks", tags([=](int* n, tag_t** t) { return EPM_get_type_tasks(job, 0, n, t); })},
            {"EPM_ask_tasks", tags([=](int* n, tag_t** t) { return EPM_ask_tasks(job, EPM_started, n, t); })},
            {"EPM_ask_procedure_name", buffer([=](char* b) { return EPM_ask_procedure_name(job, b); })},
            {"EPM_ask_all_procedure_names",
             packed([](int* n, char*** t) { return EPM_ask_all_procedure_names(n, t); })},
            {"EPM_ask_assigned_process_templates", tags([](int* n, tag_t** t) {
                 // Built inside the call, so the array exists for as long as the reader looks at
                 // it.
                 const char* types[] = {"Item"};
                 return EPM_ask_assigned_process_templates(1, types, "eng", n, t);
             })},
            {"EPM_ask_assigned_processes",
             [=] {
                 int n = 0;
                 // One char block for all the names although the reader also gives a count, so one
                 // free is enough and neither packed() nor texts() fits.
                 char* names = nullptr;
                 const Freed freed(&names);
                 return EPM_ask_assigned_processes(item, "eng", &n, &names);
             }},
            {"EPM_ask_default_process", buffer([](char* b) { return EPM_ask_default_process("Item", b); })},
            {"EPM_ask_default_process_for", buffer([=](char* b) { return EPM_ask_default_process_for(item, b); })},
            {"EPM_ask_audit_file", one<tag_t>([=](tag_t* t) { return EPM_ask_audit_file(job, t); })},
            {"EPM_ask_task_duration",
             [=] {
                 int y = 0, w = 0, d = 0, h = 0, m = 0;
                 return EPM_ask_task_duration(team, &y, &w, &d, &h, &m);
             }},
            {"EPM_ask_users_late_tasks", tags([=](int* n, tag_t** t) { return EPM_ask_users_late_tasks(ann, n, t); })},
            {"EPM_ask_late_task_recipients",
             tags([=](int* n, tag_t** t) { return EPM_ask_late_task_recipients(team, n, t); })},
            {"EPM_ask_recipients_for_token",
             tags([=](int* n, tag_t** t) { return EPM_ask_recipients_for_token(team, "$REVIEWERS", n, t); })},
            {"EPM_add_resource_pool_recipients_for_preference",
             tags([=](int* n, tag_t** t) { return EPM_add_resource_pool_recipients_for_preference(team, n, t); })},
            {"EPM_ask_task_due_date", one<date_s>([=](date_s* d) { return EPM_ask_task_due_date(team, d); })},
            {"EPM_ask_task_late", one<EPM_logical_t>([=](EPM_logical_t* l) { return EPM_ask_task_late(team, l); })},
            {"EPM_ask_task_dependencies",
             tags([=](int* n, tag_t** t) { return EPM_ask_task_dependencies(perform, n, t); })},
            {"EPM_ask_task_result_dependency",
             one<int>([=](int* r) { return EPM_ask_task_result_dependency(perform, team, r); })},
            {"EPM_get_adhoc_signoff_selection_done",
             one<EPM_logical_t>([=](EPM_logical_t* d) { return EPM_get_adhoc_signoff_selection_done(team, d); })},
            {"EPM_get_condition_task_result", one<int>([=](int* r) { return EPM_get_condition_task_result(team, r); })},
            {"EPM_ask_task_forms", tags([=](int* n, tag_t** t) { return EPM_ask_task_forms(team, n, t); })},
            {"EPM_ask_assigned_tasks", tags([=](int* n, tag_t** t) { return EPM_ask_assigned_tasks(ann, 0, n, t); })},
            {"EPM_ask_state", one<int>([=](int* s) { return EPM_ask_state(team, s); })},
            {"EPM_ask_sub_tasks", tags([=](int* n, tag_t** t) { return EPM_ask_sub_tasks(review, n, t); })},
            {"CR_get_job", one<tag_t>([=](tag_t* t) { return CR_get_job(item, t); })},
            {"CR_ask_job", tags([=](int* n, tag_t** t) { return CR_ask_job(item, n, t); })},
            {"CR_ask_if_released", one<EPM_logical_t>([=](EPM_logical_t* r) { return CR_ask_if_released(item, r); })},
    });
}

// Asks about the review level by its name and by its task, then about the team and about bob's
// signoff. The required and unassigned roles and profiles are of most interest here, since the
// team holds two signoffs against a profile for one.
TEST_F(ReadersWriteNothingTest, ReadersOfLevelsAndTeams) {
    const tag_t job = job_;
    const tag_t review = task("review");
    const tag_t team = task("select-signoff-team");
    const tag_t bobs = bobs_;
    // Rows that take an array of profiles pass the address of their captured copy with a count of
    // 1. The copy is stored in the reader itself and so stays valid throughout the call.
    const tag_t profile = profile_;
    const tag_t bob = users.at("bob");
    // A group member, not a user. The rows that compare a reviewer or check for a duplicate take
    // this tag, while the rows that ask for a decision by person take bob himself.
    const tag_t bobMember = members.at("bob");
    const tag_t engGroup = eng;
    const tag_t designerRole = designer;
    // A group and a role for which no pool was made, unlike eng and designer. Creating the missing
    // pool in order to answer would be a write, so this pair tests the accessor readers where they
    // have the most reason to make one.
    tag_t ops = 0;
    tag_t clerk = 0;
    // Looked up before writeNothing is called, so the table starts with both tags known. A missing
    // group or role ends the test here.
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
    writeNothing({
        {"CR_ask_release_level_task",
         one<tag_t>([=](tag_t* t) { return CR_ask_release_level_task(job, "review", t); })},
        {"CR_ask_signoffs", tags([=](int* n, tag_t** t) { return CR_ask_signoffs(job, "review", n, t); })},
        {"CR_ask_signoff", one<tag_t>([=](tag_t* t) { return CR_ask_signoff(job, "review", bob, t); })},
        {"EPM_ask_current_release_level_task",
         one<tag_t>([=](tag_t* t) { return EPM_ask_current_release_level_task(job, t); })},
        {"CR_ask_required_roles",
         packed([=](int* n, char*** t) { return CR_ask_required_roles(job, "review", n, t); })},
        {"CR_ask_unassigned_roles",
         packed([=](int* n, char*** t) { return CR_ask_unassigned_roles(job, "review", n, t); })},
        {"CR_ask_roles",
         [=] {
             int n = 0;
             char** types = nullptr;
             tag_t* signoffs = nullptr;
             // Frees the two outer blocks, the types and the signoffs. The type texts are not
             // freed one by one, as in packed().
             const Freed freed(&types, &signoffs);
             return CR_ask_roles(job, "review", &n, &types, &signoffs);
         }},
        {"CR_ask_release_statuses", tags([=](int* n, tag_t** t) { return CR_ask_release_statuses(job, n, t); })},
        {"CR_ask_current_release_level", buffer([=](char* b) { return CR_ask_current_release_level(job, b); })},
        {"CR_ask_quorum", one<int>([=](int* q) { return CR_ask_quorum(job, "review", q); })},
        {"CR_ask_decision",
         [=] {
             int decision = 0;
             char comments[1024] = "";
             date_s when{};
             return CR_ask_decision(job, "review", bob, &decision, comments, &when);
         }},
        {"CR_ask_required_reviewer_types",
         tags([=](int* n, tag_t** t) { return CR_ask_required_reviewer_types(job, "review", n, t); })},
        {"CR_ask_unassigned_reviewer_types",
         tags([=](int* n, tag_t** t) { return CR_ask_unassigned_reviewer_types(job, "review", n, t); })},
        {"EPM_ask_required_reviewer_types",
         tags([=](int* n, tag_t** t) { return EPM_ask_required_reviewer_types(review, n, t); })},
        {"EPM_ask_required_profiles",
         tags([=](int* n, tag_t** t) { return EPM_ask_required_profiles(job, review, n, t); })},
        {"EPM_ask_required_roles",
         packed([=](int* n, char*** t) { return EPM_ask_required_roles(job, review, n, t); })},
        {"EPM_ask_unassigned_roles",
         packed([=](int* n, char*** t) { return EPM_ask_unassigned_roles(job, team, n, t); })},
        {"EPM_ask_unassigned_profiles",
         tags([=](int* n, tag_t** t) { return EPM_ask_unassigned_profiles(job, review, n, t); })},
        {"EPM_ask_roles_from_profiles",
         tags([=](int* n, tag_t** t) { return EPM_ask_roles_from_profiles(1, &profile, n, t); })},
        {"EPM__ask_reviewers", tags([=](int* n, tag_t** t) { return EPM__ask_reviewers(team, n, t); })},
        {"CR_ask_task_reviewers_group_member",
         tags([=](int* n, tag_t** t) { return CR_ask_task_reviewers_group_member(team, n, t); })},
        {"CR_ask_task_reviewers_users",
         tags([=](int* n, tag_t** t) { return CR_ask_task_reviewers_users(team, n, t); })},
        {"CR_ask_task_undecided_reviewers_users",
         tags([=](int* n, tag_t** t) { return CR_ask_task_undecided_reviewers_users(team, n, t); })},
        {"CR_ask_task_reviewers_resource_pool",
         tags([=](int* n, tag_t** t) { return CR_ask_task_reviewers_resource_pool(team, n, t); })},
        {"EPM_is_valid_performer",
         one<EPM_logical_t>([=](EPM_logical_t* v) { return EPM_is_valid_performer(team, v); })},
        {"CR_check_if_duplicate_reviewer", [=] { return CR_check_if_duplicate_reviewer(team, bobMember); }},
        {"EPM_compare_reviewer", one<int>([=](int* i) { return EPM_compare_reviewer(bobMember, 1, &profile, i); })},
        {"CR_compare_reviewer", one<int>([=](int* i) {
             // A reviewer type is written as group and role with "::" between them. It is kept in
             // a writable array because the call takes char pointers without const, and both
             // arrays live until it returns.
             char type[] = "eng::designer";
             char* types[] = {type};
             return CR_compare_reviewer(bobMember, 1, types, i);
         })},
        {"CR_signoff_extent", tags([](int* n, tag_t** t) { return CR_signoff_extent(n, t); })},
        {"CR_ask_signoff_member", one<tag_t>([=](tag_t* t) { return CR_ask_signoff_member(bobs, t); })},
        {"CR_ask_signoff_groupmember", one<tag_t>([=](tag_t* t) { return CR_ask_signoff_groupmember(bobs, t); })},
        {"CR_ask_signoff_accessor", one<tag_t>([=](tag_t* t) { return CR_ask_signoff_accessor(bobs, t); })},
        {"CR_ask_signoff_resource_pool", one<tag_t>([=](tag_t* t) { return CR_ask_signoff_resource_pool(bobs, t); })},
        {"CR_ask_signoff_decision",
         [=] {
             // Three outputs of different kinds, none of them a block, so the row keeps them as
             // locals and needs no guard.
             int decision = 0;
             char comments[1024] = "";
             date_s when{};
             return CR_ask_signoff_decision(bobs, &decision, comments, &when);
         }},
        {"CR_compare_role_and_group",
         one<EPM_logical_t>([=](EPM_logical_t* a) { return CR_compare_role_and_group(bobs, a); })},
        {"EPM_ask_signoff_current_task", one<tag_t>([=](tag_t* t) { return EPM_ask_signoff_current_task(bobs, t); })},
        {"EPM_ask_signoff_member",
         [=] {
             tag_t member = 0;
             int type = 0;
             return EPM_ask_signoff_member(bobs, &member, &type);
         }},
        {"EPM_ask_signoff_origin_profile",
         one<tag_t>([=](tag_t* t) { return EPM_ask_signoff_origin_profile(bobs, t); })},
        {"EPM_ask_signoff_origin_type",
         [=] {
             int type = 0;
             tag_t origin = 0;
             return EPM_ask_signoff_origin_type(bobs, &type, &origin);
         }},
        {"SIGNOFF_ask_member", one<tag_t>([=](tag_t* t) { return SIGNOFF_ask_member(bobs, t); })},
        {"SIGNOFF_ask_type", one<int>([=](int* t) { return SIGNOFF_ask_type(bobs, t); })},
        {"SIGNOFF_ask_origin",
         [=] {
             int type = 0;
             tag_t origin = 0;
             return SIGNOFF_ask_origin(bobs, &type, &origin);
         }},
        {"EPM_ask_accessor_tags",
         tags([=](int* n, tag_t** t) { return EPM_ask_accessor_tags(engGroup, false, designerRole, n, t); })},
        {"EPM_ask_accessor_tags of a group and role without a pool",
         tags([=](int* n, tag_t** t) { return EPM_ask_accessor_tags(ops, false, clerk, n, t); })},
        {"CR_ask_accessor_tags",
         tags([](int* n, tag_t** t) { return CR_ask_accessor_tags("ops", false, "clerk", n, t); })},
    });
}

// Asks about the pool, the user's mail address, the release status and the assignment list. The
// status is held by the session, and so are the pool and the list; the list rows exist only where
// WF_RELEASE9 is off.
TEST_F(ReadersWriteNothingTest, ReadersOfPoolsUsersStatusesAndLists) {
    const tag_t pool = pool_;
    const tag_t status = status_;
    const tag_t item = item_;
    const tag_t bob = users.at("bob");
    writeNothing({
        {"ask_users_by_resource_pool_tag",
         tags([=](int* n, tag_t** t) { return ask_users_by_resource_pool_tag(pool, n, t, false); })},
            {"EPM__ask_groupmembers_for_resource_pool",
             tags([=](int* n, tag_t** t) { return EPM__ask_groupmembers_for_resource_pool(pool, n, t); })},
            {"EPM_get_resource_pool_name",
             [=] {
                 // Handed out as a block of its own, unlike the names that other readers write
                 // into the caller's buffer.
                 char* name = nullptr;
                 const Freed freed(&name);
                 return EPM_get_resource_pool_name(pool, &name);
             }},
            {"EPM_ask_resource_pool_subscribers",
             tags([=](int* n, tag_t** t) { return EPM_ask_resource_pool_subscribers(pool, n, t); })},
            {"EPM_ask_resource_pool_group_role",
             [=] {
                 tag_t group = 0;
                 tag_t role = 0;
                 EPM_logical_t sub = false;
                 return EPM_ask_resource_pool_group_role(pool, &group, &role, &sub);
             }},
#if WF_RELEASE9
            {"EPM_get_user_email_addr", buffer([=](char* b) { return EPM_get_user_email_addr(bob, b); })},
#else
            {"EPM_get_user_email_addr",
             [=] {
                 // In this build the reader allocates the address and the caller frees it. In the
                 // WF_RELEASE9 build the same function writes into a buffer, which is why the row
                 // exists in two forms.
                 char* address = nullptr;
                 const Freed freed(&address);
                 return EPM_get_user_email_addr(bob, &address);
             }},
#endif
            {"CR__find_status_type", one<tag_t>([](tag_t* t) { return CR__find_status_type("Approved", t); })},
            {"CR__ask_status_type",
             [] {
                 // The type is looked up inside the row and not before the table, so both calls
                 // fall between the same two checks. The code of the lookup is dropped and the row
                 // answers with that of the second call.
                 tag_t type = 0;
                 char name[1024] = "";
                 (void)CR__find_status_type("Approved", &type);
                 return CR__ask_status_type(type, name);
             }},
            {"CR__ask_status_release_date",
             one<date_s>([=](date_s* d) { return CR__ask_status_release_date(status, d); })},
            {"CR_ask_date_effectivity",
             [=] {
                 date_s from{};
                 date_s to{};
                 return CR_ask_date_effectivity(status, &from, &to);
             }},
            {"CR_ask_unit_effectivity",
             [=] {
                 int from = 0;
                 int to = 0;
                 return CR_ask_unit_effectivity(status, &from, &to);
             }},
            {"CR_ask_status_job", one<tag_t>([=](tag_t* t) { return CR_ask_status_job(status, t); })},
            {"CR_ask_release_status_type", buffer([=](char* b) { return CR_ask_release_status_type(status, b); })},
            {"CR_ask_is_effectivity_user",
             one<EPM_logical_t>([](EPM_logical_t* a) { return CR_ask_is_effectivity_user(a); })},
            {"EPM_ask_last_signoff",
             [=] {
                 int decision = 0;
                 char signer[1024] = "";
                 date_s when{};
                 return EPM_ask_last_signoff(item, status, &decision, signer, &when);
             }},
            {"EPM_ask_signoff_details",
             [=] {
                 int n = 0;
                 int* decisions = nullptr;
                 char** signers = nullptr;
                 date_s* dates = nullptr;
                 // The three arrays run in parallel with n entries each. The signers are texts
                 // with a block apiece, so the code is kept in a variable while everything is
                 // freed by hand, and returned last.
                 const int code = EPM_ask_signoff_details(item, status, &n, &decisions, &signers, &dates);
                 // Frees the signers one by one before their array goes, and skips the loop when
                 // no array was handed out.
                 for (int i = 0; signers != nullptr && i < n; ++i) SM_free(signers[i]);
                 SM_free(signers);
                 SM_free(decisions);
                 SM_free(dates);
                 return code;
             }},
            {"EPM__ask_release_status_list",
             tags([=](int* n, tag_t** t) { return EPM__ask_release_status_list(item, n, t); })},
#if !WF_RELEASE9
            {"EPM_assignment_list_describe", [list = assignmentList_] { return describe_assignment_list(list); }},
            {"EPM_resource_list_describe",
             [list = assignmentList_] {
                 // Runs as the `then` of describe_assignment_list: only after a successful
                 // describe, and while the array of resource lists is still allocated.
                 return describe_assignment_list(list, [](int n, const tag_t* resourceLists) {
                     // Without a resource list there is no element 0 to read, so the row answers
                     // -1 and leaves the array alone.
                     if (n == 0) return -1;
                     int reviewQuorum = 0;
                     int ackQuorum = 0;
                     int count = 0;
                     tag_t* resources = nullptr;
                     tag_t* profiles = nullptr;
                     int* actions = nullptr;
                     const Freed freed(&resources, &profiles, &actions);
                     return EPM_resource_list_describe(resourceLists[0], &reviewQuorum, &ackQuorum, &count, &resources,
                                                       &profiles, &actions);
                 });
             }},
            {"EPM_find_assignment_lists",
             tags([=](int* n, tag_t** t) { return EPM_find_assignment_lists(bob, n, t); })},
            {"EPM_get_assignment_list", one<tag_t>([](tag_t* t) { return EPM_get_assignment_list("held", t); })},
            {"EPM_assignment_list_extent", tags([](int* n, tag_t** t) { return EPM_assignment_list_extent(n, t); })},
            {"EPM_get_all_assignment_lists",
             [] {
                 int own = 0, group = 0, other = 0;
                 tag_t* owned = nullptr;
                 tag_t* grouped = nullptr;
                 tag_t* others = nullptr;
                 // Three lists, each with its own count and its own block. The guard takes all
                 // three before the call.
                 const Freed freed(&owned, &grouped, &others);
                 return EPM_get_all_assignment_lists(&own, &owned, &group, &grouped, &other, &others);
             }},
            {"EPM_assnlist_get_proc_template",
             one<tag_t>([list = assignmentList_](tag_t* t) { return EPM_assnlist_get_proc_template(list, t); })},
#endif
    });
}

// Covers two generations of definitions: the templates in the store, with the root held by this
// session, and the definitions loaded from the legacy file, which is locked by this session as
// well.
TEST_F(ReadersWriteNothingTest, ReadersOfTemplatesAndDefinitions) {
    const tag_t rootTemplate = rootTemplate_;
    const tag_t selectTemplate = selectTemplate_;
    const tag_t performTemplate = performTemplate_;
    const tag_t workTemplate = workTemplate_;
    // The rule without handlers sits beside rule_, which has one. The same reader is asked about
    // both, since the empty case could tempt it to tidy the rule away.
    const tag_t emptyRuleTag = emptyRule_;
    const tag_t handler = handler_;
    const tag_t rule = rule_;
    const tag_t job = job_;
    const tag_t engGroup = eng;
    // The legacy definitions of the shipped file: a procedure, and a level with its two
    // steps.
    tag_t process = 0;
    tag_t level = 0;
    // Finds its definition by name in the file that arrange() loaded, so it depends on that load
    // having succeeded.
    ASSERT_EQ(EPM_find_process_def("Review Process", &process), 0);
    ASSERT_EQ(EPM_find_process_def("Review Task", &level), 0);
    tag_t sub = 0;
    tag_t steps = 0;
    {
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPM_ask_subtask_defs(level, &n, &found), 0);
        // The two steps are told apart only by position, so the count is checked first. The first
        // becomes sub and the second steps; the second is then asked for its predecessors and for
        // its rules on the complete action.
        ASSERT_EQ(n, 2);
        sub = found[0];
        steps = found[1];
        SM_free(found);
    }
    writeNothing({
        {"EPM_ask_all_process_templates",
         tags([](int* n, tag_t** t) { return EPM_ask_all_process_templates(READY, n, t); })},
            {"EPM_ask_assigned_templates",
             tags([=](int* n, tag_t** t) { return EPM_ask_assigned_templates(false, 0, engGroup, n, t); })},
            {"EPM_find_process_template", one<tag_t>([](tag_t* t) { return EPM_find_process_template("held", t); })},
            {"EPM_ask_process_template", one<tag_t>([=](tag_t* t) { return EPM_ask_process_template(job, t); })},
            {"EPM_find_template", one<tag_t>([](tag_t* t) { return EPM_find_template("held", 0, t); })},
            {"EPM_extent_template", tags([](int* n, tag_t** t) { return EPM_extent_template(READY, 0, n, t); })},
            {"EPM_extent_template_and_stage",
             [] {
                 int n = 0;
                 int* stages = nullptr;
                 tag_t* templates = nullptr;
                 // Stages and templates come as two blocks under one count, and both have to be
                 // freed.
                 const Freed freed(&stages, &templates);
                 return EPM_extent_template_and_stage(2, &n, &stages, &templates);
             }},
            {"EPM_extent_ready_template_and_stage",
             [] {
                 int n = 0;
                 int* stages = nullptr;
                 tag_t* templates = nullptr;
                 const Freed freed(&stages, &templates);
                 return EPM_extent_ready_template_and_stage(false, &n, &stages, &templates);
             }},
            {"EPM_extent_locked_templates", tags([](int* n, tag_t** t) { return EPM_extent_locked_templates(n, t); })},
            {"EPM_extent_modifiable_templates",
             tags([](int* n, tag_t** t) { return EPM_extent_modifiable_templates(n, t); })},
            {"EPM_ask_subtask_templates",
             tags([=](int* n, tag_t** t) { return EPM_ask_subtask_templates(rootTemplate, n, t); })},
#if !WF_RELEASE9
            {"EPM_ask_root_task_template",
             one<tag_t>([=](tag_t* t) { return EPM_ask_root_task_template(selectTemplate, t); })},
#endif
            {"EPM_ask_action_handlers",
             tags([=](int* n, tag_t** t) { return EPM_ask_action_handlers(workTemplate, EPM_start_action, n, t); })},
            {"EPM_extent_handler_names_registered",
             packed([](int* n, char*** t) { return EPM_extent_handler_names_registered(1, n, t); })},
            {"EPM_ask_rule_handlers", tags([=](int* n, tag_t** t) { return EPM_ask_rule_handlers(rule, n, t); })},
            {"EPM_ask_rule_handlers of the emptied rule",
             tags([=](int* n, tag_t** t) { return EPM_ask_rule_handlers(emptyRuleTag, n, t); })},
            {"EPM_ask_handler_arguments",
             texts([=](int* n, char*** t) { return EPM_ask_handler_arguments(handler, n, t); })},
            {"EPM_ask_signoff_profiles",
             [=] {
                 int quorum = 0;
                 int n = 0;
                 tag_t* roles = nullptr;
                 tag_t* groups = nullptr;
                 EPM_logical_t* allow = nullptr;
                 int* reviewers = nullptr;
                 // Four parallel arrays describe the profiles, with n entries each, while the
                 // quorum is one number for the whole template.
                 const Freed freed(&roles, &groups, &allow, &reviewers);
                 return EPM_ask_signoff_profiles(selectTemplate, &quorum, &n, &roles, &groups, &allow, &reviewers);
             }},
            {"EPM_ask_predecessor_task_templates", tags([=](int* n, tag_t** t) {
                 return EPM_ask_predecessor_task_templates(performTemplate, EPM_start_action, n, t);
             })},
            {"EPM_is_process_def_file_loaded", one<int>([](int* l) { return EPM_is_process_def_file_loaded(l); })},
            {"EPM_find_process_def", one<tag_t>([](tag_t* t) { return EPM_find_process_def("Review Process", t); })},
            {"CR_ask_process_def_status_name",
             buffer([=](char* b) { return CR_ask_process_def_status_name(process, b); })},
            {"EPM_extent_process_def", tags([](int* n, tag_t** t) { return EPM_extent_process_def(true, n, t); })},
            {"EPM_ask_subtask_defs", tags([=](int* n, tag_t** t) { return EPM_ask_subtask_defs(process, n, t); })},
            {"EPM_ask_predecessor_task_defs",
             tags([=](int* n, tag_t** t) { return EPM_ask_predecessor_task_defs(steps, n, t); })},
            {"EPM_ask_parent_task_def", one<tag_t>([=](tag_t* t) { return EPM_ask_parent_task_def(sub, t); })},
            {"EPM_ask_root_task_def", one<tag_t>([=](tag_t* t) { return EPM_ask_root_task_def(sub, t); })},
            {"EPM_ask_task_def_name", buffer([=](char* b) { return EPM_ask_task_def_name(sub, b); })},
            {"EPM_ask_task_def_description", buffer([=](char* b) { return EPM_ask_task_def_description(sub, b); })},
            {"CR_ask_process_def_follow_up", buffer([=](char* b) { return CR_ask_process_def_follow_up(process, b); })},
            {"CR_ask_rl_def_follow_up", buffer([=](char* b) { return CR_ask_rl_def_follow_up(level, b); })},
            {"CR_ask_rl_def_quorum", one<int>([=](int* q) { return CR_ask_rl_def_quorum(level, q); })},
            {"EPM_ask_review_definitions",
             [=] {
                 int quorum = 0;
                 int n = 0;
                 tag_t* roles = nullptr;
                 tag_t* groups = nullptr;
                 EPM_logical_t* allow = nullptr;
                 int* reviews = nullptr;
                 char* acls = nullptr;
                 // One block more than the template reader hands out: besides the four arrays, the
                 // ACL names come back as a single char block.
                 const Freed freed(&roles, &groups, &allow, &reviews, &acls);
                 return EPM_ask_review_definitions(level, &quorum, &n, &roles, &groups, &allow, &reviews, &acls);
             }},
            {"OLD_EPM_ask_rules",
             tags([=](int* n, tag_t** t) { return OLD_EPM_ask_rules(steps, EPM_complete_action, n, t); })},
            {"OLD_EPM_ask_action_handlers",
             tags([=](int* n, tag_t** t) { return OLD_EPM_ask_action_handlers(level, EPM_complete_action, n, t); })},
            {"OLD_EPM_extent_handler_names_registered",
             packed([](int* n, char*** t) { return OLD_EPM_extent_handler_names_registered(1, n, t); })},
            {"the legacy handlers and rules of a level", [=] {
                 // Each reader of one legacy handler and rule, on the first the level has.
                 int n = 0;
                 tag_t* handlers = nullptr;
                 // Lives outside the loop, because the handlers are read in every round. The
                 // guards inside the loops free what belongs to one round only.
                 const Freed handlersFreed(&handlers);
                 int code = OLD_EPM_ask_action_handlers(level, EPM_start_action, &n, &handlers);
                 // Stops at the first call that fails and keeps its code for the answer. With no
                 // handlers at all the loop is skipped, code stays 0 and the row goes on to the
                 // rules.
                 for (int i = 0; code == 0 && i < n; ++i) {
                     char name[1024] = "";
                     int action = 0;
                     int count = 0;
                     char** arguments = nullptr;
                     // Declared inside the loop, so each round frees its own arguments before the
                     // next round starts with a null pointer.
                     const Freed argumentsFreed(&arguments);
                     tag_t found = 0;
                     // The name read here is also the input of the last call of the round, which
                     // looks the handler up again by that name on the same level and action. The
                     // four calls therefore depend on their order.
                     code = EPM_ask_handler_name(handlers[i], name);
                     if (code == 0) code = EPM_ask_handler_action(handlers[i], &action);
                     if (code == 0) code = OLD_EPM_ask_handler_arguments(handlers[i], &count, &arguments);
                     if (code == 0) code = OLD_EPM_find_handler(level, 1, EPM_start_action, name, &found);
                 }
                 int m = 0;
                 tag_t* rules = nullptr;
                 const Freed rulesFreed(&rules);
                 // The rules are taken from steps and not from level, and only if all the handler
                 // calls succeeded. Otherwise m stays 0 and the second loop does nothing.
                 if (code == 0) code = OLD_EPM_ask_rules(steps, EPM_complete_action, &m, &rules);
                 for (int i = 0; code == 0 && i < m; ++i) {
                     int action = 0;
                     int quorum = 0;
                     int count = 0;
                     tag_t* ruleHandlers = nullptr;
                     // Frees this rule's handlers at the end of its round, also when one of the
                     // three calls fails.
                     const Freed ruleHandlersFreed(&ruleHandlers);
                     code = EPM_ask_rule_action(rules[i], &action);
                     if (code == 0) code = EPM_ask_rule_quorum(rules[i], &quorum);
                     if (code == 0) code = OLD_EPM_ask_rule_handlers(rules[i], &count, &ruleHandlers);
                 }
                 // Either 0 or the code of the first call that failed; the later calls are guarded
                 // and cannot overwrite it.
                 return code;
             }},
    });
}

// The engine's runtime properties of the objects the session holds or reads.
TEST_F(ReadersWriteNothingTest, RuntimePropertiesOfTheEngine) {
    // One list for all five tasks, whatever their type, so a task is also asked for properties
    // that say little about it. There are 46 names in a WF_RELEASE9 build and 50 otherwise, which
    // gives 230 or 250 readers for the tasks alone.
    const std::vector<const char*> taskProperties = {
        "secure_task",
        "responsible_party",
        "recipients",
        "task_duration",
        "due_date",
        "signoff_quorum",
        "condition_result",
        "done",
        "late_flag",
        "parent_process",
        "viewed_by_me",
        "child_tasks",
        "root_task",
        "previous_task",
        "next_task",
        "state",
        "job_name",
        "task_state",
        "real_state",
        "resp_party",
        "parent_name",
        "task_type",
        "location",
        "start_node_location",
        "complete_node_location",
        "target_attachments",
        "root_target_attachments",
        "reference_attachments",
        "root_reference_attachments",
        "signoff_attachments",
        "release_status_attachments",
        "comment_attachments",
        "instruction_attachments",
        "task_definition",
        "my_signoff_completed",
        "valid_signoffs",
        "predecessors",
        "successors",
        "conflict_tasks",
        "signoff_profiles",
        "user_all_signoffs",
        "work_context",
        "has_surrogate",
        "active_surrogate",
        "is_valid_surrogate",
        "iconKey",
#if !WF_RELEASE9
        "due_date_project",
        "project_task_attachments",
        "epm_subprocesses",
        "interprocess_task_dependencies",
#endif
    };
    std::vector<Reader> readers;
    // Appends the readers of one object to the common table. The vector is taken by value, so the
    // result of properties() can be passed in directly.
    const auto add = [&](std::vector<Reader> more) { readers.insert(readers.end(), more.begin(), more.end()); };
    // The names are at once the keys of the tasks and the labels in the trace, so a failure reads
    // like "work property due_date".
    for (const char* name : {"held", "review", "select-signoff-team", "perform-signoffs", "work"})
        add(properties(name, task(name), taskProperties));
    add(properties("process", job_,
                   {"process_definition", "all_tasks", "is_parallel_process", "project_status", "epm_parentprocess",
                    "due_date_project"}));
    // Both signoffs of the surplus team are asked, the one with the unsaved comment and the one
    // beyond the profile. Fifteen properties each make 30 readers.
    for (const tag_t signoff : signoffsOf(task("select-signoff-team")))
        add(properties("signoff", signoff,
                       {"decision", "decision_date", "comments", "group_member", "resource_pool", "originated_from",
                        "origin", "signoff_member", "object_string", "signoff_type", "is_mine_to_perform",
                        "user_access", "profile", "is_valid_surrogate", "active_surrogate"}));
    add(properties("status", status_,
                   {"start_date", "end_date", "start_serial_number", "end_serial_number", "authorization",
                    "date_released", "object_string", "effectivity_text"}));
    // Three templates with different content: the held root, the selection step that carries the
    // signoff profile, and "work" with its handler and its rule.
    for (const tag_t t : {rootTemplate_, selectTemplate_, workTemplate_})
        add(properties("template", t,
                       {"object_string",
                        "process_template",
                        "template_classification",
                        "subtask_template",
                        "parent_task_template1",
                        "root_task_template",
                        "predecessors",
                        "recipients",
                        "complete_predecessors",
                        "start_successors",
                        "successors",
                        "task_type",
                        "location1",
                        "start_node_location",
                        "complete_node_location",
                        "icon_key",
                        "sub_process_id",
                        "show_in_process_stage_list",
                        "template_stage",
                        "based_on",
                        "assignment_lists",
                        "named_acl",
                        "has_subtask_template",
                        "review_task_quorum",
                        "signoff_profiles",
                        "action_handlers",
                        "start_action_handlers",
                        "complete_action_handlers",
                        "suspend_action_handlers"}));
    // Asked for its handlers and its parent among other things, since this rule has no handlers
    // left for the properties to draw on.
    add(properties("emptied rule", emptyRule_,
                   {"object_string", "quorum", "rule_handlers", "action", "parent_tasktemplate"}));
    // All objects go through one call, so every property is compared with a single snapshot and
    // the held state is checked once, after the last of them.
    writeNothing(readers);
}

}  // namespace
