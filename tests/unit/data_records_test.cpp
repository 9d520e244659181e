// The account record image, account numbers, locks, the account scan,
// the error log and the report files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "data/account_file.h"
#include "data/account_scan.h"
#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "data/report_file.h"
#include "link/helpers.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Exercises the stored state of the game on real files in a temporary directory: account records,
// busy locks, the account scan, the error log and the report files. Most of the work goes through
// game.current_pilot and the host's user table, which together decide whose account is loaded or
// saved. Tests about locks and torn writes fork a second process, since one process cannot play
// two doors or survive its own kill. The scan tests change the directory from inside the visitor,
// to reach the moment between finding a file and opening it.
struct DataFixture : DoorFixture {
    // account_number reads the pilot's number out of this text, so setting it chooses the account
    // that load_pilot looks for.
    void set_account_text(const std::string& text) {
        host->tables().set_user(1, "Test User", "Tester", text, 'N');
    }
    // The handle is the one set_account_text gives the user, because load_pilot refuses an account
    // whose handle differs from the caller's.
    PilotRecord pilot(int16_t number, const char* call_sign) {
        PilotRecord r{};
        r.pilot_number = number;
        set_field(r.call_sign, kCallSignWidth, call_sign);
        set_field(r.host_handle, kHostHandleWidth, "Tester");
        r.airfield = 1;
        return r;
    }
};

// Low byte first, so 0x1234 becomes 34 12 and a number written in the other order fails the
// comparison.
void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

TEST(PilotImage, MatchesTheOffsetTable) {
    PilotRecord r{};
    r.pilot_number = 0x1234;
    set_field(r.call_sign, kCallSignWidth, "ABCDEFGHIJKLMNO");  // all 15 bytes
    set_field(r.host_name, kHostNameWidth, "Host Name");
    set_field(r.host_handle, kHostHandleWidth, "Handle");
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, "12/22/126");
    // The field holds 61 bytes, so nine of these characters have to be dropped.
    std::string quip(70, 'q');
    set_field(r.quip_hit, kQuipWidth, quip.c_str());
    set_field(r.quip_miss, kQuipWidth, "miss");
    set_field(r.quip_killed, kQuipWidth, "killed");
    set_field(r.quip_victory, kQuipWidth, "victory");
    int16_t values[14] = {9, 2, 3, 4, -5, 6, 7, 8, 9, 10, 11, 1, 13, -14};
    // Same order as the words in the image; moving a pointer without its value would test the
    // wrong offset.
    int16_t* fields[14] = {&r.entrances_left,  &r.jet,
                           &r.weapon,          &r.airfield,
                           &r.hit_points,      &r.help_calls,
                           &r.mayday_calls,    &r.migs_left,
                           &r.mig_fights_left, &r.user_fights_left,
                           &r.robberies_today, &r.dead,
                           &r.gambles_left,    &r.tickets_today};
    for (int i = 0; i < 14; i++)
        *fields[i] = values[i];
    // Four different bytes with the top bit set: a swapped order or a detour through a signed or
    // shorter type would show.
    r.cash = 0xDEADBEEF;
    r.bank = 70000;

    std::string want(416, '\0');
    put16(want, 0, 0x1234);
    memcpy(&want[2], "ABCDEFGHIJKLMNO", 15);
    memcpy(&want[17], "Host Name", 9);
    memcpy(&want[49], "Handle", 6);
    memcpy(&want[81], "No One!", 7);
    memcpy(&want[113], "12/22/126", 9);
    memcpy(&want[134], quip.data(), 61);
    memcpy(&want[195], "miss", 4);
    memcpy(&want[256], "killed", 6);
    memcpy(&want[317], "victory", 7);
    for (int i = 0; i < 14; i++)
        put16(want, 380 + 2 * i, static_cast<uint16_t>(values[i]));
    put32(want, 408, 0xDEADBEEF);
    put32(want, 412, 70000);

    unsigned char image[416];
    encode_pilot(r, image);
    // Compared with an explicit length, since the image is full of zero bytes that would end a
    // plain C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 416), want);

    PilotRecord back{};
    decode_pilot(image, sizeof image, back);
    unsigned char again[416];
    encode_pilot(back, again);
    EXPECT_EQ(memcmp(image, again, 416), 0);
    char sign[16];
    field_text(back.call_sign, kCallSignWidth, sign);
    EXPECT_STREQ(sign, "ABCDEFGHIJKLMNO");  // never followed by the host name
}

