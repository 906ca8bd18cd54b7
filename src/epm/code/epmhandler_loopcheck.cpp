// The sub-process loop check. A template starts other processes through its
// "EPM-create-sub-process" handlers, whose "template" arguments name process templates; a
// chain of them that leads back to the process template it started from would start
// processes without end. Storing such a handler is allowed (the chain may be cut later),
// so a loop is only a warning.
//
// The check is a question: it reads templates and changes nothing, and whatever could not
// be read is skipped rather than reported, so that a caller's error stack shows the
// warning alone.

#include "epm/include/epmhandler.h"

#if !WF_RELEASE9

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kSubProcessHandler = "EPM-create-sub-process";
constexpr const char* kTemplateArgument = "template";

bool reaches_itself(tag_t root, TagList& visited);

void free_arguments(int count, char** names, char** values) {
    for (int i = 0; i < count; ++i) {
        if (names != nullptr) SM_free(names[i]);
        if (values != nullptr) SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
}

// Whether `name` is the name of a template on the current path.
bool names_visited(const char* name, const TagList& visited) {
    for (const tag_t tag : visited.tags()) {
        EPMTaskTemplate* onPath = nullptr;
        String onPathName;
        if (!EPMTaskTemplate::loadTaskTemplate(tag, onPath).ok() || !onPath->getName(onPathName).ok()) continue;
        if (std::strcmp(onPathName.c_str(), name) == 0) return true;
    }
    return false;
}

// The process template a sub-process handler starts: READY first, then under
// construction; only process templates (classification 0) are started that way.
EPMTaskTemplate* sub_process_template(const char* name) {
    EPMTaskTemplate* found = nullptr;
    for (const int stage : {READY, UNDER_CONSTRUCTION}) {
        if (EPMTaskTemplate::getTaskTemplate(String(name), stage, PROCESS_TEMPLATES, found).ok() && found != nullptr)
            return found;
    }
    return nullptr;
}

// Whether one "template" value leads back onto the path.
bool value_closes_loop(const char* value, TagList& visited) {
    if (names_visited(value, visited)) return true;
    EPMTaskTemplate* next = sub_process_template(value);
    // A root already on the path was answered by its name above, unless it could not be
    // read there; following it again would go round for ever.
    if (next == nullptr || visited.contains(next->tag())) return false;
    visited.add(next->tag());
    if (reaches_itself(next->tag(), visited)) return true;
    visited.remove(next->tag());
    return false;
}

// Whether the "template" arguments of one sub-process handler lead back onto the path.
// The arguments are split as the handler itself would read them, for the template that
// holds it.
bool handler_closes_loop(const EPMHandler& handler, tag_t holder, TagList& visited) {
    ZELK_argument_list_s* block = nullptr;
    if (!handler.getArgumentList(&block).ok() || block == nullptr) return false;
    int count = 0;
    char** names = nullptr;
    char** values = nullptr;
    bool loop = false;
    // A handler whose arguments cannot all be read is skipped; what was read is the
    // caller's to free all the same.
    if (EPM_args_process_args(holder, block, &count, &names, &values) == 0) {
        for (int i = 0; i < count && !loop; ++i) {
            if (std::strcmp(names[i], kTemplateArgument) == 0) loop = value_closes_loop(values[i], visited);
        }
    }
    free_arguments(count, names, values);
    SM_free(block);
    return loop;
}

bool template_closes_loop(EPMTaskTemplate& holder, TagList& visited) {
    int count = 0;
    EPMHandler** handlers = nullptr;
    if (!holder.getActionHandlers(nullptr, &count, &handlers).ok()) return false;
    bool loop = false;
    for (int i = 0; i < count && !loop; ++i) {
        String name;
        if (handlers[i] == nullptr || !handlers[i]->getName(name).ok()) continue;
        if (std::strcmp(name.c_str(), kSubProcessHandler) == 0)
            loop = handler_closes_loop(*handlers[i], holder.tag(), visited);
    }
    SM_free(handlers);
    return loop;
}

bool reaches_itself(tag_t root, TagList& visited) {
    if (root == 0) return false;
    if (!visited.contains(root)) visited.add(root);
    EPMTaskTemplate* rootTemplate = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(root, rootTemplate).ok()) return false;
    // A tree that cannot be walked whole is checked as far as it was collected.
    Collection tree(32);
    (void)rootTemplate->getMeAndDescendentTaskTemplates(&tree);
    for (int i = 0; i < tree.size(); ++i) {
        if (template_closes_loop(*static_cast<EPMTaskTemplate*>(tree.at(i)), visited)) return true;
    }
    return false;
}

}  // namespace

bool EPMHandler::isInLoop(const Tag& root, TagList*& visited) {
    if (root.tag() == 0) return false;
    if (visited == nullptr) visited = new TagList();
    const EPMDroppedErrors quiet;
    return reaches_itself(root.tag(), *visited);
}

void EPMHandler::warnWhenTreeLoops(const EPMTaskTemplate& holder) {
    bool loop = false;
    {
        const EPMDroppedErrors quiet;
        tag_t root = 0;
        if (!holder.getRootTaskTemplate(root).ok() || root == 0) return;
        TagList* visited = nullptr;
        loop = isInLoop(Tag(root), visited);
        delete visited;
    }
    if (loop) (void)ERROR_store(ERROR_SEVERITY_WARNING, EPM_sub_process_loop);
}

void EPMHandler::warnOnSubProcessLoop() {
    EPMTaskTemplate* holder = nullptr;
    {
        const EPMDroppedErrors quiet;
        String handlerName;
        if (!getName(handlerName).ok() || std::strcmp(handlerName.c_str(), kSubProcessHandler) != 0) return;
        if (!getParentTaskTemplate(&holder).ok() || holder == nullptr) return;
    }
    warnWhenTreeLoops(*holder);
}

#endif
