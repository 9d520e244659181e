// The RLOGIN front door's rules on text alone: the header, the window-size
// controls in the caller's bytes, and what a header may ask for from which
// address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/net/rlogin.h"
#include "skyhost/net/rlogin_input.h"

using namespace skyhost;

namespace {

// Builds a header as it goes over the wire: one NUL first, then each field closed by its own NUL.
// Three empty fields therefore make 4 bytes, the count the "empty fields" case expects in used.
std::string bytes(std::initializer_list<std::string> fields) {
    std::string b(1, '\0');
    for (const std::string& f : fields)
        b += f + '\0';
    return b;
}

// Builds a window-size control of 12 bytes: two 0xFF, "ss", then rows, columns and two pixel
// sizes, each as two bytes with the high one first. 25 rows become 0x00 0x19. The pixel sizes are
// fixed because no test looks at them.
std::string window(int rows, int columns) {
    std::string w = "\xFF\xFFss";
    for (int v : {rows, columns, 640, 480}) {
        w += static_cast<char>(v >> 8);
        w += static_cast<char>(v & 0xFF);
    }
    return w;
}

}  // namespace

TEST(RloginHeader, WholeCutOrNoRlogin) {
    struct Case {
        const char* name;
        std::string in;
        // 1: a whole header; 0: a good beginning that more bytes may complete; -1: it can't become
        // a header, however much follows.
        int result;
        const char* client;
        const char* server;
        const char* terminal;
        size_t used;
    };
    // 28 bytes: the first NUL, then 6, 10 and 11 for the fields with their NULs. Cutting it at 10
    // leaves "[XA" of the second field.
    const std::string whole = bytes({"goose", "[XA]Goose", "ansi/38400"});
    // The bounds are tried from both sides: 129 bytes of client user and 65 of server user are
    // refused, 64 of terminal pass. The server user is refused before its NUL has come, so a field
    // that never ends isn't waited for.
    const Case cases[] = {
        {"whole", whole, 1, "goose", "[XA]Goose", "ansi/38400", whole.size()},
        {"keys after it are not the header's", whole + "ab", 1, "goose", "[XA]Goose", "ansi/38400",
         whole.size()},
        {"empty fields", bytes({"", "", ""}), 1, "", "", "", 4},
        {"nothing yet", "", 0, "", "", "", 0},
        {"cut in the second field", whole.substr(0, 10), 0, "", "", "", 0},
        {"cut before the last NUL", whole.substr(0, whole.size() - 1), 0, "", "", "", 0},
        {"no NUL first", "GET / HTTP/1.1\r\n", -1, "", "", "", 0},
        {"a client user past its bound", bytes({std::string(129, 'c'), "[XA]G", "ansi"}), -1, "",
         "", "", 0},
        {"a server user past its bound, not yet ended",
         std::string(1, '\0') + "c" + '\0' + std::string(65, 's'), -1, "", "", "", 0},
        {"a terminal at its bound", bytes({"c", "[XA]G", std::string(64, 't')}), 1, "c", "[XA]G",
         "tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt", 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RloginHeader h;
        size_t used = 0;
        EXPECT_EQ(rlogin_header(c.in, h, used), c.result);
        // Only a whole header has fields and a length to compare; the blanks in the other rows are
        // not checked.
        if (c.result != 1) continue;
        EXPECT_EQ(h.client_user, c.client);
        EXPECT_EQ(h.server_user, c.server);
        EXPECT_EQ(h.terminal, c.terminal);
        // The caller's keys start at this offset: with "ab" after the header, 30 bytes come in and
        // used stays 28.
        EXPECT_EQ(used, c.used);
    }
}

// The caller's bytes come in chunks that may cut a control anywhere: what
// reaches the game is the same, and so are the sizes.
TEST(RloginInput, WindowControlsAreTakenOutWhereverTheChunksEnd) {
    struct Case {
        const char* name;
        std::string stream;
        std::string keys;
        std::vector<std::pair<int, int>> sizes;  // rows, columns
    };
    // "0xFF as a key" shares its last 0xFF 0xFF s with a control and differs only at the fourth
    // byte, so bytes already held back must return to the keys in order. Sizes come out as sent,
    // even 0 and 65535: bounding them is left to terminal_side.
    const Case cases[] = {
        {"keys alone", "hello\r", "hello\r", {}},
        {"a control between keys", "ab" + window(25, 80) + "cd", "abcd", {{25, 80}}},
        {"two controls", window(0, 65535) + window(65535, 65535), "", {{0, 65535}, {65535, 65535}}},
        {"0xFF as a key", "\xFFx\xFF\xFFs!", "\xFFx\xFF\xFFs!", {}},
        {"0xFF last", "x\xFF", "x\xFF", {}},
    };
    for (const Case& c : cases) {
        // Both ends are included, so one of the two calls also gets an empty chunk.
        for (size_t cut = 0; cut <= c.stream.size(); cut++) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            std::string held, keys;
            std::vector<WindowSize> sizes;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(c.stream.data());
            rlogin_input(held, p, cut, keys, sizes);
            // What is held between calls is at most a control short of its last byte; a complete
            // one must have been taken out.
            EXPECT_LE(held.size(), kWindowControlSize - 1);
            rlogin_input(held, p + cut, c.stream.size() - cut, keys, sizes);
            if (!held.empty()) keys += held;  // a lone 0xFF at the end waits for more
            EXPECT_EQ(keys, c.keys);
            // Must stop the test on a mismatch, since the loop below indexes the expected sizes by
            // the actual count.
            ASSERT_EQ(sizes.size(), c.sizes.size());
            for (size_t i = 0; i < sizes.size(); i++) {
                EXPECT_EQ(sizes[i].rows, c.sizes[i].first);
                EXPECT_EQ(sizes[i].columns, c.sizes[i].second);
            }
        }
    }
}

