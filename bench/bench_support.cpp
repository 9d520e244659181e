#include "bench/bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/globals.h"
#include "host/helpers.h"
#include "host/host_link.h"
#include "host/platform_fs.h"

extern char** environ;

namespace bench {

namespace {
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void send_packet(int fd, const std::string& packet) {
    while (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

std::string message_packet(int channel, int16_t type, int16_t node, const std::string& text) {
    std::string packet(6, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(packet.data());
    put_i16(p, static_cast<int16_t>(channel));
    put_i16(p + 2, type);
    put_i16(p + 4, node);
    packet += text;
    if (!text.empty()) packet += '\0';
    return packet;
}
}  // namespace

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    size_t low = static_cast<size_t>(std::floor(rank));
    size_t high = std::min(values.size() - 1, low + 1);
    double frac = rank - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * frac;
}

std::string machine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown";
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return "nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model;
}

void report(const std::string& what, const std::string& figure, const std::string& baseline,
            const std::string& verdict) {
    printf("%-34s %-36s baseline %-30s %s\n", what.c_str(), figure.c_str(), baseline.c_str(),
           verdict.c_str());
    fflush(stdout);
}

void populate(const TempGameDir& dir, int count, uint32_t bank) {
    for (int n = 1; n <= count; n++) {
        std::string sign = "Pilot" + std::to_string(n);
        PilotRecord p = make_pilot(static_cast<int16_t>(n & 0x7FFF), sign.c_str(), "Someone");
        p.bank = bank;
        unsigned char image[kPilotRecordSize];
        encode_pilot(p, image);
        char name[32];
        snprintf(name, sizeof name, "USERS/%.08d.ACC", n);
        int fd = open((dir.path() + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, image, sizeof image) != static_cast<ssize_t>(sizeof image)) abort();
        close(fd);
    }
}

std::vector<std::string> account_names(const TempGameDir& dir) {
    std::vector<std::string> names;
    fs_find_files((dir.path() + "USERS/*.ACC").c_str(), names);
    return names;
}

DoorProcess::DoorProcess(const TempGameDir& dir, std::shared_ptr<HostTables> tables,
                         HostOptions options)
    : game_dir_(dir.path()), tables_(std::move(tables)), options_(std::move(options)) {
    tables_->set_user(options_.node, options_.user_name, options_.handle, options_.account,
                      options_.linefeed);
    tables_->set_graphics(options_.node, options_.graphics);
}

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

void DoorProcess::start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    fd_ = fds[0];
    std::string program = program_path("skyraid");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "SKYHOST_", 8) == 0 || strncmp(*e, "SKYRAID_SEED=", 13) == 0) continue;
        env.push_back(*e);
    }
    env.push_back("SKYHOST_LINK=" + std::to_string(fds[1]));
    env.push_back("SKYHOST_TABLES=" + tables_->path());
    if (!options_.seed.empty()) env.push_back("SKYRAID_SEED=" + options_.seed);
    for (const std::string& e : options_.extra_env)
        env.push_back(e);
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
        fcntl(fds[1], F_SETFD, 0);
        if (chdir(game_dir_.c_str()) != 0) _exit(127);
        std::vector<char*> argv{program.data(), game_dir_.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    unsigned char info[18] = {};
    put_i16(info + 0, kTestDoorChannel);
    put_i16(info + 2, kTestHostChannel);
    put_u32(info + 4, tables_->user_table());
    put_u32(info + 8, tables_->node_table());
    put_i16(info + 12, static_cast<int16_t>(tables_->nodes()));
    send_packet(fd_,
                message_packet(kStartChannel, kMsgStart, static_cast<int16_t>(options_.node), "") +
                    std::string(reinterpret_cast<char*>(info), sizeof info));
}

void DoorProcess::type(const std::string& line) {
    send_packet(
        fd_, message_packet(kTestDoorChannel, kMsgText, static_cast<int16_t>(options_.node), line));
}

void DoorProcess::key(char c) {
    send_packet(fd_, std::string{'\0', '\0', c});
}

void DoorProcess::hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool DoorProcess::receive(Packet& p, int timeout_ms) {
    if (fd_ < 0) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    unsigned char buf[2048];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    p.at = Clock::now();
    if (n < 2) return false;
    p.size = static_cast<size_t>(n);
    p.channel = get_i16(buf);
    p.type = 0;
    if (p.channel == kSerialChannel) {
        p.payload.assign(reinterpret_cast<char*>(buf + 2), static_cast<size_t>(n - 2));
        seen_ += p.payload;
    } else {
        p.type = n >= 4 ? get_i16(buf + 2) : 0;
        const char* text = reinterpret_cast<char*>(buf + 6);
        p.payload.assign(text, n > 6 ? strnlen(text, static_cast<size_t>(n - 6)) : 0);
        if (p.type == kMsgText) seen_ += p.payload;
    }
    return true;
}

std::string DoorProcess::wait_for(const std::string& text, int timeout_ms) {
    int which = 0;
    return wait_for_any({text}, which, timeout_ms);
}

std::string DoorProcess::wait_for_any(const std::vector<std::string>& texts, int& which,
                                      int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t best = std::string::npos;
        for (size_t i = 0; i < texts.size(); i++) {
            size_t at = seen_.find(texts[i]);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = static_cast<int>(i);
            }
        }
        if (best != std::string::npos) {
            size_t end = best + texts[static_cast<size_t>(which)].size();
            std::string out = seen_.substr(0, end);
            seen_.erase(0, end);
            return out;
        }
        Packet p;
        if (!receive(p, ms_left(deadline)) && ms_left(deadline) == 0) {
            which = -1;
            return "";
        }
    }
}

int DoorProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (ms_left(deadline) == 0) return -1;
        Packet p;
        if (!receive(p, 5)) usleep(1000);
    }
}

PilotRecord pilot_for(const HostOptions& options, const char* call_sign) {
    PilotRecord p = make_pilot(static_cast<int16_t>(std::stoi(options.account)), call_sign,
                               options.handle.c_str());
    set_field(p.host_name, kHostNameWidth, options.user_name.c_str());
    return p;
}

InProcessDoor::InProcessDoor(const TempGameDir& dir) : tables_(std::make_shared<HostTables>()) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    host_fd_ = fds[0];
    tables_->set_user(1, "Test User", "Tester", "42", 'N');
    if (host_link_attach(fds[1], tables_->path().c_str()) != 1) abort();
    snprintf(::game_dir, sizeof ::game_dir, "%s", dir.path().c_str());
    node_number = 1;
    door_channel = kTestDoorChannel;
    host_channel = kTestHostChannel;
    user_table = tables_->user_table();
    node_table = tables_->node_table();
    node_count = static_cast<int16_t>(tables_->nodes());
    ansi = 0;
    auto_linefeed = 'N';
    direct_serial = duel_in_progress = damage_warned = new_pilot = enlisting = 0;
    drain_ = std::thread([this] {
        unsigned char buf[2048];
        while (!stop_.load()) {
            struct pollfd pfd = {host_fd_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            ssize_t n = recv(host_fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) drained_ += static_cast<uint64_t>(n);
        }
    });
}

InProcessDoor::~InProcessDoor() {
    stop_ = true;
    drain_.join();
    host_link_close();
    close(host_fd_);
}

void InProcessDoor::type(const std::string& line) {
    send_packet(host_fd_, message_packet(kTestDoorChannel, kMsgText, 1, line));
}

uint64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string want = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(want, 0) != 0) continue;
        std::istringstream s(line.substr(want.size()));
        long kb = -1;
        s >> kb;
        return kb;
    }
    return -1;
}

}  // namespace bench
