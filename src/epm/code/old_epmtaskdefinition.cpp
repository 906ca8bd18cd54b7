// Legacy task-definition trees: the node with its fields, construction and destruction,
// the registry of live nodes, navigation, structural edits, removal and numbering.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>
#include <utility>

#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition";
constexpr int kReferenceKind = 1;

// Every node alive in the process, made with the first node and kept to the end.
OrderedCollection* live_nodes = nullptr;

void copy_bounded(char* out, const char* text, int length) {
    std::strncpy(out, text != nullptr ? text : "", static_cast<std::size_t>(length));
    out[length] = '\0';
}

bool is_reference(const EPMTaskDefinition& node) { return node.referencedProcess()[0] != '\0'; }

// Pre-order from `first`: each node, its sub-tree (not below a reference), then, for a
// node under a parent, its next sibling; a root's followers are other processes.
template <class Visit>
void visit_tree(EPMTaskDefinition* first, Visit&& visit) {
    for (EPMTaskDefinition* node = first; node != nullptr; node = node->parent() != nullptr ? node->next() : nullptr) {
        visit(*node);
        if (!is_reference(*node) && node->firstSubtask() != nullptr) visit_tree(node->firstSubtask(), visit);
    }
}

// From `first` along its chain: each node, then its sub-tree.
template <class Match>
EPMTaskDefinition* find_along(EPMTaskDefinition* first, Match&& match) {
    for (EPMTaskDefinition* node = first; node != nullptr; node = node->next()) {
        if (match(*node)) return node;
        if (node->firstSubtask() == nullptr) continue;
        if (EPMTaskDefinition* found = find_along(node->firstSubtask(), match)) return found;
    }
    return nullptr;
}

// A text of SM memory, freed when the holder goes.
struct SmText {
    char* text;
    ~SmText() { SM_free(text); }
    const char* c_str() const { return text != nullptr ? text : ""; }
};

}  // namespace

// ---- construction and destruction ----

EPMTaskDefinition::EPMTaskDefinition() : EPMTaskDefinition(0, "", "", 0) {}

EPMTaskDefinition::EPMTaskDefinition(int kind, const char* name, const char* description, int id) {
    first_profile_ = nullptr;
    initialize(kind, name, description, id);
}

void EPMTaskDefinition::initialize(int kind, const char* name, const char* description, int id) {
    first_rule_ = nullptr;
    referenced_process_[0] = '\0';
    parent_ = nullptr;
    first_subtask_ = nullptr;
    next_ = nullptr;
    description_[0] = '\0';
    first_action_handler_ = nullptr;
    id_ = id;
    release_level_id_ = 0;
    (void)EIMObject::name(name);
    if (description != nullptr) copy_bounded(description_, description, kDescriptionLength);
    if (kind == kReferenceKind) copy_bounded(referenced_process_, name, kReferenceNameLength);
    setTypeTag(taskDefinitionTypeTag);
    protection_handler_ = nullptr;
    if (live_nodes == nullptr) live_nodes = new OrderedCollection(1000);
    (void)live_nodes->add(this);
}

EPMTaskDefinition::~EPMTaskDefinition() {
    OLD_EPM__mark_deleted(this);
    removeAllRules();
    removeAllHandlers();

    // Each child is destroyed without touching the references to it: its siblings and
    // this node go as well.
    while (EPMTaskDefinition* child = first_subtask_) {
        (void)child->remove(nullptr, true, true);
        if (first_subtask_ != child) continue;
        // The child could not be taken out the ordinary way; it goes all the same.
        first_subtask_ = child->next_;
        (void)sub_task_collection_.remove(child);
        delete child;
    }

    // The nodes after this one may wait for it to start; a node destroyed through
    // remove still knows its former followers here.
    Collection followers(32);
    tasks(&followers);
    const tag_t self = objectTag();
    for (int i = 0; i < followers.size(); ++i) {
        auto* follower = static_cast<EPMTaskDefinition*>(followers.at(i));
        if (follower != this) (void)follower->removeDependencies(1, &self);
    }

    if (live_nodes == nullptr || !live_nodes->remove(this))
        ERROR_note(kSourceUnit, __LINE__, "EPMTaskDefinition  Deleted already deleted task definition at %p",
                   static_cast<void*>(this));

    // A chain that a running task holds is the task's to destroy.
    if (first_profile_ != nullptr && first_profile_->task() == nullptr) {
        ReviewTeamDefinition* team = first_profile_;
        while (team != nullptr) {
            ReviewTeamDefinition* later = team->next();
            team->taskDefinition(nullptr);
            delete team;
            team = later;
        }
    }
}

