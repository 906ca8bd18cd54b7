// The task template record: class registration with its property initialisers, loading,
// copying, the name and the business type.

#include "epm/include/epmtasktemplate.h"

#include <cstring>
#include <string>

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"

namespace codes = platform::codes;

namespace {

constexpr std::size_t kNameWidth = 32;

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTaskTemplate";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTaskTemplate";
constexpr const char* kConditionType = "EPMConditionTaskTemplate";
constexpr const char* kRegistrationNote = "Unable to register type properties for 'EPMTaskTemplate' ZELK type";

// The plain-function entries the type framework is given: the method registry and the
// method map take plain functions, and the map names them "EPMTaskTemplate::c_initProps".
int c_initProps(METHOD_message_s* message, va_list values) { return EPMTaskTemplate::initProps(message, values); }
int c_initPropsSelectSignoff(METHOD_message_s* message, va_list values) {
    return EPMTaskTemplate::initPropsSelectSignoff(message, values);
}
int c_initPropsPerformSignoff(METHOD_message_s* message, va_list values) {
    return EPMTaskTemplate::initPropsPerformSignoff(message, values);
}

// One "ZELKTYPE_init_intl_props" registration per business type, in registration order.
struct InitialiserRow {
    const char* typeName;
    METHOD_function_t function;
};
#if WF_RELEASE9
constexpr InitialiserRow kInitialisers[] = {
    {EPMTaskTemplate::kClassName, &c_initProps},
    {kPerformSignoffType, &c_initPropsPerformSignoff},
    {kSelectSignoffType, &c_initPropsSelectSignoff},
};
#else
// The class's own initialiser goes through the method map when methods live in the
// database; the two signoff types are registered directly in either case.
constexpr InitialiserRow kSignoffInitialisers[] = {
    {kPerformSignoffType, &c_initPropsPerformSignoff},
    {kSelectSignoffType, &c_initPropsSelectSignoff},
};
#endif

// The factory and stored definition are registered by the pattern; these flags tell
// that this part, and then the whole registration, has completed.
EPM_logical_t g_definition_registered = false;
EPM_logical_t g_class_initialized = false;

// Property tables of the class and of the two signoff types
// (epmtasktemplate_properties.cpp).
struct PropertyTable {
    const char* typeName;
    const PROPUTILS_prop_row_s* (*rows)(int* count);
    // The class's own table: it hands the property-method map over (later release) and
    // adds "the_task_duration" after its rows.
    bool classTable;
};
constexpr PropertyTable kTemplateTable{EPMTaskTemplate::kClassName, &EPMTaskTemplate::propertyRows, true};
constexpr PropertyTable kSelectSignoffTable{kSelectSignoffType, &EPMTaskTemplate::selectSignoffPropertyRows, false};
constexpr PropertyTable kPerformSignoffTable{kPerformSignoffType, &EPMTaskTemplate::performSignoffPropertyRows,
                                             false};

int register_table(const PropertyTable& table, METHOD_message_s* /*message*/, va_list values) {
    const tag_t type = va_arg(values, tag_t);
    int rowCount = 0;
    const PROPUTILS_prop_row_s* rows = table.rows(&rowCount);
#if WF_RELEASE9
    // The earlier release's signoff tables go in without the type's name being read.
    if (!table.classTable) return PROPUTILS_register_prop_methods(type, rows, rowCount);
#endif
    EPMClassRegistration facts{};
    facts.className = table.typeName;
    facts.rows = rows;
    facts.rowCount = rowCount;
#if !WF_RELEASE9
    if (table.classTable) {
        facts.propMethodMap = &EPMTaskTemplate::GetPropMethodMap;
        facts.propMapHandedOver = &EPMTaskTemplate::is_prop_message_initialized;
    }
#endif
    bool ownType = false;
    if (const int code = EPM__register_property_rows(facts, type, &ownType)) return code;
    return table.classTable ? EPMTaskTemplate::registerTaskDuration(type, ownType) : 0;
}

#if WF_RELEASE9
// The earlier release registers only for an existing business type, makes all three
// registrations whatever the one before gave, and leaves 36003 to its caller; the last
// registration's code is the result.
int register_initialisers() {
    const EPMFailureScope scope;
    tag_t type = 0;
    if (!ZelkType::findType(EPMTaskTemplate::kClassName, nullptr, &type).ok()) return scope.failureCode();
    if (type == 0) return 0;
    int result = 0;
    for (const InitialiserRow& row : kInitialisers) {
        int id = 0;
        result = METHOD_register_method(row.typeName, METHOD_INIT_PROPS_MESSAGE, row.function, nullptr, &id);
        if (result != 0) ERROR_internal(EPMTaskTemplate::kSourceUnit, __LINE__, "%s", kRegistrationNote);
    }
    return result;
}
#else
// 36003 means a start-up path registered it before: success. Only that entry goes;
// what callers stored before stays theirs.
int register_one(const InitialiserRow& row) {
    int id = 0;
    const int code = METHOD_register_method(row.typeName, METHOD_INIT_PROPS_MESSAGE, row.function, nullptr, &id);
    if (code == codes::kMethodAlreadyRegistered) {
        ERROR_store_forget_last_error(code);
        return 0;
    }
    if (code != 0) ERROR_note(__FILE__, __LINE__, "%s", kRegistrationNote);
    return code;
}

int register_initialisers() {
    int result = 0;
    if (!BMF_use_methods_in_DB()) {
        result = register_one({EPMTaskTemplate::kClassName, &c_initProps});
    } else if (!EPMTaskTemplate::is_type_message_initialized) {
        result = BusinessModelingFramework::addMethodMapEntries(EPMTaskTemplate::GetMethodMap());
        if (result == 0)
            EPMTaskTemplate::is_type_message_initialized = true;
        else
            ERROR_note(__FILE__, __LINE__, "%s", kRegistrationNote);
    }
    for (const InitialiserRow& row : kSignoffInitialisers) {
        if (result != 0) break;
        result = register_one(row);
    }
    return result;
}
#endif

}  // namespace

