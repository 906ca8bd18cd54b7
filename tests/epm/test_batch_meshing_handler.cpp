// "EPM-batch-meshing-handler": the models in the structures of the target assemblies, the
// mesh revisions they may reuse, the working directories and files made for the meshing
// script, the job document and the script's start. The earlier release has no such
// handler.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/preferences.h"
#include "platform/control/process.h"
#include "platform/control/queries.h"
#include "platform/control/types.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libadmin/sa.h"
#include "release_status_fixture.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
namespace fs = std::filesystem;

// An item with its one revision. Relations, datasets and process targets go by the revision, while
// an occurrence in a structure names the item, so helpers need both tags.
struct Part {
    tag_t item = 0;
    tag_t revision = 0;
};

// Each test builds parts, datasets and relations in the store, calls start() to get a process
// whose targets are the assemblies, then run() to call the handler on its task. The result is read
// back from the job file named in the last recorded child command. start() has to come before
// run(), since run() works on the task that start() leaves in work_.
class BatchMeshingTest : public StateMachineTest {
protected:
    // A failed ASSERT in a called function returns only from that function, so HasFatalFailure()
    // is asked after each step before the next one builds on it.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/wf_meshing_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/root");
        fs::create_directories(dir_ + "/files");
        // Needs dir_ to be set already, because the root directory preference is built from it.
        preferences({});
        for (const char* type : {"NQPART", "CAEMesh", "Text"}) {
            // The file reference has the type's own name except for CAEMesh, which uses FEM_Mesh.
            // dataset() repeats this choice, and the two must agree or files cannot be added under
            // the reference.
            const char* reference = std::string(type) == "CAEMesh" ? "FEM_Mesh" : type;
            ASSERT_NE(control::define_dataset_type(type, {{reference, "BINARY"}}, "", {}), tag_t{0});
            (void)control::create_type(type, "Dataset", nullptr);
        }
        for (const char* name : {"VZ_CAE_Target", "VZ_CAE_Source", "ZELK_reference", "ZELK_specification", "Holds"}) {
            // A type that is not found leaves the tag at 0 and is created, so a relation type
            // already in the store is used as it is.
            tag_t type = 0;
            ASSERT_EQ(GRM_find_relation_type(name, &type), 0);
            if (type == 0) {
                ASSERT_EQ(control::create_relation_type(name, &type), 0);
            }
            relations_[name] = type;
        }
        // The first test expects exactly this value among the credentials handed to the started
        // program.
        control::set_login_credential("s3cret");
        // From here on child commands are recorded and not run, so tests can look at the command
        // line without a meshing script being present.
        control::set_record_only(true);
    }
    void TearDown() override {
        // Recording is a setting outside the fixture object, so it is switched back here and does
        // not carry over into later tests.
        control::set_record_only(false);
        fs::remove_all(dir_);
        StateMachineTest::TearDown();
    }

    // The site's meshing preferences for the tool "mesher"; `changes` replaces or (with an
    // empty list) leaves undefined single preferences.
    void preferences(const std::map<std::string, std::vector<std::string>>& changes) {
        // The defaults are built anew on each call, so a change made by an earlier call is gone
        // unless it is passed again. The script list puts another tool first, so the handler must
        // select by the prefix before "::" and cannot take the first entry.
        std::map<std::string, std::vector<std::string>> values = {
            {"CAE_default_batch_meshing_tool", {"mesher"}},
            {"CAE_batch_meshing_tools", {"mesher"}},
            {"CAE_batch_meshing_root_dir", {dir_ + "/root"}},
            {"CAE_always_remesh", {"false"}},
            {"CAE_meshing_params_criteria_source", {}},
            {"CAE_startup_scripts", {"other::no.tcl", "mesher::run_mesh.tcl"}},
            {"CAE_batch_meshing_import_file_extensions", {"mesher::bdf,op2"}},
            {"CAE_input_geometry", {"mesher::NQPART::NQPART"}},
        };
        // Replaces the whole list of a preference and does not append to it; a name without a
        // default is added.
        for (const auto& [name, list] : changes) values[name] = list;
        for (const auto& [name, list] : values) control::define_preference(control::kSiteLayer, name.c_str(), list);
    }

    // A stored file object with a real file behind it, named `name` as originally.
    tag_t file(const std::string& name) {
        const std::string path = dir_ + "/files/" + name;
        std::ofstream(path) << "contents of " << name;
        tag_t made = 0;
        // The counter keeps stored names apart when tests use the same original name again: two
        // files called m.bdf become, say, 3_m.bdf and 5_m.bdf.
        const std::string stored = std::to_string(++files_) + "_" + name;
        EXPECT_EQ(IMF_import_file(path.c_str(), stored.c_str(), 1, &made), 0);
        EXPECT_EQ(AOM_save(made), 0);
        (void)AOM_unlock(made);
        // With the source gone, a file that later turns up in a working directory can only have
        // come from the stored object.
        fs::remove(path);
        return made;
    }
    // The direction matters: a mesh revision is the primary and the model, input or mesh dataset
    // the secondary. A failed ASSERT here ends only this helper, and the test goes on with the
    // failure recorded.
    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    // A dataset of the type, named `name`, with files under its type's reference, held by
    // the revision (0: by none) under "Holds".
    tag_t dataset(const char* type, const char* name, const std::vector<std::string>& files, tag_t revision) {
        tag_t typeTag = 0;
        EXPECT_EQ(AE_find_datasettype(type, &typeTag), 0);
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(typeTag, name, "", name, nullptr, &made), 0);
        const char* reference = std::string(type) == "CAEMesh" ? "FEM_Mesh" : type;
        for (const std::string& f : files) EXPECT_EQ(AE_add_dataset_named_ref(made, reference, 4, file(f)), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        if (revision != 0) relate(revision, made, relations_["Holds"]);
        return made;
    }
    // The status is saved before its tag is added to the revision, so the revision refers to a
    // stored object.
    static void release(tag_t revision) {
        change_stored(revision, [&](POMObject& loaded) {
            ReleaseStatus* status = new_status("Released");
            ASSERT_NE(status, nullptr);
            ASSERT_TRUE(status->save().ok());
            ASSERT_TRUE(status->unlock().ok());
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), false).ok());
        });
    }
    // The only revision is "A", which is why the jobs show A as RevID, ModelRev and CriteriaRev.
    Part part(const char* id, bool released = false) {
        const StoredItem made = stored_item(id, {"A"});
        if (released) release(made.revisions[0]);
        return {made.item, made.revisions[0]};
    }
    // Gives the top revision one view and adds an occurrence to it for each part. The occurrence
    // points to the item and not to a revision; as part() makes one revision per item, it is clear
    // which one is meant.
    static void assemble(const Part& top, const std::vector<Part>& parts) {
        const tag_t view = stored_bom_view_revision(top.item, top.revision, "view");
        for (const Part& p : parts)
            (void)stored_instance("PSOccurrence", {{"parent_bvr", nullptr, view}, {"child_item", nullptr, p.item}});
    }

    // Makes a process with a single subtask "work" and attaches the revisions as targets. Call it
    // under ASSERT_NO_FATAL_FAILURE, since a failure in here does not stop the test. It may be
    // called repeatedly in one test; job_ and work_ then refer to the newest process.
    void start(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        job_ = createProcess(proc, "process", attachments);
        ASSERT_NE(job_, tag_t{0});
        work_ = tasksOf(job_).at("work");
        // Errors and commands left by building the process are cleared, so that what a test finds
        // afterwards comes from run().
        control::reset_errors();
        control::clear_child_commands();
    }
    // Calls the handler directly with a message for the task's complete action, without moving the
    // task on, so one started process can serve several runs with different options. A null
    // comment stands for a task completed without one.
    HandlerRun run(const std::vector<const char*>& texts, const char* comment = "mesh it") {
        // The comment lives with the loaded task only: dropped from memory, it has none.
        if (comment != nullptr) {
            EXPECT_TRUE(loadTask(work_)->addAuditInfo(EPM_complete_action, 0, comment).ok());
        } else {
            drop_from_memory({work_});
        }
        // Kept in a named variable because the message refers to its contents until the handler
        // has returned.
        Arguments arguments(texts);
        return run_action_handler("EPM-batch-meshing-handler",
                                  action_message(work_, EPM_complete_action, arguments.get()));
    }

    // The job file the script was started on, and its text.
    std::string job_path() const {
        // Takes the newest command and expects the program and one argument: "-f=/x/epm1" gives
        // "/x/epm1". A different shape gives "", so job() is empty too and the comparison in the
        // test fails.
        const auto commands = control::child_commands();
        if (commands.empty() || commands.back().argv.size() != 2) return "";
        const std::string argument = commands.back().argv[1];
        return argument.starts_with("-f=") ? argument.substr(3) : "";
    }
    std::string job() const {
        std::ifstream in(job_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The text is copied before SM_free gives the allocation back; a null text becomes "".
    static std::string uid(tag_t tag) {
        char* text = nullptr;
        EXPECT_EQ(POM_tag_to_string(tag, &text), 0);
        const std::string out = text != nullptr ? text : "";
        SM_free(text);
        return out;
    }
    // The element line of the job, or "" when it has none.
    std::string line(const std::string& name) const {
        // Finds the first such element, so with several targets it answers for the first one. For
        // <ItemID>P1</ItemID> the start tag takes 6 + 2 = 8 characters, the end tag begins at 10,
        // and 10 - 0 - 6 - 2 leaves the 2 characters "P1". An empty element also gives "", while
        // one written with a blank gives " "; some tests rely on that difference.
        const std::string text = job();
        const std::size_t at = text.find("<" + name + ">");
        if (at == std::string::npos) return "";
        const std::size_t end = text.find("</" + name + ">", at);
        return text.substr(at + name.size() + 2, end - at - name.size() - 2);
    }

    // Temporary directory of this test, holding the meshing root and the files to import; TearDown
    // removes it with all its contents.
    std::string dir_;
    int files_ = 0;
    // Relation type tags by name, filled in SetUp. Looking up a name that SetUp does not list
    // would quietly insert a 0 tag.
    std::map<std::string, tag_t> relations_;
    tag_t job_ = 0;
    tag_t work_ = 0;
};

// Of the two components only the unreleased P1 appears in the job. The assembly has a part dataset
// as well, but it is left out because a component already gives a model.
TEST_F(BatchMeshingTest, TheJobNamesEachUnreleasedPartAndTheScriptStartsOnIt) {
    const Part p1 = part("P1");
    const Part p2 = part("P2", true);
    const Part top = part("ASM");
    assemble(top, {p1, p2});
    // The tag is kept because PartUID in the job is the dataset's identifier, not that of the
    // revision or the file.
    const tag_t model = dataset("NQPART", "p1", {"p1.prt"}, p1.revision);
    (void)dataset("NQPART", "p2", {"p2.prt"}, p2.revision);
    (void)dataset("NQPART", "asm", {"asm.prt"}, top.revision);
    ASSERT_NO_FATAL_FAILURE(start({top.revision}));

    const HandlerRun result = run({"-signoff", "-status=Meshed"});

    // With -signoff a background run answers 33200 although it succeeded: the checks below still
    // find the job file written and the script started.
    EXPECT_EQ(result.result, 33200);
    EXPECT_EQ(result.stack, (Stack{{33200, 2}}));
    // Directories are numbered from 1 beneath the configured root, and each target gets its own
    // below that. The test's root is new, so the first numbers are known.
    const std::string root = dir_ + "/root/batch_meshing_root_1";
    const std::string work = root + "/batch_meshing_1";
    char owner[64] = "";
    {
        tag_t user = 0;
        char* id = nullptr;
        ASSERT_EQ(AOM_ask_owner(model, &user), 0);
        ASSERT_EQ(SA_ask_user_identifier(user, &id), 0);
        std::snprintf(owner, sizeof owner, "%s", id);
        SM_free(id);
    }
    // The whole text is compared, so element order, tabs and the blank written for a missing value
    // all count. The script and extensions appear without their tool prefix: "mesher::bdf,op2"
    // becomes "bdf,op2".
    const std::string expected = "<Message>\n"
                                 "\t<EPMJobTag>" + uid(job_) + "</EPMJobTag>\n"
                                 "\t<CurrentTaskTag>" + uid(work_) + "</CurrentTaskTag>\n"
                                 "\t<SignOffJob>1</SignOffJob>\n"
                                 "\t<BackgroundMode>1</BackgroundMode>\n"
                                 "\t<ContinueOnFail>1</ContinueOnFail>\n"
                                 "\t<Status>Meshed</Status>\n"
                                 "\t<MeshingToolScript>run_mesh.tcl</MeshingToolScript>\n"
                                 "\t<MeshResultFileExtension>bdf,op2</MeshResultFileExtension>\n"
                                 "\t<RootWorkingDirectory>" + root + "</RootWorkingDirectory>\n"
                                 "\t<AlwaysReMesh>false</AlwaysReMesh>\n"
                                 "\t<BatchMeshingTargets>\n"
                                 "\t\t<BatchMeshingTarget>\n"
                                 "\t\t\t<Re-UseStatus>1</Re-UseStatus>\n"
                                 "\t\t\t<ModelDataset> </ModelDataset>\n"
                                 "\t\t\t<WorkingDirectory>" + work + "</WorkingDirectory>\n"
                                 "\t\t\t<PartPath>" + work + "/p1.prt</PartPath>\n"
                                 "\t\t\t<PartUID>" + uid(model) + "</PartUID>\n"
                                 "\t\t\t<PartOwner>" + owner + "</PartOwner>\n"
                                 "\t\t\t<ItemID>P1</ItemID>\n"
                                 "\t\t\t<RevID>A</RevID>\n"
                                 "\t\t\t<DatasetName>p1</DatasetName>\n"
                                 "\t\t\t<PartFileName>p1.prt</PartFileName>\n"
                                 "\t\t\t<ParameterFilePath> </ParameterFilePath>\n"
                                 "\t\t\t<CriteriaFilePath> </CriteriaFilePath>\n"
                                 "\t\t</BatchMeshingTarget>\n"
                                 "\t</BatchMeshingTargets>\n"
                                 "</Message>\n";
    EXPECT_EQ(job(), expected);
    EXPECT_EQ(job_path(), root + "/epm1");
    const auto commands = control::child_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].kind == control::ChildCommand::Kind::background);
    EXPECT_TRUE(commands[0].argv[0].ends_with("/plv_batch_mesh_dataset_pl.sh")) << commands[0].argv[0];
    // The part file is really exported even though the script's start is only recorded.
    EXPECT_TRUE(fs::exists(work + "/p1.prt"));
    EXPECT_EQ(control::subprocess_credentials(), std::vector<std::string>{"s3cret"});
}

