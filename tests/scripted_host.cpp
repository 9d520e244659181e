/*
 * Plays the host's side of the door link for tests. The caller's details go into a shared table
 * file first; then a door process gets one end of a socket pair and the path of that file through
 * its environment, or the link code is attached inside the test process. What the door sends is
 * gathered in output_, and the waits search it from mark_, the end of what earlier waits have
 * consumed. Reading happens only inside the waits, drain and wait_exit, so a test sees nothing new
 * until it calls one of them.
 */
#include "tests/scripted_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/game_state.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/time_scale.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever": a deadline just passed
// would hang the test.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string make_temp_dir(const char* prefix) {
    std::string templ =
        std::string(std::filesystem::temp_directory_path()) + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy with its
    // own terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

// Zero-fills the field and cuts text that is too long. Text of the full width leaves no
// terminating zero, so readers must stop at the width, as program_name does with strnlen.
void put_text(unsigned char* at, size_t width, const std::string& text) {
    memset(at, 0, width);
    memcpy(at, text.data(), std::min(width, text.size()));
}
}  // namespace

// SKYRAID_BUILD_DIR overrides the directory compiled in. With /b, "skyraid" gives /b/apps/skyraid,
// but "skyhost" gives /b/skyhost/skyhost.
std::string program_path(const std::string& name) {
    const char* dir = getenv("SKYRAID_BUILD_DIR");
    std::string base = dir ? dir : SKYRAID_BUILD_DIR_DEFAULT;
    if (name == "skyhost") return base + "/skyhost/skyhost";
    return base + "/apps/" + name;
}

TempGameDir::TempGameDir() {
    // path_ keeps its trailing slash; the other methods append file names to it directly.
    path_ = make_temp_dir("skyraid-game-") + "/";
    std::filesystem::create_directory(path_ + "USERS");
}

TempGameDir::~TempGameDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempGameDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ + name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file and an empty one both read as ""; exists() tells them apart.
std::string TempGameDir::read(const std::string& name) const {
    std::ifstream in(path_ + name, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempGameDir::exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat((path_ + name).c_str(), &st) == 0;
}

// Lays out the file as the header, then one user entry per node, then one node entry per node. The
// new file is all zeros after ftruncate, so entries nobody sets read as zeros. A file already at a
// given path is emptied. Without tables no test can run, hence abort on failure.
HostTables::HostTables(int nodes, uint32_t pause_ms, const std::string& path)
    : path_(path), own_dir_(path.empty()), nodes_(nodes) {
    if (own_dir_) path_ = make_temp_dir("skyraid-tables-") + "/tables";
    size_ =
        kTablesHeaderSize + static_cast<size_t>(nodes) * (kHostUserEntrySize + kHostNodeEntrySize);
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) abort();
    // MAP_SHARED makes later changes by set_user or free_node visible to doors that map the same
    // file, even while they run. The mapping outlives the descriptor closed next.
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) abort();
    map_ = static_cast<unsigned char*>(p);
    encode_tables_header({static_cast<uint32_t>(nodes), user_table(), node_table(), pause_ms},
                         map_);
}

// A directory made here goes with its contents; for a path the caller gave, only the file itself
// is removed.
HostTables::~HostTables() {
    munmap(map_, size_);
    std::error_code ec;
    if (own_dir_)
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ec);
    else
        std::filesystem::remove(path_, ec);
}

uint32_t HostTables::user_table() const {
    return kTablesHeaderSize;
}
uint32_t HostTables::node_table() const {
    return static_cast<uint32_t>(kTablesHeaderSize + nodes_ * kHostUserEntrySize);
}
// k counts from 0 and must be below nodes_: nothing here checks it, and the same holds for
// node_entry. ScriptedHost passes its node number as k unchanged.
unsigned char* HostTables::user_entry(int k) {
    return map_ + user_table() + k * kHostUserEntrySize;
}
unsigned char* HostTables::node_entry(int k) {
    return map_ + node_table() + k * kHostNodeEntrySize;
}

