// The main prompt: the damage warning, one line per pass, and the command
// table. Banking, help and suicide are handled here; every other command
// belongs to its own subsystem.
#include <cstdio>

#include "combat/combat.h"
#include "data/error_log.h"
#include "data/globals.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
int cmd_quit() {
    if (!save_pilot()) log_error("\r^3Error on account update, input_string");
    return 0;
}

int cmd_instructions() {
    return show_text_file("INSTRUCT.TXT");
}

// Moves what fits: cash and bank are 32-bit amounts and never wrap, so a
// remainder that cash cannot hold stays in the bank.
int cmd_withdrawal() {
    uint32_t amount = current_pilot.bank;
    if (amount > UINT32_MAX - current_pilot.cash) amount = UINT32_MAX - current_pilot.cash;
    if (current_pilot.bank > 0)
        door_print("\r^3Withdrawing ^5$%lu from the bank.^0", static_cast<unsigned long>(amount));
    else
        door_print("\rYou dont have any cash in the bank.");
    current_pilot.cash += amount;
    current_pilot.bank -= amount;
    return 1;
}

int cmd_deposit() {
    uint32_t amount = current_pilot.cash;
    if (amount > UINT32_MAX - current_pilot.bank) amount = UINT32_MAX - current_pilot.bank;
    if (current_pilot.cash > 0)
        door_print("\r^3Depositing ^5$%lu ^3into your account.^0",
                   static_cast<unsigned long>(amount));
    else
        door_print("\r^3You dont have any cash to deposit.^0");
    current_pilot.bank += amount;
    current_pilot.cash -= amount;
    return 1;
}

int cmd_kill_character() {
    door_print("\r^3Are you sure? ^2");
    if (!door_input()) return 0;
    if (!same_word(input_line, "YES")) {
        door_print("\r^3Your life was spared.^0");
        return 1;
    }
    current_pilot.dead = 1;
    if (!save_pilot()) log_error("\r^3Error on account update, %s.", input_line);
    char path[kPathSize];
    if (account_path(current_pilot.pilot_number, path) && fs_unlink(path) != 0)
        log_error("\r^3Error Killing character, %s.", path);
    return 0;
}

int cmd_lottery() {
    if (current_pilot.tickets_today >= config.tickets_per_day) {
        door_print("\rYou cannot play the lottery anymore today.^0\r");
        return 1;
    }
    door_print("\r^3Welcome to Sky-Raid Lotto, tickets cost %d, is that acceptable?\r> ^2",
               config.ticket_price);
    if (!door_input()) return 0;
    if (same_word(input_line, "YES")) return play_lottery();
    door_print("\r^3Thanks anyways....\r^0");
    return 1;
}

int cmd_rob_bank() {
    if (current_pilot.robberies_today > 2) {
        door_print("\r^3You can only rob the hanger 3 times per day.^0");
        return 1;
    }
    door_print("\r^5*** Warning ***");
    door_print("\r^3Robbing the hanger will bring extra migs to the area.");
    door_print("\rDo you still want to rob the hanger? ^2");
    if (!door_input()) return 0;
    if (!same_word(input_line, "YES")) return 1;
    current_pilot.robberies_today++;
    rob_hangar();
    return 1;
}

int cmd_attack() {
    if (current_pilot.mig_fights_left <= 0) {
        door_print("\r^3You cannot fight anymore migs today...^0");
        return 1;
    }
    if (current_pilot.airfield > 30) return final_duel();
    return attack_migs();
}

int cmd_fight() {
    if (current_pilot.user_fights_left > 0) return pilot_duel();
    door_print("\r^3You cannot fight anymore users today...^0");
    return 1;
}

int cmd_list() {
    clear_screen();
    list_pilots(0);
    return 1;
}

int cmd_status() {
    show_status(current_pilot);
    return 1;
}

int cmd_winners() {
    show_winners();
    return 1;
}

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
    {"HANGER", 0, hangar_repairs},
    {"INSTRUCTIONS", 0, cmd_instructions},
    {"MENU", 0, cmd_help},
    {"HELP", 0, cmd_help},
    {"?", 0, cmd_help},
    {"WITHDRAWAL", 0, cmd_withdrawal},
    {"GAMBLE", 0, officers_club},
    {"KILL CHARACTER", 0, cmd_kill_character},
    {"Lottery", 0, cmd_lottery},
    {"ROB BANK", 0, cmd_rob_bank},
    // the hit-point gate
    {"ATTACK", 1, cmd_attack},
    {"FIGHT", 1, cmd_fight},
    {"SPY", 1, spy_on_pilot},
    {"DEPOSIT", 1, cmd_deposit},
    {"WINNERS", 1, cmd_winners},
    {"JET SHOP", 1, jet_shop},
    {"LIST", 1, cmd_list},
    {"STATUS", 1, cmd_status},
    {"ARMS SHOP", 1, arms_shop},
};

// 1 while the caller stays, 0 when the command ends the visit.
int dispatch(const char* line) {
    for (const Command& command : kCommands) {
        if (command.needs_hit_points && current_pilot.hit_points < 1) break;
        if (same_word(line, command.keyword)) return command.run();
    }
    if (current_pilot.hit_points < 1)
        door_print("\r^3You must visit the hanger and get your plane fixed..^0");
    else
        door_print("\r^3Unknown command, type help for a list of commands.");
    return 1;
}
}  // namespace

int cmd_help() {
    door_print("\r\r^3Spy            : Spy on another user.");
    door_print("\rQuit           : Exit game.");
    door_print("\rList           : List all players.");
    door_print("\rFight          : Fight another user.");
    door_print("\rHanger         : Repair your aircraft.");
    door_print("\rGamble         : Sky-Raid officers club.");
    door_print("\rAttack         : Attack MIGs in the area.");
    door_print("\rStatus         : Your Status.");
    door_print("\rLogoff         : Exit the game and logoff the bbs.");
    door_print("\rLottery        : Online lottery.");
    door_print("\rGoodbye        : Exit the program from any prompt.");
    door_print("\rDeposit        : Deposit all cash into the bank.");
    door_print("\rWinners        : Shows all the best of the best Ace of Aces.");
    door_print("\rJet Shop       : Buy and sell your jet.");
    door_print("\rRob Bank       : Rob hanger for gold stashed in banks.");
    door_print("\rArms Shop      : Buy and sell your arms.");
    door_print("\rWithdrawal     : Withdraw all cash from the bank.");
    door_print("\rInstructions   : Print instructions.");
    door_print("\rKill character : Kill current player and start over.");
    door_print("\r\r");
    return 1;
}

void command_loop() {
    for (;;) {
        if (current_pilot.hit_points < 5 && !damage_warned) {
            door_print("\r\r^3Your plane is badly damaged, you should visit the hanger..^0");
            damage_warned = 1;
        }
        door_print("\r\r^2(^3AF - SRC^2)^4: ^2");
        while (host_message_waiting(door_channel) == 0)
            host_idle();
        if (!door_input() || !dispatch(input_line)) return;
    }
}
