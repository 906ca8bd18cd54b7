// Exported functions over process and task templates: lookups, listings, creation,
// copies, versions and removal. Each is its few steps on the frame of
// epm_itk_frame.hxx.

#include "epm/include/epm_task_template_itk.h"

#include <initializer_list>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

using epm_itk::CallJournal;
using epm_itk::Failure;

// The base template that a template made without a source is copied from, and the
// second base template that the ready listing leaves out with it.
constexpr const char* kBaseTemplateName = "Process";
constexpr const char* kReviewBaseTemplateName = "Review Process";
// The version a modified template was copied from is related to it by this type.
constexpr const char* kBasedOnRelation = "EPM_template_based_on";

// A tag given to the creation functions must name an object in memory already.
bool known_tag(tag_t tag) {
    if (tag == 0) return true;
    bool loaded = false;
    return TAG_ask_tag_loaded(tag, &loaded) == 0 && loaded;
}

// Holds the client update list while a function changes several objects, and resumes it
// on every way out (an exception included) when this call was the one that suspended it.
class UpdateListHold {
public:
    UpdateListHold() : suspended_(ZelkType::suspendClientServerUpdateList(__FILE__, __LINE__)) {}
    ~UpdateListHold() { resume(); }
    UpdateListHold(const UpdateListHold&) = delete;
    UpdateListHold& operator=(const UpdateListHold&) = delete;

    void resume() {
        if (!suspended_) return;
        suspended_ = false;
        (void)ZelkType::resumeClientServerUpdateList(__FILE__, __LINE__);
    }

private:
    bool suspended_;
};

// A list of tags that a template operation handed over, freed at the end of the scope.
struct TagArray {
    int count = 0;
    tag_t* tags = nullptr;
    TagArray() = default;
    TagArray(const TagArray&) = delete;
    TagArray& operator=(const TagArray&) = delete;
    ~TagArray() {
        if (tags != nullptr) SM_free(tags);
    }
};

// ---- creation from a template ----

// What the two creation functions share once the source is known: the deep copy renamed
// and described, at stage 1 when it is a root, saved. A task template is also locked
// and placed under `parent` (0: a root); a process template is always a root, and its
// setters take the lock they need. `copy` is set once the copy exists.
[[nodiscard]] status_t make_named_copy(EPMTaskTemplate* source, tag_t parent, const char* name,
                                       const char* description, bool taskTemplate, EPMTaskTemplate*& copy) {
    copy = nullptr;
    if (!source->copy(&copy).ok() || copy == nullptr) return status_t::NOT_OK;
    if (taskTemplate && !copy->isLocked() && !copy->lock(0).ok()) return status_t::NOT_OK;
    if (taskTemplate && !copy->setParentTaskTemplate(parent).ok()) return status_t::NOT_OK;
    if (!copy->setName(String(name)).ok()) return status_t::NOT_OK;
    if (!copy->setDescription(String(description)).ok()) return status_t::NOT_OK;
    if (parent == 0 && !copy->setStage(UNDER_CONSTRUCTION).ok()) return status_t::NOT_OK;
    return copy->save();
}

// Hangs a saved, locked copy under `parent`, and leaves both unlocked (the parent only
// when this call locked it).
[[nodiscard]] status_t attach_to_parent(tag_t parent, EPMTaskTemplate* copy) {
    EPMTaskTemplate* parentTemplate = nullptr;
    if (!epm_itk::load_as(parent, parentTemplate).ok()) return status_t::NOT_OK;
    const bool lockedHere = !parentTemplate->isLocked();
    if (lockedHere && !parentTemplate->lock(0).ok()) return status_t::NOT_OK;
    status_t result = parentTemplate->addSubTaskTemplate(copy);
    if (result.ok()) result = parentTemplate->save();
    if (result.ok()) result = copy->unlock();
    if (lockedHere) {
        const status_t unlocked = parentTemplate->unlock();
        if (result.ok()) result = unlocked;
    }
    return result;
}

