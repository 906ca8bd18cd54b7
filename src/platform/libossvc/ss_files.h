#pragma once
// File questions and removal. Both return 0 or a code they have stored.

// 0 when the file may be used in every asked way (2 write, 4 read, combined by adding or
// or-ing, as the C library's access()); kFileIoFailed otherwise.
int SS_access(const char* path, int mode);
// Removes the file; the mode is reserved (2).
int SS_delete(const char* path, int mode);
