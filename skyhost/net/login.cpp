/*
 * Runs the login dialogue as a state machine: Login holds the stage, and each call turns one input
 * into one LoginReply. A typed line or key is dispatched through a table on the current stage.
 * Where a step needs the registry, the reply carries a request instead of a question, and the
 * dialogue goes on when the front door calls back with the result (login_found, login_checked or
 * login_created). Passwords stay in the Login only until the step that uses them. Failed logins
 * add up over the whole connection, even when the dialogue returns to the name.
 */
#include "skyhost/net/login.h"

#include <sodium.h>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// Terminal types whose character set is known. Prefixes, without regard to
// case; everything else gets the box-line question.
const char* const kUtf8Terminals[] = {
    "xterm", "screen", "tmux",  "rxvt",    "linux", "konsole", "gnome",  "alacritty", "kitty",
    "foot",  "vte",    "putty", "wezterm", "iterm", "eterm",   "mlterm", "st-",       "contour"};
// Tried after the UTF-8 list and matched only at the start of the type, so "ansi-bbs" counts as
// "ansi".
const char* const kCp437Terminals[] = {"ansi",      "pcansi", "pc-ansi", "syncterm", "cterm",
                                       "netrunner", "qodem",  "scoansi", "ibmpc"};

// First words of other protocols that scanners send to a telnet port.
const char* const kProbePrefixes[] = {"GET ",     "POST ",    "HEAD ",    "PUT ",
                                      "OPTIONS ", "CONNECT ", "DELETE ",  "PRI * HTTP",
                                      "SSH-",     "TRACE ",   "PROPFIND "};

LoginReply ask_line(const std::string& text, Want want, size_t max_length) {
    LoginReply r;
    r.text = text;
    r.want = want;
    r.max_length = max_length;
    return r;
}

LoginReply ask_key(const std::string& text) {
    LoginReply r;
    r.text = text;
    r.want = Want::key;
    return r;
}

LoginReply request(Request what, const std::string& text = "") {
    LoginReply r;
    r.text = text;
    r.request = what;
    return r;
}

LoginReply hang_up(const std::string& text, const char* why, int64_t after_ms = 0) {
    LoginReply r = request(Request::hang_up, text);
    r.why = why;
    r.hang_up_after_ms = after_ms;
    return r;
}

// The bytes are overwritten before clear, which by itself only sets the length to zero and leaves
// the password in the string's buffer.
void forget_secrets(Login& l) {
    sodium_memzero(l.first_password.data(), l.first_password.size());
    l.first_password.clear();
}

// The way back to the name from any stage, so a half-finished sign-up's first password is wiped
// here. `failures` is left as it is: a new name does not bring new tries.
LoginReply ask_name(Login& l, const std::string& before = "") {
    l.stage = LoginStage::name;
    forget_secrets(l);
    return ask_line(before + "\r\nEnter your name: ", Want::line, kMaxLoginLine);
}

// One character more than the longest password may be entered, so that a password that is too long
// arrives as too long and does not pass for one of exactly the greatest length.
LoginReply ask_password(Login& l, LoginStage stage, const std::string& text) {
    l.stage = stage;
    return ask_line(text, Want::hidden_line, kMaxPasswordLength + 1);
}

