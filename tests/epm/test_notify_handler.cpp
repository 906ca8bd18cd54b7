// The "notify" handler seen from outside: the mailer it runs (a fake one that records its
// arguments and files), the recipients each argument form reaches, the internal envelopes,
// the errors it answers without storing them, and what "-log" leaves behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_notify.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "platform/control/errors.h"
#include "platform/control/preferences.h"
#include "platform/control/process.h"
#include "platform/control/recorders.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "fake_mailer.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Texts = std::vector<std::string>;

// This preference names the character that splits the values of "-recipient". The tests that
// define it undefine it again before they end, which brings back the comma as the separator for
// whatever runs next.
constexpr const char* kSeparator = "EPM_ARG_target_user_group_list_separator";

// Starts each test from one running process. Its perform step, task_, has bob and cat as
// reviewers, with one item as target and one dataset as reference. Tests call notify() on that
// step and then read what the fake mailer, the recorders and the error store have kept.
class NotifyTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // An ASSERT that fails inside the base SetUp returns from that function alone. Without
        // this check the set-up would go on and build on a half-made world.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(mailer_.install());
        defineDistributionList();
        setAdhocSignoffs(true);
        // Eve's address differs from her name, whereas bob is mailed simply as "bob". An expected
        // list with eve in it therefore shows whether the address or the bare name was used.
        users["eve"] = control::create_user({"eve", "eve", "eve@example.com"});
        control::add_member("eve", "ops", "clerk");
        // A group without members: naming it as recipient succeeds but yields no address to mail.
        ASSERT_NE(control::create_group("empty"), tag_t{0});
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        // Must be on the template before createProcess, because creating the process already
        // starts its first steps. It makes bob and cat the reviewers, which is why "$REVIEWERS"
        // comes out as "bob\ncat\n" further down.
        addHandler(level_.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
        target_ = item("A100");
        reference_ = dataset("Sketch");
        // The number beside each object is its attachment kind: 1 makes the item a target, 3 makes
        // the dataset a reference. The envelope test relies on this to tell "$TARGET" from
        // "$REFERENCE".
        process_ = createProcess(proc_, "process", {{target_, 1}, {reference_, 3}});
        ASSERT_NE(process_, tag_t{0});
        task_ = tasksOf(process_).at("perform-signoffs");
        // Cleared last, so that events, mail or errors from building the process are not counted
        // as the work of the handler under test.
        control::reset_recorders();
        control::reset_errors();
    }
    void TearDown() override {
        mailer_.remove();
        // Faults are disarmed before the base class cleans up. One left armed by a test that
        // stopped early could otherwise strike a call made during the clean-up.
        control::clear_faults();
        ReviewTest::TearDown();
    }

    // Runs the handler on the perform step with the arguments.
    int notify(const Texts& arguments) {
        // The argument list wants writable char pointers, so the texts are copied first. The
        // pointers in argv point into this vector, which must not grow or go away until the list
        // has been prepared.
        std::vector<std::string> texts = arguments;
        std::vector<char*> argv;
        for (std::string& a : texts) argv.push_back(a.data());
        ZELK_argument_list_s* list = nullptr;
        EXPECT_TRUE(EPMHandler::prepareArgumentList(static_cast<int>(argv.size()), argv.data(), &list).ok());
        // Calls the handler directly with a message made by hand, so no action is performed on the
        // task and the answer is the handler's own code. The list belongs to this helper and is
        // freed after the call.
        const int code = EPM_notify({task_, EPM_assign_action, EPM_started, list, 0});
        SM_free(list);
        return code;
    }
    // Makes a saved and unlocked list. The lock has to be given up here because addMember() takes
    // it again for lists that are extended later.
    static tag_t distributionList(const char* name, const std::vector<tag_t>& members) {
        tag_t list = 0;
        EXPECT_EQ(MAIL_create_distribution_list(name, "", &list), 0);
        for (const tag_t member : members) EXPECT_EQ(MAIL_add_dist_list_member(list, member), 0);
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_unlock(list), 0);
        return list;
    }
    // Adds a member to a list that is already stored: lock and reload with 1, change, save, then
    // release with 0. It is apart from distributionList() because lists that contain each other,
    // or themselves, can be closed into a ring only once both tags exist.
    static void addMember(tag_t list, tag_t member) {
        EXPECT_EQ(AOM_refresh(list, 1), 0);
        EXPECT_EQ(MAIL_add_dist_list_member(list, member), 0);
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_refresh(list, 0), 0);
    }

    epm_test::FakeMailer mailer_;
    EPMTaskTemplate* proc_ = nullptr;
    epm_test::ReviewTemplates level_;
    tag_t process_ = 0;
    // The "perform-signoffs" task of process_. Its name turns up in the expected subjects, bodies
    // and envelopes.
    tag_t task_ = 0;
    tag_t target_ = 0;
    tag_t reference_ = 0;
};

