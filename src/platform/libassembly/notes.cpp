#include <algorithm>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/assembly.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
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

// The types are records of this library; the notes themselves are stored with their
// occurrence (see OccurrenceNotes), so that they follow the store's transactions.
struct State {
    std::string defaultViewType = "view";
    std::vector<std::string> viewTypes;
    std::vector<std::string> noteTypes;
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

// The notes of one loaded occurrence: two stored lists, the note type's name and the
// text position by position.
class OccurrenceNotes {
public:
    // 0, or the code stored (the tag is no occurrence).
    int load(tag_t occurrence) {
        int classId = 0;
        int actual = 0;
        if (const int code = POM_class_id_of_class("PSOccurrence", &classId)) return code;
        if (const int code = POM_class_of_instance(occurrence, &actual)) return code;
        if (actual != classId) return stored(platform::codes::kWrongClass);
        int typesId = 0;
        int textsId = 0;
        if (const int code = POM_attr_id_of_attr("note_types", "PSOccurrence", &typesId)) return code;
        if (const int code = POM_attr_id_of_attr("note_texts", "PSOccurrence", &textsId)) return code;
        if (!Tag(occurrence).object(&object_).ok()) return platform::last_code();
        types_ = dynamic_cast<POMStringList*>(object_->holderFor(typesId));
        texts_ = dynamic_cast<POMStringList*>(object_->holderFor(textsId));
        if (types_ == nullptr || texts_ == nullptr) return stored(platform::codes::kWrongClass);
        return 0;
    }

    // The position of the note of the type; -1 when the occurrence holds none.
    int find(const std::string& type) const { return types_->index(type.c_str()); }
    // The names of the note types the occurrence holds, in list order.
    int typeNames(std::vector<std::string>& names) const { return values(types_, names); }
    int text(int at, std::string& text) const {
        std::vector<std::string> texts;
        if (const int code = values(texts_, texts)) return code;
        text = at < static_cast<int>(texts.size()) ? texts[at] : "";
        return 0;
    }

    // Sets or deletes (`text` null) the note of the type and saves the occurrence, under
    // the lock the caller holds or one taken and given back here.
    int change(const std::string& type, const char* text) {
        const bool held = object_->isLocked() || object_->isNew();
        if (!held && !object_->lock(0).ok()) return platform::last_code();
        const int at = find(type);
        status_t step = status_t::OK;
        if (text == nullptr) {
            step = types_->removeAt(at);
            if (step.ok()) step = texts_->removeAt(at);
        } else if (at >= 0) {
            step = texts_->assign(at, text);
        } else {
            step = types_->append(type.c_str());
            if (step.ok()) step = texts_->assign(types_->size() - 1, text);
        }
        if (step.ok()) step = object_->POMObject::save();
        const int code = step.ok() ? 0 : platform::last_code();
        if (!held) (void)object_->unlock();
        return code;
    }

private:
    static int values(const POMStringList* list, std::vector<std::string>& out) {
        out.clear();
        int n = 0;
        char** texts = nullptr;
        if (!list->getValues(&n, &texts).ok()) return platform::last_code();
        out.assign(texts, texts + n);
        SM_free(texts);
        return 0;
    }

    POMObject* object_ = nullptr;
    POMStringList* types_ = nullptr;
    POMStringList* texts_ = nullptr;
};

// The occurrence's notes and the name of the note type: 0, or the code stored (the tag is
// no occurrence or no note type).
int notes_of_type(tag_t occurrence, tag_t note_type, OccurrenceNotes& notes, std::string& type) {
    const std::string* name = name_of(state().noteTypes, kFirstNoteTypeTag, note_type);
    if (name == nullptr) return stored(platform::codes::kBadArgument);
    type = *name;
    return notes.load(occurrence);
}

}  // namespace

namespace platform::control {

void set_default_view_type(const std::string& name) { state().defaultViewType = name; }

void define_note_type(const std::string& name) { (void)tag_of(state().noteTypes, kFirstNoteTypeTag, name); }

void set_occurrence_note(tag_t occurrence, const std::string& type, const std::string& text) {
    (void)tag_of(state().noteTypes, kFirstNoteTypeTag, type);
    OccurrenceNotes notes;
    if (notes.load(occurrence) == 0) (void)notes.change(type, text.c_str());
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
    OccurrenceNotes notes;
    std::string type;
    if (const int code = notes_of_type(occurrence, note_type, notes, type)) return code;
    const int at = notes.find(type);
    if (at < 0) return stored(kNoOccurrenceNote);
    std::string found;
    if (const int code = notes.text(at, found)) return code;
    return hand_out(found, text);
}

int PS_set_occurrence_note_text(tag_t view_revision, tag_t occurrence, tag_t note_type, const char* text) {
    (void)view_revision;  // as for the note texts
    if (text == nullptr) return stored(platform::codes::kBadArgument);
    if (const int code = faulted()) return code;
    OccurrenceNotes notes;
    std::string type;
    if (const int code = notes_of_type(occurrence, note_type, notes, type)) return code;
    return notes.change(type, text);
}

int PS_delete_occurrence_note(tag_t view_revision, tag_t occurrence, tag_t note_type) {
    (void)view_revision;  // as for the note texts
    if (const int code = faulted()) return code;
    OccurrenceNotes notes;
    std::string type;
    if (const int code = notes_of_type(occurrence, note_type, notes, type)) return code;
    if (notes.find(type) < 0) return stored(kNoOccurrenceNote);
    return notes.change(type, nullptr);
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
    OccurrenceNotes notes;
    std::vector<std::string> names;
    if (const int code = notes.load(occurrence)) return code;
    if (const int code = notes.typeNames(names)) return code;
    // Type tags grow with definition: sorted, the types are in definition order. A type
    // stored by another session of the world is defined here as it is met.
    std::vector<tag_t> types;
    for (const std::string& name : names) types.push_back(tag_of(state().noteTypes, kFirstNoteTypeTag, name));
    std::sort(types.begin(), types.end());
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
