// Password hashing in a process of its own. A hash takes 64 MiB on
// purpose, mapped and unmapped for every password; done inside the
// server, that churn holds the process's memory map while the server
// starts doors, and every door start waits for it. A hasher is forked
// while the server is still small and single-threaded, and a worker
// thread hands it one password at a time over a socket.
//
// Contracts: one thread at a time uses a Hasher (each worker thread has its
// own); a hash or check waits for the hasher's answer, about half a second.
#pragma once

#include <sys/types.h>

#include <string>

namespace skyhost {

struct Hasher {
    int fd = -1;
    pid_t pid = -1;
};

// Forks the hasher, which dies with this process. Call before any thread
// starts (the child runs none of this process's threads), with `h` not
// started. 1 on success; else `err` says why.
int hasher_start(Hasher& h, std::string& err);
// Ends the hasher and waits for it; nothing when it is not started.
void hasher_stop(Hasher& h);
// As password_hash and password_matches (registry.h), the secret at most
// 1 KiB with its request; 0 also when the hasher cannot be reached.
int hasher_hash(Hasher& h, const std::string& password, std::string& hash);
int hasher_matches(Hasher& h, const std::string& hash, const std::string& password);

}  // namespace skyhost
