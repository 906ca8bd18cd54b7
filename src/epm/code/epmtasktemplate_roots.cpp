// Root templates: lookups by name, stage and classification, the roots of a stage, the
// under-construction roots a user may edit, and the released templates a group may use.
// A root is a template whose "parent_task_template" is null; its name is the name under
// which processes are started.

#include "epm/include/epmtasktemplate.h"
#include "epm/code/epm_method_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"

namespace {

constexpr std::size_t kNameWidth = 32;

// The class and the four attributes every root enquiry reads.
struct RootIdentities {
    int templateClass = 0;
    int stage = 0;
    int name = 0;
    int classification = 0;
    int parent = 0;
};

int look_up_identities(RootIdentities& ids) {
    const char* cls = EPMTaskTemplate::kClassName;
    int code = POM_class_id_of_class(cls, &ids.templateClass);
    if (code == 0) code = POM_attr_id_of_attr("stage", cls, &ids.stage);
    if (code == 0) code = POM_attr_id_of_attr("template_name", cls, &ids.name);
    if (code == 0) code = POM_attr_id_of_attr("template_classification", cls, &ids.classification);
    if (code == 0) code = POM_attr_id_of_attr("parent_task_template", cls, &ids.parent);
    return code;
}

// Looked up once per process for the lookup by name and the prepared enquiry; a failed
// look-up is tried again by the next call.
int cached_identities(const RootIdentities** ids) {
    static RootIdentities cached;
    static bool known = false;
    *ids = &cached;
    if (known) return 0;
    const int code = look_up_identities(cached);
    known = code == 0;
    return code;
}

// The values one lookup by name compares with; the store reads them at execution.
struct RootQuery {
    const char* name;
    int stage;
    int classification;
    tag_t noParent = 0;
};

// Tracks the first failing store call of a sequence of steps: each step runs only while
// none has failed.
class StoreSteps {
public:
    template <class Step>
    void run(Step&& step) {
        if (code_ == 0) code_ = step();
    }
    // Clean-up runs whatever failed before; its failure still counts when it is the first.
    template <class Step>
    void always(Step&& step) {
        const int code = step();
        if (code_ == 0) code_ = code;
    }
    int code() const { return code_; }

private:
    int code_ = 0;
};

// The roots matching `query`: name, stage, classification and null parent, joined with
// "both". `nameFirst` builds the name condition first (the silent lookup's order). The
// seven enquiries are deleted again; the result is the first failing store code.
int query_roots(const RootIdentities& ids, const RootQuery& query, bool nameFirst, int* count, tag_t** found) {
    *count = 0;
    *found = nullptr;
    StoreSteps steps;
    int byName = 0, byStage = 0, byClassification = 0, byParent = 0;
    const auto onName = [&] {
        return POM_create_enquiry_on_string(ids.templateClass, ids.name, POM_is_equal_to, 1, &query.name, &byName);
    };
    const auto onStage = [&] {
        return POM_create_enquiry_on_int(ids.templateClass, ids.stage, POM_is_equal_to, &query.stage, &byStage);
    };
    if (nameFirst) steps.run(onName);
    steps.run(onStage);
    if (!nameFirst) steps.run(onName);
    steps.run([&] {
        return POM_create_enquiry_on_int(ids.templateClass, ids.classification, POM_is_equal_to, &query.classification,
                                         &byClassification);
    });
    steps.run([&] {
        return POM_create_enquiry_on_tag(ids.templateClass, ids.parent, POM_is_equal_to, &query.noParent, &byParent);
    });
    int first = 0, second = 0, all = 0;
    steps.run([&] { return POM_combine_enquiries(byStage, POM_enquiry_both, byName, &first); });
    steps.run([&] { return POM_combine_enquiries(first, POM_enquiry_both, byClassification, &second); });
    steps.run([&] { return POM_combine_enquiries(second, POM_enquiry_both, byParent, &all); });
    steps.run([&] { return POM_execute_enquiry(all, count, found); });
    for (const int enquiry : {byName, byStage, byClassification, byParent, first, second, all}) {
        if (enquiry != 0) steps.always([&] { return POM_delete_enquiries(1, &enquiry); });
    }
    if (steps.code() != 0) {
        SM_free(*found);
        *count = 0;
        *found = nullptr;
    }
    return steps.code();
}

// Two roots of one name in stage 1 or 2 should not exist (setStage retires the
// namesake); the lookup goes on with the first, and says so where checking is asked for.
void report_namesakes(const char* name, int stage) {
    if (MACH__checking_level() <= 0) return;
    static constexpr const char* kFormat =
        "Found more than one entry for Task Template [%s] with stage[%d]! There should exist only ONE copy with "
        "stage [%d].\n";
    std::printf(kFormat, name, stage, stage);
    std::fflush(stdout);
    ERROR_lprintf(kFormat, name, stage, stage);
}

// The user id of whoever holds the lock of `root`: true and the id when somebody does.
// "Nobody" is an answer, not a failure, so its code does not stay on the error stack; a
// failing query answers nothing and drops the root.
bool lock_holder(tag_t root, bool* held, std::string* user) {
    char* holder = nullptr;
    char* host = nullptr;
    const int code = POM_who_locked_instance(root, &holder, nullptr, &host);
    SM_free(host);
    *held = code == 0;
    if (code == 0 && holder != nullptr) *user = holder;
    SM_free(holder);
    if (code == platform::codes::kNoLockHolder) {
        ERROR_store_forget_last_error(code);
        return true;
    }
    return code == 0;
}

// The under-construction roots of both classifications that the selection keeps, by the
// user id of their lock holder: classification 0 first.
enum class UCSelection { kModifiable, kLockedByMe };

status_t under_construction_roots(UCSelection selection, int* count, tag_t** templates) {
    *count = 0;
    *templates = nullptr;
    char* me = nullptr;
    if (POM_get_user_id(&me) != 0) return status_t::NOT_OK;
    const std::string myId = me != nullptr ? me : "";
    SM_free(me);

    std::vector<tag_t> kept;
    for (const int classification : {PROCESS_TEMPLATES, OTHER_TEMPLATES}) {
        int n = 0;
        tag_t* roots = nullptr;
        if (!EPMTaskTemplate::getAllRootTemplates(UNDER_CONSTRUCTION, classification, &n, &roots).ok())
            return status_t::NOT_OK;
        for (int i = 0; i < n; ++i) {
            bool held = false;
            std::string holder;
            if (!lock_holder(roots[i], &held, &holder)) continue;
            const bool mine = held && holder == myId;
            if (mine || (!held && selection == UCSelection::kModifiable)) kept.push_back(roots[i]);
        }
        SM_free(roots);
    }
    if (kept.empty()) return status_t::OK;
    auto* array = static_cast<tag_t*>(SM_alloc(kept.size() * sizeof(tag_t)));
    if (array == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
        return status_t::NOT_OK;
    }
    std::memcpy(array, kept.data(), kept.size() * sizeof(tag_t));
    *count = static_cast<int>(kept.size());
    *templates = array;
    return status_t::OK;
}

}  // namespace

