/*
 * Runs the door's code inside the test process, with scripted input and random values. SetUp
 * attaches a host, resets the game's state and installs scripted_random; run then types the lines,
 * calls the work and returns what the host received. The script, the draw counter and the hook are
 * function statics shared by the whole process, so SetUp clears them for each test.
 */
#include "tests/door_fixture.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/game_config.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
int scripted_random() {
    if (on_draw()) on_draw()();
    if (script().empty()) {
        unscripted_draws()++;
        return 0;
    }
    int value = script().front();
    script().pop_front();
    return value;
}
}  // namespace

std::deque<int>& script() {
    static std::deque<int> values;
    return values;
}

int& unscripted_draws() {
    static int count = 0;
    return count;
}

std::function<void()>& on_draw() {
    static std::function<void()> hook;
    return hook;
}

int value_for_roll(int value, int n) {
    // Rounds value * 32767 / n up, so that roll's truncating division lands on value: for 1 of 20
    // it gives 1639, and 1639 * 20 / 32767 is 1, while 1638 would give 0.
    return (value * 32767 + n - 1) / n;
}

std::string colour(const std::string& text, int on) {
    std::vector<char> out(text.size() * 8 + 1);
    translate_colour(text.c_str(), out.data(), static_cast<int>(out.size()), on);
    return out.data();
}

std::string plain(const std::string& text) {
    return colour(text, 0);
}

std::string fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures. It uses up args, so the second pass needs the copy made above.
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return text.data();
}

void DoorFixture::SetUp() {
    alarm(60);
    // Saved before attach, which changes the working directory to the scratch one.
    old_cwd_ = std::filesystem::current_path();
    attach(HostOptions{});
    set_default_config();
    build_catalog();
    game.current_pilot = make_pilot();
    game.lottery_pot = 0;
    door_link.input_line[0] = '\0';
    host_log_ = tmpfile();
    game.log_fd = host_log_ != nullptr ? fileno(host_log_) : -1;
    game.host_log_lines = 0;
    script().clear();
    unscripted_draws() = 0;
    on_draw() = nullptr;
    set_random_source(scripted_random);
}

void DoorFixture::TearDown() {
    alarm(0);
    set_random_source(nullptr);
    on_draw() = nullptr;
    release_held_lock();
    // Pointed back at standard error before the scratch file is closed, so the game is not left
    // holding a closed descriptor.
    game.log_fd = 2;
    if (host_log_ != nullptr) fclose(host_log_);
    host_log_ = nullptr;
    std::filesystem::current_path(old_cwd_);
    host_link_close();
}

void DoorFixture::attach(const HostOptions& options) {
    host_link_close();
    host = std::make_unique<ScriptedHost>(dir.path(), options);
    host->attach_in_process();
    std::filesystem::current_path(dir.path());
}

void DoorFixture::fresh() {
    TearDown();
    std::filesystem::remove_all(dir.file("USERS"));
    std::filesystem::create_directory(dir.file("USERS"));
    std::filesystem::remove(dir.file("SKYRAID.ERR"));
    SetUp();
}

std::string DoorFixture::run(const std::function<void()>& work,
                             const std::vector<std::string>& lines) {
    // The input is queued up front because the work runs on this same thread, and nobody could
    // type while it waits for a line.
    for (const std::string& line : lines)
        host->type(line);
    work();
    EXPECT_EQ(host_message_waiting(kTestDoorChannel), 0) << "lines left unread";
    EXPECT_EQ(unscripted_draws(), 0) << "more random values drawn than scripted";
    return host->drain(0);
}

std::string DoorFixture::run(int (*command)(), const std::vector<std::string>& lines) {
    return run([command] { EXPECT_EQ(command(), 1) << "the caller left"; }, lines);
}

std::string DoorFixture::leave() {
    leave_game();
    std::string seen = host->drain(50);
    // leave_game ended the door's side of the link, so the same host is attached again for the
    // next case.
    host->attach_in_process();
    return seen;
}

void DoorFixture::put_account(const PilotRecord& r) {
    char path[kPathSize];
    // A failed ASSERT returns from this function only; the calling test goes on, marked as failed.
    ASSERT_TRUE(account_path(r.pilot_number, path));
    ASSERT_TRUE(write_pilot_file(path, r));
}

std::string DoorFixture::host_log() const {
    std::string text;
    if (host_log_ == nullptr) return text;
    char buf[4096];
    ssize_t n;
    // pread takes its own offset and leaves the file position alone, so the log can be read
    // between writes without disturbing where the door writes next.
    for (off_t at = 0; (n = pread(fileno(host_log_), buf, sizeof buf, at)) > 0; at += n)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

bool DoorFixture::saved(int number) const {
    return dir.exists(account_name(number));
}
