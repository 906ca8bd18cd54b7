// "EPM-run-external-command": the argument and the list refused before anything is
// written or run, the lines of the list and its settings, the data files and runs per
// target or once for all, the references expanded inside the command's words (a target's
// value reaching the application as one literal argument), the datasets file with its
// exported files (inside the export path, whatever name a file recorded), and a failed
// run with the site's texts. The earlier release has no such handler.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "external_command_fixture.h"
#include "store_reads.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/queries.h"
#include "platform/control/types.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libmodeler/method.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
namespace fs = std::filesystem;

using Words = std::vector<std::string>;

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of the error-stack entries of that code, oldest first.
std::vector<std::string> texts_of(int code) {
    std::vector<std::string> texts;
    for (const auto& entry : control::error_stack())
        if (entry.code == code) texts.push_back(entry.texts.empty() ? "" : entry.texts[0]);
    return texts;
}

class ExternalCommand : public ExternalCommandTest {};

// Each of these is refused with its code before any file is written or the application
// runs.
TEST_F(ExternalCommand, RefusedBeforeAnythingRuns) {
    ASSERT_NO_FATAL_FAILURE(startWithParts());
    ::unsetenv("WF_TEST_UNSET");
    ASSERT_NE(control::define_lov("empty", {}), tag_t{0});
    ASSERT_NE(control::define_lov("unset", {"INPUT~APPLICATION=" + script_, "ARG~${WF_TEST_UNSET}/x"}), tag_t{0});
    ASSERT_NE(control::define_lov("noapp", {"ARG~-x", "CFG~a=b", "INPUT~DATAPATH=" + data_}), tag_t{0});
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        Stack stack;
        std::string text;  // the first text stored with the code
        std::string logged;
    } cases[] = {
        {"the name in capitals",
         {"-LOV=cmd"},
         {{33020, 4}},
         "LOV",
         "EPM-run-external-command: Unknown argument [LOV]\n"},
        {"no list named",
         {},
         {{33032, 3}},
         "",
         "EPM-run-external-command: Missing required argument '-lov=<lov_name>' [see documentation for usage]\n"},
        {"no such list", {"-lov=none"}, {{54003, 3}}, "none", "Could not find the LOV [none]"},
        {"an empty list", {"-lov=empty"}, {{54003, 3}}, "empty (Empty LOV)", ""},
        {"an unset variable",
         {"-lov=unset"},
         {{1058, 3}},
         "WF_TEST_UNSET (In LOV 'unset', line 2)",
         "EPM-run-external-command: ERROR: Environment variable 'WF_TEST_UNSET' not found.  See LOV 'unset', line "
         "2!\n"},
        {"no application",
         {"-lov=noapp"},
         {{33032, 3}},
         "APPLICATION (LOV 'noapp')",
         "EPM-run-external-command: Missing required option 'INPUT~APPLICATION=<command>' in LOV 'noapp'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        const HandlerRun result = run(c.arguments);
        EXPECT_EQ(result.result, c.stack.back().first);
        EXPECT_EQ(result.stack, c.stack);
        const std::vector<std::string> texts = texts_of(c.stack.back().first);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0], c.text);
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
        EXPECT_TRUE(runs().empty());
        EXPECT_TRUE(fs::is_empty(data_));
    }
}

