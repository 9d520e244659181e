// 32 nodes at once on one game directory, each playing scripted visits
// that mix DEPOSIT, WITHDRAWAL, LOTTERY, GAMBLE, ROB BANK and FIGHT against
// the other pilots, then the checks of what they leave: every account file
// whole and of its size, the lottery pot equal to its start plus the
// tickets sold minus the prizes paid plus whole refills, no busy lock once
// every pilot has visited again, and an error log of whole lines. A visit
// whose pilot another node is duelling is turned away and counted apart.
//
// 64 pilots: node k plays pilot k and pilot k + 32 in turn, so that half
// of the pilots are off line (and can be fought) at any moment. Visits per
// node: 8, times SKYRAID_SOAK.
//
// A second storm mixes the ways in (below): 16 nodes of skyhost, each a
// telnet caller of serve, a local caller of play, stdio or door32 with a
// drop file of each kind, on one game directory, while a watcher reads
// every account over and over: no pilot ever changes owner.
//
// A third storm: 16 nodes play while a writer in this process signs users
// up in the registry and `skyhost backup` copies the game directory three
// times: each copy's registry passes SQLite's integrity check, and every
// account in it is one whole record of one moment (a stamped pilot's exactly
// the image of one version, gold and all).
//
// No read is torn. The doors read other pilots' accounts without the
// exclusive section, so every read during the storm is checked: 8 more
// pilots are rewritten all the time by a writer in this process, through
// the game's own writer, each version stamped so that its whole image
// follows from the version number; a reader in this process reads every
// account through the door's own read path over and over, and each
// FIGHT's roster, read by a door, is checked row by row. A read of half a
// file, or of two versions at once, fails the test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "data/account_file.h"
#include "data/catalog.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/platform_fs.h"
#include "skyhost/core/common.h"
#include "skyhost/registry/registry.h"
#include "tests/door_fixture.h"
#include "tests/e2e/stress_support.h"
#include "tests/skyhost_support/testing.h"
#include "tests/skyhost_support/ways_in.h"

using namespace stress;

namespace {
constexpr int kNodes = 32;
constexpr int kPilots = 64;
constexpr int kCommandsPerVisit = 10;
constexpr int kTicketPrice = 15;
constexpr int kRefill = 500;
constexpr uint16_t kPotStart = 100;

constexpr int kStamped = 8;  // pilots kPilots + 1 .. kPilots + 8, written by the test

// The stamped pilots' records before any version, made before the threads
// start (make_pilot's date stamp is a static buffer).
PilotRecord stamped_base[kStamped];

// Version k of stamped pilot n. Every field the roster shows follows from
// v = k mod 17576, the call sign spells v, the comment names k: the whole
// image is a function of n and k. The bank is empty, so a robbery writes
// nothing back to it, and no node fights it: the test is its one writer.
PilotRecord stamped(int n, uint32_t k) {
    uint32_t v = k % 17576;
    PilotRecord p = stamped_base[n - kPilots - 1];
    p.cash = k;
    std::string sign = "Stamp";
    sign += static_cast<char>('A' + v / 676);
    sign += static_cast<char>('A' + v / 26 % 26);
    sign += static_cast<char>('A' + v % 26);
    set_field(p.call_sign, kCallSignWidth, sign.c_str());
    p.jet = static_cast<int16_t>(v % 15);
    p.weapon = static_cast<int16_t>(v / 15 % 15);
    p.airfield = static_cast<int16_t>(1 + v % 31);
    set_field(p.quip_hit, kQuipWidth, ("version " + std::to_string(k)).c_str());
    return p;
}

std::string image_of(const PilotRecord& p) {
    unsigned char image[kPilotRecordSize];
    encode_pilot(p, image);
    return std::string(reinterpret_cast<char*>(image), sizeof image);
}

// What a read of account `number` gave, checked: a whole image; of a
// stamped pilot, exactly the image of the version it names; of a node's
// pilot, that pilot under its own number. "" when it is one, else why not.
std::string torn(int number, const unsigned char* image, long length) {
    if (length != static_cast<long>(kPilotRecordSize))
        return std::to_string(length) + " bytes read, not one whole record";
    PilotRecord p{};
    decode_pilot(image, kPilotRecordSize, p);
    std::string read(reinterpret_cast<const char*>(image), kPilotRecordSize);
    if (number > kPilots) {
        char quip[kQuipWidth + 1];
        field_text(p.quip_hit, kQuipWidth, quip);
        if (strncmp(quip, "version ", 8) != 0) return "no version stamp";
        uint32_t k = static_cast<uint32_t>(strtoul(quip + 8, nullptr, 10));
        return read == image_of(stamped(number, k))
                   ? ""
                   : "not the image of version " + std::string(quip + 8);
    }
    char sign[kCallSignWidth + 1], name[kHostNameWidth + 1], handle[kHostHandleWidth + 1];
    field_text(p.call_sign, kCallSignWidth, sign);
    field_text(p.host_name, kHostNameWidth, name);
    field_text(p.host_handle, kHostHandleWidth, handle);
    if (p.pilot_number != number || sign != call_sign(number) ||
        std::string(name) != "User " + std::to_string(number) ||
        std::string(handle) != "Handle " + std::to_string(number))
        return "not the record of pilot " + std::to_string(number);
    return "";
}

// The test's own writer and reader of accounts, for the whole storm.
struct TornReadWatch {
    std::string users;
    std::atomic<bool> stop{false};
    std::atomic<long> versions{0}, reads{0}, torn_reads{0};
    std::thread writer, reader;

