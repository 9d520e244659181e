// skyhost scores: the score bulletins against the accounts on disk and
// against LIST itself (a visit on a colour node, LIST, then the bulletins
// while the door waits at its prompt, so that the directory is the same):
// the same rows in the same order, the heading on every page of 24 lines,
// the ANSI form byte for byte as LIST sends it, the ASCII form with no
// escape and no byte above 0x7E in at most 79 columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "skyhost/node/charset.h"
#include "tests/scripted_host.h"
#include "tests/skyhost_support/testing.h"
#include "tests/visit.h"

using skyhost::testing::Child;
using skyhost::testing::skyhost_program;

namespace {
constexpr size_t kPageLines = 24;
constexpr size_t kHeadingLines = 3;

std::vector<std::string> split(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
        lines.push_back(text.substr(from, at - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

std::string without_escapes(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '\x1b') {
            out += line[i];
            continue;
        }
        while (i < line.size() && !(line[i] >= '@' && line[i] <= '~' && line[i] != '['))
            i++;
    }
    return out;
}

std::string ascii(const std::string& cp437) {
    std::string out;
    skyhost::cp437_to_ascii(reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size(),
                            out);
    return out;
}

// Pilots of every jet and weapon, dead and alive, on airfields from the
// first to beyond the last, some with code page 437 letters or control
// bytes in their call signs.
PilotRecord roster_pilot(int16_t number) {
    std::string call_sign = "Pilot" + std::to_string(number);
    if (number % 7 == 0) call_sign = "Ren\x82 " + std::to_string(number);
    if (number % 11 == 0) call_sign = "Bad\x07\x1b[2J" + std::to_string(number);
    PilotRecord p = make_pilot(number, call_sign.c_str(), "Handle");
    p.jet = static_cast<int16_t>(number % 17 - 1);
    p.weapon = static_cast<int16_t>((number * 3) % 16);
    p.airfield = static_cast<int16_t>(number == 999 ? -32768 : number % 33);
    p.dead = static_cast<int16_t>(number % 3 == 0);
    return p;
}

struct Bulletins {
    int status = -1;
    std::string out, err, ansi, ascii;
};

Bulletins run_scores(const TempGameDir& dir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"scores", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    Child c;
    c.start(skyhost_program(), args);
    Bulletins b;
    b.status = c.wait_exit();
    b.out = c.output();
    b.err = c.error_output();
    b.ansi = dir.read("SCORES.ANS");
    b.ascii = dir.read("SCORES.ASC");
    return b;
}

// The pages of a bulletin: each begins with the heading, holds at most 24
// lines, and every page but the last is full. Returns the rows.
std::vector<std::string> rows_of(const std::string& bulletin,
                                 const std::vector<std::string>& heading) {
    std::vector<std::string> rows;
    EXPECT_EQ(bulletin.substr(bulletin.size() - 2), "\r\n") << "the last line ends";
    std::vector<std::string> lines = split(bulletin, "\r\n");
    for (size_t at = 0; at < lines.size(); at += kPageLines) {
        SCOPED_TRACE("page at line " + std::to_string(at));
        for (size_t h = 0; h < kHeadingLines; h++)
            EXPECT_EQ(lines[at + h], heading[h]);
        size_t end = std::min(lines.size(), at + kPageLines);
        if (end < lines.size()) {
            EXPECT_EQ(end - at, kPageLines);
        }
        for (size_t i = at + kHeadingLines; i < end; i++)
            rows.push_back(lines[i]);
    }
    return rows;
}
}  // namespace

TEST(SkyhostScores, BothFormsShowWhatListShows) {
    constexpr int kPilots = 1000;
    TempGameDir dir;
    for (int16_t n = 2; n <= kPilots; n++)
        write_account(dir, roster_pilot(n));
    HostOptions colour = node(1, "Test User", "Handle", "1");
    colour.graphics = 1;
    write_account(dir, roster_pilot(1));
    ScriptedHost host(dir.path(), colour);
    host.start();
    host.wait_for("SRC");
    host.type("LIST");
    std::string list = host.wait_for("SRC");
    Bulletins b = run_scores(dir);
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("1000 pilots on 48 pages"), std::string::npos) << b.out;