// Kinds in any case; a line without "~", an unknown kind and an unknown setting change
// nothing (the last two are logged); a later "-lov=" wins; "${NAME}" is the environment's.
TEST_F(ExternalCommand, TheListsLinesSetTheRun) {
    ASSERT_NO_FATAL_FAILURE(start({parts_[0].revisions[0]}));
    ASSERT_EQ(::setenv("WF_TEST_HOME", "/home/x y", 1), 0);
    ASSERT_NO_FATAL_FAILURE(list({"arg~-f", "no tilde here", "FOO~x", "INPUT~TARGET", "INPUT~Bogus=1",
                                  "Arg~${WF_TEST_HOME}/x", " ARG ~ last "}));

    const HandlerRun result = run({"-lov=other", "-lov=cmd"});

    EXPECT_EQ(result.result, 0) << result.log;
    EXPECT_EQ(result.stack, Stack{});
    const std::vector<ApplicationRun> made = runs();
    ASSERT_EQ(made.size(), 1u);
    // The variable's blank separates two words, as the site's own text would.
    EXPECT_EQ(made[0].args, (Words{"-f", "/home/x", "y/x", "last"}));
    EXPECT_NE(result.log.find("EPM-run-external-command: Unknown CFG Option 'FOO' used in LOV 'cmd' line 4\n"),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("EPM-run-external-command: Unknown INPUT Option 'BOGUS' used in LOV 'cmd' line 6\n"),
              std::string::npos);
    ::unsetenv("WF_TEST_HOME");
}

TEST_F(ExternalCommand, CallPerTargetOffRunsOnceForAll) {
    ASSERT_NO_FATAL_FAILURE(startWithParts());
    const struct {
        const char* value;
        std::size_t runs;
    } cases[] = {{"off", 1}, {"F", 1}, {"", 1}, {"YES", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_NO_FATAL_FAILURE(list({"INPUT~CALLPERTARGET=" + std::string(c.value)}, std::string("cpt") + c.value));
        EXPECT_EQ(run({(std::string("-lov=cpt") + c.value).c_str()}).result, 0);
        EXPECT_EQ(runs().size(), c.runs);
    }
}

// Per target: a set of files numbered by the target and one run each. Once for all: one
// set, the data file with the lines of every target, the configuration file with the last
// target's, and one run.
TEST_F(ExternalCommand, DataFilesPerTargetOrForAll) {
    ASSERT_NO_FATAL_FAILURE(startWithParts());
    ASSERT_NE(control::define_lov("props", {"PROP:%object_name%:%$PROCESS.object_name%",
                                            "OBJECT:$PROCESS.$TARGET.(ItemRevision)", "PROP:all %TAG%"}),
              tag_t{0});
    const std::vector<std::string> settings = {"INPUT~DATAPATH=" + data_, "CFG~target=%object_name%",
                                               "CFG~file=%$CONFIG_FILE%", "DATA~LOV=props",
                                               "ARG~%$CONFIG_FILE% %$DATA_FILE% %$DATASET_FILE%"};
    std::string allTargets;
    for (const StoredItem& part : parts_) allTargets += "all " + uid_of(part.revisions[0]) + "\n";

    ASSERT_NO_FATAL_FAILURE(list(settings, "each"));
    EXPECT_EQ(run({"-lov=each"}).result, 0);
    std::vector<ApplicationRun> made = runs();
    ASSERT_EQ(made.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const ApplicationRun& one = made[static_cast<std::size_t>(n - 1)];
        const std::string config = dataFile("config", n);
        const std::string data = dataFile("data", n);
        // No datasets file was written: its name reaches the application, no file.
        EXPECT_EQ(one.args, (Words{data_ + "/" + config, data_ + "/" + data, data_ + "/" + dataFile("datasets", n)}));
        EXPECT_EQ(one.files.at(config), "target=A\nfile=" + data_ + "/" + config + "\n");
        EXPECT_EQ(one.files.at(data), "A:ECO-7\n" + allTargets);
    }

    ASSERT_NO_FATAL_FAILURE(list([&] {
        std::vector<std::string> once = settings;
        once.push_back("INPUT~CALLPERTARGET=off");
        return once;
    }(), "once"));
    EXPECT_EQ(run({"-lov=once"}).result, 0);
    made = runs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].files.at(dataFile("config")), "target=A\nfile=" + data_ + "/" + dataFile("config") + "\n");
    EXPECT_EQ(made[0].files.at(dataFile("data")), "A:ECO-7\n" + allTargets + "A:ECO-7\n" + allTargets +
                                                      "A:ECO-7\n" + allTargets);
}