int EPMTaskTemplate::all_roots_enquiry_ = 0;
int EPMTaskTemplate::all_roots_stage_ = 0;
int EPMTaskTemplate::all_roots_classification_ = 0;
tag_t EPMTaskTemplate::all_roots_no_parent_ = 0;

// ---- one root by name ----

status_t EPMTaskTemplate::findRootTemplateByName(const String& name, int stage, int classification,
                                                 EPMTaskTemplate*& out) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::findRootTemplateByName");
    journal.in(name.c_str());
    journal.in(stage);
    journal.in(classification);
    journal.call();
    out = nullptr;
    const RootIdentities* ids = nullptr;
    int code = cached_identities(&ids);
    int count = 0;
    tag_t* found = nullptr;
    if (code == 0) code = query_roots(*ids, {name.c_str(), stage, classification}, false, &count, &found);
    if (code == 0 && count > 1 && (stage == UNDER_CONSTRUCTION || stage == READY))
        report_namesakes(name.c_str(), stage);
    status_t result = code == 0 ? status_t::OK : status_t::NOT_OK;
    if (code == 0 && count > 0) result = loadTaskTemplate(found[0], out);
    SM_free(found);
    journal.out("findRootTemplateByName", out != nullptr ? out->tag() : tag_t{0});
    journal.returnValue(code);
    return result;
}

