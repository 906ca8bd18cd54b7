// The walk that gathers the component revisions below a BOM line, and the handler that
// attaches the components of assembly targets to the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "error_stack_reads.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/control/store.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libstoreclasses/taglist.h"
#include "progression_fixture.h"

namespace {

// No type needs a release progression here.
const char* const kProgression = "<?xml version=\"1.0\"?>\n<document/>\n";

using namespace epm_test;
namespace control = platform::control;

#if WF_RELEASE9
// Chosen when compiling: a WF_RELEASE9 other than zero selects the earlier release, while zero or
// an undefined macro selects the other branch. The tests use it only to pick the expected results,
// so every case runs in both builds.
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

// Both tags are needed: an assembly refers to its components by item, whereas the walk and the
// attachments mostly deal in revisions.
struct Part {
    tag_t item = 0;
    tag_t revision = 0;
};

using Names = std::vector<std::string>;

// Builds small assemblies, starts a process on them and reads back what the handler attached. A
// test goes through part(), assemble(), begin() or the inherited start(), attach() and then
// attached(); the last two need the "proc" entry in tasks that the start leaves behind. Tags are
// turned into short labels through labels_, so the expected lists can be written as plain names.
class AssemblyComponentsTest : public ProgressionTest {
protected:
    const char* progression() const override { return kProgression; }
    const char* rule() const override { return "EPM-check-assembly-status-progression"; }

    // An item with one revision, labelled by its id, released when asked.
    Part part(const char* id, bool released = false) {
        // The suffix goes into the stored id only, and the label stays plain. In the second case
        // "TOP-2" is stored but still reads "TOP", so one expected list fits whichever suffix is
        // in use.
        const StoredItem made = stored_item((id + suffix_).c_str(), {"A"});
        labels_[made.revisions[0]] = id;
        if (released) release(made.revisions[0], {{"Released", "2026/01/01"}});
        return {made.item, made.revisions[0]};
    }
    // Makes the part an assembly of the components' items.
    static void assemble(const Part& assembly, const std::vector<Part>& components) {
        // One view revision is made for the assembly, and each component becomes an occurrence
        // that points at this view and at the component's item. The component's revision is not
        // recorded here.
        const tag_t view = stored_bom_view_revision(assembly.item, assembly.revision, "view");
        for (const Part& component : components)
            (void)stored_instance("PSOccurrence", {{"parent_bvr", nullptr, view}, {"child_item", nullptr, component.item}});
    }

    // TOP holds REL (released, holding UNDER) and B, which holds B1, which holds B2; TOP.
    Part deepAssembly() {
        // UNDER is not released but lies below the released REL. This shows whether setting a
        // released component aside also cuts off what it holds.
        const Part under = part("UNDER");
        const Part rel = part("REL", true);
        const Part b2 = part("B2");
        const Part b1 = part("B1");
        const Part b = part("B");
        const Part top = part("TOP");
        assemble(rel, {under});
        assemble(b1, {b2});
        assemble(b, {b1});
        assemble(top, {rel, b});
        return top;
    }

    Names names(const TagList& list) {
        Names out;
        // A tag without a label becomes "?", so an unexpected object shows up in the comparison.
        // The count is asked first because indexing the map with an unknown tag would add an empty
        // label.
        for (const tag_t tag : list.tags()) out.push_back(labels_.count(tag) ? labels_[tag] : "?");
        return out;
    }

    // The process's attachments: "T:<label>" for targets, then "R:<label>".
    Names attached() {
        // Targets come before references, and within each kind the order is the one the process
        // gives. The expected lists therefore check the order of attaching too.
        Names out;
        for (const int kind : {EPM_target_attachment, EPM_reference_attachment}) {
            int n = 0;
            tag_t* tags = nullptr;
            EXPECT_EQ(kind == EPM_target_attachment ? EPM__ask_target_objects(tasks.at("proc"), &n, &tags)
                                                   : EPM__ask_reference_objects(tasks.at("proc"), &n, &tags),
                      0);
            for (int i = 0; i < n; ++i)
                out.push_back((kind == EPM_target_attachment ? "T:" : "R:") +
                              (labels_.count(tags[i]) ? labels_[tags[i]] : std::string("?")));
            SM_free(tags);
        }
        return out;
    }