// References inside the command's words; a value with blanks, quotes or shell syntax is
// one literal argument and nothing of it is run.
TEST_F(ExternalCommand, ReferencesExpandInsideTheirWord) {
    const std::string marker = dir_ + "/p";
    const std::string hostile = "a'b\"c;$(touch " + marker + ") `touch " + marker + "` | x > y";
    const StoredItem item = stored_item("P-9", {"A"});
    const tag_t revision = stored_instance(
        "ItemRevision",
        {{"object_name", hostile.c_str()}, {"items_tag", nullptr, item.item}, {"item_revision_id", "A"}});
    ASSERT_NO_FATAL_FAILURE(start({revision}));
    ASSERT_NO_FATAL_FAILURE(list({"ARG~%object_name%", "ARG~--name=%object_name%", "ARG~%%", "ARG~50%%",
                                  "ARG~%$PROCESS.object_name%", "ARG~%$FOO.x% %no_such_property%",
                                  "ARG~\"%object_desc%\"", "ARG~%$SYSTEM_ERROR%"}));

    const HandlerRun result = run();

    EXPECT_EQ(result.result, 0) << result.log;
    const std::vector<ApplicationRun> made = runs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, (Words{hostile, "--name=" + hostile, "%", "50%", "ECO-7", "", "0"}));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(result.log.find("EPM-run-external-command: Unknown option '$FOO.x'.  See LOV 'cmd', line"),
              std::string::npos)
        << result.log;
}