// ---- registration ----

int EPMTaskTemplate::initializeClass() {
    EPMClassRegistration facts{};
    facts.className = kClassName;
    facts.factory = &constructor;
    facts.definition = &pomClassDefinition;
    facts.initialized = &g_definition_registered;
    // Without an initialiser of its own the pattern registers the factory and restores
    // the definition only; the initialisers of the three types follow here.
    if (const int code = EPM__initialize_class(facts)) return code;
    if (g_class_initialized) return 0;
    const int result = register_initialisers();
    if (result == 0) g_class_initialized = true;
    return result;
}

int EPMTaskTemplate::initProps(METHOD_message_s* message, va_list values) {
    return register_table(kTemplateTable, message, values);
}

int EPMTaskTemplate::initPropsSelectSignoff(METHOD_message_s* message, va_list values) {
    return register_table(kSelectSignoffTable, message, values);
}

int EPMTaskTemplate::initPropsPerformSignoff(METHOD_message_s* message, va_list values) {
    return register_table(kPerformSignoffTable, message, values);
}

#if !WF_RELEASE9
const BMF_MSG_MAP* EPMTaskTemplate::GetMethodMap() {
    static const BMF_MSG_MAP_ENTRY methodEntries[] = {
        {"", METHOD_INIT_PROPS_MESSAGE, "EPMTaskTemplate::c_initProps", BMF_SIGNATURE_CODE, "", &c_initProps},
        {nullptr, nullptr, nullptr, BMF_END_OF_MAP, nullptr, nullptr}};
    static const BMF_MSG_MAP methodMap{kClassName, methodEntries};
    return &methodMap;
}
#endif

status_t EPMTaskTemplate::loadTaskTemplate(tag_t tag, EPMTaskTemplate*& out) { return loadByTag(tag, out); }

// ---- construction and copies ----

EPMTaskTemplate::EPMTaskTemplate() { (void)bindPomDefinition(); }

EPMTaskTemplate::EPMTaskTemplate(const EPMTaskTemplate& other)
    : Pattern(other),
      template_name_(other.template_name_),
      description_(other.description_),
      actions_(other.actions_),
      icon_key_(other.icon_key_),
      parent_task_template_(other.parent_task_template_),
      dependency_task_templates_(other.dependency_task_templates_),
      dependency_task_actions_(other.dependency_task_actions_),
      signoff_quorum_(other.signoff_quorum_),
      stage_(other.stage_),
      template_classification_(other.template_classification_),
      location_(other.location_),
      object_type_(other.object_type_),
      show_in_process_stage_(other.show_in_process_stage_) {
    // The copied holders carry the values but belong to no object yet.
    for (const EPMAttributeBinding<EPMTaskTemplate>& row : kAttributes) (void)row.holder(*this).pomInstance(this);
}

EPMTaskTemplate& EPMTaskTemplate::operator=(const EPMTaskTemplate& other) {
    if (this == &other) return *this;
    Pattern::operator=(other);
    for (const EPMAttributeBinding<EPMTaskTemplate>& row : kAttributes)
        row.holder(*this) = row.holder(const_cast<EPMTaskTemplate&>(other));
    children_.reset();
    return *this;
}

EPMTaskTemplate::~EPMTaskTemplate() { SM_free(fallback_name_); }

// ---- name ----

const char* EPMTaskTemplate::name() const {
    std::string stored;
    if (!template_name_.getValue(stored).ok() || stored == EIMObject::name()) return EIMObject::name();
    // The object name is a view of "template_name"; keeping it in step changes no
    // stored state, so a const reader may do it.
    auto* self = const_cast<EPMTaskTemplate*>(this);
    if (self->EIMObject::name(stored.c_str()).ok()) return EIMObject::name();
    if (MACH__checking_level() >= 1) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        ERROR_note(__FILE__, __LINE__, " POMObject::name() failed\n");
        ERROR_trace_back(ERROR_ask_system_log_stream());
    }
    // The caller cannot tell this copy from the object name, so it must not be the
    // caller's to free: the object keeps it until the next call or its own end.
    SM_free(fallback_name_);
    fallback_name_ = SM_string_copy(stored.c_str());
    return fallback_name_ != nullptr ? fallback_name_ : "";
}

