// "EPM-export-to-prodxmlfile": the arguments, the objects collected, the file name and
// the transfer mode of the one exchange file; the product structures added under a
// revision rule; a failed step; and the per-object road of the transfer service's
// context: transfer requests to a peer on the loopback interface (SOAP in the later
// release, a link request over plain HTTP in the earlier one), one exchange file per
// object in the working directory (never in another folder, whatever the item id), the
// objects handed over as references, and a link request its writer could not finish.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#if WF_RELEASE9
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#endif

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "file_reads.h"
#include "handler_message.h"
#include "loopback_peer.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/control/recorders.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libxchange/pie.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr std::time_t kNow = 1700000000;
constexpr int kInjected = 990136;
constexpr const char* kLabel = "EPM_export_to_prodxmlfile";
#if WF_RELEASE9
constexpr bool kRelease9 = true;
constexpr const char* kServicePreference = "PRODXML_vzint_host_port";
#else
constexpr bool kRelease9 = false;
constexpr const char* kServicePreference = "DuRavo_message_url";
#endif

std::string uid(tag_t tag) {
    char* text = nullptr;
    EXPECT_EQ(POM_tag_to_uid(tag, &text), 0);
    std::string out = text != nullptr ? text : "";
    SM_free(text);
    return out;
}

std::vector<std::string> uids(const std::vector<tag_t>& tags) {
    std::vector<std::string> out;
    for (const tag_t tag : tags) out.push_back(uid(tag));
    return out;
}

// The objects an exchange file lists, in its order (a structure as its top revision).
std::vector<std::string> listed(const std::string& path) {
    std::vector<std::string> out;
    const std::string text = read_file(path);
    const std::string open = "<object uid=\"";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t from = at + open.size();
        out.push_back(text.substr(from, text.find('"', from) - from));
    }
    return out;
}

// The number of calls of a store or library operation while counting is on.
struct CallCounter {
    static std::string& counted() {
        static std::string name;
        return name;
    }
    static int& calls() {
        static int n = 0;
        return n;
    }
    explicit CallCounter(const char* operation) {
        counted() = operation;
        calls() = 0;
        platform::faults::set_call_observer([](const char* name) {
            if (counted() == name) ++calls();
        });
    }
    ~CallCounter() { platform::faults::set_call_observer(nullptr); }
};

class ExportHandlerTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        control::fix_clock(kNow);
        // The files of the per-object road land in the working directory.
        exportDir_ = std::getenv("ZELK_TMP_DIR");
        workDir_ = exportDir_ + "/work";
        ASSERT_TRUE(std::filesystem::create_directory(workDir_));
        oldDir_ = std::filesystem::current_path();
        std::filesystem::current_path(workDir_);

        rule_ = control::define_revision_rule("Latest Working", "the latest working revision");
        ASSERT_NE(rule_, tag_t{0});
        ASSERT_EQ(PIE_create_transfer_mode_instance("ModeA", "plain", "CTX_A", &modeA_), 0);
        ASSERT_EQ(PIE_create_transfer_mode_instance("DuravoMode", "per object", "DURAVO_PIE_CONTEXT_STRING", &duravo_), 0);
        ASSERT_EQ(PIE_create_transfer_mode_instance("RuleMode", "with a rule", "CTX_R", &ruleMode_), 0);
        dataset_ = stored_instance("Dataset", {{"object_name", "drawing"}});
        ASSERT_EQ(control::set_transfer_mode_config_objects(ruleMode_, {dataset_, rule_}), 0);

        structured_ = stored_item("P-100", {"A", "B"});
        stored_bom_view_revision(structured_.item, structured_.revisions[1], "view");
        plain_ = stored_item("P-200", {"A"});
        other_ = stored_item("P-300", {"A"});
        stored_bom_view_revision(other_.item, other_.revisions[0], "view");
        control::reset_errors();
    }
    void TearDown() override {
        std::filesystem::current_path(oldDir_);
        discard_deferred_error_list(&deferred_errors);
        StateMachineTest::TearDown();
    }

    void start(const std::vector<tag_t>& targets, const std::vector<tag_t>& references = {},
               const char* name = "ECO/12") {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        for (const tag_t reference : references) attachments.emplace_back(reference, EPM_reference_attachment);
        WaitingProcess started;
        ASSERT_NO_FATAL_FAILURE(startWaitingProcess(name, attachments, &started));
        job_ = started.job;
        work_ = started.work;
        root_ = started.root;
    }

    HandlerRun run(const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler("EPM-export-to-prodxmlfile",
                                  action_message(work_, EPM_complete_action, arguments.get()));
    }

    std::vector<tag_t> attached(int type) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(EPM_ask_attachments(root_, type, &n, &tags), 0);
        std::vector<tag_t> list(tags, tags + n);
        SM_free(tags);
        return list;
    }

    static void site_preference(const char* name, const std::string& value) {
        control::define_preference(control::kSiteLayer, name, {value});
    }

    std::string exportDir_;
    std::string workDir_;
    std::filesystem::path oldDir_;
    tag_t rule_ = 0;
    tag_t modeA_ = 0;
    tag_t duravo_ = 0;
    tag_t ruleMode_ = 0;
    tag_t dataset_ = 0;
    StoredItem structured_;
    StoredItem plain_;
    StoredItem other_;
    tag_t job_ = 0;
    tag_t work_ = 0;
    tag_t root_ = 0;
};

