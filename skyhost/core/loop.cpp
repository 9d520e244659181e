/*
 * Runs the callbacks for ready descriptors and due deadlines, all in one thread. Arming a watch
 * files it under its descriptor, and epoll is told only the union of what that descriptor's
 * watches ask for. Each pass of loop_run waits, sorts the ready watches by id, dispatches them and
 * then runs the timers that are due. Owners, watches and timers draw ids from one counter, so one
 * set of handles per owner covers both kinds and closing the owner drops them together. Work
 * deferred inside a callback waits until the outermost callback has returned.
 */
#include "skyhost/core/loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

constexpr int kEventsPerWait = 256;
// These pass dispatch's mask even when a watch did not ask for them, so a watch on POLLIN alone
// still learns of a hang-up.
constexpr uint32_t kAlwaysReported = POLLHUP | POLLERR | POLLNVAL;

// Another thread may use the loop only while it does not run.
[[maybe_unused]] bool on_loop_thread(const Loop& loop) {
    return loop.running_in == std::thread::id() || loop.running_in == std::this_thread::get_id();
}

// --- descriptors in the kernel ---------------------------------------------------

uint64_t event_key(int fd, uint32_t generation) {
    // The descriptor sits in the low half and the generation in the high half: descriptor 7 of
    // generation 3 gives 0x300000007. collect_ready takes the two apart again.
    return static_cast<uint32_t>(fd) | (static_cast<uint64_t>(generation) << 32);
}

// The union of what the descriptor's watches ask for: with one watch on POLLIN and another on
// POLLOUT, the kernel is asked for both. Hang-ups and errors are masked out because epoll reports
// them unasked.
uint32_t wanted_events(const Loop& loop, const Loop::Descriptor& d) {
    uint32_t events = 0;
    for (int id : d.watches) {
        auto it = loop.watches.find(id);
        if (it != loop.watches.end()) events |= static_cast<uint16_t>(it->second.events);
    }
    return events & (POLLIN | POLLOUT | POLLPRI);
}

// Registers `events` for the descriptor, or removes it when 0. A descriptor
// that epoll refuses (a regular file: EPERM; a closed one: EBADF) is ready
// every pass, as poll reports it.
void register_events(Loop& loop, int fd, Loop::Descriptor& d, uint32_t events) {
    // A refused descriptor keeps events at 0, so comparing would not show whether it must enter or
    // leave always_ready; it goes on to the branches below.
    if (d.always == 0 && events == d.events) return;
    if (events == 0) {
        if (d.events) epoll_ctl(loop.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        d.events = 0;
        loop.always_ready.erase(fd);
        return;
    }
    // Once refused, epoll is not tried again for this record; only when its last watch goes and
    // the record is erased does the number get a fresh start.
    if (d.always) {
        loop.always_ready.insert(fd);
        return;
    }
    // Only a new registration gets a new generation. A mere change of events keeps it, so events
    // already fetched in this pass still count.
    if (d.events == 0) d.generation = loop.next_generation++;
    epoll_event ev = {};
    ev.events = events;
    ev.data.u64 = event_key(fd, d.generation);
    int op = d.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int rc = epoll_ctl(loop.epoll_fd, op, fd, &ev);
    // The kernel's set can differ from this record, since closing a descriptor can remove its
    // registration silently. Adding what is there becomes a change, and changing what is gone
    // becomes an add.
    if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST)
        rc = epoll_ctl(loop.epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    else if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
        rc = epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && (errno == EPERM || errno == EBADF)) {
        d.always = errno == EPERM ? (POLLIN | POLLOUT) : POLLNVAL;
        d.events = 0;
        loop.always_ready.insert(fd);
        return;
    }
    // After any other failure the record says "not registered", so the next sync that wants events
    // tries to add it again.
    d.events = rc == 0 ? events : 0;
}

// Called after each change to a descriptor's watches. With none left the wanted events are 0, so
// the registration is removed first and the record erased after it.
void sync_descriptor(Loop& loop, int fd) {
    auto it = loop.descriptors.find(fd);
    if (it == loop.descriptors.end()) return;
    register_events(loop, fd, it->second, wanted_events(loop, it->second));
    if (it->second.watches.empty()) loop.descriptors.erase(it);
}

