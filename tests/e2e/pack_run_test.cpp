// The pack utility run as the operator runs it: the real skypack in a
// scratch game directory, with the system date set through libfaketime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/platform_fs.h"
#include "tests/faketime.h"
#include "tests/scripted_host.h"

extern char** environ;

namespace {
// Every test here sets skypack's clock.
struct PackRun : ::testing::Test {
    void SetUp() override {
        if (!kFaketimeSetsTheClock) GTEST_SKIP() << "libfaketime cannot set this build's clock";
    }
};
struct PackAge : PackRun {};
struct PackGold : PackRun {};
struct PackSearch : PackRun {};
struct PackSettings : PackRun {};
struct PackWholeRun : PackRun {};
constexpr const char* kApril15 = "2025-04-15 12:00:00";
constexpr const char* kOld = "01/01/125";    // 104 days before 15 April
constexpr const char* kFresh = "04/15/125";  // played on 15 April

struct RunResult {
    int status = -1;  // exit status, 128 + signal when killed
    std::string out;  // every byte of standard output
};

struct RunOptions {
    std::string when = kApril15;  // the system clock, UTC
    // Runs without the capabilities that let root read any file, so that a
    // file of mode 000 is unreadable as it is for an ordinary operator.
    bool plain_permissions = false;
};

// Runs `argv` with the game directory as working directory and the clock
// at `options.when`, and collects its standard output.
RunResult run_in(const TempGameDir& dir, const std::vector<std::string>& argv,
                 const RunOptions& options = {}) {
    RunResult result;
    if (access(kFaketimeLibrary, R_OK) != 0) {
        ADD_FAILURE() << kFaketimeLibrary << " is missing: install the Debian package faketime";
        return result;
    }
    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0";  // libfaketime is preloaded before ASan
    for (char** e = environ; *e != nullptr; e++) {
        std::string_view v(*e);
        if (v.starts_with("LD_PRELOAD=") || v.starts_with("FAKETIME") || v.starts_with("TZ=") ||
            v.starts_with("DONT_FAKE_MONOTONIC="))
            continue;
        if (v.starts_with("ASAN_OPTIONS=")) {
            asan = std::string(v.substr(13)) + ":" + asan;
            continue;
        }
        env.emplace_back(v);
    }
    env.push_back(std::string("LD_PRELOAD=") + kFaketimeLibrary);
    env.push_back("FAKETIME=@" + options.when);
    env.push_back("DONT_FAKE_MONOTONIC=1");
    env.push_back("TZ=UTC");
    env.push_back("ASAN_OPTIONS=" + asan);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = argv;
    std::vector<char*> args;
    for (std::string& a : args_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        if (options.plain_permissions && geteuid() == 0) {
            // Dropped from the bounding set, they are gone after the exec.
            if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
                _exit(125);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_skypack(const TempGameDir& dir, const RunOptions& options = {}) {
    return run_in(dir, {program_path("skypack")}, options);
}

// A 21-line settings file with the purge age on line 16 and the keep-gold
// line 17 as given.
std::string settings(const std::string& days, const std::string& keep,
                     const std::string& eol = "\r\n") {
    const char* lines[] = {"Test BBS", "Test Sysop", "10",    "10",  "10",  "50", "10",
                           "5",        "10",         "60",    "500", "100", "70", "15",
                           "YES",      nullptr,      nullptr, "10",  "25",  "2",  "X_Q"};
    std::string text;
    for (int i = 0; i < 21; i++) {
        if (i == 15)
            text += days;
        else if (i == 16)
            text += keep;
        else
            text += lines[i];
        text += eol;
    }
    return text;
}

std::string account(const std::string& last_played, uint32_t cash = 0, uint32_t bank = 0) {
    PilotRecord rec{};
    rec.pilot_number = 1;
    set_field(rec.call_sign, kCallSignWidth, "Maverick");
    set_field(rec.last_played, kLastPlayedWidth, last_played.c_str());
    rec.airfield = 1;
    rec.cash = cash;
    rec.bank = bank;
    unsigned char image[kPilotRecordSize];
    encode_pilot(rec, image);
    return std::string(reinterpret_cast<char*>(image), sizeof image);
}

std::string pot_bytes(uint16_t pot) {
    unsigned char b[2];
    put_u16(b, pot);
    return std::string(reinterpret_cast<char*>(b), 2);
}

std::string header(const std::string& days, bool keep) {
    return "\nPacking skyraid user bases, for " + days + " days " +
           (keep ? "keeping all gold!" : "loosing all gold!") + "\n";
}

// The account files in the order the directory search returns them, which
// is the order skypack takes them in.
std::vector<std::string> search_order(const TempGameDir& dir) {
    std::vector<std::string> names;
    fs_find_files((dir.path() + "USERS/*.ACC").c_str(), names);
    return names;
}

// Every path in the game directory, sorted.
std::vector<std::string> listing(const TempGameDir& dir) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        paths.push_back(e.path().string().substr(dir.path().size()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string processing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += "\rProccessing " + n + "......";
    return text;
}
}  // namespace

// The age rule on the edge cases: 360-day years of 30-day months, the
// purge age compared signed. Each account has a report file and a busy
// lock; the lock always stays.
TEST_F(PackAge, DeletesAccountsAtLeastThePurgeAgeOld) {
    struct Case {
        const char* what;
        const char* today;
        const char* last_played;
        const char* days;
        bool deleted;
    };
    const Case cases[] = {
        {"age 30 on 15 April", kApril15, "03/15/125", "30", true},
        {"age 29 on 15 April", kApril15, "03/16/125", "30", false},
        {"age 20 on 15 April", kApril15, "03/25/125", "30", false},
        {"20 December is 15 days before 5 January", "2025-01-05 12:00:00", "12/20/124", "15", true},
        {"20 December is not 16 days before 5 January", "2025-01-05 12:00:00", "12/20/124", "16",
         false},
        {"12/20/125 is 170 days old on 10 June 2026", "2026-06-10 12:00:00", "12/20/125", "170",
         true},
        {"12/20/125 is not 171 days old on 10 June 2026", "2026-06-10 12:00:00", "12/20/125", "171",
         false},
        {"a stamp of 1999 is 26 years old", kApril15, "04/10/99", "9365", true},
        {"a stamp of 1999 is not older", kApril15, "04/10/99", "9366", false},
        {"a year that cannot be read counts as this year", "2025-06-10 12:00:00", "04/10/", "60",
         true},
        {"a year that cannot be read is not a year older", "2025-06-10 12:00:00", "04/10/x99", "61",
         false},
        {"empty stamp on 10 June is 190 days", "2025-06-10 12:00:00", "", "190", true},
        {"empty stamp on 10 June is below 191", "2025-06-10 12:00:00", "", "191", false},
        {"purge age 0 takes a pilot played today", kApril15, kFresh, "0", true},
        {"purge age 0 keeps tomorrow's stamp (age -1)", kApril15, "04/16/125", "0", false},
        {"a stamp of next year has a negative age", kApril15, "04/15/126", "-359", false},
        {"a stamp of 99 days", "2025-04-15 23:59:59", "01/06/125", "99", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write("SR.sys", settings(c.days, "NO"));
        dir.write("USERS/00000001.ACC", account(c.last_played, 100, 100));
        dir.write("USERS/00000001.RPT", "\r^3You were shot at.");
        dir.write("USERS/00000001.lok", "1111111");
        RunResult r = run_skypack(dir, {.when = c.today});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header(c.days, false) + "\rProccessing 00000001.ACC......");
        EXPECT_EQ(dir.exists("USERS/00000001.ACC"), !c.deleted);
        EXPECT_EQ(dir.exists("USERS/00000001.RPT"), !c.deleted);
        EXPECT_TRUE(dir.exists("USERS/00000001.lok"));
        EXPECT_FALSE(dir.exists("LOTTERY.DAT"));
    }
}

// Where the gold of deleted pilots goes. Purge age 30 on 15 April: kOld
// accounts go, kFresh ones stay.
TEST_F(PackGold, CollectsIntoTheLotteryPot) {
    struct Account {
        const char* last_played;
        uint32_t cash;
        uint32_t bank;
    };
    struct Case {
        const char* what;
        const char* keep;
        std::vector<Account> accounts;
        std::optional<std::string> pot_before;  // nullopt: no file
        std::optional<std::string> pot_after;
        const char* message;  // "" when none
        const char* pot_name = "LOTTERY.DAT";
    };
    const Case cases[] = {
        {"two accounts of 30000 + 20000 cap the gold and the pot at 60000",
         "YES",
         {{kOld, 30000, 20000}, {kOld, 30000, 20000}},
         pot_bytes(500),
         pot_bytes(60000),
         "\nAdded 60000 gold to the lottery!"},
        {"keep-gold off leaves LOTTERY.DAT untouched",
         "NO",
         {{kOld, 30000, 20000}, {kOld, 100, 0}},
         std::string("\x05", 1),
         std::string("\x05", 1),
         ""},
        {"keep-gold off does not create LOTTERY.DAT",
         "NO",
         {{kOld, 100, 0}},
         std::nullopt,
         std::nullopt,
         ""},
        {"a missing LOTTERY.DAT is created silently",
         "YES",
         {{kOld, 100, 50}, {kOld, 25, 0}},
         std::nullopt,
         pot_bytes(175),
         ""},
        {"the gold is added to the pot",
         "YES",
         {{kOld, 100, 50}, {kOld, 25, 0}, {kFresh, 999, 1}},
         pot_bytes(1000),
         pot_bytes(1175),
         "\nAdded 175 gold to the lottery!"},
        {"a one-byte pot counts its missing byte as 0",
         "YES",
         {{kOld, 100, 75}},
         std::string("\x05", 1),
         pot_bytes(180),
         "\nAdded 175 gold to the lottery!"},
        {"the pot stops at 60000; the message names the gold",
         "YES",
         {{kOld, 100, 75}},
         pot_bytes(59900),
         pot_bytes(60000),
         "\nAdded 175 gold to the lottery!"},
        {"a pot already above 60000 is not lowered",
         "YES",
         {{kOld, 100, 75}},
         pot_bytes(65000),
         pot_bytes(65000),
         "\nAdded 175 gold to the lottery!"},
        {"cash and bank add without wrap-around",
         "YES",
         {{kOld, 4294967295u, 2}},
         std::nullopt,
         pot_bytes(60000),
         ""},
        {"a longer pot file is replaced by the two bytes of the pot, as the game's saves leave it",
         "YES",
         {{kOld, 1, 1}},
         pot_bytes(10) + "xyz",
         pot_bytes(12),
         "\nAdded 2 gold to the lottery!"},
        {"no gold collected: no pot file made",
         "YES",
         {{kOld, 0, 0}},
         std::nullopt,
         std::nullopt,
         ""},
        {"nobody deleted: the pot stays",
         "YES",
         {{kFresh, 500, 500}},
         pot_bytes(16),
         pot_bytes(16),
         ""},
        {"the pot file is found whatever its case",
         "YES",
         {{kOld, 40, 2}},
         pot_bytes(8),
         pot_bytes(50),
         "\nAdded 42 gold to the lottery!",
         "lottery.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write("SR.sys", settings("30", c.keep));
        char name[32];
        for (size_t i = 0; i < c.accounts.size(); i++) {
            const Account& a = c.accounts[i];
            snprintf(name, sizeof name, "%08zu.ACC", i + 1);
            dir.write(std::string("USERS/") + name, account(a.last_played, a.cash, a.bank));
        }
        if (c.pot_before) dir.write(c.pot_name, *c.pot_before);
        std::vector<std::string> order = search_order(dir);
        RunResult r = run_skypack(dir);
        EXPECT_EQ(r.status, 0);
        bool keep = std::string(c.keep) == "YES";
        EXPECT_EQ(r.out, header("30", keep) + processing(order) + c.message);
        for (size_t i = 0; i < c.accounts.size(); i++) {
            snprintf(name, sizeof name, "%08zu.ACC", i + 1);
            EXPECT_EQ(dir.exists(std::string("USERS/") + name),
                      std::string(c.accounts[i].last_played) == kFresh)
                << name;
        }
        EXPECT_EQ(dir.exists(c.pot_name), c.pot_after.has_value());
        if (c.pot_after) {
            EXPECT_EQ(dir.read(c.pot_name), *c.pot_after);
        }
        if (std::string(c.pot_name) != "LOTTERY.DAT") {
            EXPECT_FALSE(dir.exists("LOTTERY.DAT"));
        }
    }
}

// A pot file that can be neither read nor replaced: the accounts still go,
// the gold is lost and nothing is said about it. A pot file that exists but
// cannot be read is never replaced, whatever the case of its name.
TEST_F(PackGold, PotThatCannotBeWrittenLosesTheGoldSilently) {
    struct Case {
        const char* what;
        void (*setup)(const TempGameDir&);
        const char* pot_name;
    };
    const Case cases[] = {
        {"a directory named LOTTERY.DAT",
         [](const TempGameDir& d) { std::filesystem::create_directory(d.file("LOTTERY.DAT")); },
         "LOTTERY.DAT"},
        {"a lottery.dat in a read-only game directory",
         [](const TempGameDir& d) {
             d.write("lottery.dat", pot_bytes(8));
             chmod(d.path().c_str(), 0555);
         },
         "lottery.dat"},
        {"a FIFO named LOTTERY.DAT",
         [](const TempGameDir& d) { mkfifo(d.file("LOTTERY.DAT").c_str(), 0644); }, "LOTTERY.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write("SR.sys", settings("30", "YES"));
        dir.write("USERS/00000001.ACC", account(kOld, 300, 0));
        c.setup(dir);
        struct stat st;
        ASSERT_EQ(lstat(dir.file(c.pot_name).c_str(), &st), 0);
        const bool fifo = S_ISFIFO(st.st_mode);  // opening it here would wait for a writer
        std::string probe = "exec 2>/dev/null; : > probe && rm probe";
        if (!fifo && std::string(c.pot_name) == "lottery.dat" &&
            run_in(dir, {"/bin/sh", "-c", probe}, {.plain_permissions = true}).status == 0) {
            chmod(dir.path().c_str(), 0755);
            GTEST_SKIP() << "a read-only directory stays writable here";
        }
        std::string pot_before = fifo ? "" : dir.read(c.pot_name);
        RunResult r = run_skypack(dir, {.plain_permissions = true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header("30", true) + "\rProccessing 00000001.ACC......");
        EXPECT_FALSE(dir.exists("USERS/00000001.ACC"));
        ASSERT_EQ(lstat(dir.file(c.pot_name).c_str(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode), fifo);
        if (!fifo) {
            EXPECT_EQ(dir.read(c.pot_name), pot_before);
        }
        std::vector<std::string> expected_files{c.pot_name, "SR.sys", "USERS"};
        std::sort(expected_files.begin(), expected_files.end());
        EXPECT_EQ(listing(dir), expected_files);
        chmod(dir.path().c_str(), 0755);
    }
}

// The settings as the pack utility reads them: line 16 the purge age, line
// 17 the keep-gold flag by its first three letters, the short-file rule.
// One account played today stays in every case.
TEST_F(PackSettings, ReadsPurgeAgeAndKeepGold) {
    struct Case {
        const char* what;
        const char* file_name;
        std::string content;
        std::string header;  // the first line printed
    };
    const Case cases[] = {
        {"line 17 yes keeps the gold", "SR.sys", settings("30", "yes"), header("30", true)},
        {"line 17 Yes! keeps the gold", "SR.sys", settings("30", "Yes!"), header("30", true)},
        {"line 17 YESTERDAY keeps the gold", "SR.sys", settings("30", "YESTERDAY"),
         header("30", true)},
        {"line 17 NO loses the gold", "SR.sys", settings("30", "NO"), header("30", false)},
        {"line 17 YE loses the gold", "SR.sys", settings("30", "YE"), header("30", false)},
        {"an empty line 17 loses the gold", "SR.sys", settings("30", ""), header("30", false)},
        {"line ends of LF alone", "SR.sys", settings("45", "YES", "\n"), header("45", true)},
        {"a purge age with blanks and a sign", "SR.sys", settings("  +12 days", "NO"),
         header("12", false)},
        {"a purge age of 0 is 0", "SR.sys", settings("0", "NO"), header("0", false)},
        {"a file of 16 lines takes line 17 from line 16", "SR.sys",
         settings("30", "NO").substr(0, settings("30", "NO").find("NO")), header("30", false)},
        {"the settings file is found whatever its case", "SR.SYS", settings("31", "YES"),
         header("31", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write(c.file_name, c.content);
        dir.write("USERS/00000001.ACC", account("04/15/125", 10, 10));
        RunResult r = run_skypack(dir, {.when = "2025-04-15 12:00:00"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.header + "\rProccessing 00000001.ACC......");
    }
}

// The first 16 lines of `text` (each with its line end).
std::string first_lines(const std::string& text, int count) {
    size_t at = 0;
    for (int i = 0; i < count; i++)
        at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

// Without a purge age that the settings really give, nothing is touched:
// no account, no report, no pot. A missing or unreadable file, a file that
// ends before line 16 (its purge age would be taken from a shorter line,
// an empty file's 0 deleting every account), and a line 16 that does not
// begin with a number.
TEST_F(PackSettings, MissingOrUnreadableSettingsEndTheRun) {
    struct Case {
        const char* what;
        void (*setup)(const TempGameDir&);
    };
    const Case cases[] = {
        {"no settings file", [](const TempGameDir&) {}},
        {"a directory named sr.sys",
         [](const TempGameDir& d) { std::filesystem::create_directory(d.file("sr.sys")); }},
        {"a FIFO named SR.sys",
         [](const TempGameDir& d) { mkfifo(d.file("SR.sys").c_str(), 0644); }},
        {"an empty file", [](const TempGameDir& d) { d.write("SR.sys", ""); }},
        {"a file of 15 lines",
         [](const TempGameDir& d) { d.write("SR.sys", first_lines(settings("30", "NO"), 15)); }},
        {"a short file ending in a number",
         [](const TempGameDir& d) { d.write("SR.sys", "Test BBS\r\nTest Sysop\r\n45\r\n"); }},
        {"line 16 is a word",
         [](const TempGameDir& d) { d.write("SR.sys", settings("many", "NO")); }},
        {"line 16 is empty", [](const TempGameDir& d) { d.write("SR.sys", settings("", "NO")); }},
        {"line 16 is blanks and a sign",
         [](const TempGameDir& d) { d.write("SR.sys", settings("  -", "NO")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        c.setup(dir);
        dir.write("USERS/00000001.ACC", account("", 500, 0));
        dir.write("USERS/00000001.RPT", "notice");
        dir.write("LOTTERY.DAT", pot_bytes(70));
        RunResult r = run_skypack(dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\nError reading config file.\n");
        EXPECT_TRUE(dir.exists("USERS/00000001.ACC"));
        EXPECT_TRUE(dir.exists("USERS/00000001.RPT"));
        EXPECT_EQ(dir.read("LOTTERY.DAT"), pot_bytes(70));
    }
}

// No account file to search: the message, and LOTTERY.DAT is not touched.
TEST_F(PackSearch, NoAccountFiles) {
    struct Case {
        const char* what;
        void (*setup)(const TempGameDir&);
    };
    const Case cases[] = {
        {"an empty USERS", [](const TempGameDir&) {}},
        {"no USERS directory",
         [](const TempGameDir& d) { std::filesystem::remove(d.file("USERS")); }},
        {"only other files, and a directory and a FIFO named like accounts",
         [](const TempGameDir& d) {
             d.write("USERS/00000001.RPT", "notice");
             d.write("USERS/00000001.lok", "1111111");
             d.write("USERS/00000001.ACC.bak", account(kOld, 5, 5));
             std::filesystem::create_directory(d.file("USERS/00000002.ACC"));
             mkfifo(d.file("USERS/00000003.ACC").c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write("SR.sys", settings("30", "YES"));
        dir.write("LOTTERY.DAT", std::string("\x07", 1));
        c.setup(dir);
        std::vector<std::string> before = listing(dir);
        RunResult r = run_skypack(dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header("30", true) + "Error loading account!\n");
        EXPECT_EQ(listing(dir), before);
        EXPECT_EQ(dir.read("LOTTERY.DAT"), std::string("\x07", 1));
    }
}

// An account file that cannot be opened is named and passed over; the rest
// of the run goes on, and its gold is not collected.
TEST_F(PackSearch, UnreadableAccountIsPassedOver) {
    TempGameDir dir;
    dir.write("SR.sys", settings("30", "YES"));
    dir.write("USERS/00000001.ACC", account(kOld, 100, 0));
    dir.write("USERS/00000002.ACC", account(kOld, 200, 0));
    dir.write("USERS/00000002.RPT", "notice");
    dir.write("USERS/00000003.ACC", account(kOld, 300, 0));
    dir.write("LOTTERY.DAT", pot_bytes(0));
    chmod(dir.file("USERS/00000002.ACC").c_str(), 0);
    RunResult probe = run_in(dir, {"/bin/sh", "-c", "exec cat USERS/00000002.ACC >/dev/null 2>&1"},
                             {.plain_permissions = true});
    if (probe.status == 0) GTEST_SKIP() << "a mode-000 file stays readable here";

    std::vector<std::string> order = search_order(dir);
    RunResult r = run_skypack(dir, {.plain_permissions = true});
    EXPECT_EQ(r.status, 0);
    std::string expected = header("30", true);
    for (const std::string& n : order) {
        expected += "\rProccessing " + n + "......";
        if (n == "00000002.ACC") expected += "\rError reading 00000002.ACC.....";
    }
    EXPECT_EQ(r.out, expected + "\nAdded 400 gold to the lottery!");
    EXPECT_EQ(dir.read("LOTTERY.DAT"), pot_bytes(400));
    EXPECT_FALSE(dir.exists("USERS/00000001.ACC"));
    EXPECT_TRUE(dir.exists("USERS/00000002.ACC"));
    EXPECT_TRUE(dir.exists("USERS/00000002.RPT"));
    EXPECT_FALSE(dir.exists("USERS/00000003.ACC"));
}

// An account file shorter than the record is read into an empty record: no
// gold of the account read before it is counted again. The short file comes
// right after a rich one in the search order.
TEST_F(PackSearch, ShortAccountFileCarriesNothingOver) {
    TempGameDir dir;
    dir.write("SR.sys", settings("30", "YES"));
    dir.write("USERS/00000001.ACC", "");
    dir.write("USERS/00000002.ACC", "");
    std::vector<std::string> order = search_order(dir);
    ASSERT_EQ(order.size(), 2u);
    dir.write("USERS/" + order[0], account(kOld, 30000, 0));
    dir.write("USERS/" + order[1], account(kOld, 777, 0).substr(0, 140));  // up to last_played
    dir.write("LOTTERY.DAT", pot_bytes(0));
    RunResult r = run_skypack(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header("30", true) + processing(order) + "\nAdded 30000 gold to the lottery!");
    EXPECT_EQ(dir.read("LOTTERY.DAT"), pot_bytes(30000));
    EXPECT_FALSE(dir.exists("USERS/" + order[1]));
}

// The report file deleted is the one named like the account: for a name
// longer than eight characters that is not another pilot's report.
TEST_F(PackSearch, DeletesTheReportOfTheSameName) {
    TempGameDir dir;
    dir.write("SR.sys", settings("30", "NO"));
    dir.write("USERS/00000007X.ACC", account(kOld));
    dir.write("USERS/00000007X.RPT", "notice");
    dir.write("USERS/00000007.ACC", account(kFresh));
    dir.write("USERS/00000007.RPT", "notice for pilot 7");
    RunResult r = run_skypack(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("USERS/00000007X.ACC"));
    EXPECT_FALSE(dir.exists("USERS/00000007X.RPT"));
    EXPECT_TRUE(dir.exists("USERS/00000007.ACC"));
    EXPECT_EQ(dir.read("USERS/00000007.RPT"), "notice for pilot 7");
}

// A whole run over a game directory copied from a system with case-blind
// names: every byte of standard output, and the directory afterwards.
TEST_F(PackWholeRun, ExactOutputAndFilesLeft) {
    TempGameDir dir;
    std::filesystem::rename(dir.file("USERS"), dir.file("Users"));
    dir.write("SR.SYS", settings("  30", "yes"));
    dir.write("Users/00000001.ACC", account("03/15/125", 1000, 234));  // age 30: goes
    dir.write("Users/00000001.RPT", "\r^3Red Baron shot you down!");
    dir.write("Users/00000001.lok", "1111111");
    dir.write("Users/00000002.ACC", account("03/16/125", 5000, 0));  // age 29: stays
    dir.write("Users/00000002.RPT", "\r^3Missed!");
    dir.write("Users/00000003.acc", account("", 0, 66));  // age 135: goes
    dir.write("Users/00000003.rpt", "notice");
    dir.write("LOTTERY.DAT", pot_bytes(500));

    std::vector<std::string> order = search_order(dir);
    ASSERT_EQ(order.size(), 3u);
    RunResult r = run_skypack(dir);
    EXPECT_EQ(r.status, 0);
    std::string expected = "\nPacking skyraid user bases, for 30 days keeping all gold!\n";
    for (const std::string& n : order)
        expected += "\rProccessing " + n + "......";
    expected += "\nAdded 1300 gold to the lottery!";
    EXPECT_EQ(r.out, expected);

    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{"LOTTERY.DAT", "SR.SYS", "Users", "Users/00000001.lok",
                                        "Users/00000002.ACC", "Users/00000002.RPT"}));
    EXPECT_EQ(dir.read("LOTTERY.DAT"), pot_bytes(1800));
    EXPECT_EQ(dir.read("Users/00000002.ACC"), account("03/16/125", 5000, 0));
}

// Arguments are ignored.
TEST_F(PackWholeRun, IgnoresArguments) {
    TempGameDir dir;
    dir.write("SR.sys", settings("30", "NO"));
    dir.write("USERS/00000001.ACC", account(kOld));
    RunResult r = run_in(dir, {program_path("skypack"), "/nonexistent", "--days=0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header("30", false) + "\rProccessing 00000001.ACC......");
    EXPECT_FALSE(dir.exists("USERS/00000001.ACC"));
}
