// Busy locks: created with O_CREAT|O_EXCL inside an exclusive section and
// held with an open-file-description lock for the whole duel.
#include "data/busy_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/host_link.h"
#include "link/platform_fs.h"

namespace {
// An open-file-description lock on the whole file, without waiting: 1 when
// taken, 0 (errno EAGAIN or EACCES) when another door holds it.
int take_file_lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// 1 when `path` still names the open file `fd`.
int names_file(const std::string& path, int fd) {
    struct stat named, open_file;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open_file) == 0 &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

}  // namespace

int lock_pilot(int16_t number) {
    char path[kPathSize];
    host_begin_exclusive();
    if (game.held_lock.fd >= 0 || !lock_path(number, path)) {
        host_end_exclusive();
        host_idle(kYieldOnly);
        return 0;
    }
    // The existence test and the creation are one step even for a process
    // that does not take the section.
    int fd = fs_open(path, O_RDWR | O_CREAT | O_EXCL);
    int created = 0;
    if (fd >= 0) {
        // A file system without these locks (EINVAL, ENOLCK) still gets a
        // lock file, as bare as it always was: duels go on there, and the
        // owner's arrival takes every such file for a left-over.
        created = write(fd, "1111111", 7) == 7 &&
                  (take_file_lock(fd) || errno == EINVAL || errno == ENOLCK);
        if (created) {
            game.held_lock = HeldLock{number, fd, fs_resolve(path)};
        } else {
            close(fd);
            fs_unlink(path);
            log_error("\r^3Error creating lock %s.", path);
        }
    } else if (errno != EEXIST) {
        log_error("\r^3Error creating lock %s.", path);
    }
    host_end_exclusive();
    host_idle(kYieldOnly);
    return created;
}

int holds_lock(int16_t number) {
    return game.held_lock.fd >= 0 && game.held_lock.number == number &&
           names_file(game.held_lock.path, game.held_lock.fd);
}

int unlock_pilot(int16_t number) {
    if (game.held_lock.fd < 0 || game.held_lock.number != number) return 0;
    // Removed while still held, so that no other door can take it for a
    // left-over in between.
    int removed = names_file(game.held_lock.path, game.held_lock.fd) &&
                  unlink(game.held_lock.path.c_str()) == 0;
    close(game.held_lock.fd);
    game.held_lock = HeldLock{};
    return removed;
}

void release_held_lock() {
    if (game.held_lock.fd >= 0) unlock_pilot(game.held_lock.number);
}

int pilot_held_in_duel(int16_t number) {
    char path[kPathSize];
    if (!lock_path(number, path)) return 0;
    host_begin_exclusive();
    int live = 0;
    int fd = fs_open(path, O_RDWR);
    if (fd >= 0) {
        live = !take_file_lock(fd) && (errno == EAGAIN || errno == EACCES);
        if (!live) {
            // Nobody holds it: a duel's door died (or the file system has no
            // such locks, and every lock is a bare file). Removed only if
            // the name is still this file.
            std::string real = fs_resolve(path);
            if (names_file(real, fd)) unlink(real.c_str());
        }
        close(fd);
    } else if (errno != ENOENT) {
        fs_unlink(path);  // no lock a duel could hold (not a regular file)
    }
    host_end_exclusive();
    return live;
}
