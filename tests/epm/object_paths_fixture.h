#pragma once
// Shared by the tests of the relation walkers and the object path finder: an item with
// three revisions and a structure view (each revision carrying a view revision), a
// dataset whose named references hold a file and a workspace object, a folder, related
// objects under "ZELK_specification" and "ZELK_reference", a revision rule configuring the
// second revision, and a process with two revision targets, a dataset target and two
// references.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "platform/control/control.h"
#include "platform/libdatasets/ae.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "process_fixture.h"
#include "stored_objects.h"

namespace epm_test {

class ObjectPathsTest : public RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        namespace control = platform::control;
        const tag_t textType = control::define_dataset_type("Text", {{"Text", "TEXT"}}, "TextEditor", {"TEXT"});
        ASSERT_NE(textType, tag_t{0});
        ASSERT_EQ(GRM_find_relation_type("ZELK_specification", &spec_), 0);
        ASSERT_EQ(GRM_find_relation_type("ZELK_reference", &ref_), 0);

        const StoredItem made = stored_item("I-1", {"A", "B", "C"});
        item_ = made.item;
        revisions_ = made.revisions;
        view_ = stored_instance("PSBOMView", {{"object_name", "view"}, {"view_type", "view"}});
        append_stored_tags(item_, "Item", "bom_view_tags", {view_});
        for (const tag_t revision : revisions_) {
            const tag_t viewRevision =
                stored_instance("PSBOMViewRevision", {{"object_name", "view"}, {"bom_view", nullptr, view_}});
            append_stored_tags(revision, "ItemRevision", "structure_revisions", {viewRevision});
            viewRevisions_.push_back(viewRevision);
        }

        // Related objects: two under "ZELK_specification" and one under "ZELK_reference" of the
        // first revision, one under "ZELK_reference" of the item.
        specDoc_ = typed("Item", "spec-doc", "Document");
        specPart_ = typed("Item", "spec-part", "Part");
        revRef_ = typed("Item", "rev-ref", "Part");
        itemRef_ = typed("Item", "item-ref", "Document");
        relate(revisions_[0], specDoc_, spec_);
        relate(revisions_[0], specPart_, spec_);
        relate(revisions_[0], revRef_, ref_);
        relate(item_, itemRef_, ref_);

        // The dataset: a file under "Text", a workspace object under "Attach", and a
        // related object.
        file_ = stored_instance("ZelkFile", {{"file_name", "notes.txt"}, {"original_file_name", "notes.txt"}});
        attached_ = typed("Item", "attached", "Part");
        dsRelated_ = typed("Item", "ds-related", "Part");
        ASSERT_EQ(AE_create_dataset_with_id(textType, "ds", "", nullptr, nullptr, &dataset_), 0);
        ASSERT_EQ(AE_add_dataset_named_ref(dataset_, "Text", 4, file_), 0);
        ASSERT_EQ(AE_add_dataset_named_ref(dataset_, "Attach", 4, attached_), 0);
        ASSERT_EQ(AOM_save(dataset_), 0);
        ASSERT_EQ(AOM_unlock(dataset_), 0);
        relate(dataset_, dsRelated_, ref_);

        ASSERT_EQ(FL_create("box", "", &folder_), 0);
        ASSERT_EQ(FL_insert(folder_, specDoc_, -1), 0);
        ASSERT_EQ(FL_insert(folder_, item_, -1), 0);
        ASSERT_EQ(AOM_save(folder_), 0);
        ASSERT_EQ(AOM_unlock(folder_), 0);

        rule_ = control::define_revision_rule("Second", "Working(Second)");
        ASSERT_NE(rule_, tag_t{0});
        ASSERT_EQ(control::configure_revision(rule_, item_, revisions_[1]), 0);
        ASSERT_NE(control::define_revision_rule("Nothing", "Working(None)"), tag_t{0});

        refA_ = typed("Item", "ref-a", "Document");
        refB_ = typed("Item", "ref-b", "Part");
        proc_ = writeTemplate("proc");
        process_ = createProcess(proc_, "process",
                                 {{revisions_[1], EPM_target_attachment},
                                  {dataset_, EPM_target_attachment},
                                  {revisions_[0], EPM_target_attachment},
                                  {refA_, EPM_reference_attachment},
                                  {refB_, EPM_reference_attachment}});
        ASSERT_NE(process_, tag_t{0});
        platform::control::reset_errors();
    }

    // A saved object of the class with a name and a business type.
    static tag_t typed(const char* cls, const char* name, const char* type) {
        if (std::string(cls) == "Item") {
            return stored_instance("Item", {{"object_name", name}, {"item_id", name}, {"object_type", type}});
        }
        return stored_instance(cls, {{"object_name", name}, {"object_type", type}});
    }

    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }

    // The objects a call handed out, the array freed as a caller must.
    static std::vector<tag_t> taken(int n, tag_t* tags) {
        std::vector<tag_t> out(tags, tags + (tags != nullptr ? n : 0));
        SM_free(tags);
        return out;
    }

    static std::vector<tag_t> joined(std::initializer_list<std::vector<tag_t>> parts) {
        std::vector<tag_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    static int count_in_log(const std::string& text) {
        const std::string log = platform::control::system_log();
        int found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found;
    }

    tag_t spec_ = 0;
    tag_t ref_ = 0;
    tag_t item_ = 0;
    std::vector<tag_t> revisions_;
    tag_t view_ = 0;
    std::vector<tag_t> viewRevisions_;
    tag_t specDoc_ = 0;
    tag_t specPart_ = 0;
    tag_t revRef_ = 0;
    tag_t itemRef_ = 0;
    tag_t file_ = 0;
    tag_t attached_ = 0;
    tag_t dsRelated_ = 0;
    tag_t dataset_ = 0;
    tag_t folder_ = 0;
    tag_t rule_ = 0;
    tag_t refA_ = 0;
    tag_t refB_ = 0;
    EPMTaskTemplate* proc_ = nullptr;
    tag_t process_ = 0;
};

}  // namespace epm_test
