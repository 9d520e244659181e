/*
 * Decides whether connections, password checks and sign-ups may go ahead, using counters and
 * timestamps held in one Admission. source_of first turns an address into the keys that the tables
 * are looked up by, so the same Source should go through the later calls. Each admit from
 * admission_ask needs one admission_leave, or the login stays counted against the caps.
 * login_failed sets the delays that login_wait_ms reads, and signup_ask only judges while
 * signup_made counts. Tallies gather separately until admission_tally_lines drains them. Old
 * entries lapse when they are next touched, and admission_tidy removes the rest to make room in
 * the bounded tables.
 */
#include "skyhost/net/admission.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int kSignupBitsV6 = 64;  // an IPv6 sign-up's source is its /64 at least
constexpr int64_t kFailureForgetMs = 15 * 60000;
constexpr int kEarlyRefusalPercent = 30;  // at half the total cap
const char* const kOthers = "";           // the key of the line of the other addresses

// Both families end up in the same 16 bytes, IPv4 behind the ::ffff: prefix, so masking and
// comparing need no case for the family. Accepts a bare address only; the caller cuts off any
// "/bits" first.
int parse_address(const std::string& text, Netblock& out) {
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out.bytes = {};
        out.bytes[10] = out.bytes[11] = 0xFF;
        memcpy(out.bytes.data() + 12, &v4, 4);
        out.bits = 128;
        return 1;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        memcpy(out.bytes.data(), &v6, 16);
        out.bits = 128;
        return 1;
    }
    return 0;
}

bool is_v4(const Netblock& a) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(a.bytes.data(), prefix, 12) == 0;
}

// Clears every bit past the first `bits`, counted over all 16 bytes, so an IPv4 prefix length
// needs 96 added before it comes here.
Netblock masked(Netblock a, int bits) {
    for (int i = 0; i < 16; i++) {
        int keep = std::clamp(bits - 8 * i, 0, 8);
        // The low byte of 0xFF00 >> keep has its top `keep` bits set: keep 0 gives 0x00, 3 gives
        // 0xE0, 8 gives 0xFF. With bits = 20 the bytes keep 8, 8, 4 and then 0 bits.
        a.bytes[static_cast<size_t>(i)] &= static_cast<unsigned char>(0xFF00 >> keep);
    }
    a.bits = bits;
    return a;
}

std::string block_text(const Netblock& b) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (is_v4(b)) {
        inet_ntop(AF_INET, b.bytes.data() + 12, text, sizeof text);
        // Takes off the 96 prefix bits again, so 120 stored bits read as "/24".
        return b.bits >= 128 ? text : std::string(text) + "/" + std::to_string(b.bits - 96);
    }
    inet_ntop(AF_INET6, b.bytes.data(), text, sizeof text);
    return b.bits >= 128 ? text : std::string(text) + "/" + std::to_string(b.bits);
}

// The state of a source, created when there is room; nullptr when not
// tracked.
Admission::SourceState* state_of(Admission& a, const Source& s) {
    auto it = a.sources.find(s.key);
    if (it != a.sources.end()) return &it->second;
    // A full table still serves the sources it already holds; only new ones get nullptr, and
    // callers then skip the per-source limits.
    if (a.sources.size() >= kMaxTracked) return nullptr;
    return &a.sources[s.key];
}

// Relies on times being appended in clock order, so the oldest is in front and the loop can stop
// at the first one still inside the window. A time exactly `window` old is dropped.
void forget_old(std::deque<int64_t>& times, int64_t now, int64_t window = kMinuteMs) {
    while (!times.empty() && now - times.front() >= window)
        times.pop_front();
}

// The chance of refusal grows in a straight line from half the cap to the cap. With max_logins
// 1024, refusals start at 512 logins with 30 %; at 768 the chance is 30 + 70 * 256 / 512 = 65 %,
// and at 1024 refusal is certain.
bool early_refusal(const Admission& a, uint32_t random) {
    int full = a.config.max_logins, start = full / 2;
    if (a.logins >= full) return true;
    if (a.logins < start || full <= start) return false;
    int percent =
        kEarlyRefusalPercent + (100 - kEarlyRefusalPercent) * (a.logins - start) / (full - start);
    return static_cast<int>(random % 100) < percent;
}

// With free_failures 3, the third failure waits 1 s, the fourth 2 s and the eleventh 256 s; the
// twelfth would be 512 s and is held to the default failure_max_ms of 300 s. The shift stops at 30
// so that a long run of failures cannot overflow it.
int64_t failure_wait(const Admission& a, const Admission::FailureState& f) {
    int beyond = f.failures - a.config.free_failures;
    if (beyond < 0) return 0;
    int64_t wait = int64_t{1000} << std::min(beyond, 30);
    return std::min(wait, a.config.failure_max_ms);
}

