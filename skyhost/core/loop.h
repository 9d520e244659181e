// A small event loop over epoll(7): descriptors with callbacks and one-shot
// timers. One loop runs every node of a host in one thread; a host that
// waits for its callers sleeps in epoll_wait and uses no processor time.
// The set of descriptors lives in the kernel: a watch is registered when it
// first asks for events and changed only when what it asks for changes, so
// a pass of the loop costs what is ready, not what is watched.
//
// Everything on the loop belongs to an owner: kLoopHost for the host's own
// descriptors (the listening socket, signals), or the id of one node
// session, which owns its caller's connection and its door. Closing an
// owner drops every watch and timer it armed at once, and the loop refuses
// new ones for it, so no callback of a closed session can ever run. The
// callbacks themselves hold the owner's id, never its address, and look it
// up (loop_object), so they find nothing once it is gone. Objects are
// destroyed only from the loop's top level (loop_defer), never inside one
// of their own handlers.
//
// Events are poll(2)'s: POLLIN, POLLOUT, and POLLHUP and POLLERR, which a
// watch gets whenever it asks for anything. A watch that asks for nothing
// (events 0) gets nothing, not even a hang-up. Several watches may share a
// descriptor (a caller's socket, read and written); each gets what it asked
// for. A descriptor is unwatched before it is closed.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <vector>

namespace skyhost {

constexpr int kLoopHost = 0;

struct Loop {
    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    struct Watch {
        int owner;
        int fd;
        short events;
        std::function<void(short)> callback;
    };
    struct Timer {
        int owner;
        int64_t when;
        std::function<void()> callback;
    };
    // One descriptor as the kernel knows it: the watches on it, and what
    // they ask for together.
    struct Descriptor {
        std::vector<int> watches;
        uint32_t events = 0;      // registered with the kernel; 0: not registered
        uint32_t generation = 0;  // of the registration, in every event it reports
        short always = 0;         // epoll cannot watch it: what poll would report every time
                                  // (POLLIN|POLLOUT for a regular file, POLLNVAL for a bad fd)
    };
    struct Due {
        int64_t when;
        int id;
    };
    std::unordered_map<int, Watch> watches;
    std::unordered_map<int, Timer> timers;
    std::vector<Due> timer_heap;  // deadlines, soonest first; cancelled ones dropped lazily
    std::unordered_map<int, Descriptor> descriptors;  // by fd
    std::unordered_map<int, std::set<int>> handles;   // owner -> its watch and timer ids
    std::set<int> owners;                             // open owners
    std::unordered_map<int, void*> objects;           // what open owners stand for, by id
    std::vector<std::function<void()>> deferred;      // run at the top level
    std::set<int> always_ready;  // descriptors epoll cannot watch, asked for events
    int epoll_fd = -1;
    uint32_t next_generation = 1;
    int next_id = 1;
    int depth = 0;  // >0 while a callback runs
    bool stop = false;
};

// A new owner id, open until loop_close_owner.
int loop_open_owner(Loop& loop);
// Drops every watch and timer of the owner; later ones are refused.
void loop_close_owner(Loop& loop, int owner);
bool loop_owner_open(const Loop& loop, int owner);
// Ties the object an open owner stands for (a node session) to its id, for
// loop_object; the tie goes when the owner is closed.
void loop_set_object(Loop& loop, int owner, void* object);
// The object tied to an open owner; nullptr once it is closed.
void* loop_object(const Loop& loop, int owner);

// Calls `callback` with the revents whenever `fd` is ready for `events`.
// Returns the watch's id, 0 when the owner is closed (nothing is armed).
int loop_watch(Loop& loop, int owner, int fd, short events, std::function<void(short)> callback);
void loop_set_events(Loop& loop, int watch, short events);
void loop_unwatch(Loop& loop, int watch);
// Calls `callback` once, `delay_ms` from now. Returns the timer's id, 0
// when the owner is closed.
int loop_timer(Loop& loop, int owner, int64_t delay_ms, std::function<void()> callback);
void loop_cancel(Loop& loop, int timer);
// Milliseconds until the timer fires; 0 when it is not armed.
int64_t loop_timer_left(const Loop& loop, int timer);
// Runs `work` after the callback that is running now has returned, at the
// loop's top level (at once when no callback runs).
void loop_defer(Loop& loop, std::function<void()> work);
// Runs until loop.stop is set.
void loop_run(Loop& loop);

// Turns `signals` into events: blocks them in this thread and in the
// threads it starts from now on, ignores SIGPIPE, and returns a descriptor
// to watch that reads them (signalfd).
int loop_signal_fd(std::initializer_list<int> signals);

}  // namespace skyhost
