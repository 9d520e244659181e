// Whole visits through the real door: the daily turn-over, the overnight
// report, resurrection, the visit limit and the command loop.
#include <gtest/gtest.h>

#include <cstring>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace {
const char* kPrompt = kMainPrompt;
const char* kAccount = "USERS/00000042.ACC";
// The whole answer to a gated command while the plane has 0 hit points, compared for equality, so
// extra output around it also fails a test.
const char* kGate = "\rYou must visit the hanger and get your plane fixed..";
const char* kUnknown = "\rUnknown command, type help for a list of commands.";

}  // namespace

TEST(Arrival, NewDayRenewsTheAllowances) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    // A stamp that differs from date_stamp() is what sets off the daily turn-over when the account
    // is loaded.
    set_field(p.last_played, kLastPlayedWidth, "12/21/126");
    p.entrances_left = 0;  // used up yesterday: the turn-over comes first
    p.mig_fights_left = p.user_fights_left = p.gambles_left = 0;
    p.robberies_today = p.tickets_today = 3;
    // The two call counters grow by one each day instead of being refilled: 4 becomes 5 and 0
    // becomes 1. The allowances above go to 10 and the daily tallies to 0.
    p.mayday_calls = 4;
    p.help_calls = 0;
    // Hit points and cash are set to odd values to show that the turn-over leaves them alone.
    p.hit_points = 7;
    p.cash = 123;
    {
        Visit v(dir, p);
        EXPECT_NE(v.arrival.find("\r\rWelcome back Maverick..."
                                 "\rPlease wait while I update your account..."
                                 "\rAccount update complete..."),
                  std::string::npos);
        // Read while the visit still waits at its prompt, so 10 entrances here means the turn-over
        // has saved and this visit is not yet counted on disk.
        PilotRecord saved = read_account(dir, 42);  // the turn-over's own save
        EXPECT_EQ(saved.entrances_left, 10);
        EXPECT_EQ(saved.mig_fights_left, 10);
        EXPECT_EQ(saved.user_fights_left, 10);
        EXPECT_EQ(saved.gambles_left, 10);
        EXPECT_EQ(saved.robberies_today, 0);
        EXPECT_EQ(saved.tickets_today, 0);
        EXPECT_EQ(saved.mayday_calls, 5);
        EXPECT_EQ(saved.help_calls, 1);
        EXPECT_EQ(saved.hit_points, 7);
        EXPECT_EQ(saved.cash, 123u);
        // One byte more than the field for the terminator that EXPECT_STREQ needs.
        char stamp[kLastPlayedWidth + 1];
        field_text(saved.last_played, kLastPlayedWidth, stamp);
        EXPECT_STREQ(stamp, date_stamp());
        EXPECT_EQ(v.quit(), 0);
        // The visit itself is counted in the save at the end: 10 - 1 = 9.
        EXPECT_EQ(read_account(dir, 42).entrances_left, 9);
    }
    // The second visit of the day: no turn-over, one more visit counted.
    ScriptedHost again(dir.path());
    // Started without handing over a record, so the door loads exactly what the first visit left
    // on disk, with today's stamp and 9 entrances.
    again.start();
    std::string arrival = again.wait_for(kPrompt);
    EXPECT_EQ(arrival.find("Please wait while I update"), std::string::npos);
    again.type("QUIT");
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(read_account(dir, 42).entrances_left, 8);
}

TEST(Arrival, OvernightReport) {
    TempGameDir dir;
    // The report belongs to the account by its number, as the .ACC file does. The ^3 is consumed
    // on output, so the expected text below lacks it.
    dir.write("USERS/00000042.RPT", "\r^3Goose hits you!\n");
    {
        Visit v(dir, make_pilot());
        EXPECT_NE(v.arrival.find("\r\rWhile you were gone, the following has happend to you."
                                 "\rGoose hits you!\n"),
                  std::string::npos);
        // Checked before quitting: the report is removed once it has been shown, not at the end of
        // the visit, so it cannot be shown twice.
        EXPECT_FALSE(dir.exists("USERS/00000042.RPT"));
        v.quit();
    }
    Visit v(dir, read_account(dir, 42));
    EXPECT_NE(v.arrival.find("\rNothing new has happened to you while you were gone."),
              std::string::npos);
    v.quit();
}

