// skypack: deletes the account and report files of pilots who have had no
// daily turn-over for the purge age and, when the settings say so, moves
// their gold into the lottery pot. The operator runs it in the game
// directory, from a nightly event, and it says everything on standard
// output. It talks to no host. When a host's tables file is in the game
// directory, nodes may be on line (pack/on_line.h): each deletion and the
// pot's change lie in the exclusive section the doors use, and a pilot on
// a node or held in a duel is passed over. Otherwise nobody plays, and it
// takes no section and no busy lock.
#include "pack/pack.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "data/busy_lock.h"
#include "data/game_config.h"
#include "data/game_paths.h"
#include "data/lottery_pot.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/platform_fs.h"
#include "pack/on_line.h"

namespace {
// Neither the collected gold nor the pot it goes into rises above this.
constexpr uint32_t kGoldCap = 60000;

struct PackRun {
    int16_t pack_days = 0;  // purge age: accounts at least this old go
    int keep_gold = 0;      // their cash and bank go into the lottery pot
    uint16_t collected_gold = 0;
    int today_year = 0;  // years since 1900
    int today_month = 0;
    int today_day = 0;
    int64_t flushed_ms = INT64_MIN;  // when standard output was last flushed
    HostTablesView host;             // fd -1: nobody plays
};

constexpr int64_t kProgressMs = 50;

int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The operator sees the accounts go by: standard output is flushed once
// 50 ms have passed since the last flush. A flush per account, a write to
// the terminal or pipe each, would take longer than reading the account.
void show_progress(PackRun& run) {
    int64_t now = now_ms();
    if (run.flushed_ms != INT64_MIN && now - run.flushed_ms < kProgressMs) return;
    fflush(stdout);
    run.flushed_ms = now;
}

int read_settings(PackRun& run) {
    if (!load_pack_config(run.pack_days, run.keep_gold)) {
        printf("\nError reading config file.\n");
        return 0;
    }
    printf("\nPacking skyraid user bases, for %d days %s\n", run.pack_days,
           run.keep_gold ? "keeping all gold!" : "loosing all gold!");
    return 1;
}

void read_today(PackRun& run) {
    local_date(time(nullptr), run.today_year, run.today_month, run.today_day);
}

// The names of the account files, all taken before the first is deleted,
// and the USERS directory open for reading them (-1 when there are none).
int find_accounts(std::vector<std::string>& names) {
    int users_fd = fs_open_search("USERS/*.ACC", names);
    if (users_fd < 0 || names.empty()) {
        if (users_fd >= 0) close(users_fd);
        printf("Error loading account!\n");
        return -1;
    }
    return users_fd;
}

// 1 with the account `name` of the USERS directory read into `rec`. A short
// file fills the start of an empty record, so nothing of the account read
// before carries over.
int read_account(int users_fd, const std::string& name, PilotRecord& rec) {
    unsigned char image[kPilotRecordSize];
    long length = fs_read_at(users_fd, name.c_str(), image, sizeof image);
    if (length < 0) return 0;
    rec = PilotRecord{};
    decode_pilot(image, static_cast<size_t>(length), rec);
    return 1;
}

int old_enough(const PackRun& run, const PilotRecord& rec) {
    return account_age(rec.last_played, run.today_year, run.today_month, run.today_day) >=
           run.pack_days;
}

void delete_and_collect(PackRun& run, const std::string& name, const PilotRecord& rec) {
    delete_account(name);
    if (run.keep_gold) run.collected_gold = collect_gold(run.collected_gold, rec);
}

// With nodes on line: in one exclusive section the account is read again
// (its pilot may have played since the first read), the nodes and the busy
// lock are looked at, and only then is it deleted. A host that puts a
// caller on a node does so in the same section, so a pilot who arrives
// later finds the account gone, as on a quiet system.
void pack_beside_host(PackRun& run, int users_fd, const std::string& name) {
    int number = account_file_number(name.c_str());
    host_begin_exclusive();
    PilotRecord rec;
    if (read_account(users_fd, name, rec) && old_enough(run, rec)) {
        int node = node_of_pilot(run.host, number, rec);
        if (node == kNodeUnknown)
            printf("\nPassed over %s: the host's tables file cannot be read.\n", name.c_str());
        else if (node >= 0)
            printf("\nPassed over %s: its pilot is on node %d.\n", name.c_str(), node);
        else if (number >= 0 && pilot_held_in_duel(static_cast<int16_t>(number)))
            printf("\nPassed over %s: its pilot is held in a duel.\n", name.c_str());
        else
            delete_and_collect(run, name, rec);
    }
    host_end_exclusive();
}

void pack_account(PackRun& run, int users_fd, const std::string& name) {
    printf("\rProccessing %s......", name.c_str());
    PilotRecord rec;
    if (!read_account(users_fd, name, rec)) {
        printf("\rError reading %s.....", name.c_str());
    } else if (old_enough(run, rec)) {
        if (run.host.fd >= 0)
            pack_beside_host(run, users_fd, name);
        else
            delete_and_collect(run, name, rec);
    }
    show_progress(run);
}

// The year of a stamp: the digits after the '/' at character 5, all the
// way to the end (at most 15 of them in the field). 0, leaving `year`
// alone, when there is no such year.
int stamp_year(const char* stamp, long long& year) {
    if (strlen(stamp) < 7 || stamp[5] != '/') return 0;
    long long value = 0;
    for (const char* p = stamp + 6; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
    }
    year = value;
    return 1;
}
}  // namespace

