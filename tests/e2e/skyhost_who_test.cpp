// skyhost who: the nodes in use, read from the tables file while callers
// of every kind play at once (telnet, SSH, a member BBS over RLOGIN, a BBS
// caller under door32), and the directory without anybody, or without a
// tables file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "skyhost/core/common.h"
#include "tests/skyhost_support/rlogin_caller.h"
#include "tests/skyhost_support/ssh_caller.h"
#include "tests/skyhost_support/testing.h"
#include "tests/skyhost_support/ways_in.h"

using namespace skyhost::testing;

namespace {

// One finished run of the command. The two streams are kept apart, so a test can demand exact text
// on standard output and still print standard error when the exit status is wrong.
struct Result {
    int code;
    std::string out, err;
};

// Runs the command to its end before collecting any output, so the result is one complete
// snapshot. Extra arguments follow the game directory: {"--json"} gives "who GAME --json".
Result who(const std::string& game, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"who", game};
    args.insert(args.end(), extra.begin(), extra.end());
    Child c;
    c.start(skyhost_program(), args);
    int code = c.wait_exit();
    return {code, c.output(), c.error_output()};
}

// The JSON of `who --json`, each entry as "node|user|call_sign|front_door|
// via|address|since?|idle" by Python's own json module (so the output is
// valid JSON); "" when it is not.
std::vector<std::string> json_rows(const std::string& json) {
    ScratchDir dir;
    dir.write("who.json", json);
    // The start time differs from run to run, so only its presence is printed, as True or False. A
    // JSON null prints as None, and a missing key raises an error instead of passing as empty.
    dir.write("rows.py",
              "import json, sys\n"
              "for e in json.load(open(sys.argv[1])):\n"
              "    print('|'.join(str(e[k]) for k in ('node', 'user', 'call_sign', "
              "'front_door', 'via', 'address')) + '|' + str(e['since'] is not None) + '|' + "
              "str(e['idle_seconds']))\n");
    Child python;
    python.start("/usr/bin/python3", {dir.file("rows.py"), dir.file("who.json")});
    // Any failure of the script comes back as a single row, which the caller's check for four rows
    // rejects.
    if (python.wait_exit() != 0) return {"not JSON: " + python.error_output()};
    return skyhost::split_lines(python.output());
}

// Builds an account file's bytes in memory. Fields not set here stay zero.
std::string pilot_of(int16_t number, const char* handle, const char* call_sign) {
    PilotRecord p{};
    p.pilot_number = number;
    set_field(p.call_sign, kCallSignWidth, call_sign);
    set_field(p.host_handle, kHostHandleWidth, handle);
    p.airfield = 1;
    unsigned char image[kPilotRecordSize];
    encode_pilot(p, image);
    // The length is given because the image is binary: a zero byte would otherwise end the string
    // early.
    return std::string(reinterpret_cast<char*>(image), sizeof image);
}

}  // namespace

