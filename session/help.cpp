// HELP, MENU and ?: the list of commands; INSTRUCTIONS: the game's
// INSTRUCT.TXT.
#include "link/terminal.h"
#include "session/session.h"

// The text is fixed and not built from kCommands, so a command added or renamed there must be
// changed here too. Logoff and Goodbye have no row in that table: they are taken at the prompts
// and reach leave_game through leave_request.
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

// A 0 from the "More..." prompt goes back through dispatch and ends the visit; a missing file
// gives 1, and the caller returns to the main prompt.
int cmd_instructions() {
    return show_text_file("INSTRUCT.TXT");
}
