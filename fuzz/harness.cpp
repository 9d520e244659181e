/*
 * Plays the host for the door inside one process: packets for the door go into one end of a socket
 * pair, and a detached thread reads and drops what the door sends back. A target lays out its
 * files, attaches the door, queues the caller's lines and keys, then runs a body, which finds its
 * input already waiting. The scratch directory, tables file and thread are made once and serve
 * every later input, while the link and session values are set anew by each attach.
 */
#include "fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "session/session.h"

namespace fuzz {

namespace {
constexpr int kNodes = 4;
constexpr int16_t kDoorChannel = 2;
constexpr int16_t kHostChannel = 3;
// The tables file holds the header, then the user entries, then the node entries; both constants
// are byte offsets from its start.
constexpr uint32_t kUserTable = kTablesHeaderSize;
constexpr uint32_t kNodeTable = kUserTable + kNodes * kHostUserEntrySize;

std::string root_, game_, tables_path_;
pid_t maker = 0;  // the process that made the scratch directory removes it
int host_fd = -1;

// The drain thread owns a descriptor of its own for the host's end, handed
// over through `pending`, so that it never reads a descriptor this thread
// has closed.
std::mutex drain_mutex;
// Guarded by drain_mutex; -1 means nothing is waiting. Whoever takes a descriptor out of here must
// close it.
int pending = -1;

// SKYRAID_FUZZ_SHOW=1 shows what the door sends, on standard error.
void drain_forever() {
    const bool show = getenv("SKYRAID_FUZZ_SHOW") != nullptr;
    int mine = -1;
    unsigned char buf[2048];
    for (;;) {
        {
            // The lock covers only the handover. After it `mine` belongs to this thread alone, so
            // the polling and reading below need no lock.
            std::lock_guard<std::mutex> lock(drain_mutex);
            if (pending >= 0) {
                if (mine >= 0) close(mine);
                mine = pending;
                pending = -1;
            }
        }
        if (mine < 0) {
            usleep(1000);
            continue;
        }
        struct pollfd pfd = {mine, POLLIN, 0};
        // The wait is held to 1 ms so that a descriptor newly put in `pending` is noticed even
        // while the old link is silent.
        if (poll(&pfd, 1, 1) <= 0) continue;
        ssize_t n;
        while ((n = recv(mine, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            size_t size = static_cast<size_t>(n);
            // The packet has been taken off the socket by now, which is what keeps the door's
            // sends from filling the buffer; the rest is only for showing it.
            if (!show || size < kChannelSize + kMessageHeaderSize) continue;
            if (get_i16(buf) == kSerialChannel)
                fwrite(buf + kChannelSize, 1, size - kChannelSize, stderr);
            else if (get_i16(buf + kChannelSize + kMessageTypeOffset) == kMsgText)
                fputs(packet_text(buf, size).c_str(), stderr);
        }
        if (n == 0) {  // the door has closed its end
            close(mine);
            mine = -1;
        }
    }
}

// Text as long as the field or longer fills it with no closing zero; shorter text is padded with
// zeros.
void put_text(unsigned char* at, size_t width, const char* text) {
    memset(at, 0, width);
    memcpy(at, text, std::min(width, strlen(text)));
}

void make_tables() {
    // The name lies beside the scratch directory, not in it, because check_nothing_outside accepts
    // nothing but `game` there.
    tables_path_ = root_ + ".tables";
    size_t size = kNodeTable + kNodes * kHostNodeEntrySize;
    std::vector<unsigned char> t(size, 0);
    encode_tables_header({kNodes, kUserTable, kNodeTable, 0}, t.data());  // no pauses
    // Entry 1 of both tables is filled in, matching the node number 1 that attach_door sets; the
    // other entries stay zero.
    unsigned char* user = t.data() + kUserTable + 1 * kHostUserEntrySize;
    put_text(user + kUserNameOffset, kUserNameSize, "Test User");
    put_text(user + kUserHandleOffset, kUserHandleSize, "Tester");
    user[kLinefeedFlagOffset] = 'N';
    put_text(user + kAccountTextOffset, kAccountTextSize, "42");
    put_i16(t.data() + kNodeTable + 1 * kHostNodeEntrySize + kGraphicsOffset, 1);
    FILE* f = fopen(tables_path_.c_str(), "wb");
    if (f == nullptr || fwrite(t.data(), 1, t.size(), f) != t.size()) abort();
    fclose(f);
}

void remove_scratch() {
    // A forked child inherits the exit handler, and without this test its exit would delete the
    // directory its parent still uses.
    if (getpid() != maker) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(tables_path_, ec);
}

void set_up_once() {
    if (!root_.empty()) return;
    char templ[] = "/tmp/skyraid-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) abort();
    root_ = templ;
    maker = getpid();
    atexit(remove_scratch);
    game_ = root_ + "/game/";
    mkdir(game_.c_str(), 0755);
    mkdir((game_ + "USERS").c_str(), 0755);
    make_tables();
    if (chdir(game_.c_str()) != 0) abort();                     // the error log goes here
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();  // skypack's messages
    std::thread(drain_forever).detach();
}

// With no link attached the packet is dropped. MSG_NOSIGNAL keeps a door end that is already
// closed from killing the process with SIGPIPE.
void send_packet(const std::string& packet) {
    if (host_fd >= 0) send(host_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

std::string message(int16_t type, const std::string& text) {
    return message_packet(kDoorChannel, type, 1, text);
}
}  // namespace

const std::string& game_dir() {
    set_up_once();
    return game_;
}

void lay_out(const std::vector<std::pair<std::string, std::string>>& files) {
    set_up_once();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(game_, ec))
        std::filesystem::remove_all(e.path(), ec);
    // Made again before the files are written, since a name such as USERS/00000042.ACC needs the
    // directory to exist.
    mkdir((game_ + "USERS").c_str(), 0755);
    for (const auto& [name, bytes] : files) {
        FILE* f = fopen((game_ + name).c_str(), "wb");
        if (f == nullptr) abort();
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Number 42 and the name and handle agree with the user entry in make_tables; change them
// together.
PilotRecord caller_pilot() {
    PilotRecord p{};
    p.pilot_number = 42;
    set_field(p.call_sign, kCallSignWidth, "Maverick");
    set_field(p.host_name, kHostNameWidth, "Test User");
    set_field(p.host_handle, kHostHandleWidth, "Tester");
    set_field(p.last_downed_by, kDownedByWidth, "No One!");
    set_field(p.last_played, kLastPlayedWidth, date_stamp());
    set_field(p.quip_hit, kQuipWidth, "Ouch!");
    set_field(p.quip_miss, kQuipWidth, "Missed!");
    set_field(p.quip_killed, kQuipWidth, "Bye");
    set_field(p.quip_victory, kQuipWidth, "Yes!");
    p.entrances_left = 10;
    p.airfield = 2;
    p.hit_points = 20;
    p.help_calls = p.mayday_calls = 1;
    p.migs_left = 10;
    p.mig_fights_left = p.user_fights_left = p.gambles_left = 10;
    p.cash = 5000;
    p.bank = 100;
    return p;
}

void write_pilot(const PilotRecord& p) {
    unsigned char image[kPilotRecordSize];
    encode_pilot(p, image);
    char name[32];
    // The precision pads the number to eight digits: 42 becomes USERS/00000042.ACC.
    snprintf(name, sizeof name, "USERS/%.08d.ACC", p.pilot_number);
    FILE* f = fopen((game_dir() + name).c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(image, 1, sizeof image, f);
    fclose(f);
}

void check_nothing_outside() {
    DIR* d = opendir(root_.c_str());
    if (d == nullptr) abort();
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (strcmp(e->d_name, "game") != 0) {
            fprintf(stderr, "the game wrote %s outside its directory\n", e->d_name);
            abort();
        }
    }
    closedir(d);
}

// Call it after lay_out, since the settings are loaded here, and pair it with detach_door, because
// host_fd is overwritten without being closed.
void attach_door() {
    set_up_once();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    host_fd = fds[0];
    // Room for everything an input queues before the door reads any of it
    // (a packet of one key takes some 800 bytes of the socket's buffer).
    int room = 4 << 20;
    setsockopt(host_fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    {
        std::lock_guard<std::mutex> lock(drain_mutex);
        // A descriptor the thread has not collected yet is closed here, or two quick attaches
        // would leak it.
        if (pending >= 0) close(pending);
        pending = dup(host_fd);
    }
    if (host_link_attach(fds[1], tables_path_.c_str()) != 1) abort();
    snprintf(game.game_dir, sizeof game.game_dir, "%s", game_.c_str());
    door_link.node_number = 1;
    door_link.door_channel = kDoorChannel;
    door_link.host_channel = kHostChannel;
    door_link.user_table = kUserTable;
    door_link.node_table = kNodeTable;
    door_link.node_count = kNodes;
    door_link.ansi = 1;
    door_link.auto_linefeed = 'N';
    door_link.direct_serial = game.duel_in_progress = game.damage_warned = game.new_pilot =
        game.enlisting = 0;
    game.current_pilot = PilotRecord{};
    game.lottery_pot = 0;
    door_link.input_line[0] = '\0';
    // Drops any source an earlier input set and seeds with a constant, so the same input meets the
    // same rolls when replayed.
    set_random_source(nullptr);
    seed_random(1);
    load_config();
    build_catalog();
}

void type(const std::string& line) {
    send_packet(message(kMsgText, line));
}

void keys(const std::string& bytes) {
    // One packet for each key: two bytes of channel number, then the key itself.
    for (char c : bytes)
        send_packet(std::string{'\0', '\0', c});
}

void end_order() {
    send_packet(message(kMsgEnd, ""));
}

void detach_door() {
    host_link_close();
    if (host_fd >= 0) close(host_fd);
    // Makes later sends do nothing and a second detach harmless to a reused descriptor number.
    host_fd = -1;
}

void run_door(int (*body)()) {
    // leave_game runs while the link is still open; detaching comes last on both paths.
    if (!body()) leave_game();
    detach_door();
}

// Empty lines count, and characters past 1019 are dropped up to the next line feed. With max_lines
// 2, "a\n\nb" gives "a" and ""; with 3 it gives "b" as well, although no line feed ends it.
std::vector<std::string> lines_of(const uint8_t* data, size_t size, size_t max_lines) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size && lines.size() < max_lines; i++) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (line.size() < 1019) {
            line += static_cast<char>(data[i]);
        }
    }
    if (!line.empty() && lines.size() < max_lines) lines.push_back(line);
    return lines;
}

}  // namespace fuzz
