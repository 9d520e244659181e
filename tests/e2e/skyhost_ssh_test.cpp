// skyhost serve's SSH front door: logins with a password and with a key,
// the failed-login delays, the sign-up through the new-user name, what a
// channel may not ask for, the character set from the pty and the locale,
// one user on one node, and OpenSSH's own client with algorithms that must
// be refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "skyhost/core/common.h"
#include "tests/skyhost_support/ssh_caller.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

std::string users(const GameDirFixture& game, const std::vector<std::string>& words,
                  int expect_exit = 0) {
    std::vector<std::string> args = {"users", game.path};
    args.insert(args.end(), words.begin(), words.end());
    Child c;
    c.start(skyhost_program(), args);
    c.close_input();
    EXPECT_EQ(c.wait_exit(), expect_exit) << c.error_output();
    return c.drain(100) + c.error_output();
}

// The SSH server with the fake door; its telnet door too when `telnet`.
void start(ServerProcess& server, const GameDirFixture& game, std::vector<std::string> extra = {},
           bool telnet = false) {
    server.telnet = telnet;
    server.ssh = true;
    // Every test calls from 127.0.0.1, one connection after another (the
    // server may still be closing the last one when the next comes).
    extra.insert(extra.end(), {"--per-minute", "1000", "--per-source", "20"});
    server.start(game.path, with_fake_door(extra));
}

// Authenticated, with a pty and the shell: at the fake door's prompt.
void into_game(SshCaller& c, const std::string& term = "xterm-256color") {
    ASSERT_TRUE(c.open_channel());
    ASSERT_TRUE(c.pty(term));
    ASSERT_TRUE(c.shell());
    c.wait_for("FAKE DOOR node ");
    c.wait_for("> ");
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// OpenSSH's client, no host key kept, under sshpass when it logs in with
// a password: its exit code and what it printed. When `wait` is given, it
// is awaited and `then` typed (the input stays open until then: a client
// whose input ends ends its channel).
struct OpenSsh {
    int exit = -1;
    std::string out;
};
OpenSsh run_ssh(int port, const std::string& user, const std::vector<std::string>& options,
                const std::string& password = "", const std::string& wait = "",
                const std::string& then = "") {
    std::vector<std::string> args;
    if (!password.empty()) args = {"-e", "ssh"};  // sshpass's variable SSHPASS
    args.insert(args.end(), {"-p", std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o",
                             "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10"});
    if (password.empty()) args.insert(args.end(), {"-o", "BatchMode=yes"});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(user + "@127.0.0.1");
    Child c;
    ChildOptions o;
    if (!password.empty()) o.env = {"SSHPASS=" + password};
    c.start(password.empty() ? "/usr/bin/ssh" : "/usr/bin/sshpass", args, o);
    OpenSsh r;
    if (!wait.empty()) {
        r.out = c.wait_for(wait, 20000);
        c.write(then);
    }
    c.close_input();
    r.exit = c.wait_exit(30000);
    r.out += c.drain(100) + c.error_output();
    return r;
}

}  // namespace

// The host keys are made at the first start and logged; the client sees
// the logged fingerprint; a known user logs in with the password.
TEST(SkyhostSsh, PasswordLoginAndTheHostKeysFingerprint) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    ServerProcess server;
    start(server, game);
    std::string log = server.log();
    EXPECT_NE(log.find("SSH host key ED25519 SHA256:"), std::string::npos) << log;
    EXPECT_NE(log.find("made now"), std::string::npos) << log;
    SshCaller c(server.ssh_port, "alice");
    ASSERT_TRUE(c.connect()) << c.error();
    std::string fingerprint = c.host_fingerprint();
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_NE(log.find("ED25519 " + fingerprint), std::string::npos) << log;
    EXPECT_EQ(c.password("alice-password"), SSH_AUTH_SUCCESS) << c.error();
    EXPECT_NE(c.banner().find("log in with the name new"), std::string::npos) << c.banner();
    into_game(c);
    c.line("box");
    EXPECT_EQ(c.wait_for("> "), "box\r\n\r\n\u2500\u2550\u2502\r\n> ") << "xterm is UTF-8";
    c.line("quit");
    c.wait_for("Play again? (Y/N) ");
    c.send("n");
    c.wait_for("Goodbye!");
    EXPECT_TRUE(c.closed());
    log = server.log();
    EXPECT_NE(log.find("\"Alice\" logged in from 127.0.0.1"), std::string::npos) << log;
}

