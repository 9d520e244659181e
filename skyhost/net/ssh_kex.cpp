#include "skyhost/net/ssh_kex.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace skyhost {

namespace {

// A session on its thread.
struct Lent {
    int owner = 0;
    ssh_session session = nullptr;
    int fd = -1;
    uint64_t budget = 0;
    ssh_counter_struct received{};
    bool banner_seen = false;
    uint32_t events = 0;  // registered with the thread's epoll
};

}  // namespace

struct KexThread {
    SshKex* kex = nullptr;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    // Shared with the loop.
    std::mutex mutex;
    std::vector<std::unique_ptr<Lent>> lent;  // new sessions, not taken yet
    std::vector<int> cancelled;               // owners
    bool quit = false;
    // The thread's own.
    std::unordered_map<int, std::unique_ptr<Lent>> by_owner;
    std::unordered_map<int, int> owner_of_fd;
};

namespace {

void wake(int fd) {
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // Only when the counter is full: the reader is behind, and will look.
    }
}

void drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

// What a failed key exchange says of the caller. libssh's error may be
// overwritten by the socket's close that follows it, so the banner the
// caller sent speaks first.
SshEnd kex_failure(ssh_session s, const std::string& error) {
    const char* banner = ssh_get_clientbanner(s);
    if (banner && strncmp(banner, "SSH-2.0-", 8) != 0 && strncmp(banner, "SSH-1.99-", 9) != 0)
        return SshEnd::junk;
    // No algorithm in common (an old client) or the client gone: no offence.
    if (error.find("no match for method") != std::string::npos ||
        error.find("Socket error") != std::string::npos)
        return SshEnd::closed;
    return SshEnd::junk;
}

// A client sends its version line first, and it begins with "SSH-": what
// begins otherwise (an HTTP request, a TLS hello, random bytes) is refused
// without waiting for a line end that may never come. Only the first bytes
// are looked at, before libssh has read any: the rest of the line is
// libssh's to check.
bool banner_refused(Lent& l) {
    if (l.banner_seen || l.received.in_bytes > 0) return false;
    char head[4];
    ssize_t n = recv(l.fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;  // nothing yet, or the end: libssh sees it
    l.banner_seen = true;
    return memcmp(head, "SSH-", static_cast<size_t>(n)) != 0;
}

void forget(KexThread& t, Lent& l) {
    if (l.events) epoll_ctl(t.epoll_fd, EPOLL_CTL_DEL, l.fd, nullptr);
    t.owner_of_fd.erase(l.fd);
    t.by_owner.erase(l.owner);  // frees `l`
}

// The session goes back to the loop with what became of its exchange.
void give_back(KexThread& t, Lent& l, bool done, SshEnd end, const std::string& error) {
    KexOutcome o;
    o.owner = l.owner;
    o.session = l.session;
    o.back.done = done;
    o.back.end = end;
    o.back.error = error;
    o.back.in_bytes = l.received.in_bytes;
    o.back.in_packets = l.received.in_packets;
    ssh_set_counters(l.session, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(t.kex->mutex);
        t.kex->outcomes.push_back(std::move(o));
    }
    wake(t.kex->event_fd);
    forget(t, l);
}

void watch(KexThread& t, Lent& l) {
    uint32_t events = EPOLLIN;
    if (ssh_get_status(l.session) & SSH_WRITE_PENDING) events |= EPOLLOUT;
    if (events == l.events) return;
    epoll_event ev = {};
    ev.events = events;
    ev.data.fd = l.fd;
    epoll_ctl(t.epoll_fd, l.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, l.fd, &ev);
    l.events = events;
}

// The socket is ready (or the session has just come): libssh goes on with
// the exchange as far as the bytes allow.
void step(KexThread& t, Lent& l, uint32_t revents) {
    if (revents & EPOLLOUT) ssh_blocking_flush(l.session, 0);
    if (banner_refused(l)) return give_back(t, l, false, SshEnd::junk, "sent no SSH version");
    int rc = ssh_handle_key_exchange(l.session);
    if (rc == SSH_OK) return give_back(t, l, true, SshEnd::closed, "");
    if (rc != SSH_AGAIN) {
        std::string error = ssh_get_error(l.session);
        return give_back(t, l, false, kex_failure(l.session, error), error);
    }
    if (l.received.in_bytes > l.budget)
        return give_back(t, l, false, SshEnd::junk, "sent too much before the game");
    if (ssh_session_over(l.session))
        return give_back(t, l, false, SshEnd::closed, ssh_get_error(l.session));
    watch(t, l);
}

void take_new(KexThread& t, std::vector<std::unique_ptr<Lent>>& lent,
              const std::vector<int>& cancelled) {
    for (auto& l : lent) {
        Lent& one = *l;
        t.owner_of_fd[one.fd] = one.owner;
        t.by_owner[one.owner] = std::move(l);
        ssh_set_counters(one.session, &one.received, nullptr);
        step(t, one, 0);  // sends the server's version
    }
    for (int owner : cancelled) {
        auto it = t.by_owner.find(owner);
        if (it == t.by_owner.end()) continue;  // back already: the loop frees it
        ssh_session s = it->second->session;
        forget(t, *it->second);
        ssh_kex_free(s);
    }
}

void thread_main(KexThread& t) {
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(t.epoll_fd, events, 64, -1);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (events[i].data.fd == t.wake_fd) {
                drain(t.wake_fd);
                std::vector<std::unique_ptr<Lent>> lent;
                std::vector<int> cancelled;
                {
                    std::lock_guard<std::mutex> lock(t.mutex);
                    if (t.quit) return;
                    lent.swap(t.lent);
                    cancelled.swap(t.cancelled);
                }
                take_new(t, lent, cancelled);
                continue;
            }
            auto fd = t.owner_of_fd.find(events[i].data.fd);
            if (fd == t.owner_of_fd.end()) continue;  // given back in this pass
            auto l = t.by_owner.find(fd->second);
            if (l != t.by_owner.end()) step(t, *l->second, events[i].events);
        }
    }
}

