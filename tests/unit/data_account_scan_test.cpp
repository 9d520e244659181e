// The account scan: every account visited, FIFOs passed over, the file's
// number carried, and the users' failure rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/account_scan.h"
#include "data/game_paths.h"
#include "tests/unit/data_support.h"

TEST_F(DataFixture, ScanVisitsEveryAccountAndStopsWhenAsked) {
    for (int n : {3, 1, 2})
        put_account(pilot(static_cast<int16_t>(n), "Pilot"));
    dir.write("USERS/notes.txt", "not an account");
    std::filesystem::create_directory(dir.path() + "USERS/9.ACC");  // not a regular file
    std::filesystem::create_symlink(dir.path() + "USERS/00000001.ACC",
                                    dir.path() + "USERS/00000008.ACC");
    std::vector<int> seen;
    ScanRule rule{ScanFailure::skip, 1, nullptr};
    EXPECT_EQ(account_scan(rule,
                           [&](const char*, PilotRecord& account) {
                               seen.push_back(account.pilot_number);
                               return 1;
                           }),
              1);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    int visits = 0;
    EXPECT_EQ(account_scan(rule, [&](const char*, PilotRecord&) { return ++visits < 2; }), 1);
    EXPECT_EQ(visits, 2);
}

// A FIFO in place of an account never blocks a scan: one the directory
// search finds is passed over, and one that takes an account's place after
// the search, with a writer holding it open or without, counts as a file
// that cannot be read.
TEST_F(DataFixture, ScanPassesOverFifosWithoutBlocking) {
    for (int n : {1, 2, 3})
        put_account(pilot(static_cast<int16_t>(n), "Pilot"));
    ASSERT_EQ(mkfifo((dir.path() + "USERS/00000004.ACC").c_str(), 0644), 0);
    int writer = -1;
    std::vector<int> seen;
    ScanRule rule{ScanFailure::skip, 0, nullptr};
    int result = account_scan(rule, [&](const char* path, PilotRecord& account) {
        seen.push_back(account.pilot_number);
        for (int n : {1, 2, 3}) {
            char p[kPathSize];
            account_path(n, p);
            if (seen.size() > 1 || std::string(path) == p) continue;
            unlink(p);
            if (mkfifo(p, 0644) != 0) ADD_FAILURE() << "mkfifo " << p;
            if (writer < 0) writer = open(p, O_RDWR | O_NONBLOCK);
        }
        return 1;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_GE(writer, 0);
    std::string log = dir.read("SKYRAID.ERR");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.find("00000004.ACC"), std::string::npos) << "the search found the FIFO";
    if (writer >= 0) close(writer);
}

// A record carries the number of the file it was read from, so that a
// duel locks, notifies and writes back the pilot who owns that file; a
// name that is no pilot number leaves the record's own number.
TEST_F(DataFixture, ScannedRecordsCarryTheirFileNumber) {
    struct Case {
        const char* name;
        int16_t inside;
        int16_t seen;
    } cases[] = {{"00000007.ACC", 8, 7}, {"00000009.acc", 9, 9}, {"0000007.ACC", 8, 8},
                 {"0000000X.ACC", 8, 8}, {"00099999.ACC", 5, 5}, {"00032767.ACC", 1, 32767},
                 {"000000071.ACC", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() + "USERS");
        std::filesystem::create_directory(dir.path() + "USERS");
        unsigned char image[kPilotRecordSize];
        encode_pilot(pilot(c.inside, "Pilot"), image);
        dir.write(std::string("USERS/") + c.name,
                  std::string(reinterpret_cast<char*>(image), sizeof image));
        std::vector<int> seen;
        ScanRule rule{ScanFailure::skip, 0, nullptr};
        account_scan(rule, [&](const char*, PilotRecord& account) {
            seen.push_back(account.pilot_number);
            return 1;
        });
        EXPECT_EQ(seen, std::vector<int>{c.seen});
    }
}

TEST_F(DataFixture, ScanFailureRules) {
    // Files that vanish between the directory search and the open: the
    // first visit deletes every other account.
    struct Case {
        ScanFailure rule;
        int result;
        int log_lines_per_file;
    } cases[] = {
        {ScanFailure::skip, 1, 1},
        {ScanFailure::retry_then_skip, 1, 5},
        {ScanFailure::end, 0, 0},
    };
    for (const Case& c : cases) {
        for (int n : {1, 2, 3})
            put_account(pilot(static_cast<int16_t>(n), "Pilot"));
        std::filesystem::remove(dir.path() + "SKYRAID.ERR");
        std::string first;
        ScanRule rule{c.rule, 0, "Goose"};
        int result = account_scan(rule, [&](const char* path, PilotRecord&) {
            first = path;
            for (int n : {1, 2, 3}) {
                char p[kPathSize];
                account_path(n, p);
                if (first != p) unlink(p);
            }
            return 1;
        });
        EXPECT_EQ(result, c.result);
        std::string log = dir.read("SKYRAID.ERR");
        if (c.rule == ScanFailure::end) {
            EXPECT_EQ(log, "\r^3Unable to read Goose's account.\n");
        } else {
            size_t lines = std::count(log.begin(), log.end(), '\n');
            EXPECT_EQ(lines, 2u * c.log_lines_per_file);
            EXPECT_NE(log.find("\r^3Error reading account, " + dir.path() + "USERS/"),
                      std::string::npos);
        }
        std::filesystem::remove(first);
    }
}

TEST_F(DataFixture, ScanWithoutAccountsLogsThePattern) {
    ScanRule rule{ScanFailure::skip, 0, nullptr};
    EXPECT_EQ(account_scan(rule, [](const char*, PilotRecord&) { return 1; }), 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}
