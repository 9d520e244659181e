// The door's text on its way to the caller: line ends made CR LF for a
// caller who wants them, code page 437 translated for a UTF-8 caller, the
// same wherever the door's packets cut the text.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/node/session.h"

using namespace skyhost;

namespace {

// What the caller receives when the door's text comes in two pieces.
std::string relayed(Charset charset, bool message, const std::string& first,
                    const std::string& second) {
    Loop loop;
    NodeSession s;
    session_open(loop, s);
    s.caller.charset = charset;
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    caller_attach(s.caller, CallerKind::stream, fds[0], fds[0]);
    caller_text(s.caller, first.data(), first.size(), message);
    caller_text(s.caller, second.data(), second.size(), message);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
    session_close(s);
    close(fds[0]);
    close(fds[1]);
    return got;
}

}  // namespace

TEST(SkyhostCaller, DoorTextKeepsItsLineEndsAndCharactersWhereverItIsCut) {
    const std::string door = "a\rb\nc\r\nd\n\r\xC4x\xCD\xCD\r";
    struct Case {
        Charset charset;
        bool message;  // the message path (line ends made CR LF), or the serial line
        std::string out;
    } cases[] = {
        {Charset::utf8, true, "a\r\nb\r\nc\r\nd\r\n\r\n\xE2\x94\x80x\xE2\x95\x90\xE2\x95\x90\r\n"},
        {Charset::cp437, true, "a\r\nb\r\nc\r\nd\r\n\r\n\xC4x\xCD\xCD\r\n"},
        {Charset::utf8, false, "a\rb\nc\r\nd\n\r\xE2\x94\x80x\xE2\x95\x90\xE2\x95\x90\r"},
        {Charset::cp437, false, door},
        {Charset::ascii, true, "a\r\nb\r\nc\r\nd\r\n\r\n-x==\r\n"},
        {Charset::ascii, false, "a\rb\nc\r\nd\n\r-x==\r"},
    };
    for (const Case& c : cases) {
        for (size_t cut = 0; cut <= door.size(); cut++) {
            SCOPED_TRACE("charset " + std::string(charset_name(c.charset)) +
                         (c.message ? ", message" : ", serial") + ", cut at " +
                         std::to_string(cut));
            EXPECT_EQ(relayed(c.charset, c.message, door.substr(0, cut), door.substr(cut)), c.out);
        }
    }
}
