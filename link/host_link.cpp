// The host link on this platform: one AF_UNIX SOCK_SEQPACKET socket to the
// node host, the host's tables file mapped shared, and flock(2) on that
// file for the exclusive sections.
//
// Every packet starts with the channel it travels on (int16, little-endian).
// Channel 0 carries the raw bytes of the caller's serial line; every other
// channel carries one host message image. Packets are read without blocking
// into a small queue, so that host_message_waiting can answer for one
// channel while packets of another wait their turn.
//
// The end of the link: when the host closes its end, or shuts it down for
// writing, the door reads end of file. That is how a host says the caller
// is gone: the door takes it as the host's end order, sends what it still
// has without ever waiting on the link (a host that no longer reads cannot
// hold the door), and skips its pauses, since nobody is there to see them.
//
// Text messages are held and sent together: consecutive texts for the same
// channel and node go out as one message, as long as their text fits in one
// payload (its last byte is the NUL). The door sends what it holds before
// any other packet, before it looks for or waits for input (a key check, a
// prompt, the look for the end order), before it sleeps (a pause, a wait in
// host_idle), before it takes an exclusive section, when the next text
// would not fit, and when the link is closed or the door ends. So the
// caller sees the same bytes in the same order, and none of them later than
// a pause or a key check; only the packets that carry them are fewer. A
// host_idle that only yields (between the files of a scan) sends the text
// once it has been held kHoldNs, so the rows of a roster go out together.
//
// host_idle has two users with opposite needs. A wait loop (a prompt, the
// key wait of the firing exchange) calls it after asking for a message and
// finding none: there it blocks in poll(2) until a packet arrives or the
// link ends, with no timeout of its own unless the loop has a deadline (the
// session start's ten seconds), so a door waiting at a prompt neither uses
// processor time nor wakes up: the caller's line, the host's end order and
// the host's close (a hang-up, the host's idle limit) each come as an event
// on the link. A file operation (the account scans give up the time slice
// after every file) calls it with nothing asked before: there it only
// yields, so a scan of many files is not slowed.
#include "link/host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "link/door_link.h"

