// What a session works out from the links other objects hold follows those links as
// committed, whoever moved them: a parent template's children (from the children's links to
// it), and the owner of a rule, of an action handler and of a rule handler (from the
// owner's list). Several OS processes on one file store: a session (A) holds the objects,
// or only has the store open; another process (B) moves a child or a member to another
// owner and commits, without touching the object A holds; A's next call that writes commits
// what the same call commits when made by a session that opened the store after B's commit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "reader_state_fixture.h"

namespace {

using epm_test::ChildProcess;
namespace control = platform::control;

// The objects of one case by their short names.
using Objects = std::map<std::string, tag_t>;

// One history: what is built, how B moves a link, A's call (its answer, and what it hands
// out: 0 for nothing), and what is committed afterwards as a session that opens the store
// then reads it.
struct Story {
    std::function<Objects()> build;
    int (*move)(const Objects&);
    int (*call)(const Objects&, tag_t* made);
    std::function<std::string(const Objects&, tag_t made)> committed;
};

// What A did before B's commit, with the store open.
using Before = std::function<void(const Objects&)>;

class TemplateLinksTest : public epm_test::ReaderStateTest {
protected:
    // U with the child a, V with the child c, stored and unlocked; the roots' names are
    // their own in the store ("U-<n>").
    Objects twoParents() {
        const std::string n = "-" + std::to_string(++cases_);
        EPMTaskTemplate* u = writeTemplate(("U" + n).c_str());
        EPMTaskTemplate* v = writeTemplate(("V" + n).c_str());
        return {{"U", u->tag()},
                {"V", v->tag()},
                {"a", writeTemplate("a", u->tag(), "EPMDoTaskTemplate")->tag()},
                {"c", writeTemplate("c", v->tag(), "EPMDoTaskTemplate")->tag()}};
    }

    // A template T whose start action holds the action handler h and the rule r1 (with
    // the rule handler h1), and whose complete action holds the rule r2 (with h2).
    Objects ownedMembers() {
        Objects o{{"T", writeTemplate(("T-" + std::to_string(++cases_)).c_str())->tag()}};
        EXPECT_EQ(EPM_create_action_handler(o["T"], EPM_start_action, "test-record", 0, nullptr, &o["h"]), 0);
        EXPECT_EQ(EPM_create_rule(o["T"], EPM_start_action, "r-x", 0, nullptr, &o["h1"], &o["r1"]), 0);
        EXPECT_EQ(EPM_create_rule(o["T"], EPM_complete_action, "r-y", 0, nullptr, &o["h2"], &o["r2"]), 0);
        return o;
    }

    // A template's name without the case's number.
    static std::string shortName(const std::string& name) { return name.substr(0, name.find('-')); }
    static std::string shortName(tag_t t) {
        EPMTaskTemplate* loaded = nullptr;
        return EPMTaskTemplate::loadTaskTemplate(t, loaded).ok() ? shortName(loaded->name()) : "?";
    }

    // The short names of the objects of a list handed out (which is freed here), or the
    // failure's code.
    static std::string named(const Objects& o, int code, int n, tag_t* tags,
                             const std::function<std::string(tag_t)>& name) {
        if (code != 0) return " failed " + std::to_string(code);
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string found = name(tags[i]);
            for (const auto& [label, tag] : o)
                if (tag == tags[i]) found = label;
            text += " " + found;
        }
        SM_free(tags);
        return text;
    }

    // The sub-templates as a client lists them: " a c".
    static std::string children(tag_t parent) {
        int n = 0;
        tag_t* found = nullptr;
        const int code = EPM_ask_subtask_templates(parent, &n, &found);
        return named({}, code, n, found, [](tag_t t) { return shortName(t); });
    }

    // Each of the objects stored or gone, then `more` of those stored.
    static std::string eachOf(const Objects& o, const std::function<std::string(const std::string&, tag_t)>& more) {
        std::string text;
        for (const auto& [label, tag] : o) {
            bool stored = false;
            if (POM_instance_exists(tag, &stored) != 0) return "unread";
            text += label + (stored ? ":" + more(label, tag) : " gone") + "; ";
        }
        return text;
    }

