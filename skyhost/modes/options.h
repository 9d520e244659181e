// The command line of skyhost: a mode word, positional arguments and
// --options (--name VALUE or --name=VALUE). Options that take a number, a
// duration or a listening address are checked against their range as they
// are parsed, so a mode never sees a value that would wrap.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace skyhost {

struct Args {
    std::string mode;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options that take a value: the last one given
    std::map<std::string, std::vector<std::string>> every;  // and all of them, in order
    std::set<std::string> flags;                            // options without one
    bool has(const std::string& name) const {
        return flags.count(name) != 0 || values.count(name) != 0;
    }
    std::string get(const std::string& name, const std::string& fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // A number option's value (its range already checked), or `fallback`.
    long long number(const std::string& name, long long fallback) const;
};

// Parses argv[first..]. Options in `with_value` take a value, those in
// `without` do not; anything else is an error, and so is a value outside
// its option's range. 1 on success.
int parse_args(int argc, char** argv, int first, const std::set<std::string>& with_value,
               const std::set<std::string>& without, Args& args, std::string& err);

// A duration: a number of minutes, or a number with the unit s, m or h
// ("90s", "10m", "1h"). 0 means none. 1 when valid.
int parse_duration_ms(const std::string& text, int64_t& ms);

}  // namespace skyhost