int OLD_EPM__live_definition_count() { return live_nodes != nullptr ? live_nodes->size() : 0; }

int EPMTaskDefinition::isAlive(const EPMTaskDefinition* node) {
    if (live_nodes == nullptr) return 0;
    // The node may be gone: only its address is compared, never the object looked at.
    const void* address = node;
    for (int i = 0; i < live_nodes->size(); ++i)
        if (static_cast<const void*>(live_nodes->at(i)) == address) return 0;
    return -1;
}

// ---- fields ----

void EPMTaskDefinition::description(const char* text) {
    copy_bounded(description_, text, kDescriptionLength);
    OLD_EPM__mark_changed(this);
}

// ---- navigation ----

EPMTaskDefinition* EPMTaskDefinition::rootTask() {
    EPMTaskDefinition* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    return root;
}

EPMTaskDefinition* EPMTaskDefinition::doFind(int id) {
    return find_along(this, [id](const EPMTaskDefinition& node) { return node.id() == id; });
}

EPMTaskDefinition* EPMTaskDefinition::doFindReleaseLevel(int level) {
    return find_along(this, [level](const EPMTaskDefinition& node) { return node.releaseLevelId() == level; });
}

EPMTaskDefinition* EPMTaskDefinition::find(int id) { return rootTask()->doFind(id); }

EPMTaskDefinition* EPMTaskDefinition::findReleaseLevel(int level) { return rootTask()->doFindReleaseLevel(level); }

EPMTaskDefinition* EPMTaskDefinition::stepBack() { return rootTask()->doFind(id_ - 1); }

EPMTaskDefinition* EPMTaskDefinition::step() {
    if (first_subtask_ != nullptr) return first_subtask_;
    if (next_ != nullptr) return next_;
    return parent_ != nullptr ? parent_->next_ : nullptr;
}

EPMTaskDefinition* EPMTaskDefinition::previous() {
    if (parent_ == nullptr) return nullptr;
    for (EPMTaskDefinition* sibling = parent_->first_subtask_; sibling != nullptr; sibling = sibling->next_)
        if (sibling->next_ == this) return sibling;
    return nullptr;
}

Collection* EPMTaskDefinition::subTasks() {
    if (sub_task_collection_.size() == 0) {
        for (EPMTaskDefinition* child = first_subtask_; child != nullptr; child = child->next_)
            (void)sub_task_collection_.add(child);
    }
    return sub_task_collection_.size() > 0 ? &sub_task_collection_ : nullptr;
}

Collection* EPMTaskDefinition::uifSubTasks(const void* /*ignored*/) { return subTasks(); }

EPMTaskDefinition* EPMTaskDefinition::subTask(const char* name) {
    const Collection* children = subTasks();
    if (name == nullptr || children == nullptr) return nullptr;
    for (int i = 0; i < children->size(); ++i) {
        auto* child = static_cast<EPMTaskDefinition*>(children->at(i));
        if (std::strcmp(std::as_const(*child).name(), name) == 0) return child;
    }
    return nullptr;
}

void EPMTaskDefinition::tasks(Collection* into) {
    if (into == nullptr) return;
    for (EPMTaskDefinition* node = this; node != nullptr; node = node->next_) (void)into->add(node);
}

