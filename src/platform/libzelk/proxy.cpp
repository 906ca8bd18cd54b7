/*
 * Plays the multi-site layer within the process: outgoing calls are appended to a list, and sites
 * and inboxes are looked up in maps, all held in one State that reset empties. Links are kept
 * apart from it, as workspace objects that load_link fetches by tag and checks for their class.
 * PL_create makes and saves a link, PL_update_properties changes its name or its list of
 * "name=value" entries, and askAppGuid reads its guid.
 */
#include "platform/libzelk/proxy.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libbaseclasses/result_code.h"

int ProxyLinkRemoteWkf::object_class_id = 0;

namespace {

struct Site {
    std::string guid;
    std::string engSite;
};

struct Inbox {
    std::string remoteId;
    int count = 0;
};

struct State {
    std::vector<platform::control::RemoteCall> calls;
    std::map<int, Site> sites;
    std::map<std::string, Inbox> inboxes;
};

// Built on first use, so it is ready even for a call made during static initialization. A reset
// assigns to the same object, so the reference stays good.
State& state() {
    static State s;
    return s;
}

int fail(int code) { return ERROR_store(3, code); }

// A std::string must not be built from null. Null and "" therefore become the same map key and
// look alike in the recorded calls.
std::string text(const char* value) { return value ? value : ""; }

// Writes *out just on success; the caller then owns the SM copy.
int copy_out(const std::string& value, char** out) {
    char* copy = SM_string_copy(value.c_str());
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *out = copy;
    return 0;
}

int load_link(tag_t tag, ProxyLinkRemoteWkf** out) {
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(tag, &wso)) return code;
    // A tag can name a workspace object of another class; the cast gives null for it, which
    // becomes kWrongClass.
    auto* link = dynamic_cast<ProxyLinkRemoteWkf*>(wso);
    if (link == nullptr) return fail(platform::codes::kWrongClass);
    *out = link;
    return 0;
}

}  // namespace

int Proxy::pushPropertiesToMaster(tag_t job, tag_t projectTask, const char* name, const char* type,
                                  const char* value) {
    // A push the master site refuses is not recorded.
    if (int code = 0; platform::faults::take("pushPropertiesToMaster", &code)) return fail(code);
    // Tags are recorded as decimal text in argument order: job 5 and task 9 come out as "5" and
    // "9" ahead of the three texts.
    state().calls.push_back({"pushPropertiesToMaster",
                             {std::to_string(job), std::to_string(projectTask), text(name), text(type), text(value)}});
    return 0;
}

int Proxy::pushProperties(tag_t object, const char* name, const char* type, const char* value) {
    state().calls.push_back({"pushProperties", {std::to_string(object), text(name), text(type), text(value)}});
    return 0;
}

int Proxy::getRemoteInbox(const char* guid, char** remoteId, int* count) {
    if (remoteId == nullptr || count == nullptr) return fail(platform::codes::kBadArgument);
    *remoteId = nullptr;
    // find is used because indexing the map would create an empty inbox for an unknown guid.
    auto it = state().inboxes.find(text(guid));
    if (it == state().inboxes.end()) return fail(platform::codes::kUnknownRemote);
    // When the copy fails, *count is not written and the call is not recorded; the list holds just
    // the inbox queries that were answered.
    if (int code = copy_out(it->second.remoteId, remoteId)) return code;
    *count = it->second.count;
    state().calls.push_back({"getRemoteInbox", {text(guid)}});
    return 0;
}

int Proxy::objectReferenced(const char* guid, const char* remoteId, int mode) {
    state().calls.push_back({"objectReferenced", {text(guid), text(remoteId), std::to_string(mode)}});
    return 0;
}

ProxyLinkRemoteWkf::ProxyLinkRemoteWkf() {
    bindHolders(pomClassName(),
                {{&remote_guid_, "remote_guid"}, {&remote_id_, "remote_id"}, {&link_properties_, "link_properties"}});
}

bool ProxyLinkRemoteWkf::areYouA(const int* id) const {
    // A class is recognised by the address of its object_class_id, not by the value in it; other
    // ids are left to the base class.
    return id == &object_class_id || WorkspaceObject::areYouA(id);
}

int ProxyLinkRemoteWkf::getRegisteredAppGuid(int siteId, char** guid) {
    if (guid == nullptr) return fail(platform::codes::kBadArgument);
    *guid = nullptr;
    auto it = state().sites.find(siteId);
    // An unregistered site gives null, whereas a site registered with a null guid gives an empty
    // text.
    if (it == state().sites.end()) return 0;
    return copy_out(it->second.guid, guid);
}

