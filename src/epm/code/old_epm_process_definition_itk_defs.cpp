// The exported functions over the legacy process and task definitions of the current
// definition file: creating them as copies of the file's base roots, finding, listing and
// navigating them, restructuring, copying, renaming and describing them.
//
// The definitions live in memory with the compiled file, so nothing here touches the
// store. A call that cannot use a tag, or whose callee fails before anything was made,
// ends at once and records nothing after its inputs. A definition a call made goes again
// when the call fails, at its commit too: it is in no file and handed out to nobody; a
// definition a call renamed or placed under a parent is as it was.

#include "epm/include/old_epm_process_definition_itk_defs.h"

#include <string>
#include <vector>

#include "epm/code/old_epm_process_definition_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelkcore/type.h"

namespace {

using epm_itk::Call;
using epm_itk::Failure;
using epm_itk::give_listed_tags;

constexpr const char* kUnit = "old_epm_process_definition_itk_defs";

constexpr const char* kProcessBase = "Process";
constexpr const char* kTaskBase = "Task";
constexpr const char* kReleaseProcedureBase = "Review Process";
constexpr const char* kCheckCompletion = "check-completion";

int no_definition_file() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_file); }

// What a process creator makes; a release procedure is journalled under its own name.
enum class Made { kProcess, kReleaseProcedure };

// The base root of a creator: the one the template names (its own name), else the
// creator's own. 0, or the code that ends the call at once: the template's, or 33028
// with the base name and the newest stored file's name (empty when that cannot be found
// either; its own failure stays below on the stack).
int base_root(Call& call, OLD_EPMFile& file, tag_t templateTag, const char* ownBase, EPMTaskDefinition*& base) {
    base = nullptr;
    const char* baseName = ownBase;
    if (templateTag != 0) {
        EPMTaskDefinition* named = nullptr;
        if (const int code = call.resolve(templateTag, named)) return code;
        baseName = named->EIMObject::name();
    }
    base = file.lookupProcess(baseName);
    if (base != nullptr) return 0;
    return call.atOnce(OLD_EPM__no_base_root(baseName));
}

// The steps every creator shares: the base root copied, named, described and finished
// by `finish` (the copy), while the client's update list waits. The output takes the
// copy's tag at once. 0, or the code that ends the call at once.
template <class Finish>
int copy_base(Call& call, const Failure& failed, EPMTaskDefinition& base, const char* name,
              const char* description, tag_t* out, EPMTaskDefinition*& copy, Finish&& finish) {
    const bool suspended = ZelkType::suspendClientServerUpdateList(kUnit, __LINE__);
    copy = base.copy();
    if (copy != nullptr) {
        OLD_EPM__hand_out_made(copy, out);
        (void)copy->name(EPM__text_or_empty(name));
        copy->description(EPM__text_or_empty(description));
        finish(*copy);
    }
    if (suspended) (void)ZelkType::resumeClientServerUpdateList(kUnit, __LINE__);
    // A base that cannot be copied gives nothing to go on with.
    return copy != nullptr ? 0 : call.atOnce(failed());
}

// A new process definition (or release procedure) copied from the base and added as
// the file's last root.
int create_process(Made made, const char* name, const char* description, const char* statusName,
                   const char* followUp, tag_t templateTag, tag_t* out) {
    const bool procedure = made == Made::kReleaseProcedure;
    Call call(procedure ? "CR_create_process_def" : "EPM_create_process_def", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        if (procedure) {
            JOURNAL_string_in(statusName);
            JOURNAL_string_in(followUp);
        }
    });
    epm_itk::clear(out);
    return call.run(
        [&](const Failure& failed) {
            if (const int code = call.outputs(out)) return code;
            OLD_EPMFile* file = OLD_EPM__current_file();
            if (file == nullptr) return call.atOnce(no_definition_file());
            EPMTaskDefinition* base = nullptr;
            if (const int code = base_root(call, *file, templateTag,
                                           procedure ? kReleaseProcedureBase : kProcessBase, base))
                return code;
            EPMTaskDefinition* copy = nullptr;
            if (const int code = copy_base(call, failed, *base, name, description, out, copy,
                                           [&](EPMTaskDefinition& copied) {
                                               if (!procedure) return;
                                               OLD_EPM__set_only_argument(copied, EPM_complete_action,
                                                                          OLD_EPM__kFollowUp, followUp);
                                               OLD_EPM__set_only_argument(copied, EPM_start_action,
                                                                          OLD_EPM__kCreateStatus, statusName);
                                           }))
                return code;
            // A name taken fails the call: the copy goes with it.
            return file->addProcess(copy).ok() ? 0 : failed();
        },
        [&] {
            JOURNAL_tag_out(procedure ? "release_proc_task_definition" : "process_task_definition", *out);
        });
}

