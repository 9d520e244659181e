// One exchange of fire: the player's timed shot on the caller's serial line,
// the damage it does, the opponent's return fire and now and then a missile.
//
// The shot is the game's one real-time moment. While the door holds the
// serial line every character goes out on its own as it is produced, the
// keyboard is tested after every dot, and the only wait is the 5 ms after a
// dot at which no key was waiting. That wait sleeps to an absolute deadline
// on the monotonic clock, so the time spent sending does not stretch the
// spacing of the dots.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "combat/combat.h"
#include "combat/combat_values.h"
#include "data/error_log.h"
#include "data/game_state.h"
#include "data/report_file.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {

enum CountOrder { kAscending = 0, kDescending = 1 };
const char* const kOrderWords[2] = {"ascending", "descending"};

constexpr int kNoShot = -1;  // the space bar was never pressed
constexpr int kMiss = -2;
constexpr int kDotsPerNumber = 8;
constexpr long kDotPauseNs = 5'000'000;
constexpr long kNsPerSecond = 1'000'000'000;

// --- pacing of the count -------------------------------------------------

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until 5 ms after the previous deadline. A door that fell more than
// a whole pause behind (the machine was busy) starts afresh from now rather
// than sending a burst of dots to catch up.
void pause_after_dot(timespec& deadline) {
    deadline.tv_nsec += kDotPauseNs;
    if (deadline.tv_nsec >= kNsPerSecond) {
        deadline.tv_nsec -= kNsPerSecond;
        deadline.tv_sec++;
    }
    timespec now = monotonic_now();
    if (earlier(deadline, now)) {
        deadline = now;
        return;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// --- the player's shot -----------------------------------------------------

// Quality of a space read while the number counter + 1 is on the screen,
// at `dot` (0 for the first dot after the number).
int shot_quality(int counter, int target_index, int dot) {
    if (counter == target_index) {
        if (dot == 0) return 3;
        if (dot == 1) return 2;
        if (dot == 3) return 1;
        return kMiss;
    }
    if (counter == target_index - 1 && dot == 0) return 3;  // one less than the target
    return kMiss;
}

// Counts the numbers with their dots until the space bar is read. Returns
// the shot quality; `counter` is left one step past the number at which the
// space was read, or past the end of the count when none was.
int play_count(CountOrder order, int target_index, int& counter) {
    int step = order == kAscending ? 1 : -1;
    int end = order == kAscending ? 6 : 0;
    int quality = kNoShot;
    timespec deadline = monotonic_now();
    for (counter = order == kAscending ? 0 : 6; counter != end && quality == kNoShot;
         counter += step) {
        door_print("^3%d^2", counter + 1);
        for (int dot = 0; dot < kDotsPerNumber && quality == kNoShot; dot++) {
            serial_send_char('.');
            if (serial_char_ready()) {
                // Only the space fires; any other key is swallowed and the
                // next dot follows at once.
                if (serial_read_char() == ' ') quality = shot_quality(counter, target_index, dot);
                deadline = monotonic_now();
            } else {
                pause_after_dot(deadline);
            }
        }
    }
    if (quality == kNoShot) door_print("^3%d^2", counter + 1);
    return quality;
}

// --- duel comments ---------------------------------------------------------

// The opponent's comment.
void radio_voice(const char* quip) {
    char text[kQuipWidth + 1];
    field_for_screen(quip, kQuipWidth, text);
    door_print("\r^3A voice comes accros the radio.\r\"%s\"", text);
}

// The player's own comment, as typed.
void scream(const char* quip) {
    char text[kQuipWidth + 1];
    field_text(quip, kQuipWidth, text);
    door_print("\r^3You screem at your opponent.\r\"%s\"", text);
}

// --- damage ------------------------------------------------------------------

// Bullets: quality minus the armour gap, never less than 1.
int bullet_damage(int quality, int gap) {
    int damage = quality - gap;
    return damage < 1 ? 1 : damage;
}

// A missile hurts more the stronger the player's jet is against the
// launcher's weapon; from a gap of 0 down it does the ladder's least, 1.
int missile_damage(int gap) {
    if (gap >= 4) return 4;
    if (gap >= 1) return gap;
    return 1;
}

int return_quality(int difference) {
    switch (difference) {
        case 0:
            return 3;
        case 1:
        case -1:
            return 2;
        case 2:
        case -2:
            return 1;
        default:
            return kMiss;
    }
}

void player_shot(int quality, const char* call_sign, PilotRecord& opponent) {
    if (quality == kNoShot) {
        door_print("\r\r^3You have to fire to hit your opponent.\r^0");
        return;
    }
    if (quality == kMiss) {
        door_print("\r\r^3Your shots miss your opponent.\r^0");
        return;
    }
    int gap = jet_strength(opponent.jet) - weapon_strength(game.current_pilot.weapon);
    if (gap > 3) {
        door_print("\r\r^3Your bullets just dent your opponents plane.\r^0");
        if (game.duel_in_progress) {
            radio_voice(opponent.quip_miss);
            notify_pilot(opponent.pilot_number, "^3%s hits you, they just dent your plane!",
                         call_sign);
        }
        return;
    }
    int damage = bullet_damage(quality, gap);
    door_print("\r\r^3You hit your opponent, it does ^5%d^3 damage.^0", damage);
    lower_hit_points(opponent.hit_points, damage);
    if (game.duel_in_progress) {
        radio_voice(opponent.quip_hit);
        notify_pilot(opponent.pilot_number, "^3%s hits you, they do ^5%d^3 damage!", call_sign,
                     damage);
    }
}

// The opponent's guns. Returns 1 when the missile check follows: always
// against MIGs, in a duel only after a miss.
int return_fire(const char* call_sign, const PilotRecord& opponent) {
    int a = roll(6);
    int b = roll(6);
    log_trace("\r^2WTH: %d L1: %d WTH-1: %d", a, b, b - a);
    int quality = return_quality(b - a);
    if (quality == kMiss) {
        door_print("\r\r^3Their shots miss your plane.\r^0");
        if (game.duel_in_progress) {
            scream(game.current_pilot.quip_miss);
            notify_pilot(opponent.pilot_number, "^3You fire at %s, and MISS!", call_sign);
        }
        return 1;
    }
    int gap = jet_strength(game.current_pilot.jet) - weapon_strength(opponent.weapon);
    if (gap > 3) {
        door_print("\r\r^3Their bullets just dent your plane.\r^0");
        if (!game.duel_in_progress) return 1;
        scream(game.current_pilot.quip_miss);
        notify_pilot(opponent.pilot_number, "^3You fire at %s, and dent his plane!", call_sign);
        return 0;
    }
    int damage = bullet_damage(quality, gap);
    door_print("\r\r^3You have been hit, it does ^5%d^3 damage.^0", damage);
    lower_hit_points(game.current_pilot.hit_points, damage);
    if (!game.duel_in_progress) return 1;
    scream(game.current_pilot.quip_hit);
    notify_pilot(opponent.pilot_number, "^3You fire at %s, and do ^5%d^3 damage!.", call_sign,
                 damage);
    return 0;
}

void missile_check(int missile_number, const char* call_sign, const PilotRecord& opponent) {
    if (game.current_pilot.hit_points < 1) return;
    if (roll(20) != missile_number) return;
    door_print("\r^3Radar detects missle launch...");
    if (roll(4) != 2) {
        door_print("\r^3Their missle missed your plane...");
        if (game.duel_in_progress) {
            scream(game.current_pilot.quip_miss);
            notify_pilot(opponent.pilot_number, "^3You launch one of your missles and miss %s.",
                         call_sign);
        }
        return;
    }
    int gap = jet_strength(game.current_pilot.jet) - weapon_strength(opponent.weapon);
    int damage = missile_damage(gap);
    door_print("\r\r^3Their missle hits you, it does ^5%d^3 damage to your jet.", damage);
    if (game.duel_in_progress) {
        scream(game.current_pilot.quip_hit);
        notify_pilot(opponent.pilot_number,
                     "^3You launch one of your missles and did ^5%d^3 damage to %s's plane.",
                     damage, call_sign);
    }
    lower_hit_points(game.current_pilot.hit_points, damage);
}

}  // namespace

// The key that starts the count is waited for with the host's end order (a
// hang-up too) taken as the caller leaving: nothing of this exchange has
// been applied yet, so the way out saves the pilot as it was before it.
int firing_exchange(PilotRecord& opponent) {
    int missile_number = roll(500) / 10;
    CountOrder order = next_random() < 16384 ? kAscending : kDescending;  // half the range each
    int target_index = roll(6);
    if (target_index < 1) target_index = 1;
    if (target_index > 5) target_index = 5;

    serial_take();
    door_print("\r\r\r^3Hit <SPACE> to fire your weapons at the number ^5%d^3.", target_index + 1);
    door_print("\r^3The numbers will be displayed in %s order.", kOrderWords[order]);
    door_print("\rHit any key to continue....");
    if (!wait_for_key()) return 0;
    door_print("\r\r");
    int counter = 0;
    int quality = play_count(order, target_index, counter);
    log_trace("\r\rWTHL: %d DTE: %d", counter - target_index, quality);
    serial_release();

    char call_sign[kCallSignWidth + 1];  // for the opponent's report file
    field_for_screen(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    player_shot(quality, call_sign, opponent);
    if (opponent.hit_points < 1) {
        if (game.duel_in_progress) {
            char quip[kQuipWidth + 1];
            field_for_screen(opponent.quip_killed, kQuipWidth, quip);
            door_print("\r^3A voice comes accros the radio as their plane vanishes.\r\"%s\"", quip);
        }
        return 1;
    }
    if (return_fire(call_sign, opponent)) missile_check(missile_number, call_sign, opponent);
    return 1;
}