// Records one failure; returns the delay now due, and whether it is new.
int64_t count_failure(Admission& a, std::unordered_map<std::string, Admission::FailureState>& map,
                      const std::string& key, int64_t now, bool& started, int& failures) {
    auto it = map.find(key);
    if (it == map.end()) {
        // With no room for a new key the failure goes uncounted and no delay is due; `started` and
        // `failures` keep the caller's values.
        if (map.size() >= kMaxTracked) return 0;
        it = map.emplace(key, Admission::FailureState{}).first;
    }
    Admission::FailureState& f = it->second;
    // A run of failures that has gone quiet starts over before this one is added, so this failure
    // counts as the first even if admission_tidy has not removed the entry yet.
    if (now - f.last >= kFailureForgetMs) f = Admission::FailureState{};
    f.failures++;
    f.last = now;
    int64_t wait = failure_wait(a, f);
    f.wait_until = now + wait;
    // True only on the failure that reaches the limit exactly, so one run reports its start once.
    // It is OR-ed because login_failed passes the same flag for the account and for the source.
    started = started || f.failures == a.config.free_failures;
    failures = f.failures;
    return wait;
}

int64_t wait_left(const std::unordered_map<std::string, Admission::FailureState>& map,
                  const std::string& key, int64_t now) {
    auto it = map.find(key);
    return it == map.end() ? 0 : std::max<int64_t>(0, it->second.wait_until - now);
}

const char* tally_text(Tally t) {
    switch (t) {
        case Tally::unfinished:
            return "closed before logging in";
        case Tally::all_busy:
            return "refused (every node busy)";
        case Tally::timed_out:
            return "timed out";
        case Tally::junk:
            return "sent no telnet";
        case Tally::no_ssh:
            return "sent no SSH";
        case Tally::no_rlogin:
            return "sent no RLOGIN";
        case Tally::failed_login:
            return "failed logins";
        case Tally::failed_out:
            return "ended after failed logins";
        case Tally::refused_source:
            return "refused (logins in progress from the address)";
        case Tally::refused_rate:
            return "refused (connections a minute)";
        case Tally::refused_penalty:
            return "refused (penalty)";
        case Tally::refused_total:
            return "refused (logins in progress in all)";
        case Tally::not_member:
            return "refused (no member BBS)";
        case Tally::refused_bbs:
            return "refused (RLOGIN header)";
        case Tally::member_accounts:
            return "refused (the member's new accounts)";
        case Tally::refused_signup:
            return "sign-ups refused (sign-ups an hour)";
        case Tally::penalised:
            return "penalties begun";
        case Tally::kinds:
            break;
    }
    return "?";
}

}  // namespace

// A prefix length is checked against the family's own width, then stored on the 128-bit scale:
// "/8" on an IPv4 address becomes 104 bits. The host bits are cleared, which netblock_contains
// depends on. When the length is bad, `out` has already been overwritten with the address.
int parse_netblock(const std::string& text, Netblock& out) {
    std::string t = trim(text);
    size_t slash = t.find('/');
    if (!parse_address(t.substr(0, slash), out)) return 0;
    if (slash == std::string::npos) return 1;
    long long bits = -1;
    int max = is_v4(out) ? 32 : 128;
    if (!parse_int(t.substr(slash + 1), bits) || bits < 0 || bits > max) return 0;
    out = masked(out, static_cast<int>(bits) + (is_v4(out) ? 96 : 0));
    return 1;
}

// Appends to `out`, and blocks ahead of a bad item stay there when 0 is returned. An empty item,
// as after a trailing comma, is no address and fails the list.
int parse_netblocks(const std::string& text, std::vector<Netblock>& out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
        Netblock b;
        if (!parse_netblock(item, b)) return 0;
        out.push_back(b);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return 1;
}

bool netblock_contains(const Netblock& block, const Netblock& address) {
    // Only the address is masked, so a block with host bits still set would match nothing;
    // parse_netblock clears them.
    return masked(address, block.bits).bytes == block.bytes;
}