// The template a new one is copied from: the one of `source`, else the released base
// template; 33028 stored when there is none.
int copy_source(tag_t source, const Failure& failed, EPMTaskTemplate*& from) {
    from = nullptr;
    if (source != 0) return epm_itk::load_as(source, from).ok() ? 0 : failed();
    // A lookup that fails is the call's failure, not "no base template".
    if (!EPMTaskTemplate::getTaskTemplate(String(kBaseTemplateName), READY, PROCESS_TEMPLATES, from).ok())
        return failed();
    return from != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_base_template);
}

// The named copy of `from` (see make_named_copy), placed under `parent` unless that is 0,
// all or nothing: a copy that cannot be named, placed or attached is rolled away, rather
// than left behind locked at stage 0 where nobody can find it. 0 with the copy's tag in
// `*new_template`, or the code.
int copy_all_or_nothing(EPMTaskTemplate* from, tag_t parent, const char* name, const char* description,
                        bool taskTemplate, const Failure& failed, tag_t* new_template) {
    UpdateListHold updates;
    epm_itk::Markpoint mark;
    if (mark.place() != 0) return failed();
    EPMTaskTemplate* copy = nullptr;
    status_t made = make_named_copy(from, parent, name != nullptr ? name : "",
                                    description != nullptr ? description : "", taskTemplate, copy);
    updates.resume();
    if (made.ok() && parent != 0) made = attach_to_parent(parent, copy);
    if (made.ok() && mark.keep() == 0) {
        *new_template = copy->tag();
        return 0;
    }
    // The rollback takes the copy away, and with it its place in the parent's child list.
    const int code = failed();
    mark.rollBack();
    return code;
}

// ---- listings ----

// Appends the root templates of a stage and classification.
[[nodiscard]] status_t append_roots(int stage, int classification, std::vector<tag_t>& tags) {
    TagArray roots;
    if (!EPMTaskTemplate::getAllRootTemplates(stage, classification, &roots.count, &roots.tags).ok())
        return status_t::NOT_OK;
    tags.insert(tags.end(), roots.tags, roots.tags + roots.count);
    return status_t::OK;
}

// Whether nobody holds the lock of an unlocked template. The lock service answers "no
// holder" with a code on the error stack; that answer is what was asked, not a failure,
// so it goes again.
bool nobody_holds(tag_t tag) {
    char* user = nullptr;
    char* host = nullptr;
    date_s date{};
    const int code = POM_who_locked_instance(tag, &user, &date, &host);
    if (user != nullptr) SM_free(user);
    if (host != nullptr) SM_free(host);
    if (code != platform::codes::kNoLockHolder) return false;
    ERROR_store_forget_last_error(code);
    return true;
}

// Hands out a listing and its stages (`stages` and `tags` of equal length); both arrays
// are allocated when `always` is set, else only for at least one entry.
[[nodiscard]] int give_listing(const std::vector<int>& stages, const std::vector<tag_t>& tags, bool always,
                               int* count, int** stageOut, tag_t** tagOut) {
    const int n = static_cast<int>(tags.size());
    if (const int code = epm_itk::give_array(n, stages.data(), stageOut, always); code != 0) return code;
    if (const int code = epm_itk::give_array(n, tags.data(), tagOut, always); code != 0) {
        SM_free(*stageOut);
        *stageOut = nullptr;
        return code;
    }
    *count = n;
    return 0;
}

}  // namespace

// ---- queries ----

int EPM_ask_all_process_templates(int stage, int* count, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPM_ask_all_process_templates");
    journal.in(stage);
    journal.call();
    epm_itk::clear(count, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (!EPMTaskTemplate::getAllRootTemplates(stage, PROCESS_TEMPLATES, count, templates).ok()) return failed();
        return 0;
    });
    return epm_itk::finish(journal, result, [&] {
        if (*templates != nullptr) journal.out("process_template_count", *count);
    });
}

