// The game session: start-up, the pilot's visit from the arrival with the
// daily turn-over through the command loop to the one way out.
//
// Functions that may meet the caller leaving return 1 while the caller
// stays and 0 when the caller leaves; a 0 is passed on at once, up to
// pilot_visit, which leaves the game.
#pragma once

// The whole run of the door; returns its exit code.
int session_start(int argc, char** argv);
// The visit: the arrival, the command loop, then leave_game. Returns when
// the door has handed the caller back to the host.
void pilot_visit();
[[nodiscard]] int pilot_arrival();
// SR.sys into `config`, or the defaults with the caller told.
void load_settings();
// Enlistment of a new pilot (enlist.cpp): 1 with the new pilot saved (or
// its failed save logged); 0 when the caller leaves during enlistment (QUIT
// at the call sign included), with `enlisting` still set, so that nothing
// of the unfinished pilot is written.
[[nodiscard]] int enlist_pilot();
void daily_turnover();
// Reads and runs commands until the caller leaves.
void command_loop();
// The way out (session/leaving.cpp): saves what the caller's way of
// leaving needs, says farewell, frees the busy lock and hands the caller
// back to the host.
void leave_game();

// Shows `name` (relative to game_dir) page by page; 1 when shown or found
// missing, 0 when the caller leaves at its "More..." prompt.
[[nodiscard]] int show_text_file(const char* name);

// The session's own commands, each in the file of its name: QUIT
// (quit.cpp), HELP, MENU, ? and INSTRUCTIONS (help.cpp), WITHDRAWAL and
// DEPOSIT (bank.cpp), KILL CHARACTER (kill_character.cpp).
[[nodiscard]] int cmd_quit();  // always 0: the caller leaves
int cmd_help();                // always 1
[[nodiscard]] int cmd_instructions();
int cmd_withdrawal();  // always 1
int cmd_deposit();     // always 1
[[nodiscard]] int cmd_kill_character();
