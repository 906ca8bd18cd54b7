// The exported schema declarations, seen from the store: what an installer run leaves
// in the schema, what it prints, and how the particular cases (a job before its task
// class, failed indexes, the bypass privilege around "Signoff") come out.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelk/login_user.h"

namespace {

using platform::store::AttrKind;

// ---- the expected schema, in the store's terms ----

struct Attr {
    const char* name;
    AttrKind kind;
    bool list;
    int maxLen;
    const char* ref;  // typed references: the referenced class
    int flags;
};
Attr S(const char* n, int len, int f) { return {n, AttrKind::kString, false, len, nullptr, f}; }
Attr SL(const char* n, int len, int f) { return {n, AttrKind::kString, true, len, nullptr, f}; }
Attr I(const char* n, int f) { return {n, AttrKind::kInteger, false, 0, nullptr, f}; }
Attr IL(const char* n, int f) { return {n, AttrKind::kInteger, true, 0, nullptr, f}; }
Attr L(const char* n, int f) { return {n, AttrKind::kLogical, false, 0, nullptr, f}; }
Attr D(const char* n, int f) { return {n, AttrKind::kDate, false, 0, nullptr, f}; }
[[maybe_unused]] Attr DL(const char* n, int f) { return {n, AttrKind::kDate, true, 0, nullptr, f}; }
Attr T(const char* n, const char* ref, int f) { return {n, AttrKind::kTypedTag, false, 0, ref, f}; }
Attr TL(const char* n, const char* ref, int f) { return {n, AttrKind::kTypedTag, true, 0, ref, f}; }
Attr U(const char* n, int f) { return {n, AttrKind::kUntypedTag, false, 0, nullptr, f}; }
Attr UL(const char* n, int f) { return {n, AttrKind::kUntypedTag, true, 0, nullptr, f}; }

struct Idx {
    std::string name;
    std::vector<std::string> attrs;
    bool unique;
    bool operator==(const Idx&) const = default;
};
void PrintTo(const Idx& index, std::ostream* os) {
    *os << index.name << (index.unique ? " unique" : "") << " (";
    for (size_t i = 0; i < index.attrs.size(); ++i) *os << (i ? ", " : "") << index.attrs[i];
    *os << ")";
}

struct Cls {
    const char* name;
    const char* parent;
    bool flagged;  // class flag 0x80000000
    const char* app;
    std::vector<Attr> attrs;
    std::vector<Idx> indexes;
};

constexpr const char* V = "VELORATEV200";
constexpr int kCm = 0x340;

const std::vector<Cls>& expected_schema() {
    static const std::vector<Cls> classes = {
        {"EPMJob", "WorkspaceObject", true, V,
         {U("current_acl", 0x40), S("definition_file", 32, 0), S("definition_name", 32, 0),
          T("root_task", "EPMTask", 0x1040), U("def_file_tag", 0x1040), U("audit_file_tag", 0x1040),
          U("process_template", 0x1040)},
         {{"process_template", {"process_template"}, false}}},
        {"EPMTask", "WorkspaceObject", true, V,
         {
             I("state_value", 0), I("priority", 0), I("sub_process_id", 0), U("task_template", 0x1040),
             U("parent_process", 0x1040), U("responsible_party", 0x40), S("task_name", 32, 0x40),
             T("parent_task", "EPMTask", 0x1040), IL("attachment_types", 0x80), UL("attachments", 0x1080),
             UL("viewed_by", 0x1040), L("done", 0x40), L("condition_met", 0x40), L("late_flag", 0x40),
#if !WF_RELEASE9
             U("named_acl", 0x1040),
#endif
             UL("recipients", 0x40), D("due_date", 0x40), I("task_duration", 0x40), I("signoff_quorum", 0x40),
             I("result", 0x40),
#if !WF_RELEASE9
             U("active_surrogate", 0x40),
#endif
         },
         {{"attachment_index", {"attachments"}, false},
          {"parent_process_index", {"parent_process"}, false},
          {"due_date_index", {"due_date"}, false},
          {"parent_task", {"parent_task"}, false},
          {"responsible_party_index", {"responsible_party"}, false},
          {"task_template", {"task_template"}, false}}},
        {"EPMTaskStatus", "POM_application_object", false, V, {I("status", 0), S("note", 64, 0x80)}, {}},
        {"CR_approver", "POM_object", false, V, {T("accessor", "POM_object", 0)}, {}},
        {"CR_approver_role", "CR_approver", false, V, {}, {}},
        {"CR_approver_group", "CR_approver", false, V, {}, {}},
        {"CR_approver_rig", "CR_approver", false, V, {}, {}},
        {"EPMInheritance", "POM_object", false, V, {T("ACL", "AM_ACL", 0), U("reference", 0)}, {}},
        {"ReleaseLevel", "POM_object", true, V,
         {U("target_object", 0xC0), U("task_tag", 0xC0), S("process_name", 32, 0), I("level_id", 0)},
         {{"target_object_index", {"target_object"}, true}}},
        {"ResourcePool", "POM_system_class", false, V,
         {T("group", "Group", 0x1140), L("allow_sub_groups", 0x100), T("role", "Role", 0x1140),
          S("resourcepool_name", 68, 0)},
         {}},
        {"User_Inbox", "Folder", false, V,
         {
             U("inbox_delegate", 0x1140), D("start_date", 0x40), D("end_date", 0x40), I("new_tasks", 0x40),
#if !WF_RELEASE9
             UL("surrogate_list", 0x1040), DL("surrogate_st_dates", 0x40), DL("surrogate_end_dates", 0x40),
#endif
         },
         {}},
        {"EPMTaskTemplate", "POM_application_object", true, V,
         {S("template_name", 32, 0x40), SL("description", 240, 0x40), TL("actions", "EPMAction", 0x1040),
          S("icon_key", 32, 0x40), T("parent_task_template", "EPMTaskTemplate", 0x1040),
          TL("dependency_task_templates", "EPMTaskTemplate", 0x1040), IL("dependency_task_actions", 0),
          I("signoff_quorum", 0x40), I("stage", 0x40), I("template_classification", 0x40), S("location", 32, 0x40),
          T("object_type", "ZelkType", 0x1040), L("show_in_process_stage", 0x40)},
         {{"process_template_index", {"template_classification", "template_name", "stage"}, false},
          {"parent_task_template_index", {"parent_task_template"}, false}}},
        {"EPMAction", "POM_object", true, V,
         {I("action_type", 0x40), TL("action_handlers", "EPMHandler", 0x1040), TL("rules", "EPMBusinessRule", 0x1040)},
         {}},
        {"EPMHandler", "POM_object", true, V,
         {S("handler_name", 64, 0x40), I("number_of_arguments", 0x40), SL("arguments", 240, 0x40)},
         {{"handler_index", {"handler_name", "number_of_arguments"}, false}}},
        {"EPMBRHandler", "EPMHandler", true, V, {L("override", 0), L("negated", 0)}, {}},
        {"EPMBusinessRule", "POM_object", true, V,
         {I("rule_quorum", 0x40), TL("rule_handlers", "EPMBRHandler", 0x1040)},
         {}},
        {"EPMSignoffProfile", "POM_object", true, V,
         {T("role", "Role", 0x1040), T("group", "Group", 0x1040), L("allow_subgroups", 0),
          I("number_of_signoffs", 0x40), I("signoff_quorum", 0x40)},
#if WF_RELEASE9
         {{"signoff_profile_index",
           {"role", "group", "allow_subgroups", "number_of_signoffs", "signoff_quorum"},
           false}}},
#else
         {}},
#endif
        {"TaskInbox", "Folder", true, V,
         {
             T("owner", "POM_system_class", 0x1040),
#if !WF_RELEASE9
             I("new_tasks_count", 0x40),
#endif
         },
         {}},
        {"Authorization", "Folder", false, V,
         {S("release_number", 32, 0x20), I("current_status", 0x80), I("previous_status", 0x80),
          D("date_of_current_status", 0x80), T("task_type", "TaskType", 0), T("task_form", "Form", 0),
          T("approval_list", "SignoffList", 0), T("authorization_list", "SignoffList", 0),
          T("notification_list", "DistributionList", 0x40), T("target_folder", "Folder", 0),
          T("reference_folder", "Folder", 0), T("release_status", "ReleaseStatus", 0), D("date_submitted", 0x40),
          T("submitted_by", "User", 0x40)},
         {}},
        {"Signoff", "POM_application_object", false, "RLM",
         {
             T("group_member", "GroupMember", 0x140), I("decision", 0x100), D("decision_date", 0x140),
             S("comments", 240, 0x140), I("index", 0x140), U("accessor", 0x140), U("resource_pool", 0x140),
             I("originated_from", 0x140), U("origin_profile", 0x140), SL("comments_overflow", 240, 0x40),
             U("origin", 0x1040),
#if !WF_RELEASE9
             T("active_surrogate", "GroupMember", 0x140),
#endif
         },
         {{"group_member_index", {"group_member"}, false},
          {"resourcepool_index", {"resource_pool"}, false},
          {"origin", {"origin"}, false}}},
        {"SignoffList", "WorkspaceObject", false, V, {I("purpose", 0), TL("signoff_entries", "Signoff", 0)}, {}},
        {"Form", "WorkspaceObject", true, V,
         {S("form_file", 32, 0), U("data_file", 0x1040), U("item_for_form", 0x400)},
         {{"data_file_index", {"data_file"}, false}}},
        {"ReleaseStatus", "POM_object", true, V,
         {S("name", 32, 0), D("start_date", 0x40), D("end_date", 0x40), I("start_serial_number", 0),
          I("end_serial_number", 0), U("authorization", 0x1000), D("date_released", 0x40),
          UL("effectivities", 0x1040), UL("effs_to_destroy", 0x400)},
         {{"eff_vla_index", {"effectivities"}, false}}},
        {"CMList", "POM_object", true, V,
         {S("list_name", 32, 0x320), SL("list_code", 32, kCm), SL("list_text", 32, kCm)},
         {}},
        {"CMState", "POM_object", true, V, {I("state_int", kCm), S("state_string", 32, kCm)}, {}},
        {"CMIDNum", "POM_object", true, V,
         {S("series_num", 32, kCm), S("series_desc", 240, kCm), I("series_seq", kCm)},
         {}},
        {"ChangeOrderData", "POM_object", true, V,
         {S("cm_reason", 32, kCm), S("cm_reason_desc", 32, kCm), S("cm_desc", 240, kCm), S("co_state", 32, kCm),
          S("cm_sub_by", 32, kCm), S("cm_sub_on", 64, kCm), S("rev_charge", 32, kCm)},
         {}},
        {"ChangeNotificationData", "POM_object", true, V,
         {S("cm_reason", 32, kCm), S("cm_reason_desc", 32, kCm), S("cm_desc", 240, kCm), S("cn_state", 32, kCm)},
         {}},
        {"ChangeReviewData", "POM_object", true, V,
         {S("cm_reason", 32, kCm), S("cm_reason_desc", 32, kCm), S("cm_desc", 240, kCm), S("rev_state", 32, kCm),
          S("cm_sub_by", 32, kCm), S("cm_sub_on", 64, kCm), S("rev_charge", 32, kCm)},
         {}},
        {"ChangeProposalData", "POM_object", true, V,
         {S("cm_reason", 32, kCm), S("cm_reason_desc", 32, kCm), S("cm_desc", 240, kCm), S("cp_name", 32, kCm),
          S("cp_state", 32, kCm), S("cm_sub_by", 32, kCm), S("cm_sub_on", 64, kCm)},
         {}},
    };
    return classes;
}

