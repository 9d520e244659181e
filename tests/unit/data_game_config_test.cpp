// SR.sys with its quirks, and the pack utility's reading of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/game_config.h"
#include "data/game_state.h"
#include "session/session.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Writes SR.sys files into a temporary game directory, reads them back through load_config,
// load_settings and load_pack_config, and checks which line ended up in which setting. The first
// two fill the shared game.config, so a test may write and load several times, and its checks
// belong to the load just before them. The pack reading hands back its two values through
// reference parameters instead. Generated lines hold ten times their line number, so a wrong value
// tells which line was read.
struct SettingsFixture : DoorFixture {
    std::string lines(int from, int to) {
        std::string s;
        for (int i = from; i <= to; i++)
            s += std::to_string(i * 10) + "\n";
        return s;
    }
};
}  // namespace

TEST_F(SettingsFixture, FullFileByPosition) {
    dir.write("SR.sys",
              "My BBS\r\nMe\r\n7\r\n8\r\n3\r\n60\r\n9\r\n4\r\n11\r\n70\r\n600\r\n200\r\n50\r\n"
              "20\r\nNO\r\n45\r\nyes\r\n12\r\n30\r\n3\r\nABCDEF\r\n999\r\n");
    load_config();
    // The text settings keep their line ending, so whoever compares one has to allow for \r\n as
    // well as \n.
    EXPECT_STREQ(game.config.bbs_name, "My BBS\r\n");
    EXPECT_STREQ(game.config.sysop_name, "Me\r\n");
    EXPECT_EQ(game.config.entrances_per_day, 7);
    EXPECT_EQ(game.config.user_fights_per_day, 8);
    EXPECT_EQ(game.config.mig_fights_per_day, 10);  // line 5 says 3
    EXPECT_EQ(game.config.starting_cash, 60);
    EXPECT_EQ(game.config.gambles_per_day, 9);
    EXPECT_EQ(game.config.mig_hit_points, 4);
    EXPECT_EQ(game.config.config_value_10, 11);
    EXPECT_EQ(game.config.mig_bounty, 70);
    EXPECT_EQ(game.config.pot_refill_amount, 600);
    EXPECT_EQ(game.config.max_lottery_prize, 200);
    EXPECT_EQ(game.config.pot_refill_threshold, 50);
    EXPECT_EQ(game.config.ticket_price, 20);
    EXPECT_STREQ(game.config.pack_flag, "NO\r\n");
    EXPECT_EQ(game.config.pack_days, 45);
    EXPECT_STREQ(game.config.keep_gold, "yes\r\n");
    EXPECT_EQ(game.config.starting_migs, 12);
    EXPECT_EQ(game.config.prize_per_match, 30);
    EXPECT_EQ(game.config.tickets_per_day, 3);
    EXPECT_STREQ(game.config.config_code, "ABC");
    EXPECT_EQ(host->drain(50), "");
}

TEST_F(SettingsFixture, ShortFilesRepeatTheirLastLine) {
    dir.write("SR.sys", "name\nsysop\n7\n");
    load_config();
    for (int16_t v :
         {game.config.entrances_per_day, game.config.user_fights_per_day, game.config.starting_cash,
          game.config.gambles_per_day, game.config.mig_bounty, game.config.ticket_price,
          game.config.pack_days, game.config.starting_migs, game.config.tickets_per_day})
        EXPECT_EQ(v, 7);
    EXPECT_EQ(game.config.mig_fights_per_day, 10);
    EXPECT_STREQ(game.config.pack_flag, "7\n");
    EXPECT_STREQ(game.config.keep_gold, "7\n");
    EXPECT_STREQ(game.config.config_code, "7\n");

    dir.write("SR.sys", "a\nb\n" + lines(3, 10));
    load_config();
    EXPECT_EQ(game.config.mig_bounty, 100);
    EXPECT_EQ(game.config.pot_refill_amount, 100);  // line 10 again
    EXPECT_EQ(game.config.tickets_per_day, 100);
    EXPECT_STREQ(game.config.config_code, "100");

    // With no line to repeat, numbers become 0 and texts empty; the defaults are for a missing
    // file, not for an empty one.
    dir.write("SR.sys", "");
    load_config();
    EXPECT_EQ(game.config.entrances_per_day, 0);
    EXPECT_EQ(game.config.ticket_price, 0);
    EXPECT_STREQ(game.config.bbs_name, "");
    EXPECT_STREQ(game.config.config_code, "");
}