// A key added with `users key add` logs its user in, and no other; a
// removed key logs nobody in.
TEST(SkyhostSsh, KeyLoginAndTheSysopsKeyCommands) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    add_user(game, "Bob", "bob-password");
    std::string key = game.file("alice_key");
    make_user_key(key);
    std::string added = users(game, {"key", "add", "alice", key + ".pub"});
    EXPECT_NE(added.find("Added the key ssh-ed25519 SHA256:"), std::string::npos) << added;
    std::string listed = users(game, {"key", "list", "Alice"});
    EXPECT_NE(listed.find("ssh-ed25519 SHA256:"), std::string::npos) << listed;
    users(game, {"key", "add", "alice", key + ".pub"}, 1);  // the same key again
    users(game, {"key", "add", "alice", key}, 1);           // the private key
    ServerProcess server;
    start(server, game);
    {
        SshCaller c(server.ssh_port, "alice");
        ASSERT_TRUE(c.connect());
        EXPECT_EQ(c.key(key), SSH_AUTH_SUCCESS) << c.error();
        into_game(c);
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    {
        SshCaller c(server.ssh_port, "bob");
        ASSERT_TRUE(c.connect());
        EXPECT_EQ(c.key(key), SSH_AUTH_DENIED) << "Alice's key is not Bob's";
        EXPECT_EQ(c.password("bob-password"), SSH_AUTH_SUCCESS);
    }
    // OpenSSH's client with the key file.
    OpenSsh real = run_ssh(server.ssh_port, "alice", {"-i", key, "-o", "IdentitiesOnly=yes", "-tt"},
                           "", "FAKE DOOR node", "logoff\r");
    EXPECT_NE(real.out.find("FAKE DOOR node"), std::string::npos) << real.out;
    EXPECT_NE(users(game, {"key", "remove", "alice", key + ".pub"}).find("Removed 1 key of alice"),
              std::string::npos);
    SshCaller c(server.ssh_port, "alice");
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.key(key), SSH_AUTH_DENIED);
}

// Three wrong passwords end the connection with a penalty; from then on
// every check of the account waits, from any address, as over telnet.
TEST(SkyhostSsh, ThreeWrongPasswordsGetTheDelays) {
    GameDirFixture game;
    add_user(game, "Bob", "right-password");
    ServerProcess server;
    start(server, game);
    {
        SshCaller c(server.ssh_port, "bob");
        ASSERT_TRUE(c.connect());
        for (int i = 1; i <= 2; i++)
            EXPECT_EQ(c.password("wrong-guess-" + std::to_string(i)), SSH_AUTH_DENIED) << i;
        // The third is not answered: a moment later the server ends the
        // connection (its last words, the disconnect message, are read
        // and dropped here with the rest).
        ssh_set_blocking(c.session, 0);
        int64_t t0 = skyhost::now_ms();
        EXPECT_EQ(c.password("wrong-guess-3"), SSH_AUTH_AGAIN);
        std::string rest;
        char buf[4096];
        ssize_t n;
        while ((n = recv(c.fd(), buf, sizeof buf, 0)) > 0 && skyhost::now_ms() - t0 < 10000)
            rest.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << "the server ends the connection";
        EXPECT_GE(skyhost::now_ms() - t0, 2500);
    }
    // From another address (127.0.0.1 serves its penalty): the account's
    // delay of a second has run out meanwhile; its fourth failure makes the
    // next check wait two, then the right password is taken.
    SshCaller c(server.ssh_port, "bob", "127.0.0.2");
    ASSERT_TRUE(c.connect()) << c.error();
    EXPECT_EQ(c.password("wrong-guess-4"), SSH_AUTH_DENIED);
    int64_t t0 = skyhost::now_ms();
    EXPECT_EQ(c.password("right-password"), SSH_AUTH_SUCCESS) << c.error();
    EXPECT_GE(skyhost::now_ms() - t0, 1800) << "the account's delay";
    server.child.signal(SIGTERM);
    EXPECT_EQ(server.child.wait_exit(), 0);
    std::string log = server.log();
    EXPECT_EQ(count(log, "lockout: failed logins for \"bob\""), 1) << log;
    EXPECT_NE(log.find("penalty: 127.0.0.1 refused for 1 s (failed logins)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("3 failed logins"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-guess"), std::string::npos) << "no password in the log";
}

