#include "skyhost/node/door.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "skyhost/core/common.h"

extern char** environ;

namespace skyhost {

namespace {

constexpr int kDoorLinkFd = 3;

int executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string default_door_program() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir = dir_of(self);
        if (executable(dir + "/skyraid")) return dir + "/skyraid";
        if (executable(dir + "/../apps/skyraid")) return dir + "/../apps/skyraid";
    }
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t colon = p.find(':', start);
        std::string dir =
            p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && executable(dir + "/skyraid")) return dir + "/skyraid";
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "skyraid";
}

namespace {

// The host's environment, with the link's two variables set for this door.
std::vector<std::string> door_environment(const DoorSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "SKYHOST_LINK=", 13) == 0 || strncmp(*e, "SKYHOST_TABLES=", 15) == 0)
            continue;
        env.push_back(*e);
    }
    env.push_back("SKYHOST_LINK=" + std::to_string(kDoorLinkFd));
    env.push_back("SKYHOST_TABLES=" + spec.tables_path);
    return env;
}

// The door's descriptors (standard input and output on /dev/null, standard
// error to `err_fd`, the link as kDoorLinkFd, nothing else), its working
// directory; its own session (the door never gets the caller's terminal),
// a clean signal mask, SIGPIPE as a program expects it.
void spawn_settings(const DoorSpec& spec, int link, int err_fd, int null_fd,
                    posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr) {
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_adddup2(&actions, link, kDoorLinkFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kDoorLinkFd + 1);
    posix_spawn_file_actions_addchdir_np(&actions, spec.work_dir.c_str());
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Starts the door with `link_end` (closed here) as its link. posix_spawn
// starts it without copying the host's memory map (a server whose workers
// hold 64 MiB each for a password would otherwise pay for it at every
// start), with the door's descriptors put in place from copies above every
// slot they go to. 0, or the error number.
int spawn_door(const DoorSpec& spec, int link_end, pid_t& pid) {
    std::vector<std::string> env = door_environment(spec);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = spec.program, game_dir = spec.game_dir;
    char* argv[] = {program.data(), game_dir.data(), nullptr};

    int link = fcntl(link_end, F_DUPFD_CLOEXEC, 10);
    int err_copy = fcntl(spec.stderr_fd, F_DUPFD_CLOEXEC, 10);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    close(link_end);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    spawn_settings(spec, link, err_copy >= 0 ? err_copy : null_fd, null_fd, actions, attr);
    int rc = link < 0 || null_fd < 0
                 ? EMFILE
                 : posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : {link, err_copy, null_fd})
        if (fd >= 0) close(fd);
    return rc;
}

}  // namespace

int door_start(const DoorSpec& spec, DoorProcess& door, std::string& err) {
    assert(door.pid <= 0 && door.link_fd < 0 && "a door started over one that runs");
    if (!executable(spec.program)) {
        err = "the door program " + spec.program + " cannot be run";
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        err = std::string("socketpair: ") + strerror(errno);
        return 0;
    }
    // The door's end blocks: the door's own layer polls it as it likes.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    pid_t pid = -1;
    int rc = spawn_door(spec, fds[1], pid);
    if (rc != 0) {
        err = std::string("cannot start the door: ") + strerror(rc);
        close(fds[0]);
        return 0;
    }
    door.pid = pid;
    door.link_fd = fds[0];
    door.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (door.pidfd >= 0) fcntl(door.pidfd, F_SETFD, FD_CLOEXEC);
    return 1;
}

int door_reap(DoorProcess& door) {
    if (door.pid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = waitpid(door.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    door.pid = -1;
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void door_kill(DoorProcess& door) {
    if (door.pid <= 0) return;
    if (door.pidfd >= 0)
        syscall(SYS_pidfd_send_signal, door.pidfd, SIGKILL, nullptr, 0);
    else
        kill(door.pid, SIGKILL);
}

void door_close(DoorProcess& door) {
    if (door.link_fd >= 0) close(door.link_fd);
    if (door.pidfd >= 0) close(door.pidfd);
    door.link_fd = door.pidfd = -1;
}

}  // namespace skyhost
