// skyhost play: the local terminal as the caller, with the real game.
// Under tmux as a person would see it, and on a pseudo-terminal for the
// exact bytes of each character set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

// The extra arguments go last, after the fixed ones. A zero pause keeps the tests from waiting on
// the host's pacing.
std::vector<std::string> play_args(const std::string& game, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {
        "play", game, "--user", "alice", "--door", skyraid_program(), "--pause-ms", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Runs the command through the shell and returns its standard output alone. The exit status is
// dropped, and a pipe that can't be opened gives an empty string, so callers must judge by the
// text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string shell_quote(const std::string& s) {
    return "'" + s + "'";
}

// A tmux server of this test alone.
struct Tmux {
    // The process id in the socket name gives this test process its own tmux server, so the
    // kill-server in the destructor can't end a developer's sessions.
    std::string socket = "skyhost-test-" + std::to_string(getpid());
    std::string cmd(const std::string& args) const { return "tmux -L " + socket + " " + args; }
    // Also runs when an assertion fails, and ends the pane's shell, which may still be in its long
    // sleep. The error text is discarded because the server may never have started.
    ~Tmux() { run(cmd("kill-server 2>/dev/null")); }
    std::string capture() const { return run(cmd("capture-pane -p -t play")); }
    void keys(const std::string& text) const {
        // With -l tmux types the text literally instead of looking it up as key names. Enter must
        // be a key name, so it needs a second call without -l.
        run(cmd("send-keys -t play -l " + shell_quote(text)));
        run(cmd("send-keys -t play Enter"));
    }
    // Waits until the pane shows `text`; returns the pane.
    std::string wait_for(const std::string& text, int timeout_ms = 15000) const {
        std::string pane;
        // Only the sleeps are counted, not the time tmux takes to answer, so 15000 means 300
        // attempts and somewhat more than 15 seconds.
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            pane = capture();
            if (pane.find(text) != std::string::npos) return pane;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Records a failure without stopping the test; the caller goes on with the last pane seen.
        ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << pane;
        return pane;
    }
};

}  // namespace

