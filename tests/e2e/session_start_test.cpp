// Start-up through the scripted host: the handshake, the node marker, the
// banner in both forms, and the ways the door refuses to start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/scripted_host.h"

namespace {
const std::string kBox = "\xC4" + std::string(76, '\xCD') + "\xC4";
const std::string kTitle = "    Sky-Raid Version 1.9 online fighter game for Vantor BBs's....";

// The text of the text messages the door sent, in order; each message is
// from node 1 and carries its text and the NUL, nothing more.
std::string texts(const ScriptedHost& host) {
    std::string out;
    for (const DoorMessage& m : host.messages()) {
        if (m.channel != kTestHostChannel || m.type != 1) continue;
        EXPECT_EQ(m.length, static_cast<int>(m.payload.size()) + 5);
        EXPECT_EQ(m.node, 1);
        out += m.payload;
    }
    return out;
}

// Runs skyraid with `args` and no link; returns exit code and stderr.
std::pair<int, std::string> run_bare(const std::vector<std::string>& args, bool with_link_env) {
    std::string command;
    if (with_link_env)
        command += "SKYHOST_LINK=9 SKYHOST_TABLES=/nonexistent ";
    else
        command += "env -u SKYHOST_LINK ";
    command += program_path("skyraid");
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    int status = pclose(p);
    return {WEXITSTATUS(status), out};
}
}  // namespace

TEST(SessionStart, AnsiBannerByteForByte) {
    TempGameDir dir;
    HostOptions options;
    options.graphics = 1;
    ScriptedHost host(dir.path(), options);
    host.start();
    host.wait_for("Please enter your call sign > ");
    std::string banner = "\033[2J" + ("\033[0;1;40;34m" + kBox + "\r") +
                         ("\033[0;1;37;40m" + kTitle) + ("\r\033[0;1;40;34m" + kBox + "\r");
    EXPECT_EQ(texts(host).substr(0, banner.size()), banner);
    EXPECT_EQ(host.tables().program_name(1), "Sky-Raid");
}

TEST(SessionStart, PlainBannerHasNoColourSequences) {
    TempGameDir dir;
    ScriptedHost host(dir.path());  // graphics 0
    host.start();
    host.wait_for("Please enter your call sign > ");
    std::string banner = "\r\r" + kTitle + ("\r" + std::string(62, '-') + "\r");
    EXPECT_EQ(texts(host).substr(0, banner.size()), banner);
    EXPECT_EQ(host.output().find('\033'), std::string::npos);
}

TEST(SessionStart, MessagesBeforeTheStartAreDropped) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    host.start(false);
    host.send(1, 1, "a line too early");
    host.send(1, 8, "");
    host.send(kTestDoorChannel, 1, "QUIT");  // kept for the door channel, once it is named
    host.send(5, 7, "on a channel nobody listens to");
    usleep(100 * 1000);
    EXPECT_EQ(host.drain(50), "");
    host.send_start();
    host.wait_for(kTitle);
    // The line on the door channel is the door's first line: QUIT at the
    // call-sign prompt leaves without an account.
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_FALSE(dir.exists("USERS/00000042.ACC"));
}

TEST(SessionStart, EndsSilentlyWithoutAStartMessage) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    auto begun = std::chrono::steady_clock::now();
    host.start(false);
    int code = host.wait_exit(20000);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(code, 0);
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(host.tables().program_name(1), "");
}

TEST(SessionStart, GameDirectoryGetsItsSeparator) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    std::string without = dir.path().substr(0, dir.path().size() - 1);
    host.start_with_args({"--ignored", without});
    host.type("Maverick");
    for (int i = 0; i < 4; i++)
        host.type("quip");
    host.wait_for("(AF - SRC): ");
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(dir.exists("USERS/00000042.ACC"));
}

TEST(SessionStart, RefusesToStartWithoutAHostOrADirectory) {
    struct Case {
        std::vector<std::string> args;
        bool link_env;
        std::string says;
    } cases[] = {
        {{"/tmp"}, false, "node host"},
        {{}, true, "usage"},
        {{std::string(81, 'd')}, true, "longer than 80"},
        {{"/tmp"}, true, "node host"},  // SKYHOST_LINK that is no link
    };
    for (const Case& c : cases) {
        auto [code, err] = run_bare(c.args, c.link_env);
        EXPECT_EQ(code, 0);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}
