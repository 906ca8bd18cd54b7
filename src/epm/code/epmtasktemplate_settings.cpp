// Template settings that live as handler arguments (late-task notice recipients,
// duration, protection ACL, ad-hoc signoff lists) and the text form of the diagram
// positions. The handlers carrying the settings do little when they run; their arguments
// are what the process side copies into tasks, so the formats here are shared with it.

#include "epm/include/epmtasktemplate.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_settings.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_failure.h"
#include "epm/include/aliaslist.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/itk.h"

namespace {

constexpr int kDurationParts = 5;
constexpr int kLocationNumbers = 6;
constexpr int kNoCoordinate = -1;
constexpr int kQuorumAll = -1;

constexpr const char* kRecipientsHandler = "late-notification";
constexpr const char* kDurationHandler = "set-duration";
constexpr const char* kProtectionHandler = "EPM-set-rule-based-protection";
constexpr const char* kAdhocHandler = "adhoc-signoffs";

// ---- error stack helpers ----

status_t internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// A template method journalled as "EPMTaskTemplate::<method>" with the template's tag;
// the further inputs, the call mark and the outputs follow through the journal.
class TemplateJournal : public EPMMethodJournal {
public:
    TemplateJournal(const char* method, tag_t object) : EPMMethodJournal("EPMTaskTemplate", method) {
        record().in(object);
    }
};

// ---- the handler that carries a setting ----

// The first handler of that name on the start action, or on any action when the template
// has none; null when there is none.
status_t find_setting_handler(const EPMTaskTemplate& owner, const char* name, EPMHandler** handler) {
    *handler = nullptr;
    EPMAction* start = nullptr;
    if (!owner.getAction(EPM_start_action, &start).ok()) return status_t::NOT_OK;
    EPMHandler* found = nullptr;
    if (!owner.findFirstActionHandler(start, name, &found).ok()) return status_t::NOT_OK;
    *handler = found;
    return status_t::OK;
}

// The start action, created, stored and listed on the template when missing.
status_t ensure_start_action(EPMTaskTemplate& owner, EPMAction** start) {
    *start = nullptr;
    EPMAction* found = nullptr;
    if (!owner.getAction(EPM_start_action, &found).ok()) return status_t::NOT_OK;
    if (found == nullptr) {
        if (!EPMAction::createInstance(EPM_start_action, owner.tag(), &found).ok()) return status_t::NOT_OK;
        if (!found->save().ok() || !found->unlock().ok()) return status_t::NOT_OK;
        EPMAction* const created[] = {found};
        if (!owner.appendActions(1, created).ok()) return status_t::NOT_OK;
    }
    *start = found;
    return status_t::OK;
}

// Writes a setting as the arguments of the start action's handler `name`: replaces the
// arguments of the first such handler, creates the handler when there is none, and with
// no texts removes and destroys it.
status_t write_setting_handler(EPMTaskTemplate& owner, const char* name, int n, const String** texts) {
    EPMAction* start = nullptr;
    if (!ensure_start_action(owner, &start).ok()) return status_t::NOT_OK;
    EPMHandler* handler = nullptr;
    if (!owner.findFirstActionHandler(start, name, &handler).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    if (handler != nullptr) {
        result = n > 0 ? handler->setArguments(n, texts) : start->removeActionHandler(handler, true);
    } else if (n > 0) {
        EPMHandler* created = nullptr;
        result = EPMHandler::createInstance(start->tag(), name, n, texts, &created);
        if (result.ok()) result = created->save();
        if (result.ok()) result = created->unlock();
        if (result.ok()) result = start->appendActionHandler(created);
    }
    if (result.ok()) EPM__notice_changed(owner.tag());
    return result;
}

// The argument texts of a handler, in order, in one block (SM_free); null for none.
class HandlerArguments {
public:
    HandlerArguments() = default;
    HandlerArguments(const HandlerArguments&) = delete;
    HandlerArguments& operator=(const HandlerArguments&) = delete;
    ~HandlerArguments() { SM_free(block_); }

    [[nodiscard]] status_t read(const EPMHandler& handler) { return handler.getArgumentList(&block_); }
    int count() const { return block_ != nullptr ? block_->count : 0; }
    const char* at(int i) const { return block_->entries[i].text; }

private:
    ZELK_argument_list_s* block_ = nullptr;
};

// ---- ad-hoc signoffs ----

#if !WF_RELEASE9
// A named argument "-name=value": true when the text is one (only "quorum" is read).
bool read_named_argument(const char* text, int* quorum, bool* quorumGiven) {
    const int depth = EPM__error_depth();
    char* name = nullptr;
    char* value = nullptr;
    if (ITK_ask_argument_named_value(text, &name, &value) != 0) {
        EPM__drop_errors_since(depth);
        return false;
    }
    if (std::strcmp(name, "quorum") == 0) {
        *quorumGiven = true;
        std::string upper = value != nullptr ? value : "";
        STRNG_to_upper(upper.data());
        if (upper == "ALL") {
            *quorum = kQuorumAll;
        } else {
            // Beyond what an int holds, the nearest value that it does.
            (void)EPM__read_decimal(value, quorum);
        }
    }
    SM_free(name);
    SM_free(value);
    return true;
}
#endif

// ---- locations ----

bool valid_location_index(int index) { return index >= 0 && index < kLocationNumbers; }

// One part of a location text: -1 when empty, else read like atoi. False for a number
// beyond the 32-bit range.
bool read_coordinate(const std::string& part, int* value) {
    if (part.empty()) {
        *value = kNoCoordinate;
        return true;
    }
    return EPM__read_decimal(part.c_str(), value);
}

}  // namespace

// ---- recipients ----

status_t EPMTaskTemplate::getRecipients(TagList& recipients) const {
    TemplateJournal journal("getRecipients", tag());
    journal->call();
    EPMHandler* handler = nullptr;
    status_t result = find_setting_handler(*this, kRecipientsHandler, &handler);
    if (result.ok() && handler != nullptr) {
        HandlerArguments arguments;
        result = arguments.read(*handler);
        for (int i = 0; result.ok() && i < arguments.count(); ++i) {
            tag_t recipient = 0;
            result = EPM__recipient_of_text(arguments.at(i), &recipient);
            if (result.ok() && recipient != 0) recipients.append(recipient);
        }
        if (result.ok()) recipients.removeDuplicates();
    }
    journal->out("recipients", recipients.size());
    return journal.finish(result);
}

status_t EPMTaskTemplate::setRecipients(const TagList& recipients) {
    TemplateJournal journal("setRecipients", tag());
    journal->in(recipients.size(), recipients.tags().data());
    journal->call();
    // Every recipient is classified and named before anything is written, so a recipient
    // that cannot be read leaves the setting as it was rather than shortened.
    std::vector<std::string> names;
    status_t result = EPM__recipient_names(recipients.size(), recipients.tags().data(), names);
    if (result.ok()) {
        // Only recipients that were written count: a list of datasets alone clears the
        // setting rather than leaving a handler with nobody to tell.
        std::vector<String> texts;
        for (const std::string& name : names) texts.emplace_back(name.c_str());
        std::vector<const String*> argv;
        for (const String& text : texts) argv.push_back(&text);
        result = write_setting_handler(*this, kRecipientsHandler, static_cast<int>(argv.size()), argv.data());
    }
    return journal.finish(result);
}

// ---- duration ----

status_t EPMTaskTemplate::getDuration(int* n, char*** texts) const {
    TemplateJournal journal("getDuration", tag());
    journal->call();
    *n = 0;
    *texts = nullptr;
    EPMHandler* handler = nullptr;
    status_t result = find_setting_handler(*this, kDurationHandler, &handler);
    int stored = 0;
    if (result.ok() && handler != nullptr) result = handler->getNumberOfArguments(&stored);
    if (!result.ok() || handler == nullptr || stored == 0) return journal.finish(result);

    if (stored != kDurationParts) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_wrong_duration_argument_count);
        ERROR_note(kSourceUnit, __LINE__, "Action handler [%s] has wrong number of arguments [%d] instead of [5]",
                   kDurationHandler, stored);
        return journal.finish(status_t::NOT_OK);
    }
    int count = 0;
    char** read = nullptr;
    result = handler->getArguments(count, read);
    if (!result.ok()) return journal.finish(result);
    if (count != kDurationParts && MACH__checking_level() > 0) {
        // The stored count says five, yet fewer came back (an empty argument is dropped
        // when read): the process side would misread the duration.
        String handlerName;
        (void)handler->getName(handlerName);
        for (FILE* stream : {stdout, ERROR_ask_system_log_stream()}) {
            std::fprintf(stream, "************************************\n");
            std::fprintf(stream,
                         "FATAL ERROR: EPMTaskTemplate %u [%s] actionHandler %u [%s] args number does not match\n",
                         static_cast<unsigned>(tag()), name(), static_cast<unsigned>(handler->tag()),
                         handlerName.c_str());
            std::fprintf(stream, "\n");
        }
    }
    *n = count;
    *texts = read;
    return journal.finish(status_t::OK);
}

