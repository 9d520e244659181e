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

// One host message, as the door keeps it in `host_msg`: +0 type, +2 node,
// +4 payload (text, NUL-terminated). The byte image on the link is encoded
// field by field, little-endian, by host_send and host_receive.
struct HostMessage {
    int16_t type;
    int16_t node;
    char payload[1020];
};

// The session-start message (type 7 on channel 1), decoded from the message
// image: offsets are from the start of the message.
struct SessionInfo {
    int16_t node_number;   // +2
    int16_t door_channel;  // +4
    int16_t host_channel;  // +6
    uint32_t user_table;   // +8, offset of the user table in the tables file
    uint32_t node_table;   // +12, offset of the node table in the tables file
    int16_t node_count;    // +16
    uint32_t reserved;     // +18, kept and never used
};

// Sizes and field offsets of the host's table entries.
constexpr size_t kHostUserEntrySize = 620;
constexpr size_t kUserNameOffset = 0;  // char[32]
constexpr size_t kUserNameSize = 32;
constexpr size_t kUserHandleOffset = 32;  // at most 31 characters
constexpr size_t kUserHandleSize = 32;
constexpr size_t kLinefeedFlagOffset = 175;  // 'Y' or 'y': LF after CR
constexpr size_t kAccountTextOffset = 508;   // account number in decimal
constexpr size_t kAccountTextSize = kHostUserEntrySize - kAccountTextOffset;

constexpr size_t kHostNodeEntrySize = 100;
constexpr size_t kGraphicsOffset = 18;     // int16, above 0 for ANSI colour
constexpr size_t kProgramNameOffset = 26;  // text, "Sky-Raid" while in the game
constexpr size_t kProgramNameSize = kHostNodeEntrySize - kProgramNameOffset;

// Message types.
constexpr int16_t kMsgText = 1;         // a line from the caller / text for the caller
constexpr int16_t kMsgReturnToBbs = 4;  // door to host: the door ends
constexpr int16_t kMsgLogoff = 5;       // door to host: log the caller off
constexpr int16_t kMsgStart = 7;        // host: session start; door: serial line given back
constexpr int16_t kMsgEnd = 8;          // host: end the session; door: serial line taken

constexpr int kStartChannel = 1;   // the host sends the session start here
constexpr int kSerialChannel = 0;  // raw bytes of the caller's serial line

// Host operations.
void host_idle();
// Sleeps n units of the tables file's pause setting; returns at once when
// the link has ended (the caller is gone), and ends early when it ends
// during the pause.
void host_pause(int n);
int host_message_waiting(int channel);
void host_send(int channel, const HostMessage& msg, int length);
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

// Little-endian field access used by the host layer and the record formats.
int16_t get_i16(const unsigned char* p);
uint16_t get_u16(const unsigned char* p);
uint32_t get_u32(const unsigned char* p);
void put_i16(unsigned char* p, int16_t v);
void put_u16(unsigned char* p, uint16_t v);
void put_u32(unsigned char* p, uint32_t v);