int EPM_ask_assigned_templates(EPM_logical_t released_only, tag_t object_type, tag_t group, int* count,
                               tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPM_ask_assigned_templates");
    journal.in(object_type);
    journal.in(group);
    journal.call();
    epm_itk::clear(count, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        char typeName[33] = "";
        char groupName[SA_name_size_c + 1] = "";
        if (const int code = ZELKTYPE_ask_name(object_type, typeName); code != 0) return failed(code);
        if (const int code = SA_ask_group_name(group, groupName); code != 0) return failed(code);
        char* typeNames[] = {typeName};
        if (!EPMTaskTemplate::getAssignedProcessTemplates(released_only, 1, typeNames, groupName, count, templates)
                 .ok())
            return failed();
        return 0;
    });
    return epm_itk::finish(journal, result, [&] { journal.out("count", *count); });
}

int EPM_find_process_template(const char* name, tag_t* process_template) {
    Journal journal(kEPMJournalModule, "EPM_find_process_template");
    journal.in(name);
    journal.call();
    epm_itk::clear(process_template);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* found = nullptr;
        if (!EPMTaskTemplate::getTaskTemplate(String(name), READY, PROCESS_TEMPLATES, found).ok()) return failed();
        if (found != nullptr) *process_template = found->tag();
        return 0;
    });
    return epm_itk::finish(journal, result, [&] {
        if (*process_template != 0) journal.out("process_template", *process_template);
    });
}

int EPM_ask_process_template(tag_t process, tag_t* process_template) {
    Journal journal(kEPMJournalModule, "EPM_ask_process_template");
    journal.in(process);
    journal.call();
    epm_itk::clear(process_template);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (!EPMJob::askProcessTemplate(process, process_template).ok()) return failed();
        return 0;
    });
    return epm_itk::finish(journal, result, [&] { journal.out("process_template", *process_template); });
}

int EPM_find_template(const char* name, int classification, tag_t* task_template) {
    CallJournal journal("EPM_find_template", [&] {
        JOURNAL_string_in(name);
        JOURNAL_integer_in(classification);
    });
    epm_itk::clear(task_template);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Released first; a template under construction only when no released one was
        // found. A failed released lookup keeps its code even when the second one finds
        // a template: the process functions read both.
        int code = 0;
        EPMTaskTemplate* found = nullptr;
        if (!EPMTaskTemplate::getTaskTemplate(String(name), READY, classification, found).ok()) {
            code = failed();
            found = nullptr;
        }
        if (found == nullptr &&
            !EPMTaskTemplate::getTaskTemplate(String(name), UNDER_CONSTRUCTION, classification, found).ok()) {
            code = failed();
            found = nullptr;
        }
        if (found != nullptr) *task_template = found->tag();
        return code;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("task_template", *task_template); });
}

int EPM_extent_template(int stage, int classification, int* count, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPM_extent_template");
    journal.in(stage);
    journal.in(classification);
    journal.call();
    epm_itk::clear(count, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (!EPMTaskTemplate::getAllRootTemplates(stage, classification, count, templates).ok()) return failed();
        // The type lookups only prepare the type service for the client; their names
        // are not used, and the list goes out whatever they answer.
        tag_t type = 0;
        int code = ZELKTYPE_find_type("ProcessDefinition", "EPMTaskTemplate", &type);
        for (int i = 0; code == 0 && i < *count; ++i) {
            code = ZELKTYPE_ask_object_type((*templates)[i], &type);
            char typeName[33] = "";
            if (code == 0 && ZELKTYPE_ask_name(type, typeName) != 0) break;
        }
        return failed(code);
    });
    return epm_itk::finish(journal, result,
                           [&] { journal.out("process_task_templates", *count, *templates); });
}

