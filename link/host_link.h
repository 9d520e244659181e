// The door's link to its node host.
//
// The door talks to the host through the operations below: messages on
// numbered channels, the host's user and node tables, exclusive sections
// that the host grants to one node at a time, and the caller's serial line
// while the door holds it. On this platform the host is a separate process
// (skyhost, or the scripted host of the tests); docs/host-link.md describes
// the wire format that this layer speaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_format.h"

// One host message, as the door keeps it (door_link.input, door_link.output): the message image
// (link/link_format.h) decoded field by field by host_receive and encoded
// again by host_send.
struct HostMessage {
    int16_t type;
    int16_t node;
    char payload[kPayloadSize];  // a text ends in a NUL
};

// Host operations.
void host_idle();
// Sleeps n units of the tables file's pause setting; returns at once when
// the link has ended (the caller is gone), and ends early when it ends
// during the pause.
void host_pause(int n);
int host_message_waiting(int channel);
// A text message (type 1) is held and goes out together with the texts
// that follow it for the same channel and node, as one message as long as
// they fit; the door sends what it holds before any other packet, before
// it looks for or waits for input, before it sleeps or takes an exclusive
// section, and when the link is closed.
void host_send(int channel, const HostMessage& msg, int length);
// Sends the text held now (the tests that run the door's code in their own
// process call it where that code has returned).
void host_flush();
// A message of `type` without payload from the door's node, on host_channel.
void host_send_bare(int16_t type);
int host_receive(int channel, HostMessage& buffer, int capacity);
void host_begin_exclusive();
void host_end_exclusive();

// Host tables, reached through the mapping of the tables file. `entry` is
// 0..node_count-1; out-of-range entries yield nullptr.
unsigned char* host_user_entry(int entry);
unsigned char* host_node_entry(int entry);
int16_t host_node_graphics(int entry);

// The serial line (only while the door holds it, see serial_take).
void serial_send_char(char c);
int serial_char_ready();
int serial_read_char();
void serial_take();
void serial_release();

// Link set-up. host_link_open reads SKYHOST_LINK and SKYHOST_TABLES from the
// environment; host_link_attach takes them directly (the in-process test
// host uses it). Both return 1 when the link is usable, else 0.
int host_link_open();
int host_link_attach(int link_fd, const char* tables_path);
void host_link_close();
// 0 once the host has closed its end of the link or shut it down for
// writing (the caller is gone), once the link has failed, or when there is
// none.
int host_link_alive();
// 1 when the session is ending: the link has ended or failed, or the host's
// end order is waiting. Long read-only outputs (the roster, the hall of
// fame, a text file) stop then, since the door leaves at its next prompt.
int host_ending();

// Copies the decoded session-start values out of a received type-7 message.
SessionInfo session_info_from(const HostMessage& msg);
