// The log never carries a control byte, whatever a caller put in the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "skyhost/core/log.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

// A backslash in the text is doubled, so typed text that looks like an escape can be told from an
// escaped byte. UTF-8 needs decoding here: C2 9B is the control character U+009B and is escaped,
// while C3 A9 is a printable letter and passes.
TEST(SkyhostLog, ControlBytesAreWrittenEscaped) {
    struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {"bell\x07 del\x7f nul" + std::string(1, '\0') + "x", "bell\\x07 del\\x7f nul\\x00x"},
        {"back\\slash", "back\\\\slash"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\xc2\\x9b2J"},
        {"caf\xC3\xA9 \xE2\x94\x80", "caf\xC3\xA9 \xE2\x94\x80"},
        {"cr\rlf\n", "cr\\x0dlf\\x0a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_escaped(c.in), c.out);
}

TEST(SkyhostLog, LinesAreWrittenWhole) {
    skyhost::testing::ScratchDir dir;
    ASSERT_TRUE(log_open(dir.file("log")));
    log_line("alias \"%s\" from %s",
             "\x1b]0;owned\x07"
             "Ace",
             "192.0.2.1");
    log_line("%s", std::string(5000, 'x').c_str());
    log_open("");
    std::string text = dir.read("log");
    EXPECT_NE(text.find("alias \"\\x1b]0;owned\\x07Ace\" from 192.0.2.1\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The first message ends at the first newline, so everything from second on belongs to the
    // 5000-byte message, which must keep its final newline even when cut.
    size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LT(text.size() - second, 1100u) << "a long text is cut to one line";
}