Source source_of(const AdmissionConfig& config, const std::string& address) {
    Source s;
    s.address = address;
    s.key = address;
    s.signups = address;
    Netblock a;
    if (!parse_address(address, a)) return s;
    for (const Netblock& b : config.allow)
        s.allowed = s.allowed || netblock_contains(b, a);
    int bits = is_v4(a) ? 96 + std::clamp(config.netblock_v4, 0, 32)
                        : std::clamp(config.netblock_v6, 0, 128);
    // At full width the key stays the address text as given; a narrower block gets its text with
    // the prefix length, which all addresses in the block share.
    if (bits < 128) s.key = block_text(masked(a, bits));
    // With netblock_v6 at 128 or 64 the sign-up key is the /64, while a setting of 48 keeps the
    // wider /48. IPv4 sign-ups share the login key.
    s.signups = is_v4(a) ? s.key : block_text(masked(a, std::min(bits, kSignupBitsV6)));
    return s;
}

// The source's own limits are tested before the total, so a caller over its own limit gets that
// verdict rather than refuse_total. Refused calls return before the counting, so they use up
// neither the minute's allowance nor a login slot.
Verdict admission_ask(Admission& a, int64_t now, const Source& s, uint32_t random) {
    Admission::SourceState* st = state_of(a, s);
    if (s.member_logins > 0 && !s.allowed) {
        if (st != nullptr && st->logins >= s.member_logins) return Verdict::refuse_source;
        if (early_refusal(a, random)) return Verdict::refuse_total;
    } else if (!s.allowed) {
        if (st != nullptr && now < st->refused_until) return Verdict::refuse_penalty;
        if (st != nullptr && st->logins >= a.config.per_source) return Verdict::refuse_source;
        if (st != nullptr) forget_old(st->recent, now);
        if (st != nullptr && static_cast<int>(st->recent.size()) >= a.config.per_minute)
            return Verdict::refuse_rate;
        if (early_refusal(a, random)) return Verdict::refuse_total;
    }
    // Allowed sources skip every check above but are still counted, so their logins push the
    // others towards the total cap.
    if (st != nullptr) {
        st->logins++;
        if (!s.allowed && s.member_logins == 0) st->recent.push_back(now);
    }
    a.logins++;
    return Verdict::admit;
}

void admission_leave(Admission& a, const Source& s) {
    if (a.logins > 0) a.logins--;
    auto it = a.sources.find(s.key);
    if (it != a.sources.end() && it->second.logins > 0) it->second.logins--;
}

// With the default base of 1 s and maximum of 600 s the penalties run 1, 2, 4 and so on to 512 s
// at the tenth offence, then stay at 600 s.
int64_t admission_offence(Admission& a, int64_t now, const Source& s) {
    if (s.allowed || s.member_logins > 0 || a.config.penalty_max_ms <= 0) return 0;
    Admission::SourceState* st = state_of(a, s);
    if (st == nullptr) return 0;
    if (st->offences > 0 && now >= st->refused_until + a.config.penalty_max_ms) st->offences = 0;
    st->offences++;
    int64_t penalty = a.config.penalty_base_ms << std::min(st->offences - 1, 30);
    penalty = std::min(penalty, a.config.penalty_max_ms);
    // The penalty runs from now and replaces what was left of the last one; the two are not added.
    st->refused_until = now + penalty;
    return penalty;
}

int admission_penalties(const Admission& a, int64_t now) {
    int n = 0;
    for (const auto& [key, state] : a.sources)
        n += state.refused_until > now;
    return n;
}

// Looks the source up without creating an entry. connection.cpp asks this before admission_offence
// to tell a new penalty from one that is being lengthened.
int64_t admission_penalty_left(const Admission& a, int64_t now, const Source& s) {
    auto it = a.sources.find(s.key);
    return it == a.sources.end() ? 0 : std::max<int64_t>(0, it->second.refused_until - now);
}

// Account keys are lower-cased here, in login_failed and in login_succeeded; all three must agree,
// or a name in other capitals would miss its failures.
int64_t login_wait_ms(const Admission& a, int64_t now, const std::string& account,
                      const Source& s) {
    if (s.allowed) return 0;
    return std::max(wait_left(a.accounts, to_lower(account), now),
                    wait_left(a.sources_failing, s.key, now));
}

FailureNote login_failed(Admission& a, int64_t now, const std::string& account, const Source& s) {
    FailureNote note;
    if (s.allowed) return note;
    int from_source = 0;
    // Both counts are always made and the longer wait wins. The source's failure count goes into
    // from_source and is not reported.
    note.wait_ms = std::max(
        count_failure(a, a.accounts, to_lower(account), now, note.lockout_started,
                      note.account_failures),
        count_failure(a, a.sources_failing, s.key, now, note.lockout_started, from_source));
    return note;
}

