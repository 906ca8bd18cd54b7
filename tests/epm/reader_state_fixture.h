#pragma once
// The states in which a call that reads comes to write: the root template held by the
// session (its actions' rules are then tidied as they are read), a signoff held by the
// session on a task that another process changed since this session loaded it (reading
// that task again saves and lets go of the signoff), an open team holding more profile
// signoffs than its profile wants (reading its valid signoffs removes the surplus). Each
// is built on the file store of the failed calls, so that another process can act on it
// and what is committed can be read from outside.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "failed_call_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/aom.h"

namespace epm_test {

class ReaderStateTest : public FailedCallTest {
protected:
    // A started review level ("review", its team wanting `wanted` designers of "eng", or
    // as many under each of several profiles) beside "work", which waits at its completion
    // while the test holds it.
    struct Level {
        EPMTaskTemplate* root = nullptr;
        ReviewTemplates templates;
        EPMTaskTemplate* work = nullptr;
        tag_t profile = 0;
        std::vector<tag_t> profiles;
        tag_t job = 0;
        std::map<std::string, tag_t> tasks;
    };
    Level startLevel(const char* name, int wanted) { return startLevel(name, std::vector<int>{wanted}); }
    Level startLevel(const char* name, const std::vector<int>& wanted) {
        Level level;
        level.root = writeTemplate(name);
        level.templates = reviewLevel(level.root);
        for (const int reviewers : wanted) level.profiles.push_back(wantDesigners(level.templates.select, reviewers));
        level.profile = level.profiles.front();
        level.work = writeTemplate("work", level.root->tag(), "EPMDoTaskTemplate");
        addRule(level.work, EPM_complete_action, "test-hold");
        level.tasks = waiting(level.root);
        level.job = level.tasks.at("process");
        return level;
    }

    // Profile signoffs of bob and cat on the team under the profile: one more than a
    // profile wanting one designer takes. Answers them in that order.
    std::vector<tag_t> surplusTeam(tag_t team, tag_t profile) {
        std::vector<tag_t> made;
        for (const char* who : {"bob", "cat"}) {
            tag_t signoff = 0;
            EXPECT_EQ(EPM_create_profile_signoff(team, members.at(who), profile, &signoff), 0) << who;
            made.push_back(signoff);
        }
        return made;
    }

    // A rule without rule handlers on the template's action, made as an editor makes one:
    // a rule with a rule handler, whose handler is then taken off.
    static tag_t emptyRule(tag_t root, int action = EPM_start_action) {
        tag_t handler = 0;
        tag_t rule = 0;
        EXPECT_EQ(EPM_create_rule(root, action, "r-x", 0, nullptr, &handler, &rule), 0);
        EXPECT_EQ(EPM_remove_rule_handler(root, rule, handler, true), 0);
        return rule;
    }

    // The session takes the object's lock and, with a text, changes the attribute in
    // memory without saving it.
    static void hold(tag_t object, const char* cls = nullptr, const char* attr = nullptr, const char* text = nullptr) {
        ASSERT_EQ(AOM_lock(object), 0) << object;
        if (text == nullptr) return;
        ASSERT_EQ(POM_set_attr_string(1, &object, attr_of(cls, attr), text), 0) << cls << "." << attr;
    }

    // The attribute as this session holds it in memory.
    static std::string inMemory(tag_t object, const char* cls, const char* attr) {
        char* text = nullptr;
        EXPECT_EQ(POM_ask_attr_string(object, attr_of(cls, attr), &text), 0) << cls << "." << attr;
        std::string out = text != nullptr ? text : "";
        SM_free(text);
        return out;
    }

    // Another process on the store logged in as ann (or `login`), running `body` (its
    // report: empty when all was well).
    static std::string inAnotherProcess(const std::function<std::string()>& body, const char* login = "ann") {
        ChildProcess other;
        other.start(
            [login] {
                // A fault the test armed for this process is none of the other's.
                platform::control::clear_faults();
                platform::faults::set_call_observer(nullptr);
                if (platform::control::reopen_store() != 0 || platform::control::log_in_as(login) != 0) ::_exit(3);
                platform::control::reset_errors();
            },
            body);
        return other.finish();
    }

    // Another process commits a change to the task's description; this session's copy of
    // the task is then older than what is stored, and its next load reads it again.
    static void changedElsewhere(tag_t task) {
        EXPECT_EQ(inAnotherProcess([task] {
                      const int codes[] = {AOM_refresh(task, 1),
                                           AOM_set_value_string(task, "object_desc", "changed elsewhere"),
                                           AOM_save(task), AOM_refresh(task, 0)};
                      std::string failed;
                      for (const int code : codes)
                          if (code != 0) failed += std::to_string(code) + " ";
                      return failed;
                  }),
                  "");
        bool required = false;
        EXPECT_EQ(POM_refresh_required(task, &required), 0);
        EXPECT_TRUE(required) << "this session did not see the other process's change";
    }

    // The answer another process gets when it asks for the object's lock.
    static int lockAnswerElsewhere(tag_t object) {
        const std::string answer = inAnotherProcess([object] {
            const int code = AOM_refresh(object, 1);
            if (code == 0) (void)AOM_refresh(object, 0);
            return std::to_string(code);
        });
        return std::atoi(answer.c_str());
    }

    // Whether the error stack holds the code.
    static bool stackHolds(int code) {
        for (const int stored : platform::control::error_codes())
            if (stored == code) return true;
        return false;
    }
};

}  // namespace epm_test