TEST(Arrival, Resurrection) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    p.dead = 1;
    p.cash = 100;
    p.bank = 300;
    // Below zero on purpose: resurrection raises this to 0 and no further, so the pilot comes back
    // with a plane that still needs the hanger.
    p.hit_points = -3;
    write_account(dir, p);
    ScriptedHost host(dir.path());
    host.start();
    const char* offer =
        "\rIt will cost you $100 to resurrect your plane from the junk yard."
        "\rIs this acceptable? ";
    // wait_for returns the text since the previous wait, up to and including the match. The
    // overnight report must therefore come before the offer.
    EXPECT_NE(host.wait_for(offer).find("Nothing new"), std::string::npos);
    host.type("maybe");
    // Equality, not a search: an answer other than yes or no brings the bare question back, with
    // no error text in between.
    EXPECT_EQ(host.wait_for(offer), offer);  // asked again
    host.type("yes");
    std::string after = host.wait_for(kPrompt);
    EXPECT_EQ(after.find("\rYour plane has been resurrected from the junk yard."), 0u);
    EXPECT_NE(after.find("Your plane is badly damaged"), std::string::npos);
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.dead, 0);
    // The price comes out of cash and bank together, and the rest ends up in cash: 100 + 300 - 100
    // = 300, leaving the bank at 0.
    EXPECT_EQ(saved.cash, 300u);
    EXPECT_EQ(saved.bank, 0u);
    EXPECT_EQ(saved.hit_points, 0);
}

// Two ways to stay dead: $2 + $1 is too little to be offered the deal at all, while the pilot with
// $100 is asked and declines. Both end the visit normally and delete the account file.
TEST(Arrival, DeadPilotsWhoCannotOrWillNotPay) {
    struct Case {
        uint32_t cash, bank;
        const char* answer;  // nullptr: not asked
        const char* says;
    } cases[] = {
        {2, 1, nullptr, "\rYour dead, you have no cash, your gone!\rReturning you to the bbs."},
        {100, 0, "NO", "Is this acceptable? \rReturning you to the bbs."},
    };
    for (const Case& c : cases) {
        TempGameDir dir;
        PilotRecord p = make_pilot();
        p.dead = 1;
        p.cash = c.cash;
        p.bank = c.bank;
        write_account(dir, p);
        ScriptedHost host(dir.path());
        host.start();
        // Waiting is only right for the row that gets the question; in the other row the door ends
        // without asking.
        if (c.answer) {
            host.wait_for("Is this acceptable? ");
            host.type(c.answer);
        }
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
        EXPECT_FALSE(dir.exists(kAccount));
    }
}

TEST(Arrival, VisitLimit) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    // The lowest count that still admits a pilot; the visit uses it up and saves 0, which sets up
    // the refusal below.
    p.entrances_left = 1;
    {
        Visit v(dir, p);  // let in with none left after this one
        EXPECT_EQ(v.quit(), 0);
    }
    // Raw bytes rather than decoded fields, so that any save by the refused visit shows, whichever
    // field it changes.
    std::string before = dir.read(kAccount);
    EXPECT_EQ(read_account(dir, 42).entrances_left, 0);
    ScriptedHost host(dir.path());
    host.start();
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.output().find("\rYou have played all your turns today, please come back "
                                 "tomorrow.\r\r\rReturning you to the bbs.\r"),
              std::string::npos);
    EXPECT_EQ(dir.read(kAccount), before);  // nothing saved
}

TEST(Arrival, ForeignAccountIsReplacedByANewPilot) {
    TempGameDir dir;
    // Same account number, but the host handle is not the caller's "Tester". That mismatch alone
    // makes the door enlist a new pilot instead of loading Iceman.
    PilotRecord other = make_pilot(42, "Iceman", "Somebody Else");
    write_account(dir, other);
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("Please enter your call sign > ");
    host.type("Maverick");
    for (int i = 0; i < 4; i++)
        host.type("quip");
    std::string arrival = host.wait_for(kPrompt);
    // A new pilot reaches the prompt without the greeting, the overnight report or the turn-over,
    // which belong to a loaded account.
    EXPECT_EQ(arrival.find("Welcome back"), std::string::npos);
    EXPECT_EQ(arrival.find("Nothing new"), std::string::npos);
    EXPECT_EQ(arrival.find("Please wait while I update"), std::string::npos);
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    char handle[kHostHandleWidth + 1];
    // Read from the same file 42, so the new pilot has taken the place of the foreign record.
    field_text(read_account(dir, 42).host_handle, kHostHandleWidth, handle);
    EXPECT_STREQ(handle, "Tester");
}

