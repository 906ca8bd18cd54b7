// The rules that hold a task back until its targets are in order: every target of the
// named types classified, and every target of a type carrying a related object of a type
// through a relation, optionally in a release state.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "epm/include/epm_schema.h"
#include "platform/control/classify.h"
#include "platform/control/clock.h"
#include "platform/control/faults.h"
#include "platform/control/types.h"
#include "platform/control/valuelists.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/ae_internal.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "stored_objects.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// An arbitrary code to recognise: the test injects it and expects the same number back on the
// error stack.
constexpr int kInjected = 990142;

#if WF_RELEASE9
// A constant besides the macro, so that ordinary expressions can choose between the releases while
// both branches are still compiled. Whole tests are left out with the macro itself.
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

// Shared ground for the rule tests. A case stores its objects and relations, start() makes them
// the targets of a new process, and rule() evaluates one rule handler on the "work" task,
// returning its decision, error stack and log. start() must run first, because rule() takes the
// task from the map filled there. It also clears the errors left by the set-up, so the codes
// compared afterwards come from the rule.
class AttachmentRulesTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        // Asked again after the second helper, whose fatal failures would otherwise not stop this
        // function.
        if (HasFatalFailure()) return;
        for (const char* type : {"Document", "Drawing"}) (void)control::create_type(type, "Item", nullptr);
        ASSERT_EQ(control::create_relation_type("Specs", &specs), 0);
        control::reset_errors();
    }

    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    // Must run before the rule is evaluated. The object gets a newly made status of the given
    // name, saved and unlocked before its tag is added.
    static void release(tag_t object, const char* name = "Released") {
        change_stored(object, [&](POMObject& loaded) {
            auto& wso = dynamic_cast<WorkspaceObject&>(loaded);
            ReleaseStatus* status = new_status(name);
            ASSERT_NE(status, nullptr);
            ASSERT_TRUE(status->save().ok());
            ASSERT_TRUE(status->unlock().ok());
            ASSERT_TRUE(wso.addStatus(status->tag(), true).ok());
        });
    }
    // Gives the id text that the rule reports for a revision, so expected messages need not spell
    // it out. The text is copied before the buffer is freed, and a null id becomes an empty
    // string.
    static std::string id_of(tag_t object) {
        char* id = nullptr;
        EXPECT_EQ(WSOM_ask_object_id_string(object, &id), 0);
        std::string text = id != nullptr ? id : "";
        SM_free(id);
        return text;
    }
    tag_t specs = 0;

    static tag_t typed_item(const char* id, const char* type) {
        return stored_instance("Item", {{"object_name", id}, {"item_id", id}, {"object_type", type}});
    }

    // The targets keep the order of the vector, and the order of the reported errors is compared
    // against it.
    void start(const std::vector<tag_t>& targets) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    HandlerRun rule(const char* name, const std::vector<const char*>& texts) {
        // Lives until the handler returns, as the message refers to its contents.
        Arguments arguments(texts);
        return run_rule_handler(name, rule_message(tasks.at("work"), EPM_complete_action, arguments.get()));
    }

    // Drops the severities and keeps the order, oldest entry first, so one comparison checks both
    // which codes were stored and in what sequence.
    static std::vector<int> codes(const HandlerRun& run) {
        std::vector<int> out;
        for (const auto& [code, severity] : run.stack) out.push_back(code);
        return out;
    }

    std::map<std::string, tag_t> tasks;
};

// ---- classification ----

