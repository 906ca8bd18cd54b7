// The template's runtime properties: the rows clients of the suite read and write
// through the property framework, the two rows of each signoff type, "the_task_duration"
// and the property-method map. Most methods forward to one template operation and
// convert between the framework's values and the template's objects; the handler and
// rule lists of all actions are one family served by four generic methods.

#include "epm/include/epmtasktemplate.h"

#include <array>
#include <cstring>
#include <iterator>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_failure.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kAssignmentListRelation = "EPM_resource_attachments";
constexpr const char* kDurationProperty = "the_task_duration";
constexpr const char* kCheckCondition = "check-condition";

// ---- failures ----

int internal_error() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error); }

// Every method runs guarded: an exception of a lower layer ends it with the failure code
// rather than unwinding into the property framework.
template <class Body>
int guarded(Body&& body, std::source_location where = std::source_location::current()) {
    return EPM__exported(where.file_name(), static_cast<int>(where.line()), body);
}

// ---- the template and the objects a write names ----

enum class Load {
    kPropertyObject,   // the message's object through the property framework
    kTemplateClass,    // the tag loaded as class "EPMTaskTemplate"
    kWithoutClassCheck // the tag loaded as whatever it is
};

// 0 with the template; 0 with a null template when the message names no object (the
// method then does nothing); or the failure code.
int obtain_template(const METHOD_message_s* message, Load how, EPMTaskTemplate*& out) {
    out = nullptr;
    const EPMFailureScope scope;
    const tag_t tag = message->object_tag;
    if (how == Load::kTemplateClass)
        return EPMTaskTemplate::loadTaskTemplate(tag, out).ok() ? 0 : scope.failureCode();
    if (how == Load::kWithoutClassCheck) {
        POMObject* object = nullptr;
        if (!Tag(tag).object(&object).ok()) return scope.failureCode();
        out = dynamic_cast<EPMTaskTemplate*>(object);
        return out != nullptr ? 0 : internal_error();
    }
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(tag, &object)) return code;
    if (object == nullptr) return 0;
    out = dynamic_cast<EPMTaskTemplate*>(object);
    return out != nullptr ? 0 : internal_error();
}

// The objects of the given tags, in order, each of class T. A tag that names nothing or
// an object of another class ends the lookup with a code before anything is changed:
// a write must never go ahead with a shortened list.
template <class T>
int obtain_objects(int n, const tag_t* tags, std::vector<T*>& out) {
    out.clear();
    for (int i = 0; i < n; ++i) {
        EIMObject* object = nullptr;
        if (const int code = PROP_ask_object(tags[i], &object)) return code;
        T* typed = dynamic_cast<T*>(object);
        if (typed == nullptr) return internal_error();
        out.push_back(typed);
    }
    return 0;
}

// ---- outputs ----

// The tags of an engine array of objects, which is freed here.
template <class T>
TagList tags_of(int n, T** objects) {
    TagList tags;
    for (int i = 0; i < n; ++i) tags.append(objects[i]->tag());
    SM_free(objects);
    return tags;
}

// A list handed to the framework: an SM array, null for none.
int hand_out(const TagList& tags, int* n, tag_t** values) {
    const EPMFailureScope scope;
    return scope.resultCode(tags.list(n, values));
}

// A text handed to the framework as a new SM text.
int hand_out(const String& text, char** value) {
    const EPMFailureScope scope;
    *value = text.smString();
    return *value != nullptr ? 0 : scope.failureCode();
}

// ---- all or nothing ----

// A change of several objects inside one persistence markpoint, rolled back unless the
// change succeeded (also when an exception unwinds past it). Clients hear of the change
// once, when it is over. `body` answers 0 or a code; so does the whole.
template <class Body>
int all_or_nothing(Body&& body) {
    const EPMFailureScope scope;
    EPMMarkpoint mark;
    if (mark.place() != 0) return scope.failureCode();
    const EPMClientUpdateGuard updates("epmtasktemplate_properties", __LINE__);
    const int code = body();
    if (code == 0 && mark.keep() == 0) return 0;
    mark.rollBack();
    return code != 0 ? code : scope.failureCode();
}

// ---- the per-action family ----

// Every action code with a list property, and the names of its handler and rule lists.
// Two actions name their lists differently: "rem_attachment" / "remove_attachment" and
// "assign_approve" / "assign_approver". Codes above 100 are served by the perform action.
struct ActionListRow {
    int code;
    const char* handlers;
    const char* rules;
};
constexpr ActionListRow kActionLists[] = {
    {1, "assign_action_handlers", "assign_action_rules"},
    {2, "start_action_handlers", "start_action_rules"},
    {4, "complete_action_handlers", "complete_action_rules"},
    {5, "skip_action_handlers", "skip_action_rules"},
    {6, "suspend_action_handlers", "suspend_action_rules"},
    {7, "resume_action_handlers", "resume_action_rules"},
    {8, "undo_action_handlers", "undo_action_rules"},
    {9, "abort_action_handlers", "abort_action_rules"},
    {100, "perform_action_handlers", "perform_action_rules"},
    {101, "add_attachment_action_handlers", "add_attachment_action_rules"},
    {102, "rem_attachment_action_handlers", "remove_attachment_action_rules"},
    {104, "approve_action_handlers", "approve_action_rules"},
    {105, "reject_action_handlers", "reject_action_rules"},
    {106, "promote_action_handlers", "promote_action_rules"},
    {107, "demote_action_handlers", "demote_action_rules"},
    {108, "refuse_action_handlers", "refuse_action_rules"},
    {109, "assign_approve_action_handlers", "assign_approver_action_rules"},
    {1000, "user_action_handlers", "user_action_rules"},
};
// The lists over all actions: code 0.
constexpr const char* kAllHandlers = "action_handlers";
constexpr const char* kAllRules = "rules";