// The new-user name signs up in the dialogue; the account then logs in
// with its password. A taken name is asked again.
TEST(SkyhostSsh, SignUpThroughTheNewUserName) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    ServerProcess server;
    start(server, game, {"--ssh-new-user", "guest"});
    {
        SshCaller c(server.ssh_port, "Guest");
        ASSERT_TRUE(c.connect());
        ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
        ASSERT_TRUE(c.open_channel() && c.pty("xterm") && c.shell());
        c.wait_for("Enter your name: ");
        c.line("alice");
        c.wait_for("The name Alice is taken.");
        c.wait_for("Enter your name: ");
        c.line("Carol");
        c.wait_for("Create it? (Y/N) ");
        c.send("y");
        c.wait_for("Choose a password: ");
        c.line("carol-password");
        c.wait_for("Repeat the password: ");
        c.line("carol-password");
        c.wait_for("Your account is ready.");
        c.wait_for("> ");
        c.line("quit");
        c.wait_for("Play again? (Y/N) ");
        c.send("n");
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(c.text.find("carol-password"), std::string::npos) << "not echoed";
    }
    SshCaller again(server.ssh_port, "carol");
    ASSERT_TRUE(again.connect());
    EXPECT_EQ(again.password("carol-password"), SSH_AUTH_SUCCESS);
    SshCaller nobody(server.ssh_port, "new");
    ASSERT_TRUE(nobody.connect());
    EXPECT_EQ(nobody.none(), SSH_AUTH_DENIED) << "only the configured name signs up";
}

// A channel gets the game or nothing: exec, subsystems, forwarding and a
// second session are refused, and the game still runs.
TEST(SkyhostSsh, ExecShellForwardingAndSubsystemsAreRefused) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    ServerProcess server;
    start(server, game);
    SshCaller c(server.ssh_port, "alice");
    ASSERT_TRUE(c.connect());
    ASSERT_EQ(c.password("alice-password"), SSH_AUTH_SUCCESS);
    EXPECT_FALSE(c.remote_forward(20022));
    EXPECT_FALSE(c.local_forward(server.ssh_port));
    ASSERT_TRUE(c.open_channel());
    EXPECT_FALSE(c.exec("id"));
    EXPECT_FALSE(c.subsystem("sftp"));
    EXPECT_FALSE(c.x11_forwarding());
    EXPECT_FALSE(c.second_session());
    ASSERT_TRUE(c.pty("xterm"));
    ASSERT_TRUE(c.shell());
    c.wait_for("> ");
    EXPECT_FALSE(c.exec("id"));
    c.line("logoff");
    EXPECT_TRUE(c.closed());
    // OpenSSH's client: a command, sftp and a port forward get nothing.
    OpenSsh command = run_ssh(server.ssh_port, "alice", {"id"}, "alice-password");
    EXPECT_NE(command.exit, 0);
    EXPECT_EQ(command.out.find("uid="), std::string::npos) << command.out;
    OpenSsh forward = run_ssh(server.ssh_port, "alice",
                              {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "20023:127.0.0.1:22"},
                              "alice-password");
    EXPECT_NE(forward.exit, 0) << forward.out;
}

