#pragma once
// The multi-site layer, as far as the workflow uses it: pushes of property values to
// other sites (recorded, platform::control::remote_calls), the registry of sites'
// application guids and remote inboxes (seeded through the control API) and the links
// to remote inboxes. Each function returns 0 or a code it has stored.
//
// Fault switch (platform::control::fail_next_calls):
//   "pushPropertiesToMaster"  the push fails with the code (stored at severity 3) and is
//                             not recorded

#include <string>

#include "platform/libzelkcore/workspace_object.h"

class Proxy {
public:
    static int pushPropertiesToMaster(tag_t job, tag_t projectTask, const char* name, const char* type,
                                      const char* value);
    static int pushProperties(tag_t object, const char* name, const char* type, const char* value);
    // The remote inbox registered for the guid: its identifier (new SM text) and count.
    static int getRemoteInbox(const char* guid, char** remoteId, int* count);
    static int objectReferenced(const char* guid, const char* remoteId, int mode);
};

// A link to a process object at another site.
class ProxyLinkRemoteWkf : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ProxyLinkRemoteWkf"; }
    static POMObject* constructor() { return new ProxyLinkRemoteWkf; }

    // The guid of a site (new SM text); a site that registered none gives null and 0.
    static int getRegisteredAppGuid(int siteId, char** guid);
    // The site of a guid; an unknown guid gives site 0 and 0.
    static int getRegisteredEngSite(const char* guid, int* siteId);

    ProxyLinkRemoteWkf();
    const char* className() const override { return "ProxyLinkRemoteWkf"; }
    const int* classId() const override { return &object_class_id; }
    using WorkspaceObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override;

    POMString& guid() { return remote_guid_; }
    POMString& remoteId() { return remote_id_; }
    POMStringList& properties() { return link_properties_; }

private:
    POMString remote_guid_;
    POMString remote_id_;
    POMStringList link_properties_;
};

class WolfObject {
public:
    // The application guid of a link (new SM text).
    static int askAppGuid(tag_t object, char** guid);
};

// A new link (saved, not locked) of class `cls` ("ProxyLinkRemoteWkf").
int PL_create(const char* guid, const char* remoteId, const char* cls, tag_t* link);
// Sets properties on a locked link: "ext_obj_name" is its name, any other is kept as
// "name=value" (a later value of a name replaces the earlier one). The caller saves.
int PL_update_properties(tag_t link, int n, const char** names, const char** values);

namespace platform::proxy {
void reset();
}  // namespace platform::proxy
