#pragma once
// Shared by the tests of the structure sections of the job description: product
// structures built as stored instances (items, revisions, views, view revisions and
// occurrences), the object element written with expand and where-used values and a
// revision rule, and an outline of what it wrote.
//
//     const Part top = part("TOP");
//     const tag_t structure = viewRevision(top, "TOP/A structure");
//     occurrence(structure, part("SUB").item, {{"seq_no", "10"}});
//     const Written got = write(top.revision, 0, "", nullptr);
//     EXPECT_EQ(outline(got.text), ...);

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job_description_fixture.h"
#include "platform/control/clock.h"
#include "platform/libstoreclasses/pom_attributes.h"

namespace epm_test {

// What one object element left behind, the error stack included.
struct Written {
    int result = 0;
    std::string text;
    std::string log;
    std::vector<std::string> deferred;
    Stack stack;
    int depthAfter = 0;
};

// The element names without their common prefix.
inline std::string without_prefix(std::string line) {
    static const std::string prefix = "zELK_Proc_XML_Proc_WSO_";
    for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at))
        line.erase(at, prefix.size());
    return line;
}

// The document as the sections shape it: the element names without their prefix, and
// without the identity values other than the name, the status lists and the texts of
// tags, which differ from store to store. Lines keep their indentation.
inline std::vector<std::string> outline(const std::string& text) {
    static const std::vector<std::string> left = {
        "State", "Type", "Class", "Description", "Obj_ID", "Owner", "Group", "Created", "LastModified",
        "ModifiedBy", "OwningSite", "Tag", "RelStatusList", "Occurrence_BVR_Tag", "Occurrence_BVR_Obj_ID",
        "Occurrence_Tag"};
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text)) {
        const std::string shown = without_prefix(line);
        const std::size_t open = shown.find('<');
        std::string name = open == std::string::npos ? "" : shown.substr(open + 1);
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        name = name.substr(0, name.find('>'));
        bool dropped = false;
        for (const std::string& l : left) dropped = dropped || name == l;
        if (!dropped) out.push_back(shown);
    }
    return out;
}

// The lines of the outline's element whose name is `name` (the first one), moved to
// level 0.
inline std::vector<std::string> block(const std::vector<std::string>& lines, const std::string& name) {
    const std::string nameLine = "<Name>" + name + "</Name>";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(nameLine);
        if (at == std::string::npos || at < 2) continue;
        const std::size_t indent = at - 2;
        const std::string close = std::string(indent, ' ') + "</Object>";
        std::vector<std::string> out;
        for (std::size_t j = i - 1; j < lines.size(); ++j) {
            out.push_back(lines[j].substr(std::min(indent, lines[j].size())));
            if (lines[j] == close) break;
        }
        return out;
    }
    return {"<no element named " + name + ">"};
}

