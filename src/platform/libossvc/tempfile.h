#pragma once
// Temporary files: the directory they go to and fresh names in it. Replaces the
// runtime's "C:\temp" defaults and _tempnam.

#include <string>

namespace platform::tempfile {

// $ZELK_TMP_DIR, else $TMPDIR, else "/tmp" (an empty value counts as unset).
std::string dir();

// _tempnam(dir, prefix): creates "<dir>/<prefix>XXXXXX" with mkstemp, closes it and
// gives its name, so no other caller can be handed the same name. A null or empty dir
// means dir(); a null prefix means none. The name comes from malloc and is freed with
// free(), as the runtime's was; null on failure, with errno set.
// Fault switch (platform::control::fail_next_calls): "tempfile.name" gives null with
// errno EIO and makes no file.
// A suffix ("<dir>/<prefix>XXXXXX<suffix>", mkstemps) makes the name end with it.
char* name(const char* dir, const char* prefix, const char* suffix = nullptr);

}  // namespace platform::tempfile
