// Password hashing in a process of its own. A hash takes 64 MiB on
// purpose, mapped and unmapped for every password; done inside the
// server, that churn holds the process's memory map while the server
// starts doors, and every door start waits for it. A hasher is forked
// while the server is still small and single-threaded, and a worker
// thread hands it one password at a time over a socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace skyhost {

struct Hasher {
    int fd = -1;
    pid_t pid = -1;
};

// Forks the hasher. Call before any thread starts. 1 on success.
int hasher_start(Hasher& h, std::string& err);
void hasher_stop(Hasher& h);
// As password_hash and password_matches (registry.h); 0 also when the
// hasher cannot be reached.
int hasher_hash(Hasher& h, const std::string& password, std::string& hash);
int hasher_matches(Hasher& h, const std::string& hash, const std::string& password);

}  // namespace skyhost
