// Template copy and versioning: the record copy, the deep copy of a template tree, the
// new version that modify makes of a process template, the carrying forward of its
// assignment lists, and the way back from a version to its source.
//
// Every multi-object change here runs inside a markpoint of its own, so a failure part
// way, or an exception of a lower layer, leaves nothing of it behind.

#include "epm/include/epmtasktemplate.h"

#include <cstdio>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmsignoffprofile.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"

namespace {


// Source template (primary) to the version modify made from it (secondary).
constexpr const char* kBasedOnRelation = "EPM_template_based_on";
#if !WF_RELEASE9
// Template (primary) to an assignment list (secondary).
constexpr const char* kAssignmentListRelation = "EPM_resource_attachments";
#endif

constexpr const char* kLockedByOtherWarning =
    "WARNING: EPMTaskTemplate %u [%s] is already locked by '%s@%s'\n          login date: %s\n";
constexpr const char* kNotRetiredWarning =
    "Failed to set stage of EPMTaskTemplate %u [%s] to OBSOLETE stage. You probably now have more than one "
    "UNDER_CONSTRUCTION copy of the same template!!\n";

status_t fail_with_internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// The markpoint of a status_t operation: place() gives NOT_OK with the layer's code
// stored again when none can be placed; close() keeps the work of a successful result,
// else undoes it, and gives the result of the whole.
class Markpoint {
public:
    [[nodiscard]] status_t place() {
        if (const int code = mark_.place(); code != 0) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            return status_t::NOT_OK;
        }
        return status_t::OK;
    }

    [[nodiscard]] status_t close(status_t result) {
        if (result.ok() && mark_.keep() == 0) return status_t::OK;
        mark_.rollBack();
        return status_t::NOT_OK;
    }

private:
    EPMMarkpoint mark_;
};

// The name of a template for a report; "" when it cannot be read.
String name_of(const EPMTaskTemplate& taskTemplate) {
    String name;
    if (!taskTemplate.getName(name).ok()) return String("");
    return name;
}

}  // namespace

// ---- the deep copy ----

// The source listing (the top template, then its descendants, each after its parent)
// and the copies, at the same positions.
class EPMTaskTemplate::DeepCopy {
public:
    explicit DeepCopy(EPMTaskTemplate& top) : top_(top) {}

    [[nodiscard]] status_t run(EPMTaskTemplate** out) {
        Collection listing;
        if (!top_.getMeAndDescendentTaskTemplates(&listing).ok()) return status_t::NOT_OK;
        for (int i = 0; i < listing.size(); ++i) sources_.push_back(static_cast<EPMTaskTemplate*>(listing.at(i)));
        if (sources_.empty()) return fail_with_internal_error();

        Markpoint mark;
        if (!mark.place().ok()) return status_t::NOT_OK;
        status_t result = status_t::OK;
        {
            // Clients hear of the whole tree once, when the copy is complete.
            const EPMClientUpdateGuard updates(kSourceUnit, __LINE__);
            for (std::size_t i = 0; result.ok() && i < sources_.size(); ++i) result = copyTemplate(i);
            for (std::size_t j = 0; result.ok() && j < copies_.size(); ++j) result = remakePredecessors(j);
            // Refreshing without a lock releases every copy; the caller gets the top copy
            // back locked, ready to be edited.
            if (result.ok()) result = copies_.front()->refresh(0);
            if (result.ok()) result = copies_.front()->lock(0);
        }
        result = mark.close(result);
        if (result.ok()) *out = copies_.front();
        return result;
    }

private:
    // The copy of the template whose tag is `source`, among the copies made so far; null
    // when it lies outside the listing or is not copied yet.
    [[nodiscard]] EPMTaskTemplate* copyOf(tag_t source) const {
        for (std::size_t i = 0; i < copies_.size(); ++i)
            if (sources_[i]->tag() == source) return copies_[i];
        return nullptr;
    }

    // The record copy of the source at `index`, with the source's actions and signoff
    // profiles copied anew and its parent re-made on the copies.
    [[nodiscard]] status_t copyTemplate(std::size_t index) {
        EPMTaskTemplate& source = *sources_[index];
        const tag_t copyTag = source.copy();
        if (copyTag == 0) return status_t::NOT_OK;
        EPMTaskTemplate* copy = nullptr;
        if (!loadTaskTemplate(copyTag, copy).ok()) return status_t::NOT_OK;
        // The record copy still names the source's parent, predecessors and actions: none
        // of them may be shared with the source.
        status_t result = copy->setParentTaskTemplate(0);
        if (result.ok()) result = copy->clearDependencies();
        if (result.ok()) result = copy->setActions(0, nullptr);
        if (result.ok()) result = copy->setStage(OBSOLETE);
        if (result.ok()) result = copyActions(source, *copy);
        if (result.ok()) result = index == 0 ? placeTop(*copy) : placeUnderParentCopy(source, *copy);
        if (result.ok()) result = copy->POMObject::save();
        if (result.ok()) result = copyProfiles(source, *copy);
        if (result.ok()) copies_.push_back(copy);
        return result;
    }