void HostTables::set_user(int k, const std::string& name, const std::string& handle,
                          const std::string& account, char linefeed) {
    unsigned char* u = user_entry(k);
    put_text(u + kUserNameOffset, kUserNameSize, name);
    put_text(u + kUserHandleOffset, kUserHandleSize, handle);
    u[kLinefeedFlagOffset] = static_cast<unsigned char>(linefeed);
    put_text(u + kAccountTextOffset, kAccountTextSize, account);
}

void HostTables::set_graphics(int k, int16_t graphics) {
    put_i16(node_entry(k) + kGraphicsOffset, graphics);
}

// Zeroes the whole name field, after which program_name(k) returns "".
void HostTables::free_node(int k) {
    memset(node_entry(k) + kProgramNameOffset, 0, kProgramNameSize);
}

std::string HostTables::program_name(int k) {
    const char* p = reinterpret_cast<const char*>(node_entry(k) + kProgramNameOffset);
    return std::string(p, strnlen(p, kProgramNameSize));
}

// Gives this host tables of its own; nodes that must see each other are built with the other
// constructor on one shared HostTables.
ScriptedHost::ScriptedHost(const std::string& game_dir, HostOptions options)
    : ScriptedHost(game_dir, std::make_shared<HostTables>(), std::move(options)) {}

ScriptedHost::ScriptedHost(const std::string& game_dir, std::shared_ptr<HostTables> tables,
                           HostOptions options)
    : game_dir_(game_dir), tables_(std::move(tables)), options_(std::move(options)) {
    // The entries are filled in here, before any start, so the door finds its caller in the tables
    // from its first look.
    tables_->set_user(options_.node, options_.user_name, options_.handle, options_.account,
                      options_.linefeed);
    tables_->set_graphics(options_.node, options_.graphics);
}