// A list output that a function writes only on success: what the caller was handed, or
// none, never what the caller's variables held before the call.
void journal_written_tags_out(const char* countName, const char* arrayName, bool written, const int* n,
                              tag_t* const* tags) {
    static const int kNone = 0;
    static tag_t* const kNoTags = nullptr;
    epm_itk::journal_tags_out(countName, arrayName, written ? n : &kNone, written ? tags : &kNoTags);
}

// Whether a nonzero tag names an object that is not in memory.
bool not_loaded(tag_t tag) {
    if (tag == 0) return false;
    bool loaded = false;
    return TAG_ask_tag_loaded(tag, &loaded) != 0 || !loaded;
}

// Whether the definition is held by anything: a parent, or the roots of a compiled file
// (the current one or any other still in memory).
bool attached(const EPMTaskDefinition* definition) {
    if (definition->parent() != nullptr) return true;
    for (const OLD_EPMFile* file = OLD_EPMFile::compiledFiles(); file != nullptr; file = file->next())
        for (const EPMTaskDefinition* root = file->firstProcess(); root != nullptr; root = root->next())
            if (root == definition) return true;
    return false;
}

// The tags of a definition's direct sub-tasks, in order.
std::vector<EPMTaskDefinition*> subtasks_of(const EPMTaskDefinition& definition) {
    std::vector<EPMTaskDefinition*> listed;
    for (EPMTaskDefinition* child = definition.firstSubtask(); child != nullptr; child = child->next())
        listed.push_back(child);
    return listed;
}

// One definition found from another by `find` (null: output 0, or `missing` when that is
// a failure).
template <class Find>
int ask_definition(const char* routine, tag_t tag, const char* outputName, tag_t* out, Find&& find,
                   int missing = 0) {
    Call call(routine, [&] { JOURNAL_tag_in(tag); });
    epm_itk::clear(out);
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* asked = nullptr;
            if (const int code = call.outputs(out)) return code;
            if (const int code = call.fetch(tag, asked)) return code;
            const EPMTaskDefinition* found = find(*asked);
            if (found == nullptr) return missing != 0 ? ERROR_store(ERROR_SEVERITY_ERROR, missing) : 0;
            *out = found->objectTag();
            return 0;
        },
        [&] { JOURNAL_tag_out(outputName, *out); });
}

// The start predecessors of the definition changed by `change` (a status_t method).
template <class Change>
int change_predecessors(const char* routine, tag_t tag, int count, const tag_t* predecessors, Change&& change) {
    const int given = predecessors != nullptr && count > 0 ? count : 0;
    Call call(routine, [&] {
        JOURNAL_tag_in(tag);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(given, predecessors);
    });
    return call.run([&](const Failure& failed) {
        EPMTaskDefinition* changed = nullptr;
        if (const int code = call.fetch(tag, changed)) return code;
        return change(*changed, given, predecessors).ok() ? 0 : failed();
    });
}

// Takes the definition out of its parent or of the current file's roots: kept, or
// destroyed with `destroy`. A definition that nothing holds (a copy, one taken out
// before) stands alone: destroying it destroys it, rather than looking for it among the
// file's roots and leaving it alive.
int take_out(const char* routine, tag_t tag, bool destroy) {
    Call call(routine, [&] { JOURNAL_tag_in(tag); });
    return call.run([&](const Failure& failed) {
        EPMTaskDefinition* taken = nullptr;
        if (const int code = call.fetch(tag, taken)) return code;
        OLD_EPMFile* file = attached(taken) ? OLD_EPM__current_file() : nullptr;
        return taken->removeSelf(file, destroy).ok() ? 0 : failed();
    });
}

}  // namespace

