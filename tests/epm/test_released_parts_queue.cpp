// "EPM-add-released-parts-queue": one message per listed item revision to a collector on
// the loopback interface, in attachment order and each on its own connection (the earlier
// release waits for the collector's answer); the targets passed over; a collector that
// cannot be reached, with and without the site's leave to ignore it; a send that fails
// midway; no listed types; values escaped; and the caller's preference scope kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "loopback_peer.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelk/preferences.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr const char* kTypes = "KMXReleasedPartsProcessAssemType";
constexpr const char* kIgnore = "KMXIgnoreErrorConnectReleasedPartsServer";
constexpr const char* kCollector = "KMXReleasedPartsCollectorServer";
#if WF_RELEASE9
constexpr bool kRelease9 = true;
#else
constexpr bool kRelease9 = false;
#endif

std::string entry(const std::string& type, const std::string& id, const std::string& revision) {
    return "<ITEM_ENTRY><ITEM_TYPE>" + type + "</ITEM_TYPE><ITEM_ID>" + id + "</ITEM_ID><ITEM_REV>" + revision +
           "</ITEM_REV></ITEM_ENTRY>";
}

class ReleasedPartsQueueTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        site(kTypes, {"Part", "Assembly"});
        site(kIgnore, {"false"});
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        discard_deferred_error_list(&deferred_errors);
        StateMachineTest::TearDown();
    }

    static void site(const char* name, const std::vector<std::string>& values) {
        control::define_preference(control::kSiteLayer, name, values);
    }

    // A saved revision of a new item of that business type.
    static tag_t revision(const char* id, const char* type, const char* revisionId, const char* cls = "ItemRevision") {
        const tag_t item = stored_instance("Item", {{"object_name", id}, {"item_id", id}, {"object_type", type}});
        const tag_t made = stored_instance(
            cls, {{"object_name", revisionId}, {"items_tag", nullptr, item}, {"item_revision_id", revisionId}});
        append_stored_tags(item, "Item", "revision_list", {made});
        return made;
    }

    void start(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        WaitingProcess started;
        ASSERT_NO_FATAL_FAILURE(startWaitingProcess("release", attachments, &started));
        root_ = started.root;
    }

    HandlerRun run() {
        return run_action_handler("EPM-add-released-parts-queue", action_message(root_, EPM_complete_action));
    }

    // A collector that keeps what each of `connections` senders brings. The earlier
    // release waits for an answer: this one ends the connection once a message of
    // `length` bytes is in.
    static LoopbackPeer::Options collector(int connections, std::size_t length) {
        LoopbackPeer::Options options;
        options.connections = connections;
        if (kRelease9) options.reply = LoopbackPeer::Reply{"", length};
        return options;
    }

    tag_t root_ = 0;
};