// The installer's order: every class after the classes it refers to by type.
struct Step {
    const char* label;
    void (*define)();
};
const std::vector<Step>& installer_order() {
    static const std::vector<Step> steps = {
        {"EPMTask", defineEPMTask},
        {"EPMJob", defineEPMJob},
        {"EPMTaskStatus", defineEPMTaskStatus},
        {"CR_approver", defineCR_approver},
        {"CR_approver_role", defineCR_approver_role},
        {"CR_approver_group", defineCR_approver_group},
        {"CR_approver_rig", defineCR_approver_rig},
        {"EPMInheritance", defineEPMInheritance},
        {"ReleaseLevel", defineReleaseLevel},
        {"ResourcePool", defineResourcePool},
        {"User_Inbox", defineUserInBox},
        {"EPMHandler", defineEPMHandler},
        {"EPMBRHandler", defineEPMBRHandler},
        {"EPMBusinessRule", defineEPMBusinessRule},
        {"EPMAction", defineEPMAction},
        {"EPMTaskTemplate", defineEPMTaskTemplate},
        {"EPMSignoffProfile", defineEPMSignoffProfile},
        {"TaskInbox", defineTaskInbox},
        {"Signoff", defineSignoff},
        {"SignoffList", defineSignoffList},
        {"Form", defineForm},
        {"ReleaseStatus", defineReleaseStatus},
        {"Authorization", defineAuthorization},
        {"CMList", defineCMList},
        {"CMState", defineCMState},
        {"CMIDNum", defineCMIDNum},
        {"ChangeOrderData", defineChangeOrderData},
        {"ChangeNotificationData", defineChangeNotificationData},
        {"ChangeReviewData", defineChangeReviewData},
        {"ChangeProposalData", defineChangeProposalData},
    };
    return steps;
}

