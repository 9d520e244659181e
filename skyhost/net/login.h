// The dialogue before the game: the greeting, the name, the password or a
// sign-up, the character-set question, and "Play again?" after a door.
// It works on text alone: a finished line or a key goes in, a reply comes
// out (text for the caller, what to ask for next, and a request for the
// front door to carry out: a registry job, the start of the game, or the
// end of the connection). It knows nothing of telnet, sockets or time, so
// every front door runs the same dialogue with the same texts.
//
// Every stage is one small function (login.cpp, kStages); the texts of the
// dialogue are all in login.cpp and fit 79 columns.
//
// Contracts: pure rules on a Login (no I/O, no clock, no registry), for any
// thread; every function returns the reply to carry out and changes only
// the Login it is given.
#pragma once

#include <cstdint>
#include <string>

#include "skyhost/node/charset.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

enum class LoginStage {
    name,
    password,
    confirm_new,  // "Create it? (Y/N)"
    new_password,
    repeat_password,
    charset,        // "Do you see a box line here?" in UTF-8
    charset_cp437,  // the same question in code page 437, after a "no"
    game,           // the front door is starting or running the game
    replay,         // "Play again? (Y/N)"
    leaving,
};

enum class Want {
    nothing,
    line,         // a line, echoed
    hidden_line,  // a line, not echoed (passwords)
    key,          // one key
};

enum class Request {
    none,
    find_user,       // look `name` up; answer with login_found
    check_password,  // check `name` and `secret`; answer with login_checked
    create_user,     // sign `name` up with `secret`; answer with login_created
    start_game,      // claim a node for `user` and start the door
    hang_up,         // show the text, then close after `hang_up_after_ms`
};

constexpr size_t kMaxLoginLine = 64;
constexpr int kMaxFailures = 3;             // failed logins that end a connection
constexpr int64_t kFailureHangUpMs = 3000;  // after the last of them
constexpr int kJunkControls = 4;            // stray control bytes before a name: no telnet client

struct LoginReply {
    std::string text;  // for the caller
    Want want = Want::nothing;
    size_t max_length = 0;
    Request request = Request::none;
    int64_t hang_up_after_ms = 0;
    const char* why = "";       // what the log says of a hang-up
    bool failed_login = false;  // a wrong password: counts against the account and address
    bool offence = false;       // the hang-up counts against the caller's source
    bool junk = false;          // what the caller sent was no telnet client's
};

struct Login {
    LoginStage stage = LoginStage::name;
    std::string name;            // as typed at the name prompt
    std::string first_password;  // the first of the two new-password entries
    std::string secret;          // the password of the pending request
    int failures = 0;
    UserRecord user;            // once logged in
    std::string terminal_type;  // as the front door learned it, "" when unknown
    // What the SSH front door knows besides the terminal type: the locale
    // the client sent (LC_ALL, LC_CTYPE or LANG), and that a terminal whose
    // set nothing tells gets UTF-8 rather than the box-line question.
    std::string locale;
    bool ask_charset = true;
    bool signing_up = false;  // came in to sign up: the name is for a new account
    Charset charset = Charset::cp437;
    bool remember_charset = false;  // the caller answered the question: store it
};

// The first words: the greeting and the name's prompt.
LoginReply login_greeting(Login& l);
// The start of a caller who came in to sign up (SSH's new-user name): the
// name asked is the new account's, and a taken one is asked again.
LoginReply login_new_caller(Login& l);
// A finished line (at most the reply's max_length), or one key, for the
// stage the dialogue is at.
LoginReply login_line(Login& l, const std::string& line);
LoginReply login_key(Login& l, char key);
// Results of the requests, each for the stage that asked for it: `found`
// 1 found, 0 not, -1 registry error; `ok` the password matched, or the
// account was made (else `err` says why).
LoginReply login_found(Login& l, int found, const UserRecord& user);
LoginReply login_checked(Login& l, bool ok, const UserRecord& user);
LoginReply login_created(Login& l, bool ok, const UserRecord& user, const std::string& err);
// After a door: "Play again?" unless the caller is to leave.
LoginReply login_door_ended(Login& l, bool crashed);
// Texts the front door shows when the game cannot start for the user, or
// when the connection ends (each asks for a hang-up, or the name again).
LoginReply login_on_line(const Login& l, int node);
LoginReply login_all_busy();
LoginReply login_cannot_start();
LoginReply login_time_up();
LoginReply login_locked_out();
LoginReply login_shutting_down();
// The registry's queue for the caller's address is full: the name again.
LoginReply login_server_busy(Login& l);
// The name the caller asked for cannot be signed up now (`why`, one line):
// the name again.
LoginReply login_no_sign_up(Login& l, const std::string& why);

// 1 when what the caller has sent before giving a name is plainly no
// telnet client's: `strays` control bytes no keyboard sends, or a line of
// another protocol (HTTP, SSH) as the name.
bool login_junk(const Login& l, int strays);
// 1 for a line of another protocol (an HTTP request line, an SSH version).
bool login_probe_line(const std::string& line);

// The character set a terminal type stands for; 0 when unknown.
int known_charset(const std::string& terminal_type, Charset& out);
// The character set a locale names ("en_US.UTF-8", "C.utf8", "x.CP437");
// 0 when it names none (such as "C" or "POSIX").
int locale_charset(const std::string& locale, Charset& out);

}  // namespace skyhost
