#pragma once
// Shared by the process tests: a world with the template, task and process classes, and
// processes built the way stored data looks: templates written through the store, the
// process object stored, one task per template made by the task class (the root's first,
// then the template service's order), and the root task named on the process through the
// store. Every object is out of memory afterwards, so a test loads what it looks at.
//
// RunningProcessTest makes its processes through the engine's own creation instead, with
// a user logged in, the audit files in a directory of the test's own, and targets of the
// workspace classes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtask.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "stored_objects.h"
#include "template_fixture.h"

namespace epm_test {

// Task creation is the process's to call; tests reach it the same way.
struct TaskMaker : EPMTask {
    using EPMTask::createInstance;
};

inline int attr_of(const char* cls, const char* attr) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    return id;
}

// Locks a stored object, lets `change` alter it, saves and releases it.
template <class Change>
void change_stored(tag_t tag, Change&& change) {
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(tag).object(&object).ok()) << tag;
    ASSERT_TRUE(object->lock(0).ok());
    change(*object);
    ASSERT_TRUE(object->POMObject::save().ok());
    ASSERT_TRUE(object->unlock().ok());
}

// A user's inbox saying who takes the user's work (a user or a pool) and when (0: that
// side of the window is open). The user inbox class must be declared.
inline void set_out_of_office(tag_t user, tag_t delegate, std::time_t start, std::time_t end) {
    const tag_t inbox = stored_instance("User_Inbox", {{"inbox_delegate", nullptr, delegate}});
    change_stored(inbox, [&](POMObject& object) {
        const std::pair<const char*, std::time_t> dates[] = {{"start_date", start}, {"end_date", end}};
        for (const auto& [attr, when] : dates) {
            if (when == 0) continue;
            auto* holder = dynamic_cast<POMDate*>(object.holderFor(attr_of("User_Inbox", attr)));
            ASSERT_NE(holder, nullptr) << attr;
            ASSERT_TRUE(holder->assign(platform::dates::from_seconds(when)).ok());
        }
    });
    // The user object belongs to the administrator.
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    change_stored(user, [&](POMObject& object) {
        const tag_t stored = object.tag();
        ASSERT_EQ(POM_set_attr_tag(1, &stored, attr_of("User", "user_inbox"), inbox), 0);
    });
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
}

// Drops the objects from memory, as a new session would find them.
inline void drop_from_memory(std::initializer_list<tag_t> tags) {
    const std::vector<tag_t> list(tags);
    ASSERT_EQ(POM_unload_instances(static_cast<int>(list.size()), list.data()), 0);
}

// A runtime property row of a class, and whether the earlier release has it too.
struct BuildPropertyRow {
    const char* name;
    bool earlierRelease;
};

// Checks that the object has each row its build has: every row in the later release,
// only those marked in the earlier one. What a missing row stores is dropped.
inline void expect_rows_of_build(tag_t object, std::initializer_list<BuildPropertyRow> rows) {
    for (const BuildPropertyRow& row : rows) {
        tag_t property = 0;
        const int code = PROP_ask_property_by_name(object, row.name, &property);
#if WF_RELEASE9
        EXPECT_EQ(code == 0, row.earlierRelease) << row.name;
#else
        EXPECT_EQ(code, 0) << row.name;
#endif
        platform::control::reset_errors();
    }
}

class ProcessTest : public TemplateTest {
protected:
    void SetUp() override {
        TemplateTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMTask();
        defineEPMJob();
        // Running tasks take their places in the inboxes of their parties.
        defineTaskInbox();
        defineUserInBox();
        ASSERT_EQ(EPMTask::initializeClass(), 0);
        ASSERT_EQ(EPMJob::initializeClass(), 0);
        platform::control::reset_errors();
    }
    void TearDown() override { platform::control::clear_faults(); }

    // The attachments of one type a task holds, in their order.
    static std::vector<tag_t> attachmentsOf(tag_t task, int type) {
        int n = 0;
        tag_t* held = nullptr;
        EXPECT_EQ(EPM_ask_attachments(task, type, &n, &held), 0);
        std::vector<tag_t> out(held, held + n);
        SM_free(held);
        return out;
    }
    // The signoffs a task holds, in their order.
    static std::vector<tag_t> signoffsOf(tag_t task) { return attachmentsOf(task, EPM_signoff_attachment); }

    // A business type for templates that the world has none of ("EPMRouteTaskTemplate").
    static void addTemplateType(const char* name) {
        ASSERT_EQ(platform::control::create_type(name, EPMTaskTemplate::kClassName, nullptr), 0) << name;
    }

