/*
 * Turns tag-based C calls into calls on Folder objects. The functions that take a folder tag load
 * it through load_folder, which refuses a tag of another class, and then hand the work to the
 * object. Failures come back as codes: fail stores a new one, while a failure inside a Folder
 * method is picked up from platform::last_code(). SA_ask_user_newstuff_folder builds on the rest:
 * it searches the stored folders and falls back to FL_create, then sets the owner and saves.
 */
#include "platform/libzelk/fl_folder.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libbaseclasses/result_code.h"

namespace {

int fail(int code) {
    ERROR_store(3, code);
    return code;
}

// The object stays owned by the workspace layer, so callers here use the pointer without deleting
// it. Classes derived from Folder pass the cast too.
int load_folder(tag_t tag, Folder** out) {
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(tag, &wso)) return code;
    auto* folder = dynamic_cast<Folder*>(wso);
    if (folder == nullptr) return fail(platform::codes::kWrongClass);
    *out = folder;
    return 0;
}

constexpr const char* kNewstuffName = "Newstuff";

}  // namespace

int FL_create(const char* name, const char* description, tag_t* folder) {
    if (folder == nullptr) return fail(platform::codes::kBadArgument);
    *folder = 0;
    platform::workspace::initialize_classes();
    auto* f = new Folder;
    // Until registerObject has run, the object belongs to this function and is deleted directly;
    // afterwards it is given up through unload.
    if (!f->create().ok()) {
        delete f;
        return platform::last_code();
    }
    CXPOM::registerObject(f);
    if (!f->initialize(name, description).ok()) {
        // Read before unload, so that nothing stored during the unload can replace the code of the
        // real failure.
        int code = platform::last_code();
        (void)f->unload();
        return code;
    }
    *folder = f->tag();
    return 0;
}

int FL_insert(tag_t folder, tag_t object, int pos) {
    Folder* f = nullptr;
    if (int code = load_folder(folder, &f)) return code;
    if (object != 0 && f->index(object, 0) >= 0) return fail(platform::codes::kAlreadyInFolder);
    // The index call above stored kNotInFolder for the absent object. Here absence is the good
    // case, so the code is dropped, or a successful insert would leave an error behind.
    ERROR_store_forget_last_error(platform::codes::kNotInFolder);
    if (f->insert(object, 0, pos) < 0) return platform::last_code();
    return 0;
}

int FL_remove(tag_t folder, tag_t object) {
    Folder* f = nullptr;
    if (int code = load_folder(folder, &f)) return code;
    if (!f->remove(object).ok()) return platform::last_code();
    return 0;
}

int FL_ask_references(tag_t folder, int /*sort*/, int* n, tag_t** references) {
    if (n == nullptr || references == nullptr) return fail(platform::codes::kBadArgument);
    *n = 0;
    *references = nullptr;
    Folder* f = nullptr;
    if (int code = load_folder(folder, &f)) return code;
    // Lists the stored contents as they are, without the existence check of
    // Folder::visibleContents.
    TagList contents;
    if (!f->contents(contents).ok() || !contents.list(n, references).ok()) return platform::last_code();
    return 0;
}

int FL_ask_sort_criteria(tag_t folder, int* criteria, int* order) {
    if (criteria == nullptr || order == nullptr) return fail(platform::codes::kBadArgument);
    Folder* f = nullptr;
    // Loaded just to reject a bad tag; the answer is the same for each folder.
    if (int code = load_folder(folder, &f)) return code;
    *criteria = FL_fsc_as_ordered;
    *order = FL_fso_ascending;
    return 0;
}

int SA_ask_user_newstuff_folder(tag_t user, tag_t* folder) {
    if (folder == nullptr) return fail(platform::codes::kBadArgument);
    *folder = 0;
    if (user == 0) {
        char* name = nullptr;
        if (int code = POM_get_user(&name, &user)) return code;
        SM_free(name);
        if (user == 0) return fail(platform::codes::kNoUser);
    }
    platform::workspace::initialize_classes();
    TagList folders;
    if (!POMObject::extent(Folder::pomClassName(), folders).ok()) return platform::last_code();
    for (tag_t tag : folders.tags()) {
        Folder* f = nullptr;
        if (load_folder(tag, &f) != 0) {
            // A folder that cannot be loaded is passed over, and its code must not outlive a
            // search that goes on.
            ERROR_store_forget_last_error();
            continue;
        }
        // The exact class name is compared because load_folder also lets derived classes through,
        // and one of those may bear the same name.
        if (std::strcmp(f->className(), "Folder") != 0 || std::strcmp(f->name(), kNewstuffName) != 0) continue;
        tag_t owner = 0;
        if (f->askOwner(&owner).ok() && owner == user) {
            *folder = tag;
            return 0;
        }
    }
    // The first question for a user's Newstuff folder makes it.
    tag_t created = 0;
    if (int code = FL_create(kNewstuffName, "", &created)) return code;
    POMObject* object = nullptr;
    if (!Tag(created).object(&object).ok()) return platform::last_code();
    auto* f = static_cast<Folder*>(object);
    tag_t group = 0;
    tag_t ignored = 0;
    // changeOwner sets user and group together, so the present group is fetched and handed back
    // unchanged.
    if (POM_ask_owner(created, &ignored, &group) != 0) return platform::last_code();
    if (!f->changeOwner(user, group).ok() || !f->save().ok()) return platform::last_code();
    // Saved: a lock whose row cannot be deleted now is let go later, not kept for good.
    f->unlockCommitted();
    *folder = created;
    return 0;
}
