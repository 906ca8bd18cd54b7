// How a template leaves its tree or the database, and how a tree is saved and refreshed
// as a whole: cut, removal of sub-templates, destroy (all or nothing), the destruction of
// a whole tree under the bypass privilege, the purge of obsolete process templates, and
// the template's own save and refresh.
//
// A deleted template must not stay named anywhere: a predecessor entry that names it,
// in whatever tree, would hand a task a template that no longer exists. So every removal
// here takes those entries away through removeStartPredecessors and
// removeCompletePredecessors, whose check-condition upkeep then follows.

#include "epm/include/epmtasktemplate.h"

#include <cstdio>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#if !WF_RELEASE9
#include "epm/include/epmassignmentlist.h"
#endif

int EPMTaskTemplate::obsolete_templates_enquiry_ = 0;
int EPMTaskTemplate::processes_of_template_enquiry_ = 0;
tag_t EPMTaskTemplate::processes_of_template_value_ = 0;
int EPMTaskTemplate::templates_naming_enquiry_ = 0;
tag_t EPMTaskTemplate::templates_naming_value_ = 0;

namespace {

constexpr int kStartAction = 2;
constexpr int kCompleteAction = 4;

constexpr const char* kBasedOnRelation = "EPM_template_based_on";
#if !WF_RELEASE9
constexpr const char* kAttachmentRelation = "EPM_resource_attachments";
#endif

status_t fail_with_internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

EPMTaskTemplate* template_at(const Collection& templates, int i) {
    return static_cast<EPMTaskTemplate*>(templates.at(i));
}

// A relation service result as a status (the service stores its own code).
status_t relation_call(int code) { return code == 0 ? status_t::OK : status_t::NOT_OK; }

// Lists relations with the service's wildcards and deletes each, in listing order.
status_t delete_relations(tag_t primary, tag_t secondary, tag_t type) {
    int n = 0;
    tag_t* relations = nullptr;
    if (GRM_list_relations(primary, secondary, type, 0, &n, &relations) != 0) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < n && result.ok(); ++i) result = relation_call(GRM_delete_relation(relations[i]));
    SM_free(relations);
    return result;
}

// The actions of a template, non-null ones in list order.
status_t actions_of(const EPMTaskTemplate& owner, std::vector<EPMAction*>& out) {
    out.clear();
    int n = 0;
    EPMAction** actions = nullptr;
    if (!owner.getActions(&n, &actions).ok()) return status_t::NOT_OK;
    for (int i = 0; i < n; ++i)
        if (actions[i] != nullptr) out.push_back(actions[i]);
    SM_free(actions);
    return status_t::OK;
}

// Removes all predecessors of one kind from a template, when it has any. Only the
// reading decides the result: the caller wants the entries gone where they can go.
status_t drop_all_predecessors(EPMTaskTemplate& owner, bool start) {
    int n = 0;
    EPMTaskTemplate** predecessors = nullptr;
    const status_t read = start ? owner.getStartPredecessors(&n, &predecessors)
                                : owner.getCompletePredecessors(&n, &predecessors);
    if (!read.ok()) return status_t::NOT_OK;
    if (n > 0) {
        if (start)
            (void)owner.removeStartPredecessors(n, predecessors);
        else
            (void)owner.removeCompletePredecessors(n, predecessors);
    }
    SM_free(predecessors);
    return status_t::OK;
}

