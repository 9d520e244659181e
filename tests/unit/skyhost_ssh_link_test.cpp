// One SSH connection's protocol (net/ssh_link.h) on a loop of its own, with
// libssh's client as the caller: answers given late, what a channel may
// ask for, and the ends of a connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "skyhost/core/common.h"
#include "skyhost/core/loop.h"
#include "skyhost/net/ssh_kex.h"
#include "skyhost/net/ssh_link.h"
#include "tests/skyhost_support/ssh_caller.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;
using skyhost::testing::SshCaller;

namespace {

// A server of SSH links and nothing else: passwords are checked after
// `delay_ms`, as the hasher would; keys are known by their blobs; a shell
// greets with the terminal it was given and echoes in capitals.
struct LinkServer {
    // One accepted connection. Callbacks hold its id, not its address, and look it up with find
    // each time, since the peer may be erased before they run.
    struct Peer {
        int id = 0;
        // Stays 0 while a key-exchange thread has the session; kex_back sets it, and until then
        // update leaves the loop alone.
        int watch = 0;
        SshLink link;
        // Bytes the link has not taken yet. flush cuts from the front just what ssh_link_write
        // accepted, so order is kept.
        std::string out;
    };

    skyhost::testing::ScratchDir dir;
    Loop loop;
    SshServer ssh;
    SshKex kex;  // the first key exchanges, on threads of their own
    std::vector<HostKey> keys;
    int listen_fd = -1;
    int wake_fd = -1;
    int port = 0;
    std::string password = "right-password";
    // Filled before start(), like delay_ms: the loop's thread reads both without the mutex.
    std::set<std::string> known_keys;
    int64_t delay_ms = 300;
    // Touched by the loop's thread alone once it runs; the destructor clears it after the join.
    std::map<int, std::unique_ptr<Peer>> peers;
    std::atomic<size_t> written{0};  // to the channels, in all
    std::thread thread;
    // Guards events only, which the loop's thread appends to and the test's thread reads.
    std::mutex mutex;
    std::vector<std::string> events;  // what happened, in order

