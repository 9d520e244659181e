/*
 * Gives the host program its small shared helpers for time, text, files and addresses. The
 * functions keep no state between calls and work on what they are passed, the clock or the file
 * system. Failure shows in the return value, as 0 or an empty string, and nothing is logged or
 * thrown here on purpose. Of the helpers, only parse_int builds on another, using trim to drop
 * surrounding blanks.
 */
#include "skyhost/core/common.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace skyhost {

// The monotonic clock does not jump when the system time is set; its values serve for measuring
// intervals, not as dates.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string to_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        e--;
    return s.substr(b, e - b);
}

// "a\r\n\r\nb\n" gives "a", "" and "b": blank lines are kept, but a final line feed adds no empty
// line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') stop--;
        lines.push_back(text.substr(start, stop - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

int parse_int(const std::string& text, long long& value) {
    std::string t = trim(text);
    // At most 18 characters, sign included, always fit a long long, so strtoll cannot overflow.
    // `value` is untouched on failure.
    if (t.empty() || t.size() > 18) return 0;
    size_t i = 0;
    if (t[0] == '-' || t[0] == '+') i = 1;
    if (i >= t.size()) return 0;
    for (size_t k = i; k < t.size(); k++)
        if (t[k] < '0' || t[k] > '9') return 0;
    value = strtoll(t.c_str(), nullptr, 10);
    return 1;
}

int read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated and not taken as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return 0;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // The size is tested after appending, so `out` can pass 1 MiB by part of a buffer; the
        // rest is left unread and the result is still 1.
        if (out.size() > (1u << 20)) break;  // no drop file or text is this long
    }
    close(fd);
    return 1;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string find_nocase(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            // The root is replaced by "" to avoid a double slash. Without an exact match, the last
            // match in directory order is returned.
            found = (dir == "/" ? "" : dir) + "/" + e->d_name;
            if (name == e->d_name) break;  // the exact name wins
        }
    }
    closedir(d);
    return found;
}

int split_host_port(const std::string& spec, std::string& host, std::string& port) {
    // Splitting at the last colon keeps those inside an address: "[::1]:23" gives "::1" and "23".
    // Neither part is checked, and either may be empty.
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos) return 0;
    host = spec.substr(0, colon);
    port = spec.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return 1;
}

}  // namespace skyhost
