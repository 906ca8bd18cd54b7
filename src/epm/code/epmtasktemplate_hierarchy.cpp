// The template tree: parent and root, the children with their per-template cache and
// the process-wide enquiry behind it, siblings, descendants and sub-template attachment.
// The tree is held only by "parent_task_template"; every walk remembers where it has
// been, so that a parent chain stored as a cycle ends with a failure instead of never.

#include "epm/include/epmtasktemplate.h"

#include <cstddef>
#include <unordered_set>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_scratch_tags.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"

namespace {

constexpr const char* kReviewType = "EPMReviewTaskTemplate";
constexpr const char* kAcknowledgeType = "EPMAcknowledgeTaskTemplate";
constexpr const char* kSelectSignoffType = "EPMSelectSignoffTaskTemplate";

// The children enquiry: templates whose parent is the tag in the value slot, oldest
// first. Built once per process; its handle goes through the undo buffer, so a rollback
// past the build forgets it and the next call builds it again.
int g_children_enquiry = 0;
tag_t g_children_parent = 0;

int build_children_enquiry() {
    int classId = 0;
    int parentAttr = 0;
    int dateAttr = 0;
    int enquiry = 0;
    int code = POM_class_id_of_class(EPMTaskTemplate::kClassName, &classId);
    if (code == 0) code = POM_attr_id_of_attr("parent_task_template", EPMTaskTemplate::kClassName, &parentAttr);
    if (code == 0) {
        UNDO_save_bytes(&g_children_enquiry, sizeof g_children_enquiry);
        code = POM_create_enquiry_on_tag(classId, parentAttr, POM_is_equal_to, &g_children_parent, &enquiry);
    }
    if (code == 0) code = POM_attr_id_of_attr("creation_date", POMAppObject::pomClassName(), &dateAttr);
    if (code == 0) code = POM_order_enquiry(enquiry, 1, &dateAttr, POM_ascending);
    // Kept only complete: an unordered enquiry would list children out of creation order
    // for the rest of the process.
    if (code == 0)
        g_children_enquiry = enquiry;
    else if (enquiry != 0)
        (void)POM_delete_enquiries(1, &enquiry);
    return code;
}

// The stored children of `parent`, oldest first: a new SM array (null when none).
// The persistence layer stores its own codes.
status_t queryChildren(tag_t parent, int* count, tag_t** children) {
    Journal journal(kEPMJournalModule, "queryChildren");
    journal.in(parent);
    journal.call();
    *count = 0;
    *children = nullptr;
    int code = g_children_enquiry == 0 ? build_children_enquiry() : 0;
    if (code == 0) {
        g_children_parent = parent;
        code = POM_execute_enquiry(g_children_enquiry, count, children);
    }
    if (code != 0) {
        *count = 0;
        *children = nullptr;
    }
    journal.returnValue(code);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t fail_with_internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

}  // namespace

// The templates a walk has met. Every completion walks a process's hierarchy, which is
// seldom more than a few dozen templates: those are kept in place, a set only past them.
class EPMTaskTemplate::VisitedTags {
public:
    // False when the tag was met before: the walk has gone round a cycle.
    [[nodiscard]] bool enter(tag_t tag) {
        if (spilled_.empty()) {
            for (std::size_t i = 0; i < count_; ++i)
                if (first_[i] == tag) return false;
            if (count_ < kInPlace) {
                first_[count_++] = tag;
                return true;
            }
            spilled_.insert(first_, first_ + count_);
        }
        return spilled_.insert(tag).second;
    }

private:
    static constexpr std::size_t kInPlace = 32;
    tag_t first_[kInPlace];
    std::size_t count_ = 0;
    std::unordered_set<tag_t> spilled_;
};

// ---- parent and root ----

status_t EPMTaskTemplate::getParentTaskTemplate(tag_t& parent) const {
    parent = 0;
    if (parent_task_template_.getValue(&parent).ok()) return status_t::OK;
    parent = 0;
    return status_t::NOT_OK;
}

EPMTaskTemplate* EPMTaskTemplate::parent() const {
    // A plain question: what the lookup stores on the way is dropped again.
    const EPMDroppedErrors question;
    tag_t parentTag = 0;
    EPMTaskTemplate* found = nullptr;
    if (!getParentTaskTemplate(parentTag).ok() || parentTag == 0 || !loadTaskTemplate(parentTag, found).ok())
        found = nullptr;
    return found;
}

status_t EPMTaskTemplate::getRootTaskTemplate(tag_t& root) const {
    VisitedTags visited;
    return findRoot(root, visited);
}

status_t EPMTaskTemplate::findRoot(tag_t& root, VisitedTags& visited) const {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getRootTaskTemplate");
    journal.in(tag());
    journal.call();
    root = 0;
    status_t result = status_t::OK;
    tag_t parentTag = 0;
    EPMTaskTemplate* parentTemplate = nullptr;
    if (!visited.enter(tag()))
        result = fail_with_internal_error();
    else if (!getParentTaskTemplate(parentTag).ok())
        result = status_t::NOT_OK;
    else if (parentTag == 0)
        root = tag();
    else if (!loadTaskTemplate(parentTag, parentTemplate).ok() || !parentTemplate->findRoot(root, visited).ok())
        result = status_t::NOT_OK;
    if (!result.ok()) root = 0;
    journal.out("RootTaskTemplate", root);
    return result;
}

status_t EPMTaskTemplate::isSelfOrDescendant(tag_t candidate, bool* found) const {
    *found = false;
    VisitedTags visited;
    for (tag_t current = candidate; current != 0;) {
        if (current == tag()) {
            *found = true;
            return status_t::OK;
        }
        if (!visited.enter(current)) return fail_with_internal_error();
        EPMTaskTemplate* ancestor = nullptr;
        if (!loadTaskTemplate(current, ancestor).ok() || !ancestor->getParentTaskTemplate(current).ok())
            return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t EPMTaskTemplate::setParentTaskTemplate(tag_t parentTag) {
    EPMTaskTemplate* parentTemplate = nullptr;
    if (parentTag != 0) {
        // The tree must stay a tree: a template under itself or under one of its own
        // descendants would make every walk of it endless.
        bool cycle = false;
        if (!isSelfOrDescendant(parentTag, &cycle).ok()) return status_t::NOT_OK;
        if (cycle) return fail_with_internal_error();
        if (!loadTaskTemplate(parentTag, parentTemplate).ok()) return status_t::NOT_OK;
    }
    tag_t formerParent = 0;
    (void)parent_task_template_.getValue(&formerParent);
    // The new parent's child list is read after the save, so that a stored template
    // stands in it where its creation date puts it. That read can fail after the link
    // was saved; the markpoint then takes the move back.
    const bool readsChildren = parentTemplate != nullptr && parentTemplate->children_.get(*parentTemplate) == nullptr;
    EPMMarkpoint mark;
    if (readsChildren && mark.place() != 0) return status_t::NOT_OK;
    status_t result = setTemplateAttribute([&] { return parent_task_template_.assign(parentTag); });
    if (result.ok() && parentTemplate != nullptr) result = parentTemplate->enterInParentCache(tag());
    if (result.ok() && mark.keep() != 0) result = status_t::NOT_OK;
    if (!result.ok()) {
        mark.rollBack();
        return result;
    }
    if (formerParent != 0 && formerParent != parentTag) forgetInCachedChildren(formerParent);
    return result;
}

void EPMTaskTemplate::forgetInCachedChildren(tag_t formerParent) const {
    // Only a parent already in memory can hold a cache; one not loaded builds a fresh
    // one from the store when it is next asked.
    bool loaded = false;
    if (TAG_ask_tag_loaded(formerParent, &loaded) != 0 || !loaded) return;
    EPMTaskTemplate* former = nullptr;
    if (!loadTaskTemplate(formerParent, former).ok() || former == nullptr) return;
    former->children_.remove(tag());
}

status_t EPMTaskTemplate::enterInParentCache(tag_t child) {
    if (children_.get(*this) == nullptr) {
        int n = 0;
        tag_t* found = nullptr;
        if (!queryChildren(tag(), &n, &found).ok()) return status_t::NOT_OK;
        children_.assign(*this, n, found);
        SM_free(found);
    }
    // A new, unsaved child is not found by the enquiry and so is appended here.
    children_.append(child);
    return status_t::OK;
}

// ---- the child cache ----

namespace {

// Whether `child` exists only in memory (new, never saved) as a template whose parent
// is `parent` there: the store cannot list it, so a cache rebuilt from the store must
// keep it.
bool unsaved_child_of(tag_t child, tag_t parent) {
    bool loaded = false;
    if (TAG_ask_tag_loaded(child, &loaded) != 0 || !loaded) return false;
    POMObject* object = nullptr;
    if (!Tag(child).object(&object).ok()) return false;
    const auto* candidate = dynamic_cast<const EPMTaskTemplate*>(object);
    tag_t itsParent = 0;
    return candidate != nullptr && candidate->isNew() && candidate->getParentTaskTemplate(itsParent).ok() &&
           itsParent == parent;
}

}  // namespace

const TagList* EPMTaskTemplate::ChildCache::get(const EPMTaskTemplate& owner) {
    // A new template has no stored children: its list is never read from the store, and
    // only a rollback can take it back. A stored one's list came from the children's links
    // as committed, which another process may change without touching the template: it
    // holds while the session has seen no commit made elsewhere since.
    if (!tags_ ||
        (EPM__transient_stands(stamp_) && (owner.isNew() || seen_.same(platform::store::commits_seen()))))
        return tags_.get();
    forget();
    if (!owner.isNew()) return nullptr;
    assign(owner, 0, nullptr);
    if (tags_->size() == 0) reset();
    return tags_.get();
}

const TagList& EPMTaskTemplate::ChildCache::assign(const EPMTaskTemplate& owner, int n, const tag_t* stored) {
    tags_ = std::make_unique<TagList>(n, stored);
    for (const tag_t child : unsaved_.tags())
        if (!tags_->contains(child) && unsaved_child_of(child, owner.tag())) tags_->append(child);
    unsaved_.clear();
    stamp_ = EPM__transient_stamp();
    // After the enquiry that read `stored`: where the session stood when it read them.
    seen_ = platform::store::commits_seen();
    return *tags_;
}

void EPMTaskTemplate::ChildCache::append(tag_t child) {
    if (!tags_ || tags_->contains(child)) return;
    tags_->append(child);
    stamp_ = EPM__transient_stamp();
}

void EPMTaskTemplate::ChildCache::remove(tag_t child) {
    if (!tags_ || !tags_->contains(child)) return;
    tags_->remove(child);
    stamp_ = EPM__transient_stamp();
}

void EPMTaskTemplate::ChildCache::reset() {
    tags_.reset();
    unsaved_.clear();
    stamp_ = 0;
}

void EPMTaskTemplate::ChildCache::forget() {
    if (!tags_) return;
    // The next read keeps those of them that exist only in memory and are still the
    // owner's (assign); the stored ones come from the store.
    for (const tag_t child : tags_->tags())
        if (!unsaved_.contains(child)) unsaved_.append(child);
    tags_.reset();
    stamp_ = 0;
}

void EPMTaskTemplate::forgetDerived() {
    // A new template is read from nowhere: its list holds only children in memory.
    if (!isNew()) children_.forget();
}

// ---- children ----

status_t EPMTaskTemplate::locateChildren(tag_t parentTag, TagList& children) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::locateChildren");
    journal.in(parentTag);
    journal.call();
    children.clear();
    EPMTaskTemplate* parentTemplate = nullptr;
    status_t result = loadTaskTemplate(parentTag, parentTemplate);
    if (result.ok() && !parentTemplate->isNew()) {
        // The list is read from the store again whenever the session may have seen a change
        // of a child's link that it did not make itself (ChildCache::get); a lock on the
        // parent does not keep anyone from moving a child to or from it.
        const TagList* cached = parentTemplate->children_.get(*parentTemplate);
        if (cached == nullptr) {
            int n = 0;
            tag_t* found = nullptr;
            result = queryChildren(parentTag, &n, &found);
            if (result.ok()) children.append(parentTemplate->children_.assign(*parentTemplate, n, found));
            SM_free(found);
        } else {
            children.append(*cached);
        }
    }
    journal.out("Children", children.size());
    return result;
}

status_t EPMTaskTemplate::loadChildren() {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::loadChildren");
    journal.in(tag());
    journal.call();
    TagList children;
    const status_t result = locateChildren(tag(), children);
    journal.out("num_of_children", children.size());
    return result;
}

status_t EPMTaskTemplate::clearChildren() {
    children_.reset();
    EPM__notice_changed(tag());
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPMTaskTemplate::deleteChildren(tag_t templateTag) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::deleteChildren");
    journal.in(templateTag);
    journal.call();
    EPMTaskTemplate* object = nullptr;
    if (!loadTaskTemplate(templateTag, object).ok()) return status_t::NOT_OK;
    (void)object->clearChildren();
    return status_t::OK;
}
#endif

status_t EPMTaskTemplate::getSubTaskTemplates(Collection& children) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getSubTaskTemplates");
    journal.in(tag());
    journal.call();
    const auto finish = [&](status_t result) {
        journal.returnValue(result.ok() ? 0 : ERROR_store_ask_last_ifail());
        return result;
    };
    // Children that cannot be listed are no answer of "none".
    if (!loadChildren().ok()) return finish(status_t::NOT_OK);
    const TagList* list = children_.get(*this);
    const TagList cached = list != nullptr ? *list : TagList{};
    String typeName;
    if (!askTypeName(typeName).ok()) return finish(status_t::NOT_OK);

    // Review and acknowledge tasks are built from their select-signoff child first.
    if (cached.size() > 1 && (typeName == kReviewType || typeName == kAcknowledgeType)) {
        EPMTaskTemplate* first = nullptr;
        String firstType;
        if (!loadTaskTemplate(cached[0], first).ok() || !first->askTypeName(firstType).ok())
            return finish(status_t::NOT_OK);
        if (!(firstType == kSelectSignoffType)) {
            EPMTaskTemplate* second = nullptr;
            if (!loadTaskTemplate(cached[1], second).ok()) return finish(status_t::NOT_OK);
            children.add(second);
            children.add(first);
            return finish(status_t::OK);
        }
    }
    for (const tag_t child : cached.tags()) {
        EPMTaskTemplate* object = nullptr;
        if (!loadTaskTemplate(child, object).ok()) return finish(status_t::NOT_OK);
        children.add(object);
    }
    return finish(status_t::OK);
}

status_t EPMTaskTemplate::getSiblingTaskTemplates(Collection& siblings) const {
    siblings.clear();
    tag_t parentTag = 0;
    if (!getParentTaskTemplate(parentTag).ok()) return status_t::NOT_OK;
    if (parentTag == 0) return status_t::OK;
    EPMTaskTemplate* parentTemplate = nullptr;
    if (!loadTaskTemplate(parentTag, parentTemplate).ok()) return status_t::NOT_OK;
    if (!parentTemplate->getSubTaskTemplates(siblings).ok()) return status_t::NOT_OK;
    (void)siblings.remove(this);
    return status_t::OK;
}

// ---- descendants ----

status_t EPMTaskTemplate::loadDescendents(Collection& descendants, VisitedTags& visited) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::loadDescendents");
    journal.in(tag());
    journal.call();
    status_t result = loadChildren();
    const TagList* list = result.ok() ? children_.get(*this) : nullptr;
    if (list != nullptr) {
        // A copy: walking the children's subtrees may rebuild caches, this one included.
        EPMScratchTags scratch;
        TagList& children = *scratch;
        children = *list;
        // The children are added in a row from `first` on, before their own subtrees.
        const int first = descendants.size();
        for (const tag_t child : children.tags()) {
            EPMTaskTemplate* object = nullptr;
            if (!visited.enter(child)) {
                result = fail_with_internal_error();
                break;
            }
            result = loadTaskTemplate(child, object);
            if (!result.ok()) break;
            descendants.add(object);
        }
        const int added = result.ok() ? descendants.size() - first : 0;
        for (int i = 0; result.ok() && i < added; ++i)
            result = static_cast<EPMTaskTemplate*>(descendants.at(first + i))->loadDescendents(descendants, visited);
    }
    if (!result.ok()) descendants.clear();
    journal.out("Descendents", descendants.size());
    return result;
}

