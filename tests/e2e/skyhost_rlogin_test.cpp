// skyhost serve as a door-server hub: a loopback client plays two member
// BBSes (XA from 127.41.1.1 without a secret, its client-user field the
// caller's name at the BBS; XB from 127.41.2.0/24 with a secret in that
// field), whose callers arrive over RLOGIN without a login, play, hang up
// and come back to the same pilot; the same name from the two BBSes is two
// pilots; what no member may send is refused with one line while the
// server serves the others; the node quotas and the reserved nodes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/skyhost_support/rlogin_caller.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

const char* const kXa = "127.41.1.1";
const char* const kXb = "127.41.2.7";
const char* const kSecret = "xb-shared-secret";
const char* const kNotMember = "This server takes RLOGIN callers from its member BBSes only.";

int run_skyhost(const std::vector<std::string>& args, const std::string& input = "",
                std::string* out = nullptr) {
    Child c;
    c.start(skyhost_program(), args);
    if (!input.empty()) c.write(input);
    c.close_input();
    int code = c.wait_exit();
    if (out != nullptr) *out = c.output();
    EXPECT_TRUE(code == 0 || out != nullptr) << c.error_output();
    return code;
}

struct Hub {
    GameDirFixture game;
    ServerProcess server;
    void start(std::vector<std::string> extra = {}, int xa_nodes = 2) {
        run_skyhost(
            {"bbs", game.path, "add", "XA", "--from", kXa, "--nodes", std::to_string(xa_nodes)});
        run_skyhost({"bbs", game.path, "add", "XB", "--from", "127.41.2.0/24", "--from",
                     "127.41.3.1", "--secret-stdin"},
                    std::string(kSecret) + "\n");
        std::vector<std::string> args = {"--door", fake_door_program()};
        args.insert(args.end(), extra.begin(), extra.end());
        server.rlogin = true;
        server.start(game.path, args);
    }
    std::string users() {
        std::string out;
        run_skyhost({"users", game.path, "list"}, "", &out);
        return out;
    }
    // The account the fake door was started with for this name, the last
    // time; "" when never.
    std::string account_of(const std::string& name) {
        std::string account;
        for (const std::string& l : fake_door_log(game.path)) {
            if (l.find(" name=" + name + " ") == std::string::npos) continue;
            size_t at = l.find(" account=");
            account = l.substr(at + 9, l.find(' ', at + 9) - at - 9);
        }
        return account;
    }
};

// A member's caller: the header, the session's NUL, the door.
struct Arrival {
    const char* source;
    const char* client_user;
    const char* name;  // the server-user field
};

// The registry's name of a caller: the tag as the member has it (both
// members' tags are upper case).
std::string user_of(const Arrival& a) {
    std::string name = a.name;
    for (size_t i = 1; i < name.size() && name[i] != ']'; i++)
        name[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    return name;
}

std::unique_ptr<RloginCaller> arrive(Hub& hub, const Arrival& a, int node_wanted = 0) {
    auto c = std::make_unique<RloginCaller>(hub.server.rlogin_port, a.source);
    c->header(a.client_user, a.name);
    EXPECT_EQ(c->first_byte(), 0) << a.name;
    c->wait_for(node_wanted ? "FAKE DOOR node " + std::to_string(node_wanted) : "FAKE DOOR node ");
    c->wait_for("> ");
    return c;
}

}  // namespace