// ---- one exchange file ----

TEST_F(ExportHandlerTest, TheArgumentsChooseTheObjectsTheFileAndTheMode) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item, dataset_}, {plain_.revisions[0]}));
    ASSERT_TRUE(std::filesystem::create_directory(exportDir_ + "/x"));
    const std::string absolute = exportDir_ + "/x/out.xml";
    const std::string named = exportDir_ + "/ECO_12.prodxml";
    const std::string pathArgument = "-file=" + absolute;
    const std::vector<std::string> targets = uids({plain_.item, dataset_});
    const std::string none = "DefaultTransferMode";
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        std::string file;
        std::string mode;
        std::vector<std::string> objects;
        const char* logged;  // a line the run writes besides the file's name
    } cases[] = {
        {"an undocumented argument", {"-Foo=Bar"}, named, none, targets,
         "Argument -foo=bar  is not documented supported  \n"},
        {"no debug argument either", {"-debug"}, named, none, targets, "Argument -debug  is not documented supported  \n"},
        {"no transfer mode", {"-context=nothing"}, named, none, targets, "Did not find transfer mode using default\n"},
        {"references only", {"-attach=REFERENCE", "-context=ModeA"}, named, "ModeA", uids({plain_.revisions[0]}), ""},
        {"no attachment", {"-attach=neither", "-include_process_info"}, named, none, uids({job_}), ""},
        {"the process first, then both", {"-include_process_info=no", "-attach=Both", "-context=CTX_A"}, named, "ModeA",
         uids({job_, plain_.item, dataset_, plain_.revisions[0]}), ""},
        {"a name in capitals", {"-CONTEXT=ModeA"}, named, "ModeA", targets, ""},
        {"a value in the case written", {"-context=modea"}, named, none, targets, ""},
        {"a file of its own name", {"-file=out.xml"}, exportDir_ + "/out.xml", none, targets, ""},
        {"a path", {pathArgument.c_str()}, absolute, none, targets, ""},
        {"a path with backslashes", {"-file=C:\\x\\out.xml"}, "C:\\x\\out.xml", none, targets, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = control::exports().size();

        const HandlerRun result = run(c.arguments);

        EXPECT_EQ(result.result, 0);
        const bool warned = std::string(c.logged).rfind("Argument", 0) == 0;
        EXPECT_EQ(result.stack, warned ? (Stack{{33020, 1}}) : Stack{});
        EXPECT_NE(result.log.find("+++INFO. PRODXML Export filename is " + c.file + " \n"), std::string::npos)
            << result.log;
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
        ASSERT_EQ(control::exports().size(), before + 1);
        EXPECT_EQ(control::exports().back().file, c.file);
        EXPECT_EQ(control::exports().back().transferMode, c.mode);
        const std::string written = c.file.front() == '/' ? c.file : workDir_ + "/" + c.file;
        EXPECT_EQ(listed(written), c.objects);
    }
}

