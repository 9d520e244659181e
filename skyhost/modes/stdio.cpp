// skyhost stdio GAME_DIR --user NAME --account N: the caller on standard
// input and output, named on the command line (for BBS software and
// scripts).
#include "skyhost/modes/single.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

int run_stdio(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"user", "handle", "account", "node"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"ansi", "plain", "linefeed"}, a, err)) return fail(err);
    if (a.positional.size() != 1 || !a.has("user") || !a.has("account"))
        return fail(
            "usage: skyhost stdio GAME_DIR --user NAME --handle HANDLE --account N [--node K] "
            "[--ansi|--plain] [--linefeed]");
    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", -1));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[0], true, h, err)) return fail(err);
    c.user.name = printable_text(a.get("user"), c.charset).substr(0, kMaxNameLength);
    c.user.handle =
        printable_text(a.get("handle", a.get("user")), c.charset).substr(0, kMaxNameLength);
    c.user.account = std::to_string(a.number("account", 0));
    c.user.linefeed = a.has("linefeed") ? 'Y' : 'N';
    c.user.graphics = a.has("plain") ? 0 : 1;
    c.address = "standard input";
    return run_single(h, c);
}

}  // namespace skyhost
