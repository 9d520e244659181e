// The loop's owners: what a closed owner armed never runs, nothing can be
// armed for it afterwards, and work deferred from a callback runs after
// that callback, at the top level.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "skyhost/core/loop.h"
#include "skyhost/node/session.h"

using namespace skyhost;

namespace {

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
};

}  // namespace

TEST(SkyhostLoop, ClosingAnOwnerDropsWhatItArmed) {
    Loop loop;
    SocketPair p;
    std::vector<std::string> ran;
    int a = loop_open_owner(loop), b = loop_open_owner(loop);
    loop_timer(loop, a, 0, [&] { ran.push_back("a timer"); });
    loop_watch(loop, a, p.fds[0], POLLIN, [&](short) { ran.push_back("a watch"); });
    loop_timer(loop, b, 0, [&] { ran.push_back("b timer"); });
    loop_close_owner(loop, a);
    EXPECT_EQ(loop_timer(loop, a, 0, [&] { ran.push_back("too late"); }), 0);
    EXPECT_EQ(loop_watch(loop, a, p.fds[0], POLLIN, [&](short) { ran.push_back("too late"); }), 0);
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    loop_timer(loop, kLoopHost, 20, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(ran, std::vector<std::string>{"b timer"});
    EXPECT_TRUE(loop.watches.empty());
    EXPECT_EQ(loop.handles.count(a), 0u) << "nothing of a is kept";
}

TEST(SkyhostLoop, AnOwnerClosedByAnotherCallbackOfTheSameRoundDoesNotRun) {
    Loop loop;
    SocketPair p;
    std::vector<std::string> ran;
    int a = loop_open_owner(loop), b = loop_open_owner(loop);
    // Both descriptors are ready in the same round; the first callback
    // closes the other owner, whose callback must not run.
    loop_watch(loop, b, p.fds[0], POLLIN, [&](short) {
        ran.push_back("b");
        loop_close_owner(loop, a);
        loop.stop = true;
    });
    loop_watch(loop, a, p.fds[1], POLLOUT, [&](short) { ran.push_back("a"); });
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    loop_run(loop);
    EXPECT_EQ(ran, std::vector<std::string>{"b"});
}

TEST(SkyhostLoop, DeferredWorkRunsAfterTheCallback) {
    Loop loop;
    std::vector<std::string> ran;
    loop_timer(loop, kLoopHost, 0, [&] {
        loop_defer(loop, [&] { ran.push_back("deferred"); });
        ran.push_back("callback");
        loop.stop = true;
    });
    loop_run(loop);
    EXPECT_EQ(ran, (std::vector<std::string>{"callback", "deferred"}));
    loop_defer(loop, [&] { ran.push_back("at once"); });  // no callback runs now
    EXPECT_EQ(ran.back(), "at once");
}

// A session's callbacks find it by id: once it is closed, nothing of it
// is found or run, even a timer armed from inside its own handler.
TEST(SkyhostLoop, SessionsAreFoundByIdUntilClosed) {
    Loop loop;
    NodeSession s;
    session_open(loop, s);
    EXPECT_EQ(session_find(loop, s.id), &s);
    int id = s.id;
    int fired = 0;
    loop_timer(loop, id, 0, [&] { fired++; });
    session_close(s);
    EXPECT_EQ(session_find(loop, id), nullptr);
    EXPECT_EQ(loop_timer(loop, id, 0, [&] { fired++; }), 0);
    loop_timer(loop, kLoopHost, 10, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(fired, 0);
}

// One socket watched twice, for reading and for writing (a caller's
// socket): each watch gets what it asked for, and a watch that asks for
// nothing gets nothing, not even the hang-up, and costs no processor time.
TEST(SkyhostLoop, WatchesOfOneDescriptorGetWhatEachAskedFor) {
    Loop loop;
    SocketPair p;
    std::vector<short> in_events, out_events;
    int in = loop_watch(loop, kLoopHost, p.fds[0], POLLIN, [&](short r) {
        in_events.push_back(r);
        char buf[16];
        ASSERT_EQ(read(p.fds[0], buf, sizeof buf), 1);
    });
    int out = loop_watch(loop, kLoopHost, p.fds[0], POLLOUT, [&](short r) {
        out_events.push_back(r);
        loop_set_events(loop, out, 0);
    });
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    loop_timer(loop, kLoopHost, 10, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(in_events, std::vector<short>{POLLIN});
    EXPECT_EQ(out_events, std::vector<short>{POLLOUT});

    // The peer hangs up while neither watch asks for anything.
    loop_set_events(loop, in, 0);
    shutdown(p.fds[1], SHUT_RDWR);
    timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    loop.stop = false;
    loop_timer(loop, kLoopHost, 100, [&] { loop.stop = true; });
    loop_run(loop);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_EQ(in_events.size(), 1u);
    EXPECT_EQ(out_events.size(), 1u);
    EXPECT_LT(cpu_ms, 50) << "the loop spun on a hang-up nobody asked for";

    // Asked again, the reading watch sees the end of the stream.
    loop_set_events(loop, in, POLLIN);
    loop_unwatch(loop, in);
    std::vector<short> got;
    loop_watch(loop, kLoopHost, p.fds[0], POLLIN, [&](short r) {
        got.push_back(r);
        loop.stop = true;
    });
    loop.stop = false;
    loop_run(loop);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] & (POLLIN | POLLHUP));
}

// A callback that removes another watch of the same pass, closes its
// descriptor and watches a new one that got the same number: neither the
// removed watch nor the new one runs on the old descriptor's readiness.
TEST(SkyhostLoop, ADescriptorNumberReusedInOnePassGetsNoStaleEvents) {
    Loop loop;
    SocketPair a, b;
    std::vector<std::string> ran;
    int pipe_fds[2] = {-1, -1};
    int b_watch = 0;
    loop_watch(loop, kLoopHost, a.fds[0], POLLIN, [&](short) {
        ran.push_back("a");
        char buf[4];
        ASSERT_EQ(read(a.fds[0], buf, sizeof buf), 1);
        loop_unwatch(loop, b_watch);
        int number = b.fds[0];
        close(b.fds[0]);
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_EQ(pipe_fds[0], number) << "the lowest free number is given again";
        b.fds[0] = -1;
        // An empty pipe with its writer open: never readable.
        loop_watch(loop, kLoopHost, pipe_fds[0], POLLIN, [&](short) { ran.push_back("new"); });
    });
    b_watch = loop_watch(loop, kLoopHost, b.fds[0], POLLIN, [&](short) { ran.push_back("b"); });
    ASSERT_EQ(write(b.fds[1], "x", 1), 1);
    ASSERT_EQ(write(a.fds[1], "x", 1), 1);
    loop_timer(loop, kLoopHost, 10, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// epoll refuses regular files; poll reports them ready, and so does the loop
// (a caller on standard input may be a file).
TEST(SkyhostLoop, ARegularFileIsAlwaysReady) {
    Loop loop;
    char path[] = "/tmp/skyhost-loop-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    std::vector<short> got;
    int w = loop_watch(loop, kLoopHost, fd, POLLIN, [&](short r) {
        got.push_back(r);
        if (got.size() == 3) loop.stop = true;
    });
    loop_run(loop);
    EXPECT_EQ(got, std::vector<short>(3, POLLIN));
    loop_set_events(loop, w, 0);  // asks for nothing: never ready, the loop sleeps
    loop.stop = false;
    loop_timer(loop, kLoopHost, 10, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(got.size(), 3u);
    loop_unwatch(loop, w);
    EXPECT_TRUE(loop.descriptors.empty());
    close(fd);
}

// Timers run in the order of their deadlines, those of one deadline in the
// order they were armed; cancelled ones never run, and a connection that
// arms and cancels timers all day leaves no trace of them.
TEST(SkyhostLoop, TimersRunInOrderAndCancelledOnesAreForgotten) {
    Loop loop;
    std::vector<int> ran;
    loop_timer(loop, kLoopHost, 30, [&] { ran.push_back(30); });
    loop_timer(loop, kLoopHost, 10, [&] { ran.push_back(10); });
    loop_timer(loop, kLoopHost, 20, [&] { ran.push_back(21); });
    int cancelled = loop_timer(loop, kLoopHost, 15, [&] { ran.push_back(15); });
    loop_timer(loop, kLoopHost, 20, [&] { ran.push_back(22); });
    loop_cancel(loop, cancelled);
    EXPECT_EQ(loop_timer_left(loop, cancelled), 0);
    int owner = loop_open_owner(loop);
    for (int i = 0; i < 10000; i++)
        loop_cancel(loop, loop_timer(loop, owner, 600000, [&] { ran.push_back(-1); }));
    loop_timer(loop, owner, 600000, [&] { ran.push_back(-2); });
    loop_close_owner(loop, owner);
    EXPECT_LE(loop.timer_heap.size(), 64u + 2 * loop.timers.size());
    loop_timer(loop, kLoopHost, 40, [&] { loop.stop = true; });
    loop_run(loop);
    EXPECT_EQ(ran, (std::vector<int>{10, 21, 22, 30}));
}
