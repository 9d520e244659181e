// The names that no caller may sign up with, without regard to case: the
// sysop's ("sysop"), the new-user names (the SSH front door's, "new"
// unless set otherwise), and every name the sysop lists in the file
// skyhost.reserved beside the registry: one a line, blanks around it
// dropped, lines that begin with '#' and empty ones skipped. The sysop's
// own `skyhost users add` is not held to them; a user who has such a name
// already logs in as ever.
//
// Contracts: one thread uses a ReservedNames (the server's loop);
// reserved_names_refresh reads the file when it changed (a stat each
// call), the rest is pure.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace skyhost {

constexpr const char* kSysopName = "sysop";
constexpr size_t kMaxReservedFile = 64 * 1024;  // more of the file is not read

struct ReservedNames {
    std::vector<std::string> built_in;  // lower case
    std::vector<std::string> listed;    // lower case, from the file
    std::string path;
    // The file as it was last read, so that it is read again only when it
    // changed.
    time_t mtime = 0;
    long mtime_ns = -1;
    off_t size = -1;
};

// The file's path for a tables file: skyhost.reserved in the same folder.
std::string reserved_names_path_for(const std::string& tables_path);
// The built-in names with `new_user` (the SSH new-user name) among them,
// and the file at `path`, not read yet.
void reserved_names_init(ReservedNames& r, const std::string& path, const std::string& new_user);
// Reads the file again when it changed since the last read (a missing file
// lists nothing).
void reserved_names_refresh(ReservedNames& r);
// The names of a file's text, lower case, in the file's order.
std::vector<std::string> reserved_names_parse(const std::string& text);
// True when `name` is one of the built-in or listed names (case ignored).
bool name_reserved(const ReservedNames& r, const std::string& name);

}  // namespace skyhost
