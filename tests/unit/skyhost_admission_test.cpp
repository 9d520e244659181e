// Admission and penalties with a clock of the test's own: each case is a
// list of steps at given times, from given addresses, with what the policy
// must answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/net/admission.h"

using namespace skyhost;

namespace {

// run() makes one step into one call on its Admission, or two for a sign-up. A leave or a succeed
// has no answer to check, so its effect shows only in what a later step is answered.
enum class Act {
    connect,  // expects `verdict`
    leave,    // a login in progress ends
    offence,  // expects the penalty `ms`
    fail,     // a failed login for `account`; expects the wait `ms`
    succeed,  // a good login for `account`
    wait,     // login_wait_ms for `account` is `ms`
    signup,   // expects `signup`, and signs up when it is allowed
};

// The tables fill this by position, so the order of the fields is part of every case. A step that
// expects only ms still writes ok in the place of the verdict, and a new field belongs at the end,
// with a default.
struct Step {
    int64_t at;
    const char* address;
    Act act;
    Verdict verdict = Verdict::admit;
    int64_t ms = 0;
    const char* account = "pilot";
    uint32_t random = 99;   // above every early-refusal chance
    int member_logins = 0;  // a member BBS's address on the RLOGIN port
    SignUpVerdict signup = SignUpVerdict::allowed;
};

// Steps run in the order listed, on one clock: at is an absolute time in milliseconds, not the gap
// since the step before.
struct Case {
    const char* name;
    AdmissionConfig config;
    std::vector<Step> steps;
};

// Fields not named here keep the defaults of AdmissionConfig. With the default netblock_v4 of 32,
// each IPv4 address is a source of its own.
AdmissionConfig config(int per_source, int per_minute, int max_logins, int netblock_v4 = 32) {
    AdmissionConfig c;
    c.per_source = per_source;
    c.per_minute = per_minute;
    c.max_logins = max_logins;
    c.netblock_v4 = netblock_v4;
    return c;
}

// The caps are as tight as they can usefully be, one per source, one a minute and two in all, so a
// second connection gets in only if the list lifts them. EXPECT is used because ASSERT returns
// without a value, which a function returning a config cannot do.
AdmissionConfig allowing(const char* list) {
    AdmissionConfig c = config(1, 1, 2);
    EXPECT_TRUE(parse_netblocks(list, c.allow));
    return c;
}

// Each case gets a fresh Admission, so no count or penalty passes from one case to the next.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    Admission a;
    a.config = c.config;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step& s = c.steps[i];
        // The trace lives for one turn of the loop, so a failure names the case, the step, its
        // time and its address.
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at) + " from " +
                     s.address);
        // The source is built anew in each step, after the config is in place, because the
        // netblock width decides which addresses fall together. The member quota is not known from
        // the config or the address, so it is set by hand and has to stand in every step of a
        // member, its leave included.
        Source src = source_of(a.config, s.address);
        src.member_logins = s.member_logins;
        switch (s.act) {
            case Act::connect:
                // A scoped enum has no stream output; as ints, a mismatch prints as two readable
                // numbers.
                EXPECT_EQ(static_cast<int>(admission_ask(a, s.at, src, s.random)),
                          static_cast<int>(s.verdict));
                break;
            case Act::leave:
                admission_leave(a, src);
                break;
            case Act::offence:
                EXPECT_EQ(admission_offence(a, s.at, src), s.ms);
                break;
            case Act::fail:
                EXPECT_EQ(login_failed(a, s.at, s.account, src).wait_ms, s.ms);
                break;
            case Act::signup:
                // Asking and counting are separate calls, and only signup_made spends the budget.
                // Whether it is called follows the expected verdict, not the answer, so one wrong
                // answer does not shift the counts that later steps rely on.
                EXPECT_EQ(static_cast<int>(signup_ask(a, s.at, src)), static_cast<int>(s.signup));
                if (s.signup == SignUpVerdict::allowed) signup_made(a, s.at, src);
                break;
            case Act::succeed:
                // Only the account is passed, not the source: a good login can clear the failures
                // of that name but not those of the address.
                login_succeeded(a, s.account);
                break;
            case Act::wait:
                EXPECT_EQ(login_wait_ms(a, s.at, s.account, src), s.ms);
                break;
        }
        admission_tidy(a, s.at);  // forgetting must never change an answer
    }
}

