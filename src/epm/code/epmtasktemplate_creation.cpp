// Creating templates and the stage of a template tree. A new template is named under the
// duplicate-name rules (one root per name among the released and under-construction
// roots, one child per name under a parent); the stage lives on the root, and putting a
// root in a stage first retires the namesake that holds it.

#include "epm/include/epmtasktemplate.h"

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kDefaultIconKey = "task";
constexpr int kNoLayout[6] = {0, 0, 0, 0, 0, 0};

// The roots a name must not be shared with, in the order they are searched.
}  // namespace

// ---- creation ----

status_t EPMTaskTemplate::createInstance(const String& name, const String& description, tag_t parent,
                                         EPM_template_classification_e classification, tag_t type,
                                         EPMTaskTemplate** out) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::createInstance");
    journal.in(name.c_str());
    journal.in(description.c_str());
    journal.in(parent);
    journal.in(static_cast<int>(classification));
    journal.in(type);
    journal.call();
    const status_t result = createWith(out, [&](EPMTaskTemplate& made) {
        return made.initialize(name, description, parent, classification, type, true);
    });
    journal.out("newTaskTemplate", *out != nullptr ? (*out)->tag() : tag_t{0});
    journal.returnValue(result.ok() ? 0 : ERROR_store_ask_last_ifail());
    return result;
}

status_t EPMTaskTemplate::createInstanceUpgradeOnly(const String& name, const String& description, tag_t parent,
                                                    EPM_template_classification_e classification, tag_t type,
                                                    EPMTaskTemplate*& out) {
    EPMTaskTemplate* made = nullptr;
    const status_t result = createWith(&made, [&](EPMTaskTemplate& fresh) {
        return fresh.initialize(name, description, parent, classification, type, false);
    });
    out = made;
    return result;
}

status_t EPMTaskTemplate::initialize(const String& name, const String& description, tag_t parent,
                                     EPM_template_classification_e classification, tag_t type, bool checkName) {
    status_t result = setParentTaskTemplate(parent);
    if (result.ok()) result = checkName ? setName(name) : template_name_.assign(name.c_str());
    if (result.ok()) result = setDescription(description);
    if (result.ok()) result = template_classification_.assign(classification);
    if (result.ok()) result = setType(type);
    if (result.ok()) result = stage_.assign(READY);
    if (result.ok()) result = icon_key_.assign(kDefaultIconKey);
    if (result.ok()) result = setLocation(kNoLayout);
    if (result.ok()) result = show_in_process_stage_.assign(false);
    if (result.ok()) result = actions_.clear();
    if (result.ok()) result = dependency_task_templates_.clear();
    if (result.ok()) result = dependency_task_actions_.clear();
    if (result.ok()) result = signoff_quorum_.assign(0);
    if (result.ok() || parent == 0) return result;
    // The parent's cached child list took this template in at the first step; a template
    // that does not come to exist must not stay listed there, or the parent's next
    // listing would try to load a tag that is gone.
    EPMTaskTemplate* parentTemplate = nullptr;
    if (loadTaskTemplate(parent, parentTemplate).ok()) parentTemplate->children_.remove(tag());
    return result;
}

// ---- names ----

// ---- stage ----

status_t EPMTaskTemplate::setStage(EPM_template_stage_e stage) {
    // A new template counts as a root, whatever its parent: it is still being assembled.
    tag_t root = tag();
    if (!isNew() && !getRootTaskTemplate(root).ok()) return status_t::NOT_OK;
    if (root != 0 && root != tag()) {
        // Sub-templates never hold a stage of their own: the tree's stage is the root's.
        EPMTaskTemplate* rootTemplate = nullptr;
        if (!loadTaskTemplate(root, rootTemplate).ok() || !rootTemplate->setStage(stage).ok()) return status_t::NOT_OK;
        EPM__notice_changed(tag());
        return status_t::OK;
    }
    if (stage == UNDER_CONSTRUCTION || stage == READY) {
        String name;
        EPM_template_classification_e classification = PROCESS_TEMPLATES;
        EPMTaskTemplate* namesake = nullptr;
        // A failed lookup counts as no namesake: the stage change itself is what was asked.
        if (getName(name).ok() && getTemplateClassification(&classification).ok() &&
            !findRootTemplateByName(name, stage, classification, namesake).ok())
            namesake = nullptr;
        // The namesake may be this template itself: it passes through OBSOLETE and ends in
        // the stage asked for.
        if (namesake != nullptr && !namesake->setStage(OBSOLETE).ok()) return status_t::NOT_OK;
    }
    return setTemplateAttribute([&] { return stage_.assign(stage); });
}

status_t EPMTaskTemplate::getStage(EPM_template_stage_e* stage) const {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getStage");
    journal.in(tag());
    journal.call();
    tag_t parentTag = 0;
    status_t result = isNew() ? status_t::OK : getParentTaskTemplate(parentTag);
    if (result.ok() && parentTag == 0) {
        int value = 0;
        result = stage_.getValue(&value);
        if (result.ok()) *stage = static_cast<EPM_template_stage_e>(value);
    } else if (result.ok()) {
        tag_t root = 0;
        EPMTaskTemplate* rootTemplate = nullptr;
        result = getRootTaskTemplate(root);
        if (result.ok()) result = loadTaskTemplate(root, rootTemplate);
        if (result.ok()) result = rootTemplate->getStage(stage);
    }
    if (result.ok()) journal.out("stage", static_cast<int>(*stage));
    journal.returnValue(result.ok() ? 0 : ERROR_store_ask_last_ifail());
    return result;
}