KexThread& thread_of(SshKex& kex, int owner) {
    return *kex.threads[static_cast<size_t>(owner) % kex.threads.size()];
}

}  // namespace

SshKex::SshKex() = default;
SshKex::~SshKex() = default;

int ssh_kex_start(SshKex& kex, std::string& err) {
    assert(kex.threads.empty() && "the key exchanges' threads started twice");
    kex.event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (kex.event_fd < 0) {
        err = std::string("eventfd: ") + strerror(errno);
        return 0;
    }
    for (int i = 0; i < kKexThreads; i++) {
        auto t = std::make_unique<KexThread>();
        t->kex = &kex;
        t->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        t->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = t->wake_fd;
        if (t->epoll_fd < 0 || t->wake_fd < 0 ||
            epoll_ctl(t->epoll_fd, EPOLL_CTL_ADD, t->wake_fd, &ev) != 0) {
            err = std::string("the key exchanges' threads: ") + strerror(errno);
            if (t->epoll_fd >= 0) close(t->epoll_fd);
            if (t->wake_fd >= 0) close(t->wake_fd);
            return 0;
        }
        KexThread* raw = t.get();
        t->thread = std::thread([raw] { thread_main(*raw); });
        kex.threads.push_back(std::move(t));
    }
    return 1;
}

void ssh_kex_stop(SshKex& kex) {
    for (auto& t : kex.threads) {
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->quit = true;
        }
        wake(t->wake_fd);
        t->thread.join();
        for (auto& [owner, l] : t->by_owner)
            ssh_kex_free(l->session);
        for (auto& l : t->lent)
            ssh_kex_free(l->session);
        close(t->epoll_fd);
        close(t->wake_fd);
    }
    kex.threads.clear();
    for (KexOutcome& o : kex.outcomes)
        ssh_kex_free(o.session);
    kex.outcomes.clear();
    if (kex.event_fd >= 0) close(kex.event_fd);
    kex.event_fd = -1;
}

void ssh_kex_lend(SshKex& kex, int owner, ssh_session session, uint64_t budget) {
    assert(session != nullptr && owner != 0 && !kex.threads.empty());
    auto l = std::make_unique<Lent>();
    l->owner = owner;
    l->session = session;
    l->fd = ssh_get_fd(session);
    l->budget = budget;
    KexThread& t = thread_of(kex, owner);
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.lent.push_back(std::move(l));
    }
    wake(t.wake_fd);
}

void ssh_kex_cancel(SshKex& kex, int owner) {
    KexThread& t = thread_of(kex, owner);
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.cancelled.push_back(owner);
    }
    wake(t.wake_fd);
}

std::vector<KexOutcome> ssh_kex_collect(SshKex& kex) {
    drain(kex.event_fd);
    std::lock_guard<std::mutex> lock(kex.mutex);
    std::vector<KexOutcome> out(std::make_move_iterator(kex.outcomes.begin()),
                                std::make_move_iterator(kex.outcomes.end()));
    kex.outcomes.clear();
    return out;
}

void ssh_kex_free(ssh_session session) {
    if (session == nullptr) return;
    ssh_disconnect(session);
    ssh_free(session);
}

}  // namespace skyhost
