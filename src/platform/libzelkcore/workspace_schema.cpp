#include "platform/libzelkcore/workspace_schema.h"

#include "platform/libstoreclasses/pom_class.h"

namespace platform::workspace {
namespace {

enum Kind { kString, kStringList, kInteger, kIntegerList, kLogical, kDateList, kTag, kTagList };

struct AttrRow {
    const char* cls;
    const char* name;
    Kind kind;
    int maxLen;
};

// Classes of our own, parents first.
struct ClassRow {
    const char* name;
    const char* parent;
};

constexpr ClassRow kClasses[] = {
    {"Effectivity", "POM_application_object"},
};

constexpr AttrRow kAttrs[] = {
    // Who an envelope goes to: users, groups and lists by tag, outside addresses by text.
    {"Envelope", "listOfReceivers", kTagList, 0},
    {"Envelope", "external_receivers", kStringList, 240},
    // Subject and body in full: the name and description of a folder are bounded, and a
    // mail must not lose the end of its text.
    {"Envelope", "mail_subject", kString, 0},
    {"Envelope", "mail_body", kString, 0},
    // A file object names its operating-system file.
    {"ZelkFile", "original_file_name", kString, 240},
    {"ZelkFile", "file_name", kString, 240},
    {"ZelkFile", "format", kInteger, 0},
    // A thin effectivity: one kind of range at a time, kept as values.
    {"Effectivity", "end_item", kTag, 0},
    {"Effectivity", "end_item_rev", kTag, 0},
    {"Effectivity", "protection", kLogical, 0},
    {"Effectivity", "range_type", kInteger, 0},
    {"Effectivity", "open_ended", kInteger, 0},
    {"Effectivity", "unit_values", kIntegerList, 0},
    {"Effectivity", "date_values", kDateList, 0},
    // A link to a process at another site.
    {"ProxyLinkRemoteWkf", "remote_guid", kString, 64},
    {"ProxyLinkRemoteWkf", "remote_id", kString, 64},
    {"ProxyLinkRemoteWkf", "link_properties", kStringList, 0},
};

void declare(POMClass* cls, const AttrRow& a) {
    switch (a.kind) {
    case kString: definePOMString(a.name, cls, a.maxLen, 0); break;
    case kStringList: definePOMStringList(a.name, cls, a.maxLen, 0); break;
    case kInteger: definePOMInteger(a.name, cls, 0); break;
    case kIntegerList: definePOMIntegerList(a.name, cls, 0); break;
    case kLogical: definePOMLogical(a.name, cls, 0); break;
    case kDateList: definePOMDateList(a.name, cls, 0); break;
    case kTag: definePOMTag(a.name, cls, 2010, 0, 0); break;
    case kTagList: definePOMTagList(a.name, cls, 2010, 0, 0); break;
    }
}

}  // namespace

void ensure_schema() {
    for (const auto& c : kClasses) {
        if (!classDefined(c.name)) definePOMClass(c.name, c.parent, 0, "POM");
    }
    for (const auto& a : kAttrs) {
        POMClass* cls = POM_find_class(a.cls);
        if (cls == nullptr || cls->findAttribute(a.name) != nullptr) continue;
        declare(cls, a);
    }
}

}  // namespace platform::workspace