TEST(PilotImage, ShortImageFillsOnlyTheStart) {
    PilotRecord r{};
    r.cash = 77;
    // The image ends inside the call sign: decoding has to stop there and leave the later fields,
    // cash among them, as they were.
    unsigned char image[4] = {7, 0, 'A', 'B'};
    decode_pilot(image, sizeof image, r);
    EXPECT_EQ(r.pilot_number, 7);
    EXPECT_EQ(std::string(r.call_sign, 2), "AB");
    EXPECT_EQ(r.cash, 77u);
}

TEST(DateStamp, UsesThreeDigitYearsAfter1999) {
    // The test machine's clock: today is a date of this century, so the
    // stamp has nine characters with the year minus 1900.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char want[40];
    // The month is counted from 0 and the year from 1900 in struct tm, which is why one gets an
    // addition and the other none.
    snprintf(want, sizeof want, "%02d/%02d/%d", t.tm_mon + 1, t.tm_mday, t.tm_year);
    EXPECT_STREQ(date_stamp(), want);
    EXPECT_EQ(strlen(date_stamp()), 9u);
}

// The number is the first run of digits within the first 26 characters: "42/7" gives 42, since the
// slash ends the run. 0 stands for no number found. The range is not checked here, so 40000 comes
// back whole although a record's 16-bit number ends at 32767.
TEST_F(DataFixture, AccountNumbers) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"ACC 00042", 42},
        {"42/7", 42},
        {"#123", 123},
        {"none", 0},
        {"", 0},
        {"abcdefghijklmnopqrstuvwxyz7", 0},  // the digit lies past the 26th character
        {"40000", 40000},                    // out of range: refused by the arrival
    };
    for (const Case& c : cases) {
        set_account_text(c.text);
        EXPECT_EQ(account_number(), c.number) << c.text;
    }
}

