// skyhost serve --web as a browser and a visitor's script see it over HTTP:
// the page's files in the form asked for and revalidated by their ETags,
// and the public scoreboard, /scores and /scores.json, against a game
// directory of known pilots: LIST's rows in LIST's order (the bulletins of
// skyhost scores, which their own test holds to LIST, are the reference),
// the hub's tags, a call sign's control bytes gone and its markup shown as
// text, at most one read of the accounts every 5 s under 200 requests a
// second, and --web-scores off.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/catalog.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "skyhost/net/web_scores.h"
#include "skyhost/node/charset.h"
#include "tests/loopback.h"
#include "tests/scripted_host.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Answer {
    int status = 0;
    std::string headers;  // as sent
    std::string body;
    // The value of the header `name` (in lower case), as sent.
    std::string header(const std::string& name) const {
        std::string lower = headers;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return headers.substr(at, headers.find("\r\n", at) - at);
    }
};

// One keep-alive HTTP connection to the web port.
struct Http {
    int fd;
    std::string buffered;
    explicit Http(int port) : fd(connect_from("", port)) {}
    ~Http() {
        if (fd >= 0) close(fd);
    }
    bool fill(int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffered.append(buf, static_cast<size_t>(n));
        return true;
    }
    Answer get(const std::string& path, const std::string& extra = "") {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        Answer a;
        size_t end;
        while ((end = buffered.find("\r\n\r\n")) == std::string::npos)
            if (!fill(3000)) return a;
        a.headers = "\r\n" + buffered.substr(0, end + 2);
        a.status = atoi(buffered.c_str() + 9);
        buffered.erase(0, end + 4);
        size_t length = static_cast<size_t>(atol(a.header("content-length").c_str()));
        while (buffered.size() < length)
            if (!fill(3000)) return Answer{};
        a.body = buffered.substr(0, length);
        buffered.erase(0, length);
        return a;
    }
};

struct WebServer {
    ServerProcess server;
    int web_port = 0;
    void start(const std::string& game_dir, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--web", "127.0.0.1:0"});
        server.start(game_dir, with_fake_door(extra));
        std::string log = server.log();
        size_t at = log.find("web page on http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << log;
        web_port = atoi(log.c_str() + at + 29);
    }
};

std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
        lines.push_back(text.substr(from, at - from));
    return lines;
}

// The text of the scoreboard's <pre>, as a browser shows it.
std::string shown_text(const std::string& html) {
    size_t from = html.find("<pre>\n"), to = html.find("</pre>");
    EXPECT_NE(from, std::string::npos);
    std::string out, pre = html.substr(from + 6, to - from - 6);
    for (size_t i = 0; i < pre.size(); i++) {
        if (pre[i] == '<') {
            i = pre.find('>', i);
            continue;
        }
        if (pre[i] == '&') {
            size_t semi = pre.find(';', i);
            std::string entity = pre.substr(i, semi - i + 1);
            out += entity == "&lt;"     ? "<"
                   : entity == "&gt;"   ? ">"
                   : entity == "&amp;"  ? "&"
                   : entity == "&quot;" ? "\""
                                        : "'";
            i = semi;
            continue;
        }
        out += pre[i];
    }
    return out;
}

// SCORES.ANS as text: escapes dropped, code page 437 as UTF-8, a '\n' a line.
std::string bulletin_text(const std::string& ansi) {
    std::string plain;
    for (size_t i = 0; i < ansi.size(); i++) {
        if (ansi[i] == '\x1b') {
            i = ansi.find('m', i);
            continue;
        }
        if (ansi[i] != '\r') plain += ansi[i];
    }
    std::string out;
    skyhost::cp437_to_utf8(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out);
    return out;
}

// The path of xterm.js as the page names it (with its hash), "" when the
// page names none.
std::string xterm_path(const std::string& index) {
    size_t at = index.find("src=\"xterm.");
    if (at == std::string::npos) return "";
    return "/" + index.substr(at + 5, index.find('"', at + 5) - at - 5);
}

PilotRecord pilot(int16_t number, const char* call_sign, int16_t jet, int16_t weapon,
                  int16_t airfield, bool dead, const char* handle = "Handle") {
    PilotRecord p = make_pilot(number, call_sign, handle);
    p.jet = jet;
    p.weapon = weapon;
    p.airfield = airfield;
    p.dead = dead;
    return p;
}

}  // namespace