TEST(SkyhostWho, EveryWayInAtOnce) {
    GameDirFixture game;
    ScratchDir node_dir;
    add_user(game, "Alice", "alice-pass");  // account 1
    add_user(game, "Bob", "bob-password");  // account 2
    Child member;
    // The range must cover the address Goose dials from below, 127.44.0.7.
    member.start(skyhost_program(), {"bbs", game.path, "add", "XA", "--from", "127.44.0.0/16"});
    ASSERT_EQ(member.wait_exit(), 0) << member.error_output();
    // Only Alice gets a pilot record, so hers is the one call sign expected; the other rows must
    // show "-" in the text and None from the JSON.
    game.write("USERS/00000001.ACC", pilot_of(1, "alice", "Maverick"));  // Alice has enlisted
    ServerProcess server;
    server.ssh = server.rlogin = true;
    server.start(game.path, with_fake_door());

    // The network callers each dial from a loopback address of their own, which lets the address
    // column be checked per caller.
    TelnetCaller alice(server.port, "xterm-256color", "127.45.0.1");
    alice.wait_for("Enter your name: ");
    alice.line("Alice");
    alice.wait_for("Password: ");
    alice.line("alice-pass");
    // Seeing the door's greeting proves the node is in use before the listing is taken; the other
    // callers are waited for likewise.
    alice.wait_for("FAKE DOOR node ");
    SshCaller bob(server.ssh_port, "bob", "127.46.0.1");
    ASSERT_TRUE(bob.connect()) << bob.error();
    ASSERT_EQ(bob.password("bob-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(bob.open_channel() && bob.pty() && bob.shell());
    bob.wait_for("FAKE DOOR node ");
    RloginCaller goose(server.rlogin_port, "127.44.0.7");
    goose.header("goose", "[XA]Goose");
    ASSERT_EQ(goose.first_byte(), 0);
    goose.wait_for("FAKE DOOR node ");
    node_dir.write("DOOR32.SYS", door32_sys(17, "Dee"));
    Child dee;
    dee.start(skyhost_program(), {"door32", node_dir.file("DOOR32.SYS"), game.path, "--stdio",
                                  "--node", "30", "--door", fake_door_program()});
    dee.wait_for("FAKE DOOR node 30");

    // The pause comes before Alice types, so the two idle times separate: Bob's reaches at least 2
    // seconds while hers restarts near 0. Waiting for the echo makes sure her line has arrived
    // before the listing is read.
    sleep(2);
    alice.line("still here");  // her idle time starts again
    alice.wait_for("you typed [still here]");
    Result text = who(game.path);
    ASSERT_EQ(text.code, 0) << text.err;
    std::vector<std::string> lines = skyhost::split_lines(text.out);
    // One heading line and four callers.
    ASSERT_EQ(lines.size(), 5u) << text.out;
    EXPECT_EQ(lines[0].rfind("NODE  USER", 0), 0u) << lines[0];
    // The spaces around the name make it match as a column of its own. An absent user gives an
    // empty string, which the loop below reports with the whole listing.
    auto row_of = [&](const std::string& user) {
        for (const std::string& l : lines)
            if (l.find("  " + user + " ") != std::string::npos) return l;
        return std::string();
    };
    struct Want {
        const char* user;
        const char* call_sign;
        const char* front_door;
        const char* address;
    };
    const Want wants[] = {
        {"Alice", "Maverick", "telnet", "127.45.0.1"},
        {"Bob", "-", "ssh", "127.46.0.1"},
        {"[XA]Goose", "-", "rlogin XA", "127.44.0.7"},
        {"Real Dee", "-", "door32 BBS", "standard input and output"},
    };
    for (const Want& w : wants) {
        std::string row = row_of(w.user);
        ASSERT_FALSE(row.empty()) << w.user << "\n" << text.out;
        for (const char* part : {w.call_sign, w.front_door, w.address})
            EXPECT_NE(row.find(std::string(" ") + part + " "), std::string::npos)
                << part << " in: " << row;
    }
    EXPECT_NE(row_of("Real Dee").find("  30  "), std::string::npos) << row_of("Real Dee");

    Result json = who(game.path, {"--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    std::vector<std::string> rows = json_rows(json.out);
    ASSERT_EQ(rows.size(), 4u) << json.out;
    // The -1 stays if a row is missing, so the lower bounds below fail then too.
    int idle_alice = -1, idle_bob = -1;
    for (const std::string& r : rows) {
        std::vector<std::string> f;
        size_t at = 0;
        // Cuts at each bar; the piece after the last bar is added below. Seven bars make eight
        // fields, so Dee's row starts f[0] "30", f[1] "Real Dee", f[2] "None", f[3] "door32", f[4]
        // "BBS".
        for (size_t bar; (bar = r.find('|', at)) != std::string::npos; at = bar + 1)
            f.push_back(r.substr(at, bar - at));
        f.push_back(r.substr(at));
        ASSERT_EQ(f.size(), 8u) << r;
        EXPECT_EQ(f[6], "True") << r;
        if (f[1] == "Alice") {
            EXPECT_EQ(f[2] + f[3] + f[4] + f[5], "MavericktelnetNone127.45.0.1");
            idle_alice = std::stoi(f[7]);
        }
        if (f[1] == "Bob") idle_bob = std::stoi(f[7]);
        if (f[1] == "[XA]Goose") {
            // The text listing joins these as "rlogin XA"; the JSON keeps the front door and the
            // BBS it came via in separate keys.
            EXPECT_EQ(f[2] + f[3] + f[4], "NonerloginXA") << r;
        }
        if (f[1] == "Real Dee") {
            EXPECT_EQ(f[0] + f[3] + f[4], "30door32BBS") << r;
        }
    }
    EXPECT_GE(idle_alice, 0);
    EXPECT_LE(idle_alice, 1) << "her key was a moment ago";
    EXPECT_GE(idle_bob, 2) << "Bob has typed nothing for two seconds";

    // Everybody leaves: nobody is on line.
    alice.line("quit");
    alice.wait_for("Play again? (Y/N) ");
    alice.send("n");
    bob.line("quit");
    bob.wait_for("Play again? (Y/N) ");
    bob.send("n");
    // Goose is not asked to play again: the connection closes straight after the door ends.
    goose.line("quit");
    EXPECT_TRUE(goose.closed());
    dee.write("quit\r");
    EXPECT_EQ(dee.wait_exit(), 0);
    // All four callers must be gone before the next listing, or a node still closing could appear
    // in it.
    EXPECT_TRUE(alice.closed());
    EXPECT_TRUE(bob.closed());
    Result empty = who(game.path);
    EXPECT_EQ(empty.code, 0);
    // With nobody on line even the heading is left out, while the JSON form is still a valid,
    // empty array.
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(who(game.path, {"--json"}).out, "[]\n");
}

TEST(SkyhostWho, ADirectoryWithoutATablesFileIsSaidSo) {
    GameDirFixture game;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // A file that exists but holds the wrong content, to tell that refusal from the one for a
    // missing file.
    game.write("junk.tables", std::string(800, 'x'));
    const Case cases[] = {
        {{"who", game.path}, "there is no tables file "},
        {{"who", game.path, "--tables", game.file("junk.tables")}, "is not a tables file"},
        {{"who", game.file("nowhere")}, "does not exist"},
        {{"who"}, "usage: skyhost who GAME_DIR"},
    };
    for (const Case& c : cases) {
        Child child;
        child.start(skyhost_program(), c.args);
        EXPECT_EQ(child.wait_exit(), 1) << c.says;
        EXPECT_NE(child.error_output().find(c.says), std::string::npos) << child.error_output();
    }
    // The first case looked for the default tables file; a command that only reads must not leave
    // one behind.
    EXPECT_FALSE(std::filesystem::exists(game.file("skyhost.tables"))) << "who makes none";
}
