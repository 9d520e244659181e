#include "skyhost/net/ssh_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// libssh marks the accessors of a request's message deprecated in favour
// of its server callbacks, which must answer a request before they return.
// The message is what lets an answer wait for the hasher, so the link
// reads requests through these accessors, and only here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

const char* request_password(ssh_message m) {
    return ssh_message_auth_password(m);
}
ssh_publickey_state_e request_key_state(ssh_message m) {
    return ssh_message_auth_publickey_state(m);
}
ssh_key request_key(ssh_message m) {
    return ssh_message_auth_pubkey(m);
}
const char* request_term(ssh_message m) {
    return ssh_message_channel_request_pty_term(m);
}
int request_width(ssh_message m) {
    return ssh_message_channel_request_pty_width(m);
}
int request_height(ssh_message m) {
    return ssh_message_channel_request_pty_height(m);
}

#pragma GCC diagnostic pop

// libssh's defaults less everything that uses SHA-1, CBC or compression,
// and less the exchanges that cost the server most: the 4096- and 8192-bit
// groups (some 20 ms a handshake here for the first) and the group exchange,
// whose group the client sizes. OpenSSH and PuTTY have curve25519 (since
// 2014 and 2016); SyncTERM's cryptlib has ecdh-sha2-nistp256 or, built
// without elliptic curves, the 2048-bit group, which stays for it.
const char* const kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group14-sha256";
const char* const kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";
const char* const kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
const char* const kHostKeyAlgorithms = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
const char* const kUserKeyAlgorithms =
    "ssh-ed25519,sk-ssh-ed25519@openssh.com,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
    "ecdsa-sha2-nistp521,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";
const char* const kBanner = "skyhost";
constexpr int kMinRsaBits = 2048;

// libssh grows a channel's window to 1280000 bytes; a client that sends
// more than that without our leave is no SSH client.
constexpr size_t kMaxUnread = 1280000 + 64 * 1024;
constexpr size_t kMaxTerminalText = 40;
constexpr size_t kMaxLocaleText = 64;

void end(SshLink& l, SshEnd kind, const std::string& why) {
    if (l.ended) return;
    l.ended = true;
    if (l.on_end) l.on_end(kind, why);
}

// Printable ASCII of at most `max` bytes: terminal and locale names end up
// in the log and decide the character set, nothing more.
std::string clean(const char* text, size_t max) {
    std::string out;
    for (const char* p = text ? text : ""; *p && out.size() < max; p++)
        if (*p > 0x20 && *p < 0x7F) out += *p;
    return out;
}

void refuse(SshLink& l, ssh_message m) {
    ssh_message_reply_default(m);
    if (++l.refusals > kMaxRefusals) end(l, SshEnd::refused, "too many refused requests");
}

// --- key exchanges after the first ------------------------------------------------

// A re-key runs on the server's loop (libssh does it inside its reading,
// and it cannot be put off), so it is kept cheap and rare: only the
// cheapest exchanges are offered for it, none at all before the game, and
// at most kMaxRekeysPerMinute a minute in it. A re-key that is not to be
// is refused by offering it a host key the server does not have: libssh
// then fails before it computes anything, and the connection ends.
const char* const kRekeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256";
const char* const kNoHostKey = "ecdsa-sha2-nistp256";

void block_rekeys(SshLink& l) {
    ssh_options_set(l.session, SSH_OPTIONS_HOSTKEYS, kNoHostKey);
    l.rekeys_blocked = true;
}

int64_t rekeys_this_minute(SshLink& l, int64_t now) {
    while (!l.rekeys.empty() && now - l.rekeys.front() >= 60000)
        l.rekeys.pop_front();
    return static_cast<int64_t>(l.rekeys.size());
}

// In the game, re-keys are taken again once the minute has room.
void allow_rekeys_when_due(SshLink& l) {
    if (!l.rekeys_blocked || !l.in_game || l.lent || l.session == nullptr) return;
    if (rekeys_this_minute(l, now_ms()) >= kMaxRekeysPerMinute) return;
    ssh_options_set(l.session, SSH_OPTIONS_HOSTKEYS, kHostKeyAlgorithms);
    l.rekeys_blocked = false;
}

// libssh's progress of a key exchange: 0.6 when the client's KEXINIT has
// come (the server's offer made already). After the first exchange that
// is a re-key.
void key_exchange_status(void* user, float status) {
    SshLink& l = *static_cast<SshLink*>(user);
    if (!l.kex_done || status < 0.55f || status > 0.65f) return;
    l.rekeys.push_back(now_ms());
    if (rekeys_this_minute(l, l.rekeys.back()) >= kMaxRekeysPerMinute) block_rekeys(l);
}

// --- libssh's channel callbacks: they only take note ---------------------------

int channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    SshLink& l = *static_cast<SshLink*>(user);
    if (is_stderr) return static_cast<int>(len);  // no client sends any: dropped
    if (len > kMaxUnread) {
        l.over_window = true;
        return static_cast<int>(len);
    }
    size_t room = kChannelInputHold - std::min(kChannelInputHold, l.input.size());
    size_t take = std::min<size_t>(len, room);
    l.input.append(static_cast<const char*>(data), take);
    l.unread = len - take;
    return static_cast<int>(take);
}

void channel_eof(ssh_session, ssh_channel, void* user) {
    static_cast<SshLink*>(user)->channel_eof = true;
}

// --- the requests ----------------------------------------------------------------

void auth_request(SshLink& l, ssh_message m) {
    if (++l.attempts > kMaxAuthAttempts) {
        ssh_message_reply_default(m);
        ssh_message_free(m);
        end(l, SshEnd::refused, "too many authentication attempts");
        return;
    }
    SshAuthRequest req;
    const char* user = ssh_message_auth_user(m);
    req.user = user ? user : "";
    int method = ssh_message_subtype(m);
    bool ok = true;
    if (method == SSH_AUTH_METHOD_NONE) {
        req.kind = SshAuth::none;
    } else if (method == SSH_AUTH_METHOD_PASSWORD) {
        req.kind = SshAuth::password;
        const char* password = request_password(m);
        req.password = password ? password : "";
    } else if (method == SSH_AUTH_METHOD_PUBLICKEY) {
        ssh_publickey_state_e state = request_key_state(m);
        req.kind = state == SSH_PUBLICKEY_STATE_VALID ? SshAuth::key : SshAuth::key_offer;
        ok = (state == SSH_PUBLICKEY_STATE_NONE || state == SSH_PUBLICKEY_STATE_VALID) &&
             user_key_of(request_key(m), req.key);
    } else {
        ok = false;  // keyboard-interactive and the rest are not offered
    }
    if (!ok) {
        ssh_message_reply_default(m);
        ssh_message_free(m);
        return;
    }
    l.pending = m;
    l.depth++;
    l.on_auth(req);
    l.depth--;
    explicit_bzero(req.password.data(), req.password.size());
}

void channel_open(SshLink& l, ssh_message m) {
    if (ssh_message_subtype(m) != SSH_CHANNEL_SESSION || l.channel != nullptr) {
        refuse(l, m);
        return;
    }
    l.channel = ssh_message_channel_request_open_reply_accept(m);
    if (l.channel == nullptr) {
        end(l, SshEnd::closed, "the channel cannot be opened");
        return;
    }
    l.callbacks = {};
    l.callbacks.userdata = &l;
    l.callbacks.channel_data_function = channel_data;
    l.callbacks.channel_eof_function = channel_eof;
    l.callbacks.channel_close_function = channel_eof;
    ssh_callbacks_init(&l.callbacks);
    ssh_set_channel_callbacks(l.channel, &l.callbacks);
}

void take_locale(SshLink& l, const std::string& name, const char* value) {
    int rank = name == "LC_ALL" ? 3 : name == "LC_CTYPE" ? 2 : 1;
    if (rank < l.lc_rank) return;
    l.lc_rank = rank;
    l.terminal.locale = clean(value, kMaxLocaleText);
}

void channel_request(SshLink& l, ssh_message m) {
    if (ssh_message_channel_request_channel(m) != l.channel || l.channel == nullptr) {
        refuse(l, m);
        return;
    }
    switch (ssh_message_subtype(m)) {
        case SSH_CHANNEL_REQUEST_PTY:
            if (l.shell) break;
            l.terminal.pty = true;
            l.terminal.term = clean(request_term(m), kMaxTerminalText);
            l.terminal.width = request_width(m);
            l.terminal.height = request_height(m);
            ssh_message_channel_request_reply_success(m);
            return;
        case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
            l.terminal.width = request_width(m);
            l.terminal.height = request_height(m);
            return;
        case SSH_CHANNEL_REQUEST_ENV: {
            const char* name = ssh_message_channel_request_env_name(m);
            std::string n = name ? name : "";
            if (l.shell || (n != "LC_ALL" && n != "LC_CTYPE" && n != "LANG")) break;
            take_locale(l, n, ssh_message_channel_request_env_value(m));
            ssh_message_channel_request_reply_success(m);
            return;
        }
        case SSH_CHANNEL_REQUEST_SHELL:
            if (l.shell) break;
            l.shell = true;
            ssh_message_channel_request_reply_success(m);
            if (l.on_shell) l.on_shell();
            return;
        default:  // exec, subsystems, X11 and agent forwarding, signals: refused
            break;
    }
    refuse(l, m);
}