    void note(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Returns a copy, so callers can search or print it while the loop goes on adding.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    // Matches a part of an event: "end junk" finds "end junk: " with whatever reason follows.
    bool saw(const std::string& e) {
        for (const std::string& s : seen())
            if (s.find(e) != std::string::npos) return true;
        return false;
    }
    // Looks every 10 ms until `ms` have passed; false means the event did not come in time.
    bool wait_saw(const std::string& e, int ms = 5000) {
        for (int64_t end = now_ms() + ms; now_ms() < end; usleep(10000))
            if (saw(e)) return true;
        return false;
    }

    Peer* find(int id) {
        auto it = peers.find(id);
        return it == peers.end() ? nullptr : it->second.get();
    }

    // What the link wants to poll for changes with each event or answer, so this follows both.
    void update(Peer& p) {
        if (p.watch) loop_set_events(loop, p.watch, ssh_link_poll_events(p.link));
    }

    void flush(Peer& p) {
        while (!p.out.empty()) {
            long n = ssh_link_write(p.link, p.out.data(), p.out.size());
            // The link takes no more for now. The rest stays in p.out until on_writable or new
            // input calls flush again.
            if (n <= 0) break;
            p.out.erase(0, static_cast<size_t>(n));
            written += static_cast<size_t>(n);
        }
    }

    void close_peer(int id) {
        loop_close_owner(loop, id);
        // The erase is deferred because on_end and on_input get here from inside the link's own
        // callbacks; erasing at once would destroy the link and the running function under their
        // caller. Until the erase, find still returns the peer.
        loop_defer(loop, [this, id] { peers.erase(id); });
    }

    void answer_later(int id, SshAnswer a) {
        loop_timer(loop, id, delay_ms, [this, id, a] {
            if (Peer* p = find(id)) {
                ssh_link_answer(p->link, a);
                // The answer is given outside any link event, so nothing else would refresh the
                // poll events afterwards.
                update(*p);
            }
        });
    }

    // Only passwords are answered late, through a timer; the other kinds get their answer before
    // this callback returns.
    void on_auth(Peer& p, SshAuthRequest& r) {
        int id = p.id;
        bool known = known_keys.count(r.key.blob) != 0;
        switch (r.kind) {
            case SshAuth::none:
                note("none " + r.user);
                ssh_link_answer(p.link, SshAnswer::refuse);
                break;
            case SshAuth::password:
                note("password " + r.user);
                // The password is compared now and only the verdict waits, so the timer keeps
                // nothing of the request.
                answer_later(id, r.password == password ? SshAnswer::accept : SshAnswer::refuse);
                break;
            case SshAuth::key_offer:
                note("offer " + r.key.type);
                // An offer only asks whether the key would do: key_ok invites the client to sign
                // with it, and the signed request then arrives as SshAuth::key.
                ssh_link_answer(p.link, known ? SshAnswer::key_ok : SshAnswer::refuse);
                break;
            case SshAuth::key:
                note("key " + r.key.fingerprint);
                ssh_link_answer(p.link, known ? SshAnswer::accept : SshAnswer::refuse);
                break;
        }
    }

    void on_input(Peer& p, const char* data, size_t n) {
        std::string in(data, n);
        // Queues 4 MiB (4194304 bytes) and an end mark, far more than a client's window takes at
        // once. The echo "FLOOD" follows the mark.
        if (in.find("flood") != std::string::npos) p.out += std::string(4 << 20, 'x') + "END";
        if (in.find("quit") != std::string::npos) {
            ssh_link_close(p.link, "goodbye");
            close_peer(p.id);
            // Leaves before the echo, as the link has just been closed.
            return;
        }
        for (char& c : in)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        p.out += in;
        flush(p);
    }

    void accept_one() {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto peer = std::make_unique<Peer>();
        Peer& p = *peer;
        p.id = loop_open_owner(loop);
        // Stored before ssh_link_accept, so a callback made during it already finds the peer. p
        // stays valid: the move hands over the pointer, not the object.
        peers[p.id] = std::move(peer);
        int id = p.id;
        p.link.on_auth = [this, id](SshAuthRequest& r) {
            if (Peer* q = find(id)) on_auth(*q, r);
        };
        p.link.on_shell = [this, id] {
            Peer* q = find(id);
            const SshTerminal& t = q->link.terminal;
            note("shell " + t.term + " " + std::to_string(t.width) + "x" +
                 std::to_string(t.height) + " " + t.locale);
            // Only queued here; on_writable or the next input sends it.
            q->out += "hello " + t.term + "\r\n> ";
        };
        p.link.on_input = [this, id](const char* d, size_t n) {
            if (Peer* q = find(id)) on_input(*q, d, n);
        };
        p.link.on_writable = [this, id] {
            if (Peer* q = find(id)) flush(*q);
        };
        p.link.on_end = [this, id](SshEnd kind, const std::string& why) {
            // Indexed by the number of the SshEnd value, so the names must stand in that enum's
            // order.
            static const char* const kKinds[] = {"closed", "junk", "refused"};
            note(std::string("end ") + kKinds[static_cast<int>(kind)] + ": " + why);
            close_peer(id);
        };
        std::string err;
        if (!ssh_link_accept(ssh, fd, p.link, err)) {
            note("accept failed: " + err);
            close_peer(id);
            return;
        }
        // Set before the session is lent, so the link has a way to call the exchange off for as
        // long as a kex thread holds it.
        p.link.cancel_lent = [this, id] { ssh_kex_cancel(kex, id); };
        ssh_kex_lend(kex, id, ssh_link_lend(p.link), p.link.budget);
    }

    // Sessions back from their key exchanges go on, watched from now on.
    void kex_back() {
        for (KexOutcome& o : ssh_kex_collect(kex)) {
            Peer* p = find(o.owner);
            // The connection ended during its exchange. No link is left to take the session back,
            // so it is freed here.
            if (p == nullptr) {
                ssh_kex_free(o.session);
                continue;
            }
            int id = p->id;
            ssh_link_back(p->link, o.back);
            // Taking the session back can end the link. close_peer only defers the erase, so find
            // may still succeed; `ended` catches that case, and a finished link gets no watch.
            if (find(id) == nullptr || p->link.ended) continue;
            p->watch = loop_watch(loop, id, ssh_link_fd(p->link), ssh_link_poll_events(p->link),
                                  [this, id](short revents) {
                                      if (Peer* q = find(id)) {
                                          ssh_link_event(q->link, revents);
                                          // Relies on the deferred erase: q still exists here even
                                          // if the event ended the connection.
                                          update(*q);
                                      }
                                  });
        }
    }

    // A failed ASSERT leaves only this function, before the thread exists. The thread starts last,
    // so the loop finds everything in place.
    void start() {
        std::string err;
        ASSERT_TRUE(host_keys_ensure(dir.path, keys, err)) << err;
        ASSERT_TRUE(ssh_server_start(ssh, keys, err)) << err;
        ASSERT_TRUE(ssh_kex_start(kex, err)) << err;
        loop_watch(loop, kLoopHost, kex.event_fd, POLLIN, [this](short) { kex_back(); });
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The port stays 0, so the kernel picks a free one, which getsockname reads back for the
        // callers.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listen_fd, 64), 0);
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        loop_watch(loop, kLoopHost, listen_fd, POLLIN, [this](short) { accept_one(); });
        // The destructor writes to wake_fd, so `stop` is set on the loop's own thread and a loop
        // asleep in its poll wakes up.
        loop_watch(loop, kLoopHost, wake_fd, POLLIN, [this](short) { loop.stop = true; });
        thread = std::thread([this] { loop_run(loop); });
    }

    ~LinkServer() {
        // Not joinable if start() was never called or failed early; then there is no loop to stop.
        if (thread.joinable()) {
            uint64_t one = 1;
            if (write(wake_fd, &one, sizeof one) < 0) {
            }
            thread.join();
        }
        // Links go first, while the key exchanges, the server and the host keys they were made
        // with still exist.
        peers.clear();
        ssh_kex_stop(kex);
        ssh_server_stop(ssh);
        host_keys_free(keys);
        if (listen_fd >= 0) close(listen_fd);
        if (wake_fd >= 0) close(wake_fd);
    }
};

// The steps run in this order and stop at the first one refused.
bool open_game(SshCaller& c, const std::string& term = "xterm-256color") {
    return c.open_channel() && c.pty(term, 100, 30) && c.shell();
}

}  // namespace

// A password answered 300 ms late, as the hasher answers; meanwhile the
// loop serves another caller from the key exchange to the shell.
TEST(SkyhostSshLink, LateAnswersNeverHoldUpOtherCallers) {
    LinkServer srv;
    std::string other_key = srv.dir.file("other");
    skyhost::testing::make_user_key(other_key);
    UserKey k;
    std::string err;
    ASSERT_TRUE(parse_public_key(srv.dir.read("other.pub"), k, err)) << err;
    srv.known_keys.insert(k.blob);
    srv.delay_ms = 1500;
    srv.start();

    std::thread slow([&] {
        SshCaller c(srv.port, "alice");
        ASSERT_TRUE(c.connect()) << c.error();
        EXPECT_EQ(c.password("right-password"), SSH_AUTH_SUCCESS) << c.error();
    });
    // From here alice's 1500 ms timer is pending, so all of bob's session falls within her wait.
    ASSERT_TRUE(srv.wait_saw("password alice"));
    int64_t started = now_ms();
    SshCaller fast(srv.port, "bob");
    ASSERT_TRUE(fast.connect()) << fast.error();
    EXPECT_EQ(fast.host_fingerprint(), srv.keys[0].fingerprint);
    EXPECT_EQ(fast.key(other_key), SSH_AUTH_SUCCESS) << fast.error();
    ASSERT_TRUE(open_game(fast));
    fast.wait_for("> ");
    // The bound lies under the 1500 ms delay: had bob waited for alice's answer, he would have
    // passed it.
    EXPECT_LT(now_ms() - started, 1000) << "served while the password waited";
    slow.join();
    // "key" is noted for a signed request, "offer" for a mere question, so this shows the key was
    // really used.
    EXPECT_TRUE(srv.saw("key " + k.fingerprint));
}

TEST(SkyhostSshLink, WrongPasswordsAndUnknownKeysAreRefused) {
    LinkServer srv;
    srv.delay_ms = 50;
    srv.start();
    std::string unknown = srv.dir.file("unknown");
    skyhost::testing::make_user_key(unknown);
    SshCaller c(srv.port, "alice");
    ASSERT_TRUE(c.connect()) << c.error();
    EXPECT_EQ(c.none(), SSH_AUTH_DENIED);
    // Asked after the refused none request, since a refusal is what carries the list of methods.
    EXPECT_EQ(c.methods(), SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    EXPECT_EQ(c.key(unknown), SSH_AUTH_DENIED);
    EXPECT_EQ(c.password("wrong-password"), SSH_AUTH_DENIED);
    // The same connection still gets in after three refusals.
    EXPECT_EQ(c.password("right-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(open_game(c));
    c.wait_for("> ");
}

// The pty's terminal and size and the client's locale reach the owner; a
// channel gets the game or nothing.
TEST(SkyhostSshLink, AChannelGetsTheGameOrNothing) {
    LinkServer srv;
    srv.delay_ms = 0;
    srv.start();
    SshCaller c(srv.port, "alice");
    ASSERT_TRUE(c.connect()) << c.error();
    ASSERT_EQ(c.password("right-password"), SSH_AUTH_SUCCESS);
    EXPECT_FALSE(c.remote_forward(20022)) << "tcpip-forward";
    EXPECT_FALSE(c.local_forward(srv.port)) << "direct-tcpip";
    // The session channel stays open through the refusals below, as the pty and shell on it must
    // still succeed.
    ASSERT_TRUE(c.open_channel());
    EXPECT_FALSE(c.second_session());
    EXPECT_FALSE(c.exec("/bin/sh -c id"));
    EXPECT_FALSE(c.subsystem("sftp"));
    EXPECT_FALSE(c.x11_forwarding());
    EXPECT_TRUE(c.env("LANG", "de_DE.ISO-8859-1"));
    // Sent between the other two, so en_US.UTF-8 can win only by precedence, not by being first or
    // last.
    EXPECT_TRUE(c.env("LC_ALL", "en_US.UTF-8"));
    EXPECT_TRUE(c.env("LC_CTYPE", "C"));  // LC_ALL comes first
    EXPECT_FALSE(c.env("LD_PRELOAD", "/tmp/evil.so"));
    // The escape byte is dropped and the rest kept: the shell sees "ansi-bbs[2J", which can no
    // longer clear a screen when echoed.
    ASSERT_TRUE(c.pty("ansi-bbs\x1b[2J", 132, 50));
    ASSERT_TRUE(c.shell());
    EXPECT_EQ(c.wait_for("> "), "hello ansi-bbs[2J\r\n> ");
    EXPECT_TRUE(srv.saw("shell ansi-bbs[2J 132x50 en_US.UTF-8"));
    EXPECT_FALSE(c.exec("id")) << "nothing after the shell either";
    c.send("abc");
    EXPECT_EQ(c.wait_for("ABC"), "ABC");
    c.send("quit");
    EXPECT_TRUE(c.closed());
}

// Output goes out as far as the client's window takes it; the rest waits
// in the owner's queue, and arrives once the client reads.
TEST(SkyhostSshLink, OutputWaitsForTheClientsWindow) {
    LinkServer srv;
    srv.delay_ms = 0;
    srv.start();
    SshCaller c(srv.port, "alice");
    ASSERT_TRUE(c.connect());
    ASSERT_EQ(c.password("right-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(open_game(c));
    c.wait_for("> ");
    // Read after the greeting has arrived, so the difference below counts the flood alone.
    size_t before = srv.written;
    c.send("flood");
    usleep(500 * 1000);  // the client reads nothing meanwhile
    size_t taken = srv.written - before;
    EXPECT_GT(taken, 0u);
    // 1280000 + 65536 = 1345536 bytes, under a third of the 4194304 queued, so most must still be
    // waiting in p.out.
    EXPECT_LE(taken, size_t{1280000} + 64 * 1024) << "at most the client's window";
    // Reading opens the window again, and on_writable sends the rest piece by piece.
    c.wait_for("END", 30000);
    EXPECT_GE(c.text.size(), size_t{4} << 20);
}

// What is not SSH, and what is too much, ends the connection and tells
// the owner why.
TEST(SkyhostSshLink, HostileCallersEnd) {
    LinkServer srv;
    srv.delay_ms = 0;
    srv.start();
    // The first three fail on the opening line: another protocol, an old version, an overlong
    // name. The last has a good line, then bytes that make no SSH packet.
    struct Case {
        std::string bytes;
        const char* end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "end junk"},
        {"SSH-1.5-ancient\r\n", "end junk"},
        {"SSH-2.0-" + std::string(300, 'x') + "\r\n", "end junk"},
        {"SSH-2.0-x\r\n" + std::string(2048, '\xff'), "end junk"},
    };
    for (const Case& k : cases) {
        // Without this, the previous case's "end junk" would satisfy the wait.
        srv.forget();
        int fd = connect_from("", srv.port);
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a connection already closed by the server into a failed send instead
        // of a SIGPIPE that kills the test.
        ASSERT_EQ(send(fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(k.bytes.size()));
        EXPECT_TRUE(srv.wait_saw(k.end)) << k.bytes.substr(0, 20) << "\n"
                                         << ::testing::PrintToString(srv.seen());
        close(fd);
    }
    // A client that closes at once is only gone.
    srv.forget();
    close(connect_from("", srv.port));
    EXPECT_TRUE(srv.wait_saw("end closed"));

    // Authentication attempts are counted, whatever they are.
    srv.forget();
    SshCaller c(srv.port, "alice");
    ASSERT_TRUE(c.connect());
    for (int i = 0; i < kMaxAuthAttempts; i++)
        EXPECT_EQ(c.none(), SSH_AUTH_DENIED);
    // One attempt past the limit. It may come back as a denial or as an error from the closed
    // connection, so only success is ruled out.
    EXPECT_NE(c.none(), SSH_AUTH_SUCCESS);
    EXPECT_TRUE(srv.wait_saw("end refused: too many authentication attempts"));
}
