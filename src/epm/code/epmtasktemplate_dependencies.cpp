// The dependencies of a template: start and complete predecessors kept in two parallel
// stored lists, the check-condition rule handlers that follow them on the start action,
// the successors found by searching the hierarchy, and the rename of the check-condition
// arguments that name a condition template.

#include "epm/include/epmtasktemplate.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_scratch_tags.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kConditionType = "EPMConditionTaskTemplate";

// Ends a change of the template's dependencies: the template is saved when it is stored,
// and the lock this call took is given back (after a failure with the change discarded);
// on success clients hear that the template and the `n` predecessors changed.
status_t end_dependency_change(EPMTaskTemplate& t, status_t result, bool tookLock, int n,
                               const EPMTaskTemplate* const* predecessors) {
    if (result.ok() && !t.isNew()) result = t.POMObject::save();
    if (!result.ok()) {
        if (tookLock) EPM__release_after_failed_change(t);
        return result;
    }
    if (tookLock) result = t.unlock();
    if (result.ok()) {
        EPM__notice_changed(t.tag());
        for (int i = 0; i < n; ++i) EPM__notice_changed(predecessors[i]->tag());
    }
    return result;
}

// A new array for `n` templates; null (1023 stored) when memory runs out.
EPMTaskTemplate** new_array(size_t n) {
    auto* array = static_cast<EPMTaskTemplate**>(SM_alloc_persistent(sizeof(EPMTaskTemplate*) * n));
    if (array == nullptr) (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return array;
}

// Hands `found` out as a new array; 0 and null when it is empty.
status_t hand_out(const std::vector<EPMTaskTemplate*>& found, int* n, EPMTaskTemplate*** out) {
    if (found.empty()) return status_t::OK;
    EPMTaskTemplate** array = new_array(found.size());
    if (array == nullptr) return status_t::NOT_OK;
    for (size_t i = 0; i < found.size(); ++i) array[i] = found[i];
    *n = static_cast<int>(found.size());
    *out = array;
    return status_t::OK;
}

// Both dependency lists as stored, cut to the shorter one should they ever differ in
// length: an entry is a tag together with its code. Read into a scratch list and the one
// array the integer list hands out, because the successor walk reads the lists of every
// template of the hierarchy at each completion of a task.
class StoredDependencies {
public:
    StoredDependencies() = default;
    StoredDependencies(const StoredDependencies&) = delete;
    StoredDependencies& operator=(const StoredDependencies&) = delete;
    ~StoredDependencies() { SM_free(codes_); }

    [[nodiscard]] status_t read(const POMTagList& templates, const POMIntegerList& actions) {
        SM_free(codes_);
        codes_ = nullptr;
        size_ = 0;
        int count = 0;
        if (!templates.getValues(tags_).ok() || !actions.getValues(&count, &codes_).ok()) return status_t::NOT_OK;
        size_ = std::min(count, tags_.size());
        return status_t::OK;
    }
    int size() const { return size_; }
    tag_t tag(int i) const { return tags_[i]; }
    int code(int i) const { return codes_[i]; }
    // Whether an entry names `wanted` for that action.
    bool names(tag_t wanted, int action) const {
        for (int i = 0; i < size_; ++i)
            if (tag(i) == wanted && code(i) == action) return true;
        return false;
    }

private:
    EPMScratchTags scratch_;
    TagList& tags_ = *scratch_;
    int* codes_ = nullptr;
    int size_ = 0;
};

}  // namespace

// ---- the public pairs ----

status_t EPMTaskTemplate::addStartPredecessors(int n, const EPMTaskTemplate* const* predecessors) {
    return addPredecessors(n, predecessors, EPM_start_action);
}

status_t EPMTaskTemplate::addCompletePredecessors(int n, const EPMTaskTemplate* const* predecessors) {
    return addPredecessors(n, predecessors, EPM_complete_action);
}

