// The element of one persistent object in the job description (see
// epm_canned_handlers_xml.h): its identity, its release statuses, whether it is its own
// installation assembly and its renderings; the sections of its class follow
// (epm_canned_handlers_wso_sections.cpp), every nested object an element of its own.

#include "epm/code/epm_canned_handlers_xml.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_markpoint.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libvariantcheck/kmx.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_wsom.h"

int wso_element_depth = 0;

namespace {

constexpr const char* kRenderingRelation = "ZELK_Rendering";
constexpr const char* kInstallationAssemblyRevision = "ItemRevision";

constexpr const char* kState = "zELK_Proc_XML_Proc_WSO_State";
constexpr const char* kName = "zELK_Proc_XML_Proc_WSO_Name";
constexpr const char* kType = "zELK_Proc_XML_Proc_WSO_Type";
constexpr const char* kClass = "zELK_Proc_XML_Proc_WSO_Class";
constexpr const char* kDescription = "zELK_Proc_XML_Proc_WSO_Description";
constexpr const char* kObjectId = "zELK_Proc_XML_Proc_WSO_Obj_ID";
constexpr const char* kOwner = "zELK_Proc_XML_Proc_WSO_Owner";
constexpr const char* kGroup = "zELK_Proc_XML_Proc_WSO_Group";
constexpr const char* kCreated = "zELK_Proc_XML_Proc_WSO_Created";
constexpr const char* kLastModified = "zELK_Proc_XML_Proc_WSO_LastModified";
constexpr const char* kModifiedBy = "zELK_Proc_XML_Proc_WSO_ModifiedBy";
constexpr const char* kOwningSite = "zELK_Proc_XML_Proc_WSO_OwningSite";
constexpr const char* kTag = "zELK_Proc_XML_Proc_WSO_Tag";
constexpr const char* kIsInstallationAssembly = "zELK_Proc_XML_Proc_WSO_IsInstallationAssembly";
constexpr const char* kRelStatusList = "zELK_Proc_XML_Proc_WSO_RelStatusList";
constexpr const char* kRelStatusObj = "zELK_Proc_XML_Proc_WSO_RelStatusObj";
constexpr const char* kRelStatusName = "zELK_Proc_XML_Proc_WSO_RelStatusName";
constexpr const char* kRelStatusDate = "zELK_Proc_XML_Proc_WSO_RelStatusDate";
constexpr const char* kRenderings = "zELK_Proc_XML_Proc_WSO_Renderings";

// ---- what is looked up once per process ----

// In the order of EPMWsoClass.
constexpr const char* kClassNames[] = {"WorkspaceObject", "ItemRevision", "Item", "PSBOMViewRevision", "PSBOMView",
                                       "Dataset"};
constexpr int kClassCount = static_cast<int>(std::size(kClassNames));

// Made at the first call whether or not they succeed. A class definition outlives a change
// of the open store and its id follows it. The three go through the undo buffer, so that
// rolling back past the lookups (a relation type made and taken back with them) makes the
// next call look again.
bool g_looked_up = false;
POMClass* g_classes[kClassCount] = {};
tag_t g_rendering_type = 0;

void look_up(int* status, const char* label, int debug) {
    if (g_looked_up) return;
    UNDO_save_bytes(&g_looked_up, sizeof g_looked_up);
    UNDO_save_bytes(g_classes, sizeof g_classes);
    UNDO_save_bytes(&g_rendering_type, sizeof g_rendering_type);
    g_looked_up = true;
    for (int i = 0; i < kClassCount; ++i) {
        int id = 0;
        guarded_call(status, label, debug, [&] { return POM_class_id_of_class(kClassNames[i], &id); });
        if (*status == 0) g_classes[i] = POM_find_class(id);
    }
    guarded_call(status, label, debug, [&] { return GRM_find_relation_type(kRenderingRelation, &g_rendering_type); });
}

// ---- the path of open elements ----

std::vector<tag_t>& open_path() {
    static std::vector<tag_t>& path = *new std::vector<tag_t>;
    return path;
}

// One object element open: counted and on the path from its preparation to its end.
class OpenElement {
public:
    explicit OpenElement(tag_t object) : entry_(object) { ++wso_element_depth; }
    ~OpenElement() { --wso_element_depth; }
    OpenElement(const OpenElement&) = delete;
    OpenElement& operator=(const OpenElement&) = delete;

private:
    EPMWsoPathEntry entry_;
};

// ---- the steps ----

template <std::size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::strncpy(out, text != nullptr ? text : "", N - 1);
    out[N - 1] = '\0';
}