int EPM_extent_template_and_stage(int selector, int* count, int** stages, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPM_extent_template_and_stage");
    journal.in(selector);
    journal.call();
    epm_itk::clear(count, stages, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        const bool wanted[] = {selector == 0 || selector == 2, selector == 1 || selector == 2};
        const bool administrator = loginUser::isMemberOfDBAGroup();
        std::vector<tag_t> tags;
        std::vector<int> stageOf;
        for (int classification = 0; classification < 2; ++classification) {
            if (!wanted[classification]) continue;
            for (const int stage : {READY, UNDER_CONSTRUCTION}) {
                if (stage == UNDER_CONSTRUCTION && !administrator) continue;
                if (!append_roots(stage, classification, tags).ok()) return failed();
                stageOf.resize(tags.size(), stage);
            }
        }
        // The two arrays go out also when empty: callers free them unconditionally.
        return give_listing(stageOf, tags, true, count, stages, templates);
    });
    return epm_itk::finish(journal, result, [&] {
        journal.out("task_template_stages", *count, *stages);
        journal.out("task_templates", *count, *templates);
    });
}

int EPM_extent_ready_template_and_stage(EPM_logical_t released_only, int* count, int** stages, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPM_extent_ready_template_and_stage");
    epm_itk::in_logical(journal, released_only);
    journal.call();
    epm_itk::clear(count, stages, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        std::vector<tag_t> released;
        if (!append_roots(READY, PROCESS_TEMPLATES, released).ok()) return failed();
        std::vector<tag_t> editable;
        if (loginUser::isMemberOfDBAGroup() && !released_only) {
            std::vector<tag_t> underConstruction;
            if (!append_roots(UNDER_CONSTRUCTION, PROCESS_TEMPLATES, underConstruction).ok()) return failed();
            for (const tag_t tag : underConstruction) {
                EPMTaskTemplate* candidate = nullptr;
                if (!epm_itk::load_as(tag, candidate).ok()) return failed();
                if (!candidate->isLocked() && nobody_holds(tag)) editable.push_back(tag);
            }
        }
        // Either base lookup failing is the result, and the listing still goes out: the
        // released templates without a known base must not pass for a clean answer.
        int code = 0;
        tag_t bases[2] = {0, 0};
        const char* const baseNames[] = {kBaseTemplateName, kReviewBaseTemplateName};
        for (int i = 0; i < 2; ++i) {
            EPMTaskTemplate* base = nullptr;
            if (!EPMTaskTemplate::findRootTemplateByName(String(baseNames[i]), READY, PROCESS_TEMPLATES, base).ok()) {
                if (code == 0) code = failed();
                continue;
            }
            if (base != nullptr) bases[i] = base->tag();
        }
        std::vector<tag_t> tags;
        std::vector<int> stageOf;
        for (const tag_t tag : released) {
            if (tag == bases[0] || tag == bases[1]) continue;
            tags.push_back(tag);
            stageOf.push_back(READY);
        }
        tags.insert(tags.end(), editable.begin(), editable.end());
        stageOf.resize(tags.size(), UNDER_CONSTRUCTION);
        if (const int given = give_listing(stageOf, tags, false, count, stages, templates); given != 0) return given;
        return code;
    });
    return epm_itk::finish(journal, result, [&] {
        journal.out("task_template_stages", *count, *stages);
        journal.out("task_templates", *count, *templates);
    });
}

namespace {

using UcListing = status_t (*)(int* count, tag_t** templates);

// The two listings of templates under construction share their frame and journal.
int extent_uc_templates(const char* routine, UcListing listing, int* count, tag_t** templates) {
    Journal journal(kEPMJournalModule, routine);
    journal.call();
    epm_itk::clear(count, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        TagArray found;
        if (!listing(&found.count, &found.tags).ok()) return failed();
        *count = found.count;
        *templates = found.tags;
        found.tags = nullptr;
        return 0;
    });
    return epm_itk::finish(journal, result, [&] {
        journal.out("componentCount", *count);
        journal.out("componentTags", *count, *templates);
    });
}

}  // namespace

int EPM_extent_locked_templates(int* count, tag_t** templates) {
    return extent_uc_templates("EPM_extent_locked_templates", &EPMTaskTemplate::askAllLockedUCTemplates, count,
                               templates);
}

int EPM_extent_modifiable_templates(int* count, tag_t** templates) {
    return extent_uc_templates("EPM_extent_modifiable_templates", &EPMTaskTemplate::askAllModifiableUCTemplates,
                               count, templates);
}