    [[nodiscard]] static status_t copyActions(const EPMTaskTemplate& source, EPMTaskTemplate& copy) {
        int count = 0;
        EPMAction** actions = nullptr;
        if (!source.getActions(&count, &actions).ok()) return status_t::NOT_OK;
        status_t result = status_t::OK;
        for (int i = 0; result.ok() && i < count; ++i) {
            if (actions[i] == nullptr) continue;
            EPMAction* actionCopy = nullptr;
            result = actions[i]->copyAction(&copy, &actionCopy);
            if (result.ok()) result = actionCopy->save();
            if (result.ok()) result = actionCopy->unlock();
            if (result.ok()) result = copy.appendActions(1, &actionCopy);
        }
        SM_free(actions);
        return result;
    }

    // The top copy is a root of its own: its diagram position starts at the origin.
    [[nodiscard]] status_t placeTop(EPMTaskTemplate& copy) const {
        int* location = nullptr;
        status_t result = top_.getLocation(&location);
        if (result.ok()) {
            location[0] = 0;
            location[1] = 0;
            result = copy.setLocation(location);
        }
        SM_free(location);
        return result;
    }

    [[nodiscard]] status_t placeUnderParentCopy(const EPMTaskTemplate& source, EPMTaskTemplate& copy) const {
        tag_t parentTag = 0;
        EPMTaskTemplate* parent = nullptr;
        if (!source.getParentTaskTemplate(parentTag).ok() || !loadTaskTemplate(parentTag, parent).ok())
            return status_t::NOT_OK;
        EPMTaskTemplate* parentCopy = copyOf(parent->tag());
        if (parentCopy == nullptr) return fail_with_internal_error();
        return copy.setParentTaskTemplate(parentCopy->tag());
    }

    // Each signoff profile of the source gets a stored copy of its own, attached to the
    // copy; objects of other classes under the relation are not profiles and stay behind.
    [[nodiscard]] static status_t copyProfiles(const EPMTaskTemplate& source, EPMTaskTemplate& copy) {
        int count = 0;
        tag_t* profiles = nullptr;
        if (!source.getAllSignoffProfiles(&count, &profiles).ok()) return status_t::NOT_OK;
        status_t result = status_t::OK;
        for (int i = 0; result.ok() && i < count; ++i) {
            POMObject* object = nullptr;
            // A profile that cannot be read would be missing from the copy without a word.
            if (!Tag(profiles[i]).object(&object).ok()) {
                result = status_t::NOT_OK;
                break;
            }
            auto* profile = dynamic_cast<EPMSignoffProfile*>(object);
            if (profile == nullptr) continue;
            const tag_t profileCopy = profile->copy();
            if (profileCopy == 0)
                result = fail_with_internal_error();
            else if (AOM_save(profileCopy) != 0 || AOM_refresh(profileCopy, 0) != 0)
                result = status_t::NOT_OK;
            else
                result = copy.addSignoffProfile(profileCopy);
        }
        SM_free(profiles);
        return result;
    }

    // The predecessors of the source at `position`, named again by their copies. The top
    // copy starts the new tree, so it carries no start predecessors; the dependency calls
    // are made also for none, which gives every copy its start action.
    [[nodiscard]] status_t remakePredecessors(std::size_t position) {
        const EPMTaskTemplate& source = *sources_[position];
        EPMTaskTemplate& copy = *copies_[position];
        status_t result = status_t::OK;
        if (position != 0) result = carryPredecessors(source, copy, EPM_start_action);
        if (result.ok()) result = carryPredecessors(source, copy, EPM_complete_action);
        if (result.ok()) result = copy.save();
        return result;
    }

    [[nodiscard]] status_t carryPredecessors(const EPMTaskTemplate& source, EPMTaskTemplate& copy, int kind) const {
        const bool start = kind == EPM_start_action;
        int count = 0;
        EPMTaskTemplate** predecessors = nullptr;
        status_t result = start ? source.getStartPredecessors(&count, &predecessors)
                                : source.getCompletePredecessors(&count, &predecessors);
        if (!result.ok()) return result;
        std::vector<const EPMTaskTemplate*> mapped;
        for (int i = 0; i < count; ++i) {
            const EPMTaskTemplate* predecessorCopy = copyOf(predecessors[i]->tag());
            // A dependency on a template outside the copied tree cannot be carried: the
            // copy would wait on a task of another process.
            if (predecessorCopy == nullptr) {
                result = fail_with_internal_error();
                break;
            }
            mapped.push_back(predecessorCopy);
        }
        SM_free(predecessors);
        if (!result.ok()) return result;
        const int n = static_cast<int>(mapped.size());
        return start ? copy.addStartPredecessors(n, mapped.data()) : copy.addCompletePredecessors(n, mapped.data());
    }

