// Shared pieces of the air-combat unit tests: a scripted random source,
// key scripts for the count, and a fixture that plays a combat function on
// a second thread while the test reads what the door sends. A count sends
// every character as a packet of its own, more than the link holds when
// nobody reads it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/globals.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "session/session.h"
#include "tests/scripted_host.h"

namespace combat_test {

// --- scripted rolls --------------------------------------------------------

inline std::deque<int>& script() {
    static std::deque<int> values;
    return values;
}
inline int& ran_dry() {
    static int count = 0;
    return count;
}
inline int scripted_random() {
    if (script().empty()) {
        ran_dry()++;
        return 0;
    }
    int r = script().front();
    script().pop_front();
    return r;
}

// The generator value for which roll(n) gives `value`.
inline int r_for(int value, int n) {
    return (value * 32767 + n - 1) / n;
}

enum Order { kAsc, kDesc };

// A list of generator values, written in the order the game asks for them.
struct Rolls {
    std::vector<int> values;
    Rolls& roll(int value, int n) {
        values.push_back(r_for(value, n));
        return *this;
    }
    Rolls& raw(int r) {
        values.push_back(r);
        return *this;
    }
    // The three rolls that set up a shot: missile number, order, target index.
    Rolls& setup(int missile_number, Order order, int target_index) {
        roll(missile_number * 10, 500);
        raw(order == kAsc ? 0 : 16384);
        return roll(target_index, 6);
    }
    Rolls& guns(int a, int b) { return roll(a, 6).roll(b, 6); }
    Rolls& then(const Rolls& more) {
        values.insert(values.end(), more.values.begin(), more.values.end());
        return *this;
    }
};

// --- keys for the count ------------------------------------------------------

// Position of `number` in the count (0 for the first number shown).
inline int position_of(Order order, int number) {
    return order == kAsc ? number - 1 : 7 - number;
}
inline int number_at(Order order, int position) {
    return order == kAsc ? position + 1 : 7 - position;
}

// Keys that end the wait and then put the space at `dot` (1..8) of `number`:
// every key that is not a space is swallowed at one dot, so the fillers
// walk the count to the wanted dot without any timing.
inline std::string space_at(Order order, int number, int dot) {
    static const char kFillers[] = "abcXYZ019\r\t-+q\033";
    std::string keys = "k";
    int fillers = position_of(order, number) * 8 + dot - 1;
    for (int i = 0; i < fillers; i++)
        keys += kFillers[i % (sizeof kFillers - 1)];
    return keys + " ";
}

// What the count shows up to the space at `dot` of `number`; dot 0 means no
// space at all (six numbers with eight dots, then the seventh bare).
inline std::string count_shown(Order order, int number, int dot) {
    std::string shown;
    if (dot == 0) {
        for (int p = 0; p < 6; p++)
            shown += std::to_string(number_at(order, p)) + "........";
        return shown + std::to_string(order == kAsc ? 7 : 1);
    }
    for (int p = 0; p < position_of(order, number); p++)
        shown += std::to_string(number_at(order, p)) + "........";
    return shown + std::to_string(number) + std::string(static_cast<size_t>(dot), '.');
}

// The game's text as a node without colour shows it.
inline std::string plain(const std::string& text) {
    std::vector<char> out(text.size() + 1);
    translate_colour(text.c_str(), out.data(), static_cast<int>(out.size()), 0);
    return out.data();
}

inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The prompt of a shot, as shown before the count.
inline std::string shot_prompt(Order order, int target_index) {
    return plain(
        fmt("\r\r\r^3Hit <SPACE> to fire your weapons at the number ^5%d^3.", target_index + 1) +
        fmt("\r^3The numbers will be displayed in %s order.",
            order == kAsc ? "ascending" : "descending") +
        "\rHit any key to continue....\r\r");
}

// --- the fixture ---------------------------------------------------------------

struct CombatFixture : ::testing::Test {
    TempGameDir dir;
    std::unique_ptr<ScriptedHost> host;
    std::filesystem::path old_cwd;

    void SetUp() override {
        host = std::make_unique<ScriptedHost>(dir.path());
        host->attach_in_process();
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());  // the error log goes here
        set_default_config();
        build_catalog();
        current_pilot = make_pilot();
        other_pilot = PilotRecord{};
        script().clear();
        ran_dry() = 0;
        set_random_source(scripted_random);
    }
    void TearDown() override {
        set_random_source(nullptr);
        std::filesystem::current_path(old_cwd);
        host_link_close();
    }

    void rolls(const Rolls& r) { script().assign(r.values.begin(), r.values.end()); }

    // Runs `fn` (with its keys, lines and rolls queued beforehand) and returns
    // what the caller saw. Every roll, line and key must be used.
    std::string play(const std::function<void()>& fn) {
        size_t first = host->messages().size();
        std::atomic<bool> done{false};
        std::thread door([&] {
            fn();
            done = true;
        });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string seen;
        while (!done.load()) {
            seen += host->drain(5);
            if (std::chrono::steady_clock::now() > give_up) {
                fprintf(stderr, "the door is stuck (waiting for a line or key?)\n%s\n",
                        seen.c_str());
                std::abort();
            }
        }
        door.join();
        seen += host->drain(0);
        played_from = first;
        EXPECT_TRUE(script().empty()) << script().size() << " scripted rolls left";
        EXPECT_EQ(ran_dry(), 0) << "the game asked for more rolls than scripted";
        EXPECT_EQ(host_message_waiting(kTestDoorChannel), 0) << "lines left unread";
        EXPECT_EQ(serial_char_ready(), 0) << "keys left unread";
        return seen;
    }
    size_t played_from = 0;

    // The serial bytes of each hand-over during the last play(), one string
    // per serial_take .. serial_release; fails when a packet holds more than
    // one byte (characters must go out one by one).
    std::vector<std::string> serial_stretches() const {
        std::vector<std::string> stretches;
        bool held = false;
        const auto& all = host->messages();
        for (size_t i = played_from; i < all.size(); i++) {
            const DoorMessage& m = all[i];
            if (m.channel == kSerialChannel) {
                EXPECT_TRUE(held) << "serial bytes while the host holds the line";
                EXPECT_EQ(m.payload.size(), 1u);
                if (held) stretches.back() += m.payload;
            } else if (m.type == kMsgEnd && m.length == 4) {
                EXPECT_FALSE(held);
                held = true;
                stretches.emplace_back();
            } else if (m.type == kMsgStart && m.length == 4) {
                EXPECT_TRUE(held);
                held = false;
            } else {
                EXPECT_FALSE(held) << "a host message while the door holds the line";
            }
        }
        EXPECT_FALSE(held) << "the line was not given back";
        return stretches;
    }

    std::string error_log() const { return dir.read("SKYRAID.ERR"); }

    // The session's way out after a combat function returned 0 (the caller
    // leaves): what the caller saw up to the end of the door; the next case
    // starts on a fresh link.
    std::string leave() {
        leave_game();
        std::string seen = host->drain(50);
        host->attach_in_process();
        return seen;
    }
};

}  // namespace combat_test
