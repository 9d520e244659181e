// Replays the kept fuzz corpus through the fuzz targets: the seeds of
// fuzz/corpus/NAME and every input a fuzzer once crashed on, kept in
// fuzz/regressions/NAME. Each input runs in a child process of its own, so
// that a crash or a hang fails that input alone; the child must end with
// status 0 within the time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/harness.h"

namespace {
namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

std::vector<fs::path> inputs_of(const std::string& name) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kFuzzDir / kind / name, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
}

// The child's exit status, or -1 when it ran past the time and was killed.
int replay(const FuzzTarget& target, const std::string& bytes) {
    pid_t pid = fork();
    if (pid == 0) {
        target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

class FuzzReplay : public ::testing::TestWithParam<size_t> {};

TEST_P(FuzzReplay, EveryKeptInputRunsCleanly) {
    const FuzzTarget& target = kFuzzTargets[GetParam()];
    std::vector<fs::path> inputs = inputs_of(target.name);
    EXPECT_FALSE(inputs.empty()) << "no corpus for " << target.name;
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(replay(target, bytes.str()), 0) << target.name << ": " << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Range<size_t>(0, kFuzzTargetCount),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kFuzzTargets[info.param].name);
                         });