    explicit TornReadWatch(const TempGameDir& dir) : users(dir.path() + "USERS/") {
        for (int n = kPilots + 1; n <= kPilots + kStamped; n++) {
            stamped_base[n - kPilots - 1] = pilot(n, 0, 0);
            write_account(dir, stamped(n, 0));
        }
        writer = std::thread([this] { write_versions(); });
        reader = std::thread([this] { read_accounts(); });
    }
    void finish() {
        stop = true;
        writer.join();
        reader.join();
    }
    // Through the game's writer: a temporary file, flushed, renamed over.
    void write_versions() {
        for (uint32_t k = 1; !stop.load(); k++) {
            for (int n = kPilots + 1; n <= kPilots + kStamped; n++) {
                char path[kPathSize];
                snprintf(path, sizeof path, "%s%.08d.ACC", users.c_str(), n);
                if (!write_pilot_file(path, stamped(n, k)))
                    ADD_FAILURE() << "cannot write " << path;
            }
            versions++;
        }
    }
    // Through the door's read path: the directory opened once, then openat,
    // read and close per account.
    void read_accounts() {
        while (!stop.load()) {
            std::vector<std::string> names;
            int users_fd = fs_open_search((users + "*.ACC").c_str(), names);
            for (const std::string& name : names) {
                unsigned char image[kPilotRecordSize];
                long length = fs_read_at(users_fd, name.c_str(), image, sizeof image);
                std::string why = torn(atoi(name.c_str()), image, length);
                reads++;
                if (why.empty()) continue;
                if (torn_reads++ < 5) ADD_FAILURE() << name << ": " << why;
            }
            if (users_fd >= 0) close(users_fd);
        }
    }
};

// Why a row of a FIGHT roster that a door printed is no row of a whole
// record that was written, "" when it is one. A stamped pilot's row is that
// of the version its call sign spells; a node's pilot shows its call sign,
// a catalogue jet and weapon and an airfield of 1 to 31. A short read
// would show an empty call sign, two versions at once a call sign with
// another version's jet, weapon or airfield.
std::string bad_row(const std::string& row) {
    std::string sign = row.substr(0, row.find(' '));
    if (sign.rfind("Stamp", 0) == 0 && sign.size() == 8) {
        int v = (sign[5] - 'A') * 676 + (sign[6] - 'A') * 26 + (sign[7] - 'A');
        std::string version =
            fmt("%-15s%-25s%-25s %-2d  Alive", sign.c_str(), game.jet_catalog[v % 15].name,
                game.weapon_catalog[v / 15 % 15].name, 1 + v % 31);
        return row == version ? "" : "not the row of its version";
    }
    int known = 0;
    for (int n = 1; n <= kPilots; n++)
        known = known || sign == call_sign(n);
    if (!known) return "no pilot's call sign";
    if (row.size() != 75 || row.compare(70, 5, "Alive") != 0) return "not a whole row";
    auto named = [&](const CatalogEntry* catalog, size_t at) {
        for (int i = 0; i < 15; i++)
            if (fmt("%-25s", catalog[i].name) == row.substr(at, 25)) return true;
        return false;
    };
    int airfield = atoi(row.substr(66, 2).c_str());
    if (!named(game.jet_catalog, 15) || !named(game.weapon_catalog, 40) || airfield < 1 ||
        airfield > 31)
        return "no jet, weapon or airfield of a record";
    return "";
}

// Checks the rows of the roster in a FIGHT's transcript; returns how many
// there were, and counts the bad ones in `bad`.
int check_roster_rows(const std::string& transcript, std::atomic<int>& bad) {
    size_t at = transcript.find(" Pilot Name     Plane");
    if (at == std::string::npos) return 0;
    at = transcript.find('\r', transcript.find('\r', at) + 1);  // past the rule under the head
    int rows = 0;
    // Rows run up to the blank line before "Fight which pilot?".
    while (at != std::string::npos && at + 1 < transcript.size() && transcript[at + 1] != '\r') {
        size_t end = transcript.find('\r', at + 1);
        std::string row = transcript.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        at = end;
        rows++;
        std::string why = bad_row(row);
        if (!why.empty() && bad++ < 5) ADD_FAILURE() << "roster row \"" << row << "\": " << why;
    }
    return rows;
}

struct Ledger {
    std::atomic<int> tickets{0};
    std::atomic<long> prizes{0};
    std::atomic<int> visits{0};
    std::atomic<int> turned_away{0};  // while another node duelled the pilot
    std::atomic<int> duels{0};
    std::atomic<int> robberies{0};
    std::atomic<int> roster_rows{0};  // rows of FIGHT rosters checked
    std::atomic<int> bad_rows{0};
};

// The prize a lottery transcript reports, 0 when it reports none.
long prize_in(const std::string& transcript) {
    const std::string won = "You have won ";
    size_t at = transcript.find(won);
    if (at == std::string::npos || transcript.find("from the lottery", at) == std::string::npos)
        return 0;
    return atol(transcript.c_str() + at + won.size());
}

void play_command(Node& node, uint32_t& rng, int own, Ledger& ledger, bool& in_game) {
    rng = rng * 1103515245u + 12345u;
    int pick = static_cast<int>((rng >> 16) % 6);
    std::string transcript;
    switch (pick) {
        case 0:
            in_game = node.command("DEPOSIT", {}, &transcript);
            break;
        case 1:
            in_game = node.command("WITHDRAWAL", {}, &transcript);
            break;
        case 2: {
            in_game = node.command("Lottery",
                                   {{"is that acceptable?\r> ", {"YES"}},
                                    {"Please enter your 4 digit lottery number: ", {"1234"}}},
                                   &transcript);
            if (transcript.find("Please enter your 4 digit lottery number: ") != std::string::npos)
                ledger.tickets++;
            ledger.prizes += prize_in(transcript);
            break;
        }
        case 3:
            in_game = node.command(
                "GAMBLE", {{"How much do you want to gamble? > ", {"10", "QUIT"}}}, &transcript);
            break;
        case 4:
            in_game = node.command("ROB BANK", {{"Do you still want to rob the hanger? ", {"YES"}}},
                                   &transcript);
            if (transcript.find("You was successfull") != std::string::npos) ledger.robberies++;
            break;
        default: {
            int target = 1 + static_cast<int>((rng >> 8) % kPilots);
            if (target == own) target = target % kPilots + 1;
            in_game = node.command("FIGHT",
                                   {{"Fight which pilot? ", {call_sign(target)}},
                                    {"\rCommand: ", {"Fight", "RUN"}},
                                    {"Hit any key to continue....", {"x "}, true}},
                                   &transcript);
            if (transcript.find("You are attacked by") != std::string::npos) ledger.duels++;
            ledger.roster_rows += check_roster_rows(transcript, ledger.bad_rows);
        }
    }
}

void run_node(const TempGameDir& dir, std::shared_ptr<HostTables> tables, int node, int visits,
              Ledger& ledger) {
    uint32_t rng = 7919u * static_cast<uint32_t>(node);
    for (int v = 0; v < visits; v++) {
        int own = node + kNodes * (v % 2);
        Node n(dir.path(), tables, caller(node, own, rng));
        if (!n.arrive()) {
            EXPECT_NE(n.seen.find("Another pilot is in combat with you"), std::string::npos)
                << n.seen;
            ledger.turned_away++;
        } else {
            ledger.visits++;
            bool in_game = true;
            for (int c = 0; c < kCommandsPerVisit && in_game; c++)
                play_command(n, rng, own, ledger, in_game);
            if (in_game) {
                EXPECT_EQ(n.leave(), 0);
            }
        }
        EXPECT_EQ(n.host().wait_exit(30000), 0) << "node " << node << " visit " << v;
        tables->free_node(node);
    }
}
}  // namespace

