// Enlistment and leaving the game, through the real door.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace {
const char* kAccount = "USERS/00000042.ACC";

void type_comments(ScriptedHost& host, const std::vector<std::string>& comments) {
    for (const std::string& c : comments)
        host.type(c);
}

// Text messages and other messages the door sent after the output mark.
std::vector<DoorMessage> sent(const ScriptedHost& host, size_t from = 0) {
    std::vector<DoorMessage> out;
    for (size_t i = from; i < host.messages().size(); i++)
        if (host.messages()[i].channel == kTestHostChannel) out.push_back(host.messages()[i]);
    return out;
}
}  // namespace

TEST(Enlistment, WritesTheStartingValues) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("Welcome to Sky-Raid new pilot....");
    host.wait_for("\rPlease enter your call sign > ");
    host.type("ABCDEFGHIJKLMNO");  // 15 letters
    std::string long_comment(70, 'c');
    type_comments(host, {long_comment, "", "^5Tell my wife", "Splash!"});
    host.wait_for("\rPlease wait ABCDEFGHIJKLMNO while your aircraft is built....");
    host.wait_for("\rWhat will be your comment when you kill your opponent?\r> ");
    host.wait_for("(AF - SRC): ");
    const std::string enlisted = dir.read(kAccount);  // enlistment's own save
    host.type("LOGOFF");
    EXPECT_EQ(host.wait_exit(), 0);

    PilotRecord want{};
    want.pilot_number = 42;
    memcpy(want.call_sign, "ABCDEFGHIJKLMNO", 15);
    set_field(want.host_name, kHostNameWidth, "Test User");
    set_field(want.host_handle, kHostHandleWidth, "Tester");
    set_field(want.last_downed_by, kDownedByWidth, "No One!");
    set_field(want.last_played, kLastPlayedWidth, date_stamp());
    set_field(want.quip_hit, kQuipWidth, long_comment.c_str());
    set_field(want.quip_killed, kQuipWidth, "^5Tell my wife");
    set_field(want.quip_victory, kQuipWidth, "Splash!");
    want.entrances_left = 10;
    want.airfield = 1;
    want.hit_points = 10;
    want.help_calls = 1;
    want.mayday_calls = 1;
    want.migs_left = 10;
    want.mig_fights_left = 10;
    want.user_fights_left = 10;
    want.gambles_left = 10;
    want.cash = 50;
    unsigned char image[kPilotRecordSize];
    encode_pilot(want, image);
    EXPECT_EQ(enlisted, std::string(reinterpret_cast<char*>(image), sizeof image));
    // LOGOFF saves the new pilot like any other: the visit is counted.
    want.entrances_left = 9;
    encode_pilot(want, image);
    EXPECT_EQ(dir.read(kAccount), std::string(reinterpret_cast<char*>(image), sizeof image));

    // LOGOFF: type 5, length 4, and no farewell before it.
    std::vector<DoorMessage> m = sent(host);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().type, 5);
    EXPECT_EQ(m.back().length, 4);
    EXPECT_EQ(host.output().find("Returning you to the bbs."), std::string::npos);
}

TEST(Enlistment, CallSignRules) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("Please enter your call sign > ");
    struct Case {
        const char* line;
        const char* answer;
    } refused[] = {
        {"Mav Rick",
         "\rPlease enter letters only with no spaces.\r\rPlease enter your call sign > "},
        {"Maverick1",
         "\rPlease enter letters only with no spaces.\r\rPlease enter your call sign > "},
        {"ABCDEFGHIJKLMNOP", "\rInput name to long, 15 chars max\rPlease enter your call sign > "},
        {"", "\rPlease enter your call sign > "},
    };
    for (const Case& c : refused) {
        host.type(c.line);
        EXPECT_EQ(host.wait_for("call sign > "), c.answer) << c.line;
    }
    host.type("Maverick");
    EXPECT_EQ(host.wait_for("built...."),
              "\rPlease wait Maverick while your aircraft is built....");
    host.end();
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_FALSE(dir.exists(kAccount));  // the end order during enlistment writes nothing
}

TEST(Enlistment, QuitAtTheCallSignLeavesWithoutAnAccount) {
    for (const char* word : {"quit", "Quit", "QUIT"}) {
        TempGameDir dir;
        ScriptedHost host(dir.path());
        host.start();
        host.wait_for("Please enter your call sign > ");
        host.type(word);
        host.wait_for("\rReturning you to the bbs.\r");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(sent(host).back().type, 4);
        EXPECT_FALSE(dir.exists(kAccount)) << word;
    }
}