// The structures of the revisions follow the objects, each as the top line of a window of
// its own, under the rule the arguments name (a name the site lacks, the empty one among
// them, leaves the window's own rule) or the transfer mode's rule, which the earlier
// release does not look for. One window shows one top line: a window shared by the
// structures would keep only the last.
TEST_F(ExportHandlerTest, StructuresFollowUnderARevisionRule) {
    ASSERT_NO_FATAL_FAILURE(start({structured_.item, plain_.revisions[0], other_.item}));
    const std::vector<std::string> objects = uids({structured_.item, plain_.revisions[0], other_.item});
    std::vector<std::string> withLines = objects;
    withLines.push_back(uid(structured_.revisions[1]));
    withLines.push_back(uid(other_.revisions[0]));
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        bool lines;
    } cases[] = {
        {"no rule", {"-context=ModeA"}, false},
        {"a rule by name", {"-revrule=Latest Working"}, true},
        {"a rule the site lacks", {"-revrule=No Such Rule"}, true},
        {"a rule given without a name", {"-revrule="}, true},
        {"the mode's rule", {"-context=RuleMode"}, !kRelease9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallCounter windows("BOM_create_window");
        const HandlerRun result = run(c.arguments);
        EXPECT_EQ(result.result, 0);
        EXPECT_EQ(result.stack, Stack{});
        ASSERT_FALSE(control::exports().empty());
        EXPECT_EQ(listed(control::exports().back().file), c.lines ? withLines : objects);
        EXPECT_EQ(CallCounter::calls(), c.lines ? 2 : 0);
    }
}

// A failed step is deferred under the handler's label and is the result; the rule looked
// up after a failed window does not make the run a success.
TEST_F(ExportHandlerTest, AFailedStepIsTheResultAndIsDeferred) {
    ASSERT_NO_FATAL_FAILURE(start({structured_.item}));
    const char* steps[] = {"BOM_create_window", "PIE_session_export_objects"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        discard_deferred_error_list(&deferred_errors);
        control::fail_next_calls(step, 1, kInjected);

        const HandlerRun result = run({"-revrule=Latest Working"});

        control::clear_faults();
        EXPECT_EQ(result.result, kInjected);
        EXPECT_EQ(result.stack, (Stack{{kInjected, 3}}));
        EXPECT_TRUE(control::exports().empty());
        ASSERT_NE(deferred_errors, nullptr);
        ASSERT_EQ(vector_count(deferred_errors), 1);
        const auto* record = static_cast<EPM_deferred_error_s*>(vector_at(deferred_errors, 0));
        EXPECT_EQ(record->error_code, 22100);
        EXPECT_STREQ(record->strings[0], kLabel);
    }
}

// An argument that cannot be split is a failed step: the arguments after it are not read,
// and the run fails without exporting.
TEST_F(ExportHandlerTest, AnArgumentThatCannotBeSplitEndsTheReading) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item}));

    const HandlerRun result = run({"no-dash", "-Foo=Bar", "-context=ModeA"});

    EXPECT_NE(result.result, 0);
    ASSERT_EQ(result.stack.size(), 1u);
    EXPECT_EQ(result.stack[0].first, result.result);
    EXPECT_EQ(result.log.find("is not documented supported"), std::string::npos) << result.log;
    EXPECT_TRUE(control::exports().empty());
}

