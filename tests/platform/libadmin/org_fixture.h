#pragma once
// A small organisation shared by the people, login and access tests:
//
//   dba                 root  (DBA, default)
//   eng                 bob   (Manager, default, group administrator)
//   design.eng          alice (Designer, default), carol (Designer)
//   mfg
//   design.mfg          alice (Checker)
//
// "design" is the own name of two groups, so a plain lookup of it is ambiguous.

#include <gtest/gtest.h>

#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"

class OrgFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        dba = platform::control::create_group("dba");
        designEng = platform::control::create_group("design.eng");
        eng = platform::control::create_group("eng");
        designMfg = platform::control::create_group("design.mfg");
        mfg = platform::control::create_group("mfg");
        designer = platform::control::create_role("Designer");
        checker = platform::control::create_role("Checker");
        manager = platform::control::create_role("Manager");
        dbaRole = platform::control::create_role("DBA");
        alice = platform::control::create_user({"alice", "Alice Smith", "alice@example.org"});
        bob = platform::control::create_user({"bob", "Bob Jones", nullptr});
        carol = platform::control::create_user({"carol"});
        root = platform::control::create_user({"root", "Root Admin"});
        aliceDesign = platform::control::add_member("alice", "design.eng", "Designer", true);
        aliceCheck = platform::control::add_member("alice", "design.mfg", "Checker");
        bobEng = platform::control::add_member("bob", "eng", "Manager", true, true);
        carolDesign = platform::control::add_member("carol", "design.eng", "Designer");
        rootDba = platform::control::add_member("root", "dba", "DBA", true);
        for (tag_t t : {dba, designEng, eng, designMfg, mfg, designer, checker, manager, dbaRole, alice, bob, carol,
                        root, aliceDesign, aliceCheck, bobEng, carolDesign, rootDba})
            ASSERT_NE(t, 0u) << "top error " << ERROR_store_ask_last_ifail();
        ERROR_store_clear();
    }

public:  // tables of cases name the members
    tag_t dba = 0, designEng = 0, eng = 0, designMfg = 0, mfg = 0;
    tag_t designer = 0, checker = 0, manager = 0, dbaRole = 0;
    tag_t alice = 0, bob = 0, carol = 0, root = 0;
    tag_t aliceDesign = 0, aliceCheck = 0, bobEng = 0, carolDesign = 0, rootDba = 0;
};
