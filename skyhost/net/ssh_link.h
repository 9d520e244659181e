// One SSH connection of the SSH front door, driven by the server's loop:
// libssh (its server side, non-blocking) speaks the protocol; this part
// decides what a caller may do, and hands the rest to its owner through
// hooks.
//
// - The first key exchange runs on a thread of its own (net/ssh_kex.h):
//   the owner lends the session (ssh_link_lend) and gives back what became
//   of it (ssh_link_back). Only modern algorithms are offered: no SHA-1
//   anywhere (no ssh-rsa signatures, no hmac-sha1, no SHA-1 key exchange),
//   no CBC ciphers, no compression, no DSA keys, none of the costliest
//   groups. Key exchanges after the first (re-keys, which libssh runs on
//   the loop) are cheap ones only, refused before the game and past
//   kMaxRekeysPerMinute in it; a refused one ends the connection.
// - Authentication requests are handed to the owner (on_auth) one at a
//   time; the owner answers when it knows (a password check takes half a
//   second in the hasher), and while an answer is pending nothing more is
//   read from the caller. At most kMaxAuthAttempts requests of any kind.
// - After authentication one session channel, its pty and environment
//   requests, and a shell: the shell is the game (on_shell). Exec,
//   subsystems, port forwarding, agent and X11 forwarding and further
//   channels are refused; past kMaxRefusals refusals the connection ends.
// - Input on the channel goes to on_input while the owner reads; when it
//   holds back (back-pressure), up to kChannelInputHold bytes wait here
//   and the rest in libssh's channel buffer, which the client's window
//   bounds; a client that sends past its window is hung up.
// - Output goes out as far as the client's window and the socket take it
//   (ssh_link_write), so that nothing piles up inside libssh: what is not
//   taken stays in the owner's bounded queue.
// - Before the game a caller may send kLoginBytes in all (the key exchange,
//   authentication and the dialogue take a few kB), so that a caller who
//   has not logged in never makes libssh hold more.
//
// The owner's hooks are called only from ssh_link_event and ssh_link_answer,
// never after ssh_link_close, and never from inside libssh: libssh's own
// callbacks only take note, and the link acts once libssh has returned.
//
// Contracts: the server's loop thread calls every function below (a lent
// session is the key exchange's thread's until ssh_link_back); none
// blocks: libssh is non-blocking here, and what the socket does not take
// waits in libssh until the socket's POLLOUT.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "skyhost/net/ssh_keys.h"
#include "skyhost/registry/user_keys.h"

namespace skyhost {

constexpr int kMaxAuthAttempts = 10;
constexpr int kMaxRefusals = 32;
constexpr uint64_t kLoginBytes = 64 * 1024;
constexpr size_t kChannelInputHold = 16 * 1024;
constexpr int kMaxRekeysPerMinute = 4;

// What every connection of the front door shares: the host keys and the
// algorithms.
struct SshServer {
    ssh_bind bind = nullptr;
};
// libssh's listening side with `keys` and only the algorithms above. 1 on
// success; else `err` says why and nothing is left set up.
int ssh_server_start(SshServer& server, const std::vector<HostKey>& keys, std::string& err);
// Frees it (nothing when it is not started).
void ssh_server_stop(SshServer& server);

enum class SshAuth {
    none,       // "none": no credential
    password,   // a password
    key_offer,  // a public key offered without a signature: may it log in?
    key,        // a public key with a valid signature
};

struct SshAuthRequest {
    SshAuth kind = SshAuth::none;
    std::string user;
    std::string password;  // zeroed once answered
    UserKey key;           // key_offer and key
};

enum class SshAnswer {
    refuse,
    accept,  // logged in
    key_ok,  // the offered key may be used: the client signs with it next
};

enum class SshEnd {
    closed,   // the client went, the connection broke, or no algorithm was in common
    junk,     // what the caller sent was no SSH client's (bad banner, garbage, flooding)
    refused,  // too many authentication attempts or refused requests
};

// What became of a first key exchange on its thread.
struct KexBack {
    bool done = false;  // the exchange is done; else it failed, as `end` and `error` say
    SshEnd end = SshEnd::closed;
    std::string error;
    uint64_t in_bytes = 0, in_packets = 0;  // received during it
};

// What the pty and environment requests said.
struct SshTerminal {
    bool pty = false;
    std::string term;
    int width = 0, height = 0;
    std::string locale;  // LC_ALL, else LC_CTYPE, else LANG, as the client sent them
};

struct SshLink {
    SshLink() = default;
    SshLink(const SshLink&) = delete;
    SshLink& operator=(const SshLink&) = delete;
    ~SshLink();  // closes what is still open

    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    ssh_counter_struct received{};  // bytes and packets from the caller
    bool banner_seen = false;       // the caller's first bytes were "SSH-"
    bool kex_done = false;
    bool authenticated = false;
    bool shell = false;
    bool ended = false;    // on_end was called, or the owner closed
    bool lent = false;     // the session is on its key exchange's thread
    bool in_game = false;  // the door runs: re-keys are taken, a few a minute
    ssh_callbacks_struct session_callbacks{};
    std::deque<int64_t> rekeys;     // when the re-keys of the last minute began
    bool rekeys_blocked = false;    // the next re-key is refused
    ssh_message pending = nullptr;  // the request the owner has yet to answer
    int depth = 0;                  // >0 while the link itself runs a hook
    int attempts = 0;
    int refusals = 0;
    uint64_t budget = kLoginBytes;  // of bytes the caller may send; 0: no limit
    SshTerminal terminal;
    int lc_rank = 0;  // which of LC_ALL (3), LC_CTYPE (2), LANG (1) set the locale

