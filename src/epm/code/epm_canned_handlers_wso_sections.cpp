// The sections of an object element that follow its renderings (see
// epm_canned_handlers_xml.h): where the object stands in the product structure.
//
//   Item          "-expand": its views (under a revision rule: the view revisions of the
//                 revision the rule configures); "-where_used": its revisions.
//   ItemRevision  "-expand": its view revisions; "-where_used": the revisions that use it,
//                 one level up, each of which goes on to its own users.
//   PSBOMView     stands for its latest-modified view revision from there on.
//   PSBOMViewRevision  its BOM mode and dates; nested inside another element, its
//                 occurrences, each with its child and the child's own structure.
//
// The earlier release has no Item sections: an item revision expands through its item,
// and lists its item's revisions before its users.
//
// An expand or where-used value is none (the branch is off), empty (it runs) or a
// revision type the object's revision must have; a branch that runs passes the empty
// value on, so everything below it is expanded, or listed with its users, unfiltered.
// There is no depth limit: the structure ends where nothing follows, and the path guard
// of write_wso_xml refuses an object met again inside itself.

#include <cstring>
#include <optional>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/code/epm_canned_handlers_xml.h"
#include "epm/code/epm_dropped_errors.h"
#include "platform/libassembly/assembly.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libvariantcheck/kmx.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"