// A root's name must be free among the READY and UNDER_CONSTRUCTION roots of both
// classifications. The roots of that name are found through the name's index, so the
// check costs the same however many templates are stored.
status_t EPMTaskTemplate::checkRootNameFree(const String& name) const {
    struct RootSet {
        int stage;
        int classification;
    };
    constexpr RootSet kNamedRoots[] = {
        {READY, PROCESS_TEMPLATES},
        {UNDER_CONSTRUCTION, PROCESS_TEMPLATES},
        {READY, OTHER_TEMPLATES},
        {UNDER_CONSTRUCTION, OTHER_TEMPLATES},
    };
    const RootIdentities* ids = nullptr;
    if (cached_identities(&ids) != 0) return status_t::NOT_OK;
    for (const RootSet& set : kNamedRoots) {
        int count = 0;
        tag_t* roots = nullptr;
        if (query_roots(*ids, {name.c_str(), set.stage, set.classification}, false, &count, &roots) != 0)
            return status_t::NOT_OK;
        const bool taken = std::any_of(roots, roots + count, [&](tag_t root) { return root != tag(); });
        SM_free(roots);
        if (taken) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_duplicate_root_name, name.c_str());
            return status_t::NOT_OK;
        }
    }
    return status_t::OK;
}

status_t EPMTaskTemplate::getTaskTemplate(const String& name, int stage, int classification, EPMTaskTemplate*& out) {
    out = nullptr;
    RootIdentities ids;
    int code = look_up_identities(ids);
    int count = 0;
    tag_t* found = nullptr;
    if (code == 0) code = query_roots(ids, {name.c_str(), stage, classification}, true, &count, &found);
    status_t result = code == 0 ? status_t::OK : status_t::NOT_OK;
    if (code == 0 && count > 0) result = loadTaskTemplate(found[0], out);
    SM_free(found);
    return result;
}

// ---- every root of a stage ----

int EPMTaskTemplate::buildAllRootsEnquiry() {
    const RootIdentities* ids = nullptr;
    StoreSteps steps;
    steps.run([&] { return cached_identities(&ids); });
    int byStage = 0, byClassification = 0, byParent = 0, first = 0, all = 0;
    steps.run([&] {
        return POM_create_enquiry_on_int(ids->templateClass, ids->stage, POM_is_equal_to, &all_roots_stage_, &byStage);
    });
    steps.run([&] {
        return POM_create_enquiry_on_int(ids->templateClass, ids->classification, POM_is_equal_to,
                                         &all_roots_classification_, &byClassification);
    });
    steps.run([&] {
        return POM_create_enquiry_on_tag(ids->templateClass, ids->parent, POM_is_equal_to, &all_roots_no_parent_,
                                         &byParent);
    });
    steps.run([&] { return POM_combine_enquiries(byStage, POM_enquiry_both, byClassification, &first); });
    steps.run([&] { return POM_combine_enquiries(first, POM_enquiry_both, byParent, &all); });
    for (const int part : {byStage, byClassification, byParent, first}) {
        if (part != 0) steps.always([&] { return POM_delete_enquiries(1, &part); });
    }
    // Kept only whole: a half-built enquiry is dropped and the next call tries again.
    if (steps.code() != 0) {
        if (all != 0) (void)POM_delete_enquiries(1, &all);
        return steps.code();
    }
    UNDO_save_bytes(&all_roots_enquiry_, sizeof all_roots_enquiry_);
    all_roots_enquiry_ = all;
    return 0;
}