// Short names keep a table row to one line. ok also fills the verdict's place in steps that do not
// connect.
const Verdict ok = Verdict::admit;
const Verdict by_source = Verdict::refuse_source;
const Verdict by_rate = Verdict::refuse_rate;
const Verdict by_penalty = Verdict::refuse_penalty;
const Verdict by_total = Verdict::refuse_total;

}  // namespace

// In the case by the minute, the connection at 0 still counts at 59999 and no longer at 60000, and
// the refused tries in between do not hold up the next one. In the last case, with a cap of 4, the
// chance of refusal is 30 % at two logins in progress, 65 % at three and 100 % at four. A draw
// below the chance is refused, so 29 fails where 30 passes, and the refused caller is not counted
// as in progress.
TEST(Admission, CapsPerSourceRateAndTotal) {
    const Case cases[] = {
        {"three logins in progress per source; the fourth waits for one to end",
         config(3, 100, 1024),
         {{0, "192.0.2.1", Act::connect, ok},
          {0, "192.0.2.1", Act::connect, ok},
          {0, "192.0.2.1", Act::connect, ok},
          {0, "192.0.2.1", Act::connect, by_source},
          {0, "192.0.2.2", Act::connect, ok},
          {5, "192.0.2.1", Act::leave},
          {5, "192.0.2.1", Act::connect, ok}}},
        {"a /24 netblock is one source; the next network is another",
         config(2, 100, 1024, 24),
         {{0, "192.0.2.1", Act::connect, ok},
          {0, "192.0.2.200", Act::connect, ok},
          {0, "192.0.2.9", Act::connect, by_source},
          {0, "192.0.3.1", Act::connect, ok}}},
        {"IPv6 and IPv4 on an IPv6 socket",
         config(1, 100, 1024),
         {{0, "2001:db8::1", Act::connect, ok},
          {0, "2001:db8::1", Act::connect, by_source},
          {0, "2001:db8::2", Act::connect, ok}}},
        {"connections a minute, whether or not they stay",
         config(10, 2, 1024),
         {{0, "192.0.2.1", Act::connect, ok},
          {1, "192.0.2.1", Act::leave},
          {1000, "192.0.2.1", Act::connect, ok},
          {1001, "192.0.2.1", Act::leave},
          {2000, "192.0.2.1", Act::connect, by_rate},
          {59999, "192.0.2.1", Act::connect, by_rate},
          {60000, "192.0.2.1", Act::connect, ok}}},
        {"early refusal from half the total cap, all refused at the cap",
         config(100, 100, 4),
         {{0, "192.0.2.1", Act::connect, ok, 0, "", 0},
          {0, "192.0.2.2", Act::connect, ok, 0, "", 0},         // below half: never refused
          {0, "192.0.2.3", Act::connect, by_total, 0, "", 29},  // at half: 30 % refused
          {0, "192.0.2.3", Act::connect, ok, 0, "", 30},
          {0, "192.0.2.4", Act::connect, by_total, 0, "", 64},  // three of four: 65 %
          {0, "192.0.2.4", Act::connect, ok, 0, "", 65},
          {0, "192.0.2.5", Act::connect, by_total, 0, "", 99}}},  // at the cap: all
    };
    for (const Case& c : cases)
        run(c);
}