void handle_message(SshLink& l, ssh_message m) {
    switch (ssh_message_type(m)) {
        case SSH_REQUEST_AUTH:
            auth_request(l, m);  // keeps the message until it is answered
            return;
        case SSH_REQUEST_SERVICE:
            if (!l.authenticated && strcmp(ssh_message_service_service(m), "ssh-userauth") == 0)
                ssh_message_service_reply_success(m);
            else
                refuse(l, m);
            break;
        case SSH_REQUEST_CHANNEL_OPEN:
            channel_open(l, m);
            break;
        case SSH_REQUEST_CHANNEL:
            channel_request(l, m);
            break;
        default:  // global requests: port forwarding and the like
            refuse(l, m);
            break;
    }
    ssh_message_free(m);
}

void pump_messages(SshLink& l) {
    while (!l.ended && l.pending == nullptr) {
        ssh_message m = ssh_message_get(l.session);
        if (m == nullptr) break;
        handle_message(l, m);
    }
}

// Hands the channel's input to the owner while it reads: first what waits
// here, then what libssh holds.
void deliver_input(SshLink& l) {
    while (l.reading && !l.ended && l.channel) {
        if (l.input.empty()) {
            if (l.unread == 0) break;
            char buf[4096];
            int n = ssh_channel_read_nonblocking(
                l.channel, buf, static_cast<uint32_t>(std::min(l.unread, sizeof buf)), 0);
            if (n <= 0) {
                l.unread = 0;
                break;
            }
            l.unread -= std::min(static_cast<size_t>(n), l.unread);
            l.input.append(buf, static_cast<size_t>(n));
        }
        std::string chunk;
        chunk.swap(l.input);
        if (l.on_input) l.on_input(chunk.data(), chunk.size());
    }
}

void check_limits(SshLink& l) {
    if (l.ended) return;
    if (l.over_window) return end(l, SshEnd::junk, "sent past the channel's window");
    if (l.budget && l.received.in_bytes > l.budget)
        return end(l, SshEnd::junk, "sent too much before the game");
    if (l.channel_eof) return end(l, SshEnd::closed, "the channel was closed");
    if (!ssh_session_over(l.session)) return;
    // A refused re-key leaves the session in error with the client still
    // there; a client that went (or said goodbye) is no longer connected.
    if (l.rekeys_blocked && ssh_is_connected(l.session))
        return end(l, SshEnd::junk, l.in_game ? "re-keyed too often" : "re-keyed before the game");
    end(l, SshEnd::closed, ssh_get_error(l.session));
}

void run(SshLink& l) {
    if (!l.kex_done || l.lent) return;
    pump_messages(l);
    if (l.shell) deliver_input(l);
    check_limits(l);
    if (!l.ended && l.shell && l.on_writable) l.on_writable();
}

}  // namespace

int ssh_server_start(SshServer& server, const std::vector<HostKey>& keys, std::string& err) {
    server.bind = ssh_bind_new();
    if (server.bind == nullptr) {
        err = "libssh cannot be set up";
        return 0;
    }
    bool no = false;
    int quiet = SSH_LOG_NOLOG, rsa_bits = kMinRsaBits;
    int ok = ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchange) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS,
                                  kHostKeyAlgorithms) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES,
                                  kUserKeyAlgorithms) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_RSA_MIN_SIZE, &rsa_bits) == 0 &&
             ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_BANNER, kBanner) == 0;
    for (const HostKey& k : keys) {
        ssh_key copy = ok ? ssh_key_dup(k.key) : nullptr;
        ok = copy && ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_IMPORT_KEY, copy) == 0;
    }
    if (!ok) {
        err = std::string("libssh refuses the server's settings: ") + ssh_get_error(server.bind);
        ssh_server_stop(server);
    }
    return ok;
}

void ssh_server_stop(SshServer& server) {
    if (server.bind) ssh_bind_free(server.bind);
    server.bind = nullptr;
}

SshLink::~SshLink() {
    ssh_link_close(*this, "");
}