// Leaves the owner's handle set to the caller. The descriptor and id are copied first because the
// erase invalidates the iterator, and the id must leave the descriptor's list before the sync adds
// up the events.
void drop_watch(Loop& loop, std::unordered_map<int, Loop::Watch>::iterator it) {
    int fd = it->second.fd;
    int id = it->first;
    loop.watches.erase(it);
    auto d = loop.descriptors.find(fd);
    if (d == loop.descriptors.end()) return;
    std::erase(d->second.watches, id);
    sync_descriptor(loop, fd);
}

// --- timers -----------------------------------------------------------------------

bool later(const Loop::Due& a, const Loop::Due& b) {
    // The standard heap keeps its greatest element in front, so ordering by "later" puts the
    // soonest there. Equal deadlines go by id: the timer armed first runs first.
    return a.when != b.when ? a.when > b.when : a.id > b.id;
}

// Cancelled timers stay in the heap until they come up; when they are most
// of it, it is built again from the armed ones, so it never grows past
// twice their number.
void compact_heap(Loop& loop) {
    // With 100 entries the heap stays while 50 timers are armed and is rebuilt at 49. Below 64
    // entries it is left alone.
    if (loop.timer_heap.size() < 64 || loop.timer_heap.size() <= 2 * loop.timers.size()) return;
    loop.timer_heap.clear();
    for (const auto& [id, t] : loop.timers)
        loop.timer_heap.push_back(Loop::Due{t.when, id});
    std::make_heap(loop.timer_heap.begin(), loop.timer_heap.end(), later);
}

// The soonest armed timer's entry at the top of the heap; false when none.
bool soonest(Loop& loop, Loop::Due& due) {
    while (!loop.timer_heap.empty()) {
        const Loop::Due& top = loop.timer_heap.front();
        // Ids are not reused, so an id missing from timers marks a cancelled entry that can be
        // thrown away.
        if (loop.timers.count(top.id)) {
            due = top;
            return true;
        }
        std::pop_heap(loop.timer_heap.begin(), loop.timer_heap.end(), later);
        loop.timer_heap.pop_back();
    }
    return false;
}

void forget_handle(Loop& loop, int owner, int id) {
    auto it = loop.handles.find(owner);
    if (it == loop.handles.end()) return;
    it->second.erase(id);
    // An open owner, and the host, keep their empty set for the next handle.
    if (it->second.empty() && owner != kLoopHost && !loop.owners.count(owner))
        loop.handles.erase(it);
}

// --- running callbacks ------------------------------------------------------------

void run_deferred(Loop& loop) {
    while (!loop.deferred.empty()) {
        std::vector<std::function<void()>> work;
        // The list is swapped out first, so work that adds to loop.deferred cannot disturb the
        // vector being walked.
        work.swap(loop.deferred);
        for (auto& w : work)
            w();
    }
}

// The depth tells loop_defer whether a callback is on the stack; deferred work runs only when it
// is back at 0, so an object can be destroyed there with none of its handlers still running.
template <class F>
void run_callback(Loop& loop, F&& f) {
    loop.depth++;
    f();
    loop.depth--;
    if (loop.depth == 0) run_deferred(loop);
}

void run_due_timers(Loop& loop) {
    // Read once: a timer that a callback arms for 1 ms or more falls after this moment and waits
    // for a later pass, so a timer that keeps arming itself that way cannot hold the descriptors
    // up.
    int64_t now = now_ms();
    Loop::Due due;
    while (!loop.stop && soonest(loop, due) && due.when <= now) {
        std::pop_heap(loop.timer_heap.begin(), loop.timer_heap.end(), later);
        loop.timer_heap.pop_back();
        auto it = loop.timers.find(due.id);
        // The timer is taken out completely before its callback runs, so the callback may cancel
        // its own id, arm another timer or close its owner.
        std::function<void()> callback = std::move(it->second.callback);
        forget_handle(loop, it->second.owner, due.id);
        loop.timers.erase(it);
        run_callback(loop, callback);
    }
}

