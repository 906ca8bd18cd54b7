#include "platform/libxchange/pie.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libbaseclasses/result_code.h"

namespace {

// A session lives in memory; its transient tag names it.
struct Session : EIMObject {
    std::string file;
    tag_t mode = 0;
};

struct State {
    std::map<tag_t, std::unique_ptr<Session>> sessions;
    std::vector<platform::control::Export> exports;
};

// Never destroyed: sessions carry transient tags whose registry may be gone at exit.
State& state() {
    static State& s = *new State;
    return s;
}

int fail(int code) { return ERROR_store(3, code); }

Session* find(tag_t tag) {
    auto it = state().sessions.find(tag);
    return it == state().sessions.end() ? nullptr : it->second.get();
}

}  // namespace

int PIE_create_transfer_mode_instance(const char* name, const char* description, const char* context,
                                      tag_t* mode) {
    if (mode == nullptr || name == nullptr || *name == '\0') return fail(platform::codes::kBadArgument);
    *mode = 0;
    platform::workspace::initialize_classes();
    auto* object = new WorkspaceObject;
    if (!object->create().ok()) {
        delete object;
        return platform::last_code();
    }
    CXPOM::registerObject(object);
    if (!object->initialize(name, description).ok() || !object->objectType("TransferMode").ok() ||
        !object->objectApplication(context ? context : "").ok() || !object->save().ok()) {
        int code = platform::last_code();
        (void)object->unload();
        return code;
    }
    (void)object->unlock();
    *mode = object->tag();
    return 0;
}

int PIE_create_session(tag_t* session) {
    if (session == nullptr) return fail(platform::codes::kBadArgument);
    auto s = std::make_unique<Session>();
    tag_t tag = s->objectTag();
    state().sessions[tag] = std::move(s);
    *session = tag;
    return 0;
}

int PIE_delete_session(tag_t session) {
    if (state().sessions.erase(session) == 0) return fail(platform::codes::kNoSuchSession);
    return 0;
}

int PIE_session_set_file(tag_t session, const char* path) {
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    if (path == nullptr || *path == '\0') return fail(platform::codes::kBadArgument);
    s->file = path;
    return 0;
}

int PIE_session_set_transfer_mode(tag_t session, tag_t mode) {
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    WorkspaceObject* object = nullptr;
    if (int code = platform::workspace::load(mode, &object)) return code;
    s->mode = mode;
    return 0;
}

int PIE_session_export_objects(tag_t session, int n, const tag_t* objects) {
    Session* s = find(session);
    if (s == nullptr) return fail(platform::codes::kNoSuchSession);
    if (s->file.empty() || s->mode == 0 || n < 0 || (n > 0 && objects == nullptr)) {
        return fail(platform::codes::kBadArgument);
    }
    WorkspaceObject* mode = nullptr;
    if (int code = platform::workspace::load(s->mode, &mode)) return code;
    platform::control::Export record{s->file, mode->name(), {}};
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export mode=\"" + platform::text::xml_quoted(record.transferMode) + "\">\n";
    for (int i = 0; i < n; ++i) {
        char* uid = nullptr;
        if (int code = POM_tag_to_uid(objects[i], &uid)) return code;
        xml += "  <object uid=\"" + platform::text::xml_quoted(uid) + "\"/>\n";
        SM_free(uid);
        record.objects.push_back(objects[i]);
    }
    xml += "</export>\n";
    std::FILE* f = std::fopen(s->file.c_str(), "w");
    if (f == nullptr) return fail(platform::codes::kFileIoFailed);
    bool written = std::fputs(xml.c_str(), f) >= 0;
    if (std::fclose(f) != 0 || !written) return fail(platform::codes::kFileIoFailed);
    state().exports.push_back(std::move(record));
    return 0;
}

namespace platform::xchange {
void reset() { state() = State{}; }
}  // namespace platform::xchange

namespace platform::control {
const std::vector<Export>& exports() { return state().exports; }
}  // namespace platform::control