    // U, V, a and c with their children; then what the call made, a copy with its children
    // or a process with its tasks.
    static std::string parentsAndChildren(const Objects& o, tag_t made) {
        std::string text = eachOf(o, [](const std::string&, tag_t t) { return children(t); });
        if (made == 0) return text;
        POMObject* object = nullptr;
        if (!Tag(made).object(&object).ok()) return text + "unread";
        if (dynamic_cast<EPMJob*>(object) == nullptr) return text + "copy:" + children(made);
        text += "process:";
        for (const auto& [name, task] : tasksOf(made))
            if (name != "process") text += " " + shortName(name);
        return text;
    }

    // T's start and complete actions with their handlers and rules, each rule with its
    // rule handlers, and which of the handlers are stored.
    static std::string ownersAndMembers(const Objects& o, tag_t) {
        const auto none = [](tag_t t) { return std::to_string(t); };
        return eachOf(o, [&](const std::string& label, tag_t t) {
            int n = 0;
            tag_t* found = nullptr;
            if (label == "T") {
                const std::pair<int, const char*> actions[] = {{EPM_start_action, " start"},
                                                               {EPM_complete_action, ", complete"}};
                std::string text;
                for (const auto& [action, name] : actions) {
                    int code = EPM_ask_action_handlers(t, action, &n, &found);
                    text += name + std::string(" (handlers") + named(o, code, n, found, none);
                    code = EPM_ask_rules(t, action, &n, &found);
                    text += "; rules" + named(o, code, n, found, none) + ")";
                }
                return text;
            }
            if (label[0] != 'r') return std::string();
            const int code = EPM_ask_rule_handlers(t, &n, &found);
            return named(o, code, n, found, none);
        });
    }

    // Another process changes the template and commits: "", or the code that failed.
    static std::string savedElsewhere(tag_t t) {
        return inAnotherProcess([t] {
            const int steps[] = {AOM_refresh(t, 1), AOM_set_value_string(t, "icon_key", "edited"), AOM_save(t),
                                 AOM_refresh(t, 0)};
            for (const int code : steps)
                if (code != 0) return std::to_string(code);
            return std::string();
        });
    }

    // The call's answer and what it committed, made by a process that opened the store
    // before B's move and ran `before` then, or (none) by one that opened it afterwards.
    std::string madeAfterTheMove(const Story& story, const Before* before) {
        const Objects o = story.build();
        const std::function<std::string()> made = [&] {
            tag_t out = 0;
            const int answer = story.call(o, &out);
            return std::to_string(answer) + " " + std::to_string(out);
        };
        ChildProcess a;
        if (before != nullptr) {
            // A waits at its call's first mark, before it reads anything, while B moves.
            a.start(
                [&] {
                    control::clear_faults();
                    platform::faults::set_call_observer(nullptr);
                    if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                    (*before)(o);
                    control::reset_errors();
                },
                made, "markpoint");
            if (!a.waitPaused()) return "A did not come to its call";
        }
        const std::string moved = inAnotherProcess([&] { return std::to_string(story.move(o)); });
        if (moved != "0") return "the move answered " + moved;
        std::string report;
        if (before != nullptr) {
            a.go();
            report = a.finish();
        } else {
            report = inAnotherProcess(made);
        }
        int answer = -1;
        unsigned long long out = 0;
        if (std::sscanf(report.c_str(), "%d %llu", &answer, &out) != 2) return "report: " + report;
        const auto tag = static_cast<tag_t>(out);
        return "answer " + std::to_string(answer) + "; " +
               inAnotherProcess([&] { return story.committed(o, tag); });
    }

    int cases_ = 0;
};

// A call on U or V after B moved c from V to U, and what it commits then.
struct ChildCall {
    const char* name;
    int (*call)(const Objects&, tag_t* made);
    std::string committed;
};

const ChildCall kChildCalls[] = {
    {"a copy of U", [](const Objects& o, tag_t* made) { return EPM_copy_task_template(o.at("U"), made); },
     "U: a c; V:; a:; c:; copy: a c"},
    {"a copy of V", [](const Objects& o, tag_t* made) { return EPM_copy_task_template(o.at("V"), made); },
     "U: a c; V:; a:; c:; copy:"},
    {"the deletion of U", [](const Objects& o, tag_t*) { return EPM_delete_task_template(o.at("U")); },
     "U gone; V:; a gone; c gone; "},
    {"the deletion of V", [](const Objects& o, tag_t*) { return EPM_delete_task_template(o.at("V")); },
     "U: a c; V gone; a:; c:; "},
    {"a process of U",
     [](const Objects& o, tag_t* made) {
         return EPM_create_process("run", "", o.at("U"), 0, nullptr, nullptr, made);
     },
     "U: a c; V:; a:; c:; process: U a c"},
};

