// The game session: start-up, the pilot's visit from the arrival with the
// daily turn-over through the command loop to the one way out.
//
// Every function here may print and wait for the caller. Functions that
// may meet the caller leaving return 1 while the caller stays and 0 when
// the caller leaves; a 0 is passed on at once, up to pilot_visit, which
// leaves the game.
#pragma once

// The whole run of the door: the game directory from the command line, the
// link, the session start (waited for at most 10 seconds), the session
// values, the node marker, the banner and the visit. Returns the exit code,
// 0 on every path.
int session_start(int argc, char** argv);
// The visit: the arrival, the command loop, then leave_game. Returns when
// the door has handed the caller back to the host.
void pilot_visit();
// The arrival: settings and pot, the pilot loaded or enlisted, the daily
// turn-over, the overnight report, resurrection and the visit counted. 0
// when the caller leaves or is sent back.
[[nodiscard]] int pilot_arrival();
// SR.sys into `config`, or the defaults with the caller told.
void load_settings();
// Enlistment of a new pilot (enlist.cpp): 1 with the new pilot saved (or
// its failed save logged); 0 when the caller leaves during enlistment (QUIT
// at the call sign included), with `enlisting` still set, so that nothing
// of the unfinished pilot is written.
[[nodiscard]] int enlist_pilot();
// The first visit of a day: the day's allowances renewed, today's stamp,
// and the pilot saved.
void daily_turnover();
// Reads and runs commands until the caller leaves.
void command_loop();
// The way out (session/leaving.cpp), once per run: saves what the caller's
// way of leaving needs, says farewell, frees the busy lock and hands the
// caller back to the host; the link is closed afterwards.
void leave_game();

// Shows `name` (relative to game_dir) page by page; 1 when shown or found
// missing, 0 when the caller leaves at its "More..." prompt. Stops when the
// session is ending.
[[nodiscard]] int show_text_file(const char* name);

// The session's own commands, each in the file of its name: QUIT
// (quit.cpp), HELP, MENU, ? and INSTRUCTIONS (help.cpp), WITHDRAWAL and
// DEPOSIT (bank.cpp), KILL CHARACTER (kill_character.cpp).
[[nodiscard]] int cmd_quit();  // saves the pilot; always 0: the caller leaves
int cmd_help();                // always 1
[[nodiscard]] int cmd_instructions();
int cmd_withdrawal();  // always 1; saves nothing
int cmd_deposit();     // always 1; saves nothing
[[nodiscard]] int cmd_kill_character();