// Gives the mail address of the logged-in user, or an empty text when there is none. The mailer's
// "-user=" option is expected in the first case and missing in the second.
std::string sender() {
    char* name = nullptr;
    tag_t user = 0;
    tag_t person = 0;
    char* address = nullptr;
    std::string out;
    // Each call needs the tag found by the one before, so the chain stops at the first failure and
    // leaves the result empty. Both texts start as null, so they can be freed whichever step was
    // reached.
    if (POM_get_user(&name, &user) == 0 && SA_ask_user_person(user, &person) == 0 &&
        SA_ask_person_email_address(person, &address) == 0 && address != nullptr)
        out = address;
    SM_free(name);
    SM_free(address);
    return out;
}

// ---- the mail command ----

TEST_F(NotifyTest, TheMailerGetsOneLiteralArgumentPerPiece) {
    control::define_preference(4, "Mail_server_name", {"mailhost"});
    ASSERT_EQ(notify({"-recipient=User:eve", "-recipient=User:bob", "-subject=Hi"}), 0);
    const auto runs = mailer_.runs();
    const auto commands = control::child_commands();
    const std::string from = sender();
#if WF_RELEASE9
    // In this release the mailer runs once per address, so two recipients make two runs, and the
    // addresses have to be gathered from both before they are compared.
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].argv[0], mailer_.bin() + "/zelk_mail_smtp");
    EXPECT_EQ(epm_test::mailed_addresses(runs), "bob\neve@example.com\n");
    for (const auto& run : runs) {
        // The subject is built as the task name in brackets followed by the given text: "Hi"
        // becomes "[perform-signoffs] Hi".
        EXPECT_EQ(epm_test::option_value(run.argv, "-subject="), "[perform-signoffs] Hi");
        EXPECT_EQ(epm_test::option_value(run.argv, "-server="), "mailhost");
        EXPECT_EQ(epm_test::option_value(run.argv, "-charset="), "ISO-8859-1");
    }
#else
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(commands.size(), 1u);
    // The command is handed over as separate arguments and not as one command line, so no shell
    // takes it apart.
    EXPECT_EQ(commands[0].kind, control::ChildCommand::Kind::argv);
    EXPECT_EQ(commands[0].argv[0], mailer_.bin() + "/vz_mail_smtp");
    const Texts& argv = runs[0].argv;
    // The names of the two temporary files are not known beforehand. They are read from the run
    // itself and put back into the expected arguments, which lets the rest be compared word for
    // word.
    const std::string list = epm_test::option_value(argv, "-to_list_file=");
    const std::string body = epm_test::option_value(argv, "-body=");
    // The subject is the given text, then the process name, then the task name in parentheses. The
    // process was created under the name "process", so "Hi" gives "Hi: process
    // (perform-signoffs)".
    Texts expected = {"-to_list_file=" + list, "-subject=Hi: process (perform-signoffs)"};
    if (!from.empty()) expected.push_back("-user=" + from);
    expected.insert(expected.end(), {"-server=mailhost", "-charset=ISO-8859-1", "-body=" + body});
    // Comparing the whole vector also fixes the order of the options and shows that there is no
    // further one.
    EXPECT_EQ(argv, expected);
    // The file holds one address a line. Eve was named first and bob second, yet bob comes first,
    // so the order of the arguments is not kept.
    EXPECT_EQ(runs[0].list, "bob\neve@example.com\n");
    // Both files are gone once the mailer has run.
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_FALSE(std::filesystem::exists(body));
#endif
}

TEST_F(NotifyTest, WithoutAnAddressTheListIsLeftOutAndThePlaceholderServerNoted) {
    control::define_preference(4, "Mail_server_name", {"your mail server machine"});
    // Emptied before the notice, so that the message looked for below can only come from this run.
    control::clear_system_log();
    ASSERT_EQ(notify({"-recipient=Group:empty", "-subject=x"}), 0);
    const auto runs = mailer_.runs();
#if WF_RELEASE9
    // One run per address: nobody to mail, nothing runs.
    EXPECT_TRUE(runs.empty());
#else
    // Resolving to no address is no failure here: the mailer still runs once, without a list file,
    // and the placeholder server name is passed on as it stands.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-to_list_file="), "<none>");
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-server="), "your mail server machine");
    EXPECT_NE(control::system_log().find("Please set your Mail_server_name preference"), std::string::npos);
    // The empty list file was written and removed again.
    for (const auto& entry : std::filesystem::directory_iterator(platform::tempfile::dir()))
        EXPECT_EQ(entry.path().filename().string().rfind("to_email_addresses", 0), std::string::npos);
#endif
}

