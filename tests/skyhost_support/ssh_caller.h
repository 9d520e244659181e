// A caller with an SSH client (libssh's) over loopback, for the tests of
// skyhost serve's SSH front door: each step of the protocol on its own,
// so that a test can log in, play, ask for what the server must refuse,
// or stop half-way.
#pragma once

#include <libssh/libssh.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/skyhost_support/testing.h"

namespace skyhost::testing {

class SshCaller {
  public:
    // `source`: the loopback address (127.x.y.z) to call from; "" for any.
    SshCaller(int port, const std::string& user, const std::string& source = "");
    ~SshCaller();
    SshCaller(const SshCaller&) = delete;
    SshCaller& operator=(const SshCaller&) = delete;

    // An option of the client (algorithms, say) for the key exchange.
    void option(ssh_options_e which, const std::string& value);
    // The key exchange; false when it failed (error() says why).
    bool connect();
    std::string host_fingerprint();  // "SHA256:..." of the server's key
    std::string error();

    // Authentication: SSH_AUTH_SUCCESS, SSH_AUTH_DENIED, SSH_AUTH_PARTIAL
    // or SSH_AUTH_ERROR.
    int none();
    int password(const std::string& password);
    int key(const std::string& private_key_path);
    int methods();         // SSH_AUTH_METHOD_* the server offers (after a refusal)
    std::string banner();  // the server's banner during authentication

    // A session channel and what is asked on it; each returns true when
    // the server said yes.
    bool open_channel();
    bool pty(const std::string& term = "xterm-256color", int cols = 80, int rows = 24);
    bool env(const std::string& name, const std::string& value);
    bool shell();
    bool exec(const std::string& command);
    bool subsystem(const std::string& name);
    bool agent_forwarding();
    bool x11_forwarding();
    bool second_session();          // another session channel beside the first
    bool local_forward(int port);   // a direct-tcpip channel to 127.0.0.1:port
    bool remote_forward(int port);  // tcpip-forward: the server listening for us

    // The game's text over the channel.
    void send(const std::string& bytes);
    void line(const std::string& text) { send(text + "\r"); }
    // Output since the last wait up to and including `text`; records a
    // test failure when it does not come within the time.
    std::string wait_for(const std::string& text, int timeout_ms = 15000);
    std::string drain(int quiet_ms = 200);
    bool closed(int timeout_ms = 15000);  // 1 when the server ended the channel
    void hang_up();                       // drops the connection without a word
    // Stops reading the channel: the server's output piles up on its side.
    int fd() const { return fd_; }

    bool strip_colour = false;  // drop ANSI escape sequences from `text`
    std::string text;           // received on the channel
    size_t mark = 0;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;

  private:
    bool pump(int timeout_ms);  // false at the end of the channel
    int fd_ = -1;
    bool eof_ = false;
    EscapeFilter escapes_;
};

// Makes an Ed25519 key pair with ssh-keygen: PATH and PATH.pub.
void make_user_key(const std::string& path, const std::string& type = "ed25519");

}  // namespace skyhost::testing
