// The dialogue before the game, on text alone: what each answer asks for
// next, when it gives up, and that every text fits the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/net/login.h"

using namespace skyhost;

namespace {

// The id is fixed and name and handle are the same, so tests differ only in the password flag and
// the remembered character set.
UserRecord user(const std::string& name, bool password = true, const std::string& charset = "") {
    UserRecord u;
    u.id = 7;
    u.name = u.handle = name;
    u.has_password = password;
    u.charset = charset;
    return u;
}

// Counts columns, not bytes: UTF-8 continuation bytes (10xxxxxx) add nothing, so a three-byte box
// character counts as one. CR resets the width as LF does, since both bring the cursor back to the
// first column.
size_t widest_line(const std::string& text) {
    size_t width = 0, widest = 0;
    for (unsigned char b : text) {
        if (b == '\n' || b == '\r')
            width = 0;
        else if ((b & 0xC0) != 0x80)
            widest = std::max(widest, ++width);
    }
    return widest;
}

}  // namespace

// Plays the server's part as well: whenever a reply carries a request, the test feeds the outcome
// back through login_found() or login_created(). The order of calls matters, because login_line()
// reads the same text as a name or a password depending on l.stage.
TEST(SkyhostLogin, SignUpAsksTwiceThenCreates) {
    Login l;
    l.terminal_type = "vt100";
    EXPECT_EQ(login_greeting(l).want, Want::line);
    LoginReply r = login_line(l, "  Maverick ");
    EXPECT_EQ(r.request, Request::find_user);
    EXPECT_EQ(l.name, "Maverick");
    // A result of 0 means that nobody has this name, so the dialogue offers to create the account
    // instead of asking for a password.
    r = login_found(l, 0, UserRecord{});
    EXPECT_EQ(r.want, Want::key);
    EXPECT_EQ(login_key(l, 'x').want, Want::nothing) << "the question waits for Y or N";
    r = login_key(l, 'y');
    EXPECT_EQ(r.want, Want::hidden_line);
    r = login_line(l, "short");
    EXPECT_NE(r.text.find("at least 6"), std::string::npos);
    r = login_line(l, "long-enough");
    EXPECT_EQ(l.stage, LoginStage::repeat_password);
    // A mismatch goes back to the first of the two password questions, so the password has to be
    // typed twice again before create_user is requested.
    r = login_line(l, "not-the-same");
    EXPECT_EQ(l.stage, LoginStage::new_password);
    EXPECT_TRUE(l.first_password.empty()) << "forgotten";
    login_line(l, "long-enough");
    r = login_line(l, "long-enough");
    EXPECT_EQ(r.request, Request::create_user);
    // The password stays in l.secret only while the creation is pending; the login_created() reply
    // clears it.
    EXPECT_EQ(l.secret, "long-enough");
    r = login_created(l, true, user("Maverick"), "");
    EXPECT_TRUE(l.secret.empty());
    EXPECT_EQ(r.want, Want::key) << "vt100: the box-line question";
    r = login_key(l, 'y');
    EXPECT_EQ(r.request, Request::start_game);
    EXPECT_EQ(l.charset, Charset::utf8);
    EXPECT_TRUE(l.remember_charset);
}

// "No" to the UTF-8 line asks again with the code page 437 line; a second
// "no" is a terminal that shows neither, which gets plain ASCII.
TEST(SkyhostLogin, BoxLineQuestionAsksTwiceBeforePlainText) {
    struct Case {
        const char* keys;
        Charset charset;
    } cases[] = {{"y", Charset::utf8}, {"ny", Charset::cp437}, {"nn", Charset::ascii}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Login l;
        l.terminal_type = "vt100";
        login_line(l, "Goose");
        login_found(l, 1, user("Goose"));
        login_line(l, "password");
        LoginReply r = login_checked(l, true, user("Goose"));
        EXPECT_NE(r.text.find("\u2500\u2500\u2550"), std::string::npos) << r.text;
        // Each key answers the question in the previous reply, so r must want a key before every
        // step. With "ny" the first key brings up the code page 437 line and the second accepts
        // it. Only a "no" as the first key leads to another question; a second one settles on
        // ASCII.
        for (const char* k = c.keys; *k; k++) {
            ASSERT_EQ(r.want, Want::key);
            r = login_key(l, *k);
            if (k == c.keys && *k == 'n') {
                EXPECT_NE(r.text.find("box line here?  \xC4\xC4\xCD\xCD\xCD\xC4\xC4  (Y/N)"),
                          std::string::npos)
                    << r.text;
            }
        }
        EXPECT_EQ(r.request, Request::start_game);
        EXPECT_EQ(l.charset, c.charset);
        EXPECT_TRUE(l.remember_charset);
    }
}

