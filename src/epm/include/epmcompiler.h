#pragma once
// The compiler of the legacy process-definition text: the text of a file becomes an
// OLD_EPMFile of root process definitions, and the release levels it names take their
// numbers from one process-wide count.
//
// One compile runs at a time: the compiler keeps process-wide state and is not
// reentrant.

class OLD_EPMFile;

#ifdef __cplusplus
extern "C" {
#endif

// Compiles the definition text at `path` into a new file named after the path's last
// component (the part after the last "/" or "\"), put at the head of the process's
// compiled files. `listing`, when given, names a file that is created empty; the third
// argument is not used. Null when the text holds no complete root process. Refusals:
// 33002 (severity 3) for no path and for a text that cannot be opened (a path over 259
// bytes included); 33001 (severity 3, first of its chain) for a file part over 32 bytes.
// Syntax errors are reported to the system log and warnings on standard output; the
// roots in error are left out.
OLD_EPMFile* EPM_compile_file(const char* path, const char* listing, const char* unused);

// The next release-level number: one above every number compiled or handed out in this
// process. -1 with 33001 (severity 3) stored once the numbers are used up.
int EPM_next_release_level_id(void);

#ifdef __cplusplus
}
#endif