// A line of its own into the job description and the system log, and 22100 deferred
// with the label and `message`: an object the element cannot describe.
int refuse(const EPMWsoElement& element, const std::string& line, const std::string& message) {
    std::fputs(line.c_str(), element.file);
    std::fflush(element.file);
    ERROR_lprintf("%s", line.c_str());
    defer_handler_error(element.label, element.debug, kHandlerStepFailed, {element.label, message.c_str()});
    return kHandlerStepFailed;
}

// Under the skip flag: whether the login may read the object. A check that fails answers
// no.
bool readable(tag_t object) {
    bool granted = false;
    int code = AM_check_privilege(object, "READ", &granted);
    ignore_benign_errors(&code);
    return code == 0 && granted;
}

bool is_a(EPMWsoElement& element, EPMWsoClass which) { return wso_class_is_a(element, element.classId, which); }

// The identity of the described object, the two dates in the document's form.
struct Identity {
    WSOM_description_t description{};
    EPMSmText id;
    EPMSmText tagText;
};

void ask_identity(EPMWsoElement& element, tag_t described, Identity& identity) {
    element.call([&] { return WSOM_describe(described, &identity.description); });
    element.call([&] { return WSOM_ask_object_id_string(described, &identity.id.text); });
    element.call([&] { return POM_tag_to_string(described, &identity.tagText.text); });
    date_s created{};
    date_s modified{};
    EPMSmText createdText;
    EPMSmText modifiedText;
    element.call([&] { return AOM_ask_creation_date(described, &created); });
    element.call([&] { return AOM_ask_modified_date(described, &modified); });
    element.call([&] { return format_job_xml_date(created, &createdText.text); });
    element.call([&] { return format_job_xml_date(modified, &modifiedText.text); });
    copy_text(identity.description.created, createdText.text);
    copy_text(identity.description.modified, modifiedText.text);
}

void write_identity(const EPMWsoElement& element, const Identity& identity) {
    const WSOM_description_t& d = identity.description;
    const struct {
        const char* element;
        const char* value;
    } rows[] = {
        {kState, d.state},
        {kName, d.name},
        {kType, d.type},
        {kClass, element.className},
        {kDescription, d.description},
        {kObjectId, identity.id.text},
        {kOwner, d.owner},
        {kGroup, d.owning_group},
        {kCreated, d.created},
        {kLastModified, d.modified},
        {kModifiedBy, d.last_modifying_user},
        {kOwningSite, d.owning_site},
        {kTag, identity.tagText.text},
    };
    for (const auto& row : rows) write_xml_value(element.file, element.level + 1, row.element, row.value);
}

// "True" when a variant command runs and the object, of the revision class itself (not
// one below it), is its own installation assembly; nothing in every other case.
void write_installation_assembly(EPMWsoElement& element) {
    if (!site_command_set_default_variant_mode() && !site_command_variant_check_mode()) return;
    if (element.className == nullptr || std::strcmp(element.className, kInstallationAssemblyRevision) != 0) return;
    if (tags_equal(element.object, 0) != 0) return;
    tag_t item = 0;
    tag_t window = 0;
    tag_t top = 0;
    tag_t assembly = 0;
    element.call([&] { return ITEM_ask_item_of_rev(element.object, &item); });
    element.call([&] { return BOM_create_window(&window); });
    if (window != 0) element.call([&] { return BOM_set_window_top_line(window, item, element.object, 0, &top); });
    if (top != 0) element.call([&] { return KMX_ask_installation_assembly(top, &assembly); });
    if (element.status == 0 && assembly != 0 && tags_equal(assembly, top) != 0)
        write_xml_value(element.file, element.level + 1, kIsInstallationAssembly, "True");
    close_wso_window(element, window);
}

