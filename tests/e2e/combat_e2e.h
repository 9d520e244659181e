// Shared pieces of the air-combat end-to-end tests: the rolls a seed gives
// a shot, key scripts for the count, and the serial stretches of a visit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace combat_e2e {

enum Order { kAsc, kDesc };

// The three rolls that set up a shot, in the order the exchange asks.
struct ShotSetup {
    int missile_number;
    Order order;
    int target_index;
};
inline ShotSetup next_shot(Generator& g) {
    ShotSetup s{};
    s.missile_number = g.roll(500) / 10;
    s.order = g.next() < 16384 ? kAsc : kDesc;
    int t = g.roll(6);
    s.target_index = t < 1 ? 1 : (t > 5 ? 5 : t);
    return s;
}

inline int position_of(Order order, int number) {
    return order == kAsc ? number - 1 : 7 - number;
}
inline int number_at(Order order, int p) {
    return order == kAsc ? p + 1 : 7 - p;
}

// Keys typed ahead of the shot: one that ends the wait, then one swallowed
// key per dot before the space lands at `dot` (1..8) of `number`.
inline std::string space_at(Order order, int number, int dot) {
    std::string keys = "k" + std::string(position_of(order, number) * 8 + dot - 1, 'x');
    return keys + " ";
}

inline std::string count_shown(Order order, int number, int dot) {
    std::string shown;
    int stop = dot == 0 ? 6 : position_of(order, number);
    for (int p = 0; p < stop; p++)
        shown += std::to_string(number_at(order, p)) + "........";
    if (dot == 0) return shown + (order == kAsc ? "7" : "1");
    return shown + std::to_string(number) + std::string(dot, '.');
}

inline std::string shot_prompt(Order order, int target_index) {
    return "\r\r\rHit <SPACE> to fire your weapons at the number " +
           std::to_string(target_index + 1) + ".\rThe numbers will be displayed in " +
           (order == kAsc ? "ascending" : "descending") +
           " order.\rHit any key to continue....\r\r";
}

// The serial bytes of each stretch between the door's type-8 and type-7
// messages; every serial packet must hold exactly one byte.
inline std::vector<std::string> serial_stretches(const ScriptedHost& host) {
    std::vector<std::string> stretches;
    bool held = false;
    for (const DoorMessage& m : host.messages()) {
        if (m.channel == kSerialChannel) {
            EXPECT_TRUE(held);
            EXPECT_EQ(m.payload.size(), 1u);
            if (held) stretches.back() += m.payload;
        } else if (m.type == kMsgEnd && m.length == 4) {
            held = true;
            stretches.emplace_back();
        } else if (m.type == kMsgStart && m.length == 4) {
            held = false;
        }
    }
    return stretches;
}

inline int sent_type(const ScriptedHost& host, int16_t type) {
    int n = 0;
    for (const DoorMessage& m : host.messages())
        if (m.channel != kSerialChannel && m.type == type && m.length == 4) n++;
    return n;
}

}  // namespace combat_e2e