TEST(StressNodes, ThirtyTwoNodesKeepTheFilesWhole) {
    TempGameDir dir;
    // A refill threshold of the largest prize keeps every payout within the
    // pot, so no payout is cut short and the ledger below is exact.
    dir.write("SR.sys", settings(kRefill, 100));
    write_pot(dir, kPotStart);
    for (int n = 1; n <= kPilots; n++) {
        PilotRecord p = pilot(n, 1000, 500);
        p.entrances_left = 10000;  // every visit of a soak is let in
        write_account(dir, p);
    }
    auto tables = std::make_shared<HostTables>(kNodes + 1);
    build_catalog();  // the names in the roster rows
    Ledger ledger;
    int visits = 8 * soak();
    TornReadWatch watch(dir);
    std::vector<std::thread> nodes;
    for (int k = 1; k <= kNodes; k++)
        nodes.emplace_back([&, k] { run_node(dir, tables, k, visits, ledger); });
    for (std::thread& t : nodes)
        t.join();
    watch.finish();
    printf(
        "%d visits (%d more turned away during a duel), %d tickets, %ld paid in prizes, "
        "%d duels, %d robberies; %ld versions of %d stamped pilots, %ld reads checked here, "
        "%d roster rows read by the doors\n",
        ledger.visits.load(), ledger.turned_away.load(), ledger.tickets.load(),
        ledger.prizes.load(), ledger.duels.load(), ledger.robberies.load(), watch.versions.load(),
        kStamped, watch.reads.load(), ledger.roster_rows.load());
    EXPECT_EQ(ledger.visits.load() + ledger.turned_away.load(), kNodes * visits);
    EXPECT_GT(ledger.tickets.load(), 0);
    EXPECT_GT(ledger.duels.load(), 0) << "no duel was fought";
    EXPECT_EQ(watch.torn_reads.load(), 0) << "reads saw no whole record that was written";
    EXPECT_GT(watch.versions.load(), 10) << "the stamped pilots were hardly rewritten";
    EXPECT_GT(ledger.roster_rows.load(), 0);
    EXPECT_EQ(ledger.bad_rows.load(), 0) << "doors read no whole record that was written";

    // No account torn, lost or of the wrong size.
    for (int n = kPilots + 1; n <= kPilots + kStamped; n++)
        std::filesystem::remove(dir.file(account_name(n)));
    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
    EXPECT_TRUE(files_ending(dir, ".tmp").empty());
    for (const std::string& name : users_files(dir))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a temporary file was left: " << name;

    // The pot: start + sales - prizes, plus refills of 500 each, never more
    // than one per save (two saves per ticket).
    long moved =
        static_cast<long>(kPotStart) + kTicketPrice * ledger.tickets.load() - ledger.prizes.load();
    long refills = static_cast<long>(pot(dir)) - moved;
    EXPECT_GE(refills, 0) << "the pot lost money";
    EXPECT_EQ(refills % kRefill, 0)
        << "the pot is off by " << refills % kRefill << ": a sale or a payout was lost";
    EXPECT_LE(refills / kRefill, 2 * ledger.tickets.load());

    check_error_log(dir.read("SKYRAID.ERR"));

    // Every pilot visits once more; then no busy lock is left.
    for (int n = 1; n <= kPilots; n++) {
        Node again(dir.path(), tables, caller(1, n, 1));
        if (again.arrive()) {
            EXPECT_EQ(again.leave(), 0);
        }
        again.host().wait_exit(30000);
        tables->free_node(1);
    }
    EXPECT_TRUE(files_ending(dir, ".lok").empty()) << "a busy lock outlived its pilot's visit";
    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
}

