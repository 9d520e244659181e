#include "tests/skyhost_support/rlogin_caller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace skyhost::testing {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RloginCaller::RloginCaller(int port, const std::string& source) {
    fd = connect_from(source, port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port << " from " << source;
        eof_ = true;
    }
}

RloginCaller::~RloginCaller() {
    if (fd >= 0) close(fd);
}

void RloginCaller::header(const std::string& client_user, const std::string& server_user,
                          const std::string& terminal) {
    send(std::string(1, '\0') + client_user + '\0' + server_user + '\0' + terminal + '\0');
}

void RloginCaller::send(const std::string& bytes) {
    if (fd >= 0) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void RloginCaller::window(int rows, int columns) {
    std::string w = "\xFF\xFFss";
    for (int v : {rows, columns, 0, 0}) {
        w += static_cast<char>((v >> 8) & 0xFF);
        w += static_cast<char>(v & 0xFF);
    }
    send(w);
}

void RloginCaller::hang_up() {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool RloginCaller::pump(int timeout_ms) {
    if (fd < 0 || eof_) return false;
    struct pollfd pfd = {fd, POLLIN | POLLPRI, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return true;
    if (pfd.revents & POLLPRI) {
        char urgent = 0;
        if (recv(fd, &urgent, 1, MSG_OOB) == 1 && static_cast<unsigned char>(urgent) == 0x80)
            window_asked = true;
    }
    unsigned char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    size_t i = 0;
    if (first_ < 0) first_ = buf[i++];
    for (; i < static_cast<size_t>(n); i++)
        if (!strip_colour || escapes_.text(static_cast<char>(buf[i])))
            text += static_cast<char>(buf[i]);
    return true;
}

int RloginCaller::first_byte(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (first_ < 0 && ms_left(deadline) > 0 && pump(std::min(ms_left(deadline), 100))) {
    }
    return first_;
}

std::string RloginCaller::wait_for(const std::string& wanted, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = text.find(wanted, mark);
        if (at != std::string::npos) {
            std::string seen = text.substr(mark, at + wanted.size() - mark);
            mark = at + wanted.size();
            return seen;
        }
        if (ms_left(deadline) == 0 || !pump(std::min(ms_left(deadline), 100))) {
            ADD_FAILURE() << "timed out waiting for \"" << wanted << "\"; text since last wait:\n"
                          << text.substr(mark);
            std::string seen = text.substr(mark);
            mark = text.size();
            return seen;
        }
    }
}

std::string RloginCaller::drain(int quiet_ms) {
    for (;;) {
        size_t before = text.size();
        if (!pump(quiet_ms) || text.size() == before) break;
    }
    std::string seen = text.substr(mark);
    mark = text.size();
    return seen;
}

bool RloginCaller::closed(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ms_left(deadline) > 0)
        if (!pump(std::min(ms_left(deadline), 100))) return true;
    return false;
}

}  // namespace skyhost::testing