// In milliseconds for epoll_wait: 0 polls without sleeping, -1 sleeps until a descriptor is ready.
// A wait is capped at an hour so that it fits an int; a timer two hours away just costs one extra
// empty pass.
int wait_timeout(Loop& loop) {
    if (!loop.always_ready.empty()) return 0;
    Loop::Due due;
    if (!soonest(loop, due)) return -1;
    int64_t left = due.when - now_ms();
    return left < 0 ? 0 : (left > 3600000 ? 3600000 : static_cast<int>(left));
}

// Holds the watch's id rather than a pointer, as an earlier callback may remove the watch. The
// events are the whole descriptor's, narrowed for each watch in dispatch.
struct Ready {
    int watch;
    uint32_t revents;
};

// The watches that the kernel's events (and the descriptors it cannot
// watch) make ready, oldest watch first, as poll's pass over them went.
void collect_ready(Loop& loop, const epoll_event* events, int n, std::vector<Ready>& ready) {
    ready.clear();
    for (int i = 0; i < n; i++) {
        int fd = static_cast<int>(static_cast<uint32_t>(events[i].data.u64));
        auto d = loop.descriptors.find(fd);
        if (d == loop.descriptors.end() || d->second.events == 0 ||
            d->second.generation != static_cast<uint32_t>(events[i].data.u64 >> 32))
            continue;  // removed, or registered again, since the kernel saw it
        for (int id : d->second.watches)
            ready.push_back(Ready{id, events[i].events});
    }
    for (int fd : loop.always_ready) {
        // The record must exist: register_events takes a descriptor out of always_ready before
        // sync_descriptor erases it.
        const Loop::Descriptor& d = loop.descriptors.at(fd);
        for (int id : d.watches)
            ready.push_back(Ready{id, static_cast<uint32_t>(d.always)});
    }
    std::sort(ready.begin(), ready.end(),
              [](const Ready& a, const Ready& b) { return a.watch < b.watch; });
}

// Each ready watch gets what it asks for now (a callback before it in the
// same pass may have changed or removed it).
void dispatch(Loop& loop, const std::vector<Ready>& ready) {
    for (const Ready& r : ready) {
        if (loop.stop) return;
        auto it = loop.watches.find(r.watch);
        if (it == loop.watches.end() || it->second.events == 0) continue;
        // If a shared socket is both readable and writable, a watch on POLLIN sees only POLLIN.
        short revents = static_cast<short>(
            r.revents & (static_cast<uint16_t>(it->second.events) | kAlwaysReported));
        if (revents == 0) continue;
        std::function<void(short)> callback = it->second.callback;  // may unwatch itself
        run_callback(loop, [&] { callback(revents); });
    }
}

}  // namespace

Loop::Loop() : epoll_fd(epoll_create1(EPOLL_CLOEXEC)) {}

Loop::~Loop() {
    if (epoll_fd >= 0) close(epoll_fd);
}

int loop_open_owner(Loop& loop) {
    int id = loop.next_id++;
    loop.owners.insert(id);
    return id;
}

void loop_close_owner(Loop& loop, int owner) {
    assert(owner != kLoopHost && "the host's owner is never closed");
    assert(on_loop_thread(loop));
    // Closed before anything is dropped, so nothing new can be armed for it. Events already
    // collected for its watches find no watch in dispatch.
    loop.owners.erase(owner);
    loop.objects.erase(owner);
    auto it = loop.handles.find(owner);
    if (it == loop.handles.end()) return;
    std::set<int> ids;
    ids.swap(it->second);
    loop.handles.erase(it);
    for (int id : ids) {
        // An id is either a watch or a timer; the lookup in the other table finds nothing and does
        // no harm.
        auto w = loop.watches.find(id);
        if (w != loop.watches.end()) drop_watch(loop, w);
        loop.timers.erase(id);
    }
    compact_heap(loop);
}

bool loop_owner_open(const Loop& loop, int owner) {
    return owner == kLoopHost || loop.owners.count(owner) != 0;
}

