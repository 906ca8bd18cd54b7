// The update of a running process after its private template copy was edited: the
// process follows the copy (tasks of removed templates go, added templates get tasks,
// names, parent links, signoff profiles, durations and recipients follow), or the copy
// is discarded when the process was released before the update.

#include "epm/include/epmjob.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epmjob_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// Runs work whose result nobody looks at: what it stores is dropped with it.
template <class Work>
void unchecked(Work&& work) {
    const EPMDroppedErrors dropped;
    (void)work();
}

// The template tree under `root` (the root first), as tags.
status_t template_tree(EPMTaskTemplate* root, TagList& tree) {
    tree.clear();
    Collection templates;
    if (!root->getMeAndDescendentTaskTemplates(&templates).ok()) return status_t::NOT_OK;
    for (int i = 0; i < templates.size(); ++i) tree.add(static_cast<EPMTaskTemplate*>(templates.at(i))->tag());
    return status_t::OK;
}

int position_of(const TagList& list, tag_t tag) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i) == tag) return i;
    }
    return -1;
}

EPMTaskTemplate* template_of(tag_t tag) {
    POMObject* object = nullptr;
    if (!Tag(tag).object(&object).ok()) return nullptr;
    auto* loaded = dynamic_cast<EPMTaskTemplate*>(object);
    if (loaded == nullptr) (void)store_error(EPM_internal_error);
    return loaded;
}

// The "object_string" of a signoff profile; false when it cannot be read.
bool profile_text(tag_t profile, std::string& text) {
    tag_t property = 0;
    char* value = nullptr;
    if (PROP_ask_property_by_name(profile, "object_string", &property) != 0 ||
        PROP_ask_value_string(property, &value) != 0)
        return false;
    text = value != nullptr ? value : "";
    SM_free(value);
    return true;
}

// The signoff profile a signoff was made from; 0 for a signoff of any other origin.
status_t origin_profile(Signoff& signoff, tag_t* profile) {
    *profile = 0;
    int originType = SIGNOFF_origin_unknown;
    if (!signoff.getOriginType(&originType).ok()) return status_t::NOT_OK;
    if (originType != SIGNOFF_from_profile) return status_t::OK;
    if (POMObject* origin = signoff.getOrigin()) *profile = origin->tag();
    return status_t::OK;
}

// The signoff takes the profile as its origin, saved unless its holder keeps the lock.
status_t relink(Signoff& signoff, tag_t profile) {
    const bool tookLock = !signoff.isLocked();
    if (tookLock && !signoff.lock(0).ok()) return status_t::NOT_OK;
    status_t result = signoff.setOrigin(profile);
    if (tookLock && result.ok()) result = signoff.save();
    result = EPM__end_own_change(signoff, tookLock, result);
    return result;
}

// Whether the task takes the new template's duration: the two settings differ in their
// number of parts, or in a part while both have parts.
bool durations_differ(int oldCount, char** oldParts, int newCount, char** newParts) {
    if (oldCount != newCount) return true;
    for (int i = 0; i < oldCount; ++i) {
        if (std::strcmp(oldParts[i] != nullptr ? oldParts[i] : "", newParts[i] != nullptr ? newParts[i] : "") != 0)
            return true;
    }
    return false;
}

void free_texts(int n, char** texts) {
    for (int i = 0; i < n; ++i) SM_free(texts[i]);
    SM_free(texts);
}

}  // namespace

status_t EPMJob::updateOnTemplateChanges() {
    EPMMethodJournal journal(kClassName, "updateOnTemplateChanges");
    journal->in(tag());
    journal->call();
    if (ownProcessTemplate == 0) return journal.finish(status_t::OK);
    EPMMarkpoint mark;
    if (const int code = mark.place()) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        return journal.finish(status_t::NOT_OK);
    }
    // The lock on the process, taken when the copy was made, says that the edit is still
    // wanted; a process its caller has released gives the copy up.
    const bool applying = isLocked();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    status_t result = capture.run([&] {
        if (applying) {
            status_t applied = updateOnTemplateChangesPrivate();
            if (applied.ok()) applied = save();
            return applied;
        }
        TagList tasks;
        status_t refreshed = allTasks(tasks);
        for (int i = 0; refreshed.ok() && i < tasks.size(); ++i) {
            EPMTask* task = nullptr;
            refreshed = EPMTask::loadByTag(tasks.at(i), task);
            if (refreshed.ok()) refreshed = task->refresh(0, 0);
        }
        // The copy refers to itself (its sub-templates, actions and profiles name it), so
        // it goes through the template's own deletion of the whole tree.
        if (refreshed.ok()) {
            unchecked([&] {
                EPMTaskTemplate* copy = template_of(ownProcessTemplate);
                return copy != nullptr ? copy->destroy() : status_t::NOT_OK;
            });
        }
        return refreshed;
    });
    if (result.ok() && mark.keep() != 0) result = status_t::NOT_OK;
    if (!result.ok()) {
        mark.rollBack();
        // The edit stays pending; the next call finds the process released and gives the
        // copy up.
        if (applying && isLocked()) (void)unlock();
        return journal.finish(result);
    }
    if (applying) ownTemplateTree.clear();
    ownProcessTemplate = 0;
    return journal.finish(result);
}