// A known terminal type (or the locale the client sent) decides the
// character set, and is remembered for the user's next login from an
// unknown one when nothing was; else the set remembered; else the
// question, or UTF-8 where the front door asks none.
LoginReply logged_in_reply(Login& l, const std::string& before) {
    Charset cs = Charset::utf8;
    // The order sets the precedence: the terminal type first, then the locale, and the stored set
    // only when neither gave an answer.
    bool known = known_charset(l.terminal_type, cs) || locale_charset(l.locale, cs);
    bool kept = !known && !l.user.charset.empty() && parse_charset(l.user.charset, cs);
    if (known || kept || !l.ask_charset) {
        l.charset = known || kept ? cs : Charset::utf8;
        // A set already stored for the user is not replaced by what this terminal happens to be;
        // it only fills an empty one.
        l.remember_charset = known && l.user.charset.empty();
        l.stage = LoginStage::game;
        return request(Request::start_game, before);
    }
    // The question is asked in UTF-8 first: a terminal that shows a line
    // here speaks it; one that shows odd letters does not. After a "no" it
    // is asked once more in code page 437; a second "no" is a terminal
    // that shows neither, which gets plain ASCII.
    l.stage = LoginStage::charset;
    return ask_key(before +
                   "\r\nDo you see a box line here?  \u2500\u2500\u2550\u2550\u2550\u2500\u2500  "
                   "(Y/N) ");
}

// The count goes up before it is compared: with kMaxFailures at 3, the first two failures lead
// back to the name, and the third hangs up after kFailureHangUpMs and is marked as an offence.
// `failed_login` is set on all three.
LoginReply failed(Login& l, const std::string& text) {
    l.failures++;
    LoginReply r = l.failures >= kMaxFailures
                       ? hang_up(text + "\r\nToo many failed logins; goodbye.\r\n", "failed logins",
                                 kFailureHangUpMs)
                       : ask_name(l, text);
    r.failed_login = true;
    r.offence = l.failures >= kMaxFailures;
    // Neither stage table has a row for `leaving`, so what the caller types while the hang-up
    // waits gets an empty reply.
    if (r.offence) l.stage = LoginStage::leaving;
    return r;
}

// --- one function per stage that takes a line ---------------------------------

LoginReply junk() {
    LoginReply r = hang_up("", "sent no telnet");
    r.offence = r.junk = true;
    return r;
}

LoginReply name_line(Login& l, const std::string& line) {
    // Tested on the line as it came, before trim: most of the prefixes end in a space, so "GET /
    // HTTP/1.1" is a probe while "GET" alone goes on as a name.
    if (login_probe_line(line)) return junk();
    std::string name = trim(line);
    if (name.empty()) return ask_name(l);
    std::string problem = name_problem(name);
    if (!problem.empty()) return ask_name(l, problem);
    l.name = name;
    // The stage stays at `name` while the lookup runs, and the reply asks for no input;
    // login_found decides where the dialogue goes.
    return request(Request::find_user);
}

LoginReply password_line(Login& l, const std::string& line) {
    // Kept exactly as typed, without trimming, since spaces may be part of a password.
    // login_checked wipes it.
    l.secret = line;
    return request(Request::check_password);
}

LoginReply new_password_line(Login& l, const std::string& line) {
    std::string problem = password_problem(line);
    if (!problem.empty())
        return ask_password(l, LoginStage::new_password, problem + "\r\nChoose a password: ");
    // Stored only once the rules accept it, so the repeat stage never has to check them again.
    l.first_password = line;
    return ask_password(l, LoginStage::repeat_password, "Repeat the password: ");
}

LoginReply repeat_password_line(Login& l, const std::string& line) {
    if (line != l.first_password) {
        forget_secrets(l);
        return ask_password(l, LoginStage::new_password,
                            "The passwords do not match.\r\nChoose a password: ");
    }
    // The copy has to come first: forget_secrets empties first_password, and the other order would
    // sign the user up with an empty secret.
    l.secret = l.first_password;
    forget_secrets(l);
    return request(Request::create_user);
}

struct LineStage {
    LoginStage stage;
    LoginReply (*take)(Login&, const std::string&);
};

// A new stage that takes a line needs a row here; without one, login_line answers it with an empty
// reply that asks for nothing.
const LineStage kLineStages[] = {
    {LoginStage::name, name_line},
    {LoginStage::password, password_line},
    {LoginStage::new_password, new_password_line},
    {LoginStage::repeat_password, repeat_password_line},
};

// --- one function per stage that takes a key ------------------------------------

