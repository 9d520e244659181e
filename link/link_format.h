// The format of the host link, defined once for every program that speaks
// it: the door, the node host, the tests' scripted host and the fuzzers.
// docs/host-link.md describes it in prose. Everything here is a constant or
// an inline function of its arguments, so that a program includes it
// without linking the door's code.
//
// Little-endian throughout; every field is read and written byte by byte at
// its offset, never as a struct image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// --- little-endian fields ----------------------------------------------------

inline uint16_t get_u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t get_i16(const unsigned char* p) {
    return static_cast<int16_t>(get_u16(p));
}
inline uint32_t get_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_u16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_i16(unsigned char* p, int16_t v) {
    put_u16(p, static_cast<uint16_t>(v));
}
inline void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// --- packets -------------------------------------------------------------------

// One packet is one datagram of the link's AF_UNIX SOCK_SEQPACKET socket:
// the channel it travels on (int16) at +0, then, on the serial channel, raw
// bytes of the caller's line, and on every other channel one message image.
constexpr size_t kChannelSize = 2;
constexpr int kSerialChannel = 0;  // raw bytes of the caller's serial line
constexpr int kStartChannel = 1;   // the host sends the session start here

// A message image: type at +0, node at +2, payload from +4 (a text ends in
// a NUL). A message without payload is the bare header.
constexpr size_t kMessageTypeOffset = 0;
constexpr size_t kMessageNodeOffset = 2;
constexpr size_t kMessageHeaderSize = 4;
constexpr size_t kMessageSize = 1024;  // the longest message image
constexpr size_t kPayloadSize = kMessageSize - kMessageHeaderSize;
constexpr size_t kMaxLineLength = kPayloadSize - 1;  // the longest line a host sends
constexpr size_t kPacketSize = kChannelSize + kMessageSize;

// Message types.
constexpr int16_t kMsgText = 1;         // a line from the caller / text for the caller
constexpr int16_t kMsgReturnToBbs = 4;  // door to host: the door ends
constexpr int16_t kMsgLogoff = 5;       // door to host: log the caller off
constexpr int16_t kMsgStart = 7;        // host: session start; door: serial line given back
constexpr int16_t kMsgEnd = 8;          // host: end the session; door: serial line taken

