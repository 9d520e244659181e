// skyhost stdio GAME_DIR --user NAME --account N: the caller on standard
// input and output, named on the command line (for BBS software and
// scripts). N is the user's record at the BBS (--bbs TAG names which):
// the account number is the registry's for that BBS, record and name
// (registry/accounts.h), N itself when it is free.
#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/single.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

int run_stdio(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"user", "handle", "account", "node", "bbs"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"ansi", "plain", "linefeed"}, a, err)) return fail(err);
    if (a.positional.size() != 1 || !a.has("user") || !a.has("account"))
        return fail(
            "usage: skyhost stdio GAME_DIR --user NAME --handle HANDLE --account N [--node K] "
            "[--bbs TAG] [--ansi|--plain] [--linefeed]");
    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", -1));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    BbsCaller who;
    if (!bbs_option(a, who, err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[0], true, h, err)) return fail(err);
    c.user.name = trim(printable_text(a.get("user"), c.charset)).substr(0, kMaxNameLength);
    c.user.handle =
        trim(printable_text(a.get("handle", a.get("user")), c.charset)).substr(0, kMaxNameLength);
    if (c.user.handle.empty()) c.user.handle = c.user.name;
    if (c.user.handle.empty()) return fail("--user and --handle hold nothing printable");
    who.record = a.number("account", 0);
    who.name = c.user.handle;
    UserRecord u;
    if (!account_of_bbs_caller(who, h, u, err)) return fail(err);
    log_line("%s: account %lld", bbs_caller_name(who).c_str(), static_cast<long long>(u.id));
    c.user.account = std::to_string(u.id);
    c.user.linefeed = a.has("linefeed") ? 'Y' : 'N';
    c.user.graphics = a.has("plain") ? 0 : 1;
    c.address = "standard input";
    c.user.way_in = WayIn::stdio;
    c.user.via = who.bbs;
    return run_single(h, c);
}

}  // namespace skyhost
