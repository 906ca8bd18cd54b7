// Precompiled once per engine build: the standard and platform headers that most
// units of the engine parse. Units still include what they use.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmaction.h"
#include "epm/include/epmtasktemplate.h"
