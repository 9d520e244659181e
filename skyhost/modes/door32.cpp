// skyhost door32 DROPFILE GAME_DIR: started by BBS software, which names
// the caller in a drop file (dropfile.h) and may hand over its socket.
#include <sys/stat.h>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/dropfile.h"
#include "skyhost/modes/single.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

namespace {

int is_socket(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The drop file's comm handle as a descriptor number; -1 when it is none.
int handle_fd(const DropInfo& d) {
    return d.handle >= 0 && d.handle < 65536 ? static_cast<int>(d.handle) : -1;
}

// Finds, reads and parses the drop file that `arg` names. 1 on success.
int read_drop_file(const std::string& arg, std::string& path, DropInfo& d, std::string& err) {
    path = find_drop_file(arg);
    std::string text;
    if (path.empty() || !read_file(path, text)) {
        err = "cannot read the drop file " + arg;
        return 0;
    }
    if (!parse_drop_file(text, d, err)) {
        err = path + ": " + err;
        return 0;
    }
    return 1;
}

// The names go to the tables, the log and other callers' screens: without
// their control characters, each standing in for the other when empty. 0
// when nothing of the user's name is left.
int printable_names(DropInfo& d, Charset charset, std::string& err) {
    d.real_name = printable_text(d.real_name, charset);
    d.handle_name = printable_text(d.handle_name, charset);
    d.bbs_name = printable_text(d.bbs_name, charset);
    if (d.real_name.empty()) d.real_name = d.handle_name;
    if (d.handle_name.empty()) d.handle_name = d.real_name;
    if (!d.real_name.empty()) return 1;
    err = "the user's name holds control characters only";
    return 0;
}

// The caller's socket, -1 for standard input and output. The file's handle
// is used only when the file says telnet and the handle really is a
// socket; --socket and --stdio decide instead.
int caller_socket(const Args& a, const DropInfo& d, int& sock, std::string& err) {
    sock = -1;
    if (a.has("socket")) {
        sock = static_cast<int>(a.number("socket", -1));
        if (is_socket(sock)) return 1;
        err = "--socket " + a.get("socket") + " is not an open socket";
        return 0;
    }
    if (!a.has("stdio") && d.comm_type == 2 && is_socket(handle_fd(d))) sock = handle_fd(d);
    return 1;
}

void log_drop_file(const std::string& path, const DropInfo& d, int sock) {
    if (d.minutes_were_seconds)
        log_line("%s: minutes left %lld taken as seconds", path.c_str(), d.minutes * 60);
    if (d.minutes_clamped)
        log_line("%s: minutes left out of range, held to %lld", path.c_str(), d.minutes);
    std::string from = !d.bbs_name.empty()     ? " from " + d.bbs_name
                       : !d.sysop_name.empty() ? " of sysop " + d.sysop_name
                                               : "";
    log_line("%s%s: user \"%s\", node %lld, %lld minutes, %s", d.format.c_str(), from.c_str(),
             d.real_name.c_str(), d.node, d.minutes,
             sock >= 0 ? "socket" : "standard input and output");
}

// The caller as the drop file has it, on `sock` or on standard input and
// output.
void describe_caller(const DropInfo& d, int sock, SingleCaller& c) {
    if (sock >= 0) {
        c.kind = CallerKind::bbs_socket;
        c.in_fd = c.out_fd = sock;
        c.address = "socket " + std::to_string(sock);
    } else {
        c.address = "standard input";
    }
    c.user.name = d.real_name.substr(0, kMaxNameLength);
    c.user.handle = d.handle_name.substr(0, kMaxNameLength);
    c.user.account = std::to_string(d.record);
    c.user.linefeed = 'Y';
    c.user.graphics = static_cast<int16_t>(d.graphics);
    c.minutes_left = d.minutes;
}

}  // namespace

int run_door32(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"node", "socket"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"stdio"}, a, err)) return fail(err);
    if (a.positional.size() != 2)
        return fail("usage: skyhost door32 DROPFILE GAME_DIR [--stdio|--socket FD] [--node N]");
    std::string path;
    DropInfo d;
    if (!read_drop_file(a.positional[0], path, d, err)) return fail(err);
    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", d.node));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    if (!printable_names(d, c.charset, err)) return fail(path + ": " + err);
    int sock = -1;
    if (!caller_socket(a, d, sock, err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[1], sock < 0, h, err)) return fail(err);
    log_drop_file(path, d, sock);
    // A package that runs the door on standard input and output may still
    // name its own socket in line 2: skyhost never reads it, but the
    // caller's echo goes out through it.
    if (sock < 0 && is_socket(handle_fd(d))) no_delay(handle_fd(d));
    describe_caller(d, sock, c);
    return run_single(h, c);
}

}  // namespace skyhost
