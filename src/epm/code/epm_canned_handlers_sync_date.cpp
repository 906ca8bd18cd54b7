// The date on which the structure of a view revision was last synchronised with the CAD
// system, as the job description writes it for every view revision it describes (see
// epm_canned_handlers.h). The readers only read: the CAD master dataset's form and the
// per-revision cache are written by the synchronisation, never here.

#include <cstring>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_xml.h"
#include "epm/code/epm_dropped_errors.h"
#include "platform/codes.h"
#include "platform/libassembly/assembly.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

constexpr const char* kViewTypePreference = "ZELK_NQ_View_Type";
constexpr const char* kMasterType = "NQMASTER";
constexpr const char* kSyncInfoReference = "BVRSYNCINFO";
constexpr const char* kStorageClass = "BVRSyncInfoStorage";
constexpr const char* kStorageDate = "last_struct_mod";
constexpr const char* kCacheClass = "PDI_reprev_cache";
constexpr const char* kCacheRevision = "item_rev";
constexpr const char* kCacheDate = "NQ_SYNCHRONISATION_DATE";
constexpr int kSiteScope = 4;

// Each reader's first use in the process.
bool g_master_scope_set = false;
bool g_cache_scope_set = false;

// A reader's guarded calls under its label.
struct Reading {
    int debug;
    const char* label;
    int status = 0;

    template <class Call>
    void call(Call&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status, label, debug, static_cast<Call&&>(call), where);
    }
};

// The CAD view type: the view type the preference's first value names; 0 when the site
// names none (a preference it does not define names none).
tag_t cad_view_type(Reading& r) {
    int count = 0;
    char** values = nullptr;
    r.call([&] {
        return EPM__forgiving(platform::codes::kPrefNotDefined,
                              [&] { return PREF_ask_char_values(kViewTypePreference, &count, &values); });
    });
    tag_t type = 0;
    if (count > 0) r.call([&] { return PS_find_view_type(values[0], &type); });
    SM_free(values);
    return type;
}

// The first revision that carries the view revision when its view has the CAD view type;
// 0 otherwise. The reader's first use sets the site's search scope and leaves it.
tag_t cad_owning_revision(Reading& r, bool& scopeSet, tag_t viewRevision) {
    if (!scopeSet) {
        scopeSet = true;
        r.call([] { return PREF_set_search_scope(kSiteScope); });
    }
    const tag_t cadType = cad_view_type(r);
    if (r.status != 0 || cadType == 0) return 0;
    tag_t view = 0;
    tag_t viewType = 0;
    r.call([&] { return PS_ask_bom_view_of_bvr(viewRevision, &view); });
    r.call([&] { return PS_ask_bom_view_type(view, &viewType); });
    if (r.status != 0 || tags_equal(viewType, cadType) == 0) return 0;
    EPMSmTags owners;
    r.call([&] { return PS_list_owning_revs_of_bvr(viewRevision, &owners.count, &owners.tags); });
    return owners.count > 0 ? owners.tags[0] : 0;
}

// The revision's first attachment that is a workspace object of the CAD master's type.
tag_t cad_master(Reading& r, tag_t revision) {
    int workspaceClass = 0;
    int count = 0;
    ITEM_attached_object_t* attachments = nullptr;
    r.call([&] { return POM_class_id_of_class("WorkspaceObject", &workspaceClass); });
    r.call([&] { return ITEM_list_all_rev_attachments(revision, &count, &attachments); });
    tag_t master = 0;
    for (int i = 0; i < count && r.status == 0 && master == 0; ++i) {
        const tag_t attached = attachments[i].attachment;
        int classId = 0;
        bool workspace = false;
        char type[33] = "";
        r.call([&] { return POM_class_of_instance(attached, &classId); });
        r.call([&] { return POM_is_descendant(workspaceClass, classId, &workspace); });
        if (r.status != 0 || !workspace) continue;
        r.call([&] { return WSOM_ask_object_type(attached, type); });
        if (r.status == 0 && std::strcmp(type, kMasterType) == 0) master = attached;
    }
    SM_free(attachments);
    return master;
}

