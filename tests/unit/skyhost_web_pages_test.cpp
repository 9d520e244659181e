// The page server's Origin rule: which pages may open the game's
// WebSocket, and the --web-origin list.
#include <gtest/gtest.h>

#include "skyhost/net/web_pages.h"

using skyhost::parse_origins;
using skyhost::web_origin_allowed;

TEST(WebOrigin, ThePagesOwnHostByDefault) {
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    // A port on one side only is a mismatch, and a host that merely begins with the right name
    // fails too. In the last case both hosts are empty, and equal, yet refused.
    const Case cases[] = {
        {"http://bbs.example.org:8080", "bbs.example.org:8080", true},
        {"https://bbs.example.org", "bbs.example.org", true},  // behind a TLS proxy
        {"HTTP://BBS.example.org", "bbs.example.org", true},
        {"http://bbs.example.org", "bbs.example.org:8080", false},  // another port
        {"http://evil.example", "bbs.example.org", false},
        {"http://bbs.example.org.evil.example", "bbs.example.org", false},
        {"null", "bbs.example.org", false},  // a sandboxed or file page
        {"", "bbs.example.org", false},      // no Origin: no browser page at all
        {"http://", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web_origin_allowed({}, c.origin, c.host), c.allowed) << c.origin << " " << c.host;
}

TEST(WebOrigin, AListReplacesTheDefault) {
    std::vector<std::string> list = {"https://bbs.example.org", "http://10.0.0.5:8080"};
    EXPECT_TRUE(web_origin_allowed(list, "https://bbs.example.org", "127.0.0.1:8080"));
    EXPECT_TRUE(web_origin_allowed(list, "http://10.0.0.5:8080", "10.0.0.5:8080"));
    // This origin matches its Host and would pass by default; with a list given, only the list
    // counts.
    EXPECT_FALSE(web_origin_allowed(list, "http://127.0.0.1:8080", "127.0.0.1:8080"));
}

TEST(WebOrigin, ParsedList) {
    std::vector<std::string> out;
    // The space after the comma is not part of the second origin.
    ASSERT_TRUE(parse_origins("https://bbs.example.org, http://bbs.example.org:8080", out));
    EXPECT_EQ(out,
              (std::vector<std::string>{"https://bbs.example.org", "http://bbs.example.org:8080"}));
    // One bad item fails the whole list: a missing scheme or host, a trailing slash, an empty item
    // between commas, or a space inside.
    for (const char* bad : {"", "bbs.example.org", "https://", "https://bbs.example.org/",
                            "https://a.example,,https://b.example", "https://bbs example.org"})
        EXPECT_FALSE(parse_origins(bad, out)) << bad;
}
