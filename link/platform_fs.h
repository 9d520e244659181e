// File services of the platform. Names the game creates are exactly the
// names it asks for; opening an existing file or directory, and the
// directory search, match names without regard to case, so that a game
// directory copied from a system with case-blind names finds its files.
// Nothing here follows a symbolic link in the last component.
//
// Operations return 1 on success and 0 on failure (errno says why);
// fs_open and fs_fopen return the descriptor or the stream, -1 or nullptr
// on failure, as open(2) and fopen(3) do.
// None of them takes an exclusive section or prints; the caller takes the
// section its file needs. The durable writes wait for the disk's flush.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Resolves `path` component by component: a component that exists as
// given is kept, otherwise the first directory entry equal to it without
// regard to case is taken, otherwise it is kept as given (a file to create).
std::string fs_resolve(const char* path);

// open(2) / fopen(3) with case-blind resolution when the exact name is
// missing. fs_fopen modes: "rb", "wb", "ab", "r+b". Only regular files are
// opened: a FIFO, socket, device or directory of that name fails at once
// (errno EINVAL) without blocking, so that every caller treats it as a file
// that cannot be opened.
int fs_open(const char* path, int flags, int mode = 0644);
FILE* fs_fopen(const char* path, const char* mode);
int fs_unlink(const char* path);

// 1 when `path` exists with exactly its last component's name; the
// directories leading to it are resolved without regard to case. For files
// the game always creates under its own names (busy locks): the test never
// has to read a whole directory.
int fs_exists_exact(const char* path);

// Regular files (no directories, no links) of the directory part of
// `pattern` whose names match its last component, a pattern with '*' and
// '?' compared without regard to case; in the order the directory returns
// them. Returns 0 when the directory cannot be read.
int fs_find_files(const char* pattern, std::vector<std::string>& names);

// Reads at most `size` bytes of the file at `path` (opened with fs_open,
// so only a regular file): the number of bytes read, -1 when it cannot be
// opened or a read fails.
long fs_read_file(const char* path, void* buf, size_t size);

// 1 when fs_find_files would find at least one file; the directory is read
// only up to the first.
int fs_any_file(const char* pattern);

// fs_find_files for a scan that then reads the files it found: the
// directory is resolved once, and returned open (a descriptor for
// fs_read_at, which the caller closes), or -1 when it cannot be read.
int fs_open_search(const char* pattern, std::vector<std::string>& names);

// Reads at most `size` bytes of the file `name` of the open directory
// `dir_fd` (a name fs_open_search returned: exact, so no case-blind
// search): openat, read until `size` or the end, close. Returns the number
// of bytes read, or -1 when the file cannot be opened or read or is not a
// regular file (errno EINVAL). The directory search passes over what is
// not a regular file; a name that became a FIFO, socket or device since is
// opened without blocking (O_NONBLOCK, O_NOFOLLOW), and a read short of
// `size` has fstat refuse it. A read of `size` bytes needs no fstat (a FIFO
// whose writer gives that much at once reads as a file: whoever can put
// one there can put a file there as well).
long fs_read_at(int dir_fd, const char* name, void* buf, size_t size);

// Writes of stored state are durable: the data is flushed to the disk
// before the rename or close that makes it visible, and the directory after
// a rename or a new name, so that a power loss or a kernel crash leaves the
// old state or the new one.

// Writes `size` bytes to a temporary file beside `path`, flushes it and
// renames it over `path`. 1 when every byte was written and flushed and the
// rename worked; on failure the old file is untouched and the temporary
// file removed.
int fs_replace_file(const char* path, const void* data, size_t size);
// fs_replace_file's first step: the bytes in a new temporary file beside
// `real` (a resolved path), written and flushed, its name in `temp`. 1 on
// success; on failure no temporary file is left. Files replaced together
// are each written so before the first rename.
int fs_write_temp(const std::string& real, const void* data, size_t size, std::string& temp);

// Appends `size` bytes to `path` (created when missing) and flushes them.
// 1 when every byte was written and flushed.
int fs_append_file(const char* path, const void* data, size_t size);

// Flushes a file's data to the disk (fdatasync); 1 on success.
int fs_flush(int fd);
// Flushes the directory that holds `path`, so that a rename or a new name
// in it is on the disk.
void fs_flush_directory_of(const std::string& path);