// The number is padded to eight digits, and the three files of a pilot differ in the extension
// alone; note that the lock's is in lower case.
TEST_F(DataFixture, PathsOfPilotSeven) {
    char path[kPathSize];
    ASSERT_TRUE(account_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.ACC");
    ASSERT_TRUE(lock_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.lok");
    ASSERT_TRUE(report_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.RPT");
}

TEST_F(DataFixture, LoadMatchesTheHandleWithoutRegardToCase) {
    PilotRecord r = pilot(42, "Maverick");
    set_field(r.host_handle, kHostHandleWidth, "Red Baron");
    put_account(r);
    struct Case {
        const char* handle;
        int loads;
    } cases[] = {{"RED BARON", 1}, {"red baron", 1}, {"Red Baron ", 0}, {"Red", 0}};
    for (const Case& c : cases) {
        // The account text stays at 42 throughout, so the handle alone decides. It has to match in
        // full: a trailing blank or a mere beginning is refused.
        host->tables().set_user(1, "User", c.handle, "42", 'N');
        // Puts a known text into the shared input line, to show that loading does not use it as
        // scratch space.
        snprintf(door_link.input_line, sizeof door_link.input_line, "typed");
        EXPECT_EQ(load_pilot(), c.loads) << c.handle;
        EXPECT_STREQ(door_link.input_line, "typed") << "the line typed is the caller's";
        EXPECT_EQ(std::string(account_file(42)), dir.path() + "USERS/00000042.ACC");
    }
    // This also sets the handle back to Tester, but no file exists for 43, so the load fails
    // before a handle could matter.
    set_account_text("43");
    EXPECT_EQ(load_pilot(), 0);  // no such file
}

TEST_F(DataFixture, SaveReplacesTheFileWhole) {
    game.current_pilot = pilot(42, "Maverick");
    ASSERT_EQ(save_pilot(), 1);
    EXPECT_EQ(dir.read("USERS/00000042.ACC").size(), 416u);
    // Without the directory the save has nowhere to put its file; it must report 0 and not make
    // the directory itself.
    std::filesystem::remove_all(dir.path() + "USERS");
    EXPECT_EQ(save_pilot(), 0);  // USERS is never created by the game
    EXPECT_FALSE(dir.exists("USERS"));
}

// A child saves two different records in turn without end and is killed at a different moment in
// each round. Whatever the moment, the file must then hold one of the two images whole, never a
// mixture or a shortened one.
TEST_F(DataFixture, SaveIsNeverTornByAKill) {
    PilotRecord a = pilot(42, "Alpha"), b = pilot(42, "Bravo");
    a.cash = 1;
    b.cash = 2;
    unsigned char image_a[416], image_b[416];
    encode_pilot(a, image_a);
    encode_pilot(b, image_b);
    game.current_pilot = a;
    ASSERT_EQ(save_pilot(), 1);  // the file exists before the first kill
    for (int round = 0; round < 20; round++) {
        pid_t pid = fork();
        if (pid == 0) {
            // The loop has no exit: the child ends by the signal and so never runs on into the
            // rest of the test.
            for (int i = 0;; i++) {
                game.current_pilot = (i % 2) ? a : b;
                save_pilot();
            }
        }
        // The wait grows from 1 ms to 10.5 ms over the 20 rounds, so that the kill falls at
        // different points of a save.
        usleep(1000 + round * 500);
        kill(pid, SIGKILL);
        // Once the child is reaped nothing writes to the directory any more, and the file can be
        // read at rest.
        waitpid(pid, nullptr, 0);
        std::string bytes = dir.read("USERS/00000042.ACC");
        // The size has to hold before the comparisons below, which read 416 bytes from the buffer.
        ASSERT_EQ(bytes.size(), 416u) << round;
        EXPECT_TRUE(memcmp(bytes.data(), image_a, 416) == 0 ||
                    memcmp(bytes.data(), image_b, 416) == 0)
            << round;
    }
}

// The busy lock as two nodes see it. The other node is a process forked
// before this one takes the lock, so it shares nothing of it.
TEST_F(DataFixture, BusyLockIsOwnedByTheDoorThatMadeIt) {
    // The child waits on the first pipe until the lock is taken, so its attempts cannot come too
    // early.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t other = fork();
    if (other == 0) {
        char c;
        // _exit leaves at once, without running the test program's clean-up a second time in the
        // child. The code 9 tells a broken pipe from a wrong answer, which is 1.
        if (read(go[0], &c, 1) != 1) _exit(9);
        // The lock is held: another node can neither take it nor remove it.
        int result = lock_pilot(7) == 0 && pilot_held_in_duel(7) == 1 && holds_lock(7) == 0 &&
                     unlock_pilot(7) == 0;
        if (write(done[1], "x", 1) != 1) _exit(9);
        // A failed expectation in the child would not be counted by the parent, so the verdict
        // travels as the exit status.
        _exit(result ? 0 : 1);
    }
    EXPECT_EQ(lock_pilot(7), 1);
    EXPECT_EQ(dir.read("USERS/00000007.lok"), "1111111");
    EXPECT_EQ(holds_lock(7), 1);
    EXPECT_EQ(lock_pilot(7), 0) << "taken twice";
    EXPECT_EQ(lock_pilot(8), 0) << "a door holds one lock at a time";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The other node's attempt to unlock must have left the file where it was.
    EXPECT_TRUE(dir.exists("USERS/00000007.lok"));
    EXPECT_EQ(unlock_pilot(7), 1);
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
    // The result tells whether this door gave up a lock it held, so a second call returns 0 and
    // does no harm.
    EXPECT_EQ(unlock_pilot(7), 0);
    EXPECT_EQ(holds_lock(7), 0);
    EXPECT_EQ(pilot_held_in_duel(7), 0);
    for (int fd : {go[0], go[1], done[0], done[1]})
        close(fd);
}

// Left-overs that no door holds are removed at the pilot's arrival: a lock
// file written by hand, the lock of a door that was killed in its duel, a
// FIFO of that name.
TEST_F(DataFixture, ArrivalRemovesLocksThatNobodyHolds) {
    // A lock file counts by being held, not by existing: no process holds this one, so the
    // question itself answers 0 and clears it away.
    dir.write("USERS/00000007.lok", "1111111");
    EXPECT_EQ(pilot_held_in_duel(7), 0);
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));

    pid_t killed = fork();
    if (killed == 0) {
        // Takes the lock and then sleeps, so that the kill finds a door in the middle of its duel.
        if (lock_pilot(8) != 1) _exit(1);
        pause();
        _exit(0);
    }
    while (!dir.exists("USERS/00000008.lok"))
        usleep(1000);
    // The file can be visible before lock_pilot has returned in the child, hence a little more
    // time before the kill.
    usleep(10000);
    kill(killed, SIGKILL);
    // The process must be gone for certain before the lock is looked at, or it might still count
    // as held.
    waitpid(killed, nullptr, 0);
    // SIGKILL leaves no chance to tidy up, so the file outlives its owner; the next call has to
    // find that out.
    EXPECT_TRUE(dir.exists("USERS/00000008.lok"));
    EXPECT_EQ(pilot_held_in_duel(8), 0);
    EXPECT_FALSE(dir.exists("USERS/00000008.lok"));

    // Opening a FIFO for reading normally waits for a writer, and none ever comes here; a careless
    // open would hang the test.
    ASSERT_EQ(mkfifo((dir.path() + "USERS/00000009.lok").c_str(), 0644), 0);
    EXPECT_EQ(pilot_held_in_duel(9), 0);
    EXPECT_FALSE(dir.exists("USERS/00000009.lok"));
}

// A lock that someone removed during the duel is no longer this door's:
// the write-back writes nothing, and a new lock of another duel is never
// touched by the first one's end.
TEST_F(DataFixture, WriteBackOnlyWhileTheLockIsHeld) {
    PilotRecord viper = pilot(7, "Viper");
    put_account(viper);
    char path[kPathSize];
    account_path(7, path);
    const std::string before = dir.read("USERS/00000007.ACC");
    ASSERT_EQ(lock_pilot(7), 1);
    viper.cash = 500;
    // The lock is held, but for pilot 7: the number passed must be the one that is locked, or
    // nothing is written.
    EXPECT_EQ(write_back_held(path, 8, viper), 0) << "written under another pilot's number";
    EXPECT_EQ(dir.read("USERS/00000007.ACC"), before);
    // A new file takes the old name. What this door locked no longer lies under that name, so a
    // check by name alone would be fooled.
    std::filesystem::remove(dir.path() + "USERS/00000007.lok");
    dir.write("USERS/00000007.lok", "someone else's");
    EXPECT_EQ(holds_lock(7), 0);
    EXPECT_EQ(write_back_held(path, 7, viper), 0);
    EXPECT_EQ(dir.read("USERS/00000007.ACC"), before);
    // Unlocking a lost lock returns 0 and must not delete the file now there, which belongs to
    // someone else.
    EXPECT_EQ(unlock_pilot(7), 0);
    EXPECT_EQ(dir.read("USERS/00000007.lok"), "someone else's");
    std::filesystem::remove(dir.path() + "USERS/00000007.lok");
    // A lost lock does not count as the one lock a door may hold, so pilot 7 can be locked again
    // once the foreign file is gone.
    ASSERT_EQ(lock_pilot(7), 1);
    EXPECT_EQ(write_back_held(path, 7, viper), 1);
    EXPECT_EQ(read_account(dir, 7).cash, 500u);
    // Takes no pilot number: it lets go of whichever lock this door holds and removes its file.
    release_held_lock();
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
}

TEST_F(DataFixture, ScanVisitsEveryAccountAndStopsWhenAsked) {
    for (int n : {3, 1, 2})
        put_account(pilot(static_cast<int16_t>(n), "Pilot"));
    // Three decoys follow, and none may be visited: a name without the extension, a directory with
    // it, and a symbolic link that would show pilot 1 twice.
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
    // The order of a directory search is not defined, so the numbers are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    int visits = 0;
    // The visitor's result says whether to go on: 1 after the first account, 0 after the second,
    // so the third is not visited. Stopping this way is no failure, and the scan still returns 1.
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
    // This one is there before the search starts, so it is passed over silently and leaves no line
    // in the log.
    ASSERT_EQ(mkfifo((dir.path() + "USERS/00000004.ACC").c_str(), 0644), 0);
    int writer = -1;
    std::vector<int> seen;
    ScanRule rule{ScanFailure::skip, 0, nullptr};
    int result = account_scan(rule, [&](const char* path, PilotRecord& account) {
        seen.push_back(account.pilot_number);
        for (int n : {1, 2, 3}) {
            char p[kPathSize];
            account_path(n, p);
            // Acts during the first visit alone and spares the file being visited; the other two
            // become FIFOs before the scan gets to open them.
            if (seen.size() > 1 || std::string(path) == p) continue;
            unlink(p);
            if (mkfifo(p, 0644) != 0) ADD_FAILURE() << "mkfifo " << p;
            // The first FIFO gets a writer and the second none, which covers both ways of
            // blocking: a read that waits for data and an open that waits for a writer. On Linux
            // O_RDWR opens a FIFO without waiting for the other end.
            if (writer < 0) writer = open(p, O_RDWR | O_NONBLOCK);
        }
        return 1;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_GE(writer, 0);
    std::string log = dir.read("SKYRAID.ERR");
    // One line for each of the two accounts that were replaced.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.find("00000004.ACC"), std::string::npos) << "the search found the FIFO";
    if (writer >= 0) close(writer);
}

// A record carries the number of the file it was read from, so that a
// duel locks, notifies and writes back the pilot who owns that file; a
// name that is no pilot number leaves the record's own number.
TEST_F(DataFixture, ScannedRecordsCarryTheirFileNumber) {
    // The name gives the number when it is exactly eight digits, with the extension in either
    // case, and fits a 16-bit number: 32767 still does, 99999 does not. Seven or nine digits, or a
    // letter among them, leave the number inside the record.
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
        // Written by hand under the chosen name, because the name and the number inside have to
        // disagree.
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
        // What the scan does when a file cannot be read: pass over it with one log line, try again
        // first and log five lines, or give up and return 0.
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
        // Starts each rule with an empty log, so that the lines counted below are its own.
        std::filesystem::remove(dir.path() + "SKYRAID.ERR");
        std::string first;
        ScanRule rule{c.rule, 0, "Goose"};
        int result = account_scan(rule, [&](const char* path, PilotRecord&) {
            // Which account comes first depends on the directory, so it is remembered here; the
            // other two are deleted.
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
            // The scan ends at the first vanished file, so there is one line for both, and it
            // names the pilot given in the rule instead of the path.
            EXPECT_EQ(log, "\r^3Unable to read Goose's account.\n");
        } else {
            size_t lines = std::count(log.begin(), log.end(), '\n');
            // Two files vanished: 2 lines in all when skipping, 10 when retrying.
            EXPECT_EQ(lines, 2u * c.log_lines_per_file);
            EXPECT_NE(log.find("\r^3Error reading account, " + dir.path() + "USERS/"),
                      std::string::npos);
        }
        std::filesystem::remove(first);
    }
}

TEST_F(DataFixture, ScanWithoutAccountsLogsThePattern) {
    ScanRule rule{ScanFailure::skip, 0, nullptr};
    // Finding no account at all counts as a failure, logged with the search pattern since there is
    // no file to name.
    EXPECT_EQ(account_scan(rule, [](const char*, PilotRecord&) { return 1; }), 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}

TEST_F(DataFixture, ErrorLogAndNotices) {
    log_error("\r^3Error reading account, %s.", "D:/GAME/USERS/00000004.ACC");
    // The cut at 255 characters comes before the line end is added, so even a long message closes
    // its line.
    log_error("%s", std::string(300, 'x').c_str());
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^3Error reading account, D:/GAME/USERS/00000004.ACC.\n" +
                                           std::string(255, 'x') + "\n");
    EXPECT_EQ(host->drain(50), "");  // nothing reaches the caller

    // The text given is formatted, then gets a carriage return before it and a line end after it;
    // a second notice is added behind the first.
    notify_pilot(12, "^3first %d", 1);
    notify_pilot(12, "^3second");
    EXPECT_EQ(dir.read("USERS/00000012.RPT"), "\r^3first 1\n\r^3second\n");

    // With the directory gone the notice is lost, and the error log is where that shows, with the
    // path that could not be written.
    std::filesystem::remove_all(dir.path() + "USERS");
    notify_pilot(12, "lost");
    std::string log = dir.read("SKYRAID.ERR");
    EXPECT_NE(log.find("\r^3Error writing report file. " + dir.path() + "USERS/00000012.RPT.\n"),
              std::string::npos);
}

TEST_F(DataFixture, CaseBlindNamesFindOldFiles) {
    std::filesystem::rename(dir.path() + "USERS", dir.path() + "users");
    PilotRecord r = pilot(42, "Maverick");
    // An empty file under a lower-case name, in a lower-case directory: its size afterwards tells
    // whether it was the one replaced.
    dir.write("users/00000042.acc", "");
    char path[kPathSize];
    // The path is still spelt the game's way, in capitals; finding the old names is left to the
    // calls that open the files.
    account_path(42, path);
    ASSERT_TRUE(write_pilot_file(path, r));  // replaces the existing file, whatever its case
    EXPECT_EQ(dir.read("users/00000042.acc").size(), 416u);
    EXPECT_FALSE(dir.exists("users/00000042.ACC"));
    EXPECT_EQ(load_pilot(), 1);
    EXPECT_EQ(lock_pilot(42), 1);
    EXPECT_TRUE(dir.exists("users/00000042.lok"));  // a new file gets the game's name
}
