// SR.sys: 21 lines, one value each, known only by position. A file that
// ends early leaves its last line in the buffer, so every later field takes
// that line again; that is how the file has always been read.
#include "data/game_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/game_paths.h"
#include "data/globals.h"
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
    snprintf(config.bbs_name, sizeof config.bbs_name, "Another vantor system");
    snprintf(config.sysop_name, sizeof config.sysop_name, "Another vantor sysop");
    config.entrances_per_day = 10;
    config.user_fights_per_day = 10;
    config.mig_fights_per_day = 10;
    config.starting_cash = 50;
    config.gambles_per_day = 10;
    config.mig_hit_points = 5;
    config.config_value_10 = 10;
    config.mig_bounty = 60;
    config.pot_refill_amount = 500;
    config.max_lottery_prize = 100;
    config.pot_refill_threshold = 70;
    config.ticket_price = 15;
    snprintf(config.pack_flag, sizeof config.pack_flag, "YES");
    config.pack_days = 30;
    snprintf(config.keep_gold, sizeof config.keep_gold, "YES");
    config.starting_migs = 10;
    config.prize_per_match = 25;
    config.tickets_per_day = 2;
    snprintf(config.config_code, sizeof config.config_code, "X_Q");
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
    in.text(config.bbs_name);
    in.text(config.sysop_name);
    config.entrances_per_day = in.number();
    config.user_fights_per_day = in.number();
    in.next();  // line 5 is read and thrown away
    config.mig_fights_per_day = 10;
    config.starting_cash = in.number();
    config.gambles_per_day = in.number();
    config.mig_hit_points = in.number();
    config.config_value_10 = in.number();
    config.mig_bounty = in.number();
    config.pot_refill_amount = in.number();
    config.max_lottery_prize = in.number();
    config.pot_refill_threshold = in.number();
    config.ticket_price = in.number();
    in.text(config.pack_flag);
    config.pack_days = in.number();
    in.text(config.keep_gold);
    config.starting_migs = in.number();
    config.prize_per_match = in.number();
    config.tickets_per_day = in.number();
    snprintf(config.config_code, sizeof config.config_code, "%.3s", in.next());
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