TEST(Admission, PenaltiesGrowAndEnd) {
    AdmissionConfig c = config(3, 100, 1024);
    // The maximum is both the ceiling of the doubling, reached at the fourth offence, and the
    // quiet time after which a source is forgotten. In the second case the third penalty runs from
    // 10999 to 14999. An offence at 22999, 8000 ms after that end, starts again at 1000, while the
    // one 7999 ms after the end at 3000 still doubled.
    c.penalty_max_ms = 8000;
    AdmissionConfig off = c;
    // A maximum of 0 turns penalties off: the offence is answered with 0 and the source may
    // connect 1 ms later.
    off.penalty_max_ms = 0;
    const Case cases[] = {
        {"1 s, 2 s, 4 s, then held at the maximum",
         c,
         {{0, "192.0.2.1", Act::offence, ok, 1000},
          {500, "192.0.2.1", Act::connect, by_penalty},
          {500, "192.0.2.2", Act::connect, ok},  // nobody else is slowed
          {1000, "192.0.2.1", Act::connect, ok},
          {2000, "192.0.2.1", Act::offence, ok, 2000},
          {3999, "192.0.2.1", Act::connect, by_penalty},
          {4000, "192.0.2.1", Act::offence, ok, 4000},
          {8000, "192.0.2.1", Act::offence, ok, 8000},
          {16000, "192.0.2.1", Act::offence, ok, 8000},
          {23999, "192.0.2.1", Act::connect, by_penalty},
          {24000, "192.0.2.1", Act::connect, ok}}},
        {"forgotten once quiet for the maximum after the penalty ended",
         c,
         {{0, "192.0.2.1", Act::offence, ok, 1000},
          {1000, "192.0.2.1", Act::offence, ok, 2000},
          {3000 + 7999, "192.0.2.1", Act::offence, ok, 4000},
          {14999 + 8000, "192.0.2.1", Act::offence, ok, 1000}}},
        {"no penalties",
         off,
         {{0, "192.0.2.1", Act::offence, ok, 0}, {1, "192.0.2.1", Act::connect, ok}}},
    };
    for (const Case& k : cases)
        run(k);
    // The same with the clock past 2^31 seconds (January 2038, were it the
    // wall clock's): a penalty's end is computed in 64 bits on every system.
    constexpr int64_t kPast2038Ms = 2147483648000;
    // The case is copied, as the table is const, and the steps are taken by reference so that the
    // shift lands in the copy. All times move by the same amount, so every expected wait stays as
    // it was.
    for (Case k : cases) {
        for (Step& s : k.steps)
            s.at += kPast2038Ms;
        run(k);
    }
}

// The third connection from the list is already past the total cap of two and still gets in. The
// listed logins do fill that total, though, which is why the one outsider is refused by it on its
// first try.
TEST(Admission, AllowListIsNeverRefused) {
    const Case cases[] = {
        {"a network on the list",
         allowing("10.0.0.0/8,2001:db8::/32"),
         {{0, "10.1.2.3", Act::connect, ok},
          {0, "10.1.2.3", Act::connect, ok},
          {0, "10.1.2.3", Act::connect, ok, 0, "", 99},
          {0, "10.1.2.3", Act::offence, ok, 0},
          {0, "10.9.9.9", Act::fail, ok, 0},
          {0, "2001:db8:1::5", Act::connect, ok},
          {0, "192.0.2.1", Act::connect, by_total}}},  // the others are counted with them
    };
    for (const Case& c : cases)
        run(c);
}

