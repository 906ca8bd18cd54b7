// User inboxes at other sites (later release). A user follows his inbox at another site
// through a link object of the multi-site layer that stands for the remote inbox and
// shows "<site> inbox" and the remote count; his local inbox relates to each link by
// "ZELK_external_object_link".

#include "epm/include/userinbox.h"

#if !WF_RELEASE9

#include <string>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/code/userinbox_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kLinkRelation = "ZELK_external_object_link";
constexpr const char* kLinkClass = "ProxyLinkRemoteWkf";
// How the multi-site layer is told that this site now refers to the remote inbox.
constexpr int kReferencedByLink = 3;

// Frees an SM text at the end of the scope.
struct SmText {
    char* text = nullptr;
    SmText() = default;
    SmText(const SmText&) = delete;
    SmText& operator=(const SmText&) = delete;
    ~SmText() { SM_free(text); }
    bool empty() const { return text == nullptr || *text == '\0'; }
};

// Stores again, as the start of a new error chain, what a lower layer answered; 33001
// for an answer that was no code (a site identifier of 0).
status_t new_error(int code) {
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code != 0 ? code : int{EPM_internal_error});
    return status_t::NOT_OK;
}

// The relation type of the links. NOT_OK when it cannot be had; a type the service does
// not know stores nothing.
status_t link_relation(tag_t* type) { return EPM__find_relation_type(kLinkRelation, type); }

// The name and identifier of a site record; NOT_OK (code stored) when it cannot be read.
status_t site_record(tag_t site, std::string& name, int* siteId) {
    SmText text;
    if (SA_ask_site_info(site, &text.text, siteId) != 0) return status_t::NOT_OK;
    name = text.text != nullptr ? text.text : "";
    return status_t::OK;
}

// The site record a link stands for: the link's application guid, the site the registry
// gives for it, and that site's record.
status_t site_of_link(tag_t link, tag_t* site) {
    *site = 0;
    POMObject* object = nullptr;
    if (!Tag(link).object(kLinkClass, &object).ok()) return status_t::NOT_OK;
    SmText guid;
    if (WolfObject::askAppGuid(link, &guid.text) != 0) return status_t::NOT_OK;
    int siteId = 0;
    int code = ProxyLinkRemoteWkf::getRegisteredEngSite(guid.text, &siteId);
    if (code != 0 || siteId == 0) return new_error(code);
    code = POM_lookup_imc(siteId, site);
    if (code != 0 || *site == 0) return new_error(code);
    return status_t::OK;
}

}  // namespace

// ---- subscribing ----

status_t UserInbox::addSubscribedRemoteInbox(tag_t site) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kUserInboxJournalClass, "addSubscribedRemoteInbox");
    journal->in(tag());
    journal->in(site);
    journal->call();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        TagList contents;
        if (!visibleContents(contents).ok()) return status_t::NOT_OK;
        const bool tookLock = !isLocked();
        if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
        bool skipped = false;

        const auto subscribe = [&]() -> status_t {
            if (site == 0) return status_t::OK;
            std::string siteName;
            int siteId = 0;
            if (!site_record(site, siteName, &siteId).ok()) return status_t::NOT_OK;
            SmText guid;
            if (ProxyLinkRemoteWkf::getRegisteredAppGuid(siteId, &guid.text) != 0) return status_t::NOT_OK;
            if (guid.empty()) {
                // A site that never registered its application cannot be followed; the
                // other sites of a list still can.
                ERROR_lprintf("ERROR: could not find application GUID for site %s site ID %d, skip adding this site\n",
                              siteName.c_str(), siteId);
                skipped = true;
                return status_t::OK;
            }

            // Until the remote site has been told of the link, a failure takes the link
            // back; after that the link is the local record of a reference the remote
            // site relies on, and stays.
            EPMMarkpoint mark;
            if (const int code = mark.place()) return new_error(code);
            SmText remoteId;
            int count = 1;
            tag_t link = 0;
            bool referenced = false;
            int code = Proxy::getRemoteInbox(guid.text, &remoteId.text, &count);
            if (code == 0) code = PL_create(guid.text, remoteId.text, kLinkClass, &link);
            if (code == 0 && link != 0) {
                const std::string title = siteName + " inbox";
                const std::string unviewed = std::to_string(count);
                const char* names[] = {"ext_obj_name", "unviewed_task_count"};
                const char* values[] = {title.c_str(), unviewed.c_str()};
                code = AOM_lock(link);
                if (code == 0) code = PL_update_properties(link, 2, names, values);
                if (code == 0) {
                    code = Proxy::objectReferenced(guid.text, remoteId.text, kReferencedByLink);
                    referenced = code == 0;
                }
                if (code == 0) code = AOM_save(link);
                if (code == 0) code = AOM_refresh(link, 0);
                // A link that stays is not left locked.
                if (code != 0 && referenced) (void)AOM_refresh(link, 0);
            }
            if (code == 0 && link == 0) code = ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            status_t linked = code == 0 ? addRemoteInbox(link) : status_t::NOT_OK;
            if (linked.ok() || referenced) {
                if (mark.keep() != 0) return status_t::NOT_OK;
            } else {
                mark.rollBack();
            }
            return linked;
        };

        status_t step = subscribe();
        if (!tookLock) return step;
        if (skipped || !step.ok()) {
            // Nothing of the inbox changed: its lock goes without a save.
            if (step.ok()) return unlock();
            EPM__release_after_failed_change(*this);
            return step;
        }
        step = save();
        if (step.ok()) return unlock();
        EPM__release_after_failed_change(*this);
        return step;
    });
    return journal.finish(result);
}

