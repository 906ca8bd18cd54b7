#include "epm/include/epmaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epm_owner_enquiries.h"
#include "epm/code/epmaction_internal.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

using epm_action::ActionJournal;

// The names of the action codes; every code not listed is a user action.
struct ActionName {
    int action;
    const char* name;
};
constexpr ActionName kActionNames[] = {
    {EPM_assign_action, "EPM_assign_action"},
    {EPM_start_action, "EPM_start_action"},
    {EPM_complete_action, "EPM_complete_action"},
    {EPM_skip_action, "EPM_skip_action"},
    {EPM_suspend_action, "EPM_suspend_action"},
    {EPM_resume_action, "EPM_resume_action"},
    {EPM_undo_action, "EPM_undo_action"},
    {EPM_abort_action, "EPM_abort_action"},
    {EPM_perform_action, "EPM_perform_action"},
    {EPM_add_attachment_action, "EPM_add_attachment_action"},
    {EPM_remove_attachment_action, "EPM_remove_attachment_action"},
    {EPM_approve_action, "EPM_approve_action"},
    {EPM_reject_action, "EPM_reject_action"},
    {EPM_promote_action, "EPM_promote_action"},
    {EPM_demote_action, "EPM_demote_action"},
    {EPM_refuse_action, "EPM_refuse_action"},
    {EPM_assign_approver_action, "EPM_assign_approver_action"},
    {EPM_notify_action, "EPM_notify_action"},
};
constexpr const char* kUserActionName = "EPM_user_action";

// A new persistent text of the n bytes at `begin`. The utilities answer null for a null
// text too, so a failed allocation leaves its code where the caller can tell the two apart.
char* copy_of(const char* begin, size_t n) {
    auto* text = static_cast<char*>(SM_alloc_persistent(n + 1));
    if (text == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
        return nullptr;
    }
    std::memcpy(text, begin, n);
    text[n] = '\0';
    return text;
}

// The n bytes at `begin` without leading and trailing blanks. Only the space is a blank:
// the check-condition texts are written with spaces, and a tab there is part of a name.
char* trimmed_copy(const char* begin, size_t n) {
    size_t first = 0;
    while (first < n && begin[first] == ' ') ++first;
    size_t end = n;
    while (end > first && begin[end - 1] == ' ') --end;
    return copy_of(begin + first, end - first);
}

}  // namespace

EPMReverseEnquiry& EPM__templates_listing_action() {
    static EPMReverseEnquiry enquiry{"EPMTaskTemplate", "actions"};
    return enquiry;
}

status_t epm_action::internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// ---- creation and loading ----

status_t EPMAction::createInstance(int action, tag_t parentTemplate, EPMAction** out) {
    ActionJournal journal("createInstance");
    journal->in(action);
    journal->in(parentTemplate);
    journal->call();
    const status_t result =
        createWith(out, [&](EPMAction& created) { return created.initialize(action, parentTemplate); });
    journal->out("newAction", *out != nullptr ? (*out)->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMAction::initialize(int action, tag_t parentTemplate) {
    parent_template_.set(parentTemplate);
    if (!action_type_.assign(action).ok()) return status_t::NOT_OK;
    if (!action_handlers_.clear().ok()) return status_t::NOT_OK;
    return rules_.clear();
}

status_t EPMAction::loadAction(tag_t tag, EPMAction*& out) { return loadByTag(tag, out); }

// ---- the action code ----

status_t EPMAction::getActionType(int* action) const {
    *action = 0;
    // A code that cannot be read is no code: taken as 0, a lookup by code would miss
    // this action and its caller make a second one for the same code.
    if (action_type_.getValue(action).ok()) return status_t::OK;
    *action = 0;
    return status_t::NOT_OK;
}

status_t EPMAction::setActionType(int action) {
    ActionJournal journal("setActionType");
    journal->in(tag());
    journal->in(action);
    journal->call();
    return journal.finish(setAttribute([&] { return action_type_.assign(action); }));
}

const char* EPMAction::name() const {
    int action = 0;
    (void)getActionType(&action);
    for (const ActionName& row : kActionNames)
        if (row.action == action) return row.name;
    return kUserActionName;
}

status_t EPMAction::getName(String& out) const { return out.assign(name()); }

// ---- the parent template ----

tag_t EPMAction::getParentTaskTemplate() const {
    if (const tag_t known = parent_template_.get(); known != 0) return known;
    tag_t found = 0;
    // A failing enquiry has stored its own code; it is built again on the next question.
    if (!EPM__templates_listing_action().firstOwner(tag(), &found).ok()) return 0;
    // No template lists the action: an answer, not a failure. A copy saves its actions
    // before their template lists them, and a deletion asks after the template let go.
    if (found == 0) return 0;
    parent_template_.set(found);
    return found;
}

status_t EPMAction::loadParentTaskTemplate(POMObject** out) const {
    *out = nullptr;
    ActionJournal journal("getParentTaskTemplate");
    journal->in(tag());
    journal->call();
    const tag_t parent = getParentTaskTemplate();
    status_t result = status_t::OK;
    if (parent != 0) {
        result = Tag(parent).object("EPMTaskTemplate", out);
        if (result.ok() && !(*out)->isLoaded()) result = (*out)->load(0);
        if (!result.ok()) *out = nullptr;
    }
    journal->out("ParentTaskTemplate", parent);
    return journal.finish(result);
}

status_t EPMAction::notMadeByItsClass() { return epm_action::internal_error(); }

status_t EPMAction::setParentTaskTemplateTag(tag_t parent) {
    parent_template_.set(parent);
    EPM__notice_changed(tag());
    // Asked again rather than taken from `parent`: without a template the action's
    // stored owner is found and cached once more.
    EPM__notice_changed(getParentTaskTemplate());
    return status_t::OK;
}

void EPMAction::changeNoticeParents(TagList& parents) const {
    if (const tag_t parent = getParentTaskTemplate()) parents.append(parent);
}

// ---- text utilities ----

char* EPMAction::trim(const char* text) {
    if (text == nullptr) return nullptr;
    return trimmed_copy(text, std::strlen(text));
}

char* EPMAction::extractNodeName(const char* text) {
    if (text == nullptr) return nullptr;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) return nullptr;
    return trimmed_copy(text, static_cast<size_t>(equals - text));
}

char* EPMAction::strrev(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* reversed = copy_of(text, n);
    if (reversed != nullptr) std::reverse(reversed, reversed + n);
    return reversed;
}

char* EPMAction::strlwr(const char* text) {
    if (text == nullptr) return nullptr;
    char* lowered = copy_of(text, std::strlen(text));
    if (lowered == nullptr) return nullptr;
    // Through unsigned char: a byte above 127 is a negative char, which tolower must not get.
    for (char* c = lowered; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return lowered;
}