int OLD_EPM__no_base_root(const char* baseName) {
    // Copied before the store is asked for the newest file.
    const std::string name = EPM__text_or_empty(baseName);
    const ZelkFile* latest = OLD_EPMFile::latestZelkFile();
    const std::string latestName = latest != nullptr ? latest->fileName() : std::string();
    return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_no_base_template, name.c_str(), latestName.c_str());
}

void OLD_EPM__hand_out_made(EPMTaskDefinition* made, tag_t* out) {
    UNDO_save_bytes(out, sizeof *out);
    *out = made->objectTag();
    platform::undo::on_roll_back([made] {
        // Taken back newest first, it is the last of whatever chain holds it.
        OLD_EPMFile* file = made->parent() == nullptr && attached(made) ? OLD_EPM__current_file() : nullptr;
        (void)made->removeSelf(file, true);
    });
}

bool OLD_EPM__may_adopt(EPMTaskDefinition& parent, const EPMTaskDefinition& child) {
    // One still in a chain would be linked into a second one, and one above its new
    // parent would hold itself.
    return !attached(&child) && child.next() == nullptr && parent.rootTask() != &child;
}

void OLD_EPM__set_only_argument(EPMTaskDefinition& definition, int action, const char* handlerName,
                                const char* text) {
    OLD_EPMHandler* handler = definition.findActionHandler(action, handlerName);
    if (handler == nullptr) return;
    std::vector<std::string> arguments;
    if (text != nullptr && *text != '\0') arguments.emplace_back(text);
    EPM__set_handler_arguments(handler, arguments);
}

extern "C" {

// ---- creators ----

int CR_create_process_def(const char* name, const char* description, const char* status_name,
                          const char* follow_up, tag_t* release_proc_task_definition) {
    return create_process(Made::kReleaseProcedure, name, description, status_name, follow_up, 0,
                          release_proc_task_definition);
}

int EPM_create_process_def_from_template(const char* name, const char* description, tag_t process_template,
                                         tag_t* process_task_definition) {
    return create_process(Made::kProcess, name, description, nullptr, nullptr, process_template,
                          process_task_definition);
}

int EPM_create_process_def(const char* name, const char* description, tag_t* process_task_definition) {
    return EPM_create_process_def_from_template(name, description, 0, process_task_definition);
}

int EPM_create_taskdef_from_templ(tag_t parent, const char* name, const char* description, tag_t task_template,
                                  tag_t* task_definition) {
    Call call("EPM_create_task_def", [&] {
        JOURNAL_tag_in(parent);
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
    });
    epm_itk::clear(task_definition);
    return call.run(
        [&](const Failure& failed) {
            if (const int code = call.outputs(task_definition)) return code;
            if (not_loaded(parent) || not_loaded(task_template))
                return call.atOnce(epm_itk::invalid_tag(epm_itk::kInvalidTagText));
            OLD_EPMFile* file = OLD_EPM__current_file();
            if (file == nullptr) return call.atOnce(no_definition_file());
            EPMTaskDefinition* base = nullptr;
            if (const int code = base_root(call, *file, task_template, kTaskBase, base)) return code;
            EPMTaskDefinition* copy = nullptr;
            if (const int code = copy_base(call, failed, *base, name, description, task_definition, copy,
                                           [](EPMTaskDefinition& made) { made.setTaskDefinitionTypeTag(); }))
                return code;
            if (parent == 0) return 0;
            // A parent that is gone fails the call: the copy goes with it.
            EPMTaskDefinition* adopter = nullptr;
            if (const int code = call.resolve(parent, adopter)) return code;
            adopter->adoptSubtask(copy);
            return 0;
        },
        [&] { JOURNAL_tag_out("task_definition", *task_definition); });
}

int EPM_create_task_def(tag_t parent, const char* name, const char* description, tag_t* task_definition) {
    return EPM_create_taskdef_from_templ(parent, name, description, 0, task_definition);
}

// ---- lookups ----

int EPM_extent_process_def(EPM_logical_t all, int* no_of_processes, tag_t** process_task_definitions) {
    Call call("EPM_extent_process_def");
    bool written = false;
    return call.query(
        [&](const Failure& failed) {
            if (const int code = call.outputs(no_of_processes, process_task_definitions)) return code;
            // Only a file that is not held is loaded; a stale one is listed as it is.
            if (OLD_EPM__current_file() == nullptr) {
                if (const int code = EPM_load_process_def_file()) return failed(code);
            }
            epm_itk::clear(no_of_processes, process_task_definitions);
            written = true;
            OLD_EPMFile* file = OLD_EPM__current_file();
            Collection* roots = nullptr;
            if (all) {
                roots = file->rootTasks();
            } else if (const int code = file->getInstantiableTemplates(&roots)) {
                delete roots;
                return call.atOnce(code);
            }
            std::vector<EPMTaskDefinition*> listed;
            for (int i = 0; roots != nullptr && i < roots->size(); ++i)
                listed.push_back(static_cast<EPMTaskDefinition*>(roots->at(i)));
            delete roots;
            for (EPMTaskDefinition* root : listed) root->setProcessDefinitionTypeTag();
            return give_listed_tags(listed, &SM_alloc_persistent, no_of_processes, process_task_definitions);
        },
        [&] { journal_written_tags_out("no_of_processes", "process_task_definitions", written, no_of_processes,
                                       process_task_definitions); });
}

int EPM_ask_root_task_def(tag_t task_definition, tag_t* root_task_definition) {
    return ask_definition(
        "EPM_ask_root_task_def", task_definition, "root_task_definition", root_task_definition,
        [](EPMTaskDefinition& asked) { return asked.rootTask(); }, EPM_process_not_found);
}

int EPM_ask_parent_task_def(tag_t task_definition, tag_t* parent_task_definition) {
    return ask_definition("EPM_ask_parent_task_def", task_definition, "parent_task_definition",
                          parent_task_definition, [](EPMTaskDefinition& asked) { return asked.parent(); });
}

int EPM_ask_subtask_defs(tag_t task_definition, int* no_of_subtasks, tag_t** subtask_definitions) {
    Call call("EPM_ask_subtask_defs", [&] { JOURNAL_tag_in(task_definition); });
    epm_itk::clear(no_of_subtasks, subtask_definitions);
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* asked = nullptr;
            if (const int code = call.outputs(no_of_subtasks, subtask_definitions)) return code;
            if (const int code = call.fetch(task_definition, asked)) return code;
            return give_listed_tags(subtasks_of(*asked), &SM_alloc_persistent, no_of_subtasks,
                                    subtask_definitions);
        },
        [&] {
            epm_itk::journal_tags_out("no_of_subtasks", "subtask_definitions", no_of_subtasks, subtask_definitions);
        });
}

