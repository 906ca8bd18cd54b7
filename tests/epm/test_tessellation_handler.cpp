// The tessellation handler and what it stands on: the login cookie given to child
// programs, the XML element writer, the selection of the target datasets whose rendering
// is missing or stale, the job message, its hand-over to a tessellation server on the
// loopback interface or to a batch script in a folder of the test's own, and the run log
// of an earlier job. Pauses between attempts are recorded, never waited.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_login_cookie.h"
#include "epm/include/epm_handlers.h"
#include "file_reads.h"
#include "handler_message.h"
#include "loopback_peer.h"
#include "platform/libdatasets/ae.h"
#include "platform/libpelvo_utils/cookie.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "process_fixture.h"
#include "store_reads.h"

namespace {

namespace control = platform::control;
using epm_test::Arguments;
using epm_test::HandlerRun;
using epm_test::read_file;
using epm_test::LoopbackPeer;
using epm_test::LoopbackSocket;
using epm_test::Stack;
using epm_test::uid_of;

// The clock stands at this second, so expiry times and file dates can be computed exactly instead
// of within a tolerance.
constexpr std::time_t kNow = 1700000000;
// Given to injected faults; finding the same number in a result shows that the code was passed up
// unchanged.
constexpr int kInjected = 990136;
#if WF_RELEASE9
// Turns the build switch into a value, so that tables and expectations can choose between the
// releases in ordinary expressions.
constexpr bool kRelease9 = true;
#else
constexpr bool kRelease9 = false;
#endif

const char* cookie_now() {
    const char* value = std::getenv("HTTP_COOKIE");
    return value != nullptr ? value : "<unset>";
}

// ---- the login cookie ----

// The fields of a cookie value, read back through its header.
struct CookieFields {
    // The lengths come from the header and the texts are cut by them, so a wrong length shows as a
    // wrong text.
    unsigned userLength = 0, credentialLength = 0, roleLength = 0, groupLength = 0;
    std::string header, user, expiry, scrambled, role, group;
};

// Takes apart ZELK="value"; path=/; where the value starts with a 14-character header of hex
// lengths: user, credential, role, "00", group, "0000". For user "ann", a 7-byte credential, no
// role and group "eng" the header is 030e0000030000, and user, 8-digit expiry, scrambled
// credential, role and group follow at offsets 14, 17, 25, 39 and 39.
CookieFields parse_cookie(const std::string& entry) {
    CookieFields f;
    const std::string open = "ZELK=\"";
    const std::string close = "\"; path=/;";
    // The checks here do not stop the function, because googletest's ASSERT macros need a void
    // return. A badly malformed entry ends in an exception from substr or stoul, which also fails
    // the test.
    EXPECT_EQ(entry.rfind(open, 0), 0u) << entry;
    EXPECT_GE(entry.size(), open.size() + close.size());
    EXPECT_EQ(entry.substr(entry.size() - close.size()), close);
    const std::string value = entry.substr(open.size(), entry.size() - open.size() - close.size());
    f.header = value.substr(0, 14);
    f.userLength = std::stoul(value.substr(0, 2), nullptr, 16);
    f.credentialLength = std::stoul(value.substr(2, 2), nullptr, 16);
    f.roleLength = std::stoul(value.substr(4, 2), nullptr, 16);
    EXPECT_EQ(value.substr(6, 2), "00");
    f.groupLength = std::stoul(value.substr(8, 2), nullptr, 16);
    EXPECT_EQ(value.substr(10, 4), "0000");
    std::size_t at = 14;
    f.user = value.substr(at, f.userLength);
    at += f.userLength;
    f.expiry = value.substr(at, 8);
    at += 8;
    f.scrambled = value.substr(at, f.credentialLength);
    at += f.credentialLength;
    f.role = value.substr(at, f.roleLength);
    at += f.roleLength;
    f.group = value.substr(at, f.groupLength);
    // The lengths must account for the value to its last character; for the example above that is
    // 39 + 3 = 42.
    EXPECT_EQ(at + f.groupLength, value.size());
    return f;
}

class LoginCookie : public testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::fix_clock(kNow);
        // A known value from before the call lets a test tell "left alone" from "set" and from
        // "removed".
        ASSERT_EQ(::setenv("HTTP_COOKIE", "before", 1), 0);
    }
    // The environment belongs to the whole test process, so the variable must not reach the tests
    // that follow.
    void TearDown() override { ::unsetenv("HTTP_COOKIE"); }
};

// Sets the cookie twice, one second apart, and compares the two. Just the expiry and what depends
// on it may differ.
TEST_F(LoginCookie, CarriesTheLoginAndTheCredentialScrambledForADay) {
    // The credential holds a byte above 127, a percent sign and a quote. Written as it is, the
    // quote would close the quoted cookie value early.
    control::set_login_credential("pa\xff%s\"s");
    set_login_cookie("ann", "eng", "");
    const CookieFields first = parse_cookie(cookie_now());
    EXPECT_EQ(first.user, "ann");
    EXPECT_EQ(first.group, "eng");
    // An empty role: length "00" and no text.
    EXPECT_EQ(first.header.substr(4, 2), "00");
    EXPECT_EQ(first.role, "");
    // The expiry is one day ahead: 1700000000 + 86400 = 1700086400, in eight hex digits 65554280.
    EXPECT_EQ(std::stoul(first.expiry, nullptr, 16), static_cast<unsigned long>(kNow + 86400));
    // Two hex digits for each of the 7 credential bytes. The field counts digits, not bytes.
    EXPECT_EQ(first.credentialLength, 14u);
    EXPECT_EQ(epm_cookie::unscramble(first.scrambled, static_cast<std::uint32_t>(kNow + 86400)),
              "pa\xff%s\"s");
    // Not the credential's plain hex digits.
    EXPECT_NE(first.scrambled, "7061ff25732273");

    // Moves the expiry by one second, and with it the number the credential is scrambled with.
    control::advance_clock(1);
    set_login_cookie("ann", "eng", "");
    const CookieFields second = parse_cookie(cookie_now());
    EXPECT_EQ(second.header, first.header);
    EXPECT_EQ(second.user + second.role + second.group, first.user + first.role + first.group);
    EXPECT_EQ(std::stoul(second.expiry, nullptr, 16), std::stoul(first.expiry, nullptr, 16) + 1);
    // The keystream follows the expiry: the same credential reads back from either.
    EXPECT_EQ(epm_cookie::unscramble(second.scrambled, static_cast<std::uint32_t>(kNow + 86401)),
              "pa\xff%s\"s");
    EXPECT_TRUE(control::error_codes().empty());
}

