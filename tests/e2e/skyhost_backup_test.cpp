// skyhost backup: what the copy holds and leaves out, and a restore that
// gives the host its users and pilots back. (The copy made while sixteen
// nodes play is the stress test's: tests/e2e/stress_nodes_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "skyhost/core/common.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;
namespace fs = std::filesystem;

namespace {

struct Result {
    int code;
    std::string out, err;
};

// Both streams are taken after the exit code, so a test compares the text of a finished run.
Result run(std::vector<std::string> args) {
    Child c;
    c.start(skyhost_program(), args);
    int code = c.wait_exit();
    return {code, c.output(), c.error_output()};
}

// Builds the bytes of an account file in memory. The record starts zeroed, so a field not set here
// is zero in the image that encode_pilot makes.
std::string account(int16_t number, const char* call_sign, uint32_t cash) {
    PilotRecord p{};
    p.pilot_number = number;
    set_field(p.call_sign, kCallSignWidth, call_sign);
    p.airfield = 1;
    p.cash = cash;
    unsigned char image[kPilotRecordSize];
    encode_pilot(p, image);
    // The length is passed because the image is binary: a string built from the pointer alone
    // would stop at the first zero byte.
    return std::string(reinterpret_cast<char*>(image), sizeof image);
}

// Does not go down into subdirectories: USERS appears as one name and its content needs a call of
// its own. The set makes the comparison independent of the order in which the directory is read.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Keeps the permission bits only, without the file type. A path that stat cannot read gives -1,
// which equals no mode, so a missing file fails the check.
int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

TEST(SkyhostBackup, CopiesTheGameAndLeavesTheHostsStateOut) {
    GameDirFixture game;
    ASSERT_EQ(run({"init", game.path, "--nodes", "2"}).code, 0);  // keys, tables file
    add_user(game, "Alice", "alice-pass");
    // The 1234 in cash is what the restored pilot has to show at the end of the test.
    game.write("USERS/00000007.ACC", account(7, "Maverick", 1234));
    game.write("USERS/00000007.RPT", "\r^3Iceman shot at you\r");
    game.write("USERS/00000007.lok", "1111111");  // a duel's
    game.write("LOTTERY.DAT", std::string("\x2C\x01", 2));
    game.write("HALLFAME.TXT", "Maverick 01/04/127\r\n");
    game.write("changes.txt", "News\r\n");  // found in any letter case, as the game finds it
    game.write("SKYRAID.ERR", "an old error\n");
    game.write("skyhost.reserved", "Referee\n");
    ScratchDir out;
    std::string dest = out.file("monday");

    Result r = run({"backup", game.path, dest});
    ASSERT_EQ(r.code, 0) << r.err;
    // The ten other files are the twelve names expected in the copy below, less the USERS folder
    // and skyhost.db, which the line counts as the registry.
    EXPECT_NE(r.out.find("1 accounts, 1 reports, 10 other files, the registry of 1 users."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Restore it with the service stopped"), std::string::npos);
    EXPECT_EQ(names_in(dest),
              (std::set<std::string>{"HALLFAME.TXT", "INSTRUCT.TXT", "LOTTERY.DAT", "SR.sys",
                                     "USERS", "changes.txt", "skyhost.db", "skyhost.reserved",
                                     "skyhost_host_ed25519_key", "skyhost_host_ed25519_key.pub",
                                     "skyhost_host_rsa_key", "skyhost_host_rsa_key.pub"}))
        << "the tables file, the logs and the busy locks are left out";
    EXPECT_EQ(names_in(dest + "/USERS"), (std::set<std::string>{"00000007.ACC", "00000007.RPT"}));
    // The registry is not compared byte for byte; listing the users of the restored directory
    // checks it instead.
    for (const char* f : {"USERS/00000007.ACC", "USERS/00000007.RPT", "LOTTERY.DAT", "HALLFAME.TXT",
                          "SR.sys", "changes.txt", "skyhost_host_ed25519_key"}) {
        // Declared inside the loop so that a failed read cannot pass with the previous file's
        // bytes.
        std::string copy;
        skyhost::read_file(dest + "/" + f, copy);
        EXPECT_EQ(copy, game.read(f)) << f;
    }
    EXPECT_EQ(mode_of(dest), 0700) << "it holds the registry and the host keys";
    EXPECT_EQ(mode_of(dest + "/skyhost_host_ed25519_key"), 0600);
    for (const auto& e : fs::directory_iterator(out.path))
        EXPECT_EQ(e.path().filename(), "monday") << "a partial directory was left";

    // Restored into a directory of its own, the host has its user and its
    // pilot back.
    ScratchDir restored;
    // Without the recursive option the copy would not go down into USERS and the pilot would be
    // missing.
    fs::copy(dest, restored.path,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Result users = run({"users", restored.path, "list"});
    EXPECT_NE(users.out.find("Alice"), std::string::npos) << users.out << users.err;
    Result pilot = run({"pilots", restored.path, "show", "7"});
    // Comparing the whole output covers each field shown, but two runs failing alike would also
    // match; the cash line below rules that out.
    EXPECT_EQ(pilot.out, run({"pilots", game.path, "show", "7"}).out);
    EXPECT_NE(pilot.out.find("cash              1234"), std::string::npos) << pilot.out;
}

TEST(SkyhostBackup, RefusesWhatWouldMixOrLoseACopy) {
    GameDirFixture game;
    ScratchDir out;
    out.write("taken", "");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The cases cover a destination that is taken, as a file and as a directory, one inside the
    // game, a source that is missing or is no game, and a missing argument.
    const Case cases[] = {
        {{"backup", game.path, out.file("taken")}, "exists already; name a new directory"},
        {{"backup", game.path, out.path}, "exists already"},
        {{"backup", game.path, game.file("inside")}, "cannot go inside the game directory"},
        {{"backup", game.file("nowhere"), out.file("new")}, "does not exist"},
        {{"backup", out.path, out.file("new")}, "has no USERS folder"},
        {{"backup", game.path}, "usage: skyhost backup GAME_DIR DEST"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A refusal must leave nothing behind: "new" was the destination of both cases with a bad
    // source.
    EXPECT_FALSE(fs::exists(out.file("new")));
    EXPECT_FALSE(fs::exists(game.file("inside")));
}
