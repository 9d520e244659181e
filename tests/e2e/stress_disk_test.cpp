// A full disk and a read-only game directory, made by the test on a small
// tmpfs: every failed write is logged as the game's rules say, the visit
// goes on or ends as planned, and no account is lost, truncated or
// changed. The door's working directory (and so its error log) lies
// outside the mount. Mounting needs root; elsewhere the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/pilot_record.h"
#include "data/report_file.h"
#include "link/host_link.h"
#include "tests/e2e/stress_support.h"

using namespace stress;

namespace {
// A tmpfs of its own, with a game directory on it.
class SmallDisk {
  public:
    explicit SmallDisk(const char* size) {
        char templ[] = "/tmp/skyraid-tmpfs-XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        mount_point_ = templ;
        options_ = std::string("size=") + size + ",mode=0755";
        if (mount("tmpfs", templ, "tmpfs", 0, options_.c_str()) != 0) {
            why_ = strerror(errno);
            return;
        }
        mounted_ = true;
        // TempGameDir makes its directory under TMPDIR.
        const char* old = getenv("TMPDIR");
        std::string saved = old != nullptr ? old : "";
        setenv("TMPDIR", templ, 1);
        game_ = std::make_unique<TempGameDir>();
        if (old != nullptr)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ~SmallDisk() {
        game_.reset();
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
        if (!mount_point_.empty()) rmdir(mount_point_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const TempGameDir& game() const { return *game_; }

    // Writes a file outside the game directory until the disk is full.
    void fill() {
        int fd = open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk(65536, 'x');
        for (size_t size : {size_t{65536}, size_t{4096}, size_t{1}})
            while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
            }
        close(fd);
        ASSERT_EQ(errno, ENOSPC);
    }
    int read_only() {
        return mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                     options_.c_str());
    }

  private:
    std::string mount_point_, options_, why_;
    bool mounted_ = false;
    std::unique_ptr<TempGameDir> game_;
};

std::map<std::string, std::string> snapshot(const TempGameDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : users_files(dir))
        files[name] = dir.read("USERS/" + name);
    files["LOTTERY.DAT"] = dir.read("LOTTERY.DAT");
    return files;
}

HostOptions outside(HostOptions o, const TempGameDir& log_dir) {
    o.cwd = log_dir.path();
    return o;
}

const std::vector<Answer> kTicket = {{"is that acceptable?\r> ", {"YES"}},
                                     {"Please enter your 4 digit lottery number: ", {"1234"}}};
}  // namespace

TEST(StressDisk, FullDisk) {
    SmallDisk disk("256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    const TempGameDir& dir = disk.game();
    TempGameDir logs;
    write_account(dir, pilot(1, 100, 0));
    write_pot(dir, 500);
    const auto before = snapshot(dir);
    disk.fill();
    auto tables = std::make_shared<HostTables>(3);

    // An old pilot: nothing it does can be saved, and nothing it had is lost.
    Node old_pilot(dir.path(), tables, outside(caller(1, 1, 1), logs));
    ASSERT_TRUE(old_pilot.arrive()) << old_pilot.seen;
    std::string ticket;
    EXPECT_TRUE(old_pilot.command("Lottery", kTicket, &ticket));
    EXPECT_NE(ticket.find("\rError creating lottery file....\r"), std::string::npos) << ticket;
    EXPECT_NE(ticket.find("Lotto numbers"), std::string::npos) << "the draw goes on";
    EXPECT_TRUE(old_pilot.command("DEPOSIT", {}, nullptr));
    old_pilot.host().type("QUIT");
    EXPECT_NE(old_pilot.host().wait_for(kLeft).find(kLeft), std::string::npos);
    EXPECT_EQ(old_pilot.host().wait_exit(), 0);

    // A new pilot enlists; the record cannot be written, the visit goes on.
    Node recruit(dir.path(), tables, outside(caller(2, 2, 2), logs));
    recruit.host().start();
    EXPECT_EQ(recruit.wait_any({"Please enter your call sign > "}), 0) << recruit.seen;
    recruit.host().type(call_sign(2));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(recruit.wait_any({"> "}), 0) << recruit.seen;
        recruit.host().type("Quip");
    }
    EXPECT_EQ(recruit.wait_any({kPrompt}), 0) << recruit.seen;
    EXPECT_EQ(recruit.leave(), 0);

    EXPECT_EQ(snapshot(dir), before) << "a file changed, appeared or was cut on the full disk";
    std::string log = logs.read("SKYRAID.ERR");
    EXPECT_NE(log.find("\r^3Error on account update"), std::string::npos) << log;
    EXPECT_NE(log.find("\r^3Error on account save.\r" + dir.path() + "USERS/00000002.ACC"),
              std::string::npos)
        << log;
    check_error_log(log);
}