status_t EPMTaskTemplate::getStartPredecessors(int* n, EPMTaskTemplate*** predecessors) const {
    return getPredecessors(n, predecessors, EPM_start_action);
}

status_t EPMTaskTemplate::getCompletePredecessors(int* n, EPMTaskTemplate*** predecessors) const {
    return getPredecessors(n, predecessors, EPM_complete_action);
}

status_t EPMTaskTemplate::removeStartPredecessors(int n, const EPMTaskTemplate* const* predecessors) {
    return removePredecessors(n, predecessors, EPM_start_action);
}

status_t EPMTaskTemplate::removeCompletePredecessors(int n, const EPMTaskTemplate* const* predecessors) {
    return removePredecessors(n, predecessors, EPM_complete_action);
}

// ---- adding, reading, removing ----

status_t EPMTaskTemplate::startActionOnDemand(EPMAction** start) {
    *start = nullptr;
    if (!getAction(EPM_start_action, start).ok()) return status_t::NOT_OK;
    if (*start != nullptr) return status_t::OK;
    EPMAction* created = nullptr;
    if (!EPMAction::createInstance(EPM_start_action, tag(), &created).ok()) return status_t::NOT_OK;
    if (!created->save().ok()) {
        // Never stored: it goes rather than linger locked in memory.
        EPM__discard_new_object(created);
        return status_t::NOT_OK;
    }
    if (!created->unlock().ok() || !appendActions(1, &created).ok()) return status_t::NOT_OK;
    *start = created;
    return status_t::OK;
}

status_t EPMTaskTemplate::addPredecessors(int n, const EPMTaskTemplate* const* predecessors, int action) {
    EPMTemplateCallJournal journal("addPredecessors", tag(), n);
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return journal.finish(status_t::NOT_OK);
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        result = dependency_task_templates_.append(predecessors[i]->tag());
        if (result.ok()) result = dependency_task_actions_.append(action);
    }
    // Either kind of condition predecessor decides whether the task may start, so its
    // check-condition handler always goes on the start action.
    EPMAction* start = nullptr;
    if (result.ok()) result = startActionOnDemand(&start);
    if (result.ok()) result = addCheckConditionHandlers(start, n, predecessors);
    return journal.finish(end_dependency_change(*this, result, tookLock, n, predecessors));
}