// Whether libxml2 reads the document as well-formed XML.
inline bool well_formed(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "job.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

class StructureTest : public JobDescriptionTest {
protected:
    struct Part {
        tag_t item = 0;
        tag_t revision = 0;
        std::string name;  // the item's id
    };

    // An item with one revision "<id>/A", of the revision type given (none: unset).
    static Part part(const std::string& id, const char* type = nullptr) {
        Part made{stored_instance("Item", {{"object_name", id.c_str()}, {"item_id", id.c_str()}}), 0, id};
        made.revision = revision(made, "A", type);
        return made;
    }
    // Another revision "<id>/<rev>" of the part's item, its latest from now on.
    static tag_t revision(const Part& of, const char* rev, const char* type = nullptr) {
        const std::string name = of.name + "/" + rev;
        const tag_t made = stored_instance("ItemRevision", {{"object_name", name.c_str()},
                                                            {"items_tag", nullptr, of.item},
                                                            {"item_revision_id", rev},
                                                            {"object_type", type}});
        append_stored_tags(of.item, "Item", "revision_list", {made});
        return made;
    }
    // A view of the item, of the view type.
    static tag_t view(const Part& of, const std::string& name, const char* viewType = "view") {
        const tag_t made = stored_instance("PSBOMView", {{"object_name", name.c_str()}, {"view_type", viewType}});
        append_stored_tags(of.item, "Item", "bom_view_tags", {made});
        return made;
    }
    // A revision of the view that `revision` carries (0: none carries it), its structure
    // last changed at `changed`.
    static tag_t viewRevision(tag_t revision, tag_t ofView, const std::string& name, bool precise = false,
                              const date_s& changed = date_s{2026, 1, 3, 4, 5, 6}) {
        const tag_t made =
            stored_instance("PSBOMViewRevision", {{"object_name", name.c_str()}, {"bom_view", nullptr, ofView}});
        change_stored(made, [&](POMObject& loaded) {
            auto* flag = dynamic_cast<POMLogical*>(loaded.holderFor(attr_of("PSBOMViewRevision", "is_precise")));
            auto* date = dynamic_cast<POMDate*>(loaded.holderFor(attr_of("PSBOMViewRevision", "struct_last_mod_date")));
            ASSERT_NE(flag, nullptr);
            ASSERT_NE(date, nullptr);
            ASSERT_TRUE(flag->assign(precise).ok());
            ASSERT_TRUE(date->assign(changed).ok());
        });
        if (revision != 0) append_stored_tags(revision, "ItemRevision", "structure_revisions", {made});
        return made;
    }
    // The structure of the part's revision: a view of the item and its revision, both
    // named `name`.
    static tag_t structure(const Part& of, const std::string& name, bool precise = false,
                           const char* viewType = "view") {
        return viewRevision(of.revision, view(of, name, viewType), name, precise);
    }
    // A second revision "<id>/B" of the part, its latest, each of the two revisions with
    // its own revision ("<id>/A view", "<id>/B view") of one view "<id> view".
    static tag_t secondRevisionWithViews(const Part& of) {
        const tag_t newer = revision(of, "B");
        const tag_t theView = view(of, of.name + " view");
        (void)viewRevision(of.revision, theView, of.name + "/A view");
        (void)viewRevision(newer, theView, of.name + "/B view");
        return newer;
    }
    // An occurrence of the child in the view revision, with further values ("seq_no",
    // "variant_data", "child_bv").
    static tag_t occurrence(tag_t inViewRevision, tag_t child, std::initializer_list<StoredValue> more = {}) {
        int classId = 0;
        tag_t made = 0;
        EXPECT_EQ(POM_class_id_of_class("PSOccurrence", &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &made), 0);
        EXPECT_EQ(POM_set_attr_tag(1, &made, attr_of("PSOccurrence", "parent_bvr"), inViewRevision), 0);
        EXPECT_EQ(POM_set_attr_tag(1, &made, attr_of("PSOccurrence", "child_item"), child), 0);
        for (const StoredValue& v : more) {
            if (v.text != nullptr) {
                EXPECT_EQ(POM_set_attr_string(1, &made, attr_of("PSOccurrence", v.attr), v.text), 0) << v.attr;
            }
            if (v.tag != 0) {
                EXPECT_EQ(POM_set_attr_tag(1, &made, attr_of("PSOccurrence", v.attr), v.tag), 0) << v.attr;
            }
        }
        EXPECT_EQ(POM_save_instances(1, &made, 0), 0);
        return made;
    }

    // write_wso_xml for the object at the level with the values and the rule.
    static Written write(tag_t object, int level, const char* expand, const char* whereUsed, tag_t rule = 0) {
        Written got;
        const HandlerRun run = captured([&] {
            got.text = written_to_stream([&](std::FILE* file) {
                got.result = write_wso_xml(0, kWsoLabel, level, 0, expand, whereUsed, file, object, rule);
            });
            return 0;
        });
        got.log = run.log;
        got.stack = run.stack;
        got.deferred = take_deferred_errors();
        got.depthAfter = wso_element_depth;
        return got;
    }

    // The deferred records of a cycle.
    static int cycles(const Written& got) {
        int n = 0;
        for (const std::string& record : got.deferred)
            if (record.find(": print wso XML: cycle at ") != std::string::npos) ++n;
        return n;
    }
};

}  // namespace epm_test