// ---- the per-object road ----

// Without the service's address every object goes into a file of its own, named by its
// item id (a second file of one id numbered, so that none replaces another), carrying the
// transfer settings; afterwards every object is a reference. The earlier release keeps
// each link request in a file of the export directory first.
TEST_F(ExportHandlerTest, WithoutAServiceEachObjectGoesIntoAFileOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(
        start({structured_.revisions[0], structured_.revisions[1], structured_.item}, {dataset_}));

    const HandlerRun result = run({"-context=DuravoMode", "-attach=both", "-transfer_ownership=yes",
                                   "-transfer_cad=yes", "-revrule=Latest Working"});

    EXPECT_EQ(result.result, 0) << result.log;
    EXPECT_EQ(result.stack, Stack{});
    EXPECT_NE(result.log.find("Preference " + std::string(kServicePreference) + " not defined in preference file."),
              std::string::npos);
    const struct {
        const char* file;
        std::vector<std::string> objects;
        const char* ownership;
    } files[] = {
        {"P-100.xml", uids({structured_.revisions[0]}), "yes"},
        {"P-100_2.xml", uids({structured_.revisions[1]}), "yes"},
        {"P-100_3.xml", uids({structured_.revisions[1]}), "yes"},
        {".xml", uids({dataset_}), "no"},
    };
    ASSERT_EQ(control::exports().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].file);
        const control::Export& exported = control::exports()[i];
        EXPECT_EQ(exported.file, files[i].file);
        EXPECT_EQ(exported.transferMode, "DuravoMode");
        const std::vector<std::pair<std::string, std::string>> info = {
            {"-transferOwnership=", files[i].ownership}, {"initiateProcess", "no"}, {"exportCAD", "yes"},
            {"exportJT", "no"}, {"exportONV", "no"}, {"exportImprecise", "no"}};
        EXPECT_EQ(exported.info, info);
        EXPECT_EQ(listed(workDir_ + "/" + files[i].file), files[i].objects);
    }
    EXPECT_TRUE(attached(EPM_target_attachment).empty());
    std::vector<tag_t> references = attached(EPM_reference_attachment);
    std::sort(references.begin(), references.end());
    std::vector<tag_t> all = {structured_.revisions[0], structured_.revisions[1], structured_.item, dataset_};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(references, all);
    // Nothing is written under the name of the one exchange file.
    EXPECT_FALSE(std::filesystem::exists(exportDir_ + "/ECO_12.prodxml"));
    if (kRelease9) {
        for (const char* kept : {"P-100A.msg", "P-100B.msg", "P-100.msg", ".msg"})
            EXPECT_NE(read_file(exportDir_ + "/" + kept).find("<LinkBOMRequest"), std::string::npos) << kept;
    }
}

// An item id is no path: one that would name another folder still names a file of the
// working directory, and in the earlier release a request kept in the export directory,
// which is the working directory here; a file one folder above is left as it was.
TEST_F(ExportHandlerTest, AnItemIdNeverNamesAnotherFolder) {
    const StoredItem escaping = stored_item("../escaped", {"A"});
    const StoredItem nested = stored_item("a/b", {"A"});
    const StoredItem windows = stored_item("c\\d", {"A"});
    ASSERT_NO_FATAL_FAILURE(start({escaping.item, nested.item, windows.item}));
    const std::string outside = exportDir_ + "/escaped";
    for (const char* suffix : {".xml", ".msg"}) std::ofstream(outside + suffix) << "placed";
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", workDir_.c_str(), 1), 0);

    const HandlerRun result = run({"-context=DuravoMode"});

    ASSERT_EQ(::setenv("ZELK_TMP_DIR", exportDir_.c_str(), 1), 0);
    EXPECT_EQ(result.result, 0) << result.log;
    for (const char* suffix : {".xml", ".msg"}) EXPECT_EQ(read_file(outside + suffix), "placed") << suffix;
    ASSERT_EQ(control::exports().size(), 3u);
    EXPECT_EQ(control::exports()[0].file, ".._escaped.xml");
    EXPECT_EQ(listed(workDir_ + "/.._escaped.xml"), uids({escaping.item}));
    EXPECT_EQ(control::exports()[1].file, "a_b.xml");
    EXPECT_EQ(listed(workDir_ + "/a_b.xml"), uids({nested.item}));
    EXPECT_EQ(control::exports()[2].file, "c_d.xml");
    EXPECT_EQ(listed(workDir_ + "/c_d.xml"), uids({windows.item}));
    if (kRelease9) {
        for (const char* kept : {".._escaped.msg", "a_b.msg", "c_d.msg"})
            EXPECT_NE(read_file(workDir_ + "/" + kept).find("<LinkBOMRequest"), std::string::npos) << kept;
    }
}

