// The main prompt: the damage warning, one line per pass, and the command
// table. Every command lives in a file named after its keyword, in the
// folder of its subsystem (docs/design.md lists them).
#include "combat/combat.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
// Every command returns 1 while the caller stays and 0 when the caller
// leaves (its own way out, or one asked for at its prompts).
struct Command {
    const char* keyword;
    int needs_hit_points;  // below the gate: refused while hit_points is below 1
    int (*run)();
};

// In the order they are compared; the first match is carried out.
const Command kCommands[] = {
    {"QUIT", 0, cmd_quit},
    {"HANGER", 0, cmd_hanger},
    {"INSTRUCTIONS", 0, cmd_instructions},
    {"MENU", 0, cmd_help},
    {"HELP", 0, cmd_help},
    {"?", 0, cmd_help},
    {"WITHDRAWAL", 0, cmd_withdrawal},
    {"GAMBLE", 0, cmd_gamble},
    {"KILL CHARACTER", 0, cmd_kill_character},
    {"Lottery", 0, cmd_lottery},
    {"ROB BANK", 0, cmd_rob_bank},
    // the hit-point gate
    {"ATTACK", 1, cmd_attack},
    {"FIGHT", 1, cmd_fight},
    {"SPY", 1, cmd_spy},
    {"DEPOSIT", 1, cmd_deposit},
    {"WINNERS", 1, cmd_winners},
    {"JET SHOP", 1, cmd_jet_shop},
    {"LIST", 1, cmd_list},
    {"STATUS", 1, cmd_status},
    {"ARMS SHOP", 1, cmd_arms_shop},
};

// 1 while the caller stays, 0 when the command ends the visit.
int dispatch(const char* line) {
    for (const Command& command : kCommands) {
        if (command.needs_hit_points && game.current_pilot.hit_points < 1) break;
        if (same_word(line, command.keyword)) return command.run();
    }
    if (game.current_pilot.hit_points < 1)
        door_print("\r^3You must visit the hanger and get your plane fixed..^0");
    else
        door_print("\r^3Unknown command, type help for a list of commands.");
    return 1;
}
}  // namespace

void command_loop() {
    for (;;) {
        if (game.current_pilot.hit_points < 5 && !game.damage_warned) {
            door_print("\r\r^3Your plane is badly damaged, you should visit the hanger..^0");
            game.damage_warned = 1;
        }
        door_print("\r\r^2(^3AF - SRC^2)^4: ^2");
        while (host_message_waiting(door_link.door_channel) == 0)
            host_idle();
        if (!door_input() || !dispatch(door_link.input_line)) return;
    }
}