namespace {

constexpr int kWaysNodes = 16;
constexpr int kVisitsEach = 3;  // an enlistment, then welcomes back; times SKYRAID_SOAK

// A caller of the mixed storm: the handle the door knows them by, their
// call sign and their visit through their way in.
struct WayCaller {
    std::string handle, sign;
    std::function<std::string()> visit;
};

// Who enlisted each account, read over and over while the storm runs: a
// number whose pilot is once one person's and then another's is a pilot
// that changed owner.
struct OwnerWatch {
    std::string users;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> changes{0};
    std::map<int, std::string> owners;  // of the watcher's thread until joined
    std::thread watcher;
    explicit OwnerWatch(const std::string& users_dir) : users(users_dir) {
        watcher = std::thread([this] {
            while (!stop.load()) {
                for (const auto& e : std::filesystem::directory_iterator(users)) {
                    std::string name = e.path().filename();
                    if (!stress::ends_with(name, ".ACC")) continue;
                    int number = atoi(name.c_str());
                    std::string handle = skyhost::testing::pilot_handle(users, number);
                    if (handle.empty()) continue;  // deleted while read
                    reads++;
                    auto [it, first] = owners.emplace(number, handle);
                    if (!first && it->second != handle && changes++ < 5)
                        ADD_FAILURE() << "account " << number << " was " << it->second
                                      << "'s pilot, now " << handle << "'s";
                }
            }
        });
    }
    void finish() {
        stop = true;
        watcher.join();
    }
};

}  // namespace

