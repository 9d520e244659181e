// serve --metrics ADDRESS:PORT: the server's figures in the Prometheus text
// format (version 0.0.4), for a scraper's GET /metrics. Off unless the
// sysop names an address.
//
// The listener is the loop's, apart from the front doors: a scrape is no
// caller, so it neither passes nor counts in the callers' admission. It is
// bounded as every listener is, for a sysop who binds it where the Internet
// reaches it: kMaxScrapes connections at once and kMaxScrapesPerAddress
// from one address (past them a connection is closed at once, and counted),
// a request of at most kMaxRequestBytes, kScrapeMs from the accept to the
// end, one request a connection, the answer written as the socket takes it
// and the connection ended as every socket of the server is (linger.h).
// Nothing is logged per scrape.
//
// What it shows is read from the server's state when the request comes:
// the callers on line by front door, the logins in progress, the logins and
// failed logins, refusals and unfinished logins by reason, penalties in
// force, doors running, started and ended by how they ended, hashers busy,
// the loop's lag as a histogram, and the registry's accounts and the
// numbers left free (counted on a worker every kRegistryCountMs).
//
// Contracts: everything here runs on the server's loop thread; the
// connections of a scrape are owners of the loop, so that closing one drops
// every watch and timer it armed.
#pragma once

#include <cstdint>
#include <string>

namespace skyhost {

struct Server;

constexpr int kMaxScrapes = 16;
constexpr int kMaxScrapesPerAddress = 4;
constexpr size_t kMaxRequestBytes = 4096;
constexpr int64_t kScrapeMs = 5000;
constexpr int64_t kLagTickMs = 100;
constexpr int64_t kRegistryCountMs = 60000;

// Listens on `spec` (ADDRESS:PORT; `shown` gets the address with the port
// 0 picked) and starts the lag's timer and the registry's counts. 1 on
// success; else `err` says why. On the loop's thread, before it runs.
int metrics_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err);
// Takes no more scrapes and ends the ones in progress (the server stops).
void metrics_close(Server& srv);
// Frees what the listener kept, once the loop has stopped.
void metrics_end(Server& srv);
// The exposition as a scrape gets it.
std::string metrics_text(Server& srv);

}  // namespace skyhost