// Nothing waits for a background start, so the program starts only once the action is
// committed: an action taken back starts nothing.
TEST_F(BatchMeshingTest, ABackgroundStartWaitsForTheCommit) {
    const Part p1 = part("P1");
    const Part top = part("ASM");
    assemble(top, {p1});
    (void)dataset("NQPART", "p1", {"p1.prt"}, p1.revision);
    ASSERT_NO_FATAL_FAILURE(start({top.revision}));

    // The rollback comes first, so a start wrongly kept from the undone run would show up in the
    // committed round as a second command or already in its empty check.
    for (const bool keep : {false, true}) {
        control::clear_child_commands();
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        EXPECT_EQ(run({}).result, 0);
        // The handler has already succeeded here, but its start is held back while the markpoint
        // is open.
        EXPECT_TRUE(control::child_commands().empty());
        if (keep) {
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
        } else {
            bool changed = false;
            // Undoes the run, and the held start must go with it: the count stays 0 here and is 1
            // after the markpoint is forgotten.
            ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        }
        EXPECT_EQ(control::child_commands().size(), keep ? 1u : 0u) << (keep ? "committed" : "rolled back");
    }
}

// One process is run again and again with other options and preferences; line() always reads the
// job of the latest start.
TEST_F(BatchMeshingTest, OptionsAndPreferencesShapeTheJob) {
    const Part p1 = part("P1");
    const Part top = part("ASM");
    assemble(top, {p1});
    (void)dataset("NQPART", "p1", {"p1.prt"}, p1.revision);
    ASSERT_NO_FATAL_FAILURE(start({top.revision}));

    // In the foreground -signoff is not carried out: the run succeeds, but 33203 is put on the
    // stack and SignOffJob is "0".
    const HandlerRun foreground = run({"-foreground", "-signoff", "-halt_on_failure"});
    EXPECT_EQ(foreground.result, 0);
    EXPECT_EQ(foreground.stack, (Stack{{33203, 2}}));
    EXPECT_NE(foreground.log, "");
    EXPECT_EQ(line("SignOffJob"), "0");
    EXPECT_EQ(line("NoStatus"), "0");
    EXPECT_EQ(line("BackgroundMode"), "0");
    EXPECT_EQ(line("ContinueOnFail"), "0");
    ASSERT_FALSE(control::child_commands().empty());
    EXPECT_TRUE(control::child_commands().back().kind == control::ChildCommand::Kind::argv);

    // The option without a value asks for no status at all: NoStatus becomes "1" and Status has no
    // text.
    EXPECT_EQ(run({"-status"}).result, 0);
    EXPECT_EQ(line("NoStatus"), "1");
    EXPECT_EQ(line("Status"), "");

    // The value in capitals does not turn remeshing on; the job still says false.
    preferences({{"CAE_always_remesh", {"TRUE"}}});
    EXPECT_EQ(run({}).result, 0);
    EXPECT_EQ(line("AlwaysReMesh"), "false");

    // Without a default the first listed tool counts.
    preferences({{"CAE_default_batch_meshing_tool", {}}, {"CAE_batch_meshing_tools", {"mesher", "other"}}});
    EXPECT_EQ(run({}).result, 0);
    EXPECT_EQ(line("MeshingToolScript"), "run_mesh.tcl");

    // Counted before the refused run, so that the comparison below shows it started nothing more.
    const std::size_t jobs = control::child_commands().size();
    // Two values for the default tool are refused with 33206; the handler does not pick the first,
    // as it does with the list of tools.
    preferences({{"CAE_default_batch_meshing_tool", {"mesher", "other"}}});
    EXPECT_EQ(run({}).result, 33206);
    EXPECT_EQ(control::child_commands().size(), jobs);

    // The default tool is still ambiguous at this point, yet only 33020 is reported, so an unknown
    // option is rejected before the tool is chosen.
    const HandlerRun unknown = run({"-background"});
    EXPECT_EQ(unknown.result, 33020);
    EXPECT_EQ(unknown.stack, (Stack{{33020, 3}}));
}