status_t EPMJob::updateOnTemplateChangesPrivate() {
    EPMMethodJournal journal(kClassName, "updateOnTemplateChangesPrivate");
    journal->in(tag());
    journal->call();
    std::vector<EPMTask*> created;
    const status_t result = [&] {
        // The template in force and the edited copy, with their trees.
        bool adhoc = false;
        if (!isAdhocProcess(this, &adhoc).ok()) return status_t::NOT_OK;
        EPMTaskTemplate* copy = template_of(ownProcessTemplate);
        if (copy == nullptr) return status_t::NOT_OK;
        if (copy->isLocked() && !copy->save().ok()) return status_t::NOT_OK;
        tag_t inForce = 0;
        if (!getProcessTemplate(inForce).ok()) return status_t::NOT_OK;
        EPMTaskTemplate* superseded = template_of(inForce);
        if (superseded == nullptr) return status_t::NOT_OK;
        TagList oldTree;
        if (!template_tree(superseded, oldTree).ok()) return status_t::NOT_OK;

        // The tasks are cut from their parents; the copy's tree will link them again.
        TagList tasks;
        if (!allTasks(tasks).ok()) return status_t::NOT_OK;
        for (int i = 0; i < tasks.size(); ++i) {
            EPMTask* task = nullptr;
            if (!EPMTask::loadByTag(tasks.at(i), task).ok()) return status_t::NOT_OK;
            if ((!task->isLocked() && !task->lock(0).ok()) || !task->parentTask(tag_t{0}).ok())
                return store_error(EPM_task_not_unlinked);
            task->subTasksLoaded = false;
            if (!task->POMObject::save().ok()) return status_t::NOT_OK;
        }
        if (!setProcessTemplate(ownProcessTemplate).ok() || !POMObject::save().ok()) return status_t::NOT_OK;
        TagList newTree;
        if (!template_tree(copy, newTree).ok()) return status_t::NOT_OK;

        // Each task follows the copy of its template; a task whose template was removed
        // from the copy goes, and first leaves the task lists of the targets, which
        // would otherwise keep naming a task that no longer exists.
        std::vector<EPMTask*> kept;
        std::vector<tag_t> keptTemplates;
        std::vector<EPMTask*> removed;
        for (int i = 0; i < tasks.size(); ++i) {
            EPMTask* task = nullptr;
            Tag made;
            if (!EPMTask::loadByTag(tasks.at(i), task).ok() || !task->getTaskTemplate(made).ok())
                return status_t::NOT_OK;
            const int at = position_of(oldTree, made);
            if (at < 0 || at >= ownTemplateTree.size()) return store_error(EPM_internal_error);
            const tag_t follows = ownTemplateTree.at(at);
            if (position_of(newTree, follows) < 0) {
                removed.push_back(task);
            } else {
                kept.push_back(task);
                keptTemplates.push_back(follows);
            }
        }
        for (EPMTask* task : removed) {
            if (!EPMTask::clearProcessStage(task->tag()).ok()) return status_t::NOT_OK;
        }
        for (EPMTask* task : removed) {
            if (!task->destroy().ok()) return status_t::NOT_OK;
        }
        task_list_.clear();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i]->setTaskTemplate(keptTemplates[i]).ok() || !kept[i]->POMObject::save().ok())
                return status_t::NOT_OK;
        }

        // Templates added to the copy get their tasks.
        for (const tag_t added : newTree.tags()) {
            if (ownTemplateTree.contains(added)) continue;
            EPMTask* task = nullptr;
            if (!EPMTask::createInstance(this, added, &task).ok() || !task->POMObject::save().ok())
                return store_error(EPM_task_not_created);
            created.push_back(task);
            if (task_list_.size() > 0) task_list_.add(task->tag());
        }

        // Parents, names and the tree's caches, from the copy.
        task_list_.clear();
        if (!allTasks(tasks).ok()) return status_t::NOT_OK;
        for (int i = 0; i < tasks.size(); ++i) {
            EPMTask* task = nullptr;
            EPMTaskTemplate* source = nullptr;
            if (!EPMTask::loadByTag(tasks.at(i), task).ok() || !task->restoreParentTask().ok() ||
                !task->getTaskTemplate(source).ok() || source == nullptr)
                return status_t::NOT_OK;
            if (std::strcmp(task->name(), source->name()) != 0 && !task->setName(source->name()).ok())
                return status_t::NOT_OK;
            if (!task->save().ok()) return status_t::NOT_OK;
            task->subTasksLoaded = false;
        }

        // Signoffs, durations and recipients. A task or template that cannot be read
        // fails the update with its code: ending the loop there would report success
        // with the remaining tasks neither brought up to date nor released.
        Set doomed(32);
        for (int i = 0; i < tasks.size(); ++i) {
            EPMTask* task = nullptr;
            if (!EPMTask::loadByTag(tasks.at(i), task).ok()) return status_t::NOT_OK;
            if (!followProfiles(*task, doomed).ok() || !task->initAdhoc(false).ok()) return status_t::NOT_OK;
            Tag made;
            if (!task->getTaskTemplate(made).ok()) return status_t::NOT_OK;
            const int at = position_of(ownTemplateTree, made);
            // A task made above for an added template has nothing to compare with.
            if (at < 0) continue;
            EPMTaskTemplate* before = template_of(oldTree.at(at));
            EPMTaskTemplate* now = template_of(made);
            if (before == nullptr || now == nullptr) return status_t::NOT_OK;
            if (!followSettings(*task, *before, *now).ok()) return status_t::NOT_OK;
            // What changed since the task's last save goes with it before the lock.
            if (!task->save().ok() || !task->unlock().ok()) return status_t::NOT_OK;
        }
        // The new tasks are left to nobody's lock.
        for (EPMTask* task : created) {
            if (!task->save().ok() || !task->unlock().ok()) return status_t::NOT_OK;
        }

        // Signoffs of deleted profiles, then a private template that the copy replaced.
        for (int i = 0; i < doomed.size(); ++i)
            unchecked([&] { return Tag(static_cast<POMObject*>(doomed.at(i))->tag()).destroy(); });
        if (adhoc) unchecked([&] { return superseded->destroy(); });
        return status_t::OK;
    }();
    return journal.finish(result);
}

