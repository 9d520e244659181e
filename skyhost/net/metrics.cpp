// serve --metrics: the listener, one scrape per connection, and the
// exposition read from the server's state.
#include "skyhost/net/metrics.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <map>

#include "skyhost/core/common.h"
#include "skyhost/net/connection.h"
#include "skyhost/net/linger.h"
#include "skyhost/net/sockets.h"
#include "skyhost/registry/accounts.h"

namespace skyhost {

// One scrape's connection: the request as it comes, the answer as it goes.
struct Scrape {
    // Owned by the scrape until end_scrape passes it to linger_close, which takes over the
    // closing.
    int fd = -1;
    std::string address;
    std::string in;
    // Also the scrape's state: while empty, the request is still being read; once filled,
    // scrape_event only writes.
    std::string out;
    size_t sent = 0;
    // Kept so that write_answer can switch the watch from reading to writing.
    int watch = 0;
};

// The listener's own state: the scrapes in progress by their owner id on
// the loop, and how many each address has.
struct MetricsDoor {
    // Loop callbacks hold the owner id and look the scrape up here, so one that comes after the
    // end finds nothing. A std::map also keeps references to a Scrape valid while others come and
    // go.
    std::map<int, Scrape> scrapes;
    // An entry is removed when its count falls to zero; otherwise the map would grow with each
    // address ever seen.
    std::map<std::string, int> per_address;
    uint64_t refused = 0;  // connections closed at once: too many in progress
    // When the next lag timer should run, on the clock of now_us.
    int64_t lag_due_us = 0;
};

namespace {

// A burst of connections must not hold the loop; those beyond this number stay in the backlog
// until the next wake.
constexpr int kAcceptsPerWake = 64;
constexpr int64_t kAcceptPauseMs = 100;

// The monotonic clock does not jump when the time of day is set, which would otherwise show up as
// lag. 5 s and 2,500,000 ns give 5,002,500.
int64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// --- the exposition ----------------------------------------------------------------

struct Exposition {
    std::string text;
    // Has to come once, before the family's samples, as the text format expects. `help` goes in
    // unescaped, so it must hold no line break or backslash.
    void family(const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void sample(const std::string& name, double value, const std::string& labels = "") {
        char number[32];
        // 17 significant digits are enough to read any double back unchanged, and whole numbers
        // such as 3 come out without a decimal point.
        snprintf(number, sizeof number, "%.17g", value);
        text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
    }
};

// The front doors of serve, whose callers it counts.
const WayIn kFrontDoors[] = {WayIn::telnet, WayIn::ssh, WayIn::web, WayIn::rlogin};

// The admission's tallies that are refusals, and the ends of logins that
// never finished, with the label each has.
struct TallyLabel {
    // Used as the index into the admission's totals.
    Tally tally;
    const char* label;
};
const TallyLabel kRefusals[] = {
    {Tally::all_busy, "all_busy"},         {Tally::refused_source, "per_source"},
    {Tally::refused_rate, "per_minute"},   {Tally::refused_penalty, "penalty"},
    {Tally::refused_total, "max_logins"},  {Tally::not_member, "not_member"},
    {Tally::refused_bbs, "member_header"}, {Tally::member_accounts, "member_accounts"},
    {Tally::refused_signup, "signups"},
};
const TallyLabel kUnfinished[] = {
    {Tally::unfinished, "closed"},   {Tally::timed_out, "timed_out"},
    {Tally::junk, "junk"},           {Tally::no_ssh, "no_ssh"},
    {Tally::no_rlogin, "no_rlogin"}, {Tally::failed_out, "failed_logins"},
};
// The position is the index into metrics.doors_ended, so a changed order here would put counts
// under the wrong label.
const char* const kOutcomes[] = {"returned", "logged_off", "ended", "crashed"};

// The value is not escaped: pass only fixed words without quotes, backslashes or line breaks.
std::string label(const char* name, const char* value) {
    return std::string(name) + "=\"" + value + "\"";
}

void callers(Server& srv, Exposition& e) {
    // Starts at zero for every way in, so a front door without callers still reports 0 instead of
    // dropping out of the answer. A way in that is not among kFrontDoors is counted but not shown.
    std::array<int, kWaysIn> on_line{};
    for (const auto& [id, c] : srv.connections)
        if (c->logged_in && !c->closing) on_line[static_cast<size_t>(c->s.user.way_in)]++;
    e.family("skyhost_callers", "gauge", "Callers logged in now, by the front door they came by.");
    for (WayIn w : kFrontDoors)
        e.sample("skyhost_callers", on_line[static_cast<size_t>(w)],
                 label("front_door", way_in_name(w)));
    e.family("skyhost_logins_in_progress", "gauge", "Connections that have not logged in yet.");
    e.sample("skyhost_logins_in_progress", srv.admission.logins);
    e.family("skyhost_logins_total", "counter", "Logins, by front door.");
    for (WayIn w : kFrontDoors)
        e.sample("skyhost_logins_total",
                 static_cast<double>(srv.metrics.logins[static_cast<size_t>(w)]),
                 label("front_door", way_in_name(w)));
    e.family("skyhost_failed_logins_total", "counter",
             "Wrong passwords, keys and member secrets, by front door.");
    for (WayIn w : kFrontDoors)
        e.sample("skyhost_failed_logins_total",
                 static_cast<double>(srv.metrics.failed_logins[static_cast<size_t>(w)]),
                 label("front_door", way_in_name(w)));
}

void refusals(Server& srv, Exposition& e) {
    const auto& totals = srv.admission.totals;
    e.family("skyhost_refusals_total", "counter", "Connections and sign-ups refused, by reason.");
    for (const TallyLabel& t : kRefusals)
        e.sample("skyhost_refusals_total",
                 static_cast<double>(totals[static_cast<size_t>(t.tally)]),
                 label("reason", t.label));
    e.family("skyhost_unfinished_logins_total", "counter",
             "Connections that ended before a login, by how.");
    for (const TallyLabel& t : kUnfinished)
        e.sample("skyhost_unfinished_logins_total",
                 static_cast<double>(totals[static_cast<size_t>(t.tally)]), label("how", t.label));
    e.family("skyhost_penalties", "gauge", "Sources serving a penalty now.");
    // Takes the time because the gauge is of penalties running now, not of all that were given.
    e.sample("skyhost_penalties", admission_penalties(srv.admission, now_ms()));
}

void doors(Server& srv, Exposition& e) {
    e.family("skyhost_doors_running", "gauge", "Doors running now (nodes in use).");
    e.sample("skyhost_doors_running", srv.doors);
    e.family("skyhost_doors_started_total", "counter", "Doors started.");
    e.sample("skyhost_doors_started_total", static_cast<double>(srv.metrics.doors_started));
    e.family("skyhost_doors_ended_total", "counter", "Doors ended, by how they ended.");
    for (size_t i = 0; i < std::size(kOutcomes); i++)
        e.sample("skyhost_doors_ended_total", static_cast<double>(srv.metrics.doors_ended[i]),
                 label("how", kOutcomes[i]));
}

void host(Server& srv, MetricsDoor& d, Exposition& e) {
    e.family("skyhost_hashers_busy", "gauge", "Password hashers at work now.");
    e.sample("skyhost_hashers_busy", worker_busy(srv.worker));
    e.family("skyhost_hashers", "gauge", "Password hashers in all.");
    e.sample("skyhost_hashers", static_cast<double>(srv.worker.threads.size()));
    const ServerMetrics& m = srv.metrics;
    e.family("skyhost_loop_lag_seconds", "histogram",
             "How late the server's loop runs a timer of its own.");
    uint64_t below = 0;
    for (size_t i = 0; i < kLagBuckets; i++) {
        // lag_tick puts each delay into one bucket only, while the format wants each bucket to
        // include all smaller ones: stored counts of 3, 2 and 0 are written as 3, 5 and 5. The
        // bucket past the last bound becomes "+Inf".
        below += m.lag[i];
        char bound[32];
        if (i < std::size(kLagBounds))
            snprintf(bound, sizeof bound, "%g", kLagBounds[i]);
        else
            snprintf(bound, sizeof bound, "+Inf");
        e.sample("skyhost_loop_lag_seconds_bucket", static_cast<double>(below), label("le", bound));
    }
    e.sample("skyhost_loop_lag_seconds_sum", m.lag_sum_s);
    e.sample("skyhost_loop_lag_seconds_count", static_cast<double>(m.lag_count));
    // While the count is negative, both families are left out, so that a scrape shows no figure
    // instead of a wrong one.
    if (m.registry_users >= 0) {
        e.family("skyhost_registry_accounts", "gauge", "Accounts in the registry.");
        e.sample("skyhost_registry_accounts", static_cast<double>(m.registry_users));
        e.family("skyhost_account_numbers_free", "gauge",
                 "Account numbers (1 to 32767) that no account or pilot file holds.");
        e.sample("skyhost_account_numbers_free", static_cast<double>(m.numbers_free));
    }
    e.family("skyhost_metrics_refused_total", "counter",
             "Connections to this listener closed at once: too many in progress.");
    e.sample("skyhost_metrics_refused_total", static_cast<double>(d.refused));
}

// --- the loop's lag and the registry's counts ---------------------------------------

void lag_tick(Server& srv) {
    // The timer belongs to the loop's host owner, not to the door, so it can still fire after
    // metrics_end; the null check then ends the chain.
    if (srv.stopping || srv.metrics_door == nullptr) return;
    MetricsDoor& d = *srv.metrics_door;
    // With the timer due at 10,000,000 and run at 10,030,000, it is 30,000 us or 0.03 s late.
    // Running early counts as 0.
    int64_t late_us = now_us() - d.lag_due_us;
    double late = late_us > 0 ? static_cast<double>(late_us) / 1e6 : 0;
    size_t bucket = 0;
    // A delay equal to a bound stays in that bound's bucket, as the label "le" (less or equal)
    // promises. One above all bounds lands in the bucket after the last.
    while (bucket < std::size(kLagBounds) && late > kLagBounds[bucket])
        bucket++;
    srv.metrics.lag[bucket]++;
    srv.metrics.lag_sum_s += late;
    srv.metrics.lag_count++;
    // Reckoned from now, not from the old due time: one long stall is then counted once and does
    // not make the following ticks look late as well.
    d.lag_due_us = now_us() + kLagTickMs * 1000;
    loop_timer(srv.loop, kLoopHost, kLagTickMs, [&srv] { lag_tick(srv); });
}

void count_registry(Server& srv) {
    if (srv.stopping) return;
    // The job only reads the registry; srv.metrics is written in the function given to
    // worker_return, not in the job itself.
    worker_post(srv.worker, kLoopHost, "metrics", [&srv](Registry& r) {
        int64_t users = 0, free_numbers = 0;
        // When the count fails, the last good figures stay in place until a later round succeeds.
        if (r.db == nullptr || !account_space(r, users, free_numbers)) return;
        worker_return(srv.worker, [&srv, users, free_numbers] {
            srv.metrics.registry_users = users;
            srv.metrics.numbers_free = free_numbers;
        });
    });
    // Set without waiting for the job, so a failed or slow count does not stop the later ones.
    loop_timer(srv.loop, kLoopHost, kRegistryCountMs, [&srv] { count_registry(srv); });
}

// --- one scrape ----------------------------------------------------------------------

// Ends the scrape: its watch and timer go with its owner, and the socket
// ends as every socket of the server does once its answer is out.
void end_scrape(Server& srv, int owner) {
    MetricsDoor& d = *srv.metrics_door;
    auto it = d.scrapes.find(owner);
    // The end can be asked for by the timer, a socket event or metrics_close; an owner already
    // gone is simply ignored.
    if (it == d.scrapes.end()) return;
    Scrape& s = it->second;
    // Goes before linger_close, which may close the descriptor or put a watch of its own on it;
    // the scrape's watch must be off by then.
    loop_close_owner(srv.loop, owner);
    if (--d.per_address[s.address] <= 0) d.per_address.erase(s.address);
    linger_close(srv.loop, srv.lingering, s.fd);
    // Last, because `s` refers into this entry and its address and fd are needed above.
    d.scrapes.erase(it);
}

std::string answer(const char* status, const std::string& type, const std::string& body,
                   bool head) {
    // Content-Length gives the body's size even when `head` leaves the body out, as HTTP wants for
    // HEAD: the 404 text counts 29 bytes either way. The connection is used for one answer only.
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + (head ? "" : body);
}

// The answer to a whole request head: the exposition for GET (or HEAD)
// /metrics, a plain error otherwise.
std::string answer_request(Server& srv, const std::string& request) {
    std::string line = request.substr(0, request.find("\r\n"));
    // In "GET /metrics HTTP/1.1" the spaces are at 3 and 12, so the path is the 12 - 3 - 1 = 8
    // characters from 4 on. With no space at all, sp1 + 1 wraps to 0 and the second search finds
    // nothing either; the test below catches both.
    size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        line.compare(sp2 + 1, 5, "HTTP/") != 0)
        return answer("400 Bad Request", "text/plain", "A request line, please.\n", false);
    std::string method = line.substr(0, sp1);
    std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Drops a query, so "/metrics?x=1" is served as well; without a '?' the whole path stays.
    path = path.substr(0, path.find('?'));
    bool head = method == "HEAD";
    if (method != "GET" && !head)
        return answer("405 Method Not Allowed", "text/plain", "GET /metrics only.\n", false);
    if (path != "/metrics")
        return answer("404 Not Found", "text/plain", "The metrics are at /metrics.\n", head);
    // The figures are taken once, here. However many writes the answer needs, the scraper gets the
    // state of one moment.
    return answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", metrics_text(srv), head);
}

void write_answer(Server& srv, int owner) {
    // The scrape must exist, or `at` throws; scrape_event has just looked it up.
    Scrape& s = srv.metrics_door->scrapes.at(owner);
    while (s.sent < s.out.size()) {
        ssize_t n =
            send(s.fd, s.out.data() + s.sent, s.out.size() - s.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest goes out when the socket has room: the next event comes back here and goes
            // on from `sent`. The switch also ends the reading, so more bytes from the client do
            // not wake the loop.
            loop_set_events(srv.loop, s.watch, POLLOUT);
            return;
        }
        if (n <= 0) break;  // the scraper is gone
        s.sent += static_cast<size_t>(n);
    }
    // Reached when all is sent and also when the send failed; either way the scrape is over.
    end_scrape(srv, owner);
}

void scrape_event(Server& srv, int owner, short revents) {
    auto it = srv.metrics_door->scrapes.find(owner);
    if (it == srv.metrics_door->scrapes.end()) return;
    Scrape& s = it->second;
    if (!s.out.empty()) {  // answering: the socket took some and has room again
        if (revents & (POLLOUT | POLLHUP | POLLERR)) write_answer(srv, owner);
        return;
    }
    char buf[1024];
    // Never 0 here: a full buffer without the end of the head gets the 431 answer, and from then
    // on the branch above takes over. With a room of 0, recv would return 0 and look like a client
    // that closed.
    size_t room = kMaxRequestBytes - s.in.size();
    ssize_t n = recv(s.fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return end_scrape(srv, owner);  // closed before asking
    s.in.append(buf, static_cast<size_t>(n));
    // Searches all that has come so far, not just the new bytes, since the blank line may be split
    // over two reads. Tested before the size, so a head that ends exactly at the limit is still
    // answered.
    if (s.in.find("\r\n\r\n") != std::string::npos)
        s.out = answer_request(srv, s.in);
    else if (s.in.size() >= kMaxRequestBytes)
        s.out = answer("431 Request Header Fields Too Large", "text/plain",
                       "The request is too long.\n", false);
    else
        return;
    // Must stay the last step: write_answer may end the scrape, and `s` then refers to an erased
    // entry.
    write_answer(srv, owner);
}

void accept_scrape(Server& srv, int fd, const std::string& address) {
    MetricsDoor& d = *srv.metrics_door;
    if (static_cast<int>(d.scrapes.size()) >= kMaxScrapes ||
        d.per_address[address] >= kMaxScrapesPerAddress) {
        // Looking an address up with [] creates an entry of 0, so a refused address that has no
        // scrape is taken out again.
        if (d.per_address[address] == 0) d.per_address.erase(address);
        d.refused++;
        // Closed without lingering: nothing was said to this client, and a flood of them should
        // not use up the places for lingering sockets.
        close(fd);
        return;
    }
    int owner = loop_open_owner(srv.loop);
    // The entry is made before the watch, so that the first event finds it.
    Scrape& s = d.scrapes[owner];
    s.fd = fd;
    s.address = address;
    d.per_address[address]++;
    s.watch = loop_watch(srv.loop, owner, fd, POLLIN,
                         [&srv, owner](short revents) { scrape_event(srv, owner, revents); });
    // One limit for the whole scrape, from accept to the last byte; progress does not extend it,
    // so a client that sends or reads slowly cannot hold its place.
    loop_timer(srv.loop, owner, kScrapeMs, [&srv, owner] { end_scrape(srv, owner); });
}

// Takes one waiting connection; 0 when there was none.
int accept_one(Server& srv) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    Listener& l = srv.metrics_listener;
    int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The waiting connection would keep the listener readable and wake the loop again and
            // again, so watching stops for kAcceptPauseMs.
            loop_set_events(srv.loop, l.watch, 0);
            loop_timer(srv.loop, kLoopHost, kAcceptPauseMs, [&srv] {
                // The listener may have been closed during the pause; its watch is then 0 and
                // there is nothing to resume.
                if (srv.metrics_listener.watch)
                    loop_set_events(srv.loop, srv.metrics_listener.watch, POLLIN);
            });
        }
        return 0;
    }
    accept_scrape(srv, fd, address_text(peer));
    return 1;
}

}  // namespace

