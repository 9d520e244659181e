// A caller's TCP connection over loopback, for the tests and benchmarks of
// skyhost's servers.
#pragma once

#include <string>

// A TCP connection to 127.0.0.1:port from the loopback address `source`
// (bound before connect, so that a test can play many callers' addresses;
// "" for any), with a receive buffer of `receive_buffer` bytes when not 0,
// Nagle off. -1 on failure.
int connect_from(const std::string& source, int port, int receive_buffer = 0);
