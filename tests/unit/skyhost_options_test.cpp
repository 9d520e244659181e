// The command line: every number, duration and port is refused outside
// the values that make sense, with a message that names the range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/modes/options.h"

using namespace skyhost;

namespace {

const std::set<std::string> kValues = {"listen",     "nodes",   "per-minute", "pause-ms",
                                       "idle",       "node",    "account",    "socket",
                                       "login-time", "charset", "user"};

int parse(std::vector<std::string> words, Args& a, std::string& err) {
    words.insert(words.begin(), {"skyhost", "serve"});
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data(), 2, kValues, {}, a, err);
}

}  // namespace

TEST(SkyhostOptions, OutOfRangeValuesAreRefusedWithTheRange) {
    struct Case {
        std::string option, value;
        std::string says;  // "" when the value is accepted
    } cases[] = {
        {"listen", "127.0.0.1:80000", "1 to 65535"},
        {"listen", "127.0.0.1:-1", "1 to 65535"},
        {"listen", "127.0.0.1:http", "1 to 65535"},
        {"listen", "127.0.0.1", "ADDRESS:PORT"},
        {"listen", "127.0.0.1:65535", ""},
        {"listen", "[::1]:2323", ""},
        {"listen", "127.0.0.1:0", ""},  // a free port, as the tests use
        {"nodes", "0", "1 to 4096"},
        {"nodes", "4097", "1 to 4096"},
        {"nodes", "4096", ""},
        {"per-minute", "0", "1 to"},
        {"per-minute", "99999999999", "1 to"},
        {"pause-ms", "-1", "0 to 60000"},
        {"pause-ms", "4294967297", "0 to 60000"},  // would wrap to 1 in the tables file
        {"pause-ms", "0", ""},
        {"idle", "-5", "0 to 24h"},
        {"idle", "25h", "0 to 24h"},
        {"idle", "0", ""},
        {"login-time", "0", "1s to 1h"},
        {"login-time", "2h", "1s to 1h"},
        {"login-time", "90s", ""},
        {"node", "32768", "0 to 32767"},
        {"node", "-1", "0 to 32767"},
        {"account", "40000", "0 to 32767"},
        {"account", "32767", ""},
        {"socket", "4294967299", "0 to"},  // would be descriptor 3 as an int
        {"socket", "x", "0 to"},
        {"user", "99999", ""},  // not a number option
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--" + c.option + " " + c.value);
        Args a;
        std::string err;
        int ok = parse({"--" + c.option, c.value}, a, err);
        if (c.says.empty()) {
            EXPECT_EQ(ok, 1) << err;
            EXPECT_EQ(a.get(c.option), c.value);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(err.find("--" + c.option), std::string::npos) << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
        Args b;
        EXPECT_EQ(parse({"--" + c.option + "=" + c.value}, b, err), ok) << "the = form alike";
    }
}