// The action code of the property the message is about; 0 for the lists over all
// actions, -1 (33001 stored) for a property outside the family.
int action_code_of(const METHOD_message_s* message) {
    PropertyDescriptor* descriptor = nullptr;
    if (!PropertyDescriptor::askPropertyDescriptor(message->prop_tag, &descriptor).ok()) return -1;
    const std::string_view name = descriptor->name();
    if (name == kAllHandlers || name == kAllRules) return 0;
    for (const ActionListRow& row : kActionLists)
        if (name == row.handlers || name == row.rules) return row.code;
    (void)internal_error();
    return -1;
}

// What differs between the handler lists and the rule lists.
template <class Member>
struct ListOps;

template <>
struct ListOps<EPMHandler> {
    static status_t get(const EPMTaskTemplate& t, EPMAction* action, int* n, EPMHandler*** members) {
        return t.getActionHandlers(action, n, members);
    }
    static status_t remove(EPMTaskTemplate& t, EPMAction* action, EPMHandler* member) {
        return t.removeActionHandler(action, member, false);
    }
    static status_t insert(EPMTaskTemplate& t, EPMAction* action, int position, EPMHandler* member) {
        return t.insertActionHandler(action, position, member);
    }
};

template <>
struct ListOps<EPMBusinessRule> {
    static status_t get(const EPMTaskTemplate& t, EPMAction* action, int* n, EPMBusinessRule*** members) {
        return t.getRules(action, n, members);
    }
    static status_t remove(EPMTaskTemplate& t, EPMAction* action, EPMBusinessRule* member) {
        return t.removeRule(action, member, false);
    }
    static status_t insert(EPMTaskTemplate& t, EPMAction* action, int position, EPMBusinessRule* member) {
        return t.insertRule(action, position, member);
    }
};

// The outputs of a tag-list read, which follow the property tag among the message's
// arguments; cleared before anything is asked. Like the runtime's v-functions, it takes
// the rest of the arguments: the caller reads none after it.
void take_list_outputs(va_list args, int*& n, tag_t**& values) {
    (void)va_arg(args, tag_t);
    n = va_arg(args, int*);
    values = va_arg(args, tag_t**);
    *n = 0;
    *values = nullptr;
}

// Read: the list of the row's action (code 0: of every action, each member once). A
// template without that action has no such list: the read fails with the list empty.
template <class Member>
int ask_action_list(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    const epm_itk::Outputs outputs(n, values);
    // The rules of a template being edited drop those left without rule handlers as they are read.
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) {
        return guarded([&] {
            const EPMFailureScope scope;
            const int code = action_code_of(message);
            if (code < 0) return scope.failureCode();
            EPMTaskTemplate* t = nullptr;
            if (const int result = obtain_template(message, Load::kPropertyObject, t); result != 0 || t == nullptr)
                return result;
            EPMAction* action = nullptr;
            if (code != 0 && (!t->getAction(code, &action).ok() || action == nullptr)) return scope.failureCode();
            int count = 0;
            Member** members = nullptr;
            if (!ListOps<Member>::get(*t, action, &count, &members).ok()) return scope.failureCode();
            return hand_out(tags_of(count, members), n, values);
        });
    });
}

// Write: the row's action gets exactly the given members, in the given order. The old
// members are taken out (they live on) and the given ones inserted, all or nothing. A
// template without the action, and the lists over all actions, have no single list to
// write: the write fails and changes nothing.
template <class Member>
int set_action_list(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return guarded([&] {
        const EPMFailureScope scope;
        const int code = action_code_of(message);
        if (code < 0) return scope.failureCode();
        EPMTaskTemplate* t = nullptr;
        if (const int result = obtain_template(message, Load::kPropertyObject, t); result != 0 || t == nullptr)
            return result;
        std::vector<Member*> given;
        if (const int result = obtain_objects(n, values, given)) return result;
        EPMAction* action = nullptr;
        if (code != 0 && !t->getAction(code, &action).ok()) return scope.failureCode();
        if (action == nullptr) return internal_error();
        return all_or_nothing([&] {
            int count = 0;
            Member** current = nullptr;
            if (!ListOps<Member>::get(*t, action, &count, &current).ok()) return scope.failureCode();
            const std::vector<Member*> old(current, current + count);
            SM_free(current);
            for (Member* member : old)
                if (!ListOps<Member>::remove(*t, action, member).ok()) return scope.failureCode();
            for (int i = 0; i < static_cast<int>(given.size()); ++i)
                if (!ListOps<Member>::insert(*t, action, i, given[static_cast<std::size_t>(i)]).ok())
                    return scope.failureCode();
            return 0;
        });
    });
}

