// Shared pieces of the stress and fault tests: a node that plays scripted
// visits through the real door and answers every sub-prompt of the
// commands it types, and the checks of a game directory after the storm
// (account files whole, locks gone, the error log made of whole lines).
//
// Sizes: the tests run in CI in a few minutes at most. SKYRAID_SOAK=N
// multiplies the visits (and the kills) by N for a longer run by hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"

namespace stress {

inline int soak() {
    const char* s = getenv("SKYRAID_SOAK");
    int n = s != nullptr ? atoi(s) : 1;
    return n < 1 ? 1 : n;
}

constexpr const char* kPrompt = "\r\r(AF - SRC): ";
constexpr const char* kLeft = "Returning you to the bbs.";

// The pilots of a test: number n has the host user "User n", the handle
// "Handle n" and the call sign "Pilot" and two letters.
inline std::string call_sign(int n) {
    std::string s = "Pilot";
    s += static_cast<char>('A' + n / 26 % 26);
    s += static_cast<char>('A' + n % 26);
    return s;
}

inline HostOptions caller(int node, int pilot, uint32_t seed) {
    HostOptions o;
    o.node = node;
    o.user_name = "User " + std::to_string(pilot);
    o.handle = "Handle " + std::to_string(pilot);
    o.account = std::to_string(pilot);
    o.seed = std::to_string(seed);
    return o;
}

inline PilotRecord pilot(int n, uint32_t cash, uint32_t bank) {
    PilotRecord p = make_pilot(static_cast<int16_t>(n), call_sign(n).c_str(),
                               ("Handle " + std::to_string(n)).c_str());
    set_field(p.host_name, kHostNameWidth, ("User " + std::to_string(n)).c_str());
    p.cash = cash;
    p.bank = bank;
    p.jet = 6;
    p.weapon = 6;
    p.hit_points = 30000;  // duels end by running away, not by dying
    return p;
}

// What the sub-prompts of a command are answered with. A reply list runs
// in order and its last entry repeats; key replies go on the serial line.
struct Answer {
    std::string prompt;
    std::vector<std::string> replies;
    bool key = false;
    size_t next = 0;
};

// One door on one node, on tables shared with the other nodes.
class Node {
  public:
    Node(const std::string& game_dir, std::shared_ptr<HostTables> tables, HostOptions options)
        : host_(game_dir, std::move(tables), std::move(options)) {}
    ScriptedHost& host() { return host_; }

    // Waits for the first of `texts`; returns its index, -1 on time-out
    // (the output since the last wait is then in `seen`).
    int wait_any(const std::vector<std::string>& texts, int timeout_ms = 30000) {
        return host_.wait_for_any(texts, &seen, timeout_ms);
    }

    // Starts the door and waits for the first command prompt, paging
    // through the overnight report and paying for a resurrection: 1 when
    // the prompt came, 0 when the visit ended first (no visits left today,
    // a dead pilot with nothing to pay the junk yard).
    int arrive() {
        host_.start();
        for (;;) {
            int which = wait_any({kPrompt, "Is this acceptable? ", kLeft, "\rMore..."});
            if (which == 0) return 1;
            if (which == 1) {
                host_.type("YES");  // resurrection
                continue;
            }
            if (which == 2) return 0;
            if (which == 3) {
                host_.type("");  // the next page of a long overnight report
                continue;
            }
            ADD_FAILURE() << "no prompt at arrival:\n" << seen;
            return 0;
        }
    }

    // Types `line` and answers the sub-prompts until the command prompt is
    // back (1) or the visit has ended (0). `transcript` collects the output.
    int command(const std::string& line, std::vector<Answer> answers, std::string* transcript) {
        host_.type(line);
        std::vector<std::string> texts{kPrompt, kLeft};
        for (const Answer& a : answers)
            texts.push_back(a.prompt);
        for (;;) {
            int which = wait_any(texts);
            if (transcript != nullptr) *transcript += seen;
            if (which < 0) {
                ADD_FAILURE() << line << ": no prompt came; output:\n" << seen;
                return 0;
            }
            if (which == 0) return 1;
            if (which == 1) return 0;
            Answer& a = answers[static_cast<size_t>(which - 2)];
            const std::string& reply = a.replies[std::min(a.next++, a.replies.size() - 1)];
            if (a.key)
                host_.key(reply);
            else
                host_.type(reply);
        }
    }

