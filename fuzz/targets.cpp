// The fuzz targets. Each lays out the game directory afresh, feeds the
// input to one reader of outside data and exercises what was read; a crash,
// a sanitizer report, a hang (libFuzzer's -timeout) or a file written
// outside the game directory (check_nothing_outside) is a finding.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "combat/combat.h"
#include "data/account_file.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "data/lottery_pot.h"
#include "facilities/facilities.h"
#include "fuzz/harness.h"
#include "link/helpers.h"
#include "pack/pack.h"
#include "session/session.h"
#include "skyhost/core/common.h"
#include "skyhost/core/loop.h"
#include "skyhost/modes/dropfile.h"
#include "skyhost/net/login.h"
#include "skyhost/net/telnet_stream.h"
#include "skyhost/node/charset.h"
#include "skyhost/node/line_editor.h"
#include "skyhost/node/session.h"
// libtelnet.h wants size_t declared before it.
#include <libtelnet.h>

namespace {
std::string bytes_of(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string default_settings() {
    const char* lines[] = {"BBS", "Sysop", "10", "10",  "10", "50",  "10", "5",  "10", "60", "500",
                           "100", "70",    "15", "YES", "30", "YES", "10", "25", "2",  "X_Q"};
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + "\r\n";
    return text;
}

// Others on file: one to see, one long gone (skypack purges it), one dead.
void write_others() {
    PilotRecord p = fuzz::caller_pilot();
    p.pilot_number = 7;
    set_field(p.call_sign, kCallSignWidth, "Goose");
    set_field(p.host_handle, kHostHandleWidth, "Other");
    p.bank = 700;
    fuzz::write_pilot(p);
    p.pilot_number = 8;
    set_field(p.call_sign, kCallSignWidth, "Iceman");
    set_field(p.last_played, kLastPlayedWidth, "01/01/99");
    fuzz::write_pilot(p);
    p.pilot_number = 9;
    set_field(p.call_sign, kCallSignWidth, "Viper");
    p.dead = 1;
    fuzz::write_pilot(p);
}

int robbery_succeeds() {
    return 20000;
}  // roll(2) = 1
}  // namespace

// SR.sys of any content, read by the game and by skypack, then used by a
// lottery ticket and a robbery.
int fuzz_settings(const uint8_t* data, size_t size) {
    fuzz::lay_out({{"SR.sys", bytes_of(data, size)}});
    fuzz::write_pilot(fuzz::caller_pilot());
    write_others();
    fuzz::attach_door();  // loads the settings
    int16_t days = 0;
    int keep_gold = 0;
    load_pack_config(days, keep_gold);
    game.current_pilot = fuzz::caller_pilot();
    fuzz::type("1234");
    fuzz::type("10");
    fuzz::end_order();
    fuzz::run_door([]() -> int {
        load_lottery_pot();
        return play_lottery() && cmd_gamble();  // one stake, then the end order
    });
    fuzz::check_nothing_outside();
    return 0;
}

// An account file of any length and content, as the caller's own record
// and as one of the accounts every scan visits: status, roster, spying,
// a robbery with its write-back, and skypack.
int fuzz_account(const uint8_t* data, size_t size) {
    fuzz::lay_out({{"USERS/00000042.ACC", bytes_of(data, size)}, {"SR.sys", default_settings()}});
    write_others();
    fuzz::attach_door();
    fuzz::run_door([] {
        load_pilot();
        show_status(game.current_pilot);
        list_pilots(0);
        list_pilots(1);
        return 1;
    });
    fuzz::attach_door();
    game.current_pilot = fuzz::caller_pilot();
    game.current_pilot.pilot_number = 3;  // a robber with no account of its own
    game.current_pilot.migs_left = 0;
    fuzz::type("Maverick");
    fuzz::end_order();
    fuzz::run_door([] {
        if (!cmd_spy()) return 0;
        set_random_source(robbery_succeeds);
        rob_hangar();
        set_random_source(nullptr);
        return 1;
    });
    pack_main();
    fuzz::check_nothing_outside();
    return 0;
}

// LOTTERY.DAT of any content: skypack adds the gold of a purged pilot to
// it, the arrival's announcement reads it, and a ticket changes it. After
// the game has saved it, it holds exactly two bytes.
int fuzz_lottery_file(const uint8_t* data, size_t size) {
    fuzz::lay_out({{"LOTTERY.DAT", bytes_of(data, size)}, {"SR.sys", default_settings()}});
    write_others();
    pack_main();
    fuzz::attach_door();
    game.current_pilot = fuzz::caller_pilot();
    fuzz::type("1234");
    fuzz::end_order();
    fuzz::run_door([] {
        load_lottery_pot();
        return play_lottery();
    });
    FILE* f = fopen((fuzz::game_dir() + "LOTTERY.DAT").c_str(), "rb");
    if (f != nullptr) {
        char buf[4];
        size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        if (n != 2) abort();
    }
    fuzz::check_nothing_outside();
    return 0;
}

// HALLFAME.TXT of any content: shown by WINNERS, appended to by a winner,
// shown again.
int fuzz_hall_of_fame(const uint8_t* data, size_t size) {
    fuzz::lay_out({{"HALLFAME.TXT", bytes_of(data, size)}});
    fuzz::attach_door();
    game.current_pilot = fuzz::caller_pilot();
    fuzz::run_door([] {
        show_winners();
        hall_of_fame_add();
        show_winners();
        return 1;
    });
    fuzz::check_nothing_outside();
    return 0;
}

// A whole visit through the door with every line of the input typed at
// whatever prompt comes: lines are split at line feeds, a line that begins
// with byte 01 goes out as keys on the serial line instead (the firing
// exchange reads them). The host's end order follows the last line, so
// every visit ends.
int fuzz_answers(const uint8_t* data, size_t size) {
    fuzz::lay_out({{"INSTRUCT.TXT", "^3How to fly\n^2Line two\n"}});
    PilotRecord me = fuzz::caller_pilot();
    if (size > 0 && (data[0] & 1)) me.hit_points = 2;        // the damage gate and the hangar
    if (size > 0 && (data[0] & 2)) me.airfield = 31;         // the MIG-29
    if (size > 0 && (data[0] & 4)) me.dead = 1;              // the resurrection offer
    if (size > 0 && (data[0] & 8)) me.host_handle[0] = 'X';  // enlistment
    fuzz::write_pilot(me);
    write_others();
    fuzz::attach_door();
    // At most 200 lines and 1024 keys: the door holds 256 messages and 4096
    // keys; what a host sends beyond that is dropped, the end order too.
    size_t keys_left = 1024;
    for (const std::string& line : fuzz::lines_of(data + (size > 0), size - (size > 0), 200)) {
        if (!line.empty() && line[0] == '\x01') {
            std::string keys = line.substr(1, keys_left);
            keys_left -= keys.size();
            fuzz::keys(keys);
        } else {
            fuzz::type(line);
        }
    }
    fuzz::end_order();
    fuzz::run_door([] {
        pilot_visit();  // leaves the game itself
        return 1;
    });
    fuzz::check_nothing_outside();
    return 0;
}

namespace {
// What a line that the editor finished may hold: no control bytes, and
// no more than the editor's limit.
void check_line(const skyhost::LineEditor& e, const std::string& line) {
    if (line.size() > e.max_length) abort();
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) abort();
}

struct TelnetFeed {
    skyhost::LineEditor editor;
    skyhost::Utf8Decoder decoder;
    std::string echo, finished;
};

void telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
    TelnetFeed& f = *static_cast<TelnetFeed*>(user);
    if (ev->type != TELNET_EV_DATA) return;
    std::string bytes;
    skyhost::utf8_to_cp437(f.decoder, reinterpret_cast<const unsigned char*>(ev->data.buffer),
                           ev->data.size, bytes);
    for (unsigned char c : bytes)
        if (skyhost::editor_feed(f.editor, c, f.echo, f.finished)) check_line(f.editor, f.finished);
}

