// The drop files of the BBS packages (tests/dropfiles): the right file found
// in a node directory, the fields read; the values BBS software fills in
// badly, each with its rule; files too short, too long or not text at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skyhost/core/common.h"
#include "skyhost/modes/dropfile.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

// The path starts from this source file's own place: tests/unit/skyhost_dropfile_test.cpp loses
// its name, then "unit", and gains "dropfiles", which gives tests/dropfiles. Moving this file to
// another depth breaks every test that reads a fixture.
const std::filesystem::path kDropFiles =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "dropfiles";

// The line end follows the last line too, so eleven entries make eleven complete lines, and an
// empty list makes an empty text.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

std::vector<std::string> door32_lines() {
    return {"2", "5", "38400", "Test BBS 1.0", "17", "Jane Doe", "Ace", "50", "45", "1", "3"};
}

// Nothing is written to disk: the name only tells the parser which format to expect, and the lines
// are handed over as text with CR LF ends.
int parse(const std::string& name, const std::vector<std::string>& lines, DropInfo& d,
          std::string& err) {
    return parse_drop_file(name, join(lines, "\r\n"), d, err);
}

}  // namespace

// Each directory goes the whole way a real start would: the file is found by name, parsed, and its
// names cleaned, before any field is compared.
TEST(SkyhostDropFile, EveryPackagesFileIsFoundAndRead) {
    struct Case {
        const char* dir;   // under tests/dropfiles
        const char* file;  // the file found there
        const char* format;
        int comm;
        // A handle of -1 means that none is known. It does not follow from the comm type: the
        // enigma row has comm type 2 and still no handle. The record 0 in the DORINFO4.DEF row is
        // only a filler, since has_record is false there.
        long long handle, record;
        const char *name, *alias;
        long long minutes;  // 0: no limit known
        int graphics;
        long long node;  // -1: the lowest free node
    } cases[] = {
        {"synchronet/node3", "DOOR32.SYS", "DOOR32.SYS", 2, 7, 42, "Ana Lima", "Kestrel", 60, 1, 3},
        {"mystic/temp1", "door32.sys", "DOOR32.SYS", 2, 7, 12, "Tom Berg", "Tomcat", 45, 1, 1},
        {"enigma/drop/node2", "DOOR32.SYS", "DOOR32.SYS", 2, -1, 5, "Cole Dunn", "cole", 546, 1, 2},
        {"talisman/node4", "DOOR32.SYS", "DOOR32.SYS", 2, 7, 9, "Ivy Stone", "Ivy", 1440, 1, 4},
        {"magicka/node1", "door32.sys", "DOOR32.SYS", 2, 7, 3, "Raj Patel", "raj", 0, 1, 1},
        {"envy/tmp/5", "door32.sys", "DOOR32.SYS", 0, 0, 8, "Lea Moss", "Lea", 30, 1, 5},
        {"maximus/tmp/node06", "door32.sys", "DOOR32.SYS", 2, 7, 2, "Hal Reed", "Hal", 40, 1, 6},
        {"wwiv/temp", "CHAIN.TXT", "CHAIN.TXT", 1, -1, 21, "Nina Vogt", "NOVA", 90, 1, -1},
        {"doorsys52/node7", "DOOR.SYS", "DOOR.SYS", 1, -1, 77, "Omar Haddad", "Falcon", 20, 1, 7},
        {"doorsys31/local", "door.sys", "DOOR.SYS", 0, -1, 15, "Una Park", "Una Park", 10, 0, 1},
        {"dorinfo/node4", "DORINFO4.DEF", "DORINFO4.DEF", 1, -1, 0, "BLAZE", "BLAZE", 25, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        std::string path;
        DropInfo d;
        std::string err;
        // ASSERT leaves the whole test at the first directory that cannot be read, because the
        // fields compared below would mean nothing; a wrong field only fails its own EXPECT and
        // the loop goes on.
        ASSERT_TRUE(read_drop_file((kDropFiles / c.dir).string(), path, d, err)) << err;
        // This must come before the names are compared, since parsing alone leaves them uncleaned
        // and does not fill an empty one from the other.
        ASSERT_TRUE(printable_names(d, Charset::cp437, err)) << err;
        // Only the last part of the path is compared, as the rest depends on where the sources
        // lie. The spelling is the one on disk, so "door32.sys" is expected here while the format
        // reads "DOOR32.SYS".
        EXPECT_EQ(std::filesystem::path(path).filename(), c.file);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.comm_type, c.comm);
        EXPECT_EQ(d.handle, c.handle);
        // The format is a C string, so it becomes a std::string first; comparing it directly with
        // the literal would compare addresses.
        EXPECT_EQ(d.has_record, std::string(c.format) != "DORINFO4.DEF");
        EXPECT_EQ(d.record, c.record);
        EXPECT_EQ(d.real_name, c.name);
        EXPECT_EQ(d.handle_name, c.alias);
        EXPECT_EQ(d.minutes, c.minutes);
        EXPECT_EQ(d.graphics, c.graphics);
        EXPECT_EQ(d.node, c.node);
    }
}