    // Channel input not yet handed over, and what libssh still holds.
    std::string input;
    size_t unread = 0;
    bool reading = true;
    bool channel_eof = false;
    bool over_window = false;

    std::function<void(SshAuthRequest&)> on_auth;  // answer with ssh_link_answer
    std::function<void()> on_shell;                // the game may begin
    std::function<void(const char*, size_t)> on_input;
    std::function<void()> on_writable;  // output may go out again
    std::function<void(SshEnd, const std::string&)> on_end;
    // Takes the socket at the close, once the disconnect is written, so
    // that it reaches the client (net/linger.h); unset: closed at once.
    std::function<void(int fd)> linger;
    // Cancels the key exchange of a lent session at the close.
    std::function<void()> cancel_lent;
};

// Takes the accepted socket `fd` (libssh owns it from then on, and closes
// it): the session is made, ready for its key exchange. 0 when libssh
// cannot take it.
int ssh_link_accept(SshServer& server, int fd, SshLink& link, std::string& err);
// The session, lent for its first key exchange: the link does nothing with
// it until ssh_link_back, and a close meanwhile calls cancel_lent.
ssh_session ssh_link_lend(SshLink& link);
// The session is back: the link goes on (or ends, on_end, when the
// exchange failed).
void ssh_link_back(SshLink& link, const KexBack& back);
// The door runs: no limit of the login's on the bytes, and re-keys taken.
void ssh_link_game_begins(SshLink& link);
// 1 when libssh's session has ended (closed, broken, or in error).
bool ssh_session_over(ssh_session s);
// The socket's revents (0 for none): runs libssh, then the owner's hooks.
void ssh_link_event(SshLink& link, short revents);
// The events to watch the socket for now.
short ssh_link_poll_events(const SshLink& link);
// The socket to watch; -1 while the session is lent or gone.
int ssh_link_fd(const SshLink& link);
// The owner's answer to the pending authentication request.
void ssh_link_answer(SshLink& link, SshAnswer answer);
// Text shown by the client before its password prompt.
void ssh_link_banner(SshLink& link, const std::string& text);
// Reading on or off. Input held back while off is handed over by the next
// ssh_link_event, which the owner runs soon after turning reading on.
void ssh_link_set_reading(SshLink& link, bool reading);
// Writes up to `n` bytes to the channel: how many went, -1 when the
// channel is gone. `last`: the output before the connection closes, which
// need not wait for the socket.
long ssh_link_write(SshLink& link, const char* data, size_t n, bool last = false);
// Ends the connection (the exit status, the end of the channel, a
// disconnect carrying `message`) and frees libssh's state; no hook runs
// after it.
void ssh_link_close(SshLink& link, const std::string& message);

}  // namespace skyhost