int EPM_ask_predecessor_task_defs(tag_t task_definition, int* no_of_predecessors,
                                  tag_t** predecessor_task_definitions) {
    Call call("EPM_ask_predecessor_task_defs", [&] { JOURNAL_tag_in(task_definition); });
    bool written = false;
    return call.query(
        [&](const Failure& failed) {
            EPMTaskDefinition* asked = nullptr;
            if (const int code = call.outputs(no_of_predecessors, predecessor_task_definitions)) return code;
            if (const int code = call.fetch(task_definition, asked)) return code;
            int n = 0;
            tag_t* tags = nullptr;
            if (!asked->askDependencies(&n, &tags).ok()) return failed();
            *no_of_predecessors = n;
            *predecessor_task_definitions = tags;
            written = true;
            return 0;
        },
        [&] {
            journal_written_tags_out("no_of_predecessors", "predecessor_task_definitions", written,
                                     no_of_predecessors, predecessor_task_definitions);
        });
}

int EPM_ask_task_def_name(tag_t task_definition, char* name) {
    return epm_itk::ask_definition_text("EPM_ask_task_def_name", task_definition, "name", name, EPM_TASK_DEF_NAME_BUFFER_SIZE,
                    [](const EPMTaskDefinition& asked) { return asked.EIMObject::name(); });
}

int EPM_ask_task_def_description(tag_t task_definition, char* description) {
    return epm_itk::ask_definition_text("EPM_ask_task_def_description", task_definition, "description", description,
                    EPM_TASK_DEF_DESCRIPTION_BUFFER_SIZE,
                    [](const EPMTaskDefinition& asked) { return asked.description(); });
}

