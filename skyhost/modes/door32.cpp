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

}  // namespace

int run_door32(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"node", "socket"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"stdio"}, a, err)) return fail(err);
    if (a.positional.size() != 2)
        return fail("usage: skyhost door32 DROPFILE GAME_DIR [--stdio|--socket FD] [--node N]");
    std::string path = find_drop_file(a.positional[0]);
    std::string text;
    if (path.empty() || !read_file(path, text))
        return fail("cannot read the drop file " + a.positional[0]);
    DropInfo d;
    if (!parse_drop_file(text, d, err)) return fail(path + ": " + err);

    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", d.node));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    // The names go to the tables, the log and other callers' screens.
    d.real_name = printable_text(d.real_name, c.charset);
    d.handle_name = printable_text(d.handle_name, c.charset);
    d.bbs_name = printable_text(d.bbs_name, c.charset);
    if (d.real_name.empty()) d.real_name = d.handle_name;
    if (d.handle_name.empty()) d.handle_name = d.real_name;
    if (d.real_name.empty()) return fail(path + ": the user's name holds control characters only");
    // The socket is used only when the file says telnet and the handle
    // really is a socket; --socket and --stdio decide instead.
    int sock = -1;
    if (a.has("socket")) {
        sock = static_cast<int>(a.number("socket", -1));
        if (!is_socket(sock)) return fail("--socket " + a.get("socket") + " is not an open socket");
    } else if (!a.has("stdio") && d.comm_type == 2 && d.handle >= 0 && d.handle < 65536 &&
               is_socket(static_cast<int>(d.handle))) {
        sock = static_cast<int>(d.handle);
    }
    HostSetup h;
    if (!host_setup(a, a.positional[1], sock < 0, h, err)) return fail(err);
    if (d.minutes_were_seconds)
        log_line("%s: minutes left %lld taken as seconds", path.c_str(), d.minutes * 60);
    if (d.minutes_clamped)
        log_line("%s: minutes left out of range, held to %lld", path.c_str(), d.minutes);
    // A package that runs the door on standard input and output may still
    // name its own socket in line 2: skyhost never reads it, but the
    // caller's echo goes out through it.
    if (sock < 0 && d.handle >= 0 && d.handle < 65536 && is_socket(static_cast<int>(d.handle)))
        no_delay(static_cast<int>(d.handle));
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
    std::string from = !d.bbs_name.empty()     ? " from " + d.bbs_name
                       : !d.sysop_name.empty() ? " of sysop " + d.sysop_name
                                               : "";
    log_line("%s%s: user \"%s\", node %lld, %lld minutes, %s", d.format.c_str(), from.c_str(),
             d.real_name.c_str(), d.node, d.minutes,
             sock >= 0 ? "socket" : "standard input and output");
    return run_single(h, c);
}

}  // namespace skyhost