const char* EPMTaskTemplate::name(const char* text) {
    if (setName(String(text)).ok()) return text;
    if (text != nullptr && std::strlen(text) > kNameWidth)
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_name_too_long);
    return nullptr;
}

status_t EPMTaskTemplate::getName(String& name) const {
    std::string value;
    if (!template_name_.getValue(value).ok()) return status_t::NOT_OK;
    return name.assign(value.c_str());
}

status_t EPMTaskTemplate::syncObjectName(const char* stored) {
    if (EIMObject::name(stored).ok() || MACH__checking_level() < 1) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    ERROR_note(__FILE__, __LINE__, " POMObject::name() failed\n");
    ERROR_trace_back(ERROR_ask_system_log_stream());
    return status_t::NOT_OK;
}

status_t EPMTaskTemplate::setName(const String& name) {
    if (!checkDuplicateTaskTemplate(name).ok()) return status_t::NOT_OK;
    return setTemplateAttribute([&] {
        const bool stored = !isNew();
        String oldName;
        if (stored && !getName(oldName).ok()) return status_t::NOT_OK;
        if (!template_name_.assign(name).ok()) return status_t::NOT_OK;
        if (!stored) return status_t::OK;
        // Successors' check-condition handlers name this template; their rewrite must
        // not stop the rename, which the save decides.
        String typeName;
        if (askTypeName(typeName).ok() && typeName == kConditionType) (void)renameCheckConditions(oldName, name);
        // The object name follows in memory; when it cannot, the rename is undone with
        // the rest rather than stored under a name the object does not show.
        return syncObjectName(name);
    });
}

status_t EPMTaskTemplate::checkDuplicateTaskTemplate(const String& name) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::checkDuplicateTaskTemplate");
    journal.in(tag());
    journal.in(name.c_str());
    journal.call();
    tag_t root = 0;
    status_t result = getRootTaskTemplate(root);
    if (result.ok())
        result = root == tag() ? checkDuplicateRootTaskTemplate(name) : checkDuplicateSubTaskTemplate(name);
    journal.returnValue(result.ok() ? 0 : ERROR_store_ask_last_ifail());
    return result;
}

status_t EPMTaskTemplate::checkDuplicateRootTaskTemplate(const String& name) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::checkDuplicateRootTaskTemplate");
    journal.in(tag());
    journal.in(name.c_str());
    journal.call();
    const status_t result = checkRootNameFree(name);
    journal.returnValue(result.ok() ? 0 : ERROR_store_ask_last_ifail());
    return result;
}

status_t EPMTaskTemplate::checkDuplicateSubTaskTemplate(const String& name) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::checkDuplicateSubTaskTemplate");
    journal.in(tag());
    journal.in(name.c_str());
    journal.call();
    const auto fail = [&](int code) {
        journal.returnValue(code != 0 ? code : ERROR_store_ask_last_ifail());
        return status_t::NOT_OK;
    };
    tag_t parentTag = 0;
    EPMTaskTemplate* parentTemplate = nullptr;
    if (!getParentTaskTemplate(parentTag).ok() || parentTag == 0 || !loadTaskTemplate(parentTag, parentTemplate).ok())
        return fail(ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error));
    Collection siblings;
    if (!parentTemplate->getSubTaskTemplates(siblings).ok())
        return fail(ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error));
    for (int i = 0; i < siblings.size(); ++i) {
        auto* sibling = static_cast<EPMTaskTemplate*>(siblings.at(i));
        if (sibling->tag() == tag()) continue;
        String siblingName;
        if (!sibling->getName(siblingName).ok()) return fail(0);
        if (siblingName == name) return fail(ERROR_store(ERROR_SEVERITY_ERROR, EPM_duplicate_sibling_name));
    }
    journal.returnValue(0);
    return status_t::OK;
}

// ---- business type ----

status_t EPMTaskTemplate::askType(tag_t* type) const {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::askType");
    journal.in(tag());
    journal.call();
    *type = 0;
    const status_t result = object_type_.getValue(type);
    // The in-memory type is a view of "object_type", as the object name is of the name.
    if (result.ok() && *type != 0) const_cast<EPMTaskTemplate*>(this)->setTypeTag(*type);
    journal.out("type_tag", *type);
    return result;
}

status_t EPMTaskTemplate::setType(tag_t type) {
    const EPMFailureScope scope;
    if (type == 0 && !ZelkType::findType(kClassName, kClassName, &type).ok()) type = 0;
    return setTemplateAttribute([&] {
        if (type == 0) {
            // No default type: the registry may have said why; if not, say it here.
            if (!scope.storedSince()) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        if (!object_type_.assign(type).ok()) return status_t::NOT_OK;
        setTypeTag(type);
        return status_t::OK;
    });
}

status_t EPMTaskTemplate::setType(const char* typeName) {
    tag_t type = 0;
    if (ZELKTYPE_ask_type(typeName, &type) != 0) return status_t::NOT_OK;
    // An unknown name is a failure, not a request for the default type.
    if (type == 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, typeName);
        return status_t::NOT_OK;
    }
    return setType(type);
}
