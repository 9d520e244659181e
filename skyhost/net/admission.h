// Who may come in, and what a source that misuses the server pays: the
// policy of every front door, apart from any of them. Pure logic: every
// call takes the time (milliseconds of a monotonic clock) and, where chance
// decides, a random number, so tests drive it with a clock of their own.
//
// - Logins in progress (connections that have no door yet) are a bounded
//   set: a total cap, with connections refused at random from half of it
//   on (30 % there, rising to all at the cap, as OpenSSH's MaxStartups
//   start:rate:full), and a cap per source. A source is one address, or the
//   network of `netblock` bits around it (OpenSSH's PerSourceNetBlockSize).
// - Connections per source and minute.
// - Penalties per source (OpenSSH's PerSourcePenalties): a source whose
//   connections time out, send what no telnet client sends before the
//   name, or end in failed logins is refused for a time that doubles with
//   every offence, from penalty_base up to penalty_max, and forgotten once
//   it has been quiet for penalty_max after its last penalty ended.
// - Failed logins per account and per source, whichever front door they
//   came through: from the third on, the next check waits 1 s, doubling
//   with every further failure, up to failure_max; forgotten after a quiet
//   quarter of an hour, and for the account at its next good login.
// - Refused and unfinished connections are counted per address and logged
//   as one line per address and minute: for the first kMaxTallied addresses
//   of the minute, and one line for all the others together.
// - Sign-ups per source and an hour, and an hour in all: past either a
//   sign-up is refused before anything is hashed. For sign-ups an IPv6
//   source is its /64 at least (one household's network, where each device
//   may have addresses of its own), whatever netblock_v6 says.
// - Sources on the allow-list are never refused, limited or penalised.
// - A member BBS's address (a door-server hub's, net/rlogin.h) carries all
//   of that BBS's callers: it is not held to the per-source caps, the
//   connections a minute or the penalties; its logins in progress are
//   bounded by its members' node quotas instead. The total cap holds.
// Every table is bounded: past kMaxTracked entries new sources are not
// tracked (they are admitted as the caps allow, and counted as "others").
//
// Contracts: no I/O and no clock of its own; one thread uses an Admission
// (the server's loop, or the web thread its own HTTP set). Each call
// changes only the Admission it is given.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace skyhost {

constexpr size_t kMaxTracked = 65536;
constexpr size_t kMaxTallied = 100;

// An address or a network: 16 bytes (IPv4 as ::ffff:a.b.c.d) and the
// number of leading bits that count.
struct Netblock {
    std::array<unsigned char, 16> bytes{};
    int bits = 128;
};
// "192.0.2.7", "2001:db8::1", "10.0.0.0/8", "2001:db8::/32". 1 when valid.
int parse_netblock(const std::string& text, Netblock& out);
// A comma-separated list of them. 1 when every one is valid.
int parse_netblocks(const std::string& text, std::vector<Netblock>& out);
// True when the leading bits of `block` are those of `address`.
bool netblock_contains(const Netblock& block, const Netblock& address);

struct AdmissionConfig {
    int max_logins = 1024;  // logins in progress at once, every source together
    int per_source = 3;     // logins in progress from one source
    int per_minute = 10;    // connections from one source a minute
    int netblock_v4 = 32;   // bits of an IPv4 address that make its source
    int netblock_v6 = 128;
    int64_t penalty_base_ms = 1000;
    int64_t penalty_max_ms = 600000;  // 0: no penalties
    int free_failures = 3;            // failed logins before the delays start
    int64_t failure_max_ms = 300000;
    int signups_per_source = 3;  // sign-ups from one source an hour
    int signups_per_hour = 60;   // sign-ups an hour, every source together
    std::vector<Netblock> allow;
};

struct Source {
    std::string address;  // as the log shows it
    std::string key;      // the source it counts as (its netblock)
    std::string signups;  // the source its sign-ups count as (an IPv6 /64 at least)
    bool allowed = false;
    // A member BBS's address: the logins in progress it may have (its
    // members' node quotas together); 0 for every other source.
    int member_logins = 0;
};
// The source `address` counts as under `config`: its netblock, its sign-ups'
// netblock, whether it is on the allow-list. An address that is no address
// counts as itself.
Source source_of(const AdmissionConfig& config, const std::string& address);

enum class Verdict {
    admit,
    refuse_source,   // the source has per_source logins in progress
    refuse_rate,     // per_minute connections from the source this minute
    refuse_penalty,  // the source is serving a penalty
    refuse_total,    // early refusal, or the total cap
};