// Both conventions of the client-user field: XA's is the caller's name at
// the BBS, XB's its secret. Each caller lands in the door at once, leaves
// (the connection closes: back to the BBS) or hangs up, and comes back to
// the same account; the same name from the two BBSes is two accounts, and
// neither has a password.
TEST(SkyhostRlogin, CallersArriveWithoutALoginAndComeBackToTheirPilot) {
    Hub hub;
    hub.start();
    const Arrival kArrivals[] = {
        {kXa, "goose", "[XA]Goose"},
        {kXb, kSecret, "[XB]Goose"},
        {"127.41.2.200", kSecret, "[xb]Maverick"},  // another address of XB's network
        {"127.41.3.1", kSecret, "[XB]Iceman"},      // XB's second --from
    };
    for (const Arrival& a : kArrivals) {
        SCOPED_TRACE(a.name);
        auto c = arrive(hub, a);
        EXPECT_TRUE(c->window_asked()) << "the urgent byte that asks for the window size";
        c->line("quit");
        c->wait_for("bye");
        EXPECT_TRUE(c->closed(5000)) << "the door's end closes the connection";
    }
    std::string xa = hub.account_of("[XA]Goose"), xb = hub.account_of("[XB]Goose");
    EXPECT_NE(xa, "");
    EXPECT_NE(xb, "");
    EXPECT_NE(xa, xb) << "two BBSes' Goose are two pilots";
    for (const Arrival& a : kArrivals) {
        SCOPED_TRACE(std::string("again: ") + a.name);
        std::string user = user_of(a);
        std::string before = hub.account_of(user);
        EXPECT_NE(before, "");
        auto c = arrive(hub, a);
        c->hang_up();
        EXPECT_EQ(hub.account_of(user), before);
    }
    std::string users = hub.users();
    for (const char* name : {"[XA]Goose ", "[XB]Goose ", "[XB]Maverick ", "[XB]Iceman "}) {
        size_t at = users.find(name);
        ASSERT_NE(at, std::string::npos) << users;
        EXPECT_NE(users.find(" no ", at), std::string::npos) << "no password: " << users;
    }
    // A member's caller cannot use a telnet login, nor take a tagged name.
    TelnetCaller t(hub.server.port, "xterm", "127.41.9.9");
    t.wait_for("Enter your name: ");
    t.line("[XA]Goose");
    t.wait_for("Names that begin with [ belong to the callers of member BBSes.");
    t.wait_for("Enter your name: ");
}

struct Refusal {
    const char* name;
    const char* source;
    std::string client_user, server_user, terminal;
    int first_byte;      // 1: refused before the session, 0: within it
    const char* answer;  // the one line
};

// What no member may send: each is refused with one line and the
// connection closes; nothing is made in the registry, the log counts them,
// and the members' callers go on arriving.
TEST(SkyhostRlogin, RefusesWhatNoMemberMaySend) {
    Hub hub;
    hub.start();
    const Refusal kRefusals[] = {
        {"NotAMembersAddress", "127.41.9.1", "goose", "[XA]Goose", "ansi", 1, kNotMember},
        {"WrongSecret", kXb, "guess-secret", "[XB]Goose", "ansi", 0, kNotMember},
        {"NoSecret", kXb, "goose", "[XB]Goose", "ansi", 0, kNotMember},
        {"TagOfAnotherMember", kXa, "goose", "[XB]Goose", "ansi", 0, kNotMember},
        {"TagOfNoMember", kXa, "goose", "[ZZ]Goose", "ansi", 0, kNotMember},
        {"NoTag", kXa, "goose", "Goose", "ansi", 0, "RLOGIN callers come here as [TAG]name"},
        {"TwoTags", kXa, "goose", "[XA][XB]Goose", "ansi", 0, "Your name cannot be used here."},
        {"EmptyName", kXa, "goose", "[XA]", "ansi", 0, "A name is needed."},
        {"ControlBytesInTheName", kXa, "goose", "[XA]Go\x1b[2Jose", "ansi", 0,
         "Names use letters, digits"},
        {"NameTooLong", kXa, "goose", "[XA]" + std::string(32, 'n'), "ansi", 0,
         "Names are at most 31 characters long."},
        {"NameTooLongWithItsTag", kXa, "goose", "[XA]" + std::string(28, 'n'), "ansi", 0,
         "Names from XA are at most 27 characters long."},
        {"AnotherDoor", kXa, "goose", "[XA]Goose", "xtrn=lord", 0,
         "There is no door lord here; this server runs skyraid."},
    };
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        RloginCaller c(hub.server.rlogin_port, r.source);
        c.header(r.client_user, r.server_user, r.terminal);
        EXPECT_EQ(c.first_byte(), r.first_byte);
        EXPECT_TRUE(c.closed(5000));
        EXPECT_NE(c.text.find(r.answer), std::string::npos) << c.text;
        EXPECT_EQ(c.text.find("FAKE DOOR"), std::string::npos);
    }
    std::string users = hub.users();
    EXPECT_EQ(users.find("[X"), std::string::npos) << "nobody was made:\n" << users;
    auto xb = arrive(hub, {kXb, kSecret, "[XB]Goose"});  // the right secret after the wrong ones
    auto door = arrive(hub, {kXa, "goose", "[XA]Goose"}, 0);
    RloginCaller selected(hub.server.rlogin_port, kXa);
    selected.header("goose", "[XA]Viper", "xtrn=SKYRAID/38400");  // the door named: this one
    EXPECT_EQ(selected.first_byte(), 0);
    selected.wait_for("Do you see a box line here?");  // no terminal type to go by
    hub.server.child.signal(SIGTERM);
    EXPECT_EQ(hub.server.child.wait_exit(), 0);
    std::string log = hub.server.log();
    EXPECT_NE(log.find("from 127.41.9.1 in "), std::string::npos) << log;
    EXPECT_NE(log.find("1 refused (no member BBS)"), std::string::npos) << log;
    EXPECT_NE(log.find("refused (RLOGIN header)"), std::string::npos) << log;
    EXPECT_EQ(log.find("guess-secret"), std::string::npos) << "no secret is logged";
    EXPECT_EQ(log.find(kSecret), std::string::npos) << "no secret is logged";
}

