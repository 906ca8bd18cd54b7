// Default variant conditions that the set-default-variant command asks for: the
// executor's reading of a condition, and the clause that finds the qualified occurrences
// in the command's result file. The modes are the process's: these tests run in this
// order, in a process of their own, the variant check last.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_canned_handlers_site.h"
#include "epm/include/rlm.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/control/partlist.h"
#include "platform/control/preferences.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelk/preferences.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990662;
constexpr const char* kSetDefaultVariant = "-system=kmx_set_default_variant_condition_pl";
const std::string kEngine = "invoke-system-action(proc:work.Complete)(0)";

// The code and the strings of each deferred error, in order.
std::vector<std::string> deferred() {
    std::vector<std::string> out;
    for (int i = 0; deferred_errors != nullptr && i < deferred_errors->count; ++i) {
        const auto* record = static_cast<const EPM_deferred_error_s*>(deferred_errors->items[i]);
        std::string text = std::to_string(record->error_code);
        for (int s = 0; s < record->n_strings; ++s) text += std::string(" ") + record->strings[s];
        out.push_back(text);
    }
    return out;
}

class SiteCommandVariantClause : public SiteCommandTest {
protected:
    void SetUp() override {
        SiteCommandTest::SetUp();
        if (HasFatalFailure()) return;
        answerAsVariantCommand();
        if (HasFatalFailure()) return;
        // A process described with a revision rule keeps the mode.
        ASSERT_NE(control::define_revision_rule("Kept", "the latest working revision"), tag_t{0});
        (void)stored_item("I1", {"A"});
        const StoredItem top = stored_item("ASM", {"A"});
        bvr_ = stored_bom_view_revision(top.item, top.revisions[0], "view");
        occ_ = stored_instance("PSOccurrence", {{"parent_bvr", nullptr, bvr_}});
        control::reset_errors();
    }
    void TearDown() override {
        discard_deferred_error_list(&deferred_errors);
        SiteCommandTest::TearDown();
    }

    std::string variantData() const {
        int attr = 0;
        EXPECT_EQ(POM_attr_id_of_attr("variant_data", "PSOccurrence", &attr), 0);
        char* text = nullptr;
        EXPECT_EQ(POM_ask_attr_string(occ_, attr, &text), 0);
        std::string out = text != nullptr ? text : "";
        SM_free(text);
        return out;
    }
    void clearVariantData() {
        int attr = 0;
        ASSERT_EQ(POM_attr_id_of_attr("variant_data", "PSOccurrence", &attr), 0);
        ASSERT_EQ(AOM_lock(occ_), 0);
        ASSERT_EQ(POM_set_attr_string(1, &occ_, attr, ""), 0);
        ASSERT_EQ(AOM_save(occ_), 0);
        ASSERT_EQ(AOM_unlock(occ_), 0);
    }

    // A set-default-variant run whose command answers `results`.
    SiteRun setDefaultRun(const std::string& results) {
        control::reset_errors();
        answerWith(results);
        return runAction({"-debug", kSetDefaultVariant, "-revision_rule=Kept", "-variant_condition=I1:colour:red"});
    }

    // The pair of lines "parent_bvr=" and "occ=" for the structure.
    std::string pair() const { return "occ=" + tag_string(occ_) + "\nparent_bvr=" + tag_string(bvr_) + "\n"; }

    tag_t bvr_ = 0;
    tag_t occ_ = 0;
};

