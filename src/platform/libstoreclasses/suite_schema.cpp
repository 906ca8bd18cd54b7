// The suite's own classes and their attributes, declared in every world before anything
// else: the object services, the people services and the engine derive from them and
// refer to them. This table is the only place the suite schema is written down; the
// services only look the ids up.

#include "platform/libbaseclasses/error_depth.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/pom_class.h"

namespace platform::store {
namespace {

enum Kind { S, SL, I, IL, L, D, DL, T, TL };

struct AttrRow {
    const char* name;
    Kind kind;
    int maxLen;  // strings only; 0 = unbounded
};

struct ClassRow {
    const char* name;
    const char* parent;
    std::vector<AttrRow> attrs;
};

// Parents come before their children; each class's attributes stand in declaration order.
// References are untyped, so that the order of the rows does not depend on which class
// refers to which.
const std::vector<ClassRow>& suite_classes() {
    static const std::vector<ClassRow> rows = {
        {"POM_object", nullptr, {}},
        {"POM_application_object", "POM_object",
         {{"owning_user", T, 0}, {"owning_group", T, 0}, {"creation_date", D, 0}, {"last_mod_date", D, 0},
          {"last_mod_user", T, 0}, {"archived", L, 0}}},
        {"POM_system_class", "POM_object", {}},
        {"WorkspaceObject", "POM_application_object",
         {{"object_name", S, 128}, {"object_desc", S, 240}, {"object_type", S, 32},
          {"object_application", S, 32}, {"release_status_list", TL, 0}, {"process_stage_list", TL, 0},
          {"date_released", D, 0}}},
        {"Folder", "WorkspaceObject", {{"contents", TL, 0}}},
        // Who an envelope goes to: users, groups and lists by tag, outside addresses by
        // text. Subject and body in full: the name and description of a folder are
        // bounded, and a mail must not lose the end of its text.
        {"Envelope", "Folder",
         {{"listOfReceivers", TL, 0}, {"external_receivers", SL, 240}, {"mail_subject", S, 0},
          {"mail_body", S, 0}}},
        // An item keeps its revisions in their order and its structure views; a revision
        // keeps the revisions of those views it carries.
        {"Item", "WorkspaceObject", {{"item_id", S, 128}, {"revision_list", TL, 0}, {"bom_view_tags", TL, 0}}},
        {"ItemRevision", "WorkspaceObject",
         {{"items_tag", T, 0}, {"item_revision_id", S, 32}, {"structure_revisions", TL, 0}}},
        // A dataset names its type, the tool and format it is opened with, and its named
        // references position by position over three lists (name, kind, object).
        // Every version of a dataset names the chain's version 0 and its own number in the
        // chain (version 0 counts as number 0).
        {"Dataset", "WorkspaceObject",
         {{"rev_chain_anchor", T, 0}, {"revision_number", I, 0}, {"ref_list", TL, 0}, {"dataset_type", T, 0}, {"tool_used", T, 0},
          {"format_used", S, 32}, {"ref_names", SL, 32}, {"ref_types", IL, 0}}},
        // A tool and the formats it takes; a dataset type with its default tool and the
        // templates of its named references (reference name and format).
        {"Tool", "POM_application_object", {{"tool_name", S, 32}, {"input_formats", SL, 32}}},
        {"DatasetType", "POM_application_object",
         {{"datasettype_name", S, 32}, {"default_tool", T, 0}, {"ref_templates", SL, 32}, {"ref_formats", SL, 32}}},
        // No "Form": the engine declares that class with its own schema, and a second
        // declaration here would take its name first.
        // A file object names its operating-system file.
        {"ZelkFile", "POM_application_object",
         {{"original_file_name", S, 240}, {"file_name", S, 240}, {"format", I, 0}}},
        // A named series of revisions (any stored objects, newest last) with the number
        // of revisions ever added, which tells other processes that one was added.
        {"NamedRevisionAnchor", "POM_application_object",
         {{"anchor_name", S, 128}, {"revisions", TL, 0}, {"revision_number", I, 0}}},
        // Type names are bounded like every name of the interface (32 characters).
        {"ZelkType", "POM_application_object", {{"type_name", S, 32}, {"type_class", S, 32}, {"parent_type", T, 0}}},
        {"ZelkRelation", "POM_application_object",
         {{"primary_object", T, 0}, {"secondary_object", T, 0}, {"relation_type", T, 0}, {"user_data", T, 0}}},
        // People. Flags are integers (0/1), so that the by-id setters reach them.
        {"User", "POM_application_object",
         {{"user_id", S, 32}, {"user_name", S, 32}, {"os_username", S, 240}, {"person", T, 0},
          {"login_group", T, 0}, {"task_inbox", T, 0}, {"user_inbox", T, 0}, {"status", I, 0}}},
        {"Group", "POM_application_object", {{"name", S, 32}, {"parent", T, 0}}},
        {"Role", "POM_application_object", {{"role_name", S, 32}}},
        {"POM_member", "POM_object", {{"user", T, 0}, {"group", T, 0}}},
        {"GroupMember", "POM_member", {{"role", T, 0}, {"default_role", I, 0}, {"ga", I, 0}}},
        // PA1..PA10 are free texts of a person; PA9 is the e-mail address.
        {"Person", "POM_application_object",
         {{"user_name", S, 32}, {"PA1", S, 240}, {"PA2", S, 240}, {"PA3", S, 240}, {"PA4", S, 240},
          {"PA5", S, 240}, {"PA6", S, 240}, {"PA7", S, 240}, {"PA8", S, 240}, {"PA9", S, 240},
          {"PA10", S, 240}}},
        // The access manager keeps the objects it protects and the accessors it names as
        // plain numbers: an ACL entry must not keep a user, a group or a protected object
        // from being deleted. Entries are kept position by position over the three lists.
        {"AM_ACL", "POM_application_object",
         {{"acl_name", S, 32}, {"acl_flags", SL, 32}, {"protected_object", I, 0}, {"ace_accessors", IL, 0},
          {"ace_privileges", IL, 0}, {"ace_grants", IL, 0}}},
        // A structure view of an item, of a view type ("view", "design", ...), and its
        // revisions, each naming its view, whether its occurrences name revisions
        // (precise) or items (imprecise), and when its structure last changed.
        {"PSBOMView", "WorkspaceObject", {{"view_type", S, 32}}},
        {"PSBOMViewRevision", "WorkspaceObject",
         {{"bom_view", T, 0}, {"is_precise", L, 0}, {"struct_last_mod_date", D, 0}}},
        // An occurrence places a child (an item, or a revision in a precise structure) in
        // the structure revision it belongs to, with its sequence number, its variant
        // condition and the child's structure view it names (a view or a view revision;
        // none when unset), and its notes position by position over two lists (the note
        // type's name, the text); a saved variant rule names the occurrences it leaves out.
        {"PSOccurrence", "POM_application_object",
         {{"parent_bvr", T, 0}, {"child_item", T, 0}, {"seq_no", S, 32}, {"variant_data", S, 0},
          {"child_bv", T, 0}, {"note_types", SL, 32}, {"note_texts", SL, 0}}},
        {"VariantRule", "WorkspaceObject", {{"hidden_occurrences", TL, 0}}},
        {"ZelkNextId", "POM_object", {{"name", S, 128}, {"next_id", I, 0}}},
        {"ValidationMaster", "WorkspaceObject", {{"compound_result", L, 0}}},
        // Where the structure of a revision was last synchronised with the CAD system: the
        // storage of a CAD master's form, and a cache per revision that keeps the date as
        // the text the synchronisation wrote.
        {"BVRSyncInfoStorage", "POM_application_object", {{"last_struct_mod", D, 0}}},
        {"PDI_reprev_cache", "POM_application_object", {{"item_rev", T, 0}, {"NQ_SYNCHRONISATION_DATE", S, 0}}},
        {"AppInterface", "WorkspaceObject", {}},
        // A transfer mode of the exchange library: the context string it answers to and
        // the objects that configure what it exports (a revision rule among them).
        {"TransferMode", "WorkspaceObject", {{"context_string", S, 240}, {"config_objects", TL, 0}}},
        {"Supercedure", "WorkspaceObject", {{"affected_bvr", T, 0}}},
        {"POMImc", "POM_system_class", {{"site_id", I, 0}, {"name", S, 32}}},
        // A link to a process at another site.
        {"ProxyLinkRemoteWkf", "WorkspaceObject",
         {{"remote_guid", S, 64}, {"remote_id", S, 64}, {"link_properties", SL, 0}}},
        // A thin effectivity: one kind of range at a time, kept as values.
        {"Effectivity", "POM_application_object",
         {{"end_item", T, 0}, {"end_item_rev", T, 0}, {"protection", L, 0}, {"range_type", I, 0},
          {"open_ended", I, 0}, {"unit_values", IL, 0}, {"date_values", DL, 0}}},
        // Status types: the definitions behind the names of release statuses.
        {"TaskType", "POM_application_object",
         {{"tasktype_name", S, 32}, {"description", S, 240}, {"followup_action", S, 240}, {"form_name", S, 32}}},
        // The access manager's accessors: role-in-group pairs and the World accessor.
        {"AM_accessor", "POM_object", {{"accessor_kind", I, 0}, {"rig_role", I, 0}, {"rig_group", I, 0}}},
        // A site's list of values: a name and its values as texts, in the list's order.
        {"ListOfValues", "POM_application_object", {{"lov_name", S, 128}, {"lov_values", SL, 0}}},
        // A revision rule: its name, the text that says how it configures, and the
        // revision it configures for an item, position by position over two lists.
        {"RevisionRule", "POM_application_object",
         {{"rule_name", S, 128}, {"rule_how", S, 240}, {"rule_items", TL, 0}, {"rule_revisions", TL, 0}}},
        // A context of the shared-context service, of one of its kinds (collaboration,
        // structure or configuration context): its type, name and description, the
        // contexts or objects it holds, the configuration context of a structure context
        // and the revision rule (by name) of a configuration context.
        {"ShareContext", "POM_application_object",
         {{"context_type", S, 32}, {"context_name", S, 128}, {"context_desc", S, 240}, {"context_items", TL, 0},
          {"config_context", T, 0}, {"revision_rule", S, 128}}},
        // An export record of the exchange library: the object it tells of (by number, so
        // that it never keeps the object from being deleted) and its last export.
        {"ZelkExportRecord", "POM_application_object", {{"exported_object", I, 0}, {"last_export_date", D, 0}}},
    };
    return rows;
}

// The keys of the suite's classes, as unique indexes: a named counter stands once under its
// name, even when two logins make it at once (an empty name is no key).
struct KeyRow {
    const char* index;
    const char* cls;
    const char* attr;
};
constexpr KeyRow kSuiteKeys[] = {{"ZelkNextId_name", "ZelkNextId", "name"}};

// Whether the key is declared: 0 with the answer, or the store's code (stored). A read that
// fails is no key declared, and no key missing either: it fails the open.
int key_declared(const KeyRow& key, bool* declared) {
    Stmt q(db(), "SELECT 1 FROM idx WHERE name=?");
    q.bind(1, key.index);
    return read_step(q, "declare the suite's keys", declared);
}

// 0, or the store's code (stored).
int declare_key(const KeyRow& key) {
    bool declared = false;
    if (const int code = key_declared(key, &declared)) return code;
    if (declared) return 0;
    POMClass* cls = POM_find_class(key.cls);
    POMAttributeDefinition* attr = cls != nullptr ? cls->findAttribute(key.attr) : nullptr;
    if (attr == nullptr) return 0;
    const int attrId = attr->pomId();
    return POM_define_index(key.index, cls->pomId(), 1, &attrId, true);
}

POMAttributeDefinition* declare(POMClass* cls, const AttrRow& a) {
    switch (a.kind) {
    case S: return definePOMString(a.name, cls, a.maxLen, 0);
    case SL: return definePOMStringList(a.name, cls, a.maxLen, 0);
    case I: return definePOMInteger(a.name, cls, 0);
    case IL: return definePOMIntegerList(a.name, cls, 0);
    case L: return definePOMLogical(a.name, cls, 0);
    case D: return definePOMDate(a.name, cls, 0);
    case DL: return definePOMDateList(a.name, cls, 0);
    case T: return definePOMTag(a.name, cls, 2010, 0, 0);
    case TL: return definePOMTagList(a.name, cls, 2010, 0, 0);
    }
    return nullptr;
}

// Whether the classes as read hold every class and attribute of the suite.
bool holds_suite_classes() {
    for (auto& row : suite_classes()) {
        const POMClass* cls = POM_find_class(row.name);
        if (!cls) return false;
        for (auto& a : row.attrs)
            if (!cls->findAttribute(a.name)) return false;
    }
    return true;
}

// 0 with whether the open world holds the whole suite schema, or the store's code (stored).
int suite_schema_complete(bool* complete) {
    *complete = false;
    if (!holds_suite_classes()) return 0;
    for (const KeyRow& key : kSuiteKeys) {
        bool declared = false;
        if (const int code = key_declared(key, &declared)) return code;
        if (!declared) return 0;
    }
    *complete = true;
    return 0;
}

// The code a failed step of the declarations stored since the error stack held `depth`
// entries; the store's own failure when the step stored none.
int failure_since(int depth, const char* what) {
    if (ERROR_store_depth() > depth) return ERROR_store_ask_last_ifail();
    return store_failure(what);
}

// Completes whatever the open world lacks, so that a file written before a class or an
// attribute joined the suite opens with the whole schema; what is there stays as it is.
// Run at every open, before anything else uses the world. 0, or the store's code (stored)
// of a read, a declaration or a key that fails, or a commit that cannot be made: none of it
// is kept, and the open fails.
int declare_suite_classes() {
    // A store that holds it all is opened without the write lock: the open does not wait
    // for another process's write.
    bool complete = false;
    if (const int code = suite_schema_complete(&complete)) return code;
    if (complete) return 0;
    // The classes are read again under the write lock the declarations are made under.
    // Another process that opened the same new file at the same time has then committed
    // its declarations, which are found here and not made twice, or has not begun them;
    // going by the classes read before the lock, its classes would be declared again and
    // refused by their names, and this world would lack them for good.
    const int depth = ERROR_store_depth();
    Txn txn(db());
    if (!txn.ok() || !txn.takeWriteLock()) return failure_since(depth, "declare suite classes");
    if (!catalogue_reload()) return failure_since(depth, "declare suite classes");
    for (auto& row : suite_classes()) {
        POMClass* cls = POM_find_class(row.name);
        if (!cls) cls = definePOMClass(row.name, row.parent, 0, "POM");
        if (!cls) return failure_since(depth, "define class");
        for (auto& a : row.attrs)
            if (!cls->findAttribute(a.name) && !declare(cls, a)) return failure_since(depth, "define attribute");
    }
    for (const KeyRow& key : kSuiteKeys)
        if (const int code = declare_key(key)) return code;
    return txn.commit() ? 0 : store_failure("declare suite classes");
}

const bool g_declared_at_open = [] {
    on_world_opened(declare_suite_classes);
    return true;
}();

}  // namespace

}  // namespace platform::store
