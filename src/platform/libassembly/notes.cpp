#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/control/assembly.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

// View and note type tags are handed out from here up; they name records of this library
// only and are never looked up in the store (the validation service's records start
// above them).
constexpr tag_t kFirstViewTypeTag = 0x7e000000;
constexpr tag_t kFirstNoteTypeTag = 0x7e800000;

struct State {
    std::string defaultViewType = "view";
    std::vector<std::string> viewTypes;
    std::vector<std::string> noteTypes;
    std::map<std::pair<tag_t, tag_t>, std::string> notes;  // (occurrence, note type) -> text
};

State& state() { return platform::store::per_world_state<State>(); }

int stored(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

int faulted() {
    int code = 0;
    if (platform::faults::take("occurrence_notes", &code)) return stored(code);
    return 0;
}

// The tag of a name in a list of records, the name added when new.
tag_t tag_of(std::vector<std::string>& names, tag_t first, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return first + static_cast<tag_t>(i);
    }
    names.push_back(name);
    return first + static_cast<tag_t>(names.size() - 1);
}

// The record a tag names; null for a tag of no record of the list.
const std::string* name_of(const std::vector<std::string>& names, tag_t first, tag_t tag) {
    if (tag < first || tag - first >= names.size()) return nullptr;
    return &names[tag - first];
}

int hand_out(const std::string& text, char** out) {
    *out = SM_string_copy(text.c_str());
    return *out != nullptr ? 0 : stored(platform::codes::kNoMemory);
}

// The name of the record a tag names, a new SM text.
int ask_record_name(const std::vector<std::string>& names, tag_t first, tag_t tag, char** name) {
    if (name == nullptr) return stored(platform::codes::kBadArgument);
    *name = nullptr;
    if (const int code = faulted()) return code;
    const std::string* found = name_of(names, first, tag);
    if (found == nullptr) return stored(platform::codes::kBadArgument);
    return hand_out(*found, name);
}

}  // namespace

namespace platform::control {

void set_default_view_type(const std::string& name) { state().defaultViewType = name; }

void define_note_type(const std::string& name) { (void)tag_of(state().noteTypes, kFirstNoteTypeTag, name); }

void set_occurrence_note(tag_t occurrence, const std::string& type, const std::string& text) {
    state().notes[{occurrence, tag_of(state().noteTypes, kFirstNoteTypeTag, type)}] = text;
}

}  // namespace platform::control

int PS_ask_bom_view_type(tag_t view, tag_t* view_type) {
    if (view_type == nullptr) return stored(platform::codes::kBadArgument);
    *view_type = 0;
    if (const int code = faulted()) return code;
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(view).object(PSBOMView::pomClassName(), &object).ok()) return platform::last_code();
    const auto* loaded = dynamic_cast<const PSBOMView*>(object);
    if (loaded == nullptr) return stored(platform::codes::kWrongClass);
    *view_type = tag_of(state().viewTypes, kFirstViewTypeTag, loaded->viewType());
    return 0;
}

int PS_ask_view_type_name(tag_t view_type, char** name) {
    return ask_record_name(state().viewTypes, kFirstViewTypeTag, view_type, name);
}

int PS_ask_default_view_type(tag_t* view_type) {
    if (view_type == nullptr) return stored(platform::codes::kBadArgument);
    *view_type = 0;
    if (const int code = faulted()) return code;
    *view_type = tag_of(state().viewTypes, kFirstViewTypeTag, state().defaultViewType);
    return 0;
}

int PS_find_note_type(const char* name, tag_t* note_type) {
    if (name == nullptr || note_type == nullptr) return stored(platform::codes::kBadArgument);
    *note_type = 0;
    if (const int code = faulted()) return code;
    const std::vector<std::string>& types = state().noteTypes;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == name) *note_type = kFirstNoteTypeTag + static_cast<tag_t>(i);
    }
    return 0;
}

int PS_ask_occurrence_note_text(tag_t view_revision, tag_t occurrence, tag_t note_type, char** text) {
    (void)view_revision;  // an occurrence belongs to one view revision: its tag is enough here
    if (text == nullptr) return stored(platform::codes::kBadArgument);
    *text = nullptr;
    if (const int code = faulted()) return code;
    if (name_of(state().noteTypes, kFirstNoteTypeTag, note_type) == nullptr)
        return stored(platform::codes::kBadArgument);
    const auto found = state().notes.find({occurrence, note_type});
    if (found == state().notes.end()) return stored(kNoOccurrenceNote);
    return hand_out(found->second, text);
}

int PS_find_view_type(const char* name, tag_t* view_type) {
    if (view_type == nullptr) return stored(platform::codes::kBadArgument);
    *view_type = 0;
    if (const int code = faulted()) return code;
    if (name == nullptr || *name == '\0') return 0;
    *view_type = tag_of(state().viewTypes, kFirstViewTypeTag, name);
    return 0;
}

int PS_list_occurrence_notes(tag_t view_revision, tag_t occurrence, int* count, tag_t** note_types) {
    (void)view_revision;  // as for the note texts
    if (count == nullptr || note_types == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *note_types = nullptr;
    if (const int code = faulted()) return code;
    // The map is ordered by occurrence, then by note type: the types in definition order.
    std::vector<tag_t> types;
    for (const auto& [key, text] : state().notes)
        if (key.first == occurrence) types.push_back(key.second);
    if (types.empty()) return 0;
    *note_types = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * types.size()));
    if (*note_types == nullptr) return stored(platform::codes::kNoMemory);
    std::copy(types.begin(), types.end(), *note_types);
    *count = static_cast<int>(types.size());
    return 0;
}

int PS_ask_note_type_name(tag_t note_type, char** name) {
    return ask_record_name(state().noteTypes, kFirstNoteTypeTag, note_type, name);
}
