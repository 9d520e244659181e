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

// Milliseconds of the monotonic clock.
int64_t now_ms();

std::string to_lower(std::string s);
bool iequals(const std::string& a, const std::string& b);
std::string trim(const std::string& s);
// Splits text into lines at LF, dropping a CR before it; a last line without
// LF counts too.
std::vector<std::string> split_lines(const std::string& text);
// Strict decimal integer (optional sign, digits, nothing else). 1 when valid.
int parse_int(const std::string& text, long long& value);
// Reads a whole file; 1 when it could be read.
int read_file(const std::string& path, std::string& out);

// HOST:PORT split at its last colon, the brackets of an IPv6 address
// dropped ("[::1]:23" gives "::1" and "23"). 0 when there is no colon.
int split_host_port(const std::string& spec, std::string& host, std::string& port);
// Directory part and last component of a path.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);
// Finds `name` in directory `dir` without regard to case; returns the full
// path of the entry found or "" when there is none.
std::string find_nocase(const std::string& dir, const std::string& name);

}  // namespace skyhost
