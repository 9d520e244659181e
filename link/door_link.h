// The link's state for one door run, in one record: what link/ keeps from
// one call to the next, as a server keeps its state. The session values
// come first (set once at start-up and read by the game above), then the
// caller's terminal (what door_input, door_print and the serial line keep),
// then the link itself (host_link.cpp alone reads and writes those), and
// the random generator.
//
// link/ knows nothing of pilots: the game's own state is the record `game`
// of data/game_state.h, above this one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/host_link.h"

constexpr int kInputLineSize = 1024;

// How the caller asked to leave the game, once door_input or wait_for_key
// has returned 0: the host's end order (or the end of the link), LOGOFF or
// GOODBYE. `none` while the caller stays, and when the game itself sends
// the caller back (QUIT, a pilot shot down, ...).
enum class LeaveRequest { none, end_order, logoff, goodbye };

// One packet taken from the link and not yet read by the door.
struct LinkPacket {
    int channel;
    std::vector<unsigned char> bytes;  // the message image, without the channel
};

struct DoorLink {
    // --- the session values: set once by session_start, from the host's
    // session start and tables; the tests' in-process door sets them as
    // the start-up would.
    int16_t node_number = 0;    // the caller's node
    int16_t door_channel = -1;  // the door receives here; -1 until the session start
    int16_t host_channel = 0;   // the door sends here
    uint32_t user_table = 0;    // offset of the host's user table (0: the tables file's own)
    uint32_t node_table = 0;    // offset of the host's node table (0: the tables file's own)
    int16_t node_count = 0;     // entries in both tables
    int16_t ansi = 0;           // the node's graphics flag at start: box-drawn rules
    char auto_linefeed = 0;     // 'Y'/'y': LF after every CR on the serial line
    // Milliseconds per host_pause unit: the session start's, or the tables
    // file's header (host_link_attach) when the host gives none.
    uint32_t pause_ms = 0;

    // --- the caller's terminal.
    int direct_serial = 0;  // 1 while the door drives the serial line: serial_take, serial_release
    // How the caller asked to leave: door_input and wait_for_key.
    LeaveRequest leave_request = LeaveRequest::none;
    // The last message taken from the host: door_input, wait_for_key and
    // the session start's wait write it.
    HostMessage input{};
    // The last text door_print formatted and sent (translated).
    HostMessage output{};
    // The last line door_input read, NUL-terminated; the game reads it
    // right after door_input.
    char input_line[kInputLineSize] = {};

    // --- the link itself: host_link.cpp alone.
    int link_fd = -1;     // the SOCK_SEQPACKET socket to the host; -1 when none
    int link_eof = 0;     // the host closed or shut down its end: the caller is gone
    int link_broken = 0;  // a send or receive failed: nothing goes over the link any more
    int end_pending = 0;  // the link ended before the door's channel was known
    pid_t door_pid = 0;   // the process that attached the link (a forked child sends nothing)
    int tables_fd = -1;   // the host's tables file, the exclusive sections' flock
    unsigned char* tables = nullptr;  // its shared mapping
    size_t tables_size = 0;
    TablesHeader header{};                // the tables file's header as mapped: nodes, tables
    int exclusive_depth = 0;              // exclusive sections begun and not yet ended
    int waiting_for_input = 0;            // the last look for input found nothing
    std::deque<LinkPacket> queue;         // messages taken from the socket, not yet received
    std::deque<unsigned char> serial_in;  // serial bytes taken, not yet read
    // The text held for the host: one text message's packet, channel and
    // header in place; `held_size` 0 when none is held, else the packet's
    // size without its NUL.
    unsigned char held[kPacketSize] = {};
    size_t held_size = 0;
    int64_t held_since = 0;  // when the first text of it came (CLOCK_MONOTONIC_COARSE, ns)

    // --- the random generator (link/helpers.cpp).
    uint32_t random_state = 1;         // seed_random, next_random
    int (*random_source)() = nullptr;  // a test's script in place of the generator
};

extern DoorLink door_link;