namespace {

constexpr const char* kBVList = "zELK_Proc_XML_Proc_WSO_BVList";
constexpr const char* kBVObject = "zELK_Proc_XML_Proc_WSO_BVObject";
constexpr const char* kBVRList = "zELK_Proc_XML_Proc_WSO_BVRList";
constexpr const char* kBVRObject = "zELK_Proc_XML_Proc_WSO_BVRObject";
constexpr const char* kItemRevList = "zELK_Proc_XML_Proc_WSO_ItemRevList";
constexpr const char* kParentList = "zELK_Proc_XML_Proc_WSO_ParentList";
constexpr const char* kBOMmode = "zELK_Proc_XML_Proc_WSO_BOMmode";
constexpr const char* kSyncDate = "zELK_Proc_XML_Proc_WSO_NQBVR_SyncDate";
constexpr const char* kStructureDate = "zELK_Proc_XML_Proc_WSO_BVR_Struct_LastModifiedDate";
constexpr const char* kOccurrenceList = "zELK_Proc_XML_Proc_WSO_OccurrenceList";
constexpr const char* kOccurrence = "zELK_Proc_XML_Proc_WSO_Occurrence_Object";
constexpr const char* kOccurrenceBvrTag = "zELK_Proc_XML_Proc_WSO_Occurrence_BVR_Tag";
constexpr const char* kOccurrenceBvrId = "zELK_Proc_XML_Proc_WSO_Occurrence_BVR_Obj_ID";
constexpr const char* kOccurrenceMode = "zELK_Proc_XML_Proc_WSO_Occurrence_BOMmode";
constexpr const char* kOccurrenceTag = "zELK_Proc_XML_Proc_WSO_Occurrence_Tag";
constexpr const char* kOccurrenceVariant = "zELK_Proc_XML_Proc_WSO_Occurrence_VariantExpressionData";
constexpr const char* kOccurrenceSeqNo = "zELK_Proc_XML_Proc_WSO_Occurrence_SequenceNo";
constexpr const char* kNotesList = "zELK_Proc_XML_Proc_WSO_OccurrenceNotesList";
constexpr const char* kNote = "zELK_Proc_XML_Proc_WSO_OccurrenceNote_Obj";
constexpr const char* kNoteType = "zELK_Proc_XML_Proc_WSO_OccurrenceNote_Type";
constexpr const char* kNoteText = "zELK_Proc_XML_Proc_WSO_OccurrenceNote_Text";
constexpr const char* kChildStructure = "zELK_Proc_XML_Proc_WSO_OccurrenceChildBOMObject";

constexpr const char* kPrecise = "Precise";
constexpr const char* kImprecise = "Imprecise";
constexpr const char* kLineViewRevision = "bl_bomview_rev";
constexpr const char* kEmpty = "";

// ---- what the sections share ----

// The element of a nested object, a guarded call of this element: a failure inside it is
// recorded by the nested element and once more here.
void write_nested(EPMWsoElement& e, int level, const char* expand, const char* whereUsed, tag_t object) {
    e.call([&] {
        return write_wso_xml(e.debug, e.label, level, e.skipUnreadable, expand, whereUsed, e.file, object,
                             e.revisionRule);
    });
}

bool object_is_a(EPMWsoElement& e, tag_t object, EPMWsoClass which) {
    int classId = 0;
    e.call([&] { return POM_class_of_instance(object, &classId); });
    return wso_class_is_a(e, classId, which);
}

// The item of a child: the item itself, or the item of a revision.
tag_t item_of(EPMWsoElement& e, tag_t child) {
    if (!object_is_a(e, child, EPMWsoClass::itemRevision)) return child;
    tag_t item = 0;
    e.call([&] { return ITEM_ask_item_of_rev(child, &item); });
    return item;
}

tag_t latest_revision(EPMWsoElement& e, tag_t item) {
    tag_t revision = 0;
    e.call([&] { return ITEM_ask_latest_rev(item, &revision); });
    return revision;
}

// Whether a branch runs for its value: none is off, empty runs, a type name runs when the
// revision that `revisionOf` gives has that type exactly (an item without revisions has
// none). On a match the value becomes empty, what the branch's nested elements get.
template <class RevisionOf>
bool branch_runs(EPMWsoElement& e, const char*& value, RevisionOf&& revisionOf) {
    if (value == nullptr) return false;
    if (*value != '\0') {
        const tag_t revision = revisionOf();
        if (e.status != 0 || revision == 0) return false;
        char type[ITEM_type_size_c + 1] = "";
        e.call([&] { return ITEM_ask_rev_type(revision, type); });
        if (e.status != 0 || std::strcmp(type, value) != 0) return false;
    }
    value = kEmpty;
    return true;
}

// The revision the element's rule configures for the item; 0 when it configures none. A
// rule that cannot answer is on record as a deferred error and does not fail the element.
tag_t configured_revision(EPMWsoElement& e, tag_t item) {
    if (e.status != 0) return 0;
    tag_t revision = 0;
    EPMSmText how;
    e.call([&] { return CFM_item_ask_configured(e.revisionRule, item, &revision, &how.text); });
    if (e.status == 0) return revision;
    e.status = 0;
    return 0;
}

// Views or view revisions, each in a wrapper of its own three levels below, expanded
// without filter. After a failure the remaining wrappers are written empty.
void write_wrapped(EPMWsoElement& e, const EPMSmTags& objects, const char* list, const char* wrapper) {
    if (objects.count == 0) return;
    const EPMXmlContainer open(e.file, e.level + 1, list);
    for (int i = 0; i < objects.count; ++i) {
        const EPMXmlContainer entry(e.file, e.level + 2, wrapper);
        if (e.status == 0) write_nested(e, e.level + 3, kEmpty, nullptr, objects.tags[i]);
    }
}

void write_view_revisions(EPMWsoElement& e, tag_t revision) {
    EPMSmTags viewRevisions;
    e.call([&] { return ITEM_rev_list_bom_view_revs(revision, &viewRevisions.count, &viewRevisions.tags); });
    write_wrapped(e, viewRevisions, kBVRList, kBVRObject);
}

// The structure of an item: its views, or under a rule the view revisions of the revision
// the rule configures (none when it configures none).
void write_item_structure(EPMWsoElement& e, tag_t item) {
    if (e.revisionRule == 0) {
        EPMSmTags views;
        e.call([&] { return ITEM_list_bom_views(item, &views.count, &views.tags); });
        write_wrapped(e, views, kBVList, kBVObject);
        return;
    }
    const tag_t configured = configured_revision(e, item);
    if (configured != 0) write_view_revisions(e, configured);
}

// The revisions of the item, each listing its users; `leftOut` (0: none) is not listed.
void write_item_revisions(EPMWsoElement& e, tag_t item, tag_t leftOut) {
    EPMSmTags revisions;
    e.call([&] { return ITEM_list_all_revs(item, &revisions.count, &revisions.tags); });
    std::vector<tag_t> listed;
    for (int i = 0; i < revisions.count; ++i)
        if (tags_equal(revisions.tags[i], leftOut) == 0) listed.push_back(revisions.tags[i]);
    if (listed.empty()) return;
    const EPMXmlContainer open(e.file, e.level + 1, kItemRevList);
    for (std::size_t i = 0; i < listed.size() && e.status == 0; ++i)
        write_nested(e, e.level + 2, nullptr, kEmpty, listed[i]);
}

// The revisions that use the revision one level up (under a rule, those it configures),
// each going on to its own users.
void write_parents(EPMWsoElement& e, tag_t revision) {
    EPMSmTags parents;
    int* levels = nullptr;
    if (e.revisionRule == 0) {
        e.call([&] { return PS_where_used_all(revision, 1, &parents.count, &levels, &parents.tags); });
    } else {
        e.call([&] {
            return PS_where_used_configured(revision, e.revisionRule, 1, &parents.count, &levels, &parents.tags);
        });
    }
    SM_free(levels);
    if (parents.count == 0) return;
    const EPMXmlContainer open(e.file, e.level + 1, kParentList);
    for (int i = 0; i < parents.count && e.status == 0; ++i) write_nested(e, e.level + 2, nullptr, kEmpty, parents.tags[i]);
}

#if WF_RELEASE9
// The items whose revision lists are open on the current path. A revision written inside
// its item's list does not list its item's revisions again: the revisions of one item
// would otherwise list each other without end.
std::vector<tag_t>& open_revision_lists() {
    static std::vector<tag_t>& items = *new std::vector<tag_t>;
    return items;
}

class OpenRevisionList {
public:
    explicit OpenRevisionList(tag_t item) { open_revision_lists().push_back(item); }
    ~OpenRevisionList() { open_revision_lists().pop_back(); }
    OpenRevisionList(const OpenRevisionList&) = delete;
    OpenRevisionList& operator=(const OpenRevisionList&) = delete;
};

bool revision_list_open(tag_t item) {
    for (const tag_t open : open_revision_lists())
        if (tags_equal(open, item) != 0) return true;
    return false;
}
#endif

// ---- the item and revision sections ----

#if !WF_RELEASE9
void write_item_sections(EPMWsoElement& e) {
    const char* expand = e.expand;
    const char* whereUsed = e.whereUsed;
    if (expand == nullptr && whereUsed == nullptr) return;
    if (!wso_class_is_a(e, e.classId, EPMWsoClass::item)) return;
    const tag_t item = e.object;
    const auto latest = [&] { return latest_revision(e, item); };
    if (branch_runs(e, expand, latest)) write_item_structure(e, item);
    if (branch_runs(e, whereUsed, latest)) write_item_revisions(e, item, 0);
}
#endif

void write_revision_sections(EPMWsoElement& e) {
    const char* expand = e.expand;
    const char* whereUsed = e.whereUsed;
    if (expand == nullptr && whereUsed == nullptr) return;
    if (!wso_class_is_a(e, e.classId, EPMWsoClass::itemRevision)) return;
    const tag_t revision = e.object;
    const auto itself = [&] { return revision; };
#if WF_RELEASE9
    // The earlier release describes a revision through its item: the item's structure,
    // and the item's other revisions before the users.
    tag_t item = 0;
    e.call([&] { return ITEM_ask_item_of_rev(revision, &item); });
    if (branch_runs(e, expand, itself)) write_item_structure(e, item);
    if (whereUsed != nullptr && !revision_list_open(item) &&
        branch_runs(e, whereUsed, [&] { return latest_revision(e, item); })) {
        const OpenRevisionList open(item);
        write_item_revisions(e, item, revision);
    }
#else
    if (branch_runs(e, expand, itself)) write_view_revisions(e, revision);
#endif
    if (branch_runs(e, whereUsed, itself)) write_parents(e, revision);
}

// ---- the structure of a view revision ----

// The view revision the element describes and what its header found out.
struct Structure {
    tag_t viewRevision = 0;
    bool precise = false;
    const char* mode = kImprecise;
};

// The view's latest-modified revision (ties keep the first listed); 0 when it has none.
tag_t latest_view_revision(EPMWsoElement& e, tag_t view) {
    EPMSmTags viewRevisions;
    e.call([&] { return PS_list_bvrs_of_bom_view(view, &viewRevisions.count, &viewRevisions.tags); });
    if (viewRevisions.count == 0) return 0;
    tag_t latest = viewRevisions.tags[0];
    date_s latestDate{};
    e.call([&] { return AOM_ask_modified_date(latest, &latestDate); });
    for (int i = 1; i < viewRevisions.count && e.status == 0; ++i) {
        date_s date{};
        int later = 0;
        e.call([&] { return AOM_ask_modified_date(viewRevisions.tags[i], &date); });
        e.call([&] { return POM_compare_dates(date, latestDate, &later); });
        if (e.status == 0 && later > 0) {
            latest = viewRevisions.tags[i];
            latestDate = date;
        }
    }
    return e.status == 0 ? latest : 0;
}

// The synchronisation date: the CAD master's, else the revision cache's.
void write_sync_date(EPMWsoElement& e, tag_t viewRevision) {
    EPMSmText date;
    e.call([&] { return get_nq_bvr_sync_date(e.debug, e.label, viewRevision, &date.text); });
    if (e.status == 0 && (date.text == nullptr || std::strcmp(date.text, kSyncDateNullOrEmpty) == 0)) {
        SM_free(date.text);
        date.text = nullptr;
        e.call([&] { return get_nq_bvr_sync_date_from_PDI_reprev_cache(e.debug, e.label, viewRevision, &date.text); });
    }
    if (date.text != nullptr) write_xml_value(e.file, e.level + 1, kSyncDate, date.text);
}

void write_header(EPMWsoElement& e, Structure& s) {
    e.call([&] { return PS_ask_is_bvr_precise(s.viewRevision, &s.precise); });
    if (e.status != 0) s.precise = false;
    s.mode = s.precise ? kPrecise : kImprecise;
    write_xml_value(e.file, e.level + 1, kBOMmode, s.mode);
    write_sync_date(e, s.viewRevision);
    date_s changed{};
    EPMSmText changedText;
    e.call([&] { return PS_ask_struct_modified_date(s.viewRevision, &changed); });
    e.call([&] { return format_job_xml_date(changed, &changedText.text); });
    if (changedText.text != nullptr) write_xml_value(e.file, e.level + 1, kStructureDate, changedText.text);
}

// ---- one occurrence ----

struct Occurrence {
    tag_t tag = 0;
    EPMSmText tagText;
    EPMSmTags noteTypes;
    tag_t child = 0;       // an item, or in a precise structure a revision
    tag_t childItem = 0;   // the child's item
    tag_t childView = 0;   // a view or a view revision of the child; 0 for none
    tag_t configured = 0;  // under a rule, the revision it configures for the child's item
};

// The child's view of the same view type as the structure's own view; 0 for none.
tag_t view_of_same_type(EPMWsoElement& e, const Structure& s, tag_t item) {
    tag_t view = 0;
    tag_t viewType = 0;
    EPMSmTags views;
    e.call([&] { return PS_ask_bom_view_of_bvr(s.viewRevision, &view); });
    e.call([&] { return PS_ask_bom_view_type(view, &viewType); });
    e.call([&] { return ITEM_list_bom_views(item, &views.count, &views.tags); });
    for (int i = 0; i < views.count && e.status == 0; ++i) {
        tag_t type = 0;
        e.call([&] { return PS_ask_bom_view_type(views.tags[i], &type); });
        if (e.status == 0 && tags_equal(type, viewType) != 0) return views.tags[i];
    }
    return 0;
}

void ask_occurrence(EPMWsoElement& e, const Structure& s, Occurrence& o) {
    e.call([&] { return POM_tag_to_string(o.tag, &o.tagText.text); });
    e.call([&] { return PS_list_occurrence_notes(s.viewRevision, o.tag, &o.noteTypes.count, &o.noteTypes.tags); });
    e.call([&] { return PS_ask_occurrence_child(s.viewRevision, o.tag, &o.child, &o.childView); });
    if (e.status != 0) return;
    o.childItem = item_of(e, o.child);
    if (o.childView == 0) o.childView = view_of_same_type(e, s, o.childItem);
    if (e.revisionRule == 0) return;
    o.configured = configured_revision(e, o.childItem);
    // Under a rule the view revision of the child is chosen by the configured revision.
    if (o.childView != 0 && object_is_a(e, o.childView, EPMWsoClass::bomViewRevision))
        e.call([&] { return PS_ask_bom_view_of_bvr(o.childView, &o.childView); });
}

// "True" when the occurrence has variant data. Under the variant check (without
// "-nve_check") the check decides, asked from the first revision that carries the
// structure; a structure that no revision carries has none.
const char* variant_text(EPMWsoElement& e, const Structure& s, const Occurrence& o) {
    bool hasData = false;
    e.call([&] { return PS_ask_has_variant_data(s.viewRevision, o.tag, &hasData); });
    if (site_command_variant_check_mode() && !site_command_nve_check_setting()) {
        hasData = false;
        EPMSmTags owners;
        e.call([&] { return PS_list_owning_revs_of_bvr(s.viewRevision, &owners.count, &owners.tags); });
        if (owners.count > 0)
            e.call([&] { return KMX_enquire_absocc_vardata_for_item(owners.tags[0], o.tag, s.precise, &hasData); });
    }
    return e.status == 0 && hasData ? "True" : "False";
}

// The sequence number; an occurrence without one has no element and leaves no error.
void write_sequence_number(EPMWsoElement& e, const Structure& s, const Occurrence& o) {
    if (e.status != 0) return;
    EPMSmText number;
    e.call([&] {
        return EPM__forgiving(kNoSequenceNumber, [&] { return PS_ask_seq_no(s.viewRevision, o.tag, &number.text); });
    });
    ignore_benign_errors(&e.status);
    if (number.text != nullptr) write_xml_value(e.file, e.level + 3, kOccurrenceSeqNo, number.text);
}

void write_notes(EPMWsoElement& e, const Structure& s, const Occurrence& o) {
    const EPMXmlContainer list(e.file, e.level + 3, kNotesList);
    for (int i = 0; i < o.noteTypes.count; ++i) {
        const tag_t type = o.noteTypes.tags[i];
        EPMSmText name;
        EPMSmText text;
        e.call([&] { return PS_ask_note_type_name(type, &name.text); });
        e.call([&] { return PS_ask_occurrence_note_text(s.viewRevision, o.tag, type, &text.text); });
        const EPMXmlContainer note(e.file, e.level + 4, kNote);
        write_xml_value(e.file, e.level + 5, kNoteType, name.text);
        write_xml_value(e.file, e.level + 5, kNoteText, text.text);
    }
}

// The view revision a BOM window shows for the child in its view.
tag_t view_revision_in_window(EPMWsoElement& e, const Structure& s, const Occurrence& o) {
    int attribute = 0;
    tag_t window = 0;
    tag_t top = 0;
    tag_t shown = 0;
    e.call([&] { return BOM_line_look_up_attribute(kLineViewRevision, &attribute); });
    e.call([&] { return BOM_create_window(&window); });
    if (window != 0) {
        const tag_t item = s.precise ? 0 : o.child;
        const tag_t revision = s.precise ? o.child : 0;
        e.call([&] { return BOM_set_window_top_line(window, item, revision, o.childView, &top); });
    }
    if (top != 0) e.call([&] { return BOM_line_ask_attribute_tag(top, attribute, &shown); });
    close_wso_window(e, window);
    return e.status == 0 ? shown : 0;
}

// Under a rule: the first revision of the child's view that the configured revision carries.
tag_t configured_view_revision(EPMWsoElement& e, const Occurrence& o) {
    if (o.configured == 0) return 0;
    EPMSmTags viewRevisions;
    e.call([&] { return PS_list_bvrs_of_bom_view(o.childView, &viewRevisions.count, &viewRevisions.tags); });
    for (int i = 0; i < viewRevisions.count && e.status == 0; ++i) {
        EPMSmTags owners;
        e.call([&] { return PS_list_owning_revs_of_bvr(viewRevisions.tags[i], &owners.count, &owners.tags); });
        for (int j = 0; j < owners.count; ++j)
            if (tags_equal(owners.tags[j], o.configured) != 0) return viewRevisions.tags[i];
    }
    return 0;
}

// The child's own structure, written with the element's expand value, so that it lists
// its occurrences in turn.
void write_child_structure(EPMWsoElement& e, const Structure& s, const Occurrence& o) {
    if (e.status != 0 || o.childView == 0) return;
    tag_t childStructure = 0;
    if (object_is_a(e, o.childView, EPMWsoClass::bomViewRevision))
        childStructure = o.childView;
    else if (e.revisionRule == 0)
        childStructure = view_revision_in_window(e, s, o);
    else
        childStructure = configured_view_revision(e, o);
    if (childStructure == 0) return;
    const EPMXmlContainer wrapper(e.file, e.level + 3, kChildStructure);
    if (e.status == 0) write_nested(e, e.level + 4, e.expand, nullptr, childStructure);
}

void write_occurrence(EPMWsoElement& e, const Structure& s, tag_t tag) {
    Occurrence o;
    o.tag = tag;
    ask_occurrence(e, s, o);
    const char* variant = variant_text(e, s, o);
    const EPMXmlContainer wrapper(e.file, e.level + 2, kOccurrence);
    const struct {
        const char* element;
        const char* value;
    } rows[] = {
        {kOccurrenceBvrTag, e.tagText},
        {kOccurrenceBvrId, e.idText},
        {kOccurrenceMode, s.mode},
        {kOccurrenceTag, o.tagText.text},
        {kOccurrenceVariant, variant},
    };
    for (const auto& row : rows) write_xml_value(e.file, e.level + 3, row.element, row.value);
    write_sequence_number(e, s, o);
    if (e.status == 0) {
        // Under a rule the revision it configures, or the item when it configures none.
        const tag_t shown = e.revisionRule == 0 ? o.child : (o.configured != 0 ? o.configured : o.childItem);
        write_nested(e, e.level + 3, nullptr, nullptr, shown);
    }
    write_notes(e, s, o);
    write_child_structure(e, s, o);
}

void write_occurrences(EPMWsoElement& e, const Structure& s) {
    EPMSmTags occurrences;
    e.call([&] { return PS_list_occurrences_of_bvr(s.viewRevision, &occurrences.count, &occurrences.tags); });
    if (occurrences.count == 0) return;
    const EPMXmlContainer list(e.file, e.level + 1, kOccurrenceList);
    for (int i = 0; i < occurrences.count; ++i) write_occurrence(e, s, occurrences.tags[i]);
}

// A view stands for its latest-modified revision, which joins the path of open objects;
// a view revision is described with its header and, nested, its occurrences.
void write_structure_sections(EPMWsoElement& e) {
    Structure s;
    s.viewRevision = e.object;
    int classId = e.classId;
    std::optional<EPMWsoPathEntry> chosen;
    if (wso_class_is_a(e, classId, EPMWsoClass::bomView)) {
        const tag_t latest = latest_view_revision(e, e.object);
        if (latest == 0) return;
        if (wso_path_holds(latest)) {
            e.status = refuse_wso_cycle(e.label, e.debug, latest);
            return;
        }
        chosen.emplace(latest);
        s.viewRevision = latest;
        e.call([&] { return POM_class_of_instance(latest, &classId); });
    }
    if (!wso_class_is_a(e, classId, EPMWsoClass::bomViewRevision)) return;
    write_header(e, s);
    // A view revision that is itself a target or reference lists no occurrences.
    if (wso_element_depth > 1) write_occurrences(e, s);
}

}  // namespace

void write_wso_class_sections(EPMWsoElement& element) {
#if !WF_RELEASE9
    write_item_sections(element);
#endif
    write_revision_sections(element);
    write_structure_sections(element);
}
