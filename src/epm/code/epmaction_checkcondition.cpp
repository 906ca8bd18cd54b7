// Check-condition rules: on a template's start action, one "check-condition" rule
// handler per condition predecessor, whose single argument names the condition template
// and the result it waits for, "<name>=true" or "<name>=false".
//
// This unit owns that format and writes values in lower case without blanks. Readers
// (the rule itself and the successor step of the task state machine) take the value in
// any case with leading blanks skipped (EPM__read_condition_argument), so hand-written
// arguments such as "C= TRUE" wait for the same result.

#include "epm/include/epmaction.h"

#include <cstring>
#include <string>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epmaction_internal.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"

using epm_action::ActionJournal;

namespace {

constexpr const char* kCheckCondition = "check-condition";
constexpr const char* kConditionType = "EPMConditionTaskTemplate";
constexpr const char* kOrType = "EPMOrTaskTemplate";
constexpr const char* kDefaultTemplateType = "EPMTaskTemplate";

// A persistent text freed when it goes out of scope.
class OwnedText {
public:
    explicit OwnedText(char* text) : text_(text) {}
    ~OwnedText() { SM_free(text_); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    const char* get() const { return text_; }

private:
    char* text_;
};

// The business type name of a template: the type in its "object_type", or the class's
// own type when none is set.
status_t business_type_name(const EPMTaskTemplate& taskTemplate, std::string& name) {
    tag_t type = 0;
    if (!taskTemplate.askType(&type).ok()) return status_t::NOT_OK;
    if (type == 0) {
        name = kDefaultTemplateType;
        return status_t::OK;
    }
    return ZelkType::askName(type, name);
}

// The first argument of a rule handler, copied; empty when it has none.
status_t first_argument(const EPMBRHandler& handler, std::string& text) {
    text.clear();
    ZELK_argument_list_s* block = nullptr;
    if (!handler.getArgumentList(&block).ok()) return status_t::NOT_OK;
    if (block != nullptr && block->count > 0 && block->entries[0].text != nullptr) text = block->entries[0].text;
    SM_free(block);
    return status_t::OK;
}

// The value a renamed handler keeps: "true" when the text after the first "=", without
// surrounding blanks, is true in any case; "false" otherwise. Only the value counts, so
// a condition whose name holds the letters true keeps its "false".
const char* kept_value(const std::string& argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) return "false";
    const OwnedText trimmed(EPMAction::trim(argument.c_str() + equals + 1));
    if (trimmed.get() == nullptr) return "false";
    const OwnedText lowered(EPMAction::strlwr(trimmed.get()));
    return lowered.get() != nullptr && std::strcmp(lowered.get(), "true") == 0 ? "true" : "false";
}

}  // namespace

// ---- finding ----

status_t EPMAction::findCheckConditionHandler(const String& name, EPMBRHandler** handler) {
    int n = 0;
    EPMBRHandler** found = nullptr;
    // A step that fails only means that nothing is found.
    if (!findBRHandlers(String(kCheckCondition), &n, &found).ok()) return status_t::OK;
    for (int i = 0; i < n; ++i) {
        std::string argument;
        if (!first_argument(*found[i], argument).ok() || argument.empty()) continue;
        const OwnedText node(extractNodeName(argument.c_str()));
        if (node.get() == nullptr || node.get()[0] == '\0') continue;
        if (std::strcmp(node.get(), name.c_str()) == 0) {
            *handler = found[i];
            break;
        }
    }
    SM_free(found);
    return status_t::OK;
}

status_t EPMAction::findCheckConditionRuleForOrTask(EPMBusinessRule** rule) {
    *rule = nullptr;
    int n = 0;
    EPMBRHandler** found = nullptr;
    if (findBRHandlers(String(kCheckCondition), &n, &found).ok() && n > 0) {
        EPMBusinessRule* parent = nullptr;
        if (found[0]->getParentRule(&parent).ok()) *rule = parent;
    }
    SM_free(found);
    return status_t::OK;
}

// ---- adding ----

status_t EPMAction::addCheckConditionHandlers(int count, const EPMTaskTemplate* const* templates) {
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < count; ++i) {
        std::string type;
        if (!business_type_name(*templates[i], type).ok()) return status_t::NOT_OK;
        if (type != kConditionType) continue;
        String name;
        if (!templates[i]->getName(name).ok()) return status_t::NOT_OK;
        EPMBRHandler* existing = nullptr;
        (void)findCheckConditionHandler(name, &existing);
        if (existing != nullptr) continue;
        result = addCheckConditionHandler(name, dependsOnAny());
    }
    if (!result.ok()) return result;
    EPM__notice_changed(tag());
    EPM__notice_changed(getParentTaskTemplate());
    return status_t::OK;
}

