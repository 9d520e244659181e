// The commands that visit every account, run in this process, each against
// a bare loop over the same files, the two timed in turn (bare, command,
// bare, command, ...) so that both of a pair see the same moment of the
// machine: LIST; SPY of the last account in directory order; FIGHT's search
// for the last account (the caller's own, so the duel is refused and
// nothing else runs); and a successful robbery with its write-back of every
// account. The figure is the median of the per-pair ratios.
//
// The bare loop does what the command cannot avoid and nothing more: it
// reads the directory and then opens, reads (416 bytes) and closes every
// account file; for the roster it sends the roster's bytes per account as
// one packet per account on the door's own link, to the same drain (what a
// roster cost when every row was a packet of its own; the door now sends
// about a dozen rows in one). SPY and FIGHT
// pass over the accounts twice (the roster, then the search, which sends
// nothing), so they are held against a bare pass with the sends and one
// without. The robbery's bare loop takes one exclusive section (a flock)
// per account around the read and a durable write-back (a temporary file
// written, flushed with fdatasync and renamed over the account, then the
// directory flushed with fsync), the work a robbery must do per account.
//
//     bench_scans [PAIRS [ROBBERY_PAIRS]]     (default 11 and 5)
//     SKYRAID_BENCH_ACCOUNTS                  (default 10000)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "combat/combat.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
using bench::Clock;

int account_count() {
    const char* n = getenv("SKYRAID_BENCH_ACCOUNTS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 10000;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct World {
    TempGameDir dir;
    std::unique_ptr<bench::InProcessDoor> door;
    std::string users;           // the USERS directory, with its slash
    std::string last_call_sign;  // of the last account in directory order
    int16_t last_number = 0;
    int lock_fd = -1;       // the robbery's bare loop takes its sections on it
    size_t row_packet = 0;  // the roster's bytes on the link per account
    World() {
        bench::populate(dir, account_count(), 1);
        users = dir.path() + "USERS/";
        std::vector<std::string> names = bench::account_names(dir);
        last_number = static_cast<int16_t>(atoi(names.back().c_str()));
        last_call_sign = "Pilot" + std::to_string(last_number);
        std::filesystem::current_path(dir.path());  // the error log goes here
        door = std::make_unique<bench::InProcessDoor>(dir);
        set_default_config();
        build_catalog();
        lock_fd = open((dir.path() + "bare.lock").c_str(), O_RDWR | O_CREAT, 0644);
    }
};

// Waits until the drain has taken everything sent so far.
void wait_drained(const bench::InProcessDoor& door) {
    uint64_t seen = door.bytes_drained();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint64_t now = door.bytes_drained();
        if (now == seen) return;
        seen = now;
    }
}

// --- the bare loops ------------------------------------------------------------

int ends_in_acc(const char* name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".ACC") == 0;
}

