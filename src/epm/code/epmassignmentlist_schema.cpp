// The stored classes of resource lists and assignment lists (the later release only). An
// assignment list refers to its resource lists by type, so resource lists come first.

#include "epm/include/epm_schema.h"

#include "epm/code/epm_schema_runner.hxx"

#if !WF_RELEASE9
namespace {

using namespace epm::schema;

// The default argument is evaluated where note is called, so each report carries the place of the
// declaration it belongs to rather than this line.
Report note(const char* text, std::source_location where = std::source_location::current()) {
    return {kNote, text, false, where};
}

const ClassDecl& resource_list() {
    // Built on the first call and kept, so the reference handed out stays valid. Designated
    // initialisers must stay in the order in which ClassDecl declares its members.
    static const ClassDecl decl{
        .name = "EPMResourceList",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {typedRefList("resources", "POM_system_class", 0x1000), integerList("actions", 64),
                       typedRefList("profiles", "EPMSignoffProfile", 0x1040), integer("ack_quorum", 64),
                       integer("rev_quorum", 64)},
        .indexes = {{"resources_index", {"resources"}, false,
                     note("ERROR: Failed to create resources_index for EPMResourceList.\n")}},
    };
    return decl;
}

const ClassDecl& assignment_list() {
    // The index on list_name is the unique one, and EPMAssignmentList::modifyInstance relies on it
    // to refuse a taken name on save. The index on task_templates is not unique, so the same
    // template can stand in several lists.
    static const ClassDecl decl{
        .name = "EPMAssignmentList",
        .parent = "POM_application_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {string("list_name", 32, 0), stringList("list_desc", 240, 64),
                       typedRefList("task_templates", "EPMTaskTemplate", 0x1000),
                       typedRefList("resources", "EPMResourceList", 0x1000), logical("shared", 64)},
        .indexes = {{"list_name_index", {"list_name"}, true,
                     note("ERROR: Failed to create name_index for EPMAssignmentList.\n")},
                    {"templates_index", {"task_templates"}, false,
                     note("ERROR: Failed to create templates_index for EPMAssignmentList.\n")}},
        .notCreated = note("ERROR: Failed to define the class EPMAssignmentList.\n"),
    };
    return decl;
}

}  // namespace

void defineEPMResourceList() { run(resource_list()); }
void defineEPMAssignmentList() { run(assignment_list()); }
#endif