// XA's quota is two nodes: its third caller gets the pool's text while XB's
// callers still get in; a caller who leaves gives the node back.
TEST(SkyhostRlogin, AMemberAtItsQuotaIsTurnedAwayWhileAnotherGetsIn) {
    Hub hub;
    hub.start({"--nodes", "8"});
    auto one = arrive(hub, {kXa, "a", "[XA]One"});
    auto two = arrive(hub, {kXa, "b", "[XA]Two"});
    RloginCaller three(hub.server.rlogin_port, kXa);
    three.header("c", "[XA]Three");
    EXPECT_EQ(three.first_byte(), 0);
    three.wait_for("All nodes are busy; please call again later.");
    EXPECT_TRUE(three.closed(5000));
    auto xb = arrive(hub, {kXb, kSecret, "[XB]Three"});
    two->line("quit");
    EXPECT_TRUE(two->closed(5000));
    auto again = arrive(hub, {kXa, "c", "[XA]Three"});
}

// With --reserve 1 of three nodes, members' callers take two at most,
// whatever their quotas; the last one is a telnet caller's.
TEST(SkyhostRlogin, ReservedNodesAreLeftToTheOtherFrontDoors) {
    Hub hub;
    hub.start({"--nodes", "3", "--reserve", "1"}, 3);
    auto one = arrive(hub, {kXa, "a", "[XA]One"});
    auto two = arrive(hub, {kXb, kSecret, "[XB]Two"});
    RloginCaller three(hub.server.rlogin_port, kXa);
    three.header("c", "[XA]Three");
    three.wait_for("All nodes are busy; please call again later.");
    EXPECT_TRUE(three.closed(5000));
    TelnetCaller t(hub.server.port, "xterm", "127.41.9.2");
    t.wait_for("Enter your name: ");
    t.line("Telly");
    t.wait_for("Create it? (Y/N) ");
    t.send("y");
    t.wait_for("Choose a password: ");
    t.line("telly-pass");
    t.wait_for("Repeat the password: ");
    t.line("telly-pass");
    t.wait_for("FAKE DOOR node ");
}

// The member list is read again while the server runs: a member added
// after the start gets in, a removed one is refused.
TEST(SkyhostRlogin, MembersAddedOrRemovedReachARunningServer) {
    Hub hub;
    hub.start();
    run_skyhost({"bbs", hub.game.path, "add", "XC", "--from", "127.41.4.1"});
    run_skyhost({"bbs", hub.game.path, "remove", "XA"});
    std::string list;
    run_skyhost({"bbs", hub.game.path, "list"}, "", &list);
    EXPECT_NE(list.find("XC "), std::string::npos) << list;
    EXPECT_EQ(list.find("XA "), std::string::npos) << list;
    bool in = false, out = false;
    for (int waited = 0; waited < 15000 && !(in && out); waited += 500) {
        RloginCaller c(hub.server.rlogin_port, "127.41.4.1");
        c.header("x", "[XC]Newcomer");
        in = c.first_byte(2000) == 0;
        RloginCaller gone(hub.server.rlogin_port, kXa);
        gone.header("goose", "[XA]Goose");
        out = gone.first_byte(2000) == 1;
        if (!(in && out)) usleep(500000);
    }
    EXPECT_TRUE(in) << "the new member";
    EXPECT_TRUE(out) << "the removed member";
}