void install_all() {
    for (const Step& step : installer_order()) step.define();
}

// ---- reading the stored schema back ----

std::vector<std::string> query_texts(const char* sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(platform::store::connection(), sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The indexes stored for a class, in the order they were defined.
std::vector<Idx> stored_indexes(int classId) {
    std::vector<Idx> out;
    const std::string sql =
        "SELECT name, attr_ids, is_unique FROM idx WHERE class_id=" + std::to_string(classId) + " ORDER BY rowid";
    for (const std::string& row : query_texts(sql.c_str())) {
        std::stringstream fields(row);
        std::string name, ids, unique;
        std::getline(fields, name, '|');
        std::getline(fields, ids, '|');
        std::getline(fields, unique, '|');
        Idx index{name, {}, unique == "1"};
        std::stringstream idList(ids);
        for (std::string id; std::getline(idList, id, ',');) {
            const POMAttributeDefinition* a = POM_find_attribute(std::stoi(id));
            index.attrs.push_back(a ? a->name() : "?" + id);
        }
        out.push_back(index);
    }
    return out;
}

std::string class_name(int classId) {
    const POMClass* c = POM_find_class(classId);
    return c ? c->name() : "";
}

void expect_class(const Cls& want) {
    SCOPED_TRACE(want.name);
    const POMClass* cls = POM_find_class(want.name);
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->parent() ? cls->parent()->name() : "", want.parent);
    EXPECT_EQ(cls->flags(), want.flagged ? static_cast<int>(0x80000000u) : 0);
    EXPECT_STREQ(cls->application(), want.app);

    std::vector<const POMAttributeDefinition*> own;
    for (const POMAttributeDefinition* a : cls->allAttributes())
        if (a->owner() == cls) own.push_back(a);
    ASSERT_EQ(own.size(), want.attrs.size());
    for (size_t i = 0; i < own.size(); ++i) {
        const Attr& w = want.attrs[i];
        const POMAttributeDefinition* a = own[i];
        SCOPED_TRACE(w.name);
        EXPECT_STREQ(a->name(), w.name);
        EXPECT_EQ(a->kind(), w.kind);
        EXPECT_EQ(a->isList(), w.list);
        EXPECT_EQ(a->maxLength(), w.maxLen);
        EXPECT_EQ(class_name(a->refClassId()), w.ref ? w.ref : "");
        EXPECT_EQ(a->flags(), w.flags);
    }
    EXPECT_EQ(stored_indexes(cls->pomId()), want.indexes);
}

// The engine's classes are the ones declared under its two applications.
std::vector<std::string> engine_classes() {
    return query_texts("SELECT name FROM class WHERE application IN ('VELORATEV200','RLM') ORDER BY name");
}
std::vector<std::string> expected_class_names() {
    std::vector<std::string> names;
    for (const Cls& c : expected_schema()) names.push_back(c.name);
    // The store orders class names without regard to case.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return sqlite3_stricmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

// Every row of the schema, to tell whether a run changed anything.
std::vector<std::string> schema_dump() {
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT * FROM class ORDER BY id", "SELECT * FROM attr ORDER BY id",
                            "SELECT * FROM idx ORDER BY rowid"})
        for (std::string& row : query_texts(sql)) rows.push_back(std::move(row));
    return rows;
}

