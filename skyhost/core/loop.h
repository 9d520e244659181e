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
//
// Contracts, for every function below: one thread at a time uses a loop,
// and while loop_run runs only its thread may call the others (asserted);
// nothing blocks but loop_run, which sleeps in epoll_wait until a watch is
// ready or a timer is due. Callbacks run only from loop_run's passes (and
// deferred work also from loop_defer outside of them), never from the call
// that armed them.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <thread>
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
    std::thread::id running_in;  // the thread in loop_run; none while it does not run
};

// A new owner id (never 0, never one given before), open until
// loop_close_owner.
int loop_open_owner(Loop& loop);
// Drops every watch and timer of the owner at once (their callbacks never
// run, not even one due in this pass) and its object's tie; later ones
// are refused. Needs an owner other than kLoopHost, which is never closed.
void loop_close_owner(Loop& loop, int owner);
// True for kLoopHost and for an owner opened and not closed yet.
bool loop_owner_open(const Loop& loop, int owner);
// Ties the object an open owner stands for (a node session) to its id, for
// loop_object; the tie goes when the owner is closed. Needs an open owner
// other than kLoopHost.
void loop_set_object(Loop& loop, int owner, void* object);
// The object tied to an open owner; nullptr once it is closed.
void* loop_object(const Loop& loop, int owner);

// Calls `callback` with the revents whenever `fd` is ready for `events`
// (a negative `fd` is never ready). Returns the watch's id, 0 when the
// owner is closed (nothing is armed).
int loop_watch(Loop& loop, int owner, int fd, short events, std::function<void(short)> callback);
// What the watch asks for from now on; nothing for a watch that is gone.
void loop_set_events(Loop& loop, int watch, short events);
// Drops the watch; nothing for one that is gone (0 included).
void loop_unwatch(Loop& loop, int watch);
// Calls `callback` once, `delay_ms` from now (at once, in the next pass,
// when negative). Returns the timer's id, 0 when the owner is closed.
int loop_timer(Loop& loop, int owner, int64_t delay_ms, std::function<void()> callback);
// Drops the timer; nothing for one that has run or is gone (0 included).
void loop_cancel(Loop& loop, int timer);
// Milliseconds until the timer fires; 0 when it is not armed.
int64_t loop_timer_left(const Loop& loop, int timer);
// Runs `work` after the callback that is running now has returned, at the
// loop's top level (at once when no callback runs).
void loop_defer(Loop& loop, std::function<void()> work);
// Runs passes until loop.stop is set (by a callback, or before the call:
// then it returns at once), or epoll fails. Not while it runs already.
void loop_run(Loop& loop);

// Turns `signals` into events: blocks them in this thread and in the
// threads it starts from now on, ignores SIGPIPE, and returns a descriptor
// to watch that reads them (signalfd), -1 when none can be made. Call
// before any thread starts.
int loop_signal_fd(std::initializer_list<int> signals);

}  // namespace skyhost
