// ATTACK at airfield 31: one duel against a MIG-29 that flies the pilot's
// own jet and weapon. A winner enters the hall of fame and the account is
// deleted, so the caller starts a new game at the next visit; anything else
// sends the pilot back to airfield 30 with 300 MIGs. The gate (the day's
// MIG fights, airfield 31) is ATTACK's, in combat/attack.cpp; the hall of
// fame is WINNERS', in combat/winners.cpp.
#include "combat/combat.h"
#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {

constexpr int16_t kPilotStartHitPoints = 310;
constexpr int16_t kMig29HitPoints = 360;
constexpr int16_t kExtraCalls = 2;
constexpr int16_t kRepeatAirfield = 30;
constexpr int16_t kRepeatMigs = 300;

// The winner's way out: the account goes and the caller leaves (returns 0).
int mig29_shot_down() {
    door_print("\r^3You've won...");
    door_print("\rYour name is being added into the Ace of Aces hall of fame...");
    hall_of_fame_add();
    show_winners();
    door_print("\rYou must start a new game now...");
    // Only the account goes: the report file and any busy lock stay.
    char path[kPathSize];
    if (!account_path(game.current_pilot.pilot_number, path) || !fs_unlink(path))
        log_error("^3\rError on account delete.");
    return 0;
}

void sent_back_to_airfield_30() {
    door_print("\r^3You're a discrace to the whole Sky-Raid club, go back and repeate air field");
    door_print("\r30 you loser!^0");
    game.current_pilot.airfield = kRepeatAirfield;
    game.current_pilot.migs_left = kRepeatMigs;
    if (!save_pilot()) report_failure("\r^3Error on account update...^0");
}

}  // namespace

PilotRecord mig29_against(const PilotRecord& pilot) {
    PilotRecord mig29{};
    set_field(mig29.call_sign, kCallSignWidth, "MIG-29");
    mig29.hit_points = kMig29HitPoints;
    mig29.jet = pilot.jet;
    mig29.weapon = pilot.weapon;
    return mig29;
}

int final_duel() {
    char call_sign[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    clear_screen();
    door_print("^3Congratulations %s!", call_sign);
    door_print("\rYou have made it to air field 31, your jet is fully functionall.");
    door_print("\rBut you still must dog fight the MIG-29 who has the equivalent of");
    door_print("\ryour jet but has 50 more hit points...");
    door_print("\rIf you lose or run away you will have to repeat air field 30.");
    door_print("\rYou've also recieved 2 extra calls for help...\r\r^0");
    host_pause(2);

    game.current_pilot.hit_points = kPilotStartHitPoints;
    game.current_pilot.mayday_calls =
        static_cast<int16_t>(game.current_pilot.mayday_calls + kExtraCalls);
    game.current_pilot.help_calls =
        static_cast<int16_t>(game.current_pilot.help_calls + kExtraCalls);

    PilotRecord mig29 = mig29_against(game.current_pilot);
    int result = run_engagement(mig29);
    if (result == kCallerLeft) return 0;
    if (result == kOpponentDown) return mig29_shot_down();
    sent_back_to_airfield_30();
    return 1;
}