void write_status_entry(const EPMWsoElement& element, const char* name, const char* date) {
    const EPMXmlContainer entry(element.file, element.level + 2, kRelStatusObj);
    write_xml_value(element.file, element.level + 3, kRelStatusName, name);
    write_xml_value(element.file, element.level + 3, kRelStatusDate, date);
}

#if WF_RELEASE9
// The object's status records, each with its name and release date.
void write_statuses(EPMWsoElement& element, tag_t described) {
    const EPMXmlContainer list(element.file, element.level + 1, kRelStatusList);
    int count = 0;
    WSOM_status_t* records = nullptr;
    element.call([&] { return WSOM_ask_status(described, &count, &records); });
    for (int i = 0; i < count; ++i) {
        EPMSmText date;
        element.call([&] { return format_job_xml_date(records[i].date_released, &date.text); });
        write_status_entry(element, element.status == 0 ? records[i].status_name : nullptr, date.text);
    }
    SM_free(records);
}
#else
// The statuses of the object's "release_status_list", each loaded for its name and
// release date. A status this writer loaded is unloaded again; one that was in memory
// before stays there, since others may be holding it.
void write_statuses(EPMWsoElement& element, tag_t described) {
    const EPMXmlContainer list(element.file, element.level + 1, kRelStatusList);
    tag_t property = 0;
    EPMSmTags statuses;
    int nameAttr = 0;
    int dateAttr = 0;
    element.call([&] { return PROP_ask_property_by_name(described, "release_status_list", &property); });
    element.call([&] { return PROP_ask_value_tags(property, &statuses.count, &statuses.tags); });
    element.call([&] { return POM_attr_id_of_attr("name", "ReleaseStatus", &nameAttr); });
    element.call([&] { return POM_attr_id_of_attr("date_released", "ReleaseStatus", &dateAttr); });
    for (int i = 0; i < statuses.count; ++i) {
        const tag_t status = statuses.tags[i];
        bool loadedBefore = true;
        if (element.status == 0 && TAG_ask_tag_loaded(status, &loadedBefore) != 0) {
            ERROR_store_forget_last_error();
            loadedBefore = true;
        }
        element.call([&] { return AOM_load(status); });
        date_s released{};
        EPMSmText date;
        EPMSmText name;
        element.call([&] { return POM_ask_attr_date(status, dateAttr, &released); });
        element.call([&] { return format_job_xml_date(released, &date.text); });
        element.call([&] { return POM_ask_attr_string(status, nameAttr, &name.text); });
        write_status_entry(element, name.text, date.text);
        if (!loadedBefore) element.call([&] { return AOM_unload(status); });
    }
}
#endif

// Each rendering an element of its own, without expansion; a failure that is not benign
// ends the list and stays pending.
void write_renderings(EPMWsoElement& element, const EPMSmTags& renderings) {
    if (renderings.count == 0) return;
    const EPMXmlContainer list(element.file, element.level + 1, kRenderings);
    for (int i = 0; i < renderings.count && element.status == 0; ++i) {
        int code = write_wso_xml(element.debug, element.label, element.level + 2, element.skipUnreadable, nullptr,
                                 nullptr, element.file, renderings.tags[i], element.revisionRule);
        ignore_benign_errors(&code);
        element.status = code;
    }
}

}  // namespace

int refresh_unless_held(tag_t object) {
    bool loaded = false;
    if (TAG_ask_tag_loaded(object, &loaded) == 0 && loaded) {
        POMObject* held = nullptr;
        if (Tag(object).object(&held).ok() && held != nullptr && held->isLocked()) return 0;
    }
    return AOM_refresh(object, 0);
}

bool wso_class_is_a(EPMWsoElement& element, int classId, EPMWsoClass which) {
    const int ancestor = wso_class_id(which);
    bool answer = false;
    if (ancestor != 0) element.call([&] { return POM_is_descendant(ancestor, classId, &answer); });
    return element.status == 0 && answer;
}

void close_wso_window(EPMWsoElement& element, tag_t window) {
    if (window == 0) return;
    if (element.status != 0) {
        (void)BOM_close_window(window);
        return;
    }
    element.call([&] { return BOM_close_window(window); });
}

