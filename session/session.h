// The game session: start-up, the pilot's arrival with the daily
// turn-over, and the command loop.
#pragma once

[[noreturn]] void session_start(int argc, char** argv);
[[noreturn]] void pilot_arrival();
void daily_turnover();
[[noreturn]] void command_loop();
void show_help();