// ---- the methods of single rows ----
//
// Read methods take (property, address to fill) or (property, count, array); write
// methods (property, value) or (property, count, array). Each answers 0 or a code.

// A method whose work is one template operation on the template: `work` answers the
// operation's status_t.
template <class Work>
int with_template(METHOD_message_s* message, Load how, Work&& work) {
    return guarded([&] {
        const EPMFailureScope scope;
        EPMTaskTemplate* t = nullptr;
        if (const int result = obtain_template(message, how, t); result != 0 || t == nullptr) return result;
        return work(*t, scope);
    });
}

// A status_t as a method's answer.
int answer(const EPMFailureScope& scope, status_t result) { return scope.resultCode(result); }

// A text read by one template method, handed out as a new copy.
template <Load How, auto Get>
int ask_text(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return with_template(message, How, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        String text;
        if (!(t.*Get)(text).ok()) return scope.failureCode();
        return hand_out(text, value);
    });
}

// A text written by one template method.
template <Load How, auto Set>
int set_text(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return with_template(message, How, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, (t.*Set)(String(value)));
    });
}

// A tag read by one template method.
template <auto Get>
int ask_tag(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        tag_t found = 0;
        if (!(t.*Get)(found).ok()) return scope.failureCode();
        *value = found;
        return 0;
    });
}

constexpr auto ask_name = &ask_text<Load::kPropertyObject, &EPMTaskTemplate::getName>;
constexpr auto set_name = &set_text<Load::kPropertyObject, &EPMTaskTemplate::setName>;
constexpr auto ask_description = &ask_text<Load::kPropertyObject, &EPMTaskTemplate::getDescription>;
constexpr auto set_description = &set_text<Load::kPropertyObject, &EPMTaskTemplate::setDescription>;
// "process_template" and "root_task_template".
constexpr auto ask_root = &ask_tag<&EPMTaskTemplate::getRootTaskTemplate>;
constexpr auto ask_parent = &ask_tag<&EPMTaskTemplate::getParentTaskTemplate>;
constexpr auto ask_task_type = &ask_text<Load::kPropertyObject, &EPMTaskTemplate::askTypeName>;
constexpr auto ask_icon_key = &ask_text<Load::kTemplateClass, &EPMTaskTemplate::getIconKey>;
constexpr auto set_icon_key = &set_text<Load::kTemplateClass, &EPMTaskTemplate::setIconKey>;

// A code (stage, classification) read by one template method; `Unread` is what the
// caller's variable holds when the read fails.
template <Load How, class Value, int Unread, status_t (EPMTaskTemplate::*Get)(Value*) const>
int ask_code(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = Unread;
    return with_template(message, How, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        Value read{};
        if (!(t.*Get)(&read).ok()) return scope.failureCode();
        *value = read;
        return 0;
    });
}

// A code written by one template method.
template <Load How, class Value, status_t (EPMTaskTemplate::*Set)(Value)>
int set_code(METHOD_message_s* message, va_list args) {
    const int value = EPM__prop_input<int>(args);
    return with_template(message, How, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, (t.*Set)(static_cast<Value>(value)));
    });
}

constexpr auto ask_classification = &ask_code<Load::kWithoutClassCheck, EPM_template_classification_e, -1,
                                              &EPMTaskTemplate::getTemplateClassification>;
constexpr auto set_classification =
    &set_code<Load::kWithoutClassCheck, EPM_template_classification_e, &EPMTaskTemplate::setTemplateClassification>;
constexpr auto ask_stage = &ask_code<Load::kPropertyObject, EPM_template_stage_e, 0, &EPMTaskTemplate::getStage>;
constexpr auto set_stage = &set_code<Load::kPropertyObject, EPM_template_stage_e, &EPMTaskTemplate::setStage>;

int ask_children(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        Collection children;
        if (!t.getSubTaskTemplates(children).ok()) return scope.failureCode();
        TagList tags;
        for (int i = 0; i < children.size(); ++i) tags.append(static_cast<EPMTaskTemplate*>(children.at(i))->tag());
        return hand_out(tags, n, values);
    });
}

// The given templates become children of this one, in the given order: those that are
// children already are detached first. All or nothing: a child that cannot be added
// fails the write.
int write_subtask_templates(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        // A tag that cannot be read fails the write before anything changes.
        for (int i = 0; i < n; ++i) {
            POMObject* object = nullptr;
            if (!Tag(values[i]).object(&object).ok()) return scope.failureCode();
        }
        // The child caches the write changes are taken back with the parent links when
        // it fails.
        return all_or_nothing([&] {
            if (!t.removeSubTaskTemplates(n, values).ok()) return scope.failureCode();
            for (int i = 0; i < n; ++i) {
                std::vector<EPMTaskTemplate*> child;
                if (const int result = obtain_objects(1, &values[i], child)) return result;
                if (!t.addSubTaskTemplate(child.front()).ok()) return scope.failureCode();
            }
            return 0;
        });
    });
}

// Reads of the template lists the dependency operations give.
using TemplateListRead = status_t (*)(EPMTaskTemplate& t, int* n, EPMTaskTemplate*** templates);

template <TemplateListRead Read>
int ask_templates(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        int count = 0;
        EPMTaskTemplate** templates = nullptr;
        if (!Read(t, &count, &templates).ok()) return scope.failureCode();
        return hand_out(tags_of(count, templates), n, values);
    });
}