namespace {

constexpr int kGoneWaitMs = 250;      // a wait on a link that has ended: nothing can come
constexpr size_t kMaxQueued = 256;    // messages held for the door
constexpr size_t kMaxSerial = 4096;   // serial bytes held for the door
constexpr int64_t kHoldNs = 5000000;  // text held on through yields of a scan, at most
constexpr size_t kTextAt = kChannelSize + kMessageHeaderSize;  // the text in a packet
constexpr size_t kMaxText = kPayloadSize - 1;  // the text of one message, its NUL aside

int64_t now_coarse_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int link_gone() {
    return door_link.link_fd < 0 || door_link.link_eof || door_link.link_broken;
}

// The end order the end of the link stands for, put in the queue once the
// door's channel is known (the link may end before the session start has
// been taken in).
void queue_pending_end() {
    if (!door_link.end_pending || door_link.door_channel < 0) return;
    door_link.end_pending = 0;
    LinkPacket p{door_link.door_channel, std::vector<unsigned char>(kMessageHeaderSize, 0)};
    put_i16(p.bytes.data() + kMessageTypeOffset, kMsgEnd);
    put_i16(p.bytes.data() + kMessageNodeOffset, door_link.node_number);
    door_link.queue.push_back(std::move(p));
}

// The link has ended (end of file) or failed: once, the host's end order is
// queued, so that every wait of the door ends the way a real end order
// ends it.
void lose_link(int broken) {
    if (!door_link.link_eof && !door_link.link_broken) door_link.end_pending = 1;
    if (broken) door_link.link_broken = 1;
    door_link.link_eof = 1;
    queue_pending_end();
}

int wanted(int channel) {
    return channel == kStartChannel || door_link.door_channel < 0 ||
           channel == door_link.door_channel;
}

void flush_text();

// Sends the text held, then takes every packet the socket holds into the
// queues, without blocking. Until the session start has named the door's
// channel every channel is kept, so that a line sent right behind the
// start is not lost; from then on packets for other channels are dropped.
// Returns how many packets (or ends of the link) it took in: a look that
// took in something another look is waiting for (a key taken in while
// looking for a line) must not let the wait that follows sleep on the
// socket, whose data is already read.
int pump() {
    flush_text();
    if (door_link.door_channel >= 0)
        std::erase_if(door_link.queue, [](const LinkPacket& p) { return !wanted(p.channel); });
    queue_pending_end();
    if (link_gone()) return 0;
    unsigned char buf[kPacketSize];
    int taken = 0;
    for (;;) {
        ssize_t n = recv(door_link.link_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return taken;
        taken++;
        if (n <= 0) {  // failed, or the host closed or shut down its end
            lose_link(n < 0);
            return taken;
        }
        if (n < static_cast<ssize_t>(kChannelSize)) continue;
        int channel = get_i16(buf);
        if (channel == kSerialChannel) {
            for (ssize_t i = kChannelSize; i < n && door_link.serial_in.size() < kMaxSerial; i++)
                door_link.serial_in.push_back(buf[i]);
        } else if (wanted(channel) && door_link.queue.size() < kMaxQueued) {
            door_link.queue.push_back(
                LinkPacket{channel, std::vector<unsigned char>(buf + kChannelSize, buf + n)});
        }
    }
}

int tables_offset_ok(uint32_t offset, size_t entry_size, int entry) {
    if (door_link.tables == nullptr || entry < 0) return 0;
    if (static_cast<uint32_t>(entry) >= door_link.header.nodes) return 0;
    size_t end = static_cast<size_t>(offset) + (static_cast<size_t>(entry) + 1) * entry_size;
    return end <= door_link.tables_size;
}

// Maps the tables file and takes its layout and pause unit from the header.
int map_header() {
    struct stat st;
    if (fstat(door_link.tables_fd, &st) != 0 || static_cast<size_t>(st.st_size) < kTablesHeaderSize)
        return 0;
    door_link.tables_size = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, door_link.tables_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                   door_link.tables_fd, 0);
    if (p == MAP_FAILED) return 0;
    door_link.tables = static_cast<unsigned char*>(p);
    if (!decode_tables_header(door_link.tables, door_link.header)) return 0;
    door_link.pause_ms = door_link.header.pause_ms;  // until a session start gives one
    return 1;
}

// The header is read inside the exclusive section: a host sets the pause
// unit, or lays the file out afresh, inside its own.
int map_tables(const char* path) {
    door_link.tables_fd = open(path, O_RDWR | O_CLOEXEC);
    if (door_link.tables_fd < 0) return 0;
    while (flock(door_link.tables_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int ok = map_header();
    flock(door_link.tables_fd, LOCK_UN);
    return ok;
}

// Sends one packet. Once the link has ended the host may no longer read,
// so a packet that does not fit at once is dropped rather than waited for.
void send_datagram(const unsigned char* bytes, size_t size) {
    if (door_link.link_fd < 0 || door_link.link_broken) return;
    int flags = MSG_NOSIGNAL | (door_link.link_eof ? MSG_DONTWAIT : 0);
    for (;;) {
        if (send(door_link.link_fd, bytes, size, flags) >= 0) return;
        if (errno == EINTR) continue;
        if (door_link.link_eof && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        lose_link(1);
        return;
    }
}

// Sends the text held, if any, as one message.
void flush_text() {
    if (door_link.held_size == 0) return;
    door_link.held[door_link.held_size] = '\0';
    size_t size = door_link.held_size + 1;
    door_link.held_size = 0;
    send_datagram(door_link.held, size);
}

// A door that ends without closing its link loses no text; a process
// forked from it (a test's child) sends none of the door's.
void flush_at_door_exit() {
    if (getpid() == door_link.door_pid) flush_text();
}

// Sends one packet, after the text held.
void send_packet(const unsigned char* bytes, size_t size) {
    flush_text();
    send_datagram(bytes, size);
}

// Holds `n` bytes of text for `channel` from `node`, behind the text
// already held when it is for the same channel and node and both fit in
// one message; else what is held goes first. 0 when the text is too long
// for one message even alone: it is left to the caller.
int hold_text(int channel, int16_t node, const char* text, size_t n) {
    if (n > kMaxText) {
        flush_text();
        return 0;
    }
    if (door_link.held_size != 0 &&
        (get_i16(door_link.held) != channel ||
         get_i16(door_link.held + kChannelSize + kMessageNodeOffset) != node ||
         door_link.held_size - kTextAt + n > kMaxText))
        flush_text();
    if (n == 0) return 1;
    if (door_link.held_size == 0) {
        put_i16(door_link.held, static_cast<int16_t>(channel));
        put_i16(door_link.held + kChannelSize + kMessageTypeOffset, kMsgText);
        put_i16(door_link.held + kChannelSize + kMessageNodeOffset, node);
        door_link.held_size = kTextAt;
        door_link.held_since = now_coarse_ns();
    }
    memcpy(door_link.held + door_link.held_size, text, n);
    door_link.held_size += n;
    return 1;
}

// Sleeps `ms` milliseconds, taking in what the host sends meanwhile; ends
// early when the link ends.
void sleep_watching_link(uint64_t ms) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (link_gone()) return;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t spent = static_cast<int64_t>(now.tv_sec - start.tv_sec) * 1000 +
                        (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= static_cast<int64_t>(ms)) return;
        uint64_t left = ms - static_cast<uint64_t>(spent);
        struct pollfd pfd = {door_link.link_fd, POLLIN, 0};
        if (poll(&pfd, 1, left > 60000 ? 60000 : static_cast<int>(left)) > 0) pump();
    }
}

}  // namespace

int host_link_attach(int fd, const char* tables_path) {
    host_link_close();
    static int flush_at_exit = atexit(flush_at_door_exit);
    (void)flush_at_exit;
    door_link.door_pid = getpid();
    door_link.link_fd = fd;
    door_link.link_eof = 0;
    door_link.link_broken = 0;
    door_link.end_pending = 0;
    door_link.waiting_for_input = 0;
    if (!map_tables(tables_path)) {
        host_link_close();
        return 0;
    }
    return 1;
}

int host_link_open() {
    const char* fd_text = getenv("SKYHOST_LINK");
    const char* tables_path = getenv("SKYHOST_TABLES");
    if (fd_text == nullptr || tables_path == nullptr) return 0;
    char* end = nullptr;
    long fd = strtol(fd_text, &end, 10);
    if (end == fd_text || *end != '\0' || fd < 0 || fd > 65535) return 0;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        type != SOCK_SEQPACKET)
        return 0;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return host_link_attach(static_cast<int>(fd), tables_path);
}