Collection* EPMTaskDefinition::allTaskDefs() {
    auto* all = new Collection(32);
    visit_tree(rootTask(), [all](EPMTaskDefinition& node) { (void)all->add(&node); });
    return all;
}

EPMTaskDefinition* EPMTaskDefinition::findNamedReleaseLevel(const String& name) {
    OLD_EPMFile* file = OLD_EPMFile::latest(0);
    if (file == nullptr) return nullptr;
    // A failed read of the names of the processes that may not be instantiated leaves
    // every root instantiable; the roots come all the same.
    Collection* roots = nullptr;
    (void)file->getInstantiableTemplates(&roots);
    EPMTaskDefinition* found = nullptr;
    for (int i = 0; roots != nullptr && i < roots->size() && found == nullptr; ++i)
        found = static_cast<EPMTaskDefinition*>(roots->at(i))->subTask(name.c_str());
    delete roots;
    return found;
}

// ---- structural edits ----

void EPMTaskDefinition::adoptSubtask(EPMTaskDefinition* node) {
    if (node == nullptr) return;
    if (first_subtask_ != nullptr) {
        first_subtask_->adoptSibling(node);
    } else {
        first_subtask_ = node;
        (void)sub_task_collection_.add(node);
    }
    node->parent_ = this;
}

void EPMTaskDefinition::leaveParent() {
    EPMTaskDefinition* const parent = parent_;
    if (parent == nullptr || !unlinkFromChain(nullptr)) return;
    (void)parent->subTasks();
    (void)parent->sub_task_collection_.remove(this);
    parent_ = nullptr;
    next_ = nullptr;
}

void EPMTaskDefinition::adoptSibling(EPMTaskDefinition* node) {
    if (node == nullptr) return;
    if (parent_ != nullptr) {
        // The cache is made whole from the chain before the node joins it.
        (void)parent_->subTasks();
        (void)parent_->sub_task_collection_.add(node);
    }
    EPMTaskDefinition* last = this;
    while (last->next_ != nullptr) last = last->next_;
    last->next_ = node;
}

void EPMTaskDefinition::insertTask(EPMTaskDefinition* node, EPMTaskDefinition* after, EPMTaskDefinition* before) {
    if (node == nullptr) return;
    if (after != nullptr && after->next_ != before) return;
    if (after != nullptr) after->next_ = node;
    node->next_ = before;
}

status_t EPMTaskDefinition::moveBefore() {
    EPMTaskDefinition* earlier = previous();
    if (earlier == nullptr) return status_t::NOT_OK;
    EPMTaskDefinition* beforeEarlier = earlier->previous();
    earlier->next_ = next_;
    next_ = earlier;
    if (beforeEarlier != nullptr)
        beforeEarlier->next_ = this;
    else
        parent_->first_subtask_ = this;
    return status_t::OK;
}

status_t EPMTaskDefinition::moveAfter() {
    if (parent_ == nullptr || next_ == nullptr) return status_t::NOT_OK;
    EPMTaskDefinition* later = next_;
    EPMTaskDefinition* earlier = previous();
    next_ = later->next_;
    later->next_ = this;
    if (earlier != nullptr)
        earlier->next_ = later;
    else
        parent_->first_subtask_ = later;
    return status_t::OK;
}

status_t EPMTaskDefinition::removeSelf(OLD_EPMFile* file, EPM_logical_t destroy) {
    return remove(file, destroy, false);
}

bool EPMTaskDefinition::unlinkFromChain(OLD_EPMFile* file) {
    EPMTaskDefinition* start = this;
    if (parent_ != nullptr)
        start = parent_->first_subtask_;
    else if (file != nullptr)
        start = file->first_process_;
    EPMTaskDefinition* before = nullptr;
    EPMTaskDefinition* node = start;
    while (node != nullptr && node != this) {
        before = node;
        node = node->next_;
    }
    if (node == nullptr) return false;
    // The chain's head moves on only once the node is found in it.
    if (before != nullptr)
        before->next_ = next_;
    else if (parent_ != nullptr)
        parent_->first_subtask_ = next_;
    else if (file != nullptr)
        file->first_process_ = next_;
    return true;
}

