// Small helpers shared by every part of skyhost: little-endian fields, the
// monotonic clock, text helpers. Everything of skyhost lives in namespace
// skyhost, so that its names never meet the door's when tests link both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skyhost {

// Channels this host gives the door in the session start. The door sends on
// kHostChannel and receives on kDoorChannel (and on channel 1 before the
// session start); channel 0 is the caller's serial line.
constexpr int16_t kDoorChannel = 10;
constexpr int16_t kHostChannel = 11;
constexpr int16_t kStartChannel = 1;
constexpr int16_t kSerialChannel = 0;

// Message types of the link.
constexpr int16_t kMsgText = 1;
constexpr int16_t kMsgReturn = 4;
constexpr int16_t kMsgLogoff = 5;
constexpr int16_t kMsgStart = 7;  // host: session start; door: serial line given back
constexpr int16_t kMsgEnd = 8;    // host: end order; door: serial line taken

constexpr size_t kMaxLine = 1019;  // longest line the door takes

void put16(unsigned char* p, uint16_t v);
void put32(unsigned char* p, uint32_t v);
uint16_t get16(const unsigned char* p);
uint32_t get32(const unsigned char* p);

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
// Directory part and last component of a path.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);
// Finds `name` in directory `dir` without regard to case; returns the full
// path of the entry found or "" when there is none.
std::string find_nocase(const std::string& dir, const std::string& name);

}  // namespace skyhost