// ---- what a run prints ----

struct Printed {
    std::string out, err, log;
};

template <class Body>
Printed printed_by(Body&& body) {
    platform::control::clear_system_log();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Printed p;
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    p.log = platform::control::system_log();
    return p;
}

// "INTERNAL ERROR <file>:<line>: <text>" and "NOTE ..." lines of the log, as
// "<kind> <file>: <text>" (the line numbers are the source's business).
std::vector<std::string> log_reports(const std::string& log) {
    static const std::regex line(R"(^(INTERNAL ERROR|NOTE) ([^:]+):[0-9]+: (.*)$)");
    std::vector<std::string> out;
    std::stringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str() + ": " + m[3].str());
    }
    return out;
}

// ---- the fixture ----

class Schema : public testing::Test {
protected:
    void SetUp() override { fresh_store(); }

    static void fresh_store() {
        platform::control::reset_world();
        // The stand-in's suite schema carries a "Form" of its own; the engine declares
        // that class, so the store starts without it here.
        ASSERT_TRUE(undefinePOMClass("Form").ok());
        // "DistributionList" belongs to another unit and "TaskType" to the suite's
        // schema; the release procedure only needs them to exist.
        ASSERT_NE(POM_find_class("TaskType"), nullptr);
        ASSERT_NE(definePOMClass("DistributionList", "POM_object", 0, "fixture"), nullptr);
    }