ScriptedHost::~ScriptedHost() {
    // exit_code_ is still negative only if wait_exit has not collected the child. Once collected,
    // its pid may belong to another process and must not be signalled. The waitpid after the kill
    // keeps a zombie from staying behind.
    if (pid_ > 0 && exit_code_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (host_fd_ >= 0) close(host_fd_);
}

void ScriptedHost::start(bool send_start_now) {
    std::string dir = game_dir_;
    start_with_args({dir}, send_start_now);
}

// Starts the door with one end of a new socket pair and returns its pid, or -1. host_fd is set
// only on success, and the caller then owns it. An exec that fails still returns a pid here; it
// shows later as exit code 127.
pid_t spawn_door(const std::vector<std::string>& args, const HostTables& tables,
                 const HostOptions& options, const std::string& cwd, int& host_fd) {
    int fds[2];
    // SOCK_SEQPACKET keeps packet boundaries, so one send is one message to the other side.
    // Close-on-exec matters when several threads start doors: a stray copy of an end in another
    // door would hide the hang-up of this one.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    std::string program = program_path("skyraid");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; e++) {
        // Inherited copies are dropped because a lookup commonly returns the first match, and a
        // value from the outer environment would then hide the one appended below.
        if (strncmp(*e, "SKYHOST_", 8) == 0 || strncmp(*e, "SKYRAID_SEED=", 13) == 0) continue;
        env_strings.push_back(*e);
    }
    env_strings.push_back("SKYHOST_LINK=" + std::to_string(fds[1]));
    env_strings.push_back("SKYHOST_TABLES=" + tables.path());
    if (!options.seed.empty()) env_strings.push_back("SKYRAID_SEED=" + options.seed);
    for (const std::string& e : options.extra_env)
        env_strings.push_back(e);

    // Everything the child needs is built before the fork: a test may run
    // doors from several threads, and the child of a threaded process must
    // not allocate (another thread may have held the allocator's lock).
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers reach into env_strings, which must not change from here until execve.
    for (std::string& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_fd = -1;
    // O_APPEND puts each write at the current end of the file, so several doors can share one
    // error log without overwriting each other.
    if (!options.stderr_path.empty())
        err_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child's copy loses close-on-exec, so this door alone inherits its end, under
        // the number given in SKYHOST_LINK.
        fcntl(fds[1], F_SETFD, 0);
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        if (err_fd >= 0 && dup2(err_fd, 2) < 0) _exit(127);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop the door's end; while it held a copy, the door's exit would not show as
    // a closed connection on host_fd.
    close(fds[1]);
    if (err_fd >= 0) close(err_fd);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    host_fd = fds[0];
    return pid;
}

std::string session_start_packet(const HostTables& tables, int node, int64_t pause_ms) {
    SessionInfo info{};
    info.node_number = static_cast<int16_t>(node);
    info.door_channel = kTestDoorChannel;
    info.host_channel = kTestHostChannel;
    info.user_table = tables.user_table();
    info.node_table = tables.node_table();
    info.node_count = static_cast<int16_t>(tables.nodes());
    // A negative pause_ms leaves the pause word as SessionInfo{} made it; 0 is a real value and is
    // encoded.
    if (pause_ms >= 0) info.pause_word = start_pause_word(static_cast<uint32_t>(pause_ms));
    return session_start_packet(info);
}

void ScriptedHost::start_with_args(const std::vector<std::string>& args, bool send_start_now) {
    std::string cwd = options_.cwd.empty() ? game_dir_ : options_.cwd;
    pid_ = spawn_door(args, *tables_, options_, cwd, host_fd_);
    // ASSERT leaves only this function, not the test: the caller runs on with pid_ at -1, and
    // wait_exit then returns -1 at once.
    ASSERT_GT(pid_, 0);
    if (send_start_now) send_start();
}

// Runs the door's link code in the test process, with no child and no start packet: the fields a
// session start would carry are set straight into door_link. The test can then call game functions
// directly and read their output with drain. Calling it again replaces the host's end of the link.
void ScriptedHost::attach_in_process() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    if (host_fd_ >= 0) close(host_fd_);
    host_fd_ = fds[0];
    ASSERT_EQ(host_link_attach(fds[1], tables_->path().c_str()), 1);
    door_here_ = true;
    snprintf(game.game_dir, sizeof game.game_dir, "%s", game_dir_.c_str());
    door_link.node_number = static_cast<int16_t>(options_.node);
    door_link.door_channel = kTestDoorChannel;
    door_link.host_channel = kTestHostChannel;
    door_link.user_table = tables_->user_table();
    door_link.node_table = tables_->node_table();
    door_link.node_count = static_cast<int16_t>(tables_->nodes());
    door_link.ansi = options_.graphics;
    door_link.auto_linefeed = options_.linefeed;
    // The game and link state is global to the process, so what an earlier test left is cleared
    // here.
    door_link.direct_serial = game.duel_in_progress = game.damage_warned = game.new_pilot =
        game.enlisting = 0;
    door_link.leave_request = LeaveRequest::none;
}

void ScriptedHost::send(int channel, int16_t type, const std::string& payload) {
    std::string packet =
        message_packet(channel, type, static_cast<int16_t>(options_.node), payload);
    // MSG_NOSIGNAL turns a door that has gone into a failed assertion; otherwise SIGPIPE would
    // kill the whole test program.
    ASSERT_GE(::send(host_fd_, packet.data(), packet.size(), MSG_NOSIGNAL), 0);
}

void ScriptedHost::send_start() {
    std::string packet = session_start_packet(*tables_, options_.node, options_.pause_ms);
    ASSERT_GE(::send(host_fd_, packet.data(), packet.size(), MSG_NOSIGNAL), 0);
}

void ScriptedHost::type(const std::string& line) {
    send(kTestDoorChannel, kMsgText, line);
}

void ScriptedHost::end() {
    send(kTestDoorChannel, kMsgEnd, "");
}

// Sends each byte as a packet of its own behind two zero bytes for the channel, so "YES" makes
// three packets, unlike type(), which sends a line as one message.
void ScriptedHost::key(const std::string& bytes) {
    for (char c : bytes) {
        char packet[3] = {0, 0, c};
        ASSERT_GE(::send(host_fd_, packet, sizeof packet, MSG_NOSIGNAL), 0);
    }
}