const telnet_telopt_t kServerOptions[] = {{TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
                                          {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                          {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
                                          {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
                                          {-1, 0, 0}};
}  // namespace

// A telnet byte stream from a caller, through the telnet layer and the
// UTF-8 decoder into the host's line editor, and the same bytes straight
// into an editor as a code page 437 caller types them, with a small line
// limit now and then.
int fuzz_line_editor(const uint8_t* data, size_t size) {
    TelnetFeed feed;
    if (size > 0 && data[0] < 16) feed.editor.max_length = data[0];
    telnet_t* t = telnet_init(kServerOptions, telnet_event, 0, &feed);
    if (t == nullptr) abort();
    telnet_recv(t, reinterpret_cast<const char*>(data), size);
    telnet_free(t);

    skyhost::LineEditor plain;
    plain.echo = size % 2 == 0;
    std::string echo, finished;
    bool after_cr = false;
    for (size_t i = 0; i < size; i++) {
        if (skyhost::editor_feed(plain, data[i], echo, finished)) check_line(plain, finished);
        skyhost::enter_filter(after_cr, data[i]);
    }
    std::string typed = skyhost::editor_take_typed(plain);
    check_line(plain, typed);
    std::string utf8;
    skyhost::cp437_to_utf8(data, size, utf8);
    return 0;
}

namespace {

// Nothing below 0x20 and no DEL: what a drop file's reader refuses with
// goes to the BBS's console, and the names to the tables and the screens.
bool printable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// A drop file of any content under any of the names a BBS writes (the
// first byte picks the name). What the reader accepts must be usable as it
// stands: a known format, record and node in range, minutes 0 (no limit
// known) to a day, and after the names' cleaning, names with nothing but
// printable text; a refusal says why in one printable line.
int fuzz_drop_file(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"DOOR32.SYS",   "door.sys",     "CHAIN.TXT",
                                         "DORINFO3.DEF", "dorinfo1.def", "DROP.TXT"};
    const char* name = kNames[size > 0 ? data[0] % 6 : 0];
    std::string text = size > 0 ? bytes_of(data + 1, size - 1) : "";
    skyhost::DropInfo info;
    std::string err;
    if (!skyhost::parse_drop_file(name, text, info, err)) {
        if (err.empty() || !printable(err)) abort();
        return 0;
    }
    if (info.record < 0 || info.node < -1 || info.node > 32767) abort();
    if (info.minutes < 0 || info.minutes > skyhost::kMaxMinutesLeft) abort();
    for (const std::string& note : skyhost::split_lines(info.notes))
        if (note.rfind(info.format + ": line ", 0) != 0) abort();
    static const char* const kFormats[] = {"DOOR32.SYS", "DOOR.SYS", "CHAIN.TXT", "DORINFO3.DEF",
                                           "DORINFO1.DEF"};
    bool known = false;
    for (const char* f : kFormats)
        known = known || info.format == f;
    if (!known) abort();
    if (skyhost::printable_names(info, skyhost::Charset::utf8, err)) {
        if (info.real_name.empty() || info.handle_name.empty()) abort();
        for (const std::string* t : {&info.real_name, &info.handle_name, &info.bbs_name})
            if (!printable(*t)) abort();
    } else if (err.empty() || !printable(err)) {
        abort();
    }
    return 0;
}

// --- the dialogue before the game, through a socket pair -------------------------

namespace {

using skyhost::LoginReply;
using skyhost::Request;

// A caller's connection as the server runs it before the game: the telnet
// transport of a node session on one end of a socket pair, the login
// dialogue on top, the registry's answers chosen by the input.
struct LoginFuzz {
    skyhost::Loop loop;
    std::unique_ptr<skyhost::NodeSession> s = std::make_unique<skyhost::NodeSession>();
    skyhost::Login login;
    Request pending = Request::none;
    bool closed = false;
    bool reading = true;  // the caller reads what it is sent
    int id = 0;
    int far = -1;
};

void close_connection(LoginFuzz& f) {
    if (f.closed) return;
    f.closed = true;
    skyhost::session_close(*f.s);
    // Nothing of a closed connection is left on the loop.
    if (f.loop.handles.count(f.id) || skyhost::session_find(f.loop, f.id)) abort();
    for (const auto& [id, w] : f.loop.watches)
        if (w.owner == f.id) abort();
}

void apply(LoginFuzz& f, const LoginReply& r) {
    if (f.closed) return;
    skyhost::caller_print(f.s->caller, r.text);
    if (r.want != skyhost::Want::nothing) {
        f.s->host_one_key = r.want == skyhost::Want::key;
        f.s->editor.echo = r.want != skyhost::Want::hidden_line;
        f.s->editor.max_length = r.max_length ? r.max_length : skyhost::kMaxLoginLine;
        f.s->editor.line.clear();
    }
    if (r.request == Request::hang_up || r.request == Request::start_game)
        close_connection(f);  // the game would start here
    else if (r.request != Request::none)
        f.pending = r.request;
}

void answer(LoginFuzz& f, bool yes) {
    Request what = f.pending;
    f.pending = Request::none;
    skyhost::UserRecord u;
    u.id = 7;
    u.name = u.handle = f.login.name;
    u.has_password = true;
    if (what == Request::find_user) apply(f, skyhost::login_found(f.login, yes, u));
    if (what == Request::check_password) apply(f, skyhost::login_checked(f.login, yes, u));
    if (what == Request::create_user) apply(f, skyhost::login_created(f.login, yes, u, "taken"));
}

// Runs the loop until nothing more happens, reading the caller's end when
// the caller reads; the output queue never passes its cap.
void pump(LoginFuzz& f) {
    for (int round = 0; round < 4; round++) {
        skyhost::loop_timer(f.loop, skyhost::kLoopHost, 0, [&f] { f.loop.stop = true; });
        f.loop.stop = false;
        skyhost::loop_run(f.loop);
        char buf[65536];
        while (f.reading && f.far >= 0 && recv(f.far, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        if (!f.closed && f.s->caller.out.size() > skyhost::kOutputCap) abort();
    }
}

void set_up(LoginFuzz& f) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) abort();
    f.far = fds[1];
    skyhost::session_open(f.loop, *f.s);
    f.id = f.s->id;
    f.s->quiet = true;
    f.s->on_host_input = [&f](const std::string& in) {
        if (f.pending != Request::none || f.closed) return;
        if (!f.s->host_one_key && in.size() > f.s->editor.max_length) abort();
        if (f.s->host_one_key) f.s->editor.skip_enter = true;
        apply(f, f.s->host_one_key ? skyhost::login_key(f.login, in[0])
                                   : skyhost::login_line(f.login, in));
    };
    f.s->after_host_input = [&f](skyhost::NodeSession& s) {
        if (skyhost::login_junk(f.login, s.editor.strays)) close_connection(f);
    };
    f.s->on_caller_gone = [&f](skyhost::NodeSession&) { close_connection(f); };
    skyhost::telnet_attach(f.s->caller, fds[0], skyhost::TelnetMode::negotiated);
    apply(f, skyhost::login_greeting(f.login));
}

}  // namespace

// What a caller sends before the game, cut at 0xF0 bytes; the byte after a
// 0xF0 says what happens there: 0 the caller hangs up, 1 or 2 the registry
// answers yes or no, 3 the login time runs out, 4 the caller stops (or
// starts again) reading; any other byte is sent as it is.
int fuzz_login(const uint8_t* data, size_t size) {
    signal(SIGPIPE, SIG_IGN);
    LoginFuzz f;
    set_up(f);
    int near = f.s->caller.in_fd;
    std::string chunk;
    for (size_t i = 0; i < size && !f.closed; i++) {
        if (data[i] != 0xF0 || i + 1 >= size) {
            chunk += static_cast<char>(data[i]);
            continue;
        }
        if (send(f.far, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN)
            abort();
        chunk.clear();
        pump(f);
        unsigned char what = data[++i];
        if (what == 0) {
            close(f.far);
            f.far = -1;
        } else if (what == 1 || what == 2) {
            answer(f, what == 1);
        } else if (what == 3) {
            apply(f, skyhost::login_time_up());
        } else if (what == 4) {
            f.reading = !f.reading;
        } else {
            chunk += static_cast<char>(what);
        }
        pump(f);
    }
    if (f.far >= 0 && !chunk.empty()) send(f.far, chunk.data(), chunk.size(), MSG_DONTWAIT);
    pump(f);
    close_connection(f);
    f.s.reset();  // at the top level, as the server destroys a connection
    close(near);
    if (f.far >= 0) close(f.far);
    return 0;
}

const FuzzTarget kFuzzTargets[] = {
    {"settings", fuzz_settings},         {"account", fuzz_account},
    {"lottery_file", fuzz_lottery_file}, {"hall_of_fame", fuzz_hall_of_fame},
    {"answers", fuzz_answers},           {"line_editor", fuzz_line_editor},
    {"drop_file", fuzz_drop_file},       {"login", fuzz_login},
};
const size_t kFuzzTargetCount = sizeof kFuzzTargets / sizeof kFuzzTargets[0];