status_t EPMTaskTemplate::getDescendentTaskTemplates(Collection* descendants) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getDescendentTaskTemplates");
    journal.in(tag());
    journal.call();
    if (descendants == nullptr) return fail_with_internal_error();
    VisitedTags visited;
    (void)visited.enter(tag());
    const status_t result = loadDescendents(*descendants, visited);
    if (result.ok()) journal.out("DescendentTaskTemplates", descendants->size());
    return result;
}

status_t EPMTaskTemplate::getMeAndDescendentTaskTemplates(Collection* templates) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getMeAndDescendentTaskTemplates");
    journal.in(tag());
    journal.call();
    if (templates == nullptr) return fail_with_internal_error();
    templates->add(this);
    Collection descendants(32);
    const status_t result = getDescendentTaskTemplates(&descendants);
    if (!result.ok()) return result;
    templates->merge(descendants);
    journal.out("MeAndDescendentTaskTemplates", templates->size());
    return result;
}

status_t EPMTaskTemplate::getAllTaskTemplates(Collection* templates) {
    if (templates == nullptr) return fail_with_internal_error();
    tag_t rootTag = 0;
    EPMTaskTemplate* root = nullptr;
    if (!getRootTaskTemplate(rootTag).ok() || !loadTaskTemplate(rootTag, root).ok()) return status_t::NOT_OK;
    if (!root->getDescendentTaskTemplates(templates).ok()) return status_t::NOT_OK;
    templates->add(root);
    return status_t::OK;
}

// ---- finding and attaching ----

status_t EPMTaskTemplate::findSubTask(const String& name, EPMTaskTemplate& out) {
    Collection children;
    if (!getSubTaskTemplates(children).ok()) return status_t::NOT_OK;
    for (int i = 0; i < children.size(); ++i) {
        auto* child = static_cast<EPMTaskTemplate*>(children.at(i));
        String childName;
        if (!child->getName(childName).ok()) return status_t::NOT_OK;
        if (childName == name) {
            out = *child;
            return status_t::OK;
        }
    }
    return status_t::OK;
}

status_t EPMTaskTemplate::addSubTaskTemplate(EPMTaskTemplate* child) {
    status_t result = loadChildren();
    if (result.ok() && child != nullptr) result = child->setParentTaskTemplate(tag());
    if (result.ok()) EPM__notice_changed(tag());
    return result;
}