// The process object, exported first, is no attachment of its root task; afterwards it is
// a reference like the others.
TEST_F(ExportHandlerTest, TheProcessObjectBecomesAReferenceToo) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item}));

    const HandlerRun result = run({"-context=DuravoMode", "-include_process_info", "-transfer_ownership=yes"});

    EXPECT_EQ(result.result, 0) << result.log;
    ASSERT_EQ(control::exports().size(), 2u);
    EXPECT_EQ(control::exports()[0].file, ".xml");
    EXPECT_EQ(listed(workDir_ + "/.xml"), uids({job_}));
    EXPECT_EQ(control::exports()[1].file, "P-200.xml");
    EXPECT_TRUE(attached(EPM_target_attachment).empty());
    EXPECT_EQ(attached(EPM_reference_attachment), (std::vector<tag_t>{job_, plain_.item}));
}

// After a failed step no request is made for any later object: the service is never
// reached, and the failure is the result.
TEST_F(ExportHandlerTest, AFailedIdentityLookupMakesNoFurtherRequest) {
    // A revision whose item is no item: its item id cannot be read.
    const tag_t misfiled = stored_instance(
        "ItemRevision", {{"object_name", "misfiled"}, {"items_tag", nullptr, dataset_}, {"item_revision_id", "Z"}});
    ASSERT_NO_FATAL_FAILURE(start({misfiled, plain_.item}));
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    site_preference(kServicePreference, kRelease9 ? closed.designation() : closed.endpoint());

    const HandlerRun result = run({"-context=DuravoMode"});

    EXPECT_NE(result.result, 0);
    EXPECT_EQ(result.err, "");
    for (const auto& [code, severity] : result.stack) {
        EXPECT_NE(code, 33122);
        EXPECT_NE(code, 33123);
    }
    EXPECT_TRUE(control::exports().empty());
}

#if !WF_RELEASE9

// The body of an HTTP request.
std::string body_of(const std::string& request) {
    const std::string open = "<SOAP-ENV:Body>";
    const std::size_t from = request.find(open);
    const std::size_t to = request.find("</SOAP-ENV:Body>");
    if (from == std::string::npos || to == std::string::npos) return "<no body>";
    return request.substr(from + open.size(), to - from - open.size());
}

std::string transfer_request(const std::string& identifier, const std::string& data) {
    return "<ns3:BOM-transfer-request><ns3:request-id>ann_1700000000</ns3:request-id>"
           "<ns3:operation type=\"BOMTransfer\" subtype=\"Extract\">"
           "<ns3:identifier>" + identifier + "</ns3:identifier>"
           "<ns3:source>north</ns3:source><ns3:destination>south</ns3:destination>"
           "<ns3:user-data></ns3:user-data>"
           "<ns3:operation-data>" + data + "</ns3:operation-data></ns3:operation></ns3:BOM-transfer-request>";
}