int EPM_ask_subtask_templates(tag_t task_template, int* count, tag_t** subtask_templates) {
    CallJournal journal("EPM_ask_subtask_templates", [&] { JOURNAL_tag_in(task_template); });
    epm_itk::clear(count, subtask_templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* parent = nullptr;
        if (!epm_itk::load_as(task_template, parent).ok()) return failed();
        Collection children(32);
        if (!parent->getSubTaskTemplates(children).ok()) return failed();
        std::vector<tag_t> tags;
        for (int i = 0; i < children.size(); ++i) tags.push_back(children.at(i)->objectTag());
        const int n = static_cast<int>(tags.size());
        if (const int code = epm_itk::give_array(n, tags.data(), subtask_templates); code != 0) return code;
        *count = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("no_of_subtask_templates", *count);
        JOURNAL_tag_array_out("subtask_templates", *count, *subtask_templates);
    });
}

#if !WF_RELEASE9
int EPM_ask_root_task_template(tag_t task_template, tag_t* root_task_template) {
    epm_itk::clear(root_task_template);
    CallJournal journal("EPM_ask_root_task_template", [&] { JOURNAL_tag_in(task_template); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* member = nullptr;
        if (!epm_itk::load_as(task_template, member).ok()) return failed();
        if (!member->getRootTaskTemplate(*root_task_template).ok()) return failed();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("root_task_template", *root_task_template); });
}
#endif

// ---- creation, copy, modification and removal ----

int EPM_create_task_template(const char* name, const char* description, tag_t parent, int /*unused_1*/,
                             int /*unused_2*/, tag_t* new_template) {
    return EPM_create_task_template_from_template(name, description, parent, 0, new_template);
}

int EPM_create_task_template_from_template(const char* name, const char* description, tag_t parent,
                                           tag_t source, tag_t* new_template) {
    CallJournal journal("EPM_create_task_template_from_template", [&] {
        JOURNAL_tag_in(parent);
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
    });
    const epm_itk::Outputs outputs(new_template);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (!known_tag(parent) || !known_tag(source)) return epm_itk::invalid_tag(epm_itk::kInvalidTagText);
        EPMTaskTemplate* from = nullptr;
        if (const int code = copy_source(source, failed, from); code != 0) return code;
        return copy_all_or_nothing(from, parent, name, description, true, failed, new_template);
    });
    return journal.end(result, [&] { JOURNAL_tag_out("task_template", *new_template); });
}

int EPM_create_process_template(const char* name, const char* description, tag_t* new_template) {
    return EPM_create_process_template_from_template(name, description, 0, new_template);
}

int EPM_create_process_template_from_template(const char* name, const char* description, tag_t source,
                                              tag_t* new_template) {
    CallJournal journal("EPM_create_process_template_from_template", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
    });
    const epm_itk::Outputs outputs(new_template);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        tag_t sourceTag = source;
        if (sourceTag == 0) {
            // The lookup is a call of its own, journalled under its own name. It answers 0
            // with no tag when there is no base; a lookup that failed is this call's
            // failure, never "no base".
            if (const int code = EPM_find_process_template(kBaseTemplateName, &sourceTag)) return failed(code);
        }
        EPMTaskTemplate* from = nullptr;
        if (const int code = copy_source(sourceTag, failed, from); code != 0) return code;
        return copy_all_or_nothing(from, 0, name, description, false, failed, new_template);
    });
    return journal.end(result, [&] { JOURNAL_tag_out("process_task_template", *new_template); });
}

