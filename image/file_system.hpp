#pragma once

// The few file operations that the standard library lacks and that differ
// between POSIX systems and Windows. Each returns 0 or the error number.

#include <cstdio>

namespace objmeasure_detail {

// Creates the file `name` for writing in binary mode, failing with EEXIST
// when anything of that name exists already. Returns nullptr with errno set
// on failure.
std::FILE* createNewFile(const char* name);

// Flushes the data of an open file (already flushed from the stream) to the
// disk.
int syncToDisk(std::FILE* file);

// Puts the file `from` in the place of `to` in one step, replacing any file
// of that name.
int replaceFile(const char* from, const char* to);

// Flushes the current folder's entries to the disk, so that a new name in it
// survives a power loss. Where the system does that by itself, does nothing.
int syncCurrentFolder();

}  // namespace objmeasure_detail