TEST_F(ExportHandlerTest, EachObjectGoesAsATransferRequest) {
    ASSERT_NO_FATAL_FAILURE(start({structured_.item, plain_.revisions[0], dataset_}, {other_.item}));
    LoopbackPeer peer(LoopbackPeer::Mode::kHttpRequest, {}, 4);
    ASSERT_TRUE(peer.ready());
    site_preference("DuRavo_message_url", peer.endpoint());
    site_preference("PRODXML_duravo_source_site", "north");
    site_preference("PRODXML_duravo_destination_site", "south");

    const HandlerRun result = run({"-context=DuravoMode", "-attach=both", "-transfer_ownership=YES",
                                   "-transfer_cad=YES", "-transfer_jt=YES", "-revrule=R1"});

    EXPECT_EQ(result.result, 0) << result.err;
    EXPECT_EQ(result.stack, Stack{});
    const std::string flags = "initiateProcess=no,exportCAD=yes,exportJT=no,exportONV=no,exportImprecise=no";
    const std::vector<std::string> expected = {
        transfer_request("P-100", "transfermode=DuravoMode,transferOwnership=yes," + flags + ",revRule=R1"),
        transfer_request("P-200", "transfermode=DuravoMode,transferOwnership=yes," + flags + ",revId=A,revRule=R1"),
        transfer_request("", "transfermode=DuravoMode,transferOwnership=yes," + flags + ",revRule=R1"),
        transfer_request("P-300", "transfermode=DuravoMode,transferOwnership=no," + flags + ",revRule=R1"),
    };
    const std::vector<std::string>& requests = peer.messages();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].rfind("POST /transfer/in HTTP/1.1\r\n", 0), 0u) << requests[i];
        EXPECT_EQ(body_of(requests[i]), expected[i]);
    }
    EXPECT_TRUE(control::exports().empty());
    EXPECT_TRUE(attached(EPM_target_attachment).empty());
    EXPECT_EQ(attached(EPM_reference_attachment).size(), 4u);
}

TEST_F(ExportHandlerTest, TheOperationDataFollowTheArguments) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.revisions[0]}));
    site_preference("PRODXML_duravo_source_site", "north");
    site_preference("PRODXML_duravo_destination_site", "south");
    const struct {
        std::vector<const char*> arguments;
        const char* data;
    } cases[] = {
        {{"-context=DuravoMode"},
         "transfermode=DuravoMode,transferOwnership=no,initiateProcess=no,exportCAD=no,exportJT=no,exportONV=no,"
         "exportImprecise=no,revId=A"},
        {{"-context=DURAVO_PIE_CONTEXT_STRING", "-initiate_process=Yes", "-transfer_jt=yes", "-transfer_variants=yes",
          "-transfer_imprecise=YES", "-transfer_cad=no", "-revrule="},
         "transfermode=DURAVO_PIE_CONTEXT_STRING,transferOwnership=no,initiateProcess=yes,exportCAD=no,exportJT=yes,"
         "exportONV=yes,exportImprecise=yes,revId=A"},
        {{"-context=DuravoMode", "-transfer_cad=yes", "-transfer_cad=no", "-revrule=first", "-revrule=last"},
         "transfermode=DuravoMode,transferOwnership=no,initiateProcess=no,exportCAD=yes,exportJT=no,exportONV=no,"
         "exportImprecise=no,revId=A,revRule=last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        LoopbackPeer peer;
        ASSERT_TRUE(peer.ready());
        site_preference("DuRavo_message_url", peer.endpoint());
        EXPECT_EQ(run(c.arguments).result, 0);
        EXPECT_EQ(body_of(peer.received()), transfer_request("P-200", c.data));
    }
}