// Files that cannot be written: 22301, and the mail goes out all the same.
TEST_F(NotifyTest, UnwritableFilesAreAnsweredAndTheMailStillRuns) {
    const char* kept = std::getenv("ZELK_TMP_DIR");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the same variable.
    const std::string before = kept != nullptr ? kept : "";
    // Points the temporary directory at a folder that does not exist, so neither the address list
    // nor the body can be written.
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", (mailer_.bin() + "/missing").c_str(), 1), 0);
    const int code = notify({"-recipient=User:bob", "-subject=s"});
    // The variable is put back before any check, so a failing check cannot leave later tests with
    // the bad directory. If it was not set before, it is removed, because an empty value is not
    // the same as none.
    if (kept != nullptr) {
        ::setenv("ZELK_TMP_DIR", before.c_str(), 1);
    } else {
        ::unsetenv("ZELK_TMP_DIR");
    }
    EXPECT_EQ(code, 22301);
    const auto commands = control::child_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(epm_test::option_value(commands[0].argv, "-to_list_file="), "<none>");
    // Unlike the list option, the body option stays on the command line with a value even though
    // its file could not be written.
    EXPECT_NE(epm_test::option_value(commands[0].argv, "-body="), "");
    EXPECT_NE(epm_test::option_value(commands[0].argv, "-body="), "<none>");
}

TEST_F(NotifyTest, ShellCharactersInTheSubjectReachTheMailerAsWritten) {
    // The subject holds two commands that would create this file, one in $( ) and one in
    // backquotes. If a shell ever read the text the file would appear, so its absence at the end
    // shows that none did.
    const std::string marker = mailer_.bin() + "/ran";
    const std::string value = "He said \"hi\"; $(touch " + marker + ") `touch " + marker + "` 'q'";
    ASSERT_EQ(notify({"-recipient=User:bob", "-subject=" + value}), 0);
    const auto runs = mailer_.runs();
    ASSERT_EQ(runs.size(), 1u);
#if WF_RELEASE9
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-subject="), "[perform-signoffs] " + value);
#else
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-subject="), value + ": process (perform-signoffs)");
#endif
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// ---- mail and the action ----

// The mail waits for the action's commit: an action that fails sends none and leaves no
// file behind; one that succeeds sends it once.
TEST_F(NotifyTest, AnActionThatFailsSendsNoMail) {
    // The succeeding round is the control: the same template without the failing handler sends one
    // mail, so the zero of the failing round cannot come from a notice that would not have been
    // sent anyway.
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "failing" : "succeeding");
        EPMTaskTemplate* root = writeTemplate(failing ? "Failing" : "Passing");
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        // Added before "test-store", so that the notice has already been asked for when the action
        // fails. The other way round the test would say nothing about mail that waits for the
        // commit.
        addHandler(work, EPM_start_action, "notify", {"-recipient=User:bob", "-subject=started"});
        if (failing) addHandler(work, EPM_start_action, "test-store");
        mailer_.clearRuns();
        // Creating the process starts its first task; a failing start takes back its step.
        (void)createProcess(root, failing ? "failing" : "passing");
        EXPECT_EQ(mailer_.runs().size(), failing ? 0u : 1u);
        for (const auto& entry : std::filesystem::directory_iterator(platform::tempfile::dir())) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 looks at the start of the name only, so a result other than 0
            // means that the name does not begin with this prefix.
            EXPECT_NE(name.rfind("cr_notify_dset", 0), 0u) << name;
            EXPECT_NE(name.rfind("to_email_addresses", 0), 0u) << name;
        }
    }
}

// ---- the body ----

