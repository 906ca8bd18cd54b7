// Registration of the task class in a fresh process where something else has already
// registered a property initialiser for its type.

#include <gtest/gtest.h>

#include "epm/include/epm_schema.h"
#include "epm/include/epmtask.h"
#include "registration_fixture.h"

namespace {

TEST(TaskRegistration, InitialiserRegisteredBefore) {
    epm_test::expect_registration_after_foreign_initialiser("EPMTask", &defineEPMTask, &EPMTask::initializeClass);
}

}  // namespace
