// skyhost backup GAME_DIR DEST [--tables PATH]: a copy of the game directory
// that holds together while callers play, in a new directory DEST.
//
// What it copies, each in the way that gives one whole moment of it:
// - the registry (skyhost.db beside the tables file) through SQLite's
//   online backup (registry_backup): one read transaction's pages, whatever
//   the hosts commit meanwhile;
// - every account (USERS/*.ACC) and report (USERS/*.RPT), the pot, SR.sys,
//   INSTRUCT.TXT and CHANGES.TXT, each read through one open: the game
//   replaces an account and the pot by renaming a whole new file over the
//   old, so what one open reads is one whole record of one moment;
// - the hall of fame, read inside the doors' exclusive section, in which
//   the winners' lines are appended;
// - beside the tables file, the sysop's reserved names and the SSH host
//   keys (so that a restored host shows callers the key they know).
// The tables file (the state of the running hosts), the busy locks (of
// running duels), the logs and the bulletins (made again by skyhost scores)
// are left out. The copy is made in a temporary directory beside DEST,
// every file flushed, and renamed to DEST once whole: DEST is either
// absent or a whole backup. Restoring is copying DEST back into the game
// directory while the service is stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/host_link.h"
#include "link/platform_fs.h"
#include "pack/on_line.h"
#include "skyhost/core/common.h"
#include "skyhost/modes/modes.h"
#include "skyhost/net/ssh_keys.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/reserved_names.h"

namespace skyhost {

namespace {

constexpr const char* kUsage = "usage: skyhost backup GAME_DIR DEST [--tables PATH]";

// The files of the game directory itself that are copied.
const char* const kGameFiles[] = {"SR.sys", "LOTTERY.DAT", "INSTRUCT.TXT", "CHANGES.TXT"};
constexpr const char* kHallOfFame = "HALLFAME.TXT";

struct BackupRun {
    std::string temp;  // the copy being made, renamed to DEST when whole
    int accounts = 0, reports = 0, files = 0;
    int64_t users = -1;  // -1: no registry
};

// Reads the whole file `name` of the directory `dir_fd` through one open into `bytes`: 1 when
// read, 0 with errno when it cannot be opened or read (ENOENT: gone).
int read_whole(int dir_fd, const std::string& name, std::string& bytes, mode_t& mode) {
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) errno = EINVAL;
    bytes.clear();
    char buf[65536];
    for (ssize_t n; ok && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = 0;
        else
            bytes.append(buf, static_cast<size_t>(n));
    }
    mode = st.st_mode & 0777;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// Writes `bytes` to the new file `path` with `mode` and flushes it.
int write_new(const std::string& path, const std::string& bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    int ok = done == bytes.size() && fs_flush(fd) && fchmod(fd, mode) == 0;
    if (close(fd) != 0) ok = 0;
    return ok;
}

// Copies the file `name` of the directory `dir_fd` to `to`. 1 when copied,
// or when there is no such file (`copied` 0); 0 with `err` otherwise.
int copy_file(int dir_fd, const std::string& shown, const std::string& name, const std::string& to,
              int& copied, std::string& err) {
    std::string bytes;
    mode_t mode = 0640;
    copied = 0;
    if (!read_whole(dir_fd, name, bytes, mode)) {
        if (errno == ENOENT) return 1;  // not there, or gone since the search
        err = "cannot read " + shown + ": " + strerror(errno);
        return 0;
    }
    if (!write_new(to, bytes, mode)) {
        err = "cannot write " + to + ": " + strerror(errno);
        return 0;
    }
    copied = 1;
    return 1;
}

// The game's own files, found without regard to case as the game finds
// them; the hall of fame inside the section its appends take.
int copy_game_files(const GameDir& game, BackupRun& run, std::string& err) {
    int dir_fd = open(game.real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        err = "cannot read " + game.real + ": " + strerror(errno);
        return 0;
    }
    int ok = 1, copied = 0;
    for (const char* file : kGameFiles) {
        std::string name = base_of(fs_resolve(file));
        ok = ok &&
             copy_file(dir_fd, game.real + "/" + name, name, run.temp + "/" + name, copied, err);
        run.files += copied;
    }
    std::string fame = base_of(fs_resolve(kHallOfFame));
    host_begin_exclusive();
    ok = ok && copy_file(dir_fd, game.real + "/" + fame, fame, run.temp + "/" + fame, copied, err);
    host_end_exclusive();
    run.files += copied;
    close(dir_fd);
    return ok;
}

// Every account and report of USERS, each through one open.
int copy_users(const GameDir& game, BackupRun& run, std::string& err) {
    std::string users = base_of(fs_resolve("USERS"));
    if (mkdir((run.temp + "/" + users).c_str(), 0750) != 0) {
        err = "cannot make " + run.temp + "/" + users + ": " + strerror(errno);
        return 0;
    }
    struct Kind {
        const char* pattern;
        int& count;
    };
    for (const Kind& kind : {Kind{"USERS/*.ACC", run.accounts}, Kind{"USERS/*.RPT", run.reports}}) {
        std::vector<std::string> names;
        int users_fd = fs_open_search(kind.pattern, names);
        if (users_fd < 0) {
            err = "cannot read " + game.real + "/" + users + ": " + strerror(errno);
            return 0;
        }
        int ok = 1;
        for (size_t i = 0; ok && i < names.size(); i++) {
            int copied = 0;
            ok = copy_file(users_fd, game.real + "/" + users + "/" + names[i], names[i],
                           run.temp + "/" + users + "/" + names[i], copied, err);
            kind.count += copied;
        }
        close(users_fd);
        if (!ok) return 0;
    }
    fs_flush_directory_of(run.temp + "/" + users + "/.");
    return 1;
}

// Beside the tables file: the registry, the reserved names, the host keys.
int copy_host_files(const std::string& tables_path, BackupRun& run, std::string& err) {
    std::string registry = registry_path_for(tables_path);
    if (access(registry.c_str(), F_OK) == 0 &&
        !registry_backup(registry, run.temp + "/" + base_of(registry), run.users, err))
        return 0;
    std::string dir = dir_of(tables_path);
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        err = "cannot read " + dir + ": " + strerror(errno);
        return 0;
    }
    std::vector<std::string> names = host_key_files();
    names.push_back(base_of(reserved_names_path_for(tables_path)));
    int ok = 1;
    for (size_t i = 0; ok && i < names.size(); i++) {
        int copied = 0;
        ok = copy_file(dir_fd, dir + "/" + names[i], names[i], run.temp + "/" + names[i], copied,
                       err);
        run.files += copied;
    }
    close(dir_fd);
    return ok;
}

// A new directory beside `dest` for the copy, readable by its owner alone
// until it is whole (it holds the registry and the host keys).
int make_temp(const std::string& dest, BackupRun& run, std::string& err) {
    std::string pattern = dest + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        err = "cannot make a directory beside " + dest + ": " + strerror(errno);
        return 0;
    }
    run.temp = name.data();
    return 1;
}

}  // namespace

