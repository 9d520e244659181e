// Small helpers shared by every part of skyhost: the monotonic clock, text
// and file helpers. (The link's format, its little-endian fields included,
// is the door's own definition: link/link_format.h.) Everything of skyhost lives in namespace
// skyhost, so that its names never meet the door's when tests link both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skyhost {

// Contracts, for every function below: any thread may call it; none keeps
// state; only read_file and find_nocase touch the file system (and may
// block on it, as any file read does).

// Milliseconds of the monotonic clock.
int64_t now_ms();

// ASCII letters lowered; every other byte as it is.
std::string to_lower(std::string s);
// The same bytes, ASCII letters compared without regard to case.
bool iequals(const std::string& a, const std::string& b);
// Without blanks, tabs, CRs and LFs at either end.
std::string trim(const std::string& s);
// Splits text into lines at LF, dropping a CR before it; a last line without
// LF counts too (an empty text has no lines).
std::vector<std::string> split_lines(const std::string& text);
// Strict decimal integer (optional sign, digits, nothing else, at most 18
// characters after trimming). 1 with `value` set when valid; 0 leaves it.
int parse_int(const std::string& text, long long& value);
// Reads a whole file into `out` (replaced), stopping past its first MiB: no
// file read this way is longer. 1 when it could be opened and read.
int read_file(const std::string& path, std::string& out);

// HOST:PORT split at its last colon, the brackets of an IPv6 address
// dropped ("[::1]:23" gives "::1" and "23"). 0 when there is no colon
// (host and port untouched).
int split_host_port(const std::string& spec, std::string& host, std::string& port);
// Directory part ("." without a slash, "/" for the root) and last component
// of a path.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);
// Finds `name` in directory `dir` without regard to case (the exact name
// wins over others); returns the full path of the entry found or "" when
// there is none or the directory cannot be read.
std::string find_nocase(const std::string& dir, const std::string& name);

}  // namespace skyhost