// The packet of one message: `text` and its NUL as the payload, or no
// payload at all when `text` is empty.
inline std::string message_packet(int channel, int16_t type, int16_t node,
                                  const std::string& text = "") {
    std::string packet(kChannelSize + kMessageHeaderSize, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(packet.data());
    put_i16(p, static_cast<int16_t>(channel));
    put_i16(p + kChannelSize + kMessageTypeOffset, type);
    put_i16(p + kChannelSize + kMessageNodeOffset, node);
    if (!text.empty()) packet.append(text).push_back('\0');
    return packet;
}

// The text of a message packet of `size` bytes: its payload up to the
// first NUL or the packet's end ("" for a bare header).
inline std::string packet_text(const unsigned char* packet, size_t size) {
    constexpr size_t at = kChannelSize + kMessageHeaderSize;
    if (size <= at) return "";
    const char* text = reinterpret_cast<const char*>(packet + at);
    return std::string(text, strnlen(text, size - at));
}

// --- the session start ---------------------------------------------------------

// The session-start message (type 7 on channel 1). Offsets are from the
// start of the message image.
struct SessionInfo {
    int16_t node_number;   // +2, the message's node field
    int16_t door_channel;  // +4
    int16_t host_channel;  // +6
    uint32_t user_table;   // +8, offset of the user table in the tables file
    uint32_t node_table;   // +12, offset of the node table in the tables file
    int16_t node_count;    // +16
    uint32_t pause_word;   // +18, the session's pause unit: start_pause_word
};
constexpr size_t kStartDoorChannelOffset = 4;
constexpr size_t kStartHostChannelOffset = 6;
constexpr size_t kStartUserTableOffset = 8;
constexpr size_t kStartNodeTableOffset = 12;
constexpr size_t kStartNodeCountOffset = 16;
constexpr size_t kStartPauseOffset = 18;
constexpr size_t kSessionInfoSize = 22;

// The pause unit of one session, carried by the session start: the top bit
// says that the host gives one, the rest are its milliseconds. A host that
// gives none leaves the word 0 (hosts that came before it did), and the
// door then takes the unit from the tables file's header.
constexpr uint32_t kStartPauseGiven = 0x80000000u;
constexpr uint32_t kStartPauseMaxMs = 0x7FFFFFFFu;
inline uint32_t start_pause_word(uint32_t pause_ms) {
    return kStartPauseGiven | (pause_ms & kStartPauseMaxMs);
}
// 1 with `pause_ms` set when `word` gives the session's pause unit; 0
// (`pause_ms` untouched) when it gives none.
inline int start_pause_ms(uint32_t word, uint32_t& pause_ms) {
    if ((word & kStartPauseGiven) == 0) return 0;
    pause_ms = word & kStartPauseMaxMs;
    return 1;
}

// Writes the kSessionInfoSize bytes of the message, its type included.
inline void encode_session_info(const SessionInfo& info, unsigned char* message) {
    memset(message, 0, kSessionInfoSize);
    put_i16(message + kMessageTypeOffset, kMsgStart);
    put_i16(message + kMessageNodeOffset, info.node_number);
    put_i16(message + kStartDoorChannelOffset, info.door_channel);
    put_i16(message + kStartHostChannelOffset, info.host_channel);
    put_u32(message + kStartUserTableOffset, info.user_table);
    put_u32(message + kStartNodeTableOffset, info.node_table);
    put_i16(message + kStartNodeCountOffset, info.node_count);
    put_u32(message + kStartPauseOffset, info.pause_word);
}

// Reads the kSessionInfoSize bytes of a session-start message.
inline SessionInfo decode_session_info(const unsigned char* message) {
    SessionInfo info{};
    info.node_number = get_i16(message + kMessageNodeOffset);
    info.door_channel = get_i16(message + kStartDoorChannelOffset);
    info.host_channel = get_i16(message + kStartHostChannelOffset);
    info.user_table = get_u32(message + kStartUserTableOffset);
    info.node_table = get_u32(message + kStartNodeTableOffset);
    info.node_count = get_i16(message + kStartNodeCountOffset);
    info.pause_word = get_u32(message + kStartPauseOffset);
    return info;
}

// The session start as a packet on kStartChannel.
inline std::string session_start_packet(const SessionInfo& info) {
    unsigned char bytes[kChannelSize + kSessionInfoSize];
    put_i16(bytes, kStartChannel);
    encode_session_info(info, bytes + kChannelSize);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// --- the tables file -----------------------------------------------------------

// The host's tables file: this header, then the user table and the node
// table at the offsets it gives, one entry of each per node.
constexpr char kTablesMagic[8] = "SKYHOST";  // the NUL included
constexpr uint32_t kTablesVersion = 1;
constexpr size_t kTablesVersionOffset = 8;
constexpr size_t kTablesNodeCountOffset = 12;
constexpr size_t kTablesUserTableOffset = 16;
constexpr size_t kTablesNodeTableOffset = 20;
// Milliseconds per host_pause unit for a door whose session start gives
// none: written when the file is made (kTablesDefaultPauseMs) and never
// changed by a host of this layout, so that no one host's setting reaches
// another host's doors.
constexpr size_t kTablesPauseOffset = 24;
constexpr uint32_t kTablesDefaultPauseMs = 1000;
constexpr size_t kTablesHeaderSize = 64;  // the rest of the header is zero

struct TablesHeader {
    uint32_t nodes;
    uint32_t user_table;
    uint32_t node_table;
    uint32_t pause_ms;  // kTablesPauseOffset
};

// Writes the kTablesHeaderSize bytes of the header.
inline void encode_tables_header(const TablesHeader& header, unsigned char* out) {
    memset(out, 0, kTablesHeaderSize);
    memcpy(out, kTablesMagic, sizeof kTablesMagic);
    put_u32(out + kTablesVersionOffset, kTablesVersion);
    put_u32(out + kTablesNodeCountOffset, header.nodes);
    put_u32(out + kTablesUserTableOffset, header.user_table);
    put_u32(out + kTablesNodeTableOffset, header.node_table);
    put_u32(out + kTablesPauseOffset, header.pause_ms);
}

// Reads the kTablesHeaderSize bytes of a header: 1 when the magic and the
// version are this layout's, else 0 with `header` untouched.
inline int decode_tables_header(const unsigned char* in, TablesHeader& header) {
    if (memcmp(in, kTablesMagic, sizeof kTablesMagic) != 0) return 0;
    if (get_u32(in + kTablesVersionOffset) != kTablesVersion) return 0;
    header.nodes = get_u32(in + kTablesNodeCountOffset);
    header.user_table = get_u32(in + kTablesUserTableOffset);
    header.node_table = get_u32(in + kTablesNodeTableOffset);
    header.pause_ms = get_u32(in + kTablesPauseOffset);
    return 1;
}

// A node's user entry.
constexpr size_t kHostUserEntrySize = 620;
constexpr size_t kUserNameOffset = 0;  // char[32]
constexpr size_t kUserNameSize = 32;
constexpr size_t kUserHandleOffset = 32;  // at most 31 characters
constexpr size_t kUserHandleSize = 32;
constexpr size_t kLinefeedFlagOffset = 175;  // 'Y' or 'y': LF after CR
constexpr size_t kAccountTextOffset = 508;   // account number in decimal, NUL-terminated
constexpr size_t kAccountTextSize = kHostUserEntrySize - kAccountTextOffset;
// The host's own part of a user entry, which the door never reads: who the
// caller is to the host, for the sysop's `skyhost who`, which reads the
// entries without the section. The host writes a whole user entry as
// aligned 32-bit words between two stores of the entry's sequence count:
// odd while it writes, even when the entry is whole (0 from a host that
// keeps no count), so that a reader copies the entry and keeps the copy
// only when the count was even and the same before and after.
constexpr size_t kEntrySequenceOffset = 176;  // uint32
constexpr size_t kSinceOffset = 180;          // int64 as two uint32, low first: seconds since 1970
constexpr size_t kLastInputOffset = 188;      // int64 likewise: the caller's last key
constexpr size_t kWayInOffset = 196;          // text: "telnet", "ssh", "web", "rlogin", ...
constexpr size_t kWayInSize = 16;
constexpr size_t kViaOffset = 212;  // text: the member BBS's or the drop file's BBS's tag
constexpr size_t kViaSize = 16;
constexpr size_t kAddressOffset = 228;  // text: the caller's address as the host's log has it
constexpr size_t kAddressSize = 64;
static_assert(kHostUserEntrySize % 4 == 0 && kEntrySequenceOffset % 4 == 0 &&
              kEntrySequenceOffset > kLinefeedFlagOffset &&
              kAddressOffset + kAddressSize <= kAccountTextOffset);

// A node's node entry.
constexpr size_t kHostNodeEntrySize = 100;
constexpr size_t kGraphicsOffset = 18;     // int16, above 0 for ANSI colour
constexpr size_t kProgramNameOffset = 26;  // text, "Sky-Raid" while in the game
constexpr size_t kProgramNameSize = kHostNodeEntrySize - kProgramNameOffset;
