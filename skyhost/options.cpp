/*
 * Sorts command-line words into valued options, flags and positional arguments, and turns duration
 * texts such as "90s" into milliseconds. Both functions return 1 on success and 0 on failure.
 */
#include "skyhost/options.h"

#include "skyhost/common.h"

namespace skyhost {

int parse_args(int argc, char** argv, int first, const std::set<std::string>& with_value,
               const std::set<std::string>& without, Args& args, std::string& err) {
    bool options_done = false;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        if (options_done || a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (a == "--") {
                options_done = true;
                continue;
            }
            args.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2), value;
        size_t eq = name.find('=');
        bool has_value = eq != std::string::npos;
        if (has_value) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (with_value.count(name)) {
            if (!has_value) {
                if (i + 1 >= argc) {
                    err = "--" + name + " needs a value";
                    return 0;
                }
                // The next word is taken as it stands, even when it begins with "--"; stepping i
                // keeps it from being read again as an argument.
                value = argv[++i];
            }
            args.values[name] = value;
        } else if (without.count(name) && !has_value) {
            args.flags.insert(name);
        } else {
            err = "unknown option --" + name;
            return 0;
        }
    }
    return 1;
}

int parse_duration_ms(const std::string& text, int64_t& ms) {
    std::string t = trim(text);
    if (t.empty()) return 0;
    // A bare number counts as minutes: "5" gives 300000.
    int64_t unit = 60000;
    char last = t.back();
    if (last == 's' || last == 'm' || last == 'h') {
        unit = last == 's' ? 1000 : last == 'm' ? 60000 : 3600000;
        t.pop_back();
    }
    long long v = 0;
    // The cap keeps the product far inside 64 bits: 10000000 hours are 3.6e13 ms. A refused text
    // leaves ms untouched.
    if (!parse_int(t, v) || v < 0 || v > 10000000) return 0;
    ms = v * unit;
    return 1;
}

}  // namespace skyhost