LoginReply confirm_new_key(Login& l, bool yes) {
    if (!yes) return ask_name(l);
    return ask_password(l, LoginStage::new_password, "Choose a password: ");
}

// Both box-line questions end here. Since the caller chose the set, it is marked for storing,
// whatever was stored before.
LoginReply charset_chosen(Login& l, Charset charset) {
    l.charset = charset;
    l.remember_charset = true;
    l.stage = LoginStage::game;
    return request(Request::start_game);
}

LoginReply charset_key(Login& l, bool yes) {
    if (yes) return charset_chosen(l, Charset::utf8);
    l.stage = LoginStage::charset_cp437;
    return ask_key("Do you see a box line here?  \xC4\xC4\xCD\xCD\xCD\xC4\xC4  (Y/N) ");
}

LoginReply charset_cp437_key(Login& l, bool yes) {
    return charset_chosen(l, yes ? Charset::cp437 : Charset::ascii);
}

LoginReply replay_key(Login& l, bool yes) {
    if (!yes) {
        l.stage = LoginStage::leaving;
        return hang_up("Goodbye!\r\n", "did not play again");
    }
    l.stage = LoginStage::game;
    // The flag may still be set from the login itself; without this, each new game would ask for
    // the same choice to be stored again.
    l.remember_charset = false;
    return request(Request::start_game);
}

struct KeyStage {
    LoginStage stage;
    LoginReply (*take)(Login&, bool yes);
};

const KeyStage kKeyStages[] = {
    {LoginStage::confirm_new, confirm_new_key},
    {LoginStage::charset, charset_key},
    {LoginStage::charset_cp437, charset_cp437_key},
    {LoginStage::replay, replay_key},
};

}  // namespace

// Only the start of the lowered type counts, so "XTERM-256color" matches "xterm". When nothing
// matches, `out` is left alone.
int known_charset(const std::string& terminal, Charset& out) {
    std::string t = to_lower(terminal);
    for (const char* p : kUtf8Terminals)
        if (t.rfind(p, 0) == 0) {
            out = Charset::utf8;
            return 1;
        }
    for (const char* p : kCp437Terminals)
        if (t.rfind(p, 0) == 0) {
            out = Charset::cp437;
            return 1;
        }
    return 0;
}

int locale_charset(const std::string& locale, Charset& out) {
    size_t dot = locale.find('.');
    if (dot == std::string::npos) return 0;
    // Takes what stands between the dot and an '@'. In "ca_ES.UTF-8@euro" the dot is at 5 and the
    // '@' at 11, which gives 11 - 5 - 1 = 5 characters, "UTF-8". Without an '@' the length becomes
    // huge and substr stops at the end of the string.
    return parse_charset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1), out);
}

LoginReply login_greeting(Login& l) {
    return ask_name(l,
                    "\r\nWelcome to Sky-Raid.\r\n"
                    "New callers: type the name you want and you will be asked to sign up.\r\n");
}

LoginReply login_new_caller(Login& l) {
    // Stays set for the whole dialogue, so login_found treats each existing name as taken and
    // never asks this caller for its password.
    l.signing_up = true;
    return ask_name(l,
                    "\r\nWelcome to Sky-Raid. Choose the name of your new account; it is the "
                    "name\r\nyou will log in with.\r\n");
}

LoginReply login_line(Login& l, const std::string& line) {
    for (const LineStage& s : kLineStages)
        if (s.stage == l.stage) return s.take(l, line);
    return {};
}

LoginReply login_key(Login& l, char key) {
    bool yes = key == 'y' || key == 'Y';
    bool no = key == 'n' || key == 'N';
    if (!yes && !no) return {};  // the question waits for one of its keys
    for (const KeyStage& s : kKeyStages) {
        if (s.stage != l.stage) continue;
        LoginReply r = s.take(l, yes);
        // The key is shown as part of the reply: a "y" at the sign-up question gives "y", a line
        // break and "Choose a password: ".
        r.text = std::string(1, key) + "\r\n" + r.text;
        return r;
    }
    return {};
}

