// The job description that the site-command handlers write for their command: the
// escaping of values, the document as the real command reads it (header, argument list,
// the processes of the references and their siblings; the wrappers after a failed
// set-up), and the element of one object written straight onto a stream (levels,
// identity, statuses, datasets, renderings, what it refuses, failures of the store, and
// structures that lead back to an open object).

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "job_description_fixture.h"
#include "platform/control/control.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990164;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The leaf elements of a document parsed as XML, each as "<name>=<text>", in document
// order; "parse failed" when the parser refuses it.
std::vector<std::string> parsed_values(const std::string& text) {
    // Parsed in memory: a file of a fixed name would be shared with the other release's
    // test binary, which ctest runs at the same time.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "job_description.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return {"parse failed"};
    std::vector<std::string> values;
    const auto walk = [&](auto&& self, xmlNodePtr node) -> void {
        for (; node != nullptr; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            bool leaf = true;
            for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
                if (child->type == XML_ELEMENT_NODE) leaf = false;
            if (leaf) {
                xmlChar* content = xmlNodeGetContent(node);
                values.push_back(std::string(reinterpret_cast<const char*>(node->name)) + "=" +
                                 reinterpret_cast<const char*>(content));
                xmlFree(content);
            }
            self(self, node->children);
        }
    };
    walk(walk, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return values;
}

// ---- values ----

TEST(JobDescriptionValues, MarkupAndControlBytesAreEscapedEverythingElsePasses) {
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
        {"tab\there\nnext line", "tab&#9;here&#10;next line"},
        {"\r\x01\x1f", "&#13;&#1;&#31;"},
        {"&amp;", "&amp;amp;"},
        {"\"quoted\" 'it' \x7f \xc3\xa9 \xff", "\"quoted\" 'it' \x7f \xc3\xa9 \xff"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
        int result = -1;
        const std::string text = written_to_stream([&](std::FILE* file) { result = EPM_print_xml_tag_value(file, c.value); });
        EXPECT_EQ(text, c.written);
        EXPECT_EQ(result, 0);
    }
    // The flush decides the answer, also for a null value; a null stream is refused.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(EPM_print_xml_tag_value(full, "x"), EOF);
    std::clearerr(full);
    EXPECT_EQ(EPM_print_xml_tag_value(full, nullptr), 0) << "nothing to flush";
    std::fclose(full);
    EXPECT_EQ(EPM_print_xml_tag_value(nullptr, "x"), EOF);
    // Both libraries export it under its plain name.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "EPM_print_xml_tag_value"), nullptr);
}

// ---- the document ----

class JobDescriptionDocument : public JobDescriptionTest {
protected:
    // The task "work" of a new running process of template `name`, holding `references`.
    tag_t workWith(const char* name, const std::vector<tag_t>& references) {
        return waitingTask(name, std::nullopt, references);
    }
    // A running process of its own template with the objects attached as `type`.
    void processHolding(const char* name, tag_t object, int type) {
        EPMTaskTemplate* root = writeTemplate(name);
        addRule(writeTemplate("wait", root->tag()), EPM_complete_action, "test-hold");
        hold_released() = false;
        ASSERT_NE(createProcess(root, name, {{object, type}}), tag_t{0});
        hold_released() = true;
    }

    static std::string reference_block(const std::string& inside) {
        return "  <zELK_Proc_XML_reference_attachments_processes>\n" + inside +
               "  </zELK_Proc_XML_reference_attachments_processes>\n";
    }
    static std::string after_arguments(const std::string& document) {
        const std::string end = "</zELK_Proc_XML_ArgumentList>\n";
        const std::size_t at = document.find(end);
        return at == std::string::npos ? "" : document.substr(at + end.size());
    }
};

TEST_F(JobDescriptionDocument, TheCommandReadsHeaderArgumentsAndWrappersInOrder) {
    const std::string markup = "</zELK_Proc_XML_ArgumentString><x/>";
    const SiteRun run = runAction({command(), "-debug", markup, "-expand=A & B"});
    ASSERT_TRUE(run.argv.has_value());
    EXPECT_EQ(run.handler.result, 0);
    // The task and the process are tested with their writers.
    const std::vector<std::string> lines = lines_of(processes_collapsed(
        collapsed(run.document, "zELK_Proc_XML_TaskObject", "zELK_Proc_XML_TaskName", "task")));
    ASSERT_GE(lines.size(), 3u) << run.document;
#if WF_RELEASE9
    const std::string build = "$Header: libwfengine_r9 ";
#else
    const std::string build = "$Header: libwfengine ";
#endif
    EXPECT_TRUE(holds(lines[1], "  <zELK_Proc_XML_Generator>" + build)) << lines[1];
    std::vector<std::string> rest = lines;
    rest.erase(rest.begin() + 1);
    const std::vector<std::string> expected = {
        "<zELK_Proc_XML_Definition>",
        "  <zELK_Proc_XML_CurrentProcessTemplate>proc</zELK_Proc_XML_CurrentProcessTemplate>",
        "  <zELK_Proc_XML_CurrentTask>work</zELK_Proc_XML_CurrentTask>",
        "  <zELK_Proc_XML_CurrentUser>ann</zELK_Proc_XML_CurrentUser>",
        "  <zELK_Proc_XML_CurrentGroup>eng</zELK_Proc_XML_CurrentGroup>",
        "  <zELK_Proc_XML_CurrentRole>designer</zELK_Proc_XML_CurrentRole>",
        "  <zELK_Proc_XML_ProposedAction>Complete</zELK_Proc_XML_ProposedAction>",
        "  <zELK_Proc_XML_TaskGenealogy>",
        "    [task work]",
        "  </zELK_Proc_XML_TaskGenealogy>",
        "  <zELK_Proc_XML_ArgumentList>",
        "    <zELK_Proc_XML_ArgumentString>" + command() + "</zELK_Proc_XML_ArgumentString>",
        "    <zELK_Proc_XML_ArgumentString>-debug</zELK_Proc_XML_ArgumentString>",
        "    <zELK_Proc_XML_ArgumentString>&lt;/zELK_Proc_XML_ArgumentString&gt;&lt;x/&gt;</"
        "zELK_Proc_XML_ArgumentString>",
        "    <zELK_Proc_XML_ArgumentString>-expand=A &amp; B</zELK_Proc_XML_ArgumentString>",
        "  </zELK_Proc_XML_ArgumentList>",
        "  [process proc]",
        "  <zELK_Proc_XML_reference_attachments_processes>",
        "  </zELK_Proc_XML_reference_attachments_processes>",
        "</zELK_Proc_XML_Definition>",
    };
    EXPECT_EQ(rest, expected);

    // A command that parses it finds every value as the text it was.
    const std::vector<std::string> values = parsed_values(run.document);
    ASSERT_GE(values.size(), 13u) << run.document;
    EXPECT_EQ(values[0].rfind("zELK_Proc_XML_Generator=" + build, 0), 0u) << values[0];
    EXPECT_EQ(values[3], "zELK_Proc_XML_CurrentUser=ann");
    const auto found = [&](const std::string& value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    EXPECT_TRUE(found("zELK_Proc_XML_ArgumentString=" + command()));
    EXPECT_TRUE(found("zELK_Proc_XML_ArgumentString=" + markup));
    EXPECT_TRUE(found("zELK_Proc_XML_ArgumentString=-expand=A & B"));
    EXPECT_TRUE(found("zELK_Proc_XML_TaskName=work"));
    EXPECT_TRUE(found("zELK_Proc_XML_ProcessTemplateName=proc"));
}

TEST_F(JobDescriptionDocument, SiblingsAreListedOnlyWhenAnotherProcessHoldsTheReference) {
    // `shared` is a target of one process and a reference of another besides the
    // handler's; `solo` a target of a process that nobody else refers to it from; `loose`
    // in no process at all.
    const tag_t shared = item("SHARED");
    const tag_t solo = item("SOLO");
    const tag_t loose = item("LOOSE");
    processHolding("owner", shared, EPM_target_attachment);
    processHolding("other", shared, EPM_reference_attachment);
    processHolding("solo", solo, EPM_target_attachment);
    const tag_t work = workWith("proc", {loose, solo, shared});
    // The other processes are described with the signoffs of the handler's level, which
    // they lack: the handler's task asks for none.
    change_stored(work, [](POMObject& task) { ASSERT_TRUE(dynamic_cast<EPMTask&>(task).signoffQuorum(0).ok()); });
    // The process of each reference that is in one: "solo" and "owner"; of the processes
    // that also hold `shared` as a reference, "other".
    const std::string processes = "    [process solo]\n    [process owner]\n";
    const std::string siblings =
        "    <zELK_Proc_XML_SiblingProcesses>\n      [process other]\n    </zELK_Proc_XML_SiblingProcesses>\n";
    const struct {
        const char* what;
        Words more;
        std::string references;
    } cases[] = {
        {"without the option", {}, reference_block(processes)},
        {"with it", {"-list_sibling_processes"}, reference_block(processes + siblings)},
        {"with a name that restricts nothing", {"-list_sibling_processes=nomatch*"},
         reference_block(processes + siblings)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Words arguments = {command()};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const SiteRun run = runAction(arguments, work);
        EXPECT_EQ(run.handler.result, 0) << run.handler.log;
        EXPECT_EQ(after_arguments(processes_collapsed(run.document)),
                  "  [process proc]\n" + c.references + "</zELK_Proc_XML_Definition>\n");
    }
}

#if !WF_RELEASE9
// A process of a reference is described with the signoffs of the handler's own level; a
// process without a task of that name cannot give them, and the command does not run.
// (The earlier release describes each process by its own current level.)
TEST_F(JobDescriptionDocument, AReferenceProcessWithoutTheHandlersLevelKeepsTheCommandFromRunning) {
    const tag_t part = item("PART");
    processHolding("elsewhere", part, EPM_target_attachment);
    const tag_t work = workWith("proc", {part});
    change_stored(work, [](POMObject& task) { ASSERT_TRUE(dynamic_cast<EPMTask&>(task).signoffQuorum(1).ok()); });
    for (const bool rule : {false, true}) {
        SCOPED_TRACE(rule ? "rule" : "action");
        control::reset_errors();
        const SiteRun run = rule ? runRule({command()}, work) : runAction({command()}, work);
        EXPECT_FALSE(run.argv.has_value());
        EXPECT_EQ(run.handler.result, rule ? static_cast<int>(EPM_undecided) : static_cast<int>(EPM_handler_failed_silently));
        bool reported = false;
        for (const auto& entry : control::error_stack())
            if (entry.code == 22100 && entry.texts.size() == 2 && holds(entry.texts[1], ": error 33080 in ")) reported = true;
        EXPECT_TRUE(reported);
    }
}
#endif

TEST_F(JobDescriptionDocument, AfterAFailedSetUpTheWrappersAreStillWritten) {
    // A task tag that is no task: nothing of the run is known.
    const tag_t notATask = item("I-1");
    Arguments arguments({"-system=do_it", "-debug"});
    int debug = 0;
    EPMSiteCommandRun run(&debug, "invoke-system-action", notATask, EPM_complete_action, arguments.get());
    run.status = kInjected;
    run.identity.rootTask = notATask;
    const std::string path = dir_ + "/job.xml";
    run.file = std::fopen(path.c_str(), "w");
    ASSERT_NE(run.file, nullptr);
    const HandlerRun written = captured([&] {
        write_job_description(run);
        return 0;
    });
    EXPECT_EQ(run.file, nullptr) << "closed";
    EXPECT_EQ(run.status, kInjected);
    const std::vector<std::string> lines = lines_of(read(path));
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> rest(lines.begin() + 2, lines.end());
    const std::vector<std::string> expected = {
        "  <zELK_Proc_XML_CurrentProcessTemplate></zELK_Proc_XML_CurrentProcessTemplate>",
        "  <zELK_Proc_XML_CurrentTask></zELK_Proc_XML_CurrentTask>",
        "  <zELK_Proc_XML_CurrentUser></zELK_Proc_XML_CurrentUser>",
        "  <zELK_Proc_XML_CurrentGroup></zELK_Proc_XML_CurrentGroup>",
        "  <zELK_Proc_XML_CurrentRole></zELK_Proc_XML_CurrentRole>",
        "  <zELK_Proc_XML_ProposedAction></zELK_Proc_XML_ProposedAction>",
        "  <zELK_Proc_XML_TaskGenealogy>",
        "  </zELK_Proc_XML_TaskGenealogy>",
        "  <zELK_Proc_XML_ArgumentList>",
        "    <zELK_Proc_XML_ArgumentString>-system=do_it</zELK_Proc_XML_ArgumentString>",
        "    <zELK_Proc_XML_ArgumentString>-debug</zELK_Proc_XML_ArgumentString>",
        "  </zELK_Proc_XML_ArgumentList>",
        "  <zELK_Proc_XML_reference_attachments_processes>",
        "  </zELK_Proc_XML_reference_attachments_processes>",
        "</zELK_Proc_XML_Definition>",
    };
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(take_deferred_errors(), std::vector<std::string>{}) << "no call was made";
    EXPECT_EQ(written.stack, Stack{});
}

// ---- the element of one object ----

// The calls of one store operation that a run asks the fault switches about.
const char* g_counted_operation = "";
int g_counted_calls = 0;

class WsoElement : public JobDescriptionTest {
protected:
    // A version of the dataset chain `anchor` starts (0: a chain of its own) with that
    // number.
    static tag_t datasetVersion(const char* name, tag_t anchor, int number) {
        int classId = 0;
        tag_t version = 0;
        EXPECT_EQ(POM_class_id_of_class("Dataset", &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &version), 0);
        EXPECT_EQ(POM_set_attr_string(1, &version, attr_of("Dataset", "object_name"), name), 0);
        if (anchor != 0) {
            EXPECT_EQ(POM_set_attr_tag(1, &version, attr_of("Dataset", "rev_chain_anchor"), anchor), 0);
        }
        EXPECT_EQ(POM_set_attr_int(1, &version, attr_of("Dataset", "revision_number"), number), 0);
        EXPECT_EQ(POM_save_instances(1, &version, 0), 0);
        return version;
    }
};

TEST_F(WsoElement, ARevisionAtLevelThreeWithItsIdentityAndStatuses) {
    control::fix_clock(date_s{2025, 4, 6, 7, 8, 9});
    const StoredItem made = stored_item("I-1", {"A"});
    const tag_t revision = made.revisions[0];
    addStatus(revision, "Approved", date_s{2026, 0, 2, 3, 4, 5});
    addStatus(revision, "Pending", POM_null_date());
    char type[33] = "";
    ASSERT_EQ(WSOM_ask_object_type(revision, type), 0);

    const Element got = element(revision, 3);
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_EQ(got.deferred, std::vector<std::string>{});
    EXPECT_EQ(got.depthAfter, 0);
    const std::string v = "        <zELK_Proc_XML_Proc_WSO_";
    const auto value = [&](const char* name, const std::string& text) {
        return v + name + ">" + text + "</zELK_Proc_XML_Proc_WSO_" + name + ">";
    };
    const std::vector<std::string> expected = {
        "      <zELK_Proc_XML_Proc_WSO_Object>",
        value("State", "Released"),
        value("Name", "A"),
        value("Type", type),
        value("Class", "ItemRevision"),
        value("Description", ""),
        value("Obj_ID", "I-1/A"),
        value("Owner", "ann"),
        value("Group", "eng"),
        value("Created", "2025/05/06 07:08:09"),
        value("LastModified", "2025/05/06 07:08:09"),
        value("ModifiedBy", "ann"),
        value("OwningSite", ""),
        value("Tag", uid_of(revision)),
        "        <zELK_Proc_XML_Proc_WSO_RelStatusList>",
        "          <zELK_Proc_XML_Proc_WSO_RelStatusObj>",
        "            <zELK_Proc_XML_Proc_WSO_RelStatusName>Approved</zELK_Proc_XML_Proc_WSO_RelStatusName>",
        "            <zELK_Proc_XML_Proc_WSO_RelStatusDate>2026/01/02 03:04:05</zELK_Proc_XML_Proc_WSO_RelStatusDate>",
        "          </zELK_Proc_XML_Proc_WSO_RelStatusObj>",
        "          <zELK_Proc_XML_Proc_WSO_RelStatusObj>",
        "            <zELK_Proc_XML_Proc_WSO_RelStatusName>Pending</zELK_Proc_XML_Proc_WSO_RelStatusName>",
        "            <zELK_Proc_XML_Proc_WSO_RelStatusDate></zELK_Proc_XML_Proc_WSO_RelStatusDate>",
        "          </zELK_Proc_XML_Proc_WSO_RelStatusObj>",
        "        </zELK_Proc_XML_Proc_WSO_RelStatusList>",
        "      </zELK_Proc_XML_Proc_WSO_Object>",
    };
    EXPECT_EQ(got.lines(), expected);

    // Without statuses or renderings: the status list stays, empty; no renderings.
    const Element bare = element(made.item, 1);
    EXPECT_EQ(bare.result, 0);
    const std::vector<std::string> lines = bare.lines();
    ASSERT_EQ(lines.size(), 17u) << bare.text;
    EXPECT_EQ(lines[14], "    <zELK_Proc_XML_Proc_WSO_RelStatusList>");
    EXPECT_EQ(lines[15], "    </zELK_Proc_XML_Proc_WSO_RelStatusList>");
    EXPECT_FALSE(bare.holds("Renderings"));
}

TEST_F(WsoElement, ADatasetIsDescribedByItsLatestVersionWithItsOwnClassAndRenderings) {
    const tag_t first = datasetVersion("drawing", 0, 0);
    (void)datasetVersion("drawing v1", first, 1);
    const tag_t latest = datasetVersion("drawing v2", first, 2);
    addStatus(latest, "Checked", date_s{2026, 1, 3, 0, 0, 0});
    addStatus(first, "Old", date_s{2025, 1, 3, 0, 0, 0});
    const tag_t picture = item("PICTURE");
    render(first, picture);
    render(latest, item("NOT SHOWN"));

    const Element got = element(first, 0);
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_TRUE(got.holds("  <zELK_Proc_XML_Proc_WSO_Name>drawing v2</")) << got.text;
    EXPECT_TRUE(got.holds("  <zELK_Proc_XML_Proc_WSO_Class>Dataset</"));
    EXPECT_TRUE(got.holds("  <zELK_Proc_XML_Proc_WSO_Tag>" + uid_of(latest) + "</"));
    EXPECT_TRUE(got.holds(">Checked</"));
    EXPECT_FALSE(got.holds(">Old</"));
    // The rendering of the dataset passed in, an element of its own two levels down.
    EXPECT_TRUE(got.holds("  <zELK_Proc_XML_Proc_WSO_Renderings>\n    <zELK_Proc_XML_Proc_WSO_Object>\n"
                          "      <zELK_Proc_XML_Proc_WSO_State>"))
        << got.text;
    EXPECT_TRUE(got.holds("      <zELK_Proc_XML_Proc_WSO_Name>PICTURE</"));
    EXPECT_FALSE(got.holds("NOT SHOWN"));
}

TEST_F(WsoElement, WhatTheElementDoesNotDescribe) {
    const tag_t status = stored_instance("ReleaseStatus", {{"name", "Loose"}});
    const tag_t hidden = item("HIDDEN");
    const tag_t readable = item("READABLE");
    tag_t world = 0;
    ASSERT_EQ(AM_find_named_tag("World", &world), 0);
    ASSERT_EQ(AM_revoke_privilege(hidden, world, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(hidden), 0);
    const std::string skipped = std::string(kWsoLabel) + ": skip_unreadable_objs argument is specified \n" + kWsoLabel +
                                ": Object has no read access \n" + kWsoLabel +
                                ": Information about this object will not be written to the XML file \n";
    const struct {
        const char* what;
        tag_t object;
        int skip;
        int result;
        std::string file;  // "*": an element
        std::string log;
        std::vector<std::string> deferred;
        const char* fault = nullptr;  // fails the next call of this operation
    } cases[] = {
        {"the null tag", 0, 0, 22100, "lbl(0): print wso XML: wso=NULL_TAG\n", "lbl(0): print wso XML: wso=NULL_TAG\n",
         {"22100: lbl(0) : print wso XML: wso=NULL"}},
        {"no workspace object", status, 0, 22100,
         "lbl(0): print wso XML: object has class ReleaseStatus, (!= WorkspaceObject)\n",
         "lbl(0): print wso XML: object has class ReleaseStatus, (!= WorkspaceObject)\n",
         {"22100: lbl(0) : print wso XML: object has class ReleaseStatus, (!= WorkspaceObject)"}},
        {"unreadable, skipped", hidden, 1, 0, "", skipped, {}},
        {"unreadable without the skip flag", hidden, 0, 0, "*", "", {}},
        // A check that cannot answer is no leave to read.
        {"a read check that fails, skipped", readable, 1, 0, "", skipped, {}, "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        const Element got = element(c.object, 2, c.skip);
        control::clear_faults();
        EXPECT_EQ(got.result, c.result);
        if (c.file == "*") {
            EXPECT_TRUE(got.holds("    <zELK_Proc_XML_Proc_WSO_Name>HIDDEN</")) << got.text;
        } else {
            EXPECT_EQ(got.text, c.file);
        }
        EXPECT_EQ(got.log, c.log);
        EXPECT_EQ(got.deferred, c.deferred);
        EXPECT_EQ(got.depthAfter, 0);
    }
}

TEST_F(WsoElement, AStoreFailureAnywhereKeepsTheStructureBegunAndIsReturned) {
    const StoredItem made = stored_item("I-2", {"A"});
    const tag_t revision = made.revisions[0];
    const tag_t statuses[] = {addStatus(revision, "One", date_s{2026, 0, 1, 0, 0, 0}),
                              addStatus(revision, "Two", date_s{2026, 0, 2, 0, 0, 0}),
                              addStatus(revision, "Three", date_s{2026, 0, 3, 0, 0, 0})};
    const std::string open = "<zELK_Proc_XML_Proc_WSO_Object>\n";
    const std::string close = "</zELK_Proc_XML_Proc_WSO_Object>\n";
    const std::string list = "  <zELK_Proc_XML_Proc_WSO_RelStatusList>\n";
    const std::string endList = "  </zELK_Proc_XML_Proc_WSO_RelStatusList>\n";
    const std::string emptyEntry =
        "    <zELK_Proc_XML_Proc_WSO_RelStatusObj>\n"
        "      <zELK_Proc_XML_Proc_WSO_RelStatusName></zELK_Proc_XML_Proc_WSO_RelStatusName>\n"
        "      <zELK_Proc_XML_Proc_WSO_RelStatusDate></zELK_Proc_XML_Proc_WSO_RelStatusDate>\n"
        "    </zELK_Proc_XML_Proc_WSO_RelStatusObj>\n";
    // The store fails at each of its loads and reads in turn, the objects out of memory
    // for the loads: whatever the writer had begun is closed, the failure is returned.
    const auto outOfMemory = [&](const char* operation) {
        if (std::strcmp(operation, "load") == 0) drop_from_memory({revision, statuses[0], statuses[1], statuses[2]});
    };
    bool failedInDescription = false;
    bool failedAtFirstStatus = false;
    for (const char* operation : {"load", "read"}) {
        // How often the writer asks the store, when nothing fails.
        g_counted_operation = operation;
        g_counted_calls = 0;
        outOfMemory(operation);
        platform::faults::set_call_observer([](const char* asked) {
            if (std::strcmp(asked, g_counted_operation) == 0) ++g_counted_calls;
        });
        const Element clean = element(revision, 0);
        platform::faults::set_call_observer(nullptr);
        ASSERT_EQ(clean.result, 0);
        const int calls = g_counted_calls;
        EXPECT_GT(calls, 0) << operation;
        for (int skip = 0; skip < calls; ++skip) {
            SCOPED_TRACE(std::string(operation) + " after " + std::to_string(skip));
            outOfMemory(operation);
            control::fail_calls_after(operation, skip, 1, kInjected);
            const Element got = element(revision, 0);
            control::clear_faults();
            EXPECT_EQ(got.depthAfter, 0);
            EXPECT_NE(parsed_values(got.text).front(), "parse failed") << got.text;
            if (got.result == 0) continue;  // a failure the platform passed over
            EXPECT_EQ(got.result, kInjected) << got.text;
            EXPECT_LE(got.deferred.size(), 1u);
            if (got.text == open + list + endList + close && got.deferred.size() == 1) failedInDescription = true;
            if (got.holds(list + emptyEntry + emptyEntry + emptyEntry + endList + close)) failedAtFirstStatus = true;
        }
    }
    EXPECT_TRUE(failedInDescription);
    // The later release loads and reads each status itself; the earlier one takes the
    // object's status records, whose reads the library passes over.
#if WF_RELEASE9
    EXPECT_FALSE(failedAtFirstStatus);
#else
    EXPECT_TRUE(failedAtFirstStatus);
#endif
}

TEST_F(WsoElement, StatusesAndObjectsTheSessionHoldsAreLeftAsTheyAre) {
    const StoredItem made = stored_item("I-3", {"A"});
    const tag_t revision = made.revisions[0];
    const tag_t held = addStatus(revision, "Held", date_s{2026, 0, 1, 0, 0, 0});
    POMObject* heldStatus = nullptr;
    ASSERT_TRUE(Tag(held).object(&heldStatus).ok());

    // The revision is locked and renamed by the running action, not saved yet.
    ASSERT_EQ(AOM_lock(revision), 0);
    ASSERT_EQ(AOM_set_value_string(revision, "object_name", "renamed"), 0);

    const Element got = element(revision, 0);
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_TRUE(got.holds("<zELK_Proc_XML_Proc_WSO_Name>renamed</")) << got.text;
    EXPECT_TRUE(got.holds(">Held</"));
    // The action's lock and change are still there to save.
    EXPECT_EQ(AOM_save(revision), 0);
    EXPECT_EQ(AOM_unlock(revision), 0);
    char name[33] = "";
    drop_from_memory({revision});
    ASSERT_EQ(WSOM_ask_name(revision, name), 0);
    EXPECT_STREQ(name, "renamed");
    // A status that was in memory before is still the same object.
    bool loaded = false;
    ASSERT_EQ(TAG_ask_tag_loaded(held, &loaded), 0);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(heldStatus->tag(), held);
}

TEST_F(WsoElement, RenderingsThatLeadBackAreRefusedAndSharedOnesWrittenUnderEachParent) {
    // A renders B, and B renders A.
    const tag_t a = item("A");
    const tag_t b = item("B");
    render(a, b);
    render(b, a);
    const Element cycle = element(a, 0);
    EXPECT_EQ(cycle.result, 22100);
    EXPECT_EQ(cycle.depthAfter, 0);
    EXPECT_TRUE(holds(cycle.log, "lbl(0): print wso XML: cycle at " + uid_of(a) + "\n")) << cycle.log;
    ASSERT_FALSE(cycle.deferred.empty());
    EXPECT_EQ(cycle.deferred.front(), "22100: lbl(0) : print wso XML: cycle at " + uid_of(a));
    // A's element and B's inside it, both closed; nothing of A a second time.
    EXPECT_TRUE(cycle.holds("    <zELK_Proc_XML_Proc_WSO_Name>B</")) << cycle.text;
    EXPECT_EQ(lines_of(cycle.text).back(), "</zELK_Proc_XML_Proc_WSO_Object>");

    // A diamond: top renders left and right, both render bottom.
    const tag_t top = item("TOP");
    const tag_t left = item("LEFT");
    const tag_t right = item("RIGHT");
    const tag_t bottom = item("BOTTOM");
    render(top, left);
    render(top, right);
    render(left, bottom);
    render(right, bottom);
    const Element diamond = element(top, 0);
    EXPECT_EQ(diamond.result, 0) << diamond.log;
    EXPECT_EQ(diamond.deferred, std::vector<std::string>{});
    std::size_t count = 0;
    for (const std::string& line : diamond.lines())
        if (holds(line, "<zELK_Proc_XML_Proc_WSO_Name>BOTTOM</")) ++count;
    EXPECT_EQ(count, 2u) << diamond.text;
}

}  // namespace
