// The date on which the structure of a view revision was last synchronised with the CAD
// system, as the job description writes it for every view revision it describes (see
// epm_canned_handlers.h). The readers only read: the CAD master dataset's form and the
// per-revision cache are written by the synchronisation, never here.
//
// The job description asks both readers about the same view revision one after the
// other, and about each view revision of a structure once, so each lookup keeps its last
// answer (one entry) and the process-wide things it found at its first use. Every change
// of that state goes through the undo buffer: a rollback past a first use or a cached
// answer takes it back, and the next use looks again.

#include <cstring>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_xml.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_kept_enquiry.hxx"
#include "platform/codes.h"
#include "platform/libassembly/assembly.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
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

// The owning-revision lookup: its first use and its last answer.
struct OwningRevisionCache {
    bool firstUse = true;
    tag_t cadViewType = 0;
    tag_t viewRevision = 0;
    tag_t revision = 0;
};
OwningRevisionCache g_owning;

// The cache-object lookup: its first use, its own copy of the CAD view type, the
// enquiry by revision and its last answer.
struct SynchObjectCache {
    bool firstUse = true;
    tag_t cadViewType = 0;
    tag_t viewRevision = 0;
    tag_t object = 0;
};
SynchObjectCache g_synch;
EPMKeptEnquiry g_cache_by_revision;

// The cache class's date attribute, found at the first use of the cache-date reader.
struct CacheDateAttribute {
    bool firstUse = true;
    int attr = 0;
};
CacheDateAttribute g_cache_date;

// Every change of the kept state is recorded first, so that a rollback restores it.
template <class State>
State& changing(State& state) {
    UNDO_save_bytes(&state, sizeof state);
    return state;
}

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

bool is_loaded(tag_t object) {
    bool loaded = false;
    return object != 0 && POM_is_loaded(object, &loaded) == 0 && loaded;
}

// The lookups let go of what they brought into memory. An object that was in memory
// before is someone else's: the running action may hold it, changed and not yet saved,
// or point at it, so it stays.
void unload_unless_kept(Reading& r, tag_t object, bool wasLoaded) {
    if (object != 0 && !wasLoaded) r.call([&] { return AOM_unload(object); });
}

