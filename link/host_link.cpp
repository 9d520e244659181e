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
// finding none: there it blocks in poll(2) until a packet arrives, so a
// waiting door uses no processor time. A file operation (the account scans
// give up the time slice after every file) calls it with nothing asked
// before: there it only yields, so a scan of many files is not slowed.
#include "link/host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "link/session_values.h"

namespace {

constexpr int kIdleWaitMs = 250;      // longest a waiting door sleeps between looks
constexpr size_t kMaxQueued = 256;    // messages held for the door
constexpr size_t kMaxSerial = 4096;   // serial bytes held for the door
constexpr int64_t kHoldNs = 5000000;  // text held on through yields of a scan, at most
constexpr size_t kTextAt = kChannelSize + kMessageHeaderSize;  // the text in a packet
constexpr size_t kMaxText = kPayloadSize - 1;  // the text of one message, its NUL aside

struct Packet {
    int channel;
    std::vector<unsigned char> bytes;  // the message image, without the channel
};

int link_fd = -1;
int link_eof = 0;     // the host closed or shut down its end: the caller is gone
int link_broken = 0;  // a send or receive failed: nothing goes over the link any more
int end_pending = 0;  // the link ended before the door's channel was known
int tables_fd = -1;
unsigned char* tables = nullptr;
size_t tables_size = 0;
uint32_t header_nodes = 0;
uint32_t header_user_table = 0;
uint32_t header_node_table = 0;
uint32_t pause_ms = 0;
int exclusive_depth = 0;
int waiting_for_input = 0;  // the last look for input found nothing
std::deque<Packet> queue;
std::deque<unsigned char> serial_in;

// The text held for the host: one text message's packet, channel and
// header in place, the text from kTextAt on; `held_size` is 0 when none is
// held, else the packet's size without the NUL.
unsigned char held[kPacketSize];
size_t held_size = 0;
int64_t held_since = 0;  // when the first text of it came (CLOCK_MONOTONIC_COARSE, ns)

int64_t now_coarse_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int link_gone() {
    return link_fd < 0 || link_eof || link_broken;
}

// The end order the end of the link stands for, put in the queue once the
// door's channel is known (the link may end before the session start has
// been taken in).
void queue_pending_end() {
    if (!end_pending || door_channel < 0) return;
    end_pending = 0;
    Packet p{door_channel, std::vector<unsigned char>(kMessageHeaderSize, 0)};
    put_i16(p.bytes.data() + kMessageTypeOffset, kMsgEnd);
    put_i16(p.bytes.data() + kMessageNodeOffset, node_number);
    queue.push_back(std::move(p));
}

// The link has ended (end of file) or failed: once, the host's end order is
// queued, so that every wait of the door ends the way a real end order
// ends it.
void lose_link(int broken) {
    if (!link_eof && !link_broken) end_pending = 1;
    if (broken) link_broken = 1;
    link_eof = 1;
    queue_pending_end();
}

int wanted(int channel) {
    return channel == kStartChannel || door_channel < 0 || channel == door_channel;
}

void flush_text();

// Sends the text held, then takes every packet the socket holds into the
// queues, without blocking. Until the session start has named the door's
// channel every channel is kept, so that a line sent right behind the
// start is not lost; from then on packets for other channels are dropped.
void pump() {
    flush_text();
    if (door_channel >= 0) std::erase_if(queue, [](const Packet& p) { return !wanted(p.channel); });
    queue_pending_end();
    if (link_gone()) return;
    unsigned char buf[kPacketSize];
    for (;;) {
        ssize_t n = recv(link_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            lose_link(1);
            return;
        }
        if (n == 0) {  // the host closed or shut down its end
            lose_link(0);
            return;
        }
        if (n < static_cast<ssize_t>(kChannelSize)) continue;
        int channel = get_i16(buf);
        if (channel == kSerialChannel) {
            for (ssize_t i = kChannelSize; i < n && serial_in.size() < kMaxSerial; i++)
                serial_in.push_back(buf[i]);
        } else if (wanted(channel) && queue.size() < kMaxQueued) {
            queue.push_back(
                Packet{channel, std::vector<unsigned char>(buf + kChannelSize, buf + n)});
        }
    }
}

int tables_offset_ok(uint32_t offset, size_t entry_size, int entry) {
    if (tables == nullptr || entry < 0) return 0;
    if (static_cast<uint32_t>(entry) >= header_nodes) return 0;
    size_t end = static_cast<size_t>(offset) + (static_cast<size_t>(entry) + 1) * entry_size;
    return end <= tables_size;
}

// Maps the tables file and takes its layout and pause unit from the header.
int map_header() {
    struct stat st;
    if (fstat(tables_fd, &st) != 0 || static_cast<size_t>(st.st_size) < kTablesHeaderSize) return 0;
    tables_size = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, tables_size, PROT_READ | PROT_WRITE, MAP_SHARED, tables_fd, 0);
    if (p == MAP_FAILED) return 0;
    tables = static_cast<unsigned char*>(p);
    TablesHeader header;
    if (!decode_tables_header(tables, header)) return 0;
    header_nodes = header.nodes;
    header_user_table = header.user_table;
    header_node_table = header.node_table;
    pause_ms = header.pause_ms;
    return 1;
}