// A root's relations to other templates and, in the later release, to its assignment
// lists. The relations are listed before any is deleted, so that the lists attached are
// known whatever the deletions do.
status_t detach_root_relations(tag_t root) {
    tag_t basedOn = 0;
    if (!EPM__find_relation_type(kBasedOnRelation, &basedOn).ok()) return status_t::NOT_OK;
    // Where the root is the source of a copy, then where it is the copy.
    struct Side {
        tag_t primary;
        tag_t secondary;
        TagList relations;
    };
    Side sides[] = {{root, 0, {}}, {0, root, {}}};
    for (Side& side : sides) {
        int n = 0;
        tag_t* found = nullptr;
        if (GRM_list_relations(side.primary, side.secondary, basedOn, 0, &n, &found) != 0) return status_t::NOT_OK;
        side.relations = TagList(n, found);
        SM_free(found);
    }
#if !WF_RELEASE9
    tag_t attachment = 0;
    if (!EPM__find_relation_type(kAttachmentRelation, &attachment).ok()) return status_t::NOT_OK;
    int listCount = 0;
    tag_t* found = nullptr;
    if (GRM_list_secondary_objects_only(root, attachment, &listCount, &found) != 0) return status_t::NOT_OK;
    const TagList lists(listCount, found);
    SM_free(found);
#endif
    for (const Side& side : sides)
        for (const tag_t relation : side.relations.tags())
            if (GRM_delete_relation(relation) != 0) return status_t::NOT_OK;
#if !WF_RELEASE9
    for (const tag_t listTag : lists.tags()) {
        EPMAssignmentList* list = nullptr;
        if (!EPMAssignmentList::loadByTag(listTag, list).ok()) {
            ERROR_note(__FILE__, __LINE__, "Failed to convert assignment list tag to object");
            return status_t::NOT_OK;
        }
        if (!list->detachFromProcTemplate(root).ok()) {
            ERROR_note(__FILE__, __LINE__, "Failed to detach Assignment Lists from Process Template ");
            return status_t::NOT_OK;
        }
    }
    // A list detaches itself only from OBSOLETE templates; a root of another stage would
    // otherwise leave attachments naming a template that is gone. The lists themselves
    // stay: other templates may still use them.
    return delete_relations(root, 0, attachment);
#else
    return status_t::OK;
#endif
}

