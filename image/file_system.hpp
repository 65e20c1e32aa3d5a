#pragma once

// The few file operations that the standard library lacks and that differ
// between POSIX systems and Windows. Names are paths, so that on Windows any
// name works, also outside the ANSI code page. Each returns 0 or the error
// number unless it says otherwise.

#include <cstdio>
#include <filesystem>

namespace objmeasure_detail {

// Opens the file `name` for reading in binary mode. Returns nullptr with
// errno set on failure.
std::FILE* openForReading(const std::filesystem::path& name);

// Creates the file `name` for writing in binary mode, failing with EEXIST
// when anything of that name exists already. Returns nullptr with errno set
// on failure.
std::FILE* createNewFile(const std::filesystem::path& name);

// Opens the existing device, FIFO or socket `name` for writing in binary
// mode, neither creating nor truncating it, and failing with ELOOP on a
// symbolic link. Returns nullptr with errno set on failure, and with errno 0
// where `name` is a regular file.
std::FILE* openSpecialFile(const std::filesystem::path& name);

// Removes the file `name`, if it can.
void removeFile(const std::filesystem::path& name);

// Flushes the data of an open file (already flushed from the stream) to the
// disk.
int syncToDisk(std::FILE* file);

// Puts the file `from` in the place of `to` in one step, replacing any file
// of that name.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the entries of the folder that holds `file` to the disk, so that a
// new name in it survives a power loss. Where the system does that by
// itself, or cannot do it, does nothing.
int syncFolderOf(const std::filesystem::path& file);

}  // namespace objmeasure_detail
