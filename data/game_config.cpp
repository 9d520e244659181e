// SR.sys: 21 lines, one value each, known only by position. A file that
// ends early leaves its last line in the buffer, so every later field takes
// that line again; that is how the file has always been read.
#include "data/game_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/platform_fs.h"

namespace {
struct LineReader {
    FILE* file;
    char line[kConfigTextSize] = "";  // keeps the last line once the file has ended
    int fresh = 0;                    // the last next() read a line of the file's own

    // Up to and including the next LF, at most 79 characters.
    const char* next() {
        char buf[kConfigTextSize];
        fresh = fgets(buf, sizeof buf, file) != nullptr;
        if (fresh) memcpy(line, buf, sizeof line);
        return line;
    }
    int16_t number() { return static_cast<int16_t>(parse_number(next())); }
    void text(char* out) { snprintf(out, kConfigTextSize, "%s", next()); }
};

// 1 when `text` begins with a number: leading blanks, one optional sign,
// then a decimal digit.
int begins_with_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' ||
           *text == '\f')
        text++;
    if (*text == '+' || *text == '-') text++;
    return starts_with_digit(text);
}
}  // namespace

void set_default_config() {
    snprintf(game.config.bbs_name, sizeof game.config.bbs_name, "Another vantor system");
    snprintf(game.config.sysop_name, sizeof game.config.sysop_name, "Another vantor sysop");
    game.config.entrances_per_day = 10;
    game.config.user_fights_per_day = 10;
    game.config.mig_fights_per_day = 10;
    game.config.starting_cash = 50;
    game.config.gambles_per_day = 10;
    game.config.mig_hit_points = 5;
    game.config.config_value_10 = 10;
    game.config.mig_bounty = 60;
    game.config.pot_refill_amount = 500;
    game.config.max_lottery_prize = 100;
    game.config.pot_refill_threshold = 70;
    game.config.ticket_price = 15;
    snprintf(game.config.pack_flag, sizeof game.config.pack_flag, "YES");
    game.config.pack_days = 30;
    snprintf(game.config.keep_gold, sizeof game.config.keep_gold, "YES");
    game.config.starting_migs = 10;
    game.config.prize_per_match = 25;
    game.config.tickets_per_day = 2;
    snprintf(game.config.config_code, sizeof game.config.config_code, "X_Q");
}

int load_config() {
    char path[kPathSize];
    game_file_path("SR.sys", path);
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) {
        set_default_config();
        return 0;
    }
    LineReader in{f};
    in.text(game.config.bbs_name);
    in.text(game.config.sysop_name);
    game.config.entrances_per_day = in.number();
    game.config.user_fights_per_day = in.number();
    in.next();  // line 5 is read and thrown away
    game.config.mig_fights_per_day = 10;
    game.config.starting_cash = in.number();
    game.config.gambles_per_day = in.number();
    game.config.mig_hit_points = in.number();
    game.config.config_value_10 = in.number();
    game.config.mig_bounty = in.number();
    game.config.pot_refill_amount = in.number();
    game.config.max_lottery_prize = in.number();
    game.config.pot_refill_threshold = in.number();
    game.config.ticket_price = in.number();
    in.text(game.config.pack_flag);
    game.config.pack_days = in.number();
    in.text(game.config.keep_gold);
    game.config.starting_migs = in.number();
    game.config.prize_per_match = in.number();
    game.config.tickets_per_day = in.number();
    snprintf(game.config.config_code, sizeof game.config.config_code, "%.3s", in.next());
    fclose(f);
    return 1;
}

int load_pack_config(int16_t& pack_days, int& keep_gold) {
    FILE* f = fs_fopen("sr.sys", "rb");
    if (f == nullptr) return 0;
    LineReader in{f};
    for (int line = 1; line < 16; line++)
        in.next();
    // The purge age decides which accounts are deleted: it must be the
    // file's own line 16 and a number. A file that ends sooner would give
    // the number of a shorter line (an empty file 0, deleting every
    // account), and a word reads as 0 too.
    const char* days = in.next();
    int purge_age_given = in.fresh && begins_with_number(days);
    pack_days = static_cast<int16_t>(parse_number(days));
    const char* gold = in.next();
    keep_gold = strlen(gold) >= 3 && same_word(std::string(gold, 3).c_str(), "YES");
    for (int line = 18; line <= 21; line++)
        in.next();
    // A read error would likewise pass for a file that ended: it counts as
    // no settings at all.
    int readable = !ferror(f);
    fclose(f);
    return readable && purge_age_given;
}
