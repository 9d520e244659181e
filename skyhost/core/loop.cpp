#include "skyhost/core/loop.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

void forget_handle(Loop& loop, int owner, int id) {
    auto it = loop.handles.find(owner);
    if (it == loop.handles.end()) return;
    it->second.erase(id);
    if (it->second.empty() && owner != kLoopHost && !loop.owners.count(owner))
        loop.handles.erase(it);
}

void drop_timer(Loop& loop, std::map<int, Loop::Timer>::iterator it) {
    auto range = loop.timer_order.equal_range(it->second.when);
    for (auto o = range.first; o != range.second; ++o) {
        if (o->second == it->first) {
            loop.timer_order.erase(o);
            break;
        }
    }
    loop.timers.erase(it);
}

void run_deferred(Loop& loop) {
    while (!loop.deferred.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(loop.deferred);
        for (auto& w : work)
            w();
    }
}

template <class F>
void run_callback(Loop& loop, F&& f) {
    loop.depth++;
    f();
    loop.depth--;
    if (loop.depth == 0) run_deferred(loop);
}

void run_due_timers(Loop& loop) {
    int64_t now = now_ms();
    while (!loop.timer_order.empty() && loop.timer_order.begin()->first <= now && !loop.stop) {
        int id = loop.timer_order.begin()->second;
        loop.timer_order.erase(loop.timer_order.begin());
        auto it = loop.timers.find(id);
        if (it == loop.timers.end()) continue;
        std::function<void()> callback = std::move(it->second.callback);
        forget_handle(loop, it->second.owner, id);
        loop.timers.erase(it);
        run_callback(loop, callback);
    }
}

}  // namespace

int loop_open_owner(Loop& loop) {
    int id = loop.next_id++;
    loop.owners.insert(id);
    return id;
}

void loop_close_owner(Loop& loop, int owner) {
    loop.owners.erase(owner);
    loop.objects.erase(owner);
    auto it = loop.handles.find(owner);
    if (it == loop.handles.end()) return;
    std::set<int> ids;
    ids.swap(it->second);
    loop.handles.erase(it);
    for (int id : ids) {
        loop.watches.erase(id);
        auto t = loop.timers.find(id);
        if (t != loop.timers.end()) drop_timer(loop, t);
    }
}

bool loop_owner_open(const Loop& loop, int owner) {
    return owner == kLoopHost || loop.owners.count(owner) != 0;
}

void loop_set_object(Loop& loop, int owner, void* object) {
    if (loop.owners.count(owner)) loop.objects[owner] = object;
}

void* loop_object(const Loop& loop, int owner) {
    auto it = loop.objects.find(owner);
    return it == loop.objects.end() ? nullptr : it->second;
}

int loop_watch(Loop& loop, int owner, int fd, short events, std::function<void(short)> callback) {
    if (!loop_owner_open(loop, owner)) return 0;
    int id = loop.next_id++;
    loop.watches[id] = Loop::Watch{owner, fd, events, std::move(callback)};
    loop.handles[owner].insert(id);
    return id;
}

void loop_set_events(Loop& loop, int watch, short events) {
    auto it = loop.watches.find(watch);
    if (it != loop.watches.end()) it->second.events = events;
}

void loop_unwatch(Loop& loop, int watch) {
    auto it = loop.watches.find(watch);
    if (it == loop.watches.end()) return;
    forget_handle(loop, it->second.owner, watch);
    loop.watches.erase(it);
}

int loop_timer(Loop& loop, int owner, int64_t delay_ms, std::function<void()> callback) {
    if (!loop_owner_open(loop, owner)) return 0;
    int id = loop.next_id++;
    int64_t when = now_ms() + (delay_ms < 0 ? 0 : delay_ms);
    loop.timers[id] = Loop::Timer{owner, when, std::move(callback)};
    loop.timer_order.emplace(when, id);
    loop.handles[owner].insert(id);
    return id;
}

void loop_cancel(Loop& loop, int timer) {
    auto it = loop.timers.find(timer);
    if (it == loop.timers.end()) return;
    forget_handle(loop, it->second.owner, timer);
    drop_timer(loop, it);
}

int64_t loop_timer_left(const Loop& loop, int timer) {
    auto it = loop.timers.find(timer);
    if (it == loop.timers.end()) return 0;
    int64_t left = it->second.when - now_ms();
    return left > 0 ? left : 0;
}

void loop_defer(Loop& loop, std::function<void()> work) {
    if (loop.depth == 0) {
        work();
        return;
    }
    loop.deferred.push_back(std::move(work));
}

void loop_run(Loop& loop) {
    while (!loop.stop) {
        loop.fds.clear();
        loop.ids.clear();
        for (auto& [id, w] : loop.watches) {
            if (w.events == 0) continue;
            loop.fds.push_back(pollfd{w.fd, w.events, 0});
            loop.ids.push_back(id);
        }
        int timeout = -1;
        if (!loop.timer_order.empty()) {
            int64_t left = loop.timer_order.begin()->first - now_ms();
            timeout = left < 0 ? 0 : (left > 3600000 ? 3600000 : static_cast<int>(left));
        }
        int n = poll(loop.fds.data(), loop.fds.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        for (size_t i = 0; n > 0 && i < loop.fds.size() && !loop.stop; i++) {
            if (loop.fds[i].revents == 0) continue;
            auto it = loop.watches.find(loop.ids[i]);
            if (it == loop.watches.end() || it->second.fd != loop.fds[i].fd) continue;
            std::function<void(short)> callback = it->second.callback;  // may unwatch itself
            short revents = loop.fds[i].revents;
            run_callback(loop, [&] { callback(revents); });
        }
        run_due_timers(loop);
    }
}

int loop_signal_fd(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace skyhost
