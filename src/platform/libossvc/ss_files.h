#pragma once
// Local files: questions, removal, and opening a file of the working directory or a
// path. SS_access and SS_delete return 0 or a code they have stored.
//
// Fault switch (platform::control::fail_next_calls): "SS_fopen" makes SS_fopen open
// nothing.

#include <cstdio>
#include <string>

// 0 when the file may be used in every asked way (2 write, 4 read, combined by adding or
// or-ing, as the C library's access()); kFileIoFailed otherwise.
int SS_access(const char* path, int mode);
// Removes the file; the mode is reserved (2).
int SS_delete(const char* path, int mode);
// Opens a local file as std::fopen does ("w" writes it anew); null when it cannot be
// opened, with errno set and nothing stored: the caller decides what that means.
std::FILE* SS_fopen(const char* path, const char* mode);

// The path of `name` inside `dir`: "/" between them, never doubled; `name` alone for a
// null or empty dir.
std::string SS_merge_path(const char* dir, const char* name);
// The same into `path`, a buffer of `size` bytes: 0, or kBadArgument when an argument is
// null or the path does not fit. The code is not stored: the caller moves it to the
// error stack (EMH_move_to_error_stack) when it reports it.
int SS_merge_path(const char* dir, const char* name, char* path, int size);