// The header is read inside the exclusive section: a host sets the pause
// unit, or lays the file out afresh, inside its own.
int map_tables(const char* path) {
    tables_fd = open(path, O_RDWR | O_CLOEXEC);
    if (tables_fd < 0) return 0;
    while (flock(tables_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int ok = map_header();
    flock(tables_fd, LOCK_UN);
    return ok;
}

// Sends one packet. Once the link has ended the host may no longer read,
// so a packet that does not fit at once is dropped rather than waited for.
void send_datagram(const unsigned char* bytes, size_t size) {
    if (link_fd < 0 || link_broken) return;
    int flags = MSG_NOSIGNAL | (link_eof ? MSG_DONTWAIT : 0);
    for (;;) {
        if (send(link_fd, bytes, size, flags) >= 0) return;
        if (errno == EINTR) continue;
        if (link_eof && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        lose_link(1);
        return;
    }
}

// Sends the text held, if any, as one message.
void flush_text() {
    if (held_size == 0) return;
    held[held_size] = '\0';
    size_t size = held_size + 1;
    held_size = 0;
    send_datagram(held, size);
}

// A door that ends without closing its link loses no text; a process
// forked from it (a test's child) sends none of the door's.
pid_t door_pid = 0;
void flush_at_door_exit() {
    if (getpid() == door_pid) flush_text();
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
    if (held_size != 0 &&
        (get_i16(held) != channel || get_i16(held + kChannelSize + kMessageNodeOffset) != node ||
         held_size - kTextAt + n > kMaxText))
        flush_text();
    if (n == 0) return 1;
    if (held_size == 0) {
        put_i16(held, static_cast<int16_t>(channel));
        put_i16(held + kChannelSize + kMessageTypeOffset, kMsgText);
        put_i16(held + kChannelSize + kMessageNodeOffset, node);
        held_size = kTextAt;
        held_since = now_coarse_ns();
    }
    memcpy(held + held_size, text, n);
    held_size += n;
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
        struct pollfd pfd = {link_fd, POLLIN, 0};
        if (poll(&pfd, 1, left > 60000 ? 60000 : static_cast<int>(left)) > 0) pump();
    }
}

}  // namespace

int host_link_attach(int fd, const char* tables_path) {
    host_link_close();
    static int flush_at_exit = atexit(flush_at_door_exit);
    (void)flush_at_exit;
    door_pid = getpid();
    link_fd = fd;
    link_eof = 0;
    link_broken = 0;
    end_pending = 0;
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
    if (tables != nullptr) munmap(tables, tables_size);
    tables = nullptr;
    tables_size = 0;
    if (tables_fd >= 0) close(tables_fd);
    tables_fd = -1;
    if (link_fd >= 0) close(link_fd);
    link_fd = -1;
    exclusive_depth = 0;
    queue.clear();
    serial_in.clear();
}

int host_link_alive() {
    return !link_gone();
}

int host_ending() {
    pump();
    if (link_gone()) return 1;
    for (const Packet& p : queue)
        if (p.channel == door_channel && p.bytes.size() >= 2 && get_i16(p.bytes.data()) == kMsgEnd)
            return 1;
    return 0;
}

void host_idle() {
    // A wait sends what is held first; a yield only when it has been held
    // for a while, so that the rows of a scan go out together.
    if (waiting_for_input || (held_size != 0 && now_coarse_ns() - held_since >= kHoldNs))
        flush_text();
    if (waiting_for_input && !link_gone()) {
        struct pollfd pfd = {link_fd, POLLIN, 0};
        poll(&pfd, 1, kIdleWaitMs);
    } else if (link_gone() && waiting_for_input) {
        struct timespec ts = {0, kIdleWaitMs * 1000000L};
        nanosleep(&ts, nullptr);
    } else {
        sched_yield();
    }
    waiting_for_input = 0;
}

void host_pause(int n) {
    waiting_for_input = 0;
    flush_text();
    if (n <= 0 || pause_ms == 0) return;
    sleep_watching_link(static_cast<uint64_t>(n) * pause_ms);
}

int host_message_waiting(int channel) {
    pump();
    int count = 0;
    for (const Packet& p : queue)
        if (p.channel == channel) count++;
    waiting_for_input = (count == 0);
    return count;
}

void host_send(int channel, const HostMessage& msg, int length) {
    waiting_for_input = 0;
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
    waiting_for_input = 0;
    pump();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->channel != channel) continue;
        unsigned char image[kMessageSize] = {};
        size_t n = it->bytes.size();
        if (capacity < 0) capacity = 0;
        if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
        if (n > sizeof image) n = sizeof image;
        memcpy(image, it->bytes.data(), n);
        queue.erase(it);
        buffer.type = get_i16(image + kMessageTypeOffset);
        buffer.node = get_i16(image + kMessageNodeOffset);
        memcpy(buffer.payload, image + kMessageHeaderSize, sizeof buffer.payload);
        buffer.payload[sizeof buffer.payload - 1] = '\0';
        return 0;
    }
    return -1;
}

