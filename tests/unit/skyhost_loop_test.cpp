// The loop's owners: what a closed owner armed never runs, nothing can be
// armed for it afterwards, and work deferred from a callback runs after
// that callback, at the top level.
#include <gtest/gtest.h>
#include <sys/socket.h>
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
