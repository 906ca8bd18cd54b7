// Precompiled once for the platform library: the headers most of its units parse.
// Units still include what they use.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
