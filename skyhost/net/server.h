// skyhost serve: the host's own server, one loop for every caller. The
// connection model is shared by every front door (telnet, SSH, and the web
// one with its thread for HTTP and WebSockets, web.h): a connection is
// admitted or refused (admission.h), runs the dialogue before the game
// (login.h), takes a node only when its door is
// about to start and gives it back when the door ends.
#pragma once

#include <cstdint>
#include <string>

#include "skyhost/net/admission.h"
#include "skyhost/net/web.h"
#include "skyhost/node/door.h"
#include "skyhost/node/tables.h"

namespace skyhost {

// What one server runs with; the serve mode reads it from the command line.
struct ServeSettings {
    std::string listen;                // ADDRESS:PORT of the telnet front door, "" for none
    std::string ssh;                   // ADDRESS:PORT of the SSH front door, "" for none
    std::string ssh_new_user = "new";  // the SSH login name that signs up
    WebSettings web;                   // the web front door, when web.listen is set
    std::string rlogin;                // ADDRESS:PORT of the RLOGIN front door, "" for none
    std::string metrics;               // ADDRESS:PORT of the metrics (metrics.h), "" for none
    int reserve = 0;                   // nodes that member BBSes' callers never take
    int max_nodes = 16;                // doors at once
    int64_t login_ms = 30000;          // from the connection to the door's start
    int64_t idle_ms = 10 * 60000;      // the idle limit of a caller in the game
    AdmissionConfig admission;
    DoorSpec door;
    std::string game_dir;  // for the log, and whose account files the registry looks at
};

// Runs the server over `tables` until SIGTERM or SIGINT: then no new
// connections, every door gets the end order, and once every connection
// has ended it returns 1. 0 when it cannot start, with `err` saying why.
// Call from the process's main thread before any other thread runs (it
// blocks those signals, forks the hashers, then starts its threads: the
// workers, the SSH key exchanges', the web one); it blocks until the end,
// and every thread it started has ended when it returns.
int serve(Tables& tables, const ServeSettings& settings, std::string& err);

}  // namespace skyhost