int refuse_wso_cycle(const char* label, int debug, tag_t object) {
    EPMSmText tagText;
    // The uid only names the object in the message: one the store no longer has is named
    // by nothing, but a store that cannot read it has failed, and that stays on the stack.
    if (const int code = POM_tag_to_string(object, &tagText.text); code != 0 && !EPM__is_store_failure(code))
        ERROR_store_forget_last_error();
    const char* shown = tagText.text != nullptr ? tagText.text : "";
    ERROR_lprintf("%s: print wso XML: cycle at %s\n", label, shown);
    defer_handler_error(label, debug, kHandlerStepFailed,
                        {label, format_handler_text(": print wso XML: cycle at %s", shown).c_str()});
    return kHandlerStepFailed;
}

int wso_class_id(EPMWsoClass which) {
    const POMClass* cls = g_classes[static_cast<int>(which)];
    return cls != nullptr ? cls->pomId() : 0;
}

tag_t wso_rendering_relation_type() { return g_rendering_type; }

bool wso_path_holds(tag_t object) {
    const std::vector<tag_t>& path = open_path();
    return std::find(path.begin(), path.end(), object) != path.end();
}

EPMWsoPathEntry::EPMWsoPathEntry(tag_t object) { open_path().push_back(object); }
EPMWsoPathEntry::~EPMWsoPathEntry() { open_path().pop_back(); }

int write_wso_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, std::FILE* file, tag_t object, tag_t revisionRule) {
    EPMWsoElement element{debug, label, level, skipUnreadable, expand, whereUsed, file, object, revisionRule, 0,
                          nullptr};
    look_up(&element.status, label, debug);
    if (element.status != 0) return element.status;

    if (tags_equal(object, 0) != 0)
        return refuse(element, format_handler_text("%s: print wso XML: wso=NULL_TAG\n", label),
                      ": print wso XML: wso=NULL");

    if (skipUnreadable != 0 && !readable(object)) {
        ERROR_lprintf("%s: skip_unreadable_objs argument is specified \n", label);
        ERROR_lprintf("%s: Object has no read access \n", label);
        ERROR_lprintf("%s: Information about this object will not be written to the XML file \n", label);
        return 0;
    }

    EPMSmText className;
    bool workspace = false;
    const int workspaceClass = wso_class_id(EPMWsoClass::workspaceObject);
    element.call([&] { return POM_class_of_instance(object, &element.classId); });
    element.call([&] { return POM_name_of_class(element.classId, &className.text); });
    element.call([&] { return POM_is_descendant(workspaceClass, element.classId, &workspace); });
    element.className = className.text;
    if (element.status != 0 || !workspace) {
        const char* shown = className.text != nullptr ? className.text : "";
        return refuse(element,
                      format_handler_text("%s: print wso XML: object has class %s, (!= WorkspaceObject)\n", label, shown),
                      format_handler_text(": print wso XML: object has class %s, (!= WorkspaceObject)", shown));
    }

    // An object already open on this path would be described inside itself without end.
    if (wso_path_holds(object)) return refuse_wso_cycle(label, debug, object);

    const OpenElement open(object);
    element.status = refresh_unless_held(object);
    ignore_benign_errors(&element.status);
    EPMSmTags renderings;
    if (const tag_t type = wso_rendering_relation_type(); type != 0)
        element.call([&] { return GRM_list_secondary_objects_only(object, type, &renderings.count, &renderings.tags); });
    // A dataset is described by its latest version; its class and renderings stay its own.
    tag_t described = object;
    if (is_a(element, EPMWsoClass::dataset)) element.call([&] { return AE_ask_dataset_latest_rev(object, &described); });
    Identity identity;
    ask_identity(element, described, identity);
    element.tagText = identity.tagText.text;
    element.idText = identity.id.text;
    {
        const EPMXmlContainer wso(file, level, kWsoObjectElement);
        if (element.status == 0) write_identity(element, identity);
        if (element.status == 0) write_installation_assembly(element);
        write_statuses(element, described);
        write_renderings(element, renderings);
        write_wso_class_sections(element);
    }
    return element.status;
}