status_t read_start_predecessors(EPMTaskTemplate& t, int* n, EPMTaskTemplate*** out) {
    return t.getStartPredecessors(n, out);
}
status_t read_complete_predecessors(EPMTaskTemplate& t, int* n, EPMTaskTemplate*** out) {
    return t.getCompletePredecessors(n, out);
}
status_t read_start_successors(EPMTaskTemplate& t, int* n, EPMTaskTemplate*** out) {
    return t.getStartSuccessorTaskTemplates(n, out);
}
status_t read_successors(EPMTaskTemplate& t, int* n, EPMTaskTemplate*** out) { return t.getSuccessors(n, out); }

// The start predecessors become exactly the given templates, in the given order, all or
// nothing. An empty list removes them all.
int set_start_predecessors(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        std::vector<EPMTaskTemplate*> given;
        if (const int code = obtain_objects(n, values, given)) return code;
        return all_or_nothing([&] {
            int count = 0;
            EPMTaskTemplate** current = nullptr;
            if (!t.getStartPredecessors(&count, &current).ok()) return scope.failureCode();
            const std::vector<EPMTaskTemplate*> old(current, current + count);
            SM_free(current);
            if (!old.empty() && !t.removeStartPredecessors(static_cast<int>(old.size()), old.data()).ok())
                return scope.failureCode();
            if (!given.empty() && !t.addStartPredecessors(static_cast<int>(given.size()), given.data()).ok())
                return scope.failureCode();
            return 0;
        });
    });
}

// The complete predecessors become the given templates. Those already present stay where
// they are (their entries and check-condition handlers are not re-made); the others go,
// and the new ones are added in the given order. The template is saved at the end.
int set_complete_predecessors(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return all_or_nothing([&] {
            int count = 0;
            EPMTaskTemplate** current = nullptr;
            if (!t.getCompletePredecessors(&count, &current).ok()) return scope.failureCode();
            const std::vector<EPMTaskTemplate*> old(current, current + count);
            SM_free(current);
            const TagList givenTags(n, values);
            TagList present;
            std::vector<EPMTaskTemplate*> removed;
            for (EPMTaskTemplate* predecessor : old) {
                if (givenTags.contains(predecessor->tag()))
                    present.append(predecessor->tag());
                else if (predecessor->tag() != 0)
                    removed.push_back(predecessor);
            }
            if (!removed.empty() &&
                !t.removeCompletePredecessors(static_cast<int>(removed.size()), removed.data()).ok())
                return scope.failureCode();
            TagList missing;
            for (int i = 0; i < n; ++i)
                if (!present.contains(values[i])) missing.append(values[i]);
            std::vector<EPMTaskTemplate*> added;
            if (const int code = obtain_objects(missing.size(), missing.tags().data(), added)) return code;
            if (!t.addCompletePredecessors(static_cast<int>(added.size()), added.data()).ok())
                return scope.failureCode();
            return answer(scope, t.save());
        });
    });
}

// Each given template gets this one as a start predecessor unless it has it already.
// Successors not given stay successors. All or nothing.
int set_successors(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return all_or_nothing([&] {
            const EPMTaskTemplate* self = &t;
            for (int i = 0; i < n; ++i) {
                std::vector<EPMTaskTemplate*> successor;
                if (const int code = obtain_objects(1, &values[i], successor)) return code;
                int count = 0;
                EPMTaskTemplate** predecessors = nullptr;
                if (!successor.front()->getStartPredecessors(&count, &predecessors).ok()) return scope.failureCode();
                if (tags_of(count, predecessors).contains(t.tag())) continue;
                if (!successor.front()->addStartPredecessors(1, &self).ok()) return scope.failureCode();
            }
            return 0;
        });
    });
}

int ask_recipients(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        TagList recipients;
        if (!t.getRecipients(recipients).ok()) return scope.failureCode();
        return hand_out(recipients, n, values);
    });
}

int set_recipients(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.setRecipients(TagList(n, values)));
    });
}

// The name is looked up among the types of class "EPMTask". A name that finds no type is
// refused: taking the default type instead would change the template to a type nobody
// asked for and report success. A task takes its type from its template's type name
// less "Template", so a template for tasks of a type is given that type's template type
// ("EPMReviewTask" gives "EPMReviewTaskTemplate"); a task type without one is refused
// alike, since a template of a task's type would be no template to the type framework.
int set_task_type(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        tag_t type = 0;
        if (const int code = ZELKTYPE_find_type(value, "EPMTask", &type)) return code;
        if (type == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, value);
        tag_t templateType = 0;
        const std::string templateTypeName = std::string(value) + "Template";
        if (const int code = ZELKTYPE_find_type(templateTypeName.c_str(), EPMTaskTemplate::kClassName, &templateType))
            return code;
        if (templateType == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, value);
        return answer(scope, t.setType(templateType));
    });
}

// The three layout rows, each a pair of the six location numbers.
template <int X, int Y>
int ask_location(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.getXYLocation(X, Y, value));
    });
}

template <int X, int Y>
int set_location(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.setXYLocation(X, Y, value));
    });
}

// Templates start no sub-processes of their own: 0 for every template found.
int ask_sub_process_id(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = -1;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate&, const EPMFailureScope&) {
        *value = 0;
        return 0;
    });
}

