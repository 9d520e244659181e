// A tiny door for the host's tests. It speaks the link as the game does
// (session start on channel 1, text messages, the serial line, types 4, 5,
// 7 and 8) and records what it receives in FAKEDOOR.LOG in its working
// directory, so that a test can see exactly what reached the door.
//
// Lines it understands: quit (type 4), logoff (type 5), serial (takes the
// serial line and echoes keys as [k] until q), box (code page 437 box
// characters), clear (a screen clear), ff (a 0xFF byte), lf (mixed line ends), hang (ignores the
// end order from then on), linger (after the end order, goes on reading
// and records whether the host shuts the link), slow (takes a second to
// end after the end order, as a door saving on a slow disk), crash, wait (waits for a
// line without a prompt); any other line is answered "you typed [line]".
// With FAKE_DOOR_IGNORE_END=1 in its environment it ignores the end order.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "link/link_format.h"

namespace {

int link_fd = -1;
int tables_fd = -1;
int16_t node = 0, door_channel = 0, host_channel = 0;
uint32_t user_table = 0, node_table = 0;
bool ignore_end = false;
bool linger_after_end = false;
bool slow_end = false;

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void record(const std::string& line) {
    int fd = open("FAKEDOOR.LOG", O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) < 0) {
    }
    close(fd);
}

// A message to the host: `text` with its NUL, or a bare header.
void send_packet(int16_t type, const std::string& text = "") {
    std::string p = message_packet(host_channel, type, node, text);
    send(link_fd, p.data(), p.size(), MSG_NOSIGNAL);
}

void say(const std::string& text) {
    send_packet(kMsgText, text);
}

void serial_out(const std::string& bytes) {
    for (char c : bytes) {
        unsigned char p[kChannelSize + 1];
        put_i16(p, kSerialChannel);
        p[kChannelSize] = static_cast<unsigned char>(c);
        send(link_fd, p, sizeof p, MSG_NOSIGNAL);
    }
}

std::string field(uint32_t offset, size_t width) {
    std::string buf(width, '\0');
    if (pread(tables_fd, buf.data(), width, offset) != static_cast<ssize_t>(width)) return "";
    return std::string(buf.c_str());
}

ssize_t next_packet(unsigned char* buf, size_t size, int timeout_ms);

// Reads on after the end order for up to 5 s, printing as a door that
// says goodbye does, and records whether the host shut the link.
void linger_on() {
    say("\rfarewell\r");
    unsigned char buf[2048];
    for (int quiet = 0; quiet < 50;) {
        ssize_t n = next_packet(buf, sizeof buf, 100);
        if (n == 0) {
            record("link shut by the host");
            exit(0);
        }
        if (n < 0) quiet++;
    }
    record("link still open");
    exit(0);
}

void the_end(const char* why) {
    record(std::string("end ") + why);
    if (slow_end) usleep(1000 * 1000);
    if (linger_after_end) linger_on();
    if (ignore_end) {
        record("ignoring the end order");
        for (;;)
            pause();
    }
    exit(0);
}

// Waits for the next packet; returns its length, 0 when the link closed.
ssize_t next_packet(unsigned char* buf, size_t size, int timeout_ms) {
    struct pollfd pfd = {link_fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return -1;
    ssize_t n = recv(link_fd, buf, size, 0);
    return n < 0 ? 0 : n;
}

// Waits for a line; handles the end order on the way.
std::string read_line() {
    unsigned char buf[2048];
    for (;;) {
        ssize_t n = next_packet(buf, sizeof buf, -1);
        if (n == 0) the_end("link closed");
        if (n < static_cast<ssize_t>(kChannelSize + kMessageHeaderSize)) continue;
        int16_t ch = get_i16(buf);
        if (ch == kSerialChannel) {
            record("stray serial " +
                   escaped(std::string(reinterpret_cast<char*>(buf + kChannelSize),
                                       static_cast<size_t>(n) - kChannelSize)));
            continue;
        }
        if (ch != door_channel) continue;
        int16_t type = get_i16(buf + kChannelSize + kMessageTypeOffset);
        if (type == kMsgEnd) the_end("order");
        if (type != kMsgText) continue;
        std::string line = packet_text(buf, static_cast<size_t>(n));
        record("line " + escaped(line));
        return line;
    }
}

void serial_session() {
    send_packet(kMsgEnd);  // takes the serial line
    serial_out("SERIAL>");
    unsigned char buf[2048];
    std::string keys;
    for (;;) {
        ssize_t n = next_packet(buf, sizeof buf, -1);
        if (n == 0) the_end("link closed");
        if (n < static_cast<ssize_t>(kChannelSize)) continue;
        int16_t ch = get_i16(buf);
        if (ch == door_channel && n >= static_cast<ssize_t>(kChannelSize + kMessageHeaderSize) &&
            get_i16(buf + kChannelSize + kMessageTypeOffset) == kMsgEnd)
            the_end("order in serial");
        if (ch != kSerialChannel) continue;
        bool done = false;
        for (ssize_t i = kChannelSize; i < n; i++) {
            char c = static_cast<char>(buf[i]);
            keys += c;
            serial_out(std::string("[") + c + "]");
            if (c == 'q') done = true;
        }
        if (done) break;
    }
    record("keys " + escaped(keys));
    send_packet(kMsgStart);  // gives the serial line back
    say("\rback\r");
}

}  // namespace