// The root directory preference is undefined and the target has no structure, which alone would
// give 33201 in a run with a comment. Result 0 with an empty stack shows that the handler stopped
// before looking at either.
TEST_F(BatchMeshingTest, WithoutACommentNothingIsRead) {
    ASSERT_NO_FATAL_FAILURE(start({part("P1").revision}));
    control::undefine_preference(control::kSiteLayer, "CAE_batch_meshing_root_dir");

    const HandlerRun result = run({}, nullptr);

    EXPECT_EQ(result.result, 0);
    EXPECT_TRUE(result.stack.empty());
    EXPECT_TRUE(control::child_commands().empty());
}

TEST_F(BatchMeshingTest, ModelsAreTheExaminedPartDatasetsOfTheStructures) {
    struct Case {
        const char* name;
        int result;
        const char* itemId;  // of the model, null for none
    };
    // A target without a structure gives no model even with a part dataset.
    {
        SCOPED_TRACE("no structure");
        const Part lone = part("LONE");
        (void)dataset("NQPART", "lone", {"lone.prt"}, lone.revision);
        ASSERT_NO_FATAL_FAILURE(start({lone.revision}));
        EXPECT_EQ(run({}).result, 33201);
    }
    {
        // The released component is passed over, and the job falls back to the dataset of the
        // target itself.
        SCOPED_TRACE("all components released: the target's own dataset");
        const Part p = part("REL", true);
        const Part top = part("TOP");
        assemble(top, {p});
        (void)dataset("NQPART", "rel", {"rel.prt"}, p.revision);
        (void)dataset("NQPART", "top", {"top.prt"}, top.revision);
        ASSERT_NO_FATAL_FAILURE(start({top.revision}));
        EXPECT_EQ(run({}).result, 0);
        EXPECT_EQ(line("ItemID"), "TOP");
    }
    {
        // The name has 200 + 4 = 204 characters. The dataset is passed over instead of being
        // listed under a shortened name, and as the assembly has no dataset to fall back on, no
        // model remains and the run answers 33201.
        SCOPED_TRACE("a part file name longer than the record holds");
        const Part p = part("LONGNAME");
        const Part top = part("TOP2");
        assemble(top, {p});
        (void)dataset("NQPART", "long", {std::string(200, 'n') + ".prt"}, p.revision);
        ASSERT_NO_FATAL_FAILURE(start({top.revision}));
        EXPECT_EQ(run({}).result, 33201);
    }
}