TEST(SkyhostWeb, ScoresAreListsRowsAsTextWithTheHubsTags) {
    TempGameDir dir;
    write_account(dir, pilot(1, "Maverick", 3, 2, 4, false));
    write_account(dir, pilot(2, "<b>Ace</b>", 0, 0, 1, true));
    write_account(dir, pilot(3, "Bad\x07\x1b[2JX", 14, 14, 31, false));
    write_account(dir, pilot(4, "Far", 1, 5, 2, false, "[HB]Remote"));
    write_account(dir, pilot(5, "Ren\x82", 2, 3, 12, false));
    Child bulletins;
    bulletins.start(skyhost_program(), {"scores", dir.path()});
    ASSERT_EQ(bulletins.wait_exit(), 0) << bulletins.error_output();
    WebServer w;
    w.start(dir.path());
    Http http(w.web_port);

    Answer page = http.get("/scores");
    ASSERT_EQ(page.status, 200) << page.headers;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.header("content-security-policy"), "");
    // What the page shows is the bulletin's text: the league's heading and
    // rows, the same order, the same columns (at most 79 of them).
    std::string text = shown_text(page.body);
    EXPECT_EQ(text, bulletin_text(dir.read("SCORES.ANS")));
    std::vector<std::string> rows = lines_of(text, "\n");
    ASSERT_EQ(rows.size(), 8u) << text;
    EXPECT_EQ(rows[1].substr(0, 14), "BBS      Pilot") << "the league's form";
    auto row_of = [&](const std::string& call_sign) {
        for (size_t i = 3; i < rows.size(); i++)
            if (rows[i].find(call_sign) != std::string::npos) return i;
        ADD_FAILURE() << call_sign << " is not in\n" << text;
        return size_t{0};
    };
    EXPECT_EQ(rows[row_of("Far")].substr(0, 12), "HB       Far");
    EXPECT_EQ(rows[row_of("Bad")].substr(9, 15), "Bad[2JX        ") << "no control bytes";
    for (const std::string& row : rows) {
        size_t columns = 0;
        for (unsigned char c : row)
            columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 79u) << row;
    }
    // The markup is text; nothing of the accounts is a tag or a control byte.
    EXPECT_NE(page.body.find("&lt;b&gt;Ace&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    EXPECT_EQ(page.body.find_first_of("\x07\x1b"), std::string::npos);
    // The colours of the game: the rule bright blue, the rows bright white.
    EXPECT_NE(page.body.find("<span class=\"f12\">\u2500\u2550"), std::string::npos);
    size_t rows_at = page.body.rfind("<span class=\"f15\">", page.body.find("Maverick"));
    EXPECT_GT(rows_at, page.body.rfind("\u2550"));
    EXPECT_GT(page.body.find("<span", rows_at + 1), page.body.find("Maverick")) << page.body;

    Answer json = http.get("/scores.json");
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json.header("content-type"), "application/json");
    EXPECT_EQ(json.header("access-control-allow-origin"), "*");
    build_catalog();
    auto row = [](const char* call_sign, int16_t jet, int16_t weapon, int airfield,
                  const char* status, const char* tag) {
        return std::string("{\"call_sign\":\"") + call_sign + "\",\"plane\":\"" +
               game.jet_catalog[jet].name + "\",\"weapon\":\"" + game.weapon_catalog[weapon].name +
               "\",\"airfield\":" + std::to_string(airfield) + ",\"status\":\"" + status +
               "\",\"tag\":\"" + tag + "\"}";
    };
    // The same pilots, field by field, in the same order.
    struct Expected {
        const char* shown;  // in the page's row
        std::string object;
    };
    std::vector<Expected> expected = {
        {"Maverick", row("Maverick", 3, 2, 4, "Alive", "")},
        {"Ace", row("\\u003cb\\u003eAce\\u003c/b\\u003e", 0, 0, 1, "Dead", "")},
        {"Bad", row("Bad[2JX", 14, 14, 31, "Alive", "")},
        {"Far", row("Far", 1, 5, 2, "Alive", "HB")},
        {"Ren", row("Ren\u00e9", 2, 3, 12, "Alive", "")},
    };
    std::sort(expected.begin(), expected.end(), [&](const Expected& a, const Expected& b) {
        return row_of(a.shown) < row_of(b.shown);
    });
    std::string objects;
    for (const Expected& e : expected)
        objects += (objects.empty() ? "" : ",\n") + e.object;
    EXPECT_EQ(json.body, "{\"pilots\":[\n" + objects + "\n]}\n");
}