// Telnet asks when nothing tells the set; SSH (ask_charset off) takes the
// terminal type first, then the locale the client sent, then the set
// remembered, else UTF-8.
TEST(SkyhostLogin, KnownTerminalsAndRememberedAnswersSkipTheQuestion) {
    // The remember column is true where the terminal type or the locale told the set and nothing
    // was stored before. A stored answer is not replaced: with "utf8" remembered, de_DE.CP437
    // gives cp437 for this call but asks for nothing to be saved. The UTF-8 fallback is not saved
    // either, as the POSIX row shows.
    struct {
        const char* terminal;
        const char* locale;
        bool ask;
        const char* remembered;
        Request request;
        Charset charset;
        bool remember;
    } cases[] = {
        {"xterm-256color", "", true, "", Request::start_game, Charset::utf8, true},
        {"SyncTERM", "", true, "", Request::start_game, Charset::cp437, true},
        {"", "", true, "utf8", Request::start_game, Charset::utf8, false},
        {"", "", true, "", Request::none, Charset::cp437, false},  // asked
        {"", "", false, "", Request::start_game, Charset::utf8, false},
        {"vt100", "", false, "cp437", Request::start_game, Charset::cp437, false},
        {"vt100", "de_DE.CP437", false, "utf8", Request::start_game, Charset::cp437, false},
        {"ansi", "en_US.UTF-8", false, "", Request::start_game, Charset::cp437, true},
        {"dumb", "C.utf8@euro", false, "", Request::start_game, Charset::utf8, true},
        {"dumb", "POSIX", false, "", Request::start_game, Charset::utf8, false},
        {"", "en_GB.UTF-8", true, "", Request::start_game, Charset::utf8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + " " + c.locale + (c.ask ? " asks" : ""));
        Login l;
        l.terminal_type = c.terminal;
        l.locale = c.locale;
        l.ask_charset = c.ask;
        login_line(l, "Goose");
        login_found(l, 1, user("Goose"));
        LoginReply r = login_line(l, "password");
        EXPECT_EQ(r.request, Request::check_password);
        r = login_checked(l, true, user("Goose", true, c.remembered));
        EXPECT_EQ(r.request, c.request);
        // The row that asks has not settled on a set yet, so its last two columns are not
        // compared.
        if (c.request == Request::start_game) {
            EXPECT_EQ(l.charset, c.charset);
            EXPECT_EQ(l.remember_charset, c.remember);
        }
    }
}

TEST(SkyhostLogin, LocalesNameTheirCharacterSet) {
    struct {
        const char* locale;
        int named;
        Charset charset;
    } cases[] = {
        {"en_US.UTF-8", 1, Charset::utf8},
        {"C.utf8", 1, Charset::utf8},
        {"sr_RS.UTF-8@latin", 1, Charset::utf8},
        {"xx.CP437", 1, Charset::cp437},
        {"de_DE.ISO-8859-1", 0, Charset::utf8},
        {"C", 0, Charset::utf8},
        {"", 0, Charset::utf8},
        {"en_US.", 0, Charset::utf8},
    };
    for (const auto& c : cases) {
        // Starting from utf8 means that rows naming no known set expect this value back, and only
        // the CP437 row shows that cs is really written. The set is read after the dot and before
        // any @ modifier, with or without the hyphen in UTF-8.
        Charset cs = Charset::utf8;
        EXPECT_EQ(locale_charset(c.locale, cs), c.named) << c.locale;
        EXPECT_EQ(cs, c.charset) << c.locale;
    }
}

// A caller who came in to sign up names a new account: a taken name is
// asked again, never its password.
TEST(SkyhostLogin, NewCallersChooseAFreeName) {
    Login l;
    LoginReply r = login_new_caller(l);
    EXPECT_EQ(r.want, Want::line);
    EXPECT_NE(r.text.find("Enter your name: "), std::string::npos);
    EXPECT_EQ(login_line(l, "Goose").request, Request::find_user);
    // The same result of 1 leads to the password question for a caller who came through the
    // ordinary greeting; after login_new_caller() it leads back to the name.
    r = login_found(l, 1, user("Goose"));
    EXPECT_EQ(r.want, Want::line);
    EXPECT_EQ(l.stage, LoginStage::name);
    EXPECT_NE(r.text.find("The name Goose is taken."), std::string::npos) << r.text;
    EXPECT_EQ(login_line(l, "Iceman").request, Request::find_user);
    r = login_found(l, 0, UserRecord{});
    EXPECT_EQ(l.stage, LoginStage::confirm_new);
    r = login_key(l, 'y');
    EXPECT_EQ(r.want, Want::hidden_line);
    login_line(l, "secret-one");
    EXPECT_EQ(login_line(l, "secret-one").request, Request::create_user);
}