    // A class of no interest that holds indexes under the names the engine wants, so
    // that the store refuses the engine's (515081).
    static void take_index_names(const std::vector<std::string>& names) {
        if (names.empty()) return;
        POMClass* squatter = definePOMClass("IndexSquatter", "POM_object", 0, "fixture");
        ASSERT_NE(squatter, nullptr);
        const POMAttributeDefinition* a = definePOMInteger("value", squatter, 0);
        ASSERT_NE(a, nullptr);
        const int id = a->pomId();
        for (const std::string& name : names)
            ASSERT_EQ(POM_define_index(name.c_str(), squatter->pomId(), 1, &id, false), 0) << name;
        platform::control::reset_errors();
    }

    static bool bypass_held() {
        bool on = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    }
};

// ---- the tests ----

TEST_F(Schema, InstallerRunDeclaresTheWholeSchemaSilentlyAndASecondRunChangesNothing) {
    const Printed first = printed_by(install_all);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.log, "");
    EXPECT_TRUE(platform::control::error_codes().empty());
    EXPECT_FALSE(bypass_held());

    EXPECT_EQ(engine_classes(), expected_class_names());
    for (const Cls& c : expected_schema()) expect_class(c);

    const std::vector<std::string> before = schema_dump();
    const Printed second = printed_by(install_all);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.log, "");
    EXPECT_TRUE(platform::control::error_codes().empty());
    EXPECT_EQ(schema_dump(), before);
}

TEST_F(Schema, JobBeforeItsTaskClassWarnsOnBothChannelsAndDeclaresNothing) {
    const char* warning = "Warning: Unable to create EPMJob class EPMTask not yet defined.\n";
    const Printed early = printed_by(defineEPMJob);
    EXPECT_EQ(early.out, warning);
    EXPECT_EQ(early.log, warning);
    EXPECT_FALSE(classDefined("EPMJob"));

    const Printed later = printed_by([] {
        defineEPMTask();
        defineEPMJob();
    });
    EXPECT_EQ(later.out, "");
    EXPECT_EQ(later.log, "");
    EXPECT_TRUE(classDefined("EPMJob"));
    EXPECT_EQ(POM_find_class("EPMJob")->findAttribute("root_task")->refClassId(), POM_find_class("EPMTask")->pomId());
}