// 200 requests a second for 7 s from four connections while a pilot
// enlists every half second: the accounts are read once and again after
// 5 s, so the answers show at most two rosters, where a read per request
// would have shown fourteen.
TEST(SkyhostWeb, ScoresReadTheAccountsOnceEveryFiveSeconds) {
    TempGameDir dir;
    write_account(dir, pilot(1, "First", 0, 0, 1, false));
    WebServer w;
    w.start(dir.path());
    std::vector<std::unique_ptr<Http>> connections;
    for (int i = 0; i < 4; i++)
        connections.push_back(std::make_unique<Http>(w.web_port));
    std::set<std::string> rosters;
    std::string first;
    int answers = 0, added = 1;
    auto start = Clock::now();
    for (int i = 0; i < 1400; i++) {
        auto due = start + std::chrono::milliseconds(i * 5);
        std::this_thread::sleep_until(due);
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count();
        if (ms >= 500L * added) {
            added++;
            write_account(dir, pilot(static_cast<int16_t>(added), "Late", 0, 0, 1, false));
        }
        Answer a = connections[i % 4]->get(i % 2 ? "/scores.json" : "/scores");
        ASSERT_EQ(a.status, 200) << i;
        answers++;
        if (i == 1) first = a.body;
        if (i % 2) rosters.insert(a.body);
    }
    EXPECT_EQ(answers, 1400);
    EXPECT_EQ(added, 14);
    // Two windows of 5 s in 7 s; a machine too busy to keep the pace gets
    // one more window for every 5 s it took beyond.
    int64_t took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LE(static_cast<int64_t>(rosters.size()), took / skyhost::kScoresEveryMs + 1)
        << "the accounts were read more often than every 5 s (" << took << " ms)";
    EXPECT_NE(first.find("First"), std::string::npos);
    EXPECT_EQ(first.find("Late"), std::string::npos) << "read before the first pilot came";
    // Once the window has passed, the next request reads the accounts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(skyhost::kScoresEveryMs));
    Http fresh(w.web_port);  // the others have been idle past the keep-alive limit
    Answer now = fresh.get("/scores.json");
    ASSERT_EQ(now.status, 200);
    EXPECT_NE(now.body.find("Late"), std::string::npos) << now.body;
}

TEST(SkyhostWeb, ScoresOffAreNotThere) {
    TempGameDir dir;
    write_account(dir, pilot(1, "Hidden", 0, 0, 1, false));
    WebServer w;
    w.start(dir.path(), {"--web-scores", "off"});
    Http http(w.web_port);
    EXPECT_EQ(http.get("/scores").status, 404);
    EXPECT_EQ(http.get("/scores.json").status, 404);
    EXPECT_EQ(http.get("/").status, 200);
}

// The page's files: compressed as asked (brotli first, then gzip, else as
// they are), each form the same file, Vary on every answer that has forms;
// the files with a hash in their name kept for good, the page asked again
// and answered 304 while it is the same.
TEST(SkyhostWeb, PageFilesByAcceptEncodingAndRevalidatedByETag) {
    TempGameDir dir;
    WebServer w;
    w.start(dir.path());
    Http http(w.web_port);
    Answer index = http.get("/");
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.header("cache-control"), "no-cache");
    EXPECT_EQ(index.header("vary"), "Accept-Encoding");
    std::string xterm = xterm_path(index.body);
    ASSERT_FALSE(xterm.empty()) << index.body;
    struct Case {
        const char* accept;
        const char* encoding;
    };
    const Case cases[] = {
        {"", ""},
        {"Accept-Encoding: gzip, deflate, br\r\n", "br"},
        {"Accept-Encoding: gzip\r\n", "gzip"},
        {"Accept-Encoding: br;q=0, gzip;q=0.5\r\n", "gzip"},
        {"Accept-Encoding: *\r\n", "br"},
        {"Accept-Encoding: identity\r\n", ""},
    };
    size_t plain = 0;
    for (const Case& c : cases) {
        Answer a = http.get(xterm, c.accept);
        ASSERT_EQ(a.status, 200) << c.accept;
        EXPECT_EQ(a.header("content-encoding"), c.encoding) << c.accept;
        EXPECT_EQ(a.header("cache-control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(a.header("content-type"), "text/javascript");
        if (*c.encoding == '\0') plain = a.body.size();
        if (strcmp(c.encoding, "gzip") == 0) {
            EXPECT_EQ(a.body.substr(0, 2), "\x1f\x8b");
        }
        if (*c.encoding != '\0') {
            EXPECT_LT(a.body.size() * 3, plain) << c.accept;
        }
    }
    Answer again = http.get("/", "If-None-Match: " + index.header("etag") + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(http.get("/", "If-None-Match: W/\"0000000000000000\"\r\n").status, 200);
    Answer icon = http.get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("content-type"), "image/x-icon");
}

// A browser on a slow link: the largest file, as it is, read 4 kB every
// 100 ms (some 40 kB a second, 12 s and more in all) comes whole; only an
// answer that makes no progress for 10 s ends its connection (the hostile
// rows hold that).
TEST(SkyhostWeb, ASlowReaderGetsTheWholeFile) {
    TempGameDir dir;
    WebServer w;
    w.start(dir.path());
    Http http(w.web_port);
    Answer index = http.get("/");
    std::string xterm = xterm_path(index.body);
    ASSERT_FALSE(xterm.empty()) << index.body;
    size_t whole = http.get(xterm).body.size();
    ASSERT_GT(whole, 400000u);
    int fd = connect_from("", w.web_port, 4096);
    std::string request = "GET " + xterm + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    auto t0 = Clock::now();
    auto body_size = [&] {
        size_t end = got.find("\r\n\r\n");
        return end == std::string::npos ? 0 : got.size() - end - 4;
    };
    while (body_size() < whole && Clock::now() - t0 < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(body_size(), whole)
        << "cut off after "
        << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count() << " s";
}
