// The settings a legacy task definition keeps as the arguments of start-action
// handlers: its ad-hoc signoffs, the recipients of its late-task notice, its duration and
// its layout positions.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_handler_settings.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition";
constexpr const char* kLayoutSourceUnit = "old_epmtaskdefinition_props";
constexpr const char* kAdhocHandler = "adhoc-signoffs";
constexpr const char* kRecipientsHandler = "late-notification";
constexpr const char* kDurationHandler = "set-duration";
constexpr int kDurationParts = 5;
constexpr int kLocationTexts = 6;
constexpr const char* kNoLocation = "-1";

status_t out_of_memory() {
    (void)EPM__out_of_memory();
    return status_t::NOT_OK;
}

// Texts kept as a handler's arguments, handed to it as the array it copies.
class ArgumentTexts {
public:
    explicit ArgumentTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (std::string& text : texts_) pointers_.push_back(text.data());
    }
    int count() const { return static_cast<int>(pointers_.size()); }
    char** argv() { return pointers_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

bool valid_location_index(int index) { return index >= 0 && index < kLocationTexts; }

// The two parts of a position text: before its first comma, and from the first
// non-blank character after that comma to the end. Without a comma the first part is
// empty and the second is sought from the second character on (an empty text has none).
std::pair<std::string, std::string> location_parts(const std::string& text) {
    const std::size_t comma = text.find(',');
    const std::string first = comma != std::string::npos ? text.substr(0, comma) : std::string();
    const std::size_t from = comma != std::string::npos ? comma + 1 : 1;
    const std::size_t second = from < text.size() ? text.find_first_not_of(' ', from) : std::string::npos;
    return {first, second != std::string::npos ? text.substr(second) : std::string()};
}

}  // namespace

// ---- ad-hoc signoffs ----

status_t EPMTaskDefinition::adhocSignoffLists(int& aliasListCount, tag_t*& aliasLists, int& memberCount,
                                              tag_t*& members, int& poolCount, tag_t*& pools,
                                              EPM_logical_t& autoComplete, tag_t task) {
    aliasListCount = memberCount = poolCount = 0;
    aliasLists = members = pools = nullptr;
    autoComplete = false;
    const OLD_EPMHandler* handler = findActionHandler(EPM_start_action, kAdhocHandler);
    if (handler == nullptr || handler->numberOfArguments() == 0) return status_t::OK;

    // No quorum here, unlike a template's setting: every argument is a signoff name.
    EPMAdhocSignoffs lists;
    if (!lists.allocate(handler->numberOfArguments())) return out_of_memory();
    for (int i = 0; i < handler->numberOfArguments(); ++i) {
        const char* text = handler->arguments()[i];
        if (EPM__is_auto_complete_marker(text)) {
            lists.autoComplete = true;
            continue;
        }
        // The arrays go with `lists`; the outputs keep their start values.
        if (!EPM__add_signoff_name(EPM__substituted_signoff_name(task, text), lists, true).ok())
            return status_t::NOT_OK;
    }
    lists.handOver(&aliasListCount, &aliasLists, &memberCount, &members, &poolCount, &pools, &autoComplete);
    return status_t::OK;
}

// ---- recipients of the late-task notice ----

status_t EPMTaskDefinition::recipients(int* count, tag_t** recipients) {
    *count = 0;
    *recipients = nullptr;
    const OLD_EPMHandler* handler = findActionHandler(EPM_start_action, kRecipientsHandler);
    if (handler == nullptr || handler->numberOfArguments() == 0) return status_t::OK;
    EPMTagSlots found;
    if (!found.allocate(handler->numberOfArguments())) return out_of_memory();
    for (int i = 0; i < handler->numberOfArguments(); ++i) {
        tag_t recipient = 0;
        if (!EPM__recipient_of_text(handler->arguments()[i], &recipient).ok()) return status_t::NOT_OK;
        // A text that names nobody (a token read elsewhere) is skipped.
        if (recipient != 0) found.add(recipient);
    }
    found.handOver(count, recipients);
    if (*count == 0) {
        SM_free(*recipients);
        *recipients = nullptr;
    }
    return status_t::OK;
}