// A member BBS's address carries all of its callers: no cap per source or
// minute and no penalty, its logins in progress bounded by its quota; the
// total cap holds for it as for everyone.
TEST(Admission, MemberAddressesAreBoundedByTheirQuota) {
    const char* m = "192.0.2.50";
    const Case cases[] = {
        {"three logins in progress of a quota of three, whatever the caps per source",
         config(1, 1, 1024),
         {{0, m, Act::connect, ok, 0, "", 99, 3},
          {0, m, Act::connect, ok, 0, "", 99, 3},
          {0, m, Act::connect, ok, 0, "", 99, 3},
          {0, m, Act::connect, by_source, 0, "", 99, 3},
          {1, m, Act::leave, ok, 0, "", 99, 3},
          {1, m, Act::connect, ok, 0, "", 99, 3},  // no count a minute
          {2, m, Act::offence, ok, 0, "", 99, 3},  // no penalty
          {2, m, Act::leave, ok, 0, "", 99, 3},
          {3, m, Act::connect, ok, 0, "", 99, 3},
          {3, "192.0.2.51", Act::connect, ok},
          {3, "192.0.2.51", Act::connect, by_source}}},
        {"the total cap",
         config(100, 100, 2),
         {{0, "192.0.2.1", Act::connect, ok},
          {0, "192.0.2.2", Act::connect, ok},
          {0, m, Act::connect, by_total, 0, "", 99, 3}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(Admission, FailedLoginsDelayTheAccountAndTheAddress) {
    AdmissionConfig c = config(3, 100, 1024);
    // The waits double from 1000 at the third failure to 4000 at the fifth, so the sixth shows
    // that they stop there. In the first case each failure up to the limit comes from another
    // address, and in the second each names another account, so only the count under test can
    // reach three.
    c.failure_max_ms = 4000;
    const Case cases[] = {
        {"from the third failure of an account on, wherever they come from",
         c,
         {{0, "192.0.2.1", Act::fail, ok, 0, "Bob"},
          {0, "192.0.2.2", Act::fail, ok, 0, "Bob"},
          {0, "192.0.2.3", Act::fail, ok, 1000, "bob"},  // names without regard to case
          {500, "192.0.2.4", Act::wait, ok, 500, "Bob"},
          {500, "192.0.2.4", Act::wait, ok, 0, "Ann"},
          {1000, "192.0.2.4", Act::fail, ok, 2000, "Bob"},
          {3000, "192.0.2.5", Act::fail, ok, 4000, "Bob"},
          {7000, "192.0.2.6", Act::fail, ok, 4000, "Bob"},  // held at the maximum
          {7000, "192.0.2.6", Act::succeed, ok, 0, "Bob"},
          {7000, "192.0.2.7", Act::wait, ok, 0, "Bob"}}},
        {"from the third failure of an address on, whatever the account",
         c,
         {{0, "192.0.2.1", Act::fail, ok, 0, "a1"},
          {0, "192.0.2.1", Act::fail, ok, 0, "a2"},
          {0, "192.0.2.1", Act::fail, ok, 1000, "a3"},
          {0, "192.0.2.1", Act::wait, ok, 1000, "a4"},
          {0, "192.0.2.9", Act::wait, ok, 0, "a4"},
          {0, "192.0.2.1", Act::succeed, ok, 0, "a4"},  // a good login elsewhere clears nothing
          {0, "192.0.2.1", Act::wait, ok, 1000, "a4"}}},
        {"forgotten after a quiet quarter of an hour",
         c,
         {{0, "192.0.2.1", Act::fail, ok, 0, "Bob"},
          {0, "192.0.2.1", Act::fail, ok, 0, "Bob"},
          {900000, "192.0.2.1", Act::fail, ok, 0, "Bob"}}},
    };
    for (const Case& k : cases)
        run(k);
}

// Failed logins count per source: with --netblock 24 a /24 is one.
TEST(Admission, FailedLoginsCountPerSource) {
    // Every failure has its own address and its own account, so nothing but the shared /24 can
    // bring the count to three.
    AdmissionConfig c = config(3, 100, 1024, 24);
    run({"a /24",
         c,
         {{0, "192.0.2.1", Act::fail, ok, 0, "a1"},
          {0, "192.0.2.2", Act::fail, ok, 0, "a2"},
          {0, "192.0.2.3", Act::fail, ok, 1000, "a3"},
          {0, "192.0.2.4", Act::wait, ok, 1000, "a4"},
          {0, "192.0.3.4", Act::wait, ok, 0, "a4"}}});
}

// Sign-ups an hour per source and in all; for sign-ups an IPv6 source is
// its /64 whatever --netblock says, and the allow-list is not held to them.
TEST(Admission, SignUpsHaveBudgets) {
    const SignUpVerdict yes = SignUpVerdict::allowed, source = SignUpVerdict::source_spent,
                        server = SignUpVerdict::server_spent;
    // The first three fields are given by position; signup is the last field of Step and is set by
    // name, which spares every row the defaults between them.
    auto signup = [](int64_t at, const char* address, SignUpVerdict v) {
        Step s{at, address, Act::signup};
        s.signup = v;
        return s;
    };
    const int64_t hour = 3600000;
    AdmissionConfig c = config(3, 100, 1024);
    AdmissionConfig small = c;
    // Below what two sources could spend at three each, so the fifth sign-up, from an address with
    // none of its own, can only be refused for the server as a whole.
    small.signups_per_hour = 4;
    AdmissionConfig allowed = c;
    ASSERT_TRUE(parse_netblocks("192.0.2.9", allowed.allow));
    // The hour slides. In the first case sign-ups at 0, 10 and 20 spend the budget; at one hour
    // the first has aged out and one more passes; 5 ms later those of 10, 20 and the new one still
    // count, so the source is spent again. The refused try at 30 costs nothing. In the second case
    // 2001:db8:0:1::1 differs within the first 64 bits and so has its own budget.
    const Case cases[] = {
        {"three an hour from a source",
         c,
         {signup(0, "192.0.2.1", yes), signup(10, "192.0.2.1", yes), signup(20, "192.0.2.1", yes),
          signup(30, "192.0.2.1", source), signup(30, "192.0.2.2", yes),
          signup(hour, "192.0.2.1", yes), signup(hour + 5, "192.0.2.1", source)}},
        {"an IPv6 /64 is one source",
         c,
         {signup(0, "2001:db8::1", yes), signup(0, "2001:db8::2", yes),
          signup(0, "2001:db8::ffff:1", yes), signup(0, "2001:db8::3", source),
          signup(0, "2001:db8:0:1::1", yes)}},
        {"every source together",
         small,
         {signup(0, "192.0.2.1", yes), signup(0, "192.0.2.2", yes), signup(0, "192.0.2.3", yes),
          signup(0, "2001:db8::1", yes), signup(0, "192.0.2.5", server),
          signup(hour, "192.0.2.5", yes)}},
        {"the allow-list",
         allowed,
         {signup(0, "192.0.2.9", yes), signup(0, "192.0.2.9", yes), signup(0, "192.0.2.9", yes),
          signup(0, "192.0.2.9", yes)}},
    };
    for (const Case& k : cases)
        run(k);
}

// The third failure brings the account and the address to their limit in the same call, and that
// call alone reports the start. The later ones fall inside a lockout that is already running, so a
// caller that logs on this flag writes one line.
TEST(Admission, LockoutIsNotedOnce) {
    Admission a;
    Source s = source_of(a.config, "192.0.2.1");
    std::vector<bool> started;
    for (int i = 0; i < 6; i++)
        started.push_back(login_failed(a, i, "Bob", s).lockout_started);
    EXPECT_EQ(started, (std::vector<bool>{false, false, true, false, false, false}));
}

TEST(Admission, TalliesMakeOneLinePerAddressAndMinute) {
    Admission a;
    for (int i = 0; i < 990; i++)
        admission_tally(a, 1000 + i, "192.0.2.1", Tally::refused_rate);
    admission_tally(a, 2000, "192.0.2.1", Tally::unfinished);
    admission_tally(a, 3000, "192.0.2.2", Tally::timed_out);
    EXPECT_TRUE(admission_tally_lines(a, 60999).empty()) << "within the minute";
    std::vector<std::string> lines = admission_tally_lines(a, 61000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "from 192.0.2.1 in 60 s: 1 closed before logging in, 990 refused (connections a "
              "minute)");
    EXPECT_EQ(lines[1], "from 192.0.2.2 in 60 s: 1 timed out");
    EXPECT_TRUE(admission_tally_lines(a, 200000).empty()) << "counted once";
    // Past a hundred addresses the rest share one line.
    for (int i = 0; i < 1500; i++)
        for (int twice = 0; twice < 2; twice++)
            admission_tally(a, 0, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                            Tally::junk);
    // The last argument asks for the lines at once, without waiting for the minute, hence "0 s".
    // Each address tallied twice, so the shared line has to tell 1400 addresses from 2800 tallies;
    // an address must not count again as another one when it returns.
    lines = admission_tally_lines(a, 0, true);
    ASSERT_EQ(lines.size(), kMaxTallied + 1);
    EXPECT_EQ(lines[0], "from 1400 other addresses in 0 s: 2800 sent no telnet");
    EXPECT_EQ(lines[1], "from 10.0.0.0 in 0 s: 2 sent no telnet");
}

// The invalid rows go one past the width of each family, 33 bits for IPv4 and 129 for IPv6, or
// give a host name or a slash with nothing after it. The /0 row shows that a block covers only its
// own family: it holds every IPv4 address and no IPv6 one.
TEST(Admission, NetblocksParse) {
    struct {
        const char* text;
        bool valid;
        const char* inside;
        const char* outside;
    } cases[] = {
        {"192.0.2.7", true, "192.0.2.7", "192.0.2.8"},
        {"10.0.0.0/8", true, "10.255.1.2", "11.0.0.1"},
        {"10.1.2.3/8", true, "10.9.9.9", "9.1.2.3"},  // the host bits do not matter
        {"2001:db8::/32", true, "2001:db8:ffff::1", "2001:db9::1"},
        {"0.0.0.0/0", true, "203.0.113.5", "2001:db8::1"},
        {"10.0.0.0/33", false, "", ""},
        {"::1/129", false, "", ""},
        {"example.org", false, "", ""},
        {"10.0.0.0/", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Netblock b;
        ASSERT_EQ(parse_netblock(c.text, b) == 1, c.valid);
        // Invalid rows have empty addresses, which the checks below could not parse.
        if (!c.valid) continue;
        // An address without a slash parses as a block of that one address, so the same type
        // serves for both sides of netblock_contains.
        Netblock in, out;
        ASSERT_TRUE(parse_netblock(c.inside, in));
        ASSERT_TRUE(parse_netblock(c.outside, out));
        EXPECT_TRUE(netblock_contains(b, in));
        EXPECT_FALSE(netblock_contains(b, out));
    }
    std::vector<Netblock> list;
    EXPECT_TRUE(parse_netblocks("192.0.2.1, 10.0.0.0/8", list));
    EXPECT_EQ(list.size(), 2u);
    // A blank after a comma is accepted, but an empty entry makes the whole list fail.
    EXPECT_FALSE(parse_netblocks("192.0.2.1,,10.0.0.0/8", list));
}

TEST(Admission, TablesStayBounded) {
    Admission a;
    a.config.per_source = 1;
    // The index is spread over the last three bytes, so each turn is a new source: 65536 gives
    // 10.1.0.0.
    for (size_t i = 0; i < kMaxTracked + 10; i++) {
        std::string address = "10." + std::to_string(i >> 16) + "." +
                              std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
        Source s = source_of(a.config, address);
        // A draw of 0 is refused at any chance above zero, so this also proves that each leave
        // gives its place back to the total.
        ASSERT_EQ(admission_ask(a, 0, s, 0), Verdict::admit);
        admission_leave(a, s);
        admission_offence(a, 0, s);
    }
    // The clock has stood at 0 throughout, so no entry has grown old, and the bound has to hold
    // without the help of age.
    EXPECT_LE(a.sources.size(), kMaxTracked);
    admission_tidy(a, 3600000);
    EXPECT_TRUE(a.sources.empty()) << "all forgotten once quiet";
}