// A damaged or copied account file: file 42 holds pilot number 8. The
// visit saves to the file it loaded, with the file's own number written
// into the record; pilot 8's account is never touched; the log names the
// mismatch once.
TEST(Arrival, AccountHoldingAnotherNumberIsSavedWhereItWasLoaded) {
    TempGameDir dir;
    PilotRecord eight = make_pilot(8, "Goose", "Goose");
    write_account(dir, eight);
    const std::string eight_file = dir.read("USERS/00000008.ACC");
    // The handle has to be "Tester", or the door would treat the file as foreign and enlist a new
    // pilot.
    PilotRecord copied = make_pilot(8, "Maverick", "Tester");  // our caller's, number 8 inside
    // Encoded by hand because write_account picks the file from the number inside the record and
    // would write to pilot 8's file. The explicit length below keeps zero bytes in the image.
    unsigned char image[kPilotRecordSize];
    encode_pilot(copied, image);
    dir.write(kAccount, std::string(reinterpret_cast<char*>(image), sizeof image));
    ScriptedHost host(dir.path());
    host.start();
    EXPECT_NE(host.wait_for(kPrompt).find("Welcome back Maverick..."), std::string::npos);
    // Gives the save something to show: the $50 in the bank must turn up in file 42 and not in
    // file 8.
    host.type("DEPOSIT");
    host.wait_for(kPrompt);
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.pilot_number, 42);
    EXPECT_EQ(saved.bank, 50u);
    EXPECT_EQ(dir.read("USERS/00000008.ACC"), eight_file) << "pilot 8's account was overwritten";
    // Compares the whole log, so a second report of the same mismatch fails the test.
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^3Error in account " + dir.path() +
                                           "USERS/00000042.ACC: pilot number 8, saved as 42.\n");
}

TEST(Arrival, AccountNumberOutOfRangeIsRefused) {
    TempGameDir dir;
    HostOptions options;
    options.account = "40000";
    ScriptedHost host(dir.path(), options);
    host.start();
    // A refusal is an orderly end with status 0; the reason goes to the caller's screen and the
    // number to the log.
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.output().find("\rSorry, Sky-Raid cannot serve this account number.\r"),
              std::string::npos);
    EXPECT_NE(dir.read("SKYRAID.ERR").find("40000"), std::string::npos);
    EXPECT_FALSE(dir.exists("USERS/00040000.ACC"));
}

TEST(CommandLoop, KeywordsAndBanking) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    p.cash = 50;
    Visit v(dir, p);
    // One visit runs the rows in order, and each relies on the money left by those before: bank
    // empty, $50 deposited, no cash left, $50 withdrawn again. Keywords ignore case but must match
    // exactly, so a trailing or doubled space makes them unknown.
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"", kUnknown},
        {"quit ", kUnknown},
        {"JET  SHOP", kUnknown},
        {"withdrawal", "\rYou dont have any cash in the bank."},
        {"Deposit", "\rDepositing $50 into your account."},
        {"DEPOSIT", "\rYou dont have any cash to deposit."},
        {"WITHDRAWAL", "\rWithdrawing $50 from the bank."},
        {"kill character", "\rAre you sure? "},
        {"no", "\rYour life was spared."},
    };
    for (const Case& c : cases) {
        // This command stops at its own question instead of the main prompt, so its answer is
        // awaited directly. The "no" in the next row then leads back to the main prompt.
        if (std::string(c.line) == "kill character") {
            v.host.type(c.line);
            EXPECT_EQ(v.host.wait_for(c.answer), c.answer);
            continue;
        }
        EXPECT_EQ(v.command(c.line), c.answer) << c.line;
    }
    EXPECT_EQ(v.quit(), 0);
    EXPECT_EQ(read_account(dir, 42).cash, 50u);
}