TEST(SkyhostPlay, UnderTmuxTheRuleIsBoxCharactersAndTheTerminalIsRestored) {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    GameDirFixture game;
    Tmux tmux;
    std::string play;
    for (const std::string& a : play_args(game.path))
        play += " " + shell_quote(a);
    // The order matters: the terminal mode is saved before and after the host runs, and the exit
    // code is written straight after the host, while $? is still its own. The final sleep keeps
    // the pane open so that its last screen can still be captured.
    std::string script =
        "cd " + shell_quote(game.path) +
        "; stty -g > before; LANG=C.UTF-8 LC_ALL= " + shell_quote(skyhost_program()) + play +
        "; echo \"exit $?\" > done; stty -g > after; sleep 60";
    // A detached session has no real terminal to take a size from, so -x and -y fix it. The -u
    // flag makes tmux treat the client as able to show UTF-8.
    run(tmux.cmd("-u new-session -d -s play -x 100 -y 30 " + shell_quote(script)));
    std::string pane = tmux.wait_for("Please enter your call sign >");
    EXPECT_NE(pane.find("\u2500\u2550\u2550\u2550\u2550"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Sky-Raid Version 1.9"), std::string::npos) << pane;
    tmux.keys("Maverick");
    // Each quip is sent only once its own question is on the screen, so typing can't run ahead of
    // the game: i = 2 waits for "killed?" and then sends "Quip 2".
    for (int i = 0; i < 4; i++) {
        tmux.wait_for(i == 0 ? "get hit?" : i == 1 ? "misses?" : i == 2 ? "killed?" : "opponent?");
        tmux.keys("Quip " + std::to_string(i));
    }
    tmux.wait_for("(AF - SRC):");
    tmux.keys("QUIT");
    for (int waited = 0; waited < 15000 && game.read("done").empty(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(game.read("done"), "exit 0\n");
    // The script writes "after" later than "done", so seeing the exit code doesn't mean the saved
    // mode is there yet; it needs its own wait.
    for (int waited = 0; waited < 5000 && game.read("after").empty(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Without this check, two empty reads would compare equal and the restore check below would
    // pass with nothing saved.
    EXPECT_FALSE(game.read("before").empty());
    EXPECT_EQ(game.read("after"), game.read("before")) << "the terminal's mode is restored";
    EXPECT_FALSE(game.read("USERS/00000001.ACC").empty()) << "alice is account 1 of the registry";
}

TEST(SkyhostPlay, CharacterSetFollowsTheLocaleOrTheOption) {
    // The rule is the same drawing in two encodings: \xC4 and \xCD are the code page 437 bytes for
    // U+2500 and U+2550. The middle case keeps the UTF-8 locale, which shows that the option wins
    // over it.
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> extra;
        std::string rule;
    } cases[] = {
        {"UTF-8 locale", {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="}, {}, "\u2500\u2550\u2550"},
        {"cp437 by option",
         {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="},
         {"--charset", "cp437"},
         "\xC4\xCD\xCD"},
        {"plain locale", {"LANG=C", "LC_ALL=", "LC_CTYPE=", "TERM=dumb"}, {}, "\xC4\xCD\xCD"},
    };
    for (const Case& c : cases) {
        GameDirFixture game;
        Child host;
        ChildOptions o;
        o.io = ChildIo::pty;
        o.env = c.env;
        host.start(skyhost_program(), play_args(game.path, c.extra), o);
        std::string seen = host.wait_for("Please enter your call sign > ");
        EXPECT_NE(seen.find(c.rule), std::string::npos) << c.name << ": " << seen;
        // The carriage return stands for the Enter key. GOODBYE at the call sign prompt ends the
        // session, and the host is expected to exit with 0.
        host.write("GOODBYE\r");
        EXPECT_EQ(host.wait_exit(), 0) << c.name;
        EXPECT_EQ(host.output().find("skyhost["), std::string::npos) << "no log on the screen";
    }
}

TEST(SkyhostPlay, LaysOutAMissingGameDirectory) {
    ScratchDir parent;
    // This only names a path inside the scratch directory; the first run must be refused there,
    // and the second, with --create, must fill the same path.
    std::string game = parent.file("new-game");
    Child refused;
    refused.start(skyhost_program(), play_args(game));  // no terminal to ask on
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_NE(refused.error_output().find("has no USERS folder"), std::string::npos);

    Child host;
    ChildOptions o;
    o.io = ChildIo::pty;
    host.start(skyhost_program(), play_args(game, {"--create"}), o);
    host.wait_for("Please enter your call sign > ");
    host.write("GOODBYE\r");
    EXPECT_EQ(host.wait_exit(), 0);
    // Compares whole contents with the demo directory's copy, so a truncated or altered file fails
    // as well as an absent one.
    EXPECT_EQ(parent.read("new-game/SR.sys"), run("cat " + shell_quote(demo_dir() + "/SR.sys")));
    EXPECT_EQ(parent.read("new-game/INSTRUCT.TXT"),
              run("cat " + shell_quote(demo_dir() + "/INSTRUCT.TXT")));

    // The init command must give the same layout without a play session or a pseudo-terminal.
    // Comparing with new-game is enough, as that SR.sys was already compared with the demo copy.
    Child init;
    init.start(skyhost_program(), {"init", parent.file("other")});
    EXPECT_EQ(init.wait_exit(), 0);
    EXPECT_EQ(parent.read("other/SR.sys"), parent.read("new-game/SR.sys"));
}

// A second play as the same user is refused with the way to play as
// someone else beside it.
TEST(SkyhostPlay, SecondPlayAsTheSameUserSaysHowToPlayAsAnother) {
    GameDirFixture game;
    Child first;
    ChildOptions o;
    o.io = ChildIo::pty;
    o.env = {"LANG=C.UTF-8", "LC_ALL="};
    first.start(skyhost_program(), play_args(game.path), o);
    // The prompt shows that the first session is up and holds its node; starting the second
    // earlier would make it a race which of them is refused.
    first.wait_for("Please enter your call sign > ");
    Child second;
    second.start(skyhost_program(), play_args(game.path));
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.error_output().find("alice is already on node 1"), std::string::npos)
        << second.error_output();
    EXPECT_NE(second.error_output().find("--user NAME"), std::string::npos)
        << second.error_output();
    // The first session is ended only now, because alice must stay on node 1 until the second has
    // been refused.
    first.write("GOODBYE\r");
    EXPECT_EQ(first.wait_exit(), 0);
}

// A locale that is not UTF-8 on a terminal that shows UTF-8: the host asks
// the terminal where a two-byte character left the cursor, and believes
// the answer over the locale; without an answer it says how to change it.
TEST(SkyhostPlay, TerminalThatShowsUtf8IsBelievedOverThePlainLocale) {
    struct Case {
        const char* name;
        const char* term;
        // The reply is row;column. From column 1, a UTF-8 terminal draws the two bytes as one
        // character and reports column 2, while a single-byte terminal draws two and reports
        // column 3.
        const char* answer;  // nullptr: the terminal does not answer
        std::string rule;
        bool hint;
    } cases[] = {
        {"UTF-8 terminal", "xterm-256color", "\x1b[24;2R", "\u2500\u2550\u2550", false},
        {"single-byte terminal", "xterm", "\x1b[24;3R", "\xC4\xCD\xCD", false},
        {"no answer", "xterm", nullptr, "\xC4\xCD\xCD", true},
        {"dumb terminal, not asked", "dumb", nullptr, "\xC4\xCD\xCD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDirFixture game;
        Child host;
        ChildOptions o;
        o.io = ChildIo::pty;
        o.env = {"LANG=C", "LC_ALL=", "LC_CTYPE=", std::string("TERM=") + c.term};
        host.start(skyhost_program(), play_args(game.path), o);
        if (c.answer != nullptr) {
            // The carriage return puts the cursor in column 1, \xC3\xA9 is one accented letter in
            // UTF-8, and \x1b[6n requests the cursor position. The test plays the terminal, so it
            // replies only after the request has appeared.
            host.wait_for("\r\xC3\xA9\x1b[6n");
            host.write(c.answer);
        }
        std::string seen = host.wait_for("Please enter your call sign > ");
        // Compares two truths, so it fails both when a dumb terminal is asked and when another one
        // isn't.
        EXPECT_EQ(host.output().find("\x1b[6n") != std::string::npos,
                  std::string(c.term) != "dumb");
        EXPECT_NE(seen.find(c.rule), std::string::npos) << seen;
        host.write("GOODBYE\r");
        EXPECT_EQ(host.wait_exit(), 0);
        // Collects output still waiting after the exit, so that the hint is judged on the full
        // text, whether it is expected or must be absent.
        host.drain(100);
        EXPECT_EQ(host.output().find("--charset utf8") != std::string::npos, c.hint)
            << host.output().substr(host.output().size() - 300);
    }
}

// The game's screen clear gains a cursor home on every terminal.
TEST(SkyhostPlay, ScreenClearIsFollowedByHomeOnEveryTerminal) {
    // The trace below reads env[0] and env[1], so every case must give at least two settings.
    struct Case {
        std::vector<std::string> env, extra;
    } cases[] = {
        {{"LANG=C.UTF-8", "TERM=dumb"}, {}},
        {{"LANG=C", "TERM=xterm"}, {"--charset", "cp437"}},
        {{"LANG=C", "TERM=ansi"}, {"--charset", "cp437"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0] + " " + c.env[1]);
        GameDirFixture game;
        Child host;
        ChildOptions o;
        o.io = ChildIo::pty;
        o.env = c.env;
        // LC_ALL and LC_CTYPE outrank LANG, so they are blanked to keep the developer's own locale
        // from deciding the case.
        o.env.insert(o.env.end(), {"LC_ALL=", "LC_CTYPE="});
        host.start(skyhost_program(), play_args(game.path, c.extra), o);
        std::string seen = host.wait_for("Please enter your call sign > ");
        size_t clear = seen.find("\x1b[2J");
        // This must stop the test: npos + 4 wraps round to 3, and the next check would then
        // compare unrelated bytes.
        ASSERT_NE(clear, std::string::npos) << seen;
        // The clear sequence is four bytes long, so the home sequence must start right behind it:
        // with the clear at 10, bytes 14 to 16 are compared. Anything in between fails.
        EXPECT_EQ(seen.compare(clear + 4, 3, "\x1b[H"), 0) << seen;
        host.write("GOODBYE\r");
        EXPECT_EQ(host.wait_exit(), 0);
    }
}