TEST_F(AttachmentRulesTest, ClassificationOfTheNamedTypes) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int decision;
        std::vector<int> stored;
    };
    // The targets are one unclassified Drawing and two classified Documents, all stored as class
    // Item. "Item" therefore covers the Drawing and refuses, while "Document~Folder" leaves it out
    // and passes. Without an argument the rule passes although the Drawing is there. A target that
    // is merely unclassified refuses without storing a code; only wrong arguments store one.
    const Case cases[] = {
        {"no argument", {}, EPM_go, {}},
        {"a class: one of its targets unclassified", {"-allowed_type=Item"}, EPM_nogo, {}},
        {"types with the unclassified one left out", {"-allowed_type=Document~Folder"}, EPM_go, {}},
        {"the unclassified type named", {"-allowed_type=Folder~Drawing"}, EPM_nogo, {}},
        {"two arguments", {"-allowed_type=Item", "-allowed_type=Item"}, EPM_nogo, {EPM_too_many_rule_arguments}},
        {"another name", {"-allowed=Item"}, EPM_nogo, {EPM_rule_argument_unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t classified = typed_item("D-1", "Document");
        const tag_t unclassified = typed_item("W-1", "Drawing");
        const tag_t later = typed_item("D-2", "Document");
        control::set_classified(classified, true);
        control::set_classified(later, true);
        // The unclassified target comes first on purpose: the classified ones after it must not
        // turn the refusal back into a go.
        start({unclassified, classified, later});
        const HandlerRun run = rule("EPM-assert-target-classified", c.arguments);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(codes(run), c.stored);
    }
}

// Lives outside the test because the observer lambda captures nothing and can reach only objects
// of static storage.
int g_classify_calls = 0;

TEST_F(AttachmentRulesTest, EveryTargetIsExaminedAfterAnUnclassifiedOne) {
    const tag_t unclassified = typed_item("W-1", "Drawing");
    const tag_t classified = typed_item("D-1", "Document");
    control::set_classified(classified, true);
    start({unclassified, classified, typed_item("F-1", "Document")});
    g_classify_calls = 0;
    // Installed after start(), so calls made while the objects and the process are created are not
    // counted.
    platform::faults::set_call_observer([](const char* operation) {
        if (std::string(operation) == "classify") ++g_classify_calls;
    });
    const HandlerRun run = rule("EPM-assert-target-classified", {"-allowed_type=Item"});
    // Removed before the checks, so that it does not stay in place for the tests that follow.
    platform::faults::set_call_observer(nullptr);
    EXPECT_EQ(run.result, EPM_nogo);
    // Each of the three targets: the module made ready, then the question asked.
    EXPECT_EQ(g_classify_calls, 6);
}

TEST_F(AttachmentRulesTest, AFailedClassificationQueryRefusesWithItsCode) {
    const tag_t target = typed_item("D-1", "Document");
    // The target is classified, so the refusal can come only from the injected failure.
    control::set_classified(target, true);
    start({target});
    // Set after start(), so that the one failing call is left for the rule and not used up by the
    // set-up.
    control::fail_next_calls("classify", 1, kInjected);
    const HandlerRun run = rule("EPM-assert-target-classified", {"-allowed_type=Document"});
    control::clear_faults();
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{kInjected}));
}

// ---- a related object of a type through a relation ----