status_t EPMTaskTemplate::setDuration(int n, String** texts) {
    TemplateJournal journal("setDuration", tag());
    journal->in(n);
    journal->call();
    if (n > 0 && texts == nullptr) return journal.finish(internal_error());
    const int count = n > 0 ? n : 0;
    return journal.finish(write_setting_handler(*this, kDurationHandler, count, const_cast<const String**>(texts)));
}

// ---- protection ----

status_t EPMTaskTemplate::getTaskTemplateACL(tag_t* acl) const {
    TemplateJournal journal("getTaskTemplateACL", tag());
    journal->call();
    *acl = 0;
    EPMHandler* handler = nullptr;
    status_t result = findFirstActionHandler(nullptr, kProtectionHandler, &handler);
    if (result.ok() && handler != nullptr) {
        HandlerArguments arguments;
        result = arguments.read(*handler);
        if (result.ok() && arguments.count() > 0) {
            const int code = AM_find_acl(arguments.at(0), acl);
            if (code == platform::codes::kAclNotFound) {
                // No ACL bears the name: the setting names nothing, which is no failure.
                ERROR_store_forget_last_error(code);
                *acl = 0;
            } else if (code != 0) {
                *acl = 0;
                result = status_t::NOT_OK;
            }
        }
    }
    journal->out("TaskTemplateACL", *acl);
    return journal.finish(result);
}