status_t EPMTaskTemplate::getPredecessors(int* n, EPMTaskTemplate*** predecessors, int action) const {
    EPMTemplateCallJournal journal("getPredecessors", tag());
    *n = 0;
    *predecessors = nullptr;
    StoredDependencies stored;
    status_t result = stored.read(dependency_task_templates_, dependency_task_actions_);
    // Counted first, so that the array handed out is the only one made.
    const auto wanted = [&](int i) { return stored.code(i) == action && stored.tag(i) != 0; };
    int matched = 0;
    for (int i = 0; result.ok() && i < stored.size(); ++i) matched += wanted(i) ? 1 : 0;
    EPMTaskTemplate** array = nullptr;
    if (result.ok() && matched > 0 && (array = new_array(static_cast<size_t>(matched))) == nullptr)
        result = status_t::NOT_OK;
    int loaded = 0;
    for (int i = 0; result.ok() && array != nullptr && i < stored.size(); ++i) {
        if (!wanted(i)) continue;
        result = loadTaskTemplate(stored.tag(i), array[loaded]);
        if (result.ok()) ++loaded;
    }
    if (result.ok()) {
        *n = loaded;
        *predecessors = array;
    } else {
        SM_free(array);
    }
    journal.out("noOfPredecessors", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::removePredecessors(int n, const EPMTaskTemplate* const* predecessors, int action) {
    EPMTemplateCallJournal journal("removePredecessors", tag(), n);
    if (dependency_task_templates_.size() == 0) return journal.finish(status_t::OK);
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return journal.finish(status_t::NOT_OK);

    // The entries go first; then a condition template loses its handler only when this call
    // removed one of its entries and none of either kind is left, so that a template still
    // named elsewhere in the lists keeps its condition, and one never named keeps a handler
    // somebody else put there.
    std::vector<tag_t> tags;
    std::vector<int> codes;
    status_t result = status_t::OK;
    {
        StoredDependencies stored;
        result = stored.read(dependency_task_templates_, dependency_task_actions_);
        for (int i = 0; result.ok() && i < stored.size(); ++i) {
            tags.push_back(stored.tag(i));
            codes.push_back(stored.code(i));
        }
    }
    std::vector<const EPMTaskTemplate*> removed;
    for (int i = 0; result.ok() && i < n; ++i) {
        // Only the first entry naming the template is looked at.
        const auto entry = std::find(tags.begin(), tags.end(), predecessors[i]->tag());
        if (entry == tags.end() || codes[entry - tags.begin()] != action) continue;
        codes.erase(codes.begin() + (entry - tags.begin()));
        tags.erase(entry);
        removed.push_back(predecessors[i]);
    }
    if (result.ok() && !removed.empty()) {
        result = dependency_task_templates_.reset(static_cast<int>(tags.size()), tags.data());
        if (result.ok()) result = dependency_task_actions_.reset(static_cast<int>(codes.size()), codes.data());
    }

    EPMAction* start = nullptr;
    if (result.ok() && !removed.empty()) result = getAction(EPM_start_action, &start);
    TagList handled;
    for (size_t i = 0; result.ok() && start != nullptr && i < removed.size(); ++i) {
        const EPMTaskTemplate* condition = removed[i];
        if (std::find(tags.begin(), tags.end(), condition->tag()) != tags.end() || handled.contains(condition->tag()))
            continue;
        handled.append(condition->tag());
        // askType first: it brings the in-memory type, which askTypeName names, in line
        // with "object_type".
        tag_t type = 0;
        String typeName;
        String conditionName;
        result = condition->askType(&type);
        if (result.ok()) result = condition->askTypeName(typeName);
        if (!result.ok() || !(typeName == kConditionType)) continue;
        result = condition->getName(conditionName);
        if (result.ok()) result = removeCheckConditionHandler(start, conditionName);
    }
    return journal.finish(end_dependency_change(*this, result, tookLock, n, predecessors));
}

status_t EPMTaskTemplate::clearDependencies() {
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    TagList former;
    status_t result = isNew() ? status_t::OK : dependency_task_templates_.getValues(former);
    if (result.ok()) result = dependency_task_templates_.clear();
    if (result.ok()) result = dependency_task_actions_.clear();
    if (result.ok() && !isNew()) result = POMObject::save();
    if (!result.ok()) {
        if (tookLock) EPM__release_after_failed_change(*this);
        return result;
    }
    if (tookLock) result = unlock();
    if (result.ok()) {
        EPM__notice_changed(tag());
        for (const tag_t predecessor : former.tags()) EPM__notice_changed(predecessor);
    }
    return result;
}

// ---- successors ----

status_t EPMTaskTemplate::getSuccessors(int* n, EPMTaskTemplate*** successors) {
    EPMTemplateCallJournal journal("getSuccessors", tag());
    *n = 0;
    *successors = nullptr;
    Collection hierarchy;
    status_t result = getAllTaskTemplates(&hierarchy);
    std::vector<EPMTaskTemplate*> found;
    // Every template of the hierarchy is asked, and every completion of a task asks again:
    // the stored entries are compared by tag, without loading the predecessors they name.
    StoredDependencies stored;
    for (int i = 0; result.ok() && i < hierarchy.size(); ++i) {
        auto* candidate = static_cast<EPMTaskTemplate*>(hierarchy.at(i));
        result = stored.read(candidate->dependency_task_templates_, candidate->dependency_task_actions_);
        if (result.ok() && stored.names(tag(), EPM_start_action)) found.push_back(candidate);
    }
    if (result.ok()) result = hand_out(found, n, successors);
    journal.out("noOfSuccessors", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::addSuccessors(int n, EPMTaskTemplate* const* successors) {
    EPMTemplateCallJournal journal("addSuccessors", tag(), n);
    const EPMTaskTemplate* const self[] = {this};
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        result = successors[i]->addStartPredecessors(1, self);
        if (result.ok()) result = addSubTaskTemplate(successors[i]);
    }
    if (result.ok()) EPM__notice_changed(tag());
    return journal.finish(result);
}

status_t EPMTaskTemplate::removeSuccessors(int n, EPMTaskTemplate* const* successors) {
    EPMTemplateCallJournal journal("removeSuccessors", tag(), n);
    const EPMTaskTemplate* const self[] = {this};
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) result = successors[i]->removeStartPredecessors(1, self);
    if (result.ok()) EPM__notice_changed(tag());
    return journal.finish(result);
}

status_t EPMTaskTemplate::getStartSuccessorTaskTemplates(int* n, EPMTaskTemplate*** successors) {
    EPMTemplateCallJournal journal("getStartSuccessorTaskTemplates", tag());
    *n = 0;
    *successors = nullptr;
    Collection children;
    status_t result = getSubTaskTemplates(children);
    const auto startsFirst = [&](int i, bool* first) {
        int count = 0;
        EPMTaskTemplate** starts = nullptr;
        const status_t read = static_cast<EPMTaskTemplate*>(children.at(i))->getStartPredecessors(&count, &starts);
        SM_free(starts);
        *first = count == 0;
        return read;
    };
    // Counted first and filled in a second pass, so that the array has exactly the room
    // the count promised; a second pass that finds more is reported and cut to the count.
    int counted = 0;
    for (int i = 0; result.ok() && i < children.size(); ++i) {
        bool first = false;
        result = startsFirst(i, &first);
        if (result.ok() && first) ++counted;
    }
    EPMTaskTemplate** array = nullptr;
    if (result.ok() && counted > 0) {
        array = new_array(static_cast<size_t>(counted));
        if (array == nullptr) result = status_t::NOT_OK;
    }
    int stored = 0;
    bool overflow = false;
    for (int i = 0; result.ok() && array != nullptr && i < children.size(); ++i) {
        bool first = false;
        result = startsFirst(i, &first);
        if (!result.ok() || !first) continue;
        if (stored < counted)
            array[stored++] = static_cast<EPMTaskTemplate*>(children.at(i));
        else
            overflow = true;
    }
    if (overflow && MACH__checking_level() >= 1) {
        std::printf("************************************\n");
        std::printf("FATAL ERROR: EPMTaskTemplate %u [%s] numOfSubTasks does not match\n", tag(), name());
        ERROR_lprintf("************************************\n");
        ERROR_lprintf("FATAL ERROR: EPMTaskTemplate %u [%s] numOfSubTasks does not match\n", tag(), name());
    }
    if (!result.ok()) {
        SM_free(array);
        return journal.finish(result);
    }
    *n = stored;
    *successors = array;
    journal.out("StartSuccessorTaskTemplates", *n);
    return journal.finish(result);
}

// ---- the rename of a condition template ----

status_t EPMTaskTemplate::renameCheckConditions(const String& oldName, const String& newName) {
    int n = 0;
    EPMTaskTemplate** successors = nullptr;
    status_t result = getSuccessors(&n, &successors);
    // Every successor is rewritten whatever happened to the one before: a handler left
    // naming the old name would wait for a task that no longer exists.
    for (int i = 0; i < n; ++i) {
        if (successors[i] == nullptr) continue;
        EPMAction* start = nullptr;
        status_t one = successors[i]->getAction(EPM_start_action, &start);
        if (one.ok() && start != nullptr) one = successors[i]->updateCheckConditionHandler(start, oldName, newName);
        if (result.ok()) result = one;
    }
    SM_free(successors);
    return result;
}