    int leave() {
        host_.type("QUIT");
        return host_.wait_exit(30000);
    }

    std::string seen;

  private:
    ScriptedHost host_;
};

// The node marker a real host clears when the caller leaves its node.
// --- checks of the game directory ------------------------------------------------------

inline std::vector<std::string> users_files(const TempGameDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "USERS"))
        names.push_back(e.path().filename());
    return names;
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every account file is one whole record of a pilot of the test, under
// its own number. Returns the numbers found.
inline std::set<int> check_accounts(const TempGameDir& dir, int pilots) {
    std::set<int> found;
    for (const std::string& name : users_files(dir)) {
        if (!ends_with(name, ".ACC")) continue;
        int number = atoi(name.c_str());
        std::string bytes = dir.read("USERS/" + name);
        EXPECT_EQ(bytes.size(), kPilotRecordSize) << name << " is not one whole record";
        PilotRecord p = read_account(dir, number);
        EXPECT_EQ(p.pilot_number, number) << name;
        char sign[kCallSignWidth + 1];
        field_text(p.call_sign, kCallSignWidth, sign);
        EXPECT_EQ(std::string(sign), call_sign(number)) << name;
        EXPECT_TRUE(number >= 1 && number <= pilots) << name;
        found.insert(number);
    }
    return found;
}

inline std::vector<std::string> files_ending(const TempGameDir& dir, const std::string& tail) {
    std::vector<std::string> out;
    for (const std::string& name : users_files(dir))
        if (ends_with(name, tail)) out.push_back(name);
    return out;
}

// Every line of the error log is one whole message of the game: the
// firing exchange's two trace lines or one of its error texts (which may
// name a path on a second screen line), ended by a line feed. An
// interleaved or cut line matches none of them.
inline void check_error_log(const std::string& log) {
    if (log.empty()) return;
    EXPECT_EQ(log.back(), '\n') << "the error log ends in the middle of a line";
    static const std::regex kLines[] = {
        std::regex("\r\rWTHL: -?[0-9]+ DTE: -?[0-9]+"),
        std::regex("\r\\^2WTH: [0-9]+ L1: [0-9]+ WTH-1: -?[0-9]+"),
        std::regex("\r?\\^3\r?(Error|Unable|Path)[^\r\n]*(\r/[^\r\n]*)?"),
    };
    size_t start = 0;
    int bad = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        bool whole = false;
        for (const std::regex& r : kLines)
            whole = whole || std::regex_match(line, r);
        if (!whole && bad++ < 5) ADD_FAILURE() << "error log line not whole: \"" << line << "\"";
        start = end + 1;
    }
}

// Settings with every line given: the defaults but for the lottery.
inline std::string settings(int pot_refill_amount, int pot_refill_threshold) {
    std::vector<std::string> lines = {"BBS",
                                      "Sysop",
                                      "10",
                                      "10",
                                      "10",
                                      "50",
                                      "10",
                                      "5",
                                      "10",
                                      "60",
                                      std::to_string(pot_refill_amount),
                                      "100",
                                      std::to_string(pot_refill_threshold),
                                      "15",
                                      "YES",
                                      "30",
                                      "YES",
                                      "10",
                                      "25",
                                      "2",
                                      "X_Q"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

// The pot, which must be two bytes long.
inline uint16_t pot(const TempGameDir& dir) {
    int value = read_pot(dir);
    EXPECT_GE(value, 0) << "LOTTERY.DAT is not two bytes";
    return static_cast<uint16_t>(value < 0 ? 0 : value);
}

}  // namespace stress
