// The operator's settings: SR.sys, 21 lines by position. Reading it takes
// no section and prints nothing.
#pragma once

#include <cstdint>

constexpr int kConfigTextSize = 80;  // a line as read: at most 79 characters

struct GameConfig {
    char bbs_name[kConfigTextSize];    // 1  stored only
    char sysop_name[kConfigTextSize];  // 2  stored only
    int16_t entrances_per_day;         // 3
    int16_t user_fights_per_day;       // 4
    int16_t mig_fights_per_day;        // 5  the line is ignored: always 10
    int16_t starting_cash;             // 6
    int16_t gambles_per_day;           // 7
    int16_t mig_hit_points;            // 8
    int16_t config_value_10;           // 9  stored only
    int16_t mig_bounty;                // 10
    int16_t pot_refill_amount;         // 11
    int16_t max_lottery_prize;         // 12
    int16_t pot_refill_threshold;      // 13
    int16_t ticket_price;              // 14
    char pack_flag[kConfigTextSize];   // 15 stored only
    int16_t pack_days;                 // 16
    char keep_gold[kConfigTextSize];   // 17
    int16_t starting_migs;             // 18
    int16_t prize_per_match;           // 19
    int16_t tickets_per_day;           // 20
    char config_code[4];               // 21 first 3 characters
};

// Reads game_dir's SR.sys into game.config: 1 when it was read; 0 when it
// cannot be opened, with the defaults set instead.
int load_config();
// The built-in defaults into game.config.
void set_default_config();

// The pack utility's reading of "sr.sys" in the working directory: 1 with
// the purge age and keep-gold flag set; 0 when the file cannot be opened or
// read, or when it has no line 16 of its own that begins with a number.
int load_pack_config(int16_t& pack_days, int& keep_gold);
