// The suite's own classes, declared in every new world before anything else: the
// object services and the engine derive from them and refer to them.

#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/pom_class.h"

namespace platform::store {
namespace {

// A trailing L marks the list form of a type, so SL is a list of strings, while L alone is a
// logical. The switch in declare has no default: a kind added here without a case there would
// leave its attributes undeclared.
enum Kind { S, SL, I, IL, L, D, DL, T, TL };

struct AttrRow {
    const char* name;
    Kind kind;
    // Read for S and SL alone; rows of other kinds put 0 here and declare ignores it.
    int maxLen;
};

struct ClassRow {
    const char* name;
    // Null for the root, POM_object; otherwise the name of a class in an earlier row.
    const char* parent;
    std::vector<AttrRow> attrs;
};

// Parents come before their children. References are untyped, so that the order of the
// rows does not depend on which class refers to which.
const std::vector<ClassRow>& suite_classes() {
    // Built at the first call and kept for the life of the process, so each new world is declared
    // from the same rows.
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
        {"Envelope", "Folder", {}},
        {"Item", "WorkspaceObject", {{"item_id", S, 128}}},
        {"ItemRevision", "WorkspaceObject",
         {{"items_tag", T, 0}, {"item_revision_id", S, 32}, {"structure_revisions", TL, 0}}},
        {"Dataset", "WorkspaceObject", {{"rev_chain_anchor", T, 0}, {"ref_list", TL, 0}}},
        {"Form", "WorkspaceObject", {{"data_file", T, 0}}},
        {"ZelkFile", "POM_application_object", {}},
        {"ZelkType", "POM_application_object", {}},
        {"ZelkRelation", "POM_application_object",
         {{"primary_object", T, 0}, {"secondary_object", T, 0}, {"relation_type", T, 0}, {"user_data", T, 0}}},
        {"User", "POM_application_object", {}},
        {"Group", "POM_application_object", {}},
        {"Role", "POM_application_object", {}},
        {"POM_member", "POM_object", {}},
        {"GroupMember", "POM_member", {}},
        {"Person", "POM_application_object", {}},
        {"AM_ACL", "POM_application_object", {}},
        {"PSBOMView", "WorkspaceObject", {}},
        {"PSBOMViewRevision", "WorkspaceObject", {}},
        {"PSOccurrence", "POM_application_object", {{"parent_bvr", T, 0}}},
        {"VariantRule", "WorkspaceObject", {}},
        {"ZelkNextId", "POM_object", {{"name", S, 128}, {"next_id", I, 0}}},
        {"ValidationMaster", "WorkspaceObject", {{"compound_result", I, 0}}},
        {"BVRSyncInfoStorage", "POM_application_object", {{"last_struct_mod", D, 0}}},
        {"PDI_reprev_cache", "POM_application_object", {{"item_rev", T, 0}, {"NQ_SYNCHRONISATION_DATE", D, 0}}},
        {"AppInterface", "WorkspaceObject", {}},
        {"Supercedure", "WorkspaceObject", {{"affected_bvr", T, 0}}},
        {"POMImc", "POM_system_class", {{"site_id", I, 0}}},
        {"ProxyLinkRemoteWkf", "WorkspaceObject", {}},
    };
    return rows;
}

// Turns one row into one define call on its class: {"object_name", S, 128} becomes
// definePOMString("object_name", cls, 128, 0).
void declare(POMClass* cls, const AttrRow& a) {
    switch (a.kind) {
    case S: definePOMString(a.name, cls, a.maxLen, 0); break;
    case SL: definePOMStringList(a.name, cls, a.maxLen, 0); break;
    case I: definePOMInteger(a.name, cls, 0); break;
    case IL: definePOMIntegerList(a.name, cls, 0); break;
    case L: definePOMLogical(a.name, cls, 0); break;
    case D: definePOMDate(a.name, cls, 0); break;
    case DL: definePOMDateList(a.name, cls, 0); break;
    // 2010 is the untyped tag kind (kUntypedTag in store_db.h), so no referred class is named and
    // the 0 after it stands in that place.
    case T: definePOMTag(a.name, cls, 2010, 0, 0); break;
    case TL: definePOMTagList(a.name, cls, 2010, 0, 0); break;
    }
}

}  // namespace

void declare_suite_classes() {
    // One transaction spans the whole loop, so the classes and their attributes are committed
    // together.
    Txn txn(db());
    for (auto& row : suite_classes()) {
        // A class that is already there is passed over with its attributes: an attribute added to
        // a row later reaches just the worlds where that class is not yet defined.
        if (classDefined(row.name)) continue;
        POMClass* cls = definePOMClass(row.name, row.parent, 0, "POM");
        // Without a class there is nothing to hang the attributes on; the loop goes on with the
        // next row.
        if (!cls) continue;
        for (auto& a : row.attrs) declare(cls, a);
    }
    // Nothing is returned, so a failed commit shows only as the stored failure.
    if (!txn.commit()) store_failure("declare suite classes");
}

}  // namespace platform::store
