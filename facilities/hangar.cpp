// The hangar (HANGER): hit points bought back at airfield x 4 a hit, all
// the damage at once (ALL) or a number of hits (SOME).
#include <cstdint>
#include <cstdlib>

#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
// The hangar's texts, in the order the hangar uses them.
const char* const kNotDamaged = "\r^3Your plane is not damaged....";
const char* const kDamage =
    "\r^3You have ^5%d ^3hits on your plane, it will cost ^5$%d ^3to repair each hit.";
const char* const kAllOrSome =
    "\r^3You have ^5$%lu ^3on you, repair All or Some of the hits on your plane?\r> ^2";
const char* const kNoCash = "\r^3You dont have that kinda cash on ya...";
const char* const kRepairedAll = "\r^3The field workers repair ^5%d ^3hits and charge ya ^5$%u^3.";
const char* const kHowMany = "\r^3You have ^5$%lu ^3on you, repair how many hits on your plane? ^2";
const char* const kHealedAll = "\r^3The field workers heal ^5%d^3 hits and charge ya ^5$%u^3.";
const char* const kHealedSome = "\r^3The field workers heal ^5%d ^3hits and charge ya ^5$%u^3.";
const char* const kSaveFailed = "\r^3Error on account update, %s";

// Repairs `hits` hits at `per_hit` each and shows `done` with the hits and
// the charge. Returns 0, changing nothing, when the pilot cannot pay or
// when the charge or the new hit points would not fit their 16-bit fields
// (a charge that wrapped would sell the hits for less than they cost).
int repair(long hits, int per_hit, const char* done) {
    if (hits < 0 || hits > INT16_MAX - game.current_pilot.hit_points) return 0;
    int64_t charge = static_cast<int64_t>(hits) * per_hit;  // a long may have 32 bits
    if (charge < 0 || charge > UINT16_MAX) return 0;
    if (static_cast<uint32_t>(charge) > game.current_pilot.cash) return 0;
    door_print(done, static_cast<int>(hits), static_cast<unsigned>(charge));
    game.current_pilot.cash -= static_cast<uint32_t>(charge);
    game.current_pilot.hit_points = static_cast<int16_t>(game.current_pilot.hit_points + hits);
    return 1;
}

void show_cash(const char* question) {
    door_print(question, static_cast<unsigned long>(game.current_pilot.cash));
}
}  // namespace

int cmd_hanger() {
    const int damage = game.current_pilot.airfield * 10 - game.current_pilot.hit_points;
    const int per_hit = game.current_pilot.airfield * 4;
    if (damage < 1) {
        door_print(kNotDamaged);
        return 1;
    }
    door_print(kDamage, damage, per_hit);
    for (;;) {
        show_cash(kAllOrSome);
        if (!door_input()) return 0;
        if (same_word(door_link.input_line, "ALL")) {
            if (!repair(damage, per_hit, kRepairedAll)) door_print(kNoCash);
            break;
        }
        if (!same_word(door_link.input_line, "SOME")) break;
        show_cash(kHowMany);
        if (!door_input()) return 0;
        if (same_word(door_link.input_line, "ALL")) {
            if (repair(damage, per_hit, kHealedAll)) break;
            door_print(kNoCash);
            continue;
        }
        if (!starts_with_digit(door_link.input_line)) return 1;  // nothing saved
        // strtol holds a long run of digits at its maximum instead of wrapping
        // round to a small number; repair refuses it.
        if (repair(strtol(door_link.input_line, nullptr, 10), per_hit, kHealedSome)) break;
        door_print(kNoCash);
    }
    if (!save_pilot()) report_failure(kSaveFailed, account_file(game.current_pilot.pilot_number));
    return 1;
}