// A request the service does not take is reported, the next object still goes out, and
// the failure is the result; the objects are then not handed over.
TEST_F(ExportHandlerTest, ARefusedRequestIsTheResultAndTheNextObjectStillGoes) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item, other_.item}));
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    site_preference("DuRavo_message_url", closed.endpoint());

    const HandlerRun result = run({"-context=DuravoMode", "-transfer_ownership=yes"});

    EXPECT_EQ(result.result, 33123);
    EXPECT_EQ(result.stack, (Stack{{33123, 3}, {33123, 3}}));
    // With the runtime's text of the failure.
    ASSERT_FALSE(control::error_stack().empty());
    ASSERT_FALSE(control::error_stack().back().texts.empty());
    EXPECT_FALSE(control::error_stack().back().texts[0].empty());
    // Each refused request printed its fault.
    std::size_t printed = 0;
    for (std::size_t at = result.err.find("fault"); at != std::string::npos; at = result.err.find("fault", at + 1))
        ++printed;
    EXPECT_GE(printed, 2u) << result.err;
    EXPECT_EQ(attached(EPM_target_attachment), (std::vector<tag_t>{plain_.item, other_.item}));
}

#else  // WF_RELEASE9

// The link request goes to the host and port of the preference: the header names the host
// and the length of the body, every value in the body is escaped, and the service's reply
// is awaited before the connection ends.
TEST_F(ExportHandlerTest, TheLinkRequestGoesOverHttpAndItsReplyIsAwaited) {
    const StoredItem marked = stored_item("P<1>&\"x", {"A"});
    ASSERT_NO_FATAL_FAILURE(start({marked.revisions[0]}));
    LoopbackPeer::Options options;
    options.reply = LoopbackPeer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0};
    LoopbackPeer peer(LoopbackPeer::Mode::kHttpRequest, options);
    ASSERT_TRUE(peer.ready());
    site_preference("PRODXML_vzint_host_port", peer.designation());
    site_preference("PRODXML_duravo_source_site", "S&1");

    const HandlerRun result = run({"-context=DuravoMode", "-revrule=<r>"});

    EXPECT_EQ(result.result, 0) << result.log;
    EXPECT_EQ(result.stack, Stack{});
    const std::string ns = "http://hubgate.example.com/schemas/linkbomrequest";
    const std::string body =
        "<LinkBOMRequest xmlns=\"" + ns + "\"\n"
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "xsi:schemaLocation=\"" + ns + " linkbomrequest.xsd\">\n"
        "<header>\n"
        "<request_id>ann_1700000000</request_id>\n"
        "</header>\n"
        "<body>\n"
        "<operation type=\"BOMTransfer\" subtype=\"Extract\">\n"
        "<identifier>P&lt;1&gt;&amp;&quot;x</identifier>\n"
        "<source>S&amp;1</source>\n"
        "<destination>QORBA</destination>\n"
        "<user_data>adhoc</user_data>\n"
        "<operation_data>transfermode=DuravoMode,transferOwnership=no,initiateProcess=no,exportCAD=no,exportJT=no,"
        "exportONV=no,exportImprecise=no,revId=A,revRule=&lt;r&gt;</operation_data>\n"
        "</operation></body>\n"
        "</LinkBOMRequest>\n"
        "<!-- LinkBOMRequest, schema linkbomrequest.xsd -->\n";
    const std::string header = "POST /varnock/serviceRequest/routerService HTTP/1.1\n"
                               "Host: 127.0.0.1\n"
                               "Content-length: " + std::to_string(body.size()) + "\n"
                               "Connection: keep-Alive\n"
                               "Cache-Control: no-cache\n"
                               "\n";
    EXPECT_EQ(peer.received(), header + body);
    EXPECT_FALSE(peer.endBeforeReply());
    EXPECT_TRUE(peer.endSeen());
    EXPECT_TRUE(control::exports().empty());
}