    // LIST: the clear, the heading's three lines, the rows, the prompt.
    std::vector<std::string> shown = split(list, "\r");
    size_t first = 0;
    while (first < shown.size() && shown[first].find("Pilot Name") == std::string::npos)
        first++;
    ASSERT_LT(first, shown.size()) << list;

    std::vector<std::string> heading(shown.begin() + static_cast<long>(first) - 1,
                                     shown.begin() + static_cast<long>(first) + 2);
    std::vector<std::string> listed(shown.begin() + static_cast<long>(first) + 2,
                                    shown.begin() + static_cast<long>(first) + 2 + kPilots);
    size_t clear = heading[0].find("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << "LIST clears the screen first";
    heading[0].erase(0, clear + 4);
    EXPECT_NE(heading[0].find("\xC4\xCD\xCD\xCD"), std::string::npos) << "the box rule";

    const std::string reset = "\x1b[0m\r\n";  // the BBS's own text after it in its colours
    ASSERT_EQ(b.ansi.substr(b.ansi.size() - reset.size()), reset);
    std::vector<std::string> ansi_rows =
        rows_of(b.ansi.substr(0, b.ansi.size() - reset.size()) + "\r\n", heading);
    ASSERT_EQ(ansi_rows.size(), listed.size());
    for (size_t i = 0; i < listed.size(); i++)
        ASSERT_EQ(ansi_rows[i], listed[i]) << "the ANSI rows are LIST's bytes: row " << i;

    std::vector<std::string> ascii_heading, ascii_listed;
    for (const std::string& l : heading)
        ascii_heading.push_back(ascii(without_escapes(l)));
    for (const std::string& l : listed)
        ascii_listed.push_back(ascii(without_escapes(l)));
    EXPECT_EQ(ascii_heading[0], "-" + std::string(76, '=') + "-");
    EXPECT_EQ(rows_of(b.ascii, ascii_heading), ascii_listed);
    for (const std::string& line : split(b.ascii, "\r\n")) {
        EXPECT_LE(line.size(), 79u) << line;
        for (unsigned char c : line)
            ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << int(c) << " in " << line;
    }
    for (const std::string& line : split(b.ansi, "\r\n"))
        EXPECT_LE(without_escapes(line).size(), 79u) << line;
}

TEST(SkyhostScores, NoPilotsGiveTheHeadingAlone) {
    TempGameDir dir;
    Bulletins b = run_scores(dir);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("0 pilots on 1 page\n"), std::string::npos) << b.out;
    std::string rule = "-" + std::string(76, '=') + "-";
    EXPECT_EQ(b.ascii, rule +
                           "\r\n Pilot Name     Plane                     Armorment              "
                           "A/F Status\r\n" +
                           rule + "\r\n");
    std::vector<std::string> lines = split(b.ansi, "\r\n");
    ASSERT_EQ(lines.size(), 3u) << b.ansi;
    EXPECT_EQ(ascii(without_escapes(lines[0])), rule);
    EXPECT_EQ(b.ansi.substr(b.ansi.size() - 2), "\r\n");
}

// The bulletins are replaced whole or not at all: a roster that cannot be
// read, or a place that cannot be written, leaves what was there. Other
// paths are taken as given, relative ones from where skyhost was started.
TEST(SkyhostScores, NothingIsReplacedWhenTheRosterCannotBeRead) {
    TempGameDir dir;
    write_account(dir, roster_pilot(5));
    dir.write("SCORES.ANS", "old ansi");
    dir.write("SCORES.ASC", "old ascii");
    std::filesystem::rename(dir.file("USERS"), dir.file("USERS.gone"));
    Bulletins b = run_scores(dir);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("USERS"), std::string::npos) << b.err;
    EXPECT_EQ(b.ansi, "old ansi");
    EXPECT_EQ(b.ascii, "old ascii");
    std::filesystem::rename(dir.file("USERS.gone"), dir.file("USERS"));

    b = run_scores(dir, {"--ansi", dir.file("no-such-dir/S.ANS")});
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("no-such-dir/S.ANS"), std::string::npos) << b.err;
    EXPECT_EQ(b.ascii, "old ascii") << "neither is written when one cannot be";

    b = run_scores(dir, {"--ansi", dir.file("B.ANS"), "--ascii", dir.file("B.ASC")});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(dir.read("B.ASC").find("Pilot5"), std::string::npos);
    EXPECT_NE(dir.read("B.ANS").find("Pilot5"), std::string::npos);
    EXPECT_EQ(b.ansi, "old ansi");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"B.ANS", "B.ASC", "SCORES.ANS", "SCORES.ASC", "USERS"}))
        << "no temporary file left";
}

