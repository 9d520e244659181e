#include "link/platform_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (fold(*a) != fold(*b)) return 0;
    return *a == *b;
}

// '*' any run, '?' any one character, others compared without regard to
// case. A mismatch after a '*' lets that '*' take one more character; the
// last '*' is the only one that needs to, so the match takes linear time.
int name_matches(const char* pattern, const char* name) {
    const char* star = nullptr;  // the last '*' seen
    const char* taken = name;    // where the text that '*' takes ends
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            taken = name;
        } else if (*pattern != '\0' && (*pattern == '?' || fold(*pattern) == fold(*name))) {
            pattern++;
            name++;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++taken;
        } else {
            return 0;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

// The entry of `dir` equal to `name` without regard to case, or "".
std::string find_entry(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (same_name(e->d_name, name.c_str())) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}
// open(2) that never waits: a FIFO, socket or device in place of a game
// file would block the open (a FIFO without a writer) or every read after
// it. The file is opened without blocking, refused unless fstat shows a
// regular file (errno EINVAL), and handed back in blocking mode.
int open_regular(const char* path, int flags, int mode) {
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Of the flags F_SETFL sets, the door opens files with O_APPEND alone.
    if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

std::string fs_resolve(const char* path) {
    std::string done;  // the resolved prefix, ending in '/' unless empty
    const char* p = path;
    if (*p == '/') {
        done.assign(1, '/');
        while (*p == '/')
            p++;
    }
    while (*p != '\0') {
        const char* slash = strchr(p, '/');
        std::string part = slash ? std::string(p, slash) : std::string(p);
        std::string candidate = done + part;
        struct stat st;
        if (!part.empty() && part != "." && part != ".." && lstat(candidate.c_str(), &st) != 0) {
            std::string other = find_entry(done, part);
            if (!other.empty()) candidate = done + other;
        }
        done = candidate;
        if (slash == nullptr) break;
        done += '/';
        p = slash + 1;
        while (*p == '/')
            p++;
    }
    return done;
}

int fs_open(const char* path, int flags, int mode) {
    int fd = open_regular(path, flags, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string real = fs_resolve(path);
    if (real == path) return -1;
    return open_regular(real.c_str(), flags, mode);
}

FILE* fs_fopen(const char* path, const char* mode) {
    int flags;
    if (strcmp(mode, "rb") == 0)
        flags = O_RDONLY;
    else if (strcmp(mode, "wb") == 0)
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (strcmp(mode, "ab") == 0)
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (strcmp(mode, "r+b") == 0)
        flags = O_RDWR;
    else
        return nullptr;
    int fd = fs_open(path, flags);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) close(fd);
    return f;
}

int fs_unlink(const char* path) {
    if (unlink(path) == 0) return 1;
    if (errno != ENOENT) return 0;
    std::string real = fs_resolve(path);
    if (real == path) return 0;
    return unlink(real.c_str()) == 0;
}

int fs_exists_exact(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0) return 1;
    const char* slash = strrchr(path, '/');
    if (slash == nullptr || slash == path) return 0;
    std::string dir = fs_resolve(std::string(path, slash).c_str());
    return lstat((dir + slash).c_str(), &st) == 0;
}

namespace {
// fs_open_search, stopping once `limit` names are found.
int search(const char* pattern, std::vector<std::string>& names, size_t limit) {
    names.clear();
    const char* slash = strrchr(pattern, '/');
    std::string dir = slash ? std::string(pattern, slash) : std::string(".");
    if (dir.empty()) dir.assign(1, '/');
    const char* wildcard = slash ? slash + 1 : pattern;
    std::string real_dir = fs_resolve(dir.c_str());
    int dir_fd = open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    // The listing reads through a descriptor of its own, so that dir_fd
    // stays free for openat.
    int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (d == nullptr) {
        if (list_fd >= 0) close(list_fd);
        close(dir_fd);
        return -1;
    }
    while (names.size() < limit) {
        struct dirent* e = readdir(d);
        if (e == nullptr) break;
        if (!name_matches(wildcard, e->d_name)) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_REG) names.push_back(e->d_name);
    }
    closedir(d);
    return dir_fd;
}
}  // namespace

int fs_open_search(const char* pattern, std::vector<std::string>& names) {
    return search(pattern, names, SIZE_MAX);
}

int fs_find_files(const char* pattern, std::vector<std::string>& names) {
    int dir_fd = fs_open_search(pattern, names);
    if (dir_fd < 0) return 0;
    close(dir_fd);
    return 1;
}

int fs_any_file(const char* pattern) {
    std::vector<std::string> names;
    int dir_fd = search(pattern, names, 1);
    if (dir_fd < 0) return 0;
    close(dir_fd);
    return !names.empty();
}

namespace {
// Reads until `size` bytes or the end of the file: the count, or -1 when a
// read fails.
long read_up_to(int fd, void* buf, size_t size) {
    char* p = static_cast<char*>(buf);
    size_t n = 0;
    while (n < size) {
        ssize_t got = read(fd, p + n, size - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        n += static_cast<size_t>(got);
    }
    return static_cast<long>(n);
}
}  // namespace

long fs_read_file(const char* path, void* buf, size_t size) {
    int fd = fs_open(path, O_RDONLY);
    if (fd < 0) return -1;
    long n = read_up_to(fd, buf, size);
    close(fd);
    return n;
}

long fs_read_at(int dir_fd, const char* name, void* buf, size_t size) {
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    long n = read_up_to(fd, buf, size);
    struct stat st;
    if (n != static_cast<long>(size) && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    close(fd);
    return n;
}

namespace {
// Writes all of `data`; 0 on a short or failed write.
int write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 1;
}

}  // namespace

// A file system that cannot flush at all (EINVAL) is taken as it is; any
// other failure means the data may not be on the disk.
int fs_flush(int fd) {
    return fdatasync(fd) == 0 || errno == EINVAL;
}

// Best effort: the change is made and visible already, and some file
// systems cannot flush a directory.
void fs_flush_directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int fs_write_temp(const std::string& real, const void* data, size_t size, std::string& temp) {
    std::string pattern = real + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return 0;
    fchmod(fd, 0644);
    int ok = write_all(fd, data, size) && fs_flush(fd);
    if (close(fd) != 0) ok = 0;
    if (!ok) {
        unlink(name.data());
        return 0;
    }
    temp = name.data();
    return 1;
}

int fs_replace_file(const char* path, const void* data, size_t size) {
    std::string real = fs_resolve(path);
    std::string temp;
    if (!fs_write_temp(real, data, size, temp)) return 0;
    if (rename(temp.c_str(), real.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    fs_flush_directory_of(real);
    return 1;
}

int fs_append_file(const char* path, const void* data, size_t size) {
    int fd = fs_open(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return 0;
    struct stat st;
    int created = fstat(fd, &st) == 0 && st.st_size == 0;
    int ok = write_all(fd, data, size) && fs_flush(fd);
    if (close(fd) != 0) ok = 0;
    if (ok && created) fs_flush_directory_of(fs_resolve(path));
    return ok;
}