// A length field has two hex digits and so ends at 255. Names may have 255 bytes, but a credential
// takes two digits per byte: 127 bytes give 254 and fit, 128 give 256 and do not.
TEST_F(LoginCookie, LeavesTheVariableAloneWithoutCredentialOrWhenATextDoesNotFit) {
    const std::string name255(255, 'g');
    const std::string name256(256, 'g');
    const std::string group300(300, 'g');
    const std::string credential128(128, 'c');
    const struct {
        const char* label;
        const char* credential;
        std::string user, group, role;
        bool set;
        // The log line naming the text that does not fit; "" for none.
        std::string logged;
    } cases[] = {
        {"no credential", nullptr, "ann", "eng", "designer", false, ""},
        {"empty credential", "", "ann", "eng", "designer", false, ""},
        {"a 300-character group", "pw", "ann", group300, "designer", false, "the group name of 300 bytes"},
        {"a 256-character user id", "pw", name256, "eng", "designer", false, "the user id of 256 bytes"},
        {"a 256-character role", "pw", "ann", "eng", name256, false, "the role name of 256 bytes"},
        {"a 128-byte credential", credential128.c_str(), "ann", "eng", "", false,
         "the credential of 128 bytes does not fit its length field (at most 127)\n"},
        {"names of 255 characters fit", "pw", name255, name255, name255, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::set_login_credential(c.credential);
        // Restored for each case, because a case that sets the cookie would otherwise hide that
        // the next one left it alone.
        ASSERT_EQ(::setenv("HTTP_COOKIE", "before", 1), 0);
        // Without this a line logged by an earlier case could satisfy or spoil the search below.
        control::clear_system_log();
        set_login_cookie(c.user.c_str(), c.group.c_str(), c.role.c_str());
        if (c.set) {
            const CookieFields fields = parse_cookie(cookie_now());
            EXPECT_EQ(fields.group, c.group);
        } else {
            EXPECT_STREQ(cookie_now(), "before");
        }
        // A missing or empty credential is an ordinary state, not a failure: the variable stays as
        // it was and nothing is logged.
        if (c.logged.empty()) {
            EXPECT_EQ(control::system_log().find("Login cookie not set"), std::string::npos) << control::system_log();
        } else {
            EXPECT_NE(control::system_log().find("Login cookie not set: " + c.logged), std::string::npos)
                << control::system_log();
        }
        // The credential itself is never written out.
        if (c.credential != nullptr && *c.credential != '\0') {
            EXPECT_EQ(control::system_log().find(c.credential), std::string::npos);
        }
        EXPECT_TRUE(control::error_codes().empty());
    }
    // An environment that refuses the entry leaves the variable, and nothing on the stack.
    control::set_login_credential("pw");
    ASSERT_EQ(::setenv("HTTP_COOKIE", "before", 1), 0);
    // The fault is used up by the next setenv made through the platform; the direct ::setenv above
    // has already happened.
    control::fail_next_calls("setenv", 1, kInjected);
    set_login_cookie("ann", "eng", "designer");
    EXPECT_STREQ(cookie_now(), "before");
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the element writer ----

std::string element(const char* prefix, const char* name, const char* value) {
    // The writer gets the address of the text and may put a longer one in its place, so it starts
    // as SM memory, not as a literal, and is released with SM_free.
    char* document = SM_string_copy("");
    EXPECT_EQ(epm_xml_append_element(prefix, name, value, &document), 0);
    std::string text = document;
    SM_free(document);
    return text;
}

// An empty or null value yields no element at all rather than an empty one. Text that already
// looks escaped is escaped again: &amp; becomes &amp;amp;, so a reader gets back exactly what was
// given.
TEST(XmlElementWriter, EscapesTheValueAndLeavesEmptyValuesOut) {
    control::reset_world();
    const struct {
        const char* value;
        const char* later;  // what the later release writes
        const char* earlier;
    } cases[] = {
        {"a<b & 'c' 50% x\\y", "\t<V>a&lt;b &amp; &apos;c&apos; 50&#x25; x\\\\y</V>\n",
         "\t<V>a&lt;b &amp; &apos;c&apos; 50% x\\y</V>\n"},
        {"\"q\" > &amp;", "\t<V>&quot;q&quot; &gt; &amp;amp;</V>\n", "\t<V>&quot;q&quot; &gt; &amp;amp;</V>\n"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "<null>");
        // The release 9 build leaves percent signs and backslashes as they are; the other one
        // writes &#x25; and doubles the backslash.
        EXPECT_EQ(element("\t", "V", c.value), kRelease9 ? c.earlier : c.later);
    }
    // The escaping itself is the same in both releases.
    const struct {
        const char* value;
        const char* escaped;
    } escapes[] = {{"a<b & 'c' 50% x\\y", "a&lt;b &amp; &apos;c&apos; 50&#x25; x\\\\y"}, {"", ""}, {nullptr, ""}};
    for (const auto& e : escapes) {
        char* escaped = nullptr;
        // Unlike the element writer, escaping gives a text for null and empty input too, an empty
        // one, which the caller releases like any other.
        ASSERT_EQ(epm_xml_escape(e.value, &escaped), 0);
        EXPECT_STREQ(escaped, e.escaped);
        SM_free(escaped);
    }
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the handler ----

constexpr const char* kScript = "zelk_tessellate_dataset_pl.sh";

// A test builds datasets with part and render, hands them to process as targets of a new process,
// calls run on its root task and reads what was sent with batchMessage or from a loopback peer.
// Child programs are recorded instead of started unless a test changes that.
class TessellationTest : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        // A fatal failure in the base class returns from the base SetUp alone, so it has to be
        // asked for here before its world is used.
        if (HasFatalFailure()) return;
        // Registration outlives a single test, so from the second test on the code for handlers
        // already registered is as good as 0.
        const int registered = EPM_register_handlers();
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a literal.
        char pattern[] = "/tmp/wftessbinXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        bin_ = pattern;
        ASSERT_EQ(::setenv("ZELK_BIN", bin_.c_str(), 1), 0);
        ::unsetenv("HTTP_COOKIE");
        control::record_sleeps(true);
        control::fix_clock(kNow);
        // The suite's types include the rendering relation.
        ASSERT_EQ(GRM_find_relation_type("ZELK_Rendering", &rendering_), 0);
        ASSERT_NE(rendering_, tag_t{0});
        // UGMASTER and UGPART are the listed types in these tests; "Text" serves as the unlisted
        // one.
        control::define_preference(4, "EPM_tessellation_target_type", {"UGMASTER", "UGPART"});
        // "NONE" as the first server sends the message to the batch script, which is the easiest
        // way for a test to read it. Tests about servers define the preference anew.
        control::define_preference(4, "EPM_tessellation_servers", {"NONE"});
        control::set_record_only(true);
        root_ = writeTemplate("proc");
        control::reset_errors();
    }
    void TearDown() override {
        // The process world is taken down first, then the folder and the variables that pointed to
        // it.
        RunningProcessTest::TearDown();
        std::filesystem::remove_all(bin_);
        ::unsetenv("ZELK_BIN");
        ::unsetenv("HTTP_COOKIE");
    }

    // A saved file object whose last change is at `when`.
    static tag_t fileAt(std::time_t when) {
        // The change date is taken from the clock when the object is saved, so the clock is moved
        // for the save and then put back to kNow for everything after it.
        control::fix_clock(when);
        const tag_t file = epm_test::stored_instance("ZelkFile");
        control::fix_clock(kNow);
        return file;
    }
    static void addReference(tag_t dataset, const char* name, tag_t object) {
        // The order matters: the dataset is opened for change, altered, saved and then unlocked,
        // so that the handler later meets stored data without a lock left by the test.
        ASSERT_EQ(AOM_refresh(dataset, 1), 0);
        ASSERT_EQ(AE_add_dataset_named_ref(dataset, name, 4, object), 0);
        ASSERT_EQ(AOM_save(dataset), 0);
        ASSERT_EQ(AOM_unlock(dataset), 0);
    }
    // A part dataset of the type with its part file changed at `partChanged`, a
    // bounding box when asked, and the part string "PART-<name>".
    static tag_t part(const char* name, const char* type = "UGMASTER", bool box = true,
                      std::time_t partChanged = kNow - 100) {
        // The default part has what the selection asks for: a listed type, a part file and a
        // bounding box. The box file is 900 seconds older than the part file and the part is still
        // selected, so the age of the box does not keep it out.
        const tag_t dataset = epm_test::stored_instance("Dataset", {{"object_name", name}, {"object_type", type}});
        addReference(dataset, "NQPART", fileAt(partChanged));
        if (box) addReference(dataset, "NQPART-BBOX", fileAt(kNow - 1000));
        control::set_part_string(dataset, std::string("PART-") + name);
        return dataset;
    }
    // A rendering of the dataset whose JT file changed at `jtChanged`.
    void render(tag_t dataset, std::time_t jtChanged) {
        // A rendering is a second dataset that carries the JT file and hangs on the part by a
        // relation with the part as primary. Its date is that of the JT file, which the selection
        // compares with the part file.
        const tag_t jt = epm_test::stored_instance("Dataset", {{"object_name", "jt"}, {"object_type", "DirectModel"}});
        addReference(jt, "JTPART", fileAt(jtChanged));
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(dataset, jt, rendering_, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    // The root task of a new process with the targets.
    tag_t process(const std::vector<tag_t>& targets) {
        // Targets keep the order of the list, which is also the order in which the message names
        // them.
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t job = createProcess(root_, "process", attachments);
        EXPECT_NE(job, tag_t{0});
        job_ = job;
        task_ = tasksOf(job)["proc"];
        // Codes and child commands from building the process are dropped, so what a test finds
        // after run comes from the handler.
        control::reset_errors();
        control::clear_child_commands();
        return task_;
    }
    HandlerRun run(tag_t task, std::vector<const char*> texts = {}) {
        // The argument list lives in this local object, and the message just points to it; it must
        // stay in place until the handler has returned.
        Arguments arguments(std::move(texts));
        return epm_test::run_action_handler("EPM-tessellation-handler",
                                            epm_test::action_message(task, EPM_complete_action, arguments.get()));
    }
    // The text of the newest error on the store's stack: "(none)" on an empty stack,
    // "(null)" for an error without text.
    static std::string topErrorText() {
        int n = 0;
        const int* severities = nullptr;
        const int* codes = nullptr;
        const char* const* texts = nullptr;
        EXPECT_EQ(ERROR_store_ask(&n, &severities, &codes, &texts), 0);
        if (n <= 0 || texts == nullptr) return "(none)";
        return texts[n - 1] != nullptr ? texts[n - 1] : "(null)";
    }
    // The message file the last batch start was given; "" when none was started.
    static std::string batchMessage() {
        // A start counts just when it has the expected shape, the program and one "-f=" argument.
        // Anything else gives "", so a check for a piece of the message fails instead of reading a
        // wrong file. The message file must still exist after the handler has returned.
        const auto commands = control::child_commands();
        if (commands.empty() || commands.back().argv.size() != 2) return "";
        const std::string argument = commands.back().argv[1];
        if (argument.rfind("-f=", 0) != 0) return "";
        return read_file(argument.substr(3));
    }
    // Writes a script that leaves its evidence beside itself: its arguments one per line, the
    // cookie it inherited, and a copy of the message. The expansion ${1#-f=} cuts the option
    // prefix off the path.
    void writeScript() {
        const std::string path = bin_ + "/" + kScript;
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > \"" << bin_ << "/args.txt\"\n"
               << "printf '%s' \"$HTTP_COOKIE\" > \"" << bin_ << "/cookie.txt\"\n"
               << "cp \"${1#-f=}\" \"" << bin_ << "/message.xml\"\n";
        script.close();
        // The script is started as a program, so it needs the execute permission.
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    std::string bin_;
    tag_t rendering_ = 0;
    EPMTaskTemplate* root_ = nullptr;
    tag_t job_ = 0;
    tag_t task_ = 0;
};

bool holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Looks for the code at any depth of the stack and ignores the second number of the entry.
bool stacked(const Stack& stack, int code) {
    return std::any_of(stack.begin(), stack.end(), [&](const auto& entry) { return entry.first == code; });
}

// A part is sent when its type is listed, it has a bounding box and its rendering is missing or
// older than the part file. A table row changes these conditions and says whether a message must
// go out.
TEST_F(TessellationTest, SelectsTheListedPartsWhoseRenderingIsMissingOrStale) {
    struct Row {
        const char* label;
        const char* type;
        bool box;
        // The rendering's JT file, this many seconds older than the part file; none when
        // empty.
        std::optional<long> jtOlderBy;
        std::vector<const char*> arguments;
        bool selected;
    };
    const Row rows[] = {
        {"listed, no rendering", "UGMASTER", true, std::nullopt, {}, true},
        {"second listed type", "UGPART", true, std::nullopt, {}, true},
        {"unlisted type", "Text", true, std::nullopt, {}, false},
        {"no bounding box", "UGMASTER", false, std::nullopt, {}, false},
        {"no bounding box, assembly", "UGMASTER", false, std::nullopt, {"-generate_assembly"}, !kRelease9},
        {"rendering older than the part", "UGMASTER", true, 50, {}, true},
        {"rendering newer than the part", "UGMASTER", true, -50, {}, false},
        {"rendering as old as the part", "UGMASTER", true, 0, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::time_t partChanged = kNow - 100;
        const tag_t dataset = part("p1", row.type, row.box, partChanged);
        // With the part file at kNow - 100, a value of 50 puts the JT file at kNow - 150 and the
        // part is selected. The value -50 gives kNow - 50, which is newer, and 0 gives the same
        // second; neither is selected, so the rendering must be strictly older to count as stale.
        if (row.jtOlderBy) render(dataset, partChanged - *row.jtOlderBy);
        const HandlerRun result = run(process({dataset}), row.arguments);
        // The release 9 build does not know -generate_assembly and answers 33020, after which the
        // row has nothing more to check.
        const bool unknownArgument = kRelease9 && !row.arguments.empty();
        EXPECT_EQ(result.result, unknownArgument ? 33020 : 0);
        if (unknownArgument) continue;
        // Nothing selected: nothing sent, and the lookup that found no box left nothing.
        EXPECT_EQ(control::child_commands().size(), row.selected ? 1u : 0u);
        // batchMessage is "" when nothing was started, so one comparison covers both outcomes.
        EXPECT_EQ(holds(batchMessage(), "<PartName>PART-p1</PartName>"), row.selected);
        EXPECT_EQ(result.stack, (Stack{}));
        // The assembly element appears just for the row that gives the option.
        EXPECT_EQ(holds(batchMessage(), "<AssemblyTessellation>1</AssemblyTessellation>"), !row.arguments.empty());
    }
}

// The freshness check that ran last decides the selection's code: a rendering without its
// JT file fails it when it is the last candidate looked at, not when a later one passes.
TEST_F(TessellationTest, AFreshnessCheckThatFailsOnTheLastCandidateFailsTheHandler) {
    // Makes a part that has a rendering, but whose rendering dataset lacks the JT file, so its
    // date cannot be read.
    const auto renderedWithoutFile = [&](const char* name) {
        const tag_t dataset = part(name);
        const tag_t jt = epm_test::stored_instance("Dataset", {{"object_name", "jt"}, {"object_type", "DirectModel"}});
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(dataset, jt, rendering_, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        return dataset;
    };
    const tag_t fresh = part("p1");
    // The faulty part comes last: its code 9037 becomes the result and nothing is sent, although
    // p1 alone would have been selected.
    HandlerRun result = run(process({fresh, renderedWithoutFile("p2")}));
    EXPECT_EQ(result.result, 9037);
    EXPECT_EQ(result.stack, (Stack{{9037, 3}}));
    EXPECT_TRUE(control::child_commands().empty());

    // The same fault in first place: the check of p4 passes afterwards and the result is 0. The
    // earlier 9037 still stays on the stack, p4 is sent and p3 is left out.
    result = run(process({renderedWithoutFile("p3"), part("p4")}));
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.stack, (Stack{{9037, 3}}));
    EXPECT_TRUE(holds(batchMessage(), "PART-p4"));
    EXPECT_FALSE(holds(batchMessage(), "PART-p3"));
}

// Compares the complete message, so a changed blank, line break or element order fails. A reader
// of the message may depend on any of them.
TEST_F(TessellationTest, WritesTheJobMessage) {
    const tag_t first = part("p1");
    const tag_t second = part("p2", "UGPART");
    // Stands between the two listed parts, so the test also shows that a passed-over target leaves
    // no gap or empty element.
    const tag_t skipped = part("p3", "Text");
    // A later version of the first target refers to it before the revision does.
    (void)epm_test::stored_instance("Dataset", {{"object_name", "p1"}, {"rev_chain_anchor", nullptr, first}});
    const epm_test::StoredItem item = epm_test::stored_item("ITM", {"A"});
    // ItemType comes from the revision that refers to the first target. The other dataset stored
    // above refers to it as well but is no item revision, so it must not decide the type.
    epm_test::append_stored_tags(item.revisions[0], "ItemRevision", "structure_revisions", {first});
    const tag_t task = process({first, skipped, second});
    const HandlerRun result = run(task);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.stack, (Stack{}));
    // Each target element brings its own leading line break, which is why none follows the opening
    // TessellationTargets tag.
    std::string expected = "<Message>\n\t<EPMJobTag>" + uid_of(job_) + "</EPMJobTag>\n\t<CurrentTaskTag>" +
                           uid_of(task) +
                           "</CurrentTaskTag>\n\t<SignOffJob>0</SignOffJob>\n\t<BackgroundMode>0</BackgroundMode>\n"
                           "\t<ContinueOnFail>0</ContinueOnFail>\n\t<ItemType>ItemRevision</ItemType>\n"
                           "\t<TessellationTargets>"
                           "\n\t<EPMTarget>\n\t\t<PartName>PART-p1</PartName>\n\n\t\t<PartUID>" +
                           uid_of(first) +
                           "</PartUID>\n\n\t</EPMTarget>"
                           "\n\t<EPMTarget>\n\t\t<PartName>PART-p2</PartName>\n\n\t\t<PartUID>" +
                           uid_of(second) + "</PartUID>\n\n\t</EPMTarget>\n\t</TessellationTargets>\n";
    // The release 9 build also names the group and the user of the session in the message.
    if (kRelease9) expected += "\t<Group>eng</Group>\n\t<User>ann</User>\n";
    expected += "</Message>";
    EXPECT_EQ(batchMessage(), expected);
}

// In the release 9 build -status with a value is refused with 33020, while the bare name is
// accepted in both builds and writes no element. A name without its dash is refused like an
// unknown one, even though -continue exists.
TEST_F(TessellationTest, OptionsAndTheirElements) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"status with markup", {"-status=a<b&'c'%\\", "-background"}, kRelease9 ? 33020 : 0,
         {"\t<Status>a&lt;b&amp;&apos;c&apos;&#x25;\\\\</Status>\n", "<BackgroundMode>1</BackgroundMode>"}, {}},
        {"empty status", {"-status=", "-background"}, kRelease9 ? 33020 : 0, {}, {"<Status>"}},
        {"bare status", {"-status", "-continue", "-nqmaster"}, 0, {"<ContinueOnFail>1</ContinueOnFail>"}, {"<Status>"}},
        {"unknown name", {"-background", "-other"}, 33020, {}, {}},
        {"dash-less name", {"continue"}, 33020, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HandlerRun result = run(process({part("p1")}), c.arguments);
        EXPECT_EQ(result.result, c.result);
        // A refused argument ends the handler before anything is handed over, even when a known
        // one such as -background stands before it.
        if (c.result != 0) {
            EXPECT_EQ(result.stack, (Stack{{c.result, 3}}));
            EXPECT_TRUE(control::child_commands().empty());
            continue;
        }
        const std::string message = batchMessage();
        for (const std::string& piece : c.present) EXPECT_TRUE(holds(message, piece)) << message;
        for (const std::string& piece : c.absent) EXPECT_FALSE(holds(message, piece)) << message;
    }
}

TEST_F(TessellationTest, WithoutARevisionHoldingTheFirstTargetThereIsNoItemType) {
    const tag_t first = part("p1");
    const tag_t second = part("p2");
    const epm_test::StoredItem item = epm_test::stored_item("ITM", {"A"});
    // The revision holds the second target only: the first decides.
    epm_test::append_stored_tags(item.revisions[0], "ItemRevision", "structure_revisions", {second});
    // A missing item type is no failure: the element is left out and both targets are still sent.
    EXPECT_EQ(run(process({first, second})).result, 0);
    const std::string message = batchMessage();
    EXPECT_FALSE(holds(message, "<ItemType>"));
    EXPECT_TRUE(holds(message, "PART-p1") && holds(message, "PART-p2")) << message;
}

TEST_F(TessellationTest, APartStringThatCannotBeReadEndsTheHandler) {
    const tag_t task = process({part("p1")});
    // Armed after the process has been built, so that the first part string read by the handler
    // takes the fault.
    control::fail_next_calls("part_string", 1, kInjected);
    const HandlerRun result = run(task);
    // The code is returned as it came and stands on the stack just once; the log line repeats it.
    EXPECT_EQ(result.result, kInjected);
    EXPECT_EQ(result.stack, (Stack{{kInjected, 3}}));
    EXPECT_TRUE(holds(result.log, "Could not get the cli string: 990136"));
    EXPECT_TRUE(control::child_commands().empty());
}

// Servers are tried in the order of the preference. The first refuses, the second takes the
// message, and the rest of the list is not used, so no script is started for "NONE".
TEST_F(TessellationTest, HandsTheMessageToTheFirstServerThatTakesIt) {
    LoopbackSocket refusing;
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
    ASSERT_TRUE(peer.ready());
    control::define_preference(4, "EPM_tessellation_servers", {refusing.designation(), peer.designation(), "NONE"});
    const tag_t task = process({part("p1")});
    const HandlerRun result = run(task);
    EXPECT_EQ(result.result, 0);
    // Once a server has taken the message, the errors of the refused attempts are gone from the
    // stack.
    EXPECT_EQ(result.stack, (Stack{}));
    const std::string& received = peer.received();
    // The peer saw the end of the stream, so the message is complete and not merely what had
    // arrived so far.
    EXPECT_TRUE(peer.endSeen());
    EXPECT_EQ(received.rfind("<Message>\n\t<EPMJobTag>", 0), 0u) << received;
    // The terminating zero of the text must not be sent; the last ten characters received have to
    // be the closing tag.
    EXPECT_EQ(received.find('\0'), std::string::npos);
    EXPECT_EQ(received.substr(received.size() - 10), "</Message>");
    // Three attempts on the refusing server, each followed by a pause of 5 seconds. The second
    // server answers at once and adds none.
    EXPECT_EQ(control::recorded_sleeps(), (std::vector<unsigned>{5, 5, 5}));
    EXPECT_TRUE(control::child_commands().empty());
}

TEST_F(TessellationTest, AHandOverThatFailsSaysWhy) {
    LoopbackSocket refusingA;
    LoopbackSocket refusingB;
    LoopbackPeer hangingUp(LoopbackPeer::Mode::kHangUp, {}, 3);
    ASSERT_TRUE(hangingUp.ready());
    struct Row {
        const char* label;
        std::vector<std::string> servers;
        const char* fault;
        Stack stack;
        std::size_t sleeps;
    };
    // Two refusing servers with three attempts each make 2 * 3 = 6 errors and 6 pauses. An empty
    // list and sockets that cannot start end the handler without a pause.
    const Row rows[] = {
        // Every failed attempt stays on the stack when none succeeds.
        {"all refuse", {refusingA.designation(), refusingB.designation()}, nullptr, Stack(6, {33099, 3}), 6},
        {"empty list", {}, nullptr, {}, 0},
        {"sockets cannot start", {refusingA.designation()}, "sockets.start", {{33098, 3}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        control::define_preference(4, "EPM_tessellation_servers", row.servers);
        const tag_t task = process({part("p1")});
        // The record of pauses grows over the rows, so each row counts from where it started.
        const std::size_t slept = control::recorded_sleeps().size();
        if (row.fault != nullptr) control::fail_next_calls(row.fault, 1, kInjected);
        const HandlerRun result = run(task);
        control::clear_faults();
        // With an empty server list the handler returns 33099 although nothing is on the stack; in
        // the other rows the result is the code of the newest entry.
        EXPECT_EQ(result.result, row.stack.empty() ? 33099 : row.stack.back().first);
        EXPECT_EQ(result.stack, row.stack);
        EXPECT_FALSE(stacked(result.stack, 91055));
        EXPECT_EQ(control::recorded_sleeps().size() - slept, row.sleeps);
    }
    // A server that hangs up before the message is taken: the send fails with the
    // system's text, and the process lives on.
    // More than the sockets can hold, so that the sender is still writing at the reset.
    const std::string big(8 * 1024 * 1024, 'x');
    const tag_t dataset = part("p1");
    // The part string goes into the message, so 8 * 1024 * 1024 characters here make a message of
    // more than 8 MiB.
    control::set_part_string(dataset, big);
    control::define_preference(4, "EPM_tessellation_servers", {hangingUp.designation()});
    const HandlerRun result = run(process({dataset}));
    // A connection that was made but broke while sending has its own code, apart from the 33099 of
    // a server that could not be reached.
    EXPECT_EQ(result.result, 33100);
    ASSERT_FALSE(result.stack.empty());
    EXPECT_EQ(result.stack.back(), std::make_pair(33100, 3));
    const std::string top = topErrorText();
    // Which of the two the system reports depends on whether the reset arrives before or during a
    // write. Writing to a closed socket can also raise SIGPIPE, which by default would end the
    // test program before this line.
    EXPECT_TRUE(top == std::strerror(EPIPE) || top == std::strerror(ECONNRESET)) << top;
}

TEST_F(TessellationTest, SignoffLeavesTheActionAfterTheHandOver) {
    // Each case has its own peer, so the second cannot pass on a message that the first received.
    LoopbackPeer first(LoopbackPeer::Mode::kUntilEnd);
    LoopbackPeer second(LoopbackPeer::Mode::kUntilEnd);
    ASSERT_TRUE(first.ready() && second.ready());
    const struct {
        std::vector<const char*> arguments;
        LoopbackPeer* peer;
        bool combinationNoted;
    } cases[] = {
        {{"-signoff", "-background"}, &first, false},
        {{"-signoff"}, &second, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combinationNoted);
        control::define_preference(4, "EPM_tessellation_servers", {c.peer->designation()});
        const HandlerRun result = run(process({part("p1")}), c.arguments);
        // 33101 comes back although the message has arrived: the action is held until the job is
        // signed off elsewhere. Its stack entry carries 2, not the 3 of the failures.
        EXPECT_EQ(result.result, 33101);
        EXPECT_EQ(result.stack, (Stack{{33101, 2}}));
        EXPECT_TRUE(holds(c.peer->received(), "<SignOffJob>1</SignOffJob>"));
        // The note is written when -signoff comes without -background, but it does not stop the
        // hand-over.
        EXPECT_EQ(holds(result.log, "EPM-tessellation-handler invalid combination of argument -signoff and -status "
                                    "can be used background mode only"),
                  c.combinationNoted);
    }
}

// The first entry alone decides for the script, in any mix of upper and lower case; entries after
// it are ignored. The option -background changes how the script is started, not what it is given.
TEST_F(TessellationTest, TheBatchScriptGetsTheMessageFile) {
    const struct {
        const char* label;
        std::vector<std::string> servers;
        std::vector<const char*> arguments;
        control::ChildCommand::Kind kind;
    } cases[] = {
        {"NONE, foreground", {"NONE"}, {}, control::ChildCommand::Kind::argv},
        {"none, background", {"none", "ignored:1"}, {"-background"}, control::ChildCommand::Kind::background},
        {"NoNe", {"NoNe"}, {}, control::ChildCommand::Kind::argv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::define_preference(4, "EPM_tessellation_servers", c.servers);
        EXPECT_EQ(run(process({part("p1")}), c.arguments).result, 0);
        const auto commands = control::child_commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].kind, c.kind);
        ASSERT_EQ(commands[0].argv.size(), 2u);
        EXPECT_EQ(commands[0].argv[0], bin_ + "/" + kScript);
        // The message file lies in the temporary folder under a name that starts with "epm"; the
        // rest of the name is not fixed.
        const std::string prefix = "-f=" + std::string(std::getenv("ZELK_TMP_DIR")) + "/epm";
        EXPECT_EQ(commands[0].argv[1].rfind(prefix, 0), 0u) << commands[0].argv[1];
        EXPECT_TRUE(holds(batchMessage(), "PART-p1"));
    }
    // A server designation first: TCP, with "NONE" as the next server.
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
    control::define_preference(4, "EPM_tessellation_servers", {peer.designation(), "NONE"});
    EXPECT_EQ(run(process({part("p1")})).result, 0);
    // "NONE" further down the list does not start the script when a server before it takes the
    // message.
    EXPECT_TRUE(control::child_commands().empty());
    EXPECT_TRUE(holds(peer.received(), "PART-p1"));
}

TEST_F(TessellationTest, TheScriptRunsWithTheFileAsOneArgumentAndTheLoginCookie) {
    // From here on child programs really run, so the script in the test's folder is started and
    // its files can be read back.
    control::set_record_only(false);
    writeScript();
    control::set_login_credential("s3cret");
    EXPECT_EQ(run(process({part("p1")})).result, 0);
    const std::string arguments = read_file(bin_ + "/args.txt");
    ASSERT_EQ(arguments.rfind("-f=", 0), 0u) << arguments;
    // Cuts the 3 characters of "-f=" in front and the line break that printf adds: for
    // "-f=/t/epm1" and a line break, 11 characters in all, 11 - 4 = 7 leaves "/t/epm1".
    const std::string path = arguments.substr(3, arguments.size() - 4);
    EXPECT_EQ(arguments, "-f=" + path + "\n");
    EXPECT_EQ(read_file(bin_ + "/message.xml"), read_file(path));
    // This also proves that the argument arrived in one piece: a split one would leave a line
    // break inside the path, which would then name no message file.
    EXPECT_TRUE(holds(read_file(path), "PART-p1"));
    const std::string cookie = read_file(bin_ + "/cookie.txt");
    // The release 9 build passes the text made by the Cookie class; the other one passes the
    // scrambled form that parse_cookie reads.
    if (kRelease9) {
        EXPECT_EQ(cookie, Cookie("ann", "s3cret", "eng", "designer", "", "").asString());
    } else {
        const CookieFields fields = parse_cookie(cookie);
        EXPECT_EQ(fields.user + "|" + fields.role + "|" + fields.group, "ann|designer|eng");
    }
}

// Without a credential neither build sets the cookie. With one, both set it for the script, but
// the release 9 build leaves it unset when a server gets the message.
TEST_F(TessellationTest, TheCookieOfTheEarlierReleaseGoesToTheBatchScriptAlone) {
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
    const struct {
        const char* label;
        const char* credential;
        std::vector<std::string> servers;
        bool cookieSet;
    } cases[] = {
        {"batch with credential", "s3cret", {"NONE"}, true},
        {"batch without credential", nullptr, {"NONE"}, false},
        {"TCP with credential", "s3cret", {peer.designation()}, !kRelease9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unsetenv("HTTP_COOKIE");
        control::set_login_credential(c.credential);
        control::define_preference(4, "EPM_tessellation_servers", c.servers);
        EXPECT_EQ(run(process({part("p1")})).result, 0);
        // The variable is cleared before each run, so any value found here was set by the handler.
        EXPECT_EQ(std::string(cookie_now()) != "<unset>", c.cookieSet) << cookie_now();
    }
}

TEST_F(TessellationTest, AScriptThatCannotStartOrFailsEndsTheHandlerWithItsCode) {
    const struct {
        const char* label;
        int status;
        std::vector<const char*> arguments;
        int result;
    } cases[] = {
        {"cannot start", 127, {}, 990010},
        {"cannot start in the background", 127, {"-background"}, 990010},
        {"waited for, ends with 3", 3, {}, 990011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Programs are just recorded here, and this status is reported as if they had run. 127 is
        // what a shell gives for a command it cannot find and becomes 990010; another nonzero
        // status of a script that was waited for becomes 990011.
        control::set_canned_exit_status(c.status);
        const HandlerRun result = run(process({part("p1")}), c.arguments);
        EXPECT_EQ(result.result, c.result);
        ASSERT_FALSE(result.stack.empty());
        EXPECT_EQ(result.stack.back(), std::make_pair(c.result, 3));
        // The text on the stack is fixed and names neither the real path nor the status, so the
        // code is what tells the cases apart.
        EXPECT_EQ(topErrorText(), "Error with program %zelk_bin%\\zelk_tessellate_dataset_pl.bat");
    }
}

TEST_F(TessellationTest, AMessageFileThatCannotBeWrittenStopsTheBatchHandOver) {
    const tag_t task = process({part("p1")});
    // The first open looks for the run log; the second writes the message.
    control::fail_calls_after("SS_fopen", 1, 1, kInjected);
    const HandlerRun result = run(task);
    control::clear_faults();
    EXPECT_EQ(result.result, 22301);
    // This failure is returned and logged but puts nothing on the stack, so a caller must look at
    // the result itself.
    EXPECT_EQ(result.stack, (Stack{}));
    EXPECT_TRUE(holds(result.log, "Cannot open temporary file " + std::string(std::getenv("ZELK_TMP_DIR")) + "/epm"))
        << result.log;
    EXPECT_TRUE(control::child_commands().empty());
}

// The servers are waited for with the action's work committed (the engine's frame) or
// held (a caller's markpoint): either way a rollback afterwards takes back what was done
// before the hand-over.
TEST_F(TessellationTest, AFrameRolledBackAfterTheHandOverTakesBackWhatCameBefore) {
    const struct {
        const char* label;
        bool frame;
    } cases[] = {{"the engine's frame", true}, {"a caller's markpoint", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd);
        control::define_preference(4, "EPM_tessellation_servers", {peer.designation()});
        // Built before the markpoint, so the rollback below does not take the process away.
        const tag_t task = process({part("p1")});
        int mark = 0;
        ASSERT_EQ(c.frame ? POM_place_frame_markpoint(&mark) : POM_place_markpoint(&mark), 0);
        // Stands for work done by the action before the handler runs; it lies after the markpoint
        // and must vanish with the rollback.
        const tag_t before = epm_test::stored_instance("Dataset", {{"object_name", "made before"}});
        EXPECT_EQ(run(task).result, 0);
        EXPECT_TRUE(holds(peer.received(), "PART-p1"));
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        char* uidText = nullptr;
        // After the rollback the object no longer exists, so its tag cannot be turned into a text.
        EXPECT_NE(POM_tag_to_string(before, &uidText), 0);
        SM_free(uidText);
        // The failed lookup was intended; its error must not reach the second case.
        control::reset_errors();
    }
}

TEST_F(TessellationTest, ALoginWithoutMembershipSendsNothing) {
    // The process is built while the usual user is still logged in, so that the handler is the
    // first to meet the login without a group.
    const tag_t task = process({part("p1")});
    // Another login in this process, of a user without a group.
    ASSERT_NE(control::start_session("ghost"), 0);
    const HandlerRun result = run(task);
    EXPECT_NE(result.result, 0);
    EXPECT_TRUE(holds(result.log, "Unable to get/set the Login information for the User"));
    // The exact code is left open, but the log has to name the same one that the handler returns.
    EXPECT_TRUE(holds(result.log, "The Error code is:" + std::to_string(result.result) + ", and the Error is:"));
    EXPECT_TRUE(control::child_commands().empty());
}

TEST_F(TessellationTest, ATargetThatIsNoWorkspaceObjectIsPassedOver) {
    // Processes take no such target; stored data may hold one all the same.
    const tag_t task = process({part("p1")});
    // The file object joins the targets by a direct change of the stored attachments, since
    // creating a process with it would be refused.
    setAttachments(task, {{fileAt(kNow), EPM_target_attachment}});
    control::reset_errors();
    const HandlerRun result = run(task);
    EXPECT_EQ(result.result, 0);
    // Passing over such a target leaves no trace on the stack, and the valid part is still sent.
    EXPECT_EQ(result.stack, (Stack{}));
    EXPECT_TRUE(holds(batchMessage(), "PART-p1"));
}

TEST_F(TessellationTest, MissingPreferences) {
    const tag_t task = process({part("p1")});
    control::undefine_preference(4, "EPM_tessellation_servers");
    HandlerRun result = run(task);
    // Without the server list the handler fails with the code of the preference lookup and logs
    // which one is missing.
    EXPECT_EQ(result.result, 1700);
    EXPECT_EQ(result.stack, (Stack{{1700, 3}}));
    EXPECT_TRUE(holds(result.log, "Unable to read the preference EPM_tessellation_servers"));
    control::undefine_preference(4, "EPM_tessellation_target_type");
    result = run(task);
    // Now the list of types is missing as well, and the result is 0: without types no part can be
    // selected and the servers no longer matter. The lookup's 1700 stays on the stack all the
    // same.
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.stack, (Stack{{1700, 3}}));
    EXPECT_TRUE(control::child_commands().empty());
}

TEST_F(TessellationTest, AnEarlierRunsLogIsJudgedAndDeletedInsteadOfSending) {
    // 31 + 4500 + 5 = 4536 characters, with the success phrase at the front and "Fail" at the very
    // end. A short line with both counts as success, but here the two fall into different pieces,
    // so the last piece is judged as a failure.
    const std::string longLine = "successfully generated jt data " + std::string(4500, '.') + " Fail";
    const struct {
        const char* label;
        std::string log;
        std::vector<const char*> arguments;
        int result;
    } cases[] = {
        {"success lines", "did not need to generate jt data for part a\nsuccessfully generated jt data b\n", {}, 0},
        {"a failure", "successfully generated jt data a\nFailed on b\n", {}, 33103},
        {"a failure passed over", "Failed on b\n", {"-continue"}, 0},
        {"failure and success on one line", "Fail: successfully generated jt data\n", {}, 0},
        {"a long line judged in pieces", longLine + "\n", {}, 33103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t task = process({part("p1")});
        // The name of the log ends with the uid of the task, so the process has to exist before
        // the file can be placed for it.
        const std::string path = std::string(std::getenv("ZELK_TMP_DIR")) + "/nqtokq_log." + uid_of(task);
        // The temporary stream is closed at the end of this statement, so the log is complete on
        // disk before the handler reads it.
        std::ofstream(path) << c.log;
        const HandlerRun result = run(task, c.arguments);
        EXPECT_EQ(result.result, c.result);
        EXPECT_EQ(result.stack, (c.result == 0 ? Stack{} : Stack{{c.result, 3}}));
        // The log is deleted after a failure too; otherwise the next run of the task would judge
        // the old log again instead of sending.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(control::child_commands().empty());
        if (c.result != 0) {
            // The error text is the path of the log, which tells where the failure was read even
            // though the file is gone by then.
            EXPECT_EQ(topErrorText(), path);
        }
    }
}

TEST_F(TessellationTest, ATaskWithoutProcessFailsWithTheLookupsCode) {
    const HandlerRun result = run(0);
    // The code itself is left to the lookup; what counts is that the result and the newest error
    // on the stack agree.
    EXPECT_NE(result.result, 0);
    ASSERT_FALSE(result.stack.empty());
    EXPECT_EQ(result.stack.back().first, result.result);
}

}  // namespace
