// Colour translation, the two delivery paths of door_print, and the host
// link's message handling, with the door's end attached in this process.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/game_state.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Returning a std::string copies the text out of the local buffer up to its NUL. The length that
// translate_colour returns is dropped here, so the limit test calls it directly.
std::string translate(const char* text, int colour) {
    char out[1024];
    translate_colour(text, out, sizeof out, colour);
    return out;
}

using HostFixture = DoorFixture;
}  // namespace

TEST(ColourTranslation, Table) {
    // With colour on, ^0 to ^7 become escape sequences and other pairs such as "^8" pass
    // unchanged. With colour off, the caret and whatever follows it are dropped, so "a^Zb" gives
    // "ab". A lone caret at the end is kept with colour on and dropped with it off.
    struct Case {
        const char* text;
        int colour;
        std::string want;
    } cases[] = {
        {"^3Hello^0", 0, "Hello"},
        {"a^Zb", 0, "ab"},
        {"^8", 1, "^8"},
        {"^3", 1, "\033[0;1;37;40m"},
        {"^0^1^2^4^5^6^7", 1,
         "\033[0m\033[0;1;40;34m\033[0;1;36;40m\033[0;1;33;40m\033[0;1;5;31;40m\033[0;1;31;40m"
         "\033[0;34m"},
        {"end^", 1, "end^"},
        {"end^", 0, "end"},
        {"^^3x", 1, "^^3x"},  // the caret pair is consumed whole
        {"\r\xC4\xCD", 0, "\r\xC4\xCD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translate(c.text, c.colour), c.want) << c.text;
}

TEST(ColourTranslation, HeldToTheWorkArea) {
    std::string long_text(1100, 'x');
    char out[1024];
    // The size counts the NUL, so 1020 leaves room for 1019 characters, and the returned length
    // leaves the NUL out.
    EXPECT_EQ(translate_colour(long_text.c_str(), out, 1020, 0), 1019);
    // A sequence that would not fit whole is left out, never cut in half.
    std::string near_end = std::string(1015, 'x') + "^3y";
    // The sequence for ^3 is 12 bytes, and 1015 + 12 is beyond 1019. Translation ends there: the
    // "y" would still fit, yet the result stays 1015.
    EXPECT_EQ(translate_colour(near_end.c_str(), out, 1020, 1), 1015);
}

TEST_F(HostFixture, TextGoesToTheHostWithItsLength) {
    door_print("^3%s", "0123456789");  // plain node: ten characters
    // door_print only holds the text; without the flush there would be no message to read yet.
    host_flush();
    DoorMessage m;
    ASSERT_TRUE(host->read_message(m, 1000));
    EXPECT_EQ(m.channel, kTestHostChannel);
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.node, 1);
    // The length is 4 bytes ahead of the text, ten characters and the NUL.
    EXPECT_EQ(m.length, 15);
    EXPECT_EQ(m.payload, "0123456789");
}

TEST_F(HostFixture, ColourArgumentsAreTranslatedAndGraphicsIsReadEveryTime) {
    // The code arrives through an argument, so translation has to come after formatting.
    door_print("%s", "^5quip");
    host->tables().set_graphics(1, 1);
    door_print("%s", "^5quip");
    // A negative flag counts as plain. Each text is translated when it is printed, so changing the
    // flag does not alter texts already held, and one drain shows all three forms.
    host->tables().set_graphics(1, -1);
    door_print("^5quip");
    EXPECT_EQ(host->drain(), "quip\033[0;1;5;31;40mquipquip");
}

TEST_F(HostFixture, ClearScreenFollowsTheGraphicsFlag) {
    clear_screen();
    host->tables().set_graphics(1, 2);
    clear_screen();
    EXPECT_EQ(host->drain(), "\r\r\033[2J");
}

// The door's texts in a row travel as one message, sent before anything
// that could show them late or out of order: another packet, a look for a
// line or a key, a pause, a wait for the next packet, the close.
TEST_F(HostFixture, TextsInARowGoOutAsOneMessageBeforeAnythingElse) {
    struct Case {
        const char* what;
        std::function<void()> then;
        std::string serial;  // the serial bytes sent behind the text
    } cases[] = {
        {"a serial byte", [] { serial_send_char('k'); }, "k"},
        {"another message", [] { host_send_bare(kMsgLogoff); }, ""},
        {"a pause", [] { host_pause(1); }, ""},
        {"a look for a line", [] { host_message_waiting(kTestDoorChannel); }, ""},
        {"a key check", [] { serial_char_ready(); }, ""},
        {"the look for the end", [] { host_ending(); }, ""},
        {"a yield after a while",
         [] {
             // The yield sends held text only once some time has passed, so the test waits 20 ms
             // before calling it.
             usleep(20000);
             host_idle();
         },
         ""},
        {"a section, free or not",
         [] {
             host_begin_exclusive();
             host_end_exclusive();
         },
         ""},
        {"the close", [] { host_link_close(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs a fresh link: the last one closes it, and messages left from one case
        // would be read by the next.
        attach(HostOptions{});
        door_print("one\r");
        door_print("^3two");
        door_print("%d", 3);
        DoorMessage m;
        // A timeout of 0 only looks, proving that the three prints are still held before the
        // action runs.
        EXPECT_FALSE(host->read_message(m, 0)) << "a text went out on its own";
        c.then();
        ASSERT_TRUE(host->read_message(m, 1000));
        EXPECT_EQ(m.channel, kTestHostChannel);
        EXPECT_EQ(m.type, kMsgText);
        EXPECT_EQ(m.node, 1);
        EXPECT_EQ(m.payload, "one\rtwo3");
        EXPECT_EQ(m.length, 4 + 8 + 1);
        if (!c.serial.empty()) {
            // The serial bytes must come second; if they overtook the held text, the player would
            // see the output out of order.
            ASSERT_TRUE(host->read_message(m, 1000));
            EXPECT_EQ(m.channel, kSerialChannel);
            EXPECT_EQ(m.payload, c.serial);
        }
    }
}

// A message holds at most 1019 characters and its NUL: a text that would
// not fit behind the held ones starts the next message.
TEST_F(HostFixture, TextThatWouldNotFitStartsTheNextMessage) {
    door_print("%s", std::string(1000, 'a').c_str());
    door_print("%s", std::string(19, 'b').c_str());  // 1019: still one message
    // The first message is full at 1000 + 19 characters, so "c" opens a second one and "d" joins
    // it there.
    door_print("c");
    door_print("d");
    host_flush();
    std::vector<std::string> got;
    DoorMessage m;
    while (host->read_message(m, 100)) {
        EXPECT_EQ(m.length, static_cast<int>(m.payload.size()) + 5);
        got.push_back(m.payload);
    }
    EXPECT_EQ(got, (std::vector<std::string>{std::string(1000, 'a') + std::string(19, 'b'), "cd"}));
}

TEST_F(HostFixture, SerialPathAddsLineFeedOnlyWhenAsked) {
    for (char flag : {'y', 'Y', 'N', '\0'}) {
        door_link.auto_linefeed = flag;
        serial_take();
        door_print("\rA");
        serial_release();
        std::string serial;
        std::vector<int16_t> types;
        DoorMessage m;
        while (host->read_message(m, 100)) {
            if (m.channel == kSerialChannel)
                serial += m.payload;
            else
                types.push_back(m.type);
        }
        bool lf = flag == 'y' || flag == 'Y';
        EXPECT_EQ(serial, lf ? "\r\nA" : "\rA") << flag;
        EXPECT_EQ(types, (std::vector<int16_t>{8, 7}));
    }
}

TEST_F(HostFixture, SerialKeysAreReadOneByOne) {
    host->key("ab");
    // The bytes travel through a real link, so they get a moment to arrive before the check, which
    // does not wait for them.
    usleep(10000);
    ASSERT_EQ(serial_char_ready(), 1);
    // Both keys were sent together, yet each read hands out one, and the second must not be lost
    // after the first.
    EXPECT_EQ(serial_read_char(), 'a');
    EXPECT_EQ(serial_read_char(), 'b');
    EXPECT_EQ(serial_char_ready(), 0);
}

TEST_F(HostFixture, ReceiveCopiesAtMostTheCapacity) {
    host->type("HELLO");
    usleep(10000);
    ASSERT_GT(host_message_waiting(door_link.door_channel), 0);
    HostMessage msg{};
    EXPECT_EQ(host_receive(door_link.door_channel, msg, 2), 0);
    EXPECT_EQ(msg.type, 1);
    EXPECT_EQ(msg.node, 0);
    EXPECT_EQ(msg.payload[0], '\0');
    EXPECT_EQ(host_message_waiting(door_link.door_channel), 0);
}

TEST_F(HostFixture, OtherChannelsAreDropped) {
    host->send(9, 1, "not for us");
    host->type("for us");
    usleep(10000);
    EXPECT_EQ(host_message_waiting(9), 0);
    EXPECT_EQ(host_message_waiting(door_link.door_channel), 1);
}

TEST_F(HostFixture, ClosedLinkIsTheEndOrder) {
    host->hang_up();
    EXPECT_EQ(host_message_waiting(door_link.door_channel), 1);
    HostMessage msg{};
    host_receive(door_link.door_channel, msg, 1024);
    EXPECT_EQ(msg.type, 8);
    EXPECT_EQ(host_link_alive(), 0);
    door_print("nobody listens");  // must not fail or raise SIGPIPE
}

TEST_F(HostFixture, ExclusiveSectionsNestAndExcludeOtherProcesses) {
    host_begin_exclusive();
    host_begin_exclusive();
    host_end_exclusive();  // still held: the outer section goes on
    auto other_process_gets_lock = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            // The child opens the file itself because a flock belongs to the open file: a
            // descriptor inherited through fork would share the parent's lock and always succeed.
            int fd = open(host->tables().path().c_str(), O_RDWR);
            // LOCK_NB makes a held lock fail at once where a plain request would hang the test.
            // _exit leaves without running the parent's cleanup in the child, and the child's own
            // lock ends with it.
            _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(other_process_gets_lock());
    host_end_exclusive();
    EXPECT_TRUE(other_process_gets_lock());
}

// A wait sleeps on the link only when nothing it may be waiting for is
// taken in yet: the key wait looks at the serial line, then at the door's
// channel, and a key that comes between the two looks is taken in by the
// second. The wait that follows must return and let the loop find the key,
// not sleep on a socket whose data is already read. A look that took in
// nothing lets the wait sleep until the next packet.
TEST_F(HostFixture, AWaitNeverSleepsOnWhatALookTookIn) {
    EXPECT_EQ(serial_char_ready(), 0);
    host->key(" ");
    usleep(10000);
    EXPECT_EQ(host_message_waiting(door_link.door_channel), 0);  // takes in the key
    auto started = std::chrono::steady_clock::now();
    std::atomic<bool> returned{false};
    std::thread wake_up([&] {  // ends a wait that should not have begun
        for (int i = 0; i < 500 && !returned; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!returned) host->type("wake up");
    });
    host_idle();
    returned = true;
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    wake_up.join();
    EXPECT_LT(waited, 4.0) << "the wait slept on a key already taken in";
    EXPECT_EQ(serial_char_ready(), 1);
    EXPECT_EQ(serial_read_char(), ' ');

    EXPECT_EQ(host_message_waiting(door_link.door_channel), 0);  // nothing taken in
    started = std::chrono::steady_clock::now();
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        host->type("LIST");
    });
    host_idle();
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    typist.join();
    EXPECT_GE(waited, 0.25) << "the wait did not sleep until the line came";
    EXPECT_EQ(host_message_waiting(door_link.door_channel), 1);
}