TEST(StressNodes, SixteenNodesOfEveryWayInNeverGiveAPilotToAnother) {
    using namespace skyhost::testing;
    GameDirFixture game;
    ScratchDir nodes;
    ServerProcess server;
    server.start(game.path, {"--door", skyraid_program(), "--nodes", "32"});
    std::vector<WayCaller> callers;
    auto door32 = [&](const std::string& file, const std::string& bytes,
                      std::vector<std::string> extra = {}) {
        std::string dir = nodes.file("node" + std::to_string(callers.size()));
        std::filesystem::create_directories(dir);
        nodes.write("node" + std::to_string(callers.size()) + "/" + file, bytes);
        std::vector<std::string> a = {"door32",          dir,          game.path, "--door",
                                      skyraid_program(), "--pause-ms", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    auto add = [&](const std::string& handle, std::function<std::string(const std::string&)> v) {
        std::string sign = "Sign" + std::string(1, static_cast<char>('A' + callers.size() / 26)) +
                           static_cast<char>('A' + callers.size() % 26);
        callers.push_back({handle, sign, [v, sign] { return v(sign); }});
    };
    // Records 1 to 6 of one BBS through DOOR32.SYS and through DOOR.SYS
    // under other names, records 1 to 4 of a second BBS through CHAIN.TXT,
    // callers without a record, stdio's records 3 to 6, sign-ups of serve
    // and local players: every number is wanted by several of them.
    for (int n = 1; n <= 6; n++) {
        std::vector<std::string> a = door32("DOOR32.SYS", door32_sys(n, "Dee" + std::to_string(n)));
        add("Dee" + std::to_string(n), [a](const std::string& s) { return single_visit(a, s); });
        std::string ess = "Ess" + std::to_string(n);
        a = door32("DOOR.SYS", door_sys(n, "Real " + ess, ess));
        add(ess, [a](const std::string& s) { return single_visit(a, s); });
    }
    for (int n = 1; n <= 4; n++) {
        std::vector<std::string> a =
            door32("CHAIN.TXT", chain_txt(n, "Cee" + std::to_string(n)), {"--bbs", "XB"});
        add("Cee" + std::to_string(n), [a](const std::string& s) { return single_visit(a, s); });
        std::string fox = "Fox " + std::to_string(n);
        a = door32("DORINFO1.DEF", dorinfo_def("Fox", std::to_string(n)));
        add(fox, [a](const std::string& s) { return single_visit(a, s); });
        std::string otto = "Otto" + std::to_string(n + 2);
        std::vector<std::string> stdio = {
            "stdio",  game.path,         "--user",     otto, "--account", std::to_string(n + 2),
            "--door", skyraid_program(), "--pause-ms", "0"};
        add(otto, [stdio](const std::string& s) { return single_visit(stdio, s); });
    }
    for (int n = 1; n <= 6; n++) {
        std::string user = "usr" + std::to_string(n);
        int port = server.port;
        std::string from = "127.70.0." + std::to_string(n);  // an address of their own
        add(user,
            [port, user, from](const std::string& s) { return telnet_visit(port, user, s, from); });
    }
    for (int n = 1; n <= 2; n++) {
        std::vector<std::string> play = {"play",       game.path,
                                         "--user",     "pia" + std::to_string(n),
                                         "--door",     skyraid_program(),
                                         "--pause-ms", "0",
                                         "--charset",  "cp437"};
        add("pia" + std::to_string(n),
            [play](const std::string& s) { return single_visit(play, s, ChildIo::pty); });
    }
    ASSERT_EQ(callers.size(), 2u * kWaysNodes);

    OwnerWatch watch(game.file("USERS"));
    std::atomic<int> wrong_welcomes{0};
    std::vector<std::thread> threads;
    int visits = kVisitsEach * stress::soak();
    for (int k = 0; k < kWaysNodes; k++)
        threads.emplace_back([&, k] {
            for (int v = 0; v < 2 * visits; v++) {
                const WayCaller& c = callers[static_cast<size_t>(k + kWaysNodes * (v % 2))];
                std::string welcomed = c.visit();
                std::string wanted = v < 2 ? "" : c.sign;
                if (welcomed != wanted && wrong_welcomes++ < 5)
                    ADD_FAILURE() << c.handle << ", visit " << v / 2 + 1 << ": welcomed as \""
                                  << welcomed << "\", not \"" << wanted << "\"";
            }
        });
    for (std::thread& t : threads)
        t.join();
    watch.finish();
    printf("%zu callers, %d visits each, %ld reads of an account's owner\n", callers.size(), visits,
           watch.reads.load());
    EXPECT_EQ(watch.changes.load(), 0) << "a pilot changed owner";
    EXPECT_EQ(wrong_welcomes.load(), 0);
    EXPECT_GT(watch.reads.load(), 0);
    // Every caller has one pilot, under a number of its own.
    std::multiset<std::string> handles, wanted;
    for (const auto& e : std::filesystem::directory_iterator(game.file("USERS")))
        if (stress::ends_with(e.path().filename(), ".ACC"))
            handles.insert(pilot_handle(game.file("USERS"), atoi(e.path().filename().c_str())));
    for (const WayCaller& c : callers)
        wanted.insert(c.handle);
    EXPECT_EQ(handles, wanted);
}

namespace {

constexpr int kBackupNodes = 16;

// The registry's check of itself, and its users: "ok" and the count.
std::string registry_check(const std::string& path, int64_t& users) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM users", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            users = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

// A backup made during the storm: why it does not hold together, "" when
// it does.
std::string backup_torn(const std::string& dest, int64_t users_before) {
    int64_t users = -1;
    std::string check = registry_check(dest + "/skyhost.db", users);
    if (check != "ok") return "the registry's integrity check says " + check;
    if (users < users_before) return "the registry lost users";
    if (std::filesystem::exists(dest + "/skyhost.tables")) return "the tables file was copied";
    int accounts = 0;
    for (const auto& e : std::filesystem::directory_iterator(dest + "/USERS")) {
        std::string name = e.path().filename();
        if (ends_with(name, ".lok")) return "a busy lock was copied";
        if (!ends_with(name, ".ACC")) continue;
        std::string bytes;
        skyhost::read_file(e.path().string(), bytes);
        std::string why =
            torn(atoi(name.c_str()), reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<long>(bytes.size()));
        if (!why.empty()) return name + ": " + why;
        accounts++;
    }
    if (accounts != kPilots + kStamped) return std::to_string(accounts) + " accounts copied";
    if (std::filesystem::file_size(dest + "/LOTTERY.DAT") != 2) return "the pot is not whole";
    return "";
}

}  // namespace

TEST(StressNodes, BackupsWhileSixteenNodesPlayHoldTogether) {
    TempGameDir dir;
    skyhost::testing::ScratchDir backups;
    dir.write("SR.sys", settings(kRefill, 100));
    write_pot(dir, kPotStart);
    for (int n = 1; n <= kPilots; n++) {
        PilotRecord p = pilot(n, 1000, 500);
        p.entrances_left = 10000;
        write_account(dir, p);
    }
    // The hosts' tables file and registry in the game directory, as a
    // server lays them out.
    auto tables = std::make_shared<HostTables>(kBackupNodes + 1, 0, dir.file("skyhost.tables"));
    skyhost::Registry registry;
    std::string err;
    ASSERT_TRUE(skyhost::registry_open_for(registry, dir.file("skyhost.db"), dir.path(), err))
        << err;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> signed_up{0};
    std::thread signups([&] {
        for (int i = 0; !stop.load() && i < 5000; i++) {
            skyhost::UserRecord u;
            std::string why;
            if (skyhost::registry_create(registry, "caller" + std::to_string(i), "", u, why))
                signed_up++;
        }
    });
    build_catalog();
    Ledger ledger;
    TornReadWatch watch(dir);
    std::vector<std::thread> nodes;
    for (int k = 1; k <= kBackupNodes; k++)
        nodes.emplace_back([&, k] { run_node(dir, tables, k, 8 * soak(), ledger); });
    int made = 0;
    for (int b = 0; b < 3; b++) {
        int64_t before = signed_up.load();
        std::string dest = backups.file("copy" + std::to_string(b));
        skyhost::testing::Child backup;
        backup.start(skyhost::testing::skyhost_program(), {"backup", dir.path(), dest});
        EXPECT_EQ(backup.wait_exit(30000), 0) << backup.error_output();
        made += ledger.visits.load() < kBackupNodes * 8 * soak();  // while nodes still played
        EXPECT_EQ(backup_torn(dest, before), "") << "backup " << b;
    }
    for (std::thread& t : nodes)
        t.join();
    stop = true;
    signups.join();
    watch.finish();
    skyhost::registry_close(registry);
    printf("%d backups during %d visits, %lld sign-ups, %ld versions of the stamped pilots\n", made,
           ledger.visits.load(), static_cast<long long>(signed_up.load()), watch.versions.load());
    EXPECT_GT(made, 0) << "no backup was made while the nodes played";
    EXPECT_GT(signed_up.load(), 0);
    EXPECT_EQ(watch.torn_reads.load(), 0);
}