TEST_F(AttachmentRulesTest, RelatedObjectsThroughARelation) {
    // Argument names the earlier release knows: "target" and "attachtype" only.
    const char* typeName = kEarlierRelease ? "-target=Document" : "-type=Document";
    const char* secondaryName = kEarlierRelease ? "-attachtype=Drawing" : "-att_type=Drawing";
    // Only the argument names change to upper case here; the values keep their spelling.
    const char* upperType = kEarlierRelease ? "-TARGET=Document" : "-TYPE=Document";
    const char* upperSecondary = kEarlierRelease ? "-ATTACHTYPE=Drawing" : "-ATT_TYPE=Drawing";
    // What the target has through "Specs": nothing at all, a Drawing without status, or a Drawing
    // with the status "Released".
    enum Related { none, plain, released };
    struct Case {
        const char* label;
        Related related;
        std::vector<const char*> arguments;
        int decision;
        std::vector<int> stored;
    };
    // The status word is taken in either case, as "ANY" and "any" show. A list such as
    // "Approved,Released" refuses a Drawing that has no status. In the case with "-lov=rules" this
    // test defines no such list, yet the one code stored is that for the unknown relation.
    const Case cases[] = {
        {"present", plain, {typeName, secondaryName, "-relation=Specs"}, EPM_go, {}},
        {"missing", none, {typeName, secondaryName, "-relation=Specs"}, EPM_nogo, {EPM_related_object_missing}},
        {"any status, unreleased", plain, {typeName, secondaryName, "-relation=Specs", "-status=ANY"}, EPM_nogo,
         {EPM_related_object_unreleased}},
        {"any status, released", released, {typeName, secondaryName, "-relation=Specs", "-status=any"}, EPM_go, {}},
        {"no status, released", released, {typeName, secondaryName, "-relation=Specs", "-status=NONE"}, EPM_nogo,
         {EPM_related_object_released}},
        {"a status list", plain, {typeName, secondaryName, "-relation=Specs", "-status=Approved,Released"}, EPM_nogo,
         {EPM_related_object_status_missing}},
        {"names in upper case", plain, {upperType, upperSecondary, "-RELATION=Specs"}, EPM_go, {}},
        {"an unknown relation after a list", plain, {"-lov=rules", "-relation=Nothing", typeName}, EPM_nogo,
         {EPM_rule_argument_value_invalid}},
        {"the type alone", plain, {typeName}, EPM_nogo, {EPM_rule_argument_missing}},
        // A refusal while reading ends the evaluation there.
        {"an unknown name", plain, {"-kind=Document", typeName}, EPM_nogo, {EPM_rule_argument_unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t target = typed_item("D-1", "Document");
        // With "none" no Drawing is created, so the rule finds the relation type but no object
        // behind it.
        if (c.related != none) {
            const tag_t drawing = typed_item("W-1", "Drawing");
            if (c.related == released) release(drawing);
            relate(target, drawing, specs);
        }
        start({target});
        const HandlerRun run = rule("EPM-check-target-attachments", c.arguments);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(codes(run), c.stored);
        if (c.stored == std::vector<int>{EPM_related_object_missing}) {
            // The texts name the target, the type looked for and the relation, in that order.
            EXPECT_EQ(last_error().texts, (std::vector<std::string>{"D-1", "Drawing", "Specs"}));
        }
        // This error names the target's type, not its id, and repeats the status list as it was
        // written in the argument.
        if (c.stored == std::vector<int>{EPM_related_object_status_missing}) {
            EXPECT_EQ(last_error().texts,
                      (std::vector<std::string>{"Document", "Drawing", "Approved,Released", "Specs"}));
        }
    }
}

// ---- rule programs in lists of values ----

class LovRulesTest : public AttachmentRulesTest {
protected:
    // Three revision targets; only the first has a Drawing through "Specs".
    void build() {
        const StoredItem one = stored_item("I-1", {"A"});
        const StoredItem two = stored_item("I-2", {"A"});
        const StoredItem three = stored_item("I-3", {"A"});
        // The order matters: the tests expect errors for the second and then the third revision,
        // as the first has its Drawing.
        revisions = {one.revisions[0], two.revisions[0], three.revisions[0]};
        // The one relation made here, so a plain "Specs.Drawing" holds for one target and is
        // missing for two.
        relate(revisions[0], typed_item("W-1", "Drawing"), specs);
        start(revisions);
    }
    // Each program under a name of its own: a list, once defined, stays for the test.
    HandlerRun program(const std::vector<std::string>& lines) {
        const std::string name = "rules" + std::to_string(++programs);
        control::define_lov(name, lines);
        // Kept in a local because rule() receives only a pointer to its characters.
        const std::string argument = "-lov=" + name;
        return rule("EPM-check-target-attachments", {argument.c_str()});
    }
    // The fixture is new for each test, so the first list of a test is "rules1" again; a check on
    // the traced list name relies on it.
    int programs = 0;
    std::vector<tag_t> revisions;
};

TEST_F(LovRulesTest, ABareRelationPathReportsEveryTargetWithoutObject) {
    build();
    const HandlerRun run = program({"Specs.Drawing"});
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{EPM_related_object_missing, EPM_related_object_missing}));
    const auto stack = control::error_stack();
    // Fatal, because with fewer than two entries the index size() - 2 below would wrap around.
    ASSERT_GE(stack.size(), 2u);
    // The stack is read from its end: the entry before the last belongs to the second revision and
    // the last to the third. The first revision has its Drawing and must not be reported.
    EXPECT_EQ(stack[stack.size() - 2].texts, (std::vector<std::string>{id_of(revisions[1]), "Drawing", "Specs"}));
    EXPECT_EQ(stack.back().texts, (std::vector<std::string>{id_of(revisions[2]), "Drawing", "Specs"}));
}

TEST_F(LovRulesTest, AnEmptyListIsRefused) {
    build();
    // A line starting with "#" does not count as a rule, so this list is treated as empty and
    // refused instead of passing for want of anything to check.
    const HandlerRun run = program({"# only a comment"});
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{54003}));
}