LoginReply login_found(Login& l, int found, const UserRecord& user) {
    // Comes first because `user` means nothing after a registry error.
    if (found < 0)
        return hang_up("The user registry cannot be read right now; goodbye.\r\n",
                       "registry error");
    if (found == 1 && l.signing_up) return ask_name(l, "The name " + user.name + " is taken.");
    if (found == 0) {
        l.stage = LoginStage::confirm_new;
        return ask_key("There is no account named " + l.name + ". Create it? (Y/N) ");
    }
    // Counts as a failed login although no password was asked for, so three such names end the
    // connection too.
    if (!user.has_password)
        return failed(l, "The account " + user.name +
                             "\r\nhas no password for logins from outside; ask the sysop.");
    return ask_password(l, LoginStage::password, "Password: ");
}

LoginReply login_checked(Login& l, bool ok, const UserRecord& user) {
    // Wiped before the result is looked at, so the password is gone on success and on failure
    // alike.
    sodium_memzero(l.secret.data(), l.secret.size());
    l.secret.clear();
    if (!ok) return failed(l, "Wrong name or password.");
    // Has to be set before logged_in_reply, which reads the stored character set from it.
    l.user = user;
    return logged_in_reply(l, "");
}

LoginReply login_created(Login& l, bool ok, const UserRecord& user, const std::string& err) {
    sodium_memzero(l.secret.data(), l.secret.size());
    l.secret.clear();
    // A sign-up that did not work leaves `failures` alone; the caller just picks a name again.
    if (!ok) return ask_name(l, err);
    l.user = user;
    return logged_in_reply(l, "Welcome, " + user.name + "! Your account is ready.\r\n");
}

LoginReply login_door_ended(Login& l, bool crashed) {
    l.stage = LoginStage::replay;
    return ask_key(std::string(crashed ? "\r\nThe game ended unexpectedly.\r\n" : "") +
                   "\r\nPlay again? (Y/N) ");
}

LoginReply login_on_line(const Login& l, int node) {
    return hang_up("\r\n" + l.user.name + " is already on line on node " + std::to_string(node) +
                       "; goodbye.\r\n",
                   "already on line");
}

LoginReply login_all_busy() {
    return hang_up("\r\nAll nodes are busy; please call again later.\r\n", "all nodes busy");
}

LoginReply login_cannot_start() {
    return hang_up("\r\nThe game cannot be started right now; please tell the sysop.\r\n",
                   "door not started");
}

LoginReply login_time_up() {
    LoginReply r = hang_up("\r\nThe time to log in is up; goodbye.\r\n", "login time");
    // Running out the clock counts against the caller's source, unlike the hang-ups for a busy
    // node, a lockout or a shutdown.
    r.offence = true;
    return r;
}

LoginReply login_locked_out() {
    return hang_up("\r\nToo many failed logins for this name; please call again later.\r\n",
                   "locked out");
}

LoginReply login_shutting_down() {
    return hang_up("\r\nThe server is shutting down; goodbye.\r\n", "shutting down");
}

LoginReply login_server_busy(Login& l) {
    return ask_name(l, "The server is busy; please try again in a moment.");
}

LoginReply login_no_sign_up(Login& l, const std::string& why) {
    return ask_name(l, why);
}

bool login_probe_line(const std::string& line) {
    for (const char* p : kProbePrefixes)
        if (line.rfind(p, 0) == 0) return true;
    return false;
}

bool login_junk(const Login& l, int strays) {
    // Holds only at the name: with kJunkControls at 4, three stray bytes are let pass and the
    // fourth gives the caller away. In later stages the count no longer matters.
    return l.stage == LoginStage::name && strays >= kJunkControls;
}

}  // namespace skyhost