// The disk fills while a caller enlists, and the error log lies on it too:
// the save that fails reaches a person all the same. The caller sees the
// game's text for it, with the account's path, and the host's log (the
// door's standard error, which skyhost keeps) has the line; the visit goes
// on, the door ends with 0, and no account file exists.
TEST(StressDisk, AFailedSaveReachesTheCallerAndTheHostsLog) {
    SmallDisk disk("256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    const TempGameDir& dir = disk.game();
    TempGameDir off_disk;
    HostOptions options = caller(2, 2, 2);
    options.stderr_path = off_disk.file("skyhost.log");
    Node recruit(dir.path(), std::make_shared<HostTables>(3), options);
    recruit.host().start();
    EXPECT_EQ(recruit.wait_any({"Please enter your call sign > "}), 0) << recruit.seen;
    recruit.host().type(call_sign(2));
    EXPECT_EQ(recruit.wait_any({"while your aircraft is built...."}), 0) << recruit.seen;
    disk.fill();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(recruit.wait_any({"> "}), 0) << recruit.seen;
        recruit.host().type("Quip");
    }
    const std::string account = dir.path() + "USERS/00000002.ACC";
    EXPECT_EQ(recruit.wait_any({kPrompt}), 0) << recruit.seen;
    EXPECT_NE(recruit.seen.find("\rError on account save.\r" + account + kPrompt),
              std::string::npos)
        << recruit.seen;
    EXPECT_EQ(recruit.leave(), 0);
    EXPECT_FALSE(dir.exists("USERS/00000002.ACC"));
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "") << "the error log lies on the full disk";
    std::string host_log = off_disk.read("skyhost.log");
    EXPECT_NE(host_log.find(": node 2: \\x0d^3Error on account save.\\x0d" + account + "\n"),
              std::string::npos)
        << host_log;
    EXPECT_NE(host_log.find(": node 2: \\x0d^3Error on account update, input_string\n"),
              std::string::npos)
        << "QUIT's save:\n"
        << host_log;
}

TEST(StressDisk, ReadOnlyGameDirectory) {
    SmallDisk disk("1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    const TempGameDir& dir = disk.game();
    TempGameDir logs;
    PilotRecord robber = pilot(1, 100, 40);
    robber.migs_left = 0;                                         // the robbery's odds: one in two
    set_field(robber.last_played, kLastPlayedWidth, "01/01/99");  // a new day: a save at arrival
    write_account(dir, robber);
    write_account(dir, pilot(2, 100, 300));
    // No LOTTERY.DAT: the arrival tries to create it.
    const auto before = snapshot(dir);
    ASSERT_EQ(disk.read_only(), 0) << strerror(errno);
    auto tables = std::make_shared<HostTables>(3);

    // Seed 1 makes the first roll of the visit, the robbery's, a success.
    Node n(dir.path(), tables, outside(caller(1, 1, 1), logs));
    ASSERT_TRUE(n.arrive()) << n.seen;
    std::string arrival = n.host().output();
    EXPECT_NE(arrival.find("\rPlease wait while I update your account..."), std::string::npos);
    EXPECT_EQ(arrival.find("Account update complete"), std::string::npos) << arrival;
    EXPECT_NE(arrival.find("\rError creating lottery file....\r"), std::string::npos) << arrival;
    std::string robbery;
    EXPECT_TRUE(
        n.command("ROB BANK", {{"Do you still want to rob the hanger? ", {"YES"}}}, &robbery));
    // Pilot 2's bank could not be emptied on disk, so it was not taken.
    EXPECT_NE(robbery.find("you robbed the hanger for $40 dollars."), std::string::npos) << robbery;
    std::string ticket;
    EXPECT_TRUE(n.command("Lottery", kTicket, &ticket));
    EXPECT_NE(ticket.find("\rError creating lottery file....\r"), std::string::npos) << ticket;
    EXPECT_EQ(n.leave(), 0);

    EXPECT_EQ(snapshot(dir), before) << "a file changed on the read-only game directory";
    std::string log = logs.read("SKYRAID.ERR");
    const std::string account = dir.path() + "USERS/00000001.ACC";
    EXPECT_NE(log.find("\r^3Error on account update, " + account + ".\n"), std::string::npos)
        << "the turn-over's save:\n"
        << log;
    EXPECT_NE(log.find("\r^3Error on account update, " + dir.path() + "USERS/00000002.ACC\n"),
              std::string::npos)
        << "the robbery's write-back:\n"
        << log;
    EXPECT_NE(log.find("\r^3Error on account update, input_string\n"), std::string::npos)
        << "QUIT's save:\n"
        << log;
    check_error_log(log);
}

// Notices and busy locks on a full disk: a write that fails is logged, never
// taken for a success.
TEST(StressDisk, NoticesAndLocksOnAFullDisk) {
    SmallDisk disk("256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    const TempGameDir& dir = disk.game();
    TempGameDir logs;
    ScriptedHost host(dir.path());
    host.attach_in_process();
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(logs.path());
    disk.fill();
    notify_pilot(7, "^3%s hits you!", "Goose");
    EXPECT_EQ(lock_pilot(7), 0);
    std::filesystem::current_path(cwd);
    host_link_close();
    std::string log = logs.read("SKYRAID.ERR");
    EXPECT_NE(log.find("\r^3Error writing report file. " + dir.path() + "USERS/00000007.RPT.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r^3Error creating lock " + dir.path() + "USERS/00000007.lok.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
}