// A file of no known name is known by its content.
TEST(SkyhostDropFile, OtherNamesAreKnownByContent) {
    // DORINFO4.DEF is expected back as DORINFO1.DEF: the digit stands only in the file's name, and
    // under another name the content can tell the family but not the number.
    struct Case {
        const char* fixture;  // a file under tests/dropfiles
        const char* format;
    } cases[] = {{"synchronet/node3/DOOR32.SYS", "DOOR32.SYS"},
                 {"doorsys52/node7/DOOR.SYS", "DOOR.SYS"},
                 {"wwiv/temp/CHAIN.TXT", "CHAIN.TXT"},
                 {"dorinfo/node4/DORINFO4.DEF", "DORINFO1.DEF"}};
    for (const Case& c : cases) {
        skyhost::testing::ScratchDir dir;
        std::string text;
        ASSERT_TRUE(skyhost::read_file((kDropFiles / c.fixture).string(), text));
        DropInfo d;
        std::string err;
        EXPECT_TRUE(parse_drop_file(dir.file("DROP.TXT"), text, d, err)) << err;
        EXPECT_EQ(d.format, c.format) << c.fixture;
    }
}

TEST(SkyhostDropFile, Door32WithEitherLineEnd) {
    for (const char* end : {"\r\n", "\n"}) {
        DropInfo d;
        std::string err;
        ASSERT_TRUE(parse_drop_file("DOOR32.SYS", join(door32_lines(), end), d, err)) << err;
        EXPECT_EQ(d.handle, 5);
        EXPECT_EQ(d.bbs_name, "Test BBS 1.0");
        EXPECT_EQ(d.real_name, "Jane Doe");
        EXPECT_EQ(d.handle_name, "Ace");
        EXPECT_EQ(d.minutes, 45);
        EXPECT_EQ(d.node, 3);
        // Empty notes show that no value had to be replaced or capped, so a sound file adds
        // nothing to the log.
        EXPECT_EQ(d.notes, "");
    }
}

// Time left: 0, negative, missing or unreadable is no limit known (one note
// for the log); more than a day is a day; the placeholders 546 and 32767
// are minutes like any other. CHAIN.TXT counts seconds.
TEST(SkyhostDropFile, TimeLeftThatMakesNoSenseMeansNoLimit) {
    // Seconds are rounded up to whole minutes: 5400 gives 90, and 61 gives 2 rather than 1. The
    // cap applies after that, so 86400 seconds are exactly 1440 minutes and earn no note, while
    // 1441 minutes are cut to 1440 with one. A number of twenty digits counts as unreadable, not
    // as more than a day, and gives 0.
    struct Case {
        const char* text;
        bool seconds;
        long long minutes;
        bool noted;
    } cases[] = {
        {"45", false, 45, false},
        {"546", false, 546, false},
        {"1440", false, 1440, false},
        {"1441", false, 1440, true},
        {"32767", false, 1440, true},
        {"0", false, 0, true},
        {"-1", false, 0, true},
        {"-32768", false, 0, true},
        {"", false, 0, true},
        {"lots", false, 0, true},
        {"99999999999999999999", false, 0, true},
        {"5400", true, 90, false},
        {"3600.00", true, 60, false},
        {"61", true, 2, false},
        {"86400", true, 1440, false},
        {"0.0", true, 0, true},
        {"1.5.3", true, 0, true},
    };
    for (const Case& c : cases) {
        std::string note;
        EXPECT_EQ(minutes_left(c.text, c.seconds, note), c.minutes) << c.text;
        EXPECT_EQ(!note.empty(), c.noted) << c.text << ": " << note;
    }
    std::vector<std::string> l = door32_lines();
    l[8] = "0";
    DropInfo d;
    std::string err;
    ASSERT_TRUE(parse("DOOR32.SYS", l, d, err));
    EXPECT_EQ(d.minutes, 0);
    // The whole text is compared, so a second note would fail the test. A note names the file and
    // the line counted from 1, and ends in a line end so that others can follow it.
    EXPECT_EQ(d.notes,
              "DOOR32.SYS: line 9: time left \"0\": no limit known (the idle limit and the "
              "game's daily limits still hold)\n");
}

