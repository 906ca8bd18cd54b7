/*
 * Runs export sessions and looks up the transfer modes they use. A session is created, given a
 * file and optionally a mode, a revision rule and info pairs, and then exported; the export writes
 * a small XML file and logs a record. Sessions, the default mode and the log live in one State in
 * memory, while other transfer modes are objects in the store. That is why functions taking a mode
 * test for the default one before they ask the store about it.
 */
#include "platform/libxchange/pie.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libpartlist/bom.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

constexpr const char* kModeClass = "TransferMode";
constexpr const char* kDefaultModeName = "DefaultTransferMode";

// The library's own mode, for sessions given none: it lives in memory, has an empty
// context string and nothing that configures it.
struct DefaultMode : EIMObject {};

// A session lives in memory; its transient tag names it.
struct Session : EIMObject {
    std::string file;
    // 0 means that none was set; the default mode then stands in when the session is asked or
    // exported.
    tag_t mode = 0;
    // 0 means no rule, and the export then leaves out the rule attribute.
    tag_t rule = 0;
    // Pairs stay in the order they were added, and a repeated name is kept as a further pair.
    std::vector<std::pair<std::string, std::string>> info;
};

struct State {
    // The map owns the sessions, each under its own transient tag. Erasing an entry destroys the
    // session.
    std::map<tag_t, std::unique_ptr<Session>> sessions;
    std::unique_ptr<DefaultMode> defaultMode;
    std::vector<platform::control::Export> exports;
};

// Never destroyed: sessions carry transient tags whose registry may be gone at exit.
State& state() {
    static State& s = *new State;
    return s;
}

int fail(int code) { return ERROR_store(3, code); }

// Only fetches the armed code; the caller still has to store it through fail().
bool failing(const char* operation, int* code) { return platform::faults::take(operation, code); }

// The pointer belongs to the map and is good only until the session is deleted or reset() runs.
Session* find(tag_t tag) {
    auto it = state().sessions.find(tag);
    return it == state().sessions.end() ? nullptr : it->second.get();
}

// Made on first use and then kept, so the same tag is answered until reset().
tag_t default_mode() {
    State& s = state();
    if (s.defaultMode == nullptr) s.defaultMode = std::make_unique<DefaultMode>();
    return s.defaultMode->objectTag();
}

// Does not create the default mode: before default_mode() has run, no tag can be its tag.
bool is_default_mode(tag_t mode) { return state().defaultMode != nullptr && mode == state().defaultMode->objectTag(); }

int mode_attr(const char* attr, int* id) { return POM_attr_id_of_attr(attr, kModeClass, id); }

// 0 when the tag is a stored transfer mode.
int check_mode(tag_t mode) {
    int wanted = 0;
    int actual = 0;
    if (const int code = POM_class_id_of_class(kModeClass, &wanted)) return code;
    if (const int code = POM_class_of_instance(mode, &actual)) return code;
    return actual == wanted ? 0 : fail(platform::codes::kNoSuchSession);
}

// A text attribute of a stored object ("" when null).
int ask_text(tag_t object, const char* cls, const char* attr, std::string& text) {
    int id = 0;
    if (const int code = POM_attr_id_of_attr(attr, cls, &id)) return code;
    char* value = nullptr;
    if (const int code = POM_ask_attr_string(object, id, &value)) return code;
    text = value != nullptr ? value : "";
    // The text has been copied into the string by now, so the SM buffer can go.
    SM_free(value);
    return 0;
}

// The default mode is not in the store, so its name comes from the constant instead of an
// attribute.
int mode_name(tag_t mode, std::string& name) {
    if (is_default_mode(mode)) {
        name = kDefaultModeName;
        return 0;
    }
    return ask_text(mode, "WorkspaceObject", "object_name", name);
}

// The uid that stands for an exported object: a BOM line's revision, else the object's.
int uid_for_export(tag_t object, std::string& uid) {
    // A line's own tag is transient, so the uid is taken from the revision that the line shows.
    if (const auto* line = dynamic_cast<const BOMLine*>(EIM_transient_object(object)); line != nullptr)
        object = line->askItemRevision();
    char* text = nullptr;
    if (const int code = POM_tag_to_uid(object, &text)) return code;
    uid = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

}  // namespace

int PIE_create_transfer_mode_instance(const char* name, const char* description, const char* context,
                                      tag_t* mode) {
    if (mode == nullptr || name == nullptr || *name == '\0') return fail(platform::codes::kBadArgument);
    *mode = 0;
    platform::workspace::initialize_classes();
    int classId = 0;
    int contextAttr = 0;
    tag_t made = 0;
    if (const int code = POM_class_id_of_class(kModeClass, &classId)) return code;
    if (const int code = mode_attr("context_string", &contextAttr)) return code;
    if (const int code = POM_create_instance(classId, &made)) return code;
    WorkspaceObject* object = nullptr;
    if (const int code = platform::workspace::load(made, &object)) return code;
    // The chain stops at the first failing step, and the save comes last so that it covers the
    // name, type and context set before it.
    if (!object->initialize(name, description != nullptr ? description : "").ok() ||
        !object->objectType("TransferMode").ok() ||
        POM_set_attr_string(1, &made, contextAttr, context != nullptr ? context : "") != 0 || !object->save().ok()) {
        // Read before the unload, which could otherwise change the last code.
        const int code = platform::last_code();
        (void)object->unload();
        return code;
    }
    (void)object->unlock();
    *mode = made;
    return 0;
}

