/*
 * Runs callbacks for descriptors and timers around poll, from the watches and timers held in Loop.
 * Each pass builds the poll list anew, calls the ready watches and then the timers that are due. A
 * timer is kept twice, by id with its callback and by deadline in timer_order, and the two are
 * updated together.
 */
#include "skyhost/loop.h"

#include <cerrno>

#include "skyhost/common.h"

namespace skyhost {

int loop_watch(Loop& loop, int fd, short events, std::function<void(short)> callback) {
    int id = loop.next_id++;
    loop.watches[id] = Loop::Watch{fd, events, std::move(callback)};
    return id;
}

void loop_set_events(Loop& loop, int watch, short events) {
    auto it = loop.watches.find(watch);
    if (it != loop.watches.end()) it->second.events = events;
}

void loop_unwatch(Loop& loop, int watch) {
    loop.watches.erase(watch);
}

int loop_timer(Loop& loop, int64_t delay_ms, std::function<void()> callback) {
    int id = loop.next_id++;
    int64_t when = now_ms() + (delay_ms < 0 ? 0 : delay_ms);
    loop.timers[id] = {when, std::move(callback)};
    loop.timer_order.emplace(when, id);
    return id;
}

void loop_cancel(Loop& loop, int timer) {
    auto it = loop.timers.find(timer);
    if (it == loop.timers.end()) return;
    // Timers may share a deadline, so the entry with this id is searched for among the equal ones.
    auto range = loop.timer_order.equal_range(it->second.first);
    for (auto o = range.first; o != range.second; ++o) {
        if (o->second == timer) {
            loop.timer_order.erase(o);
            break;
        }
    }
    loop.timers.erase(it);
}

namespace {

void run_due_timers(Loop& loop) {
    int64_t now = now_ms();
    while (!loop.timer_order.empty() && loop.timer_order.begin()->first <= now && !loop.stop) {
        int id = loop.timer_order.begin()->second;
        loop.timer_order.erase(loop.timer_order.begin());
        auto it = loop.timers.find(id);
        if (it == loop.timers.end()) continue;
        // The timer is gone from both containers before its callback runs, which may therefore arm
        // or cancel timers freely.
        std::function<void()> callback = std::move(it->second.second);
        loop.timers.erase(it);
        callback();
    }
}

}  // namespace

void loop_run(Loop& loop) {
    while (!loop.stop) {
        loop.fds.clear();
        loop.ids.clear();
        for (auto& [id, w] : loop.watches) {
            if (w.events == 0) continue;
            loop.fds.push_back(pollfd{w.fd, w.events, 0});
            // ids runs parallel to fds, so a result at index i leads back to its watch.
            loop.ids.push_back(id);
        }
        int timeout = -1;
        if (!loop.timer_order.empty()) {
            int64_t left = loop.timer_order.begin()->first - now_ms();
            // The wait is at most an hour; a later deadline is reckoned again on the next pass.
            timeout = left < 0 ? 0 : (left > 3600000 ? 3600000 : static_cast<int>(left));
        }
        int n = poll(loop.fds.data(), loop.fds.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        for (size_t i = 0; n > 0 && i < loop.fds.size() && !loop.stop; i++) {
            if (loop.fds[i].revents == 0) continue;
            auto it = loop.watches.find(loop.ids[i]);
            // An earlier callback in this pass may have removed the watch.
            if (it == loop.watches.end() || it->second.fd != loop.fds[i].fd) continue;
            std::function<void(short)> callback = it->second.callback;  // may unwatch itself
            callback(loop.fds[i].revents);
        }
        run_due_timers(loop);
    }
}

}  // namespace skyhost