std::vector<std::string> read_directory(const std::string& users) {
    std::vector<std::string> names;
    DIR* d = opendir(users.c_str());
    while (struct dirent* e = readdir(d))
        if (e->d_type == DT_REG && ends_in_acc(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    return names;
}

ssize_t read_at(int users_fd, const std::string& name, unsigned char* image) {
    int fd = openat(users_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read(fd, image, kPilotRecordSize);
    close(fd);
    return n;
}

// One pass over every account: open, read, close, and with `send_rows` a
// packet of a roster row's bytes per account on the door's link.
size_t bare_pass(World& w, int send_rows) {
    std::vector<std::string> names = read_directory(w.users);
    int users_fd = open(w.users.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<unsigned char> row(w.row_packet, ' ');
    unsigned char image[kPilotRecordSize];
    size_t bytes = 0;
    for (const std::string& name : names) {
        ssize_t n = read_at(users_fd, name, image);
        if (n > 0) bytes += static_cast<size_t>(n);
        if (send_rows) send(w.door->door_fd(), row.data(), row.size(), MSG_NOSIGNAL);
    }
    close(users_fd);
    return bytes;
}

// A durable replacement: the data flushed before the rename, the directory
// after it.
void write_back(int users_fd, const std::string& name, const unsigned char* image) {
    std::string temp = name + ".tmp";
    int fd =
        openat(users_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, image, kPilotRecordSize);
    fdatasync(fd);
    close(fd);
    if (n == static_cast<ssize_t>(kPilotRecordSize))
        renameat(users_fd, temp.c_str(), users_fd, name.c_str());
    fsync(users_fd);
}

size_t bare_robbery(World& w) {
    std::vector<std::string> names = read_directory(w.users);
    int users_fd = open(w.users.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unsigned char image[kPilotRecordSize];
    size_t bytes = 0;
    for (const std::string& name : names) {
        flock(w.lock_fd, LOCK_EX);
        ssize_t n = read_at(users_fd, name, image);
        if (n > 0) bytes += static_cast<size_t>(n);
        write_back(users_fd, name, image);
        flock(w.lock_fd, LOCK_UN);
    }
    close(users_fd);
    return bytes;
}

// --- the game's commands -----------------------------------------------------------

void become(int16_t number, const std::string& call_sign) {
    game.current_pilot = make_pilot(number, call_sign.c_str(), "Tester");
}

void list(World&) {
    become(42, "Maverick");
    clear_screen();
    list_pilots(0);
}

void spy_last(World& w) {
    become(42, "Maverick");
    w.door->type(w.last_call_sign);
    if (!cmd_spy()) abort();
}

void fight_search_last(World& w) {
    become(w.last_number, w.last_call_sign);  // "You cannot fight yourself..."
    w.door->type(w.last_call_sign);
    if (!pilot_duel()) abort();
}

int robbery_succeeds() {
    return 20000;
}  // roll(2) = 1

// A robbery over every account, each bank holding 1 again; 0 when it did
// not take every bank.
int robbery(World&) {
    become(32000, "Maverick");  // no account of that number is on file
    game.current_pilot.migs_left = 0;
    const uint32_t cash = game.current_pilot.cash;
    set_random_source(robbery_succeeds);
    rob_hangar();
    set_random_source(nullptr);
    return game.current_pilot.cash == cash + static_cast<uint32_t>(account_count());
}

template <typename Bare, typename Subject>
bench::Pairs interleave(int pairs, Bare bare, Subject subject) {
    bench::Pairs p;
    for (int i = 0; i < pairs; i++) {
        auto t0 = Clock::now();
        bare();
        double a = ms_since(t0);
        t0 = Clock::now();
        subject();
        p.add(a, ms_since(t0));
    }
    return p;
}
}  // namespace

int main(int argc, char** argv) {
    int pairs = argc > 1 ? atoi(argv[1]) : 11;
    int robbery_pairs = argc > 2 ? atoi(argv[2]) : 5;
    if (pairs < 1 || robbery_pairs < 0) {
        fprintf(stderr, "usage: bench_scans [PAIRS [ROBBERY_PAIRS]]\n");
        return 2;
    }
    printf("bench_scans: %s, %d accounts, %d pairs (robbery %d)\n", bench::machine().c_str(),
           account_count(), pairs, robbery_pairs);
    World w;

    // The roster's bytes per account, from a roster sent before the rounds
    // (which also fills the caches for both sides).
    uint64_t bytes = w.door->bytes_drained(), packets = w.door->packets_drained();
    list(w);
    wait_drained(*w.door);
    bytes = w.door->bytes_drained() - bytes;
    packets = w.door->packets_drained() - packets;
    uint64_t accounts = static_cast<uint64_t>(account_count());
    if (packets == 0 || bytes < accounts) {
        fprintf(stderr, "the roster sent %llu bytes for %d accounts\n",
                static_cast<unsigned long long>(bytes), account_count());
        return 1;
    }
    w.row_packet = static_cast<size_t>((bytes + accounts / 2) / accounts);
    bare_pass(w, 1);
    printf("roster: %zu bytes per account, %llu packets for %d accounts\n", w.row_packet,
           static_cast<unsigned long long>(packets), account_count());

    auto roster_pass = [&] { bare_pass(w, 1); };
    auto roster_and_search = [&] {  // SPY's and FIGHT's: a roster, then a search
        bare_pass(w, 1);
        bare_pass(w, 0);
    };
    bench::report_pairs("LIST", "bare pass with a send per account",
                        interleave(pairs, roster_pass, [&] { list(w); }), 1.5);
    bench::report_pairs("SPY of the last account", "bare pass with sends + bare pass",
                        interleave(pairs, roster_and_search, [&] { spy_last(w); }), 1.5);
    bench::report_pairs("FIGHT's search to the last", "bare pass with sends + bare pass",
                        interleave(pairs, roster_and_search, [&] { fight_search_last(w); }), 1.5);

    bench::Pairs rob_pairs;
    int robbed_all = 1;
    // Both start with nothing left to write back: the flushes of each pay
    // for their own writes only, not for the accounts written before.
    for (int i = 0; i < robbery_pairs; i++) {
        sync();
        auto t0 = Clock::now();
        bare_robbery(w);
        double a = ms_since(t0);
        bench::populate(w.dir, account_count(), 1);  // every bank holds 1 again
        sync();
        t0 = Clock::now();
        robbed_all = robbery(w) && robbed_all;
        rob_pairs.add(a, ms_since(t0));
    }
    if (robbery_pairs > 0) {
        if (!robbed_all) {
            fprintf(stderr, "the robbery did not take every bank\n");
            return 1;
        }
        bench::report_pairs("robbery", "section + read + durable write-back per account", rob_pairs,
                            2.0);
    }
    wait_drained(*w.door);
    return 0;
}