int PIE_find_transfer_mode(const char* name, const char* context, int* n, tag_t** modes) {
    if (n == nullptr || modes == nullptr) return fail(platform::codes::kBadArgument);
    *n = 0;
    *modes = nullptr;
    if (int code = 0; failing("PIE_find_transfer_mode", &code)) return fail(code);
    // A name takes precedence: with name "A" and context "B" the search compares object names with
    // "A" and ignores "B". The context counts only when the name is null or empty.
    const bool byName = name != nullptr && *name != '\0';
    const std::string wanted = byName ? name : (context != nullptr ? context : "");
    // Without this, an empty search text would match each mode whose context string is empty.
    if (wanted.empty()) return 0;
    int classId = 0;
    if (const int code = POM_class_id_of_class(kModeClass, &classId)) return code;
    int count = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 0, &count, &all)) return code;
    std::vector<tag_t> found;
    for (int i = 0; i < count; ++i) {
        std::string text;
        const int code = byName ? ask_text(all[i], "WorkspaceObject", "object_name", text)
                                : ask_text(all[i], kModeClass, "context_string", text);
        // One unreadable mode fails the whole search; the instance array is freed first, and the
        // out-arguments are still 0 and null.
        if (code != 0) {
            SM_free(all);
            return code;
        }
        if (text == wanted) found.push_back(all[i]);
    }
    SM_free(all);
    if (found.empty()) return 0;
    *modes = static_cast<tag_t*>(SM_alloc(found.size() * sizeof(tag_t)));
    if (*modes == nullptr) return fail(platform::codes::kNoMemory);
    std::memcpy(*modes, found.data(), found.size() * sizeof(tag_t));
    *n = static_cast<int>(found.size());
    return 0;
}

// The caller's buffer must hold PIE_context_string_size_c + 1 characters; the array size in the
// signature is not enforced by the language.
int PIE_transfer_mode_get_context_string(tag_t mode, char context[PIE_context_string_size_c + 1]) {
    if (context == nullptr) return fail(platform::codes::kBadArgument);
    context[0] = '\0';
    if (is_default_mode(mode)) return 0;
    if (const int code = check_mode(mode)) return code;
    // Read in full first; snprintf then cuts a longer text to PIE_context_string_size_c characters
    // and always terminates it.
    std::string text;
    if (const int code = ask_text(mode, kModeClass, "context_string", text)) return code;
    (void)std::snprintf(context, PIE_context_string_size_c + 1, "%s", text.c_str());
    return 0;
}

int PIE_transfer_mode_get_config_objs(tag_t mode, int* n, tag_t** objects) {
    if (n == nullptr || objects == nullptr) return fail(platform::codes::kBadArgument);
    *n = 0;
    *objects = nullptr;
    // The default mode has no stored attributes, so it answers an empty list before check_mode
    // would ask the store about it.
    if (is_default_mode(mode)) return 0;
    if (const int code = check_mode(mode)) return code;
    int id = 0;
    if (const int code = mode_attr("config_objects", &id)) return code;
    return POM_ask_attr_tags(mode, id, n, objects);
}

int PIE_create_session(tag_t* session) {
    if (session == nullptr) return fail(platform::codes::kBadArgument);
    *session = 0;
    if (int code = 0; failing("PIE_create_session", &code)) return fail(code);
    auto s = std::make_unique<Session>();
    // The tag is taken before the move, because s is null afterwards.
    tag_t tag = s->objectTag();
    state().sessions[tag] = std::move(s);
    *session = tag;
    return 0;
}

int PIE_delete_session(tag_t session) {
    // erase gives the number of entries removed, so 0 means the tag names no session, for instance
    // one deleted before.
    if (state().sessions.erase(session) == 0) return fail(platform::codes::kNoSuchSession);
    return 0;
}

int PIE_session_set_file(tag_t session, const char* path) {
    if (int code = 0; failing("PIE_session_set_file", &code)) return fail(code);
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    if (path == nullptr || *path == '\0') return fail(platform::codes::kBadArgument);
    // Only the path is kept here; the file is not opened until the export.
    s->file = path;
    return 0;
}

int PIE_session_set_transfer_mode(tag_t session, tag_t mode) {
    if (int code = 0; failing("PIE_session_set_transfer_mode", &code)) return fail(code);
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    WorkspaceObject* object = nullptr;
    // Loading serves as the check that the tag is a workspace object. The session keeps just the
    // tag, and a failed load leaves its earlier mode in place.
    if (int code = platform::workspace::load(mode, &object)) return code;
    s->mode = mode;
    return 0;
}

