// skyhost door32 DROPFILE GAME_DIR: started by BBS software, which names
// the caller in a drop file (dropfile.h) and hands the caller over in one
// of three ways: its socket (DOOR32.SYS line 1 = 2 and the descriptor in
// line 2), standard input and output (a pipe, a pty, or the local console),
// or a port of its own that the door connects back to (--connect, for
// packages that cannot lend a socket).
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/dropfile.h"
#include "skyhost/modes/single.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

namespace {

constexpr int64_t kConnectTimeoutMs = 10000;
// A door still ending on the node is waited for this long: a door ends
// within milliseconds of a hang-up, or within its 10 s of grace when it
// hangs, and a caller should not wait that long.
constexpr int64_t kNodeEndingWaitMs = 5000;

const char* kUsage =
    "usage: skyhost door32 DROPFILE GAME_DIR [--stdio|--socket FD|--connect HOST:PORT "
    "[--telnet]] [--node N] [--bbs TAG]";

// Where the caller is.
struct HandOver {
    bool telnet = false;  // the caller's socket speaks telnet (net/telnet_stream.h, stripped)
    int fd = -1;          // the caller's socket; -1: standard input and output
    std::string where;    // for the log
};

int is_socket(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The drop file's comm handle as a descriptor number; -1 when it is none.
int handle_fd(const DropInfo& d) {
    return d.handle >= 0 && d.handle < 65536 ? static_cast<int>(d.handle) : -1;
}

// The caller's socket among the descriptors the BBS left open, when the
// drop file names none (DOOR.SYS, CHAIN.TXT): the one connected TCP socket
// among them (held by one descriptor or by several); -1 when there is
// none, or more than one, so that it cannot be told which is the caller's.
int inherited_caller_socket() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int found = -1;
    std::set<ino_t> sockets;
    while (struct dirent* e = readdir(d)) {
        long long n = -1;
        if (!parse_int(e->d_name, n) || n <= 2 || n == dirfd(d)) continue;
        int fd = static_cast<int>(n), type = 0;
        struct stat st;
        socklen_t length = sizeof type;
        sockaddr_storage peer;
        socklen_t peer_length = sizeof peer;
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
            (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
            continue;
        if (sockets.insert(st.st_ino).second) found = fd;
    }
    closedir(d);
    return sockets.size() == 1 ? found : -1;
}

// A TCP connection to the first of the addresses that takes one within
// what is left of the time; -1 when none does.
int connect_first(const addrinfo* res, int64_t deadline, std::string& err) {
    for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            int64_t left = deadline - now_ms();
            int soerr = ETIMEDOUT;
            socklen_t len = sizeof soerr;
            if (left > 0 && poll(&pfd, 1, static_cast<int>(left)) == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            errno = soerr;
            rc = soerr == 0 ? 0 : -1;
        }
        if (rc == 0) return fd;
        err = strerror(errno);
        close(fd);
    }
    return -1;
}

// Connects back to the BBS's port, HOST:PORT (an IPv6 address in
// brackets). 1 with the socket in `fd`, Nagle off.
int connect_back(const std::string& spec, int& fd, std::string& err) {
    std::string host, port;
    split_host_port(spec, host, port);  // checked with the options
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        err = "cannot connect to " + spec + ": " + gai_strerror(rc);
        return 0;
    }
    std::string why = "no address";
    fd = connect_first(res, now_ms() + kConnectTimeoutMs, why);
    freeaddrinfo(res);
    if (fd < 0) {
        err = "cannot connect to " + spec + ": " + why;
        return 0;
    }
    no_delay(fd);
    return 1;
}

// Where the caller is: --connect, --socket and --stdio decide; else the
// drop file's handle when the file says telnet and the handle really is a
// socket; else standard input and output.
int hand_over(const Args& a, const DropInfo& d, HandOver& h, std::string& err) {
    int ways = a.has("connect") + a.has("socket") + a.has("stdio");
    if (ways > 1 || (a.has("telnet") && !a.has("connect"))) {
        err =
            "--connect (with or without --telnet), --socket and --stdio each say where the "
            "caller is: give one";
        return 0;
    }
    if (a.has("connect")) {
        if (!connect_back(a.get("connect"), h.fd, err)) return 0;
        h.telnet = a.has("telnet");
        h.where = "connect-back to " + a.get("connect") + (a.has("telnet") ? " (telnet)" : "");
        return 1;
    }
    if (a.has("socket")) {
        h.fd = static_cast<int>(a.number("socket", -1));
        if (!is_socket(h.fd)) {
            err = "--socket " + a.get("socket") + " is not an open socket";
            return 0;
        }
    } else if (!a.has("stdio") && d.comm_type == 2 && is_socket(handle_fd(d))) {
        h.fd = handle_fd(d);
    }
    if (h.fd < 0) {
        h.where = "standard input and output";
        return 1;
    }
    h.telnet = true;
    h.where = "socket " + std::to_string(h.fd);
    return 1;
}

