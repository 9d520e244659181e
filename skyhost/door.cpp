/*
 * Finds the door program, runs it as a child process and ends it again. door_start joins host and
 * door by a socket pair and fills DoorProcess with the host's end, the pid and a pidfd. door_kill
 * only sends the signal, door_reap waits for the exit and clears the pid, and door_close gives up
 * the descriptors without touching the process. An ended door therefore needs both door_reap and
 * door_close.
 */
#include "skyhost/door.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "skyhost/common.h"

extern char** environ;

namespace skyhost {

namespace {

// The first slot after the standard three. The child closes everything above it, so a change here
// moves that boundary too.
constexpr int kDoorLinkFd = 3;

int executable(const std::string& path) {
    // A directory can pass the access test for execution, hence the check for a regular file.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string default_door_program() {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it.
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
    // A start equal to the length is still valid and gives an empty part. For "/a::/b" the parts
    // are "/a", an empty one that is skipped, and "/b".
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

int door_start(const DoorSpec& spec, DoorProcess& door, std::string& err) {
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

    // Everything the child needs is built before fork: after it, only calls
    // that are safe in a child of a threaded program.
    std::vector<std::string> env;
    // Inherited values are left out so that the door finds only the ones added below.
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "SKYHOST_LINK=", 13) == 0 || strncmp(*e, "SKYHOST_TABLES=", 15) == 0)
            continue;
        env.push_back(*e);
    }
    env.push_back("SKYHOST_LINK=" + std::to_string(kDoorLinkFd));
    env.push_back("SKYHOST_TABLES=" + spec.tables_path);
    // The pointers are taken once env is complete, because a growing vector may move its strings.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = spec.program, game_dir = spec.game_dir;
    char* argv[] = {program.data(), game_dir.data(), nullptr};
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err_fd = spec.stderr_fd;

    pid_t pid = fork();
    if (pid < 0) {
        err = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        if (null_fd >= 0) close(null_fd);
        return 0;
    }
    if (pid == 0) {
        // Blocked and ignored signals survive exec, so both are reset or the door would start with
        // the host's settings.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        setsid();  // the door never gets the caller's terminal as its own
        // Move the pieces above every slot they will go to first.
        int link = fcntl(fds[1], F_DUPFD, 10);
        int err_copy = fcntl(err_fd, F_DUPFD, 10);
        if (link < 0 || null_fd < 0) _exit(127);
        // A copy made by dup2 onto another number does not carry close-on-exec, which lets it
        // outlive execve.
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_copy >= 0 ? err_copy : null_fd, 2);
        dup2(link, kDoorLinkFd);
        // Copies made by F_DUPFD lack close-on-exec, so the ones at 10 and above would otherwise
        // reach the door.
        syscall(SYS_close_range, kDoorLinkFd + 1, ~0U, 0);
        if (chdir(spec.work_dir.c_str()) != 0) _exit(127);
        // execve returns only on failure; the 127 that follows is what door_reap then reports.
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    // While the host held the door's end open, the door's exit would not show as a hang-up on the
    // link.
    close(fds[1]);
    if (null_fd >= 0) close(null_fd);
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
    // A death by signal is told apart as a shell does it: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void door_kill(DoorProcess& door) {
    // Once door_reap has cleared the pid this does nothing, so a reused number is not signalled.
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
