// The ways into one game directory for the tests that mix them: drop
// files of every kind for a local caller (standard input and output), the
// caller's visit of the real game up to its command prompt, and who
// enlisted the pilot under a number.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

namespace skyhost::testing {

inline std::string crlf_lines(const std::vector<std::string>& l) {
    std::string text;
    for (const std::string& line : l)
        text += line + "\r\n";
    return text;
}

// DOOR32.SYS of a local caller: record, real name "Real ALIAS", alias.
inline std::string door32_sys(int record, const std::string& alias) {
    return crlf_lines({"0", "0", "38400", "Test BBS", std::to_string(record), "Real " + alias,
                       alias, "50", "45", "1", ""});
}
// DOOR.SYS of `count` lines (52, or 31 without the alias).
inline std::string door_sys(int record, const std::string& name, const std::string& alias,
                            size_t count = 52) {
    std::vector<std::string> l(count, "");
    l[0] = "COM0:";
    l[9] = name;
    l[18] = "45";
    l[19] = "GR";
    l[25] = std::to_string(record);
    if (count > 35) l[35] = alias;
    return crlf_lines(l);
}
inline std::string chain_txt(int record, const std::string& alias) {
    std::vector<std::string> l(24, "");
    l[0] = std::to_string(record);
    l[1] = alias;
    l[2] = "Real " + alias;
    l[13] = "1";
    l[15] = "2700";
    l[20] = "KB";
    return crlf_lines(l);
}
inline std::string dorinfo_def(const std::string& first, const std::string& last) {
    return crlf_lines({"Test BBS", "The", "Sysop", "COM0", "0 BAUD,N,8,1", "0", first, last, "Town",
                       "1", "50", "45"});
}

inline void type_line(Child& c, const std::string& s) {
    c.write(s + "\r");
}
inline void type_line(TelnetCaller& c, const std::string& s) {
    c.line(s);
}

// Up to the first command prompt of a visit of the real game, enlisting
// `sign` when the game asks for a call sign: the call sign the game
// welcomed back, "" after an enlistment, "?" when neither came.
template <class Caller>
std::string arrive(Caller& c, const std::string& sign) {
    std::string seen = c.wait_for("buy your ticket today!", 30000);
    for (int i = 0; i < 600; i++) {
        if (seen.find("call sign > ") != std::string::npos) {
            type_line(c, sign);
            for (int q = 0; q < 4; q++) {
                c.wait_for("> ", 30000);
                type_line(c, "Quip " + std::to_string(q));
            }
            c.wait_for("AF - SRC", 30000);
            return "";
        }
        size_t at = seen.find("Welcome back ");
        size_t end = at == std::string::npos ? at : seen.find("...", at);
        if (end != std::string::npos) {
            if (seen.find("AF - SRC", end) == std::string::npos) c.wait_for("AF - SRC", 30000);
            return seen.substr(at + 13, end - at - 13);
        }
        seen += c.drain(50);
    }
    ADD_FAILURE() << "neither an enlistment nor a welcome:\n" << seen;
    return "?";
}

// A visit through a single-caller mode (skyhost `args` on pipes or a pty):
// arrive, QUIT, the end.
inline std::string single_visit(const std::vector<std::string>& args, const std::string& sign,
                                ChildIo io = ChildIo::pipes) {
    Child host;
    ChildOptions o;
    o.io = io;
    host.start(skyhost_program(), args, o);
    std::string welcomed = arrive(host, sign);
    type_line(host, "QUIT");
    host.wait_for("Returning you to the bbs.", 30000);
    EXPECT_EQ(host.wait_exit(30000), 0) << host.error_output();
    return welcomed;
}

// A visit of serve's telnet caller `user` (from the loopback address
// `source`, "" for any), signed up when there is no such account yet:
// arrive, QUIT, no to "Play again?".
inline std::string telnet_visit(int port, const std::string& user, const std::string& sign,
                                const std::string& source = "") {
    TelnetCaller c(port, "xterm-256color", source);
    c.wait_for("Enter your name: ", 30000);
    c.line(user);
    std::string asked;
    for (int i = 0; i < 600 && asked.find("Password: ") == std::string::npos &&
                    asked.find("(Y/N) ") == std::string::npos;
         i++)
        asked += c.drain(50);
    std::string password = user + "-password";
    if (asked.find("(Y/N) ") != std::string::npos) {
        c.send("y");
        c.wait_for("Choose a password: ", 30000);
        c.line(password);
        c.wait_for("Repeat the password: ", 30000);
    }
    c.line(password);
    std::string welcomed = arrive(c, sign);
    c.line("QUIT");
    c.wait_for("Play again? (Y/N) ", 30000);
    c.send("n");
    EXPECT_TRUE(c.closed(30000));
    return welcomed;
}

// The handle that the pilot under `number` of `users` (a USERS folder) was
// enlisted by, "" when there is no whole account there.
inline std::string pilot_handle(const std::string& users, int number) {
    char name[32];
    snprintf(name, sizeof name, "/%08d.ACC", number);
    std::ifstream in(users + name, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < 81) return "";
    return std::string(image.c_str() + 49, strnlen(image.c_str() + 49, 32));
}

}  // namespace skyhost::testing