// The caller's account: the registry's number for this BBS, the user's
// record (none in DORINFOn.DEF) and the name the door knows the caller by.
int account_of(DropInfo& d, const HostSetup& h, BbsCaller& who, std::string& err) {
    who.record = d.has_record ? d.record : -1;
    who.name = d.handle_name.substr(0, kMaxNameLength);
    UserRecord u;
    if (!account_of_bbs_caller(who, h, u, err)) return 0;
    d.record = u.id;
    return 1;
}

void log_drop_file(const std::string& path, const DropInfo& d, const HandOver& h) {
    for (const std::string& note : split_lines(d.notes))
        log_line("%s", note.c_str());
    std::string from = !d.bbs_name.empty()     ? " from " + d.bbs_name
                       : !d.sysop_name.empty() ? " of sysop " + d.sysop_name
                                               : "";
    std::string node = d.node >= 0 ? "node " + std::to_string(d.node) : "the lowest free node";
    std::string time =
        d.minutes > 0 ? std::to_string(d.minutes) + " minutes" : "no time limit known";
    log_line("read %s, %s%s: user \"%s\", alias \"%s\", %s, %s, caller on %s", path.c_str(),
             d.format.c_str(), from.c_str(), d.real_name.c_str(), d.handle_name.c_str(),
             node.c_str(), time.c_str(), h.where.c_str());
}

// The caller as the drop file has it, where the hand-over put it.
void describe_caller(const DropInfo& d, const HandOver& h, SingleCaller& c) {
    c.bbs_socket = h.telnet;
    if (h.fd >= 0) c.in_fd = c.out_fd = h.fd;
    c.address = h.where;
    c.user.name = d.real_name.substr(0, kMaxNameLength);
    c.user.handle = d.handle_name.substr(0, kMaxNameLength);
    c.user.account = std::to_string(d.record);
    c.user.linefeed = 'Y';
    c.user.graphics = static_cast<int16_t>(d.graphics);
    c.minutes_left = d.minutes;
    c.node_wait_ms = kNodeEndingWaitMs;
}

}  // namespace

int run_door32(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"node", "socket", "connect", "bbs"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"stdio", "telnet"}, a, err)) return fail(err);
    if (a.positional.size() != 2) return fail(kUsage);
    std::string path;
    DropInfo d;
    if (!read_drop_file(a.positional[0], path, d, err)) return fail(err);
    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", d.node));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    if (!printable_names(d, c.charset, err)) return fail(path + ": " + err);
    HandOver h;
    if (!hand_over(a, d, h, err)) return fail(err);
    BbsCaller who;
    if (!bbs_option(a, who, err)) return fail(err);
    HostSetup setup;
    if (!host_setup(a, a.positional[1], h.fd < 0, setup, err)) return fail(err);
    log_drop_file(path, d, h);
    if (!account_of(d, setup, who, err)) return fail(path + ": " + err);
    log_line("%s: account %lld", bbs_caller_name(who).c_str(), d.record);
    // A package that runs the door on standard input and output relays it
    // to the caller's socket, and may name it in line 2: skyhost never
    // reads it, but the caller's echo goes out through it, and Nagle would
    // hold each echo back for 40 ms. A file that names none leaves the
    // socket among the descriptors the package left open.
    if (h.fd < 0 && is_socket(handle_fd(d))) {
        no_delay(handle_fd(d));
    } else if (h.fd < 0) {
        int fd = inherited_caller_socket();
        if (fd >= 0) {
            no_delay(fd);
            log_line("TCP_NODELAY on descriptor %d, the one connected TCP socket left open", fd);
        }
    }
    describe_caller(d, h, c);
    c.user.way_in = WayIn::door32;
    c.user.via = who.bbs;
    return run_single(setup, c);
}

}  // namespace skyhost