void loop_set_object(Loop& loop, int owner, void* object) {
    assert(owner != kLoopHost && loop.owners.count(owner) && "an object for no open owner");
    // Checked again because the assert vanishes in builds with NDEBUG.
    if (loop.owners.count(owner)) loop.objects[owner] = object;
}

void* loop_object(const Loop& loop, int owner) {
    auto it = loop.objects.find(owner);
    return it == loop.objects.end() ? nullptr : it->second;
}

int loop_watch(Loop& loop, int owner, int fd, short events, std::function<void(short)> callback) {
    assert(callback && on_loop_thread(loop));
    if (!loop_owner_open(loop, owner)) return 0;
    int id = loop.next_id++;
    loop.watches[id] = Loop::Watch{owner, fd, events, std::move(callback)};
    loop.handles[owner].insert(id);
    if (fd >= 0) {  // a negative descriptor is never ready, as in poll
        loop.descriptors[fd].watches.push_back(id);
        sync_descriptor(loop, fd);
    }
    return id;
}

void loop_set_events(Loop& loop, int watch, short events) {
    auto it = loop.watches.find(watch);
    if (it == loop.watches.end() || it->second.events == events) return;
    it->second.events = events;
    sync_descriptor(loop, it->second.fd);
}

void loop_unwatch(Loop& loop, int watch) {
    auto it = loop.watches.find(watch);
    if (it == loop.watches.end()) return;
    // Must come before drop_watch, which erases the entry the owner is read from.
    forget_handle(loop, it->second.owner, watch);
    drop_watch(loop, it);
}

int loop_timer(Loop& loop, int owner, int64_t delay_ms, std::function<void()> callback) {
    assert(callback && on_loop_thread(loop));
    if (!loop_owner_open(loop, owner)) return 0;
    int id = loop.next_id++;
    int64_t when = now_ms() + (delay_ms < 0 ? 0 : delay_ms);
    loop.timers[id] = Loop::Timer{owner, when, std::move(callback)};
    loop.timer_heap.push_back(Loop::Due{when, id});
    std::push_heap(loop.timer_heap.begin(), loop.timer_heap.end(), later);
    loop.handles[owner].insert(id);
    return id;
}

void loop_cancel(Loop& loop, int timer) {
    auto it = loop.timers.find(timer);
    if (it == loop.timers.end()) return;
    forget_handle(loop, it->second.owner, timer);
    // The heap entry stays behind until it surfaces in soonest or compact_heap rebuilds the heap.
    loop.timers.erase(it);
    compact_heap(loop);
}

int64_t loop_timer_left(const Loop& loop, int timer) {
    auto it = loop.timers.find(timer);
    if (it == loop.timers.end()) return 0;
    int64_t left = it->second.when - now_ms();
    return left > 0 ? left : 0;
}

void loop_defer(Loop& loop, std::function<void()> work) {
    assert(work && on_loop_thread(loop));
    // Deferred work itself runs at depth 0, so what it defers runs at once, inside it.
    if (loop.depth == 0) {
        work();
        return;
    }
    loop.deferred.push_back(std::move(work));
}

void loop_run(Loop& loop) {
    assert(loop.running_in == std::thread::id() && "the loop runs already");
    loop.running_in = std::this_thread::get_id();
    std::vector<epoll_event> events(kEventsPerWait);
    std::vector<Ready> ready;
    while (!loop.stop) {
        int n = epoll_wait(loop.epoll_fd, events.data(), kEventsPerWait, wait_timeout(loop));
        // An interrupted wait counts as a pass without events, so due timers still run; any other
        // error ends the loop.
        if (n < 0 && errno != EINTR) break;
        collect_ready(loop, events.data(), n < 0 ? 0 : n, ready);
        // Descriptors go before timers, so input that has arrived can still cancel a timeout that
        // came due during the same sleep.
        dispatch(loop, ready);
        run_due_timers(loop);
    }
    loop.running_in = std::thread::id();
}

int loop_signal_fd(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals)
        sigaddset(&set, sig);
    // Without the block a signal would take its usual action instead of waiting to be read from
    // the descriptor.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // A write to a connection whose peer has gone then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace skyhost