void login_succeeded(Admission& a, const std::string& account) {
    a.accounts.erase(to_lower(account));
}

// Drops sign-ups older than an hour before comparing, so the limits cover a sliding hour. A source
// that has spent its own share gets source_spent even when the server's share is spent too.
SignUpVerdict signup_ask(Admission& a, int64_t now, const Source& s) {
    if (s.allowed) return SignUpVerdict::allowed;
    forget_old(a.signups, now, kHourMs);
    auto it = a.signups_by_source.find(s.signups);
    if (it != a.signups_by_source.end()) {
        forget_old(it->second, now, kHourMs);
        if (static_cast<int>(it->second.size()) >= a.config.signups_per_source)
            return SignUpVerdict::source_spent;
    }
    if (static_cast<int>(a.signups.size()) >= a.config.signups_per_hour)
        return SignUpVerdict::server_spent;
    return SignUpVerdict::allowed;
}

void signup_made(Admission& a, int64_t now, const Source& s) {
    if (s.allowed) return;
    a.signups.push_back(now);
    // Past kMaxTracked sources a new one is counted only in the server's total, so that limit
    // alone holds it.
    if (a.signups_by_source.size() < kMaxTracked || a.signups_by_source.count(s.signups))
        a.signups_by_source[s.signups].push_back(now);
}

void admission_tally(Admission& a, int64_t now, const std::string& address, Tally t) {
    if (a.tally_since < 0) a.tally_since = now;
    std::string key = address;
    // An address that already has its own line keeps it; only new ones go to the shared line once
    // the map is full. That line is one entry more, so the map can reach kMaxTallied + 1.
    if (!a.tallies.count(key) && a.tallies.size() >= kMaxTallied) {
        key = kOthers;
        if (a.others.size() < kMaxTracked) a.others.insert(address);
    }
    // `t` is the index into both arrays and must be below Tally::kinds. A new key starts with all
    // its counts at zero.
    a.tallies[key][static_cast<size_t>(t)]++;
    a.totals[static_cast<size_t>(t)]++;
}

std::vector<std::string> admission_tally_lines(Admission& a, int64_t now, bool flush) {
    std::vector<std::string> lines;
    if (a.tally_since < 0 || (!flush && now - a.tally_since < kMinuteMs)) return lines;
    // Rounded up to whole seconds: 60001 ms is logged as 61 s.
    int64_t seconds = (now - a.tally_since + 999) / 1000;
    for (const auto& [address, counts] : a.tallies) {
        // The set of other addresses stops growing at kMaxTracked, so at that size the true number
        // is unknown and the line says "or more".
        std::string from = address != kOthers ? address
                           : a.others.size() >= kMaxTracked
                               ? std::to_string(kMaxTracked) + " or more other addresses"
                               : std::to_string(a.others.size()) + " other addresses";
        std::string line = "from " + from + " in " + std::to_string(seconds) + " s:";
        const char* sep = " ";
        for (size_t k = 0; k < counts.size(); k++) {
            if (counts[k] == 0) continue;
            line += sep + std::to_string(counts[k]) + " " + tally_text(static_cast<Tally>(k));
            sep = ", ";
        }
        lines.push_back(line);
    }
    a.tallies.clear();
    a.others.clear();
    // -1 marks that no minute is open; the next admission_tally starts one. The totals are left
    // alone, since they run on across minutes.
    a.tally_since = -1;
    return lines;
}

void admission_tidy(Admission& a, int64_t now) {
    for (auto it = a.sources.begin(); it != a.sources.end();) {
        Admission::SourceState& st = it->second;
        forget_old(st.recent, now);
        if (st.offences > 0 && now >= st.refused_until + a.config.penalty_max_ms) st.offences = 0;
        // An entry with logins in progress must stay, or admission_leave would find nothing to
        // lower. Offences reach 0 only penalty_max_ms after the last penalty ended, so a source
        // still serving one is kept too.
        bool quiet = st.logins == 0 && st.recent.empty() && st.offences == 0;
        it = quiet ? a.sources.erase(it) : std::next(it);
    }
    forget_old(a.signups, now, kHourMs);
    for (auto it = a.signups_by_source.begin(); it != a.signups_by_source.end();) {
        forget_old(it->second, now, kHourMs);
        it = it->second.empty() ? a.signups_by_source.erase(it) : std::next(it);
    }
    for (auto* map : {&a.accounts, &a.sources_failing})
        for (auto it = map->begin(); it != map->end();)
            it = now - it->second.last >= kFailureForgetMs ? map->erase(it) : std::next(it);
}

}  // namespace skyhost