// A node number that cannot be used leaves the node to the host (the
// lowest free one), with a note.
TEST(SkyhostDropFile, NodeNumbersThatCannotBeUsed) {
    // Node 0 is a usable number, and 32767 is the highest. Because -1 is the mark for "no node", a
    // caller must test for a negative value and not for zero.
    struct Case {
        const char* text;
        long long node;
    } cases[] = {{"0", 0},   {"3", 3},    {"32767", 32767}, {"32768", -1},
                 {"-1", -1}, {"one", -1}, {"", -1}};
    for (const Case& c : cases) {
        std::string note;
        EXPECT_EQ(node_number(c.text, note), c.node) << c.text;
        EXPECT_EQ(note.empty(), c.node >= 0) << c.text;
    }
    std::vector<std::string> l = door32_lines();
    l.resize(10);  // no line 11
    DropInfo d;
    std::string err;
    ASSERT_TRUE(parse("DOOR32.SYS", l, d, err)) << err;
    EXPECT_EQ(d.node, -1);
    EXPECT_NE(d.notes.find("line 11: node number \"\""), std::string::npos) << d.notes;
    // DORINFO1.DEF is written on every node by many packages: no node.
    std::vector<std::string> dorinfo = {"BBS", "A",   "B", "COM1", "0 BAUD", "0",
                                        "Ann", "Lee", "X", "1",    "10",     "30"};
    // The character before the dot gives the node: 9 is node 9, 0 is node 10 and A is node 11, in
    // either case of letters. The first pair fixes the element type for the braces after it.
    for (auto [name, node] : {std::pair{"DORINFO1.DEF", -1LL},
                              {"dorinfo9.def", 9LL},
                              {"DORINFO0.DEF", 10LL},
                              {"DORINFOA.DEF", 11LL}}) {
        // The same DropInfo serves every round, so each parse has to set the node anew, even where
        // the file gives none.
        ASSERT_TRUE(parse(name, dorinfo, d, err)) << err;
        EXPECT_EQ(d.node, node) << name;
    }
}

// Names lose their control bytes and whole escape sequences; with nothing
// printable left of either name the file is refused in one line.
TEST(SkyhostDropFile, NamesAreCleanedOrRefused) {
    // A name left empty by the cleaning takes the other one: "\x1b[2J" vanishes whole, and "Ace"
    // then stands in both fields. Dropping only the ESC would leave "[2J" as a name.
    struct Case {
        std::string name, alias;
        bool ok;
        std::string seen_name, seen_alias;
    } cases[] = {
        {"Jane\rDoe", "Ace\x07", true, "JaneDoe", "Ace"},
        {"  Jane Doe  ", "", true, "Jane Doe", "Jane Doe"},
        {"\x1b[2J", "Ace", true, "Ace", "Ace"},
        {"Eve\x1b[31m Evil", "Eve", true, "Eve Evil", "Eve"},
        {"\x01\x02\x7f", "Ace", true, "Ace", "Ace"},
        {"\x01\x02", "\x1b", false, "", ""},
        {"", "   ", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen_name);
        std::vector<std::string> l = door32_lines();
        l[5] = c.name;
        l[6] = c.alias;
        DropInfo d;
        std::string err;
        // Parsing accepts even the unusable names; the refusal comes from printable_names, so a
        // caller has to run both and heed both results.
        ASSERT_TRUE(parse("DOOR32.SYS", l, d, err)) << err;
        EXPECT_EQ(printable_names(d, Charset::cp437, err), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(d.real_name, c.seen_name);
            EXPECT_EQ(d.handle_name, c.seen_alias);
        } else {
            EXPECT_EQ(err.find('\n'), std::string::npos) << err;
            EXPECT_NE(err.find("nothing printable"), std::string::npos) << err;
        }
    }
}

