#pragma once
// Class and attribute definitions of the object store, and the schema functions that
// declare them. A definition object lives for the whole process: classes are keyed by
// name and survive a world reset (the engine keeps pointers to them in class statics),
// so a pointer taken once stays valid; its id follows the world that is open.

#include <memory>
#include <string>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libobjstore/store_db.h"

class POMClass;

// One stored attribute of a class; its id is unique over the whole schema.
class POMAttributeDefinition {
public:
    int pomId() const { return id_; }
    const char* name() const { return name_.c_str(); }
    platform::store::AttrKind kind() const { return kind_; }
    bool isList() const { return is_list_; }
    int maxLength() const { return max_len_; }  // 0 = unbounded
    int refClassId() const { return ref_class_id_; }
    int flags() const { return flags_; }
    POMClass* owner() const { return owner_; }
    bool isTag() const {
        return kind_ == platform::store::AttrKind::kTypedTag ||
               kind_ == platform::store::AttrKind::kUntypedTag;
    }

private:
    friend class SchemaAccess;
    int id_ = 0;
    std::string name_;
    platform::store::AttrKind kind_ = platform::store::AttrKind::kInteger;
    bool is_list_ = false;
    int max_len_ = 0;
    int ref_class_id_ = 0;
    int flags_ = 0;
    POMClass* owner_ = nullptr;
};

class POMClass {
public:
    int pomId() const { return id_; }  // 0 while the class is not defined in the open world
    const char* name() const { return name_.c_str(); }
    POMClass* parent() const { return parent_; }
    int flags() const { return flags_; }
    const char* application() const { return application_.c_str(); }
    bool isDefined() const { return id_ != 0; }
    // The attribute of this class or an ancestor, or null.
    POMAttributeDefinition* findAttribute(const char* name) const;
    // Every attribute of the chain, ancestors' first, each class in declaration order.
    std::vector<POMAttributeDefinition*> allAttributes() const;
    // True when this class is `ancestor` or descends from it.
    bool descendsFrom(const POMClass* ancestor) const;

private:
    friend class SchemaAccess;
    int id_ = 0;
    std::string name_;
    POMClass* parent_ = nullptr;
    int flags_ = 0;
    std::string application_;
    std::vector<std::unique_ptr<POMAttributeDefinition>> own_;  // declaration order; never shrinks
    std::vector<POMAttributeDefinition*> attrs_;                // the ones defined in the open world
};

// Schema declaration. A class and each attribute are stored at once (inside the open
// markpoint, if any); savePOMClass only confirms.
bool classDefined(const char* name);
// Null on failure (parent unknown, name taken, store refused); flags 0 or 0x80000000.
POMClass* definePOMClass(const char* name, const char* parent, int flags, const char* application);
POMAttributeDefinition* definePOMString(const char* name, POMClass* cls, int maxLen, int flags);
POMAttributeDefinition* definePOMStringList(const char* name, POMClass* cls, int maxLen, int flags);
POMAttributeDefinition* definePOMInteger(const char* name, POMClass* cls, int flags);
POMAttributeDefinition* definePOMIntegerList(const char* name, POMClass* cls, int flags);
POMAttributeDefinition* definePOMLogical(const char* name, POMClass* cls, int flags);
POMAttributeDefinition* definePOMDate(const char* name, POMClass* cls, int flags);
POMAttributeDefinition* definePOMDateList(const char* name, POMClass* cls, int flags);
// typeCode 2009 (typed, refClassId names the class) or 2010 (untyped, refClassId 0).
POMAttributeDefinition* definePOMTag(const char* name, POMClass* cls, int typeCode, int refClassId,
                                     int flags);
POMAttributeDefinition* definePOMTagList(const char* name, POMClass* cls, int typeCode,
                                         int refClassId, int flags);
[[nodiscard]] status_t savePOMClass(POMClass* cls);
// Removes a class so that it can be declared again; refused (kClassInUse) while the
// class has live instances or subclasses. An unknown class is no error.
[[nodiscard]] status_t undefinePOMClass(const char* name);

// The process-wide definition of a class by exact name, or null when it is not defined
// in the open world.
POMClass* POM_find_class(const char* name);
POMClass* POM_find_class(int classId);
POMAttributeDefinition* POM_find_attribute(int attrId);