// The view type of a view revision's view, each unloaded again unless it was in memory
// already; `unload` false leaves them as they are.
tag_t view_type_of(Reading& r, tag_t viewRevision, bool unload) {
    tag_t view = 0;
    tag_t viewType = 0;
    r.call([&] { return PS_ask_bom_view_of_bvr(viewRevision, &view); });
    const bool viewWasLoaded = is_loaded(view);
    r.call([&] { return PS_ask_bom_view_type(view, &viewType); });
    const bool typeWasLoaded = is_loaded(viewType);
    if (unload) {
        unload_unless_kept(r, view, viewWasLoaded);
        unload_unless_kept(r, viewType, typeWasLoaded);
    }
    return viewType;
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

// The revision's first attachment that is a workspace object of the CAD master's type.
tag_t cad_master(Reading& r, int workspaceClass, tag_t revision) {
    int count = 0;
    ITEM_attached_object_t* attachments = nullptr;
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

int build_cache_enquiry(int cls, int revisionAttr, const tag_t* slots, int* handle) {
    return POM_create_enquiry_on_tag(cls, revisionAttr, POM_is_equal_to, &slots[0], handle);
}

}  // namespace

int get_nq_bvr_owning_rev(int debug, const char* label, tag_t viewRevision, tag_t* revision) {
    if (tags_equal(viewRevision, g_owning.viewRevision) != 0) {
        *revision = g_owning.revision;
        return 0;
    }
    Reading r{debug, label};
    if (g_owning.firstUse) {
        OwningRevisionCache& first = changing(g_owning);
        r.call([] { return PREF_set_search_scope(kSiteScope); });
        first.cadViewType = cad_view_type(r);
        // Not tried again, whatever it found.
        first.firstUse = false;
    }
    OwningRevisionCache& cache = changing(g_owning);
    cache.revision = 0;
    cache.viewRevision = viewRevision;
    const tag_t viewType = view_type_of(r, viewRevision, true);
    if (r.status == 0 && tags_equal(viewType, cache.cadViewType) != 0) {
        EPMSmTags owners;
        r.call([&] { return PS_list_owning_revs_of_bvr(viewRevision, &owners.count, &owners.tags); });
        std::vector<bool> wasLoaded;
        for (int i = 0; i < owners.count; ++i) wasLoaded.push_back(is_loaded(owners.tags[i]));
        if (owners.count > 0) {
            cache.revision = owners.tags[0];
            unload_unless_kept(r, owners.tags[0], wasLoaded[0]);
        }
        if (owners.count > 1 && debug != 0) {
            ERROR_lprintf("%s: bvr is shared by %d ItemRevisions:\n", label, owners.count);
            r.call([&] { return show_wso(viewRevision); });
            for (int i = 0; i < owners.count; ++i) {
                r.call([&] { return show_wso(owners.tags[i]); });
                unload_unless_kept(r, owners.tags[i], wasLoaded[static_cast<std::size_t>(i)]);
            }
        }
    }
    *revision = cache.revision;
    return r.status;
}

int get_nq_bvr_synch_object(int debug, const char* label, tag_t viewRevision, tag_t* object) {
    Reading r{debug, label};
    if (g_synch.firstUse) {
        SynchObjectCache& first = changing(g_synch);
        int cls = 0;
        int revisionAttr = 0;
        r.call([&] { return POM_class_id_of_class(kCacheClass, &cls); });
        r.call([&] { return POM_attr_id_of_attr(kCacheRevision, kCacheClass, &revisionAttr); });
        r.call([&] {
            return g_cache_by_revision.prepareOnTags(
                [&](const tag_t* slots, int* handle) { return build_cache_enquiry(cls, revisionAttr, slots, handle); });
        });
        r.call([] { return PREF_set_search_scope(kSiteScope); });
        first.cadViewType = cad_view_type(r);
        // Not tried again, whatever it found.
        first.firstUse = false;
    }
    if (tags_equal(viewRevision, g_synch.viewRevision) != 0) {
        *object = g_synch.object;
        if (debug != 0) {
            ERROR_lprintf("%s: returning cached nq synch object for ", label);
            r.call([&] { return show_wso(viewRevision); });
        }
        return r.status;
    }
    SynchObjectCache& cache = changing(g_synch);
    cache.viewRevision = viewRevision;
    cache.object = 0;
    const tag_t viewType = view_type_of(r, viewRevision, false);
    if (r.status == 0 && tags_equal(viewType, cache.cadViewType) != 0) {
        EPMSmTags owners;
        EPMSmTags found;
        r.call([&] { return PS_list_owning_revs_of_bvr(viewRevision, &owners.count, &owners.tags); });
        if (owners.count > 0)
            r.call([&] { return g_cache_by_revision.runOnTags({owners.tags[0]}, &found.count, &found.tags); });
        if (found.count > 0) cache.object = found.tags[0];
    }
    *object = cache.object;
    return r.status;
}

int get_nq_bvr_sync_date(int debug, const char* label, tag_t viewRevision, char** text) {
    constexpr const char* kReader = "get_nq_bvr_sync_date";
    *text = nullptr;
    Reading r{debug, label};
    int workspaceClass = 0;
    tag_t revision = 0;
    r.call([&] { return POM_class_id_of_class("WorkspaceObject", &workspaceClass); });
    r.call([&] { return get_nq_bvr_owning_rev(debug, label, viewRevision, &revision); });
    if (revision == 0) {
        trace_date(r, kReader, nullptr);
        return r.status;
    }
    const tag_t master = cad_master(r, workspaceClass, revision);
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
    if (storage == 0) return r.status;
    int attr = 0;
    date_s date{};
    // Both count as set until the read succeeds.
    bool isNull = true;
    bool isEmpty = true;
    r.call([&] { return refresh_unless_held(storage); });
    r.call([&] { return POM_attr_id_of_attr(kStorageDate, kStorageClass, &attr); });
    r.call([&] { return POM_ask_attr_date(storage, attr, &date, &isNull, &isEmpty); });
    if (isNull || isEmpty) {
        *text = SM_string_copy_persistent(kSyncDateNullOrEmpty);
        return r.status;
    }
    r.call([&] { return format_job_xml_date(date, text); });
    if (*text != nullptr) trace_date(r, kReader, *text);
    return r.status;
}

int get_nq_bvr_sync_date_from_PDI_reprev_cache(int debug, const char* label, tag_t viewRevision, char** text) {
    constexpr const char* kReader = "get_nq_bvr_sync_date_from_PDI_reprev_cache";
    Reading r{debug, label};
    if (g_cache_date.firstUse) {
        CacheDateAttribute& first = changing(g_cache_date);
        r.call([&] { return POM_attr_id_of_attr(kCacheDate, kCacheClass, &first.attr); });
        // Not tried again, whatever it found.
        first.firstUse = false;
    }
    *text = nullptr;
    tag_t cache = 0;
    r.call([&] { return get_nq_bvr_synch_object(debug, label, viewRevision, &cache); });
    if (cache == 0) {
        trace_date(r, kReader, nullptr);
        return r.status;
    }
    char* stored = nullptr;
    // Both count as set until the read succeeds.
    bool isNull = true;
    bool isEmpty = true;
    r.call([&] { return refresh_unless_held(cache); });
    r.call([&] { return POM_ask_attr_string(cache, g_cache_date.attr, &stored, &isNull, &isEmpty); });
    *text = null_or_empty(isNull, isEmpty, stored);
    trace_date(r, kReader, *text);
    return r.status;
}