    // A process of its own template (each case starts one) with the targets given.
    void begin(const std::vector<tag_t>& targets) {
        // The root task bears the name of its template, suffix included. It is stored under the
        // fixed key "proc", so attach() and attached() work without knowing the suffix.
        const std::string name = "proc" + suffix_;
        EPMTaskTemplate* proc = writeTemplate(name.c_str());
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t process = createProcess(proc, name.c_str(), attachments);
        ASSERT_NE(process, tag_t{0});
        const std::map<std::string, tag_t> made = tasksOf(process);
        tasks["proc"] = made.at(name);
        control::reset_errors();
    }

    HandlerRun attach(std::vector<const char*> texts) {
        // The message refers to the argument list held by this local object, which therefore has
        // to live until the handler has returned.
        Arguments arguments(std::move(texts));
        return run_action_handler("EPM-attach-assembly-components",
                                  action_message(tasks.at("proc"), EPM_complete_action, arguments.get()));
    }

    // A second process that holds the object as a target.
    void holdInAnotherProcess(tag_t object) {
        // The object is a target elsewhere before the handler under test runs. The suffix keeps
        // this template apart from those of other cases, as in begin().
        const std::string name = "other" + suffix_;
        EPMTaskTemplate* other = writeTemplate(name.c_str());
        addRule(writeTemplate("wait", other->tag()), EPM_complete_action, "test-wait");
        ASSERT_NE(createProcess(other, name.c_str(), {{object, EPM_target_attachment}}), tag_t{0});
        control::reset_errors();
    }