// The "check-condition" rule handlers of the start action (of every action when the
// template has no start action), in order; empty when they cannot be found, since the
// flow lines only show what can be read.
std::vector<EPMBRHandler*> condition_handlers(const EPMTaskTemplate& t) {
    EPMAction* start = nullptr;
    if (!t.getAction(EPM_start_action, &start).ok()) start = nullptr;
    int n = 0;
    EPMBRHandler** handlers = nullptr;
    if (!t.findBRHandlers(start, nullptr, kCheckCondition, &n, &handlers).ok()) return {};
    std::vector<EPMBRHandler*> out(handlers, handlers + n);
    SM_free(handlers);
    return out;
}

// The first argument of a handler, or the empty text when it has none. NOT_OK when its
// arguments cannot be read.
status_t first_argument(const EPMBRHandler& handler, std::string& text) {
    text.clear();
    ZELK_argument_list_s* block = nullptr;
    if (!handler.getArgumentList(&block).ok()) return status_t::NOT_OK;
    if (block != nullptr && block->count > 0 && block->entries[0].text != nullptr) text = block->entries[0].text;
    SM_free(block);
    return status_t::OK;
}

// One logical per condition, in handler order: whether the condition's value is "true".
int ask_flowline_conditions(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_output<bool>(args);
    const epm_itk::Outputs outputs(n, values);
    // Finding the condition handlers reads the rules, which drops empty ones while the template is edited.
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&, n = n, values = values](const epm_itk::Failure&) {
        return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
            const std::vector<EPMBRHandler*> handlers = condition_handlers(t);
            std::vector<bool> conditions;
            for (const EPMBRHandler* handler : handlers) {
                std::string argument;
                if (!first_argument(*handler, argument).ok()) return scope.failureCode();
                const std::size_t equals = argument.find('=');
                if (equals != std::string::npos)
                    conditions.push_back(argument.compare(equals + 1, std::string::npos, "true") == 0);
            }
            if (conditions.empty()) return 0;
            auto* block = static_cast<bool*>(SM_alloc_persistent(conditions.size() * sizeof(bool)));
            if (block == nullptr) return scope.failureCode();
            for (std::size_t i = 0; i < conditions.size(); ++i) block[i] = conditions[i];
            *n = static_cast<int>(conditions.size());
            *values = block;
            return 0;
        });
    });
}

// The start predecessors the condition handlers name, in handler order.
int ask_flowline_pred_tasks(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    const epm_itk::Outputs outputs(n, values);
    // Finding the condition handlers reads the rules, which drops empty ones while the template is edited.
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) {
        return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
            const std::vector<EPMBRHandler*> handlers = condition_handlers(t);
            int count = 0;
            EPMTaskTemplate** found = nullptr;
            if (!t.getStartPredecessors(&count, &found).ok()) return scope.failureCode();
            const std::vector<EPMTaskTemplate*> predecessors(found, found + count);
            SM_free(found);
            TagList named;
            for (const EPMBRHandler* handler : handlers) {
                std::string argument;
                if (!first_argument(*handler, argument).ok()) return scope.failureCode();
                const std::size_t begin = argument.find_first_not_of('=');
                if (begin == std::string::npos) continue;
                const std::string token = argument.substr(begin, argument.find('=', begin) - begin);
                for (const EPMTaskTemplate* predecessor : predecessors) {
                    if (token == predecessor->name()) {
                        named.append(predecessor->tag());
                        break;
                    }
                }
            }
            return hand_out(named, n, values);
        });
    });
}

int ask_show_in_stage_list(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        EPM_logical_t show = false;
        if (!t.getShowInProcessStage(&show).ok()) return scope.failureCode();
        *value = show != 0;
        return 0;
    });
}

int set_show_in_stage_list(METHOD_message_s* message, va_list args) {
    const int value = EPM__prop_input<int>(args);  // logicals arrive promoted
    return with_template(message, Load::kWithoutClassCheck, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.setShowInProcessStage(value != 0));
    });
}

int ask_based_on(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        EPMTaskTemplate* source = nullptr;
        if (!t.getBasedOnTemplate(&source).ok()) return scope.failureCode();
        *value = source != nullptr ? source->tag() : 0;
        return 0;
    });
}

// Where a template came from is decided by modify alone; clients may send the value
// back with the rest, so it is accepted and changes nothing.
int set_based_on(METHOD_message_s* /*message*/, va_list /*args*/) { return 0; }

#if !WF_RELEASE9
int ask_assignment_lists(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    return guarded([&] {
        const EPMFailureScope scope;
        tag_t type = 0;
        if (!EPM__find_relation_type(kAssignmentListRelation, &type).ok() || type == 0) {
            // A failing lookup keeps its own code; a database without the relation type
            // is told as such, never as an empty answer.
            const int lookup = scope.storedSince() ? ERROR_store_ask_last_ifail() : 0;
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_assignment_list_relation);
            return lookup != 0 ? lookup : EPM_no_assignment_list_relation;
        }
        return GRM_list_secondary_objects_only(message->object_tag, type, n, values);
    });
}

int ask_named_acl(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        tag_t acl = 0;
        if (!t.getTaskTemplateACL(&acl).ok()) return scope.failureCode();
        return acl != 0 ? AM_ask_acl_name(acl, value) : 0;
    });
}

