// A small event loop over poll(2): descriptors with callbacks and one-shot
// timers. One loop runs every node of a host in one thread; a host that
// waits for its callers sleeps in poll and uses no processor time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace skyhost {

struct Loop {
    struct Watch {
        int fd;
        short events;
        std::function<void(short)> callback;
    };
    std::map<int, Watch> watches;
    std::multimap<int64_t, int> timer_order;  // deadline -> timer id
    std::map<int, std::pair<int64_t, std::function<void()>>> timers;
    int next_id = 1;
    bool stop = false;
    std::vector<struct pollfd> fds;  // kept between rounds
    std::vector<int> ids;
};

// Calls `callback` with the revents whenever `fd` is ready for `events`.
int loop_watch(Loop& loop, int fd, short events, std::function<void(short)> callback);
void loop_set_events(Loop& loop, int watch, short events);
void loop_unwatch(Loop& loop, int watch);
// Calls `callback` once, `delay_ms` from now. Returns the timer's id.
int loop_timer(Loop& loop, int64_t delay_ms, std::function<void()> callback);
void loop_cancel(Loop& loop, int timer);
// Runs until loop.stop is set.
void loop_run(Loop& loop);

}  // namespace skyhost