    EPMTaskTemplate& top_;
    std::vector<EPMTaskTemplate*> sources_;
    std::vector<EPMTaskTemplate*> copies_;
};

tag_t EPMTaskTemplate::copy() { return POMObject::copy(); }

status_t EPMTaskTemplate::copy(EPMTaskTemplate** copiedTaskTemplate) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::copy (EPMTaskTemplate** copiedTaskTemplate)");
    journal.in(tag());
    journal.call();
    const EPMFailureScope scope;
    *copiedTaskTemplate = nullptr;
    EPMFailureCapture capture(kSourceUnit);
    const status_t result = capture.run([&] { return DeepCopy(*this).run(copiedTaskTemplate); });
    // A rolled-back copy is no object to hand out.
    if (!result.ok()) *copiedTaskTemplate = nullptr;
    if (result.ok()) journal.out("copiedTaskTemplate", (*copiedTaskTemplate)->tag());
    journal.returnValue(scope.resultCode(result));
    return result;
}

// ---- versioning ----

status_t EPMTaskTemplate::modify(EPM_logical_t keep, EPMTaskTemplate** copiedTaskTemplate) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::modify ");
    journal.in(tag());
    journal.in(static_cast<bool>(keep));
    journal.call();
    const EPMFailureScope scope;
    *copiedTaskTemplate = nullptr;
    // One markpoint around everything: retiring the released template must not outlive a
    // copy that failed, or no usable version of the process would remain.
    Markpoint mark;
    status_t result = mark.place();
    if (result.ok()) {
        EPMFailureCapture capture(kSourceUnit);
        result = capture.run([&] { return makeVersion(keep, copiedTaskTemplate); });
        result = mark.close(result);
    }
    if (!result.ok()) *copiedTaskTemplate = nullptr;
    journal.out("copiedTaskTemplate", *copiedTaskTemplate != nullptr ? (*copiedTaskTemplate)->tag() : tag_t{0});
    journal.returnValue(scope.resultCode(result));
    return result;
}

status_t EPMTaskTemplate::makeVersion(EPM_logical_t keep, EPMTaskTemplate** copied) {
    EPM_template_stage_e stage = OBSOLETE;
    if (!getStage(&stage).ok()) return status_t::NOT_OK;
    // A released template that is already being edited: the new version continues from
    // the edited one, which is the one retired.
    EPMTaskTemplate* namesake = nullptr;
    if (stage == READY) {
        String name;
        EPM_template_classification_e classification = PROCESS_TEMPLATES;
        if (!getName(name).ok() || !getTemplateClassification(&classification).ok()) return status_t::NOT_OK;
        // A lookup that fails counts as none found.
        if (!findRootTemplateByName(name, UNDER_CONSTRUCTION, classification, namesake).ok()) namesake = nullptr;
    }
    if (namesake == nullptr) {
        status_t result = lockForModify(this);
        if (result.ok()) result = copyForModify(this, keep, stage, copied);
        return result;
    }
    status_t result = keep ? status_t::OK : setStage(OBSOLETE);
    if (result.ok()) result = lockForModify(namesake);
    if (result.ok()) result = copyForModify(namesake, false, READY, copied);
    return result;
}

status_t EPMTaskTemplate::lockForModify(EPMTaskTemplate* source) {
    if (source->isLocked()) return status_t::OK;
    const status_t locked = source->lock(0);
    if (locked.ok() || MACH__checking_level() < 1) return locked;
    // Who holds the lock is only reported: whatever the question stores goes again, and
    // the lock's own failure stays the last code.
    const EPMDroppedErrors question;
    char* user = nullptr;
    char* host = nullptr;
    date_s date{};
    if (POM_who_locked_instance(source->tag(), &user, &date, &host) == 0) {
        char* loginDate = nullptr;
        if (DATE_date_to_string(date, "%a %b %d %H:%M:%S %Y", &loginDate) != 0) loginDate = nullptr;
        ERROR_lprintf(kLockedByOtherWarning, source->tag(), name_of(*source).c_str(), user != nullptr ? user : "",
                      host != nullptr ? host : "", loginDate != nullptr ? loginDate : "");
        SM_free(loginDate);
    }
    SM_free(user);
    SM_free(host);
    return locked;
}

