// Enlistment of a new pilot: a call sign, four comments, the starting
// values, and the first save of the account.
#include <cstring>
#include <string>

#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
// Asks until a call sign of 1 to 15 letters is typed: 1 with it in
// input_line; 0 when the caller leaves, QUIT included.
int ask_call_sign() {
    for (;;) {
        door_print("\r^3Please enter your call sign > ^2");
        if (!door_input()) return 0;
        if (!letters_only(door_link.input_line)) {
            door_print("\r^3Please enter letters only with no spaces.^0\r");
            // Emptied, the line has length 0, so it is not accepted below and the loop asks again.
            door_link.input_line[0] = '\0';
        }
        size_t length = strlen(door_link.input_line);
        if (length > kCallSignWidth)
            door_print("\r^3Input name to long, 15 chars max");
        else if (same_word(door_link.input_line, "QUIT"))
            return 0;
        // QUIT has to be caught before this test, as its four letters would pass for a call sign.
        // An empty line or one of 16 letters fails here and the question comes again.
        if (length >= 1 && length <= kCallSignWidth) return 1;
    }
}

// The four comments, in the order they are asked.
struct Comment {
    const char* prompt;
    // The pointer to member lets one loop in enlist_pilot fill a different field per row; a field
    // listed here must be a char array of exactly kQuipWidth.
    char (PilotRecord::*field)[kQuipWidth];
};
const Comment kComments[] = {
    {"\r^3What will be your comment when you get hit?\r> ^2", &PilotRecord::quip_hit},
    {"\r^3What will be your comment when your opponent misses?\r> ^2", &PilotRecord::quip_miss},
    {"\r^3What will be your comment when you are killed?\r> ^2", &PilotRecord::quip_killed},
    {"\r^3What will be your comment when you kill your opponent?\r> ^2",
     &PilotRecord::quip_victory},
};

int ask_comment(const char* prompt, char* field) {
    door_print("%s", prompt);
    if (!door_input()) return 0;
    // Whatever was typed is taken, an empty line included: unlike the call sign, a comment is
    // asked for only once.
    set_field(field, kQuipWidth, door_link.input_line);
    return 1;
}

void set_starting_values() {
    set_field(game.current_pilot.last_downed_by, kDownedByWidth, "No One!");
    // With today's stamp pilot_arrival finds the dates equal and skips daily_turnover, which would
    // otherwise raise help_calls and mayday_calls from 1 to 2 at once.
    set_field(game.current_pilot.last_played, kLastPlayedWidth, date_stamp());
    // The narrowing loses nothing, since pilot_arrival turns away numbers outside 0 to 32767
    // before enlisting.
    game.current_pilot.pilot_number = static_cast<int16_t>(account_number());
    // count_visit takes one off later in the same arrival: 3 entrances a day leave 2 once the new
    // pilot is in.
    game.current_pilot.entrances_left = game.config.entrances_per_day;
    game.current_pilot.jet = 0;
    game.current_pilot.weapon = 0;
    game.current_pilot.airfield = 1;
    game.current_pilot.hit_points = 10;
    game.current_pilot.help_calls = 1;
    game.current_pilot.mayday_calls = 1;
    game.current_pilot.migs_left = game.config.starting_migs;
    game.current_pilot.mig_fights_left = game.config.mig_fights_per_day;
    game.current_pilot.user_fights_left = game.config.user_fights_per_day;
    game.current_pilot.robberies_today = 0;
    game.current_pilot.dead = 0;
    game.current_pilot.gambles_left = game.config.gambles_per_day;
    game.current_pilot.tickets_today = 0;
    game.current_pilot.cash =
        static_cast<uint32_t>(static_cast<int32_t>(game.config.starting_cash));
    game.current_pilot.bank = 0;
}
}  // namespace

int enlist_pilot() {
    game.new_pilot = 1;
    game.enlisting = 1;
    door_print("\r^3Welcome to Sky-Raid new pilot....");
    if (!ask_call_sign()) return 0;
    // Copied at once, because the comment prompts further down reuse input_line.
    set_field(game.current_pilot.call_sign, kCallSignWidth, door_link.input_line);
    const unsigned char* user = host_user_entry(door_link.node_number);
    if (user != nullptr) {
        // The host's name may fill its bytes with no terminator, so strnlen bounds the read and
        // the temporary string supplies the ending zero; it lives until set_field returns.
        set_field(game.current_pilot.host_name, kHostNameWidth,
                  std::string(
                      reinterpret_cast<const char*>(user + kUserNameOffset),
                      strnlen(reinterpret_cast<const char*>(user + kUserNameOffset), kUserNameSize))
                      .c_str());
        set_field(game.current_pilot.host_handle, kHostHandleWidth,
                  std::string(reinterpret_cast<const char*>(user + kUserHandleOffset),
                              strnlen(reinterpret_cast<const char*>(user + kUserHandleOffset),
                                      kUserHandleSize - 1))
                      .c_str());
    }
    char call_sign[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    door_print("\r^3Please wait %s while your aircraft is built....", call_sign);
    host_pause(1);
    set_starting_values();
    for (const Comment& comment : kComments)
        if (!ask_comment(comment.prompt, game.current_pilot.*comment.field)) return 0;
    int saved = save_pilot();
    // Cleared even when the save failed: from here on the record is complete, and save_on_leaving
    // tries to write it again when the caller asks to leave.
    game.enlisting = 0;
    if (!saved)
        report_failure("\r^3Error on account save.\r%s",
                       account_file(game.current_pilot.pilot_number));
    // A failed save does not turn the caller away; the visit goes on with the pilot in memory.
    return 1;
}