status_t EPMTaskDefinition::recipients(int count, const tag_t* recipients) {
    if (count > 0 && recipients == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    OLD_EPMHandler* handler = findActionHandler(EPM_start_action, kRecipientsHandler);
    if (handler == nullptr && count <= 0) return status_t::OK;
    // Every recipient is named before anything changes: one that cannot be read leaves
    // the setting as it was.
    std::vector<std::string> names;
    if (!EPM__recipient_names(count, recipients, names).ok()) return status_t::NOT_OK;
    ArgumentTexts texts(std::move(names));
    if (handler != nullptr) {
        handler->setArguments(texts.count(), texts.argv());
        OLD_EPM__mark_changed(handler);
    } else {
        appendHandler(new OLD_EPMHandler(EPM_start_action, kRecipientsHandler, texts.count(), texts.argv()));
    }
    return status_t::OK;
}

// ---- duration ----

status_t EPMTaskDefinition::duration(int* count, char*** texts) {
    *count = 0;
    *texts = nullptr;
    const OLD_EPMHandler* handler = findActionHandler(EPM_start_action, kDurationHandler);
    if (handler == nullptr || handler->numberOfArguments() == 0) return status_t::OK;
    const int n = handler->numberOfArguments();
    if (n != kDurationParts) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_wrong_duration_argument_count);
        ERROR_note(kSourceUnit, __LINE__, "Action handler [%s] has wrong number of arguments [%d] instead of [5]",
                   kDurationHandler, n);
        *count = n;
        return status_t::NOT_OK;
    }
    auto* parts = static_cast<char**>(SM_alloc_persistent(sizeof(char*) * kDurationParts));
    if (parts == nullptr) return out_of_memory();
    for (int i = 0; i < kDurationParts; ++i) {
        const char* part = handler->arguments()[i];
        // A part left empty is none of that unit.
        parts[i] = SM_string_copy_persistent(part != nullptr && part[0] != '\0' ? part : "0");
        if (parts[i] != nullptr) continue;
        for (int j = 0; j < i; ++j) SM_free(parts[j]);
        SM_free(parts);
        return out_of_memory();
    }
    *count = kDurationParts;
    *texts = parts;
    return status_t::OK;
}

status_t EPMTaskDefinition::duration(int count, char** texts) {
    if (count > 0 && texts == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    OLD_EPMHandler* handler = findActionHandler(EPM_start_action, kDurationHandler);
    if (handler != nullptr && count > 0) {
        handler->setArguments(count, texts);
        OLD_EPM__mark_changed(handler);
    } else if (handler != nullptr) {
        OLD_EPM__mark_deleted(handler);
        removeHandler(handler, true);
    } else if (count > 0) {
        appendHandler(new OLD_EPMHandler(EPM_start_action, kDurationHandler, count, texts));
    }
    return status_t::OK;
}

// ---- layout ----

OLD_EPMHandler* EPMTaskDefinition::createUIPropertyActionHandler() {
    ArgumentTexts defaults({kNoLocation, kNoLocation, kNoLocation, kNoLocation, kNoLocation, kNoLocation, "EPMTask",
                            "task"});
    auto* handler = new OLD_EPMHandler(EPM_start_action, OLD_EPM__kLayoutHandler, defaults.count(), defaults.argv());
    appendHandler(handler);
    return handler;
}

namespace {

// The layout handler of the definition, made with its defaults on first use; null (the
// fault reported) when it does not hold its eight texts.
OLD_EPMHandler* layout_handler(EPMTaskDefinition& definition, const char* report) {
    OLD_EPMHandler* handler = definition.findActionHandler(EPM_start_action, OLD_EPM__kLayoutHandler);
    if (handler == nullptr) handler = definition.createUIPropertyActionHandler();
    if (handler->numberOfArguments() == OLD_EPM__kLayoutArguments) return handler;
    ERROR_internal(kLayoutSourceUnit, __LINE__, report, OLD_EPM__kLayoutHandler, handler->numberOfArguments(),
                   OLD_EPM__kLayoutArguments);
    return nullptr;
}

}  // namespace

int EPMTaskDefinition::getXYLocation(int xIndex, int yIndex, char** text) {
    if (text == nullptr || !valid_location_index(xIndex) || !valid_location_index(yIndex))
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *text = nullptr;
    const OLD_EPMHandler* handler =
        layout_handler(*this, "Action handler '%s' has wrong number of arguments %d instead of %d\n");
    if (handler == nullptr) return 0;
    const std::string pair = std::string(handler->arguments()[xIndex]) + ", " + handler->arguments()[yIndex];
    *text = SM_string_copy_persistent(pair.c_str());
    return *text != nullptr ? 0 : EPM__out_of_memory();
}

int EPMTaskDefinition::setXYLocation(int xIndex, int yIndex, const char* text) {
    if (!valid_location_index(xIndex) || !valid_location_index(yIndex))
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    OLD_EPMHandler* handler =
        layout_handler(*this, "Action handler '%s' has wrong number of arguments %d instead of %d");
    if (handler == nullptr) return 0;
    const auto [x, y] = location_parts(text != nullptr ? text : "");
    std::vector<std::string> arguments(handler->arguments(), handler->arguments() + OLD_EPM__kLayoutArguments);
    arguments[static_cast<std::size_t>(xIndex)] = x.empty() ? kNoLocation : x;
    arguments[static_cast<std::size_t>(yIndex)] = y.empty() ? kNoLocation : y;
    ArgumentTexts texts(std::move(arguments));
    handler->setArguments(texts.count(), texts.argv());
    OLD_EPM__mark_changed(this);
    return 0;
}