status_t EPMTaskTemplate::getAllRootTemplates(int stage, int classification, int* count, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getAllRootTemplates");
    journal.in(stage);
    journal.in(classification);
    journal.call();
    *count = 0;
    *templates = nullptr;
    all_roots_stage_ = stage;
    all_roots_classification_ = classification;
    all_roots_no_parent_ = 0;
    int code = all_roots_enquiry_ == 0 ? buildAllRootsEnquiry() : 0;
    if (code == 0) code = POM_execute_enquiry(all_roots_enquiry_, count, templates);
    if (code != 0) {
        // The store has usually said why already; the listing's callers rely on the code
        // being the last one either way.
        if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        SM_free(*templates);
        *count = 0;
        *templates = nullptr;
    }
    journal.out("AllRootTemplates", *count, *templates);
    journal.returnValue(code);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

// ---- under construction ----

status_t EPMTaskTemplate::askAllModifiableUCTemplates(int* count, tag_t** templates) {
    return under_construction_roots(UCSelection::kModifiable, count, templates);
}

status_t EPMTaskTemplate::askAllLockedUCTemplates(int* count, tag_t** templates) {
    return under_construction_roots(UCSelection::kLockedByMe, count, templates);
}

// ---- released templates of a group ----

status_t EPMTaskTemplate::getAssignedProcessTemplates(EPM_logical_t releasedOnly, int typeCount, char** typeNames,
                                                      const char* groupName, int* count, tag_t** templates) {
    Journal journal(kEPMJournalModule, "EPMTaskTemplate::getAssignedProcessTemplates");
    journal.in(typeCount, typeNames);
    journal.in(groupName);
    journal.call();
    *count = 0;
    *templates = nullptr;
    Collection found(32);
    Set* procedures = typeCount != 0 && typeNames != nullptr
                          ? GroupRelProcEditor::assignedProcs(const_cast<const char**>(typeNames), typeCount, groupName)
                          : GroupRelProcEditor::allReleaseProcs(groupName);
    const bool alsoUnderConstruction = !releasedOnly && loginUser::isMemberOfDBAGroup();
    status_t result = status_t::OK;
    // A lookup that failed ends the listing: a later one that works must not make the
    // templates it missed pass for all there are.
    for (int i = 0; result.ok() && procedures != nullptr && i < procedures->size(); ++i) {
        // Template names are 32 characters wide: a longer procedure name can only match
        // by its first 32.
        char name[kNameWidth + 1] = {};
        const char* procedure = procedures->at(i)->name();
        std::strncpy(name, procedure != nullptr ? procedure : "", kNameWidth);
        EPMTaskTemplate* released = nullptr;
        result = findRootTemplateByName(String(name), READY, PROCESS_TEMPLATES, released);
        if (result.ok() && released != nullptr) found.add(released);
        if (!result.ok() || !alsoUnderConstruction) continue;
        EPMTaskTemplate* draft = nullptr;
        result = findRootTemplateByName(String(name), UNDER_CONSTRUCTION, PROCESS_TEMPLATES, draft);
        if (result.ok() && draft != nullptr && !draft->isLocked()) found.add(draft);
    }
    delete procedures;
    if (result.ok() && found.size() > 0) {
        auto* array = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(found.size()) * sizeof(tag_t)));
        if (array == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
            journal.returnValue(0);
            return status_t::NOT_OK;
        }
        for (int i = 0; i < found.size(); ++i) array[i] = static_cast<EPMTaskTemplate*>(found.at(i))->tag();
        *count = found.size();
        *templates = array;
    }
    journal.returnValue(0);
    return result;
}

status_t EPMTaskTemplate::getFirstGenerationSubTasks(int* /*count*/, EPMTaskTemplate*** /*templates*/) {
    return status_t::OK;
}