TEST(SkyhostLogin, ThreeFailuresEndTheConnectionAfterADelay) {
    Login l;
    // Each failure short of the last returns to the name question, which is why every round starts
    // with the name again. The count lives in l, so it survives those rounds. Only the last
    // failure is marked as an offence, while failed_login is set on every one.
    for (int i = 1; i <= kMaxFailures; i++) {
        login_line(l, "Goose");
        login_found(l, 1, user("Goose"));
        login_line(l, "wrong");
        LoginReply r = login_checked(l, false, UserRecord{});
        EXPECT_TRUE(r.failed_login);
        EXPECT_EQ(r.request, i < kMaxFailures ? Request::none : Request::hang_up) << i;
        EXPECT_EQ(r.offence, i == kMaxFailures);
        if (i == kMaxFailures) {
            EXPECT_EQ(r.hang_up_after_ms, kFailureHangUpMs);
        }
    }
    EXPECT_EQ(l.stage, LoginStage::leaving);
}

TEST(SkyhostLogin, OtherProtocolsAreNoTelnetClient) {
    // The rows that are not junk are names that merely begin like a protocol's first line, and a
    // caller must be able to use them.
    struct {
        const char* line;
        bool junk;
    } cases[] = {
        {"GET / HTTP/1.1", true}, {"SSH-2.0-OpenSSH_9.6", true},
        {"PRI * HTTP/2.0", true}, {"Get Smart", false},
        {"Sshh", false},          {"OPTIONSFAN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Login l;
        LoginReply r = login_line(l, c.line);
        EXPECT_EQ(r.junk, c.junk);
        if (c.junk) {
            EXPECT_TRUE(r.offence);
        }
    }
    Login l;
    // The limit is inclusive: kJunkControls itself is already junk, one less is not. Past the name
    // question even 100 is let through.
    EXPECT_FALSE(login_junk(l, kJunkControls - 1));
    EXPECT_TRUE(login_junk(l, kJunkControls));
    l.stage = LoginStage::password;
    EXPECT_FALSE(login_junk(l, 100)) << "only before the name";
}

TEST(SkyhostLogin, PlayAgainOrLeave) {
    Login l;
    l.user = user("Goose");
    EXPECT_EQ(login_door_ended(l, true).want, Want::key);
    // Playing again goes straight to start_game, with no password or character set question in
    // between.
    EXPECT_EQ(login_key(l, 'y').request, Request::start_game);
    login_door_ended(l, false);
    LoginReply r = login_key(l, 'N');
    EXPECT_EQ(r.request, Request::hang_up);
    EXPECT_FALSE(r.offence);
}

// Every text, with a name as long as names go, fits 79 columns.
TEST(SkyhostLogin, TextsFitTheScreen) {
    const std::string longest(kMaxNameLength, 'W');
    Login l;
    l.user = user(longest);
    l.name = longest;
    // All calls share l and each one moves its stage, so the order decides which text is produced.
    // A braced list is evaluated from left to right, which makes this dependable. For example,
    // login_key(l, 'n') gives the second box-line question only because the login_checked() before
    // it asked the first.
    std::vector<LoginReply> replies = {
        login_greeting(l),
        login_new_caller(l),
        login_found(l, 1, user(longest)),
        login_line(l, std::string(40, 'x')),
        login_line(l, "semi;colon"),
        login_line(l, longest),
        login_found(l, 0, UserRecord{}),
        login_found(l, 1, user(longest, false)),
        login_found(l, -1, UserRecord{}),
        login_created(l, false, UserRecord{}, "The name " + longest + " is taken."),
        login_created(l, true, user(longest), ""),
        login_checked(l, false, UserRecord{}),
        login_checked(l, true, user(longest)),  // the box-line question
        login_key(l, 'n'),                      // asked again
        login_door_ended(l, true),
        login_on_line(l, 4095),
        login_all_busy(),
        login_cannot_start(),
        login_time_up(),
        login_locked_out(),
        login_shutting_down(),
        login_server_busy(l)};
    for (const LoginReply& r : replies)
        EXPECT_LE(widest_line(r.text), 79u) << r.text;
}