// The real game: a member's caller enlists a pilot, hangs up at the
// command prompt, and comes back to that pilot (no enlistment); the other
// member's caller of the same name enlists a pilot of its own; the
// league's score bulletin names each pilot's BBS.
TEST(SkyhostRlogin, TheGameKeepsEachMembersPilot) {
    GameDirFixture game;
    run_skyhost({"bbs", game.path, "add", "XA", "--from", kXa});
    run_skyhost({"bbs", game.path, "add", "XB", "--from", kXb, "--secret-stdin"},
                std::string(kSecret) + "\n");
    ServerProcess server;
    server.rlogin = true;
    server.start(game.path, {"--door", skyraid_program()});
    auto first_visit = [&](const Arrival& a, const std::string& call_sign) {
        RloginCaller c(server.rlogin_port, a.source);
        c.strip_colour = true;
        c.header(a.client_user, a.name);
        enlist(c, call_sign);
        c.hang_up();
    };
    first_visit({kXa, "goose", "[XA]Goose"}, "Maverick");
    first_visit({kXb, kSecret, "[XB]Goose"}, "Iceman");
    for (const char* src : {kXa, kXb}) {
        SCOPED_TRACE(src);
        RloginCaller c(server.rlogin_port, src);
        c.strip_colour = true;
        c.header(src == kXa ? "goose" : kSecret, src == kXa ? "[XA]Goose" : "[XB]Goose");
        std::string seen = c.wait_for("(AF - SRC): ", 20000);
        EXPECT_EQ(seen.find("call sign"), std::string::npos) << "no second enlistment:\n" << seen;
        c.line("STATUS");
        std::string status = c.wait_for("(AF - SRC): ");
        EXPECT_NE(status.find(src == kXa ? "Maverick" : "Iceman"), std::string::npos) << status;
        c.line("QUIT");
        EXPECT_TRUE(c.closed(10000)) << "back to the BBS";
    }
    // The league's bulletin from the accounts on disk: each pilot with its BBS.
    std::string out;
    EXPECT_EQ(run_skyhost({"scores", game.path}, "", &out), 0) << out;
    std::string league = game.read("SCORES.ASC");
    EXPECT_NE(league.find("\r\nXA       Maverick "), std::string::npos) << league;
    EXPECT_NE(league.find("\r\nXB       Iceman "), std::string::npos) << league;
    EXPECT_EQ(run_skyhost({"scores", game.path, "--tag", "XB"}, "", &out), 0) << out;
    std::string xb = game.read("SCORES-XB.ASC");
    EXPECT_NE(xb.find("Iceman"), std::string::npos) << xb;
    EXPECT_EQ(xb.find("Maverick"), std::string::npos) << xb;
}

// A member's callers all come from the member's address, and after a
// restart none of them has had the secret checked: eight arriving at once
// cost one slow hash, and every one gets in (the address's queue of
// registry work would turn the sixth away if each were hashed).
TEST(SkyhostRlogin, CallersOfOneMemberArrivingAtOnceAllGetIn) {
    Hub hub;
    hub.start({"--nodes", "40"});
    std::vector<std::unique_ptr<RloginCaller>> callers;
    for (int i = 0; i < 8; i++) {
        callers.push_back(std::make_unique<RloginCaller>(hub.server.rlogin_port, kXb));
        callers.back()->header(kSecret, "[XB]Crowd" + std::to_string(i));
    }
    for (auto& c : callers) {
        c->wait_for("FAKE DOOR node ");
        EXPECT_EQ(c->text.find("busy"), std::string::npos) << c->text;
    }
}