// The pty's terminal type and the client's locale choose the character
// set, UTF-8 when neither says; one user is on one node at a time, by
// whichever door.
TEST(SkyhostSsh, TerminalLocaleAndOneUserOneNode) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    add_user(game, "Bob", "bob-password");
    ServerProcess server;
    start(server, game, {}, true);
    struct Case {
        const char* term;
        const char* lang;
        const char* box;
    } cases[] = {
        {"vt100", "", "\u2500\u2550\u2502"},                  // nothing says: UTF-8
        {"vt100", "de_DE.CP437", "\xC4\xCD\xB3"},             // the locale, kept
        {"xterm", "en_US.ISO-8859-1", "\u2500\u2550\u2502"},  // the terminal first
        {"vt100", "", "\xC4\xCD\xB3"},                        // the set kept
        {"ansi", "", "\xC4\xCD\xB3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.term) + " " + k.lang);
        SshCaller c(server.ssh_port, "bob");
        ASSERT_TRUE(c.connect());
        ASSERT_EQ(c.password("bob-password"), SSH_AUTH_SUCCESS);
        ASSERT_TRUE(c.open_channel());
        if (*k.lang) {
            ASSERT_TRUE(c.env("LANG", k.lang));
        }
        ASSERT_TRUE(c.pty(k.term));
        ASSERT_TRUE(c.shell());
        c.wait_for("> ");
        c.line("box");
        EXPECT_EQ(c.wait_for("> "), std::string("box\r\n\r\n") + k.box + "\r\n> ");
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    TelnetCaller t(server.port);
    t.wait_for("Enter your name: ");
    t.line("Alice");
    t.wait_for("Password: ");
    t.line("alice-password");
    t.wait_for("FAKE DOOR node 1\r\n> ");
    SshCaller second(server.ssh_port, "alice");
    ASSERT_TRUE(second.connect());
    ASSERT_EQ(second.password("alice-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(second.open_channel() && second.pty("xterm") && second.shell());
    second.wait_for("Alice is already on line on node 1; goodbye.");
    EXPECT_TRUE(second.closed());
    t.line("logoff");
    EXPECT_TRUE(t.closed());
}

// A caller who drops the connection in the game: the door gets the end
// order and ends (the real game saves, tests/e2e/skyhost_ssh_game_test.cpp),
// the node is free again, the user can come back.
TEST(SkyhostSsh, HangUpInTheGameEndsTheDoorAndFreesTheNode) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    ServerProcess server;
    start(server, game);
    {
        SshCaller c(server.ssh_port, "alice");
        ASSERT_TRUE(c.connect());
        ASSERT_EQ(c.password("alice-password"), SSH_AUTH_SUCCESS);
        into_game(c);
        c.hang_up();
    }
    std::string log;
    for (int waited = 0; waited < 15000; waited += 50) {
        log = server.log();
        if (log.find("the door ended after the end order") != std::string::npos) break;
        usleep(50000);
    }
    EXPECT_NE(log.find("end order to the door (caller gone"), std::string::npos) << log;
    EXPECT_NE(log.find("the door ended after the end order"), std::string::npos) << log;
    SshCaller back(server.ssh_port, "alice");
    ASSERT_TRUE(back.connect());
    ASSERT_EQ(back.password("alice-password"), SSH_AUTH_SUCCESS);
    into_game(back);
    back.line("logoff");
    EXPECT_TRUE(back.closed());
}

// OpenSSH's client offering only what uses SHA-1 or CBC finds nothing in
// common; the server goes on serving. Which side sees it first depends on
// timing: the client says "no matching", or the server's close during the
// key exchange reaches it first (and no password is ever asked).
TEST(SkyhostSsh, OnlyModernAlgorithms) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-password");
    ServerProcess server;
    start(server, game);
    const std::vector<std::vector<std::string>> refused = {
        {"-o", "KexAlgorithms=diffie-hellman-group14-sha1"},
        {"-o", "HostKeyAlgorithms=ssh-rsa"},
        {"-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha1"},
        {"-o", "Ciphers=aes128-cbc"},
        {"-o", "Ciphers=3des-cbc"},
        // The costliest group: some 13 ms of the server's processor a login.
        {"-o", "KexAlgorithms=diffie-hellman-group16-sha512"},
    };
    for (const auto& options : refused) {
        OpenSsh r = run_ssh(server.ssh_port, "alice", options);
        EXPECT_NE(r.exit, 0) << options[1];
        bool no_match = r.out.find("no matching") != std::string::npos;
        bool closed_in_kex = r.out.find("Connection closed by") != std::string::npos &&
                             r.out.find("password:") == std::string::npos;
        EXPECT_TRUE(no_match || closed_in_kex) << options[1] << ": " << r.out;
    }
    OpenSsh ok =
        run_ssh(server.ssh_port, "alice", {"-tt"}, "alice-password", "FAKE DOOR node", "logoff\r");
    EXPECT_NE(ok.out.find("FAKE DOOR node"), std::string::npos) << ok.out;
    // Only SHA-2 signatures from an RSA host key, too; and what SyncTERM's
    // cryptlib offers, with elliptic curves and without (its ciphers, MAC
    // and RSA host key, P-256 or the 2048-bit group).
    const std::vector<std::vector<std::string>> taken = {
        {"-o", "HostKeyAlgorithms=rsa-sha2-256"},
        {"-o", "KexAlgorithms=ecdh-sha2-nistp256", "-o", "HostKeyAlgorithms=rsa-sha2-256", "-o",
         "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256"},
        {"-o", "KexAlgorithms=diffie-hellman-group14-sha256", "-o",
         "HostKeyAlgorithms=rsa-sha2-256", "-o", "Ciphers=aes256-ctr", "-o", "MACs=hmac-sha2-256"},
    };
    for (auto options : taken) {
        options.insert(options.begin(), "-tt");
        OpenSsh r = run_ssh(server.ssh_port, "alice", options, "alice-password", "FAKE DOOR node",
                            "logoff\r");
        EXPECT_NE(r.out.find("FAKE DOOR node"), std::string::npos) << options[2] << ": " << r.out;
    }
}

// SSH alone: no telnet port at all.
TEST(SkyhostSsh, SshOnly) {
    GameDirFixture game;
    ServerProcess server;
    start(server, game);
    EXPECT_EQ(server.port, 0);
    EXPECT_EQ(server.log().find("listening on"), std::string::npos) << server.log();
    SshCaller c(server.ssh_port, "new");
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.password("anything"), SSH_AUTH_SUCCESS) << "a password typed for new is dropped";
    ASSERT_TRUE(c.open_channel() && c.pty("xterm") && c.shell());
    c.wait_for("Enter your name: ");
}
