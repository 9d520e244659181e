// skyhost init GAME_DIR [--nodes N]: lays out a game directory, makes the
// SSH front door's host keys when they are missing (and prints their
// fingerprints, for the sysop to publish), and makes the tables file ready
// for a server of N nodes.
#include <algorithm>
#include <cstdio>

#include "skyhost/core/common.h"
#include "skyhost/modes/modes.h"
#include "skyhost/net/ssh_keys.h"

namespace skyhost {

namespace {

// With --nodes, the tables file is made (or grown) for that many nodes
// besides node 0, as `serve --nodes N` needs them.
int size_tables(const Args& a, const std::string& game_path, long long nodes, std::string& err) {
    GameDir game;
    Tables t;
    uint32_t want = static_cast<uint32_t>(nodes) + 1;
    if (!game_dir_resolve(game_path, game, err) ||
        !tables_open(a.get("tables", game.real + "/skyhost.tables"),
                     std::max(want, kDefaultTableNodes), t, err))
        return 0;
    int ok = tables_grow(t, want, err);
    if (ok) printf("The tables file %s has room for %u nodes.\n", t.path.c_str(), t.nodes - 1);
    tables_close(t);
    return ok;
}

// The host keys live beside the tables file and the registry.
int make_host_keys(const Args& a, const std::string& game_path, std::string& err) {
    std::vector<HostKey> keys;
    if (!host_keys_ensure(dir_of(a.get("tables", game_path + "/skyhost.tables")), keys, err))
        return 0;
    printf("The SSH host keys (callers see these fingerprints):\n");
    for (const HostKey& k : keys)
        printf("  %s  %s%s\n", host_key_text(k).c_str(), k.path.c_str(), k.created ? " (new)" : "");
    host_keys_free(keys);
    return 1;
}

}  // namespace

int run_init(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"nodes", "tables"}, {}, a, err)) return fail(err);
    if (a.positional.size() != 1) return fail("usage: skyhost init GAME_DIR [--nodes N]");
    long long nodes = a.number("nodes", 0);  // its range checked by parse_args
    if (!game_dir_create(a.positional[0], err)) return fail(err);
    printf("The game directory %s is ready.\n", a.positional[0].c_str());
    if (!make_host_keys(a, a.positional[0], err)) return fail(err);
    if (a.has("nodes") && !size_tables(a, a.positional[0], nodes, err)) return fail(err);
    return 0;
}

}  // namespace skyhost
