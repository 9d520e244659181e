#include "skyhost/net/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// The kernel's buffers of a caller's socket (it doubles what it is given):
// bounded, so that a caller who stops reading is seen by the host's own
// queue within 64 KiB, not after megabytes of kernel memory.
constexpr int kSocketSendBuffer = 32 * 1024;
constexpr int kSocketReceiveBuffer = 16 * 1024;

// The address a listening socket got, with its port ("0.0.0.0:2323").
std::string bound_address(int fd) {
    sockaddr_storage bound = {};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int bound_port = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return address_text(bound) + ":" + std::to_string(bound_port);
}

// The first of the addresses that a socket can be bound to and listen on;
// -1 when none can.
int listen_first(const addrinfo* res) {
    int fd = -1;
    for (const addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

}  // namespace

std::string address_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, host, sizeof host);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, host, sizeof host);
    std::string text = host;
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos)
        text = text.substr(7);  // an IPv4 caller on an IPv6 socket
    return text;
}

void caller_socket_options(int fd) {
    int one = 1, send_buffer = kSocketSendBuffer, receive_buffer = kSocketReceiveBuffer;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
}

int listen_on(const std::string& spec, int& fd, std::string& shown, std::string& err) {
    std::string host, port;
    if (!split_host_port(spec, host, port)) {
        err = "cannot listen on " + spec + ": ADDRESS:PORT is wanted";
        return 0;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        err = "cannot listen on " + spec + ": " + gai_strerror(rc);
        return 0;
    }
    fd = listen_first(res);
    freeaddrinfo(res);
    if (fd < 0) {
        err = "cannot listen on " + spec + ": " + strerror(errno);
        return 0;
    }
    shown = bound_address(fd);
    return 1;
}

}  // namespace skyhost
