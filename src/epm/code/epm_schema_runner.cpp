#include "epm/code/epm_schema_runner.hxx"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "epm/include/epm_failure.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/syslog.h"

namespace epm::schema {
namespace {

// The unit's file name without its folders: the report names the unit, not the place
// it was built in.
const char* unit_of(const std::source_location& where) {
    const char* path = where.file_name();
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void report(const Report& r, int result) {
    if (r.channels == 0 || r.text == nullptr) return;
    char text[512];
    if (r.showsCode)
        std::snprintf(text, sizeof text, r.text, result);
    else
        std::snprintf(text, sizeof text, "%s", r.text);
    const char* unit = unit_of(r.where);
    const int line = static_cast<int>(r.where.line());
    if (r.channels & kStdout) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (r.channels & kStderr) std::fputs(text, stderr);
    if (r.channels & kInternalError) ERROR_internal(unit, line, "%s", text);
    if (r.channels & kNote) ERROR_note(unit, line, "%s", text);
}

// Ids of referenced classes, each asked of the store once per declaration. A class the
// store does not know gives 0; the declaration goes on regardless, as the installer's
// order is what guarantees the referenced classes.
class ReferencedIds {
public:
    int operator()(const char* name) {
        auto it = ids_.find(name);
        if (it != ids_.end()) return it->second;
        int id = 0;
        (void)POM_class_id_of_class(name, &id);
        ids_.emplace(name, id);
        return id;
    }

private:
    std::map<std::string, int> ids_;
};

POMAttributeDefinition* declare_attribute(POMClass* cls, const Attribute& a, ReferencedIds& ids) {
    switch (a.kind) {
    case Kind::kString: return definePOMString(a.name, cls, a.length, a.flags);
    case Kind::kStringList: return definePOMStringList(a.name, cls, a.length, a.flags);
    case Kind::kInteger: return definePOMInteger(a.name, cls, a.flags);
    case Kind::kIntegerList: return definePOMIntegerList(a.name, cls, a.flags);
    case Kind::kIntegerListDirect: {
        int attrId = 0;
        (void)POM_define_attr(cls->pomId(), a.name, POM_int_list_type, 0, 0, -1, a.flags, &attrId);
        return attrId ? POM_find_attribute(attrId) : nullptr;
    }
    case Kind::kLogical: return definePOMLogical(a.name, cls, a.flags);
    case Kind::kDate: return definePOMDate(a.name, cls, a.flags);
    case Kind::kDateList: return definePOMDateList(a.name, cls, a.flags);
    case Kind::kTypedRef: return definePOMTag(a.name, cls, POM_typed_reference, ids(a.refClass), a.flags);
    case Kind::kUntypedRef: return definePOMTag(a.name, cls, POM_untyped_reference, 0, a.flags);
    case Kind::kTypedRefList:
        return definePOMTagList(a.name, cls, POM_typed_reference, ids(a.refClass), a.flags);
    case Kind::kUntypedRefList: return definePOMTagList(a.name, cls, POM_untyped_reference, 0, a.flags);
    }
    return nullptr;
}

void define_index(const POMClass* cls, const Index& index) {
    std::vector<int> attrIds;
    attrIds.reserve(index.attributes.size());
    for (const char* name : index.attributes) {
        const POMAttributeDefinition* a = cls->findAttribute(name);
        // An attribute that did not get declared passes as 0, which the store refuses:
        // the index then fails and is reported like any other failed index.
        attrIds.push_back(a ? a->pomId() : 0);
    }
    const int result = POM_define_index(index.name, cls->pomId(), static_cast<int>(attrIds.size()),
                                        attrIds.data(), index.unique);
    if (result == 0 || (index.toleratedCode != 0 && result == index.toleratedCode)) return;
    report(index.onFailure, result);
}

Outcome declare_steps(const ClassDecl& decl) {
    if (classDefined(decl.name)) return Outcome::kAlreadyDefined;
    if (decl.beforeStart && !decl.beforeStart()) return Outcome::kStopped;

    POMClass* cls = definePOMClass(decl.name, decl.parent, decl.flags, decl.application);
    if (!cls) {
        report(decl.notCreated, 0);
        return Outcome::kNotCreated;
    }

    ReferencedIds ids;
    for (const char* referenced : decl.lookupsFirst) (void)ids(referenced);
    for (const Attribute& a : decl.attributes) {
        // Results are not checked: a declaration the store refuses leaves the attribute
        // out, and the installer's order is what keeps that from happening.
        POMAttributeDefinition* def = declare_attribute(cls, a, ids);
        if (a.flatten && def) (void)POM_set_attr_flattening(cls->pomId(), def->pomId(), 1);
    }
    (void)savePOMClass(cls);

    // Every index is tried, whatever became of the one before.
    for (const Index& index : decl.indexes) define_index(cls, index);
    return Outcome::kDeclared;
}

}  // namespace

Outcome declare(const ClassDecl& decl) {
    const int depth = EPM__error_depth();
    try {
        return declare_steps(decl);
    } catch (Halvet::Error::Exception& exception) {
        // What was declared so far stays; the code on the error stack tells the
        // installer why the rest is missing.
        exception.setLocation(__FILE__, __LINE__, 0);
        exception.close(0);
        (void)EPM__failure_code(depth);
        return Outcome::kInterrupted;
    }
}

void run(const ClassDecl& decl) { (void)declare(decl); }

}  // namespace epm::schema