int EPM_ask_task_definition(tag_t task, tag_t* task_definition) {
    // The task's definition may have to be read in from the stored definitions, which a
    // site's first use seeds from the shipped base file: one unit of the store when it is.
    const epm_itk::Outputs outputs(task_definition);
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (task_definition == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* running = nullptr;
        if (!epm_itk::load_as(task, running).ok()) return failed();
        // A definition that cannot be found explains itself on the stack (the file, the
        // process or the task missing).
        EPMTaskDefinition* definition = running->OLD_taskDefinition();
        if (definition == nullptr) return failed();
        definition->setTaskDefinitionTypeTag();
        *task_definition = definition->objectTag();
        return 0;
    });
}

// ---- changes ----

int EPM_add_predecessor_task_defs(tag_t task_definition, int count, const tag_t* predecessors) {
    return change_predecessors("EPM_add_predecessor_task_defs", task_definition, count, predecessors,
                               [](EPMTaskDefinition& changed, int n, const tag_t* tags) {
                                   return changed.addDependencies(n, tags);
                               });
}

int EPM_remove_predecessor_task_defs(tag_t task_definition, int count, const tag_t* predecessors) {
    return change_predecessors("EPM_remove_predecessor_task_defs", task_definition, count, predecessors,
                               [](EPMTaskDefinition& changed, int n, const tag_t* tags) {
                                   return changed.removeDependencies(n, tags);
                               });
}

int EPM_add_subtask(tag_t parent, tag_t child) {
    Call call("EPM_add_subtask", [&] {
        JOURNAL_tag_in(parent);
        JOURNAL_tag_in(child);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* adopter = nullptr;
        EPMTaskDefinition* adopted = nullptr;
        if (const int code = call.fetch(parent, adopter)) return code;
        if (const int code = call.fetch(child, adopted)) return code;
        // Only an unattached definition joins.
        if (!OLD_EPM__may_adopt(*adopter, *adopted)) return call.refuse();
        adopter->adoptSubtask(adopted);
        epm_itk::take_back_on_failure(*adopted, [](EPMTaskDefinition& node) { node.leaveParent(); });
        return 0;
    });
}

int EPM_remove_task_def(tag_t task_definition) { return take_out("EPM_remove_task_def", task_definition, false); }

int EPM_delete_task_def(tag_t task_definition) { return take_out("EPM_delete_task_def", task_definition, true); }

int EPM_copy_task_def(tag_t task_definition, tag_t* task_definition_copy) {
    Call call("EPM_copy_task_def", [&] { JOURNAL_tag_in(task_definition); });
    epm_itk::clear(task_definition_copy);
    return call.run(
        [&](const Failure& failed) {
            EPMTaskDefinition* source = nullptr;
            if (const int code = call.outputs(task_definition_copy)) return code;
            if (const int code = call.resolve(task_definition, source)) return code;
            EPMTaskDefinition* copy = source->copy();
            // A copy that could not be made is no success.
            if (copy == nullptr) return failed();
            OLD_EPM__hand_out_made(copy, task_definition_copy);
            (void)copy->setXYLocation(0, 1, "0,0");
            // The copy stands alone: the siblings its start waited for are not its own.
            // Nothing else knows the handler, so it goes; a rule it leaves empty would
            // wait for nothing forever and goes with it, as when a task is taken out.
            if (OLD_EPMBRHandler* waits = copy->findRuleHandler(EPM_start_action, kCheckCompletion)) {
                if (OLD_EPMBusinessRule* rule = waits->parentRule()) {
                    rule->removeHandler(waits, true);
                    if (rule->firstHandler() == nullptr) copy->removeRule(rule, true);
                }
            }
            return 0;
        },
        [&] { JOURNAL_tag_out("task_definition_copy", *task_definition_copy); });
}

int EPM_set_task_def_name(tag_t task_definition, const char* name) {
    Call call("EPM_set_task_def_name", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_string_in(name);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* renamed = nullptr;
        if (const int code = call.fetch(task_definition, renamed)) return code;
        const std::string before = renamed->EIMObject::name();
        // The references to the node follow its name, and follow it back.
        if (renamed->name(EPM__text_or_empty(name)) != nullptr)
            epm_itk::take_back_on_failure(*renamed,
                                          [before](EPMTaskDefinition& node) { (void)node.name(before.c_str()); });
        return 0;
    });
}

int EPM_set_task_def_description(tag_t task_definition, const char* description) {
    Call call("EPM_set_task_def_description", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_string_in(description);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* described = nullptr;
        if (const int code = call.fetch(task_definition, described)) return code;
        described->description(description);
        return 0;
    });
}

}  // extern "C"