enum class Offence { timed_out, junk, failed_logins };

// What the log counts per address and minute.
enum class Tally {
    unfinished,  // closed by the caller before logging in
    all_busy,    // refused: every node held by a door
    timed_out,
    junk,       // sent what no telnet client sends
    no_ssh,     // sent what no SSH client sends, or too much before the game
    no_rlogin,  // sent no RLOGIN header
    failed_login,
    failed_out,  // ended after failed logins
    refused_source,
    refused_rate,
    refused_penalty,
    refused_total,
    not_member,       // refused: an RLOGIN caller from an address that is no member BBS's
    refused_bbs,      // refused: an RLOGIN header that no member may send (tag, secret, name)
    member_accounts,  // refused: a member's new name past its bounds of new accounts
    refused_signup,   // a sign-up refused: the source's or the server's sign-ups this hour
    penalised,        // a penalty began whose line was not written (too many this minute)
    kinds
};

using TallyCounts = std::array<int, static_cast<size_t>(Tally::kinds)>;

struct Admission {
    AdmissionConfig config;
    struct SourceState {
        int logins = 0;              // in progress now
        std::deque<int64_t> recent;  // connection times within the last minute
        int offences = 0;
        int64_t refused_until = 0;
    };
    struct FailureState {
        int failures = 0;
        int64_t wait_until = 0;
        int64_t last = 0;
    };
    std::unordered_map<std::string, SourceState> sources;
    std::unordered_map<std::string, FailureState> accounts, sources_failing;
    std::unordered_map<std::string, std::deque<int64_t>> signups_by_source;  // within the hour
    std::deque<int64_t> signups;                                             // every source's
    int logins = 0;  // in progress, every source together
    std::map<std::string, TallyCounts> tallies;
    std::array<uint64_t, static_cast<size_t>(Tally::kinds)> totals{};  // since the start
    std::unordered_set<std::string> others;  // addresses counted in the "other" line
    int64_t tally_since = -1;
};

// A new connection from `s`: admitted (counted as a login in progress
// until admission_leave) or refused. `random` is any 32-bit random number.
Verdict admission_ask(Admission& a, int64_t now, const Source& s, uint32_t random);
// A login in progress ended: its door started, or the connection closed.
void admission_leave(Admission& a, const Source& s);
// Records an offence of the source. Returns the penalty it now serves in
// ms, 0 when none (allowed, penalties off, or not tracked).
int64_t admission_offence(Admission& a, int64_t now, const Source& s);
// The time the source's penalty still runs, 0 when it serves none.
int64_t admission_penalty_left(const Admission& a, int64_t now, const Source& s);
// The sources that serve a penalty now.
int admission_penalties(const Admission& a, int64_t now);

// How long a password check for this account from this source must wait.
int64_t login_wait_ms(const Admission& a, int64_t now, const std::string& account, const Source& s);
struct FailureNote {
    bool lockout_started = false;  // this failure began delays for the account or the source
    int account_failures = 0;
    int64_t wait_ms = 0;  // before the next check of this account or from this source
};
// A wrong password for `account` from `s`: counted against both.
FailureNote login_failed(Admission& a, int64_t now, const std::string& account, const Source& s);
// A good login of `account`: its failures are forgotten (the source's stay).
void login_succeeded(Admission& a, const std::string& account);

enum class SignUpVerdict {
    allowed,
    source_spent,  // the source has signed up signups_per_source times this hour
    server_spent,  // the server has taken signups_per_hour sign-ups this hour
};
// May `s` sign up now? Nothing is counted: signup_made counts a sign-up.
SignUpVerdict signup_ask(Admission& a, int64_t now, const Source& s);
// Counts a sign-up of `s`, for the source and the server.
void signup_made(Admission& a, int64_t now, const Source& s);

// Counts `t` for `address` in this minute's tallies, and in the totals.
void admission_tally(Admission& a, int64_t now, const std::string& address, Tally t);
// The log lines of the tallies once a minute has gone by since the first
// of them (all of them when `flush`), one per address.
std::vector<std::string> admission_tally_lines(Admission& a, int64_t now, bool flush = false);

// Forgets what has gone quiet: minutes gone by, penalties and failures
// forgotten. Call now and then.
void admission_tidy(Admission& a, int64_t now);

}  // namespace skyhost
