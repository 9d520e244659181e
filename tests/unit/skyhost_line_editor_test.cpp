/*
 * Checks how raw terminal bytes become typed lines, and what is echoed back to the caller. Each
 * feed() call pushes its bytes one at a time through editor_feed() and gathers the finished lines
 * and the echo. State such as a half-typed line lives in the LineEditor, so tests that set
 * options, read counters or feed in stages pass their own editor, while the others get a fresh one
 * per call. The enter_filter() test needs no editor and carries its own after_cr flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/node/line_editor.h"

using namespace skyhost;

namespace {

struct Fed {
    std::vector<std::string> lines;
    std::string echo;
};

// The cast keeps bytes above 0x7F from being negative where char is signed. Text not yet ended by
// Enter stays in e for the next call, while echo holds only what this call produced.
Fed feed(LineEditor& e, const std::string& bytes) {
    Fed f;
    for (char c : bytes) {
        std::string line;
        if (editor_feed(e, static_cast<unsigned char>(c), f.echo, line)) f.lines.push_back(line);
    }
    return f;
}

Fed feed(const std::string& bytes) {
    LineEditor e;
    return feed(e, bytes);
}

}  // namespace

TEST(SkyhostLineEditor, EveryFormOfEnterEndsOneLine) {
    // CR NUL needs the explicit length 8, since a string built from a plain literal would stop at
    // its first NUL.
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR", "ab\rcd\r", {"ab", "cd"}},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"CR NUL", std::string("ab\r\0cd\r\0", 8), {"ab", "cd"}},
        {"lone LF", "ab\ncd\n", {"ab", "cd"}},
        {"empty lines", "\r\r\n\n", {"", "", ""}},
        {"LF LF", "\n\n", {"", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feed(c.in).lines, c.lines) << c.name;
}

TEST(SkyhostLineEditor, BackspaceDelAndCtrlUErase) {
    // Backspace takes c and DEL takes b, so d lands behind a. Either key echoes backspace, space,
    // backspace to blank the character on screen. The literal is split because \x7Fd would be read
    // as one hex escape.
    Fed f = feed(
        "abc\b\x7F"
        "d\r");
    EXPECT_EQ(f.lines, std::vector<std::string>{"ad"});
    EXPECT_EQ(f.echo, "abc\b \b\b \bd\r\n");
    EXPECT_EQ(feed("\b\x7Fx\r").lines, std::vector<std::string>{"x"});  // nothing to erase
    EXPECT_EQ(feed("junk\x15ok\r").lines, std::vector<std::string>{"ok"});
}

TEST(SkyhostLineEditor, EscapeSequencesAndControlsNeverReachTheLine) {
    struct Case {
        const char* name;
        std::string in;
    } cases[] = {
        {"cursor position report", "a\033[24;80Rb\r"},
        {"arrow keys", "a\033[A\033[Bb\r"},
        {"application keypad", "a\033OPb\r"},
        {"two-byte escape", "a\033=b\r"},
        {"string ended by BEL",
         "a\033]11;rgb:0000/0000/0000\x07"
         "b\r"},
        {"string ended by ESC backslash", "a\033P1$r0m\033\\b\r"},
        {"control bytes",
         "a\x01\x02\t\x1A"
         "b\r"},
    };
    for (const Case& c : cases) {
        Fed f = feed(c.in);
        EXPECT_EQ(f.lines, std::vector<std::string>{"ab"}) << c.name;
        EXPECT_EQ(f.echo, "ab\r\n") << c.name;
    }
}

TEST(SkyhostLineEditor, LinesAreHeldToTheLongestTheDoorTakes) {
    LineEditor e;
    // Of the 1100 bytes 1019 are kept; the other 81 are dropped rather than carried into a second
    // line, and the bell tells the caller.
    Fed f = feed(e, std::string(1100, 'x') + "\r");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0].size(), 1019u);
    EXPECT_NE(f.echo.find('\a'), std::string::npos);
}

TEST(SkyhostLineEditor, CodePage437BytesAreTyped) {
    EXPECT_EQ(feed("caf\x82\r").lines, std::vector<std::string>{"caf\x82"});
}

TEST(SkyhostLineEditor, WithoutEchoOnlyTheLineBreakShows) {
    LineEditor e;
    e.echo = false;
    Fed f = feed(e, "secret\b!\r");
    EXPECT_EQ(f.lines, std::vector<std::string>{"secre!"});
    EXPECT_EQ(f.echo, "\r\n");
}

TEST(SkyhostLineEditor, EnterEchoFollowsTheLinefeedChoice) {
    LineEditor e;
    e.echo_linefeed = false;
    EXPECT_EQ(feed(e, "a\r").echo, "a\r");
}

TEST(SkyhostLineEditor, TypedAheadKeysCanBeTaken) {
    LineEditor e;
    // Taking the typed keys also empties the editor, so the Enter fed next ends an empty line.
    feed(e, "fight\r x");
    EXPECT_EQ(editor_take_typed(e), " x");
    EXPECT_EQ(feed(e, "\r").lines, std::vector<std::string>{""});
}

TEST(SkyhostLineEditor, EnterFilterKeepsOneKeyPerEnter) {
    // The LF and the NUL directly behind a CR are dropped. The last LF follows x, so it counts as
    // an Enter of its own and is kept.
    std::string in("\r\n\r\0\rx\n", 7), out;
    bool after_cr = false;
    for (char c : in)
        if (enter_filter(after_cr, static_cast<unsigned char>(c))) out += c;
    EXPECT_EQ(out, "\r\r\rx\n");
}

// After a one-key answer, the Enter typed behind it (in any of its forms,
// in the same chunk or later) answers nothing; anything else is typed.
TEST(SkyhostLineEditor, TheEnterBehindAKeyIsDropped) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "\r\nsecret\r", {"secret"}},
        {"CR NUL", std::string("\r\0secret\r", 9), {"secret"}},
        {"lone LF", "\nsecret\n", {"secret"}},
        {"no Enter at all", "secret\r", {"secret"}},
        {"a second Enter is a line", "\r\r", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEditor e;
        e.skip_enter = true;
        EXPECT_EQ(feed(e, c.in).lines, c.lines);
    }
}

// Control bytes no keyboard sends are counted (a sign of another
// protocol); Enter, editing keys, escape sequences, Tab, Ctrl-C and Ctrl-D
// are not.
TEST(SkyhostLineEditor, StrayControlBytesAreCounted) {
    struct Case {
        const char* name;
        std::string in;
        // In the TLS row 0x03 is Ctrl-C and 0xA5 is no control byte, which leaves 6 of the 8. A
        // NUL counts there, but not right behind a CR as in the first row.
        int strays;
    } cases[] = {
        {"typing and editing", std::string("ab\b\x7f\x15x\r\n\r\0y\n", 12), 0},
        {"cursor keys and a probe answer", "\x1b[A\x1bOB\x1b[12;40R\x1b]11;rgb:0/0/0\x07", 0},
        {"keys a caller may press", "\t\x03\x04", 0},
        {"a TLS record header", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEditor e;
        feed(e, c.in);
        EXPECT_EQ(e.strays, c.strays);
    }
}