void host_begin_exclusive() {
    waiting_for_input = 0;
    if (exclusive_depth++ > 0 || tables_fd < 0) return;
    // What is held goes before the section: a send may wait for a host that
    // does not read, and no other node may wait for that.
    flush_text();
    while (flock(tables_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void host_end_exclusive() {
    waiting_for_input = 0;
    if (exclusive_depth == 0) return;
    if (--exclusive_depth > 0 || tables_fd < 0) return;
    flock(tables_fd, LOCK_UN);
}

unsigned char* host_user_entry(int entry) {
    uint32_t offset = user_table != 0 ? user_table : header_user_table;
    if (!tables_offset_ok(offset, kHostUserEntrySize, entry)) return nullptr;
    return tables + offset + static_cast<size_t>(entry) * kHostUserEntrySize;
}

unsigned char* host_node_entry(int entry) {
    uint32_t offset = node_table != 0 ? node_table : header_node_table;
    if (!tables_offset_ok(offset, kHostNodeEntrySize, entry)) return nullptr;
    return tables + offset + static_cast<size_t>(entry) * kHostNodeEntrySize;
}

int16_t host_node_graphics(int entry) {
    const unsigned char* node = host_node_entry(entry);
    if (node == nullptr) return 0;
    return get_i16(node + kGraphicsOffset);
}

void serial_send_char(char c) {
    waiting_for_input = 0;
    int count = (c == '\r' && (auto_linefeed == 'Y' || auto_linefeed == 'y')) ? 2 : 1;
    for (int i = 0; i < count; i++) {
        unsigned char packet[3] = {0, 0, static_cast<unsigned char>(i == 0 ? c : '\n')};
        send_packet(packet, sizeof packet);
    }
}

int serial_char_ready() {
    pump();
    waiting_for_input = serial_in.empty();
    return serial_in.empty() ? 0 : 1;
}

int serial_read_char() {
    waiting_for_input = 0;
    pump();
    if (serial_in.empty()) return 0;
    int c = serial_in.front();
    serial_in.pop_front();
    return c;
}

void host_send_bare(int16_t type) {
    HostMessage msg{};
    msg.type = type;
    msg.node = node_number;
    host_send(host_channel, msg, kMessageHeaderSize);
}

void serial_take() {
    host_send_bare(kMsgEnd);
    direct_serial = 1;
}

void serial_release() {
    host_send_bare(kMsgStart);
    direct_serial = 0;
}

SessionInfo session_info_from(const HostMessage& msg) {
    unsigned char image[kSessionInfoSize];
    put_i16(image + kMessageTypeOffset, msg.type);
    put_i16(image + kMessageNodeOffset, msg.node);
    memcpy(image + kMessageHeaderSize, msg.payload, kSessionInfoSize - kMessageHeaderSize);
    return decode_session_info(image);
}
