// skyhost users: the sysop's commands on the registry, and what they mean
// for logins on the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/testing.h"

using namespace skyhost::testing;

namespace {

struct Result {
    int code;
    std::string out, err;
};

Result users(const GameDirFixture& game, std::vector<std::string> args,
             const std::string& input = "") {
    args.insert(args.begin(), {"users", game.path});
    Child c;
    c.start(skyhost_program(), args);
    if (!input.empty()) c.write(input);
    c.close_input();
    int code = c.wait_exit();
    return {code, c.output(), c.error_output()};
}

}  // namespace

TEST(SkyhostUsers, AddRenamePasswdRemove) {
    GameDirFixture game;
    EXPECT_EQ(users(game, {"add", "Zoe", "--password-stdin"}, "zoes-password\n").code, 0);
    EXPECT_EQ(users(game, {"add", "Local", "--no-password"}).code, 0);
    Result taken = users(game, {"add", "ZOE", "--password-stdin"}, "other-password\n");
    EXPECT_EQ(taken.code, 1);
    EXPECT_NE(taken.err.find("is taken"), std::string::npos) << taken.err;
    Result weak = users(game, {"add", "Weak", "--password-stdin"}, "abc\n");
    EXPECT_EQ(weak.code, 1);
    EXPECT_NE(weak.err.find("at least 6"), std::string::npos);
    EXPECT_EQ(users(game, {"add", "Quiet"}).code, 1) << "no password source without a terminal";

    Result renamed = users(game, {"rename", "zoe", "Zoey"});
    EXPECT_EQ(renamed.code, 0) << renamed.err;
    Result list = users(game, {"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("1       Zoey"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Zoe "), std::string::npos) << "the handle stays: " << list.out;
    EXPECT_EQ(list.out.find("zoes-password"), std::string::npos);

    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program()});
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("zoes-password");
        c.wait_for("FAKE DOOR");
        // Not removed while on line.
        Result busy = users(game, {"remove", "Zoey"});
        EXPECT_EQ(busy.code, 1);
        EXPECT_NE(busy.err.find("is on line on node 1"), std::string::npos) << busy.err;
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    EXPECT_NE(fake_door_log(game.path)[0].find("name=Zoe handle=Zoe lf=Y account=1"),
              std::string::npos)
        << "the game still knows the pilot by its handle";
    EXPECT_EQ(users(game, {"passwd", "Zoey", "--password-stdin"}, "new-password\n").code, 0);
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("zoes-password");
        c.wait_for("Wrong name or password.");
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("new-password");
        c.wait_for("FAKE DOOR");
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Local");
        c.wait_for("has no password for logins from outside;");
        c.hang_up();
    }
    EXPECT_EQ(users(game, {"remove", "Zoey"}).code, 0);
    EXPECT_EQ(users(game, {"remove", "Zoey"}).code, 1);
    EXPECT_EQ(users(game, {"list"}).out.find("Zoey"), std::string::npos);
    EXPECT_EQ(users(game, {"frobnicate"}).code, 1);
}