// "null or empty" for a value that is null or empty, else the value's text.
char* null_or_empty(bool isNull, bool isEmpty, char* text) {
    if (!isNull && !isEmpty && text != nullptr && *text != '\0') return text;
    SM_free(text);
    return SM_string_copy_persistent(kSyncDateNullOrEmpty);
}

void trace_date(const Reading& r, const char* reader, const char* text) {
    if (r.debug == 0) return;
    ERROR_lprintf("%s: %s: sync_date=%s\n", r.label, reader, text != nullptr ? text : "null");
}

}  // namespace

int get_nq_bvr_sync_date(int debug, const char* label, tag_t viewRevision, char** text) {
    *text = nullptr;
    Reading r{debug, label};
    const tag_t revision = cad_owning_revision(r, g_master_scope_set, viewRevision);
    if (r.status != 0) return r.status;
    if (revision == 0) {
        trace_date(r, "get_nq_bvr_sync_date", nullptr);
        return 0;
    }
    const tag_t master = cad_master(r, revision);
    if (r.status != 0 || master == 0) return r.status;
    int kind = 0;
    tag_t form = 0;
    // A master without the reference has no form to read: no date, no failure.
    r.call([&] {
        return EPM__forgiving(platform::codes::kNoNamedReference,
                              [&] { return AE_ask_dataset_named_ref(master, kSyncInfoReference, &kind, &form); });
    });
    tag_t storage = 0;
    if (form != 0) r.call([&] { return FORM_ask_pom_instance(form, &storage); });
    if (r.status != 0 || storage == 0) return r.status;
    int attr = 0;
    date_s date{};
    bool isNull = true;
    bool isEmpty = true;
    r.call([&] { return refresh_unless_held(storage); });
    r.call([&] { return POM_attr_id_of_attr(kStorageDate, kStorageClass, &attr); });
    r.call([&] { return POM_ask_attr_date(storage, attr, &date, &isNull, &isEmpty); });
    char* formatted = nullptr;
    if (r.status == 0 && !isNull && !isEmpty) r.call([&] { return format_job_xml_date(date, &formatted); });
    if (r.status != 0) {
        SM_free(formatted);
        return r.status;
    }
    *text = null_or_empty(isNull, isEmpty, formatted);
    trace_date(r, "get_nq_bvr_sync_date", *text);
    return 0;
}

int get_nq_bvr_sync_date_from_PDI_reprev_cache(int debug, const char* label, tag_t viewRevision, char** text) {
    *text = nullptr;
    Reading r{debug, label};
    const tag_t revision = cad_owning_revision(r, g_cache_scope_set, viewRevision);
    int classId = 0;
    int revisionAttr = 0;
    int dateAttr = 0;
    r.call([&] { return POM_class_id_of_class(kCacheClass, &classId); });
    r.call([&] { return POM_attr_id_of_attr(kCacheRevision, kCacheClass, &revisionAttr); });
    r.call([&] { return POM_attr_id_of_attr(kCacheDate, kCacheClass, &dateAttr); });
    EPMSmTags caches;
    if (revision != 0) {
        int enquiry = 0;
        r.call([&] { return POM_create_enquiry_on_tag(classId, revisionAttr, POM_is_equal_to, &revision, &enquiry); });
        r.call([&] { return POM_execute_enquiry(enquiry, &caches.count, &caches.tags); });
        if (enquiry != 0) (void)POM_delete_enquiries(1, &enquiry);
    }
    if (r.status != 0) return r.status;
    if (caches.count == 0) {
        trace_date(r, "get_nq_bvr_sync_date_from_PDI_reprev_cache", nullptr);
        return 0;
    }
    const tag_t cache = caches.tags[0];
    char* stored = nullptr;
    bool isNull = true;
    bool isEmpty = true;
    r.call([&] { return refresh_unless_held(cache); });
    r.call([&] { return POM_ask_attr_string(cache, dateAttr, &stored, &isNull, &isEmpty); });
    if (r.status != 0) {
        SM_free(stored);
        return r.status;
    }
    *text = null_or_empty(isNull, isEmpty, stored);
    trace_date(r, "get_nq_bvr_sync_date_from_PDI_reprev_cache", *text);
    return 0;
}
