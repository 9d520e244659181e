/*
 * Runs password hashing in a forked child that answers requests over a socket pair. hasher_start
 * forks it, hasher_hash and hasher_matches each send one message through ask and wait for its one
 * reply, and hasher_stop closes the socket, which ends the child's loop. The packet socket keeps
 * message boundaries, so no lengths are sent.
 */
#include "skyhost/registry/hasher.h"

#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "skyhost/registry/registry.h"

namespace skyhost {

namespace {

constexpr int kHasherFd = 3;
constexpr size_t kMaxMessage = 1024;

// Requests: 'H' password -> '1' hash | '0'; 'M' hash NUL password -> '1' | '0'.
std::string answer(const char* m, size_t n) {
    std::string hash, password;
    if (n >= 1 && m[0] == 'H') {
        password.assign(m + 1, n - 1);
        int ok = password_hash(password, hash);
        sodium_memzero(password.data(), password.size());
        return ok ? "1" + hash : "0";
    }
    // The first NUL ends the hash, which is text and holds none itself; a later NUL belongs to the
    // password. A request without a NUL, or of another kind, gets "0".
    const char* nul = n >= 1 && m[0] == 'M' ? static_cast<const char*>(memchr(m, 0, n)) : nullptr;
    if (nul == nullptr) return "0";
    hash.assign(m + 1, static_cast<size_t>(nul - m - 1));
    password.assign(nul + 1, static_cast<size_t>(m + n - nul - 1));
    int ok = password_matches(hash, password);
    sodium_memzero(password.data(), password.size());
    return ok ? "1" : "0";
}

[[noreturn]] void hasher_main() {
    // Linux sends this signal when the thread that forked the child ends, so the hasher must be
    // started from a thread that lasts as long as it is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "skyhost-hasher");  // as ps and top show it
    char buf[kMaxMessage];
    for (;;) {
        ssize_t n = recv(kHasherFd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        std::string reply = answer(buf, static_cast<size_t>(n));
        sodium_memzero(buf, sizeof buf);
        if (send(kHasherFd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) _exit(0);
    }
}

int ask(Hasher& h, const std::string& request, std::string& reply) {
    // A longer request would be cut off by the child's recv, and a shortened password would be
    // hashed without notice.
    if (h.fd < 0 || request.size() > kMaxMessage) return 0;
    if (send(h.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return 0;
    char buf[kMaxMessage];
    ssize_t n;
    while ((n = recv(h.fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return 0;
    reply.assign(buf, static_cast<size_t>(n));
    return reply[0] == '1';
}

}  // namespace

int hasher_start(Hasher& h, std::string& err) {
    assert(h.fd < 0 && h.pid < 0 && "a hasher started twice");
    // Initialised before the fork, so the child inherits a library that is ready for use.
    if (sodium_init() < 0) {
        err = "libsodium cannot be initialised";
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        err = std::string("socketpair: ") + strerror(errno);
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        err = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (pid == 0) {
        if (dup2(fds[1], kHasherFd) < 0) _exit(1);
        // The child's copy of the parent's socket end must go too: while it is open, closing h.fd
        // gives no end of input and hasher_stop would wait forever.
        syscall(SYS_close_range, kHasherFd + 1, ~0U, 0);
        hasher_main();
    }
    // With this end closed here, a hasher that dies shows up in ask as an end of input instead of
    // an endless wait.
    close(fds[1]);
    h.fd = fds[0];
    h.pid = pid;
    return 1;
}

void hasher_stop(Hasher& h) {
    if (h.fd >= 0) close(h.fd);  // the hasher ends at the end of its input
    if (h.pid > 0)
        while (waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    h.fd = -1;
    h.pid = -1;
}

int hasher_hash(Hasher& h, const std::string& password, std::string& hash) {
    std::string reply;
    std::string request = "H" + password;
    int ok = ask(h, request, reply);
    sodium_memzero(request.data(), request.size());
    if (ok) hash = reply.substr(1);
    return ok;
}

int hasher_matches(Hasher& h, const std::string& hash, const std::string& password) {
    std::string reply;
    std::string request = "M" + hash + std::string(1, '\0') + password;
    int ok = ask(h, request, reply);
    sodium_memzero(request.data(), request.size());
    return ok;
}

}  // namespace skyhost
