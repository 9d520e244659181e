// One game directory, every way in, the real game: serve's sign-ups,
// play's local user, stdio, and door32 with a drop file of every kind
// (DOOR32.SYS, DOOR.SYS of 52 and of 31 lines, CHAIN.TXT, DORINFOn.DEF),
// whose record numbers are chosen to fall on each other's numbers. Every
// caller enlists once and is welcomed back to their own pilot; a
// directory whose pilots were made under a BBS's record numbers keeps
// each one where it lies; a record the BBS gave to a new user gets a new
// pilot and leaves the old file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "tests/scripted_host.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

std::string lines(const std::vector<std::string>& l) {
    std::string text;
    for (const std::string& line : l)
        text += line + "\r\n";
    return text;
}

// The drop files, local callers on standard input and output.
std::string door32_sys(int record, const std::string& alias) {
    return lines({"0", "0", "38400", "Test BBS", std::to_string(record), "Real " + alias, alias,
                  "50", "45", "1", ""});
}
std::string door_sys(int record, const std::string& name, const std::string& alias, size_t count) {
    std::vector<std::string> l(count, "");
    l[0] = "COM0:";
    l[9] = name;
    l[18] = "45";
    l[19] = "GR";
    l[25] = std::to_string(record);
    if (count > 35) l[35] = alias;
    return lines(l);
}
std::string chain_txt(int record, const std::string& alias) {
    std::vector<std::string> l(24, "");
    l[0] = std::to_string(record);
    l[1] = alias;
    l[2] = "Real " + alias;
    l[13] = "1";
    l[15] = "2700";
    l[20] = "KB";
    return lines(l);
}
std::string dorinfo(const std::string& first, const std::string& last) {
    return lines({"Test BBS", "The", "Sysop", "COM0", "0 BAUD,N,8,1", "0", first, last, "Town", "1",
                  "50", "45"});
}

void type(Child& c, const std::string& s) {
    c.write(s + "\r");
}
void type(TelnetCaller& c, const std::string& s) {
    c.line(s);
}

// Up to the first command prompt of a visit, enlisting `sign` when the game
// asks for a call sign: the call sign the game welcomed back, "" after an
// enlistment.
template <class Caller>
std::string arrive(Caller& c, const std::string& sign) {
    std::string seen = c.wait_for("buy your ticket today!");
    for (int i = 0; i < 300; i++) {
        if (seen.find("call sign > ") != std::string::npos) {
            type(c, sign);
            for (int q = 0; q < 4; q++) {
                c.wait_for("> ");
                type(c, "Quip " + std::to_string(q));
            }
            c.wait_for("AF - SRC");
            return "";
        }
        size_t at = seen.find("Welcome back ");
        size_t end = at == std::string::npos ? at : seen.find("...", at);
        if (end != std::string::npos) {
            if (seen.find("AF - SRC", end) == std::string::npos) c.wait_for("AF - SRC");
            return seen.substr(at + 13, end - at - 13);
        }
        seen += c.drain(50);
    }
    ADD_FAILURE() << "neither an enlistment nor a welcome:\n" << seen;
    return "?";
}

// A way into the game directory: one visit through it, which returns what
// arrive() returns.
struct Way {
    const char* name;
    std::function<std::string(const std::string& sign)> visit;
};

// A visit through a single-caller mode: skyhost `args` on pipes or a pty.
std::string single_visit(const std::vector<std::string>& args, const std::string& sign,
                         ChildIo io = ChildIo::pipes) {
    Child host;
    ChildOptions o;
    o.io = io;
    host.start(skyhost_program(), args, o);
    std::string welcomed = arrive(host, sign);
    type(host, "QUIT");
    host.wait_for("Returning you to the bbs.");
    EXPECT_EQ(host.wait_exit(), 0) << host.error_output();
    return welcomed;
}

// The handle the pilot under `number` was enlisted by, "" when there is none.
std::string handle_at(const GameDirFixture& game, int number) {
    std::string image = game.read(account_name(number));
    if (image.size() < kPilotRecordSize) return "";
    return std::string(image.c_str() + 49, strnlen(image.c_str() + 49, kHostHandleWidth));
}

struct Directory {
    GameDirFixture game;
    ScratchDir nodes;  // a node directory per drop file
    ServerProcess server;

    void start_server() { server.start(game.path, {"--door", skyraid_program()}); }
    std::vector<std::string> door32(const std::string& file, const std::string& bytes,
                                    std::vector<std::string> extra = {}) {
        nodes.write(file, bytes);
        std::vector<std::string> a = {"door32",          nodes.file(file), game.path, "--door",
                                      skyraid_program(), "--pause-ms",     "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Way drop_file(const char* name, const std::string& file, const std::string& bytes) {
        return {name, [this, file, bytes](const std::string& sign) {
                    return single_visit(door32(file, bytes), sign);
                }};
    }
    // serve's caller `name`, signed up on the first visit.
    Way telnet(const char* name) {
        return {name, [this, user = std::string(name)](const std::string& sign) {
                    TelnetCaller c(server.port);
                    c.wait_for("Enter your name: ");
                    c.line(user);
                    std::string asked;
                    for (int i = 0; i < 200 && asked.find("Password: ") == std::string::npos &&
                                    asked.find("(Y/N) ") == std::string::npos;
                         i++)
                        asked += c.drain(50);
                    std::string password = user + "-password";
                    if (asked.find("Create it?") != std::string::npos) {
                        c.send("y");
                        c.wait_for("Choose a password: ");
                        c.line(password);
                        c.wait_for("Repeat the password: ");
                    }
                    c.line(password);
                    std::string welcomed = arrive(c, sign);
                    c.line("QUIT");
                    c.wait_for("Play again? (Y/N) ");
                    c.send("n");
                    EXPECT_TRUE(c.closed());
                    return welcomed;
                }};
    }
};

}  // namespace