void host_link_close() {
    flush_text();
    if (door_link.tables != nullptr) munmap(door_link.tables, door_link.tables_size);
    door_link.tables = nullptr;
    door_link.tables_size = 0;
    if (door_link.tables_fd >= 0) close(door_link.tables_fd);
    door_link.tables_fd = -1;
    if (door_link.link_fd >= 0) close(door_link.link_fd);
    door_link.link_fd = -1;
    door_link.exclusive_depth = 0;
    door_link.queue.clear();
    door_link.serial_in.clear();
}

int host_link_alive() {
    return !link_gone();
}

int host_ending() {
    (void)pump();
    if (link_gone()) return 1;
    for (const LinkPacket& p : door_link.queue)
        if (p.channel == door_link.door_channel && p.bytes.size() >= 2 &&
            get_i16(p.bytes.data()) == kMsgEnd)
            return 1;
    return 0;
}

void host_idle(int longest_ms) {
    if (longest_ms == kYieldOnly) door_link.waiting_for_input = 0;
    // A wait sends what is held first; a yield only when it has been held
    // for a while, so that the rows of a scan go out together.
    if (door_link.waiting_for_input ||
        (door_link.held_size != 0 && now_coarse_ns() - door_link.held_since >= kHoldNs))
        flush_text();
    if (door_link.waiting_for_input && !link_gone()) {
        // POLLHUP and POLLERR come without being asked for: a host that
        // closes the link wakes the door as a packet does.
        struct pollfd pfd = {door_link.link_fd, POLLIN, 0};
        poll(&pfd, 1, longest_ms < 0 ? -1 : longest_ms);
    } else if (link_gone() && door_link.waiting_for_input) {
        // A loop that still waits after the end order was taken: nothing
        // more can come, so it sleeps a while between its looks.
        int ms = longest_ms < 0 || longest_ms > kGoneWaitMs ? kGoneWaitMs : longest_ms;
        struct timespec ts = {0, ms * 1000000L};
        nanosleep(&ts, nullptr);
    } else {
        sched_yield();
    }
    door_link.waiting_for_input = 0;
}

void host_pause(int n) {
    door_link.waiting_for_input = 0;
    flush_text();
    if (n <= 0 || door_link.pause_ms == 0) return;
    sleep_watching_link(static_cast<uint64_t>(n) * door_link.pause_ms);
}

int host_message_waiting(int channel) {
    int taken = pump();
    int count = 0;
    for (const LinkPacket& p : door_link.queue)
        if (p.channel == channel) count++;
    door_link.waiting_for_input = count == 0 && taken == 0;
    return count;
}

void host_send(int channel, const HostMessage& msg, int length) {
    door_link.waiting_for_input = 0;
    constexpr int kHeader = static_cast<int>(kMessageHeaderSize);
    if (length < kHeader) length = kHeader;
    if (length > static_cast<int>(kMessageSize)) length = static_cast<int>(kMessageSize);
    if (msg.type == kMsgText &&
        hold_text(channel, msg.node, msg.payload,
                  strnlen(msg.payload, static_cast<size_t>(length - kHeader))))
        return;
    unsigned char buf[kPacketSize];
    unsigned char* image = buf + kChannelSize;
    put_i16(buf, static_cast<int16_t>(channel));
    put_i16(image + kMessageTypeOffset, msg.type);
    put_i16(image + kMessageNodeOffset, msg.node);
    memcpy(image + kMessageHeaderSize, msg.payload, static_cast<size_t>(length - kHeader));
    send_packet(buf, kChannelSize + static_cast<size_t>(length));
}