int has_children(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        Collection children;
        if (!t.getSubTaskTemplates(children).ok()) return scope.failureCode();
        *value = children.size() > 0;
        return 0;
    });
}
#endif

// ---- the signoff types ----

// The quorum of a select-signoff template is kept on its first sibling (the review or
// acknowledge step it belongs to), when it has one.
int quorum_holder(EPMTaskTemplate& t, const EPMFailureScope& scope, EPMTaskTemplate*& holder) {
    holder = &t;
    if (!t.isSelectSignoffTask()) return 0;
    Collection siblings;
    if (!t.getSiblingTaskTemplates(siblings).ok()) return scope.failureCode();
    if (siblings.size() > 0) holder = static_cast<EPMTaskTemplate*>(siblings.at(0));
    return 0;
}

int ask_review_quorum(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = 0;
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        EPMTaskTemplate* holder = nullptr;
        if (const int code = quorum_holder(t, scope, holder)) return code;
        return answer(scope, holder->getSignoffQuorum(value));
    });
}

int set_review_quorum(METHOD_message_s* message, va_list args) {
    const int value = EPM__prop_input<int>(args);
    return with_template(message, Load::kPropertyObject, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        EPMTaskTemplate* holder = nullptr;
        if (const int code = quorum_holder(t, scope, holder)) return code;
        return answer(scope, holder->setSignoffQuorum(value));
    });
}

int ask_signoff_profiles(METHOD_message_s* message, va_list args) {
    int* n = nullptr;
    tag_t** values = nullptr;
    take_list_outputs(args, n, values);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.getAllSignoffProfiles(n, values));
    });
}

// Profiles not given go (with their objects); given ones not yet there are added in order.
int set_signoff_profiles(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(args);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        TagList current;
        if (!t.getAllSignoffProfiles(current).ok()) return scope.failureCode();
        const TagList given(n, values);
        TagList removed;
        for (const tag_t profile : current.tags())
            if (!given.contains(profile)) removed.append(profile);
        if (removed.size() > 0 && !t.removeSignoffProfile(removed.size(), removed.tags().data()).ok())
            return scope.failureCode();
        for (const tag_t profile : given.tags())
            if (!current.contains(profile) && !t.addSignoffProfile(profile).ok()) return scope.failureCode();
        return 0;
    });
}

// ---- "the_task_duration" ----

int ask_duration(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_output<char*>(args);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        return answer(scope, t.getDuration(n, values));
    });
}

int set_duration(METHOD_message_s* message, va_list args) {
    const auto [n, values] = EPM__prop_list_input<const char*>(args);
    return with_template(message, Load::kTemplateClass, [&](EPMTaskTemplate& t, const EPMFailureScope& scope) {
        std::vector<String> texts;
        for (int i = 0; i < n; ++i) texts.emplace_back(values[i]);
        std::vector<String*> pointers;
        for (String& text : texts) pointers.push_back(&text);
        return answer(scope, t.setDuration(n, pointers.empty() ? nullptr : pointers.data()));
    });
}

// ---- tables ----
//
// Each row's methods follow from its value type: single texts, integers, tags and
// logicals use the "_value_" message of that type, lists its plural form.

constexpr PROPUTILS_method_s kNameMethods[] = {
    {"PROP_ask_value_string", ask_name, nullptr}, {"PROP_set_value_string", set_name, nullptr}, {}};
constexpr PROPUTILS_method_s kDescriptionMethods[] = {
    {"PROP_ask_value_string", ask_description, nullptr}, {"PROP_set_value_string", set_description, nullptr}, {}};
constexpr PROPUTILS_method_s kRootMethods[] = {{"PROP_ask_value_tag", ask_root, nullptr}, {}};
constexpr PROPUTILS_method_s kClassificationMethods[] = {
    {"PROP_ask_value_int", ask_classification, nullptr}, {"PROP_set_value_int", set_classification, nullptr}, {}};
constexpr PROPUTILS_method_s kChildrenMethods[] = {
    {"PROP_ask_value_tags", &ask_children, nullptr},
    {"PROP_set_value_tags", &write_subtask_templates, nullptr},
    {}};
constexpr PROPUTILS_method_s kParentMethods[] = {{"PROP_ask_value_tag", ask_parent, nullptr}, {}};
constexpr PROPUTILS_method_s kStartPredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_templates<&read_start_predecessors>, nullptr},
    {"PROP_set_value_tags", &set_start_predecessors, nullptr},
    {}};
constexpr PROPUTILS_method_s kRecipientMethods[] = {
    {"PROP_ask_value_tags", &ask_recipients, nullptr}, {"PROP_set_value_tags", &set_recipients, nullptr}, {}};
constexpr PROPUTILS_method_s kCompletePredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_templates<&read_complete_predecessors>, nullptr},
    {"PROP_set_value_tags", &set_complete_predecessors, nullptr},
    {}};
constexpr PROPUTILS_method_s kStartSuccessorMethods[] = {
    {"PROP_ask_value_tags", &ask_templates<&read_start_successors>, nullptr}, {}};
constexpr PROPUTILS_method_s kSuccessorMethods[] = {
    {"PROP_ask_value_tags", &ask_templates<&read_successors>, nullptr},
    {"PROP_set_value_tags", &set_successors, nullptr},
    {}};