TEST(CommandLoop, HelpText) {
    TempGameDir dir;
    Visit v(dir, make_pilot());
    std::string help =
        "\r\rSpy            : Spy on another user."
        "\rQuit           : Exit game."
        "\rList           : List all players."
        "\rFight          : Fight another user."
        "\rHanger         : Repair your aircraft."
        "\rGamble         : Sky-Raid officers club."
        "\rAttack         : Attack MIGs in the area."
        "\rStatus         : Your Status."
        "\rLogoff         : Exit the game and logoff the bbs."
        "\rLottery        : Online lottery."
        "\rGoodbye        : Exit the program from any prompt."
        "\rDeposit        : Deposit all cash into the bank."
        "\rWinners        : Shows all the best of the best Ace of Aces."
        "\rJet Shop       : Buy and sell your jet."
        "\rRob Bank       : Rob hanger for gold stashed in banks."
        "\rArms Shop      : Buy and sell your arms."
        "\rWithdrawal     : Withdraw all cash from the bank."
        "\rInstructions   : Print instructions."
        "\rKill character : Kill current player and start over."
        "\r\r";
    for (const char* word : {"HELP", "menu", "?"})
        EXPECT_EQ(v.command(word), help) << word;
    v.quit();
}

TEST(CommandLoop, HitPointGateAndDamageWarning) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    p.hit_points = 0;
    // With both daily limits used up, the robbery and the lottery answer with one fixed line,
    // which shows that they got past the gate without playing them out.
    p.robberies_today = 3;
    p.tickets_today = 2;
    Visit v(dir, p);
    EXPECT_NE(v.arrival.find("\r\rYour plane is badly damaged, you should visit the hanger.."),
              std::string::npos);
    // Unknown words and the empty line get the gate's text too, so the gate is tested before a
    // command is rejected as unknown.
    for (const char* word : {"ATTACK", "FIGHT", "SPY", "DEPOSIT", "WINNERS", "JET SHOP", "LIST",
                             "STATUS", "ARMS SHOP", "anything", ""})
        EXPECT_EQ(v.command(word), kGate) << word;
    // Above the gate: these still run.
    EXPECT_EQ(v.command("ROB BANK"), "\rYou can only rob the hanger 3 times per day.");
    EXPECT_EQ(v.command("LOTTERY"), "\rYou cannot play the lottery anymore today.\r");
    EXPECT_EQ(v.command("WITHDRAWAL"), "\rYou dont have any cash in the bank.");
    EXPECT_EQ(v.command("INSTRUCTIONS"), "\rINSTRUCT.TXT missing..");
    // The hanger has to stay reachable, being the way to repair the plane. It asks a question of
    // its own, hence the wait for "> "; the NO that follows returns to the main prompt.
    v.host.type("HANGER");
    EXPECT_EQ(v.host.wait_for("> ").find(kGate), std::string::npos);
    v.command("NO");
    // The warning came once, with the first prompt only.
    EXPECT_EQ(v.host.output().find("badly damaged", v.host.output().find("badly damaged") + 1),
              std::string::npos);
    EXPECT_EQ(v.quit(), 0);
}

TEST(CommandLoop, DailyLimitsOfTheFights) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    // Each counter blocks its own command, and the refusal returns straight to the prompt.
    p.mig_fights_left = 0;
    p.user_fights_left = 0;
    Visit v(dir, p);
    EXPECT_EQ(v.command("attack"), "\rYou cannot fight anymore migs today...");
    EXPECT_EQ(v.command("fight"), "\rYou cannot fight anymore users today...");
    v.quit();
}

TEST(CommandLoop, BankingNeverWraps) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    // Only 4294967295 - 4294967000 = 295 more fits into 32 bits, so the withdrawal is cut to $295
    // and 1000 - 295 = 705 stays in the bank.
    p.cash = 4294967000u;
    p.bank = 1000;
    Visit v(dir, p);
    EXPECT_EQ(v.command("WITHDRAWAL"), "\rWithdrawing $295 from the bank.");
    EXPECT_EQ(v.quit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 4294967295u);
    EXPECT_EQ(saved.bank, 705u);
}

TEST(CommandLoop, KillCharacter) {
    TempGameDir dir;
    Visit v(dir, make_pilot());
    v.host.type("KILL CHARACTER");
    v.host.wait_for("Are you sure? ");
    v.host.type("yes");
    // The door ends by itself after the yes, so no QUIT is sent. Checking the file after the exit
    // also shows that no closing save brings the account back.
    EXPECT_EQ(v.host.wait_exit(), 0);
    EXPECT_FALSE(dir.exists(kAccount));
}