// Eight callers through eight ways in, whose numbers at their BBS or in
// the registry fall on each other's; each enlists, then each comes back
// to their own pilot, which lies under a number of its own.
TEST(SkyhostWaysIn, EveryWayInKeepsItsOwnPilot) {
    Directory d;
    d.start_server();
    std::vector<std::string> play = {
        "play",       d.game.path, "--user",    "bob",  "--door", skyraid_program(),
        "--pause-ms", "0",         "--charset", "cp437"};
    std::vector<std::string> stdio = {"stdio",      d.game.path, "--user", "Otto",
                                      "--account",  "2",         "--door", skyraid_program(),
                                      "--pause-ms", "0"};
    struct Entry {
        Way way;
        const char* sign;
        int account;
        const char* handle;
    } ways[] = {
        {d.drop_file("DORINFO1.DEF", "DORINFO1.DEF", dorinfo("Falcon", "Jones")), "Alpha", 1,
         "Falcon Jones"},
        {d.drop_file("DOOR32.SYS, record 1", "DOOR32.SYS", door32_sys(1, "Kestrel")), "Bravo", 2,
         "Kestrel"},
        {d.telnet("alice"), "Charlie", 3, "alice"},
        {{"play", [&](const std::string& s) { return single_visit(play, s, ChildIo::pty); }},
         "Delta",
         4,
         "bob"},
        {d.drop_file("DOOR.SYS of 52 lines, record 3", "DOOR.SYS",
                     door_sys(3, "John Smith", "Smithy", 52)),
         "Echo", 5, "Smithy"},
        {d.drop_file("DOOR.SYS of 31 lines, record 6", "door.sys", door_sys(6, "Una Park", "", 31)),
         "Foxtrot", 6, "Una Park"},
        {d.drop_file("CHAIN.TXT, record 7", "CHAIN.TXT", chain_txt(7, "NOVA")), "Golf", 7, "NOVA"},
        {{"stdio, record 2", [&](const std::string& s) { return single_visit(stdio, s); }},
         "Hotel",
         8,
         "Otto"},
    };
    for (Entry& e : ways) {
        SCOPED_TRACE(e.way.name);
        EXPECT_EQ(e.way.visit(e.sign), "") << "a new caller enlists";
        EXPECT_EQ(handle_at(d.game, e.account), e.handle);
    }
    for (Entry& e : ways) {
        SCOPED_TRACE(e.way.name);
        EXPECT_EQ(e.way.visit(e.sign), e.sign) << "welcomed back to their own pilot";
        EXPECT_EQ(handle_at(d.game, e.account), e.handle);
    }
}

// A directory that one BBS's callers filled under their record numbers,
// before there was a registry: each of them comes back to the pilot under
// their number; a sign-up of serve takes none of those numbers; the user
// the BBS gave a deleted user's record enlists a new pilot elsewhere, and
// the old file stays byte for byte, its caller welcomed back as before.
TEST(SkyhostWaysIn, PilotsMadeUnderBbsRecordNumbersStayWhereTheyLie) {
    Directory d;
    struct Made {
        int number;
        const char* sign;
        const char* handle;
    } made[] = {{1, "Kilo", "Kestrel"}, {2, "Lima", "Smithy"}, {3, "Mike", "NOVA"}};
    for (const Made& m : made) {
        unsigned char image[kPilotRecordSize];
        encode_pilot(make_pilot(static_cast<int16_t>(m.number), m.sign, m.handle), image);
        d.game.write(account_name(m.number),
                     std::string(reinterpret_cast<char*>(image), sizeof image));
    }
    d.start_server();
    EXPECT_EQ(d.telnet("alice").visit("Oscar"), "");
    EXPECT_EQ(handle_at(d.game, 4), "alice") << "the sign-up passes over the BBS's pilots";
    Way bbs_callers[] = {
        d.drop_file("DOOR32.SYS", "DOOR32.SYS", door32_sys(1, "Kestrel")),
        d.drop_file("DOOR.SYS", "DOOR.SYS", door_sys(2, "John Smith", "Smithy", 52)),
        d.drop_file("CHAIN.TXT", "CHAIN.TXT", chain_txt(3, "NOVA")),
    };
    for (size_t i = 0; i < std::size(made); i++)
        EXPECT_EQ(bbs_callers[i].visit("Papa"), made[i].sign) << bbs_callers[i].name;
    std::string before = d.game.read(account_name(2));
    Way reused = d.drop_file("DOOR32.SYS, record 2 again", "DOOR32.SYS", door32_sys(2, "Newbie"));
    EXPECT_EQ(reused.visit("Quebec"), "");
    EXPECT_EQ(handle_at(d.game, 5), "Newbie");
    EXPECT_EQ(d.game.read(account_name(2)), before) << "the old pilot is left for skypack";
    EXPECT_EQ(reused.visit("Quebec"), "Quebec");
    EXPECT_EQ(bbs_callers[1].visit("Papa"), "Lima");
}
