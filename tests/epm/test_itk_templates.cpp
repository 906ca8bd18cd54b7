// The exported template functions as a caller meets them: what bad tags give, the
// failure backstop, the lookups by name, the journal, and the exported symbols.

#include <dlfcn.h>

#include <functional>

#include "error_stack_reads.h"
#include "itk_templates_fixture.h"
#include "platform/libobjstore/journal_records.h"

namespace {

using namespace epm_test;

// Adds nothing to the base fixture and just gives these tests a suite name. The symbol check at
// the end uses plain TEST, as it needs no stored templates.
class ItkTemplateTest : public ItkTemplatesTest {};

// Every function with a tag input, given a tag of 0, a tag that names nothing and a tag
// of another class: never 0, the code on the error stack, the outputs cleared.
TEST_F(ItkTemplateTest, BadTagInputsFailWithTheirCodeAndClearedOutputs) {
    ASSERT_NE(writeRoot("Process", READY), nullptr);
    // Serves as the valid partner where a function takes two tags, so that the failure can be put
    // down to the bad one.
    EPMTaskTemplate* good = writeRoot("good", UNDER_CONSTRUCTION);
    EPMAction* action = addAction(good, EPM_start_action);
    ASSERT_NE(action, nullptr);
    // An action is a real stored object but no template, type, group or process, so its tag
    // resolves and fails on its class instead of on the lookup.
    const tag_t wrongClass = action->tag();

    // kStoredCode asks for a nonzero result that matches the last code on the stack. kInvalid asks
    // in addition that this code is kInvalidTagCode.
    enum Expect { kStoredCode, kInvalid };
    // One row of the table. The adapters share a signature so that a single loop can drive
    // functions with different parameters; each passes on what its function takes and ignores the
    // rest.
    struct Function {
        const char* name;
        std::function<int(tag_t bad, tag_t* out, int* n, tag_t** list)> call;
        Expect unknown;  // for 0 and a tag that names nothing
        Expect wrong;    // for a tag of another class
        // Has to name the outputs that the adapter really passes on. An output it ignores keeps
        // its starting value, and checking it for 0 or null would fail.
        int outputs = 0;          // kTagOut, kListOut
        bool zeroIsNone = false;  // 0 means "none" here, a valid input
    };
    // Separate bits, since the loop tests them with &. A row for a function with both kinds of
    // output could combine them as 3.
    constexpr int kTagOut = 1;
    constexpr int kListOut = 2;
    const tag_t goodTag = good->tag();
    const tag_t itemType = type_named("ItemRevision");
    ASSERT_NE(itemType, tag_t{0});
    const Function functions[] = {
        {"EPM_ask_assigned_templates (type)",
         [](tag_t bad, tag_t*, int* n, tag_t** list) { return EPM_ask_assigned_templates(false, bad, 0, n, list); },
         kStoredCode, kStoredCode, kListOut},
        {"EPM_ask_assigned_templates (group)",
         [itemType](tag_t bad, tag_t*, int* n, tag_t** list) {
             // The type is valid here, so the group is what the call has to refuse. The row before
             // tests the type in the same way.
             return EPM_ask_assigned_templates(false, itemType, bad, n, list);
         },
         kStoredCode, kStoredCode, kListOut},
        {"EPM_ask_process_template",
         [](tag_t bad, tag_t* out, int*, tag_t**) { return EPM_ask_process_template(bad, out); }, kStoredCode,
         kStoredCode, kTagOut},
        {"EPM_ask_subtask_templates",
         [](tag_t bad, tag_t*, int* n, tag_t** list) { return EPM_ask_subtask_templates(bad, n, list); },
         kStoredCode, kStoredCode, kListOut},
#if !WF_RELEASE9
        {"EPM_ask_root_task_template",
         [](tag_t bad, tag_t* out, int*, tag_t**) { return EPM_ask_root_task_template(bad, out); }, kStoredCode,
         kStoredCode, kTagOut},
#endif
        {"EPM_create_task_template_from_template (parent)",
         [](tag_t bad, tag_t* out, int*, tag_t**) {
             // The source stays 0, which means none, so the parent is the one bad input. The next
             // row swaps the two.
             return EPM_create_task_template_from_template("made", "", bad, 0, out);
         },
         kInvalid, kStoredCode, kTagOut, true},
        {"EPM_create_task_template_from_template (source)",
         [](tag_t bad, tag_t* out, int*, tag_t**) {
             return EPM_create_task_template_from_template("made", "", 0, bad, out);
         },
         kInvalid, kStoredCode, kTagOut, true},
        {"EPM_create_task_template (parent)",
         [](tag_t bad, tag_t* out, int*, tag_t**) { return EPM_create_task_template("made", "", bad, 0, 0, out); },
         kInvalid, kStoredCode, kTagOut, true},
        {"EPM_create_process_template_from_template (source)",
         [](tag_t bad, tag_t* out, int*, tag_t**) {
             return EPM_create_process_template_from_template("made", "", bad, out);
         },
         kStoredCode, kStoredCode, kTagOut, true},
        {"EPM_add_subtask_template (parent)",
         [goodTag](tag_t bad, tag_t*, int*, tag_t**) { return EPM_add_subtask_template(bad, goodTag); },
         kStoredCode, kStoredCode},
        {"EPM_add_subtask_template (child)",
         [goodTag](tag_t bad, tag_t*, int*, tag_t**) { return EPM_add_subtask_template(goodTag, bad); },
         kStoredCode, kStoredCode},
        {"EPM_copy_task_template",
         [](tag_t bad, tag_t* out, int*, tag_t**) { return EPM_copy_task_template(bad, out); }, kStoredCode,
         kStoredCode, kTagOut},
        {"EPM_modify_task_template",
         [](tag_t bad, tag_t* out, int*, tag_t**) { return EPM_modify_task_template(bad, false, out); },
         kStoredCode, kStoredCode, kTagOut},
        {"EPM_unlock_modified_templates",
         [](tag_t bad, tag_t*, int*, tag_t**) { return EPM_unlock_modified_templates(1, &bad); }, kInvalid,
         kInvalid},
        {"EPM_delete_task_template",
         [](tag_t bad, tag_t*, int*, tag_t**) { return EPM_delete_task_template(bad); }, kStoredCode,
         kStoredCode},
        {"EPM_remove_task_template",
         [](tag_t bad, tag_t*, int*, tag_t**) { return EPM_remove_task_template(bad); }, kStoredCode,
         kStoredCode},
    };
    // The three inputs fail at different points: no tag at all, a tag without an object, and an
    // object of the wrong class. The first two share the expectation `unknown`.
    const struct {
        const char* label;
        tag_t tag;
    } inputs[] = {{"tag 0", 0}, {"unknown tag", kNowhere}, {"tag of another class", wrongClass}};

    // Counted after the set-up and before the first call, so that the comparison at the end shows
    // just what the failing creations left.
    const int templatesBefore = population()["EPMTaskTemplate"];
    for (const Function& f : functions) {
        for (const auto& input : inputs) {
            // With 0 as a valid "none" the call could succeed and create a template, failing the
            // checks below and changing the count. The four creation rows therefore run with two
            // inputs instead of three.
            if (input.tag == 0 && f.zeroIsNone) continue;
            SCOPED_TRACE(testing::Message() << f.name << ", " << input.label);
            // Cleared for each call, or the code of the previous one could pass for this one's.
            control::reset_errors();
            // Starting values that a cleared output cannot have: 4242 is not 0, and the list
            // pointer is not null because it holds the address of n.
            tag_t out = 4242;
            int n = 4242;
            tag_t* list = reinterpret_cast<tag_t*>(&n);
            const int result = f.call(input.tag, &out, &n, &list);
            ASSERT_NE(result, 0);
            // Checked before last_code is read, so that a failure which left nothing on the stack
            // is reported as exactly that.
            ASSERT_FALSE(control::error_codes().empty());
            EXPECT_EQ(result, epm_test::last_code());
            // For EPM_create_task_template, kNowhere selects `unknown` and so has to give
            // kInvalidTagCode, while the action's tag selects `wrong`, where any code that is also
            // on the stack will do.
            const Expect expect = input.tag == wrongClass ? f.wrong : f.unknown;
            if (expect == kInvalid) {
                EXPECT_EQ(result, kInvalidTagCode);
            }
            if (f.outputs & kTagOut) {
                EXPECT_EQ(out, tag_t{0});
            }
            if (f.outputs & kListOut) {
                EXPECT_EQ(n, 0);
                EXPECT_EQ(list, nullptr);
            }
        }
    }
    // No failed creation left a copy behind.
    EXPECT_EQ(population()["EPMTaskTemplate"], templatesBefore);
}

// A failure in a layer that explains nothing still fails the call: 33001, returned and on
// the stack.
TEST_F(ItkTemplateTest, AFailureNobodyExplainedGives33001) {
    // Selector 7 matches no template, but the call hands out non-null arrays even then, so it has
    // to allocate and meets the failure.
    control::fail_nth_allocation(1);
    int count = -1;
    int* stages = nullptr;
    tag_t* templates = nullptr;
    const int result = EPM_extent_template_and_stage(7, &count, &stages, &templates);
    // Switched off before the expectations, which allocate vectors of their own.
    control::fail_nth_allocation(0);
    EXPECT_EQ(result, kInternalErrorCode);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{kInternalErrorCode}));
    EXPECT_EQ(count, 0);
    // A failed call gives null arrays, unlike a successful empty one, so a null pointer here goes
    // with the nonzero result.
    EXPECT_EQ(stages, nullptr);
    EXPECT_EQ(templates, nullptr);
}

