#pragma once
// Shared by the tests of running reviews: the signoff, pool, user-inbox, profile and
// alias-list classes beside the state machine's; the reviewers bob, cat and dan (each a
// designer of "eng", like ann) and carl of "ops"; a review template (a review task with its
// "select-signoff-team" step and its "perform-signoffs" step, which starts once the team
// is chosen); and readers of the signoffs a task holds.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/aliaslist.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"
#include "state_machine_fixture.h"

namespace epm_test {

// "Request" forms, which keep "priority" on their stored instance.
inline void define_request_forms() {
    defineForm();
    tag_t type = 0;
    ASSERT_EQ(ZELKTYPE_create("Request", "Form", &type), 0);
    POMClass* storage = definePOMClass("RequestStorage", "POM_application_object", 0, "TEST");
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(definePOMString("priority", storage, 32, 0), nullptr);
    ASSERT_TRUE(savePOMClass(storage).ok());
}

// The templates of one review level.
struct ReviewTemplates {
    EPMTaskTemplate* review = nullptr;
    EPMTaskTemplate* select = nullptr;
    EPMTaskTemplate* perform = nullptr;
};

// Stands for the site's "CR-notify" handler: it does nothing and succeeds.
inline int site_notice(EPM_action_message_s) { return 0; }

class ReviewTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        defineSignoff();
        defineUserInBox();
        defineEPMSignoffProfile();
        declare_alias_list_class();
        ASSERT_EQ(Signoff::initializeClass(), 0);
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        ASSERT_EQ(UserInbox::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        ASSERT_EQ(AliasList::initializeClass(), 0);
        ASSERT_NE(platform::control::create_group("ops"), tag_t{0});
        ASSERT_NE(platform::control::create_role("clerk"), tag_t{0});
        for (const char* id : {"bob", "cat", "dan"}) {
            users[id] = platform::control::create_user({id, id});
            ASSERT_NE(users[id], tag_t{0}) << id;
            members[id] = platform::control::add_member(id, "eng", "designer", true);
        }
        users["ann"] = ann_;
        users["carl"] = platform::control::create_user({"carl", "carl"});
        members["carl"] = platform::control::add_member("carl", "ops", "clerk", true);
        ASSERT_EQ(SA_find_group("eng", &eng), 0);
        ASSERT_EQ(SA_find_role("designer", &designer), 0);
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(SA_find_groupmembers(ann_, eng, &n, &found), 0);
        ASSERT_EQ(n, 1);
        members["ann"] = found[0];
        SM_free(found);
        platform::control::reset_errors();
    }

    // A review level under `parent`; its perform step starts when the team is chosen, or
    // with it.
    static ReviewTemplates reviewLevel(EPMTaskTemplate* parent, const char* name = "review",
                                       const char* type = "EPMReviewTaskTemplate", bool performAfterTeam = true) {
        ReviewTemplates t;
        t.review = writeTemplate(name, parent->tag(), type);
        t.select = writeTemplate("select-signoff-team", t.review->tag(), "EPMSelectSignoffTaskTemplate");
        t.perform = writeTemplate("perform-signoffs", t.review->tag(), "EPMPerformSignoffTaskTemplate");
        if (performAfterTeam) precede(t.perform, {t.select});
        return t;
    }

    // Registers a stand-in for the site's "CR-notify" handler, for tasks that run it in an
    // action.
    static void registerSiteNotice() {
        const int registered =
            EPM_register_action_handler("CR-notify", "test", reinterpret_cast<const void*>(&site_notice));
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
    }

    static void setAdhocSignoffs(bool on) {
        platform::control::define_preference(platform::control::kSiteLayer, "EPM_adhoc_signoffs",
                                             {on ? "true" : "false"});
    }

    // A profile on the select-signoff template wanting `reviewers` designers of "eng".
    tag_t wantDesigners(EPMTaskTemplate* select, int reviewers) {
        const EPM_logical_t allow[] = {false};
        const int wanted[] = {reviewers};
        tag_t* profiles = nullptr;
        EXPECT_EQ(EPM_create_signoff_profiles(select->tag(), -1, 1, &designer, &eng, allow, wanted, &profiles), 0);
        const tag_t profile = profiles != nullptr ? profiles[0] : 0;
        SM_free(profiles);
        return profile;
    }

    // A new process of "proc" - "route", whose steps are a review wanting one designer and
    // "tell", a notify step whose completion waits ("test-wait"); ad hoc signoffs on.
    // Answers the process (0 when it could not be made) and the review's designer profile.
    tag_t createRouteWithNotify(tag_t* profile) {
        setAdhocSignoffs(true);
        addTemplateType("EPMRouteTaskTemplate");
        addTemplateType("EPMNotifyTaskTemplate");
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* route = writeTemplate("route", proc->tag(), "EPMRouteTaskTemplate");
        const ReviewTemplates level = reviewLevel(route);
        *profile = wantDesigners(level.select, 1);
        EPMTaskTemplate* tell = writeTemplate("tell", route->tag(), "EPMNotifyTaskTemplate");
        addRule(tell, EPM_complete_action, "test-wait");
        return createProcess(proc);
    }

    static Signoff* signoff(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(Signoff::kClassName, &object).ok()) << tag;
        return dynamic_cast<Signoff*>(object);
    }

    // The members (group members or pools) of the signoffs a task holds, in their order.
    static std::vector<tag_t> reviewersOf(tag_t task) {
        std::vector<tag_t> out;
        for (const tag_t held : signoffsOf(task)) out.push_back(signoff(held)->signoffMemberTag());
        return out;
    }

    // The origin types of the signoffs a task holds, in their order.
    static std::vector<int> originsOf(tag_t task) {
        std::vector<int> out;
        for (const tag_t held : signoffsOf(task)) {
            int type = -1;
            EXPECT_TRUE(signoff(held)->getOriginType(&type).ok());
            out.push_back(type);
        }
        return out;
    }

    // The pool of a group and a role, found or made.
    static tag_t pool(tag_t group, tag_t role) {
        ResourcePool* found = nullptr;
        EXPECT_TRUE(ResourcePool::get(group, role, false, found).ok());
        return found != nullptr ? found->tag() : 0;
    }

    // An alias list of the member texts.
    static tag_t aliasList(const char* name, const std::vector<std::string>& texts) {
        const tag_t list = stored_alias_list(name);
        change_stored(list, [&](POMObject& object) {
            auto* holder = dynamic_cast<POMStringList*>(object.holderFor(attr_of("ZelkAliasList", "listOfMembers")));
            ASSERT_NE(holder, nullptr);
            for (const std::string& text : texts) ASSERT_TRUE(holder->append(text.c_str()).ok());
        });
        return list;
    }

    // A decision as a reviewer gives it: recorded on the signoff, then the approve or
    // reject action on the running step, which completes it on its quorum.
    static status_t decide(tag_t task, tag_t held, int decision) {
        Signoff* s = signoff(held);
        if (s == nullptr || !s->decision(decision).ok()) return status_t::NOT_OK;
        const int action = decision == SIGNOFF_approved ? EPM_approve_action : EPM_reject_action;
#if WF_RELEASE9
        return loadTask(task)->performAction(action, 0, "", true);
#else
        return loadTask(task)->performAction(action, 0, "", true, false);
#endif
    }

    std::map<std::string, tag_t> users;
    std::map<std::string, tag_t> members;
    tag_t eng = 0;
    tag_t designer = 0;
};

}  // namespace epm_test
