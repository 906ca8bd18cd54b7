#pragma once
// The schema rows of the open world (tables class and attr), kept in memory by the SQL
// layer: enquiries compile against them, and the object layer builds its class
// definitions on them (libstoreclasses/pom_class.cpp), declaring new ones through here.
// Private to the persistence layer.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/libobjstore/store_db.h"

namespace platform::store {

struct CatalogueClass {
    int id = 0;
    std::string name;
    int parent = 0;
    int flags = 0;
    std::string application;
};

struct CatalogueAttr {
    int id = 0;
    int classId = 0;  // the class that declares it; subclasses inherit it
    std::string name;
    AttrKind kind = AttrKind::kInteger;
    bool list = false;
    int maxLen = 0;
    int refClassId = 0;
    int flags = 0;
};

// Reads the rows again (a world was opened, or a rollback undid a declaration) and then
// runs the hooks; forgetting empties it (no world) and runs them too. False (the store's
// code stored) when the rows cannot be read: the catalogue stays as it was.
[[nodiscard]] bool catalogue_reload();
void catalogue_forget();
void on_catalogue_change(std::function<void()> hook);
// Moves on with every change of the catalogue (a declaration, its rollback, a reload):
// what was worked out from it is good while the number stays.
std::uint64_t catalogue_generation();

// By id, which is declaration order.
const std::map<int, CatalogueClass>& catalogue_classes();
const std::map<int, CatalogueAttr>& catalogue_attrs();
const CatalogueClass* catalogue_class(int id);
const CatalogueAttr* catalogue_attr(int id);
// The attribute of the class or of an ancestor, or null.
const CatalogueAttr* catalogue_attr_of(int classId, std::string_view name);
// True when `classId` is `ancestor` or descends from it.
bool catalogue_descends(int classId, int ancestor);

// New rows, written inside the open markpoint if any: the new id, or 0 with the code stored.
// Fault switches "define_class" and "define_attribute": the row is not written.
int catalogue_add_class(const char* name, int parent, int flags, const char* application);
int catalogue_add_attr(const CatalogueAttr& attr);
// Removes a class's rows (its attributes and index rows with it); false with the code stored.
[[nodiscard]] bool catalogue_remove_class(int classId);

}  // namespace platform::store