int PIE_session_ask_transfer_mode(tag_t session, tag_t* mode) {
    if (mode == nullptr) return fail(platform::codes::kBadArgument);
    *mode = 0;
    // The default mode is answered without being written into the session, whose own mode stays 0.
    const Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    *mode = s->mode != 0 ? s->mode : default_mode();
    return 0;
}

int PIE_session_set_revision_rule(tag_t session, tag_t rule) {
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    // Taken unchecked: a tag that is no revision rule comes to light at the export, when its
    // rule_name is read. Passing 0 removes the rule.
    s->rule = rule;
    return 0;
}

int PIE_session_add_info(tag_t session, int n, const char* const* names, const char* const* values) {
    if (int code = 0; failing("PIE_session_add_info", &code)) return fail(code);
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    if (n < 0 || (n > 0 && (names == nullptr || values == nullptr))) return fail(platform::codes::kBadArgument);
    // Adds to the pairs of earlier calls. A null name or value becomes an empty text, since a
    // std::string cannot be built from null.
    for (int i = 0; i < n; ++i)
        s->info.emplace_back(names[i] != nullptr ? names[i] : "", values[i] != nullptr ? values[i] : "");
    return 0;
}

int PIE_session_export_objects(tag_t session, int n, const tag_t* objects) {
    if (int code = 0; failing("PIE_session_export_objects", &code)) return fail(code);
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    // A file must have been set before. An export of no objects is allowed and writes a document
    // without object elements.
    if (s->file.empty() || n < 0 || (n > 0 && objects == nullptr)) return fail(platform::codes::kBadArgument);
    // The record takes copies of the file and the info pairs, so later changes to the session do
    // not alter it.
    platform::control::Export record{s->file, "", {}, "", s->info};
    if (const int code = mode_name(s->mode != 0 ? s->mode : default_mode(), record.transferMode)) return code;
    if (s->rule != 0) {
        if (const int code = ask_text(s->rule, "RevisionRule", "rule_name", record.revisionRule)) return code;
    }
    using platform::text::xml_quoted;
    // Texts go through xml_quoted because they stand inside quoted attributes. Mode "M" with rule
    // "R" gives the element start <export mode="M" rule="R">.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export mode=\"" + xml_quoted(record.transferMode) + "\"";
    if (s->rule != 0) xml += " rule=\"" + xml_quoted(record.revisionRule) + "\"";
    xml += ">\n";
    for (const auto& [name, value] : s->info)
        xml += "  <info name=\"" + xml_quoted(name) + "\" value=\"" + xml_quoted(value) + "\"/>\n";
    for (int i = 0; i < n; ++i) {
        std::string uid;
        // A failure here returns before the file is opened, so an existing file keeps its content.
        if (const int code = uid_for_export(objects[i], uid)) return code;
        xml += "  <object uid=\"" + xml_quoted(uid) + "\"/>\n";
        record.objects.push_back(objects[i]);
    }
    xml += "</export>\n";
    // Opening with "w" empties an existing file, so it waits until the whole document has been
    // built.
    std::FILE* f = std::fopen(s->file.c_str(), "w");
    if (f == nullptr) return fail(platform::codes::kFileIoFailed);
    bool written = std::fputs(xml.c_str(), f) >= 0;
    // fclose writes out what is still buffered, so its result counts too. It stands first in the
    // condition so that the file is closed even after a failed fputs.
    if (std::fclose(f) != 0 || !written) return fail(platform::codes::kFileIoFailed);
    // Logged last, so the list holds only exports whose file was written.
    state().exports.push_back(std::move(record));
    return 0;
}

namespace platform::xchange {
// Drops the sessions, the default mode and the export log together, so tags handed out earlier no
// longer name a session.
void reset() { state() = State{}; }
}  // namespace platform::xchange

namespace platform::control {

const std::vector<Export>& exports() { return state().exports; }

int set_transfer_mode_config_objects(tag_t mode, const std::vector<tag_t>& objects) {
    if (const int code = check_mode(mode)) return code;
    int id = 0;
    if (const int code = mode_attr("config_objects", &id)) return code;
    POMObject* object = nullptr;
    if (!Tag(mode).object(&object).ok()) return platform::last_code();
    // From here on the function runs through to the unlock at the end, whether or not the steps
    // succeed.
    if (!object->lock(0).ok()) return platform::last_code();
    auto* list = dynamic_cast<POMTagList*>(object->holderFor(id));
    // A holder that is no tag list counts as a failed step, which also skips the save.
    status_t step = list != nullptr ? list->reset(static_cast<int>(objects.size()), objects.data()) : status_t::NOT_OK;
    // The qualified name calls POMObject's own save, even if the object's class overrides it.
    if (step.ok()) step = object->POMObject::save();
    // Fetched before the unlock, so that the unlock cannot change the code returned.
    const int code = step.ok() ? 0 : platform::last_code();
    (void)object->unlock();
    return code;
}

}  // namespace platform::control