int ProxyLinkRemoteWkf::getRegisteredEngSite(const char* guid, int* siteId) {
    if (siteId == nullptr) return fail(platform::codes::kBadArgument);
    *siteId = 0;
    // The map runs in order of site id, so if two sites share a guid the lower id answers. A null
    // guid is compared as "".
    for (const auto& [id, site] : state().sites) {
        if (site.guid == text(guid)) {
            *siteId = id;
            break;
        }
    }
    return 0;
}

int WolfObject::askAppGuid(tag_t object, char** guid) {
    if (guid == nullptr) return fail(platform::codes::kBadArgument);
    *guid = nullptr;
    ProxyLinkRemoteWkf* link = nullptr;
    if (int code = load_link(object, &link)) return code;
    std::string value;
    if (!link->guid().getValue(value).ok()) return platform::last_code();
    return copy_out(value, guid);
}

int PL_create(const char* guid, const char* remoteId, const char* cls, tag_t* link) {
    if (link == nullptr || guid == nullptr || *guid == '\0') return fail(platform::codes::kBadArgument);
    *link = 0;
    // A null cls is accepted and means this class.
    if (cls != nullptr && std::strcmp(cls, ProxyLinkRemoteWkf::pomClassName()) != 0) {
        return fail(platform::codes::kWrongClass);
    }
    platform::workspace::initialize_classes();
    auto* object = new ProxyLinkRemoteWkf;
    if (!object->create().ok()) {
        // Until registerObject the object belongs to this function and is deleted directly; after
        // it, the failure path unloads the object instead.
        delete object;
        return platform::last_code();
    }
    CXPOM::registerObject(object);
    if (!object->guid().assign(guid).ok() || !object->remoteId().assign(text(remoteId).c_str()).ok() ||
        !object->save().ok()) {
        // The code is read before unload, which could store another one. The || chain stops at the
        // first failure, so no later step runs in between.
        int code = platform::last_code();
        (void)object->unload();
        return code;
    }
    (void)object->unlock();
    *link = object->tag();
    return 0;
}

int PL_update_properties(tag_t link, int n, const char** names, const char** values) {
    if (n < 0 || (n > 0 && (names == nullptr || values == nullptr))) return fail(platform::codes::kBadArgument);
    ProxyLinkRemoteWkf* object = nullptr;
    if (int code = load_link(link, &object)) return code;
    // Pairs are applied in turn, and a failure returns with the earlier pairs already set on the
    // object.
    for (int i = 0; i < n; ++i) {
        std::string name = text(names[i]);
        if (name == "ext_obj_name") {
            if (!object->setName(values[i]).ok()) return platform::last_code();
            continue;
        }
        int count = 0;
        char** entries = nullptr;
        // The list is fetched again for each pair, so an entry added by an earlier pair is found
        // when its name comes up again.
        if (!object->properties().getValues(&count, &entries).ok()) return platform::last_code();
        // The position just past the end stands for "not found", so the assign below then adds an
        // entry.
        int at = count;
        for (int k = 0; k < count; ++k) {
            // The '=' test keeps a name from matching a longer one. With entries "a=1" and "ab=2",
            // setting "a" to "3" matches index 0 alone and stores "a=3" there. Equal prefixes mean
            // the entry is at least as long as the name, so the index stays within the text or its
            // terminator.
            if (std::strncmp(entries[k], name.c_str(), name.size()) == 0 && entries[k][name.size()] == '=') at = k;
        }
        SM_free(entries);
        std::string entry = name + "=" + text(values[i]);
        if (!object->properties().assign(at, entry.c_str()).ok()) return platform::last_code();
    }
    return 0;
}

namespace platform::proxy {
// A reference obtained from remote_calls still refers to the same list afterwards, now empty.
void reset() { state() = State{}; }
}  // namespace platform::proxy

namespace platform::control {
const std::vector<RemoteCall>& remote_calls() { return state().calls; }
void register_remote_site(int siteId, const char* appGuid, const char* engSite) {
    // Registering a site id again replaces both of its texts.
    state().sites[siteId] = {text(appGuid), text(engSite)};
}
void set_remote_inbox(const char* guid, const char* remoteId, int count) {
    state().inboxes[text(guid)] = {text(remoteId), count};
}
}  // namespace platform::control