// On a door-server hub the bulletins are the league's: a BBS column with
// each pilot's tag (none for the hub's own callers), the rows in LIST's
// order (the directory's); --tag keeps one member's pilots, in files of their own. Every
// line within 79 columns, even with the longest tag, names and a damaged
// airfield.
TEST(SkyhostScores, TheLeagueShowsEachPilotsBbs) {
    struct Pilot {
        int16_t number;
        const char* call_sign;
        const char* handle;
        int16_t airfield;
        const char* bbs;  // the column
    };
    const Pilot kPilots[] = {
        {1, "Maverick", "[XA]Goose", 3, "XA"},
        {2, "Iceman", "[XB]Goose", 12, "XB"},
        {3, "Viper", "Local", 1, ""},
        {4, "ABCDEFGHIJKLMNO", "[ABCDEFGH]Longest", -32768, "ABCDEFGH"},
        {5, "Jester", "[xa]Jester", 31, "xa"},
        {6, "Hollow", "[]Nobody", 2, ""},
    };
    TempGameDir dir;
    for (const Pilot& p : kPilots) {
        PilotRecord r = make_pilot(p.number, p.call_sign, p.handle);
        r.airfield = p.airfield;
        r.jet = 11;     // A-10a Thunderbolt II, the longest name
        r.weapon = 11;  // Hell Fires Laser Guided, the longest
        write_account(dir, r);
    }
    auto rows = [](const std::string& ascii_bulletin) {
        std::vector<std::string> lines = split(ascii_bulletin, "\r\n");
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 79u) << line;
        EXPECT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1].rfind("BBS      Pilot Name", 0), 0u) << lines[1];
        return std::vector<std::string>(lines.begin() + 3, lines.end());
    };
    Bulletins league = run_scores(dir);
    ASSERT_EQ(league.status, 0) << league.err;
    std::vector<std::string> shown = rows(league.ascii);
    std::vector<std::string> names;
    for (const std::string& r : shown)
        names.push_back(r.substr(0, 9) + r.substr(9, 15));
    std::vector<std::string> expected;
    for (const Pilot& p : kPilots) {
        char want[32];
        snprintf(want, sizeof want, "%-8s %-15s", p.bbs, p.call_sign);
        expected.push_back(want);
    }
    std::sort(names.begin(), names.end());  // the order is LIST's, the directory's
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << league.ascii;
    EXPECT_NE(league.ascii.find(" ??  Alive"), std::string::npos) << "the damaged airfield";

    Bulletins xa = run_scores(dir, {"--tag", "xA"});
    ASSERT_EQ(xa.status, 0) << xa.err;
    EXPECT_NE(xa.out.find("2 pilots"), std::string::npos) << xa.out;
    std::vector<std::string> mine = rows(dir.read("SCORES-XA.ASC"));
    ASSERT_EQ(mine.size(), 2u);
    for (const std::string& r : mine)
        EXPECT_TRUE(r.rfind("XA       ", 0) == 0 || r.rfind("xa       ", 0) == 0) << r;
    EXPECT_NE(dir.read("SCORES-XA.ANS").find("Maverick"), std::string::npos);
    EXPECT_EQ(xa.ascii, league.ascii) << "the league's bulletin stays";
    EXPECT_EQ(run_scores(dir, {"--tag", "X!"}).status, 1);
}