// The mesh revision points to the part as both target and source, and its dataset has a file for
// each configured extension, bdf and op2. No parameter or criteria source is configured here, so
// no input links are needed.
TEST_F(BatchMeshingTest, ACurrentMeshIsReusedAndItsPartNotExported) {
    const Part p1 = part("P1");
    const Part top = part("ASM");
    assemble(top, {p1});
    (void)dataset("NQPART", "p1", {"p1.prt"}, p1.revision);
    const Part mesh = part("MESH");
    relate(mesh.revision, p1.revision, relations_["VZ_CAE_Target"]);
    relate(mesh.revision, p1.revision, relations_["VZ_CAE_Source"]);
    // Made after the part file: not older.
    const tag_t meshes = dataset("CAEMesh", "fem", {"m.bdf", "m.op2"}, 0);
    relate(mesh.revision, meshes, relations_["ZELK_specification"]);
    ASSERT_NO_FATAL_FAILURE(start({top.revision}));

    EXPECT_EQ(run({}).result, 0);

    // "2" marks a mesh that is used as it stands, against "1" in the first test, where there was
    // no mesh revision. The part fields then read "n/a" and no part file is written.
    EXPECT_EQ(line("Re-UseStatus"), "2");
    EXPECT_EQ(line("ModelID"), "MESH");
    EXPECT_EQ(line("ModelRev"), "A");
    EXPECT_EQ(line("ModelDataset"), "fem");
    EXPECT_EQ(line("PartPath"), "n/a");
    EXPECT_EQ(line("PartFileName"), "n/a");
    EXPECT_FALSE(fs::exists(dir_ + "/root/batch_meshing_root_1/batch_meshing_1/p1.prt"));
}