    // A stored process object made from `root`, not yet naming its root task.
    static tag_t storeProcess(EPMTaskTemplate* root, const char* name = "process") {
        return stored_instance(EPMJob::kClassName, {{"object_name", name}, {"process_template", nullptr, root->tag()}});
    }

    static EPMJob* loadJob(tag_t job) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(job).object(EPMJob::kClassName, &object).ok());
        return dynamic_cast<EPMJob*>(object);
    }

    static EPMTask* loadTask(tag_t task) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(task).object(EPMTask::kClassName, &object).ok()) << task;
        return dynamic_cast<EPMTask*>(object);
    }

    // One task of `job` made from `t`, saved and released. Each task is made with the
    // process freshly loaded, so that the process finds the tasks made before it.
    static tag_t makeTask(tag_t job, EPMTaskTemplate* t) {
        EPMTask* task = nullptr;
        EXPECT_TRUE(TaskMaker::createInstance(loadJob(job), t->tag(), &task).ok());
        if (task == nullptr) return 0;
        EXPECT_TRUE(task->save().ok());
        EXPECT_TRUE(task->unlock().ok());
        const tag_t made = task->tag();
        drop_from_memory({made, job});
        return made;
    }

    // Names the root task on the stored process.
    static void setRootTask(tag_t job, tag_t root) {
        EPMJob* loaded = loadJob(job);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_tag(1, &job, attr_of(EPMJob::kClassName, "root_task"), root), 0);
        ASSERT_EQ(POM_save_instances(1, &job, 0), 0);
        drop_from_memory({job});
    }

    // A process of the template tree under `root` with one task per template; the task
    // tags by template name, "process" for the process itself.
    std::map<std::string, tag_t> makeProcess(EPMTaskTemplate* root) {
        std::map<std::string, tag_t> tags;
        const tag_t job = storeProcess(root);
        tags["process"] = job;
        Collection below;
        EXPECT_TRUE(root->getDescendentTaskTemplates(&below).ok());
        std::vector<EPMTaskTemplate*> order{root};
        for (int i = 0; i < below.size(); ++i) order.push_back(static_cast<EPMTaskTemplate*>(below.at(i)));
        for (EPMTaskTemplate* t : order) {
            String name;
            EXPECT_TRUE(t->getName(name).ok());
            tags[name.c_str()] = makeTask(job, t);
        }
        setRootTask(job, tags[templateName(root)]);
        platform::control::reset_errors();
        return tags;
    }

    static std::string templateName(EPMTaskTemplate* t) {
        String name;
        EXPECT_TRUE(t->getName(name).ok());
        return name.c_str();
    }

    // Start predecessors written into the template's stored dependency lists.
    static void setStartPredecessors(EPMTaskTemplate* t, const std::vector<EPMTaskTemplate*>& predecessors) {
        ASSERT_TRUE(t->lock(0).ok());
        auto* templates =
            dynamic_cast<POMTagList*>(t->holderFor(template_attr("dependency_task_templates")));
        auto* actions = dynamic_cast<POMIntegerList*>(t->holderFor(template_attr("dependency_task_actions")));
        ASSERT_NE(templates, nullptr);
        ASSERT_NE(actions, nullptr);
        for (EPMTaskTemplate* p : predecessors) {
            ASSERT_TRUE(templates->append(p->tag()).ok());
            ASSERT_TRUE(actions->append(EPM_start_action).ok());
        }
        ASSERT_TRUE(t->POMObject::save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }

    // Writes the stored attachments of a task (objects with their types).
    static void setAttachments(tag_t task, const std::vector<std::pair<tag_t, int>>& attachments) {
        EPMTask* loaded = loadTask(task);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->lock(0).ok());
        auto* objects = dynamic_cast<POMTagList*>(loaded->holderFor(attr_of(EPMTask::kClassName, "attachments")));
        auto* types =
            dynamic_cast<POMIntegerList*>(loaded->holderFor(attr_of(EPMTask::kClassName, "attachment_types")));
        ASSERT_NE(objects, nullptr);
        ASSERT_NE(types, nullptr);
        for (const auto& [object, type] : attachments) {
            ASSERT_TRUE(objects->append(object).ok());
            ASSERT_TRUE(types->append(type).ok());
        }
        ASSERT_TRUE(loaded->POMObject::save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    // The named output (or, with a null name, the result) of the first record of
    // `routine`; "<none>" when there is none.
    static std::string journalled(const char* routine, const char* output = nullptr) {
        for (const auto& record : platform::control::journal_records()) {
            if (record.routine != routine) continue;
            for (const auto& item : record.items) {
                const bool wanted = output != nullptr
                                        ? item.event == platform::journal::Event::kOutput && item.name == output
                                        : item.event == platform::journal::Event::kReturnValue;
                if (wanted) return item.value;
            }
        }
        return "<none>";
    }
};

// Processes made by the engine: a logged-in user ("ann" of group "eng"), the file
// directory of the test's own, and the workspace classes' factories.
class RunningProcessTest : public ProcessTest {
protected:
    void SetUp() override {
        // A death-test child (a fresh process for one check) ends without tearing down:
        // it works in the folder of its parent, which removes it.
        if (GTEST_FLAG_GET(internal_run_death_test).empty() || std::getenv("ZELK_TMP_DIR") == nullptr) {
            char pattern[] = "/tmp/wfprocessXXXXXX";
            ASSERT_NE(::mkdtemp(pattern), nullptr);
            dir_ = pattern;
            ASSERT_EQ(::setenv("ZELK_TMP_DIR", dir_.c_str(), 1), 0);
        }
        ProcessTest::SetUp();
        if (HasFatalFailure()) return;
        // Running tasks tell their parties apart by class, pools among them.
        defineResourcePool();
        platform::workspace::initialize_classes();
        ASSERT_NE(platform::control::create_group("eng"), tag_t{0});
        ASSERT_NE(platform::control::create_role("designer"), tag_t{0});
        ann_ = platform::control::create_user({"ann", "Ann Example"});
        ASSERT_NE(ann_, tag_t{0});
        ASSERT_NE(platform::control::add_member("ann", "eng", "designer", true), tag_t{0});
        ASSERT_EQ(platform::control::log_in_as("ann"), 0);
        platform::control::reset_errors();
    }
    void TearDown() override {
        ProcessTest::TearDown();
        if (dir_.empty()) return;
        std::filesystem::remove_all(dir_);
        ::unsetenv("ZELK_TMP_DIR");
    }

    // A process of the tree under `root` made by the short form of creation, with the
    // objects attached as given; 0 when the creation failed.
    static tag_t createProcess(EPMTaskTemplate* root, const char* name = "process",
                               const std::vector<std::pair<tag_t, int>>& attachments = {}) {
        std::vector<tag_t> objects;
        std::vector<int> types;
        for (const auto& [object, type] : attachments) {
            objects.push_back(object);
            types.push_back(type);
        }
        tag_t process = 0;
        const status_t made = EPMJob::createProcess(name, "description", root != nullptr ? root->tag() : 0,
                                                    static_cast<int>(objects.size()), objects.data(), types.data(),
                                                    &process);
        EXPECT_EQ(made.ok(), process != 0);
        return process;
    }

    // A signoff profile on the select-signoff template that wants one reviewer of "eng"
    // as "designer": until somebody fills it, the review's team stays open and its
    // process keeps running.
    static void waitForAReviewer(EPMTaskTemplate* select) {
        defineEPMSignoffProfile();
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        tag_t group = 0;
        tag_t role = 0;
        ASSERT_EQ(SA_find_group("eng", &group), 0);
        ASSERT_EQ(SA_find_role("designer", &role), 0);
        const EPM_logical_t allow[] = {false};
        const int reviewers[] = {1};
        tag_t* profiles = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(select->tag(), 1, 1, &role, &group, allow, reviewers, &profiles), 0);
        SM_free(profiles);
    }

    // The tasks of a process by name, "process" for the process itself.
    static std::map<std::string, tag_t> tasksOf(tag_t process) {
        std::map<std::string, tag_t> tags{{"process", process}};
        EPMJob* job = loadJob(process);
        TagList all;
        if (job == nullptr || !job->allTasks(all).ok()) return tags;
        for (const tag_t task : all.tags()) tags[loadTask(task)->name()] = task;
        return tags;
    }

    // Saved workspace objects to attach: an item by its id, a dataset (a version of
    // `anchor` when given).
    static tag_t item(const char* id) {
        return stored_instance("Item", {{"object_name", id}, {"item_id", id}});
    }
    static tag_t dataset(const char* name, tag_t anchor = 0) {
        return stored_instance("Dataset", {{"object_name", name}, {"rev_chain_anchor", nullptr, anchor}});
    }

    // The names of the files in the file directory.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
        return names;
    }

    // The stored instances of a class.
    static int instancesOf(const char* cls) {
        TagList found;
        EXPECT_TRUE(POMObject::extent(cls, found).ok());
        return found.size();
    }

    std::string dir_;
    tag_t ann_ = 0;
};

}  // namespace epm_test