int ssh_link_accept(SshServer& server, int fd, SshLink& link, std::string& err) {
    assert(server.bind != nullptr && link.session == nullptr && "a link accepted twice");
    link.session = ssh_new();
    if (link.session == nullptr || ssh_bind_accept_fd(server.bind, link.session, fd) != SSH_OK) {
        err = std::string("libssh cannot take the connection: ") + ssh_get_error(server.bind);
        // The descriptor is closed once: by libssh when it took it.
        if (link.session == nullptr || ssh_get_fd(link.session) != fd) close(fd);
        if (link.session) ssh_free(link.session);
        link.session = nullptr;
        link.ended = true;
        return 0;
    }
    ssh_set_blocking(link.session, 0);
    ssh_options_set(link.session, SSH_OPTIONS_COMPRESSION_C_S, "none");
    ssh_options_set(link.session, SSH_OPTIONS_COMPRESSION_S_C, "none");
    ssh_set_auth_methods(link.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    return 1;
}

ssh_session ssh_link_lend(SshLink& link) {
    assert(link.session != nullptr && !link.lent && !link.kex_done);
    link.lent = true;
    return link.session;
}

void ssh_link_back(SshLink& link, const KexBack& back) {
    assert(link.lent && "a session back that was never lent");
    link.lent = false;
    link.received.in_bytes += back.in_bytes;
    link.received.in_packets += back.in_packets;
    ssh_set_counters(link.session, &link.received, nullptr);  // the socket's bytes
    if (!back.done) return end(link, back.end, back.error);
    link.kex_done = true;
    link.session_callbacks = {};
    link.session_callbacks.userdata = &link;
    link.session_callbacks.connect_status_function = key_exchange_status;
    ssh_callbacks_init(&link.session_callbacks);
    ssh_set_callbacks(link.session, &link.session_callbacks);
    ssh_options_set(link.session, SSH_OPTIONS_KEY_EXCHANGE, kRekeyExchange);
    block_rekeys(link);  // until the game
    run(link);
}

void ssh_link_game_begins(SshLink& link) {
    if (link.in_game) return;
    link.in_game = true;
    link.budget = 0;  // no limit of the login's
    allow_rekeys_when_due(link);
}

void ssh_link_event(SshLink& link, short revents) {
    if (link.ended || link.session == nullptr || link.lent) return;
    if (revents & POLLOUT) ssh_blocking_flush(link.session, 0);
    allow_rekeys_when_due(link);
    if (link.pending == nullptr) run(link);
}

short ssh_link_poll_events(const SshLink& link) {
    if (link.session == nullptr || link.ended || link.lent) return 0;
    short events = link.pending == nullptr ? POLLIN : 0;
    if (ssh_get_status(link.session) & SSH_WRITE_PENDING) events |= POLLOUT;
    return events;
}

int ssh_link_fd(const SshLink& link) {
    return link.session && !link.lent ? ssh_get_fd(link.session) : -1;
}

bool ssh_session_over(ssh_session s) {
    return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(s);
}

void ssh_link_answer(SshLink& link, SshAnswer answer) {
    ssh_message m = link.pending;
    if (m == nullptr) return;
    link.pending = nullptr;
    if (answer == SshAnswer::accept) {
        ssh_message_auth_reply_success(m, 0);
        link.authenticated = true;
    } else if (answer == SshAnswer::key_ok) {
        ssh_message_auth_reply_pk_ok_simple(m);
    } else {
        ssh_message_reply_default(m);
    }
    ssh_message_free(m);
    if (link.depth == 0 && !link.ended) run(link);  // what the caller sent meanwhile
}

void ssh_link_banner(SshLink& link, const std::string& text) {
    ssh_string s = ssh_string_from_char(text.c_str());
    if (s == nullptr) return;
    ssh_send_issue_banner(link.session, s);
    ssh_string_free(s);
}

void ssh_link_set_reading(SshLink& link, bool reading) {
    link.reading = reading;
}

long ssh_link_write(SshLink& link, const char* data, size_t n, bool last) {
    if (link.session == nullptr || link.channel == nullptr || !ssh_channel_is_open(link.channel))
        return -1;
    // Nothing more while libssh still holds output the socket has not
    // taken: the socket's POLLOUT brings the next write. The last output
    // before the close goes as far as the window takes it.
    if (!last && (ssh_get_status(link.session) & SSH_WRITE_PENDING)) return 0;
    uint32_t window = ssh_channel_window_size(link.channel);
    size_t take = std::min<size_t>({n, window, last ? n : size_t{16 * 1024}});
    if (take == 0) return 0;
    int rc = ssh_channel_write(link.channel, data, static_cast<uint32_t>(take));
    return rc < 0 ? -1 : rc;
}

void ssh_link_close(SshLink& link, const std::string& message) {
    link.ended = true;
    if (link.pending) ssh_message_free(link.pending);
    link.pending = nullptr;
    if (link.lent) {  // its key exchange's thread, or the loop when it comes back, frees it
        link.lent = false;
        link.session = nullptr;
        if (link.cancel_lent) link.cancel_lent();
        return;
    }
    if (link.session == nullptr) return;
    if (link.channel && ssh_channel_is_open(link.channel)) {
        ssh_channel_request_send_exit_status(link.channel, 0);
        ssh_channel_send_eof(link.channel);
        ssh_channel_close(link.channel);
    }
    if (!message.empty()) ssh_session_set_disconnect_message(link.session, message.c_str());
    int fd = ssh_get_fd(link.session);
    int kept =
        link.linger && fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;  // libssh closes its own
    ssh_disconnect(link.session);  // frees the channel, closes the socket
    ssh_free(link.session);
    link.session = nullptr;
    link.channel = nullptr;
    if (kept >= 0) link.linger(kept);
}

}  // namespace skyhost