// What decides who the caller is and where is never guessed: a file
// without it is refused in one printable line. A file longer than its
// format is read as far as the format goes.
TEST(SkyhostDropFile, ShortLongAndDamagedFiles) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;  // nullptr: accepted
    } cases[] = {
        {"DOOR32.SYS", "2\r\n5\r\n38400\r\n", "3 lines, at least 10"},
        {"DOOR.SYS", "COM1:\r\n38400\r\n8\r\n", "3 lines, at least 26"},
        {"CHAIN.TXT", "1\r\nAce\r\nJane\r\n", "3 lines, at least 14"},
        {"DORINFO1.DEF", "BBS\r\nA\r\nB\r\n", "3 lines, at least 10"},
        {"DOOR32.SYS", join(door32_lines(), "\r\n") + std::string(189, '\n'), nullptr},
        {"DOOR32.SYS", join({"7", "5", "", "", "17", "a", "b", "", "", "1"}, "\r\n"),
         "line 1 (comm type) must be 0, 1 or 2, not \"7\""},
        {"DOOR32.SYS", "telnet\r\n" + join({"5", "", "", "17", "a", "b", "", "", "1"}, "\r\n"),
         "line 1 (comm type) is not a number: \"telnet\""},
        {"DOOR32.SYS", join({"2", "sock", "", "", "17", "a", "b", "", "", "1"}, "\r\n"),
         "line 2 (comm handle)"},
        {"DOOR32.SYS", join({"2", "5", "", "", "", "a", "b", "", "", "1"}, "\r\n"),
         "line 5 (user record)"},
        {"DOOR32.SYS", join({"2", "5", "", "", "-4", "a", "b", "", "", "1"}, "\r\n"),
         "user record -4 is negative"},
        {"DOOR32.SYS", join({"2", "5", "", "", "4", "a", "b", "", "", "ansi"}, "\r\n"),
         "line 10 (emulation)"},
        {"DOOR32.SYS", "", "empty"},
        {"DOOR32.SYS",
         std::string("\x1b[2J\x00\xff\xfe\x9b\r\n\x07", 11) + std::string(300, '\x01') +
             std::string(20, '\n'),
         "line 1 (comm type) is not a number: \"\\x1b[2J\\x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says ? c.says : "accepted");
        DropInfo d;
        std::string err;
        int ok = parse_drop_file(c.name, c.text, d, err);
        EXPECT_EQ(ok, c.says == nullptr ? 1 : 0) << err;
        if (c.says == nullptr) continue;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The bytes are read as unsigned, since a plain char above 0x7F may be negative and would
        // fail the comparison. The bound rules out line ends, ESC and NUL, which the message must
        // show as escapes such as \x1b.
        for (unsigned char b : err)
            EXPECT_GE(b, 0x20) << "one printable line: " << err;
    }
}

TEST(SkyhostDropFile, DoorSysMapsTheSameFields) {
    std::vector<std::string> l(52, "");
    l[0] = "COM1:";
    l[3] = "2";
    l[9] = "John Smith";
    l[18] = "60";
    l[19] = "GR";
    l[25] = "321";
    l[34] = "The Sysop";
    l[35] = "Smithy";
    DropInfo d;
    std::string err;
    ASSERT_TRUE(parse("DOOR.SYS", l, d, err)) << err;
    EXPECT_EQ(d.comm_type, 1);
    EXPECT_EQ(d.node, 2);
    EXPECT_EQ(d.real_name, "John Smith");
    EXPECT_EQ(d.handle_name, "Smithy");
    EXPECT_EQ(d.minutes, 60);
    EXPECT_EQ(d.graphics, 1);
    EXPECT_EQ(d.record, 321);
    EXPECT_EQ(d.sysop_name, "The Sysop");
    // The second value says whether the file is accepted, not which graphics result. The refused
    // "XX" must stay last, because the error text is examined after the loop.
    for (auto [graphics, ok] : {std::pair{"NG", 1}, {"7E", 1}, {"rip", 1}, {"XX", 0}}) {
        l[19] = graphics;
        EXPECT_EQ(parse("DOOR.SYS", l, d, err), ok) << graphics;
    }
    EXPECT_NE(err.find("line 20"), std::string::npos);
}

TEST(SkyhostDropFile, FileIsFoundInAnyCaseAndInsideADirectory) {
    skyhost::testing::ScratchDir dir;
    dir.write("door32.sys", "x");
    // The path that comes back has the spelling found on disk, not the one asked for, so it can be
    // opened where case matters.
    EXPECT_EQ(find_drop_file(dir.file("DOOR32.SYS")), dir.file("door32.sys"));
    EXPECT_EQ(find_drop_file(dir.path), dir.file("door32.sys"));
    EXPECT_EQ(find_drop_file(dir.file("DOOR.SYS")), "");
    // In a directory DOOR32.SYS comes first, then DOOR.SYS, CHAIN.TXT and
    // DORINFOn.DEF; other files are no drop files.
    skyhost::testing::ScratchDir other;
    // The files are added from the lowest rank to the highest, so each new one has to displace the
    // one found before. In the opposite order the first answer would simply stay.
    other.write("Dorinfo1.Def", "x");
    other.write("NODE.CFG", "x");
    EXPECT_EQ(find_drop_file(other.path), other.file("Dorinfo1.Def"));
    other.write("Chain.Txt", "x");
    EXPECT_EQ(find_drop_file(other.path), other.file("Chain.Txt"));
    other.write("Door.Sys", "x");
    EXPECT_EQ(find_drop_file(other.path), other.file("Door.Sys"));
    skyhost::testing::ScratchDir none;
    none.write("README", "x");
    std::string path, err;
    DropInfo d;
    EXPECT_FALSE(read_drop_file(none.path, path, d, err));
    EXPECT_NE(err.find("no drop file"), std::string::npos) << err;
}