TEST_F(SettingsFixture, NumberLines) {
    struct Case {
        const char* line;
        int16_t value;
    } cases[] = {{"  -5\n", -5}, {"12 MIGs\n", 12}, {"many\n", 0},
                 {"+8\n", 8},    {"\t 3\r\n", 3},   {"70000\n", 4464}};  // the low 16 bits
    for (const Case& c : cases) {
        dir.write("SR.sys", std::string("a\nb\n") + c.line + "1\n");
        load_config();
        EXPECT_EQ(game.config.entrances_per_day, c.value) << c.line;
    }
}

TEST_F(SettingsFixture, LongLineTakesTwoReads) {
    dir.write("SR.sys", "a\nb\n7" + std::string(99, 'x') + "\n" + lines(4, 21));
    load_config();
    // "7" and 78 x, then the other 21 x as line 4: the later fields shift.
    EXPECT_EQ(game.config.entrances_per_day, 7);
    // The 21 x left over hold no digits and read as 0.
    EXPECT_EQ(game.config.user_fights_per_day, 0);
    EXPECT_EQ(game.config.starting_cash, 50);  // the file's line 5 lands on line 6's field
    EXPECT_EQ(game.config.tickets_per_day, 190);
}

TEST_F(SettingsFixture, MissingFileGivesDefaults) {
    // load_config reports a missing file by returning 0 and stays silent; load_settings is the one
    // that tells the caller and leaves the defaults in place.
    EXPECT_EQ(load_config(), 0);
    EXPECT_EQ(host->drain(50), "") << "the caller says it";
    load_settings();
    EXPECT_EQ(host->drain(50), "\rError reading config file, environment set to default.");
    EXPECT_EQ(game.config.ticket_price, 15);
    EXPECT_EQ(game.config.tickets_per_day, 2);
    EXPECT_EQ(game.config.starting_cash, 50);
    EXPECT_EQ(game.config.pot_refill_amount, 500);
    EXPECT_STREQ(game.config.config_code, "X_Q");
}

TEST_F(SettingsFixture, PackReading) {
    struct Case {
        std::string file;
        int16_t days;
        int keep;
    } cases[] = {
        {lines(1, 15) + "45\nyes\n" + lines(18, 21), 45, 1},
        {lines(1, 15) + "45\nYESTERDAY\n", 45, 1},
        {lines(1, 15) + "45\nNO\n", 45, 0},
        {lines(1, 15) + "45\n\n", 45, 0},
        {lines(1, 15) + "45\nye\n", 45, 0},
        {lines(1, 15) + "0\nyes\n", 0, 1},  // 0 that the file gives is 0
        {lines(1, 15) + "45\n", 45, 0},     // line 17 is line 16 read again
    };
    // load_pack_config takes no path and looks in the current directory, which belongs to the
    // whole process, so the old one is put back at the end.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const Case& c : cases) {
        dir.write("SR.sys", c.file);
        int16_t days = -1;
        int keep = -1;
        ASSERT_EQ(load_pack_config(days, keep), 1);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(keep, c.keep);
    }
    // No purge age of the file's own: a short file, a line 16 that is no
    // number, no file.
    for (const std::string& file : {lines(1, 5), lines(1, 15), std::string(),
                                    lines(1, 15) + "many\nyes\n", lines(1, 15) + "\nyes\n"}) {
        dir.write("SR.sys", file);
        int16_t days;
        int keep;
        EXPECT_EQ(load_pack_config(days, keep), 0) << file;
    }
    std::filesystem::remove(dir.path() + "SR.sys");
    int16_t days;
    int keep;
    EXPECT_EQ(load_pack_config(days, keep), 0);
    std::filesystem::current_path(cwd);
}
