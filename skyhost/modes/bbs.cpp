// skyhost bbs: the sysop's commands on the member BBSes of a door-server
// hub (the RLOGIN front door, net/rlogin.h), kept in the registry.
#include <sodium.h>

#include <cstdio>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/modes.h"
#include "skyhost/net/admission.h"
#include "skyhost/registry/bbs_members.h"

namespace skyhost {

namespace {

const char* kBbsUsage =
    "usage: skyhost bbs GAME_DIR add TAG --from ADDRESS[/PREFIX] [--from ...] [--nodes N]\n"
    "                            [--accounts N] [--accounts-per-hour N] [--secret-stdin]\n"
    "       skyhost bbs GAME_DIR list | remove TAG";

// The --from values: addresses or networks, each checked.
int member_addresses(const Args& a, std::vector<std::string>& from, std::string& err) {
    auto it = a.every.find("from");
    if (it == a.every.end()) {
        err = "a member needs at least one --from ADDRESS[/PREFIX]";
        return 0;
    }
    for (const std::string& text : it->second) {
        Netblock block;
        // The parsed block serves only as the check; what goes into the member is the trimmed
        // text, which the list command prints back.
        if (!parse_netblock(text, block)) {
            err =
                "--from takes an address or a network such as 192.0.2.7 or 10.0.0.0/8, not " + text;
            return 0;
        }
        from.push_back(trim(text));
    }
    return 1;
}

// bbs GAME_DIR add TAG --from ADDRESS [--nodes N] [--accounts N]
// [--accounts-per-hour N] [--secret-stdin]
int add_member(Registry& r, const Args& a) {
    BbsMember m;
    m.tag = a.positional[2];
    // A 0 stands for "not given" in all three numbers: the messages here and in list_members show
    // the default for it, so --accounts 0 reads the same as no --accounts.
    m.nodes = static_cast<int>(a.number("nodes", 0));
    m.accounts = static_cast<int>(a.number("accounts", 0));
    m.accounts_per_hour = static_cast<int>(a.number("accounts-per-hour", 0));
    std::string secret, err;
    // The addresses are checked before the secret is read, so a bad --from ends the command
    // without waiting on standard input.
    if (!member_addresses(a, m.from, err)) return fail(err);
    if (a.has("secret-stdin")) {
        if (!read_secret("Secret: ", secret)) return fail("no secret on standard input");
        // An empty answer means the secret is acceptable. This early return needs its own wipe,
        // since it never reaches the one below.
        err = password_problem(secret);
        if (!err.empty()) {
            sodium_memzero(secret.data(), secret.size());
            return fail("the secret: " + err);
        }
    }
    // Without --secret-stdin the secret is passed empty. The result is kept in `ok` so that the
    // wipe comes before either way out.
    int ok = registry_add_member(r, m, secret, err);
    sodium_memzero(secret.data(), secret.size());
    if (!ok) return fail(err);
    printf(
        "Added the member BBS %s (%s, at most %d accounts and %d new ones an hour, %s), its "
        "callers named [%s]name.\n",
        m.tag.c_str(),
        m.nodes > 0 ? ("a quota of " + std::to_string(m.nodes) + " nodes").c_str()
                    : "the server's default quota",
        m.accounts > 0 ? m.accounts : kDefaultMemberAccounts,
        m.accounts_per_hour > 0 ? m.accounts_per_hour : kDefaultMemberAccountsPerHour,
        a.has("secret-stdin") ? "with a secret" : "no secret", m.tag.c_str());
    return 0;
}

// bbs GAME_DIR list: a line a member, its addresses after it.
int list_members(Registry& r, const Args&) {
    std::vector<BbsMember> members;
    std::string err;
    if (!registry_list_members(r, members, err)) return fail(err);
    printf("%-8s %-7s %-13s %-6s %-10s %s\n", "TAG", "NODES", "ACCOUNTS", "SECRET", "ADDED",
           "FROM");
    for (const BbsMember& m : members) {
        std::string from;
        for (const std::string& f : m.from)
            from += (from.empty() ? "" : " ") + f;
        // The column pairs the member's count with its limit: 3 accounts under a limit of 50 show
        // as 3/50.
        std::string accounts = std::to_string(member_accounts(r, m.tag)) + "/" +
                               std::to_string(m.accounts > 0 ? m.accounts : kDefaultMemberAccounts);
        // %-10.10s both pads and cuts, so a longer `added` shows its first 10 characters and FROM
        // stays aligned. Of the secret only its presence is shown, never the hash.
        printf("%-8s %-7s %-13s %-6s %-10.10s %s\n", m.tag.c_str(),
               m.nodes > 0 ? std::to_string(m.nodes).c_str() : "default", accounts.c_str(),
               m.secret_hash.empty() ? "no" : "yes", m.added.c_str(), from.c_str());
    }
    return 0;
}

// bbs GAME_DIR remove TAG: its callers' accounts and pilots stay.
int remove_member(Registry& r, const Args& a) {
    std::string err;
    if (!registry_remove_member(r, a.positional[2], err)) return fail(err);
    printf("Removed the member BBS %s; its callers' accounts and pilots stay.\n",
           a.positional[2].c_str());
    return 0;
}

// One row per verb. run_bbs checks the arity before it calls `run`, which is why the handlers read
// positional[2] without a check; a handler that takes a TAG needs an arity of at least 1.
struct BbsCommand {
    const char* verb;
    size_t arity;  // the words that follow the verb
    int (*run)(Registry& r, const Args& a);
};

const BbsCommand kBbsCommands[] = {
    {"add", 1, add_member},        // bbs GAME_DIR add TAG --from ...
    {"list", 0, list_members},     // bbs GAME_DIR list
    {"remove", 1, remove_member},  // bbs GAME_DIR remove TAG
};

}  // namespace

// Options, verb, word count and option use are all checked before the registry is opened, so a
// mistyped command never touches it.
int run_bbs(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"tables", "from", "nodes", "accounts", "accounts-per-hour"},
                    {"secret-stdin"}, a, err))
        return fail(err);
    const std::vector<std::string>& p = a.positional;
    if (p.size() < 2) return fail(kBbsUsage);
    const BbsCommand* command = nullptr;
    for (const BbsCommand& c : kBbsCommands)
        if (p[1] == c.verb) command = &c;
    if (command == nullptr) return fail("unknown bbs command " + p[1] + "\n" + kBbsUsage);
    // The 2 counts GAME_DIR and the verb: "add TAG" needs 2 + 1 = 3 words, "list" needs 2 + 0 = 2.
    if (p.size() != 2 + command->arity) return fail("wrong number of arguments for bbs " + p[1]);
    // With list or remove these options are refused, not silently ignored. --tables is left out of
    // the test because it applies to every verb.
    if ((a.has("from") || a.has("nodes") || a.has("accounts") || a.has("accounts-per-hour") ||
         a.has("secret-stdin")) &&
        p[1] != "add")
        return fail(
            "--from, --nodes, --accounts, --accounts-per-hour and --secret-stdin go with bbs add");
    log_quiet(true);
    Registry r;
    // Without --tables the path is built from GAME_DIR: /g gives /g/skyhost.tables.
    if (!registry_open_for(r, registry_path_for(a.get("tables", p[0] + "/skyhost.tables")), p[0],
                           err))
        return fail(err);
    // Handlers return their exit code, on failure too, so the registry is closed whichever way
    // they end.
    int code = command->run(r, a);
    registry_close(r);
    return code;
}

}  // namespace skyhost