void delete_account(const std::string& name) {
    fs_unlink(("USERS/" + name).c_str());
    std::string report = "USERS/" + name.substr(0, name.size() - 4) + ".RPT";
    fs_unlink(report.c_str());
}

uint16_t collect_gold(uint16_t collected, const PilotRecord& rec) {
    uint64_t sum = uint64_t{collected} + rec.cash + rec.bank;
    return static_cast<uint16_t>(sum > kGoldCap ? kGoldCap : sum);
}

int add_gold_to_pot(uint16_t gold, int& created) {
    created = 0;
    uint16_t pot = 0;
    if (!read_pot_file("LOTTERY.DAT", pot)) {
        if (errno != ENOENT) return 0;
        created = 1;
        return write_pot_file("LOTTERY.DAT", gold);
    }
    uint32_t sum = uint32_t{pot} + gold;
    if (sum > kGoldCap) sum = pot > kGoldCap ? pot : kGoldCap;
    return write_pot_file("LOTTERY.DAT", static_cast<uint16_t>(sum));
}

int account_age(const char* last_played, int today_year, int today_month, int today_day) {
    char stamp[kLastPlayedWidth + 1];
    field_text(last_played, kLastPlayedWidth, stamp);
    size_t length = strlen(stamp);
    char month[3] = "";
    char day[3] = "";
    memcpy(month, stamp, length < 2 ? length : 2);
    if (length > 3) memcpy(day, stamp + 3, length < 5 ? length - 3 : 2);
    long long played_year = today_year;
    stamp_year(stamp, played_year);
    long long age = 360 * (today_year - played_year) +
                    30 * (today_month - static_cast<long long>(parse_number(month))) +
                    (today_day - static_cast<long long>(parse_number(day)));
    if (age < INT_MIN) return INT_MIN;
    if (age > INT_MAX) return INT_MAX;
    return static_cast<int>(age);
}

// A host's tables file in the game directory: nodes may be on line.
int look_for_host(PackRun& run) {
    std::string err;
    if (!open_host_tables(fs_resolve(kTablesName), run.host, err)) {
        printf("\n%s: nothing was packed.\n", err.c_str());
        return 0;
    }
    if (run.host.fd >= 0)
        printf("Nodes may be on line (%s): pilots on a node are passed over.\n",
               run.host.path.c_str());
    return 1;
}

int pack_main() {
    PackRun run;
    if (!read_settings(run)) return 0;
    if (!look_for_host(run)) return 0;
    read_today(run);
    std::vector<std::string> names;
    int users_fd = find_accounts(names);
    if (users_fd >= 0) {
        for (const std::string& name : names)
            pack_account(run, users_fd, name);
        close(users_fd);
        // The pot's read-modify-write orders against the doors' tickets and
        // prizes (no section when nobody plays).
        host_begin_exclusive();
        int created = 0;
        // The message names the gold collected, not the increase, and comes
        // only when an existing pot was written.
        if (run.collected_gold > 0 && add_gold_to_pot(run.collected_gold, created) && !created)
            printf("\nAdded %u gold to the lottery!", static_cast<unsigned>(run.collected_gold));
        host_end_exclusive();
    }
    close_host_tables(run.host);
    return 0;
}