// How B moves c from V to U, each step a call of its own that commits.
struct ChildMove {
    const char* name;
    int (*move)(const Objects&);
};

const ChildMove kChildMoves[] = {
    {"c added under U", [](const Objects& o) { return EPM_add_subtask_template(o.at("U"), o.at("c")); }},
    {"c cut from V, then added under U",
     [](const Objects& o) {
         const int cut = EPM_remove_task_template(o.at("c"));
         return cut != 0 ? cut : EPM_add_subtask_template(o.at("U"), o.at("c"));
     }},
};

// U's and V's lists as they were before B's commit must not decide: the copy of U takes c
// along (and the copy of V leaves it, instead of failing on a child whose parent lies
// outside the copy), the deletion of U takes c with it and the deletion of V leaves it, and
// the process has a task for c.
TEST_F(TemplateLinksTest, AParentsChildrenAreTheCommittedOnes) {
    const std::pair<const char*, Before> befores[] = {
        {"A listed U's and V's children",
         [](const Objects& o) {
             (void)children(o.at("U"));
             (void)children(o.at("V"));
         }},
        {"A loaded the templates without listing the children",
         [](const Objects& o) {
             for (const auto& [name, tag] : o) (void)shortName(tag);
         }},
        {"A only opened the store", [](const Objects&) {}},
    };
    for (const ChildCall& call : kChildCalls) {
        for (const ChildMove& move : kChildMoves) {
            SCOPED_TRACE(std::string(call.name) + ", " + move.name);
            const Story story{[this] { return twoParents(); }, move.move, call.call, parentsAndChildren};
            const std::string fresh = madeAfterTheMove(story, nullptr);
            EXPECT_EQ(fresh, "answer 0; " + call.committed);
            for (const auto& [name, before] : befores) {
                SCOPED_TRACE(name);
                EXPECT_EQ(madeAfterTheMove(story, &before), fresh);
            }
        }
    }
}

// A rule, an action handler and a rule handler that B moved to another owner are taken
// out of the owner that holds them as committed, not out of the one A last knew.
TEST_F(TemplateLinksTest, AMembersOwnerIsTheCommittedOne) {
    struct Row {
        const char* name;
        int (*move)(const Objects&);
        int (*call)(const Objects&, tag_t*);
        std::string committed;
    };
    const Row rows[] = {
        {"r1 moved to the complete action, then removed",
         [](const Objects& o) {
             const int removed = EPM_remove_rule(o.at("T"), o.at("r1"));
             return removed != 0 ? removed : EPM_add_rule(o.at("T"), EPM_complete_action, o.at("r1"));
         },
         [](const Objects& o, tag_t*) { return EPM_remove_rule(o.at("T"), o.at("r1")); },
         "T: start (handlers h; rules), complete (handlers; rules r2); h:; h1:; h2:; r1: h1; r2: h2; "},
        {"h moved to the complete action, then deleted",
         [](const Objects& o) {
             const int removed = EPM_remove_action_handler(o.at("T"), EPM_start_action, o.at("h"), false);
             return removed != 0 ? removed : EPM_add_action_handler(o.at("T"), EPM_complete_action, o.at("h"));
         },
         [](const Objects& o, tag_t*) { return EPM_delete_handler(o.at("h")); },
         "T: start (handlers; rules r1), complete (handlers; rules r2); h gone; h1:; h2:; r1: h1; r2: h2; "},
        {"h1 moved to r2, then deleted",
         [](const Objects& o) {
             const int removed = EPM_remove_rule_handler(o.at("T"), o.at("r1"), o.at("h1"), false);
             return removed != 0 ? removed : EPM_add_rule_handler(o.at("r2"), o.at("h1"));
         },
         [](const Objects& o, tag_t*) { return EPM_delete_handler(o.at("h1")); },
         "T: start (handlers h; rules r1), complete (handlers; rules r2); h:; h1 gone; h2:; r1:; r2: h2; "},
    };
    // A asked each one's owner, which it keeps.
    const Before askedTheOwners = [](const Objects& o) {
        EPMHandler* h = nullptr;
        EPMBRHandler* h1 = nullptr;
        EPMBusinessRule* r1 = nullptr;
        POMObject* object = nullptr;
        EPMAction* action = nullptr;
        EPMBusinessRule* rule = nullptr;
        if (Tag(o.at("h")).object(&object).ok()) h = dynamic_cast<EPMHandler*>(object);
        if (Tag(o.at("h1")).object(&object).ok()) h1 = dynamic_cast<EPMBRHandler*>(object);
        if (Tag(o.at("r1")).object(&object).ok()) r1 = dynamic_cast<EPMBusinessRule*>(object);
        if (h == nullptr || h1 == nullptr || r1 == nullptr || !h->getParentAction(&action).ok() || action == nullptr ||
            !h1->getParentRule(&rule).ok() || rule == nullptr || !r1->getParentAction(&action).ok() || action == nullptr)
            ::_exit(5);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Story story{[this] { return ownedMembers(); }, row.move, row.call, ownersAndMembers};
        const std::string fresh = madeAfterTheMove(story, nullptr);
        EXPECT_EQ(fresh, "answer 0; " + row.committed);
        EXPECT_EQ(madeAfterTheMove(story, &askedTheOwners), fresh);
    }
}

