// skyhost serve GAME_DIR [--listen ADDRESS:PORT] [--ssh ADDRESS:PORT]
// [--rlogin ADDRESS:PORT] [--web ADDRESS:PORT] [--metrics ADDRESS:PORT]: the command line of the
// server (net/server.h runs it).
#include <string>

#include "skyhost/core/common.h"
#include "skyhost/modes/modes.h"
#include "skyhost/net/server.h"
#include "skyhost/net/web_pages.h"

namespace skyhost {

namespace {

// --netblock V4[:V6], as OpenSSH's PerSourceNetBlockSize.
int netblock_option(const Args& a, AdmissionConfig& config, std::string& err) {
    // Without the option both widths keep the values the config came with, and that counts as
    // success.
    if (!a.has("netblock")) return 1;
    std::string text = a.get("netblock");
    size_t colon = text.find(':');
    // v6 starts from the present setting, so a value with no colon changes the IPv4 width alone.
    long long v4 = 0, v6 = config.netblock_v6;
    // For 24:64 the colon is at 2, giving v4 = 24 and v6 = 64. For 24 find returns npos, so substr
    // takes the whole text and the second half of the test is skipped. The limits 32 and 128 are
    // the address lengths in bits.
    bool ok = parse_int(text.substr(0, colon), v4) && v4 >= 0 && v4 <= 32 &&
              (colon == std::string::npos ||
               (parse_int(text.substr(colon + 1), v6) && v6 >= 0 && v6 <= 128));
    if (!ok) {
        err = "--netblock takes the bits of a source, such as 24 or 24:64, not " + text;
        return 0;
    }
    // The config is written only once both parts have passed, so a refused value leaves it as it
    // was. The ranges just checked also make the narrowing to int lossless.
    config.netblock_v4 = static_cast<int>(v4);
    config.netblock_v6 = static_cast<int>(v6);
    return 1;
}

// The numbers and durations were checked against their ranges when the
// command line was parsed (options.cpp).
int serve_options(const Args& a, ServeSettings& settings, std::string& err) {
    // A reference, so that what is set through it, here and in netblock_option, lands in settings.
    AdmissionConfig& config = settings.admission;
    settings.listen = a.get("listen");
    settings.ssh = a.get("ssh");
    settings.ssh_new_user = a.get("ssh-new-user", settings.ssh_new_user);
    // The length is checked only when the option was given; a default that is empty is let
    // through.
    if (a.has("ssh-new-user") &&
        (settings.ssh_new_user.empty() || settings.ssh_new_user.size() > 31)) {
        err = "--ssh-new-user takes a login name of 1 to 31 characters";
        return 0;
    }
    // The present value is passed as the fallback here and in the calls below, so an option left
    // out keeps what ServeSettings was built with.
    settings.max_nodes = static_cast<int>(a.number("nodes", settings.max_nodes));
    config.per_minute = static_cast<int>(a.number("per-minute", config.per_minute));
    config.per_source = static_cast<int>(a.number("per-source", config.per_source));
    config.max_logins = static_cast<int>(a.number("max-logins", config.max_logins));
    config.signups_per_hour =
        static_cast<int>(a.number("signups-per-hour", config.signups_per_hour));
    config.signups_per_source =
        static_cast<int>(a.number("signups-per-source", config.signups_per_source));
    if (a.has("login-time")) parse_duration_ms(a.get("login-time"), settings.login_ms);
    if (a.has("penalty-max")) parse_duration_ms(a.get("penalty-max"), config.penalty_max_ms);
    // netblock_option has already put its message in err.
    if (!netblock_option(a, config, err)) return 0;
    if (a.has("allow") && !parse_netblocks(a.get("allow"), config.allow)) {
        err = "--allow takes addresses and networks such as 192.0.2.7,10.0.0.0/8, not " +
              a.get("allow");
        return 0;
    }
    settings.rlogin = a.get("rlogin");
    settings.metrics = a.get("metrics");
    settings.reserve = static_cast<int>(a.number("reserve", 0));
    // This has to come after max_nodes is set from --nodes. With --nodes 10, a reserve of 9 is
    // accepted and one of 10 is refused.
    if (settings.reserve >= settings.max_nodes) {
        err = "--reserve keeps nodes from member BBSes' callers and must be below --nodes (" +
              std::to_string(settings.max_nodes) + ")";
        return 0;
    }
    settings.web.listen = a.get("web");
    settings.web.root = a.get("web-root");
    if (a.has("web-proxy") && !parse_netblocks(a.get("web-proxy"), settings.web.proxies)) {
        err = "--web-proxy takes addresses and networks such as 127.0.0.1,10.0.0.0/8, not " +
              a.get("web-proxy");
        return 0;
    }
    // Leaving the option out means on. The comparison is exact, so ON is refused.
    std::string scores = a.get("web-scores", "on");
    if (scores != "on" && scores != "off") {
        err = "--web-scores takes on or off, not " + scores;
        return 0;
    }
    settings.web.scores = scores == "on";
    if (a.has("web-origin") && !parse_origins(a.get("web-origin"), settings.web.origins)) {
        err = "--web-origin takes origins such as https://bbs.example.org, not " +
              a.get("web-origin");
        return 0;
    }
    return 1;
}

}  // namespace

int run_serve(int argc, char** argv) {
    // A copy, so that the names added below do not reach the shared set.
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"listen",
                   "ssh",
                   "ssh-new-user",
                   "nodes",
                   "per-minute",
                   "login-time",
                   "per-source",
                   "max-logins",
                   "netblock",
                   "penalty-max",
                   "allow",
                   "web",
                   "web-origin",
                   "web-root",
                   "web-proxy",
                   "web-scores",
                   "rlogin",
                   "reserve",
                   "signups-per-hour",
                   "signups-per-source",
                   "metrics"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {}, a, err)) return fail(err);
    // One of the three caller listeners is required: --web or --metrics alone gets the usage text.
    if (a.positional.size() != 1 || (!a.has("listen") && !a.has("ssh") && !a.has("rlogin")))
        return fail(
            "usage: skyhost serve GAME_DIR [--listen ADDRESS:PORT] [--ssh ADDRESS:PORT]\n"
            "                              [--rlogin ADDRESS:PORT [--reserve N]]\n"
            "                              [--web ADDRESS:PORT] [--nodes N]");
    ServeSettings settings;
    if (!serve_options(a, settings, err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[0], false, h, err)) return fail(err);
    settings.door = h.door;
    settings.idle_ms = h.idle_ms;
    settings.game_dir = h.game.real;
    // The reader is set up only for a web listener with scores on, because web_scores_reader
    // changes state of the whole process: it fills the global game directory, error log and log
    // descriptor and builds the catalogue. It runs before serve, so a directory it cannot open
    // stops the start.
    if (!settings.web.listen.empty() && settings.web.scores &&
        !web_scores_reader(h.game, settings.web.scores_reader, err))
        return fail(err);
    if (!serve(h.tables, settings, err)) return fail(err);
    return 0;
}

}  // namespace skyhost