TEST_F(ReleasedPartsQueueTest, EachListedRevisionGoesOnAConnectionOfItsOwnInOrder) {
    const struct {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> targets;  // id, type, revision
        std::vector<std::string> messages;
    } cases[] = {
        {"three revisions",
         {{"P-1", "Part", "A"}, {"P-2", "Assembly", "B"}, {"P-3", "Part", "C"}},
         {entry("Part", "P-1", "A"), entry("Assembly", "P-2", "B"), entry("Part", "P-3", "C")}},
        {"markup in an id", {{"A<B&C>", "Part", "A"}}, {entry("Part", "A&lt;B&amp;C&gt;", "A")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tag_t> targets;
        for (const auto& [id, type, revisionId] : c.targets) targets.push_back(revision(id, type, revisionId));
        ASSERT_NO_FATAL_FAILURE(start(targets));
        LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd,
                          collector(static_cast<int>(c.messages.size()), c.messages.front().size()));
        ASSERT_TRUE(peer.ready());
        site(kCollector, {peer.designation()});

        const HandlerRun result = run();

        EXPECT_EQ(result.result, 0) << result.log;
        EXPECT_EQ(result.stack, Stack{});
        EXPECT_EQ(peer.messages(), c.messages);
        // The later release ends its side at once; the earlier waits for the collector.
        EXPECT_EQ(peer.endSeen(), !kRelease9);
    }
}

// Only a target of class exactly "ItemRevision" whose item type is listed, with its case,
// is sent; none of these reaches the closed collector.
TEST_F(ReleasedPartsQueueTest, OtherTargetsAreNotSent) {
    POMClass* subclass = definePOMClass("SubRevision", "ItemRevision", 0, "TEST");
    ASSERT_NE(subclass, nullptr);
    ASSERT_TRUE(savePOMClass(subclass).ok());
    const StoredItem item = stored_item("P-9", {"A"});
    const struct {
        const char* name;
        tag_t target;
    } cases[] = {
        {"an item", item.item},
        {"a revision of a subclass", revision("P-5", "Part", "A", "SubRevision")},
        {"an unlisted type", revision("P-6", "Drawing", "A")},
        {"a listed type in another case", revision("P-7", "part", "A")},
    };
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    site(kCollector, {closed.designation()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start({c.target}));
        const HandlerRun result = run();
        EXPECT_EQ(result.result, 0);
        EXPECT_EQ(result.stack, Stack{});
    }
}

TEST_F(ReleasedPartsQueueTest, AnUnreachableCollectorFailsUnlessTheSiteIgnoresIt) {
    ASSERT_NO_FATAL_FAILURE(start({revision("P-1", "Part", "A"), revision("P-2", "Part", "A")}));
    LoopbackSocket closed;
    ASSERT_NE(closed.port, 0);
    site(kCollector, {closed.designation()});
    const std::string address = closed.designation();
    const struct {
        const char* ignore;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"false", 33122,
         {"Unable to communicate with released_parts_collector " + address + " \n",
          "Check whether the server is running or not\n"}},
        {"TRUE", 0,
         {"\n Unable to communicate with released_parts_collector " + address + " \n",
          "\n This error is being ignored because the preference " + std::string(kIgnore) + " is set to true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ignore);
        site(kIgnore, {c.ignore});
        const HandlerRun result = run();
        EXPECT_EQ(result.result, c.result);
        // The send's code once: the second target is not tried.
        EXPECT_EQ(result.stack, (Stack{{33122, 3}}));
        for (const std::string& line : c.lines) EXPECT_NE(result.log.find(line), std::string::npos) << result.log;
    }
}

TEST_F(ReleasedPartsQueueTest, ASendThatFailsStopsTheRest) {
    ASSERT_NO_FATAL_FAILURE(
        start({revision("P-1", "Part", "A"), revision("P-2", "Part", "B"), revision("P-3", "Part", "C")}));
    LoopbackPeer peer(LoopbackPeer::Mode::kUntilEnd, collector(1, entry("Part", "P-1", "A").size()));
    ASSERT_TRUE(peer.ready());
    site(kCollector, {peer.designation()});
    // The second connection is refused; a third would find the collector gone.
    control::fail_calls_after("connect", 1, 1, 91055);

    const HandlerRun result = run();

    EXPECT_EQ(result.result, 33122);
    EXPECT_EQ(result.stack, (Stack{{33122, 3}}));
    EXPECT_EQ(peer.messages(), std::vector<std::string>{entry("Part", "P-1", "A")});
}

// Without listed types nothing is read or sent, and nothing is stored.
TEST_F(ReleasedPartsQueueTest, NoListedTypesAnswer1707) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    site(kTypes, {});
    site(kCollector, {"127.0.0.1:1"});

    const HandlerRun result = run();

    EXPECT_EQ(result.result, 1707);
    EXPECT_EQ(result.stack, Stack{});
    EXPECT_NE(result.log.find("\n There are no Item Types specified for the Preference: " + std::string(kTypes) +
                              " in the .zelk_env file"),
              std::string::npos)
        << result.log;
}

// A read that fails is deferred under the handler's label, and the caller's search scope
// is back afterwards.
TEST_F(ReleasedPartsQueueTest, AFailedReadKeepsTheCallersScope) {
    ASSERT_NO_FATAL_FAILURE(start({revision("P-1", "Part", "A")}));
    ASSERT_EQ(PREF_set_search_scope(2), 0);
    control::fail_next_calls("PREF_ask_char_value", 1, 919005);

    const HandlerRun result = run();

    int scope = -1;
    EXPECT_EQ(PREF_ask_search_scope(&scope), 0);
    EXPECT_EQ(scope, 2);
    ASSERT_EQ(PREF_set_search_scope(0), 0);
    // The types were not read either.
    EXPECT_EQ(result.result, 1707);
    ASSERT_NE(deferred_errors, nullptr);
    ASSERT_EQ(vector_count(deferred_errors), 1);
    const auto* record = static_cast<EPM_deferred_error_s*>(vector_at(deferred_errors, 0));
    EXPECT_EQ(record->error_code, 22100);
    EXPECT_STREQ(record->strings[0], "Released Parts Collector Handler");
}

}  // namespace