void ScriptedHost::hang_up() {
    if (host_fd_ >= 0) close(host_fd_);
    // With -1 here a second hang_up and the destructor do nothing, and read_message returns false
    // instead of using a closed descriptor.
    host_fd_ = -1;
}

// Closes only the sending direction: the door sees the end of its input, while what it still
// writes can be read.
void ScriptedHost::shut_down() {
    if (host_fd_ >= 0) shutdown(host_fd_, SHUT_WR);
}

void ScriptedHost::take(const DoorMessage& m) {
    messages_.push_back(m);
    // Serial bytes and text messages join one stream in order of arrival, so a wait can match text
    // that spans both. Other messages are kept in messages_ only.
    if (m.channel == kSerialChannel || m.type == kMsgText) output_ += m.payload;
}

// Takes at most one packet and files it through take(). False means a time-out, a closed link or a
// packet too short for a channel number, so callers check their own deadline before giving up.
bool ScriptedHost::read_message(DoorMessage& m, int timeout_ms) {
    if (host_fd_ < 0) return false;
    struct pollfd pfd = {host_fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    unsigned char buf[4096];
    ssize_t n = recv(host_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(kChannelSize)) {
        // poll returns at once on a closed link; without this pause the wait loops would spin at
        // full speed until their deadline.
        if (n == 0) usleep(1000);  // the door has closed its end
        return false;
    }
    size_t size = static_cast<size_t>(n);
    const unsigned char* image = buf + kChannelSize;
    m = DoorMessage{};
    m.channel = get_i16(buf);
    if (m.channel == kSerialChannel) {
        m.payload.assign(reinterpret_cast<const char*>(image), size - kChannelSize);
    } else {
        m.length = static_cast<int>(size - kChannelSize);
        // Each header field is read only if the packet reaches past it; a shorter message keeps
        // the defaults of DoorMessage.
        if (size >= kChannelSize + kMessageNodeOffset) m.type = get_i16(image + kMessageTypeOffset);
        if (size >= kChannelSize + kMessageHeaderSize) m.node = get_i16(image + kMessageNodeOffset);
        m.payload = packet_text(buf, size);
    }
    take(m);
    return true;
}

// Returns the output up to and including text and moves mark_ past it. With "AB> CD> " waiting,
// wait_for("> ") returns "AB> " and the next call "CD> ". A time-out fails the test and consumes
// everything so far.
std::string ScriptedHost::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        size_t at = output_.find(text, mark_);
        if (at != std::string::npos) {
            std::string seen = output_.substr(mark_, at + text.size() - mark_);
            mark_ = at + text.size();
            return seen;
        }
        DoorMessage m;
        // The deadline counts only when no message came, so output that is already queued is still
        // searched after the time is up.
        if (!read_message(m, ms_left(deadline)) && ms_left(deadline) == 0) {
            ADD_FAILURE() << "timed out waiting for \"" << text << "\"; output since last wait:\n"
                          << output_.substr(mark_);
            std::string seen = output_.substr(mark_);
            mark_ = output_.size();
            return seen;
        }
    }
}

// The match earliest in the output wins, whatever its place in texts; at the same position the
// lower index wins. A time-out returns -1 without failing the test and leaves mark_ alone, so the
// next wait searches the same output again.
int ScriptedHost::wait_for_any(const std::vector<std::string>& texts, std::string* seen,
                               int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (size_t i = 0; i < texts.size(); i++) {
            size_t at = output_.find(texts[i], mark_);
            if (at != std::string::npos && at < best) {
                best = at;
                which = static_cast<int>(i);
            }
        }
        if (which >= 0) {
            size_t end = best + texts[static_cast<size_t>(which)].size();
            if (seen != nullptr) *seen = output_.substr(mark_, end - mark_);
            mark_ = end;
            return which;
        }
        DoorMessage m;
        if (!read_message(m, ms_left(deadline)) && ms_left(deadline) == 0) {
            if (seen != nullptr) *seen = output_.substr(mark_);
            return -1;
        }
    }
}