// ---- ad-hoc signoffs ----

#if WF_RELEASE9
status_t EPMTaskTemplate::getAdhocSignoffLists(tag_t task, int* nAliasLists, tag_t** aliasLists, int* nMembers,
                                               tag_t** groupMembers, int* nPools, tag_t** pools,
                                               EPM_logical_t* autoComplete) const {
#else
status_t EPMTaskTemplate::getAdhocSignoffLists(tag_t task, int* nAliasLists, tag_t** aliasLists, int* nMembers,
                                               tag_t** groupMembers, int* nPools, tag_t** pools,
                                               EPM_logical_t* autoComplete, int* quorum, bool* quorumGiven) const {
    *quorum = kQuorumAll;
    *quorumGiven = false;
#endif
    *nAliasLists = 0;
    *aliasLists = nullptr;
    *nMembers = 0;
    *groupMembers = nullptr;
    *nPools = 0;
    *pools = nullptr;
    *autoComplete = false;

    // Only the start action carries ad-hoc signoffs; a handler elsewhere is not read.
    EPMAction* start = nullptr;
    if (!getAction(EPM_start_action, &start).ok()) return status_t::NOT_OK;
    if (start == nullptr) return status_t::OK;
    EPMHandler* handler = nullptr;
    if (!findFirstActionHandler(start, kAdhocHandler, &handler).ok()) return status_t::NOT_OK;
    if (handler == nullptr) return status_t::OK;
    HandlerArguments arguments;
    if (!arguments.read(*handler).ok()) return status_t::NOT_OK;
    const int k = arguments.count();
    if (k == 0) return status_t::OK;

    EPMAdhocSignoffs lists;
    if (!lists.allocate(k)) return internal_error();
#if !WF_RELEASE9
    int quorumRead = kQuorumAll;
    bool quorumWasGiven = false;
#endif
    for (int i = 0; i < k; ++i) {
        const char* text = arguments.at(i);
        if (EPM__is_auto_complete_marker(text)) {
            lists.autoComplete = true;
            continue;
        }
#if !WF_RELEASE9
        if (read_named_argument(text, &quorumRead, &quorumWasGiven)) continue;
#endif
        // The outputs keep their start values; the arrays go with `lists`. A pool named
        // twice is kept twice: each stands for one signoff.
        if (!EPM__add_signoff_name(EPM__substituted_signoff_name(task, text), lists, false).ok())
            return status_t::NOT_OK;
    }

    lists.handOver(nAliasLists, aliasLists, nMembers, groupMembers, nPools, pools, autoComplete);
#if !WF_RELEASE9
    *quorum = quorumRead;
    *quorumGiven = quorumWasGiven;
#endif
    return status_t::OK;
}

// ---- locations ----

status_t EPMTaskTemplate::getXYLocation(int xIndex, int yIndex, char** text) const {
    TemplateJournal journal("getXYLocation", tag());
    journal->in(xIndex);
    journal->in(yIndex);
    journal->call();
    status_t result = status_t::OK;
    if (text == nullptr) return journal.finish(internal_error());
    *text = nullptr;
    if (!valid_location_index(xIndex) || !valid_location_index(yIndex)) {
        result = internal_error();
    } else {
        int* six = nullptr;
        result = getLocation(&six);
        if (result.ok()) {
            // Two ints in "%d, %d" take at most 24 characters.
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%d, %d", six[xIndex], six[yIndex]);
            *text = SM_string_copy_persistent(formatted);
            if (*text == nullptr) result = internal_error();
        }
        SM_free(six);
    }
    journal->out("XYLocation", *text);
    return journal.finish(result);
}

status_t EPMTaskTemplate::setXYLocation(int xIndex, int yIndex, const char* text) {
    TemplateJournal journal("setXYLocation", tag());
    journal->in(xIndex);
    journal->in(yIndex);
    journal->in(text);
    journal->call();
    if (text == nullptr || !valid_location_index(xIndex) || !valid_location_index(yIndex))
        return journal.finish(internal_error());

    const std::string whole = text;
    const std::size_t comma = whole.find(',');
    std::string xPart = whole;
    std::string yPart;
    if (comma != std::string::npos) {
        xPart = whole.substr(0, comma);
        const std::size_t y = whole.find_first_not_of(' ', comma + 1);
        if (y != std::string::npos) yPart = whole.substr(y);
    }
    int x = 0;
    int y = 0;
    if (!read_coordinate(xPart, &x) || !read_coordinate(yPart, &y)) return journal.finish(internal_error());

    int* six = nullptr;
    status_t result = getLocation(&six);
    if (result.ok()) {
        six[xIndex] = x;
        six[yIndex] = y;
        result = setLocation(six);
    }
    SM_free(six);
    return journal.finish(result);
}