TEST_F(SiteCommandVariantClause, TheExecutorReadsTheConditionOrRefusesIt) {
    const std::string invalid = "22100 lbl Invalid variant condition specified";
    const std::string unspecified = "22100 lbl Variant condition not specified";
    control::define_preference(control::kSiteLayer, "KMX_default_variant_condition", {"I1:site:S"});
    const struct {
        const char* what;
        const char* condition;
        const char* delimiters;
        const char* userDefault;  // the preference at the user layer, or none
        int code;
        std::string data;
        std::vector<std::string> deferred;
    } cases[] = {
        {"three fields", "I1:colour:red", nullptr, nullptr, 0, "[I1]colour = red", {}},
        {"empty fields skipped, a fourth ignored", "::I1::size:L:extra", nullptr, nullptr, 0, "[I1]size = L", {}},
        {"either of two delimiters", "I1;colour:blue", ":;", nullptr, 0, "[I1]colour = blue", {}},
        {"the default, read at the user layer", nullptr, nullptr, "I1:colour:green", 0, "[I1]colour = green", {}},
        {"two fields", "I1:colour", nullptr, nullptr, kHandlerBadInput, "", {invalid, "33020"}},
        {"no such item", "NOPE:colour:red", nullptr, nullptr, kHandlerBadInput, "", {invalid, "33020"}},
        {"no condition and no default of the user's", nullptr, nullptr, nullptr, kHandlerBadInput, "",
         {unspecified, "33020"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearVariantData();
        if (c.userDefault != nullptr) {
            control::define_preference(control::kUserLayer, "KMX_default_variant_condition", {c.userDefault});
        } else {
            control::undefine_preference(control::kUserLayer, "KMX_default_variant_condition");
        }
        ASSERT_EQ(PREF_set_search_scope(3), 0);
        control::reset_errors();
        discard_deferred_error_list(&deferred_errors);
        const std::size_t updates = control::bom_variant_updates().size();
        EXPECT_EQ(set_default_variant_condition(0, "lbl", tag_string(bvr_).c_str(), tag_string(occ_).c_str(), c.condition,
                                                c.delimiters),
                  c.code);
        EXPECT_EQ(variantData(), c.data);
        EXPECT_EQ(deferred(), c.deferred);
        EXPECT_EQ(control::bom_variant_updates().size(), updates + (c.code == 0 ? 1 : 0));
        int scope = 0;
        EXPECT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 3) << "the caller's search scope is back";
        int locked = 1;
        EXPECT_EQ(POM_ask_instance_lock(occ_, &locked), 0);
        EXPECT_EQ(locked, 0);
    }

    // Objects that cannot be found are bad input, not a failure to report.
    discard_deferred_error_list(&deferred_errors);
    EXPECT_EQ(set_default_variant_condition(0, "lbl", "nonsense", tag_string(occ_).c_str(), "I1:a:b", nullptr),
              kHandlerBadInput);
    EXPECT_EQ(deferred(), std::vector<std::string>{});
    // A failing step: reported, nothing stored, no lock kept.
    control::fail_next_calls("PS_set_variant_data", 1, kInjected);
    EXPECT_EQ(set_default_variant_condition(0, "lbl", tag_string(bvr_).c_str(), tag_string(occ_).c_str(), "I1:a:b",
                                            nullptr),
              kInjected);
    control::clear_faults();
    EXPECT_EQ(variantData(), "");
    EXPECT_EQ(deferred().size(), 1u);
    for (const tag_t object : {occ_, bvr_}) {
        int locked = 1;
        EXPECT_EQ(POM_ask_instance_lock(object, &locked), 0);
        EXPECT_EQ(locked, 0);
    }

    // A refusal turns the set-default-variant mode off for the process's later runs.
    discard_deferred_error_list(&deferred_errors);
    (void)setDefaultRun(pair() + "occ=" + tag_string(occ_) + "\n");
    ASSERT_TRUE(site_command_set_default_variant_mode());
    EXPECT_EQ(set_default_variant_condition(0, "lbl", tag_string(bvr_).c_str(), tag_string(occ_).c_str(), "I1:colour",
                                            nullptr),
              kHandlerBadInput);
    EXPECT_FALSE(site_command_set_default_variant_mode());
}

// The later release works under the bypass privilege: taken only when the login does not
// hold it, given back on every way out, the release levels' access module identified as
// the application again before it goes. The earlier release asks for no privilege.
TEST_F(SiteCommandVariantClause, ThePrivilegeIsTakenWhenMissingAndAlwaysGivenBack) {
    ASSERT_EQ(RLM_init_module(), 0);
    const auto privileged = [] {
        bool on = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    };
    const auto identified = [] {
        bool on = false;
        EXPECT_EQ(RIL_applic_private_ok("RLM", &on), 0);
        return on;
    };
    const struct {
        const char* what;
        bool heldBefore;
        const char* fault;  // the call that fails, or none
        int code;           // in the later release
    } cases[] = {
        {"held before: neither taken nor given back", true, nullptr, 0},
        {"not held: taken and given back", false, nullptr, 0},
        {"a failing step: given back all the same", false, "PS_set_variant_data", kInjected},
        {"a refused grant ends the clause", false, "grant_bypass", kInjected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearVariantData();
        ASSERT_EQ(ITK_set_bypass(c.heldBefore ? 1 : 0), 0);
        ASSERT_EQ(POM_identify_application(RLM::applicationId, RLM::applicationCode, 0), 0);
        discard_deferred_error_list(&deferred_errors);
        control::reset_errors();
        const bool grantRefused = c.fault != nullptr && std::string(c.fault) == "grant_bypass";
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        const int code = kRelease9 && grantRefused ? 0 : c.code;
        EXPECT_EQ(set_default_variant_condition(0, "lbl", tag_string(bvr_).c_str(), tag_string(occ_).c_str(),
                                                "I1:colour:red", nullptr),
                  code);
        control::clear_faults();
        EXPECT_EQ(variantData(), code == 0 ? "[I1]colour = red" : "");
        EXPECT_EQ(deferred().size(), code == 0 ? 0u : 1u);
        EXPECT_EQ(privileged(), c.heldBefore);
        EXPECT_EQ(identified(), !kRelease9 && !c.heldBefore && !grantRefused);
        for (const tag_t object : {occ_, bvr_}) {
            int locked = 1;
            EXPECT_EQ(POM_ask_instance_lock(object, &locked), 0);
            EXPECT_EQ(locked, 0);
        }
    }
    EXPECT_EQ(ITK_set_bypass(0), 0);
    EXPECT_EQ(POM_identify_application(RLM::applicationId, RLM::applicationCode, 0), 0);
}

TEST_F(SiteCommandVariantClause, QualifiedOccurrencesGetTheConditionAndNoneEndsTheMode) {
    const auto noneFound = [&](const SiteRun& run) {
        EXPECT_NE(run.handler.log.find(kEngine + ": No Qualified Occurences found \n"), std::string::npos)
            << run.handler.log;
        EXPECT_NE(run.handler.err.find("\nNo Qualified Occurences found\n"), std::string::npos);
        bool stored = false;
        for (const control::StoredError& entry : control::error_stack())
            stored = stored || (entry.code == 22100 && entry.texts.size() == 2 &&
                                entry.texts[1] == "No Qualified Occurences found!");
        EXPECT_TRUE(stored);
        EXPECT_FALSE(site_command_set_default_variant_mode());
    };
    // No pair in the file: reported, and the mode is off for the following runs.
    const SiteRun empty = setDefaultRun("");
    noneFound(empty);
    // Pairs are read two lines at a time from the file's first line.
    const bool odd = std::count(empty.document.begin(), empty.document.end(), '\n') % 2 == 1;
    const std::string aligned = (odd ? "filler\n" : "") + pair();
    const std::string shifted = (odd ? "" : "filler\n") + pair();

    const std::size_t updates = control::bom_variant_updates().size();
    const SiteRun found = setDefaultRun(aligned);
    EXPECT_EQ(found.handler.result, 0) << found.handler.log;
    EXPECT_EQ(variantData(), "[I1]colour = red");
    ASSERT_EQ(control::bom_variant_updates().size(), updates + 1);
    EXPECT_EQ(control::bom_variant_updates().back(), std::make_pair(bvr_, occ_));
    EXPECT_TRUE(site_command_set_default_variant_mode());

    // The same pair split over two pairs of the reader is not found.
    clearVariantData();
    noneFound(setDefaultRun(shifted));
    EXPECT_EQ(variantData(), "");

    // After a variant check in the process, finding none is no failure (the later
    // release; the earlier one has no variant check).
    (void)runAction({"-system=kmx_variant_condition_check_pl"});
    const SiteRun afterCheck = setDefaultRun("");
    EXPECT_EQ(afterCheck.handler.log.find("No Qualified Occurences found") != std::string::npos, kRelease9)
        << afterCheck.handler.log;
    EXPECT_EQ(site_command_set_default_variant_mode(), !kRelease9);
}

}  // namespace
