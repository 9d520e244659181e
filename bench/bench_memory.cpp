// Memory of a door after a whole visit: VmHWM (the peak resident set) and
// RssAnon, read from /proc/PID/status at the prompt after every kind of
// command has run once. The baseline is bare_process, a program that does
// nothing but wait, built and linked the way the door is: what any process
// of that build costs before it does anything.
//
//     bench_memory
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/bench_support.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";

struct Answer {
    std::string prompt;
    std::vector<std::string> replies;  // the last one repeats
    bool key = false;                  // sent as a keystroke on the serial line
    size_t next = 0;
};

// Types `line` and answers the sub-prompts until the command prompt is back.
int play(bench::DoorProcess& door, const std::string& line, std::vector<Answer> answers) {
    door.type(line);
    std::vector<std::string> texts{kPrompt};
    for (const Answer& a : answers)
        texts.push_back(a.prompt);
    for (;;) {
        int which = -1;
        door.wait_for_any(texts, which);
        if (which < 0) {
            fprintf(stderr, "%s: no prompt came\n", line.c_str());
            return 0;
        }
        if (which == 0) return 1;
        Answer& a = answers[static_cast<size_t>(which - 1)];
        const std::string& reply = a.replies[std::min(a.next++, a.replies.size() - 1)];
        if (a.key)
            door.key(reply[0]);
        else
            door.type(reply);
    }
}

pid_t start_bare_process() {
    std::string program =
        std::filesystem::path(program_path("skyraid")).parent_path().parent_path() / "bench" /
        "bare_process";
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}
}  // namespace

int main() {
    printf("bench_memory: %s\n", bench::machine().c_str());
    TempGameDir dir;
    HostOptions options;
    bench::populate(dir, 20);
    PilotRecord pilot = bench::pilot_for(options, "Maverick");
    pilot.jet = 14;
    pilot.hit_points = 30000;
    pilot.cash = 5000;
    pilot.bank = 100;
    write_account(dir, pilot);
    std::string instructions;
    for (int i = 0; i < 40; i++)
        instructions += "^3Line " + std::to_string(i) + " of the guide\n";
    dir.write("INSTRUCT.TXT", instructions);
    dir.write("HALLFAME.TXT", "Goose 01/02/125\nIceman 03/04/125\n");

    bench::DoorProcess door(dir, std::make_shared<HostTables>(), options);
    door.start();
    if (door.wait_for(kPrompt).empty()) return 1;
    Answer fight{"\rCommand: ", {"Fight", "Fight", "Fight", "RUN"}};
    Answer any_key{"Hit any key to continue....", {"x"}, true};
    int ok = play(door, "STATUS", {}) && play(door, "LIST", {}) && play(door, "HELP", {}) &&
             play(door, "INSTRUCTIONS", {{"More...", {""}}}) && play(door, "WINNERS", {}) &&
             play(door, "DEPOSIT", {}) && play(door, "WITHDRAWAL", {}) &&
             play(door, "GAMBLE", {{"How much do you want to gamble? > ", {"5", "QUIT"}}}) &&
             play(door, "Lottery",
                  {{"is that acceptable?\r> ", {"YES"}}, {"lottery number: ", {"1234"}}}) &&
             play(door, "SPY", {{"Spy on which pilot? ", {"Pilot7"}}}) &&
             play(door, "ATTACK", {{"Fight how many MIGS? ", {"1"}}, fight, any_key}) &&
             play(door, "FIGHT", {{"Fight which pilot? ", {"Pilot3"}}, fight, any_key}) &&
             play(door, "HANGER", {{"repair All or Some", {"ALL"}}}) &&
             play(door, "JET SHOP", {{"(JS - SRC): ", {"LIST", "QUIT"}}}) &&
             play(door, "ARMS SHOP", {{"(AS - SRC): ", {"LIST", "QUIT"}}}) &&
             play(door, "ROB BANK", {{"rob the hanger? ", {"YES"}}});
    if (!ok) return 1;
    long hwm = bench::status_kb(door.pid(), "VmHWM");
    long anon = bench::status_kb(door.pid(), "RssAnon");
    door.type("QUIT");
    door.wait_exit();

    pid_t bare = start_bare_process();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long bare_hwm = bench::status_kb(bare, "VmHWM");
    long bare_anon = bench::status_kb(bare, "RssAnon");
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);

    char figure[96], baseline[96];
    snprintf(figure, sizeof figure, "VmHWM %ld kB, RssAnon %ld kB", hwm, anon);
    snprintf(baseline, sizeof baseline, "VmHWM %ld kB, RssAnon %ld kB", bare_hwm, bare_anon);
    bench::report("door after a whole visit", figure, baseline,
                  hwm < 1700 ? "target VmHWM < 1700 kB: met" : "target VmHWM < 1700 kB: MISSED");
    return 0;
}