int EPM_add_subtask_template(tag_t parent, tag_t child) {
    CallJournal journal("EPM_add_subtask_template", [&] {
        JOURNAL_tag_in(parent);
        JOURNAL_tag_in(child);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* parentTemplate = nullptr;
        EPMTaskTemplate* childTemplate = nullptr;
        if (!epm_itk::load_as(parent, parentTemplate).ok()) return failed();
        if (!epm_itk::load_as(child, childTemplate).ok()) return failed();
        if (!parentTemplate->addSubTaskTemplate(childTemplate).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_copy_task_template(tag_t task_template, tag_t* task_template_copy) {
    CallJournal journal("EPM_copy_task_template", [&] { JOURNAL_tag_in(task_template); });
    const epm_itk::Outputs outputs(task_template_copy);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTaskTemplate* source = nullptr;
        if (!epm_itk::load_as(task_template, source).ok()) return failed();
        EPMTaskTemplate* copy = nullptr;
        if (!source->copy(&copy).ok()) return failed();
        if (copy != nullptr) *task_template_copy = copy->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("task_template_copy", *task_template_copy); });
}

int EPM_modify_task_template(tag_t task_template, EPM_logical_t keep, tag_t* task_template_copy) {
    // The logical goes into the journal as a tag input, as clients have always read it.
    CallJournal journal("EPM_modify_task_template", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_tag_in(static_cast<tag_t>(keep));
    });
    const epm_itk::Outputs outputs(task_template_copy);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTaskTemplate* source = nullptr;
        if (!epm_itk::load_as(task_template, source).ok()) return failed();
        EPMTaskTemplate* version = nullptr;
        if (!source->modify(keep, &version).ok()) return failed();
        if (version != nullptr) *task_template_copy = version->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("task_template_copy", *task_template_copy); });
}

namespace {

// Re-reads, without a lock, the template that `modified` was made from, so that the
// source a client holds shows its new stage. A database without the relation type has
// no such source.
int refresh_based_on_source(tag_t modified, const Failure& failed) {
    tag_t basedOn = 0;
    const int depth = EPM__error_depth();
    if (!EPM__find_relation_type(kBasedOnRelation, &basedOn).ok())
        return EPM__error_depth() > depth ? failed() : 0;
    int n = 0;
    GRM_relation_t* relations = nullptr;
    if (const int code = GRM_list_primary_objects(modified, basedOn, &n, &relations); code != 0)
        return failed(code);
    const epm_itk::SmFree freeRelations(relations);
    if (n == 0) return 0;
    return failed(AOM_refresh(relations[0].primary, 0));
}

// Loads the template of `task_template` and runs one operation on it, journalled under
// `routine` with the tag as input.
template <class Operation>
int on_template(const char* routine, tag_t task_template, Operation&& operation) {
    CallJournal journal(routine, [&] { JOURNAL_tag_in(task_template); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* loaded = nullptr;
        if (!epm_itk::load_as(task_template, loaded).ok()) return failed();
        if (!operation(*loaded).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

}  // namespace

int EPM_unlock_modified_templates(int count, const tag_t* templates) {
    CallJournal journal("EPM_unlock_modified_templates", [&] {
        JOURNAL_tag_in(static_cast<tag_t>(count));
        JOURNAL_tag_array_in(count, templates);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // A count with no list names templates that cannot be reached.
        if (count > 0 && templates == nullptr) return epm_itk::invalid_tag();
        for (int i = 0; i < count; ++i) {
            // Only templates are unlocked here: any other object would be saved and its
            // lock dropped under a caller who meant something else.
            EPMTaskTemplate* modified = nullptr;
            if (const int code = epm_itk::fetch_as(templates[i], modified); code != 0) return code;
            if (!modified->save().ok() || !modified->unlock().ok()) return failed();
            if (const int code = refresh_based_on_source(templates[i], failed); code != 0) return code;
        }
        return 0;
    });
    return journal.end(result);
}

int EPM_delete_task_template(tag_t task_template) {
    return on_template("EPM_delete_task_template", task_template,
                       [](EPMTaskTemplate& doomed) { return doomed.destroy(); });
}

int EPM_remove_task_template(tag_t task_template) {
    CallJournal journal("EPM_remove_task_template", [&] { JOURNAL_tag_in(task_template); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* member = nullptr;
        if (!epm_itk::load_as(task_template, member).ok()) return failed();
        // A cut that failed after the parent link was saved would leave the template
        // detached halfway, and a retry would find no parent to leave.
        return epm_itk::all_or_nothing(failed, [&] { return member->cut(); });
    });
    return journal.end(result);
}