// The mesh candidates of a model whose pass has a parameter and a criteria revision: which
// one is kept, what it is linked to, and whether its mesh is current.
TEST_F(BatchMeshingTest, TheMeshToReuseIsChosenAmongTheCandidates) {
    // All objects made from here on get the same time, so mesh and part file are equally old. The
    // last case still expects "2": an equal date counts as current.
    control::fix_clock(1700000000);
    const Part parameters = part("PRM");
    const Part criteria = part("CRT");
    (void)dataset("Text", "params", {"params.txt"}, parameters.revision);
    (void)dataset("Text", "crit", {"crit.txt"}, criteria.revision);
    // After the tool come the parameter and then the criteria source, each as item, revision and
    // dataset name: PRM:A:params and CRT:A:crit.
    preferences({{"CAE_meshing_params_criteria_source", {"mesher::PRM:A:params::CRT:A:crit"}}});
    // A mesh revision to be made for a case. All of them get the target link to the model; the
    // lists say which further links and mesh files they have.
    struct Candidate {
        std::vector<const char*> sources;  // "model" or another part's id
        std::vector<const char*> inputs;   // "PRM", "CRT"
        std::vector<std::string> meshFiles;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        // "1" when no candidate is kept, "0" when one is kept but has no current mesh, "2" when
        // its mesh is current.
        const char* reuse;
        int kept;  // index of the kept candidate, -1 for none
        // "" means that the job has no text for it, " " that a blank was written for a missing
        // name.
        const char* modelDataset;
    };
    // In the first case the second candidate would be fully usable, but the one with two sources
    // before it stops the search and nothing is kept. In the second, a candidate with just one of
    // the two inputs is turned down, whereas the third shows that one with no links at all is
    // accepted.
    const Case cases[] = {
        {"two sources end the search", {{{"model", "OTHER"}, {}, {}}, {{"model"}, {"PRM", "CRT"}, {"m.bdf", "m.op2"}}},
         "1", -1, ""},
        {"only the parameter input while both exist", {{{}, {"PRM"}, {}}}, "1", -1, " "},
        // Linked to the model and both inputs, which it lacked.
        {"two equal plain candidates: the later", {{{}, {}, {}}, {{}, {}, {}}}, "0", 1, " "},
        {"a mesh without one of the extensions", {{{"model"}, {"PRM", "CRT"}, {"m.bdf"}}}, "0", 0, "fem"},
        {"a current mesh", {{{"model"}, {"PRM", "CRT"}, {"m.bdf", "m.op2"}}}, "2", 0, "fem"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the ids carry the case number: the candidate kept in the
        // third case is MESH3_1.
        const std::string suffix = std::to_string(++n);
        const Part model = part(("MODEL" + suffix).c_str());
        const Part top = part(("TOP" + suffix).c_str());
        assemble(top, {model});
        (void)dataset("NQPART", "model", {"model.prt"}, model.revision);
        const Part other = part(("OTHER" + suffix).c_str());
        std::vector<Part> candidates;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            const Candidate& made = c.candidates[i];
            candidates.push_back(part(("MESH" + suffix + "_" + std::to_string(i)).c_str()));
            const tag_t mesh = candidates.back().revision;
            // This link is what all candidates have in common, including those without any source
            // or input.
            relate(mesh, model.revision, relations_["VZ_CAE_Target"]);
            for (const char* source : made.sources)
                relate(mesh, std::string(source) == "model" ? model.revision : other.revision,
                       relations_["VZ_CAE_Source"]);
            for (const char* input : made.inputs)
                relate(mesh, std::string(input) == "PRM" ? parameters.revision : criteria.revision,
                       relations_["ZELK_reference"]);
            if (!made.meshFiles.empty())
                relate(mesh, dataset("CAEMesh", "fem", made.meshFiles, 0), relations_["ZELK_specification"]);
        }
        ASSERT_NO_FATAL_FAILURE(start({top.revision}));

        ASSERT_EQ(run({}).result, 0);

        EXPECT_EQ(line("Re-UseStatus"), c.reuse);
        EXPECT_EQ(line("ModelID"), c.kept >= 0 ? "MESH" + suffix + "_" + std::to_string(c.kept) : "");
        EXPECT_EQ(line("ModelDataset"), c.modelDataset);
        EXPECT_EQ(line("ParamID"), "PRM");
        EXPECT_EQ(line("CriteriaRev"), "A");
        // Compared with the directory named in the same job, so the check does not depend on how
        // many runs came before.
        EXPECT_EQ(line("ParameterFilePath"), line("WorkingDirectory") + "/params.txt");
        // The links are checked only on a kept candidate; without one there is no revision to look
        // at.
        if (c.kept < 0) continue;
        const tag_t kept = candidates[static_cast<std::size_t>(c.kept)].revision;
        tag_t relation = 0;
        // In the third case the handler itself has to have added this link and the input link
        // checked below; in the other cases with a kept candidate they were there from the start.
        EXPECT_EQ(GRM_find_relation(kept, model.revision, relations_["VZ_CAE_Source"], &relation), 0);
        EXPECT_NE(relation, tag_t{0});
        EXPECT_EQ(GRM_find_relation(kept, parameters.revision, relations_["ZELK_reference"], &relation), 0);
        EXPECT_NE(relation, tag_t{0});
        int sources = 0;
        tag_t* list = nullptr;
        // Only the number is wanted, so the list is freed at once.
        ASSERT_EQ(GRM_list_secondary_objects_only(kept, relations_["VZ_CAE_Source"], &sources, &list), 0);
        SM_free(list);
        // A link is made only where it was missing.
        EXPECT_EQ(sources, 1);
    }
}

