// A caller's TCP connection over loopback, for the tests and benchmarks of
// skyhost's servers.
#pragma once

#include <string>

// A TCP connection to 127.0.0.1:port from the loopback address `source`
// (bound before connect, so that a test can play many callers' addresses;
// "" for any), Nagle off. A `receive_buffer` other than 0 (a caller who
// means to hold little) is set before connect, with the segment size of an
// Ethernet link: over loopback's 64 KiB segments the server's kernel would
// start the connection with a send buffer of about 4 MB, and absorb that
// much of what the server writes before the server's own queue fills.
// -1 on failure.
int connect_from(const std::string& source, int port, int receive_buffer = 0);
