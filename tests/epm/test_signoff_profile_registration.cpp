// Registration of the signoff profile class in a fresh process where something else has
// already registered a property initialiser for its type.

#include <gtest/gtest.h>

#include "epm/include/epm_schema.h"
#include "epm/include/epmsignoffprofile.h"
#include "registration_fixture.h"

namespace {

TEST(SignoffProfileRegistration, InitialiserRegisteredBefore) {
    epm_test::expect_registration_after_foreign_initialiser("EPMSignoffProfile", &defineEPMSignoffProfile,
                                                            &EPMSignoffProfile::initializeClass);
}

}  // namespace
