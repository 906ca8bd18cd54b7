// Status types: creation, the search by name and the sorted list of all types.

#include "epm/include/tasktype.h"

#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libsysbase/sm.h"

namespace {

// Texts a new status type holds until someone describes it.
constexpr const char* kUnset = "empty";

constexpr const char* kByName = "TaskType by tasktype_name";
constexpr const char* kNameValue = "tasktype_name_value";

// Built once while the session keeps its caches; a dropped cache clears the flag and the
// next search builds the enquiry again.
bool g_by_name_built = false;

// A persistence call's code, stored at severity 3 as the start of a chain unless the
// layer left it on top already.
int stored_initial(int code) {
    if (code != 0 && ERROR_store_ask_last_ifail() != code)
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
    return code;
}

int build_by_name(const char* name) {
    const char* select[] = {"puid"};
    int code = POM_enquiry_create(kByName);
    if (code == 0) code = POM_enquiry_add_select_attrs(kByName, TaskType::kClassName, 1, select);
    if (code == 0) code = POM_enquiry_set_string_value(kByName, kNameValue, 1, &name, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kByName, "tasktype_name_equal", TaskType::kClassName, "tasktype_name",
                                         POM_enquiry_equal, kNameValue);
    if (code == 0) code = POM_enquiry_set_where_expr(kByName, "tasktype_name_equal");
    if (code == 0) code = POM_cache_for_session(&g_by_name_built);
    return code;
}

}  // namespace

status_t TaskType::createInstance(const char* name, TaskType** type) {
    return createWith(type, [&](TaskType& created) { return created.initialize(name); });
}

status_t TaskType::initialize(const char* name) {
    if (!description_.assign(kUnset).ok()) return status_t::NOT_OK;
    if (!followup_action_.assign(kUnset).ok()) return status_t::NOT_OK;
    if (!form_name_.assign(kUnset).ok()) return status_t::NOT_OK;
    return this->name(name) != nullptr ? status_t::OK : status_t::NOT_OK;
}

status_t TaskType::find(const char* name, bool* found, tag_t* tag) {
    *found = false;
    *tag = 0;
    const char* value = name != nullptr ? name : "";
    int code = 0;
    if (!g_by_name_built) {
        code = build_by_name(value);
        g_by_name_built = code == 0;
    } else {
        code = POM_enquiry_bind_value(kByName, kNameValue, 1, &value);
    }
    int rows = 0;
    int columns = 0;
    void*** report = nullptr;
    if (code == 0) code = POM_enquiry_execute(kByName, &rows, &columns, &report);
    if (code != 0) {
        (void)stored_initial(code);
        return status_t::NOT_OK;
    }
    if (rows > 0 && columns > 0) {
        *found = true;
        *tag = *static_cast<const tag_t*>(report[0][0]);
    }
    SM_free(report);
    return status_t::OK;
}

status_t TaskType::extent(TagList& list) {
    TagList all;
    if (!POMObject::extent(kClassName, all).ok() || !all.loadInstances().ok()) return status_t::NOT_OK;
    SortedCollection byName;
    for (const tag_t type : all.tags()) {
        POMObject* object = nullptr;
        if (!Tag(type).object(kClassName, &object).ok()) return status_t::NOT_OK;
        (void)byName.add(object);
    }
    list.clear();
    for (int i = 0; i < byName.size(); ++i) list.add(static_cast<POMObject*>(byName.at(i))->tag());
    return status_t::OK;
}

const char* TaskType::taskTypeName() const {
    if (!tasktype_name_.getValue(name_text_).ok()) name_text_.clear();
    return name_text_.c_str();
}

const char* TaskType::name(const char* name) {
    if (!tasktype_name_.assign(name).ok()) return nullptr;
    // The object's in-memory name follows the stored one.
    (void)EIMObject::name(name);
    return name;
}