TEST_F(Schema, TaskClassRemovesTheClassesDeclaredOnTopOfIt) {
    defineReleaseLevel();
    ASSERT_TRUE(classDefined("ReleaseLevel"));

    defineEPMTask();
    EXPECT_TRUE(classDefined("EPMTask"));
    EXPECT_FALSE(classDefined("ReleaseLevel"));
    EXPECT_FALSE(classDefined("EPMJob"));
    EXPECT_TRUE(query_texts("SELECT name FROM idx WHERE name='target_object_index'").empty());
}

// A refused index is reported with its own text and the run goes on: the later indexes
// of the class are still defined, and so is the rest of the schema.
TEST_F(Schema, RefusedIndexesAreReportedAndTheOthersStillDefined) {
    struct Case {
        const char* label;
        std::vector<std::string> taken;
        std::string out, err;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"job", {"process_template"}, "", "",
         {"INTERNAL ERROR epm_schema.cpp: create process_template_index for EPMJob failed"}},
        {"task, first and two in the middle",
         {"attachment_index", "due_date_index", "parent_task"},
         "",
         "",
         {"INTERNAL ERROR epm_schema.cpp: create attachment_index for EPMTask failed",
          "INTERNAL ERROR epm_schema.cpp: create due_date_index for EPMTask failed",
          "INTERNAL ERROR epm_schema.cpp: create parent_task_index for EPMTask failed"}},
        {"task, the others",
         {"parent_process_index", "responsible_party_index", "task_template"},
         "",
         "",
         {"INTERNAL ERROR epm_schema.cpp: create parent_process_index for EPMTask failed",
          "INTERNAL ERROR epm_schema.cpp: create responsible_party_index for EPMTask failed",
          "INTERNAL ERROR epm_schema.cpp: create task_template_index for EPMTask failed"}},
        {"release level", {"target_object_index"},
         "WARNING: unable to create target_object_index. Index is used to allow fast lookup.\n", "", {}},
        {"template, both", {"process_template_index", "parent_task_template_index"}, "",
         "WARNING: unable to create process template indices\nWARNING: unable to create process template indices\n",
         {}},
        {"template, first only", {"process_template_index"}, "",
         "WARNING: unable to create process template indices\n", {}},
        {"handler", {"handler_index"}, "", "WARNING: unable to create handler index\n", {}},
#if WF_RELEASE9
        {"signoff profile", {"signoff_profile_index"}, "", "WARNING: unable to create signoff profile index\n", {}},
#endif
        {"signoff, first and last", {"group_member_index", "origin"}, "", "",
         {"INTERNAL ERROR rlm_schema.cpp: create group_member_index for Signoff failed",
          "INTERNAL ERROR rlm_schema.cpp: create origin_index for Signoff failed"}},
        {"signoff, middle", {"resourcepool_index"}, "", "",
         {"INTERNAL ERROR rlm_schema.cpp: create resourcepool_index for Signoff failed"}},
        {"form: an index of that name is as good as its own", {"data_file_index"}, "", "", {}},
        {"release status", {"eff_vla_index"},
         "ERROR: 515081 - Unable to define index on ReleaseStatus effectivities vla\n", "",
         {"NOTE rlm_schema.cpp: ERROR: 515081 - Unable to define index on ReleaseStatus effectivities vla"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_store();
        take_index_names(c.taken);

        const Printed p = printed_by(install_all);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(log_reports(p.log), c.reports);
        EXPECT_EQ(platform::control::internal_error_count(),
                  static_cast<int>(std::count_if(c.reports.begin(), c.reports.end(), [](const std::string& r) {
                      return r.rfind("INTERNAL ERROR", 0) == 0;
                  })));

        // Every class is complete; only the indexes whose names were taken are missing.
        for (Cls want : expected_schema()) {
            std::erase_if(want.indexes, [&](const Idx& index) {
                return std::find(c.taken.begin(), c.taken.end(), index.name) != c.taken.end();
            });
            expect_class(want);
        }
    }
}

// A class the store will not start: the release-procedure classes say so, the others
// stay silent; none declares anything further.
TEST_F(Schema, ClassTheStoreRefusesIsReportedOnlyByTheReleaseProcedureUnit) {
    struct Case {
        void (*define)();
        const char* name;
        const char* blocker;  // the same name in other letters, which the store refuses
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {defineAuthorization, "Authorization", "AUTHORIZATION",
         {"INTERNAL ERROR rlm_schema.cpp: Failed to create Authorization class"}},
        {defineSignoffList, "SignoffList", "signofflist",
         {"INTERNAL ERROR rlm_schema.cpp: Failed to create SignoffList class"}},
        {defineForm, "Form", "FORM", {"INTERNAL ERROR rlm_schema.cpp: Failed to create Form class"}},
        {defineReleaseStatus, "ReleaseStatus", "releasestatus",
         {"INTERNAL ERROR rlm_schema.cpp: Failed to create ReleaseStatus class"}},
        {defineSignoff, "Signoff", "SIGNOFF", {"INTERNAL ERROR rlm_schema.cpp: Failed to create Signoff class"}},
        {defineReleaseLevel, "ReleaseLevel", "releaselevel", {}},
        {defineEPMHandler, "EPMHandler", "epmhandler", {}},
        {defineCMList, "CMList", "cmlist", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store();
        ASSERT_NE(definePOMClass(c.blocker, "POM_object", 0, "fixture"), nullptr);
        const std::vector<std::string> before = schema_dump();

        const Printed p = printed_by(c.define);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(log_reports(p.log), c.reports);
        EXPECT_FALSE(classDefined(c.name));
        EXPECT_EQ(schema_dump(), before);
        EXPECT_FALSE(bypass_held());
    }
}

// "Signoff" is declared with the bypass privilege; the privilege a caller holds stays
// with the caller, one granted for the declaration is given back.
TEST_F(Schema, SignoffHoldsTheBypassPrivilegeOnlyForItsDeclaration) {
    const std::string refused = std::to_string(platform::codes::kBypassRefused);
    struct Case {
        const char* label;
        bool heldBefore;
        const char* failing;  // the privilege call that is made to fail, or null
        bool declared;
        std::string out;
        bool heldAfter;
    };
    const std::vector<Case> cases = {
        {"held before", true, nullptr, true, "", true},
        {"held before: nothing to grant or revoke", true, "grant_bypass", true, "", true},
        {"not held", false, nullptr, true, "", false},
        {"grant refused", false, "grant_bypass", false, "loginUser::grantByPassPrivilege = " + refused + "\n",
         false},
        // The privilege was granted for the declaration: revoking it is the only way it
        // can still be on afterwards.
        {"revoke refused", false, "revoke_bypass", true, "loginUser::revokeByPassPrivilege = " + refused + "\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_store();
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        if (c.failing) platform::control::fail_next_calls(c.failing, 1, platform::codes::kBypassRefused);

        const Printed p = printed_by(defineSignoff);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(log_reports(p.log), std::vector<std::string>{});
        EXPECT_EQ(classDefined("Signoff"), c.declared);
        EXPECT_EQ(bypass_held(), c.heldAfter);
        platform::control::clear_faults();
    }
}

TEST_F(Schema, SignoffAlreadyDeclaredLeavesThePrivilegeAlone) {
    defineSignoff();
    ASSERT_TRUE(classDefined("Signoff"));

    for (const bool heldBefore : {false, true}) {
        SCOPED_TRACE(heldBefore ? "held" : "not held");
        ASSERT_EQ(ITK_set_bypass(heldBefore ? 1 : 0), 0);
        // Armed but never taken: the function asks for no privilege change.
        platform::control::fail_next_calls(heldBefore ? "revoke_bypass" : "grant_bypass", 1,
                                           platform::codes::kBypassRefused);

        const Printed p = printed_by(defineSignoff);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.log, "");
        EXPECT_EQ(bypass_held(), heldBefore);
        EXPECT_EQ(ITK_set_bypass(heldBefore ? 0 : 1), platform::codes::kBypassRefused);
        platform::control::clear_faults();
    }
}

}  // namespace
