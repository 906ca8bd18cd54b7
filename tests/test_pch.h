// Precompiled once per release for every test executable: what nearly every test
// parses. Tests still include what they use; this only saves the parsing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmtasktemplate.h"
