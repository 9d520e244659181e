// The door's code run in this process, for the unit tests: one fixture that
// sets the door up as its start-up would, the scripted random source, and
// the game's texts as a node shows them.
//
//     TEST_F(DoorFixture, ...) {
//         script() = {value_for_roll(1, 20)};
//         std::string seen = run(cmd_gamble, {"10"});
//         EXPECT_EQ(seen, plain(...));
//     }
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "tests/scripted_host.h"

// --- the scripted random source -------------------------------------------

// The values the game's generator gives, in the order the game asks for
// them. A draw beyond the script gives 0 and is counted.
std::deque<int>& script();
int& unscripted_draws();
// Called at every draw, before the value is taken, while set (a test that
// looks at a file at the moment of a roll).
std::function<void()>& on_draw();
// The smallest generator value for which roll(n) gives `value`.
int value_for_roll(int value, int n);

// --- texts -----------------------------------------------------------------------

// The game's text as a node shows it, with colour (`on`) or without.
std::string colour(const std::string& text, int on);
std::string plain(const std::string& text);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- the fixture -------------------------------------------------------------------

// A scratch game directory that is also the working directory (the error
// log goes there), the door's end of the link attached on node 1 of four,
// the default settings and the catalogue, the caller's pilot as make_pilot
// gives it (with no account file), no other pilot, and the scripted random
// source with an empty script. An alarm ends a test that waits for a line
// it did not script.
struct DoorFixture : ::testing::Test {
    TempGameDir dir;
    std::unique_ptr<ScriptedHost> host;

    void SetUp() override;
    void TearDown() override;
    // A new host with `options` (a colour node, say) in place of the current
    // one, on a fresh link; the door's state is kept.
    void attach(const HostOptions& options);
    // Starts a case of a table afresh: an empty USERS, no log, the door set
    // up again.
    void fresh();

    // Types `lines`, runs `work` and returns what the caller saw. Every
    // line must be read and every draw scripted.
    std::string run(const std::function<void()>& work, const std::vector<std::string>& lines = {});
    // The same for a command, which must return 1: the caller stays.
    std::string run(int (*command)(), const std::vector<std::string>& lines = {});
    // The session's way out after a function returned 0 (the caller
    // leaves): what the caller saw up to the end of the door. The next case
    // starts on a fresh link.
    std::string leave();

    // Writes `r` to its account file with the game's own writer.
    void put_account(const PilotRecord& r);
    std::string error_log() const { return dir.read("SKYRAID.ERR"); }
    // What the door copied to the host's log (its standard error in a real
    // run), here a scratch file of the fixture's.
    std::string host_log() const;
    bool saved(int number = 42) const;  // the account file exists
    PilotRecord on_disk(int number = 42) const { return read_account(dir, number); }

  private:
    std::filesystem::path old_cwd_;
    FILE* host_log_ = nullptr;
};