status_t UserInbox::removeSubscribedRemoteInbox(tag_t site) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    const status_t result = userinbox_with_bypass([&] {
        return setAttribute([&] {
            if (site == 0) return status_t::OK;
            std::string siteName;
            int siteId = 0;
            if (!site_record(site, siteName, &siteId).ok()) return status_t::NOT_OK;
            tag_t link = 0;
            if (!remoteLinkOf(site, &link).ok()) return status_t::NOT_OK;
            return link != 0 ? removeRemoteInbox(link) : status_t::OK;
        });
    });
    if (result.ok()) noticeOwnerChanged();
    return result;
}

// ---- links ----

status_t UserInbox::addRemoteInbox(tag_t link) {
    EPMMethodJournal journal(kUserInboxJournalClass, "addRemoteInbox");
    journal->in(tag());
    journal->in(link);
    journal->call();
    if (link == 0) return journal.finish(status_t::OK);
    tag_t type = 0;
    if (!link_relation(&type).ok() || type == 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        if (MACH__checking_level() > 0)
            ERROR_note(__FILE__, __LINE__, "ERROR: Failed to find relation type [%s]\n", kLinkRelation);
        return journal.finish(status_t::NOT_OK);
    }
    tag_t relation = 0;
    int code = GRM_create_relation(tag(), link, type, 0, &relation);
    if (code == 0) code = GRM_save_relation(relation);
    if (code == 0) code = AOM_refresh(relation, 0);
    if (code == 0) {
        (void)ZelkType::addToChangedTagList(tag());
        (void)ZelkType::addToChangedTagList(link);
    }
    return journal.finish(code == 0 ? status_t::OK : status_t::NOT_OK);
}

status_t UserInbox::removeRemoteInbox(tag_t link) {
    EPMMethodJournal journal(kUserInboxJournalClass, "removeRemoteInbox");
    journal->in(tag());
    journal->in(link);
    journal->call();
    tag_t type = 0;
    if (!link_relation(&type).ok()) return journal.finish(status_t::NOT_OK);
    // The relations and the link go together or not at all.
    EPMMarkpoint mark;
    if (const int code = mark.place()) return journal.finish(new_error(code));
    int n = 0;
    tag_t* relations = nullptr;
    int code = GRM_list_relations(tag(), link, type, 0, &n, &relations);
    for (int i = 0; code == 0 && i < n; ++i) code = GRM_delete_relation(relations[i]);
    SM_free(relations);
    if (code == 0) code = AOM_delete(link);
    if (code == 0 && mark.keep() == 0) {
        (void)ZelkType::addToChangedTagList(tag());
        return journal.finish(status_t::OK);
    }
    mark.rollBack();
    return journal.finish(status_t::NOT_OK);
}

status_t UserInbox::getSubscribedRemoteLinks(int* n, tag_t** links) const {
    *n = 0;
    *links = nullptr;
    tag_t type = 0;
    if (!link_relation(&type).ok()) return status_t::NOT_OK;
    return GRM_list_secondary_objects_only(tag(), type, n, links) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t UserInbox::getSubscribedRemoteSites(int* n, tag_t** sites) const {
    *n = 0;
    *sites = nullptr;
    int count = 0;
    tag_t* links = nullptr;
    if (!getSubscribedRemoteLinks(&count, &links).ok()) return status_t::NOT_OK;
    if (count <= 0 || links == nullptr) {
        SM_free(links);
        return status_t::OK;
    }
    auto* found = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(count) * sizeof(tag_t)));
    if (found == nullptr) {
        SM_free(links);
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    int appended = 0;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < count && links[i] != 0; ++i) {
        result = site_of_link(links[i], &found[appended]);
        if (result.ok()) ++appended;
    }
    SM_free(links);
    if (!result.ok() || appended == 0) {
        SM_free(found);
        return result;
    }
    *sites = found;
    *n = appended;
    return status_t::OK;
}

status_t UserInbox::remoteLinkOf(tag_t site, tag_t* link) const {
    *link = 0;
    int count = 0;
    tag_t* links = nullptr;
    if (!getSubscribedRemoteLinks(&count, &links).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < count && links[i] != 0; ++i) {
        tag_t linked = 0;
        result = site_of_link(links[i], &linked);
        if (result.ok() && linked == site) {
            *link = links[i];
            break;
        }
    }
    SM_free(links);
    return result;
}

#endif
