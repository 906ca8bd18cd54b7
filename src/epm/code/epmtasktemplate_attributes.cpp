// The plain attributes of a task template: description, display flag, signoff quorum,
// classification, icon key and layout numbers. Every change goes through the template
// setter sequence of the pattern.

#include "epm/include/epmtasktemplate.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr int kDescriptionPiece = 240;
constexpr int kLocationFields = 6;
constexpr const char* kDefaultIconKey = "task";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One field of a location text, from `pos` to the next comma: its leading hexadecimal
// digits spell a 32-bit pattern (eight f digits are -1); no digit reads as 0. Gives the
// position after the comma, or past the end when the field was the last one.
std::size_t read_location_field(const std::string& text, std::size_t pos, int* value) {
    std::uint32_t bits = 0;
    std::size_t i = pos;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    for (int digit; i < text.size() && (digit = hex_digit(text[i])) >= 0; ++i)
        bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    *value = static_cast<int>(bits);
    const std::size_t comma = text.find(',', pos);
    return comma == std::string::npos ? text.size() + 1 : comma + 1;
}

}  // namespace

// ---- description ----

status_t EPMTaskTemplate::getDescription(String& description) const {
    int n = 0;
    char** pieces = nullptr;
    if (!description_.getValues(&n, &pieces).ok()) return status_t::NOT_OK;
    std::string joined;
    for (int i = 0; i < n; ++i) joined += pieces[i];
    SM_free(pieces);
    return description.assign(joined.c_str());
}

status_t EPMTaskTemplate::setDescription(const String& description) {
    const std::string text = description.c_str();
    return setTemplateAttribute([&] {
        if (!description_.clear().ok()) return status_t::NOT_OK;
        for (std::size_t start = 0; start < text.size(); start += kDescriptionPiece) {
            if (!description_.append(text.substr(start, kDescriptionPiece).c_str()).ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    });
}

// ---- show in process stage, quorum, classification, icon ----

EPM_logical_t EPMTaskTemplate::isShowInProcessStage() const {
    EPM_logical_t show = false;
    return getShowInProcessStage(&show).ok() ? show : EPM_logical_t{false};
}

status_t EPMTaskTemplate::getShowInProcessStage(EPM_logical_t* show) const {
    bool value = false;
    if (!show_in_process_stage_.getValue(&value).ok()) return status_t::NOT_OK;
    *show = value;
    return status_t::OK;
}

status_t EPMTaskTemplate::setShowInProcessStage(EPM_logical_t show) {
    return setTemplateAttribute([&] { return show_in_process_stage_.assign(show != 0); });
}

status_t EPMTaskTemplate::getSignoffQuorum(int* quorum) const { return signoff_quorum_.getValue(quorum); }

status_t EPMTaskTemplate::setSignoffQuorum(int quorum) {
    return setTemplateAttribute([&] { return signoff_quorum_.assign(quorum); });
}

status_t EPMTaskTemplate::getTemplateClassification(EPM_template_classification_e* classification) const {
    int value = 0;
    if (!template_classification_.getValue(&value).ok()) return status_t::NOT_OK;
    *classification = static_cast<EPM_template_classification_e>(value);
    return status_t::OK;
}

status_t EPMTaskTemplate::getTemplateClassification(EPM_template_classification_e& classification) {
    int value = 0;
    if (!template_classification_.getValue(&value).ok()) return status_t::NOT_OK;
    classification = value != 0 ? OTHER_TEMPLATES : PROCESS_TEMPLATES;
    return status_t::OK;
}

status_t EPMTaskTemplate::setTemplateClassification(EPM_template_classification_e classification) {
    return setTemplateAttribute([&] { return template_classification_.assign(classification); });
}

status_t EPMTaskTemplate::getIconKey(String& key) const {
    std::string value;
    if (!icon_key_.getValue(value).ok()) return status_t::NOT_OK;
    return key.assign(value.empty() ? kDefaultIconKey : value.c_str());
}

status_t EPMTaskTemplate::setIconKey(const String& key) {
    return setTemplateAttribute([&] { return icon_key_.assign(key); });
}

// ---- location ----

status_t EPMTaskTemplate::setLocation(const String& text) {
    return setTemplateAttribute([&] { return location_.assign(text); });
}

status_t EPMTaskTemplate::setLocation(const int* six) {
    if (six == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    // Room for six eight-digit fields: a text longer than the attribute is the
    // attribute's to refuse, not this buffer's to cut.
    char text[kLocationFields * 9 + 1];
    int used = 0;
    for (int i = 0; i < kLocationFields; ++i)
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s%x", i == 0 ? "" : ",",
                              static_cast<unsigned int>(six[i]));
    return setLocation(String(text));
}

status_t EPMTaskTemplate::getLocation(int** six) const {
    *six = nullptr;
    // Read before allocating: a failed read hands out no block for the caller to leak.
    std::string text;
    if (!location_.getValue(text).ok()) return status_t::NOT_OK;
    auto* fields = static_cast<int*>(SM_alloc_persistent(kLocationFields * sizeof(int)));
    if (fields == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < kLocationFields; ++i) fields[i] = 0;
    std::size_t pos = 0;
    for (int i = 0; i < kLocationFields && pos <= text.size(); ++i) pos = read_location_field(text, pos, &fields[i]);
    *six = fields;
    return status_t::OK;
}