std::string metrics_text(Server& srv) {
    assert(srv.metrics_door != nullptr && "metrics shown without their listener");
    Exposition e;
    callers(srv, e);
    refusals(srv, e);
    doors(srv, e);
    host(srv, *srv.metrics_door, e);
    return e.text;
}

int metrics_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err) {
    assert(srv.metrics_door == nullptr && "the metrics listener opened twice");
    Listener& l = srv.metrics_listener;
    // The door is made only after this succeeds, so a failed call leaves metrics_door null and
    // another address can be tried.
    if (!listen_on(spec, l.fd, shown, err)) return 0;
    srv.metrics_door = new MetricsDoor;
    l.watch = loop_watch(srv.loop, kLoopHost, l.fd, POLLIN, [&srv](short) {
        for (int i = 0; i < kAcceptsPerWake && !srv.stopping && accept_one(srv); i++) {
        }
    });
    // Set before the first timer, since lag_tick measures against it.
    srv.metrics_door->lag_due_us = now_us() + kLagTickMs * 1000;
    loop_timer(srv.loop, kLoopHost, kLagTickMs, [&srv] { lag_tick(srv); });
    // Counts at once, so that the first figures do not have to wait a whole kRegistryCountMs; each
    // call sets the timer for the next.
    count_registry(srv);
    return 1;
}

// Can be called again without harm: the watch and fd are reset, and metrics_end calls it once
// more. The door itself stays, with its tallies.
void metrics_close(Server& srv) {
    Listener& l = srv.metrics_listener;
    if (l.watch) loop_unwatch(srv.loop, l.watch);
    l.watch = 0;
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    if (srv.metrics_door == nullptr) return;
    // end_scrape erases the entry it is given, so the loop takes the first one afresh each time
    // instead of stepping through the map. Answers not fully sent are cut short.
    while (!srv.metrics_door->scrapes.empty())
        end_scrape(srv, srv.metrics_door->scrapes.begin()->first);
}

void metrics_end(Server& srv) {
    // The scrapes have to end before the delete, because end_scrape works on the door.
    metrics_close(srv);
    delete srv.metrics_door;
    // Tells a lag_tick still waiting in the loop that the door is gone, and lets metrics_listen
    // open it anew.
    srv.metrics_door = nullptr;
}

}  // namespace skyhost