// An address without a host keeps the header's placeholder and cannot be reached: the
// send's failure is the result.
TEST_F(ExportHandlerTest, AnAddressWithoutAHostIsNotedAndItsFailureIsTheResult) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item}));
    for (const char* address : {":7001", "nohost"}) {
        SCOPED_TRACE(address);
        site_preference("PRODXML_vzint_host_port", address);
        const HandlerRun result = run({"-context=DuravoMode"});
        EXPECT_EQ(result.result, 33122);
        EXPECT_EQ(result.stack, (Stack{{33122, 3}}));
        EXPECT_NE(result.log.find("Preference PRODXML_vzint_host_port is not defined properly."), std::string::npos);
    }
}

// libxml2's allocations while the guard lives, the n-th of which gives null; failed()
// tells whether the writing asked that many. On some of these failures the library loses
// a block of its own (an element's entry whose list link could not be had): the blocks
// handed out here stay known to the test, so that the leak check judges the engine and
// not the library under faults.
class FailingXmlAllocation {
public:
    explicit FailingXmlAllocation(long n) {
        failAt_ = n;
        calls_ = 0;
        (void)xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
        (void)xmlMemSetup(known_free, fail_or_malloc, fail_or_realloc, fail_or_strdup);
    }
    ~FailingXmlAllocation() { (void)xmlMemSetup(free_, malloc_, realloc_, strdup_); }
    FailingXmlAllocation(const FailingXmlAllocation&) = delete;
    FailingXmlAllocation& operator=(const FailingXmlAllocation&) = delete;

    static bool failed() { return calls_ >= failAt_; }

private:
    static bool fails() { return ++calls_ == failAt_; }
    static void* known(void* block) {
        if (block != nullptr) blocks_->insert(block);
        return block;
    }
    static void* fail_or_malloc(std::size_t size) { return fails() ? nullptr : known(malloc_(size)); }
    static void* fail_or_realloc(void* block, std::size_t size) {
        if (fails()) return nullptr;
        void* moved = realloc_(block, size);
        if (moved != nullptr) blocks_->erase(block);
        return known(moved);
    }
    static char* fail_or_strdup(const char* text) {
        return fails() ? nullptr : static_cast<char*>(known(strdup_(text)));
    }
    static void known_free(void* block) {
        blocks_->erase(block);
        free_(block);
    }

    static inline long failAt_ = 0;
    static inline long calls_ = 0;
    static inline xmlFreeFunc free_ = nullptr;
    static inline xmlMallocFunc malloc_ = nullptr;
    static inline xmlReallocFunc realloc_ = nullptr;
    static inline xmlStrdupFunc strdup_ = nullptr;
    static inline auto* blocks_ = new std::set<void*>;
};

// A link request the writer could not finish, whichever of its allocations failed, is
// neither sent nor kept and fails the call, although the writer itself answers success
// when escaping a value runs out of memory. Once the writer has all it asks for, the
// request is kept whole.
TEST_F(ExportHandlerTest, ALinkRequestTheWriterCouldNotFinishIsNeitherSentNorKept) {
    ASSERT_NO_FATAL_FAILURE(start({plain_.item}));
    // The library's own set-up allocates once in the life of the process, not in the run.
    xmlInitParser();
    const std::string kept = exportDir_ + "/P-200.msg";
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 1000);
        std::filesystem::remove(kept);
        discard_deferred_error_list(&deferred_errors);
        HandlerRun result;
        bool failed = false;
        {
            const FailingXmlAllocation failing(n);
            result = run({"-context=DuravoMode"});
            failed = FailingXmlAllocation::failed();
        }
        if (!failed) {
            EXPECT_EQ(result.result, 0) << result.log;
            EXPECT_NE(read_file(kept).find("</LinkBOMRequest>\n<!--"), std::string::npos);
            EXPECT_EQ(control::exports().size(), 1u);
            break;
        }
        EXPECT_EQ(result.result, 1023);
        EXPECT_EQ(result.stack, (Stack{{1023, 3}}));
        EXPECT_FALSE(std::filesystem::exists(kept));
        EXPECT_TRUE(control::exports().empty());
    }
}

#endif  // WF_RELEASE9

}  // namespace
