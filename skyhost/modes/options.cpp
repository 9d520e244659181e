/*
 * Turns the words of a command line into an Args record, refusing bad values on the way.
 * parse_args sorts each word into a positional, an option with a value or a flag, and hands every
 * value to check_range, which finds the option's row in kRanges and tests the text by the row's
 * kind. Values are stored as text, so Args::number and callers of parse_duration_ms parse them a
 * second time. When parse_args fails, args may already hold the words before the bad one.
 */
#include "skyhost/modes/options.h"

#include "skyhost/core/common.h"
#include "skyhost/node/tables.h"

namespace skyhost {

namespace {

// Options whose value is a number, a duration or a listening address, and
// the values that make sense. A value outside them would otherwise be cut
// to the width of the field it lands in (port 80000 became 14464).
enum class Kind { number, duration, address };

struct Range {
    const char* name;
    Kind kind;
    long long min, max;  // numbers; durations in milliseconds
    // Completes the message "--NAME takes ..., not VALUE"; it is written by hand, so it has to be
    // changed along with min and max.
    const char* accepted;
};

// Rows are found by option name alone, so an option has the same range in whichever mode accepts
// it. For an address, min and max bound the port.
const Range kRanges[] = {
    {"listen", Kind::address, 0, 65535, "ADDRESS:PORT with a port of 1 to 65535 (0: a free one)"},
    {"connect", Kind::address, 1, 65535, "HOST:PORT with a port of 1 to 65535"},
    {"web", Kind::address, 0, 65535, "ADDRESS:PORT with a port of 1 to 65535 (0: a free one)"},
    {"rlogin", Kind::address, 0, 65535, "ADDRESS:PORT with a port of 1 to 65535 (0: a free one)"},
    {"metrics", Kind::address, 0, 65535, "ADDRESS:PORT with a port of 1 to 65535 (0: a free one)"},
    {"reserve", Kind::number, 0, kMaxServeNodes - 1, "0 to 4095 nodes"},
    {"nodes", Kind::number, 1, kMaxServeNodes, "1 to 4096"},
    {"per-minute", Kind::number, 1, 100000, "1 to 100000 connections"},
    {"pause-ms", Kind::number, 0, 60000, "0 to 60000 milliseconds"},
    {"node", Kind::number, 0, 32767, "a node number from 0 to 32767"},
    {"account", Kind::number, 0, 32767, "an account number from 0 to 32767"},
    {"socket", Kind::number, 0, 2147483647, "a descriptor number from 0 to 2147483647"},
    {"idle", Kind::duration, 0, 24 * 3600000LL, "0 to 24h (minutes, or a number with s, m or h)"},
    {"login-time", Kind::duration, 1000, 3600000, "1s to 1h (such as 30s or 2m)"},
    {"per-source", Kind::number, 1, 100000, "1 to 100000 logins in progress"},
    {"max-logins", Kind::number, 1, 1000000, "1 to 1000000 logins in progress"},
    {"penalty-max", Kind::duration, 0, 24 * 3600000LL, "0 to 24h (0: no penalties)"},
    {"accounts", Kind::number, 1, 32767, "1 to 32767 accounts"},
    {"accounts-per-hour", Kind::number, 1, 32767, "1 to 32767 new accounts an hour"},
    {"unplayed", Kind::number, 0, 36500, "0 to 36500 days"},
    {"signups-per-hour", Kind::number, 1, 100000, "1 to 100000 sign-ups"},
    {"signups-per-source", Kind::number, 1, 100000, "1 to 100000 sign-ups"},
};

// ADDRESS:PORT (an IPv6 address in brackets); the port is digits only.
int address_in_range(const std::string& value, const Range& r) {
    // The last colon is the one before the port: "[::1]:2323" gives the digits "2323". The address
    // part is not examined.
    size_t colon = value.rfind(':');
    if (colon == std::string::npos) return 0;
    long long port = -1;
    std::string digits = value.substr(colon + 1);
    // Checked before parse_int so that a sign or a space is refused here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return parse_int(digits, port) && port >= r.min && port <= r.max;
}

int in_range(const std::string& value, const Range& r) {
    long long v = 0;
    int64_t ms = 0;
    switch (r.kind) {
        case Kind::number:
            return parse_int(value, v) && v >= r.min && v <= r.max;
        case Kind::duration:
            // Compared in milliseconds: "90s" becomes 90000, within login-time's 1000 to 3600000.
            return parse_duration_ms(value, ms) && ms >= r.min && ms <= r.max;
        case Kind::address:
            return address_in_range(value, r);
    }
    return 0;
}

int check_range(const std::string& name, const std::string& value, std::string& err) {
    for (const Range& r : kRanges) {
        if (name != r.name) continue;
        if (in_range(value, r)) return 1;
        err = "--" + name + " takes " + r.accepted + ", not " + value;
        return 0;
    }
    // An option without a row, such as tables or door, takes any text.
    return 1;
}

}  // namespace

long long Args::number(const std::string& name, long long fallback) const {
    long long v = fallback;
    // The fallback serves both an absent option and text that does not parse.
    return has(name) && parse_int(get(name), v) ? v : fallback;
}

int parse_args(int argc, char** argv, int first, const std::set<std::string>& with_value,
               const std::set<std::string>& without, Args& args, std::string& err) {
    bool options_done = false;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        // A lone "--" is too short to be an option and lands here too, as do "-" and "-x".
        if (options_done || a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (a == "--") {
                options_done = true;
                continue;
            }
            args.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2), value;
        // Split at the first '=', so a value may contain more of them: "--door=a=b" gives door the
        // value "a=b".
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
                // Takes the next word whatever it looks like, even one starting with "--".
                value = argv[++i];
            }
            if (!check_range(name, value, err)) return 0;
            args.values[name] = value;
            args.every[name].push_back(value);
        } else if (without.count(name) && !has_value) {
            args.flags.insert(name);
        } else {
            // A flag written with =VALUE also ends up here.
            err = "unknown option --" + name;
            return 0;
        }
    }
    return 1;
}

// On failure ms is left untouched, so a default the caller put there survives.
int parse_duration_ms(const std::string& text, int64_t& ms) {
    std::string t = trim(text);
    if (t.empty()) return 0;
    int64_t unit = 60000;
    char last = t.back();
    if (last == 's' || last == 'm' || last == 'h') {
        unit = last == 's' ? 1000 : last == 'm' ? 60000 : 3600000;
        t.pop_back();
    }
    long long v = 0;
    // The cap keeps the product well inside 64 bits: 10000000 hours is 3.6e13 ms.
    if (!parse_int(t, v) || v < 0 || v > 10000000) return 0;
    ms = v * unit;
    return 1;
}

}  // namespace skyhost