constexpr PROPUTILS_method_s kTaskTypeMethods[] = {
    {"PROP_ask_value_string", ask_task_type, nullptr}, {"PROP_set_value_string", &set_task_type, nullptr}, {}};
constexpr PROPUTILS_method_s kLocationMethods[] = {
    {"PROP_ask_value_string", &ask_location<0, 1>, nullptr},
    {"PROP_set_value_string", &set_location<0, 1>, nullptr},
    {}};
constexpr PROPUTILS_method_s kStartNodeLocationMethods[] = {
    {"PROP_ask_value_string", &ask_location<2, 3>, nullptr},
    {"PROP_set_value_string", &set_location<2, 3>, nullptr},
    {}};
constexpr PROPUTILS_method_s kCompleteNodeLocationMethods[] = {
    {"PROP_ask_value_string", &ask_location<4, 5>, nullptr},
    {"PROP_set_value_string", &set_location<4, 5>, nullptr},
    {}};
constexpr PROPUTILS_method_s kIconKeyMethods[] = {
    {"PROP_ask_value_string", ask_icon_key, nullptr}, {"PROP_set_value_string", set_icon_key, nullptr}, {}};
constexpr PROPUTILS_method_s kHandlerListMethods[] = {
    {"PROP_ask_value_tags", &ask_action_list<EPMHandler>, nullptr},
    {"PROP_set_value_tags", &set_action_list<EPMHandler>, nullptr},
    {}};
constexpr PROPUTILS_method_s kRuleListMethods[] = {
    {"PROP_ask_value_tags", &ask_action_list<EPMBusinessRule>, nullptr},
    {"PROP_set_value_tags", &set_action_list<EPMBusinessRule>, nullptr},
    {}};
constexpr PROPUTILS_method_s kSubProcessIdMethods[] = {{"PROP_ask_value_int", &ask_sub_process_id, nullptr}, {}};
constexpr PROPUTILS_method_s kFlowlineConditionMethods[] = {
    {"PROP_ask_value_logicals", &ask_flowline_conditions, nullptr}, {}};
constexpr PROPUTILS_method_s kShowInStageListMethods[] = {
    {"PROP_ask_value_logical", &ask_show_in_stage_list, nullptr},
    {"PROP_set_value_logical", &set_show_in_stage_list, nullptr},
    {}};
constexpr PROPUTILS_method_s kFlowlinePredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_flowline_pred_tasks, nullptr}, {}};
constexpr PROPUTILS_method_s kStageMethods[] = {
    {"PROP_ask_value_int", ask_stage, nullptr}, {"PROP_set_value_int", set_stage, nullptr}, {}};