bool EPMAction::dependsOnAny() const {
    // A template that cannot be found counts as one that needs all its conditions.
    EPMTaskTemplate* parent = nullptr;
    std::string type;
    if (!getParentTaskTemplate(&parent).ok() || parent == nullptr) return false;
    return business_type_name(*parent, type).ok() && type == kOrType;
}

status_t EPMAction::addCheckConditionHandler(const String& name, bool orTemplate) {
    // The rule handler, its rule and the action's list are separate objects, each saved
    // on its own: a step failing part way would leave a stored rule handler or rule that
    // nothing points to, or a gathering rule half changed. So one add is all or nothing.
    // The rollback gives back only the locks taken since the mark, so a caller who locked
    // the action keeps that lock and the changes it grouped before this call.
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    const status_t result = [&] {
        const String argument((std::string(name.c_str()) + "=true").c_str());
        const String* argv[] = {&argument};
        EPMBRHandler* handler = nullptr;
        status_t step = EPMBRHandler::createInstance(0, String(kCheckCondition), 1, argv, false, false, &handler);
        if (step.ok()) step = handler->save();
        if (step.ok()) step = handler->unlock();
        if (!step.ok()) return step;

        EPMBusinessRule* rule = nullptr;
        if (orTemplate) {
            (void)findCheckConditionRuleForOrTask(&rule);
            if (rule != nullptr) {
                // One allowing condition suffices on an OR template, whatever the rule said.
                step = rule->appendBRHandler(handler);
                if (step.ok()) step = rule->setRuleQuorum(1);
                return step;
            }
        }
        step = EPMBusinessRule::createInstance(tag(), orTemplate ? 1 : -1, &rule);
        if (step.ok()) step = rule->appendBRHandler(handler);
        if (step.ok() && orTemplate) step = rule->setRuleQuorum(1);
        if (step.ok()) step = rule->save();
        if (step.ok()) step = rule->unlock();
        if (step.ok()) step = appendRule(rule);
        return step;
    }();
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    // The failing step's code (or the store's, when the work cannot be kept) stays on top.
    mark.rollBack();
    return result.ok() ? status_t::NOT_OK : result;
}

// ---- renaming and removing ----

status_t EPMAction::updateCheckConditionHandler(const String& oldName, const String& newName) {
    ActionJournal journal("updateCheckConditionHandler");
    journal->in(tag());
    journal->in(oldName.c_str());
    journal->in(newName.c_str());
    journal->call();
    EPMBRHandler* handler = nullptr;
    (void)findCheckConditionHandler(oldName, &handler);
    if (handler == nullptr) return journal.finish(status_t::OK);
    std::string argument;
    if (!first_argument(*handler, argument).ok()) return journal.finish(status_t::NOT_OK);
    if (argument.empty()) return journal.finish(status_t::OK);

    const String rewritten((std::string(newName.c_str()) + "=" + kept_value(argument)).c_str());
    const String* argv[] = {&rewritten};
    const status_t result = handler->setArguments(1, argv);
    if (!result.ok()) return journal.finish(result);
    EPM__notice_changed(tag());
    EPM__notice_changed(getParentTaskTemplate());
    return journal.finish(status_t::OK);
}

status_t EPMAction::removeCheckConditionHandler(const String& name) {
    ActionJournal journal("removeCheckConditionHandler");
    journal->in(tag());
    journal->in(name.c_str());
    journal->call();
    EPMBRHandler* handler = nullptr;
    (void)findCheckConditionHandler(name, &handler);
    if (handler == nullptr) return journal.finish(status_t::OK);
    EPMBusinessRule* rule = nullptr;
    status_t result = handler->getParentRule(&rule);
    if (result.ok() && rule != nullptr) {
        result = rule->removeBRHandler(handler, true);
        EPMBRHandler* first = nullptr;
        if (result.ok()) result = rule->getFirstBRHandler(&first);
        // A rule left without a condition would ask nothing: it goes with its last one.
        if (result.ok() && first == nullptr) result = removeRule(rule, true);
    }
    if (!result.ok()) return journal.finish(result);
    EPM__notice_changed(tag());
    EPM__notice_changed(getParentTaskTemplate());
    return journal.finish(status_t::OK);
}