// The script is a real program: it is started on the job file and sees the path as one
// argument, and a foreground start waits for it.
TEST_F(BatchMeshingTest, TheScriptRunsOnTheJobFile) {
    // Undoes the setting from SetUp, so the program is really started.
    control::set_record_only(false);
    const std::string bin = dir_ + "/bin";
    fs::create_directories(bin);
    const std::string script = bin + "/plv_batch_mesh_dataset_pl.sh";
    // The shell's printf repeats its format for each argument and ends each with a bar, so a path
    // split into two arguments would show as two bars.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir_ << "/args\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The handler finds the script through this variable, so it must be set before the run.
    ASSERT_EQ(SS_setenv("ZELK_BIN", bin.c_str()), 0);
    const Part p1 = part("P1");
    const Part top = part("ASM");
    assemble(top, {p1});
    (void)dataset("NQPART", "p1", {"p1.prt"}, p1.revision);
    ASSERT_NO_FATAL_FAILURE(start({top.revision}));

    // The script has ended by the time this returns, so its output file can be read without
    // waiting.
    EXPECT_EQ(run({"-foreground"}).result, 0);

    std::ifstream args(dir_ + "/args");
    std::string seen;
    std::getline(args, seen);
    // The single bar at the end proves that the option and the path arrived as one argument.
    EXPECT_EQ(seen, "-f=" + dir_ + "/root/batch_meshing_root_1/epm1|");
    (void)SS_setenv("ZELK_BIN", "");
}

}  // namespace

#endif  // !WF_RELEASE9