constexpr PROPUTILS_method_s kBasedOnMethods[] = {
    {"PROP_ask_value_tag", &ask_based_on, nullptr}, {"PROP_set_value_tag", &set_based_on, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kAssignmentListMethods[] = {{"PROP_ask_value_tags", &ask_assignment_lists, nullptr}, {}};
constexpr PROPUTILS_method_s kNamedAclMethods[] = {{"PROP_ask_value_string", &ask_named_acl, nullptr}, {}};
constexpr PROPUTILS_method_s kHasChildrenMethods[] = {{"PROP_ask_value_logical", &has_children, nullptr}, {}};
#endif
constexpr PROPUTILS_method_s kReviewQuorumMethods[] = {
    {"PROP_ask_value_int", &ask_review_quorum, nullptr}, {"PROP_set_value_int", &set_review_quorum, nullptr}, {}};
constexpr PROPUTILS_method_s kSignoffProfileMethods[] = {
    {"PROP_ask_value_tags", &ask_signoff_profiles, nullptr},
    {"PROP_set_value_tags", &set_signoff_profiles, nullptr},
    {}};

// {name, methods, kind, value type, maximum}. Kind 0 rows replace the accessors of a
// stored attribute and take the rest from it.
constexpr PROPUTILS_prop_row_s kLeadingRows[] = {
    {"object_name", kNameMethods, 4, 8, 32},
    {"object_string", kNameMethods, 4, 8, 32},
    {"object_desc", kDescriptionMethods, 4, 8, 1024},
    {"process_template", kRootMethods, 4, 10, 1},
    {"template_classification", kClassificationMethods, 0, 0, 0},
    {"subtask_template", kChildrenMethods, 4, 10, -1},
    {"parent_task_template1", kParentMethods, 5, 10, 1},
    {"root_task_template", kRootMethods, 5, 10, 1},
    {"predecessors", kStartPredecessorMethods, 4, 10, -1},
    {"recipients", kRecipientMethods, 4, 10, -1},
    {"complete_predecessors", kCompletePredecessorMethods, 4, 10, -1},
    {"start_successors", kStartSuccessorMethods, 5, 10, -1},
    {"successors", kSuccessorMethods, 4, 10, -1},
    {"task_type", kTaskTypeMethods, 4, 8, 32},
    {"location1", kLocationMethods, 4, 8, 32},
    {"start_node_location", kStartNodeLocationMethods, 4, 8, 32},
    {"complete_node_location", kCompleteNodeLocationMethods, 4, 8, 32},
    {"icon_key", kIconKeyMethods, 0, 0, 0},
};
constexpr PROPUTILS_prop_row_s kTrailingRows[] = {
    {kAllRules, kRuleListMethods, 4, 10, -1},
    {"sub_process_id", kSubProcessIdMethods, 5, 5, 1},
    {kAllHandlers, kHandlerListMethods, 4, 10, -1},
    {"flowline_conditions", kFlowlineConditionMethods, 4, 6, -1},
    {"show_in_process_stage_list", kShowInStageListMethods, 4, 6, 1},
    {"flowline_pred_tasks", kFlowlinePredecessorMethods, 4, 10, -1},
    {"template_stage", kStageMethods, 4, 5, 1},
    {"based_on", kBasedOnMethods, 4, 10, 1},
#if !WF_RELEASE9
    {"assignment_lists", kAssignmentListMethods, 4, 10, -1},
    {"named_acl", kNamedAclMethods, 4, 8, 32},
    {"has_subtask_template", kHasChildrenMethods, 4, 6, 1},
#endif
};

// The leading rows, the handler list of each action, the rule list of each action, then
// the trailing rows.
constexpr std::size_t kRowCount = std::size(kLeadingRows) + 2 * std::size(kActionLists) + std::size(kTrailingRows);
#if WF_RELEASE9
static_assert(kRowCount == 62);
#else
static_assert(kRowCount == 65);
#endif

constexpr std::array<PROPUTILS_prop_row_s, kRowCount> build_rows() {
    std::array<PROPUTILS_prop_row_s, kRowCount> rows{};
    std::size_t i = 0;
    for (const PROPUTILS_prop_row_s& row : kLeadingRows) rows[i++] = row;
    for (const ActionListRow& row : kActionLists) rows[i++] = {row.handlers, kHandlerListMethods, 4, 10, -1};
    for (const ActionListRow& row : kActionLists) rows[i++] = {row.rules, kRuleListMethods, 4, 10, -1};
    for (const PROPUTILS_prop_row_s& row : kTrailingRows) rows[i++] = row;
    return rows;
}
constexpr std::array<PROPUTILS_prop_row_s, kRowCount> kTemplateRows = build_rows();

// "review_task_quorum" may be set on a select-signoff template (kind 4), only read on a
// perform-signoff template (kind 5).
constexpr PROPUTILS_prop_row_s kSelectSignoffRows[] = {
    {"review_task_quorum", kReviewQuorumMethods, 4, 5, 1},
    {"signoff_profiles", kSignoffProfileMethods, 4, 10, -1},
};
constexpr PROPUTILS_prop_row_s kPerformSignoffRows[] = {
    {"review_task_quorum", kReviewQuorumMethods, 5, 5, 1},
    {"signoff_profiles", kSignoffProfileMethods, 4, 10, -1},
};

// The two methods of "the_task_duration".
struct DurationMethod {
    const char* message;
    METHOD_function_t function;
};
constexpr DurationMethod kDurationMethods[] = {
    {"PROP_ask_value_strings", &ask_duration},
    {"PROP_set_value_strings", &set_duration},
};

}  // namespace

const PROPUTILS_prop_row_s* EPMTaskTemplate::propertyRows(int* count) {
    *count = static_cast<int>(kTemplateRows.size());
    return kTemplateRows.data();
}

const PROPUTILS_prop_row_s* EPMTaskTemplate::selectSignoffPropertyRows(int* count) {
    *count = static_cast<int>(std::size(kSelectSignoffRows));
    return kSelectSignoffRows;
}

const PROPUTILS_prop_row_s* EPMTaskTemplate::performSignoffPropertyRows(int* count) {
    *count = static_cast<int>(std::size(kPerformSignoffRows));
    return kPerformSignoffRows;
}

int EPMTaskTemplate::registerTaskDuration(tag_t type, bool ownType) {
    const EPMFailureScope scope;
    if (const int code = EPM__add_list_property(type, kDurationProperty, PROP_string)) return code;
#if WF_RELEASE9
    (void)ownType;  // the earlier release registers the methods for every type it initialises
#else
    // Subtypes inherit the methods of "EPMTaskTemplate".
    if (!ownType) return 0;
#endif
    std::string typeName;
    if (!ZelkType::askName(type, typeName).ok()) return scope.failureCode();
    for (const DurationMethod& method : kDurationMethods) {
        int id = 0;
        const int code = METHOD_register_prop_method(typeName.c_str(), kDurationProperty, method.message,
                                                     method.function, nullptr, &id);
        // Registrations live for the process while the type's properties are built again
        // in every world: the methods found registered are the ones wanted.
        if (code == platform::codes::kMethodAlreadyRegistered) {
            ERROR_store_forget_last_error(code);
            continue;
        }
        if (code != 0) return code;
    }
    return 0;
}

#if !WF_RELEASE9
const EPMPropMethodEntry EPMTaskTemplate::kPropMethodEntries[5] = {
    {"PROP_ask_value_int", "template_classification", ask_classification},
    {"PROP_set_value_int", "template_classification", set_classification},
    {"PROP_ask_value_string", "icon_key", ask_icon_key},
    {"PROP_set_value_string", "icon_key", set_icon_key},
    {"PROP_ask_value_tags", "assignment_lists", &ask_assignment_lists},
};
#endif