void EPMTaskDefinition::dropCheckCompletion(int action) {
    dropRuleHandler(findRuleHandler(action, "check-completion"));
}

status_t EPMTaskDefinition::remove(OLD_EPMFile* file, EPM_logical_t destroy, EPM_logical_t keepReferences) {
    const SmText ownName{name()};
    int successorCount = 0;
    EPMTaskDefinition** successors = nullptr;
    if (!getSuccessors(&successorCount, &successors).ok()) return status_t::NOT_OK;
    struct Release {
        EPMTaskDefinition** array;
        ~Release() { SM_free(array); }
    } const releaseSuccessors{successors};

    EPMTaskDefinition* const parent = parent_;
    // A node in a chain of its parent or of the file leaves that chain; without either
    // the node heads what chain it has.
    if (!unlinkFromChain(file)) return status_t::OK;
    if (parent != nullptr) {
        (void)parent->subTasks();
        (void)parent->sub_task_collection_.remove(this);
    }

    // The references to the node: in its successors' start and assign dependencies and
    // in its parent's complete dependencies.
    auto cleanReferences = [&]() {
        status_t last = status_t::OK;
        for (int i = 0; i < successorCount; ++i)
            last = removeAllTaskNames(successors[i], ownName.c_str(), true, true, false);
        if (parent != nullptr) last = removeAllTaskNames(parent, ownName.c_str(), false, false, true);
        return last;
    };

    if (destroy) {
        const status_t result = keepReferences ? status_t::OK : cleanReferences();
        // The destructor still follows `next` to the node's former followers.
        delete this;
        return result;
    }

    parent_ = nullptr;
    // A release level's start waits for its previous sibling, whichever that is after the
    // move; the review process of a release level keeps its own. Any other task forgets
    // what it waited for here.
    if (isReleaseLevel()) {
        if (std::strcmp(ownName.c_str(), "Review Process") != 0) {
            if (OLD_EPMBRHandler* handler = findRuleHandler(EPM_start_action, "check-completion"))
                handler->setArguments(0, nullptr);
        }
    } else {
        dropCheckCompletion(EPM_start_action);
    }
    dropCheckCompletion(EPM_complete_action);
    const status_t result = keepReferences ? status_t::OK : cleanReferences();
    // Detached, the node stands alone, also when no file was named: adopted elsewhere it
    // must not bring its former followers along.
    next_ = nullptr;
    return result;
}

int EPMTaskDefinition::removeChildren(int count, const tag_t* tags) {
    if (count <= 0 || tags == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        EIMObject* object = nullptr;
        if (const int code = PROP_ask_object(tags[i], &object)) return code;
        auto* node = dynamic_cast<EPMTaskDefinition*>(object);
        if (node == nullptr || (node->parent_ != nullptr && node->parent_ != this))
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
        const EPMFailureScope scope;
        if (!node->removeSelf(nullptr, false).ok()) return scope.failureCode();
    }
    return 0;
}

void EPMTaskDefinition::init(EPMTaskDefinition* other) {
    if (other == nullptr || other == this) return;
    removeAllHandlers();
    removeAllRules();
    for (OLD_EPMHandler* handler = other->first_action_handler_; handler != nullptr; handler = handler->next())
        appendHandler(handler->copy());
    for (OLD_EPMBusinessRule* rule = other->first_rule_; rule != nullptr; rule = rule->next())
        appendRule(rule->copy());
    description(other->description_);
    (void)name(std::as_const(*other).name());
    delete other;
}

status_t EPMTaskDefinition::assignSubProcessId() {
    int counter = 0;
    rootTask()->assignAllSubProcessId(counter);
    return status_t::OK;
}

void EPMTaskDefinition::assignAllSubProcessId(int& counter) {
    visit_tree(this, [&counter](EPMTaskDefinition& node) { node.id_ = counter++; });
}
