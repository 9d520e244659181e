/*
 * Checks a game directory, lays one out, and derives the paths a door run needs. Creating fills in
 * only what is absent, so it can be repeated on a finished directory. Resolving creates nothing
 * and refuses a directory without its USERS folder, so a new path has to be created first. Names
 * inside the directory are looked up without regard to case, so an existing "users" folder serves
 * as USERS.
 */
#include "skyhost/modes/gamedir.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

// Generated at build time from the demo folder of the project.
extern const unsigned char kSampleSrSys[];
extern const size_t kSampleSrSysSize;
extern const unsigned char kSampleInstruct[];
extern const size_t kSampleInstructSize;

namespace {

constexpr size_t kMaxDoorDir = 80;  // the door takes at most this many characters

int is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Climbs through the parents until one exists, then creates each level on the way back. The parent
// != path test stops the recursion when dir_of can go no higher. EEXIST covers a directory that
// another process made after the is_dir test.
int make_dirs(const std::string& path) {
    if (path.empty() || is_dir(path)) return 1;
    std::string parent = dir_of(path);
    if (parent != path && !make_dirs(parent)) return 0;
    return mkdir(path.c_str(), 0775) == 0 || errno == EEXIST;
}

int write_new_file(const std::string& path, const unsigned char* data, size_t size) {
    // O_EXCL makes the open fail on an existing name, so a file already there is never
    // overwritten; that case counts as success.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0) return errno == EEXIST;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        // One write may take only part of the data, so the loop resumes at `done`, and an
        // interrupted call is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

}  // namespace

int game_dir_ready(const std::string& path) {
    return is_dir(path) && !find_nocase(path, "USERS").empty() &&
           is_dir(find_nocase(path, "USERS"));
}

int game_dir_create(const std::string& path, std::string& err) {
    if (!make_dirs(path)) {
        err = "cannot create " + path + ": " + strerror(errno);
        return 0;
    }
    std::string users = find_nocase(path, "USERS");
    if (users.empty() && mkdir((path + "/USERS").c_str(), 0775) != 0) {
        err = "cannot create " + path + "/USERS: " + strerror(errno);
        return 0;
    }
    if (find_nocase(path, "SR.sys").empty() &&
        !write_new_file(path + "/SR.sys", kSampleSrSys, kSampleSrSysSize)) {
        err = "cannot write " + path + "/SR.sys";
        return 0;
    }
    if (find_nocase(path, "INSTRUCT.TXT").empty() &&
        !write_new_file(path + "/INSTRUCT.TXT", kSampleInstruct, kSampleInstructSize)) {
        err = "cannot write " + path + "/INSTRUCT.TXT";
        return 0;
    }
    return 1;
}

int game_dir_resolve(const std::string& path, GameDir& dir, std::string& err) {
    dir.path = path;
    if (!is_dir(path)) {
        err = "the game directory " + path + " does not exist";
        return 0;
    }
    if (!game_dir_ready(path)) {
        err = "the game directory " + path + " has no USERS folder (skyhost init " + path +
              " lays one out)";
        return 0;
    }
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        err = "cannot resolve " + path + ": " + strerror(errno);
        return 0;
    }
    dir.real = real;
    // The door runs in the game directory, so "./" names it as well when
    // the full path is too long for the door.
    std::string full = dir.real == "/" ? "/" : dir.real + "/";
    // The added '/' counts towards the limit: a real path of 79 characters gives 80 and is passed
    // whole, one of 80 gives 81 and becomes "./".
    dir.door_arg = full.size() <= kMaxDoorDir ? full : "./";
    return 1;
}

}  // namespace skyhost
