/*
 * Builds the class declarations for change management and hands them to the schema runner. Each
 * public function at the end fetches one declaration from its accessor and passes it to `run`. An
 * accessor builds its declaration on the first call and keeps it in a function-local static, so
 * later calls get the same object. The declarations do not refer to one another; the parent class
 * is given by name only.
 */
#include "epm/include/epm_schema.h"

#include <utility>
#include <vector>

#include "epm/code/epm_schema_runner.hxx"

// The stored attributes of change management: code lists, states, number series and
// the data kept with change orders, notifications, reviews and proposals. All are
// small value records: strings, string lists and integers, no references.

namespace {

using namespace epm::schema;

// Shares the bits 0x300 with the exception's 0x320; the two words differ only in 0x40 against
// 0x20.
constexpr int kCm = 0x340;  // the flag word of every change attribute but one

// Takes the list by value so that it can be moved into the declaration instead of copied again.
ClassDecl change_class(const char* name, std::vector<Attribute> attributes) {
    // Designated initialisers must stay in the order in which ClassDecl declares its members, or
    // this does not compile.
    return {.name = name,
            .parent = "POM_object",
            .flags = kClassFlag,
            .application = kApplication,
            .attributes = std::move(attributes)};
}

const ClassDecl& cm_list() {
    // The list's name carries 0x320, unlike its codes and texts.
    static const ClassDecl decl = change_class(
        "CMList", {string("list_name", 32, 0x320), stringList("list_code", 32, kCm), stringList("list_text", 32, kCm)});
    return decl;
}

const ClassDecl& cm_state() {
    static const ClassDecl decl = change_class("CMState", {integer("state_int", kCm), string("state_string", 32, kCm)});
    return decl;
}

const ClassDecl& cm_id_num() {
    static const ClassDecl decl = change_class(
        "CMIDNum", {string("series_num", 32, kCm), string("series_desc", 240, kCm), integer("series_seq", kCm)});
    return decl;
}

// The attributes cm_reason, cm_reason_desc and cm_desc are written out again in the three
// declarations below, so a change to one must be repeated by hand in the others.
const ClassDecl& change_order_data() {
    static const ClassDecl decl = change_class(
        "ChangeOrderData",
        {string("cm_reason", 32, kCm), string("cm_reason_desc", 32, kCm), string("cm_desc", 240, kCm),
         string("co_state", 32, kCm), string("cm_sub_by", 32, kCm), string("cm_sub_on", 64, kCm),
         string("rev_charge", 32, kCm)});
    return decl;
}

const ClassDecl& change_notification_data() {
    static const ClassDecl decl = change_class(
        "ChangeNotificationData", {string("cm_reason", 32, kCm), string("cm_reason_desc", 32, kCm),
                                   string("cm_desc", 240, kCm), string("cn_state", 32, kCm)});
    return decl;
}

// Matches the change order's list except that rev_state stands in place of co_state.
const ClassDecl& change_review_data() {
    static const ClassDecl decl = change_class(
        "ChangeReviewData",
        {string("cm_reason", 32, kCm), string("cm_reason_desc", 32, kCm), string("cm_desc", 240, kCm),
         string("rev_state", 32, kCm), string("cm_sub_by", 32, kCm), string("cm_sub_on", 64, kCm),
         string("rev_charge", 32, kCm)});
    return decl;
}

// Unlike orders and reviews, this has cp_name and no rev_charge.
const ClassDecl& change_proposal_data() {
    static const ClassDecl decl = change_class(
        "ChangeProposalData",
        {string("cm_reason", 32, kCm), string("cm_reason_desc", 32, kCm), string("cm_desc", 240, kCm),
         string("cp_name", 32, kCm), string("cp_state", 32, kCm), string("cm_sub_by", 32, kCm),
         string("cm_sub_on", 64, kCm)});
    return decl;
}

}  // namespace

void defineCMList() { run(cm_list()); }
void defineCMState() { run(cm_state()); }
void defineCMIDNum() { run(cm_id_num()); }
void defineChangeOrderData() { run(change_order_data()); }
void defineChangeNotificationData() { run(change_notification_data()); }
void defineChangeReviewData() { run(change_review_data()); }
void defineChangeProposalData() { run(change_proposal_data()); }
