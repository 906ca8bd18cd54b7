// The structure sections of an object element in the job description: the views and
// view revisions that "-expand" lists, the revisions and users that "-where_used" lists
// up to the top, a view standing for its latest revision with its mode and dates, the
// occurrences of a nested view revision down to the leaves, and structures that contain
// or use themselves (the synchronisation dates have their own file). Each build with its
// own expectations: the earlier release has no Item sections, expands a revision through
// its item and lists the item's other revisions before the users.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/control/assembly.h"
#include "platform/control/faults.h"
#include "platform/control/types.h"
#include "platform/control/valuelists.h"
#include "platform/libassembly/assembly.h"
#include "platform/libzelkcore/item.h"
#include "structure_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

using Lines = std::vector<std::string>;

constexpr int kInjected = 990166;

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string at(int level, const std::string& text) { return std::string(static_cast<std::size_t>(level) * 2, ' ') + text; }

// An element that holds nothing but its name and `inside`, at the level.
Lines wso(int level, const std::string& name, const Lines& inside = {}) {
    return Lines{at(level, "<Object>"), at(level + 1, "<Name>" + name + "</Name>")} + inside +
           Lines{at(level, "</Object>")};
}
// A container around `inside`.
Lines container(int level, const std::string& tag, const Lines& inside) {
    return Lines{at(level, "<" + tag + ">")} + inside + Lines{at(level, "</" + tag + ">")};
}
// The header of a view revision's element: its mode and structure date.
Lines header(int level, const char* mode = "Imprecise", const char* changed = "2026/02/03 04:05:06") {
    return {at(level, std::string("<BOMmode>") + mode + "</BOMmode>"),
            at(level, std::string("<BVR_Struct_LastModifiedDate>") + changed + "</BVR_Struct_LastModifiedDate>")};
}
// A view or view revision element without occurrences, in its wrapper.
Lines wrapped_structure(int level, const char* wrapper, const std::string& name) {
    return container(level, wrapper, wso(level + 1, name, header(level + 2)));
}

class WsoStructure : public StructureTest {};

// ---- expand ----

