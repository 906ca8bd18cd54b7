// The client update lists of the type service.

#include <algorithm>

#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/type_client_lists.h"

namespace platform::types {
namespace {

// Records which tags changed or were deleted, for a client to pick up. New entries go straight to
// the published lists, or to the held ones during a suspension; resuming merges held into
// published. All functions share the one static instance that lists() returns.
struct Lists {
    bool enabled = true;
    bool suspended = false;
    std::vector<ClientChange> changed, heldChanged;
    std::vector<tag_t> deleted, heldDeleted;
};

Lists& lists() {
    static Lists l;
    return l;
}

template <typename T>
void add_once(std::vector<T>& list, const T& entry) {
    // Keeps the first position of a repeated entry. Changes count as equal only if tag and
    // property both match, so {5, "a"} and {5, ""} both stay.
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

template <typename T>
void publish(std::vector<T>& to, std::vector<T>& held) {
    // An entry may have been published before the suspension: published {5} and held {5, 7} give
    // {5, 7}.
    for (const T& entry : held) add_once(to, entry);
    held.clear();
}

bool listed(const std::vector<tag_t>& a, const std::vector<tag_t>& b, tag_t tag) {
    return std::find(a.begin(), a.end(), tag) != a.end() || std::find(b.begin(), b.end(), tag) != b.end();
}

}  // namespace

const std::vector<ClientChange>& published_changes() { return lists().changed; }
const std::vector<tag_t>& published_deletions() { return lists().deleted; }
bool client_list_suspended() { return lists().suspended; }
void set_client_update_enabled(bool on) { lists().enabled = on; }
void reset_client_lists() { lists() = Lists{}; }

}  // namespace platform::types

using platform::types::ClientChange;
using platform::types::lists;

status_t ZelkType::addToChangedTagList(tag_t tag, const char* prop) {
    if (tag == 0) return status_t::OK;  // nothing a client could refresh
    auto& l = lists();
    // A null prop becomes "", the object as a whole, so both forms make one entry.
    platform::types::add_once(l.suspended ? l.heldChanged : l.changed, ClientChange{tag, prop ? prop : ""});
    return status_t::OK;
}

status_t ZelkType::addToDeletedTagList(tag_t tag) {
    if (tag == 0) return status_t::OK;
    auto& l = lists();
    platform::types::add_once(l.suspended ? l.heldDeleted : l.deleted, tag);
    return status_t::OK;
}

status_t ZelkType::removeDeletedFromChangedList() {
    auto& l = lists();
    // Checks held deletions too, so a deletion made during a suspension already removes a
    // published change.
    auto gone = [&](const ClientChange& c) { return platform::types::listed(l.deleted, l.heldDeleted, c.tag); };
    std::erase_if(l.changed, gone);
    std::erase_if(l.heldChanged, gone);
    return status_t::OK;
}

bool ZelkType::suspendClientServerUpdateList(const char* /*file*/, int /*line*/) {
    auto& l = lists();
    // Suspensions don't nest: false tells the caller that one was already running, and a single
    // resume ends it.
    if (l.suspended) return false;
    l.suspended = true;
    return true;
}

status_t ZelkType::resumeClientServerUpdateList(const char* /*file*/, int /*line*/) {
    auto& l = lists();
    if (!l.suspended) return status_t::OK;
    l.suspended = false;
    // Merging doesn't drop changes of deleted tags; that takes a call to
    // removeDeletedFromChangedList.
    platform::types::publish(l.changed, l.heldChanged);
    platform::types::publish(l.deleted, l.heldDeleted);
    return status_t::OK;
}

bool ZELKTYPE_is_client_update_enabled() { return lists().enabled; }
