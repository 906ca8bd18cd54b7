/*
 * Ties stored class names to the C++ factories that build their objects, and turns a tag into a
 * typed workspace object. load registers the factories itself before it resolves a tag, so its
 * callers need no set-up step. WorkspaceObject::initializeClass leads to the same registration.
 */
#include "platform/libzelkcore/workspace_classes.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/effectivity.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_object.h"

namespace platform::workspace {

void initialize_classes() {
    struct Row {
        const char* cls;
        CXPOM::Factory factory;
    };
    static const Row rows[] = {
        {WorkspaceObject::pomClassName(), WorkspaceObject::constructor},
        {Folder::pomClassName(), Folder::constructor},
        {Envelope::pomClassName(), Envelope::constructor},
        {Item::pomClassName(), Item::constructor},
        {ItemRevision::pomClassName(), ItemRevision::constructor},
        {PSBOMView::pomClassName(), PSBOMView::constructor},
        {PSBOMViewRevision::pomClassName(), PSBOMViewRevision::constructor},
        {Dataset::pomClassName(), Dataset::constructor},
        {ZelkFile::pomClassName(), ZelkFile::constructor},
        {NamedRevisionAnchor::pomClassName(), NamedRevisionAnchor::constructor},
        {Tool::pomClassName(), Tool::constructor},
        {DatasetType::pomClassName(), DatasetType::constructor},
        {Effectivity::pomClassName(), Effectivity::constructor},
        {ProxyLinkRemoteWkf::pomClassName(), ProxyLinkRemoteWkf::constructor},
    };
    // A class keeps the first constructor registered for it, for the life of the process:
    // once is enough, and loads ask for it again and again.
    static const bool registered = [] {
        // The lambda initializes a function-local static, which C++ runs exactly once even when
        // several threads arrive together; later calls just pass the finished flag. The table is
        // static too, so the lambda can read it without a capture.
        for (const Row& row : rows) (void)CXPOM::registerConstructor(row.cls, row.factory);
        return true;
    }();
    (void)registered;
}

int load(tag_t tag, WorkspaceObject** out) {
    *out = nullptr;
    // Has to come before the tag is resolved, since that step may need one of these factories to
    // build the object.
    initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(tag).object(WorkspaceObject::pomClassName(), &object).ok()) return platform::last_code();
    auto* wso = dynamic_cast<WorkspaceObject*>(object);
    // The cast tests the C++ type of the object that was built, and *out is still null on this
    // path.
    if (wso == nullptr) return ERROR_store(3, platform::codes::kNotAWorkspaceObject);
    *out = wso;
    return 0;
}

std::string revision_id_of(const WorkspaceObject* object) {
    // A null object gives "" as well, because dynamic_cast of null yields null.
    auto* rev = dynamic_cast<const ItemRevision*>(object);
    return rev ? rev->revisionId() : "";
}

}  // namespace platform::workspace

void WorkspaceObject::initializeClass() { platform::workspace::initialize_classes(); }
