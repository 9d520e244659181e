// One caller, one node session, then the host ends: the run that play,
// stdio and door32 share once each has found out who the caller is.
#pragma once

#include <cstdint>
#include <string>

#include "skyhost/modes/modes.h"
#include "skyhost/node/session.h"

namespace skyhost {

// The caller of a single-session mode.
struct SingleCaller {
    bool bbs_socket = false;  // in_fd is the BBS's telnet socket (net/telnet_stream.h, stripped)
    int in_fd = 0;
    int out_fd = 1;
    NodeUser user;
    Charset charset = Charset::cp437;
    int wanted_node = -1;
    // How long a door still ending on the wanted node is waited for (a BBS
    // gives the node to the next caller right after a hang-up); 0: not.
    int64_t node_wait_ms = 0;
    int64_t minutes_left = 0;  // 0: no time limit
    std::string address;
    std::string on_line_hint;   // added to "NAME is already on node N"
    std::string terminal_type;  // TERM of the local terminal
};

// Claims a node for the caller, runs the door until it ends (or the caller
// or a signal ends it), and gives the node back. The exit code of the mode.
int run_single(HostSetup& h, SingleCaller& c);

// Turns Nagle off on a TCP socket, so that a key's echo goes out at once;
// anything that is not one is left alone.
void no_delay(int fd);

}  // namespace skyhost