    std::map<tag_t, std::string> labels_;
    // Keeps the item ids and templates of one case apart from the others'.
    std::string suffix_;
    int cases_ = 0;
    // Must come before the parts and templates of a case are made, since both take their names
    // from the suffix. The first call gives "-1"; tests that run on a single process leave it
    // empty.
    void nextCase() { suffix_ = "-" + std::to_string(++cases_); }
};

struct AttachCase {
    const char* label;
    std::vector<const char*> arguments;
    Names expected;
    // Left empty when both releases give the same list.
    Names expectedEarlier;  // in the earlier release, when it differs
};

// An empty earlier list falls back to the common one, so a case cannot use it to say that the
// earlier release attaches nothing.
void expect_attached(const AttachCase& c, const Names& attached) {
    EXPECT_EQ(attached, kEarlierRelease && !c.expectedEarlier.empty() ? c.expectedEarlier : c.expected);
}

TEST_F(AssemblyComponentsTest, WalkCollectsByDepthAndSetsReleasedAside) {
    const Part top = deepAssembly();

    struct WalkCase {
        const char* label;
        bool allLevels;
        bool excludeReleased;
        bool traverseReleased;
        Names collected;
        Names setAside;
    };
    // The walk goes depth first: REL is followed at once by UNDER, and only then comes B. Setting
    // REL aside drops UNDER too unless released components are walked. The last case shows that
    // the walk flag does not lift the limit of one level, since UNDER stays out. TOP, where the
    // walk starts, is in neither list.
    const WalkCase cases[] = {
        {"one level", false, false, false, {"REL", "B"}, {}},
        {"all levels", true, false, false, {"REL", "UNDER", "B", "B1", "B2"}, {}},
        {"released set aside, not walked", true, true, false, {"B", "B1", "B2"}, {"REL"}},
        {"released set aside and walked", true, true, true, {"UNDER", "B", "B1", "B2"}, {"REL"}},
        {"one level, released set aside", false, true, true, {"B"}, {"REL"}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has its own window and its own two lists, because the walk adds to the lists
        // it is given.
        tag_t window = 0;
        ASSERT_EQ(BOM_create_window(&window), 0);
        tag_t line = 0;
        ASSERT_EQ(BOM_set_window_top_line(window, 0, top.revision, 0, &line), 0);
        TagList collection;
        TagList released;
        EXPECT_EQ(epm_collect_assembly_components(c.allLevels, line, collection, released, c.excludeReleased,
                                                  c.traverseReleased),
                  0);
        EXPECT_EQ(names(collection), c.collected);
        EXPECT_EQ(names(released), c.setAside);
        EXPECT_EQ(BOM_close_window(window), 0);
    }
}

TEST_F(AssemblyComponentsTest, WalkEndsOnAStructureThatHoldsItself) {
    const Part a = part("A");
    const Part b = part("B");
    assemble(a, {b});
    assemble(b, {a});
    tag_t window = 0;
    ASSERT_EQ(BOM_create_window(&window), 0);
    tag_t line = 0;
    ASSERT_EQ(BOM_set_window_top_line(window, 0, a.revision, 0, &line), 0);
    TagList collection;
    TagList released;
    EXPECT_EQ(epm_collect_assembly_components(true, line, collection, released, false, false), 0);
    // The walk starts at A without collecting it, finds B and then A again below B. It takes that
    // A into the list once but does not go down from it a second time, which would never end.
    EXPECT_EQ(names(collection), (Names{"B", "A"}));
    EXPECT_EQ(BOM_close_window(window), 0);
}

// A process whose targets are the deep assembly's TOP and a plain item. Each case runs on
// a fresh process.
TEST_F(AssemblyComponentsTest, DepthAndReleasedComponents) {
    // In the later release TOP is detached and attached again just before its components, so the
    // untouched ITEM moves to the front; the earlier release adds the components behind the
    // unchanged targets. The earlier release also attaches UNDER when REL is set aside without the
    // walk flag.
    const AttachCase cases[] = {
        {"direct components", {}, {"T:ITEM", "T:TOP", "T:REL", "T:B"}, {"T:TOP", "T:ITEM", "T:REL", "T:B"}},
        {"depth 1", {"-depth=1"}, {"T:ITEM", "T:TOP", "T:REL", "T:B"}, {"T:TOP", "T:ITEM", "T:REL", "T:B"}},
        {"all levels, any case",
         {"-depth=ALL"},
         {"T:ITEM", "T:TOP", "T:REL", "T:UNDER", "T:B", "T:B1", "T:B2"},
         {"T:TOP", "T:ITEM", "T:REL", "T:UNDER", "T:B", "T:B1", "T:B2"}},
        {"released set aside, not walked",
         {"-depth=all", "-exclude_released"},
         {"T:ITEM", "T:TOP", "T:B", "T:B1", "T:B2"},
         {"T:TOP", "T:ITEM", "T:UNDER", "T:B", "T:B1", "T:B2"}},
        {"released set aside and walked",
         {"-depth=all", "-exclude_released", "-traverse_released_component"},
         {"T:ITEM", "T:TOP", "T:UNDER", "T:B", "T:B1", "T:B2"},
         {"T:TOP", "T:ITEM", "T:UNDER", "T:B", "T:B1", "T:B2"}},
        {"the walk flag alone does nothing",
         {"-depth=all", "-traverse_released_component"},
         {"T:ITEM", "T:TOP", "T:REL", "T:UNDER", "T:B", "T:B1", "T:B2"},
         {"T:TOP", "T:ITEM", "T:REL", "T:UNDER", "T:B", "T:B1", "T:B2"}},
        {"released attached as reference",
         {"-exclude_released", "-add_excluded_as_ref"},
         {"T:ITEM", "T:TOP", "T:B", "R:REL"},
         {"T:TOP", "T:ITEM", "T:B", "R:REL"}},
    };
    for (const AttachCase& c : cases) {
        SCOPED_TRACE(c.label);
        nextCase();
        const Part top = deepAssembly();
        const Part plain = part("PLAIN");
        // The plain target is the item, not its revision, so part() has not labelled it and
        // attached() would show it as "?".
        labels_[plain.item] = "ITEM";
        begin({top.revision, plain.item});
        const HandlerRun run = attach(c.arguments);
        EXPECT_EQ(run.result, 0) << codes_of(run);
        expect_attached(c, attached());
    }
}

// TOP holds a part owned by another user of another group (BOB), a part of another type
// (DOC) and a plain part (P).
TEST_F(AssemblyComponentsTest, Filters) {
    (void)control::create_type("Doc Revision", "ItemRevision", nullptr);
    tag_t ops = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    // Type names match in any case: "doc revision" excludes "Doc Revision". With the reference
    // flags DOC is kept as a reference although it is not released. An include list that nothing
    // matches and an exclude list without value both leave the result as if no filter were given.
    const AttachCase cases[] = {
        {"owned by the initiator", {"-owned_by_initiator"}, {"T:TOP", "T:DOC", "T:P"}, {}},
        {"owned by the initiator's group", {"-owned_by_initiator_group"}, {"T:TOP", "T:DOC", "T:P"}, {}},
        {"types excluded", {"-exclude_types=doc revision"}, {"T:TOP", "T:BOB", "T:P"}, {}},
        {"types excluded as references",
         {"-exclude_types=Doc Revision", "-exclude_released", "-add_excluded_as_ref"},
         {"T:TOP", "T:BOB", "T:P", "R:DOC"},
         {}},
        // TOP is not of the type: it is detached and not attached again.
        {"types included", {"-include_types=Doc Revision"}, {"T:DOC"}, {"T:TOP", "T:DOC"}},
        {"a filter nobody passes", {"-include_types=Nothing"}, {"T:TOP", "T:BOB", "T:DOC", "T:P"}, {}},
        {"an empty type list", {"-exclude_types"}, {"T:TOP", "T:BOB", "T:DOC", "T:P"}, {}},
    };
    for (const AttachCase& c : cases) {
        SCOPED_TRACE(c.label);
        nextCase();
        const Part bob = part("BOB");
        const Part doc = part("DOC");
        const Part p = part("P");
        const Part top = part("TOP");
        assemble(top, {bob, doc, p});
        // BOB gets another user and another group at once, so this one part fails both owner
        // filters. Owner and type are changed before the process begins, so the handler meets them
        // already stored.
        change_stored(bob.revision,
                      [&](POMObject& loaded) { ASSERT_EQ(POM_set_owners(loaded.tag(), users["carl"], ops), 0); });
        change_stored(doc.revision, [&](POMObject& loaded) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).setType("Doc Revision").ok());
        });
        begin({top.revision});
        const HandlerRun run = attach(c.arguments);
        EXPECT_EQ(run.result, 0) << codes_of(run);
        expect_attached(c, attached());
    }
}

