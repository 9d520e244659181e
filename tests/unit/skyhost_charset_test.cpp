#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "skyhost/node/charset.h"

using namespace skyhost;

namespace {

std::string to_utf8(const std::string& cp437) {
    std::string out;
    cp437_to_utf8(reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size(), out);
    return out;
}

std::string from_utf8(Utf8Decoder& d, const std::string& utf8) {
    std::string out;
    utf8_to_cp437(d, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out);
    return out;
}

}  // namespace

// Every byte 0x80..0xFF against the C library's own code page 437 table.
TEST(SkyhostCharset, HighHalfMatchesTheSystemTable) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int c = 0x80; c <= 0xFF; c++) {
        char in[1] = {static_cast<char>(c)};
        char out[8] = {};
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << c;
        EXPECT_EQ(to_utf8(std::string(1, static_cast<char>(c))), std::string(out, op - out))
            << "byte " << c;
    }
    iconv_close(cd);
}

TEST(SkyhostCharset, ControlsAndAsciiPassUnchanged) {
    std::string text = "\r\n\033[0;1;37;40mHello\x07\x08\x7F";
    EXPECT_EQ(to_utf8(text), text);
}

TEST(SkyhostCharset, BannerRuleBecomesBoxCharacters) {
    EXPECT_EQ(to_utf8("\xC4\xCD\xCD\xC4"), "\u2500\u2550\u2550\u2500");
}

TEST(SkyhostCharset, EveryHighByteRoundTrips) {
    for (int c = 0x80; c <= 0xFF; c++) {
        Utf8Decoder d;
        std::string byte(1, static_cast<char>(c));
        EXPECT_EQ(from_utf8(d, to_utf8(byte)), byte) << c;
    }
}

TEST(SkyhostCharset, SequencesSplitAcrossReadsAreJoined) {
    Utf8Decoder d;
    std::string box = "\xE2\x95\x90";  // U+2550
    EXPECT_EQ(from_utf8(d, box.substr(0, 1)), "");
    EXPECT_EQ(from_utf8(d, box.substr(1, 1)), "");
    EXPECT_EQ(from_utf8(d, box.substr(2)), "\xCD");
}

TEST(SkyhostCharset, UnmappedAndBrokenInputBecomesQuestionMarks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xE2\x82\xAC", "?"},        // the euro sign is not in code page 437
        {"\xF0\x9F\x98\x80x", "?x"},  // neither are emoji
        {"\xFFok", "?ok"},            // a byte that starts nothing
        {"\xC3"
         "A",
         "?A"},                      // a sequence cut short by an ASCII byte
        {"caf\xC3\xA9", "caf\x82"},  // é
    };
    for (const Case& c : cases) {
        Utf8Decoder d;
        EXPECT_EQ(from_utf8(d, c.in), c.out) << c.in;
    }
}

TEST(SkyhostCharset, NamesOfCharacterSets) {
    Charset c;
    EXPECT_TRUE(parse_charset("UTF-8", c));
    EXPECT_EQ(c, Charset::utf8);
    EXPECT_TRUE(parse_charset("cp437", c));
    EXPECT_EQ(c, Charset::cp437);
    EXPECT_FALSE(parse_charset("latin1", c));
}

// What another reader sees: no C0 byte, no DEL, no escape sequence (all
// of it, not only its ESC), and in UTF-8 no C1 character; code page 437
// glyphs stay.
TEST(SkyhostCharset, PrintableTextLosesControls) {
    struct {
        const char* in;
        Charset cs;
        const char* out;
    } cases[] = {
        {"Jane\x1b[2JDoe", Charset::cp437, "JaneDoe"},
        {"Eve\x1b[31m Evil", Charset::cp437, "Eve Evil"},
        {"\x1b[?25l\x1b[1;31;40mRed\x1b[0m", Charset::cp437, "Red"},
        {"\x1b]0;title\x07"
         "Ace",
         Charset::cp437, "Ace"},
        {"\x1b]2;t\x1b\\Bo\x1b(Bb", Charset::cp437, "Bob"},  // string ended by ST; charset
        {"Cut\x1b[3", Charset::cp437, "Cut"},                // a sequence cut off
        {"tab\there\r\nDEL\x7f", Charset::cp437, "tabhereDEL"},
        {"\xC9\xCD\xBB caf\x82", Charset::cp437, "\xC9\xCD\xBB caf\x82"},  // box and é
        {"\xC2\x9B"
         "2J and \xC2\x85",
         Charset::utf8, " and "},  // CSI 2 J and NEL
        {"caf\xC3\xA9 \xE2\x94\x80", Charset::utf8, "caf\xC3\xA9 \xE2\x94\x80"},
        {"\xC2\x9B", Charset::cp437, "\xC2\x9B"},  // two glyphs in code page 437
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_text(c.in, c.cs), c.out) << c.in;
}

// ESC [ H follows every ESC [ 2 J, for every caller, wherever the door's
// writes cut the sequence.
TEST(SkyhostCharset, HomeIsAddedAfterEveryClearEvenWhenSplit) {
    const std::string door = "\x1b[0m\x1b[2JBanner\r\n\x1b\x1b[2J\x1b[22Jx\x1b[2";
    const std::string homed = "\x1b[0m\x1b[2J\x1b[HBanner\r\n\x1b\x1b[2J\x1b[H\x1b[22Jx\x1b[2";
    for (size_t cut = 0; cut <= door.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ClearScan scan;
        std::string first = door.substr(0, cut), second = door.substr(cut);
        home_after_clear(scan, first);
        home_after_clear(scan, second);
        EXPECT_EQ(first + second, homed);
    }
}

// Plain ASCII for terminals that show neither box line: nothing above
// 0x7E, the box characters as lines, colours and controls as they were.
TEST(SkyhostCharset, AsciiKeepsColoursAndDrawsBoxesWithLines) {
    struct {
        std::string in, out;
    } cases[] = {
        {"\x1b[1;33m\xC4\xCD\xCD\xC4\x1b[0m\r\n", "\x1b[1;33m-==-\x1b[0m\r\n"},
        {"\xC9\xCD\xBB\r\n\xBA \xB3\r\n\xC8\xCD\xBC", "+=+\r\n| |\r\n+=+"},
        {"caf\x82 \x9C"
         "5 \xB0\xDB \xFF\x7F",
         "cafe L5 ##  "},
    };
    for (const auto& c : cases) {
        std::string out;
        cp437_to_ascii(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
    std::string every;
    for (int b = 0; b < 256; b++) {
        unsigned char c = static_cast<unsigned char>(b);
        cp437_to_ascii(&c, 1, every);
    }
    EXPECT_EQ(every.size(), 255u) << "one character a byte, DEL dropped";
    for (unsigned char c : every)
        EXPECT_LE(c, 0x7E);
    Charset cs;
    ASSERT_TRUE(parse_charset("ASCII", cs));
    EXPECT_EQ(cs, Charset::ascii);
    EXPECT_STREQ(charset_name(cs), "ascii");
}