// A non-zero exit status ends the loop with 33268 and the site's texts, expanded with the
// status; without them the handler's own text.
TEST_F(ExternalCommand, AFailedRunGivesTheSitesTexts) {
    ASSERT_NO_FATAL_FAILURE(startWithParts());
    exitWith(3);
    const struct {
        const char* name;  // also the list's
        std::vector<std::string> lines;
        std::vector<std::string> texts;
    } cases[] = {
        {"texts",
         {"INPUT~ERRORMSG1=%object_name% failed with %$SYSTEM_ERROR%", "INPUT~ERRORMSG2=see the log"},
         {"A failed with 3", "see the log"}},
        {"second", {"INPUT~ERRORMSG2=see the log"},
         {"External Command \"" + script_ + "\" returned error code 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        ASSERT_NO_FATAL_FAILURE(list(c.lines, c.name));
        const HandlerRun result = run({(std::string("-lov=") + c.name).c_str()});
        EXPECT_EQ(result.result, 33268);
        EXPECT_EQ(texts_of(33268), c.texts);
        // The first failure ends the loop.
        EXPECT_EQ(runs().size(), 1u);
    }
}

TEST_F(ExternalCommand, ADataFolderThatDoesNotExistIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startWithParts());
    ASSERT_NO_FATAL_FAILURE(list({"INPUT~DATAPATH=" + dir_ + "/missing", "CFG~x=1"}));

    const HandlerRun result = run();

    EXPECT_EQ(result.result, 1074);
    EXPECT_EQ(result.stack, (Stack{{1074, 3}}));
    EXPECT_EQ(texts_of(1074), std::vector<std::string>{"'" + dir_ + "/missing/" + dataFile("config", 1) +
                                                        "' for writing!"});
    EXPECT_NE(result.log.find("EPM-run-external-command: ERROR: Cannot open configuration file '"), std::string::npos);
    EXPECT_TRUE(runs().empty());
}

// ---- the datasets file ----

// The revision type's "item_id", as the site's schema gives revisions the id of their
// item.
int ask_item_id(METHOD_message_s* message, va_list args) {
    (void)va_arg(args, tag_t);
    auto* out = va_arg(args, char**);
    tag_t item = 0;
    char id[ITEM_id_size_c + 1] = "";
    if (ITEM_ask_item_of_rev(message->object_tag, &item) == 0 && ITEM_ask_id(item, id) == 0)
        *out = SM_string_copy(id);
    return 0;
}

class ExternalCommandDatasets : public ExternalCommandTest {
protected:
    void SetUp() override {
        ExternalCommandTest::SetUp();
        if (HasFatalFailure()) return;
        tag_t revisionType = 0;
        ASSERT_EQ(control::create_type("PartRevision", "ItemRevision", nullptr, &revisionType), 0);
        // Methods are registered for the life of the process: a later test finds this one.
        int id = 0;
        const int registered =
            METHOD_register_prop_method("PartRevision", "item_id", "PROP_ask_value_string", ask_item_id, nullptr, &id);
        ASSERT_TRUE(registered == 0 || registered == platform::codes::kMethodAlreadyRegistered) << registered;
        control::reset_errors();
        tag_t property = 0;
        ASSERT_EQ(ZELKTYPE_add_runtime_property(revisionType, "item_id", 8, 0, &property), 0);
        ASSERT_NE(control::define_dataset_type("Text", {{"Text", "TEXT"}}, "", {}), tag_t{0});
        ASSERT_NE(control::define_dataset_type("Image", {{"Picture", "BINARY"}}, "", {}), tag_t{0});
        for (const char* type : {"Text", "Image"}) (void)control::create_type(type, "Dataset", nullptr);
        ASSERT_EQ(control::create_relation_type("Holds", &holds_), 0);
        fs::create_directory(dir_ + "/files");
        fs::create_directory(exported_ = dir_ + "/exported");
    }

    tag_t revision(const char* id) {
        const tag_t item = stored_instance("Item", {{"object_name", id}, {"item_id", id}});
        const tag_t made = stored_instance("ItemRevision", {{"object_name", "A"},
                                                            {"items_tag", nullptr, item},
                                                            {"item_revision_id", "A"},
                                                            {"object_type", "PartRevision"}});
        append_stored_tags(item, "Item", "revision_list", {made});
        return made;
    }
    // A dataset of the type held by the revision, with one file under the type's reference
    // whose original name is `original`, or the name `recorded` when one is given.
    tag_t dataset(tag_t revision, const char* type, const char* name, const std::string& original,
                  const char* recorded = nullptr) {
        const std::string path = dir_ + "/files/" + original;
        std::ofstream(path) << "contents of " << original;
        tag_t file = 0;
        EXPECT_EQ(IMF_import_file(path.c_str(), ("stored_" + original).c_str(), 1, &file), 0);
        if (recorded != nullptr) {
            IMF_file_t descriptor = nullptr;
            EXPECT_EQ(IMF_ask_file_descriptor(file, &descriptor), 0);
            if (descriptor != nullptr) {
                EXPECT_TRUE(descriptor->originalFileName(recorded).ok());
            }
        }
        EXPECT_EQ(AOM_save(file), 0);
        (void)AOM_unlock(file);
        tag_t typeTag = 0;
        EXPECT_EQ(AE_find_datasettype(type, &typeTag), 0);
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(typeTag, name, "", name, nullptr, &made), 0);
        EXPECT_EQ(AE_add_dataset_named_ref(made, std::string(type) == "Text" ? "Text" : "Picture", 4, file), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(revision, made, holds_, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        return made;
    }
    tag_t holds_ = 0;
    std::string exported_;
};

// One line per stored file of the datasets the relation reaches, filtered by dataset and
// reference type; the file exported into the export path (onto a file there already: two
// log lines, and still done), or no export without a path.
TEST_F(ExternalCommandDatasets, OneLinePerStoredFile) {
    const tag_t target = revision("P-7");
    const tag_t text = dataset(target, "Text", "notes", "notes.txt");
    const tag_t image = dataset(target, "Image", "shot", "shot.png");
    ASSERT_NO_FATAL_FAILURE(start({target}));
    std::ofstream(exported_ + "/shot.png") << "there before";
    const std::string textLine = "P-7~A~Holds~Text~notes~" + uid_of(text);
    const std::string imageLine = "P-7~A~Holds~Image~shot~" + uid_of(image);
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string datasets;
        std::string logged;
    } cases[] = {
        {"all, no export path", {"DATA~DATASETS=Holds"},
         textLine + "~*~NO EXPORT PATH SPECIFIED\n" + imageLine + "~*~NO EXPORT PATH SPECIFIED\n", ""},
        {"one type, its reference, exported under the recorded name",
         {"DATA~DATASETS=Holds~Text~Text", "INPUT~EXPORTPATH=" + exported_, "INPUT~EXPORTORIGFILE=false"},
         textLine + "~Text~" + exported_ + "/notes.txt\n", ""},
        {"a reference type the dataset lacks", {"DATA~DATASETS=Holds~Image~Text"}, "", ""},
        {"onto a file there already",
         {"DATA~DATASETS=Holds~Image", "INPUT~EXPORTPATH=" + exported_, "INPUT~EXPORTORIGFILE="},
         imageLine + "~*~" + exported_ + "/shot.png\n",
         "EPM-run-external-command: Could not export to file '" + exported_ +
             "/shot.png'.\n                          The file already exists.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = c.lines;
        lines.push_back("INPUT~DATAPATH=" + data_);
        lines.push_back("ARG~%$DATASET_FILE%");
        ASSERT_NO_FATAL_FAILURE(list(lines, c.name));
        control::reset_errors();

        const HandlerRun result = run({(std::string("-lov=") + c.name).c_str()});

        EXPECT_EQ(result.result, 0) << result.log;
        EXPECT_EQ(result.stack, Stack{});
        const std::vector<ApplicationRun> made = runs();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].files.count(dataFile("datasets", 1)) ? made[0].files.at(dataFile("datasets", 1)) : "<none>",
                  c.datasets);
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
    }
    EXPECT_EQ(read(exported_ + "/notes.txt"), "contents of notes.txt");
    EXPECT_EQ(read(exported_ + "/shot.png"), "there before");
}

