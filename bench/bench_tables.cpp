// The scans over every node of the tables file, at the 256 nodes a file
// is made with and at the 4,097 of a server with --nodes 4096, half of
// them held by callers:
// - the host's claim of a node for a user (one exclusive section: is the
//   user on a node, then the lowest free node, then the entries), and its
//   quick "is this user on line" before that;
// - the door's "is this pilot in the game" (FIGHT once, the robbery once
//   per account), which reads the mapped tables.
//
//     bench_tables [--benchmark_...]
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/account_file.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "skyhost/node/tables.h"
#include "tests/scripted_host.h"

namespace {

// A tables file of `nodes` nodes with every second one held by a caller.
struct Crowd {
    std::unique_ptr<HostTables> file;
    skyhost::Tables t;
    std::vector<skyhost::NodeClaim> held;

    explicit Crowd(int nodes) : file(std::make_unique<HostTables>(nodes)) {
        std::string err;
        if (!skyhost::tables_open(file->path(), 0, t, err)) abort();
        for (int k = 1; k < nodes; k += 2) {
            skyhost::NodeUser u;
            u.name = u.handle = "Caller" + std::to_string(k);
            u.account = std::to_string(k);
            skyhost::NodeClaim c;
            int on = -1;
            if (skyhost::node_claim_user(t, k, 1, u, c, on, err) != skyhost::ClaimResult::claimed)
                abort();
            memcpy(file->node_entry(k) + kProgramNameOffset, "Sky-Raid", 9);
            held.push_back(c);
        }
    }
    ~Crowd() {
        for (skyhost::NodeClaim& c : held)
            skyhost::node_release(t, c);
        skyhost::tables_close(t);
    }
};

void BM_ClaimUser(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    skyhost::NodeUser u;
    u.name = u.handle = "Newcomer";
    u.account = "99";
    std::string err;
    for (auto _ : state) {
        skyhost::NodeClaim c;
        int on = -1;
        if (skyhost::node_claim_user(crowd.t, -1, 1, u, c, on, err) !=
            skyhost::ClaimResult::claimed)
            state.SkipWithError("no node");
        skyhost::node_release(crowd.t, c);
    }
}

void BM_FindUser(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(skyhost::tables_find_user(crowd.t, "Newcomer"));
}

void BM_PilotInGame(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    if (host_link_attach(fds[1], crowd.file->path().c_str()) != 1) abort();
    door_link.node_count = static_cast<int16_t>(state.range(0));
    door_link.user_table = crowd.file->user_table();
    door_link.node_table = crowd.file->node_table();
    PilotRecord other = make_pilot(7, "Goose", "Nobody on line");
    set_field(other.host_name, kHostNameWidth, "Nobody on line");
    for (auto _ : state)
        benchmark::DoNotOptimize(pilot_in_game(other, -1));
    host_link_close();
    close(fds[0]);
}

BENCHMARK(BM_ClaimUser)->Arg(256)->Arg(4097)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindUser)->Arg(256)->Arg(4097)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PilotInGame)->Arg(256)->Arg(4097)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