#if !WF_RELEASE9
TEST_F(LovRulesTest, OptionsCountsAndTheCollectedReport) {
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        int decision;
        std::vector<int> stored;
        const char* logged;  // a line the log must hold, or null
    };
    // Each target is judged by itself. One has a Drawing and two have none, so "COUNT=2" gives one
    // wrong count and two missing objects. "COUNT" without a value asks for one, which the first
    // target meets, while OPTIONAL excuses the other two. A line of options only, "~COUNT=2",
    // applies to the path before it: three revisions against the two demanded. An unknown option
    // is logged and does not affect the decision.
    const Case cases[] = {
        {"optional", {"Specs.Drawing~OPTIONAL"}, EPM_go, {}, nullptr},
        {"options carry over to a later line", {"Specs.Drawing~OPTIONAL", "Specs.Drawing"}, EPM_go, {}, nullptr},
        {"a count on the targets", {"(ItemRevision)", "~COUNT=2"}, EPM_nogo, {EPM_target_count_wrong},
         "EPM-check-target-attachments: TARGET COUNT: There are 3 target(s) of type '$TARGET.(ItemRevision)', there "
         "should be 2\n"},
        {"a count without a value demands one", {"Specs.Drawing~COUNT~OPTIONAL"}, EPM_go, {}, nullptr},
        // Every violation of the list, in the order found, then 33094 decides.
        {"a count on related objects with missing ones", {"Specs.Drawing~COUNT=2"}, EPM_nogo,
         {EPM_relation_count_wrong, EPM_related_object_missing, EPM_related_object_missing},
         "EPM-check-target-attachments: RELATION COUNT: There are 1 relation(s) of type 'Specs.Drawing' in the "
         "target ItemRevision '"},
        {"an unknown option", {"Specs.Drawing~OPTIONAL~SOMETIMES"}, EPM_go, {},
         "EPM-check-target-attachments: BAD LOV OPTION: Unknown option 'SOMETIMES'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Builds new targets for each case. The lists need no such care, since program() numbers
        // them.
        build();
        const HandlerRun run = program(c.lines);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(codes(run), c.stored);
        if (c.logged != nullptr) {
            const std::string wanted = c.logged;
            // The expected text is searched for anywhere in the log, so it may be just the
            // beginning of a line that goes on with an id.
            EXPECT_NE(run.log.find(wanted), std::string::npos) << run.log;
        }
    }
}
TEST_F(LovRulesTest, FormPropertiesAgainstAnAttributeList) {
    // Wrapped so that a fatal failure inside the helper also ends this test.
    ASSERT_NO_FATAL_FAILURE(define_request_forms());
    struct Case {
        const char* line;
        bool passes;  // for a form whose priority is "high"
    };
    // The form holds "high". Blanks around the sign are allowed, and NULL stands for having no
    // value, so "priority!=NULL" passes. A bare "priority" fails with this value, whereas
    // "priority=" passes.
    const Case cases[] = {
        {"priority=high", true},   {"priority = low", false}, {"priority!=high", false},
        {"priority=NULL", false},  {"priority!=NULL", true},  {"priority", false},
        {"priority=", true},
    };
    // Numbers the attribute lists, because a list cannot be defined again under the same name
    // within the test.
    int lists = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        build();
        tag_t form = 0;
        ASSERT_EQ(FORM_create("F-1", "", "Request", &form), 0);
        // The form is saved before its instance is asked for, and the value is then set on that
        // instance, not on the form. The instance needs its own lock and save.
        ASSERT_EQ(AOM_save(form), 0);
        tag_t instance = 0;
        ASSERT_EQ(FORM_ask_pom_instance(form, &instance), 0);
        ASSERT_NE(instance, tag_t{0});
        ASSERT_EQ(AOM_lock(instance), 0);
        ASSERT_EQ(AOM_set_value_string(instance, "priority", "high"), 0);
        ASSERT_EQ(AOM_save(instance), 0);
        relate(revisions[0], form, specs);
        const std::string attributes = "attributes" + std::to_string(++lists);
        control::define_lov(attributes, {c.line});
        // The rule list names a second list holding the condition on the form. OPTIONAL is needed
        // because only the first target has a form; without it the other two would refuse every
        // case.
        const HandlerRun run = program({"Specs.Request~OPTIONAL~ATTR LOV=" + attributes});
        EXPECT_EQ(run.result, c.passes ? EPM_go : EPM_nogo);
        EXPECT_EQ(codes(run), c.passes ? std::vector<int>{} : std::vector<int>{EPM_form_property_wrong});
        if (!c.passes) {
            EXPECT_NE(run.log.find("EPM-check-target-attachments: FORM PROP: The property 'priority' on form 'F-1'"),
                      std::string::npos)
                << run.log;
        }
    }
    // An empty attribute list is reported with the others at the end.
    build();
    tag_t form = 0;
    ASSERT_EQ(FORM_create("F-2", "", "Request", &form), 0);
    ASSERT_EQ(AOM_save(form), 0);
    relate(revisions[0], form, specs);
    control::define_lov("no attributes", {"# nothing"});
    // Without OPTIONAL here, so the two targets that have no form are reported as well, after the
    // empty list.
    const HandlerRun run = program({"Specs.Request~ATTR LOV=no attributes"});
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{54003, EPM_related_object_missing, EPM_related_object_missing}));
    // Three entries are expected, so the third from the end is the first one stored, the one for
    // the empty list.
    EXPECT_EQ(control::error_stack().at(control::error_stack().size() - 3).texts,
              (std::vector<std::string>{"no attributes (Empty LOV)"}));
}
// Datasets of a type with "UGPART" and "JT" references (no "TXT"); files of a size, saved
// at a time of the clock.
class DatasetRulesTest : public LovRulesTest {
protected:
    void SetUp() override {
        LovRulesTest::SetUp();
        if (HasFatalFailure()) return;
        // "TXT" is deliberately not among the reference types, so that a rule can ask for an
        // undefined one.
        datasetType = platform::datasets::define_type("UGMASTER", {{"UGPART", "BINARY"}, {"JT", "BINARY"}}, "", {});
        ASSERT_NE(datasetType, tag_t{0});
        // The clock is fixed so that the dates compared by the rules depend on the test and not on
        // how fast it runs.
        control::fix_clock(1800000000);
    }
    // The clock is moved before the file object is stored, so `at` seconds after the base decides
    // how its date compares with other files. It stays there after the call, so whatever is
    // created next gets that time as well.
    static tag_t file(const char* name, int size, long at) {
        control::fix_clock(1800000000 + at);
        const tag_t made = stored_instance("ZelkFile", {{"file_name", name}, {"original_file_name", name}});
        char path[SS_MAXPATHLEN + 1] = "";
        EXPECT_EQ(IMF_ask_file_pathname(made, SS_WNT_MACHINE, path), 0);
        // The stream is a temporary and closes at the end of this statement, so the content is on
        // disk before the tag is returned. A size of 0 still creates the file, with nothing in it.
        std::ofstream(path) << std::string(static_cast<std::size_t>(size), 'x');
        return made;
    }
    // A dataset ("model") with the references given, related to the first target.
    tag_t dataset(const std::string& id, const std::vector<std::pair<const char*, tag_t>>& refs) {
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(datasetType, "model", "", id.c_str(), nullptr, &made), 0);
        // The references are added before the dataset is saved, so the one save below stores them
        // with it.
        for (const auto& [type, ref] : refs) EXPECT_EQ(AE_add_dataset_named_ref(made, type, 0, ref), 0);
        EXPECT_EQ(AOM_save(made), 0);
        // Uses the first target, so build() has to run before this.
        relate(revisions[0], made, specs);
        return made;
    }
    tag_t datasetType = 0;
};