// Deletes the signoff profiles of a template with the relations that attach them.
status_t remove_signoff_profiles(const EPMTaskTemplate& owner) {
    TagList profiles;
    if (!owner.getAllSignoffProfiles(profiles).ok()) return status_t::NOT_OK;
    tag_t type = 0;
    if (!EPM__find_relation_type(EPM_signoff_profile_relation, &type).ok()) return status_t::NOT_OK;
    if (!delete_relations(owner.tag(), 0, type).ok()) return status_t::NOT_OK;
    for (const tag_t profile : profiles.tags())
        if (AOM_delete(profile) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

// The failure of a markpoint stands at the start of the chain it causes.
status_t markpoint_failed(int code) {
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// Destroys one obsolete template for purge; 0 or the failure's code, logged.
int purge_one(tag_t obsolete) {
    const EPMFailureScope scope;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(obsolete, &object)) return code;
    auto* doomed = dynamic_cast<EPMTaskTemplate*>(object);
    if (doomed == nullptr) return scope.failureCode();
    // Whatever escapes the destruction ends this template's turn as 33001, stored by
    // the guard, so the log below always names a code.
    EPMFailureCapture capture(EPMTaskTemplate::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    if (capture.run([&] { return doomed->destroy(); }).ok()) return 0;
    const int code = scope.failureCode();
    ERROR_lprintf("While purging process template [%d] encountered failure = %d.\n", static_cast<int>(obsolete), code);
    return code;
}

}  // namespace

// ---- leaving the tree ----

status_t EPMTaskTemplate::removeSelf(EPM_logical_t /*flag*/) { return status_t::OK; }

status_t EPMTaskTemplate::cut() {
    EPMFailureCapture capture(kSourceUnit);
    return capture.run([&] {
        tag_t parentTag = 0;
        EPMTaskTemplate* parentTemplate = nullptr;
        if (!getParentTaskTemplate(parentTag).ok()) return status_t::NOT_OK;
        // A root has no parent to leave; the lookup found nothing wrong, so say it here.
        if (parentTag == 0) return fail_with_internal_error();
        if (!loadTaskTemplate(parentTag, parentTemplate).ok()) return status_t::NOT_OK;
        const tag_t own = tag();
        if (!parentTemplate->removeSubTaskTemplates(1, &own).ok()) return status_t::NOT_OK;
        if (!save().ok()) return status_t::NOT_OK;
        return parentTemplate->save();
    });
}

status_t EPMTaskTemplate::removeSubTaskTemplates(int count, const tag_t* children) {
    if (count > 0 && children == nullptr) return fail_with_internal_error();
    EPMFailureCapture capture(kSourceUnit);
    return capture.run([&] {
        for (int i = 0; i < count; ++i) {
            EPMTaskTemplate* child = nullptr;
            tag_t childParent = 0;
            if (!loadTaskTemplate(children[i], child).ok() || !child->getParentTaskTemplate(childParent).ok())
                return status_t::NOT_OK;
            if (childParent != tag()) continue;
            if (!drop_all_predecessors(*child, true).ok()) return status_t::NOT_OK;
            if (!child->setParentTaskTemplate(0).ok()) return status_t::NOT_OK;
            // Out of the cache before the tree is walked: the walk must not reach into the
            // subtree that has just left it.
            children_.remove(child->tag());
            Collection tree;
            if (!getAllTaskTemplates(&tree).ok()) return status_t::NOT_OK;
            for (int j = 0; j < tree.size(); ++j) {
                EPMTaskTemplate* member = template_at(tree, j);
                if (!member->removeEntriesNaming(child->tag()).ok()) return status_t::NOT_OK;
                if (!member->save().ok()) return status_t::NOT_OK;
            }
        }
        EPM__notice_changed(tag());
        return status_t::OK;
    });
}

status_t EPMTaskTemplate::removeEntriesNaming(tag_t named) {
    TagList entries;
    int codeCount = 0;
    int* codes = nullptr;
    if (!dependency_task_templates_.getValues(entries).ok()) return status_t::NOT_OK;
    if (!dependency_task_actions_.getValues(&codeCount, &codes).ok()) return status_t::NOT_OK;
    const std::vector<int> kinds(codes, codes + codeCount);
    SM_free(codes);

    // Each call removes the first entry naming the template, so calls made in list order,
    // one per entry and with that entry's kind, take them all, however the kinds mix.
    const EPMTaskTemplate* one[1] = {nullptr};
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i] != named || i >= static_cast<int>(kinds.size())) continue;
        const int kind = kinds[i];
        if (kind != kStartAction && kind != kCompleteAction) continue;
        if (one[0] == nullptr) {
            EPMTaskTemplate* namedTemplate = nullptr;
            if (!loadTaskTemplate(named, namedTemplate).ok()) return status_t::NOT_OK;
            one[0] = namedTemplate;
        }
        const status_t removed =
            kind == kStartAction ? removeStartPredecessors(1, one) : removeCompletePredecessors(1, one);
        if (!removed.ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t EPMTaskTemplate::templatesNaming(tag_t named, TagList& found) {
    found.clear();
    if (templates_naming_enquiry_ == 0) {
        int classId = 0;
        int attrId = 0;
        int enquiry = 0;
        int code = POM_class_id_of_class(kClassName, &classId);
        if (code == 0) code = POM_attr_id_of_attr("dependency_task_templates", kClassName, &attrId);
        if (code == 0)
            code = POM_create_enquiry_on_tags(classId, attrId, POM_contains, 0, 1, &templates_naming_value_, &enquiry);
        if (code != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&templates_naming_enquiry_, sizeof templates_naming_enquiry_);
        templates_naming_enquiry_ = enquiry;
    }
    templates_naming_value_ = named;
    int n = 0;
    tag_t* tags = nullptr;
    if (POM_execute_enquiry(templates_naming_enquiry_, &n, &tags) != 0) return status_t::NOT_OK;
    found = TagList(n, tags);
    SM_free(tags);
    return status_t::OK;
}

// ---- destruction ----

status_t EPMTaskTemplate::destroy() {
    const tag_t own = tag();
    EPMJournalledCall call(kClassName, "destroy", own);
    const bool heldLock = isLocked();
    Collection listing;
    tag_t parentTag = 0;
    status_t result = lockForDelete();
    if (result.ok()) result = getMeAndDescendentTaskTemplates(&listing);
    if (result.ok()) result = getParentTaskTemplate(parentTag);

    // A keep that fails has taken the work back and its mark with it: no rollback asks
    // for the mark afterwards.
    EPMMarkpoint mark;
    if (result.ok()) {
        if (const int code = mark.place()) result = markpoint_failed(code);
    }
    if (result.ok()) {
        EPMFailureCapture capture(kSourceUnit);
        result = capture.run([&] { return destroyInMarkpoint(listing, parentTag); });
        if (result.ok() && mark.keep() != 0) result = status_t::NOT_OK;
        mark.rollBack();
    }
    if (!result.ok()) {
        // The delete lock was taken before the markpoint, so the rollback kept it; a
        // template that failed to go must not stay locked by a call that has ended.
        if (!heldLock) (void)unlock();
        return call.finish(result);
    }
    EPM__notice_deleted(own);
    return call.finish(result);
}

status_t EPMTaskTemplate::destroyInMarkpoint(const Collection& listing, tag_t parentTag) {
    if (parentTag != 0) {
        for (int i = 0; i < listing.size(); ++i)
            if (!template_at(listing, i)->cut().ok()) return status_t::NOT_OK;
    } else if (!detach_root_relations(tag()).ok()) {
        return status_t::NOT_OK;
    }

    // Every entry anywhere that names a template of the listing goes. A template that
    // names one of them and is locked by someone else fails this, and so the destruction.
    TagList doomed;
    for (int i = 0; i < listing.size(); ++i) doomed.append(template_at(listing, i)->tag());
    for (const tag_t gone : doomed.tags()) {
        TagList naming;
        if (!templatesNaming(gone, naming).ok()) return status_t::NOT_OK;
        for (const tag_t holder : naming.tags()) {
            if (doomed.contains(holder)) continue;  // its own lists are emptied below
            EPMTaskTemplate* other = nullptr;
            if (!loadTaskTemplate(holder, other).ok() || !other->removeEntriesNaming(gone).ok())
                return status_t::NOT_OK;
        }
    }

    // Each template is unlinked from everything and saved before its profiles and its
    // actions go. User actions are owned by the template like any other action: left
    // behind, they would belong to nothing.
    for (int i = 0; i < listing.size(); ++i) {
        EPMTaskTemplate* member = template_at(listing, i);
        std::vector<EPMAction*> actions;
        if (!member->lock(0).ok() || !actions_of(*member, actions).ok()) return status_t::NOT_OK;
        if (!member->setActions(0, nullptr).ok() || !member->setParentTaskTemplate(0).ok() ||
            !member->clearDependencies().ok() || !member->POMObject::save().ok())
            return status_t::NOT_OK;
        if (!remove_signoff_profiles(*member).ok()) return status_t::NOT_OK;
        for (EPMAction* action : actions)
            if (!action->destroy().ok()) return status_t::NOT_OK;
    }
    for (int i = 0; i < listing.size(); ++i)
        if (!template_at(listing, i)->POMObject::destroy().ok()) return status_t::NOT_OK;
    return status_t::OK;
}

status_t EPMTaskTemplate::destroyProcessTemplateHierarchy() {
    Collection all;
    const status_t collected = getAllTaskTemplates(&all);
    bool held = false;
    if (loginUser::isByPassPrivilege(&held) != 0) return status_t::NOT_OK;
    if (!held && loginUser::grantByPassPrivilege() != 0) return status_t::NOT_OK;

    EPMFailureCapture capture(kSourceUnit);
    status_t result = capture.run([&] {
        for (int i = 0; i < all.size(); ++i) {
            const tag_t member = template_at(all, i)->tag();
            if (AOM_lock(member) != 0) {
                std::printf("Lockng: %u failed!\n", static_cast<unsigned>(member));
                std::fflush(stdout);
            }
        }
        if (!collected.ok()) return status_t::OK;  // nothing to unlink; the result says why
        TagList unlinked;
        for (int i = 0; i < all.size(); ++i) {
            EPMTaskTemplate* member = nullptr;
            if (!loadTaskTemplate(template_at(all, i)->tag(), member).ok()) return status_t::NOT_OK;
            if (!drop_all_predecessors(*member, true).ok() || !drop_all_predecessors(*member, false).ok())
                return status_t::NOT_OK;
            if (!member->setParentTaskTemplate(0).ok() || !member->setActions(0, nullptr).ok() ||
                !member->setType(tag_t{0}).ok() || !member->save().ok())
                return status_t::NOT_OK;
            unlinked.append(member->tag());
        }
        // Every template is a root now; the child caches still list the old children,
        // and each deletion below would take those along a second time.
        for (int i = 0; i < all.size(); ++i) template_at(all, i)->children_.reset();
        for (const tag_t member : unlinked.tags())
            if (AOM_delete(member) != 0) return status_t::NOT_OK;
        return status_t::OK;
    });
    // On every way out: the privilege is left as it was found.
    if (!held && loginUser::revokeByPassPrivilege() != 0) result = status_t::NOT_OK;
    if (result.ok() && !collected.ok()) return collected;
    return result;
}

// ---- purge ----

int EPMTaskTemplate::buildObsoleteTemplatesEnquiry() {
    // The enquiries read their values through these at every run.
    static const int kObsoleteStage = OBSOLETE;
    static const int kProcessTemplates = PROCESS_TEMPLATES;
    static const tag_t kNoParent = 0;
    int classId = 0;
    int stageAttr = 0;
    int classificationAttr = 0;
    int parentAttr = 0;
    int code = POM_class_id_of_class(kClassName, &classId);
    if (code == 0) code = POM_attr_id_of_attr("stage", kClassName, &stageAttr);
    if (code == 0) code = POM_attr_id_of_attr("template_classification", kClassName, &classificationAttr);
    if (code == 0) code = POM_attr_id_of_attr("parent_task_template", kClassName, &parentAttr);

    // Four intermediate enquiries, of which only the combined one is kept.
    int parts[4] = {0, 0, 0, 0};
    int combined = 0;
    if (code == 0) code = POM_create_enquiry_on_int(classId, stageAttr, POM_is_equal_to, &kObsoleteStage, &parts[0]);
    if (code == 0)
        code = POM_create_enquiry_on_int(classId, classificationAttr, POM_is_equal_to, &kProcessTemplates, &parts[1]);
    if (code == 0) code = POM_create_enquiry_on_tag(classId, parentAttr, POM_is_equal_to, &kNoParent, &parts[2]);
    if (code == 0) code = POM_combine_enquiries(parts[0], POM_enquiry_both, parts[1], &parts[3]);
    if (code == 0) code = POM_combine_enquiries(parts[3], POM_enquiry_both, parts[2], &combined);
    for (const int part : parts) {
        if (part == 0) continue;
        const int deleted = POM_delete_enquiries(1, &part);
        if (code == 0) code = deleted;
    }
    if (code != 0) {
        if (combined != 0) (void)POM_delete_enquiries(1, &combined);
        return code;
    }
    UNDO_save_bytes(&obsolete_templates_enquiry_, sizeof obsolete_templates_enquiry_);
    obsolete_templates_enquiry_ = combined;
    return 0;
}

status_t EPMTaskTemplate::purge() {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::purge");
    journal.call();
    int failure = obsolete_templates_enquiry_ == 0 ? buildObsoleteTemplatesEnquiry() : 0;
    int count = 0;
    tag_t* obsolete = nullptr;
    if (failure == 0) failure = POM_execute_enquiry(obsolete_templates_enquiry_, &count, &obsolete);
    if (failure == 0 && processes_of_template_enquiry_ == 0) {
        int classId = 0;
        int attrId = 0;
        int enquiry = 0;
        failure = POM_class_id_of_class("EPMJob", &classId);
        if (failure == 0) failure = POM_attr_id_of_attr("process_template", "EPMJob", &attrId);
        if (failure == 0)
            failure = POM_create_enquiry_on_tag(classId, attrId, POM_is_equal_to, &processes_of_template_value_, &enquiry);
        if (failure == 0) {
            UNDO_save_bytes(&processes_of_template_enquiry_, sizeof processes_of_template_enquiry_);
            processes_of_template_enquiry_ = enquiry;
        }
    }
    // Only a process made from a template protects it.
    for (int i = 0; i < count && failure == 0; ++i) {
        processes_of_template_value_ = obsolete[i];
        int processes = 0;
        tag_t* found = nullptr;
        failure = POM_execute_enquiry(processes_of_template_enquiry_, &processes, &found);
        SM_free(found);
        if (failure == 0 && processes == 0) failure = purge_one(obsolete[i]);
    }
    SM_free(obsolete);
    journal.returnValue(failure);
    return failure == 0 ? status_t::OK : status_t::NOT_OK;
}

// ---- storage ----

bool EPMTaskTemplate::isRootForCascade() const {
    // Only a root saves its tree. A template whose parent chain cannot be followed (a
    // cycle stored by someone else, a parent gone) is not known to be one: it is saved
    // itself, and what the walk stored is not the save's news.
    const EPMDroppedErrors walk;
    tag_t rootTag = 0;
    const bool root = getRootTaskTemplate(rootTag).ok() && rootTag == tag();
    return root;
}

status_t EPMTaskTemplate::save() {
    EPMJournalledCall call(kClassName, "save", tag());
    int mark = 0;
    if (const int code = POM_place_frame_markpoint(&mark)) return call.finish(markpoint_failed(code));
    EPMFailureCapture capture(kSourceUnit);
    // A root saved for the first time has nothing stored below it: its only descendants
    // are those attached to it in memory, which its child cache already holds. Without
    // that cache there are none, and listing them would build an empty cache that records
    // stored later behind it would not show.
    const bool firstSaveWithoutChildren = isNew() && children_.get(*this) == nullptr;
    const status_t result = capture.run([&] {
        if (isLoaded()) {
            std::vector<EPMAction*> actions;
            if (!actions_of(*this, actions).ok()) return status_t::NOT_OK;
            for (EPMAction* action : actions)
                if (!action->save().ok()) return status_t::NOT_OK;
        }
        // An unlocked template is not written: only its lock holder may.
        if (isLocked()) {
            if (!POMObject::save().ok()) return status_t::NOT_OK;
            EPM__notice_changed(tag());
        }
        if (firstSaveWithoutChildren || !isRootForCascade()) return status_t::OK;
        Collection descendants;
        if (!getDescendentTaskTemplates(&descendants).ok()) return status_t::NOT_OK;
        for (int i = 0; i < descendants.size(); ++i) {
            EPMTaskTemplate* member = template_at(descendants, i);
            if (member->isLoaded() && !member->save().ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    });
    bool changed = false;
    if (result.ok()) {
        if (POM_forget_markpoint(mark) != 0) return call.finish(status_t::NOT_OK);
    } else {
        EPM__quietly([&] { (void)POM_roll_to_markpoint(mark, &changed); });
    }
    return call.finish(result);
}

status_t EPMTaskTemplate::refresh(int lock, int /*mode*/) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::refresh");
    journal.in(tag());
    journal.in(lock);
    journal.call();
    const EPMFailureScope scope;
    EPMFailureCapture capture(kSourceUnit);
    const status_t result = capture.run([&] {
        if (lock != 0) {
            // Editing any template of a tree holds its root's lock first.
            if (!isLocked()) {
                tag_t rootTag = 0;
                if (!getRootTaskTemplate(rootTag).ok()) return status_t::NOT_OK;
                EPMTaskTemplate* root = nullptr;
                if (rootTag != tag()) {
                    if (!loadTaskTemplate(rootTag, root).ok()) return status_t::NOT_OK;
                    if (!root->isLocked() && !root->lock(0).ok()) return status_t::NOT_OK;
                }
            }
            return POMObject::refresh(lock, 0);
        }
        if (!isLoaded()) return POMObject::refresh(0, 0);
        tag_t rootTag = 0;
        if (!getRootTaskTemplate(rootTag).ok()) return status_t::NOT_OK;
        if (rootTag == tag()) {
            Collection descendants;
            if (!getDescendentTaskTemplates(&descendants).ok()) return status_t::NOT_OK;
            for (int i = 0; i < descendants.size(); ++i)
                if (!template_at(descendants, i)->refresh(0).ok()) return status_t::NOT_OK;
        }
        // Each template re-reads its own actions, so that a refreshed tree is refreshed
        // throughout and a refreshed sub-template leaves its root's actions alone.
        std::vector<EPMAction*> actions;
        if (!actions_of(*this, actions).ok()) return status_t::NOT_OK;
        for (EPMAction* action : actions)
            if (!action->refresh(0).ok()) return status_t::NOT_OK;
        return POMObject::refresh(0, 0);
    });
    journal.returnValue(scope.resultCode(result));
    return result;
}