// The second argument is the size known so far and counts only when the first is 0. With neither
// known the result is 0, so callers must be ready for that.
TEST(RloginInput, TerminalSidesAreHeldToWhatTerminalsHave) {
    EXPECT_EQ(terminal_side(0, 24), 24) << "0: not known, the known size stays";
    EXPECT_EQ(terminal_side(0, 0), 0);
    EXPECT_EQ(terminal_side(65535, 24), kMaxTerminalSide);
    EXPECT_EQ(terminal_side(132, 80), 132);
    EXPECT_EQ(terminal_side(1, 80), 1);
}

// Which header from which address comes in, as whom, on which terminal.
TEST(RloginArrival, TagAddressNameAndDoor) {
    std::vector<RloginMember> members(2);
    members[0].tag = "XA";
    members[1].tag = "XB";
    Netblock a, b;
    ASSERT_TRUE(parse_netblock("192.0.2.7", a));
    ASSERT_TRUE(parse_netblock("198.51.100.0/24", b));
    members[0].from = {a};
    members[1].from = {b};
    struct Case {
        const char* address;
        const char* server_user;
        const char* terminal;
        const char* tag;  // "" refused
        const char* name;
        const char* terminal_type;
        const char* refusal;  // the start of it
    };
    // A tag matches in any case and is reported in the member's spelling. A speed after the slash
    // is dropped, and a terminal that names a door leaves the type empty. A right tag from another
    // member's address gets the same refusal as an unknown address.
    const Case cases[] = {
        {"192.0.2.7", "[XA]Goose", "ansi-bbs/38400", "XA", "Goose", "ansi-bbs", ""},
        {"192.0.2.7", "[xa]Goose", "xterm", "XA", "Goose", "xterm", ""},
        {"198.51.100.9", "[XB]Red Baron", "xtrn=skyraid", "XB", "Red Baron", "", ""},
        {"198.51.100.9", "[XB]Ace", "XTRN=SkyRaid/9600", "XB", "Ace", "", ""},
        {"198.51.100.9", "[XB]Ace", "xtrn=lord", "", "", "", "There is no door lord here"},
        {"192.0.2.8", "[XA]Goose", "ansi", "", "", "", "This server takes"},
        {"192.0.2.7", "[XB]Goose", "ansi", "", "", "", "This server takes"},
        {"192.0.2.7", "Goose", "ansi", "", "", "", "RLOGIN callers come here as"},
        {"192.0.2.7", "[XA", "ansi", "", "", "", "RLOGIN callers come here as"},
        {"192.0.2.7", "[XA]", "ansi", "", "", "", "Your name cannot be used here. A name"},
        {"192.0.2.7", "[XA][XB]Goose", "ansi", "", "", "", "Your name cannot be used here."},
        {"192.0.2.7", "[XA]Go\x07ose", "ansi", "", "", "", "Your name cannot be used here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.server_user + " " + c.terminal);
        Netblock from;
        ASSERT_TRUE(parse_netblock(c.address, from));
        RloginHeader h;
        // The client user stays empty: tag and name both come from the server user.
        h.server_user = c.server_user;
        h.terminal = c.terminal;
        RloginArrival r = rlogin_arrival(members, from, h);
        // A refused arrival has no member, so the row must end here, before the member is
        // dereferenced below.
        if (*c.tag == 0) {
            EXPECT_EQ(r.member, nullptr);
            EXPECT_EQ(r.refusal.rfind(c.refusal, 0), 0u) << r.refusal;
            continue;
        }
        ASSERT_NE(r.member, nullptr) << r.refusal;
        EXPECT_EQ(r.member->tag, c.tag);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.terminal_type, c.terminal_type);
        EXPECT_EQ(r.refusal, "");
    }
}