status_t EPMJob::followProfiles(EPMTask& task, Set& doomed) {
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!task.askValidSignoffs(&n, &signoffs).ok()) return status_t::NOT_OK;
    int profileCount = 0;
    tag_t* profiles = nullptr;
    status_t result = n > 0 && task.get_signoff_profiles(&profileCount, &profiles) != 0 ? status_t::NOT_OK
                                                                                         : status_t::OK;
    std::vector<std::string> texts;
    for (int p = 0; result.ok() && p < profileCount; ++p) {
        std::string text;
        if (!profile_text(profiles[p], text)) result = status_t::NOT_OK;
        texts.push_back(text);
    }
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(&object).ok() ? dynamic_cast<Signoff*>(object) : nullptr;
        if (signoff == nullptr) {
            result = store_error(EPM_internal_error);
            break;
        }
        tag_t profile = 0;
        if (!origin_profile(*signoff, &profile).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        // Ad hoc and other signoffs keep their origins; so does every signoff of a
        // template without profiles.
        if (profile == 0 || profileCount == 0) continue;
        std::string text;
        if (!profile_text(profile, text)) {
            result = status_t::NOT_OK;
            break;
        }
        int found = -1;
        for (int p = 0; found < 0 && p < profileCount; ++p) {
            if (texts[p] == text) found = p;
        }
        if (found >= 0) {
            result = relink(*signoff, profiles[found]);
            continue;
        }
        // Its profile was deleted from the copy: the signoff goes with it.
        const bool detached = EPM__quietly_on_failure([&] { return task.detachObject(signoffs[i]).ok(); });
        if (detached) (void)doomed.add(signoff);
    }
    SM_free(signoffs);
    SM_free(profiles);
    return result;
}

status_t EPMJob::followSettings(EPMTask& task, const EPMTaskTemplate& before, const EPMTaskTemplate& now) {
    int oldCount = 0;
    int newCount = 0;
    char** oldParts = nullptr;
    char** newParts = nullptr;
    status_t result = before.getDuration(&oldCount, &oldParts);
    if (result.ok()) result = now.getDuration(&newCount, &newParts);
    // A task keeps a duration of its own unless the template's setting changed.
    if (result.ok() && durations_differ(oldCount, oldParts, newCount, newParts))
        result = task.duration(newCount, newParts);
    free_texts(oldCount, oldParts);
    free_texts(newCount, newParts);
    if (!result.ok()) return result;

    TagList oldRecipients;
    TagList newRecipients;
    if (!before.getRecipients(oldRecipients).ok() || !now.getRecipients(newRecipients).ok()) return status_t::NOT_OK;
    bool differ = oldRecipients.size() != newRecipients.size();
    for (int i = 0; !differ && i < oldRecipients.size(); ++i) differ = !newRecipients.contains(oldRecipients.at(i));
    if (!differ) return status_t::OK;
    std::vector<tag_t> recipients(newRecipients.tags().begin(), newRecipients.tags().end());
    return task.recipients(static_cast<int>(recipients.size()), recipients.data());
}
