#pragma once
// The job description: the XML file that a site command reads, written before the command
// runs (see epm_canned_handlers_site.h). It is plain text written in one pass, flushed at
// every element so that the file holds each completed element even when the process
// stops half-way: no declaration, no attributes, no namespaces, values as stored except
// for the escaping of EPM_print_xml_tag_value (epm_handlers.h), which every value goes
// through. Element names are constants of the writers, never data. Internal to the
// engine.
//
// Two element forms, an element at level n indented by two blanks per level:
//
//     <zELK_Proc_XML_TaskGenealogy>           container: its children one level deeper
//       <zELK_Proc_XML_TaskName>work</zELK_Proc_XML_TaskName>      value: on one line
//     </zELK_Proc_XML_TaskGenealogy>
//
// The writers follow the unit's call checking (epm_canned_handlers.h): each keeps a
// status, makes its calls only while it is 0, and goes on writing the structure it has
// begun after a failure, so that the file stays complete in form; the code is returned.

#include <cstdio>
#include <source_location>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libsysbase/sm.h"

// Every date of the document is written in this form.
inline constexpr const char* kJobXmlDateFormat = "%Y/%m/%d %H:%M:%S";

// The element of one persistent object, written by write_wso_xml.
inline constexpr const char* kWsoObjectElement = "zELK_Proc_XML_Proc_WSO_Object";

// ---- the two element forms ----

// Flushes, then "<name>" on a line of its own at the level.
void write_xml_open(std::FILE* file, int level, const char* name);
// "</name>" on a line of its own at the level, then flushes.
void write_xml_close(std::FILE* file, int level, const char* name);
// "<name>value</name>" on one line at the level, the value escaped (a null value writes
// the element empty), flushed before and after.
void write_xml_value(std::FILE* file, int level, const char* name, const char* value);

// A container element: opened when made, closed when it goes, whatever failed between.
class EPMXmlContainer {
public:
    EPMXmlContainer(std::FILE* file, int level, const char* name) : file_(file), level_(level), name_(name) {
        write_xml_open(file_, level_, name_);
    }
    ~EPMXmlContainer() { write_xml_close(file_, level_, name_); }
    EPMXmlContainer(const EPMXmlContainer&) = delete;
    EPMXmlContainer& operator=(const EPMXmlContainer&) = delete;

private:
    std::FILE* file_;
    int level_;
    const char* name_;
};

// What a service handed out for the writers, freed with SM_free when it goes.
struct EPMSmTags {
    EPMSmTags() = default;
    ~EPMSmTags() { SM_free(tags); }
    EPMSmTags(const EPMSmTags&) = delete;
    EPMSmTags& operator=(const EPMSmTags&) = delete;
    int count = 0;
    tag_t* tags = nullptr;
};
struct EPMSmText {
    EPMSmText() = default;
    ~EPMSmText() { SM_free(text); }
    EPMSmText(const EPMSmText&) = delete;
    EPMSmText& operator=(const EPMSmText&) = delete;
    char* text = nullptr;
};

// A date as the document writes it: a new SM text (freed by the caller), or the failed
// conversion's code.
int format_job_xml_date(const date_s& date, char** text);

// ---- the process writers (epm_canned_handlers_proc_xml.cpp) ----
//
// The handler's task and its ancestors up to the root task, nested, the task's element
// at `level`. 0 or the first failure's code.
int write_task_genealogy_xml(int debug, const char* label, int level, tag_t rootTask, tag_t task, std::FILE* file);
// The task and all its sub-tasks below it, recursively, the task's element at `level`.
// 0 or the first failure's code.
int write_task_hierarchy_xml(int debug, const char* label, int level, tag_t task, std::FILE* file);
// The process-definition element of one process at `level`: its template, the process
// object, its statuses, targets, last signoff, the release level of the handler's task
// (the earlier release: the process's current release level, so no task is given), its
// references and its task hierarchy. The targets are written with the expand and
// where-used values (null: none); the revision rule (0: none) unless a rule among the
// process's references takes its place (that reference is then no element of the list;
// the earlier release falls back on the site's configured rule). 0 or the first
// failure's code; 1091 for a null stream, 33045 for a null process.
#if WF_RELEASE9
int write_job_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, tag_t job, std::FILE* file, tag_t revisionRule);
#else
int write_job_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, tag_t job, tag_t task, std::FILE* file, tag_t revisionRule);
#endif