// During enlistment nothing is written, whichever way the caller leaves.
// Once enlistment's final save has written the account, GOODBYE, LOGOFF and
// the end order each save the new pilot like any other: the deposit made
// afterwards is kept.
TEST(Enlistment, LeavingDuringAndAfterEnlistment) {
    enum Way { kGoodbye, kLogoff, kEndOrder };
    struct Case {
        const char* name;
        Way way;
        bool finish_enlistment;
    } cases[] = {
        {"goodbye during", kGoodbye, false},    {"logoff during", kLogoff, false},
        {"end order during", kEndOrder, false}, {"goodbye after", kGoodbye, true},
        {"logoff after", kLogoff, true},        {"end order after", kEndOrder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempGameDir dir;
        ScriptedHost host(dir.path());
        host.start();
        host.wait_for("Please enter your call sign > ");
        host.type("Goose");
        host.wait_for("when you get hit?\r> ");
        if (c.finish_enlistment) {
            type_comments(host, {"a", "b", "c", "d"});
            host.wait_for("(AF - SRC): ");
            host.type("DEPOSIT");
            host.wait_for("(AF - SRC): ");
        }
        if (c.way == kEndOrder)
            host.end();
        else
            host.type(c.way == kGoodbye ? "goodbye" : "Logoff");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(dir.exists(kAccount), c.finish_enlistment);
        if (c.finish_enlistment) {
            EXPECT_EQ(read_account(dir, 42).bank, 50u) << "the deposit was not saved";
        }
    }
}

TEST(TextFiles, PagingAndLongLines) {
    TempGameDir dir;
    std::string instructions;
    for (int i = 1; i <= 60; i++)
        instructions += "line " + std::to_string(i) + "\r\n";
    dir.write("INSTRUCT.TXT", instructions);
    dir.write("CHANGES.TXT", std::string(100, 'x') + "\n");
    write_account(dir, make_pilot());
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("(AF - SRC): ");
    // CHANGES.TXT was shown at the start, the long line whole with its LF
    // (where it is cut shows on a colour node, below).
    EXPECT_NE(host.output().find(std::string(100, 'x') + "\n"), std::string::npos);

    host.type("INSTRUCTIONS");
    std::string first = host.wait_for("\rMore...");
    EXPECT_NE(first.find("line 23\r\n"), std::string::npos);
    EXPECT_EQ(first.find("line 24"), std::string::npos);
    host.type("");
    std::string second = host.wait_for("\rMore...");
    EXPECT_EQ(second.find("line 24\r\n"), 0u);
    EXPECT_NE(second.find("line 48\r\n"), std::string::npos);
    EXPECT_EQ(second.find("line 49"), std::string::npos);
    host.type("any text");
    std::string rest = host.wait_for("(AF - SRC): ");
    EXPECT_EQ(rest.find("line 49\r\n"), 0u);
    EXPECT_NE(rest.find("line 60\r\n"), std::string::npos);

    std::filesystem::remove(dir.path() + "INSTRUCT.TXT");
    host.type("instructions");
    EXPECT_EQ(host.wait_for("(AF - SRC): "), "\rINSTRUCT.TXT missing..\r\r(AF - SRC): ");
    host.type("LOGOFF");
    EXPECT_EQ(host.wait_exit(), 0);
}

// A line longer than 79 characters is shown in pieces of 79: on a colour
// node each piece starts with its own colour sequence, so the cut shows in
// the text: 79 characters, then the other 21 and the LF.
TEST(TextFiles, LongLineIsShownIn79CharacterPieces) {
    TempGameDir dir;
    dir.write("CHANGES.TXT", std::string(100, 'x') + "\n");
    write_account(dir, make_pilot());
    HostOptions options;
    options.graphics = 1;
    ScriptedHost host(dir.path(), options);
    host.start();
    host.wait_for("AF - SRC");
    const std::string code3 = "\033[0;1;37;40m";  // ^3, the colour of a text file
    EXPECT_NE(
        host.output().find(code3 + std::string(79, 'x') + code3 + std::string(21, 'x') + "\n"),
        std::string::npos)
        << host.output();
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
}
