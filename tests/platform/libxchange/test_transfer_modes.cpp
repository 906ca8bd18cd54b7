// Transfer modes found by name or context string, with their configuration objects; a
// session that was given no mode uses the library's default; the written file lists the
// mode, the rule, the information pairs and the objects, every text escaped, a structure's
// top line as its revision.

#include "platform/libxchange/pie.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

// Sets up three stored transfer modes and follows them through lookup, through a session and into
// the written file. SetUp gives two modes the same context string, so a search by context has more
// than one answer, and a third the longest context. A session hands out a mode tag whether or not
// one was set, and that tag leads to the configuration objects. The last test compares the
// complete file with the export record, which keeps the raw texts and tags.
class TransferModeTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        char pattern[] = "/tmp/transferXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(PIE_create_transfer_mode_instance("First", "", "CTX", &first_), 0);
        ASSERT_EQ(PIE_create_transfer_mode_instance("Second", "", "CTX", &second_), 0);
        // As long as a context string may be.
        ASSERT_EQ(PIE_create_transfer_mode_instance("Long", "", std::string(240, 'c').c_str(), &long_), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::vector<tag_t> found(const char* name, const char* context) {
        int n = -1;
        tag_t* modes = nullptr;
        EXPECT_EQ(PIE_find_transfer_mode(name, context, &n, &modes), 0);
        // The tags are copied before SM_free releases the array; a search without a match gives a
        // count of 0 and so an empty list.
        std::vector<tag_t> list(modes, modes + n);
        SM_free(modes);
        return list;
    }

    std::string dir_;
    tag_t first_ = 0;
    tag_t second_ = 0;
    tag_t long_ = 0;
};

TEST_F(TransferModeTest, ModesAreFoundByNameElseByContextString) {
    // A given name decides alone: "Second" is found although its context matches nothing. An empty
    // and a null name both fall back to the context, which returns modes in creation order.
    // Matching is by case, so "second" finds none, and an empty name with an empty context finds
    // none either.
    const struct {
        const char* name;
        const char* context;
        std::vector<tag_t> modes;
    } cases[] = {
        {"Second", "ignored", {second_}},
        {"", "CTX", {first_, second_}},
        {nullptr, "CTX", {first_, second_}},
        {"second", "", {}},
        {"", "", {}},
        {"", "OTHER", {}},
    };
    for (const auto& c : cases) {
        // A null name has to be replaced first, as building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + "/" + c.context);
        EXPECT_EQ(found(c.name, c.context), c.modes);
    }
    // One byte more than the context size, for the terminator. The 240 characters of long_ must
    // come back uncut.
    char context[PIE_context_string_size_c + 1];
    ASSERT_EQ(PIE_transfer_mode_get_context_string(first_, context), 0);
    EXPECT_STREQ(context, "CTX");
    ASSERT_EQ(PIE_transfer_mode_get_context_string(long_, context), 0);
    EXPECT_EQ(std::string(context), std::string(240, 'c'));
}

TEST_F(TransferModeTest, AModeKeepsItsConfigurationObjectsAndTheDefaultHasNone) {
    const tag_t rule = platform::control::define_revision_rule("Latest", "latest");
    // The objects may be of different kinds, and their order is kept.
    ASSERT_EQ(platform::control::set_transfer_mode_config_objects(first_, {rule, ann_}), 0);

    const struct {
        const char* name;
        tag_t set;  // 0: no mode given to the session
        std::vector<tag_t> objects;
    } cases[] = {{"a mode of its own", first_, {rule, ann_}}, {"the default mode", 0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tag_t fresh = 0;
        ASSERT_EQ(PIE_create_session(&fresh), 0);
        // Without this call the session still answers with a mode, the default one, whose tag is
        // not 0 but whose object list is empty.
        if (c.set != 0) {
            ASSERT_EQ(PIE_session_set_transfer_mode(fresh, c.set), 0);
        }
        tag_t mode = 0;
        ASSERT_EQ(PIE_session_ask_transfer_mode(fresh, &mode), 0);
        EXPECT_NE(mode, tag_t{0});
        int n = -1;
        tag_t* objects = nullptr;
        ASSERT_EQ(PIE_transfer_mode_get_config_objs(mode, &n, &objects), 0);
        EXPECT_EQ(std::vector<tag_t>(objects, objects + n), c.objects);
        SM_free(objects);
    }
    // The configuration belongs to stored modes: an object that is none is refused.
    EXPECT_NE(platform::control::set_transfer_mode_config_objects(ann_, {rule}), 0);
}

TEST_F(TransferModeTest, TheFileListsModeRuleInformationAndObjectsEscaped) {
    // The angle brackets test the escaping of the rule's name: the file must hold R&lt;1&gt;.
    const tag_t rule = platform::control::define_revision_rule("R<1>", "r");
    int revisionClass = 0;
    tag_t item = 0;
    ASSERT_EQ(POM_class_id_of_class("ItemRevision", &revisionClass), 0);
    ASSERT_EQ(POM_create_instance(revisionClass, &item), 0);
    ASSERT_EQ(POM_save_instances(1, &item, 0), 0);
    tag_t window = 0;
    tag_t line = 0;
    ASSERT_EQ(BOM_create_window(&window), 0);
    // The window's top line gets a tag of its own but stands for the same item revision.
    ASSERT_EQ(BOM_set_window_top_line(window, 0, item, 0, &line), 0);
    tag_t session = 0;
    ASSERT_EQ(PIE_create_session(&session), 0);
    const std::string file = dir_ + "/out.xml";
    ASSERT_EQ(PIE_session_set_file(session, file.c_str()), 0);
    ASSERT_EQ(PIE_session_set_revision_rule(session, rule), 0);
    // Names and values are paired by position. The second pair holds characters that XML reserves:
    // a"b becomes a&quot;b and <&> becomes &lt;&amp;&gt;.
    const char* names[] = {"-transferOwnership=", "a\"b"};
    const char* values[] = {"yes", "<&>"};
    ASSERT_EQ(PIE_session_add_info(session, 2, names, values), 0);
    const tag_t objects[] = {item, line};

    ASSERT_EQ(PIE_session_export_objects(session, 2, objects), 0);

    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_uid(item, &uid), 0);
    // Copied because the returned string is freed on the next line.
    const std::string itemUid = uid;
    SM_free(uid);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // No mode was set, so the default's name appears. Both object lines carry the same uid, since
    // the structure line is written as its revision.
    EXPECT_EQ(text.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<export mode=\"DefaultTransferMode\" rule=\"R&lt;1&gt;\">\n"
              "  <info name=\"-transferOwnership=\" value=\"yes\"/>\n"
              "  <info name=\"a&quot;b\" value=\"&lt;&amp;&gt;\"/>\n"
              "  <object uid=\"" + itemUid + "\"/>\n"
              "  <object uid=\"" + itemUid + "\"/>\n"
              "</export>\n");
    ASSERT_EQ(platform::control::exports().size(), 1u);
    const platform::control::Export& exported = platform::control::exports()[0];
    // The record is not escaped, and below it still tells the line's tag from the item's, unlike
    // the file.
    EXPECT_EQ(exported.revisionRule, "R<1>");
    EXPECT_EQ(exported.info.size(), 2u);
    EXPECT_EQ(exported.objects, (std::vector<tag_t>{item, line}));
    EXPECT_EQ(BOM_close_window(window), 0);
}

}  // namespace