// Whether the object is a revision rule (of the class or below it). A rule among the
// references of a process stands for the rule of its object elements: it is neither an
// object element of its own nor a member of other processes. The lookups are guarded
// calls of *status; false after a failure.
bool is_revision_rule(int* status, const char* label, int debug, tag_t object);

// ---- the object element ----

// The element of one object at `level` (see epm_canned_handlers_wso_xml.cpp): its
// identity, its release statuses and renderings, then the sections of its class, each
// nested object an element of its own. Answers 0 (also for an object passed over as
// unreadable under `skipUnreadable`), 22100 for the null tag, an object that is no
// workspace object and an object met again on its own path, else the pending failure's
// code. `expand` and `whereUsed`: null for none, empty for all, else a revision type.
int write_wso_xml(int debug, const char* label, int level, int skipUnreadable, const char* expand,
                  const char* whereUsed, std::FILE* file, tag_t object, tag_t revisionRule);

// The object elements open in the process: 1 while the outermost is written. Only the
// writer changes it, and it is balanced on every way out.
extern int wso_element_depth;

// The classes the object element tests, looked up once per process at the writer's first
// call: a lookup that failed is not made again.
enum class EPMWsoClass { workspaceObject, itemRevision, item, bomViewRevision, bomView, dataset };
// The class's id, 0 when its lookup failed or has not been made.
int wso_class_id(EPMWsoClass which);
// The rendering relation type ("ZELK_Rendering"), 0 when there is none.
tag_t wso_rendering_relation_type();

// The objects whose elements are open on the current path. An object met again on its
// own path is not described again: the structures an element follows (renderings, views,
// revisions, parents, children) may lead back to it.
bool wso_path_holds(tag_t object);
// Puts one more object on the path (the revision a view stands for, besides the view)
// for as long as it lives.
class EPMWsoPathEntry {
public:
    explicit EPMWsoPathEntry(tag_t object);
    ~EPMWsoPathEntry();
    EPMWsoPathEntry(const EPMWsoPathEntry&) = delete;
    EPMWsoPathEntry& operator=(const EPMWsoPathEntry&) = delete;
};

// One object element while its sections are written: the writer's parameters, the class
// of the object passed in, and the element's status, which the sections' calls share.
struct EPMWsoElement {
    int debug;
    const char* label;
    int level;
    int skipUnreadable;
    const char* expand;
    const char* whereUsed;
    std::FILE* file;
    tag_t object;  // as passed in (for a dataset, not its latest version)
    tag_t revisionRule;
    int classId;
    const char* className;
    int status = 0;
    // The element's tag and identifier texts, as its identity wrote them.
    const char* tagText = nullptr;
    const char* idText = nullptr;

    // A guarded call of the element.
    template <class Call>
    void call(Call&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status, label, debug, static_cast<Call&&>(call), where);
    }
};

// The sections of the object's class, after its renderings (see
// epm_canned_handlers_wso_sections.cpp): the item and revision lists under the expand and
// where-used values, the parents, and the structure of a view.
void write_wso_class_sections(EPMWsoElement& element);

// Whether a class is the class `which` or below it: a guarded question of the element;
// no when that class is not known in this store or a failure is pending.
bool wso_class_is_a(EPMWsoElement& element, int classId, EPMWsoClass which);
// Closes a BOM window the element made (0: none), also after a failure; a close that
// fails while nothing else did is the element's failure.
void close_wso_window(EPMWsoElement& element, tag_t window);
// An object met again on its own path: a line in the system log and 22100 deferred with
// the label and the object's tag text. Answers 22100.
int refuse_wso_cycle(const char* label, int debug, tag_t object);
// Re-reads an object from the store before it is described. An object this session holds
// locked is what the running action works on: its memory is current, and a refresh would
// let go of its lock and drop what the action changed and has not saved yet.
int refresh_unless_held(tag_t object);