// A child made in memory and not saved is known to no one but this session: whenever the
// parent's list is worked out again from the store, it keeps that child.
TEST_F(TemplateLinksTest, AChildNotSavedStaysInTheListWhenTheParentIsReadAgain) {
    struct Road {
        const char* name;
        std::function<int(tag_t parent)> readAgain;
    };
    const Road roads[] = {
        {"another process saved the parent; this session's next transaction reads it again",
         [](tag_t parent) {
             if (const std::string saved = savedElsewhere(parent); !saved.empty()) return std::atoi(saved.c_str());
             int mark = 0;
             const int placed = POM_place_markpoint(&mark);
             return placed != 0 ? placed : POM_forget_markpoint(mark);
         }},
        {"the parent refreshed", [](tag_t parent) { return AOM_refresh(parent, 0); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const Objects o = twoParents();
        EPMTaskTemplate* unsaved = nullptr;
        ASSERT_TRUE(
            EPMTaskTemplate::createInstance(String("x"), String(""), o.at("U"), PROCESS_TEMPLATES, 0, &unsaved).ok())
            << stack();
        ASSERT_TRUE(unsaved->isNew());
        EXPECT_EQ(children(o.at("U")), " a x");
        ASSERT_EQ(road.readAgain(o.at("U")), 0) << stack();
        EXPECT_EQ(children(o.at("U")), " a x");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        EXPECT_EQ(children(o.at("U")), " a x");
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
    }
}

// The same of a member made in memory under a stored owner, and of a stored member told a
// new owner: the store knows neither link, so another process's commit leaves both as told.
TEST_F(TemplateLinksTest, AnOwnerNotSavedStaysTheMembersAfterAnotherCommit) {
    const Objects o = ownedMembers();
    EPMBRHandler* made = nullptr;
    ASSERT_TRUE(EPMBRHandler::createInstance(o.at("r1"), String("r-z"), 0, nullptr, false, false, &made).ok())
        << stack();
    EPMBusinessRule* madeRule = nullptr;
    ASSERT_TRUE(EPMBusinessRule::createInstance(0, -1, &madeRule).ok()) << stack();
    EPMBRHandler* stored = nullptr;
    ASSERT_TRUE(EPMBRHandler::loadBRHandler(o.at("h2"), stored).ok());
    ASSERT_TRUE(stored->setParentRule(madeRule).ok());
    ASSERT_TRUE(made->isNew() && madeRule->isNew());
    const auto ownerOf = [](EPMBRHandler* handler) {
        EPMBusinessRule* rule = nullptr;
        return handler->getParentRule(&rule).ok() && rule != nullptr ? rule->tag() : tag_t{0};
    };
    EXPECT_EQ(ownerOf(made), o.at("r1"));
    EXPECT_EQ(ownerOf(stored), madeRule->tag());
    ASSERT_EQ(savedElsewhere(o.at("T")), "");
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(ownerOf(made), o.at("r1"));
    EXPECT_EQ(ownerOf(stored), madeRule->tag());
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
}

}  // namespace