void host_flush() {
    flush_text();
}

int host_receive(int channel, HostMessage& buffer, int capacity) {
    door_link.waiting_for_input = 0;
    pump();
    for (auto it = door_link.queue.begin(); it != door_link.queue.end(); ++it) {
        if (it->channel != channel) continue;
        unsigned char image[kMessageSize] = {};
        size_t n = it->bytes.size();
        if (capacity < 0) capacity = 0;
        if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
        if (n > sizeof image) n = sizeof image;
        memcpy(image, it->bytes.data(), n);
        door_link.queue.erase(it);
        buffer.type = get_i16(image + kMessageTypeOffset);
        buffer.node = get_i16(image + kMessageNodeOffset);
        memcpy(buffer.payload, image + kMessageHeaderSize, sizeof buffer.payload);
        buffer.payload[sizeof buffer.payload - 1] = '\0';
        return 0;
    }
    return -1;
}

void host_begin_exclusive() {
    door_link.waiting_for_input = 0;
    if (door_link.exclusive_depth++ > 0 || door_link.tables_fd < 0) return;
    // What is held goes before the section: a send may wait for a host that
    // does not read, and no other node may wait for that.
    flush_text();
    while (flock(door_link.tables_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void host_end_exclusive() {
    door_link.waiting_for_input = 0;
    assert(door_link.exclusive_depth > 0 && "a section ended that was never begun");
    if (door_link.exclusive_depth == 0) return;
    if (--door_link.exclusive_depth > 0 || door_link.tables_fd < 0) return;
    flock(door_link.tables_fd, LOCK_UN);
}

int host_in_exclusive() {
    return door_link.exclusive_depth > 0;
}

unsigned char* host_user_entry(int entry) {
    uint32_t offset =
        door_link.user_table != 0 ? door_link.user_table : door_link.header.user_table;
    if (!tables_offset_ok(offset, kHostUserEntrySize, entry)) return nullptr;
    return door_link.tables + offset + static_cast<size_t>(entry) * kHostUserEntrySize;
}

unsigned char* host_node_entry(int entry) {
    uint32_t offset =
        door_link.node_table != 0 ? door_link.node_table : door_link.header.node_table;
    if (!tables_offset_ok(offset, kHostNodeEntrySize, entry)) return nullptr;
    return door_link.tables + offset + static_cast<size_t>(entry) * kHostNodeEntrySize;
}

int16_t host_node_graphics(int entry) {
    const unsigned char* node = host_node_entry(entry);
    if (node == nullptr) return 0;
    return get_i16(node + kGraphicsOffset);
}

void serial_send_char(char c) {
    door_link.waiting_for_input = 0;
    int count =
        (c == '\r' && (door_link.auto_linefeed == 'Y' || door_link.auto_linefeed == 'y')) ? 2 : 1;
    for (int i = 0; i < count; i++) {
        unsigned char packet[3] = {0, 0, static_cast<unsigned char>(i == 0 ? c : '\n')};
        send_packet(packet, sizeof packet);
    }
}

int serial_char_ready() {
    int taken = pump();
    door_link.waiting_for_input = door_link.serial_in.empty() && taken == 0;
    return door_link.serial_in.empty() ? 0 : 1;
}

int serial_read_char() {
    door_link.waiting_for_input = 0;
    pump();
    if (door_link.serial_in.empty()) return 0;
    int c = door_link.serial_in.front();
    door_link.serial_in.pop_front();
    return c;
}

void host_send_bare(int16_t type) {
    HostMessage msg{};
    msg.type = type;
    msg.node = door_link.node_number;
    host_send(door_link.host_channel, msg, kMessageHeaderSize);
}

void serial_take() {
    assert(!door_link.direct_serial && "the serial line is taken twice");
    host_send_bare(kMsgEnd);
    door_link.direct_serial = 1;
}

void serial_release() {
    assert(door_link.direct_serial && "the serial line is given back but was never taken");
    host_send_bare(kMsgStart);
    door_link.direct_serial = 0;
}

SessionInfo session_info_from(const HostMessage& msg) {
    unsigned char image[kSessionInfoSize];
    put_i16(image + kMessageTypeOffset, msg.type);
    put_i16(image + kMessageNodeOffset, msg.node);
    memcpy(image + kMessageHeaderSize, msg.payload, kSessionInfoSize - kMessageHeaderSize);
    return decode_session_info(image);
}