TEST_F(DatasetRulesTest, ReferencesCountsFilesAndDates) {
    struct Case {
        const char* label;
        const char* options;
        std::vector<int> stored;
        const char* logged;
    };
    // DATES=JT>UGPART demands a strictly later JT: with both files at 0 it refuses, with JT at 60
    // it passes. Without a type after the sign there is nothing to compare with, and the rule
    // passes. REF COUNT=2 refuses because the dataset has one UGPART, while REF COUNT without a
    // value asks for one and passes.
    const Case cases[] = {
        {"references present", "REFS=UGPART,JT", {}, nullptr},
        {"a reference type missing", "REFS=UGPART,JT", {EPM_reference_missing},
         "MISSING REF: The Dataset UGMASTER 'model' in the target ItemRevision '"},
        {"a wrong count", "REFS=UGPART~REF COUNT=2", {EPM_reference_count_wrong},
         "REF COUNT: The Dataset UGMASTER 'model' in the target ItemRevision '"},
        {"a count without value demands one", "REFS=UGPART~REF COUNT", {}, nullptr},
        {"an empty file", "REFS=UGPART,JT~NOT EMPTY", {EPM_reference_file_empty},
         "EMPTY REF: The 'JT' file in the dataset UGMASTER 'model', in the target ItemRevision '"},
        {"equal dates", "DATES=JT>UGPART", {EPM_reference_not_newer},
         "OLD REF: The 'JT' ref must be newer than the 'UGPART' ref in the dataset UGMASTER 'model'"},
        {"a later date", "DATES=JT>UGPART", {}, nullptr},
        {"dates without a base type", "DATES=JT", {}, nullptr},
        {"an undefined reference type", "REFS=TXT", {EPM_reference_type_not_defined},
         "EPM-check-target-attachments: Ref type [TXT] is invalid for type [UGMASTER].\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        build();
        // The label is more than a description: the lines below compare it to choose the files.
        // Rewording one in the table means rewording it here too.
        const std::string label = c.label;
        const long jtAt = label == "a later date" ? 60 : 0;
        std::vector<std::pair<const char*, tag_t>> refs{{"UGPART", file("a.prt", 10, 0)}};
        // Leaves the JT reference out for the missing case and writes 0 characters for the empty
        // one; otherwise both references are there with 10 characters each.
        if (label != "a reference type missing") refs.emplace_back("JT", file("a.jt", label == "an empty file" ? 0 : 10, jtAt));
        dataset("DS-1", refs);
        // OPTIONAL excuses the two targets without a dataset, so the code stored can come only
        // from the dataset under test.
        const HandlerRun run = program({std::string("Specs.UGMASTER~OPTIONAL~") + c.options});
        EXPECT_EQ(run.result, c.stored.empty() ? EPM_go : EPM_nogo);
        EXPECT_EQ(codes(run), c.stored);
        if (c.logged != nullptr) {
            EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
        }
    }
}

// The option list is logged with the first unknown option of the process only; the
// rule's trace shows its settings and the program's result.
TEST_F(LovRulesTest, TheOptionListIsLoggedOncePerProcess) {
    // The list is logged once in a process, so a test that had met an unknown option earlier would
    // already have used that up. The first function does the work, and the second reads the log it
    // left.
    in_fresh_process(
        "EPM-check-target-attachments",
        [this](FreshRun& run) {
            build();
            // Two different unknown options, so the checks can tell what is logged for each of
            // them from what is logged for the first alone.
            for (const char* line : {"Specs.Drawing~OPTIONAL~SOMETIMES", "Specs.Drawing~OPTIONAL~NEVER"}) {
                const std::string name = "rules" + std::to_string(++programs);
                control::define_lov(name, {line});
                const std::string argument = "-lov=" + name;
                Arguments arguments({argument.c_str()});
                // Calls the rule function directly instead of through program(), so the lists are
                // named and defined by hand above.
                const EPM_decision_e decision = EPM_check_target_attachments(
                    rule_message(tasks.at("work"), EPM_complete_action, arguments.get()));
                run.expect(decision == EPM_go, "unknown options are only logged");
            }
        },
        [](FreshRun& run) {
            // Counts the occurrences of a text by searching again one character after each hit.
            const auto count = [&](const std::string& text) {
                std::size_t n = 0;
                for (std::size_t at = run.log.find(text); at != std::string::npos; at = run.log.find(text, at + 1)) ++n;
                return n;
            };
            // Two runs with an unknown option, but one list: the second run must not repeat it.
            run.expect(count("  Available options are...\n") == 1, "the list once");
            run.expect(count("    ATTR LOV \t: To specify LOV of form attributes to check\n") == 1,
                       "its last line once");
            // NEVER belongs to the second run, which shows that the message for the option itself
            // is still written after the list has been logged.
            run.expect(count("BAD LOV OPTION: Unknown option 'NEVER'") == 1, "each unknown option");
            // The trace comes with every run, hence 2. The list name appears once because the
            // second run uses "rules2".
            run.expect(count("# args = [1]\n") == 2, "the argument count traced");
            run.expect(count("lovName        = [rules1]\n") == 1, "the settings traced");
            run.expect(count("check_relations_from_lov returns [0]\n") == 2, "the program's result traced");
        });
}
#endif

}  // namespace
