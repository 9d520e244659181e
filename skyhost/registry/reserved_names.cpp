/*
 * Keeps the list of names barred from sign-up and answers whether a name is on it. Init sets the
 * built-in names and the path, refresh fills the listed names from the file, and the lookup
 * searches both lists without touching the disk. Both sides of the comparison are lower case, so a
 * lookup sees file edits only after a refresh.
 */
#include "skyhost/registry/reserved_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "skyhost/core/common.h"

namespace skyhost {

std::string reserved_names_path_for(const std::string& tables_path) {
    return dir_of(tables_path) + "/skyhost.reserved";
}

void reserved_names_init(ReservedNames& r, const std::string& path, const std::string& new_user) {
    r = ReservedNames{};
    r.path = path;
    r.built_in = {kSysopName, "new"};
    if (!new_user.empty()) r.built_in.push_back(to_lower(new_user));
}

std::vector<std::string> reserved_names_parse(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& line : split_lines(text)) {
        // Trimmed before the '#' test, so an indented comment is skipped too: "  Admin " gives
        // "admin", "  # staff" gives nothing.
        std::string name = trim(line);
        if (!name.empty() && name[0] != '#') names.push_back(to_lower(name));
    }
    return names;
}

void reserved_names_refresh(ReservedNames& r) {
    struct stat st;
    if (stat(r.path.c_str(), &st) != 0) {
        r.listed.clear();
        // No file has size -1, so one that reappears is read even with its old time.
        r.size = -1;
        return;
    }
    if (st.st_mtim.tv_sec == r.mtime && st.st_mtim.tv_nsec == r.mtime_ns && st.st_size == r.size)
        return;
    std::string text(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxReservedFile), '\0');
    int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    // The old list and stamps stay, so the next call tries again.
    if (fd < 0) return;
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    r.listed = reserved_names_parse(text);
    r.mtime = st.st_mtim.tv_sec;
    r.mtime_ns = st.st_mtim.tv_nsec;
    r.size = st.st_size;
}

bool name_reserved(const ReservedNames& r, const std::string& name) {
    std::string n = to_lower(trim(name));
    return std::find(r.built_in.begin(), r.built_in.end(), n) != r.built_in.end() ||
           std::find(r.listed.begin(), r.listed.end(), n) != r.listed.end();
}

}  // namespace skyhost
