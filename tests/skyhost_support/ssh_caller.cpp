/*
 * Drives a libssh client session over a socket that the tests open themselves, one protocol step
 * per call. A test connects, authenticates, opens the channel and only then makes requests on it
 * or exchanges text. Received bytes gather in one growing string, and a mark in it separates what
 * earlier waits have consumed from what is new. Once the end flag is set, by the server's end or
 * by the caller's own hang-up, nothing more is sent or read.
 */
#include "tests/skyhost_support/ssh_caller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "skyhost/core/common.h"
#include "tests/skyhost_support/testing.h"
#include "tests/time_scale.h"

namespace skyhost::testing {

SshCaller::SshCaller(int port, const std::string& user, const std::string& source) {
    fd_ = connect_from(source, port);
    session = ssh_new();
    long timeout = 15;
    bool no = false;
    // libssh takes these options through untyped pointers, so the variables must have the exact
    // types it expects: a socket, a long for the seconds and a bool.
    ssh_options_set(session, SSH_OPTIONS_FD, &fd_);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Neither the user's SSH configuration nor the known hosts of the machine may influence a
    // test.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
}

SshCaller::~SshCaller() {
    // The channel belongs to the session and must be freed while the session still exists.
    if (channel) ssh_channel_free(channel);
    ssh_free(session);
    if (fd_ >= 0) close(fd_);
}

void SshCaller::option(ssh_options_e which, const std::string& value) {
    ssh_options_set(session, which, value.c_str());
}

bool SshCaller::connect() {
    // A descriptor of -1 means "no socket given" to libssh, which would then dial the host itself,
    // so a failed connect_from has to stop here.
    return fd_ >= 0 && ssh_connect(session) == SSH_OK;
}

std::string SshCaller::host_fingerprint() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return "";
    unsigned char* hash = nullptr;
    size_t len = 0;
    std::string out;
    // The hash, its printable form and the key each have their own release function; a failure at
    // either step yields an empty string.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
        out = text ? text : "";
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return out;
}

std::string SshCaller::error() {
    return ssh_get_error(session);
}

int SshCaller::none() {
    // The null user name makes libssh use the one set in the constructor. This is also the usual
    // first attempt that makes the server disclose its list for methods().
    return ssh_userauth_none(session, nullptr);
}

int SshCaller::password(const std::string& password) {
    return ssh_userauth_password(session, nullptr, password.c_str());
}

int SshCaller::key(const std::string& private_key_path) {
    ssh_key key = nullptr;
    // No passphrase is supplied, which suits the keys make_user_key writes. A file that cannot be
    // loaded gives the same result as a failed exchange.
    if (ssh_pki_import_privkey_file(private_key_path.c_str(), nullptr, nullptr, nullptr, &key) !=
        SSH_OK)
        return SSH_AUTH_ERROR;
    int rc = ssh_userauth_publickey(session, nullptr, key);
    ssh_key_free(key);
    return rc;
}

int SshCaller::methods() {
    return ssh_userauth_list(session, nullptr);
}

std::string SshCaller::banner() {
    char* text = ssh_get_issue_banner(session);
    std::string out = text ? text : "";
    ssh_string_free_char(text);
    return out;
}

bool SshCaller::open_channel() {
    // The member is set before the server answers, so a refused channel is still released by the
    // destructor.
    channel = ssh_channel_new(session);
    return channel && ssh_channel_open_session(channel) == SSH_OK;
}

bool SshCaller::pty(const std::string& term, int cols, int rows) {
    return ssh_channel_request_pty_size(channel, term.c_str(), cols, rows) == SSH_OK;
}

bool SshCaller::env(const std::string& name, const std::string& value) {
    return ssh_channel_request_env(channel, name.c_str(), value.c_str()) == SSH_OK;
}

bool SshCaller::shell() {
    return ssh_channel_request_shell(channel) == SSH_OK;
}

bool SshCaller::exec(const std::string& command) {
    return ssh_channel_request_exec(channel, command.c_str()) == SSH_OK;
}

bool SshCaller::subsystem(const std::string& name) {
    return ssh_channel_request_subsystem(channel, name.c_str()) == SSH_OK;
}

bool SshCaller::x11_forwarding() {
    return ssh_channel_request_x11(channel, 0, nullptr, nullptr, 0) == SSH_OK;
}

bool SshCaller::second_session() {
    ssh_channel other = ssh_channel_new(session);
    bool ok = other && ssh_channel_open_session(other) == SSH_OK;
    if (other) ssh_channel_free(other);
    return ok;
}

bool SshCaller::local_forward(int port) {
    ssh_channel other = ssh_channel_new(session);
    // The last two arguments only tell the server where the connection supposedly came from;
    // nothing here needs to listen on 5555.
    bool ok =
        other && ssh_channel_open_forward(other, "127.0.0.1", port, "127.0.0.1", 5555) == SSH_OK;
    if (other) ssh_channel_free(other);
    return ok;
}

bool SshCaller::remote_forward(int port) {
    int bound = 0;
    return ssh_channel_listen_forward(session, "127.0.0.1", port, &bound) == SSH_OK;
}

void SshCaller::send(const std::string& bytes) {
    if (channel && !eof_)
        ssh_channel_write(channel, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool SshCaller::pump(int timeout_ms) {
    // True means the channel is still open, even if nothing arrived in the time; false means that
    // its end has been reached.
    if (channel == nullptr || eof_) return false;
    int n = ssh_channel_poll_timeout(channel, timeout_ms, 0);
    if (n == 0) return true;
    // Whatever came before the end is read first.
    char buf[4096];
    int got;
    while ((got = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0)) > 0)
        for (int i = 0; i < got; i++)
            if (!strip_colour || escapes_.text(buf[i])) text += buf[i];
    if (n == SSH_EOF || n == SSH_ERROR || got < 0 || ssh_channel_is_eof(channel)) {
        eof_ = true;
        return false;
    }
    return true;
}

std::string SshCaller::wait_for(const std::string& what, int timeout_ms) {
    int64_t end = now_ms() + scaled_ms(timeout_ms);
    size_t at;
    // The search comes before the checks for time and end, so text that arrived together with the
    // end of the channel is still found.
    while ((at = text.find(what, mark)) == std::string::npos) {
        int64_t left = end - now_ms();
        if (left <= 0 || eof_) {
            ADD_FAILURE() << "no \"" << what << "\" within " << timeout_ms
                          << " ms; got: " << text.substr(mark);
            std::string got = text.substr(mark);
            mark = text.size();
            return got;
        }
        pump(static_cast<int>(std::min<int64_t>(left, 100)));
    }
    std::string got = text.substr(mark, at + what.size() - mark);
    // With the mark at 0, waiting for "> " in "ab> cd" finds it at 2, returns "ab> " and leaves
    // the mark at 4.
    mark = at + what.size();
    return got;
}

std::string SshCaller::drain(int quiet_ms) {
    size_t before;
    do {
        before = text.size();
        pump(quiet_ms);
    } while (text.size() != before && !eof_);
    std::string got = text.substr(mark);
    mark = text.size();
    return got;
}

bool SshCaller::closed(int timeout_ms) {
    int64_t end = now_ms() + scaled_ms(timeout_ms);
    while (!eof_ && now_ms() < end)
        pump(100);
    return eof_;
}

void SshCaller::hang_up() {
    // Shutting the socket down sends no SSH disconnect message, and the descriptor number stays
    // taken until the destructor runs.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    eof_ = true;
}

void make_user_key(const std::string& path, const std::string& type) {
    std::string command = "ssh-keygen -q -N '' -C test -t " + type + " -f " + path;
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

}  // namespace skyhost::testing