int run_backup(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"tables"}, {}, a, err)) return fail(err);
    if (a.positional.size() != 2) return fail(kUsage);
    GameDir game;
    if (!game_dir_resolve(a.positional[0], game, err)) return fail(err);
    std::string dest = std::filesystem::absolute(a.positional[1]).lexically_normal().string();
    while (dest.size() > 1 && dest.back() == '/')
        dest.pop_back();
    std::string tables_path =
        std::filesystem::absolute(a.get("tables", game.real + "/" + kTablesName)).string();
    struct stat st;
    if (lstat(dest.c_str(), &st) == 0)
        return fail(dest + " exists already; name a new directory for the backup");
    if (dest == game.real || dest.rfind(game.real + "/", 0) == 0)
        return fail("the backup cannot go inside the game directory " + game.real);
    if (chdir(game.real.c_str()) != 0) return fail("cannot enter " + game.real);
    BackupRun run;
    if (!make_temp(dest, run, err)) return fail(err);
    HostTablesView host;  // the doors' exclusive section, for the hall of fame
    int ok = open_host_tables(tables_path, host, err) && copy_host_files(tables_path, run, err) &&
             copy_users(game, run, err) && copy_game_files(game, run, err);
    close_host_tables(host);
    if (ok) {
        fs_flush_directory_of(run.temp + "/.");
        ok = rename(run.temp.c_str(), dest.c_str()) == 0;
        if (!ok) err = "cannot rename " + run.temp + " to " + dest + ": " + strerror(errno);
    }
    if (!ok) {
        std::filesystem::remove_all(run.temp);
        return fail(err + "; no backup was made");
    }
    fs_flush_directory_of(dest);
    printf("Backed up %s to %s: %d accounts, %d reports, %d other files", game.real.c_str(),
           dest.c_str(), run.accounts, run.reports, run.files);
    if (run.users >= 0) printf(", the registry of %lld users", static_cast<long long>(run.users));
    printf(".\nRestore it with the service stopped: copy the files of %s back into %s.\n",
           dest.c_str(), game.real.c_str());
    return 0;
}

}  // namespace skyhost