int main(int argc, char** argv) {
    const char* link = getenv("SKYHOST_LINK");
    const char* tables = getenv("SKYHOST_TABLES");
    if (link == nullptr || tables == nullptr || argc < 2) {
        fprintf(stderr, "fake door: started without a host\n");
        return 0;
    }
    // Only the link (descriptor 3) is to be inherited besides 0, 1 and 2.
    int extra_fd = fcntl(4, F_GETFD) >= 0 ? 1 : 0;
    ignore_end = getenv("FAKE_DOOR_IGNORE_END") != nullptr;
    link_fd = atoi(link);
    tables_fd = open(tables, O_RDWR);
    unsigned char buf[2048];
    time_t start = time(nullptr);
    for (;;) {
        ssize_t n = next_packet(buf, sizeof buf, 1000);
        if (n == 0 || time(nullptr) - start > 10) return 0;
        if (n >= static_cast<ssize_t>(kChannelSize + kSessionInfoSize) &&
            get_i16(buf) == kStartChannel &&
            get_i16(buf + kChannelSize + kMessageTypeOffset) == kMsgStart)
            break;
    }
    SessionInfo info = decode_session_info(buf + kChannelSize);
    node = info.node_number;
    door_channel = info.door_channel;
    host_channel = info.host_channel;
    user_table = info.user_table;
    node_table = info.node_table;
    int count = info.node_count;
    uint32_t pause_ms = 0;
    std::string pause =
        start_pause_ms(info.pause_word, pause_ms) ? std::to_string(pause_ms) : "none";
    uint32_t user = user_table + static_cast<uint32_t>(node) * kHostUserEntrySize;
    uint32_t entry = node_table + static_cast<uint32_t>(node) * kHostNodeEntrySize;
    unsigned char graphics[2] = {0, 0};
    if (pread(tables_fd, graphics, 2, entry + kGraphicsOffset) != 2) return 1;
    char lf = 0;
    if (pread(tables_fd, &lf, 1, user + kLinefeedFlagOffset) != 1) return 1;
    if (pwrite(tables_fd, "Sky-Raid", 9, entry + kProgramNameOffset) != 9) return 1;
    record("start node=" + std::to_string(node) + " door=" + std::to_string(door_channel) +
           " host=" + std::to_string(host_channel) + " count=" + std::to_string(count) +
           " name=" + field(user + kUserNameOffset, kUserNameSize) +
           " handle=" + field(user + kUserHandleOffset, kUserHandleSize) +
           " lf=" + std::string(1, lf ? lf : '0') +
           " account=" + field(user + kAccountTextOffset, kAccountTextSize) +
           " graphics=" + std::to_string(get_i16(graphics)) + " gamedir=" + argv[argc - 1] +
           " extra_fd=" + std::to_string(extra_fd) + " pause=" + pause);
    say("\rFAKE DOOR node " + std::to_string(node) + "\r> ");
    for (;;) {
        std::string line = read_line();
        if (line == "quit") {
            say("\rbye\r");
            send_packet(kMsgReturnToBbs);
            return 0;
        }
        if (line == "logoff") {
            send_packet(kMsgLogoff);
            return 0;
        }
        if (line == "crash") abort();
        if (line == "hang") {
            ignore_end = true;
        } else if (line == "linger") {
            linger_after_end = true;
        } else if (line == "slow") {
            slow_end = true;
        } else if (line == "serial") {
            serial_session();
        } else if (line == "box") {
            say("\r\xC4\xCD\xB3\r");
        } else if (line == "clear") {
            say("\x1b[2Jtop\r");
        } else if (line == "ff") {
            say("\rA\xFF"
                "B\r");
        } else if (line == "lf") {
            say("\r1\n2\r\n3\r");
        } else if (line == "wait") {
            continue;
        } else {
            say("\ryou typed [" + line + "]\r");
        }
        say("> ");
    }
}