// ---- lookups ----

TEST_F(ItkTemplateTest, FindTemplatePrefersTheReleasedOne) {
    // Two roots share the name "Change" and differ in stage, so the tag returned tells which of
    // them the lookup chose.
    EPMTaskTemplate* released = writeRoot("Change", READY);
    ASSERT_NE(writeRoot("Change", UNDER_CONSTRUCTION), nullptr);
    EPMTaskTemplate* draft = writeRoot("Draft", UNDER_CONSTRUCTION);
    EPMTaskTemplate* other = writeRoot("Other kind", READY, OTHER_TEMPLATES);

    // A name that exists under another classification counts as not found: "Other kind" gives its
    // tag for OTHER_TEMPLATES and 0 for PROCESS_TEMPLATES. Not finding a template is a success
    // with tag 0, not an error.
    const struct {
        const char* name;
        int classification;
        tag_t expected;
    } cases[] = {
        {"Change", PROCESS_TEMPLATES, released->tag()},
        {"Draft", PROCESS_TEMPLATES, draft->tag()},
        {"Other kind", OTHER_TEMPLATES, other->tag()},
        {"Other kind", PROCESS_TEMPLATES, 0},
        {"Nothing", PROCESS_TEMPLATES, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value other than 0, so that a miss has to write the 0 and cannot just leave
        // the variable alone.
        tag_t found = 99;
        EXPECT_EQ(EPM_find_template(c.name, c.classification, &found), 0);
        EXPECT_EQ(found, c.expected);
    }
}

// The process functions rely on getting the template under construction together with
// the code of the released lookup that failed.
TEST_F(ItkTemplateTest, FindTemplateGivesTheDraftWithTheFailedLookupsCode) {
    EPMTaskTemplate* draft = writeRoot("Change", UNDER_CONSTRUCTION);
    // A single failure is armed. The lookup of released templates comes first and uses it up, and
    // the lookup of drafts after it works normally.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    tag_t found = 0;
    EXPECT_EQ(EPM_find_template("Change", PROCESS_TEMPLATES, &found), kInjected);
    // A nonzero result does not mean an empty output here: the tag is set beside the error code,
    // and a change that clears it on failure would break this rule.
    EXPECT_EQ(found, draft->tag());
}

TEST_F(ItkTemplateTest, FindProcessTemplateFindsOnlyReleasedProcessTemplates) {
    EPMTaskTemplate* released = writeRoot("Change", READY);
    ASSERT_NE(writeRoot("Draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("Other kind", READY, OTHER_TEMPLATES), nullptr);
    // Unlike EPM_find_template, this lookup has no fallback to drafts, so "Draft" gives 0 here
    // although the template exists.
    const struct {
        const char* name;
        tag_t expected;
    } cases[] = {{"Change", released->tag()}, {"Draft", 0}, {"Other kind", 0}, {"Nothing", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tag_t found = 99;
        EXPECT_EQ(EPM_find_process_template(c.name, &found), 0);
        EXPECT_EQ(found, c.expected);
    }
    // Three of the four names were misses, and none of them may leave a code on the stack.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ItkTemplateTest, TheTemplateOfAProcess) {
    EPMTaskTemplate* root = writeRoot("Change", READY);
    int classId = 0;
    int attr = 0;
    tag_t process = 0;
    // The process is built directly in the store, with its template attribute set by hand, so the
    // query is tested without starting a workflow.
    ASSERT_EQ(POM_class_id_of_class("EPMJob", &classId), 0);
    ASSERT_EQ(POM_create_instance(classId, &process), 0);
    ASSERT_EQ(POM_attr_id_of_attr("process_template", "EPMJob", &attr), 0);
    const tag_t rootTag = root->tag();
    ASSERT_EQ(POM_set_attr_tag(1, &process, attr, rootTag), 0);
    // The attribute is set before the save, so the stored process already refers to its template.
    ASSERT_EQ(POM_save_instances(1, &process, 0), 0);

    tag_t found = 0;
    EXPECT_EQ(EPM_ask_process_template(process, &found), 0);
    EXPECT_EQ(found, rootTag);
}

TEST_F(ItkTemplateTest, SubTemplatesAndRoot) {
    EPMTaskTemplate* root = writeRoot("Change", UNDER_CONSTRUCTION);
    // Builds a tree of three levels: "first" and "second" under the root, and "leaf" under
    // "first".
    EPMTaskTemplate* first = writeTemplate("first", root->tag());
    ASSERT_NE(writeTemplate("second", root->tag()), nullptr);
    EPMTaskTemplate* leaf = writeTemplate("leaf", first->tag());

    int n = -1;
    tag_t* children = nullptr;
    ASSERT_EQ(EPM_ask_subtask_templates(root->tag(), &n, &children), 0);
    // Lists direct children only; "leaf", one level further down, must not appear.
    EXPECT_EQ(namesOf(n, children), (Names{"first", "second"}));
    ASSERT_EQ(EPM_ask_subtask_templates(leaf->tag(), &n, &children), 0);
    // The previous call left 2 here, so the 0 shows that a template without children resets the
    // count. The array is null in that case.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(children, nullptr);
#if !WF_RELEASE9
    tag_t top = 0;
    // Asked from two levels down: the parent of "leaf" is "first", so an answer that stopped at
    // the parent would fail.
    ASSERT_EQ(EPM_ask_root_task_template(leaf->tag(), &top), 0);
    EXPECT_EQ(top, root->tag());
#endif
}

// ---- journal ----

// The items of the first record of a routine, as "event name = value" lines.
std::vector<std::string> journalled(const char* routine) {
    using platform::journal::Event;
    // The first record with this name wins, so a test has to clear the journal before the calls it
    // wants to look at.
    for (const auto& record : control::journal_records()) {
        if (record.routine != routine) continue;
        std::vector<std::string> items;
        for (const auto& item : record.items) {
            // Inputs are written without their names, and announced output arguments without their
            // values. An expectation can therefore check just the parts that are kept here.
            switch (item.event) {
                case Event::kInput: items.push_back("in " + item.value); break;
                case Event::kCall: items.push_back("call"); break;
                case Event::kOutput: items.push_back("out " + item.name + " = " + item.value); break;
                case Event::kReturnValue: items.push_back("return " + item.value); break;
                case Event::kOutputArgument: items.push_back("announce " + item.name); break;
                case Event::kException: items.push_back("exception " + item.value); break;
            }
        }
        // Added only for a record that was closed, so a routine that began its record and did not
        // finish it differs from the expected lines.
        if (record.ended) items.push_back("end");
        return items;
    }
    // A marker instead of an empty list, which tells a routine without a record from one whose
    // record has no items.
    return {"<not journalled>"};
}

TEST_F(ItkTemplateTest, BothJournalFormsRecordTheirNamedOutputs) {
    EPMTaskTemplate* released = writeRoot("Change", READY);
    EPMTaskTemplate* root = writeRoot("Draft", UNDER_CONSTRUCTION);
    EPMTaskTemplate* child = writeTemplate("child", root->tag());
    const std::string releasedTag = std::to_string(released->tag());
    // Switched on and emptied after the templates are written, so the records found belong to the
    // two calls below.
    control::set_journalling(true);
    control::clear_journal();

    tag_t found = 0;
    ASSERT_EQ(EPM_find_process_template("Change", &found), 0);
    int n = 0;
    tag_t* children = nullptr;
    ASSERT_EQ(EPM_ask_subtask_templates(root->tag(), &n, &children), 0);
    // The array belongs to the caller. The journal keeps its values as text, so it can be checked
    // after the free.
    SM_free(children);

    EXPECT_EQ(journalled("EPM_find_process_template"),
              (std::vector<std::string>{"in Change", "call", "out process_template = " + releasedTag, "return 0",
                                        "end"}));
    // A list output takes two lines, the count and then the tags in brackets. With one child the
    // count is 1 and the brackets hold that child's tag alone.
    EXPECT_EQ(journalled("EPM_ask_subtask_templates"),
              (std::vector<std::string>{"in " + std::to_string(root->tag()), "call",
                                        "out no_of_subtask_templates = 1",
                                        "out subtask_templates = [" + std::to_string(child->tag()) + "]",
                                        "return 0", "end"}));
    // A loop without a match would pass unnoticed, but the comparison above has already shown that
    // the record exists.
    for (const auto& record : control::journal_records()) {
        if (record.routine == "EPM_find_process_template") {
            EXPECT_EQ(record.module, 12);
        }
    }
}

TEST_F(ItkTemplateTest, NothingIsJournalledWhileJournallingIsOff) {
    EPMTaskTemplate* root = writeRoot("Draft", UNDER_CONSTRUCTION);
    // Set explicitly, so the result does not depend on what an earlier test left switched on.
    control::set_journalling(false);
    control::clear_journal();
    int n = 0;
    tag_t* children = nullptr;
    // The same query leaves a full record in the test above, so the empty journal below comes from
    // the switch.
    ASSERT_EQ(EPM_ask_subtask_templates(root->tag(), &n, &children), 0);
    tag_t found = 0;
    ASSERT_EQ(EPM_find_template("Draft", PROCESS_TEMPLATES, &found), 0);
    EXPECT_TRUE(control::journal_records().empty());
}

// ---- exported names ----

TEST(ItkTemplateSymbols, TheRootTemplateQueryExistsInTheLaterReleaseOnly) {
    // Looked up by name at run time, because a direct call could not be linked in a build whose
    // library lacks the function. dlsym gives null for a name it cannot find.
    void* root = dlsym(RTLD_DEFAULT, "EPM_ask_root_task_template");
#if WF_RELEASE9
    EXPECT_EQ(root, nullptr);
#else
    EXPECT_NE(root, nullptr);
#endif
    // The other functions carry their plain names in both.
    for (const char* name : {"EPM_find_template", "EPM_create_task_template_from_template",
                             "EPM_extent_ready_template_and_stage", "EPM_unlock_modified_templates"}) {
        // dlsym compares the literal symbol name, so a function exported under a C++ mangled name
        // would not be found here.
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

}  // namespace