std::string ScriptedHost::drain(int quiet_ms) {
    // In process, the door's output may still be held on its side of the link, and no other
    // process will send it.
    if (door_here_) host_flush();
    DoorMessage m;
    // Each message restarts the quiet time, so this ends only after quiet_ms without one; a door
    // that keeps writing keeps it here.
    while (read_message(m, quiet_ms)) {
    }
    std::string seen = output_.substr(mark_);
    mark_ = output_.size();
    return seen;
}

// Returns the exit code, or -1 if there is no child or the time ran out. The code is remembered
// because waitpid can collect a child only once.
int ScriptedHost::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_code_ >= 0) return exit_code_;
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            DoorMessage m;
            // Packets sent just before the exit are still queued in the socket; they are taken now
            // so that a later drain or wait finds them.
            while (read_message(m, 0)) {
            }
            // A death by signal is reported the way a shell does it: SIGKILL, 9, gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (ms_left(deadline) == 0) return -1;
        DoorMessage m;
        // Reading goes on while waiting, since a door blocked on a full socket could not exit.
        // Slices of 20 ms at most let the exit be noticed soon.
        if (!read_message(m, std::min(20, ms_left(deadline)))) usleep(1000);
    }
}

// Builds a record in memory only; write_account puts it on disk. Fields not named here keep what
// PilotRecord{} gives them, and last_played is the day the test runs.
PilotRecord make_pilot(int16_t number, const char* call_sign, const char* handle) {
    PilotRecord p{};
    p.pilot_number = number;
    set_field(p.call_sign, kCallSignWidth, call_sign);
    set_field(p.host_name, kHostNameWidth, "Test User");
    set_field(p.host_handle, kHostHandleWidth, handle);
    set_field(p.last_downed_by, kDownedByWidth, "No One!");
    set_field(p.last_played, kLastPlayedWidth, date_stamp());
    set_field(p.quip_hit, kQuipWidth, "Ouch!");
    set_field(p.quip_miss, kQuipWidth, "Missed me!");
    set_field(p.quip_killed, kQuipWidth, "Tell mom...");
    set_field(p.quip_victory, kQuipWidth, "Splash one!");
    p.entrances_left = 10;
    p.airfield = 1;
    p.hit_points = 10;
    p.help_calls = 1;
    p.mayday_calls = 1;
    p.migs_left = 10;
    p.mig_fights_left = 10;
    p.user_fights_left = 10;
    p.gambles_left = 10;
    p.cash = 50;
    return p;
}

std::string account_name(int number, const char* extension) {
    char name[32];
    // The precision pads the number to eight digits: 7 with "ACC" gives USERS/00000007.ACC,
    // relative to the game directory.
    snprintf(name, sizeof name, "USERS/%.08d.%s", number, extension);
    return name;
}

void write_account(const TempGameDir& dir, const PilotRecord& pilot) {
    unsigned char image[kPilotRecordSize];
    encode_pilot(pilot, image);
    dir.write(account_name(pilot.pilot_number),
              std::string(reinterpret_cast<char*>(image), sizeof image));
}

void write_pot(const TempGameDir& dir, uint16_t pot) {
    unsigned char bytes[2];
    put_u16(bytes, pot);
    dir.write("LOTTERY.DAT", std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Returns 0 to 65535, or -1 when the file is missing or not exactly two bytes long, so an empty
// pot and a damaged file stay distinct.
int read_pot(const TempGameDir& dir) {
    std::string bytes = dir.read("LOTTERY.DAT");
    if (bytes.size() != 2) return -1;
    return get_u16(reinterpret_cast<const unsigned char*>(bytes.data()));
}

PilotRecord read_account(const TempGameDir& dir, int number) {
    std::string bytes = dir.read(account_name(number));
    PilotRecord p{};
    // The real byte count goes along because the file may be missing or cut short. No error is
    // reported from here; a test that cares checks the size itself, as check_accounts does.
    decode_pilot(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), p);
    return p;
}
