// ROB BANK: the hangar robbery. Three a day; the caller is warned and
// asked, and a robbery that is caught brings extra MIGs, while one that
// succeeds empties the caller's own bank and the banks of the accounts it
// may touch into the caller's cash. The current pilot is not saved here
// (the next save writes cash, bank and counter); the robbery rewrites the
// other pilots' accounts itself.
#include <cstdint>
#include <string>
#include <vector>

#include "data/account_file.h"
#include "data/account_scan.h"
#include "data/catalog.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {
// The robbery's odds: one chance in N, N = (migs_left x 10) / jet strength
// and at least 2. Worked out wide and held to 32767, so that a crowded
// airfield cannot wrap the figure or overflow the roll.
int robbery_odds() {
    int strength = jet_strength(game.current_pilot.jet);
    if (strength < 1) strength = 1;
    int a = (game.current_pilot.migs_left * 10) / strength;
    if (a < 2) return 2;
    return a > 32767 ? 32767 : a;
}

void robbery_failed() {
    door_print("\r^3You was caught, Now here come them extra MIGs.^0");
    int migs = game.current_pilot.migs_left + game.current_pilot.airfield * 5;
    game.current_pilot.migs_left = static_cast<int16_t>(migs > INT16_MAX ? INT16_MAX : migs);
}

// What a bank can give without carrying the robber's cash past its range;
// the rest stays in that bank.
uint32_t takeable(uint32_t bank) {
    uint32_t room = UINT32_MAX - game.current_pilot.cash;
    return bank < room ? bank : room;
}

// One scanned account (`victim`), inside the exclusive section that read
// it, so that nothing can change it between the look and the
// write-back. Passed over: a short file (whole_record); the robber's own
// account (its bank in memory is the current one and was taken already);
// pilots playing on another node, whose visit would write its own copy
// back; and pilots held in a duel on another node, whose attacker writes
// their record back at the end. An account is credited only once its emptied
// bank is on disk, so no money exists twice; one that cannot be written is
// kept in `unwritten`, to be told once the scan is done (outside the
// section).
int rob_account(const char* path, PilotRecord& victim, uint32_t& total,
                std::vector<std::string>& unwritten) {
    if (!whole_record(path)) return 1;
    if (victim.pilot_number == game.current_pilot.pilot_number) return 1;
    if (pilot_in_game(victim, door_link.node_number)) return 1;
    char lock[kPathSize];
    if (lock_path(victim.pilot_number, lock) && fs_exists_exact(lock)) return 1;
    uint32_t amount = takeable(victim.bank);
    if (amount == 0) return 1;
    victim.bank -= amount;
    if (!write_back_pilot(path, victim)) {
        unwritten.push_back(path);
    } else {
        game.current_pilot.cash += amount;
        total += amount;
    }
    return 1;
}

void robbery_succeeded() {
    uint32_t total = takeable(game.current_pilot.bank);
    game.current_pilot.bank -= total;
    game.current_pilot.cash += total;
    ScanRule rule{ScanFailure::skip, 1, nullptr, 1};
    std::vector<std::string> unwritten;
    account_scan(rule, [&](const char* path, PilotRecord& victim) {
        return rob_account(path, victim, total, unwritten);
    });
    for (const std::string& path : unwritten)
        report_failure("\r^3Error on account update, %s", path.c_str());
    door_print("\r^3You was successfull, you robbed the hanger for ^5$%lu ^3dollars.^0",
               static_cast<unsigned long>(total));
}
}  // namespace

int cmd_rob_bank() {
    if (game.current_pilot.robberies_today > 2) {
        door_print("\r^3You can only rob the hanger 3 times per day.^0");
        return 1;
    }
    door_print("\r^5*** Warning ***");
    door_print("\r^3Robbing the hanger will bring extra migs to the area.");
    door_print("\rDo you still want to rob the hanger? ^2");
    if (!door_input()) return 0;
    if (!same_word(door_link.input_line, "YES")) return 1;
    game.current_pilot.robberies_today++;
    rob_hangar();
    return 1;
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