TEST_F(NotifyTest, TheBodyTellsTheDueDateTheLinksAndTheObjects) {
    // The links carry the process tag as a decimal number, so the expected texts are built from
    // the tag of this run.
    const std::string process = std::to_string(process_);
    const struct {
        const char* label;
        Texts arguments;
        std::vector<std::string> formats;  // "EPM_notify_url_format"; none when empty
        // Whether "WEB_default_site_server" is defined. Without it the body holds no link, even
        // when "-url" asks for one.
        bool siteServer;
        Texts present;
        Texts absent;
    } cases[] = {
#if WF_RELEASE9
        {"no link asked", {}, {}, true, {}, {"zelk://"}},
        {"links asked", {"-url"}, {}, true,
         {"    Richdesk:\nzelk://rich/open?uid=" + process + "\n", "    Liveweb:\nzelk://web/dhtml?uid=" + process + "\n",
          "    Plainweb:\nzelk://web/html?uid=" + process + "\n"},
         {}},
        {"no site server", {"-url"}, {}, false, {}, {"zelk://"}},
        {"the fixed keys", {"-comments=look"}, {}, false,
         {"You have a new task.\n", "Task: perform-signoffs\n", "Comments: look\n",
          "Sent to:\n--------\nbob (bob)\n"},
         {"external"}},
        // Mail that goes outside the suite lists the addresses as they are.
        {"an address given as it is", {"-recipient=OS:x@y"}, {}, false,
         {"You have a new task (external mail).\n", "Sent to:\n--------\nbob\nx@y\n"}, {"(bob)"}},
#else
        {"neither url nor preference", {}, {}, true,
         {"Due Date: not set\n", "To open the process, follow one of these links:\n",
          "Desktop client: zelk://rich/open?uid=" + process + "\n",
          "Dynamic web client: zelk://web/dhtml?uid=" + process + "\n\n"},
         {"Web client:"}},
        {"html asked", {"-url=html"}, {}, true,
         {"follow one of these links:\nWeb client: zelk://web/html?uid=" + process + "\n\n"},
         {"Desktop client:", "Dynamic web client:"}},
        {"the preference asks", {}, {"html"}, true, {"Web client: zelk://web/html"}, {"Desktop client:"}},
        {"an unknown kind", {"-url=fax"}, {}, true, {"follow one of these links:\n\nComments:"}, {"zelk://"}},
        {"no site server", {}, {}, false, {"Current Task: perform-signoffs\n\n\nComments:", "Targets:\n"}, {"follow one", "zelk://"}},
        {"the object lines", {}, {}, false,
         {"    Targets:\n                   A100-A100                        Item                            \n"},
         {}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both preferences are set or removed anew in each round, since a value left by one case
        // would otherwise change the links of the next.
        if (c.siteServer) {
            control::define_preference(4, "WEB_default_site_server", {"web.example.com"});
        } else {
            control::undefine_preference(4, "WEB_default_site_server");
        }
        if (c.formats.empty()) {
            control::undefine_preference(4, "EPM_notify_url_format");
        } else {
            control::define_preference(4, "EPM_notify_url_format", c.formats);
        }
        mailer_.clearRuns();
        Texts arguments = c.arguments;
        // Each case needs a recipient that resolves, or the handler would answer 33032 and send no
        // body. It is added last, behind the case's own arguments.
        arguments.push_back("-recipient=User:bob");
        ASSERT_EQ(notify(arguments), 0);
        const auto runs = mailer_.runs();
        // Guards the use of runs[0] below. Where one mail goes out per address there can be
        // several runs, and the body of the first is the one examined.
        ASSERT_FALSE(runs.empty());
        for (const std::string& text : c.present) EXPECT_NE(runs[0].body.find(text), std::string::npos) << runs[0].body;
        for (const std::string& text : c.absent) EXPECT_EQ(runs[0].body.find(text), std::string::npos) << runs[0].body;
    }
}

#if !WF_RELEASE9
TEST_F(NotifyTest, ADueDateInJanuary) {
    date_s due{};
    due.year = 2027;
    // Months count from 0, so 0 is January and the date reads "05-Jan-2027". A month taken as
    // counting from 1 would show here.
    due.month = 0;
    due.day = 5;
    ASSERT_EQ(EPM_set_task_due_date(task_, due), 0);
    ASSERT_EQ(notify({"-recipient=User:bob"}), 0);
    const auto runs = mailer_.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Searching from position 0 and expecting 0 demands that the body begins with the due date,
    // not merely that it holds it somewhere.
    EXPECT_EQ(runs[0].body.rfind("Due Date: 05-Jan-2027\n", 0), 0u) << runs[0].body;
}
#endif

// A mail server that is down must not stop the action: the status is only noted.
TEST_F(NotifyTest, AFailingMailerIsNotedNotAnswered) {
    // The mailer is not run: the command is only recorded, and the exit status set next is
    // reported as its result.
    control::set_record_only(true);
    control::set_canned_exit_status(3);
    control::clear_system_log();
    // EXPECT and not ASSERT, so that the process settings are put back on the next line even when
    // the code is wrong.
    EXPECT_EQ(notify({"-recipient=User:bob", "-subject=s"}), 0);
    control::reset_process();
    EXPECT_EQ(control::error_codes(), std::vector<int>{});
    EXPECT_NE(control::system_log().find("ended with status 3"), std::string::npos) << control::system_log();
}

// An option without its value is noted and read as the placeholder value.
TEST_F(NotifyTest, AnOptionWithoutValueIsNotedAndReadAsThePlaceholder) {
    control::clear_system_log();
    // "-subject" has no "=", so there is no value to read. The notice still succeeds and still
    // mails bob.
    ASSERT_EQ(notify({"-recipient=User:bob", "-subject"}), 0);
    EXPECT_NE(control::system_log().find("given null value for subject"), std::string::npos) << control::system_log();
    const auto runs = mailer_.runs();
    ASSERT_FALSE(runs.empty());
    // Only a part of the subject is looked for, because the task or process name added around it
    // differs between the releases.
    EXPECT_NE(epm_test::option_value(runs[0].argv, "-subject=").find("bad value in notify handler"), std::string::npos);
}

// ---- recipients ----

TEST_F(NotifyTest, RecipientsOfEachForm) {
    // These four lists cover the ways a member can be read: a user name, an address as it is, and
    // another list, which for "selfish" is the list itself. Expansion must come to an end there
    // and still reach bob.
    aliasList("aliasOnly", {"dan", "x@outside"});
    aliasList("outer", {"inner", "carl"});
    aliasList("inner", {"eve", "raw@addr"});
    aliasList("selfish", {"selfish", "bob"});
    tag_t ops = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    const tag_t inner = distributionList("dlInner", {users["dan"]});
    const tag_t outer = distributionList("dlOuter", {inner, ops});
    // Closes the ring: outer already holds inner, and inner now holds outer. Expanding dlOuter
    // must visit each list without going round for ever. It gives dan from inner, and carl and eve
    // from the group.
    addMember(inner, outer);
    const tag_t self = distributionList("dlSelf", {users["bob"]});
    addMember(self, self);
    // User and group share the name "qa". The bare name must reach both: the user, mailed as "qa",
    // and eve as a member of the group.
    control::create_user({"qa", "qa"});
    control::create_group("qa");
    control::add_member("eve", "qa", "clerk");
    const struct {
        const char* label;
        Texts arguments;
        const char* mailed;
#if WF_RELEASE9
        const char* mailedR9 = nullptr;  // where the earlier release differs
#endif
    } cases[] = {
        {"the reviewers by role", {"-recipient=Role:$REVIEWERS"}, "bob\ncat\n"},
        {"a distribution list name that only an alias list has", {"-recipient=DistributionList:aliasOnly"},
         "dan\nx@outside\n"},
        // The earlier release takes a member that is no alias list as an address as it is.
        {"nested alias lists", {"-recipient=DistributionList:outer"}, "carl\neve@example.com\nraw@addr\n",
#if WF_RELEASE9
         "carl\neve\nraw@addr\n"
#endif
        },
        {"an alias list naming itself", {"-recipient=DistributionList:selfish"}, "bob\n"},
        {"lists nested both ways and a group", {"-recipient=DistributionList:dlOuter"},
         "carl\ndan\neve@example.com\n"},
        {"a list containing itself", {"-recipient=DistributionList:dlSelf"}, "bob\n"},
        {"a bare name that is a user and a group", {"qa", "-subject=s"}, "eve@example.com\nqa\n"},
        {"an address as written", {"-recipient=OS:ops@site"}, "ops@site\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mailer_.clearRuns();
        ASSERT_EQ(notify(c.arguments), 0);
        const char* wanted = c.mailed;
#if WF_RELEASE9
        if (c.mailedR9 != nullptr) wanted = c.mailedR9;
#endif
        // The addresses are joined into one text first, so the same expectation serves one run
        // with a list file and several runs with one address each.
        EXPECT_EQ(epm_test::mailed_addresses(mailer_.runs()), wanted);
    }
}

TEST_F(NotifyTest, RecipientFailuresAreAnsweredUnstoredAndSendNothing) {
    tag_t clerk = 0;
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
    // A role can be stored as a member of the list, but it cannot be turned into a recipient. That
    // is the source of 515021 in the table.
    distributionList("odd", {clerk});
    // The order of the arguments decides the answer: "$USER" before "-bogus=1" gives 33020, since
    // a recipient was already resolved, while "-bogus=1" before "$USER" gives 33032.
    const struct {
        const char* label;
        Texts arguments;
        int code;
    } cases[] = {
        // After a resolved recipient a failing one keeps its own code ...
        {"an unknown user", {"-recipient=User:bob", "-recipient=User:nobody"}, 10011},
        {"no such list", {"-recipient=User:bob", "-recipient=DistributionList:none"}, 17106},
#if WF_RELEASE9
        {"no alias-list kind", {"-recipient=User:bob", "-recipient=AliasList:none"}, 33020},
#else
        {"no such alias list", {"-recipient=User:bob", "-recipient=AliasList:none"}, 17106},
#endif
        {"a list member of another class", {"-recipient=User:bob", "-recipient=DistributionList:odd"}, 515021},
        {"an unknown kind", {"-recipient=User:bob", "-recipient=Bogus:x"}, 33020},
        {"a token without value", {"-recipient=User:bob", "-recipient=User:"}, 33020},
        {"a user then an unknown argument", {"-recipient=$USER", "-bogus=1"}, 33020},
        // ... without one, the answer is that nobody was resolved.
        {"only an unknown user", {"-recipient=User:nobody"}, 33032},
        {"an unknown argument first", {"-bogus=1", "-recipient=$USER"}, 33032},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mailer_.clearRuns();
        control::reset_recorders();
        control::reset_errors();
        EXPECT_EQ(notify(c.arguments), c.code);
        // The code is returned to the caller but not put into the error store, and nothing reaches
        // the mailer or the internal mail, not even for the recipients that did resolve.
        EXPECT_TRUE(control::error_codes().empty());
        EXPECT_TRUE(mailer_.runs().empty());
        EXPECT_TRUE(control::sent_mail().empty());
    }
    // An argument list without entries resolves nobody.
    ZELK_argument_list_s empty{0, 0, nullptr, nullptr};
    control::reset_errors();
    EXPECT_EQ(EPM_notify({task_, EPM_assign_action, EPM_started, &empty, 0}), 33032);
    EXPECT_TRUE(control::error_codes().empty());
    // No argument list at all is the one code stored.
    control::reset_errors();
    EXPECT_EQ(EPM_notify({task_, EPM_assign_action, EPM_started, nullptr, 0}), 33031);
    EXPECT_EQ(control::error_codes(), std::vector<int>{33031});
}

#if !WF_RELEASE9
TEST_F(NotifyTest, TheSeparatorPreferenceSplitsRecipientValues) {
    control::define_preference(4, kSeparator, {";"});
    // One value holds two recipients of different forms: a bare keyword and a "User:" token. Each
    // part is read as if it had been given alone.
    ASSERT_EQ(notify({"-recipient=$REVIEWERS;User:eve"}), 0);
    EXPECT_EQ(epm_test::mailed_addresses(mailer_.runs()), "bob\ncat\neve@example.com\n");
    control::undefine_preference(4, kSeparator);
    mailer_.clearRuns();
    ASSERT_EQ(notify({"-recipient=$REVIEWERS,User:eve"}), 0);
    EXPECT_EQ(epm_test::mailed_addresses(mailer_.runs()), "bob\ncat\neve@example.com\n");
}
#endif

// ---- the record ----

class RecordTest : public NotifyTest {
protected:
    // Reads the arguments as the handler does; the record's texts and the lists are freed
    // by the fixture.
    int read(const Texts& arguments) {
        // Lets a test read twice in a row: what the first call filled in is freed and emptied, so
        // the counts of the second start from zero.
        release();
        std::vector<std::string> texts = arguments;
        std::vector<char*> argv;
        for (std::string& a : texts) argv.push_back(a.data());
        ZELK_argument_list_s* list = nullptr;
        EXPECT_TRUE(EPMHandler::prepareArgumentList(static_cast<int>(argv.size()), argv.data(), &list).ok());
        // Stops at the parsed arguments: the recipients, the addresses and the record are filled,
        // and no mail is sent.
        const int code = parse_notify_arguments({task_, EPM_assign_action, EPM_started, list, 0}, &recipients_,
                                                &addresses_, &record_);
        SM_free(list);
        return code;
    }
    void TearDown() override {
        release();
        NotifyTest::TearDown();
    }
    // Frees the texts and lists and sets each structure back to empty. It runs from read() and
    // again from TearDown, so no freed pointer may stay behind.
    void release() {
        SM_free(record_.subject);
        SM_free(record_.comments);
        record_ = mail_attributes_s{};
        SM_free(recipients_.tags);
        recipients_ = notify_tag_list_s{};
        free_string_list(addresses_.count, addresses_.texts);
        addresses_ = counted_list_s{0, nullptr};
    }

    mail_attributes_s record_{};
    notify_tag_list_s recipients_;
    counted_list_s addresses_{0, nullptr};
};

TEST_F(RecordTest, QuotesAreEscapedOnceAndLaterValuesReplaceEarlierOnes) {
    ASSERT_EQ(read({"-subject=first", "-subject=a \"b\" \\\"c\\\"", "-comments=say \"x\"", "-recipient=User:bob"}), 0);
#if WF_RELEASE9
    EXPECT_STREQ(record_.subject, "a \"b\" \\\"c\\\"");
    EXPECT_STREQ(record_.comments, "say \"x\"");
#else
    // Bare quotes get a backslash, and quotes that already have one are left alone. So a "b" \"c\"
    // turns into a \"b\" \"c\", without a second backslash before c.
    EXPECT_STREQ(record_.subject, "a \\\"b\\\" \\\"c\\\"");
    EXPECT_STREQ(record_.comments, "say \\\"x\\\"");
#endif
    // Four arguments, four settings: the first subject is counted although the second replaced it.
    EXPECT_EQ(record_.setting_count, 4);
    EXPECT_TRUE(record_.has_recipients);
}

TEST_F(RecordTest, OnlyTheFirstPoolTokenIsHeldBack) {
    // The first pool token is set aside and is no setting; the second counts at once.
#if WF_RELEASE9
    (void)read({"-recipient=$RESOURCE_POOL_ALL", "-recipient=$RESOURCE_POOL_ALL", "-recipient=User:bob"});
#else
    (void)read({"-recipient=$RESOURCE_POOL_ALL,$RESOURCE_POOL_ALL,User:bob"});
#endif
    // Three tokens were given: the first pool token is left out of the count, while the second and
    // "User:bob" make 2.
    EXPECT_EQ(record_.setting_count, 2);
}

TEST_F(RecordTest, ABareNameAttachesTheTargetsAndIsNoSetting) {
    ASSERT_EQ(read({"bob", "-url=rich"}), 0);
    // "bob" is not counted, so the 1 comes from "-url=rich".
    EXPECT_EQ(record_.setting_count, 1);
    EXPECT_TRUE(record_.attach_targets);
    EXPECT_TRUE(record_.list_expanded);
    EXPECT_TRUE(record_.url_given);
#if !WF_RELEASE9
    EXPECT_TRUE(record_.url_rich);
    EXPECT_FALSE(record_.url_html);
    EXPECT_FALSE(record_.url_dhtml);
#endif
    ASSERT_EQ(recipients_.count, 1);
    EXPECT_EQ(recipients_.tags[0], users["bob"]);
}

#if !WF_RELEASE9
TEST_F(RecordTest, WithoutTheSeparatorPreferenceASemicolonSeparatesNothing) {
    (void)read({"-recipient=$REVIEWERS;$USER"});
    // Read as one single token, hence one setting. Once ";" is defined as separator, the same text
    // gives two.
    EXPECT_EQ(record_.setting_count, 1);
    control::define_preference(4, kSeparator, {";"});
    ASSERT_EQ(read({"-recipient=$REVIEWERS;$USER"}), 0);
    EXPECT_EQ(record_.setting_count, 2);
    control::undefine_preference(4, kSeparator);
}
#endif

// ---- envelopes ----

TEST_F(NotifyTest, EnvelopesCarryTheRequestedObjects) {
    const struct {
        const char* label;
        Texts arguments;
        // One inner list per expected envelope, in the order of sending. Targets and references
        // travel in separate envelopes, so asking for both gives two.
        std::vector<std::vector<tag_t>> contents;
        // Whether the mailer runs as well. A bare name without further options brings an envelope
        // alone.
        bool mailed;
    } cases[] = {
        {"a bare name alone", {"bob"}, {{target_}}, false},
        {"references", {"-recipient=User:bob", "-attachment=$REFERENCE"}, {{reference_}}, true},
        {"targets and references", {"-recipient=User:bob", "-attachment=$TARGET,$REFERENCE"},
         {{target_}, {reference_}}, true},
        {"the process", {"-recipient=User:bob", "-attachment=$PROCESS"}, {{process_}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mailer_.clearRuns();
        control::reset_recorders();
        ASSERT_EQ(notify(c.arguments), 0);
        const auto& sent = control::sent_mail();
        // The sizes must agree before the loop, which uses the same index for both vectors.
        ASSERT_EQ(sent.size(), c.contents.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].contents, c.contents[i]);
            EXPECT_EQ(sent[i].users, Texts{"bob"});
            // No "-subject" is given in these cases, so the envelope takes the name of the task.
            EXPECT_EQ(sent[i].subject, "perform-signoffs");
        }
        EXPECT_EQ(mailer_.runs().empty(), !c.mailed);
    }
}

// ---- the log ----

TEST_F(NotifyTest, LogWithTheAuditServiceOnLeavesAnEmptyRecord) {
    control::set_site_audit(true);
    ASSERT_EQ(notify({"-recipient=User:bob", "-recipient=OS:a@b", "-subject=s", "-log"}), 0);
    control::set_site_audit(false);
    bool posted = false;
    for (const auto& event : control::posted_events()) posted = posted || (event.object == task_ && event.event == "__Notify");
    EXPECT_TRUE(posted);
    // The texts the record pointed at are gone: the task keeps nothing that points there.
    mail_attributes_s record{};
    loadTask(task_)->getMailAttributes(&record);
    EXPECT_EQ(record.subject, nullptr);
    EXPECT_EQ(record.comments, nullptr);
    EXPECT_EQ(record.setting_count, 0);
    // Starts at 7, so that a count of 0 afterwards shows that getRecipients wrote it.
    counted_list_s addresses{7, nullptr};
    loadTask(task_)->getRecipients(&addresses);
    EXPECT_EQ(addresses.count, 0);

    // A failed posting is the answer, and the record is emptied all the same.
    control::set_site_audit(true);
    control::fail_next_calls("post_event", 1, 515001);
    // "log" without the dash works as the option too. Had it not, no event would be posted and the
    // prepared failure 515001 could not be the answer.
    EXPECT_EQ(notify({"-recipient=User:bob", "-subject=t", "log"}), 515001);
    control::set_site_audit(false);
    loadTask(task_)->getMailAttributes(&record);
    EXPECT_EQ(record.subject, nullptr);
    EXPECT_FALSE(record.log_notification);
}

TEST_F(NotifyTest, LogWithTheAuditServiceOffWritesTheAuditRecord) {
    users["fay"] = control::create_user({"fay", "fay", "fay@example.com"});
    users["gil"] = control::create_user({"gil", "gil", "gil@example.com"});
    // The audit text so far. Cutting off this length later leaves what the notice itself added.
    const std::string before = auditText(process_);
    // Three recipients, so that the distribution list runs over several lines and the indent of
    // the later ones can be checked.
    ASSERT_EQ(notify({"-recipient=User:eve", "-recipient=User:fay", "-recipient=User:gil", "-subject=Say \"x\"",
                      "-attachment=$PROCESS", "-log"}),
              0);
    bool posted = false;
    for (const auto& event : control::posted_events()) posted = posted || event.event == "__Notify";
    EXPECT_TRUE(posted);
    const std::string text = auditText(process_).substr(before.size());
    // The subject as written, without escapes; "$PROCESS" alone attaches no targets.
#if WF_RELEASE9
    EXPECT_NE(text.find("E-mail subject [perform-signoffs] Say \"x\""), std::string::npos) << text;
#else
    EXPECT_NE(text.find("E-mail subject Say \"x\": process (perform-signoffs)"), std::string::npos) << text;
#endif
    const std::size_t no = text.find("Attachments No");
    const std::size_t subject = text.find("E-mail subject");
    ASSERT_NE(no, std::string::npos) << text;
    ASSERT_NE(subject, std::string::npos) << text;
    // The audit file puts its own separator where a line of the record ends; every further
    // address is indented by the label and one blank beyond it.
    const std::string lineEnd = text.substr(no + std::strlen("Attachments No"), subject - no - std::strlen("Attachments No"));
    // The label has 17 characters, so later addresses are set in by 18 blanks and stand under the
    // first one.
    const std::string indent = lineEnd + std::string(std::strlen("Distribution list") + 1, ' ');
#if WF_RELEASE9
    // The earlier release names the users as the mail's recipient lines do.
    EXPECT_NE(text.find("Distribution list eve (eve)" + indent + "fay (fay)" + indent + "gil (gil)"), std::string::npos)
        << text;
#else
    EXPECT_NE(text.find("Distribution list eve@example.com" + indent + "fay@example.com" + indent + "gil@example.com"),
              std::string::npos)
        << text;
#endif
}

TEST_F(NotifyTest, RecipientsWithoutAddressesLeaveTheDistributionPartOut) {
    // Ghost is a user who can be resolved but has no address, so the notice succeeds with nobody
    // to list by address.
    users["ghost"] = control::create_user({"ghost", "ghost", nullptr, ""});
    const std::string before = auditText(process_);
    ASSERT_EQ(notify({"-recipient=User:ghost", "-attachment=$TARGET", "-log"}), 0);
    const std::string text = auditText(process_).substr(before.size());
    // "$TARGET" turns the entry to Yes, whereas "$PROCESS" in the test before left it at No.
    EXPECT_NE(text.find("Attachments Yes"), std::string::npos) << text;
    EXPECT_NE(text.find("E-mail subject"), std::string::npos) << text;
#if WF_RELEASE9
    // The earlier release lists users by name and id, which every user has.
    EXPECT_NE(text.find("Distribution list ghost (ghost)"), std::string::npos) << text;
#else
    EXPECT_EQ(text.find("Distribution list"), std::string::npos) << text;
#endif
}

// ---- what the caller stored ----

// A step that fails and is passed over (a recipient that cannot be loaded, a link that
// cannot be had, attachments that cannot be read for the body) forgets only what it
// stored itself: an error its caller stored before is still there after the notice.
TEST_F(NotifyTest, APassedOverFailureForgetsOnlyWhatItStored) {
    // An arbitrary code that serves as a marker: it stands for an error stored before the notice
    // began.
    constexpr int kEarlier = 4711;
    const struct {
        const char* label;
        std::function<void()> arrange;
        std::function<int()> notice;
    } cases[] = {
        // The list as notify-signoffs and the delegation notice hand it over.
        {"a recipient that cannot be loaded", [] {},
         [&] {
             // Created and deleted at once, which leaves a tag with no object behind it. The
             // notice must pass over it and still answer 0.
             const tag_t gone = item("GONE");
             EXPECT_EQ(AOM_delete(gone), 0);
             tag_t tags[] = {gone};
             const notify_tag_list_s recipients{1, tags};
             return send_notifications("subject", "text", 0, nullptr, &recipients, mail_attributes_s{});
         }},
        {"a link that cannot be had",
         [] {
             control::define_preference(4, "WEB_default_site_server", {"web.example.com"});
             // One call fails while the links are being built. The mail is expected to go on
             // without that link.
             control::fail_next_calls("tag_to_url", 1, 990162);
         },
         [&] { return notify({"-recipient=User:bob", "-url"}); }},
#if !WF_RELEASE9
        // Lists of different lengths: the task is damaged, and its attachments cannot be read.
        {"attachments that cannot be read",
         [&] {
             // The damage is not undone within the test. A case added below this one would work on
             // the same damaged process.
             epm_test::append_stored_tags(tasksOf(process_).at("proc"), EPMTask::kClassName, "attachments",
                                          {item("STRAY")});
         },
         [&] { return notify({"-recipient=User:bob"}); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        // Comes after arrange(), so errors from preparing the case are dropped and the marker
        // stored next is the first entry when the notice starts.
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_ERROR, kEarlier);
        EXPECT_EQ(c.notice(), 0);
        control::clear_faults();
        const std::vector<int> codes = control::error_codes();
        // The marker must still be the oldest entry. An empty store is read as 0, because front()
        // may not be called on an empty vector.
        EXPECT_EQ(codes.empty() ? 0 : codes.front(), kEarlier);
    }
}

}  // namespace
