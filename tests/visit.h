// The end-to-end tests' pieces: one caller's visit through the real door,
// the door's random generator replayed from a seed, and the host options
// of a caller on a node.
//
//     TempGameDir dir;
//     Visit v(dir, make_pilot(), node(1, "Test User", "Tester", "42", seed));
//     std::string shown = v.command("STATUS");
//     EXPECT_EQ(v.quit(), 0);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/pilot_record.h"
#include "tests/scripted_host.h"

// The main prompt as a node without colour shows it.
extern const char* const kMainPrompt;

// The door's generator as it runs under SKYRAID_SEED; nothing draws from it
// before the first command.
struct Generator {
    uint32_t state;
    int next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state / 65536u) % 32768u);
    }
    int roll(int n) { return next() * n / 32767; }
};

// The first seed from 1 on whose sequence `wanted` accepts; fails the test
// when there is none below 200000.
uint32_t find_seed(const std::function<bool(Generator&)>& wanted);

// The host options of a caller on node `number`.
HostOptions node(int number, const std::string& user, const std::string& handle,
                 const std::string& account, const std::string& seed = "1");

// One caller's visit: the pilot's account written, the door started, and
// what the caller saw up to the main prompt kept in `arrival`.
struct Visit {
    ScriptedHost host;
    std::string arrival;

    Visit(const TempGameDir& dir, const PilotRecord& pilot, HostOptions options = {},
          std::shared_ptr<HostTables> tables = std::make_shared<HostTables>());
    // Types `line` and returns what the door sent up to and including `until`.
    std::string answer(const std::string& line, const char* until = kMainPrompt);
    // The output of one command, up to the next main prompt (without it).
    std::string command(const std::string& line);
    // QUIT: the door's exit code.
    int quit();
};
