// Every write of stored state reaches the disk before it becomes visible:
// the data of a replaced file is flushed before the rename, the directory
// after it; an appended notice or hall-of-fame entry is flushed before the
// close, its directory too when the append created the file. The flushes
// are seen by wrapping fsync(2) and fdatasync(2) in this test program,
// which the game's code calls through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat.h"
#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_config.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "data/lottery_pot.h"
#include "data/pilot_record.h"
#include "data/report_file.h"
#include "link/helpers.h"
#include "pack/pack.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// One flush as the game asked for it: what the descriptor named, and what
// the watched file held at that moment.
struct Flush {
    std::string path;  // "…/USERS/00000042.ACC.tmpAbc123", "…/USERS"
    bool directory;
    std::string watched;  // content of `watched_file` then
};
std::vector<Flush> flushes;
std::string watched_file;

std::string read_file(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "<none>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

void note_flush(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    struct stat st;
    Flush f;
    f.path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    f.directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    f.watched = watched_file.empty() ? "" : read_file(watched_file);
    flushes.push_back(f);
}
}  // namespace

extern "C" int fsync(int fd) {
    note_flush(fd);
    return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    note_flush(fd);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {
using DurableFixture = DoorFixture;

std::string real(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

struct Case {
    const char* what;
    const char* file;  // relative to the game directory
    bool replaced;     // through a temporary file and a rename; else appended
    bool new_name;     // the write creates the file: its directory is flushed
    std::function<void(const TempGameDir&)> before;
    std::function<void()> write;
};

TEST_F(DurableFixture, StoredStateIsOnTheDiskBeforeItIsSeen) {
    const Case cases[] = {
        {"the caller's account", "USERS/00000042.ACC", true, true, nullptr,
         [] {
             game.current_pilot = make_pilot();
             save_pilot();
         }},
        {"another pilot's account written back", "USERS/00000007.ACC", true, true,
         [](const TempGameDir& d) { write_account(d, make_pilot(7, "Viper", "Viper")); },
         [] {
             PilotRecord viper = make_pilot(7, "Viper", "Viper");
             viper.cash = 1;
             char path[kPathSize];
             account_path(7, path);
             write_back_pilot(path, viper);
         }},
        {"the lottery pot", "LOTTERY.DAT", true, true, nullptr,
         [] {
             game.lottery_pot = 1234;
             host_begin_exclusive();
             save_lottery_pot();
             host_end_exclusive();
         }},
        {"a first notice creates the report file", "USERS/00000012.RPT", false, true, nullptr,
         [] { notify_pilot(12, "^3first"); }},
        {"a later notice", "USERS/00000012.RPT", false, false,
         [](const TempGameDir& d) { d.write("USERS/00000012.RPT", "\r^3first\n"); },
         [] { notify_pilot(12, "^3second"); }},
        {"the hall of fame", "HALLFAME.TXT", false, true, nullptr,
         [] {
             game.current_pilot = make_pilot();
             hall_of_fame_add();
         }},
        {"skypack's pot, replaced", "LOTTERY.DAT", true, false,
         [](const TempGameDir& d) {
             d.write("SR.sys", std::string(15, '\n') + "0\nYES\n");
             d.write("LOTTERY.DAT", std::string("\x10\x00", 2));
             d.write("USERS/00000001.ACC", std::string(408, '\0') + "\x05" + std::string(7, '\0'));
         },
         [] { pack_main(); }},
        {"skypack's pot, created", "LOTTERY.DAT", true, true,
         [](const TempGameDir& d) {
             d.write("SR.sys", std::string(15, '\n') + "0\nYES\n");
             d.write("USERS/00000001.ACC", std::string(408, '\0') + "\x05" + std::string(7, '\0'));
         },
         [] { pack_main(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("USERS"));
        std::filesystem::create_directory(dir.file("USERS"));
        std::filesystem::remove(dir.file("LOTTERY.DAT"));
        std::filesystem::remove(dir.file("HALLFAME.TXT"));
        if (c.before) c.before(dir);
        const std::string target = real(dir.path()) + "/" + c.file;
        const std::string folder = target.substr(0, target.rfind('/'));
        const std::string before = read_file(target);
        watched_file = target;
        flushes.clear();
        c.write();
        watched_file.clear();
        const std::string after = read_file(target);
        ASSERT_NE(after, before) << "nothing was written";

        // The file's own flush: of the temporary file while the old content
        // is still what others see, or of the file itself.
        int file_flush = -1;
        for (size_t i = 0; i < flushes.size() && file_flush < 0; i++) {
            const Flush& f = flushes[i];
            if (f.directory) continue;
            if (c.replaced && f.path.rfind(target + ".tmp", 0) == 0 && f.watched == before)
                file_flush = static_cast<int>(i);
            if (!c.replaced && f.path == target && f.watched == after)
                file_flush = static_cast<int>(i);
        }
        EXPECT_GE(file_flush, 0) << "the data was never flushed before it was seen";
        if (file_flush < 0) continue;
        // The directory's flush, once the new name is in place.
        int dir_flush = -1;
        for (size_t i = static_cast<size_t>(file_flush) + 1; i < flushes.size(); i++)
            if (flushes[i].directory && flushes[i].path == folder && flushes[i].watched == after)
                dir_flush = static_cast<int>(i);
        EXPECT_EQ(dir_flush >= 0, c.replaced || c.new_name);
    }
}
}  // namespace
