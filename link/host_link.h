// The door's link to its node host.
//
// The door talks to the host through the operations below: messages on
// numbered channels, the host's user and node tables, exclusive sections
// that the host grants to one node at a time, and the caller's serial line
// while the door holds it. On this platform the host is a separate process
// (skyhost, or the scripted host of the tests); docs/host-link.md describes
// the wire format that this layer speaks. Its state is door_link's
// (link/door_link.h); only this layer writes the link's part of it.
//
// Contracts, for every operation below unless it says otherwise: the link
// need not be open (without one, sends go nowhere, nothing is received and
// a section is only counted); nothing here prints or logs; an operation
// that "may sleep" waits for the host or the clock, every other one returns
// without waiting on the host, but for a send to a host that does not read
// while the caller is still there (the socket's own back-pressure).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_format.h"

// One host message, as the door keeps it (door_link.input, door_link.output):
// the message image (link/link_format.h) decoded field by field by
// host_receive and encoded again by host_send.
struct HostMessage {
    int16_t type;
    int16_t node;
    char payload[kPayloadSize];  // a text ends in a NUL
};

// --- waiting and sleeping --------------------------------------------------

// Gives up the time slice. In a wait loop, right after a look for input
// that found nothing (host_message_waiting or serial_char_ready returned
// 0), it sleeps until a packet comes or the link ends (the host's close,
// its end order and every line and key are events on the link), or
// `longest_ms` has passed when it is not kWaitForever: a door waiting at a
// prompt does not wake up until something happens. With kYieldOnly (the
// file operations: between the files of a scan, after a log line), or
// when the last look found something, it only yields. Sends the text held
// first when it waits, or when the text has been held a while.
constexpr int kWaitForever = -1;
constexpr int kYieldOnly = 0;
void host_idle(int longest_ms = kWaitForever);
// Sleeps n units of the session's pause unit (door_link.pause_ms; may
// sleep): n <= 0 or a unit of 0 returns at once, and so does a link that has ended (the caller
// is gone); the sleep ends early when the link ends during it. Sends the
// text held first.
void host_pause(int n);
// The number of messages waiting for `channel`, after taking in what the
// socket holds (without waiting). Sends the text held first.
int host_message_waiting(int channel);

// --- messages ----------------------------------------------------------------

// Sends `msg` (its first `length` bytes as an image, held to the header and
// kMessageSize) on `channel`. A text message (type 1) is held and goes out
// together with the texts that follow it for the same channel and node, as
// one message as long as they fit; the door sends what it holds before any
// other packet, before it looks for or waits for input, before it sleeps
// or takes an exclusive section, and when the link is closed. Once the
// link has ended a packet that does not fit at once is dropped.
void host_send(int channel, const HostMessage& msg, int length);
// Sends the text held now (the tests that run the door's code in their own
// process call it where that code has returned).
void host_flush();
// A message of `type` without payload from the door's node, on the host
// channel.
void host_send_bare(int16_t type);
// Takes the oldest message waiting for `channel` into `buffer` (at most
// `capacity` bytes of its image; the payload always ends in a NUL): 0, or
// -1 when none is waiting. Never waits.
int host_receive(int channel, HostMessage& buffer, int capacity);

// --- exclusive sections ----------------------------------------------------------

// The host's exclusive section, which it grants to one node at a time (a
// flock on the tables file): begin may sleep until the other node's
// section ends, and sends the text held first, so that no other node waits
// for this door's caller. Sections nest: only the outermost begin and end
// take and free it. Every begin is matched by an end on every path of the
// operation that began it; end without a begin is a fault.
void host_begin_exclusive();
void host_end_exclusive();
// 1 while this door is inside a section (its own begins outnumber its
// ends), for the asserts of operations whose caller must hold one.
int host_in_exclusive();

// --- host tables -------------------------------------------------------------

// Entries of the host's tables, reached through the mapping of the tables
// file (valid while the link is open). `entry` is 0..node_count-1;
// out-of-range entries yield nullptr (and graphics 0).
unsigned char* host_user_entry(int entry);
unsigned char* host_node_entry(int entry);
int16_t host_node_graphics(int entry);

// --- the serial line ---------------------------------------------------------------

// The caller's serial line, which the door drives only while it holds it:
// serial_take (message type 8 to the host, door_link.direct_serial 1) and
// serial_release (type 7, direct_serial 0) come in pairs. A character goes
// out as a packet of its own at once, with a line feed after a carriage
// return when the caller asked for one; serial_char_ready is 1 when a key
// is waiting (never waits), serial_read_char takes it (0 when none).
void serial_send_char(char c);
int serial_char_ready();
int serial_read_char();
void serial_take();
void serial_release();

// --- link set-up -------------------------------------------------------------

// host_link_open reads SKYHOST_LINK and SKYHOST_TABLES from the environment;
// host_link_attach takes them directly (the in-process test host uses it).
// Both return 1 when the link is usable, else 0 (and no link is open).
int host_link_open();
int host_link_attach(int link_fd, const char* tables_path);
// Sends the text held and closes the link and the tables file; a section
// still held is freed with the file.
void host_link_close();
// 0 once the host has closed its end of the link or shut it down for
// writing (the caller is gone), once the link has failed, or when there is
// none.
int host_link_alive();
// 1 when the session is ending: the link has ended or failed, or the host's
// end order is waiting. Long read-only outputs (the roster, the hall of
// fame, a text file) stop then, since the door leaves at its next prompt.
// Sends the text held first; never waits.
int host_ending();

// Copies the decoded session-start values out of a received type-7 message.
SessionInfo session_info_from(const HostMessage& msg);
