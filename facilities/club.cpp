// The officers' club (GAMBLE) and the hangar robbery (ROB BANK). Neither
// saves the current pilot; the next save writes cash, bank and counters.
// The robbery rewrites the other pilots' accounts itself.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/catalog.h"
#include "data/error_log.h"
#include "data/globals.h"
#include "data/pilot_record.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {
// Lowers gambles_left for one pass; 0 when the day's gambles are used up.
// The counter goes below 0 until the next daily reset, but never wraps.
int use_gamble() {
    if (current_pilot.gambles_left > INT16_MIN) current_pilot.gambles_left--;
    return current_pilot.gambles_left >= 1;
}

// Winnings never carry cash past its 32-bit range.
void gamble_won(uint32_t stake) {
    uint64_t winnings = 2ull * stake;
    current_pilot.cash = add_capped(
        current_pilot.cash, winnings > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(winnings));
    door_print("\r^3You have won ^5$%lu^3.", static_cast<unsigned long>(winnings));
}

void gamble_lost(uint32_t stake) {
    door_print("\r^3You graciously donated ^5$%lu ^3to the officer's club!",
               static_cast<unsigned long>(stake));
    current_pilot.cash -= stake;
}

// The robbery's odds: one chance in N, N = (migs_left x 10) / jet strength
// and at least 2. Worked out wide and held to 32767, so that a crowded
// airfield cannot wrap the figure or overflow the roll.
int robbery_odds() {
    int strength = jet_strength(current_pilot.jet);
    if (strength < 1) strength = 1;
    int a = (current_pilot.migs_left * 10) / strength;
    if (a < 2) return 2;
    return a > 32767 ? 32767 : a;
}

void robbery_failed() {
    door_print("\r^3You was caught, Now here come them extra MIGs.^0");
    int migs = current_pilot.migs_left + current_pilot.airfield * 5;
    current_pilot.migs_left = static_cast<int16_t>(migs > INT16_MAX ? INT16_MAX : migs);
}

// What a bank can give without carrying the robber's cash past its range;
// the rest stays in that bank.
uint32_t takeable(uint32_t bank) {
    uint32_t room = UINT32_MAX - current_pilot.cash;
    return bank < room ? bank : room;
}

// A file shorter than a record was read over what other_pilot held before,
// so other_pilot is partly another account: it is neither robbed nor
// written back.
int whole_record(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_size >= static_cast<off_t>(kPilotRecordSize);
}

// One scanned account (in other_pilot), inside the exclusive section that
// read it, so that nothing can change it between the look and the
// write-back. Passed over: a short file; the robber's own account (its
// bank in memory is the current one and was taken already); pilots
// playing on another node, whose visit would write its own copy back; and
// pilots held in a duel on another node, whose attacker writes their
// record back at the end. An account is credited only once its emptied
// bank is on disk, so no money exists twice.
int rob_account(const char* path, uint32_t& total) {
    if (!whole_record(path)) return 1;
    if (other_pilot.pilot_number == current_pilot.pilot_number) return 1;
    if (pilot_in_game(other_pilot, node_number)) return 1;
    char lock[kPathSize];
    if (lock_path(other_pilot.pilot_number, lock) && fs_exists_exact(lock)) return 1;
    uint32_t amount = takeable(other_pilot.bank);
    if (amount == 0) return 1;
    other_pilot.bank -= amount;
    if (!write_back_pilot(path, other_pilot)) {
        log_error("\r^3Error on account update, %s", path);
    } else {
        current_pilot.cash += amount;
        total += amount;
    }
    return 1;
}

void robbery_succeeded() {
    uint32_t total = takeable(current_pilot.bank);
    current_pilot.bank -= total;
    current_pilot.cash += total;
    ScanRule rule{ScanFailure::skip, 1, nullptr, 1};
    account_scan(rule, [&total](const char* path) { return rob_account(path, total); });
    door_print("\r^3You was successfull, you robbed the hanger for ^5$%lu ^3dollars.^0",
               static_cast<unsigned long>(total));
}
}  // namespace

int officers_club() {
    char call_sign[kCallSignWidth + 1];
    field_text(current_pilot.call_sign, kCallSignWidth, call_sign);
    door_print("\r\r^3Welcome to the Sky-Raid club %s.\r", call_sign);
    door_print("\rYou have a 50/50 chance of doubling your money.");
    door_print("\rBut then again, you have a 50/50 chance of losing it!");
    for (;;) {
        if (current_pilot.cash == 0) {
            door_print("\r^3You dont have any cash on you...");
            return 1;
        }
        if (!use_gamble()) {
            door_print("\r\r^3You have gambled enough today...");
            return 1;
        }
        int r1 = next_random() % 2;
        door_print("\r\r^3You have ^5$%lu ^3cash on you.",
                   static_cast<unsigned long>(current_pilot.cash));
        door_print("\rHow much do you want to gamble? > ^2");
        if (!door_input()) return 0;
        // A minus sign makes the stake a very large unsigned amount, which
        // the cash test refuses.
        uint32_t stake = static_cast<uint32_t>(parse_number(input_line));
        if (same_word(input_line, "QUIT") || stake == 0) return 1;
        if (stake > current_pilot.cash) {
            door_print("\r^3You dont have that kinda cash on you.");
            continue;
        }
        int r2 = roll(20);
        if ((r1 == 0 && r2 <= 10) || (r1 == 1 && r2 >= 11))
            gamble_won(stake);
        else
            gamble_lost(stake);
    }
}

void rob_hangar() {
    int odds = robbery_odds();
    if (!account_files_exist()) return;
    if (roll(odds) != 1) {
        robbery_failed();
        return;
    }
    robbery_succeeded();
}