TEST_F(WsoStructure, ExpandListsTheViewsOfAnItemAndTheViewRevisionsOfARevision) {
    const Part top = part("TOP", "Assembly");
    const tag_t viewV = view(top, "TOP view", "view");
    const tag_t viewD = view(top, "TOP design", "design");
    (void)viewRevision(top.revision, viewV, "TOP/A view");
    (void)viewRevision(top.revision, viewD, "TOP/A design");
    const Lines views = container(1, "BVList", wrapped_structure(2, "BVObject", "TOP view") +
                                                  wrapped_structure(2, "BVObject", "TOP design"));
    const Lines viewRevisions = container(1, "BVRList", wrapped_structure(2, "BVRObject", "TOP/A view") +
                                                            wrapped_structure(2, "BVRObject", "TOP/A design"));
    const struct {
        const char* what;
        tag_t object;
        const char* expand;
        Lines sections;
    } cases[] = {
        {"an item, all", top.item, "", kRelease9 ? Lines{} : views},
        {"an item of its latest revision's type", top.item, "Assembly", kRelease9 ? Lines{} : views},
        {"an item of another type", top.item, "Other", {}},
        {"a revision, all", top.revision, "", kRelease9 ? views : viewRevisions},
        {"a revision of its own type", top.revision, "Assembly", kRelease9 ? views : viewRevisions},
        {"a revision of another type", top.revision, "Assembly ", {}},
        {"no expand", top.revision, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Written got = write(c.object, 0, c.expand, nullptr);
        EXPECT_EQ(got.result, 0) << got.log;
        EXPECT_EQ(got.deferred, Lines{});
        EXPECT_EQ(got.depthAfter, 0);
        const std::string name = c.object == top.item ? "TOP" : "TOP/A";
        EXPECT_EQ(outline(got.text), wso(0, name, c.sections)) << got.text;
        EXPECT_TRUE(well_formed(got.text));
    }
}

TEST_F(WsoStructure, UnderARuleAnItemExpandsTheRevisionTheRuleConfigures) {
    const Part top = part("TOP");
    const tag_t newer = secondRevisionWithViews(top);
    const tag_t rule = control::define_revision_rule("Released", "released first");
    ASSERT_EQ(control::configure_revision(rule, top.item, top.revision), 0);
    const tag_t silent = control::define_revision_rule("Nothing", "configures nothing");
    const Lines configured = container(1, "BVRList", wrapped_structure(2, "BVRObject", "TOP/A view"));
    const Lines own = container(1, "BVRList", wrapped_structure(2, "BVRObject", "TOP/B view"));
    const struct {
        const char* what;
        tag_t object;
        tag_t rule;
        bool failing;  // the rule's question fails
        Lines sections;
        std::size_t deferred;
    } cases[] = {
        {"an item", top.item, rule, false, kRelease9 ? Lines{} : configured, 0},
        // The later release lists a revision's own view revisions; the earlier one goes
        // through the item to the revision the rule configures.
        {"another revision", newer, rule, false, kRelease9 ? configured : own, 0},
        {"an item the rule configures nothing of", top.item, silent, false, {}, 0},
        {"a revision whose item the rule configures nothing of", newer, silent, false, kRelease9 ? Lines{} : own, 0},
        // A rule that cannot answer is on record and the element goes on.
        {"an item, the rule failing", top.item, rule, true, {}, kRelease9 ? 0u : 1u},
        {"a revision, the rule failing", newer, rule, true, kRelease9 ? Lines{} : own, kRelease9 ? 1u : 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failing) control::fail_next_calls("CFM_item_ask_configured", 1, kInjected);
        const Written got = write(c.object, 0, "", nullptr, c.rule);
        control::clear_faults();
        EXPECT_EQ(got.result, 0) << got.log;
        EXPECT_EQ(got.deferred.size(), c.deferred) << testing::PrintToString(got.deferred);
        const std::string name = c.object == top.item ? "TOP" : "TOP/B";
        EXPECT_EQ(outline(got.text), wso(0, name, c.sections)) << got.text;
    }
}

// ---- where-used ----

// BOTTOM (A and B) is used by LEFT as an item and by RIGHT as its revision A (a precise
// structure); TOP uses LEFT and RIGHT.
class WsoWhereUsed : public StructureTest {
protected:
    void SetUp() override {
        StructureTest::SetUp();
        if (HasFatalFailure()) return;
        bottom = part("BOTTOM", "Part");
        bottomB = revision(bottom, "B", "Part");
        left = part("LEFT", "Assembly");
        right = part("RIGHT", "Assembly");
        top = part("TOP", "Assembly");
        (void)occurrence(structure(left, "LEFT/A view"), bottom.item);
        (void)occurrence(structure(right, "RIGHT/A view", true), bottom.revision);
        const tag_t topStructure = structure(top, "TOP/A view");
        (void)occurrence(topStructure, left.item);
        (void)occurrence(topStructure, right.item);
    }
    Part bottom;
    tag_t bottomB = 0;
    Part left;
    Part right;
    Part top;
};

TEST_F(WsoWhereUsed, EachUserListsItsOwnUsersUpToTheTop) {
    const Lines topOnly = container(1, "ParentList", wso(2, "TOP/A"));
    // Both users of BOTTOM/A are used by TOP: it is written under each.
    const Lines users =
        container(1, "ParentList", wso(2, "LEFT/A", container(3, "ParentList", wso(4, "TOP/A"))) +
                                       wso(2, "RIGHT/A", container(3, "ParentList", wso(4, "TOP/A"))));
    // The earlier release lists the item's other revisions first.
    const Lines otherRevisions =
        container(1, "ItemRevList",
                  wso(2, "BOTTOM/B",
                          container(3, "ParentList",
                                    wso(4, "LEFT/A", container(5, "ParentList", wso(6, "TOP/A"))))));
    const Lines itemRevisions =
        container(1, "ItemRevList",
                  wso(2, "BOTTOM/A",
                          container(3, "ParentList",
                                    wso(4, "LEFT/A", container(5, "ParentList", wso(6, "TOP/A"))) +
                                        wso(4, "RIGHT/A", container(5, "ParentList", wso(6, "TOP/A"))))) +
                      wso(2, "BOTTOM/B",
                              container(3, "ParentList",
                                        wso(4, "LEFT/A", container(5, "ParentList", wso(6, "TOP/A"))))));
    const struct {
        const char* what;
        tag_t object;
        const char* name;
        const char* whereUsed;
        Lines sections;
    } cases[] = {
        {"a revision used twice", bottom.revision, "BOTTOM/A", "", kRelease9 ? otherRevisions + users : users},
        {"a revision of the type asked", bottom.revision, "BOTTOM/A", "Part", kRelease9 ? otherRevisions + users : users},
        {"a revision of another type", bottom.revision, "BOTTOM/A", "Assembly", {}},
        {"a revision nothing uses", top.revision, "TOP/A", "", {}},
        {"a revision used once", right.revision, "RIGHT/A", "", topOnly},
        {"an item", bottom.item, "BOTTOM", "", kRelease9 ? Lines{} : itemRevisions},
        {"an item whose latest revision has the type", bottom.item, "BOTTOM", "Part",
         kRelease9 ? Lines{} : itemRevisions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Written got = write(c.object, 0, nullptr, c.whereUsed);
        EXPECT_EQ(got.result, 0) << got.log;
        EXPECT_EQ(got.deferred, Lines{});
        EXPECT_EQ(got.depthAfter, 0);
        EXPECT_EQ(outline(got.text), wso(0, c.name, c.sections)) << got.text;
        EXPECT_TRUE(well_formed(got.text));
    }

    // Each level of users sits two levels below its revision: at level 3 the list opens
    // behind eight blanks and the users behind ten.
    const Written deep = write(right.revision, 3, nullptr, "");
    const Lines lines = lines_of(deep.text);
    const auto find = [&](const std::string& wanted) {
        for (const std::string& line : lines)
            if (line == wanted) return true;
        return false;
    };
    EXPECT_TRUE(find("        <zELK_Proc_XML_Proc_WSO_ParentList>")) << deep.text;
    EXPECT_TRUE(find("          <zELK_Proc_XML_Proc_WSO_Object>"));
}

TEST_F(WsoWhereUsed, UnderARuleOnlyTheConfiguredUsersAreListed) {
    // The rule shows BOTTOM/B in every structure: LEFT uses B, not A; RIGHT names A itself.
    const tag_t rule = control::define_revision_rule("Latest", "latest working");
    for (const auto& [item, shown] : {std::pair{bottom.item, bottomB}, std::pair{left.item, left.revision},
                                      std::pair{right.item, right.revision}, std::pair{top.item, top.revision}})
        ASSERT_EQ(control::configure_revision(rule, item, shown), 0);
    const Written got = write(bottom.revision, 0, nullptr, "", rule);
    EXPECT_EQ(got.result, 0) << got.log;
    const Lines users = container(1, "ParentList", wso(2, "RIGHT/A", container(3, "ParentList", wso(4, "TOP/A"))));
    const Lines otherRevisions =
        container(1, "ItemRevList",
                  wso(2, "BOTTOM/B",
                          container(3, "ParentList",
                                    wso(4, "LEFT/A", container(5, "ParentList", wso(6, "TOP/A"))))));
    EXPECT_EQ(outline(got.text), wso(0, "BOTTOM/A", kRelease9 ? otherRevisions + users : users)) << got.text;
}

// ---- a view and its revisions ----

TEST_F(WsoStructure, AViewStandsForItsLatestModifiedRevisionWithItsModeAndDates) {
    const Part p = part("P");
    const struct {
        const char* what;
        std::vector<std::pair<int, bool>> revisions;  // modified at second n, precise
        Lines sections;
    } cases[] = {
        // Each revision's structure changed on a day of its own: the day tells which one
        // the view stands for.
        {"three modified at once: the first", {{0, false}, {0, true}, {0, true}}, header(1, "Imprecise", "2026/03/01 00:00:00")},
        {"the second modified last", {{0, false}, {5, true}, {1, false}}, header(1, "Precise", "2026/03/02 00:00:00")},
        {"none", {}, {}},
    };
    int views = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "P view " + std::to_string(++views);
        const tag_t theView = view(p, name);
        int day = 0;
        for (const auto& [second, precise] : c.revisions) {
            ++day;
            control::fix_clock(date_s{2026, 0, 1, 0, 0, static_cast<unsigned char>(second)});
            (void)viewRevision(0, theView, name + "." + std::to_string(day), precise,
                               date_s{2026, 2, static_cast<unsigned char>(day), 0, 0, 0});
        }
        control::reset_clock();
        const Written got = write(theView, 0, "", nullptr);
        EXPECT_EQ(got.result, 0) << got.log;
        EXPECT_EQ(outline(got.text), wso(0, name, c.sections)) << got.text;
    }
}

// ---- occurrences ----

// ASM/A holds PART1 (a sequence number, a note, variant data) and PART2 (none of them).
// PART1's item has a design view first and then a view of ASM's view type, whose revision
// holds the leaf LEAF; PART2 is a leaf.
class WsoOccurrences : public StructureTest {
protected:
    void SetUp() override {
        StructureTest::SetUp();
        if (HasFatalFailure()) return;
        asm_ = part("ASM");
        part1 = part("PART1");
        part2 = part("PART2");
        leaf = part("LEAF");
        asmStructure = structure(asm_, "ASM/A structure");
        (void)structure(part1, "PART1/A design", false, "design");
        part1Structure = structure(part1, "PART1/A structure");
        first = occurrence(asmStructure, part1.item, {{"seq_no", "10"}, {"variant_data", "colour=red"}});
        control::set_occurrence_note(first, "Remark", "check <this>");
        (void)occurrence(asmStructure, part2.item);
        (void)occurrence(part1Structure, leaf.item, {{"seq_no", "20"}});
    }

    // The occurrence of a child at the level, its child element and what follows.
    static Lines occurrence_block(int level, const char* variant, const char* seqNo, const std::string& child,
                                  const Lines& notes, const Lines& childStructure, const char* mode = "Imprecise") {
        Lines inside = {at(level + 1, std::string("<Occurrence_BOMmode>") + mode + "</Occurrence_BOMmode>"),
                        at(level + 1, std::string("<Occurrence_VariantExpressionData>") + variant +
                                          "</Occurrence_VariantExpressionData>")};
        if (seqNo != nullptr)
            inside.push_back(at(level + 1, std::string("<Occurrence_SequenceNo>") + seqNo + "</Occurrence_SequenceNo>"));
        inside = inside + wso(level + 1, child) + container(level + 1, "OccurrenceNotesList", notes);
        if (!childStructure.empty()) inside = inside + container(level + 1, "OccurrenceChildBOMObject", childStructure);
        return container(level, "Occurrence_Object", inside);
    }
    static Lines note(int level, const std::string& type, const std::string& text) {
        return container(level, "OccurrenceNote_Obj", {at(level + 1, "<OccurrenceNote_Type>" + type + "</OccurrenceNote_Type>"),
                                                       at(level + 1, "<OccurrenceNote_Text>" + text + "</OccurrenceNote_Text>")});
    }
    // The element of ASM's structure, written at level 0.
    static Lines asm_structure(const std::string& part1Child, const std::string& leafChild,
                               const std::string& part1StructureName = "PART1/A structure") {
        const Lines leafStructure =
            wso(4, part1StructureName,
                    header(5) + container(5, "OccurrenceList",
                                          occurrence_block(6, "False", "20", leafChild, {}, {})));
        return wso(0, "ASM/A structure",
                       header(1) + container(1, "OccurrenceList",
                                             occurrence_block(2, "True", "10", part1Child,
                                                              note(4, "Remark", "check &lt;this&gt;"), leafStructure) +
                                                 occurrence_block(2, "False", nullptr, "PART2", {}, {})));
    }

    Part asm_;
    Part part1;
    Part part2;
    Part leaf;
    tag_t asmStructure = 0;
    tag_t part1Structure = 0;
    tag_t first = 0;
};

TEST_F(WsoOccurrences, ANestedViewRevisionDescribesItsStructureDownToTheLeaves) {
    const Written got = write(asm_.revision, 0, "", nullptr);
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_EQ(got.deferred, Lines{});
    EXPECT_EQ(got.stack, Stack{}) << "no sequence number leaves no error";
    EXPECT_EQ(got.depthAfter, 0);
    EXPECT_TRUE(well_formed(got.text));
    const Lines lines = outline(got.text);
    EXPECT_EQ(block(lines, "ASM/A structure"), asm_structure("PART1", "LEAF")) << got.text;
    // Three levels of structure, each four levels below the one above: ASM's structure at
    // level 3 under the revision's list, PART1's at 7, the leaf's name at 11.
    EXPECT_NE(got.text.find("\n" + std::string(2 * 11, ' ') + "<zELK_Proc_XML_Proc_WSO_Name>LEAF</"), std::string::npos);

    // Every occurrence repeats the tag text of its structure's element: in the earlier
    // release the element is the view's, which stands for its revision.
    tag_t asmView = 0;
    ASSERT_EQ(PS_ask_bom_view_of_bvr(asmStructure, &asmView), 0);
    const std::string described = uid_of(kRelease9 ? asmView : asmStructure);
    EXPECT_NE(got.text.find("<zELK_Proc_XML_Proc_WSO_Tag>" + described + "</"), std::string::npos);
    EXPECT_NE(got.text.find("<zELK_Proc_XML_Proc_WSO_Occurrence_BVR_Tag>" + described + "</"), std::string::npos);
    EXPECT_NE(got.text.find("<zELK_Proc_XML_Proc_WSO_Occurrence_Tag>" + uid_of(first) + "</"), std::string::npos);

    // Written as a target of its own (the outermost element), the same view revision
    // lists no occurrences.
    const Written alone = write(asmStructure, 0, nullptr, nullptr);
    EXPECT_EQ(outline(alone.text), wso(0, "ASM/A structure", header(1))) << alone.text;
}

TEST_F(WsoOccurrences, UnderARuleTheChildIsTheRevisionTheRuleConfigures) {
    // PART1 gets a later revision B with a structure of its own, which the window shows
    // without a rule; the rule shows A.
    const tag_t part1B = revision(part1, "B");
    const tag_t part1BStructure = viewRevision(part1B, [&] {
        int n = 0;
        tag_t* views = nullptr;
        EXPECT_EQ(ITEM_list_bom_views(part1.item, &n, &views), 0);
        const tag_t second = n > 1 ? views[1] : 0;
        SM_free(views);
        return second;
    }(), "PART1/B structure");
    (void)occurrence(part1BStructure, leaf.item, {{"seq_no", "20"}});
    const tag_t rule = control::define_revision_rule("Released", "released");
    for (const auto& [item, shown] : {std::pair{asm_.item, asm_.revision}, std::pair{part1.item, part1.revision},
                                      std::pair{leaf.item, leaf.revision}})
        ASSERT_EQ(control::configure_revision(rule, item, shown), 0);
    const tag_t partial = control::define_revision_rule("Partial", "ASM only");
    ASSERT_EQ(control::configure_revision(partial, asm_.item, asm_.revision), 0);

    const struct {
        const char* what;
        tag_t rule;
        Lines structure;
    } cases[] = {
        {"no rule: the item, and the structure of its latest revision", 0,
         asm_structure("PART1", "LEAF", "PART1/B structure")},
        {"a rule: the configured revisions", rule, asm_structure("PART1/A", "LEAF/A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Written got = write(asm_.revision, 0, "", nullptr, c.rule);
        EXPECT_EQ(got.result, 0) << got.log;
        EXPECT_EQ(got.deferred, Lines{});
        EXPECT_EQ(block(outline(got.text), "ASM/A structure"), c.structure) << got.text;
    }

    // A rule that configures none of the children: the items, and no child structure.
    const Written got = write(asm_.revision, 0, "", nullptr, partial);
    EXPECT_EQ(got.result, 0) << got.log;
    const Lines expected = wso(
        0, "ASM/A structure",
        header(1) + container(1, "OccurrenceList",
                              occurrence_block(2, "True", "10", "PART1", note(4, "Remark", "check &lt;this&gt;"), {}) +
                                  occurrence_block(2, "False", nullptr, "PART2", {}, {})));
    EXPECT_EQ(block(outline(got.text), "ASM/A structure"), expected) << got.text;
}

TEST_F(WsoOccurrences, APreciseStructureNamesRevisionsAndAChildViewRevisionIsTakenAsItIs) {
    // A precise structure: its occurrences name revisions; one names the child's view
    // revision itself.
    const Part precise = part("PRECISE");
    const tag_t preciseStructure = structure(precise, "PRECISE/A structure", true);
    (void)occurrence(preciseStructure, part1.revision, {{"seq_no", "1"}});
    (void)occurrence(preciseStructure, part2.revision, {{"seq_no", "2"}, {"child_bv", nullptr, part1Structure}});
    const Written got = write(precise.revision, 0, "", nullptr);
    EXPECT_EQ(got.result, 0) << got.log;
    const Lines part1Element =
        wso(4, "PART1/A structure",
                header(5) + container(5, "OccurrenceList", occurrence_block(6, "False", "20", "LEAF", {}, {})));
    const Lines expected = wso(
        0, "PRECISE/A structure",
        header(1, "Precise") +
            container(1, "OccurrenceList",
                      occurrence_block(2, "False", "1", "PART1/A", {}, part1Element, "Precise") +
                          occurrence_block(2, "False", "2", "PART2/A", {}, part1Element, "Precise")));
    EXPECT_EQ(block(outline(got.text), "PRECISE/A structure"), expected) << got.text;
}

TEST_F(WsoOccurrences, AFailingOccurrenceLeavesTheOthersTheirFirstElements) {
    // The first occurrence's sequence number cannot be read: its notes listed before keep
    // their entries, empty, and nothing else of it is asked.
    control::fail_next_calls("PS_ask_seq_no", 1, kInjected);
    const Written got = write(asm_.revision, 0, "", nullptr);
    control::clear_faults();
    EXPECT_EQ(got.result, kInjected) << got.log;
    EXPECT_TRUE(well_formed(got.text));
    EXPECT_EQ(got.depthAfter, 0);
    // The failure is deferred where it arose and by each element around it.
    EXPECT_EQ(got.deferred.size(), 2u) << testing::PrintToString(got.deferred);
    const Lines structureBlock = block(outline(got.text), "ASM/A structure");
    const Lines expected = wso(
        0, "ASM/A structure",
        header(1) + container(1, "OccurrenceList",
                              container(2, "Occurrence_Object",
                                        Lines{at(3, "<Occurrence_BOMmode>Imprecise</Occurrence_BOMmode>"),
                                              at(3, "<Occurrence_VariantExpressionData>True</Occurrence_VariantExpressionData>")} +
                                            container(3, "OccurrenceNotesList", note(4, "", ""))) +
                                  container(2, "Occurrence_Object",
                                            Lines{at(3, "<Occurrence_BOMmode>Imprecise</Occurrence_BOMmode>"),
                                                  at(3, "<Occurrence_VariantExpressionData>False</Occurrence_VariantExpressionData>")} +
                                                container(3, "OccurrenceNotesList", {}))));
    EXPECT_EQ(structureBlock, expected) << got.text;
    // The second occurrence's tag text stays empty.
    EXPECT_NE(got.text.find("<zELK_Proc_XML_Proc_WSO_Occurrence_Tag></zELK_Proc_XML_Proc_WSO_Occurrence_Tag>"),
              std::string::npos);
}

// ---- structures that lead back ----

TEST_F(WsoStructure, AStructureThatContainsOrUsesItselfIsRefusedOnce) {
    // LOOP's structure holds LOOP itself: its revision is used in its own structure.
    const Part loop = part("LOOP");
    const tag_t loopStructure = structure(loop, "LOOP/A structure");
    (void)occurrence(loopStructure, loop.item, {{"seq_no", "1"}});
    const struct {
        const char* what;
        const char* expand;
        const char* whereUsed;
    } cases[] = {
        {"contained in itself", "", nullptr},
        {"used in itself", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Written got = write(loop.revision, 0, c.expand, c.whereUsed);
        EXPECT_EQ(got.result, 22100);
        EXPECT_EQ(got.depthAfter, 0);
        EXPECT_EQ(cycles(got), 1) << testing::PrintToString(got.deferred);
        EXPECT_TRUE(well_formed(got.text)) << got.text;
        // The structure met again is the view revision; the revision used in itself is
        // the revision.
        const tag_t again = c.expand != nullptr ? loopStructure : loop.revision;
        EXPECT_NE(got.log.find("lbl(0): print wso XML: cycle at " + uid_of(again) + "\n"), std::string::npos)
            << got.log;
    }
}

// ---- through the handler ----

// The handler describes its process's targets with the sections its options ask for, under
// the first rule among its references, and a structure that contains itself keeps the
// command from running.
TEST_F(WsoStructure, TheHandlersTargetsCarryTheSectionsItsOptionsAskFor) {
    // An object is the target of one running process at a time: each case has its own.
    const Part top = part("TOP");
    const Part sub = part("SUB");
    (void)occurrence(structure(top, "TOP/A structure"), sub.item, {{"seq_no", "10"}});
    const Part plain = part("PLAIN");
    (void)structure(plain, "PLAIN/A structure");
    const struct {
        const char* what;
        tag_t target;
        const char* option;
        const char* name;  // the element the sections would show
        bool listed;
    } cases[] = {
        {"expand", top.revision, "-expand", "TOP/A structure", true},
        {"where used", sub.revision, "-where_used", "TOP/A", true},
        {"neither", plain.revision, "-debug", "PLAIN/A structure", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        work_ = waitingTask(c.what, std::nullopt, {c.target}, EPM_target_attachment);
        const SiteRun run = runAction({command(), c.option});
        EXPECT_EQ(run.handler.result, 0) << run.handler.log;
        ASSERT_TRUE(run.argv.has_value()) << run.handler.log;
        EXPECT_TRUE(well_formed(run.document)) << run.document;
        const std::string shown = without_prefix(run.document);
        EXPECT_EQ(shown.find("<Name>" + std::string(c.name) + "</Name>") != std::string::npos, c.listed)
            << run.document;
    }

    // Of two revision rules among the process's references the first one configures the
    // structure that "-expand" describes: the later release expands an item into the
    // revision the rule configures, the earlier one a revision through its item.
    const Part ruled = part("RULED");
    const tag_t newer = secondRevisionWithViews(ruled);
    const tag_t first = control::define_revision_rule("First", "configures A");
    const tag_t second = control::define_revision_rule("Second", "configures B");
    ASSERT_EQ(control::configure_revision(first, ruled.item, ruled.revision), 0);
    ASSERT_EQ(control::configure_revision(second, ruled.item, newer), 0);
    work_ = waitingTask("ruled", std::nullopt, {kRelease9 ? newer : ruled.item}, EPM_target_attachment);
    tag_t job = 0;
    tag_t root = 0;
    ASSERT_EQ(EPM_ask_job(work_, &job), 0);
    ASSERT_EQ(EPM_ask_root_task(job, &root), 0);
    const tag_t rules[] = {first, second};
    const int types[] = {EPM_reference_attachment, EPM_reference_attachment};
    ASSERT_EQ(EPM_add_attachments(root, 2, rules, types), 0);
    const SiteRun expanded = runAction({command(), "-expand"});
    EXPECT_EQ(expanded.handler.result, 0) << expanded.handler.log;
    const std::string shown = without_prefix(expanded.document);
    EXPECT_NE(shown.find("<Name>RULED/A view</Name>"), std::string::npos) << expanded.document;
    EXPECT_EQ(shown.find("<Name>RULED/B view</Name>"), std::string::npos) << expanded.document;

    const Part loop = part("LOOP");
    (void)occurrence(structure(loop, "LOOP/A structure"), loop.item, {{"seq_no", "1"}});
    work_ = waitingTask("loop", std::nullopt, {loop.revision}, EPM_target_attachment);
    const SiteRun refused = runAction({command(), "-expand"});
    EXPECT_NE(refused.handler.result, 0);
    EXPECT_FALSE(refused.argv.has_value()) << "no command on a described cycle";
    EXPECT_NE(refused.handler.log.find(": print wso XML: cycle at "), std::string::npos) << refused.handler.log;
    EXPECT_EQ(leftFiles(), std::vector<std::string>{});
}

}  // namespace