// A recorded name is whatever the file was called where it came from; exported under it,
// the file still lands in the export path and nowhere else.
TEST_F(ExternalCommandDatasets, AnExportUnderTheRecordedNameStaysInTheExportPath) {
    const tag_t target = revision("P-8");
    const tag_t up = dataset(target, "Text", "up", "up.txt", "../escaped.txt");
    const tag_t down = dataset(target, "Text", "down", "down.txt", "a/b.txt");
    ASSERT_NO_FATAL_FAILURE(start({target}));
    ASSERT_NO_FATAL_FAILURE(list({"DATA~DATASETS=Holds~Text~Text", "INPUT~EXPORTPATH=" + exported_,
                                  "INPUT~EXPORTORIGFILE=", "INPUT~DATAPATH=" + data_, "ARG~%$DATASET_FILE%"}));

    const HandlerRun result = run();

    EXPECT_EQ(result.result, 0) << result.log;
    EXPECT_EQ(result.stack, Stack{});
    const std::vector<ApplicationRun> made = runs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].files.count(dataFile("datasets", 1)) ? made[0].files.at(dataFile("datasets", 1)) : "<none>",
              "P-8~A~Holds~Text~up~" + uid_of(up) + "~Text~" + exported_ + "/.._escaped.txt\n" +
                  "P-8~A~Holds~Text~down~" + uid_of(down) + "~Text~" + exported_ + "/a_b.txt\n");
    EXPECT_EQ(read(exported_ + "/.._escaped.txt"), "contents of up.txt");
    EXPECT_EQ(read(exported_ + "/a_b.txt"), "contents of down.txt");
    EXPECT_FALSE(fs::exists(dir_ + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(exported_ + "/a"));
}

}  // namespace

#endif  // !WF_RELEASE9
