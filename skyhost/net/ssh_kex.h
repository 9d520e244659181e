// The first key exchange of every SSH connection, on threads of their own.
// An exchange costs the server's processor from under a millisecond
// (curve25519 with the Ed25519 host key) to several (the 2048-bit group
// with the RSA host key) in one piece; on the server's loop, a crowd of
// them from a few hundred sources would hold back every other caller's
// echo. So the SSH front door lends each new connection's libssh session
// to one of kKexThreads threads, which runs libssh's side of the exchange
// on the socket, nonblocking, until it is done or fails, and hands the
// session back on an eventfd that the loop watches.
//
// A session is used by one thread at a time: the loop never touches one
// that is lent. The exchange keeps the bounds of a login: the first bytes
// must be an SSH version ("SSH-"), the caller may send `budget` bytes, and
// the login time (the loop's) cancels it. A cancelled session is freed by
// the thread that holds it, or by the loop when it comes back for a
// connection that is gone.
//
// Contracts: the server's loop thread calls every function below (the
// threads are this part's own); none blocks but ssh_kex_stop, which joins
// the threads. An outcome goes to the loop through `outcomes` under the
// mutex, with the eventfd to wake it.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "skyhost/net/ssh_link.h"

namespace skyhost {

constexpr int kKexThreads = 2;

// A session back from its exchange.
struct KexOutcome {
    int owner = 0;  // whose it is (the connection's id)
    ssh_session session = nullptr;
    KexBack back;
};

struct KexThread;

struct SshKex {
    SshKex();
    ~SshKex();
    SshKex(const SshKex&) = delete;
    SshKex& operator=(const SshKex&) = delete;
    std::vector<std::unique_ptr<KexThread>> threads;
    int event_fd = -1;  // readable when outcomes wait
    std::mutex mutex;
    std::deque<KexOutcome> outcomes;
};

// Starts the threads (once). 1 on success; else `err` says why.
int ssh_kex_start(SshKex& kex, std::string& err);
// Ends the threads and frees every session still lent or not collected.
void ssh_kex_stop(SshKex& kex);
// Lends `session` (accepted, nonblocking, nothing sent yet) for the
// connection `owner` (not 0) to the started threads; the loop does nothing
// with it until its outcome comes back (ssh_kex_collect).
void ssh_kex_lend(SshKex& kex, int owner, ssh_session session, uint64_t budget);
// The connection `owner` is gone: its session is freed wherever it is.
void ssh_kex_cancel(SshKex& kex, int owner);
// The outcomes that came back since the last call (clears the eventfd).
std::vector<KexOutcome> ssh_kex_collect(SshKex& kex);
// Frees a session that came back for a connection that is gone.
void ssh_kex_free(ssh_session session);

}  // namespace skyhost
