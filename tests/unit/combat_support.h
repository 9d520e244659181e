// Shared pieces of the air-combat unit tests: scripts of rolls and keys for
// the count, and a fixture that plays a combat function on a second thread
// while the test reads what the door sends (a count sends every character
// as a packet of its own, more than the link holds when nobody reads it).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace combat_test {

enum Order { kAsc, kDesc };

// A list of generator values, written in the order the game asks for them.
struct Rolls {
    std::vector<int> values;
    Rolls& roll(int value, int n) {
        values.push_back(value_for_roll(value, n));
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

// The prompt of a shot, as shown before the count.
inline std::string shot_prompt(Order order, int target_index) {
    return plain(
        fmt("\r\r\r^3Hit <SPACE> to fire your weapons at the number ^5%d^3.", target_index + 1) +
        fmt("\r^3The numbers will be displayed in %s order.",
            order == kAsc ? "ascending" : "descending") +
        "\rHit any key to continue....\r\r");
}

// --- the fixture ---------------------------------------------------------------

struct CombatFixture : DoorFixture {
    PilotRecord opponent{};  // whom the player fights: a MIG group, the MIG-29 or a pilot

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
        while (!done.load()) {
            DoorMessage m;
            host->read_message(m, 5);  // read as it comes, while the door's code runs
            if (std::chrono::steady_clock::now() > give_up) {
                fprintf(stderr, "the door is stuck (waiting for a line or key?)\n%s\n",
                        host->output().c_str());
                std::abort();
            }
        }
        door.join();
        std::string seen = host->drain(0);
        played_from = first;
        EXPECT_TRUE(script().empty()) << script().size() << " scripted rolls left";
        EXPECT_EQ(unscripted_draws(), 0) << "the game asked for more rolls than scripted";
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
};

}  // namespace combat_test
