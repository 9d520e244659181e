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
#include "tests/skyhost_support/ways_in.h"

using namespace skyhost::testing;

namespace {

// A way into the game directory: one visit through it, which returns what
// arrive() returns.
struct Way {
    const char* name;
    std::function<std::string(const std::string& sign)> visit;
};

// The handle the pilot under `number` was enlisted by, "" when there is none.
std::string handle_at(const GameDirFixture& game, int number) {
    return pilot_handle(game.file("USERS"), number);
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
                    return telnet_visit(server.port, user, sign);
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
        {d.drop_file("DORINFO1.DEF", "DORINFO1.DEF", dorinfo_def("Falcon", "Jones")), "Alpha", 1,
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