namespace {

// Retires the source of a new version; a source left in its stage is reported, since
// two versions under construction may then bear the same name.
status_t retire(EPMTaskTemplate& source) {
    status_t result = source.isLocked() ? status_t::OK : source.lock(0);
    if (result.ok()) result = source.setStage(OBSOLETE);
    if (!result.ok()) {
        if (MACH__checking_level() >= 1) {
            const String name = name_of(source);
            std::printf(kNotRetiredWarning, source.tag(), name.c_str());
            std::fflush(stdout);
            ERROR_lprintf(kNotRetiredWarning, source.tag(), name.c_str());
        }
        return result;
    }
    return source.save();
}

status_t relate(tag_t primary, tag_t secondary, tag_t type) {
    tag_t relation = 0;
    if (GRM_create_relation(primary, secondary, type, 0, &relation) != 0) return status_t::NOT_OK;
    if (GRM_save_relation(relation) != 0 || AOM_refresh(relation, 0) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace

status_t EPMTaskTemplate::copyForModify(EPMTaskTemplate* source, EPM_logical_t keep, int stage,
                                        EPMTaskTemplate** copied) {
    *copied = nullptr;
    tag_t basedOn = 0;
    if (!EPM__find_relation_type(kBasedOnRelation, &basedOn).ok()) return status_t::NOT_OK;
    Markpoint mark;
    if (!mark.place().ok()) return status_t::NOT_OK;
    EPMTaskTemplate* version = nullptr;
    status_t result = source->copy(&version);
    // Becoming UNDER_CONSTRUCTION retires the namesake under construction, which is the
    // source itself when it was being edited.
    if (result.ok()) result = version->setStage(UNDER_CONSTRUCTION);
    if (result.ok() && !(keep && stage == READY)) result = retire(*source);
    if (result.ok() && version->isNew()) result = version->save();
    if (result.ok()) result = relate(source->tag(), version->tag(), basedOn);
#if !WF_RELEASE9
    // The version is complete without its assignment lists; they can be attached again.
    if (result.ok() && !source->copyForwardAssnLists(version).ok())
        ERROR_note(__FILE__, __LINE__, "Failed to copy forward Assignment Lists");
#endif
    result = mark.close(result);
    if (result.ok()) *copied = version;
    return result;
}

#if !WF_RELEASE9
status_t EPMTaskTemplate::copyForwardAssnLists(EPMTaskTemplate* target) {
    if (target == nullptr) return fail_with_internal_error();
    tag_t type = 0;
    if (!EPM__find_relation_type(kAssignmentListRelation, &type).ok() || type == 0) {
        ERROR_note(__FILE__, __LINE__, "Error in ZelkRelation::findRelationType");
        return status_t::NOT_OK;
    }
    TagList relations;
    if (!ZelkRelation::listPrimaryRelations(tag(), type, relations).ok()) return status_t::NOT_OK;
    for (const tag_t relationTag : relations.tags()) {
        POMObject* object = nullptr;
        if (!Tag(relationTag).object(ZelkRelation::pomClassName(), &object).ok()) return status_t::NOT_OK;
        const auto* relation = dynamic_cast<ZelkRelation*>(object);
        if (relation == nullptr) return fail_with_internal_error();
        ZelkRelation* attachment = nullptr;
        if (!ZelkRelation::create(target->tag(), relation->secondary(), type, 0, &attachment).ok())
            return status_t::NOT_OK;
        status_t result = attachment->lock(0);
        if (result.ok()) result = attachment->save();
        if (result.ok()) result = attachment->unlock();
        if (!result.ok()) {
            // Never stored: it goes, rather than linger locked in memory.
            if (attachment->isNew()) (void)attachment->unload();
            return result;
        }
    }
    return status_t::OK;
}
#endif

status_t EPMTaskTemplate::getBasedOnTemplate(EPMTaskTemplate** basedOn) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getBasedOnTemplate");
    journal.in(tag());
    journal.call();
    const EPMFailureScope scope;
    *basedOn = nullptr;
    tag_t type = 0;
    int count = 0;
    GRM_relation_t* sources = nullptr;
    status_t result = EPM__find_relation_type(kBasedOnRelation, &type);
    if (result.ok() && GRM_list_primary_objects(tag(), type, &count, &sources) != 0) result = status_t::NOT_OK;
    if (result.ok() && count > 1) {
        ERROR_note(__FILE__, __LINE__, "ERROR: EPMTaskTemplate %u [%s] has %d BasedOnTemplates\n", tag(),
                   name_of(*this).c_str(), count);
        if (MACH__checking_level() >= 1) {
            for (int i = 0; i < count; ++i) {
                std::printf(" %u,", sources[i].primary);
                ERROR_lprintf(" %u,", sources[i].primary);
            }
            std::printf("\n");
            std::fflush(stdout);
            ERROR_lprintf("\n");
        }
    }
    if (result.ok() && count > 0 && sources[0].primary != 0) result = loadTaskTemplate(sources[0].primary, *basedOn);
    SM_free(sources);
    journal.out("BasedOnTemplate", *basedOn != nullptr ? (*basedOn)->tag() : tag_t{0});
    journal.returnValue(scope.resultCode(result));
    return result;
}
