#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/modes/dropfile.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

std::vector<std::string> door32_lines() {
    return {"2", "5", "38400", "Test BBS 1.0", "17", "Jane Doe", "Ace", "50", "45", "1", "3"};
}

std::vector<std::string> door_sys_lines() {
    std::vector<std::string> l(52, "");
    l[0] = "COM1:";
    l[3] = "2";           // node
    l[9] = "John Smith";  // real name
    l[14] = "100";        // security
    l[17] = "3600";       // seconds left
    l[18] = "60";         // minutes left
    l[19] = "GR";
    l[25] = "321";  // record number
    l[34] = "The Sysop";
    l[35] = "Smithy";
    return l;
}

}  // namespace

TEST(SkyhostDropFile, Door32WithEitherLineEnd) {
    for (const char* end : {"\r\n", "\n"}) {
        DropInfo d;
        std::string err;
        ASSERT_TRUE(parse_drop_file(join(door32_lines(), end), d, err)) << err;
        EXPECT_EQ(d.format, "DOOR32.SYS");
        EXPECT_EQ(d.comm_type, 2);
        EXPECT_EQ(d.handle, 5);
        EXPECT_EQ(d.bbs_name, "Test BBS 1.0");
        EXPECT_EQ(d.sysop_name, "");
        EXPECT_EQ(d.record, 17);
        EXPECT_EQ(d.real_name, "Jane Doe");
        EXPECT_EQ(d.handle_name, "Ace");
        EXPECT_EQ(d.minutes, 45);
        EXPECT_EQ(d.graphics, 1);
        EXPECT_EQ(d.node, 3);
    }
}

TEST(SkyhostDropFile, EmulationAboveAnsiStillMeansColour) {
    for (const char* emulation : {"0", "1", "2", "3", "4"}) {
        std::vector<std::string> l = door32_lines();
        l[9] = emulation;
        DropInfo d;
        std::string err;
        ASSERT_TRUE(parse_drop_file(join(l, "\n"), d, err));
        EXPECT_EQ(d.graphics, emulation[0] == '0' ? 0 : 1) << emulation;
    }
}

TEST(SkyhostDropFile, MalformedFilesAreRefusedWithTheReason) {
    struct Case {
        int line;  // 1-based line to replace, 0: cut the file
        std::string value;
        std::string says;
    } cases[] = {
        {0, "", "11 are needed"}, {1, "7", "line 1"},     {1, "telnet", "line 1"},
        {2, "sock", "line 2"},    {5, "", "line 5"},      {9, "lots", "line 9"},
        {10, "ansi", "line 10"},  {11, "one", "line 11"}, {11, "40000", "out of range"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> l = door32_lines();
        if (c.line == 0)
            l.resize(8);
        else
            l[c.line - 1] = c.value;
        DropInfo d;
        std::string err;
        EXPECT_FALSE(parse_drop_file(join(l, "\r\n"), d, err)) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << "one line: " << err;
    }
    std::vector<std::string> nameless = door32_lines();
    nameless[5] = nameless[6] = "";
    DropInfo d;
    std::string err;
    EXPECT_FALSE(parse_drop_file(join(nameless, "\n"), d, err));
    EXPECT_FALSE(parse_drop_file("", d, err));
}

TEST(SkyhostDropFile, MissingNameOrHandleIsTakenFromTheOther) {
    std::vector<std::string> l = door32_lines();
    l[6] = "";
    DropInfo d;
    std::string err;
    ASSERT_TRUE(parse_drop_file(join(l, "\n"), d, err));
    EXPECT_EQ(d.handle_name, "Jane Doe");
}

TEST(SkyhostDropFile, MinutesLeftAreMadeSensible) {
    struct Case {
        long long in, minutes;
        bool seconds, clamped;
    } cases[] = {
        {45, 45, false, false},  {1440, 1440, false, false}, {1441, 24, true, false},
        {5400, 90, true, false}, {86400, 1440, true, false}, {999999, 1440, true, true},
        {0, 1, false, true},     {-3, 1, false, true},
    };
    for (const Case& c : cases) {
        bool seconds = false, clamped = false;
        EXPECT_EQ(sane_minutes(c.in, seconds, clamped), c.minutes) << c.in;
        EXPECT_EQ(seconds, c.seconds) << c.in;
        EXPECT_EQ(clamped, c.clamped) << c.in;
    }
}

TEST(SkyhostDropFile, DoorSysMapsTheSameFields) {
    for (const char* end : {"\r\n", "\n"}) {
        DropInfo d;
        std::string err;
        ASSERT_TRUE(parse_drop_file(join(door_sys_lines(), end), d, err)) << err;
        EXPECT_EQ(d.format, "DOOR.SYS");
        EXPECT_EQ(d.comm_type, 1);
        EXPECT_EQ(d.node, 2);
        EXPECT_EQ(d.real_name, "John Smith");
        EXPECT_EQ(d.handle_name, "Smithy");
        EXPECT_EQ(d.security, 100);
        EXPECT_EQ(d.minutes, 60);
        EXPECT_EQ(d.graphics, 1);
        EXPECT_EQ(d.record, 321);
        EXPECT_EQ(d.sysop_name, "The Sysop") << "line 35 names the sysop";
        EXPECT_EQ(d.bbs_name, "") << "DOOR.SYS has no BBS name";
    }
    std::vector<std::string> l = door_sys_lines();
    l[0] = "COM0:";
    l[19] = "NG";
    l.resize(26);  // the older, shorter form: no alias line
    DropInfo d;
    std::string err;
    ASSERT_TRUE(parse_drop_file(join(l, "\r\n"), d, err)) << err;
    EXPECT_EQ(d.comm_type, 0);
    EXPECT_EQ(d.graphics, 0);
    EXPECT_EQ(d.handle_name, "John Smith");
    l[19] = "XX";
    EXPECT_FALSE(parse_drop_file(join(l, "\r\n"), d, err));
    EXPECT_NE(err.find("line 20"), std::string::npos);
    l.resize(20);
    EXPECT_FALSE(parse_drop_file(join(l, "\r\n"), d, err));
}

TEST(SkyhostDropFile, FileIsFoundInAnyCaseAndInsideADirectory) {
    skyhost::testing::ScratchDir dir;
    dir.write("door32.sys", "x");
    EXPECT_EQ(find_drop_file(dir.file("DOOR32.SYS")), dir.file("door32.sys"));
    EXPECT_EQ(find_drop_file(dir.path), dir.file("door32.sys"));
    EXPECT_EQ(find_drop_file(dir.file("DOOR.SYS")), "");
    skyhost::testing::ScratchDir other;
    other.write("Door.Sys", "x");
    EXPECT_EQ(find_drop_file(other.path), other.file("Door.Sys"));
}