TEST_F(AssemblyComponentsTest, RefusedArguments) {
    const Part top = part("TOP");
    assemble(top, {part("P")});
    // One process serves all the cases, because a refused call must leave the targets as they
    // were; the last check in the loop makes sure of that.
    start({top.revision});
    struct Refusal {
        const char* label;
        std::vector<const char*> arguments;
        int code;
        std::vector<std::string> texts;
    };
    // The texts name the exclude list first, whichever order the arguments came in. The rule names
    // are 40 characters long and are refused for their length, whereas a shorter variant rule name
    // that does not exist is only logged.
    const Refusal cases[] = {
        {"both type lists", {"-exclude_types=A", "-include_types=B"}, EPM_arguments_exclusive,
         {"-exclude_types", "-include_types"}},
        {"both type lists, empty", {"-include_types", "-exclude_types"}, EPM_arguments_exclusive,
         {"-exclude_types", "-include_types"}},
        {"a revision rule name no rule can carry", {"-rev_rule=0123456789012345678901234567890123456789"},
         EPM_rule_argument_too_long, {"rev_rule"}},
        {"a variant rule name no rule can carry", {"-saved_var_rule=0123456789012345678901234567890123456789"},
         EPM_rule_argument_too_long, {"saved_var_rule"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        const HandlerRun run = attach(c.arguments);
        EXPECT_EQ(run.result, c.code);
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back(), std::make_pair(c.code, 3));
        EXPECT_EQ(last_error().texts, c.texts);
        EXPECT_EQ(attached(), (Names{"T:TOP"}));
    }
}

TEST_F(AssemblyComponentsTest, ComponentsOfOtherProcessesAndSites) {
    struct SiteCase {
        const char* label;
        std::vector<const char*> arguments;
        Names expected;
        Names expectedEarlier;
        bool multipleProcesses = false;
    };
    // HELD is a target of another process and FAR belongs to another site. HELD is dropped, or
    // becomes a reference when excluded objects are wanted as such; it stays a target only if both
    // the argument and the preference allow it, as the last two cases show. FAR becomes a
    // reference in the later release and a plain target in the earlier one.
    const SiteCase cases[] = {
        {"dropped", {}, {"T:TOP", "T:P", "R:FAR"}, {"T:TOP", "T:FAR", "T:P"}},
        {"as a reference",
         {"-exclude_released", "-add_excluded_as_ref"},
         {"T:TOP", "T:P", "R:HELD", "R:FAR"},
         {"T:TOP", "T:FAR", "T:P", "R:HELD"}},
        {"kept where the site lets objects be targets of several processes",
         {"-include_in_process_targets"},
         {"T:TOP", "T:HELD", "T:P", "R:FAR"},
         {"T:TOP", "T:HELD", "T:FAR", "T:P"},
         true},
        {"dropped without that preference", {"-include_in_process_targets"}, {"T:TOP", "T:P", "R:FAR"},
         {"T:TOP", "T:FAR", "T:P"}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.label);
        nextCase();
        const Part held = part("HELD");
        const Part far = part("FAR");
        const Part p = part("P");
        const Part top = part("TOP");
        assemble(top, {held, far, p});
        holdInAnotherProcess(held.revision);
        control::set_object_local(far.revision, false);
        if (c.multipleProcesses) {
            control::define_preference(control::kSiteLayer, "EPM_multiple_processes_targets", {"true"});
        }
        begin({top.revision});
        const HandlerRun run = attach(c.arguments);
        // Removed right after the run and before any check, so that a failing ASSERT cannot leave
        // the preference set for later tests. It is done in every case, also where the preference
        // was not defined.
        control::undefine_preference(control::kSiteLayer, "EPM_multiple_processes_targets");
        EXPECT_EQ(run.result, 0) << codes_of(run);
        EXPECT_EQ(attached(), kEarlierRelease ? c.expectedEarlier : c.expected);
        if (kEarlierRelease) {
            EXPECT_TRUE(run.stack.empty()) << codes_of(run);
        } else {
            // The handler succeeds and still leaves an entry, because FAR was turned into a
            // reference in every case. The earlier release keeps FAR as a target and has nothing
            // to report.
            ASSERT_FALSE(run.stack.empty());
            EXPECT_EQ(run.stack.back(), std::make_pair(int{EPM_foreign_objects_as_references}, 2));
        }
    }
}

TEST_F(AssemblyComponentsTest, AMissingVariantRuleLeavesTheStructureUnvaried) {
    const Part top = part("TOP");
    assemble(top, {part("P")});
    start({top.revision});
    const HandlerRun run = attach({"-saved_var_rule=Nowhere"});
    EXPECT_EQ(run.result, 0) << codes_of(run);
    // The missing rule is only noted in the log; the run succeeds and P is attached all the same.
    EXPECT_NE(run.log.find("Failed to find the Variant Rule - Nowhere \n"), std::string::npos);
    EXPECT_EQ(attached(), (Names{"T:TOP", "T:P"}));
}

// Whichever save of the run fails, the process keeps its targets and gains nothing.
TEST_F(AssemblyComponentsTest, AFailureGivesTheTargetsBack) {
    const Part a = part("A");
    const Part top = part("TOP");
    const Part b = part("B");
    const Part second = part("SECOND");
    assemble(top, {a});
    assemble(second, {b});
    start({top.revision, second.revision});
    const Names before = attached();
    int failures = 0;
    // Each round lets skip saves pass and fails the next one, so the failure moves through the run
    // save by save. The first round with more skips than saves succeeds and ends the loop; 100 is
    // only a bound. All rounds share one process, which works because each failed run has to
    // restore it.
    for (int skip = 0; skip < 100; ++skip) {
        SCOPED_TRACE(skip);
        control::fail_calls_after("save", skip, 1, 919001);
        const HandlerRun run = attach({});
        // In the successful round the fault was never reached and is still waiting, so it has to
        // be cleared before anything else is saved.
        control::clear_faults();
        if (run.result == 0) break;
        ++failures;
        // The injected failure is looked for anywhere in the stack, so other entries may follow
        // it.
        EXPECT_NE(std::find(run.stack.begin(), run.stack.end(), std::make_pair(919001, 3)), run.stack.end())
            << codes_of(run);
        EXPECT_EQ(attached(), before);
    }
    // Guards against a loop that proves nothing: at least one save must have failed in the earlier
    // release and at least two in the later one.
    EXPECT_GT(failures, kEarlierRelease ? 0 : 1);
    // This is the result of the one run that succeeded. The later release puts each target
    // directly before its own component, while the earlier one leaves both targets in front and
    // adds A and B behind them.
    EXPECT_EQ(attached(), kEarlierRelease ? (Names{"T:TOP", "T:SECOND", "T:A", "T:B"})
                                          : (Names{"T:TOP", "T:A", "T:SECOND", "T:B"}));
}

}  // namespace
